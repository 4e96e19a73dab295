#include "alignment/motion_estimation.h"

#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/motion_scene.h"
#include "support/test_util.h"

namespace zr {
namespace {

using test::sameBytes;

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


struct Estimate {
  cv::Mat H;
  std::vector<cv::Mat> refPyramid, curPyramid;
  Points inliers;
};

// estimateFrameMotion with the driver's settings; the inlier list starts with
// one sentinel that only a resulting homography replaces.
Estimate estimate(const cv::Mat& ref, const cv::Mat& cur) {
  Estimate e;
  e.inliers = {cv::Point2f(-7, -7)};
  e.H = estimateFrameMotion(ref, cur, e.refPyramid, e.curPyramid, e.inliers, 10, 30, 0.5);
  return e;
}

// Largest distance, over the frame's corners, between where two homographies send them.
double cornerError(const cv::Mat& H, const cv::Matx33d& truth, cv::Size size) {
  const std::vector<cv::Point2f> corners = {
      {0, 0}, {float(size.width), 0}, {0, float(size.height)}, {float(size.width), float(size.height)}};
  std::vector<cv::Point2f> got, expected;
  cv::perspectiveTransform(corners, got, H);
  cv::perspectiveTransform(corners, expected, cv::Mat(truth));
  double worst = 0;
  for (size_t i = 0; i < corners.size(); ++i) worst = std::max(worst, cv::norm(got[i] - expected[i]));
  return worst;
}

struct MotionCase {
  const char* name;
  cv::Size size;
  cv::Matx33d H;
  double tolerance;  // pixels at the frame's corners
};

void PrintTo(const MotionCase& c, std::ostream* os) { *os << c.name; }

class ParallelMotionEstimation : public test::OpenCvOnCallingThread<::testing::TestWithParam<MotionCase>> {};

// Frames of one scene related by a known homography: the estimate lands near
// it at every corner, its inliers are level-0 positions scaled to the frame,
// and a second run gives the same bytes. Tracking is to whole level-0 pixels:
// a shift by whole level-0 pixels comes out exact, other motion within a few
// full-resolution pixels (the driver's refinement does the rest).
TEST_P(ParallelMotionEstimation, RecoversAKnownHomography) {
  const MotionCase& c = GetParam();
  const test::FramePair frames = test::framePair(c.size, c.H, 17);
  const Estimate e = estimate(frames.ref, frames.cur);
  ASSERT_FALSE(e.H.empty());
  EXPECT_EQ(e.H.size(), cv::Size(3, 3));
  EXPECT_EQ(e.H.type(), CV_64F);
  EXPECT_LT(cornerError(e.H, c.H, c.size), c.tolerance);

  const int s = pyramidScale(std::min(c.size.width, c.size.height));
  EXPECT_GE(e.inliers.size(), 20u);
  for (const cv::Point2f& p : e.inliers) {
    EXPECT_EQ(std::fmod(p.x, float(s)), 0.0f) << p;
    EXPECT_EQ(std::fmod(p.y, float(s)), 0.0f) << p;
    EXPECT_TRUE(cv::Rect2f(0, 0, c.size.width, c.size.height).contains(p)) << p;
  }
  const Estimate again = estimate(frames.ref, frames.cur);
  EXPECT_TRUE(sameBytes(again.H, e.H));
  EXPECT_EQ(again.inliers, e.inliers);
}

const double kAngle = 0.01;
INSTANTIATE_TEST_SUITE_P(
    , ParallelMotionEstimation,
    ::testing::Values(MotionCase{"Shift6xMinus4At640x480", {640, 480}, {1, 0, 6, 0, 1, -4, 0, 0, 1}, 0.01},
                      MotionCase{"ShiftMinus7x5At300x240", {300, 240}, {1, 0, -7, 0, 1, 5, 0, 0, 1}, 0.01},
                      // Beyond level 0's reach (5 level pixels either way): the
                      // coarse medians must bring it there.
                      MotionCase{"Shift40xMinus24At640x480", {640, 480}, {1, 0, 40, 0, 1, -24, 0, 0, 1}, 0.01},
                      // 16 level-0 pixels at the corners, which no translation
                      // predicts: the level-1 scale must.
                      MotionCase{"Scale108PercentAboutTheCentreAt640x480",
                                 {640, 480},
                                 {1.08, 0, -0.08 * 320, 0, 1.08, -0.08 * 240, 0, 0, 1},
                                 3.0},
                      MotionCase{"RotationScaleTiltAt640x480",
                                 {640, 480},
                                 {1.01 * std::cos(kAngle), -std::sin(kAngle), 6, std::sin(kAngle),
                                  1.01 * std::cos(kAngle), -4, 2e-5, -1e-5, 1},
                                 3.0}),
    [](const auto& info) { return std::string(info.param.name); });

using ParallelMotionEstimationLevels = test::OpenCvOnCallingThread<>;

// Featureless frames of several sizes: the pyramid levels follow s from the
// shorter side, nothing is tracked, the result is empty and the inliers stay.
TEST_F(ParallelMotionEstimationLevels, LevelSizesFollowTheShorterSide) {
  const struct {
    cv::Size frame;
    cv::Size level0, level1, level2, level3;
  } cases[] = {
      {{300, 400}, {300, 400}, {150, 200}, {75, 100}, {37, 50}},
      {{301, 500}, {150, 250}, {75, 125}, {37, 62}, {18, 31}},
      {{1250, 1199}, {625, 599}, {312, 299}, {156, 149}, {78, 74}},
      {{1250, 1200}, {312, 300}, {156, 150}, {78, 75}, {39, 37}},
      {{4000, 3000}, {1000, 750}, {500, 375}, {250, 187}, {125, 93}},
  };
  for (const auto& c : cases) {
    const cv::Mat flat(c.frame, CV_8UC1, cv::Scalar(90));
    const Estimate e = estimate(flat, flat);
    EXPECT_TRUE(e.H.empty());
    EXPECT_EQ(e.inliers, Points{cv::Point2f(-7, -7)});
    ASSERT_EQ(e.refPyramid.size(), 4u);
    ASSERT_EQ(e.curPyramid.size(), 4u);
    const cv::Size sizes[] = {c.level0, c.level1, c.level2, c.level3};
    for (int k = 0; k < 4; ++k) {
      EXPECT_EQ(e.refPyramid[k].size(), sizes[k]) << c.frame << " level " << k;
      EXPECT_EQ(e.curPyramid[k].size(), sizes[k]) << c.frame << " level " << k;
    }
    if (c.level0 == c.frame) {
      EXPECT_EQ(e.refPyramid[0].data, flat.data);
    }
  }
}

// Planes of different sizes never reach the pyramid jobs, which would read
// the current frame with the reference's rows.
TEST_F(ParallelMotionEstimationLevels, DifferentSizesGiveNoEstimate) {
  const cv::Mat ref = test::texturedScene(cv::Size(320, 240), 1);
  const cv::Mat cur = test::texturedScene(cv::Size(320, 120), 1);
  for (const auto& [a, b] : {std::pair(ref, cur), std::pair(cur, ref)}) {
    const Estimate e = estimate(a, b);
    EXPECT_TRUE(e.H.empty());
    EXPECT_EQ(e.inliers, Points{cv::Point2f(-7, -7)});
    for (const cv::Mat& level : e.refPyramid) EXPECT_TRUE(level.empty());
  }
}

// Frames too small for four non-empty levels give no estimate and touch no
// memory outside them; 8 x 8 is the smallest that builds the pyramid.
TEST_F(ParallelMotionEstimationLevels, TinyFramesGiveNoEstimate) {
  for (const cv::Size size : {cv::Size(0, 0), cv::Size(1, 1), cv::Size(7, 100), cv::Size(100, 7), cv::Size(8, 8),
                              cv::Size(9, 300)}) {
    const cv::Mat ref = size.area() ? test::randomMat(size.height, size.width, CV_8UC1, 3) : cv::Mat();
    const cv::Mat cur = size.area() ? test::randomMat(size.height, size.width, CV_8UC1, 4) : cv::Mat();
    const Estimate e = estimate(ref, cur);
    EXPECT_TRUE(e.H.empty()) << size;
    EXPECT_EQ(e.inliers, Points{cv::Point2f(-7, -7)}) << size;
    EXPECT_EQ(e.refPyramid[3].empty(), size.width < 8 || size.height < 8) << size;
  }
}

// Pyramid vectors kept from a call whose level 0 was the frame itself: the
// next call's shrink gets a buffer of its own instead of writing into that frame.
TEST_F(ParallelMotionEstimationLevels, LevelOverAnEarlierFrameIsNotWrittenInto) {
  const cv::Mat small = test::texturedScene(cv::Size(200, 200), 5);
  const cv::Mat smallCopy = small.clone();
  std::vector<cv::Mat> refPyramid, curPyramid;
  Points inliers;
  estimateFrameMotion(small, small, refPyramid, curPyramid, inliers, 10, 30, 0.5);
  ASSERT_EQ(refPyramid[0].data, small.data);
  const cv::Mat large = test::texturedScene(cv::Size(400, 400), 6);
  estimateFrameMotion(large, large, refPyramid, curPyramid, inliers, 10, 30, 0.5);
  EXPECT_NE(refPyramid[0].data, small.data);
  EXPECT_NE(curPyramid[0].data, small.data);
  EXPECT_TRUE(sameBytes(small, smallCopy));
  EXPECT_EQ(refPyramid[0].size(), cv::Size(200, 200));
}

}  // namespace
}  // namespace zr
