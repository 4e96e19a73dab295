/*
 * Checks the sharpening code, which subtracts a Gaussian-smoothed Laplacian from an 8-bit plane,
 * against independent models of the same arithmetic. The lowest tests compare the row kernels with
 * their scalar twins and hand-computed sums, the next ones compare the Laplacian job and the Q15
 * weights with OpenCV, and the last ones run whole planes. Whole-plane results must match a slow
 * 64-bit model bit for bit, or double-precision OpenCV within two levels. The Laplacian job feeds
 * the filter job through a shared ring of rows, so plane heights and run modes are chosen to
 * stress that hand-over as well as the borders.
 */
#include "multiframe/sharpen.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include "common/job_pipeline.h"
#include "support/test_util.h"

namespace zr {
namespace {

using test::kernelTestLengths;
using test::randomBytes;
using test::randomMat;
using test::sameBytes;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Takes 64 bits so that a sum is clamped at its true value and cannot wrap before the clamp.
int16_t saturateS16(int64_t v) {
  return static_cast<int16_t>(std::clamp<int64_t>(v, INT16_MIN, INT16_MAX));
}

// The whole image from the formulas in 64-bit arithmetic, the borders
// reflected by OpenCV's BORDER_REFLECT_101.
cv::Mat reference(const cv::Mat& src, double amount) {
  // The weights come from the code under test, so this model checks the filtering alone; the
  // SharpenKernel tests check the weights themselves.
  const cv::Mat kernel = sharpenKernel(0.9, amount);
  const int16_t* k = kernel.ptr<int16_t>();
  const int rows = src.rows, cols = src.cols;
  // Reflection repeats until the index is inside, which planes smaller than the kernel need: with
  // 2 rows, -2 goes to 2 and then to 0. With one row every index gives 0.
  const auto row = [&](int y) { return cv::borderInterpolate(y, rows, cv::BORDER_REFLECT_101); };
  const auto col = [&](int x) { return cv::borderInterpolate(x, cols, cv::BORDER_REFLECT_101); };
  const auto s = [&](int y, int x) { return int64_t{src.at<uint8_t>(row(y), col(x))}; };
  cv::Mat lap(rows, cols, CV_32S), v(rows, cols, CV_32S), out(rows, cols, CV_8UC1);
  for (int y = 0; y < rows; ++y)
    for (int x = 0; x < cols; ++x)
      lap.at<int32_t>(y, x) =
          static_cast<int32_t>(s(y - 1, x) + s(y + 1, x) + s(y, x - 1) + s(y, x + 1) - 4 * s(y, x));
  // The vertical pass runs first and is rounded to whole numbers before the horizontal one reads
  // it. Swapping the passes would change low bits and break the exact comparisons.
  for (int y = 0; y < rows; ++y)
    for (int x = 0; x < cols; ++x) {
      // 16384 is half of one Q15 unit, so the shift rounds to nearest, with halves going up for
      // negative sums too.
      int64_t sum = 16384;
      for (int d = -2; d <= 2; ++d) sum += k[d + 2] * int64_t{lap.at<int32_t>(row(y + d), x)};
      v.at<int32_t>(y, x) = saturateS16(sum >> 15);
    }
  for (int y = 0; y < rows; ++y)
    for (int x = 0; x < cols; ++x) {
      int64_t sum = 16384;
      for (int d = -2; d <= 2; ++d) sum += k[d + 2] * int64_t{v.at<int32_t>(y, col(x + d))};
      // The sum is subtracted because the Laplacian is negative at a bright spot. Both passes
      // carry the amount, so a negative amount cancels its own sign and still sharpens.
      out.at<uint8_t>(y, x) = cv::saturate_cast<uint8_t>(s(y, x) - saturateS16(sum >> 15));
    }
  return out;
}

cv::Mat sharpened(const cv::Mat& src, float amount) {
  cv::Mat dst;
  sharpenImage(src, dst, amount);
  return dst;
}

// ---- Row kernels ----------------------------------------------------------

std::vector<int16_t> randomS16(uint32_t n, int limit, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<int16_t> v(n);
  for (int16_t& x : v) {
    // Uniform over -limit to limit, both included: limit 1020 gives 2041 values.
    const int r = static_cast<int>(rng() % static_cast<uint32_t>(2 * limit + 1)) - limit;
    // About one value in five is pushed to an extreme, so that sums near the largest magnitude
    // turn up even in short rows.
    x = static_cast<int16_t>(rng() % 5 == 0 ? (r < 0 ? -limit : limit) : r);
  }
  return v;
}

TEST(SharpenKernels, VectorGroupsEqualTheElementLoopForEveryLength) {
  // Symmetric kernels k0 k1 k2 k1 k0, as the Gaussian is.
  std::vector<std::vector<int16_t>> kernels = {
      {-32768, -32768, -32768}, {32767, 32767, 32767}, {1012, 6706, 14575}};
  for (uint32_t seed : {1, 2}) kernels.push_back(randomS16(3, 32767, seed));
  for (uint32_t n : kernelTestLengths()) {
    // Three different seeds keep the rows distinct, so a kernel that mixes up its row pointers
    // cannot match by luck.
    const auto up = randomBytes(n, n), s = randomBytes(n, n + 1), down = randomBytes(n, n + 2);
    // Eight guard elements follow the row, and the vector comparison covers them as well.
    std::vector<int16_t> got(n + 8, 99), want(n + 8, 99);
    laplacianRowS16(up.data(), s.data(), down.data(), n, got.data());
    laplacianRowS16Scalar(up.data(), s.data(), down.data(), n, want.data());
    EXPECT_EQ(got, want) << "laplacian " << n;
    // Needed besides the comparison, which would still pass if both versions wrote the same value
    // past the end.
    EXPECT_EQ(got[n], 99) << "wrote past the row";

    std::vector<std::vector<int16_t>> lap;
    // 1020 is 4 * 255, the largest magnitude a 4-neighbour Laplacian of bytes can have.
    for (uint32_t r = 0; r < 5; ++r) lap.push_back(randomS16(n, 1020, 10 * n + r));
    const int16_t* rows[5] = {lap[0].data(), lap[1].data(), lap[2].data(), lap[3].data(),
                              lap[4].data()};
    // 5100 is 5 * 1020, the most the vertical pass can yield when all five weights have magnitude
    // 1.0 in Q15.
    const auto v = randomS16(n, 5100, n + 3);
    for (const auto& k : kernels) {
      std::vector<int16_t> colGot(n + 8, 99), colWant(n + 8, 99), rowGot(n + 8, 99),
          rowWant(n + 8, 99);
      filterColumn5TapS16Q15(rows, n, k.data(), colGot.data());
      filterColumn5TapS16Q15Scalar(rows, n, k.data(), colWant.data());
      filterRow5TapS16Q15(v.data(), n, k.data(), rowGot.data());
      filterRow5TapS16Q15Scalar(v.data(), n, k.data(), rowWant.data());
      EXPECT_EQ(colGot, colWant) << "column " << n;
      EXPECT_EQ(rowGot, rowWant) << "row " << n;
    }
  }
}

TEST(SharpenKernels, RowFilterReflectsAtBothEnds) {
  // Column 0 is k2 v0 + 2 k1 v1 + 2 k0 v2; column 1 is (k0 + k2) v1 + k1 v0 +
  // k1 v2 + k0 v3; mirrored at the right end.
  const int16_t k[3] = {1000, 2000, 16384};
  const std::vector<int16_t> v = {100,  -200, 300,  400,  -500,  600, 700,
                                  -800, 900,  1000, 1100, -1200, 1300};
  const uint32_t n = static_cast<uint32_t>(v.size());
  std::vector<int16_t> h(n);
  filterRow5TapS16Q15(v.data(), n, k, h.data());
  const auto q15 = [](int64_t sum) { return static_cast<int16_t>((sum + 16384) >> 15); };
  // 1638400 - 800000 + 600000 = 1438400, which rounds to 44.
  EXPECT_EQ(h[0], q15(16384 * 100 + 2 * 2000 * -200 + 2 * 1000 * 300));
  // Index -1 mirrors to 1, so v1 collects k0 on top of k2. The sum -2276800 rounds to -69.
  EXPECT_EQ(h[1], q15((1000 + 16384) * -200 + 2000 * 100 + 2000 * 300 + 1000 * 400));
  EXPECT_EQ(h[n - 1], q15(16384 * 1300 + 2 * 2000 * -1200 + 2 * 1000 * 1100));
  EXPECT_EQ(h[n - 2], q15((1000 + 16384) * -1200 + 2000 * 1300 + 2000 * 1100 + 1000 * 1000));
}

// The Laplacian job's ring holds the whole plane up to 32 rows: it is the
// 4-neighbour Laplacian of OpenCV with mirrored borders, tiny planes included.
TEST(SharpenLaplacianJob, EqualsOpenCvsLaplacianForPlanesUpTo32Rows) {
  for (const cv::Size size :
       {cv::Size(1, 1), cv::Size(9, 1), cv::Size(1, 9), cv::Size(2, 2), cv::Size(11, 2),
        cv::Size(3, 3), cv::Size(10, 5), cv::Size(17, 32), cv::Size(45, 13)}) {
    const cv::Mat src = randomMat(size.height, size.width, CV_8UC1, size.area());
    cv::Mat lap;
    JobPipeline p;
    p.appendOwned<SharpenLaplacianJob>(nullptr, src, lap);
    p.runSequential();
    cv::Mat expected;
    // Aperture size 1 selects the plain 4-neighbour stencil, without the Sobel smoothing of larger
    // apertures.
    cv::Laplacian(src, expected, CV_16S, 1, 1, 0, cv::BORDER_REFLECT_101);
    EXPECT_TRUE(sameBytes(lap, expected)) << size;
  }
}

// ---- Kernel weights -------------------------------------------------------

TEST(SharpenKernel, EqualsOpenCvsScaledConversionsForOrdinaryAmounts) {
  for (double amount : {0.01, 0.5, 1.0, 2.0, -0.7}) {
    cv::Mat g = cv::getGaussianKernel(5, 0.9, CV_64F), expected;
    // The amount is applied in double precision, so the weights are rounded to integers just once,
    // in the next conversion.
    g.convertTo(g, CV_64F, amount);
    g.convertTo(expected, CV_16S, 32767);
    EXPECT_TRUE(sameBytes(sharpenKernel(0.9, amount), expected.reshape(1, 1))) << amount;
  }
}

TEST(SharpenKernel, SaturatesLargeAmountsAndTurnsNaNIntoZero) {
  const auto weights = [](double amount) {
    const cv::Mat k = sharpenKernel(0.9, amount);
    return std::vector<int16_t>(k.ptr<int16_t>(), k.ptr<int16_t>() + 5);
  };
  // The centre weight 0.4448 saturates first, from amount 2.25 on.
  EXPECT_LT(weights(2.24)[2], 32767);
  // 0.4448 * 2.25 is about 1.0008, just past the largest Q15 value.
  EXPECT_EQ(weights(2.25)[2], 32767);
  EXPECT_LT(weights(2.25)[1], 32767);
  // Here even the outermost weights, the smallest ones, are far beyond the 16-bit range.
  EXPECT_EQ(weights(1e6), std::vector<int16_t>(5, 32767));
  EXPECT_EQ(weights(kInf), std::vector<int16_t>(5, 32767));
  EXPECT_EQ(weights(-1e6), std::vector<int16_t>(5, -32768));
  EXPECT_EQ(weights(-kInf), std::vector<int16_t>(5, -32768));
  EXPECT_EQ(weights(std::nan("")), std::vector<int16_t>(5, 0));
  EXPECT_EQ(weights(0.0), std::vector<int16_t>(5, 0));
}

// ---- Whole planes on the pool ---------------------------------------------

struct Case {
  // Becomes part of the test name, so it must be unique and free of spaces and punctuation.
  const char* name;
  cv::Size size;
  float amount;
};

// GoogleTest finds this by argument-dependent lookup; without it a failure would print the raw
// bytes of the struct.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// Sizes are width by height. 203 rows are six rounds of a 32-row ring plus 11, and the planes of
// one or two rows or columns are narrower than the filter's reach.
const Case kCases[] = {
    {"Vga", {640, 480}, 0.5f},           {"UnevenRingReuse", {37, 203}, 1.3f},
    {"Narrow", {9, 70}, 0.8f},           {"ThreeByThree", {3, 3}, 1.0f},
    {"OneRow", {23, 1}, 1.0f},           {"OneColumn", {1, 23}, 1.0f},
    {"TwoRows", {19, 2}, 2.0f},          {"TwoColumns", {2, 40}, 2.0f},
    {"OnePixel", {1, 1}, 1.0f},          {"SaturatedWeights", {64, 48}, 50.0f},
    {"NegativeAmount", {48, 40}, -0.6f},
};

class ParallelSharpenCases : public ::testing::TestWithParam<Case> {};

TEST_P(ParallelSharpenCases, EqualsTheFormulasInPlaceAndIntoANewPlane) {
  const Case& c = GetParam();
  const cv::Mat src = randomMat(c.size.height, c.size.width, CV_8UC1, c.size.area());
  const cv::Mat expected = reference(src, c.amount);
  EXPECT_TRUE(sameBytes(sharpened(src, c.amount), expected));
  // In place, output row y replaces source that the Laplacian of rows y - 1 to y + 1 reads, so a
  // filter running ahead of the Laplacian would show up here.
  cv::Mat inPlace = src.clone();
  sharpenImage(inPlace, inPlace, c.amount);
  EXPECT_TRUE(sameBytes(inPlace, expected));
}

INSTANTIATE_TEST_SUITE_P(, ParallelSharpenCases, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ParallelSharpen, ZeroOrNaNAmountsAndFlatPlanesStayUnchanged) {
  const cv::Mat src = randomMat(50, 70, CV_8UC1, 1);
  EXPECT_TRUE(sameBytes(sharpened(src, 0.0f), src));
  EXPECT_TRUE(sameBytes(sharpened(src, kNaN), src));
  // At 0 and 255 clipping could hide an error of one sign; 90 reveals both.
  for (int value : {0, 90, 255}) {
    const cv::Mat flat(40, 60, CV_8UC1, cv::Scalar::all(value));
    EXPECT_TRUE(sameBytes(sharpened(flat, 3.0f), flat)) << value;
  }
}

// The smoothed Laplacian of a point is negative out to about 1.3 pixels and
// positive beyond: the pixel and its 4-neighbours get brighter, the ring at
// distance 2 darker. The vertical pass rounds first, so only flips, not the
// transpose, are symmetries.
TEST(ParallelSharpen, ABrightPixelOvershootsSymmetricallyAndMirrorsAtTheBorder) {
  // An odd size puts the bright pixel exactly in the middle, so both flips map it onto itself.
  cv::Mat src(41, 41, CV_8UC1, cv::Scalar::all(100));
  src.at<uint8_t>(20, 20) = 140;
  const cv::Mat out = sharpened(src, 1.0f);
  EXPECT_GT(out.at<uint8_t>(20, 20), 140);
  for (const cv::Point d : {cv::Point(1, 0), cv::Point(0, 1), cv::Point(-1, 0), cv::Point(0, -1)}) {
    EXPECT_GT(out.at<uint8_t>(cv::Point(20, 20) + d), 100) << d;
    EXPECT_LT(out.at<uint8_t>(cv::Point(20, 20) + 2 * d), 100) << d;
  }
  cv::Mat flipped;
  for (int code : {0, 1}) {
    cv::flip(out, flipped, code);
    EXPECT_TRUE(sameBytes(flipped, out)) << code;
  }
  // Reflected about the edge pixel, a bright corner sees what the interior
  // pixel sees in each quadrant.
  cv::Mat corner(41, 41, CV_8UC1, cv::Scalar::all(100));
  corner.at<uint8_t>(0, 0) = 140;
  // The correction reaches 3 pixels, 1 from the Laplacian and 2 from the filter, so 6 by 6 covers
  // it with a margin of unchanged pixels.
  EXPECT_TRUE(
      sameBytes(sharpened(corner, 1.0f)(cv::Rect(0, 0, 6, 6)), out(cv::Rect(20, 20, 6, 6))));
}

TEST(ParallelSharpen, LargeAmountsSaturateTheResultAtBothEnds) {
  const cv::Mat src = randomMat(40, 40, CV_8UC1, 2);
  // At amount 50 all five weights clamp to 32767, so the correction is close to the plain sum of
  // the Laplacian over a 5 by 5 window.
  const cv::Mat out = sharpened(src, 50.0f);
  EXPECT_GT(cv::countNonZero(out == 0), 100);
  EXPECT_GT(cv::countNonZero(out == 255), 100);
}

TEST(ParallelSharpen, InPlaceOnAStridedViewLeavesThePaddingAlone) {
  cv::Mat canvas = randomMat(130, 150, CV_8UC1, 3);
  const cv::Rect roi(3, 5, 141, 117);
  const cv::Mat before = canvas.clone();
  cv::Mat view = canvas(roi);
  sharpenImage(view, view, 0.9f);
  // The result must land in the caller's buffer; a reallocated view would leave the canvas
  // unsharpened.
  EXPECT_EQ(view.data, canvas.data + roi.y * canvas.step + roi.x);
  cv::Mat expected = before.clone();
  // The model runs on a packed copy and only the region is pasted back, so the final comparison
  // covers the surrounding pixels too.
  reference(before(roi).clone(), 0.9f).copyTo(expected(roi));
  EXPECT_TRUE(sameBytes(canvas, expected));
}

// runSequential would let the Laplacian ring wrap before the filter reads it;
// one thread running the wavefront (what the pool does in a forked child) is
// the sequential run of this pipeline.
TEST(ParallelSharpen, PoolRunsEqualAOneThreadRunAndRepeatIdentically) {
  const cv::Mat src = randomMat(480, 640, CV_8UC1, 4);
  cv::Mat lap, dst;
  JobPipeline p;
  p.appendOwned<SharpenLaplacianJob>(nullptr, src, lap);
  // This 0.7 is a double while the calls below pass 0.7f. They differ by about 1e-8, and the
  // comparisons rely on both rounding to the same weights.
  p.appendOwned<SharpenFilterJob>(nullptr, src, lap, dst, 0.9, 0.7);
  p.reset();
  p.work();
  // A deep copy, since the pool runs below write into dst again.
  const cv::Mat oneThread = dst.clone();
  EXPECT_TRUE(sameBytes(oneThread, reference(src, 0.7f)));
  for (int run = 0; run < 3; ++run) {
    // Cleared so that rows a run fails to write cannot pass on the previous result.
    dst.setTo(cv::Scalar::all(0));
    p.runParallel();
    EXPECT_TRUE(sameBytes(dst, oneThread)) << run;
    EXPECT_TRUE(sameBytes(sharpened(src, 0.7f), oneThread)) << run;
  }
}

// OpenCV in double precision. Both passes use the amount-weighted kernel, so
// the Laplacian is weighted by amount squared; the Q15 weights and roundings
// stay within a level or two.
TEST(ParallelSharpen, StaysCloseToOpenCvsFilteredLaplacian) {
  const cv::Mat src = randomMat(120, 160, CV_8UC1, 5);
  // These amounts stay below 2.25, where the centre weight would clamp and the unclamped formula
  // would drift away.
  for (float amount : {0.5f, 1.0f, 1.5f}) {
    cv::Mat lap, smooth, src64, expected;
    cv::Laplacian(src, lap, CV_64F, 1, 1, 0, cv::BORDER_REFLECT_101);
    cv::GaussianBlur(lap, smooth, cv::Size(5, 5), 0.9, 0.9, cv::BORDER_REFLECT_101);
    src.convertTo(src64, CV_64F);
    cv::Mat(src64 - double{amount} * amount * smooth).convertTo(expected, CV_8U);
    EXPECT_LE(cv::norm(sharpened(src, amount), expected, cv::NORM_INF), 2) << amount;
  }
}

}  // namespace
}  // namespace zr
