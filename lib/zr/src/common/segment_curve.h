// 32-segment curves: a 256-entry 8-bit curve as 32 base bytes and 32 signed
// slopes, and families of 256 such curves chosen per block of 8 pixels.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace zr {

constexpr size_t kSegments = 32;
// One family record: 32 base bytes, then 32 slope bytes.
constexpr size_t kCurveRecordBytes = 64;
// A family: 256 records, chosen by a weight byte.
constexpr size_t kCurveFamilyBytes = 256 * kCurveRecordBytes;

struct SegmentCurve {
  uint8_t base[kSegments];
  int8_t slope[kSegments];
};

void buildSegmentCurve(const uint8_t* curve, uint8_t* base, int8_t* slope);

void applySegmentCurve(const uint8_t* src, uint32_t n, const uint8_t* base, const int8_t* slope,
                       uint8_t* dst);
void applySegmentCurveScalar(const uint8_t* src, uint32_t n, const uint8_t* base,
                             const int8_t* slope, uint8_t* dst);

// Entry of family record i: curveA weighted i, curveB weighted 255 - i, in 1/256.
inline int familyBlend(uint8_t a, uint8_t b, uint32_t i) {
  return static_cast<int>((b * (255 - i) + a * i) >> 8);
}
// Slope of a family segment from its first and last entry: 73/64 stands in for 8/7.
inline int8_t familySlope(int first, int last) {
  return static_cast<int8_t>(std::clamp((73 * (last - first)) >> 6, -128, 127));
}

// Record i blends curveA with weight i and curveB with weight 255 - i.
void buildCurveFamily(const uint8_t* curveA, const uint8_t* curveB, uint8_t* family);
void buildCurveFamilyScalar(const uint8_t* curveA, const uint8_t* curveB, uint8_t* family);

// Weight rows hold one byte per block of 8 pixels (pixel x uses weights[x >> 3]).
// The ...Neon bulks return how many leading pixels they did: 0 below their
// minimum length (96, 160 and 192), else whole groups of 16 or 32.
void applyCurveFamilyRow(const uint8_t* src, uint32_t n, const uint8_t* weights,
                         const uint8_t* family, uint8_t* dst);
void applyCurveFamilyRowScalar(const uint8_t* src, uint32_t n, const uint8_t* weights,
                               const uint8_t* family, uint8_t* dst);
uint32_t applyCurveFamilyRowNeon(const uint8_t* src, uint32_t n, const uint8_t* weights,
                                 const uint8_t* family, uint8_t* dst);

// Eight consecutive rows with the same weight row; nothing when n = 0.
void applyCurveFamilyBlock(const uint8_t* src, uint32_t n, uint32_t srcStride,
                           const uint8_t* weights, const uint8_t* family, uint32_t dstStride,
                           uint8_t* dst);

// Up to 8 consecutive rows with the same weight row: the block kernel for 8,
// the row kernel row by row for fewer (the same values).
void applyCurveFamilyRows(const uint8_t* src, uint32_t n, uint32_t srcStride, uint32_t rows,
                          const uint8_t* weights, const uint8_t* family, uint32_t dstStride,
                          uint8_t* dst);

void blendRowsBlockWeight(const uint8_t* src1, const uint8_t* src2, uint32_t n,
                          const uint8_t* weights, uint8_t* dst);
void blendRowsBlockWeightScalar(const uint8_t* src1, const uint8_t* src2, uint32_t n,
                                const uint8_t* weights, uint8_t* dst);
uint32_t blendRowsBlockWeightNeon(const uint8_t* src1, const uint8_t* src2, uint32_t n,
                                  const uint8_t* weights, uint8_t* dst);

void scaleAroundMidBlockWeight(const uint8_t* src, uint32_t n, const int8_t* weights,
                               uint8_t* dst);
void scaleAroundMidBlockWeightScalar(const uint8_t* src, uint32_t n, const int8_t* weights,
                                     uint8_t* dst);
uint32_t scaleAroundMidBlockWeightNeon(const uint8_t* src, uint32_t n, const int8_t* weights,
                                       uint8_t* dst);

// The two steps of a toned and blended block in one pass, on up to 8 rows
// that share their weight rows (row r at src + r * srcStride and so on; dst
// may be src or second): dst = blendRowsBlockWeight(second, t, n, blend)
// with t = applyCurveFamilyRow(src, n, weights, family) ...
void applyCurveFamilyThenBlend(const uint8_t* src, uint32_t n, uint32_t srcStride, uint32_t rows,
                               const uint8_t* weights, const uint8_t* family,
                               const uint8_t* second, uint32_t secondStride, const uint8_t* blend,
                               uint32_t dstStride, uint8_t* dst);
void applyCurveFamilyThenBlendScalar(const uint8_t* src, uint32_t n, uint32_t srcStride,
                                     uint32_t rows, const uint8_t* weights, const uint8_t* family,
                                     const uint8_t* second, uint32_t secondStride,
                                     const uint8_t* blend, uint32_t dstStride, uint8_t* dst);
// ... and with t = scaleAroundMidBlockWeight(src, n, gains).
void scaleThenBlend(const uint8_t* src, uint32_t n, uint32_t srcStride, uint32_t rows,
                    const int8_t* gains, const uint8_t* second, uint32_t secondStride,
                    const uint8_t* blend, uint32_t dstStride, uint8_t* dst);
void scaleThenBlendScalar(const uint8_t* src, uint32_t n, uint32_t srcStride, uint32_t rows,
                          const int8_t* gains, const uint8_t* second, uint32_t secondStride,
                          const uint8_t* blend, uint32_t dstStride, uint8_t* dst);

// Interleaved V,U row of n bytes; pair j uses weights[2j] (a weight row of n bytes).
void scaleChromaAroundMidBlockWeight(const uint8_t* src, uint32_t n, const int8_t* weights,
                                     uint8_t* dst);
void scaleChromaAroundMidBlockWeightScalar(const uint8_t* src, uint32_t n,
                                           const int8_t* weights, uint8_t* dst);

// Up to 4 interleaved V,U rows scaled as scaleChromaAroundMidBlockWeight
// does, by gains from the family applied to the luma row at each one's top:
// byte x of a row uses F[weights[x >> 3]](luma[x & ~1]), the record of its
// block at the luma pixel of its V,U pair. Row r reads luma + r * lumaStride
// and uv + r * uvStride and writes dst + r * dstStride; dst may be uv.
void scaleChromaByFamilyGains(const uint8_t* luma, uint32_t lumaStride, const uint8_t* uv,
                              uint32_t uvStride, uint32_t n, uint32_t rows, const uint8_t* weights,
                              const uint8_t* family, uint32_t dstStride, uint8_t* dst);
void scaleChromaByFamilyGainsScalar(const uint8_t* luma, uint32_t lumaStride, const uint8_t* uv,
                                    uint32_t uvStride, uint32_t n, uint32_t rows,
                                    const uint8_t* weights, const uint8_t* family,
                                    uint32_t dstStride, uint8_t* dst);

}  // namespace zr
