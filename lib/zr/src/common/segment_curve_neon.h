// NEON building blocks of the 32-segment curves, for the kernels that apply a
// curve inside a longer computation. A curve's 32 bases and 32 slopes fit in
// four D registers each, so one VTBL over v >> 3 fetches a pixel's segment and
// a widening multiply-accumulate by v & 7 finishes its value in eighths:
// s(v) = 8 * base + slope * (v & 7).
#pragma once

#include <cstdint>

#include "common/neon.h"

namespace zr {

struct CurveRegs {
  uint8x8x4_t base;
  int8x8x4_t slope;
};

inline CurveRegs loadCurve(const uint8_t* base, const int8_t* slope) {
  const uint8x16_t b0 = vld1q_u8(base), b1 = vld1q_u8(base + 16);
  const int8x16_t s0 = vld1q_s8(slope), s1 = vld1q_s8(slope + 16);
  CurveRegs c;
  c.base.val[0] = vget_low_u8(b0);
  c.base.val[1] = vget_high_u8(b0);
  c.base.val[2] = vget_low_u8(b1);
  c.base.val[3] = vget_high_u8(b1);
  c.slope.val[0] = vget_low_s8(s0);
  c.slope.val[1] = vget_high_s8(s0);
  c.slope.val[2] = vget_low_s8(s1);
  c.slope.val[3] = vget_high_s8(s1);
  return c;
}

// s(v) of 8 pixels as 16-bit lanes.
inline int16x8_t curveEighths8(uint8x8_t v, const CurveRegs& c) {
  const uint8x8_t k = vshr_n_u8(v, 3);
  const int8x8_t f = vreinterpret_s8_u8(vand_u8(v, vdup_n_u8(7)));
  const int16x8_t base8 = vreinterpretq_s16_u16(vshll_n_u8(vtbl4_u8(c.base, k), 3));
  return vmlal_s8(base8, vtbl4_s8(c.slope, vreinterpret_s8_u8(k)), f);
}

// (s + 4) >> 3, saturated to 0..255 (single curve).
inline uint8x8_t curveSaturated8(uint8x8_t v, const CurveRegs& c) {
  return vqrshrun_n_s16(curveEighths8(v, c), 3);
}

// The same for 16 pixels, the shift and mask done once.
inline uint8x16_t curveSaturated16(uint8x16_t v, const CurveRegs& c) {
  const uint8x16_t k = vshrq_n_u8(v, 3);
  const int8x16_t f = vreinterpretq_s8_u8(vandq_u8(v, vdupq_n_u8(7)));
  const auto half = [&c](uint8x8_t kh, int8x8_t fh) {
    const int16x8_t base8 = vreinterpretq_s16_u16(vshll_n_u8(vtbl4_u8(c.base, kh), 3));
    return vqrshrun_n_s16(vmlal_s8(base8, vtbl4_s8(c.slope, vreinterpret_s8_u8(kh)), fh), 3);
  };
  return vcombine_u8(half(vget_low_u8(k), vget_low_s8(f)), half(vget_high_u8(k), vget_high_s8(f)));
}

// The segment ends of a family record of curveA and curveB: first[k] and
// last[k] are familyBlend of entries 8k and 8k + 7, segments 0..15 in the
// lanes of [0] and 16..31 in [1]. The weighted sums stay below 2^16, so
// 16-bit lanes hold them exactly.
struct FamilyEnds {
  uint8x16_t first[2], last[2];
};

// Calls record(i, ends) for i = 0..255 in order.
template <class Record>
void forEachFamilyRecord(const uint8_t* curveA, const uint8_t* curveB, Record record) {
  uint8_t ends[4][32];  // curveA's first and last entries, then curveB's
  for (uint32_t k = 0; k < 32; ++k) {
    ends[0][k] = curveA[8 * k], ends[1][k] = curveA[8 * k + 7];
    ends[2][k] = curveB[8 * k], ends[3][k] = curveB[8 * k + 7];
  }
  const auto blend = [](const uint8_t* a, const uint8_t* b, uint8x8_t wa, uint8x8_t wb) {
    const uint8x16_t va = vld1q_u8(a), vb = vld1q_u8(b);
    const uint16x8_t lo = vmlal_u8(vmull_u8(vget_low_u8(vb), wb), vget_low_u8(va), wa);
    const uint16x8_t hi = vmlal_u8(vmull_u8(vget_high_u8(vb), wb), vget_high_u8(va), wa);
    return vcombine_u8(vshrn_n_u16(lo, 8), vshrn_n_u16(hi, 8));
  };
  for (uint32_t i = 0; i < 256; ++i) {
    const uint8x8_t wa = vdup_n_u8(static_cast<uint8_t>(i));
    const uint8x8_t wb = vdup_n_u8(static_cast<uint8_t>(255 - i));
    FamilyEnds e;
    for (int h = 0; h < 2; ++h) {
      e.first[h] = blend(ends[0] + 16 * h, ends[2] + 16 * h, wa, wb);
      e.last[h] = blend(ends[1] + 16 * h, ends[3] + 16 * h, wa, wb);
    }
    record(i, e);
  }
}

// familySlope of 16 segments: (73 * (last - first)) >> 6 stays within
// +-18615, so 16-bit lanes hold it, and the saturating narrowing clamps it.
inline int8x16_t familySlopes16(uint8x16_t first, uint8x16_t last) {
  const auto slopes8 = [](uint8x8_t f, uint8x8_t l) {
    const int16x8_t d = vreinterpretq_s16_u16(vsubl_u8(l, f));
    return vqmovn_s16(vshrq_n_s16(vmulq_n_s16(d, 73), 6));
  };
  return vcombine_s8(slopes8(vget_low_u8(first), vget_low_u8(last)),
                     slopes8(vget_high_u8(first), vget_high_u8(last)));
}

}  // namespace zr
