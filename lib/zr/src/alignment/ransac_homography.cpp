/*
 * Finds the homography that most point pairs agree with, then sharpens one on full-size planes.
 * ransacHomography draws four pairs at a time, fits a model, counts the pairs that follow it and
 * lowers its draw limit as the best count grows; the winner's inliers get a final least-squares
 * fit. refineHomography gathers its own pairs by snapping points to corners and tracking them,
 * then uses the same fit without voting. Both address pairs through 16-bit number lists, so the
 * points are never reordered.
 */
#include "alignment/ransac_homography.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <utility>

#include "alignment/corner_refine.h"
#include "alignment/homography_fit.h"
#include "alignment/patch_tracker.h"

namespace zr {
namespace {

constexpr uint32_t kSampleSize = 4;
// At the lowest ratio of 0.2 the formula in drawLimit gives about 2875.9 draws; this is that value
// rounded up.
constexpr int kInitialDraws = 2876;
constexpr double kMinInlierRatio = 0.2;
constexpr double kLogFailure = -4.605170185988091;  // ln(0.01): confidence 0.99
// Pair numbers 0 to 65535 fit uint16_t, hence one more pair than its maximum.
constexpr size_t kMaxPairs = size_t{UINT16_MAX} + 1;
const cv::Size kPatchSize(8, 8);
const cv::Size kSearchSize(18, 18);
constexpr double kMinCorrelation = 0.5;

// A Point2f is two consecutive floats, so the vectors are passed as flat float arrays. They are
// passed by pointer and must outlive the set.
PointPairSet pairSetOver(const std::vector<cv::Point2f>& A, const std::vector<cv::Point2f>& B,
                         const uint16_t* indices, uint32_t count) {
  return {reinterpret_cast<const float*>(A.data()), reinterpret_cast<const float*>(B.data()),
          2, 2, static_cast<uint32_t>(A.size()), indices, count};
}

// fitHomographyLsq over the set, as 3x3 CV_64F in out.
void fitInto(const PointPairSet& set, cv::Mat& out) {
  float H[9];
  fitHomographyLsq(set, H);
  // The inner Mat only wraps the local array; convertTo gives out its own doubles, so nothing
  // refers to the stack afterwards.
  cv::Mat(3, 3, CV_32F, H).convertTo(out, CV_64F);
}

// Draws that leave an all-inlier sample unseen with probability 0.01.
int drawLimit(uint32_t inliers, uint32_t n) {
  // The floor bounds the draws when few pairs agree. With half the pairs as inliers, w^4 is 0.0625
  // and the limit 71; with all of them the logarithm is minus infinity and the limit 0, which ends
  // the search.
  const double w = std::max(static_cast<double>(inliers) / n, kMinInlierRatio);
  return static_cast<int>(kLogFailure / std::log(1.0 - std::pow(w, 4.0)));
}

}  // namespace

void drawSample(SampleRng& rng, uint16_t* permutation, uint32_t n) {
  // Step j picks from positions j to n - 1, so no pair is drawn twice. The array stays a
  // permutation, which lets the next draw start from it as it is.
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
  float H[9];  // the sample's model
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
    // The other pairs' inliers go behind the four sample entries, so the first total entries of
    // current form one list.
    selectHomographyInliers(pairSetOver(A, B, permutation.data() + kSampleSize, count - kSampleSize),
                            H, t, current.data() + kSampleSize, found);
    const uint32_t total = found + kSampleSize;
    // Only a strictly larger count wins, so ties keep the earlier model. The swap saves a copy and
    // leaves the old best as scratch.
    if (total > bestCount) {
      std::swap(current, best);
      limit = drawLimit(total, count);
      bestCount = total;
    }
  }
  mask = cv::Mat::zeros(static_cast<int>(n), 1, CV_8U);
  if (bestCount == 0) return cv::Mat();
  for (uint32_t i = 0; i < bestCount; ++i) mask.at<uint8_t>(best[i]) = 1;
  cv::Mat result;
  fitInto(pairSetOver(A, B, best.data(), bestCount), result);
  return result;
}

void refineHomography(const cv::Mat& reference, const cv::Mat& current, const cv::Mat& H,
                      const std::vector<cv::Point2f>& points, cv::Mat& result) {
  std::vector<cv::Point2f> centred;
  centred.reserve(points.size());
  for (const cv::Point2f& p : points) {
    // Outside the image (or NaN) there is no neighbourhood, and the conversion
    // to unsigned would be undefined.
    if (!(p.x >= 0 && p.x < reference.cols && p.y >= 0 && p.y < reference.rows)) continue;
    uint32_t x, y;
    if (structureTensorAt(reference.data, reference.cols, reference.rows,
                          static_cast<uint32_t>(reference.step), static_cast<uint32_t>(p.x),
                          static_cast<uint32_t>(p.y), &x, &y) == 1)
      centred.emplace_back(static_cast<float>(x), static_cast<float>(y));
  }
  std::vector<cv::Point2f> A, B;
  if (!centred.empty()) {  // perspectiveTransform refuses an empty list
    std::vector<cv::Point2f> predicted;
    // H is last read here, before result is written, which is why the two may be the same matrix.
    cv::perspectiveTransform(centred, predicted, H);
    for (size_t i = 0; i < centred.size(); ++i) {
      cv::Point2f a, b;
      if (trackCorner(reference, current, centred[i], predicted[i], a, b, kPatchSize, kSearchSize,
                      kMinCorrelation)) {
        A.push_back(a);
        B.push_back(b);
      }
    }
  }
  // Pairs beyond what 16-bit numbers address are not fitted: the zero matrix.
  const size_t m = A.size() <= kMaxPairs ? A.size() : 0;
  std::vector<uint16_t> numbers(m);
  std::iota(numbers.begin(), numbers.end(), uint16_t{0});
  fitInto(pairSetOver(A, B, numbers.data(), static_cast<uint32_t>(m)), result);
}

}  // namespace zr
