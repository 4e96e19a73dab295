/*
 * Checks structureTensorAt against a slow reference that recomputes the full weighted sums for
 * each of the 25 candidates around a start position. The tests go through refined(), which turns
 * the return code and output coordinates into an optional point, so results compare directly with
 * referenceAt(). Pictures with many features cover the general case; small hand-made images pin
 * down ties, edges, the border and refused arguments.
 */
#include "alignment/corner_refine.h"

#include <cstdint>
#include <optional>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "support/test_util.h"

namespace zr {
namespace {

using Position = std::optional<cv::Point>;

// The response at every candidate from the whole 5x5 weighted sums.
Position referenceAt(const cv::Mat& image, int x, int y) {
  const auto I = [&](int c, int r) { return int{image.at<uint8_t>(r, c)}; };
  const int weight[5] = {1, 4, 6, 4, 1};
  // Starting at -1 lets a response of 0 win but no negative one, so an image area with only
  // negative responses yields no position.
  int32_t bestR = -1;
  Position best;
  for (int j = -2; j <= 2; ++j) {
    for (int i = -2; i <= 2; ++i) {
      int32_t sxx = 0, syy = 0, sxy = 0;
      for (int a = -2; a <= 2; ++a) {
        for (int b = -2; b <= 2; ++b) {
          const int c = x + i + b, r = y + j + a;
          // The shift rounds down: a difference of 255 gives 127 but -255 gives -128, so a square
          // can reach 16384.
          const int gx = (I(c - 1, r) - I(c + 1, r)) >> 1;
          const int gy = (I(c, r - 1) - I(c, r + 1)) >> 1;
          const int w = weight[a + 2] * weight[b + 2];
          sxx += w * gx * gx;
          syy += w * gy * gy;
          sxy += w * gx * gy;
        }
      }
      // The weights add up to 256, so the shift brings each sum back to at most 16384. Shifting
      // before the products keeps them in 32 bits: (16384 + 16384)^2 is 2^30. It also drops
      // fractions, so a later shift would give other responses.
      sxx >>= 8;
      syy >>= 8;
      sxy >>= 8;
      const int32_t R = sxx * syy - sxy * sxy - (((sxx + syy) * (sxx + syy)) >> 4);
      // Strictly greater: on a tie the earlier candidate stays, scanning row by row from the top
      // left.
      if (R > bestR) {
        bestR = R;
        best = cv::Point(x + i, y + j);
      }
    }
  }
  return best;
}

// Both a refused position and one without a corner come back as nullopt. The two marker values
// prove that a return of 0 leaves the outputs unwritten.
Position refined(const cv::Mat& image, uint32_t x, uint32_t y, uint32_t stride) {
  uint32_t ox = 0xDEAD, oy = 0xBEEF;
  const int ok = structureTensorAt(image.data, image.cols, image.rows, stride, x, y, &ox, &oy);
  if (ok == 0) {
    EXPECT_EQ(ox, 0xDEADu);
    EXPECT_EQ(oy, 0xBEEFu);
    return std::nullopt;
  }
  EXPECT_EQ(ok, 1);
  return cv::Point(static_cast<int>(ox), static_cast<int>(oy));
}

// Every position the function accepts, on pictures that have edges, corners,
// flat areas and noise, in a buffer wider than the image.
TEST(StructureTensor, MatchesTheWholeWindowSumsEverywhere) {
  cv::Mat noise = test::randomMat(48, 64, CV_8UC1, 1);
  cv::Mat smooth;
  cv::GaussianBlur(noise, smooth, cv::Size(0, 0), 1.5);
  cv::Mat shapes(48, 64, CV_8UC1, cv::Scalar(30));
  cv::rectangle(shapes, cv::Rect(10, 12, 20, 15), cv::Scalar(255), cv::FILLED);
  cv::circle(shapes, cv::Point(45, 30), 9, cv::Scalar(0), cv::FILLED);
  cv::line(shapes, cv::Point(0, 47), cv::Point(63, 5), cv::Scalar(200), 2);
  for (const cv::Mat& picture : {noise, smooth, shapes}) {
    // The 13 extra columns hold 255, so stepping rows by the width instead of the stride would
    // change the results.
    cv::Mat buffer(picture.rows, picture.cols + 13, CV_8UC1, cv::Scalar(255));
    cv::Mat image = buffer.colRange(0, picture.cols);
    picture.copyTo(image);
    int found = 0;
    // A candidate lies up to 2 pixels away, its window reaches 2 further and the gradient 1 more.
    // That makes 5 pixels on each side, hence x >= 5 and x + 6 <= cols.
    for (int y = 5; y + 6 <= image.rows; ++y) {
      for (int x = 5; x + 6 <= image.cols; ++x) {
        const Position got = refined(image, x, y, static_cast<uint32_t>(buffer.step));
        ASSERT_EQ(got, referenceAt(image, x, y)) << "at " << x << ", " << y;
        if (got) {
          ++found;
          EXPECT_LE(std::abs(got->x - x), 2);
          EXPECT_LE(std::abs(got->y - y), 2);
        }
      }
    }
    // Without this, a picture on which both sides find nothing would pass unnoticed.
    EXPECT_GT(found, 0);
  }
}

TEST(StructureTensor, UniformPixelsGiveTheFirstCandidate) {
  const cv::Mat flat(20, 20, CV_8UC1, cv::Scalar(90));
  // All responses are 0, so the first candidate wins: (9 - 2, 11 - 2) = (7, 9).
  EXPECT_EQ(refined(flat, 9, 11, 0), cv::Point(7, 9));
}

// A vertical step of 255 levels: gy = 0, so every response is -(Sxx^2 >> 4).
TEST(StructureTensor, AStraightEdgeHasNoCorner) {
  cv::Mat edge(20, 20, CV_8UC1, cv::Scalar(0));
  edge.colRange(10, 20).setTo(255);
  // Even the candidate furthest from the step, x = 12, has Sxx = 1024 and so a response of -65536.
  EXPECT_EQ(refined(edge, 10, 10, 0), std::nullopt);
}

// The corner of a bright square: products reach 16384 and column sums 262144.
TEST(StructureTensor, AFullStepCornerIsFound) {
  cv::Mat corner(24, 24, CV_8UC1, cv::Scalar(0));
  corner(cv::Rect(12, 12, 12, 12)).setTo(255);
  const Position got = refined(corner, 13, 10, 0);
  ASSERT_TRUE(got);
  EXPECT_EQ(got, referenceAt(corner, 13, 10));
}

TEST(StructureTensor, KeepsItsBorder) {
  const cv::Mat image = test::randomMat(30, 40, CV_8UC1, 2);
  struct Case {
    uint32_t x, y;
    bool accepted;
  };
  const Case cases[] = {
      {4, 10, false},  {10, 4, false}, {5, 5, true},   {34, 10, true},
      {35, 10, false}, {10, 24, true}, {10, 25, false},
      // x + 6 wraps around to a small number here.
      {UINT32_MAX - 2, 10, false}, {10, UINT32_MAX - 2, false}, {UINT32_MAX, UINT32_MAX, false}};
  for (const Case& c : cases) {
    // An accepted position may still have only negative responses.
    if (c.accepted) {
      EXPECT_EQ(refined(image, c.x, c.y, 0), referenceAt(image, c.x, c.y)) << c.x << ", " << c.y;
    } else {
      EXPECT_EQ(refined(image, c.x, c.y, 0), std::nullopt) << c.x << ", " << c.y;
    }
  }
  // A wider row stride does not widen the accepted range.
  cv::Mat buffer(30, 64, CV_8UC1, cv::Scalar(0));
  image.copyTo(buffer.colRange(0, 40));
  uint32_t ox, oy;
  // 35 + 6 = 41 would fit the stride of 64 but exceeds the width of 40.
  EXPECT_EQ(structureTensorAt(buffer.data, 40, 30, 64, 35, 10, &ox, &oy), 0);
}

TEST(StructureTensor, RejectsBadArguments) {
  const cv::Mat image(30, 40, CV_8UC1, cv::Scalar(0));
  uint32_t ox = 7, oy = 7;
  EXPECT_EQ(structureTensorAt(nullptr, 40, 30, 0, 10, 10, &ox, &oy), 0);
  EXPECT_EQ(structureTensorAt(image.data, 40, 30, 0, 10, 10, nullptr, &oy), 0);
  EXPECT_EQ(structureTensorAt(image.data, 40, 30, 0, 10, 10, &ox, nullptr), 0);
  EXPECT_EQ(structureTensorAt(image.data, 0, 30, 0, 10, 10, &ox, &oy), 0);
  EXPECT_EQ(structureTensorAt(image.data, 40, 0, 0, 10, 10, &ox, &oy), 0);
  EXPECT_EQ(structureTensorAt(image.data, 40, 30, 39, 10, 10, &ox, &oy), 0);
  EXPECT_EQ(ox, 7u);
  EXPECT_EQ(oy, 7u);
  // The same call with a stride equal to the width succeeds, so the refusal above came from 39
  // being less than 40.
  EXPECT_EQ(structureTensorAt(image.data, 40, 30, 40, 10, 10, &ox, &oy), 1);
}

}  // namespace
}  // namespace zr
