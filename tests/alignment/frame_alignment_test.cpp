#include "alignment/frame_alignment.h"

#include <limits>
#include <vector>

#include <gtest/gtest.h>

namespace zr {
namespace {

cv::Mat translation(double tx, double ty) { return (cv::Mat_<double>(3, 3) << 1, 0, tx, 0, 1, ty, 0, 0, 1); }

cv::Mat scaling(double s) { return (cv::Mat_<double>(3, 3) << s, 0, 0, 0, s, 0, 0, 0, 1); }

TEST(HomographyPlausibility, LimitIsAStrictPercentOfTheLargerSide) {
  const cv::Size size(640, 480);
  const struct {
    const char* what;
    cv::Mat H;
    bool plausible;
  } cases[] = {
      {"identity", cv::Mat::eye(3, 3, CV_64F), true},
      {"shift 63.9", translation(63.9, 0), true},
      {"shift 64 = 10 %", translation(0, 64), false},
      {"shift (38.4, 51.2) = 10 %", translation(38.4, 51.2), false},
      // Corner (640, 480) moves by 0.0999 x 800 = 79.9 pixels, 12.5 % of 640.
      {"scale 1.0999", scaling(1.0999), false},
      {"scale 1.0799", scaling(1.0799), true},
      {"empty", cv::Mat(), false},
      {"zero matrix", cv::Mat::zeros(3, 3, CV_64F), false},
  };
  for (const auto& c : cases) EXPECT_EQ(isHomographyPlausible(c.H, size, 10.0), c.plausible) << c.what;
}

// A matrix whose corners map to positions that are not numbers moves them
// nowhere near their place; it must not pass as a displacement of 0.
TEST(HomographyPlausibility, CornersThatAreNotNumbersFail) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  cv::Mat allNan(3, 3, CV_64F, cv::Scalar(nan));
  EXPECT_FALSE(isHomographyPlausible(allNan, cv::Size(640, 480), 10.0));
  cv::Mat oneNan = cv::Mat::eye(3, 3, CV_64F);
  oneNan.at<double>(2, 0) = nan;
  EXPECT_FALSE(isHomographyPlausible(oneNan, cv::Size(640, 480), 10.0));
  EXPECT_FALSE(isHomographyPlausible(translation(inf, 0), cv::Size(640, 480), 10.0));
}

TEST(HomographyPlausibility, FrameWithoutPixelsFails) {
  EXPECT_FALSE(isHomographyPlausible(cv::Mat::eye(3, 3, CV_64F), cv::Size(0, 0), 10.0));
}

TEST(WarpedValidRect, WorkedRectangles) {
  const cv::Rect frame(0, 0, 640, 480);
  const struct {
    const char* what;
    cv::Mat H;
    int invert;
    cv::Rect expected;
  } cases[] = {
      {"identity", cv::Mat::eye(3, 3, CV_64F), 1, {0, 0, 639, 479}},
      // The current frame's corners go back by (5, 3) into the output.
      {"shift (5, 3) inverted", translation(5, 3), 1, {-5, -3, 639, 479}},
      {"shift (5, 3)", translation(5, 3), 0, {5, 3, 639, 479}},
      // (639, 479) / 2 = (319.5, 239.5), truncated.
      {"half size", scaling(0.5), 0, {0, 0, 319, 239}},
      {"half size inverted", scaling(2.0), 1, {0, 0, 319, 239}},
      {"shift (-2.5, 1.5), truncated toward 0", translation(-2.5, 1.5), 0, {-2, 1, 638, 479}},
  };
  for (const auto& c : cases) EXPECT_EQ(computeWarpedValidRect(frame, c.H, c.invert), c.expected) << c.what;
  EXPECT_EQ(computeWarpedValidRect(frame, translation(5, 3), 1) & frame, cv::Rect(0, 0, 634, 476));
}

TEST(WarpedValidRect, UnusableMatricesLeaveTheRectangle) {
  const cv::Rect rect(3, 4, 100, 50);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  EXPECT_EQ(computeWarpedValidRect(rect, cv::Mat(), 1), rect);
  EXPECT_EQ(computeWarpedValidRect(rect, cv::Mat::zeros(3, 3, CV_64F), 1), rect);
  for (const cv::Mat& H : {translation(nan, 0), translation(inf, 0), cv::Mat(3, 3, CV_64F, cv::Scalar(nan))}) {
    EXPECT_EQ(computeWarpedValidRect(rect, H, 0), rect) << H;
    EXPECT_EQ(computeWarpedValidRect(rect, H, 1), rect) << H;
  }
}

// Corners mapped beyond the int range are clamped before the conversion, so
// the box stays representable and meets the frame where it should.
TEST(WarpedValidRect, HugeCornersAreClamped) {
  const cv::Rect frame(0, 0, 640, 480);
  const int limit = 1 << 30;
  EXPECT_EQ(computeWarpedValidRect(frame, scaling(1e12), 0), cv::Rect(0, 0, limit - 1, limit - 1));
  EXPECT_EQ(computeWarpedValidRect(frame, scaling(-1e12), 0), cv::Rect(-limit, -limit, limit, limit));
  EXPECT_EQ(computeWarpedValidRect(frame, translation(-1e15, 2e15), 0), cv::Rect(-limit, limit - 1, 0, 0));
  EXPECT_EQ(computeWarpedValidRect(frame, scaling(1e12), 0) & frame, frame);
}

}  // namespace
}  // namespace zr
