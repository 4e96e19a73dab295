#include "alignment/frame_alignment.h"

#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "alignment/motion_estimation.h"
#include "alignment/ransac_homography.h"
#include "common/plane_wrap.h"
#include "support/motion_scene.h"
#include "support/test_util.h"

namespace zr {
namespace {

using test::sameBytes;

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
// nowhere near their place; it must not pass as a displacement of 0. (A w
// that is not a number sends a corner to (0, 0), far from most corners; a
// shift that is not a number keeps w and gives every corner NaN coordinates.)
TEST(HomographyPlausibility, CornersThatAreNotNumbersFail) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  cv::Mat allNan(3, 3, CV_64F, cv::Scalar(nan));
  EXPECT_FALSE(isHomographyPlausible(allNan, cv::Size(640, 480), 10.0));
  cv::Mat oneNan = cv::Mat::eye(3, 3, CV_64F);
  oneNan.at<double>(2, 0) = nan;
  EXPECT_FALSE(isHomographyPlausible(oneNan, cv::Size(640, 480), 10.0));
  EXPECT_FALSE(isHomographyPlausible(translation(inf, 0), cv::Size(640, 480), 10.0));
  EXPECT_FALSE(isHomographyPlausible(translation(nan, 0), cv::Size(640, 480), 10.0));
  EXPECT_FALSE(isHomographyPlausible(translation(0, nan), cv::Size(640, 480), 10.0));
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


double meanAbsDiff(const cv::Mat& a, const cv::Mat& b) { return cv::norm(a, b, cv::NORM_L1) / double(a.total()); }

// An NV21 frame: luma and a chroma plane of half size, each with its own
// padded stride, as the caller's buffers come.
struct Frame {
  std::vector<uint8_t> yBuffer, vuBuffer;
  cv::Mat Y, VU;
  Frame(const cv::Mat& luma, const cv::Mat& chroma) {
    const int w = luma.cols, h = luma.rows, yStride = w + 24, vuStride = 2 * (w / 2) + 40;
    yBuffer.assign(size_t(yStride) * h, 0xA5);
    vuBuffer.assign(size_t(vuStride) * (h / 2), 0x5A);
    Y = wrapPlane(h, w, CV_8UC1, yBuffer.data(), yStride);
    VU = wrapPlane(h / 2, w / 2, CV_8UC2, vuBuffer.data(), vuStride);
    luma.copyTo(Y);
    chroma.copyTo(VU);
  }
  explicit Frame(cv::Size size) : Frame(cv::Mat(size, CV_8UC1, cv::Scalar(0)), cv::Mat(size / 2, CV_8UC2, cv::Scalar(0, 0))) {}
};

struct Aligned {
  int result;
  cv::Rect rect;
};

// Aligns cur onto ref into out; the output headers must stay on out's planes.
Aligned align(const cv::Mat& refY, const Frame& cur, Frame& out) {
  const uchar* y = out.Y.data;
  const uchar* vu = out.VU.data;
  int rect[4] = {-1, -1, -1, -1};
  const int result = alignFrameToReference(refY, cur.Y, cur.VU, out.Y, out.VU, rect);
  EXPECT_EQ(out.Y.data, y);
  EXPECT_EQ(out.VU.data, vu);
  return {result, cv::Rect(rect[0], rect[1], rect[2], rect[3])};
}

cv::Mat chromaOf(cv::Size size, uint32_t seed) { return test::randomMat(size.height / 2, size.width / 2, CV_8UC2, seed); }

using ParallelFrameAlignment = test::OpenCvOnCallingThread<>;

// Identical frames: warped through an estimate close to identity, so the
// output is the frame as the warp renders an unmoved pixel ((p x 254) >> 8).
TEST_F(ParallelFrameAlignment, IdenticalFramesWarpNearIdentity) {
  const cv::Size size(640, 480);
  const cv::Mat ref = test::texturedScene(size, 21);
  const Frame cur(ref, chromaOf(size, 2));
  Frame out(size);
  const Aligned a = align(ref, cur, out);
  EXPECT_EQ(a.result, 1);
  EXPECT_EQ(a.rect.tl(), cv::Point(0, 0));
  EXPECT_GE(a.rect.width, size.width - 2);
  EXPECT_LE(a.rect.width, size.width - 1);
  EXPECT_GE(a.rect.height, size.height - 2);
  EXPECT_LE(a.rect.height, size.height - 1);
  cv::Mat dimmed;
  ref.convertTo(dimmed, CV_8U, 254.0 / 256.0);
  EXPECT_LT(meanAbsDiff(out.Y(cv::Rect(0, 0, 600, 440)), dimmed(cv::Rect(0, 0, 600, 440))), 1.0);
  EXPECT_LT(cv::countNonZero(out.VU.reshape(1) != cur.VU.reshape(1)), int(out.VU.total() / 100));
}

// The current frame is the reference moved right by 5 and down by 3: the
// output matches the reference inside the rectangle, about (0, 0, W - 6, H - 4).
TEST_F(ParallelFrameAlignment, ShiftedFrameIsBroughtBack) {
  const cv::Size size(640, 480);
  const test::FramePair frames = test::framePair(size, cv::Matx33d(1, 0, 5, 0, 1, 3, 0, 0, 1), 22);
  const Frame cur(frames.cur, chromaOf(size, 3));
  Frame out(size);
  const Aligned a = align(frames.ref, cur, out);
  ASSERT_EQ(a.result, 1);
  EXPECT_EQ(a.rect.tl(), cv::Point(0, 0));
  EXPECT_NEAR(a.rect.width, size.width - 6, 1);
  EXPECT_NEAR(a.rect.height, size.height - 4, 1);
  const cv::Rect inside(0, 0, a.rect.width - 1, a.rect.height - 1);
  EXPECT_LT(meanAbsDiff(out.Y(inside), frames.ref(inside)), 3.0);
  EXPECT_GT(meanAbsDiff(cur.Y(inside), frames.ref(inside)), 20.0);
  // Below and right of the rectangle the source lies outside: fill 0.
  EXPECT_EQ(cv::countNonZero(out.Y(cv::Rect(size.width - 4, 0, 4, size.height))), 0);
}

// Every way to the copy path: output = input, whole frame, result 0.
TEST_F(ParallelFrameAlignment, UnalignableFramesAreCopied) {
  const cv::Size size(640, 480);
  const cv::Mat scene = test::texturedScene(size, 23);
  const cv::Mat flat(size, CV_8UC1, cv::Scalar(128));
  const test::FramePair farShift = test::framePair(size, cv::Matx33d(1, 0, 66, 0, 1, 0, 0, 0, 1), 24, 96);
  const struct {
    const char* what;
    cv::Mat ref, cur;
  } cases[] = {
      {"featureless current", scene, flat},
      {"featureless reference", flat, scene},
      // 66 pixels is 10.3 % of the larger side.
      {"shift over 10 %", farShift.ref, farShift.cur},
      {"reference of another size", test::texturedScene(cv::Size(640, 360), 23), scene},
  };
  for (const auto& c : cases) {
    const Frame cur(c.cur, chromaOf(size, 4));
    Frame out(size);
    const Aligned a = align(c.ref, cur, out);
    EXPECT_EQ(a.result, 0) << c.what;
    EXPECT_EQ(a.rect, cv::Rect(0, 0, size.width, size.height)) << c.what;
    EXPECT_TRUE(sameBytes(out.Y, cur.Y)) << c.what;
    EXPECT_TRUE(sameBytes(out.VU, cur.VU)) << c.what;
  }
}

// The coarse levels see the motion, full resolution does not: the current
// frame is the scene moved by (4, 2) plus a +-90 checkerboard, which cancels
// in every 2 x 2 sum, so level 0 (s = 2) is the moved scene's; at full
// resolution the checkerboard drowns every patch's correlation. The estimate
// is plausible and has the inliers to refine; the refinement tracks nothing;
// the unrefined estimate is not used: the frame is copied.
TEST_F(ParallelFrameAlignment, AnEstimateWhoseRefinementFailsIsNotUsed) {
  const cv::Size size(640, 480);
  const int margin = 8;
  // Grey levels 90 to 165 take the checkerboard without clipping.
  cv::Mat scene;
  test::texturedScene(size + cv::Size(2 * margin, 2 * margin), 25).convertTo(scene, CV_8U, 75.0 / 255.0, 90);
  const cv::Mat ref = scene(cv::Rect(cv::Point(margin, margin), size)).clone();
  cv::Mat cur = scene(cv::Rect(cv::Point(margin - 4, margin - 2), size)).clone();
  for (int y = 0; y < size.height; ++y)
    for (int x = 0; x < size.width; ++x) cur.at<uint8_t>(y, x) += (x + y) % 2 ? 90 : -90;

  std::vector<cv::Mat> refPyramid, curPyramid;
  std::vector<cv::Point2f> inliers;
  cv::Mat H = estimateFrameMotion(ref, cur, refPyramid, curPyramid, inliers, 10, 30, 0.5);
  ASSERT_TRUE(isHomographyPlausible(H, size, 10.0));
  ASSERT_GE(inliers.size(), 20u);
  EXPECT_LT(cv::norm(H, translation(4, 2), cv::NORM_INF), 0.05) << H;
  cv::Mat refined;
  refineHomography(ref, cur, H, inliers, refined);
  ASSERT_FALSE(isHomographyPlausible(refined, size, 10.0)) << refined;

  const Frame current(cur, chromaOf(size, 8));
  Frame out(size);
  const Aligned a = align(ref, current, out);
  EXPECT_EQ(a.result, 0);
  EXPECT_EQ(a.rect, cv::Rect(0, 0, size.width, size.height));
  EXPECT_TRUE(sameBytes(out.Y, current.Y));
  EXPECT_TRUE(sameBytes(out.VU, current.VU));
}

TEST_F(ParallelFrameAlignment, TinyFramesAreCopied) {
  for (const cv::Size size : {cv::Size(2, 2), cv::Size(6, 6), cv::Size(7, 64), cv::Size(64, 7)}) {
    const Frame cur(test::randomMat(size.height, size.width, CV_8UC1, 5), chromaOf(size, 6));
    Frame out(size);
    const Aligned a = align(cur.Y.clone(), cur, out);
    EXPECT_EQ(a.result, 0) << size;
    EXPECT_EQ(a.rect, cv::Rect(cv::Point(0, 0), size)) << size;
    EXPECT_TRUE(sameBytes(out.Y, cur.Y)) << size;
  }
}

// Isolated dark squares on a bright ground (so that they keep their contrast
// through the equalisation), one per grid cell of level 0 (300 x 300: s = 1,
// cells of 10 from (3, 3)), moved by (2, 1): every square gives one inlier.
// 19 are one too few to refine, and the frame is copied; 20 are refined and warped.
TEST_F(ParallelFrameAlignment, RefinesFromTwentyInliers) {
  const cv::Size size(300, 300);
  for (const int squares : {19, 20}) {
    cv::Mat ref(size, CV_8UC1, cv::Scalar(230)), cur(size, CV_8UC1, cv::Scalar(230));
    for (int i = 0; i < squares; ++i) {
      const cv::Point cell(2 + 5 * (i % 5), 2 + 5 * (i / 5));  // cells 50 pixels apart
      const cv::Rect square(3 + 10 * cell.x + 3, 3 + 10 * cell.y + 3, 4, 4);
      ref(square).setTo(10 + i);
      cur(square + cv::Point(2, 1)).setTo(10 + i);
    }
    std::vector<cv::Mat> refPyramid, curPyramid;
    std::vector<cv::Point2f> inliers;
    ASSERT_FALSE(estimateFrameMotion(ref, cur, refPyramid, curPyramid, inliers, 10, 30, 0.5).empty());
    ASSERT_EQ(inliers.size(), size_t(squares));

    const Frame current(cur, chromaOf(size, 7));
    Frame out(size);
    const Aligned a = align(ref, current, out);
    EXPECT_EQ(a.result, squares >= 20 ? 1 : 0) << squares;
    if (a.result == 1) {
      EXPECT_EQ(a.rect.tl(), cv::Point(0, 0));
      EXPECT_NEAR(a.rect.width, size.width - 3, 1);
      EXPECT_NEAR(a.rect.height, size.height - 2, 1);
    } else {
      EXPECT_TRUE(sameBytes(out.Y, current.Y));
    }
  }
}

}  // namespace
}  // namespace zr
