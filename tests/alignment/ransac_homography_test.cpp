/*
 * Checks the sampling homography fit and the later refinement against known motions. Most cases
 * build point pairs by mapping points through kTrue, spoil some of them, and measure the result as
 * a distance in pixels rather than comparing matrix entries. The random draws are pinned to
 * cv::RNG first, because the bit-exact comparison with the plain sampling loop only holds if both
 * sides draw the same samples. The last group warps a texture by the same matrix and refines an
 * estimate from the two images.
 */
#include "alignment/ransac_homography.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <numeric>
#include <random>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "alignment/homography_fit.h"
#include "support/test_util.h"

namespace zr {
namespace {

// Close to the identity but with a real perspective row: (0, 0) goes to (4.5, -2.25), while at
// (640, 480) the divisor is 1.008 and the result about (655.3, 462.0).
const cv::Matx33d kTrue(1.01, 0.02, 4.5, -0.015, 0.995, -2.25, 2e-5, -1e-5, 1.0);

std::vector<cv::Point2f> mapped(const std::vector<cv::Point2f>& points, const cv::Mat& H) {
  std::vector<cv::Point2f> out;
  cv::perspectiveTransform(points, out, H);
  return out;
}

// The braces evaluate x before y, so a seed fixes which draw becomes which coordinate. The points
// keep 8 pixels clear of the edges of a 640 x 480 frame.
std::vector<cv::Point2f> randomPoints(int n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> x(8.0f, 632.0f), y(8.0f, 472.0f);
  std::vector<cv::Point2f> points(n);
  for (cv::Point2f& p : points) p = {x(rng), y(rng)};
  return points;
}

// Pairs points by index, so b needs at least as many as a. Empty input gives 0.
double largestDistance(const std::vector<cv::Point2f>& a, const std::vector<cv::Point2f>& b) {
  double d = 0;
  for (size_t i = 0; i < a.size(); ++i) d = std::max(d, cv::norm(a[i] - b[i]));
  return d;
}

TEST(SampleRng, FollowsOpenCvsDefaultSequence) {
  SampleRng ours;
  cv::RNG theirs;
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(ours.next(), theirs.next()) << i;
  for (int m = 1; m < 2000; m += 7) ASSERT_EQ(ours.below(m), uint32_t(theirs.uniform(0, m))) << m;
  EXPECT_EQ(ours.below(0), 0u);  // takes no step
  // Still in step only because below(0) drew nothing; one extra draw there would shift all later
  // samples.
  EXPECT_EQ(ours.next(), theirs.next());
}

// Draw j is an offset from position j, not a position: offsets 6, 14, 55, 67 select places 6, 15,
// 57, 70. No earlier swap has touched those places, so each still holds its own number.
TEST(SampleRng, TheFirstSampleOfOneHundredPairs) {
  SampleRng rng;
  std::vector<uint16_t> permutation(100);
  std::iota(permutation.begin(), permutation.end(), uint16_t{0});
  drawSample(rng, permutation.data(), 100);
  EXPECT_EQ(std::vector<uint16_t>(permutation.begin(), permutation.begin() + 4),
            (std::vector<uint16_t>{6, 15, 57, 70}));
  SampleRng fresh;
  const uint32_t draws[] = {6, 14, 55, 67};
  for (uint32_t j = 0; j < 4; ++j) EXPECT_EQ(fresh.below(100 - j), draws[j]);
}

TEST(RansacHomography, ThreePairsGiveNoModel) {
  const std::vector<cv::Point2f> a = {{1, 2}, {30, 4}, {7, 50}};
  // The odd size and the value 42 show that a call with too few pairs returns before it touches
  // the mask.
  cv::Mat mask(1, 1, CV_8U, cv::Scalar(42));
  EXPECT_TRUE(ransacHomography(a, a, mask, 0.5).empty());
  EXPECT_EQ(mask.total(), 1u);
  EXPECT_EQ(mask.at<uint8_t>(0), 42);
}

TEST(RansacHomography, FourPairsInGeneralPositionAreTheirOwnRefit) {
  const std::vector<cv::Point2f> a = {{10, 10}, {600, 30}, {620, 450}, {20, 470}};
  const std::vector<cv::Point2f> b = {{14, 9}, {590, 41}, {630, 440}, {25, 480}};
  cv::Mat mask;
  const cv::Mat H = ransacHomography(a, b, mask, 0.5);
  ASSERT_EQ(H.size(), cv::Size(3, 3));
  ASSERT_EQ(H.type(), CV_64F);
  EXPECT_EQ(cv::countNonZero(mask), 4);
  const uint16_t all[] = {0, 1, 2, 3};
  float fit[9];
  fitHomographyLsq({&a[0].x, &b[0].x, 2, 2, 4, all, 4}, fit);
  // Exact equality is meant: the fit is in float, and widening a float to double loses nothing.
  for (int k = 0; k < 9; ++k) EXPECT_EQ(H.at<double>(k / 3, k % 3), fit[k]) << k;
  EXPECT_LT(largestDistance(mapped(a, H), b), 1e-2);
}

// All points of a lie on y = x, and with four pairs each sample is the whole set. Unlike the
// three-pair case, sampling does run, so the mask is resized to 4 x 1 and zeroed.
TEST(RansacHomography, CollinearPairsRejectEverySample) {
  const std::vector<cv::Point2f> a = {{10, 10}, {20, 20}, {30, 30}, {40, 40}};
  const std::vector<cv::Point2f> b = {{12, 11}, {25, 19}, {31, 33}, {47, 38}};
  cv::Mat mask;
  EXPECT_TRUE(ransacHomography(a, b, mask, 0.5).empty());
  ASSERT_EQ(mask.size(), cv::Size(1, 4));
  EXPECT_EQ(cv::countNonZero(mask), 0);
}

TEST(RansacHomography, ExactPairsGiveTheirHomography) {
  const std::vector<cv::Point2f> a = randomPoints(200, 1);
  const std::vector<cv::Point2f> b = mapped(a, cv::Mat(kTrue));
  cv::Mat mask;
  const cv::Mat H = ransacHomography(a, b, mask, 0.5);
  ASSERT_FALSE(H.empty());
  EXPECT_EQ(cv::countNonZero(mask), 200);
  EXPECT_LT(largestDistance(mapped(a, H), b), 1e-2);
}

// Inliers within 0.25 pixel of the true homography, outliers at least 5 pixels
// off: the mask holds no outlier and nearly all inliers (it is the best
// sample's, whose own noise may cost it a few), and the refit maps as closely
// as the true homography does.
TEST(RansacHomography, RecoversTheHomographyDespiteOutliers) {
  constexpr int kPairs = 300;
  const std::vector<cv::Point2f> a = randomPoints(kPairs, 2);
  std::vector<cv::Point2f> b = mapped(a, cv::Mat(kTrue));
  std::mt19937 rng(3);
  std::uniform_real_distribution<float> noise(-0.25f, 0.25f), far(5.0f, 60.0f);
  std::vector<uint8_t> outlier(kPairs);
  for (int i = 0; i < kPairs; ++i) {
    outlier[i] = rng() % 10 < 4;
    const float sx = rng() % 2 ? 1.0f : -1.0f, sy = rng() % 2 ? 1.0f : -1.0f;
    // The bounds hold per axis. An inlier is at most 0.25 * sqrt(2) = 0.354 pixels off, inside the
    // 0.5 threshold; an outlier is at least 5 * sqrt(2) = 7.07 off.
    b[i] += outlier[i] ? cv::Point2f(sx * far(rng), sy * far(rng))
                       : cv::Point2f(noise(rng), noise(rng));
  }
  cv::Mat mask;
  const cv::Mat H = ransacHomography(a, b, mask, 0.5);
  ASSERT_FALSE(H.empty());
  ASSERT_EQ(mask.size(), cv::Size(1, kPairs));
  int inliers = 0, kept = 0;
  std::vector<cv::Point2f> inA, inB;
  for (int i = 0; i < kPairs; ++i) {
    if (outlier[i]) {
      EXPECT_EQ(mask.at<uint8_t>(i), 0) << i;
      continue;
    }
    ++inliers;
    // Mask entries are 0 or 1, so adding them counts the kept pairs.
    kept += mask.at<uint8_t>(i);
    inA.push_back(a[i]);
    inB.push_back(b[i]);
  }
  EXPECT_GE(kept, inliers * 9 / 10);
  // Up to 0.354 of this is the noise in inB itself, which leaves about 0.25 for the error of the
  // model.
  EXPECT_LT(largestDistance(mapped(inA, H), inB), 0.6);
  const std::vector<cv::Point2f> corners = {{0, 0}, {640, 0}, {640, 480}, {0, 480}};
  // The corners lie outside the area the points were drawn from, so this also bounds the error
  // where the model extrapolates.
  EXPECT_LT(largestDistance(mapped(corners, H), mapped(corners, cv::Mat(kTrue))), 0.25);
}

TEST(RansacHomography, EveryCallGivesTheSameResult) {
  const std::vector<cv::Point2f> a = randomPoints(120, 4);
  std::vector<cv::Point2f> b = mapped(a, cv::Mat(kTrue));
  std::mt19937 rng(5);
  // The shift of 9 in y alone puts each third pair far beyond the threshold, whatever the x draw
  // is.
  for (size_t i = 0; i < b.size(); i += 3) b[i] += cv::Point2f(float(rng() % 40), 9.0f);
  cv::Mat mask1, mask2;
  const cv::Mat first = ransacHomography(a, b, mask1, 0.5);
  const cv::Mat second = ransacHomography(a, b, mask2, 0.5);
  ASSERT_FALSE(first.empty());
  EXPECT_EQ(cv::norm(first, second, cv::NORM_INF), 0.0);
  EXPECT_EQ(cv::norm(mask1, mask2, cv::NORM_INF), 0.0);
}

// The sampling loop as the method is written down, step by step, drawing with
// cv::RNG in its default state. ties counts the draws whose total equalled the best
// so far: those where "strictly greater" decides.
struct PlainRansac {
  cv::Mat H, mask;
  int ties = 0;
};

// Needs at least 4 pairs, since n - 4 is unsigned and would wrap, and at most 65536, since pairs
// are numbered in 16 bits.
PlainRansac plainRansac(const std::vector<cv::Point2f>& A, const std::vector<cv::Point2f>& B,
                        double threshold) {
  PlainRansac out;
  const uint32_t n = static_cast<uint32_t>(A.size());
  std::vector<uint16_t> permutation(n), current(n), best(n);
  std::iota(permutation.begin(), permutation.end(), uint16_t{0});
  PointPairSet set{&A[0].x, &B[0].x, 2, 2, n, nullptr, 0};
  float Hs[9];
  const float t = static_cast<float>(threshold);
  cv::RNG rng;
  uint32_t bestTotal = 0;
  int limit = 2876;
  int iteration = 0;
  do {
    for (uint32_t j = 0; j < 4; ++j) {
      const uint32_t k = static_cast<uint32_t>(rng.uniform(0, static_cast<int>(n - j)));
      // A partial shuffle: the first four places become the sample and the rest stay a list of the
      // other pairs. The permutation is not reset between iterations, so each sample depends on
      // all the swaps before it.
      std::swap(permutation[j], permutation[j + k]);
    }
    set.indices = permutation.data();
    set.count = 4;
    fitHomographyLsq(set, Hs);
    uint32_t inliers = 0;
    // A negative return rejects the sample. The iteration still counts towards the limit, which is
    // what ends the loop when all samples are degenerate.
    if (selectHomographyInliers(set, Hs, t, current.data(), inliers) >= 0) {
      set.indices = permutation.data() + 4;
      set.count = n - 4;
      // Writes from slot 4, behind the sample's own numbers, so that the first total entries can
      // be read as one list. With n = 4 the count is 0 and the total stays 4.
      selectHomographyInliers(set, Hs, t, current.data() + 4, inliers);
      const uint32_t total = inliers + 4;
      if (total == bestTotal) ++out.ties;
      // On a tie the earlier model stays. Accepting the later one could change both the mask and
      // the refit.
      if (total > bestTotal) {
        // Exchanges the buffers without copying; the old best list becomes scratch space for the
        // next draw.
        std::swap(current, best);
        double w = static_cast<double>(total) / n;
        if (w < 0.2) w = 0.2;
        // The constant is ln(0.01): enough draws to leave a 1 % chance of never picking four
        // inliers. A share of 0.5 gives 4.605 / 0.0645 = 71.4, cut to 71. A share of 1 divides by
        // minus infinity, giving 0, so the loop stops after the current draw. The floor of 0.2
        // keeps the limit at 2875 or less.
        limit = static_cast<int>(-4.605170185988091 / std::log(1.0 - std::pow(w, 4.0)));
        bestTotal = total;
      }
    }
    iteration += 1;
  } while (iteration < limit);
  out.mask = cv::Mat::zeros(static_cast<int>(n), 1, CV_8U);
  if (bestTotal >= 1) {
    // The mask records the best sample's inliers; it is not recomputed after the refit below.
    for (uint32_t i = 0; i < bestTotal; ++i) out.mask.at<uint8_t>(best[i]) = 1;
    set.indices = best.data();
    set.count = bestTotal;
    fitHomographyLsq(set, Hs);
    // The inner Mat only wraps the local array; the conversion to double gives H storage of its
    // own, which outlives this function.
    cv::Mat(3, 3, CV_32F, Hs).convertTo(out.H, CV_64F);
  }
  return out;
}

// Random point sets of 4 to 63 pairs, exact, noisy around the threshold or
// with outliers, so that many draws tie with the best model: the result is
// the written-down loop's to the bit.
TEST(RansacHomography, EqualsTheSamplingLoopAsWrittenDown) {
  int ties = 0;
  for (uint32_t seed = 0; seed < 300; ++seed) {
    SCOPED_TRACE(seed);
    std::mt19937 rng(seed);
    // Seeds 0, 60, 120 and so on give the smallest case of 4 pairs, where nothing is left outside
    // the sample.
    const int n = 4 + static_cast<int>(seed % 60);
    const std::vector<cv::Point2f> a = randomPoints(n, 1000 + seed);
    cv::Matx33d motion = kTrue;
    motion(0, 2) += static_cast<double>(rng() % 21) - 10.0;
    std::vector<cv::Point2f> b = mapped(a, cv::Mat(motion));
    const float noise = 0.4f * static_cast<float>(seed % 3);  // 0, 0.4 or 0.8 pixels
    // Jitter is per axis, so 0.4 reaches 0.57 pixels and straddles the 0.5 threshold.
    std::uniform_real_distribution<float> jitter(-noise, noise), far(-40.0f, 40.0f);
    for (cv::Point2f& p : b) {
      p += rng() % 4 == 0 ? cv::Point2f(far(rng), far(rng)) : cv::Point2f(jitter(rng), jitter(rng));
    }
    const PlainRansac want = plainRansac(a, b, 0.5);
    ties += want.ties;
    cv::Mat mask;
    const cv::Mat H = ransacHomography(a, b, mask, 0.5);
    ASSERT_EQ(H.empty(), want.H.empty());
    if (!H.empty()) {
      // Compares bytes, which is stricter than ==: 0.0 and -0.0 would count as different.
      EXPECT_EQ(std::memcmp(H.ptr(), want.H.ptr(), 9 * sizeof(double)), 0) << H << want.H;
    }
    ASSERT_EQ(mask.size(), want.mask.size());
    EXPECT_TRUE(test::sameBytes(mask, want.mask));
  }
  // Guards the test itself: without enough ties, the rule for equal totals would go unchecked.
  EXPECT_GT(ties, 300);
}

// 16-bit point numbers cannot tell more pairs apart.
TEST(RansacHomography, MorePairsThanPointNumbersGiveNoModel) {
  // Numbers 0 to 65535 cover 65536 pairs, so this is the smallest count that must be refused.
  const std::vector<cv::Point2f> a(65537, cv::Point2f(1, 1));
  cv::Mat mask(1, 1, CV_8U, cv::Scalar(42));
  EXPECT_TRUE(ransacHomography(a, a, mask, 0.5).empty());
  EXPECT_EQ(mask.at<uint8_t>(0), 42);
}

// A textured reference and the current frame it becomes under the motion
// kTrue (a scene point at p of the reference lies at kTrue(p) in the current).
class RefineHomography : public ::testing::Test {
 protected:
  void SetUp() override {
    cv::GaussianBlur(test::randomMat(240, 320, CV_8UC1, 8), reference, cv::Size(0, 0), 1.2);
    // Without WARP_INVERSE_MAP OpenCV inverts the matrix itself, so content moves forward by
    // kTrue.
    cv::warpPerspective(reference, current, cv::Mat(kTrue), reference.size(), cv::INTER_LINEAR,
                        cv::BORDER_REPLICATE);
    // 17 rows of 24 points, 408 in all, at fractional positions so that subpixel sampling is
    // exercised.
    for (int y = 20; y < 220; y += 12)
      for (int x = 20; x < 300; x += 12) points.emplace_back(x + 0.7f, y + 0.2f);
  }
  double cornerError(const cv::Mat& H) const {
    const std::vector<cv::Point2f> corners = {{0, 0}, {320, 0}, {320, 240}, {0, 240}};
    return largestDistance(mapped(corners, H), mapped(corners, cv::Mat(kTrue)));
  }
  cv::Mat reference, current;
  std::vector<cv::Point2f> points;
};

TEST_F(RefineHomography, ImprovesAnEstimateThatIsOffByPixels) {
  cv::Matx33d start = kTrue;
  start(0, 2) += 1.6;
  start(1, 2) -= 1.3;
  // The shift is sqrt(1.6² + 1.3²) = 2.06 pixels, so the estimate really starts more than 2 off.
  ASSERT_GT(cornerError(cv::Mat(start)), 2.0);
  cv::Mat refined;
  refineHomography(reference, current, cv::Mat(start), points, refined);
  ASSERT_EQ(refined.size(), cv::Size(3, 3));
  ASSERT_EQ(refined.type(), CV_64F);
  EXPECT_LT(cornerError(refined), 0.3);
}

TEST_F(RefineHomography, TheResultMayBeTheEstimate) {
  cv::Mat separate, H = cv::Mat(kTrue).clone();
  refineHomography(reference, current, H, points, separate);
  // Output and estimate are the same matrix here, so the separate call has to come first, while H
  // still holds the estimate.
  refineHomography(reference, current, H, points, H);
  EXPECT_EQ(cv::norm(H, separate, cv::NORM_INF), 0.0);
}

TEST_F(RefineHomography, NothingTrackedGivesTheZeroMatrix) {
  // A constant image has no gradient to follow, so no point can be tracked. The result is a 3 x 3
  // zero matrix, not an empty one.
  const cv::Mat flat(current.size(), CV_8UC1, cv::Scalar(100));
  cv::Mat result;
  refineHomography(reference, flat, cv::Mat(kTrue), points, result);
  EXPECT_EQ(cv::norm(result, cv::Mat::zeros(3, 3, CV_64F), cv::NORM_INF), 0.0);
  EXPECT_EQ(result.type(), CV_64F);
}

// Positions at the border, outside the image or not numbers have no corner
// neighbourhood; with none left nothing is predicted.
TEST_F(RefineHomography, NoPositionLeftGivesTheZeroMatrix) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // The image is 320 x 240, so x = 320 and y = 240 are already outside. NaN fails ordered
  // comparisons, and casting it or 1e20 to int is undefined, hence both appear here.
  const std::vector<cv::Point2f> unusable = {{2, 50},     {50, 3.5f},  {318, 100}, {-7, 40},
                                             {40, -1e9f}, {nan, 30},   {30, nan},  {1e20f, 5},
                                             {320, 239},  {100, 240}};
  // Starts as ones, so a call that left the output alone would fail.
  cv::Mat result = cv::Mat::ones(3, 3, CV_64F);
  refineHomography(reference, current, cv::Mat(kTrue), unusable, result);
  EXPECT_EQ(cv::norm(result, cv::Mat::zeros(3, 3, CV_64F), cv::NORM_INF), 0.0);
  refineHomography(reference, current, cv::Mat(kTrue), {}, result);
  EXPECT_EQ(cv::norm(result, cv::Mat::zeros(3, 3, CV_64F), cv::NORM_INF), 0.0);
}

}  // namespace
}  // namespace zr
