#include "alignment/sharpness.h"

#include <cstdint>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "anti_shaking.h"
#include "support/death_test.h"
#include "support/test_util.h"

namespace zr {
namespace {

constexpr int kBand = kSharpnessBand;
constexpr int kStep = kSharpnessStep;

// One-pixel vertical stripes, 0 and 255.
cv::Mat stripes(int rows, int cols) {
  cv::Mat m(rows, cols, CV_8UC1);
  for (int x = 0; x < cols; ++x) m.col(x).setTo(x % 2 ? 255 : 0);
  return m;
}

// The score from the exact integer sums of squared differences.
double exactScore(const cv::Mat& image, int band, int step) {
  int64_t sum = 0;
  for (int64_t y = 0; y + band < image.rows; y += step) {
    for (int r = static_cast<int>(y); r < y + band - 1; ++r) {
      for (int x = 0; x + 1 < image.cols; ++x) {
        const int v = image.at<uint8_t>(r, x);
        const int dh = image.at<uint8_t>(r, x + 1) - v;
        const int dv = image.at<uint8_t>(r + 1, x) - v;
        sum += dh * dh + dv * dv;
      }
    }
  }
  return static_cast<double>(step) * static_cast<double>(sum) / (band - 1) / image.cols /
         image.rows;
}

// The bands through absdiff images and their norms.
double absdiffNormScore(const cv::Mat& image, int band, int step) {
  double sum = 0.0;
  const int w = image.cols - 1;
  for (int y = 0; y + band < image.rows; y += step) {
    cv::Mat dH, dV;
    const cv::Mat base = image(cv::Rect(0, y, w, band - 1));
    cv::absdiff(base, image(cv::Rect(1, y, w, band - 1)), dH);
    cv::absdiff(base, image(cv::Rect(0, y + 1, w, band - 1)), dV);
    const double nH = cv::norm(dH, cv::NORM_L2), nV = cv::norm(dV, cv::NORM_L2);
    sum += nH * nH + nV * nV;
  }
  return static_cast<double>(step) * sum / (band - 1) / image.cols / image.rows;
}

// The row kernel against its element loop for every short length, a long
// row, and one long enough (alternating 0 and 255, the largest squares) to
// overflow 32-bit lanes unless the sums are widened in time.
TEST(Sharpness, DifferenceSquaresNeonMatchesScalar) {
  std::vector<uint32_t> lengths;
  for (uint32_t n = 0; n <= 64; ++n) lengths.push_back(n);
  lengths.push_back(3999);
  lengths.push_back(300001);
  for (const uint32_t n : lengths) {
    for (const bool extreme : {false, true}) {
      std::vector<uint8_t> row = test::randomBytes(n + 1, n), below = test::randomBytes(n, n + 7);
      if (extreme) {
        for (uint32_t x = 0; x <= n; ++x) row[x] = x % 2 ? 255 : 0;
        for (uint32_t x = 0; x < n; ++x) below[x] = x % 2 ? 0 : 255;
      }
      uint64_t h = 3, v = 5, hScalar = 3, vScalar = 5;  // added to, not set
      addDifferenceSquares(row.data(), below.data(), n, h, v);
      addDifferenceSquaresScalar(row.data(), below.data(), n, hScalar, vScalar);
      ASSERT_EQ(h, hScalar) << n << (extreme ? " extreme" : "");
      ASSERT_EQ(v, vScalar) << n << (extreme ? " extreme" : "");
      if (extreme) {
        ASSERT_EQ(h, 3 + uint64_t{n} * 255 * 255);
      }
    }
  }
}

TEST(Sharpness, StripesScoreByTheBandsTaken) {
  struct Case {
    int rows, cols, bands;
  };
  // 176 rows: the band at row 160 would end on the last row.
  const Case cases[] = {{17, 64, 1}, {176, 64, 1}, {177, 64, 2}, {336, 33, 2}, {337, 33, 3},
                        {480, 640, 3}};
  for (const Case& c : cases) {
    const double want = 160.0 * c.bands * 255 * 255 * (c.cols - 1) / (c.cols * c.rows);
    EXPECT_NEAR(computeSharpness(stripes(c.rows, c.cols), kBand, kStep), want, want * 1e-12)
        << c.rows << " x " << c.cols;
  }
}

TEST(Sharpness, ImagesNoTallerThanABandScoreZero) {
  for (int rows : {1, 10, 16}) EXPECT_EQ(computeSharpness(stripes(rows, 40), kBand, kStep), 0.0);
  // No rows at all: no band either, not 0 / 0.
  EXPECT_EQ(computeSharpness(cv::Mat(0, 40, CV_8UC1), kBand, kStep), 0.0);
  EXPECT_EQ(computeSharpness(cv::Mat(0, 40, CV_8UC1), 2, 1), 0.0);
}

TEST(Sharpness, ConstantImageScoresZero) {
  EXPECT_EQ(computeSharpness(cv::Mat(480, 640, CV_8UC1, cv::Scalar(77)), kBand, kStep), 0.0);
}

TEST(Sharpness, RandomImagesMatchTheExactSumsAndTheAbsdiffBands) {
  const cv::Size sizes[] = {{640, 480}, {101, 333}, {2, 200}, {37, 17}};
  for (const cv::Size& s : sizes) {
    const cv::Mat image = test::randomMat(s.height, s.width, CV_8UC1, s.area());
    for (const auto& [band, step] : {std::pair{kBand, kStep}, std::pair{2, 1}, std::pair{5, 3}}) {
      const double got = computeSharpness(image, band, step);
      const double exact = exactScore(image, band, step);
      EXPECT_NEAR(got, exact, exact * 1e-12) << s << " band " << band << " step " << step;
      EXPECT_EQ(got, absdiffNormScore(image, band, step)) << s;
    }
  }
}

TEST(Sharpness, ViewsWithARowStrideScoreAsPackedCopies) {
  cv::Mat buffer = test::randomMat(300, 700, CV_8UC1, 5);
  const cv::Mat view = buffer(cv::Rect(3, 7, 640, 290));
  EXPECT_EQ(computeSharpness(view, kBand, kStep), computeSharpness(view.clone(), kBand, kStep));
}

// band 1 would divide by zero, band 0 or a step of 0 or less would never end.
TEST(Sharpness, UnusableBandsAndStepsScoreZero) {
  const cv::Mat image = test::randomMat(200, 50, CV_8UC1, 9);
  for (const auto& [band, step] :
       {std::pair{1, 160}, std::pair{0, 160}, std::pair{-3, 160}, std::pair{16, 0},
        std::pair{16, -160}}) {
    EXPECT_EQ(computeSharpness(image, band, step), 0.0) << band << " " << step;
  }
  // A step too large for the next row number: one band, no overflow.
  const double exact = exactScore(image, kBand, INT32_MAX);
  EXPECT_NEAR(computeSharpness(image, kBand, INT32_MAX), exact, exact * 1e-12);
}

TEST(Sharpness, ImagesNarrowerThanTwoColumnsScoreZero) {
  std::vector<uint8_t> plane(200 * 4, 200);
  for (uint32_t width : {0u, 1u}) {
    const uint8_t* planes[] = {plane.data()};
    EXPECT_EQ(computeSharpness(cv::Mat(200, width, CV_8UC1, plane.data()), kBand, kStep), 0.0);
    EXPECT_EQ(antiShaking_selectSharpestFrame(planes, nullptr, 1, 0, 0, width, 200), 0);
  }
}

class RankBySharpness : public ::testing::Test {
 protected:
  // Blurred copies of one random picture: the more blur, the lower the score.
  void SetUp() override {
    const cv::Mat sharp = test::randomMat(480, 640, CV_8UC1, 11);
    cv::Mat soft, softer;
    cv::GaussianBlur(sharp, soft, cv::Size(0, 0), 1.0);
    cv::GaussianBlur(sharp, softer, cv::Size(0, 0), 3.0);
    images = {softer, sharp, soft};
  }
  std::vector<cv::Mat> images;
};

TEST_F(RankBySharpness, OrdersSharpestFirstAndReturnsNegatedScores) {
  std::vector<uint32_t> order = {9, 9, 9, 9, 9};
  const std::vector<double> scores = rankBySharpness(images, order, kBand, kStep);
  EXPECT_EQ(order, (std::vector<uint32_t>{1, 2, 0}));
  ASSERT_EQ(scores.size(), 3u);
  for (size_t i = 0; i < images.size(); ++i)
    EXPECT_EQ(scores[i], -computeSharpness(images[i], kBand, kStep));
}

// An image without rows scores 0 and ranks last; a score that is not a number
// would compare with nothing and leave the order as it comes.
TEST_F(RankBySharpness, AnImageWithoutRowsRanksLast) {
  images.insert(images.begin() + 1, cv::Mat(0, 640, CV_8UC1));
  std::vector<uint32_t> order;
  const std::vector<double> scores = rankBySharpness(images, order, kBand, kStep);
  EXPECT_EQ(order, (std::vector<uint32_t>{2, 3, 0, 1}));
  EXPECT_EQ(scores[1], 0.0);
}

TEST_F(RankBySharpness, TheExportReturnsTheSharpestPlane) {
  const uint8_t* planes[] = {images[0].data, images[1].data, images[2].data};
  EXPECT_EQ(antiShaking_selectSharpestFrame(planes, nullptr, 3, 0, 0, 640, 480), 1);
  EXPECT_EQ(antiShaking_selectSharpestFrame(planes + 2, nullptr, 1, 0, 0, 640, 480), 0);
  EXPECT_EQ(antiShaking_selectSharpestFrame(planes, nullptr, 2, 640, 0, 640, 480), 1);
}

TEST(AntiShaking, EqualPlanesGiveOneOfThem) {
  const cv::Mat image = test::randomMat(240, 320, CV_8UC1, 3);
  const uint8_t* planes[] = {image.data, image.data};
  const int got = antiShaking_selectSharpestFrame(planes, nullptr, 2, 0, 0, 320, 240);
  EXPECT_TRUE(got == 0 || got == 1) << got;
}

TEST(AntiShaking, NoPlanesGiveMinusOneAndReadNothing) {
  EXPECT_EQ(antiShaking_selectSharpestFrame(nullptr, nullptr, 0, 0, 0, 640, 480), -1);
}

// The bytes beyond width in each row are never read: filling them with
// stripes in one plane changes nothing.
TEST(AntiShaking, AStrideSkipsTheBytesBeyondTheWidth) {
  constexpr uint32_t kW = 320, kH = 200, kStride = 352;
  const cv::Mat sharp = test::randomMat(kH, kW, CV_8UC1, 4);
  cv::Mat soft;
  cv::GaussianBlur(sharp, soft, cv::Size(0, 0), 2.0);
  cv::Mat paddedSharp(kH, kStride, CV_8UC1, cv::Scalar(0));
  cv::Mat paddedSoft = stripes(kH, kStride);
  sharp.copyTo(paddedSharp.colRange(0, kW));
  soft.copyTo(paddedSoft.colRange(0, kW));
  const uint8_t* planes[] = {paddedSoft.data, paddedSharp.data};
  EXPECT_EQ(antiShaking_selectSharpestFrame(planes, nullptr, 2, kStride, 0, kW, kH), 1);
  const uint8_t* packed[] = {soft.data, sharp.data};
  EXPECT_EQ(antiShaking_selectSharpestFrame(packed, nullptr, 2, 0, 0, kW, kH), 1);
}

using AntiShakingDeathTest = test::DeathTestFixture;

TEST_F(AntiShakingDeathTest, ANullPlaneIsAFatalOpenCvError) {
  const cv::Mat image = test::randomMat(64, 64, CV_8UC1, 1);
  const uint8_t* planes[] = {image.data, nullptr};
  EXPECT_DEATH(antiShaking_selectSharpestFrame(planes, nullptr, 2, 0, 0, 64, 64),
               "F/zr: .*Assertion failed \\(total\\(\\) == 0 \\|\\| data != NULL\\)");
}

}  // namespace
}  // namespace zr
