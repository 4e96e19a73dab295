#include "alignment/sharpness.h"

#include <algorithm>
#include <cmath>
#include <numeric>

#include "anti_shaking.h"
#include "common/neon.h"
#include "common/plane_wrap.h"

namespace zr {

namespace {

void addDifferenceSquaresScalarFrom(const uint8_t* row, const uint8_t* below, uint32_t from,
                                    uint32_t n, uint64_t& horizontal, uint64_t& vertical) {
  for (uint32_t x = from; x < n; ++x) {
    const int32_t dh = row[x + 1] - row[x], dv = below[x] - row[x];
    horizontal += static_cast<uint64_t>(dh * dh);
    vertical += static_cast<uint64_t>(dv * dv);
  }
}

// 16 squares of 8-bit differences added into four 32-bit lanes.
uint32x4_t addSquares(uint32x4_t acc, uint8x16_t d) {
  acc = vpadalq_u16(acc, vmull_u8(vget_low_u8(d), vget_low_u8(d)));
  return vpadalq_u16(acc, vmull_u8(vget_high_u8(d), vget_high_u8(d)));
}

uint64_t sumLanes(uint32x4_t v) {
  const uint64x2_t pairs = vpaddlq_u32(v);
  return vgetq_lane_u64(pairs, 0) + vgetq_lane_u64(pairs, 1);
}

}  // namespace

void addDifferenceSquares(const uint8_t* row, const uint8_t* below, uint32_t n,
                          uint64_t& horizontal, uint64_t& vertical) {
  // A lane gains at most 4 x 255^2 a step: 16384 steps fit 32 bits.
  constexpr uint32_t kStepsPerSum = 16384;
  uint32_t x = 0;
  while (n - x >= 16) {
    const uint32_t steps = std::min((n - x) / 16, kStepsPerSum);
    uint32x4_t h = vdupq_n_u32(0), v = vdupq_n_u32(0);
    for (uint32_t k = 0; k < steps; ++k, x += 16) {
      const uint8x16_t centre = vld1q_u8(row + x);
      h = addSquares(h, vabdq_u8(vld1q_u8(row + x + 1), centre));
      v = addSquares(v, vabdq_u8(vld1q_u8(below + x), centre));
    }
    horizontal += sumLanes(h);
    vertical += sumLanes(v);
  }
  addDifferenceSquaresScalarFrom(row, below, x, n, horizontal, vertical);
}

void addDifferenceSquaresScalar(const uint8_t* row, const uint8_t* below, uint32_t n,
                                uint64_t& horizontal, uint64_t& vertical) {
  addDifferenceSquaresScalarFrom(row, below, 0, n, horizontal, vertical);
}

double computeSharpness(const cv::Mat& image, int band, int step) {
  // band - 1 is the divisor, a step below 1 would never leave the first band,
  // and with fewer than 2 columns there is no difference to take. Without a
  // band there is nothing to normalise (with 0 rows it would be 0 / 0).
  const int rows = image.rows;
  if (band < 2 || step < 1 || image.cols < 2 || rows <= band) return 0.0;
  const int width = image.cols - 1;
  double sum = 0.0;
  // 64-bit row numbers: y + step must not overflow for any step.
  for (int64_t y = 0; y + band < rows; y += step) {
    // The band's squared norms as cv::norm sums them, exactly, so nH and nV
    // are the L2 norms of its absdiff images.
    uint64_t horizontal = 0, vertical = 0;
    for (int r = static_cast<int>(y); r < y + band - 1; ++r) {
      addDifferenceSquares(image.ptr<uint8_t>(r), image.ptr<uint8_t>(r + 1),
                           static_cast<uint32_t>(width), horizontal, vertical);
    }
    const double nH = std::sqrt(static_cast<double>(horizontal));
    const double nV = std::sqrt(static_cast<double>(vertical));
    sum += nH * nH + nV * nV;
  }
  return static_cast<double>(step) * sum / (band - 1) / image.cols / rows;
}

std::vector<double> rankBySharpness(const std::vector<cv::Mat>& images,
                                    std::vector<uint32_t>& order, int band, int step) {
  std::vector<double> scores(images.size());
  for (size_t i = 0; i < images.size(); ++i) scores[i] = -computeSharpness(images[i], band, step);
  order.resize(images.size());
  std::iota(order.begin(), order.end(), 0u);
  std::sort(order.begin(), order.end(),
            [&scores](uint32_t a, uint32_t b) { return scores[a] < scores[b]; });
  return scores;
}

}  // namespace zr

int antiShaking_selectSharpestFrame(const uint8_t* const* planes, const void* /*unused2*/,
                                    uint32_t count, uint32_t stride, uint32_t /*unused5*/,
                                    uint32_t width, uint32_t height) {
  if (count == 0) return -1;  // no plane, no index to give
  std::vector<cv::Mat> images;
  images.reserve(count);
  for (uint32_t i = 0; i < count; ++i)
    images.push_back(zr::wrapPlane(height, width, CV_8UC1, planes[i], stride));
  std::vector<uint32_t> order;
  zr::rankBySharpness(images, order, zr::kSharpnessBand, zr::kSharpnessStep);
  return static_cast<int>(order[0]);
}
