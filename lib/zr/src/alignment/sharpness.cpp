#include "alignment/sharpness.h"

#include <algorithm>
#include <numeric>

#include "anti_shaking.h"
#include "common/plane_wrap.h"

namespace zr {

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
    const int top = static_cast<int>(y);
    const cv::Mat base = image(cv::Rect(0, top, width, band - 1));
    const cv::Mat right = image(cv::Rect(1, top, width, band - 1));
    const cv::Mat down = image(cv::Rect(0, top + 1, width, band - 1));
    // The norm of the difference is the norm of the absdiff image, without it.
    const double nH = cv::norm(base, right, cv::NORM_L2);
    const double nV = cv::norm(base, down, cv::NORM_L2);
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
