#include "multiframe/dtf_pass_jobs.h"

#include <cmath>
#include <limits>
#include <random>

#include <gtest/gtest.h>

#include "common/job_pipeline.h"
#include "common/segment_curve.h"
#include "multiframe/dtf_reference.h"
#include "multiframe/dtf_test_util.h"
#include "support/test_util.h"

namespace zr {
namespace {


// rows x cols work pixels of 8 random bytes.
cv::Mat randomLanes(int rows, int cols, uint32_t seed) {
  return test::randomMat(rows, 8 * cols, CV_8UC1, seed).reshape(8, rows);
}


// 256 c for N iterations: the sigma that gives exponent e is this / e.
double expScale(int iterations) { return 256.0 * test::refExponentScale(iterations); }

TEST(DtfExponents, WorkedValues) {
  // N = 3: f = 0.87287, c = 2.33743, so 256 c = 598.38.
  EXPECT_EQ(computeDtfExponents(3, 1.0, 1.0).expH, 598);
  EXPECT_EQ(computeDtfExponents(3, 1.0, 1.0).expR, 255);
  EXPECT_EQ(computeDtfExponents(3, 24.0, 6.0).expH, 25);
  EXPECT_EQ(computeDtfExponents(3, 24.0, 6.0).expR, 100);
  // N = 1: f = 1, c = sqrt(2) / ln 2 = 2.04028.
  EXPECT_EQ(computeDtfExponents(1, 1.0, 4.0).expH, 522);
  EXPECT_EQ(computeDtfExponents(1, 1.0, 4.0).expR, 131);
  const double inf = std::numeric_limits<double>::infinity();
  EXPECT_EQ(computeDtfExponents(3, inf, inf).expH, 0);
  EXPECT_EQ(computeDtfExponents(3, inf, inf).expR, 0);
  // Absurd iteration counts leave the factor undefined; the exponents stay defined.
  for (int n : {600, 2000, std::numeric_limits<int>::max()}) {
    const DtfExponents e = computeDtfExponents(n, 1.0, 1.0);
    EXPECT_LE(e.expR, 255) << n;
  }
  EXPECT_NEAR(test::refExponentScale(3), 2.33743, 1e-5);
}

// One row of differences d with the given exponents; no noise, or the noise
// ring's value v << 7 at every position.
uint8_t weightOf(uint8_t d, uint16_t expH, int noise = -1) {
  static const test::DtfCurveSegments curve;
  cv::Mat diffs = cv::Mat(1, 8, CV_8UC1, cv::Scalar(d)).reshape(8, 1);
  cv::Mat ring;
  if (noise >= 0) ring = cv::Mat(1, 8, CV_16SC1, cv::Scalar(noise << 7)).reshape(8, 1);
  // expR = 255 (range sigma 1); the spatial sigma that gives expH.
  const double sigma = expScale(3) / expH;
  EXPECT_EQ(computeDtfExponents(3, sigma, 1.0).expH, expH);
  JobPipeline pipeline;
  pipeline.appendOwned<DtfWeightJob>(diffs, curve.base, curve.slope, 3, sigma, 1.0, diffs, ring, 1);
  pipeline.runSequential();
  return diffs.at<uint8_t>(0, 0);
}

TEST(DtfWeightJob, WorkedWeights) {
  EXPECT_EQ(weightOf(0, 25), 239);        // E = 25: whole 0, curve(25)
  EXPECT_EQ(weightOf(0, 300), 114);       // E = 300: (curve(44) + 1) >> 1
  EXPECT_EQ(weightOf(0, 44), 227);
  EXPECT_EQ(weightOf(200, 25), 0);        // whole part 200: shift capped at 10
  EXPECT_EQ(weightOf(255, 598), 0);       // E saturated at 65535
  EXPECT_EQ(weightOf(255, 598, 0), 255);  // noise 0: E = 0, curve(0)
  EXPECT_EQ(weightOf(17, 300, 0), 255);
}

// The job against the weight formula on a random difference image, with and
// without noise, sequential and on the pool.
TEST(ParallelDtfWeightJob, MatchesTheFormula) {
  const test::DtfCurveSegments curve;
  const auto curveValues = test::dtfWeightCurve();
  const int rows = 37, cols = 29;
  const cv::Mat diffs = randomLanes(rows, cols, 1);
  cv::Mat noiseBytes = randomLanes(rows, cols, 2), ring;
  noiseBytes.convertTo(ring, CV_16SC(8), 128.0);
  const test::DtfParams p{7.0, 9.0, 3};
  const test::RefExponents e = test::refExponents(p);
  for (bool withNoise : {false, true})
    for (bool parallel : {false, true}) {
      cv::Mat weights = diffs.clone();
      JobPipeline pipeline;
      pipeline.appendOwned<DtfWeightJob>(weights, curve.base, curve.slope, p.iterations, p.spatialSigma,
                                         p.rangeSigma, weights, withNoise ? ring : cv::Mat(), rows);
      test::runPipeline(pipeline, parallel);
      for (int r = 0; r < rows; ++r)
        for (int i = 0; i < cols * 8; ++i) {
          const int noise = withNoise ? noiseBytes.ptr<uint8_t>(r)[i] : -1;
          ASSERT_EQ(weights.ptr<uint8_t>(r)[i], test::refWeight(diffs.ptr<uint8_t>(r)[i], noise, e, curveValues))
              << r << "," << i << (withNoise ? " noise" : "") << (parallel ? " pool" : "");
        }
    }
}

TEST(ParallelDtfSquareWeightJob, SquaresEveryWeight) {
  const cv::Mat w = randomLanes(19, 13, 3);
  for (bool parallel : {false, true}) {
    cv::Mat squared = w.clone();
    JobPipeline pipeline;
    pipeline.appendOwned<DtfSquareWeightJob>(squared, 0);
    test::runPipeline(pipeline, parallel);
    for (int r = 0; r < w.rows; ++r)
      for (int i = 0; i < w.cols * 8; ++i) {
        const int v = w.ptr<uint8_t>(r)[i];
        ASSERT_EQ(squared.ptr<uint8_t>(r)[i], (v * v + 128) >> 8);
      }
  }
}

// The plain recursions over a whole work image, lane by lane.
cv::Mat referencePasses(cv::Mat work, const cv::Mat& horizontal, const cv::Mat& vertical) {
  work = work.clone();
  const int H = work.rows, W = work.cols;
  auto f = [&](int y, int x, int k) -> int16_t& { return work.ptr<int16_t>(y)[8 * x + k]; };
  auto step = [](int prev, int cur, int w) { return static_cast<int16_t>(test::refStep(prev, cur, w)); };
  for (int k = 0; k < 8; ++k)
    for (int y = 0; y < H; ++y) {
      for (int x = 1; x < W; ++x) f(y, x, k) = step(f(y, x - 1, k), f(y, x, k), horizontal.ptr<uint8_t>(y)[8 * (x - 1) + k]);
      for (int x = W - 2; x >= 0; --x) f(y, x, k) = step(f(y, x + 1, k), f(y, x, k), horizontal.ptr<uint8_t>(y)[8 * x + k]);
    }
  for (int k = 0; k < 8; ++k)
    for (int x = 0; x < W; ++x) {
      for (int y = 1; y < H; ++y) f(y, x, k) = step(f(y - 1, x, k), f(y, x, k), vertical.ptr<uint8_t>(y - 1)[8 * x + k]);
      for (int y = H - 2; y >= 0; --y) f(y, x, k) = step(f(y + 1, x, k), f(y, x, k), vertical.ptr<uint8_t>(y)[8 * x + k]);
    }
  return work;
}

cv::Mat filterValues(int rows, int cols, uint32_t seed) {
  cv::Mat bytes = randomLanes(rows, cols, seed), values;
  bytes.convertTo(values, CV_16SC(8), 128.0);
  return values;
}

class ParallelDtfPassJobs : public ::testing::TestWithParam<int> {};

// One iteration of the three pass jobs, chained as in the filter.
TEST_P(ParallelDtfPassJobs, MatchThePlainRecursions) {
  const int H = GetParam(), W = 23;
  const cv::Mat work = filterValues(H, W, 4);
  const cv::Mat horizontal = randomLanes(H, W - 1, 5);
  const cv::Mat vertical = randomLanes(std::max(H - 1, 1), W, 6);
  const cv::Mat expect = referencePasses(work, horizontal, vertical);
  for (bool parallel : {false, true}) {
    cv::Mat w = work.clone();
    JobPipeline pipeline;
    const auto across = pipeline.appendOwned<DtfHorizontalPassJob>(w, horizontal, 1);
    const auto down = pipeline.appendOwned<DtfDownPassJob>(w, vertical, 0);
    pipeline.appendOwned<DtfUpPassJob>(w, vertical);
    EXPECT_EQ(across->itemCount(), (H + 1) / 2);
    EXPECT_EQ(down->itemCount(), (H + 1) / 2);
    test::runPipeline(pipeline, parallel);
    EXPECT_TRUE(test::sameBytes(w, expect)) << (parallel ? "pool" : "sequential");
  }
}

// 1 row (the vertical passes change nothing), 2, 5 (three items, the last a
// single row), even and odd heights.
INSTANTIATE_TEST_SUITE_P(ParallelWorkRows, ParallelDtfPassJobs, ::testing::Values(1, 2, 3, 5, 6, 17, 40));

TEST(DtfPassJobs, OneRowIsFilteredOnlyAlongItself) {
  const cv::Mat work = filterValues(1, 9, 7), horizontal = randomLanes(1, 8, 8);
  const cv::Mat vertical = randomLanes(1, 9, 9);
  cv::Mat across = work.clone();
  JobPipeline alone;
  alone.appendOwned<DtfHorizontalPassJob>(across, horizontal, 1);
  alone.runSequential();
  cv::Mat all = work.clone();
  JobPipeline chain;
  chain.appendOwned<DtfHorizontalPassJob>(all, horizontal, 1);
  chain.appendOwned<DtfDownPassJob>(all, vertical, 0);
  chain.appendOwned<DtfUpPassJob>(all, vertical);
  chain.runSequential();
  EXPECT_FALSE(test::sameBytes(across, work));
  EXPECT_TRUE(test::sameBytes(all, across));
}

}  // namespace
}  // namespace zr
