#include "alignment/fast_corners.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "common/neon.h"

namespace zr {

namespace {

// The radius-3 circle in point order.
constexpr int kDx[16] = {0, 1, 2, 3, 3, 3, 2, 1, 0, -1, -2, -3, -3, -3, -2, -1};
constexpr int kDy[16] = {3, 3, 2, 1, 0, -1, -2, -3, -3, -3, -2, -1, 0, 1, 2, 3};

// Above 255 nothing is brighter or darker than any 8-bit pixel either way.
inline int clampThreshold(uint32_t threshold) {
  return static_cast<int>(std::min(threshold, 255u));
}

inline int circlePoint(const uint8_t* pixel, ptrdiff_t stride, int i) {
  return pixel[kDx[i] + kDy[i] * stride];
}

// Bit i set when point i is above hi (bright) or below lo (dark).
template <size_t... I>
void circleMasks(const uint8_t* pixel, ptrdiff_t stride, int lo, int hi, uint32_t& bright,
                 uint32_t& dark, std::index_sequence<I...>) {
  bright = ((uint32_t{circlePoint(pixel, stride, I) > hi} << I) | ...);
  dark = ((uint32_t{circlePoint(pixel, stride, I) < lo} << I) | ...);
}

// Nine set bits in a row, the 16 bits taken as a circle.
inline bool hasArcOf9(uint32_t mask16) {
  const uint32_t x = mask16 | (mask16 << 16);
  uint32_t run = x & (x >> 1);  // runs of 2 starting at each bit
  run &= run >> 2;              // 4
  run &= run >> 4;              // 8
  run &= x >> 8;                // 9
  return run != 0;
}

inline uint8x16_t thresholdLanes(uint32_t threshold) {
  return vdupq_n_u8(static_cast<uint8_t>(clampThreshold(threshold)));
}

// Lane k takes lane k + N (mod 8).
template <int N>
inline uint8x8_t rotate(uint8x8_t v) {
  return vext_u8(v, v, N);
}

// 16 pixels from p, or 8 from p and 8 from p + highAt where a row has no 16.
template <bool Split>
inline uint8x16_t loadBlock(const uint8_t* p, ptrdiff_t highAt) {
  if constexpr (Split) {
    return vcombine_u8(vld1_u8(p), vld1_u8(p + highAt));
  } else {
    (void)highAt;
    return vld1q_u8(p);
  }
}

template <bool Split>
inline void storeBlock(uint8_t* p, ptrdiff_t highAt, uint8x16_t v) {
  if constexpr (Split) {
    vst1_u8(p, vget_low_u8(v));
    vst1_u8(p + highAt, vget_high_u8(v));
  } else {
    (void)highAt;
    vst1q_u8(p, v);
  }
}

// Bit i set where flags[i] is not 0, for 16 flags of 0x00 or 0xFF.
inline uint32_t flagBits(const uint8_t* flags) {
  static const uint8_t kBit[16] = {1, 2, 4, 8, 16, 32, 64, 128, 1, 2, 4, 8, 16, 32, 64, 128};
  const uint8x16_t v = vandq_u8(vld1q_u8(flags), vld1q_u8(kBit));
  uint8x8_t sums = vpadd_u8(vget_low_u8(v), vget_high_u8(v));
  sums = vpadd_u8(sums, sums);
  sums = vpadd_u8(sums, sums);  // bytes 0 and 1: the two halves' bits
  return vget_lane_u16(vreinterpret_u16_u8(sums), 0);
}

// The threshold lanes and the circle's offsets for one row stride.
struct Circle {
  Circle(uint32_t stride, uint32_t threshold) : t(thresholdLanes(threshold)) {
    fast9CircleOffsets(stride, offsets);
  }
  uint8x16_t t;
  ptrdiff_t offsets[16];
};

// The segment test and the score of the block's pixels at once. A (the
// largest smallest value of an arc of 9) and B (the smallest largest) come
// from the eight arcs of 10, P(2k) .. P(2k+9): the extreme of their inner
// eight, met with the better of their two ends. The inner eight of arc k are
// pairs k .. k + 3 (pair j: P(2j+1), P(2j+2)), met as two spans of two pairs
// that slide round the circle, so that few vectors are live at once; and
// GCC's scheduling before register allocation, which would hoist the loads
// and spill, is off here.
// A pixel is a corner exactly when A > c + t or B < c - t, both saturated:
// an 8-bit A is never above 255, nor B below 0.
template <bool Split>
__attribute__((optimize("no-schedule-insns"))) void cornerBlock(const uint8_t* p, ptrdiff_t highAt,
                                                                const Circle& circle,
                                                                uint8_t* flags, uint8_t* scores) {
  const auto point = [&](int i) { return loadBlock<Split>(p + circle.offsets[i & 15], highAt); };
  // The smallest and largest of pair j.
  const auto pairLo = [&](int j) { return vminq_u8(point(2 * j + 1), point(2 * j + 2)); };
  const auto pairHi = [&](int j) { return vmaxq_u8(point(2 * j + 1), point(2 * j + 2)); };
  const uint8x16_t lo0 = pairLo(0), hi0 = pairHi(0);
  uint8x16_t lo = pairLo(1), hi = pairHi(1);  // pair k + 2 in the loop
  const uint8x16_t lo01 = vminq_u8(lo0, lo), hi01 = vmaxq_u8(hi0, hi);
  const uint8x16_t lo2 = pairLo(2), hi2 = pairHi(2);
  const uint8x16_t lo12 = vminq_u8(lo, lo2), hi12 = vmaxq_u8(hi, hi2);
  lo = lo2;
  hi = hi2;
  // Spans of pairs k .. k + 1 and k + 1 .. k + 2.
  uint8x16_t loSpan = lo01, hiSpan = hi01, loNext = lo12, hiNext = hi12;
  uint8x16_t a = vdupq_n_u8(0), b = vdupq_n_u8(255);
#pragma GCC unroll 8
  for (int k = 0; k < 8; ++k) {
    // Pairs k + 2 .. k + 3, the last three wrapping round to pairs 0 .. 2.
    uint8x16_t loFar = lo01, hiFar = hi01;
    if (k < 5) {
      const uint8x16_t l = pairLo(k + 3), h = pairHi(k + 3);
      loFar = vminq_u8(lo, l);
      hiFar = vmaxq_u8(hi, h);
      lo = l;
      hi = h;
    } else if (k == 5) {
      loFar = vminq_u8(lo, lo0);
      hiFar = vmaxq_u8(hi, hi0);
    } else if (k == 7) {
      loFar = lo12;
      hiFar = hi12;
    }
    const uint8x16_t first = point(2 * k), last = point(2 * k + 9);
    a = vmaxq_u8(a, vminq_u8(vminq_u8(loSpan, loFar), vmaxq_u8(first, last)));
    b = vminq_u8(b, vmaxq_u8(vmaxq_u8(hiSpan, hiFar), vminq_u8(first, last)));
    loSpan = loNext;
    hiSpan = hiNext;
    loNext = loFar;
    hiNext = hiFar;
  }
  const uint8x16_t c = loadBlock<Split>(p, highAt);
  const uint8x16_t corner =
      vorrq_u8(vcgtq_u8(a, vqaddq_u8(c, circle.t)), vcltq_u8(b, vqsubq_u8(c, circle.t)));
  // max(A - c - 1, c - B - 1, 0): the score wherever it is not negative.
  const uint8x16_t one = vdupq_n_u8(1);
  const uint8x16_t score =
      vmaxq_u8(vqsubq_u8(vqsubq_u8(a, c), one), vqsubq_u8(vqsubq_u8(c, b), one));
  storeBlock<Split>(flags, highAt, corner);
  storeBlock<Split>(scores, highAt, score);
}

}  // namespace

void fast9CircleOffsets(uint32_t stride, ptrdiff_t* offsets) {
  for (int i = 0; i < 16; ++i) offsets[i] = kDx[i] + kDy[i] * static_cast<ptrdiff_t>(stride);
}

namespace {

void rowCorners(const uint8_t* row, const Circle& circle, uint8_t* flags, uint8_t* scores,
                uint32_t blockCount) {
  for (uint32_t block = 0; block < blockCount; ++block) {
    cornerBlock<false>(row + 16 * block, 8, circle, flags + 16 * block, scores + 16 * block);
  }
}

}  // namespace

void fast9RowCorners(const uint8_t* row, uint32_t stride, uint32_t threshold, uint8_t* flags,
                     uint8_t* scores, uint32_t blockCount) {
  rowCorners(row, Circle(stride, threshold), flags, scores, blockCount);
}

void fast9RowCornersScalar(const uint8_t* row, uint32_t stride, uint32_t threshold,
                           uint8_t* flags, uint8_t* scores, uint32_t n) {
  ptrdiff_t offsets[16];
  fast9CircleOffsets(stride, offsets);
  for (uint32_t i = 0; i < n; ++i) {
    flags[i] = fast9IsCorner(row + i, threshold, stride) ? 0xFF : 0x00;
    scores[i] = static_cast<uint8_t>(std::max(fast9CornerScore(row + i, offsets), 0));
  }
}

int32_t fast9IsCorner(const uint8_t* pixel, uint32_t threshold, uint32_t stride) {
  const ptrdiff_t s = stride;
  const int c = *pixel, t = clampThreshold(threshold);
  const int hi = c + t, lo = c - t;
  // Every arc of 9 holds point 0 or 8 and point 4 or 12: most pixels end here.
  const int p0 = circlePoint(pixel, s, 0), p4 = circlePoint(pixel, s, 4);
  const int p8 = circlePoint(pixel, s, 8), p12 = circlePoint(pixel, s, 12);
  const bool mayBeBright = (p0 > hi || p8 > hi) && (p4 > hi || p12 > hi);
  const bool mayBeDark = (p0 < lo || p8 < lo) && (p4 < lo || p12 < lo);
  if (!mayBeBright && !mayBeDark) return 0;
  uint32_t bright = 0, dark = 0;
  circleMasks(pixel, s, lo, hi, bright, dark, std::make_index_sequence<16>());
  return (mayBeBright && hasArcOf9(bright)) || (mayBeDark && hasArcOf9(dark)) ? 1 : 0;
}

int32_t fast9CornerScore(const uint8_t* pixel, const ptrdiff_t* offsets) {
  uint8_t even[8], odd[8];
  for (int k = 0; k < 8; ++k) {
    even[k] = pixel[offsets[2 * k]];
    odd[k] = pixel[offsets[2 * k + 1]];
  }
  // Lane k: the inner eight P(2k+1) .. P(2k+8), then the ends P(2k), P(2k+9).
  const uint8x8_t e = vld1_u8(even), o = vld1_u8(odd);
  const uint8x8_t next = rotate<1>(e);
  uint8x8_t lo = vmin_u8(o, next), hi = vmax_u8(o, next);
  lo = vmin_u8(lo, rotate<1>(lo));
  hi = vmax_u8(hi, rotate<1>(hi));
  lo = vmin_u8(lo, rotate<2>(lo));
  hi = vmax_u8(hi, rotate<2>(hi));
  const uint8x8_t last = rotate<4>(o);
  uint8x8_t a = vmin_u8(vmax_u8(e, last), lo);  // best lowest value of the two arcs
  uint8x8_t b = vmax_u8(vmin_u8(e, last), hi);  // best highest value
  a = vpmax_u8(a, a);
  a = vpmax_u8(a, a);
  a = vpmax_u8(a, a);
  b = vpmin_u8(b, b);
  b = vpmin_u8(b, b);
  b = vpmin_u8(b, b);
  const int c = *pixel;
  return std::max(int{vget_lane_u8(a, 0)} - c - 1, c - int{vget_lane_u8(b, 0)} - 1);
}

namespace {

// The corners and scores of the n examined pixels from row on, reading only
// the 3 columns beside them: whole blocks of 16, then one block ending at the
// last pixel (of 16, or of two halves of 8 in a narrow row), overlapping
// decided ones.
void cornerSpan(const uint8_t* row, uint32_t stride, uint32_t threshold, const Circle& circle,
                uint8_t* flags, uint8_t* scores, uint32_t n) {
  const uint32_t blocks = n / 16;
  rowCorners(row, circle, flags, scores, blocks);
  if (n == 16 * blocks) return;
  if (n >= 16) {
    cornerBlock<false>(row + n - 16, 8, circle, flags + n - 16, scores + n - 16);
  } else if (n >= 8) {
    cornerBlock<true>(row, n - 8, circle, flags, scores);
  } else {
    fast9RowCornersScalar(row, stride, threshold, flags, scores, n);
  }
}

// detectFast9, and with scores non-null the scores of the corners it stores.
void detectCorners(const uint8_t* image, uint32_t width, uint32_t height, uint32_t stride,
                   uint32_t threshold, uint32_t border, uint32_t* corners, uint32_t* scores,
                   uint32_t maxCorners, uint32_t* count) {
  *count = 0;
  if (stride == 0) stride = width;
  const uint64_t b = std::max(border, 3u);
  if (2 * b >= height || 2 * b >= width || maxCorners == 0) return;
  const uint32_t first = static_cast<uint32_t>(b);
  const uint32_t span = width - 2 * first;

  const Circle circle(stride, threshold);
  // Flags are read 16 at a time: the bytes past the span are 0.
  uint8_t flags[kFastMaxWidth + 16], rowScores[kFastMaxWidth];
  std::memset(flags + span, 0, 16);
  uint32_t found = 0;
  for (uint32_t y = first; y + first < height; ++y) {
    cornerSpan(image + y * size_t{stride} + first, stride, threshold, circle, flags, rowScores,
               span);
    for (uint32_t i = 0; i < span; i += 16) {
      for (uint32_t bits = flagBits(flags + i); bits != 0; bits &= bits - 1) {
        const uint32_t x = i + static_cast<uint32_t>(__builtin_ctz(bits));
        corners[2 * found] = first + x;
        corners[2 * found + 1] = y;
        if (scores) scores[found] = rowScores[x];
        if (++found == maxCorners) {
          *count = found;
          return;
        }
      }
    }
  }
  *count = found;
}

}  // namespace

void detectFast9(const uint8_t* image, uint32_t width, uint32_t height, uint32_t stride,
                 uint32_t threshold, uint32_t border, uint32_t* corners, uint32_t maxCorners,
                 uint32_t* count) {
  if (!image || !corners || !count || width > kFastMaxWidth || (stride != 0 && stride < width)) {
    return;
  }
  detectCorners(image, width, height, stride, threshold, border, corners, nullptr, maxCorners,
                count);
}

void detectFast9Scored(const uint8_t* image, uint32_t width, uint32_t height, uint32_t stride,
                       uint32_t threshold, uint32_t border, uint32_t* corners, uint32_t* scores,
                       uint32_t maxCorners, uint32_t* count) {
  if (!image || !corners || !scores || !count || width > kFastMaxWidth ||
      (stride != 0 && stride < width)) {
    return;
  }
  detectCorners(image, width, height, stride, threshold, border, corners, scores, maxCorners,
                count);
}

}  // namespace zr
