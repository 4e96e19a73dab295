// Pictures and small helpers of the domain-transform filter tests.
#pragma once

#include <cstdint>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "common/job_pipeline.h"
#include "support/test_util.h"

namespace zr::test {

inline void runPipeline(JobPipeline& pipeline, bool parallel) {
  if (parallel) {
    pipeline.runParallel();
  } else {
    pipeline.runSequential();
  }
}

// m plus normal noise of the given deviation, saturated.
inline cv::Mat withNoise(const cv::Mat& m, double sigma, uint32_t seed) {
  cv::Mat noise(m.size(), CV_8SC(m.channels()));
  cv::RNG rng(seed);
  rng.fill(noise, cv::RNG::NORMAL, 0, sigma);
  cv::Mat out;
  cv::add(m, noise, out, cv::noArray(), CV_8U);
  return out;
}

// A grey scene with flat regions, sharp edges, a gradient and some noise.
inline cv::Mat dtfScene(int rows, int cols, uint32_t seed) {
  cv::Mat m(rows, cols, CV_8UC1);
  for (int y = 0; y < rows; ++y)
    for (int x = 0; x < cols; ++x) m.at<uint8_t>(y, x) = static_cast<uint8_t>(40 + (x * 120) / cols);
  cv::rectangle(m, cv::Rect(cols / 5, rows / 6, cols / 3, rows / 3), cv::Scalar(220), cv::FILLED);
  cv::circle(m, cv::Point(2 * cols / 3, 2 * rows / 3), std::min(rows, cols) / 5, cv::Scalar(15), cv::FILLED);
  return withNoise(m, 12, seed);
}

// An interleaved V,U plane of smooth colour with noise.
inline cv::Mat dtfChromaScene(int rows, int cols, uint32_t seed) {
  cv::Mat m(rows, cols, CV_8UC2);
  for (int y = 0; y < rows; ++y)
    for (int x = 0; x < cols; ++x)
      m.at<cv::Vec2b>(y, x) = cv::Vec2b(static_cast<uint8_t>(100 + (x * 60) / cols),
                                        static_cast<uint8_t>(160 - (y * 50) / rows));
  return withNoise(m, 10, seed);
}

// A noise map for a w x h luma plane: one value per 4 x 4 pixels.
inline cv::Mat dtfNoiseMap(int lumaRows, int lumaCols, uint32_t seed) {
  cv::Mat m((lumaRows + 3) / 4, (lumaCols + 3) / 4, CV_8UC1);
  cv::RNG rng(seed);
  rng.fill(m, cv::RNG::UNIFORM, 0, 256);
  return m;
}

}  // namespace zr::test
