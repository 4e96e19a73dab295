// The noise map: its worked numbers, its table, and random maps against a
// plain reference written from the fixed-point steps.
#include "multiframe/noise_map.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "support/death_test.h"
#include "support/mismatch_test_util.h"
#include "support/test_util.h"

namespace zr {
namespace {

using test::expectSameImage;

cv::Mat noiseMapOf(const std::vector<cv::Mat>& maps) {
  cv::Mat out;
  computeNoiseMap(maps, out);
  return out;
}

std::vector<cv::Mat> flatMaps(std::vector<int> values, cv::Size size = {5, 3}) {
  std::vector<cv::Mat> maps;
  for (int v : values) maps.emplace_back(size, CV_8UC1, cv::Scalar(v));
  return maps;
}

int valueOf(const cv::Mat& m) {
  double lo, hi;
  cv::minMaxLoc(m, &lo, &hi);
  EXPECT_EQ(lo, hi);
  return static_cast<int>(lo);
}

TEST(NoiseScaleTable, AboutTheReciprocalSquareRoot) {
  for (int n : {1, 2, 4, 10}) {
    const auto t = makeNoiseScaleTable(n);
    EXPECT_EQ(t[0], 0);
    for (int v = 1; v < 256; ++v)
      EXPECT_NEAR(t[v], std::min(255.0, 4096.0 / std::sqrt(double(v) * n)), 0.5 + 1e-3)
          << n << " " << v;
  }
  EXPECT_EQ(makeNoiseScaleTable(4)[64], 255);  // 256, saturated
  EXPECT_EQ(makeNoiseScaleTable(2)[133], 251);
  EXPECT_EQ(makeNoiseScaleTable(4)[255], 128);
}

TEST(NoiseMap, WorkedNumbers) {
  // Four frames that agree: normalised weights of a quarter, squares summing to a quarter.
  EXPECT_EQ(valueOf(noiseMapOf(flatMaps({0, 0, 0, 0}))), 255);
  // Only the reference usable: its normalised weight saturates at 32767.
  EXPECT_EQ(valueOf(noiseMapOf(flatMaps({0, 192, 200, 255}))), 128);
  // Weights 3 and 2: 0.6 and 0.4, squares summing to 0.52, index 133.
  EXPECT_EQ(valueOf(noiseMapOf(flatMaps({0, 100}))), 251);
}

// The steps as the text gives them, element by element.
cv::Mat noiseMapRef(const std::vector<cv::Mat>& maps) {
  const int n = static_cast<int>(std::min<size_t>(maps.size(), 10));
  const auto table = makeNoiseScaleTable(n);
  cv::Mat out(maps[0].size(), CV_8UC1);
  for (int y = 0; y < out.rows; ++y)
    for (int x = 0; x < out.cols; ++x) {
      int sum = 0;
      for (int i = 0; i < n; ++i) sum = std::min(255, sum + 3 - (maps[i].at<uint8_t>(y, x) >> 6));
      const int recip = sum == 0 || sum >= 32 ? 0
                        : sum == 1            ? 32767
                                              : static_cast<int>(std::lround(32768.0 / sum));
      int acc = 0;
      for (int i = 0; i < n; ++i) {
        const int w = std::min(((3 - (maps[i].at<uint8_t>(y, x) >> 6)) * recip) & 0xffff, 32767);
        acc = std::min(32767, acc + std::min(32767, (w * w + 16384) >> 15));
      }
      out.at<uint8_t>(y, x) = table[std::clamp((acc + 64) >> 7, 0, 255)];
    }
  return out;
}

TEST(NoiseMap, RandomMapsMatchReference) {
  for (const cv::Size size : {cv::Size(37, 23), cv::Size(1, 1), cv::Size(250, 4), cv::Size(7, 9)}) {
    for (int n = 1; n <= 10; ++n) {
      std::vector<cv::Mat> maps;
      for (int i = 0; i < n; ++i)
        maps.push_back(i == 0 ? cv::Mat::zeros(size, CV_8UC1)
                              : test::randomMat(size.height, size.width, CV_8UC1, 10 * n + i));
      cv::Mat out(2, 2, CV_8UC1);  // the wrong size: recreated
      computeNoiseMap(maps, out);
      SCOPED_TRACE(testing::Message() << size << " n = " << n);
      expectSameImage(out, noiseMapRef(maps));
    }
  }
}

// The merge takes the first ten frames only, so the map counts those: with
// eleven or more a weight sum above 31 would have no reciprocal and mark the
// best-averaged pixels 0.
TEST(NoiseMap, FramesBeyondTheTenthAreNotCounted) {
  const int agreeing = valueOf(noiseMapOf(flatMaps(std::vector<int>(12, 0))));
  EXPECT_EQ(agreeing, valueOf(noiseMapOf(flatMaps(std::vector<int>(10, 0)))));
  EXPECT_EQ(agreeing, 254);
  std::vector<cv::Mat> maps;
  for (int i = 0; i < 14; ++i) maps.push_back(test::randomMat(9, 11, CV_8UC1, 90 + i));
  const std::vector<cv::Mat> firstTen(maps.begin(), maps.begin() + 10);
  expectSameImage(noiseMapOf(maps), noiseMapOf(firstTen));
}

TEST(NoiseMap, KeepsAnOutputOfTheRightSize) {
  const std::vector<cv::Mat> maps = flatMaps({0, 70}, {8, 6});
  cv::Mat out(6, 8, CV_8UC1);
  const uchar* data = out.data;
  computeNoiseMap(maps, out);
  EXPECT_EQ(out.data, data);
  computeNoiseMap({}, out);
  EXPECT_TRUE(out.empty());
}

TEST(NoiseMapKernels, NormalisedWeightNeonAsScalar) {
  for (uint32_t n = 0; n <= 70; ++n) {
    std::mt19937 rng(n);
    std::vector<uint8_t> w(n);
    std::vector<uint16_t> r(n);
    for (uint32_t x = 0; x < n; ++x) {
      w[x] = static_cast<uint8_t>(rng());
      r[x] = static_cast<uint16_t>(rng());
    }
    std::vector<int16_t> a(n), b(n);
    normalisedWeightRowS16(w.data(), r.data(), n, a.data());
    normalisedWeightRowS16Scalar(w.data(), r.data(), n, b.data());
    ASSERT_EQ(a, b) << n;
  }
  // 3 times the reciprocal of 3 is 32769, limited to 32767.
  const uint8_t w[1] = {3};
  const uint16_t r[1] = {10923};
  int16_t out[1];
  normalisedWeightRowS16(w, r, 1, out);
  EXPECT_EQ(out[0], 32767);
}

using NoiseMapDeathTest = test::DeathTestFixture;

TEST_F(NoiseMapDeathTest, MapsOfOneSizeAndType) {
  cv::Mat out;
  EXPECT_DEATH(computeNoiseMap({cv::Mat::zeros(4, 4, CV_8UC1), cv::Mat::zeros(4, 3, CV_8UC1)}, out),
               "Assertion failed.*size");
  EXPECT_DEATH(
      computeNoiseMap({cv::Mat::zeros(4, 4, CV_8UC1), cv::Mat::zeros(4, 4, CV_16SC1)}, out),
      "Assertion failed.*type");
}

}  // namespace
}  // namespace zr
