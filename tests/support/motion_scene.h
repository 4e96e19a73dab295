// Synthetic textured scenes for motion and alignment tests: sharp-edged
// rectangles of many sizes and grey levels over a smooth noise background, so
// that every pyramid level down to 1/32 has corners to detect and patches to
// track; pairs of frames of one scene related by a known homography; and a
// fixture for suites that run our worker pool.
#pragma once

#include <algorithm>
#include <cstdint>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>


namespace zr::test {

// A size.width x size.height CV_8UC1 scene, the same for the same seed.
inline cv::Mat texturedScene(cv::Size size, uint32_t seed) {
  cv::RNG rng(seed);
  cv::Mat coarse(std::max(size.height / 16, 2), std::max(size.width / 16, 2), CV_8UC1);
  rng.fill(coarse, cv::RNG::UNIFORM, 60, 196);
  cv::Mat scene;
  cv::resize(coarse, scene, size, 0, 0, cv::INTER_LINEAR_EXACT);
  // Sides spread evenly over the octaves from 3 pixels to `largest`: a
  // rectangle's corners stay corners on every level it spans. (Integer draws
  // only, so that every build draws the same scene.)
  const int largest = std::clamp(std::min(size.width, size.height) / 6, 8, 128);
  int octaves = 0;
  while ((3 << octaves) <= largest) ++octaves;
  const int count = size.area() / 300;
  auto side = [&] {
    const int low = 3 << rng.uniform(0, octaves);
    return std::min(rng.uniform(low, 2 * low), largest);
  };
  for (int i = 0; i < count; ++i) {
    // One draw per statement: the order of a call's arguments is unspecified.
    const int w = side();
    const int h = side();
    const int x = rng.uniform(-w / 2, size.width);
    const int y = rng.uniform(-h / 2, size.height);
    const int grey = rng.uniform(0, 256);
    cv::rectangle(scene, cv::Rect(x, y, w, h), cv::Scalar(grey), cv::FILLED);
  }
  cv::GaussianBlur(scene, scene, cv::Size(3, 3), 0.8);
  return scene;
}

// Reference and current luma frames of one scene: the scene point at position
// p of the reference lies at H p in the current frame.
struct FramePair {
  cv::Mat ref;
  cv::Mat cur;
};

// The scene is drawn with a margin around the reference, so the current frame
// has scene content everywhere for motions that stay within the margin.
inline FramePair framePair(cv::Size size, const cv::Matx33d& H, uint32_t seed, int margin = 48) {
  const cv::Mat scene = texturedScene(size + cv::Size(2 * margin, 2 * margin), seed);
  const cv::Matx33d shift(1, 0, margin, 0, 1, margin, 0, 0, 1);
  FramePair pair;
  pair.ref = scene(cv::Rect(cv::Point(margin, margin), size)).clone();
  // current(q) = scene(shift * H^-1 * q)
  cv::warpPerspective(scene, pair.cur, cv::Mat(shift * H.inv()), size, cv::INTER_LINEAR | cv::WARP_INVERSE_MAP,
                      cv::BORDER_REFLECT);
  return pair;
}


}  // namespace zr::test
