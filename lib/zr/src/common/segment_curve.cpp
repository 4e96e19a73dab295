// 32-segment curves and the block-weighted row kernels (their NEON building
// blocks: segment_curve_neon.h).
#include "common/segment_curve.h"

#include <algorithm>

#include "common/neon.h"
#include "common/segment_curve_neon.h"

namespace zr {
namespace {

// The bulk kernels prefetch their sources this far ahead.
constexpr uint32_t kPrefetchAhead = 1024;

// Works in eighths so the slope, which is in eighths of a level per input step, needs no division.
// With v = 19 the segment is 2 and v & 7 is 3; base 40 and slope 16 give 320 + 48 = 368, which
// callers round with (368 + 4) >> 3 = 46.
inline int curveEighths(const uint8_t* base, const int8_t* slope, uint8_t v) {
  return 8 * base[v >> 3] + slope[v >> 3] * (v & 7);
}

// One record per u8 weight, laid end to end: the kSegments bases come first, then as many slopes.
inline const uint8_t* familyRecord(const uint8_t* family, uint8_t weight) {
  return family + kCurveRecordBytes * weight;
}

// The slopes share the record's byte array, so the signed bytes written by the builders are read
// back through a cast.
inline const int8_t* recordSlopes(const uint8_t* record) {
  return reinterpret_cast<const int8_t*>(record + kSegments);
}

// Has no clamp, unlike applySegmentCurveScalar: a result outside 0..255 wraps modulo 256, as the
// byte addition in familyValue8 does. Keep the two alike, since vector rows finish with this
// scalar code.
inline uint8_t familyPixel(const uint8_t* family, uint8_t weight, uint8_t v) {
  const uint8_t* record = familyRecord(family, weight);
  return static_cast<uint8_t>((curveEighths(record, recordSlopes(record), v) + 4) >> 3);
}

// w is the share of a in 256ths, and w = 0 returns b exactly. A full a is out of reach: a = 255, b
// = 0, w = 255 gives (65025 + 128) >> 8 = 254. The shift of a negative product rounds down, which
// the vector blends reproduce.
inline uint8_t blendPixel(uint8_t a, uint8_t b, uint8_t w) {
  return static_cast<uint8_t>(b + ((w * (a - b) + 128) >> 8));
}

// w counts 32nds, so 32 leaves v unchanged and a negative w mirrors it around 128. For v = 200 and
// w = 48, (72 * 48 + 16) >> 5 = 108 gives 236; w = 64 gives 144, clamped to 127, hence 255.
inline uint8_t scalePixel(uint8_t v, int8_t w) {
  return static_cast<uint8_t>(128 + std::clamp(((v - 128) * w + 16) >> 5, -128, 127));
}

// --- NEON building blocks ---------------------------------------------------

// A family record in registers, and each pixel's table index in it. On ARM
// the record is loaded with VLD4, the one load that leaves a four-register
// table in registers (built from plain loads, the compiler passes it through
// memory); lane j of register c then holds segment 4j + c, so the index of
// segment k = v >> 3 is 8 * (k & 3) + (k >> 2) = (v & 0x18) + (v >> 5).
// Elsewhere plain loads keep the segments in order (SIMDe's VLD4 shuffles).
#if defined(__ARM_NEON) || defined(__ARM_NEON__)
inline CurveRegs loadRecord(const uint8_t* family, uint8_t weight) {
  // Bases and slopes must be loaded the same way, because one index from recordIndex looks up
  // both.
  const uint8_t* record = familyRecord(family, weight);
  return {vld4_u8(record), vld4_s8(recordSlopes(record))};
}
// For v = 181 the segment is 22: (v & 0x18) is 16 and v >> 5 is 5, so the index is 21, which is 8
// * (22 & 3) + (22 >> 2). Valid only with the de-interleaved loadRecord above.
inline uint8x8_t recordIndex(uint8x8_t v) { return vsra_n_u8(vand_u8(v, vdup_n_u8(0x18)), v, 5); }
inline uint8x16_t recordIndex(uint8x16_t v) {
  return vsraq_n_u8(vandq_u8(v, vdupq_n_u8(0x18)), v, 5);
}
#else
// This pair must stay matched: the load keeps segment order, so the index is simply the segment
// number v >> 3.
inline CurveRegs loadRecord(const uint8_t* family, uint8_t weight) {
  const uint8_t* record = familyRecord(family, weight);
  return loadCurve(record, recordSlopes(record));
}
inline uint8x8_t recordIndex(uint8x8_t v) { return vshr_n_u8(v, 3); }
inline uint8x16_t recordIndex(uint8x16_t v) { return vshrq_n_u8(v, 3); }
#endif

// A pixel's index in its record and v & 7.
struct Segments8 {
  // A position in the loaded registers, not always the segment number; use it only with tables
  // from loadRecord.
  uint8x8_t index;
  // Signed, though only 0..7, because it is multiplied with signed slopes in a widening signed
  // multiply.
  int8x8_t frac;
};

inline Segments8 segments8(uint8x8_t v) {
  return {recordIndex(v), vreinterpret_s8_u8(vand_u8(v, vdup_n_u8(7)))};
}

// base + ((slope * f + 4) >> 3), modulo 256: the same as (s + 4) >> 3, since
// 8 * base divides by 8 exactly. The rounded step lies within -112..111.
inline uint8x8_t familyValue8(Segments8 seg, const CurveRegs& r) {
  // The product lies within -896..889, so it fits 16 bits, and the narrowing shift that follows
  // needs no saturation.
  const int16x8_t product = vmull_s8(vtbl4_s8(r.slope, vreinterpret_s8_u8(seg.index)), seg.frac);
  return vadd_u8(vtbl4_u8(r.base, seg.index), vreinterpret_u8_s8(vrshrn_n_s16(product, 3)));
}

// The gains of 8 V,U pairs, 4 from each of two blocks: the even luma pixels
// 0..3 through record lo, 4..7 through hi. One lookup takes lo's entries for
// every lane, an extended lookup then puts hi's in lanes 4..7 (for lanes 0..3
// its index is 32 or more, which keeps them).
inline uint8x8_t pairGains8(uint8x8_t even, const CurveRegs& lo, const CurveRegs& hi) {
  // Only the even luma pixels come in, so each lane yields the one gain shared by a V,U pair.
  // Eight chroma bytes, one block, are four pairs, which is why the record changes after lane 3.
  const Segments8 seg = segments8(even);
  // Table indices stay below 32, so OR-ing 0x20 acts as adding 32. Lanes 0..3 thereby fall outside
  // the second table and keep lo's entry, while lanes 4..7 are replaced.
  const uint8x8_t hiIndex = vorr_u8(seg.index, vcreate_u8(0x0000000020202020ull));
  const uint8x8_t base = vtbx4_u8(vtbl4_u8(lo.base, seg.index), hi.base, hiIndex);
  const int8x8_t slope = vtbx4_s8(vtbl4_s8(lo.slope, vreinterpret_s8_u8(seg.index)), hi.slope,
                                  vreinterpret_s8_u8(hiIndex));
  // The same arithmetic as familyValue8, done once on the merged entries rather than once per
  // record.
  return vadd_u8(base, vreinterpret_u8_s8(vrshrn_n_s16(vmull_s8(slope, seg.frac), 3)));
}

inline void familyGroup8(const uint8_t* src, const CurveRegs& r, uint8_t* dst) {
  vst1_u8(dst, familyValue8(segments8(vld1_u8(src)), r));
}

// 16 pixels, the first 8 through record lo and the next 8 through hi.
inline uint8x16_t familyGroup16(uint8x16_t v, const CurveRegs& lo, const CurveRegs& hi) {
  const uint8x16_t index = recordIndex(v);
  const int8x16_t frac = vreinterpretq_s8_u8(vandq_u8(v, vdupq_n_u8(7)));
  return vcombine_u8(familyValue8({vget_low_u8(index), vget_low_s8(frac)}, lo),
                     familyValue8({vget_high_u8(index), vget_high_s8(frac)}, hi));
}

// The bulk blend: (w * d + 128) >> 8 as a rounding doubling multiply-high of
// d by w << 7 (w << 7 fits a signed 16-bit lane for every u8 weight).
inline uint8x8_t blendBulk8(uint8x8_t a, uint8x8_t b, int16x8_t w7) {
  // The unsigned subtraction wraps, and reading it as signed gives the true difference, -255..255.
  // The doubling multiply-high computes (2 * d * 128w + 32768) >> 16, which equals (d * w + 128)
  // >> 8. For d = -100 and w = 64 both give -25.
  const int16x8_t d = vreinterpretq_s16_u16(vsubl_u8(a, b));
  // The sum is a weighted mean of two bytes, so it is within 0..255 and the plain narrowing loses
  // nothing.
  return vmovn_u16(vaddw_u8(vreinterpretq_u16_s16(vqrdmulhq_s16(d, w7)), b));
}

// The group blend: (256 b + w a - w b + 128) >> 8, exact in 16 unsigned bits.
inline uint8x8_t blend8(uint8x8_t a, uint8x8_t b, uint8x8_t w) {
  // The sum after the second step can pass 65535 and wrap, for instance with a = b = w = 255, but
  // subtracting w * b brings it back modulo 2^16. The final value is at most 65280, and the result
  // equals blendPixel because 256 * b shifts out exactly.
  uint16x8_t acc = vshll_n_u8(b, 8);
  acc = vmlal_u8(acc, a, w);
  acc = vmlsl_u8(acc, b, w);
  return vrshrn_n_u16(acc, 8);
}

// 16 pixels, the first 8 blended with weight w[0] and the next 8 with w[1].
inline uint8x16_t blend16(const uint8_t* src1, const uint8_t* src2, const uint8_t* w) {
  const uint8x16_t a = vld1q_u8(src1), b = vld1q_u8(src2);
  return vcombine_u8(blend8(vget_low_u8(a), vget_low_u8(b), vld1_dup_u8(w)),
                     blend8(vget_high_u8(a), vget_high_u8(b), vld1_dup_u8(w + 1)));
}

// Flipping the top bit turns v into the signed value v - 128 and, at the end, adds 128 back. The
// saturating narrow plays the part of the clamp in scalePixel. Even -128 * -128 = 16384 fits the
// 16-bit product.
inline uint8x8_t scale8(uint8x8_t v, int8x8_t w) {
  const uint8x8_t mid = vdup_n_u8(0x80);
  const int8x8_t centred = vreinterpret_s8_u8(veor_u8(v, mid));
  return veor_u8(vreinterpret_u8_s8(vqrshrn_n_s16(vmull_s8(centred, w), 5)), mid);
}

// 16 pixels, the first 8 scaled by wLo and the next 8 by wHi.
inline uint8x16_t scale16(uint8x16_t v, int8x8_t wLo, int8x8_t wHi) {
  // The weights are whole vectors rather than single values, so the chroma kernel can pass a
  // different weight for each pair.
  const uint8x16_t mid = vdupq_n_u8(0x80);
  const int8x16_t centred = vreinterpretq_s8_u8(veorq_u8(v, mid));
  const int8x8_t lo = vqrshrn_n_s16(vmull_s8(vget_low_s8(centred), wLo), 5);
  const int8x8_t hi = vqrshrn_n_s16(vmull_s8(vget_high_s8(centred), wHi), 5);
  return veorq_u8(vreinterpretq_u8_s8(vcombine_s8(lo, hi)), mid);
}

}  // namespace

// --- single curve -------------------------------------------------------------

void buildSegmentCurve(const uint8_t* curve, uint8_t* base, int8_t* slope) {
  // Reads just the first and last entry of each group of 8 in a 256-entry curve; the six between
  // them are replaced by the straight line.
  for (uint32_t k = 0; k < kSegments; ++k) {
    base[k] = curve[8 * k];
    // Seven input steps separate the two ends, and the factor 8 puts the slope in eighths: a rise
    // from 40 to 54 gives 14 * 8 / 7 = 16. Extremes reach about 291, beyond int8_t, so the result
    // is limited below.
    const float d = static_cast<float>(curve[8 * k + 7] - curve[8 * k]) * 8.0f / 7.0f;
    // Half away from zero, except that 0 also goes down (and truncates back to 0).
    const float r = static_cast<float>(d > 0 ? static_cast<double>(d) + 0.5
                                             : static_cast<double>(d) - 0.5);
    // The integer cast truncates toward zero, which completes the rounding begun by the added
    // half: 11.43 becomes 11.93 and then 11. Limiting comes before the narrowing cast so that
    // steep segments flatten instead of changing sign; slope 127 covers at most about 111 levels
    // in a segment.
    slope[k] = r > 127.0f ? 127 : static_cast<int8_t>(static_cast<int>(std::max(r, -128.0f)));
  }
}

void applySegmentCurveScalar(const uint8_t* src, uint32_t n, const uint8_t* base,
                             const int8_t* slope, uint8_t* dst) {
  for (uint32_t x = 0; x < n; ++x) {
    // A line may leave the byte range: base 250 with slope 20 at v & 7 = 7 gives (2000 + 140 + 4)
    // >> 3 = 268, stored as 255.
    dst[x] = static_cast<uint8_t>(std::clamp((curveEighths(base, slope, src[x]) + 4) >> 3, 0, 255));
  }
}

void applySegmentCurve(const uint8_t* src, uint32_t n, const uint8_t* base, const int8_t* slope,
                       uint8_t* dst) {
  // The tables are loaded only when at least one group of 16 exists; shorter rows, even of 8 to 15
  // pixels, go wholly through the scalar loop. A row of 27 splits into 16, 8 and 3.
  if (n >= 16) {
    const CurveRegs c = loadCurve(base, slope);
    for (; n >= 16; n -= 16, src += 16, dst += 16) {
      vst1q_u8(dst, curveSaturated16(vld1q_u8(src), c));
    }
    if (n >= 8) {
      vst1_u8(dst, curveSaturated8(vld1_u8(src), c));
      n -= 8, src += 8, dst += 8;
    }
  }
  applySegmentCurveScalar(src, n, base, slope, dst);
}

// --- curve family -------------------------------------------------------------

void buildCurveFamilyScalar(const uint8_t* curveA, const uint8_t* curveB, uint8_t* family) {
  // Blends the two ends of each segment first and derives the slope from the blended, already
  // integer ends. The slopes of the two curves are not blended themselves, so changing that order
  // could change the rounding.
  for (uint32_t i = 0; i < 256; ++i) {
    uint8_t* record = family + kCurveRecordBytes * i;
    for (uint32_t k = 0; k < kSegments; ++k) {
      const int first = familyBlend(curveA[8 * k], curveB[8 * k], i);
      const int last = familyBlend(curveA[8 * k + 7], curveB[8 * k + 7], i);
      record[k] = static_cast<uint8_t>(first);
      record[kSegments + k] = static_cast<uint8_t>(familySlope(first, last));
    }
  }
}

void buildCurveFamily(const uint8_t* curveA, const uint8_t* curveB, uint8_t* family) {
  forEachFamilyRecord(curveA, curveB, [family](uint32_t i, const FamilyEnds& e) {
    // Records are written in plain segment order, 16 segments per half, just as the scalar builder
    // does. The reordering used on ARM happens only when loadRecord reads them, so the stored
    // layout is the same on all platforms.
    uint8_t* record = family + kCurveRecordBytes * i;
    for (int h = 0; h < 2; ++h) {
      vst1q_u8(record + 16 * h, e.first[h]);
      vst1q_s8(reinterpret_cast<int8_t*>(record + kSegments + 16 * h),
               familySlopes16(e.first[h], e.last[h]));
    }
  });
}

void applyCurveFamilyRowScalar(const uint8_t* src, uint32_t n, const uint8_t* weights,
                               const uint8_t* family, uint8_t* dst) {
  // One weight serves 8 pixels counted from src, so src must start on a block boundary and weights
  // needs an entry for a partial last block too.
  for (uint32_t x = 0; x < n; ++x) dst[x] = familyPixel(family, weights[x >> 3], src[x]);
}

uint32_t applyCurveFamilyRowNeon(const uint8_t* src, uint32_t n, const uint8_t* weights,
                                 const uint8_t* family, uint8_t* dst) {
  // Returns the number of pixels done, and 0 means the caller must handle the whole row. For n =
  // 100 it makes 6 groups and returns 96.
  if (n < 96) return 0;
#pragma GCC unroll 2
  for (uint32_t groups = n / 16; groups != 0; --groups, src += 16, weights += 2, dst += 16) {
    __builtin_prefetch(src + kPrefetchAhead);
    const uint8x16_t v = vld1q_u8(src);
    vst1q_u8(dst, familyGroup16(v, loadRecord(family, weights[0]), loadRecord(family, weights[1])));
  }
  return n & ~15u;
}

void applyCurveFamilyRow(const uint8_t* src, uint32_t n, const uint8_t* weights,
                         const uint8_t* family, uint8_t* dst) {
  uint32_t x = applyCurveFamilyRowNeon(src, n, weights, family, dst);
  // True only when the bulk kernel declined the row, as it leaves at most 15 pixels otherwise. So
  // 40 to 95 pixels go in groups of 8, and fewer than 40 go pixel by pixel.
  if (n - x >= 40) {
    for (; x + 8 <= n; x += 8) familyGroup8(src + x, loadRecord(family, weights[x >> 3]), dst + x);
  }
  // x is a multiple of 8 here, so the advanced weights pointer still lines up with the block
  // boundaries.
  applyCurveFamilyRowScalar(src + x, n - x, weights + (x >> 3), family, dst + x);
}

void applyCurveFamilyBlock(const uint8_t* src, uint32_t n, uint32_t srcStride,
                           const uint8_t* weights, const uint8_t* family, uint32_t dstStride,
                           uint8_t* dst) {
  // Each record is loaded once for the 8 rows of its column of blocks.
  uint32_t x = 0;
  // Walks down 8 rows before moving right, so exactly 8 rows must be readable and writable. All of
  // them share one row of weights.
  for (; x + 16 <= n; x += 16) {
    const CurveRegs lo = loadRecord(family, weights[x >> 3]);
    const CurveRegs hi = loadRecord(family, weights[(x >> 3) + 1]);
    const uint8_t* s = src + x;
    uint8_t* d = dst + x;
    // Runs once per four groups, asking for the bytes 256 columns ahead in each of the 8 rows.
    if ((x & 63) == 0) {
      for (uint32_t r = 0; r < 8; ++r) __builtin_prefetch(s + r * srcStride + 256);
    }
    for (uint32_t r = 8; r != 0; --r, s += srcStride, d += dstStride) {
      vst1q_u8(d, familyGroup16(vld1q_u8(s), lo, hi));
    }
  }
  // Fewer than 16 columns remain, so one group of 8 is enough; the 1 to 7 columns that may follow
  // all belong to a single block.
  if (x + 8 <= n) {
    const CurveRegs r = loadRecord(family, weights[x >> 3]);
    for (uint32_t row = 0; row < 8; ++row) {
      familyGroup8(src + row * srcStride + x, r, dst + row * dstStride + x);
    }
    x += 8;
  }
  if (x < n) {
    for (uint32_t row = 0; row < 8; ++row) {
      applyCurveFamilyRowScalar(src + row * srcStride + x, n - x, weights + (x >> 3), family,
                                dst + row * dstStride + x);
    }
  }
}

void applyCurveFamilyRows(const uint8_t* src, uint32_t n, uint32_t srcStride, uint32_t rows,
                          const uint8_t* weights, const uint8_t* family, uint32_t dstStride,
                          uint8_t* dst) {
  // Only a full strip of 8 rows can use the block kernel; any other count goes row by row with the
  // same values. The weights pointer is not advanced, so the caller passes rows of one block row
  // at a time.
  if (rows == 8) {
    applyCurveFamilyBlock(src, n, srcStride, weights, family, dstStride, dst);
    return;
  }
  for (uint32_t r = 0; r < rows; ++r, src += srcStride, dst += dstStride) {
    applyCurveFamilyRow(src, n, weights, family, dst);
  }
}

// --- block-weighted blend -------------------------------------------------------

void blendRowsBlockWeightScalar(const uint8_t* src1, const uint8_t* src2, uint32_t n,
                                const uint8_t* weights, uint8_t* dst) {
  for (uint32_t x = 0; x < n; ++x) dst[x] = blendPixel(src1[x], src2[x], weights[x >> 3]);
}

uint32_t blendRowsBlockWeightNeon(const uint8_t* src1, const uint8_t* src2, uint32_t n,
                                  const uint8_t* weights, uint8_t* dst) {
  if (n < 160) return 0;
#pragma GCC unroll 2
  // Rounds down to an even number of 16-pixel groups so that the count agrees with the returned n
  // & ~31. For n = 170 that is 10 groups and 160 pixels.
  for (uint32_t groups = n / 32 * 2; groups != 0; --groups) {
    __builtin_prefetch(src1 + kPrefetchAhead);
    __builtin_prefetch(src2 + kPrefetchAhead);
    const uint8x16_t a = vld1q_u8(src1), b = vld1q_u8(src2);
    // The largest weight gives 255 << 7 = 32640, still positive in a signed lane.
    const int16x8_t wLo = vdupq_n_s16(static_cast<int16_t>(weights[0] << 7));
    const int16x8_t wHi = vdupq_n_s16(static_cast<int16_t>(weights[1] << 7));
    vst1q_u8(dst, vcombine_u8(blendBulk8(vget_low_u8(a), vget_low_u8(b), wLo),
                              blendBulk8(vget_high_u8(a), vget_high_u8(b), wHi)));
    src1 += 16, src2 += 16, weights += 2, dst += 16;
  }
  return n & ~31u;
}

void blendRowsBlockWeight(const uint8_t* src1, const uint8_t* src2, uint32_t n,
                          const uint8_t* weights, uint8_t* dst) {
  const uint32_t done = blendRowsBlockWeightNeon(src1, src2, n, weights, dst);
  // done is a multiple of 32, so exactly done / 8 weights have been used.
  src1 += done, src2 += done, weights += done / 8, dst += done, n -= done;
  // Stops at 23, not 15: a rest of 16 to 23 pixels is done as two groups of 8 by the next loop.
  // The values are the same either way.
  for (; n > 23; n -= 16, src1 += 16, src2 += 16, weights += 2, dst += 16) {
    vst1q_u8(dst, blend16(src1, src2, weights));
  }
  for (; n >= 8; n -= 8, src1 += 8, src2 += 8, ++weights, dst += 8) {
    vst1_u8(dst, blend8(vld1_u8(src1), vld1_u8(src2), vld1_dup_u8(weights)));
  }
  blendRowsBlockWeightScalar(src1, src2, n, weights, dst);
}

// --- toned or scaled, then blended ----------------------------------------------

// The element loop of both: dst[x] = blendPixel(second[x], first(x, src[x]),
// blend[x >> 3]) on every row.
template <class First>
void thenBlendScalar(const uint8_t* src, uint32_t n, uint32_t srcStride, uint32_t rows,
                     const uint8_t* second, uint32_t secondStride, const uint8_t* blend,
                     uint32_t dstStride, uint8_t* dst, First first) {
  // Only the pixel pointers move with the row; blend, like any weights held by first, is reused
  // for every row.
  for (uint32_t r = 0; r < rows; ++r, src += srcStride, second += secondStride, dst += dstStride) {
    for (uint32_t x = 0; x < n; ++x) {
      // The blend weight is the share of second, so a weight of 0 leaves the result of the first
      // step.
      dst[x] = blendPixel(second[x], first(x, src[x]), blend[x >> 3]);
    }
  }
}

// The vector side of both: 16 columns of all rows at a time, with what they
// share made once. withFirst(x, rows) makes the first step of the 16 bytes at
// column x and calls rows(first16) with it (so that what it holds stays in
// its own locals); the blend weights are loaded beside it. The last columns
// of the rows go through tail(x).
template <class WithFirst, class Tail>
void thenBlendBlock(const uint8_t* src, uint32_t n, uint32_t srcStride, uint32_t rows,
                    const uint8_t* second, uint32_t secondStride, const uint8_t* blend,
                    uint32_t dstStride, uint8_t* dst, WithFirst withFirst, Tail tail) {
  uint32_t x = 0;
  for (; x + 16 <= n; x += 16) {
    const uint8x8_t bLo = vld1_dup_u8(blend + (x >> 3)), bHi = vld1_dup_u8(blend + (x >> 3) + 1);
    // The callback must call its argument once, since that call is what processes and stores these
    // 16 columns for all rows.
    withFirst(x, [&](auto first16) {
      const uint8_t *s = src + x, *t = second + x;
      uint8_t* d = dst + x;
      for (uint32_t r = rows; r != 0; --r, s += srcStride, t += secondStride, d += dstStride) {
        // Both inputs are loaded before the store, so a group does not read back bytes it has just
        // written.
        const uint8x16_t first = first16(vld1q_u8(s)), a = vld1q_u8(t);
        vst1q_u8(d, vcombine_u8(blend8(vget_low_u8(a), vget_low_u8(first), bLo),
                                blend8(vget_high_u8(a), vget_high_u8(first), bHi)));
      }
    });
  }
  // tail receives the first column left, at most 15 of them, and must cover every row itself. x is
  // a multiple of 16, so block weights can be offset by x >> 3.
  if (x < n) tail(x);
}

void applyCurveFamilyThenBlendScalar(const uint8_t* src, uint32_t n, uint32_t srcStride,
                                     uint32_t rows, const uint8_t* weights, const uint8_t* family,
                                     const uint8_t* second, uint32_t secondStride,
                                     const uint8_t* blend, uint32_t dstStride, uint8_t* dst) {
  thenBlendScalar(src, n, srcStride, rows, second, secondStride, blend, dstStride, dst,
                  [&](uint32_t x, uint8_t v) { return familyPixel(family, weights[x >> 3], v); });
}

void applyCurveFamilyThenBlend(const uint8_t* src, uint32_t n, uint32_t srcStride, uint32_t rows,
                               const uint8_t* weights, const uint8_t* family,
                               const uint8_t* second, uint32_t secondStride, const uint8_t* blend,
                               uint32_t dstStride, uint8_t* dst) {
  thenBlendBlock(
      src, n, srcStride, rows, second, secondStride, blend, dstStride, dst,
      [&](uint32_t x, auto rowsWith) {
        const CurveRegs lo = loadRecord(family, weights[x >> 3]);
        const CurveRegs hi = loadRecord(family, weights[(x >> 3) + 1]);
        rowsWith([&](uint8x16_t v) { return familyGroup16(v, lo, hi); });
      },
      [&](uint32_t x) {
        // Pixel pointers move by x but both weight arrays by x >> 3, so the scalar version can
        // count its blocks from zero again.
        applyCurveFamilyThenBlendScalar(src + x, n - x, srcStride, rows, weights + (x >> 3),
                                        family, second + x, secondStride, blend + (x >> 3),
                                        dstStride, dst + x);
      });
}

void scaleThenBlendScalar(const uint8_t* src, uint32_t n, uint32_t srcStride, uint32_t rows,
                          const int8_t* gains, const uint8_t* second, uint32_t secondStride,
                          const uint8_t* blend, uint32_t dstStride, uint8_t* dst) {
  thenBlendScalar(src, n, srcStride, rows, second, secondStride, blend, dstStride, dst,
                  [&](uint32_t x, uint8_t v) { return scalePixel(v, gains[x >> 3]); });
}

void scaleThenBlend(const uint8_t* src, uint32_t n, uint32_t srcStride, uint32_t rows,
                    const int8_t* gains, const uint8_t* second, uint32_t secondStride,
                    const uint8_t* blend, uint32_t dstStride, uint8_t* dst) {
  thenBlendBlock(
      src, n, srcStride, rows, second, secondStride, blend, dstStride, dst,
      [&](uint32_t x, auto rowsWith) {
        const int8x8_t lo = vld1_dup_s8(gains + (x >> 3)), hi = vld1_dup_s8(gains + (x >> 3) + 1);
        rowsWith([&](uint8x16_t v) { return scale16(v, lo, hi); });
      },
      [&](uint32_t x) {
        scaleThenBlendScalar(src + x, n - x, srcStride, rows, gains + (x >> 3), second + x,
                             secondStride, blend + (x >> 3), dstStride, dst + x);
      });
}

// --- scaling around 128 ---------------------------------------------------------

void scaleAroundMidBlockWeightScalar(const uint8_t* src, uint32_t n, const int8_t* weights,
                                     uint8_t* dst) {
  for (uint32_t x = 0; x < n; ++x) dst[x] = scalePixel(src[x], weights[x >> 3]);
}

uint32_t scaleAroundMidBlockWeightNeon(const uint8_t* src, uint32_t n, const int8_t* weights,
                                       uint8_t* dst) {
  if (n < 192) return 0;
#pragma GCC unroll 2
  // As in the bulk blend, the group count is even to match the returned multiple of 32; n = 200
  // gives 12 groups and 192 pixels.
  for (uint32_t groups = n / 32 * 2; groups != 0; --groups) {
    __builtin_prefetch(src + kPrefetchAhead);
    vst1q_u8(dst, scale16(vld1q_u8(src), vld1_dup_s8(weights), vld1_dup_s8(weights + 1)));
    src += 16, weights += 2, dst += 16;
  }
  return n & ~31u;
}

void scaleAroundMidBlockWeight(const uint8_t* src, uint32_t n, const int8_t* weights,
                               uint8_t* dst) {
  const uint32_t done = scaleAroundMidBlockWeightNeon(src, n, weights, dst);
  src += done, weights += done / 8, dst += done, n -= done;
  // Handles rows under 192 pixels entirely, or the single group the bulk kernel may leave; up to
  // 15 pixels then go to the scalar loop.
  for (; n >= 16; n -= 16, src += 16, weights += 2, dst += 16) {
    vst1q_u8(dst, scale16(vld1q_u8(src), vld1_dup_s8(weights), vld1_dup_s8(weights + 1)));
  }
  scaleAroundMidBlockWeightScalar(src, n, weights, dst);
}

void scaleChromaAroundMidBlockWeightScalar(const uint8_t* src, uint32_t n, const int8_t* weights,
                                           uint8_t* dst) {
  // Here weights has one entry per byte, not per block, and both bytes of a pair take the even
  // entry. The odd entries are ignored.
  for (uint32_t x = 0; x < n; ++x) dst[x] = scalePixel(src[x], weights[x & ~1u]);
}

void scaleChromaAroundMidBlockWeight(const uint8_t* src, uint32_t n, const int8_t* weights,
                                     uint8_t* dst) {
  for (; n >= 16; n -= 16, src += 16, weights += 16, dst += 16) {
    const int8x16_t w = vld1q_s8(weights);
    // Duplicating the even lanes lets scale16 treat each byte separately while both bytes of a
    // pair get the same gain.
    const int8x16_t pairs = vtrnq_s8(w, w).val[0];  // w0 w0 w2 w2 ...
    vst1q_u8(dst, scale16(vld1q_u8(src), vget_low_s8(pairs), vget_high_s8(pairs)));
  }
  scaleChromaAroundMidBlockWeightScalar(src, n, weights, dst);
}

void scaleChromaByFamilyGainsScalar(const uint8_t* luma, uint32_t lumaStride, const uint8_t* uv,
                                    uint32_t uvStride, uint32_t n, uint32_t rows,
                                    const uint8_t* weights, const uint8_t* family,
                                    uint32_t dstStride, uint8_t* dst) {
  for (uint32_t r = 0; r < rows; ++r, luma += lumaStride, uv += uvStride, dst += dstStride) {
    for (uint32_t x = 0; x < n; ++x) {
      // The family is used here as a table of gains: the looked-up byte is reinterpreted as
      // signed, so 200 means -56. Luma is read at the even column of each pair, and lumaStride is
      // the step from one chroma row's luma to the next.
      const uint8_t gain = familyPixel(family, weights[x >> 3], luma[x & ~1u]);
      dst[x] = scalePixel(uv[x], static_cast<int8_t>(gain));
    }
  }
}

void scaleChromaByFamilyGains(const uint8_t* luma, uint32_t lumaStride, const uint8_t* uv,
                              uint32_t uvStride, uint32_t n, uint32_t rows, const uint8_t* weights,
                              const uint8_t* family, uint32_t dstStride, uint8_t* dst) {
  // Each pair of records serves its 16 bytes of every row.
  uint32_t x = 0;
  for (; x + 16 <= n; x += 16) {
    const CurveRegs lo = loadRecord(family, weights[x >> 3]);
    const CurveRegs hi = loadRecord(family, weights[(x >> 3) + 1]);
    const uint8_t *y = luma + x, *c = uv + x;
    uint8_t* d = dst + x;
    for (uint32_t r = rows; r != 0; --r, y += lumaStride, c += uvStride, d += dstStride) {
      // Splitting 16 luma bytes into even and odd keeps the 8 even ones, matching luma[x & ~1u] in
      // the scalar version.
      const int8x8_t gains = vreinterpret_s8_u8(pairGains8(vld2_u8(y).val[0], lo, hi));
      // V and U apart, so that both take the gains of their pairs as they are.
      const uint8x8x2_t vu = vld2_u8(c);
      vst2_u8(d, {{scale8(vu.val[0], gains), scale8(vu.val[1], gains)}});
    }
  }
  // Called even when no columns are left; its inner loop then does nothing. x is a multiple of 16,
  // so pairs and blocks stay aligned.
  scaleChromaByFamilyGainsScalar(luma + x, lumaStride, uv + x, uvStride, n - x, rows,
                                 weights + (x >> 3), family, dstStride, dst + x);
}

}  // namespace zr
