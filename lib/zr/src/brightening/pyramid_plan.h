// The engine's pyramid, planned once from the frame size and the two blur
// ratios: the level sizes and the levels each branch works on.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include <opencv2/core.hpp>

namespace zr {

struct PyramidPlan {
  // Level 0 is the frame reduced by 8 (rounding up), each further level half the
  // one before (rounding up). Empty when no branch needs a pyramid.
  std::vector<cv::Size> levels;
  uint32_t k = 0;  // the blend weights' level: first of at most 300 pixels (0 if none)
  uint32_t j = 0;  // the tone map's level
  float toneSigma = 0.0f;
  uint32_t m = 0;  // the blend map's level (blend map mode 1)
  float blendSigma = 0.0f;
};

// The level after s: half of it, rounding up.
inline cv::Size halvedSize(cv::Size s) { return {(s.width + 1) >> 1, (s.height + 1) >> 1}; }

// A level's size: its larger side.
inline uint32_t levelSize(cv::Size s) { return static_cast<uint32_t>(std::max(s.width, s.height)); }

PyramidPlan planPyramid(cv::Size frame, bool withPyramid, float toneBlurRatio,
                        float blendBlurRatio);

}  // namespace zr
