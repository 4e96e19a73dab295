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

// The ruling-out rule for one pixel: some opposite pair both within [lo, hi].
inline uint8_t pretestPixel(const uint8_t* pixel, ptrdiff_t stride, int t) {
  const int c = *pixel;
  const int lo = std::max(c - t, 0), hi = std::min(c + t, 255);
  for (int i = 0; i < 8; ++i) {
    const int a = circlePoint(pixel, stride, i), b = circlePoint(pixel, stride, i + 8);
    if (lo <= a && a <= hi && lo <= b && b <= hi) return 0xFF;
  }
  return 0x00;
}

// 16 pixels from p, or 8 (in both halves) where a narrow row has no 16.
template <bool Half>
inline uint8x16_t loadLanes(const uint8_t* p) {
  if constexpr (Half) {
    const uint8x8_t v = vld1_u8(p);
    return vcombine_u8(v, v);
  } else {
    return vld1q_u8(p);
  }
}

template <bool Half>
inline uint8x16_t similar(const uint8_t* pixel, ptrdiff_t offset, uint8x16_t lo, uint8x16_t hi) {
  const uint8x16_t p = loadLanes<Half>(pixel + offset);
  return vandq_u8(vcgeq_u8(p, lo), vcleq_u8(p, hi));
}

// The pre-test of the 16 (or 8) pixels from p; t is the clamped threshold.
template <bool Half>
void pretestBlock(const uint8_t* p, const ptrdiff_t* offsets, uint8x16_t t, uint8_t* mask) {
  const uint8x16_t c = loadLanes<Half>(p);
  const uint8x16_t lo = vqsubq_u8(c, t), hi = vqaddq_u8(c, t);
  uint8x16_t ruledOut = vdupq_n_u8(0);
  for (int i = 0; i < 8; ++i) {
    ruledOut = vorrq_u8(ruledOut, vandq_u8(similar<Half>(p, offsets[i], lo, hi),
                                           similar<Half>(p, offsets[i + 8], lo, hi)));
  }
  if constexpr (Half) {
    vst1_u8(mask, vget_low_u8(ruledOut));
  } else {
    vst1q_u8(mask, ruledOut);
  }
}

inline uint8x16_t thresholdLanes(uint32_t threshold) {
  return vdupq_n_u8(static_cast<uint8_t>(clampThreshold(threshold)));
}

// Lane k takes lane k + N (mod 8).
template <int N>
inline uint8x8_t rotate(uint8x8_t v) {
  return vext_u8(v, v, N);
}

}  // namespace

void fast9CircleOffsets(uint32_t stride, ptrdiff_t* offsets) {
  for (int i = 0; i < 16; ++i) offsets[i] = kDx[i] + kDy[i] * static_cast<ptrdiff_t>(stride);
}

void fast9RowPretest(const uint8_t* row, uint32_t stride, uint32_t threshold, uint8_t* mask,
                     uint32_t blockCount) {
  const uint8x16_t t = thresholdLanes(threshold);
  ptrdiff_t offsets[16];
  fast9CircleOffsets(stride, offsets);
  for (uint32_t block = 0; block < blockCount; ++block) {
    pretestBlock<false>(row + 16 * block, offsets, t, mask + 16 * block);
  }
}

void fast9RowPretestScalar(const uint8_t* row, uint32_t stride, uint32_t threshold, uint8_t* mask,
                           uint32_t n) {
  const int t = clampThreshold(threshold);
  for (uint32_t i = 0; i < n; ++i) mask[i] = pretestPixel(row + i, stride, t);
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

// The pre-test of the n examined pixels from row on, reading only the 3
// columns beside them: whole blocks of 16, then one block (of 16, or two of
// 8 in a narrow row) ending at the last pixel, overlapping decided ones.
void pretestSpan(const uint8_t* row, uint32_t stride, uint32_t threshold, uint8_t* mask,
                 uint32_t n) {
  const uint32_t blocks = n / 16;
  fast9RowPretest(row, stride, threshold, mask, blocks);
  if (n == 16 * blocks) return;
  const uint8x16_t t = thresholdLanes(threshold);
  ptrdiff_t offsets[16];
  fast9CircleOffsets(stride, offsets);
  if (n >= 16) {
    pretestBlock<false>(row + n - 16, offsets, t, mask + n - 16);
  } else if (n >= 8) {
    pretestBlock<true>(row, offsets, t, mask);
    pretestBlock<true>(row + n - 8, offsets, t, mask + n - 8);
  } else {
    fast9RowPretestScalar(row, stride, threshold, mask, n);
  }
}

}  // namespace

void detectFast9(const uint8_t* image, uint32_t width, uint32_t height, uint32_t stride,
                 uint32_t threshold, uint32_t border, uint32_t* corners, uint32_t maxCorners,
                 uint32_t* count) {
  if (!image || !corners || !count || width > kFastMaxWidth || (stride != 0 && stride < width)) {
    return;
  }
  *count = 0;
  if (stride == 0) stride = width;
  const uint64_t b = std::max(border, 3u);
  if (2 * b >= height || 2 * b >= width || maxCorners == 0) return;
  const uint32_t first = static_cast<uint32_t>(b);
  const uint32_t span = width - 2 * first;
  const uint32_t groupEnd = span & ~3u;

  uint8_t mask[kFastMaxWidth];
  uint32_t found = 0;
  for (uint32_t y = first; y + first < height; ++y) {
    const uint8_t* row = image + y * size_t{stride} + first;
    pretestSpan(row, stride, threshold, mask, span);
    // True when the buffer is full.
    auto handle = [&](uint32_t i) {
      if (mask[i] != 0 || !fast9IsCorner(row + i, threshold, stride)) return false;
      corners[2 * found] = first + i;
      corners[2 * found + 1] = y;
      return ++found == maxCorners;
    };
    uint32_t i = 0;
    for (; i < groupEnd; i += 4) {
      uint32_t group;
      std::memcpy(&group, mask + i, sizeof group);
      if (group == 0xFFFFFFFFu) continue;
      for (uint32_t k = i; k < i + 4; ++k) {
        if (handle(k)) {
          *count = found;
          return;
        }
      }
    }
    for (; i < span; ++i) {
      if (handle(i)) {
        *count = found;
        return;
      }
    }
  }
  *count = found;
}

void scoreFast9(const uint8_t* image, uint32_t width, uint32_t stride, const uint32_t* count,
                const uint32_t* corners, uint32_t* scores) {
  const uint32_t rowStride = stride == 0 ? width : stride;
  ptrdiff_t offsets[16];
  fast9CircleOffsets(rowStride, offsets);
  for (uint32_t i = 0; i < *count; ++i) {
    const uint8_t* pixel = image + corners[2 * i] + corners[2 * i + 1] * size_t{rowStride};
    scores[i] = static_cast<uint32_t>(fast9CornerScore(pixel, offsets));
  }
}

void detectFast9Scored(const uint8_t* image, uint32_t width, uint32_t height, uint32_t stride,
                       uint32_t threshold, uint32_t border, uint32_t* corners, uint32_t* scores,
                       uint32_t maxCorners, uint32_t* count) {
  if (!image || !corners || !scores || !count || width > kFastMaxWidth ||
      (stride != 0 && stride < width)) {
    return;
  }
  detectFast9(image, width, height, stride, threshold, border, corners, maxCorners, count);
  scoreFast9(image, width, stride, count, corners, scores);
}

}  // namespace zr
