#include "multiframe/dtf_rows.h"

#include <algorithm>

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

void interleave8RowsU8Scalar(const uint8_t* p0, const uint8_t* p1, const uint8_t* p2,
                             const uint8_t* p3, const uint8_t* p4, const uint8_t* p5,
                             const uint8_t* p6, const uint8_t* p7, uint32_t n, uint8_t* dst) {
  const uint8_t* p[8] = {p0, p1, p2, p3, p4, p5, p6, p7};
  for (uint32_t x = 0; x < n; ++x)
    for (int k = 0; k < 8; ++k) dst[8 * x + k] = p[k][x];
}

// Byte, halfword and word zips turn 16 columns of the eight rows into 16
// 8-byte groups.
void interleave8RowsU8(const uint8_t* p0, const uint8_t* p1, const uint8_t* p2,
                       const uint8_t* p3, const uint8_t* p4, const uint8_t* p5,
                       const uint8_t* p6, const uint8_t* p7, uint32_t n, uint8_t* dst) {
  uint32_t x = 0;
  for (; x + 16 <= n; x += 16) {
    const uint8x16x2_t a01 = vzipq_u8(vld1q_u8(p0 + x), vld1q_u8(p1 + x));
    const uint8x16x2_t a23 = vzipq_u8(vld1q_u8(p2 + x), vld1q_u8(p3 + x));
    const uint8x16x2_t a45 = vzipq_u8(vld1q_u8(p4 + x), vld1q_u8(p5 + x));
    const uint8x16x2_t a67 = vzipq_u8(vld1q_u8(p6 + x), vld1q_u8(p7 + x));
    uint8_t* out = dst + 8 * x;
    for (int h = 0; h < 2; ++h) {
      const uint16x8x2_t lo = vzipq_u16(vreinterpretq_u16_u8(a01.val[h]),
                                        vreinterpretq_u16_u8(a23.val[h]));
      const uint16x8x2_t hi = vzipq_u16(vreinterpretq_u16_u8(a45.val[h]),
                                        vreinterpretq_u16_u8(a67.val[h]));
      for (int q = 0; q < 2; ++q) {
        const uint32x4x2_t g = vzipq_u32(vreinterpretq_u32_u16(lo.val[q]),
                                         vreinterpretq_u32_u16(hi.val[q]));
        vst1q_u8(out, vreinterpretq_u8_u32(g.val[0]));
        vst1q_u8(out + 16, vreinterpretq_u8_u32(g.val[1]));
        out += 32;
      }
    }
  }
  interleave8RowsU8Scalar(p0 + x, p1 + x, p2 + x, p3 + x, p4 + x, p5 + x, p6 + x, p7 + x, n - x,
                          dst + 8 * x);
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

void interleave4PairRowsU8(const uint8_t* p0, const uint8_t* p1, const uint8_t* p2,
                           const uint8_t* p3, uint32_t n, uint8_t* dst) {
  uint32_t x = 0;
  for (; x + 8 <= n; x += 8) {
    const uint16x8x2_t a01 = vzipq_u16(vld1q_u16(reinterpret_cast<const uint16_t*>(p0 + 2 * x)),
                                       vld1q_u16(reinterpret_cast<const uint16_t*>(p1 + 2 * x)));
    const uint16x8x2_t a23 = vzipq_u16(vld1q_u16(reinterpret_cast<const uint16_t*>(p2 + 2 * x)),
                                       vld1q_u16(reinterpret_cast<const uint16_t*>(p3 + 2 * x)));
    uint8_t* out = dst + 8 * x;
    for (int h = 0; h < 2; ++h) {
      const uint32x4x2_t g = vzipq_u32(vreinterpretq_u32_u16(a01.val[h]),
                                       vreinterpretq_u32_u16(a23.val[h]));
      vst1q_u8(out, vreinterpretq_u8_u32(g.val[0]));
      vst1q_u8(out + 16, vreinterpretq_u8_u32(g.val[1]));
      out += 32;
    }
  }
  interleave4PairRowsU8Scalar(p0 + 2 * x, p1 + 2 * x, p2 + 2 * x, p3 + 2 * x, n - x,
                              dst + 8 * x);
}

void deinterleave8RowsU8Scalar(const uint8_t* src, uint32_t n, uint8_t* d0, uint8_t* d1,
                               uint8_t* d2, uint8_t* d3, uint8_t* d4, uint8_t* d5, uint8_t* d6,
                               uint8_t* d7) {
  uint8_t* d[8] = {d0, d1, d2, d3, d4, d5, d6, d7};
  for (uint32_t x = 0; x < n; ++x)
    for (int k = 0; k < 8; ++k) d[k][x] = src[8 * x + k];
}

// Word, halfword and byte unzips: 16 groups of 8 bytes into 16 columns of each row.
void deinterleave8RowsU8(const uint8_t* src, uint32_t n, uint8_t* d0, uint8_t* d1, uint8_t* d2,
                         uint8_t* d3, uint8_t* d4, uint8_t* d5, uint8_t* d6, uint8_t* d7) {
  uint32_t x = 0;
  for (; x + 16 <= n; x += 16) {
    const uint8_t* in = src + 8 * x;
    uint32x4x2_t w[4];  // per 4 groups: lanes 0-3, lanes 4-7
    for (int j = 0; j < 4; ++j)
      w[j] = vuzpq_u32(vreinterpretq_u32_u8(vld1q_u8(in + 32 * j)),
                       vreinterpretq_u32_u8(vld1q_u8(in + 32 * j + 16)));
    uint8_t* d[8] = {d0, d1, d2, d3, d4, d5, d6, d7};
    for (int half = 0; half < 2; ++half) {
      const uint16x8x2_t lo = vuzpq_u16(vreinterpretq_u16_u32(w[0].val[half]),
                                        vreinterpretq_u16_u32(w[1].val[half]));
      const uint16x8x2_t hi = vuzpq_u16(vreinterpretq_u16_u32(w[2].val[half]),
                                        vreinterpretq_u16_u32(w[3].val[half]));
      for (int p = 0; p < 2; ++p) {
        const uint8x16x2_t b = vuzpq_u8(vreinterpretq_u8_u16(lo.val[p]),
                                        vreinterpretq_u8_u16(hi.val[p]));
        vst1q_u8(d[4 * half + 2 * p] + x, b.val[0]);
        vst1q_u8(d[4 * half + 2 * p + 1] + x, b.val[1]);
      }
    }
  }
  deinterleave8RowsU8Scalar(src + 8 * x, n - x, d0 + x, d1 + x, d2 + x, d3 + x, d4 + x, d5 + x,
                            d6 + x, d7 + x);
}

void deinterleave4PairRowsU8Scalar(const uint8_t* src, uint32_t n, uint8_t* d0, uint8_t* d1,
                                   uint8_t* d2, uint8_t* d3) {
  uint8_t* d[4] = {d0, d1, d2, d3};
  for (uint32_t x = 0; x < n; ++x)
    for (int k = 0; k < 4; ++k) {
      d[k][2 * x] = src[8 * x + 2 * k];
      d[k][2 * x + 1] = src[8 * x + 2 * k + 1];
    }
}

void deinterleave4PairRowsU8(const uint8_t* src, uint32_t n, uint8_t* d0, uint8_t* d1,
                             uint8_t* d2, uint8_t* d3) {
  uint32_t x = 0;
  for (; x + 8 <= n; x += 8) {
    const uint8_t* in = src + 8 * x;
    const uint32x4x2_t a = vuzpq_u32(vreinterpretq_u32_u8(vld1q_u8(in)),
                                     vreinterpretq_u32_u8(vld1q_u8(in + 16)));
    const uint32x4x2_t b = vuzpq_u32(vreinterpretq_u32_u8(vld1q_u8(in + 32)),
                                     vreinterpretq_u32_u8(vld1q_u8(in + 48)));
    const uint16x8x2_t p01 = vuzpq_u16(vreinterpretq_u16_u32(a.val[0]),
                                       vreinterpretq_u16_u32(b.val[0]));
    const uint16x8x2_t p23 = vuzpq_u16(vreinterpretq_u16_u32(a.val[1]),
                                       vreinterpretq_u16_u32(b.val[1]));
    vst1q_u16(reinterpret_cast<uint16_t*>(d0 + 2 * x), p01.val[0]);
    vst1q_u16(reinterpret_cast<uint16_t*>(d1 + 2 * x), p01.val[1]);
    vst1q_u16(reinterpret_cast<uint16_t*>(d2 + 2 * x), p23.val[0]);
    vst1q_u16(reinterpret_cast<uint16_t*>(d3 + 2 * x), p23.val[1]);
  }
  deinterleave4PairRowsU8Scalar(src + 8 * x, n - x, d0 + 2 * x, d1 + 2 * x, d2 + 2 * x,
                                d3 + 2 * x);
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

void widenRowU8Shl7Scalar(const uint8_t* src, uint32_t n, int16_t* dst) {
  for (uint32_t i = 0; i < n; ++i) dst[i] = static_cast<int16_t>(src[i] << 7);
}

void widenRowU8Shl7(const uint8_t* src, uint32_t n, int16_t* dst) {
  for (; n >= 16; n -= 16, src += 16, dst += 16) {
    const uint8x16_t v = vld1q_u8(src);
    vst1q_s16(dst, vreinterpretq_s16_u16(vshll_n_u8(vget_low_u8(v), 7)));
    vst1q_s16(dst + 8, vreinterpretq_s16_u16(vshll_n_u8(vget_high_u8(v), 7)));
  }
  widenRowU8Shl7Scalar(src, n, dst);
}

void narrowRowS16Shr7Scalar(const int16_t* src, uint32_t n, uint8_t* dst) {
  for (uint32_t i = 0; i < n; ++i) dst[i] = static_cast<uint8_t>(std::clamp((src[i] + 64) >> 7, 0, 255));
}

void narrowRowS16Shr7(const int16_t* src, uint32_t n, uint8_t* dst) {
  for (; n >= 16; n -= 16, src += 16, dst += 16)
    vst1q_u8(dst, vcombine_u8(vqrshrun_n_s16(vld1q_s16(src), 7), vqrshrun_n_s16(vld1q_s16(src + 8), 7)));
  narrowRowS16Shr7Scalar(src, n, dst);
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

void squareWeightRowU8(const uint8_t* w, uint32_t n, uint8_t* dst) {
  for (; n >= 16; n -= 16, w += 16, dst += 16) {
    const uint8x16_t v = vld1q_u8(w);
    const uint8x8_t lo = vget_low_u8(v), hi = vget_high_u8(v);
    vst1q_u8(dst, vcombine_u8(vrshrn_n_u16(vmull_u8(lo, lo), 8), vrshrn_n_u16(vmull_u8(hi, hi), 8)));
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
  for (; steps >= 2; steps -= 2, pa += 16, pb += 16, qa += 16, qb += 16) {
    const uint8x16_t va = vld1q_u8(qa), vb = vld1q_u8(qb);
    const int16x8_t a1 = vld1q_s16(pa + 8), b1 = vld1q_s16(pb + 8);
    a = recurseStep(a, vld1q_s16(pa), vget_low_u8(va));
    b = recurseStep(b, vld1q_s16(pb), vget_low_u8(vb));
    vst1q_s16(pa, a);
    vst1q_s16(pb, b);
    a = recurseStep(a, a1, vget_high_u8(va));
    b = recurseStep(b, b1, vget_high_u8(vb));
    vst1q_s16(pa + 8, a);
    vst1q_s16(pb + 8, b);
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
