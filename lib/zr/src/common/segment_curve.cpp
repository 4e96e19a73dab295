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

inline int curveEighths(const uint8_t* base, const int8_t* slope, uint8_t v) {
  return 8 * base[v >> 3] + slope[v >> 3] * (v & 7);
}

inline const uint8_t* familyRecord(const uint8_t* family, uint8_t weight) {
  return family + kCurveRecordBytes * weight;
}

inline const int8_t* recordSlopes(const uint8_t* record) {
  return reinterpret_cast<const int8_t*>(record + kSegments);
}

inline uint8_t blendPixel(uint8_t a, uint8_t b, uint8_t w) {
  return static_cast<uint8_t>(b + ((w * (a - b) + 128) >> 8));
}

inline uint8_t scalePixel(uint8_t v, int8_t w) {
  return static_cast<uint8_t>(128 + std::clamp(((v - 128) * w + 16) >> 5, -128, 127));
}

// --- NEON building blocks ---------------------------------------------------

inline CurveRegs loadRecord(const uint8_t* family, uint8_t weight) {
  const uint8_t* record = familyRecord(family, weight);
  return loadCurve(record, recordSlopes(record));
}

// (s + 4) >> 3, kept modulo 256 (family).
inline uint8x8_t curveWrapped8(uint8x8_t v, const CurveRegs& c) {
  return vreinterpret_u8_s8(vrshrn_n_s16(curveEighths8(v, c), 3));
}

inline void familyGroup8(const uint8_t* src, const CurveRegs& c, uint8_t* dst) {
  vst1_u8(dst, curveWrapped8(vld1_u8(src), c));
}

// 16 pixels, the first 8 through record lo and the next 8 through hi.
inline void familyGroup16(uint8x16_t v, const CurveRegs& lo, const CurveRegs& hi, uint8_t* dst) {
  vst1q_u8(dst, vcombine_u8(curveWrapped8(vget_low_u8(v), lo), curveWrapped8(vget_high_u8(v), hi)));
}

// The bulk blend: (w * d + 128) >> 8 as a rounding doubling multiply-high of
// d by w << 7 (w << 7 fits a signed 16-bit lane for every u8 weight).
inline uint8x8_t blendBulk8(uint8x8_t a, uint8x8_t b, int16x8_t w7) {
  const int16x8_t d = vreinterpretq_s16_u16(vsubl_u8(a, b));
  const int16x8_t step = vqrdmulhq_s16(d, w7);
  return vmovn_u16(vreinterpretq_u16_s16(vaddq_s16(vreinterpretq_s16_u16(vmovl_u8(b)), step)));
}

// The group blend: (256 b + w a - w b + 128) >> 8, exact in 16 unsigned bits.
inline uint8x8_t blendGroup8(uint8x8_t a, uint8x8_t b, uint8_t w) {
  const uint8x8_t wv = vdup_n_u8(w);
  uint16x8_t acc = vshlq_n_u16(vmovl_u8(b), 8);
  acc = vmlal_u8(acc, a, wv);
  acc = vmlsl_u8(acc, b, wv);
  return vrshrn_n_u16(acc, 8);
}

inline uint8x8_t scale8(uint8x8_t v, int8x8_t w) {
  const uint8x8_t mid = vdup_n_u8(0x80);
  const int8x8_t centred = vreinterpret_s8_u8(veor_u8(v, mid));
  const int8x8_t scaled = vqrshrn_n_s16(vmull_s8(centred, w), 5);
  return veor_u8(vreinterpret_u8_s8(scaled), mid);
}

// 16 pixels, the first 8 scaled by wLo and the next 8 by wHi.
inline void scaleGroup16(uint8x16_t v, int8x8_t wLo, int8x8_t wHi, uint8_t* dst) {
  vst1q_u8(dst, vcombine_u8(scale8(vget_low_u8(v), wLo), scale8(vget_high_u8(v), wHi)));
}

// Software pipeline of a bulk loop over `done` pixels in groups of `step`:
// the pixel loads of the next group are issued before the arithmetic of this
// one. (The curve records stay out of the carried state: two groups of them
// would not fit the register file.)
template <class Load, class Compute>
__attribute__((always_inline)) inline void pipelined(uint32_t done, uint32_t step, Load load,
                                                     Compute compute) {
  auto current = load(0);
  for (uint32_t x = step; x < done; x += step) {
    const auto next = load(x);
    compute(x - step, current);
    current = next;
  }
  compute(done - step, current);
}

}  // namespace

// --- single curve -------------------------------------------------------------

void buildSegmentCurve(const uint8_t* curve, uint8_t* base, int8_t* slope) {
  for (uint32_t k = 0; k < kSegments; ++k) {
    base[k] = curve[8 * k];
    const float d = static_cast<float>(curve[8 * k + 7] - curve[8 * k]) * 8.0f / 7.0f;
    // Half away from zero, except that 0 also goes down (and truncates back to 0).
    const float r = static_cast<float>(d > 0 ? static_cast<double>(d) + 0.5
                                             : static_cast<double>(d) - 0.5);
    slope[k] = r > 127.0f ? 127 : static_cast<int8_t>(static_cast<int>(std::max(r, -128.0f)));
  }
}

void applySegmentCurveScalar(const uint8_t* src, uint32_t n, const uint8_t* base,
                             const int8_t* slope, uint8_t* dst) {
  for (uint32_t x = 0; x < n; ++x) {
    dst[x] = static_cast<uint8_t>(std::clamp((curveEighths(base, slope, src[x]) + 4) >> 3, 0, 255));
  }
}

void applySegmentCurve(const uint8_t* src, uint32_t n, const uint8_t* base, const int8_t* slope,
                       uint8_t* dst) {
  uint32_t x = 0;
  if (n >= 16) {
    const CurveRegs c = loadCurve(base, slope);
    for (; x + 16 <= n; x += 16) {
      const uint8x16_t v = vld1q_u8(src + x);
      const uint8x8_t lo = curveSaturated8(vget_low_u8(v), c);
      vst1q_u8(dst + x, vcombine_u8(lo, curveSaturated8(vget_high_u8(v), c)));
    }
    if (x + 8 <= n) {
      vst1_u8(dst + x, curveSaturated8(vld1_u8(src + x), c));
      x += 8;
    }
  }
  applySegmentCurveScalar(src + x, n - x, base, slope, dst + x);
}

// --- curve family -------------------------------------------------------------

void buildCurveFamily(const uint8_t* curveA, const uint8_t* curveB, uint8_t* family) {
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

void applyCurveFamilyRowScalar(const uint8_t* src, uint32_t n, const uint8_t* weights,
                               const uint8_t* family, uint8_t* dst) {
  for (uint32_t x = 0; x < n; ++x) {
    const uint8_t* record = familyRecord(family, weights[x >> 3]);
    dst[x] = static_cast<uint8_t>((curveEighths(record, recordSlopes(record), src[x]) + 4) >> 3);
  }
}

uint32_t applyCurveFamilyRowNeon(const uint8_t* src, uint32_t n, const uint8_t* weights,
                                 const uint8_t* family, uint8_t* dst) {
  if (n < 96) return 0;
  const uint32_t done = n & ~15u;
  pipelined(
      done, 16,
      [&](uint32_t x) {
        __builtin_prefetch(src + x + kPrefetchAhead);
        return vld1q_u8(src + x);
      },
      [&](uint32_t x, uint8x16_t v) {
        const uint8_t* w = weights + (x >> 3);
        familyGroup16(v, loadRecord(family, w[0]), loadRecord(family, w[1]), dst + x);
      });
  return done;
}

void applyCurveFamilyRow(const uint8_t* src, uint32_t n, const uint8_t* weights,
                         const uint8_t* family, uint8_t* dst) {
  uint32_t x = applyCurveFamilyRowNeon(src, n, weights, family, dst);
  if (n - x >= 40) {
    for (; x + 8 <= n; x += 8) familyGroup8(src + x, loadRecord(family, weights[x >> 3]), dst + x);
  }
  applyCurveFamilyRowScalar(src + x, n - x, weights + (x >> 3), family, dst + x);
}

void applyCurveFamilyBlock(const uint8_t* src, uint32_t n, uint32_t srcStride,
                           const uint8_t* weights, const uint8_t* family, uint32_t dstStride,
                           uint8_t* dst) {
  // Each record is loaded once for the 8 rows of its column of blocks.
  uint32_t x = 0;
  for (; x + 16 <= n; x += 16) {
    const CurveRegs lo = loadRecord(family, weights[x >> 3]);
    const CurveRegs hi = loadRecord(family, weights[(x >> 3) + 1]);
    for (uint32_t r = 0; r < 8; ++r) {
      const uint8_t* s = src + r * srcStride + x;
      if ((x & 63) == 0) __builtin_prefetch(s + 256);
      familyGroup16(vld1q_u8(s), lo, hi, dst + r * dstStride + x);
    }
  }
  if (x + 8 <= n) {
    const CurveRegs c = loadRecord(family, weights[x >> 3]);
    for (uint32_t r = 0; r < 8; ++r) {
      familyGroup8(src + r * srcStride + x, c, dst + r * dstStride + x);
    }
    x += 8;
  }
  if (x < n) {
    for (uint32_t r = 0; r < 8; ++r) {
      applyCurveFamilyRowScalar(src + r * srcStride + x, n - x, weights + (x >> 3), family,
                                dst + r * dstStride + x);
    }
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
  const uint32_t done = n & ~31u;
  struct Pixels {
    uint8x16x2_t a, b;
  };
  pipelined(
      done, 32,
      [&](uint32_t x) {
        __builtin_prefetch(src1 + x + kPrefetchAhead);
        __builtin_prefetch(src2 + x + kPrefetchAhead);
        Pixels p;
        p.a.val[0] = vld1q_u8(src1 + x);
        p.a.val[1] = vld1q_u8(src1 + x + 16);
        p.b.val[0] = vld1q_u8(src2 + x);
        p.b.val[1] = vld1q_u8(src2 + x + 16);
        return p;
      },
      [&](uint32_t x, const Pixels& p) {
        const uint8_t* w = weights + (x >> 3);
        for (int h = 0; h < 2; ++h) {
          const int16x8_t wLo = vdupq_n_s16(static_cast<int16_t>(w[2 * h] << 7));
          const int16x8_t wHi = vdupq_n_s16(static_cast<int16_t>(w[2 * h + 1] << 7));
          const uint8x8_t lo = blendBulk8(vget_low_u8(p.a.val[h]), vget_low_u8(p.b.val[h]), wLo);
          const uint8x8_t hi = blendBulk8(vget_high_u8(p.a.val[h]), vget_high_u8(p.b.val[h]), wHi);
          vst1q_u8(dst + x + 16 * h, vcombine_u8(lo, hi));
        }
      });
  return done;
}

void blendRowsBlockWeight(const uint8_t* src1, const uint8_t* src2, uint32_t n,
                          const uint8_t* weights, uint8_t* dst) {
  uint32_t x = blendRowsBlockWeightNeon(src1, src2, n, weights, dst);
  for (; n - x > 23; x += 16) {
    const uint8x16_t a = vld1q_u8(src1 + x), b = vld1q_u8(src2 + x);
    const uint8_t* w = weights + (x >> 3);
    vst1q_u8(dst + x, vcombine_u8(blendGroup8(vget_low_u8(a), vget_low_u8(b), w[0]),
                                  blendGroup8(vget_high_u8(a), vget_high_u8(b), w[1])));
  }
  for (; x + 8 <= n; x += 8) {
    vst1_u8(dst + x, blendGroup8(vld1_u8(src1 + x), vld1_u8(src2 + x), weights[x >> 3]));
  }
  blendRowsBlockWeightScalar(src1 + x, src2 + x, n - x, weights + (x >> 3), dst + x);
}

// --- scaling around 128 ---------------------------------------------------------

void scaleAroundMidBlockWeightScalar(const uint8_t* src, uint32_t n, const int8_t* weights,
                                     uint8_t* dst) {
  for (uint32_t x = 0; x < n; ++x) dst[x] = scalePixel(src[x], weights[x >> 3]);
}

uint32_t scaleAroundMidBlockWeightNeon(const uint8_t* src, uint32_t n, const int8_t* weights,
                                       uint8_t* dst) {
  if (n < 192) return 0;
  const uint32_t done = n & ~31u;
  pipelined(
      done, 32,
      [&](uint32_t x) {
        __builtin_prefetch(src + x + kPrefetchAhead);
        uint8x16x2_t v;
        v.val[0] = vld1q_u8(src + x);
        v.val[1] = vld1q_u8(src + x + 16);
        return v;
      },
      [&](uint32_t x, const uint8x16x2_t& v) {
        const int8_t* w = weights + (x >> 3);
        for (int h = 0; h < 2; ++h) {
          scaleGroup16(v.val[h], vdup_n_s8(w[2 * h]), vdup_n_s8(w[2 * h + 1]), dst + x + 16 * h);
        }
      });
  return done;
}

void scaleAroundMidBlockWeight(const uint8_t* src, uint32_t n, const int8_t* weights,
                               uint8_t* dst) {
  uint32_t x = scaleAroundMidBlockWeightNeon(src, n, weights, dst);
  for (; x + 16 <= n; x += 16) {
    const int8_t* w = weights + (x >> 3);
    scaleGroup16(vld1q_u8(src + x), vdup_n_s8(w[0]), vdup_n_s8(w[1]), dst + x);
  }
  scaleAroundMidBlockWeightScalar(src + x, n - x, weights + (x >> 3), dst + x);
}

void scaleChromaAroundMidBlockWeightScalar(const uint8_t* src, uint32_t n,
                                           const int8_t* weights, uint8_t* dst) {
  for (uint32_t x = 0; x < n; ++x) dst[x] = scalePixel(src[x], weights[x & ~1u]);
}

void scaleChromaAroundMidBlockWeight(const uint8_t* src, uint32_t n, const int8_t* weights,
                                     uint8_t* dst) {
  uint32_t x = 0;
  for (; x + 16 <= n; x += 16) {
    const int8x16_t w = vld1q_s8(weights + x);
    const int8x16_t pairs = vtrnq_s8(w, w).val[0];  // w0 w0 w2 w2 ...
    scaleGroup16(vld1q_u8(src + x), vget_low_s8(pairs), vget_high_s8(pairs), dst + x);
  }
  scaleChromaAroundMidBlockWeightScalar(src + x, n - x, weights + x, dst + x);
}

}  // namespace zr
