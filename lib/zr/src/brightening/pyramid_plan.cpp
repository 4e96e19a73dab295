#include "brightening/pyramid_plan.h"

#include <algorithm>
#include <limits>

namespace zr {

namespace {

constexpr uint32_t kMidLevelSize = 300;
constexpr float kMaxBlurProduct = 2.0f;

// Sigmas OpenCV accepts: below 1/12 its kernel is a single tap (no blur), and
// the cap keeps its kernel size far from overflowing. Sigmas beyond 2 only occur
// on a 1x1 level, which every sigma leaves unchanged.
constexpr float kMinSigma = 1.0f / 16;
constexpr float kMaxSigma = 256.0f;

// 2 / r converted to u32 by truncation: 0 for negative and NaN, saturated above.
uint32_t halvingThreshold(float r) {
  const float t = 2.0f / r;
  if (!(t > 0.0f)) return 0;
  if (t >= 4294967296.0f) return std::numeric_limits<uint32_t>::max();
  return static_cast<uint32_t>(t);
}

// The first level whose size times ratio is at most 2, else the last; never finer
// than k, whose size the later upscaling steps expect.
uint32_t blurLevel(const std::vector<cv::Size>& levels, uint32_t k, float ratio) {
  uint32_t i = 0;
  while (i + 1 < levels.size() && !(static_cast<float>(levelSize(levels[i])) * ratio <=
                                    kMaxBlurProduct)) {
    ++i;
  }
  return std::max(i, k);
}

float blurSigma(cv::Size level, float ratio) {
  const float sigma = static_cast<float>(levelSize(level)) * ratio;
  if (!(sigma >= kMinSigma)) return kMinSigma;  // ratios of 0 or below, or NaN
  return std::min(sigma, kMaxSigma);
}

}  // namespace

PyramidPlan planPyramid(cv::Size frame, bool withPyramid, float toneBlurRatio,
                        float blendBlurRatio) {
  PyramidPlan plan;
  if (!withPyramid) return plan;

  plan.levels.push_back({(frame.width + 7) >> 3, (frame.height + 7) >> 3});
  const float r = toneBlurRatio < blendBlurRatio ? blendBlurRatio : toneBlurRatio;
  const uint32_t threshold = halvingThreshold(r);
  // Halving stops at 1x1 too: a threshold of 0 (ratios above 2) is never reached.
  while (levelSize(plan.levels.back()) > threshold && levelSize(plan.levels.back()) > 1) {
    plan.levels.push_back(halvedSize(plan.levels.back()));
  }

  while (plan.k < plan.levels.size() && levelSize(plan.levels[plan.k]) > kMidLevelSize) ++plan.k;
  if (plan.k == plan.levels.size()) plan.k = 0;

  plan.j = blurLevel(plan.levels, plan.k, toneBlurRatio);
  plan.toneSigma = blurSigma(plan.levels[plan.j], toneBlurRatio);
  plan.m = blurLevel(plan.levels, plan.k, blendBlurRatio);
  plan.blendSigma = blurSigma(plan.levels[plan.m], blendBlurRatio);
  return plan;
}

}  // namespace zr
