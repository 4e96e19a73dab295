#include "common/row_arith.h"

#include <algorithm>
#include <limits>
#include <type_traits>
#include <utility>

#include "common/neon.h"

namespace zr {
namespace {

template <typename T>
T saturate(int32_t v) {
  return static_cast<T>(
      std::clamp<int32_t>(v, std::numeric_limits<T>::min(), std::numeric_limits<T>::max()));
}

// Wrapping s32 arithmetic without signed-overflow UB.
int32_t wrapS32(uint32_t v) { return static_cast<int32_t>(v); }
uint32_t bitsS32(int32_t v) { return static_cast<uint32_t>(v); }

// The signed counts treat n <= 0 as an empty row.
uint32_t countOf(int32_t n) { return n > 0 ? static_cast<uint32_t>(n) : 0u; }

// dst[i] = op(a[i], b[i]): the element loop of the two-input kernels.
template <typename A, typename B, typename D, typename Op>
void elementLoop(const A* a, const B* b, uint32_t n, D* dst, Op op) {
  for (uint32_t i = 0; i < n; ++i) dst[i] = static_cast<D>(op(a[i], b[i]));
}

// One vector type's loads and stores: a group of `count` lanes, and (VLD2 /
// VST2) two groups from 2 x count consecutive elements as even and odd ones.
template <class Vec>
struct Lanes;

#define ZR_LANES(Vec, PairVec, Elem, lanes, load1, store1, load2, store2) \
  template <>                                                             \
  struct Lanes<Vec> {                                                     \
    using T = Elem;                                                       \
    using Pair = PairVec;                                                 \
    static constexpr uint32_t count = lanes;                              \
    static Vec load(const T* p) { return load1(p); }                      \
    static void store(T* p, Vec v) { store1(p, v); }                      \
    static Pair loadEvenOdd(const T* p) { return load2(p); }              \
    static void storeEvenOdd(T* p, Pair v) { store2(p, v); }              \
  };
ZR_LANES(uint8x8_t, uint8x8x2_t, uint8_t, 8, vld1_u8, vst1_u8, vld2_u8, vst2_u8)
ZR_LANES(uint8x16_t, uint8x16x2_t, uint8_t, 16, vld1q_u8, vst1q_u8, vld2q_u8, vst2q_u8)
ZR_LANES(int16x8_t, int16x8x2_t, int16_t, 8, vld1q_s16, vst1q_s16, vld2q_s16, vst2q_s16)
ZR_LANES(int32x4_t, int32x4x2_t, int32_t, 4, vld1q_s32, vst1q_s32, vld2q_s32, vst2q_s32)
#undef ZR_LANES

// Two groups from 2 x count consecutive elements, for kernels that treat every
// element alike and so may take them in any order that the matching store
// puts back: on ARM one VLD2 / VST2 of 32 bytes, elsewhere (where SIMDe
// interleaves element by element) two plain loads and stores.
template <class L>
typename L::Pair loadPair(const typename L::T* p) {
#if defined(__ARM_NEON) || defined(__ARM_NEON__)
  return L::loadEvenOdd(p);
#else
  return {{L::load(p), L::load(p + L::count)}};
#endif
}

template <class L>
void storePair(typename L::T* p, typename L::Pair v) {
#if defined(__ARM_NEON) || defined(__ARM_NEON__)
  L::storeEvenOdd(p, v);
#else
  L::store(p, v.val[0]);
  L::store(p + L::count, v.val[1]);
#endif
}

// dst[i] = op(a[i], b[i]) over whole vectors of VA's lane count V, for rows
// of at least V elements (shorter ones go to tail, the element loop): two
// groups a step, one more group when more than V elements remain, and the
// row's last V elements as one group that may overlap the one before. That
// group's inputs are loaded before anything is stored, so an output that is
// also an input still yields the original values where the two overlap.
template <class VA, class VB, class D, class Op, class Tail>
[[gnu::always_inline]] inline void elementwise(const typename Lanes<VA>::T* a,
                                               const typename Lanes<VB>::T* b, uint32_t n, D* dst,
                                               Op op, Tail tail) {
  using LA = Lanes<VA>;
  using LB = Lanes<VB>;
  using LD = Lanes<decltype(op(std::declval<VA>(), std::declval<VB>()))>;
  static_assert(std::is_same_v<typename LD::T, D>, "the output's element type");
  constexpr uint32_t V = LA::count;
  static_assert(LB::count == V && LD::count == V, "one lane count");
  if (n < V) {
    tail(a, b, n, dst);
    return;
  }
  const VA lastA = LA::load(a + n - V);
  const VB lastB = LB::load(b + n - V);
  // Two groups from a, b and to dst, each pointer moved past them.
  const auto pairStep = [&] {
    const typename LA::Pair u = loadPair<LA>(a);
    const typename LB::Pair v = loadPair<LB>(b);
    storePair<LD>(dst, {{op(u.val[0], v.val[0]), op(u.val[1], v.val[1])}});
    a += 2 * V, b += 2 * V, dst += 2 * V;
  };
#pragma GCC unroll 2
  for (uint32_t pairs = n / (2 * V); pairs != 0; --pairs) pairStep();
  const uint32_t left = n % (2 * V);
  if (left > V) LD::store(dst, op(LA::load(a), LB::load(b)));
  LD::store(dst + left - V, op(lastA, lastB));
}

// u8 widened to s16 (always non-negative).
int16x8_t widenU8(uint8x8_t v) { return vreinterpretq_s16_u16(vmovl_u8(v)); }

// (w * src1 + (256 - w) * src2 + 128) >> 8, which is the blend formula: the
// sum stays below 2^16, so modulo-2^16 lanes hold it exactly.
uint8x8_t blend8(const uint8_t* src1, const uint8_t* src2, const uint8_t* w) {
  const uint8x8_t a = vld1_u8(src1);
  const uint8x8_t b = vld1_u8(src2);
  const uint8x8_t wv = vld1_u8(w);
  const uint16x8_t acc = vmlal_u8(vmlsl_u8(vshll_n_u8(b, 8), wv, b), wv, a);
  return vrshrn_n_u16(acc, 8);
}

int32x4_t reverse4(int32x4_t v) {
  const int32x4_t r = vrev64q_s32(v);
  return vcombine_s32(vget_high_s32(r), vget_low_s32(r));
}

// The three ranges of boxSumRowS32 element by element, for x in [from, to).
void boxSumHeadScalar(const int32_t* prefix, uint32_t r, uint32_t from, uint32_t to, int32_t* dst) {
  for (uint32_t x = from; x < to; ++x)
    dst[x] = wrapS32(bitsS32(prefix[x + r]) + bitsS32(prefix[r - x]) - bitsS32(prefix[0]));
}

void boxSumMiddleScalar(const int32_t* prefix, uint32_t r, uint32_t from, uint32_t to,
                        int32_t* dst) {
  for (uint32_t x = from; x < to; ++x)
    dst[x] = wrapS32(bitsS32(prefix[x + r]) - bitsS32(prefix[x - r - 1]));
}

void boxSumTailScalar(const int32_t* prefix, uint32_t n, uint32_t r, uint32_t from, uint32_t to,
                      int32_t* dst) {
  for (uint32_t x = from; x < to; ++x)
    dst[x] = wrapS32(bitsS32(prefix[n - 1]) - bitsS32(prefix[x - r - 1]) + bitsS32(prefix[n - 2]) -
                     bitsS32(prefix[2 * n - 3 - x - r]));
}

}  // namespace

void addRowS32Scalar(const int32_t* a, const int32_t* b, uint32_t n, int32_t* dst) {
  elementLoop(a, b, n, dst, [](int32_t x, int32_t y) { return wrapS32(bitsS32(x) + bitsS32(y)); });
}

void addRowS32(const int32_t* a, const int32_t* b, uint32_t n, int32_t* dst) {
  elementwise<int32x4_t, int32x4_t>(
      a, b, n, dst, [](int32x4_t x, int32x4_t y) { return vaddq_s32(x, y); }, addRowS32Scalar);
}

void subRowS32Scalar(const int32_t* a, const int32_t* b, uint32_t n, int32_t* dst) {
  elementLoop(a, b, n, dst, [](int32_t x, int32_t y) { return wrapS32(bitsS32(x) - bitsS32(y)); });
}

void subRowS32(const int32_t* a, const int32_t* b, uint32_t n, int32_t* dst) {
  elementwise<int32x4_t, int32x4_t>(
      a, b, n, dst, [](int32x4_t x, int32x4_t y) { return vsubq_s32(x, y); }, subRowS32Scalar);
}

void addRowU8S16SatScalar(const uint8_t* a, const int16_t* b, uint32_t n, uint8_t* dst) {
  elementLoop(a, b, n, dst, [](int x, int y) { return saturate<uint8_t>(x + y); });
}

// The s16 saturation inside the groups cannot change the final u8 clamp.
void addRowU8S16Sat(const uint8_t* a, const int16_t* b, uint32_t n, uint8_t* dst) {
  elementwise<uint8x8_t, int16x8_t>(
      a, b, n, dst, [](uint8x8_t x, int16x8_t y) { return vqmovun_s16(vqaddq_s16(widenU8(x), y)); },
      addRowU8S16SatScalar);
}

void subRowU8S16SatScalar(const uint8_t* a, const int16_t* b, uint32_t n, uint8_t* dst) {
  elementLoop(a, b, n, dst, [](int x, int y) { return saturate<uint8_t>(x - y); });
}

void subRowU8S16Sat(const uint8_t* a, const int16_t* b, uint32_t n, uint8_t* dst) {
  elementwise<uint8x8_t, int16x8_t>(
      a, b, n, dst, [](uint8x8_t x, int16x8_t y) { return vqmovun_s16(vqsubq_s16(widenU8(x), y)); },
      subRowU8S16SatScalar);
}

void addRowS16SatScalar(const int16_t* a, const int16_t* b, int32_t n, int16_t* dst) {
  elementLoop(a, b, countOf(n), dst, [](int x, int y) { return saturate<int16_t>(x + y); });
}

void addRowS16Sat(const int16_t* a, const int16_t* b, int32_t n, int16_t* dst) {
  elementwise<int16x8_t, int16x8_t>(
      a, b, countOf(n), dst, [](int16x8_t x, int16x8_t y) { return vqaddq_s16(x, y); },
      addRowS16SatScalar);
}

void subRowU8ToS16Scalar(const uint8_t* a, const uint8_t* b, uint32_t n, int16_t* dst) {
  elementLoop(a, b, n, dst, [](int x, int y) { return x - y; });
}

void subRowU8ToS16(const uint8_t* a, const uint8_t* b, uint32_t n, int16_t* dst) {
  elementwise<uint8x8_t, uint8x8_t>(
      a, b, n, dst, [](uint8x8_t x, uint8x8_t y) { return vreinterpretq_s16_u16(vsubl_u8(x, y)); },
      subRowU8ToS16Scalar);
}

void absDiffRowU8Scalar(const uint8_t* a, const uint8_t* b, uint32_t n, uint8_t* dst) {
  elementLoop(a, b, n, dst, [](int x, int y) { return x > y ? x - y : y - x; });
}

void absDiffRowU8(const uint8_t* a, const uint8_t* b, uint32_t n, uint8_t* dst) {
  elementwise<uint8x16_t, uint8x16_t>(
      a, b, n, dst, [](uint8x16_t x, uint8x16_t y) { return vabdq_u8(x, y); }, absDiffRowU8Scalar);
}

void averageRowU8Scalar(const uint8_t* a, const uint8_t* b, uint32_t n, uint8_t* dst) {
  elementLoop(a, b, n, dst, [](int x, int y) { return (x + y) >> 1; });
}

void averageRowU8(const uint8_t* a, const uint8_t* b, uint32_t n, uint8_t* dst) {
  elementwise<uint8x16_t, uint8x16_t>(
      a, b, n, dst, [](uint8x16_t x, uint8x16_t y) { return vhaddq_u8(x, y); }, averageRowU8Scalar);
}

void multiplyRowU8Scalar(const uint8_t* a, const uint8_t* b, uint32_t n, uint8_t* dst) {
  elementLoop(a, b, n, dst, [](int x, int y) { return (x * y) >> 8; });
}

void multiplyRowU8(const uint8_t* a, const uint8_t* b, uint32_t n, uint8_t* dst) {
  elementwise<uint8x8_t, uint8x8_t>(
      a, b, n, dst, [](uint8x8_t x, uint8x8_t y) { return vshrn_n_u16(vmull_u8(x, y), 8); },
      multiplyRowU8Scalar);
}

void multiplyRowS16Q15Scalar(const int16_t* a, const int16_t* b, uint32_t n, int16_t* dst) {
  elementLoop(a, b, n, dst, [](int x, int y) { return saturate<int16_t>((x * y + 16384) >> 15); });
}

// The rounding doubling multiply-high computes (2ab + 2^15) >> 16, the same value.
void multiplyRowS16Q15(const int16_t* a, const int16_t* b, uint32_t n, int16_t* dst) {
  elementwise<int16x8_t, int16x8_t>(
      a, b, n, dst, [](int16x8_t x, int16x8_t y) { return vqrdmulhq_s16(x, y); },
      multiplyRowS16Q15Scalar);
}

void blendRowU8Scalar(const uint8_t* src1, const uint8_t* src2, uint32_t n, const uint8_t* w,
                      uint8_t* dst) {
  for (uint32_t i = 0; i < n; ++i)
    dst[i] = static_cast<uint8_t>(src2[i] + ((w[i] * (src1[i] - src2[i]) + 128) >> 8));
}

void blendRowU8(const uint8_t* src1, const uint8_t* src2, uint32_t n, const uint8_t* w,
                uint8_t* dst) {
  uint32_t i = 0;
  if (n >= 24) {
    // Two independent groups per step hide the multiply-accumulate latency.
    for (; i + 16 <= n; i += 16) {
      const uint8x8_t lo = blend8(src1 + i, src2 + i, w + i);
      const uint8x8_t hi = blend8(src1 + i + 8, src2 + i + 8, w + i + 8);
      vst1_u8(dst + i, lo);
      vst1_u8(dst + i + 8, hi);
    }
  }
  for (; i + 8 <= n; i += 8) vst1_u8(dst + i, blend8(src1 + i, src2 + i, w + i));
  blendRowU8Scalar(src1 + i, src2 + i, n - i, w + i, dst + i);
}

void blendRowS16Scalar(const int16_t* src1, const int16_t* src2, uint32_t n, const uint8_t* w,
                       int16_t* dst) {
  for (uint32_t i = 0; i < n; ++i) {
    const int16_t d = static_cast<int16_t>(static_cast<uint16_t>(src1[i] - src2[i]));
    dst[i] = static_cast<int16_t>(static_cast<uint16_t>(src2[i] + ((w[i] * d + 128) >> 8)));
  }
}

// (w * d + 128) >> 8 is the rounding doubling multiply-high of d and w * 128;
// w * 128 <= 32640, so it never saturates.
void blendRowS16(const int16_t* src1, const int16_t* src2, uint32_t n, const uint8_t* w,
                 int16_t* dst) {
  uint32_t i = 0;
  for (; i + 8 <= n; i += 8) {
    const int16x8_t b = vld1q_s16(src2 + i);
    const int16x8_t d = vsubq_s16(vld1q_s16(src1 + i), b);
    const int16x8_t w128 = vreinterpretq_s16_u16(vshll_n_u8(vld1_u8(w + i), 7));
    vst1q_s16(dst + i, vaddq_s16(b, vqrdmulhq_s16(d, w128)));
  }
  blendRowS16Scalar(src1 + i, src2 + i, n - i, w + i, dst + i);
}

void thresholdRowU8Scalar(const uint8_t* src, int32_t n, uint8_t threshold, uint8_t* dst) {
  for (int32_t i = 0; i < n; ++i) dst[i] = src[i] > threshold ? 255 : 0;
}

void thresholdRowU8(const uint8_t* src, int32_t n, uint8_t threshold, uint8_t* dst) {
  const uint32_t count = countOf(n);
  const uint8x16_t t = vdupq_n_u8(threshold);
  uint32_t i = 0;
  for (; i + 16 <= count; i += 16) vst1q_u8(dst + i, vcgtq_u8(vld1q_u8(src + i), t));
  thresholdRowU8Scalar(src + i, static_cast<int32_t>(count - i), threshold, dst + i);
}

void lookupRowU8ToU16Scalar(const uint8_t* src, uint32_t n, const uint16_t* table, uint16_t* dst) {
  for (uint32_t i = 0; i < n; ++i) dst[i] = src[i] < 32 ? table[src[i]] : 0;
}

// A table lookup yields 0 for an index of 32 or more, as the element loop does.
void lookupRowU8ToU16(const uint8_t* src, uint32_t n, const uint16_t* table, uint16_t* dst) {
  uint8x8x4_t lo, hi;
  for (int k = 0; k < 4; ++k) {
    const uint16x8_t e = vld1q_u16(table + 8 * k);
    lo.val[k] = vmovn_u16(e);
    hi.val[k] = vshrn_n_u16(e, 8);
  }
  uint32_t i = 0;
  for (; i + 8 <= n; i += 8) {
    const uint8x8_t idx = vld1_u8(src + i);
    vst1q_u16(dst + i, vorrq_u16(vmovl_u8(vtbl4_u8(lo, idx)), vshll_n_u8(vtbl4_u8(hi, idx), 8)));
  }
  lookupRowU8ToU16Scalar(src + i, n - i, table, dst + i);
}

void boxSumRowS32Scalar(const int32_t* prefix, uint32_t n, uint32_t r, int32_t* dst) {
  boxSumHeadScalar(prefix, r, 0, r + 1, dst);
  boxSumMiddleScalar(prefix, r, r + 1, n - r, dst);
  boxSumTailScalar(prefix, n, r, n - r, n, dst);
}

// Each range runs groups of 4, then its own element loop; the mirrored terms
// walk the prefix backwards, so their groups are loaded and reversed.
void boxSumRowS32(const int32_t* prefix, uint32_t n, uint32_t r, int32_t* dst) {
  const int32x4_t first = vdupq_n_s32(prefix[0]);
  uint32_t x = 0;
  for (; x + 4 <= r + 1; x += 4) {
    const int32x4_t mirrored = reverse4(vld1q_s32(prefix + r - x - 3));
    vst1q_s32(dst + x, vsubq_s32(vaddq_s32(vld1q_s32(prefix + x + r), mirrored), first));
  }
  boxSumHeadScalar(prefix, r, x, r + 1, dst);

  // The middle range element-wise, 8 a step as even and odd elements
  // (VLD2/VST2), then 4 a step.
  uint32_t count = n - 2 * r - 1;
  const int32_t* ahead = prefix + 2 * r + 1;
  const int32_t* behind = prefix;
  int32_t* out = dst + r + 1;
  for (; count >= 8; count -= 8, ahead += 8, behind += 8, out += 8) {
    const int32x4x2_t a = vld2q_s32(ahead), b = vld2q_s32(behind);
    int32x4x2_t d;
    d.val[0] = vsubq_s32(a.val[0], b.val[0]);
    d.val[1] = vsubq_s32(a.val[1], b.val[1]);
    vst2q_s32(out, d);
  }
  for (; count >= 4; count -= 4, ahead += 4, behind += 4, out += 4)
    vst1q_s32(out, vsubq_s32(vld1q_s32(ahead), vld1q_s32(behind)));
  boxSumMiddleScalar(prefix, r, n - r - count, n - r, dst);

  for (x = n - r; x + 4 <= n; x += 4) {
    // prefix[n - 2] exists only when this range does (r >= 1).
    const int32x4_t edges = vdupq_n_s32(wrapS32(bitsS32(prefix[n - 1]) + bitsS32(prefix[n - 2])));
    const int32x4_t mirrored = reverse4(vld1q_s32(prefix + 2 * n - 6 - x - r));
    vst1q_s32(dst + x, vsubq_s32(vsubq_s32(edges, vld1q_s32(prefix + x - r - 1)), mirrored));
  }
  boxSumTailScalar(prefix, n, r, x, n, dst);
}

void mulShiftRowS32ToU8Scalar(const int32_t* src, uint32_t n, int16_t mul, uint32_t shift,
                              uint8_t* dst) {
  for (uint32_t i = 0; i < n; ++i) {
    const auto t = static_cast<int16_t>(bitsS32(src[i]) >> shift);
    dst[i] = saturate<uint8_t>((t * mul + 16384) >> 15);
  }
}

// 16 elements a step as even and odd elements (VLD2/VST2), then a group of 8:
// the groups of 8 from the row's start round the shift, the element loop
// truncates it.
void mulShiftRowS32ToU8(const int32_t* src, uint32_t n, int16_t mul, uint32_t shift, uint8_t* dst) {
  const int32x4_t rightShift = vdupq_n_s32(-static_cast<int32_t>(shift));
  const int16x8_t m = vdupq_n_s16(mul);
  const auto narrowed = [&](uint32x4_t a, uint32x4_t b) {
    const int16x8_t t = vreinterpretq_s16_u16(
        vcombine_u16(vmovn_u32(vrshlq_u32(a, rightShift)), vmovn_u32(vrshlq_u32(b, rightShift))));
    return vqmovun_s16(vqrdmulhq_s16(t, m));
  };
  for (; n >= 16; n -= 16, src += 16, dst += 16) {
    const uint32x4x2_t lo = vld2q_u32(reinterpret_cast<const uint32_t*>(src));
    const uint32x4x2_t hi = vld2q_u32(reinterpret_cast<const uint32_t*>(src + 8));
    const uint8x8x2_t out = {{narrowed(lo.val[0], hi.val[0]), narrowed(lo.val[1], hi.val[1])}};
    vst2_u8(dst, out);
  }
  if (n >= 8) {
    const uint32_t* in = reinterpret_cast<const uint32_t*>(src);
    vst1_u8(dst, narrowed(vld1q_u32(in), vld1q_u32(in + 4)));
    n -= 8, src += 8, dst += 8;
  }
  mulShiftRowS32ToU8Scalar(src, n, mul, shift, dst);
}

}  // namespace zr
