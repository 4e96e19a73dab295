#include "multiframe/dtf_rows.h"

#include <algorithm>
#include <cstdlib>

#include "common/neon.h"
#include "common/row_arith.h"
#include "common/segment_curve.h"
#include "common/segment_curve_neon.h"

namespace zr {
namespace {

// One recursion step on 8 lanes: cur + (w * (prev - cur) + 128) >> 8, as the
// rounding doubling multiply-high of the difference and w * 128 (<= 32640, so
// it never saturates).
inline int16x8_t recurseStep(int16x8_t prev, int16x8_t cur, uint8x8_t w) {
  const int16x8_t w128 = vreinterpretq_s16_u16(vshll_n_u8(w, 7));
  return vaddq_s16(cur, vqrdmulhq_s16(vsubq_s16(prev, cur), w128));
}

inline int16_t recurseStepScalar(int16_t prev, int16_t cur, uint8_t w) {
  const int16_t d = static_cast<int16_t>(static_cast<uint16_t>(prev - cur));
  return static_cast<int16_t>(static_cast<uint16_t>(cur + ((w * d + 128) >> 8)));
}

// (v + 64) >> 7 clamped to 0..255: a filter value back to a grey level.
inline uint8_t narrowValue(int16_t v) { return static_cast<uint8_t>(std::clamp((v + 64) >> 7, 0, 255)); }

// The weight of exponent e: the curve at its fraction, rounded down by its
// whole part (at most 10 bits).
uint8_t weightOfExponent(uint32_t e, const uint8_t* bases, const int8_t* slopes) {
  const auto fraction = static_cast<uint8_t>(e);
  uint8_t t;
  applySegmentCurveScalar(&fraction, 1, bases, slopes, &t);
  const uint32_t s = std::min<uint32_t>(e >> 8, 10);
  return s == 0 ? t : static_cast<uint8_t>((t + (1u << (s - 1))) >> s);
}

// Exponents of 8 differences: widening multiply, saturating add of expH and,
// with noise, the cap at 32767 and a rounding doubling multiply-high by the
// noise values (noise <= 255 << 7 and E0 <= 32767: it never saturates).
template <bool kNoise>
inline uint16x8_t exponents8(uint8x8_t d, const int16_t* noise, uint8x8_t expR, uint16x8_t expH) {
  uint16x8_t e = vqaddq_u16(vmull_u8(d, expR), expH);
  if constexpr (kNoise) {
    e = vminq_u16(e, vdupq_n_u16(32767));
    e = vreinterpretq_u16_s16(vqrdmulhq_s16(vreinterpretq_s16_u16(e), vld1q_s16(noise)));
  }
  return e;
}

// 16 weights a step; a rounding shift left by -s is the rounding shift right
// by s. The scalar loop does the rest.
template <bool kNoise>
void weightRow(const uint8_t* d, const int16_t* noise, uint32_t n, uint16_t expH, uint8_t expR,
               const uint8_t* bases, const int8_t* slopes, uint8_t* dst) {
  if (n >= 16) {
    const CurveRegs curve = loadCurve(bases, slopes);
    const uint8x8_t r = vdup_n_u8(expR);
    const uint16x8_t h = vdupq_n_u16(expH);
    const uint8x16_t maxShift = vdupq_n_u8(10);
    for (; n >= 16; n -= 16, d += 16, dst += 16) {
      const uint8x16_t dv = vld1q_u8(d);
      const uint16x8_t e0 = exponents8<kNoise>(vget_low_u8(dv), noise, r, h);
      const uint16x8_t e1 = exponents8<kNoise>(vget_high_u8(dv), noise + 8, r, h);
      if constexpr (kNoise) noise += 16;
      // Even bytes: the fractions; odd bytes: the whole parts.
      const uint8x16x2_t parts = vuzpq_u8(vreinterpretq_u8_u16(e0), vreinterpretq_u8_u16(e1));
      const uint8x16_t t = curveSaturated16(parts.val[0], curve);
      const int8x16_t shift = vreinterpretq_s8_u8(vminq_u8(parts.val[1], maxShift));
      vst1q_u8(dst, vrshlq_u8(t, vnegq_s8(shift)));
    }
  }
  if constexpr (kNoise) {
    dtfNoiseWeightRowScalar(d, noise, n, expH, expR, bases, slopes, dst);
  } else {
    dtfWeightRowScalar(d, n, expH, expR, bases, slopes, dst);
  }
}

}  // namespace

void interleave8RowsU8Shl7Scalar(const uint8_t* p0, const uint8_t* p1, const uint8_t* p2,
                                 const uint8_t* p3, const uint8_t* p4, const uint8_t* p5,
                                 const uint8_t* p6, const uint8_t* p7, uint32_t n, int16_t* dst) {
  const uint8_t* p[8] = {p0, p1, p2, p3, p4, p5, p6, p7};
  for (uint32_t x = 0; x < n; ++x)
    for (int k = 0; k < 8; ++k) dst[8 * x + k] = static_cast<int16_t>(p[k][x] << 7);
}

// 8 pixels a step: the widened rows zipped in pairs into 32-bit units, then
// stored four units apart (VST4.32), which puts each pixel's 8 lanes together.
void interleave8RowsU8Shl7(const uint8_t* p0, const uint8_t* p1, const uint8_t* p2,
                           const uint8_t* p3, const uint8_t* p4, const uint8_t* p5,
                           const uint8_t* p6, const uint8_t* p7, uint32_t n, int16_t* dst) {
  const uint8_t* p[8] = {p0, p1, p2, p3, p4, p5, p6, p7};
  for (; n >= 8; n -= 8, dst += 64) {
    uint16x8x2_t pairs[4];
    for (int j = 0; j < 4; ++j)
      pairs[j] = vzipq_u16(vshll_n_u8(vld1_u8(p[2 * j]), 7), vshll_n_u8(vld1_u8(p[2 * j + 1]), 7));
    for (const uint8_t*& row : p) row += 8;
    for (int h = 0; h < 2; ++h) {
      uint32x4x4_t units;
      for (int j = 0; j < 4; ++j) units.val[j] = vreinterpretq_u32_u16(pairs[j].val[h]);
      vst4q_u32(reinterpret_cast<uint32_t*>(dst + 32 * h), units);
    }
  }
  interleave8RowsU8Shl7Scalar(p[0], p[1], p[2], p[3], p[4], p[5], p[6], p[7], n, dst);
}

void interleave8AbsDiffRowsU8Scalar(const uint8_t* p0, const uint8_t* p1, const uint8_t* p2,
                                    const uint8_t* p3, const uint8_t* p4, const uint8_t* p5,
                                    const uint8_t* p6, const uint8_t* p7, ptrdiff_t offset,
                                    uint32_t n, uint8_t* dst) {
  const uint8_t* p[8] = {p0, p1, p2, p3, p4, p5, p6, p7};
  for (uint32_t x = 0; x < n; ++x)
    for (int k = 0; k < 8; ++k)
      dst[8 * x + k] = static_cast<uint8_t>(std::abs(p[k][x + offset] - p[k][x]));
}

// 16 pixels a step: the differences zipped in byte pairs, then stored four
// 16-bit units apart (VST4.16).
void interleave8AbsDiffRowsU8(const uint8_t* p0, const uint8_t* p1, const uint8_t* p2,
                              const uint8_t* p3, const uint8_t* p4, const uint8_t* p5,
                              const uint8_t* p6, const uint8_t* p7, ptrdiff_t offset, uint32_t n,
                              uint8_t* dst) {
  const uint8_t* p[8] = {p0, p1, p2, p3, p4, p5, p6, p7};
  const auto diff = [offset](const uint8_t* row) {
    return vabdq_u8(vld1q_u8(row + offset), vld1q_u8(row));
  };
  for (; n >= 16; n -= 16, dst += 128) {
    uint16x8_t pairs[4][2];  // rows 2j and 2j + 1 zipped: pixels 0-7, 8-15
    for (int j = 0; j < 4; ++j) {
      const uint8x16x2_t z = vzipq_u8(diff(p[2 * j]), diff(p[2 * j + 1]));
      pairs[j][0] = vreinterpretq_u16_u8(z.val[0]);
      pairs[j][1] = vreinterpretq_u16_u8(z.val[1]);
    }
    for (const uint8_t*& row : p) row += 16;
    for (int q = 0; q < 4; ++q) {
      uint16x4x4_t four;
      for (int j = 0; j < 4; ++j) {
        const uint16x8_t u = pairs[j][q >> 1];
        four.val[j] = (q & 1) == 0 ? vget_low_u16(u) : vget_high_u16(u);
      }
      vst4_u16(reinterpret_cast<uint16_t*>(dst + 32 * q), four);
    }
  }
  interleave8AbsDiffRowsU8Scalar(p[0], p[1], p[2], p[3], p[4], p[5], p[6], p[7], offset, n, dst);
}

void interleave4PairRowsU8Scalar(const uint8_t* p0, const uint8_t* p1, const uint8_t* p2,
                                 const uint8_t* p3, uint32_t n, uint8_t* dst) {
  const uint8_t* p[4] = {p0, p1, p2, p3};
  for (uint32_t x = 0; x < n; ++x)
    for (int k = 0; k < 4; ++k) {
      dst[8 * x + 2 * k] = p[k][2 * x];
      dst[8 * x + 2 * k + 1] = p[k][2 * x + 1];
    }
}

// 8 pairs a step, stored four pairs apart (VST4.16).
void interleave4PairRowsU8(const uint8_t* p0, const uint8_t* p1, const uint8_t* p2,
                           const uint8_t* p3, uint32_t n, uint8_t* dst) {
  const auto pairs = [](const uint8_t* p) { return vreinterpretq_u16_u8(vld1q_u8(p)); };
  for (; n >= 8; n -= 8, p0 += 16, p1 += 16, p2 += 16, p3 += 16, dst += 64) {
    const uint16x8x4_t four = {{pairs(p0), pairs(p1), pairs(p2), pairs(p3)}};
    vst4q_u16(reinterpret_cast<uint16_t*>(dst), four);
  }
  interleave4PairRowsU8Scalar(p0, p1, p2, p3, n, dst);
}

void interleave4PairRowsU8Shl7Scalar(const uint8_t* p0, const uint8_t* p1, const uint8_t* p2,
                                     const uint8_t* p3, uint32_t n, int16_t* dst) {
  const uint8_t* p[4] = {p0, p1, p2, p3};
  for (uint32_t x = 0; x < n; ++x)
    for (int k = 0; k < 4; ++k) {
      dst[8 * x + 2 * k] = static_cast<int16_t>(p[k][2 * x] << 7);
      dst[8 * x + 2 * k + 1] = static_cast<int16_t>(p[k][2 * x + 1] << 7);
    }
}

// 4 pairs a step: each widened pair is one 32-bit unit, stored four apart.
void interleave4PairRowsU8Shl7(const uint8_t* p0, const uint8_t* p1, const uint8_t* p2,
                               const uint8_t* p3, uint32_t n, int16_t* dst) {
  const auto units = [](const uint8_t* p) { return vreinterpretq_u32_u16(vshll_n_u8(vld1_u8(p), 7)); };
  for (; n >= 4; n -= 4, p0 += 8, p1 += 8, p2 += 8, p3 += 8, dst += 32) {
    const uint32x4x4_t four = {{units(p0), units(p1), units(p2), units(p3)}};
    vst4q_u32(reinterpret_cast<uint32_t*>(dst), four);
  }
  interleave4PairRowsU8Shl7Scalar(p0, p1, p2, p3, n, dst);
}

void narrowDeinterleave8RowsS16Scalar(const int16_t* src, uint32_t n, uint8_t* d0, uint8_t* d1,
                                      uint8_t* d2, uint8_t* d3, uint8_t* d4, uint8_t* d5,
                                      uint8_t* d6, uint8_t* d7) {
  uint8_t* d[8] = {d0, d1, d2, d3, d4, d5, d6, d7};
  for (uint32_t x = 0; x < n; ++x)
    for (int k = 0; k < 8; ++k) d[k][x] = narrowValue(src[8 * x + k]);
}

// 8 pixels a step: loaded four 32-bit units apart (VLD4.32), so that unit j
// holds lanes 2j and 2j + 1; a 16-bit unzip of two such loads parts the lanes.
// The saturating rounding narrow gives the element loop's value for every s16.
void narrowDeinterleave8RowsS16(const int16_t* src, uint32_t n, uint8_t* d0, uint8_t* d1,
                                uint8_t* d2, uint8_t* d3, uint8_t* d4, uint8_t* d5, uint8_t* d6,
                                uint8_t* d7) {
  for (; n >= 8; n -= 8, src += 64) {
    const uint32x4x4_t a = vld4q_u32(reinterpret_cast<const uint32_t*>(src));
    const uint32x4x4_t b = vld4q_u32(reinterpret_cast<const uint32_t*>(src + 32));
    uint8_t* d[8] = {d0, d1, d2, d3, d4, d5, d6, d7};
    for (int j = 0; j < 4; ++j) {
      const int16x8x2_t lanes = vuzpq_s16(vreinterpretq_s16_u32(a.val[j]), vreinterpretq_s16_u32(b.val[j]));
      vst1_u8(d[2 * j], vqrshrun_n_s16(lanes.val[0], 7));
      vst1_u8(d[2 * j + 1], vqrshrun_n_s16(lanes.val[1], 7));
    }
    d0 += 8, d1 += 8, d2 += 8, d3 += 8, d4 += 8, d5 += 8, d6 += 8, d7 += 8;
  }
  narrowDeinterleave8RowsS16Scalar(src, n, d0, d1, d2, d3, d4, d5, d6, d7);
}

void narrowDeinterleave4PairRowsS16Scalar(const int16_t* src, uint32_t n, uint8_t* d0,
                                          uint8_t* d1, uint8_t* d2, uint8_t* d3) {
  uint8_t* d[4] = {d0, d1, d2, d3};
  for (uint32_t x = 0; x < n; ++x)
    for (int k = 0; k < 4; ++k) {
      d[k][2 * x] = narrowValue(src[8 * x + 2 * k]);
      d[k][2 * x + 1] = narrowValue(src[8 * x + 2 * k + 1]);
    }
}

// 4 pixels a step: unit k of a VLD4.32 is pair k.
void narrowDeinterleave4PairRowsS16(const int16_t* src, uint32_t n, uint8_t* d0, uint8_t* d1,
                                    uint8_t* d2, uint8_t* d3) {
  for (; n >= 4; n -= 4, src += 32, d0 += 8, d1 += 8, d2 += 8, d3 += 8) {
    const uint32x4x4_t a = vld4q_u32(reinterpret_cast<const uint32_t*>(src));
    const auto narrowed = [](uint32x4_t v) { return vqrshrun_n_s16(vreinterpretq_s16_u32(v), 7); };
    vst1_u8(d0, narrowed(a.val[0]));
    vst1_u8(d1, narrowed(a.val[1]));
    vst1_u8(d2, narrowed(a.val[2]));
    vst1_u8(d3, narrowed(a.val[3]));
  }
  narrowDeinterleave4PairRowsS16Scalar(src, n, d0, d1, d2, d3);
}

void duplicateEvenBytesRowU8Scalar(const uint8_t* src, uint32_t n, uint8_t* dst) {
  for (uint32_t j = 0; j < n; ++j) dst[2 * j] = dst[2 * j + 1] = src[2 * j];
}

void duplicateEvenBytesRowU8(const uint8_t* src, uint32_t n, uint8_t* dst) {
  uint32_t j = 0;
  for (; j + 8 <= n; j += 8) {
    const uint8x16_t v = vld1q_u8(src + 2 * j);
    vst1q_u8(dst + 2 * j, vtrnq_u8(v, v).val[0]);
  }
  duplicateEvenBytesRowU8Scalar(src + 2 * j, n - j, dst + 2 * j);
}

void repeat4RowU8Scalar(const uint8_t* map, uint32_t n, uint8_t* dst) {
  for (uint32_t i = 0; i < n; ++i) dst[i] = map[i / 4];
}

// 16 map values a step, each zipped with itself twice; the step reads no
// value past ceil(n / 4).
void repeat4RowU8(const uint8_t* map, uint32_t n, uint8_t* dst) {
  for (; n >= 64; n -= 64, map += 16, dst += 64) {
    const uint8x16_t v = vld1q_u8(map);
    const uint8x16x2_t twice = vzipq_u8(v, v);
    const uint8x16x2_t lo = vzipq_u8(twice.val[0], twice.val[0]);
    const uint8x16x2_t hi = vzipq_u8(twice.val[1], twice.val[1]);
    vst1q_u8(dst, lo.val[0]);
    vst1q_u8(dst + 16, lo.val[1]);
    vst1q_u8(dst + 32, hi.val[0]);
    vst1q_u8(dst + 48, hi.val[1]);
  }
  repeat4RowU8Scalar(map, n, dst);
}

void dtfWeightRowScalar(const uint8_t* d, uint32_t n, uint16_t expH, uint8_t expR,
                        const uint8_t* bases, const int8_t* slopes, uint8_t* dst) {
  for (uint32_t i = 0; i < n; ++i)
    dst[i] = weightOfExponent(std::min<uint32_t>(expH + uint32_t{expR} * d[i], 65535), bases, slopes);
}

void dtfWeightRow(const uint8_t* d, uint32_t n, uint16_t expH, uint8_t expR,
                  const uint8_t* bases, const int8_t* slopes, uint8_t* dst) {
  weightRow<false>(d, nullptr, n, expH, expR, bases, slopes, dst);
}

void dtfNoiseWeightRowScalar(const uint8_t* d, const int16_t* noise, uint32_t n, uint16_t expH,
                             uint8_t expR, const uint8_t* bases, const int8_t* slopes,
                             uint8_t* dst) {
  for (uint32_t i = 0; i < n; ++i) {
    const int32_t e0 = static_cast<int32_t>(std::min<uint32_t>(expH + uint32_t{expR} * d[i], 32767));
    const int32_t e = (e0 * noise[i] + 16384) >> 15;
    dst[i] = weightOfExponent(static_cast<uint32_t>(e), bases, slopes);
  }
}

void dtfNoiseWeightRow(const uint8_t* d, const int16_t* noise, uint32_t n, uint16_t expH,
                       uint8_t expR, const uint8_t* bases, const int8_t* slopes, uint8_t* dst) {
  weightRow<true>(d, noise, n, expH, expR, bases, slopes, dst);
}

void squareWeightRowU8Scalar(const uint8_t* w, uint32_t n, uint8_t* dst) {
  for (uint32_t i = 0; i < n; ++i) dst[i] = static_cast<uint8_t>((w[i] * w[i] + 128) >> 8);
}

// 32 weights a step, loaded and stored as even and odd bytes (VLD2/VST2).
void squareWeightRowU8(const uint8_t* w, uint32_t n, uint8_t* dst) {
  for (; n >= 32; n -= 32, w += 32, dst += 32) {
    uint8x16x2_t v = vld2q_u8(w);
    for (int k = 0; k < 2; ++k) {
      const uint8x8_t lo = vget_low_u8(v.val[k]), hi = vget_high_u8(v.val[k]);
      v.val[k] = vcombine_u8(vrshrn_n_u16(vmull_u8(lo, lo), 8), vrshrn_n_u16(vmull_u8(hi, hi), 8));
    }
    vst2q_u8(dst, v);
  }
  squareWeightRowU8Scalar(w, n, dst);
}

void horizontalPassRowScalar(int16_t* row, const uint8_t* w, uint32_t n) {
  if (n < 2) return;
  for (uint32_t x = 1; x < n; ++x)
    for (int k = 0; k < 8; ++k)
      row[8 * x + k] = recurseStepScalar(row[8 * (x - 1) + k], row[8 * x + k], w[8 * (x - 1) + k]);
  for (uint32_t x = n - 1; x-- > 0;)
    for (int k = 0; k < 8; ++k)
      row[8 * x + k] = recurseStepScalar(row[8 * (x + 1) + k], row[8 * x + k], w[8 * x + k]);
}

// A pixel is one vector: the recursion has no scalar tail.
void horizontalPassRow(int16_t* row, const uint8_t* w, uint32_t n) {
  if (n < 2) return;
  int16x8_t prev = vld1q_s16(row);
  for (uint32_t x = 1; x < n; ++x) {
    prev = recurseStep(prev, vld1q_s16(row + 8 * x), vld1_u8(w + 8 * (x - 1)));
    vst1q_s16(row + 8 * x, prev);
  }
  for (uint32_t x = n - 1; x-- > 0;) {
    prev = recurseStep(prev, vld1q_s16(row + 8 * x), vld1_u8(w + 8 * x));
    vst1q_s16(row + 8 * x, prev);
  }
}

// Two independent recursions per step hide the latency of each; two pixels a
// loop share one 16-byte weight load per row.
void horizontalPassRowPair(int16_t* rowA, const uint8_t* wA, int16_t* rowB, const uint8_t* wB,
                           uint32_t n) {
  if (n < 2) return;
  int16x8_t a = vld1q_s16(rowA), b = vld1q_s16(rowB);
  // Left to right: pixel x (from 1) follows x - 1 with the weights w(x - 1).
  int16_t* pa = rowA + 8;
  int16_t* pb = rowB + 8;
  const uint8_t* qa = wA;
  const uint8_t* qb = wB;
  uint32_t steps = n - 1;
  for (; steps >= 2; steps -= 2, qa += 16, qb += 16) {
    const uint8x16_t va = vld1q_u8(qa), vb = vld1q_u8(qb);
    a = recurseStep(a, vld1q_s16(pa), vget_low_u8(va));
    b = recurseStep(b, vld1q_s16(pb), vget_low_u8(vb));
    vst1q_s16(pa, a);
    vst1q_s16(pb, b);
    pa += 8, pb += 8;
    a = recurseStep(a, vld1q_s16(pa), vget_high_u8(va));
    b = recurseStep(b, vld1q_s16(pb), vget_high_u8(vb));
    vst1q_s16(pa, a);
    vst1q_s16(pb, b);
    pa += 8, pb += 8;
  }
  if (steps != 0) {
    a = recurseStep(a, vld1q_s16(pa), vld1_u8(qa));
    b = recurseStep(b, vld1q_s16(pb), vld1_u8(qb));
    vst1q_s16(pa, a);
    vst1q_s16(pb, b);
  }
  // Right to left: pixel x (from n - 2) follows x + 1 with the weights w(x);
  // pa and qa stand at x + 1.
  pa = rowA + 8 * (n - 1);
  pb = rowB + 8 * (n - 1);
  qa = wA + 8 * (n - 1);
  qb = wB + 8 * (n - 1);
  for (steps = n - 1; steps >= 2; steps -= 2) {
    pa -= 16, pb -= 16, qa -= 16, qb -= 16;
    const uint8x16_t va = vld1q_u8(qa), vb = vld1q_u8(qb);  // w(x - 1), w(x)
    const int16x8_t a1 = vld1q_s16(pa), b1 = vld1q_s16(pb);
    a = recurseStep(a, vld1q_s16(pa + 8), vget_high_u8(va));
    b = recurseStep(b, vld1q_s16(pb + 8), vget_high_u8(vb));
    vst1q_s16(pa + 8, a);
    vst1q_s16(pb + 8, b);
    a = recurseStep(a, a1, vget_low_u8(va));
    b = recurseStep(b, b1, vget_low_u8(vb));
    vst1q_s16(pa, a);
    vst1q_s16(pb, b);
  }
  if (steps != 0) {
    vst1q_s16(pa - 8, recurseStep(a, vld1q_s16(pa - 8), vld1_u8(qa - 8)));
    vst1q_s16(pb - 8, recurseStep(b, vld1q_s16(pb - 8), vld1_u8(qb - 8)));
  }
}

void verticalPassRowPairScalar(const int16_t* from, int16_t* first, const uint8_t* wFirst,
                               int16_t* second, const uint8_t* wSecond, uint32_t n) {
  blendRowS16Scalar(from, first, n, wFirst, first);
  blendRowS16Scalar(first, second, n, wSecond, second);
}

// The new first row stays in registers for the second. 16 values a step,
// loaded and stored as even and odd elements (VLD2/VST2, one instruction per
// row), which suits an element-wise step.
void verticalPassRowPair(const int16_t* from, int16_t* first, const uint8_t* wFirst,
                         int16_t* second, const uint8_t* wSecond, uint32_t n) {
  for (; n >= 16; n -= 16, from += 16, first += 16, second += 16, wFirst += 16, wSecond += 16) {
    const uint8x8x2_t w1 = vld2_u8(wFirst), w2 = vld2_u8(wSecond);
    const int16x8x2_t f = vld2q_s16(from);
    int16x8x2_t a = vld2q_s16(first), b = vld2q_s16(second);
    for (int k = 0; k < 2; ++k) {
      a.val[k] = recurseStep(f.val[k], a.val[k], w1.val[k]);
      b.val[k] = recurseStep(a.val[k], b.val[k], w2.val[k]);
    }
    vst2q_s16(first, a);
    vst2q_s16(second, b);
  }
  verticalPassRowPairScalar(from, first, wFirst, second, wSecond, n);
}

}  // namespace zr
