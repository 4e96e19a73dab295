#include "alignment/motion_estimation.h"

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include <gtest/gtest.h>

namespace zr {
namespace {

using Points = std::vector<cv::Point2f>;

TEST(PyramidScale, FollowsTheShorterSide) {
  const struct {
    int side, s;
  } cases[] = {{1, 1}, {300, 1}, {301, 2}, {1199, 2}, {1200, 4}, {3000, 4}};
  for (const auto& c : cases) EXPECT_EQ(pyramidScale(c.side), c.s) << c.side;
}

cv::Mat translation(double tx, double ty) { return (cv::Mat_<double>(3, 3) << 1, 0, tx, 0, 1, ty, 0, 0, 1); }

TEST(ScaleHomography, WorkedCases) {
  EXPECT_EQ(cv::norm(scaleHomography(translation(3, 2), 2.0), translation(6, 4), cv::NORM_INF), 0.0);
  cv::Mat tilt = cv::Mat::eye(3, 3, CV_64F);
  tilt.at<double>(2, 0) = 0.001;
  EXPECT_DOUBLE_EQ(scaleHomography(tilt, 2.0).at<double>(2, 0), 0.0005);
  EXPECT_TRUE(scaleHomography(cv::Mat(), 2.0).empty());
}

// The scaled matrix maps s p to s H(p), and the input stays as it was.
TEST(ScaleHomography, ExpressesTheSameMappingInScaledCoordinates) {
  const cv::Mat H = (cv::Mat_<double>(3, 3) << 1.02, -0.03, 4.5, 0.025, 0.99, -2.25, 1e-4, -2e-4, 1.0);
  const cv::Mat before = H.clone();
  const cv::Mat scaled = scaleHomography(H, 4.0);
  EXPECT_EQ(cv::norm(H, before, cv::NORM_INF), 0.0);
  for (const cv::Point2d p : {cv::Point2d(0, 0), cv::Point2d(100, 50), cv::Point2d(250, 187)}) {
    std::vector<cv::Point2d> in = {p}, out, inScaled = {4.0 * p}, outScaled;
    cv::perspectiveTransform(in, out, H);
    cv::perspectiveTransform(inScaled, outScaled, scaled);
    EXPECT_NEAR(outScaled[0].x, 4.0 * out[0].x, 1e-9);
    EXPECT_NEAR(outScaled[0].y, 4.0 * out[0].y, 1e-9);
  }
}

// Pairs with the given displacements, from the origin so that they stay exact.
void pairsWithDisplacements(const std::vector<cv::Point2f>& d, Points& A, Points& B) {
  A.assign(d.size(), cv::Point2f(0, 0));
  B = d;
}

cv::Point2d medianOf(const std::vector<cv::Point2f>& d) {
  Points A, B;
  pairsWithDisplacements(d, A, B);
  const cv::Mat T = medianTranslation(A, B);
  EXPECT_FALSE(T.empty());
  if (T.empty()) return {};
  EXPECT_EQ(cv::norm(T(cv::Rect(0, 0, 2, 3)), cv::Mat::eye(3, 2, CV_64F), cv::NORM_INF), 0.0);
  EXPECT_EQ(T.at<double>(2, 2), 1.0);
  return {T.at<double>(0, 2), T.at<double>(1, 2)};
}

// The histogram of bins at dx - trunc(min dx) and its first bin where the
// running count reaches n / 2, for displacements whose offsets stay inside it.
double histogramMedian(const std::vector<float>& d) {
  const int minV = static_cast<int>(*std::min_element(d.begin(), d.end()));
  const int maxV = static_cast<int>(*std::max_element(d.begin(), d.end()));
  std::vector<int> histogram(maxV - minV + 1, 0);
  for (float v : d) {
    const float offset = v - static_cast<float>(minV);
    ++histogram[offset > 0 ? static_cast<int>(offset) : 0];
  }
  int sum = 0;
  for (size_t bin = 0; bin < histogram.size(); ++bin) {
    sum += histogram[bin];
    if (sum >= static_cast<int>(d.size() / 2)) return minV + static_cast<int>(bin);
  }
  return std::numeric_limits<double>::quiet_NaN();
}

TEST(MedianTranslation, WorkedDisplacements) {
  // dx -1.5, 0.2, 0.7, 3.4: minX -1, maxX 3, bins 0, 1, 1, 4; the count reaches 2 at bin 1.
  EXPECT_EQ(medianOf({{-1.5f, 0}, {0.2f, 0}, {0.7f, 0}, {3.4f, 0}}).x, 0.0);
  // Sub-pixel motion is left to the finer levels.
  EXPECT_EQ(medianOf({{0.5f, 0.25f}, {0.5f, 0.25f}, {0.5f, 0.25f}}), cv::Point2d(0, 0));
  // One pair: n / 2 = 0 is reached at bin 0.
  EXPECT_EQ(medianOf({{-3.7f, 12.9f}}), cv::Point2d(-3, 12));
  // The axes are independent.
  EXPECT_EQ(medianOf({{1, -8}, {2, 5}, {3, -7}, {40, 6}, {5, -6}}), cv::Point2d(2, -7));
}

TEST(MedianTranslation, EqualsTheHistogramRuleOnRandomDisplacements) {
  std::mt19937 rng(12);
  std::uniform_real_distribution<float> value(-40.0f, 40.0f);
  for (int n = 1; n <= 60; ++n) {
    std::vector<cv::Point2f> d(n);
    std::vector<float> dx(n), dy(n);
    for (int i = 0; i < n; ++i) {
      // Whole numbers, as the tracker gives, and fractions.
      d[i] = i % 3 ? cv::Point2f(value(rng), value(rng)) : cv::Point2f(std::round(value(rng)), std::round(value(rng)));
      dx[i] = d[i].x;
      dy[i] = d[i].y;
    }
    EXPECT_EQ(medianOf(d), cv::Point2d(histogramMedian(dx), histogramMedian(dy))) << "n = " << n;
  }
}

// An offset whose f32 sum rounds up past the last bin counts in the last bin:
// 3.9999998 - (-1) rounds to 5.0, but trunc(3.9999998) - (-1) = 4 is the last.
TEST(MedianTranslation, OffsetRoundingUpStaysInTheLastBin) {
  const float nearFour = std::nextafter(4.0f, 0.0f);
  EXPECT_EQ(nearFour - (-1.0f), 5.0f);
  EXPECT_EQ(medianOf({{-1.5f, 0}, {nearFour, 0}, {nearFour, 0}, {nearFour, 0}}).x, 3.0);
}

TEST(MedianTranslation, PairsWithoutAFiniteDisplacementAreLeftOut) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  EXPECT_EQ(medianOf({{nan, 0}, {9, 7}, {0, inf}, {3, 2}, {4, nan}, {2, 1}}), cv::Point2d(2, 1));

  Points A, B;
  pairsWithDisplacements({{nan, nan}, {inf, 1}}, A, B);
  EXPECT_TRUE(medianTranslation(A, B).empty());
  EXPECT_TRUE(medianTranslation({}, {}).empty());
  // Finite points whose difference overflows.
  EXPECT_TRUE(medianTranslation({{-3e38f, 0}}, {{3e38f, 0}}).empty());
}

// Far apart displacements need no histogram as wide as their range.
TEST(MedianTranslation, HugeDisplacementsAreSafe) {
  EXPECT_EQ(medianOf({{1e30f, 2e30f}, {1, 3}, {2, 4}, {3, 5}, {4, 6}}), cv::Point2d(2, 4));
  EXPECT_EQ(medianOf({{3e38f, -3e38f}, {3e38f, -3e38f}}), cv::Point2d(3e38f, -3e38f));
  // Beside a huge negative one the small offsets vanish in single precision;
  // the result stays a number.
  const cv::Point2d m = medianOf({{-1e30f, -1e30f}, {1, 1}, {2, 2}});
  EXPECT_TRUE(std::isfinite(m.x) && std::isfinite(m.y));
}

}  // namespace
}  // namespace zr
