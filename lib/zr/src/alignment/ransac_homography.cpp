#include "alignment/ransac_homography.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <utility>

#include "alignment/homography_fit.h"

namespace zr {
namespace {

constexpr uint32_t kSampleSize = 4;
constexpr int kInitialDraws = 2876;
constexpr double kMinInlierRatio = 0.2;
constexpr double kLogFailure = -4.605170185988091;  // ln(0.01): confidence 0.99
constexpr size_t kMaxPairs = size_t{UINT16_MAX} + 1;

PointPairSet pairSetOver(const std::vector<cv::Point2f>& A, const std::vector<cv::Point2f>& B,
                         const uint16_t* indices, uint32_t count) {
  return {reinterpret_cast<const float*>(A.data()), reinterpret_cast<const float*>(B.data()),
          2, 2, static_cast<uint32_t>(A.size()), indices, count};
}

// Draws that leave an all-inlier sample unseen with probability 0.01.
int drawLimit(uint32_t inliers, uint32_t n) {
  const double w = std::max(static_cast<double>(inliers) / n, kMinInlierRatio);
  return static_cast<int>(kLogFailure / std::log(1.0 - std::pow(w, 4.0)));
}

}  // namespace

void drawSample(SampleRng& rng, uint16_t* permutation, uint32_t n) {
  for (uint32_t j = 0; j < kSampleSize; ++j)
    std::swap(permutation[j], permutation[j + rng.below(n - j)]);
}

cv::Mat ransacHomography(const std::vector<cv::Point2f>& A, const std::vector<cv::Point2f>& B,
                         cv::Mat& mask, double threshold) {
  const size_t n = A.size();
  if (n < kSampleSize || n > kMaxPairs) return cv::Mat();
  const auto count = static_cast<uint32_t>(n);
  std::vector<uint16_t> permutation(n), current(n), best(n);
  std::iota(permutation.begin(), permutation.end(), uint16_t{0});
  float H[9];
  const auto t = static_cast<float>(threshold);
  SampleRng rng;
  uint32_t bestCount = 0;
  int limit = kInitialDraws;
  for (int iteration = 0; iteration < limit; ++iteration) {
    drawSample(rng, permutation.data(), count);
    fitHomographyLsq(pairSetOver(A, B, permutation.data(), kSampleSize), H);
    uint32_t found = 0;
    // A sample whose own pairs fail its model is degenerate.
    if (selectHomographyInliers(pairSetOver(A, B, permutation.data(), kSampleSize), H, t,
                                current.data(), found) < 0)
      continue;
    selectHomographyInliers(pairSetOver(A, B, permutation.data() + kSampleSize, count - kSampleSize),
                            H, t, current.data() + kSampleSize, found);
    const uint32_t total = found + kSampleSize;
    if (total > bestCount) {
      std::swap(current, best);
      limit = drawLimit(total, count);
      bestCount = total;
    }
  }
  mask = cv::Mat::zeros(static_cast<int>(n), 1, CV_8U);
  if (bestCount == 0) return cv::Mat();
  for (uint32_t i = 0; i < bestCount; ++i) mask.at<uint8_t>(best[i]) = 1;
  fitHomographyLsq(pairSetOver(A, B, best.data(), bestCount), H);
  cv::Mat result;
  cv::Mat(3, 3, CV_32F, H).convertTo(result, CV_64F);
  return result;
}

}  // namespace zr
