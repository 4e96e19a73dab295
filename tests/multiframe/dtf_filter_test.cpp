#include "multiframe/dtf_filter.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#ifdef BRIVO_HAVE_XIMGPROC
#include <opencv2/ximgproc/edge_filter.hpp>
#endif

#include "multiframe/dtf_reference.h"
#include "multiframe/dtf_test_util.h"
#include "support/death_test.h"

namespace zr {
namespace {

using test::DtfParams;


struct Planes {
  cv::Mat y, vu;
};

// One apply with fresh destinations; vu empty for a luma-only call.
Planes filtered(DtfFilter& filter, const cv::Mat& guide, const cv::Mat& y, const cv::Mat& vu,
                const cv::Mat& noise, DtfParams luma, DtfParams chroma, int parallel) {
  Planes out;
  filter.apply(guide, y, vu, out.y, out.vu, luma.spatialSigma, luma.rangeSigma, chroma.spatialSigma,
               chroma.rangeSigma, noise, luma.iterations, parallel);
  return out;
}

struct FilterCase {
  const char* name;
  int cols, rows;
  bool noise;
  DtfParams luma, chroma;
};

void PrintTo(const FilterCase& c, std::ostream* os) { *os << c.name; }

// Widths of every residue mod 4 and heights of margin 6 (4k), 7 (4k + 2) and
// odd heights; V,U planes of even and odd sizes.
const FilterCase kCases[] = {
    {"w96_h64", 96, 64, false, {12.0, 10.0, 3}, {6.0, 8.0, 3}},
    {"w96_h64_noise", 96, 64, true, {12.0, 10.0, 3}, {6.0, 8.0, 3}},
    {"w98_h66_noise", 98, 66, true, {30.0, 6.0, 3}, {10.0, 6.0, 3}},
    {"w97_h61", 97, 61, false, {8.0, 20.0, 2}, {4.0, 12.0, 2}},
    {"w99_h63_noise", 99, 63, true, {20.0, 12.0, 3}, {5.0, 6.0, 3}},
    {"w101_h70_one_iteration", 101, 70, false, {15.0, 15.0, 1}, {3.0, 9.0, 1}},
    {"w160_h120_noise_sharp_range", 160, 120, true, {40.0, 1.5, 3}, {20.0, 2.0, 3}},
    // The smallest planes the tiles fit: stripe cores as wide as the margin,
    // row halves as tall as it (V,U too small, copied).
    {"w23_h40_narrowest", 23, 40, true, {10.0, 10.0, 3}, {4.0, 8.0, 3}},
    {"w24_h12_lowest", 24, 12, false, {10.0, 10.0, 3}, {4.0, 8.0, 3}},
    {"w48_h24_smallest_chroma", 48, 24, true, {10.0, 10.0, 3}, {4.0, 8.0, 3}},
};

class DtfFilterCase : public ::testing::TestWithParam<FilterCase> {};

TEST_P(DtfFilterCase, MatchesThePlainFilterOfEachTile) {
  const FilterCase& c = GetParam();
  const cv::Mat y = test::dtfScene(c.rows, c.cols, 7);
  const cv::Mat vu = test::dtfChromaScene(c.rows / 2, c.cols / 2, 8);
  const cv::Mat guide = test::dtfScene(c.rows, c.cols, 9);
  const cv::Mat noise = c.noise ? test::dtfNoiseMap(c.rows, c.cols, 10) : cv::Mat();
  DtfFilter filter;
  const Planes out = filtered(filter, guide, y, vu, noise, c.luma, c.chroma, 0);
  EXPECT_TRUE(test::sameBytes(out.y, test::referenceDtfLuma(guide, y, noise, c.luma)));
  EXPECT_TRUE(test::sameBytes(out.vu, test::referenceDtfChroma(guide, vu, noise, c.chroma)));
}

INSTANTIATE_TEST_SUITE_P(Sizes, DtfFilterCase, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The calls of the burst stage: the luma smoothed in place guided by itself,
// then luma and V,U in place guided by that result.
TEST(DtfFilter, InPlaceCallsMatchTheReferenceOfEachStep) {
  const int rows = 120, cols = 160;
  cv::Mat y = test::dtfScene(rows, cols, 1), vu = test::dtfChromaScene(rows / 2, cols / 2, 2);
  const cv::Mat noise = test::dtfNoiseMap(rows, cols, 3);
  const DtfParams guidePass{9.0, 8.0, 3}, lumaPass{14.0, 6.0, 3}, chromaPass{5.0, 6.0, 3};

  const cv::Mat guided = test::referenceDtfLuma(y, y, noise, guidePass);
  const cv::Mat expectY = test::referenceDtfLuma(guided, guided, noise, lumaPass);
  const cv::Mat expectVU = test::referenceDtfChroma(expectY, vu, noise, chromaPass);

  DtfFilter filter;
  cv::Mat guideView = y;
  filter.apply(y, y, cv::noArray(), guideView, cv::noArray(), guidePass.spatialSigma,
               guidePass.rangeSigma, 0.0, 0.0, noise, 3, 0);
  EXPECT_TRUE(test::sameBytes(y, guided));
  filter.apply(guideView, y, vu, y, vu, lumaPass.spatialSigma, lumaPass.rangeSigma,
               chromaPass.spatialSigma, chromaPass.rangeSigma, noise, 3, 0);
  EXPECT_TRUE(test::sameBytes(y, expectY));
  EXPECT_TRUE(test::sameBytes(vu, expectVU));
}

// The filter's own weight curve: the worked values, every entry within the
// 32 segments' one level of 256 x 2^(-v / 256), and the curve the plain filter
// of these tests uses.
TEST(DtfFilter, WeightCurveHasTheWorkedValues) {
  const std::array<uint8_t, 256> curve = DtfFilter().weightCurve();
  EXPECT_EQ(curve[0], 255);
  EXPECT_EQ(curve[128], 181);
  EXPECT_EQ(curve[255], 128);
  for (int v = 0; v < 256; ++v)
    EXPECT_NEAR(curve[v], std::min(255.0, 256.0 * std::exp2(-v / 256.0)), 1.5) << v;
  EXPECT_EQ(curve, test::dtfWeightCurve());
}

TEST(DtfFilter, ConstantPlanesStayConstant) {
  const cv::Mat y(64, 96, CV_8UC1, cv::Scalar(173)), vu(32, 48, CV_8UC2, cv::Scalar(90, 201));
  const cv::Mat guide = test::dtfScene(64, 96, 4);
  for (const cv::Mat& noise : {cv::Mat(), test::dtfNoiseMap(64, 96, 5)}) {
    DtfFilter filter;
    const Planes out = filtered(filter, guide, y, vu, noise, {20.0, 5.0, 3}, {8.0, 5.0, 3}, 0);
    EXPECT_TRUE(test::sameBytes(out.y, y));
    EXPECT_TRUE(test::sameBytes(out.vu, vu));
  }
}

// Across a step of 200 grey levels every weight is 0 (range sigma 1: also
// inside the flat sides; 10: the textured sides smooth but do not mix).
TEST(DtfFilter, StrongEdgesAreKept) {
  const int rows = 64, cols = 96;
  cv::Mat y(rows, cols, CV_8UC1, cv::Scalar(20));
  y(cv::Rect(37, 0, cols - 37, rows)).setTo(220);
  y(cv::Rect(0, 45, cols, rows - 45)).setTo(220);
  cv::Mat noisy;
  cv::add(y, test::dtfScene(rows, cols, 6) / 16, noisy);  // up to 15 grey levels of texture
  DtfFilter filter;
  Planes out = filtered(filter, y, y, cv::Mat(), cv::Mat(), {60.0, 1.0, 3}, {}, 0);
  EXPECT_TRUE(test::sameBytes(out.y, y));
  out = filtered(filter, noisy, noisy, cv::Mat(), cv::Mat(), {60.0, 10.0, 3}, {}, 0);
  EXPECT_FALSE(test::sameBytes(out.y, noisy));
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < cols; ++c) {
      const int low = y.at<uint8_t>(r, c) == 20;
      const int v = out.y.at<uint8_t>(r, c);
      EXPECT_TRUE(low ? v <= 40 : v >= 220) << r << "," << c << ": " << v;
    }
}

// Sigmas below 1, zero and NaN count as 1.0, iteration counts below 1 as 1.
TEST(DtfFilter, SigmasAndIterationsAreClamped) {
  const cv::Mat y = test::dtfScene(64, 96, 11), vu = test::dtfChromaScene(32, 48, 12);
  DtfFilter filter;
  const Planes expect = filtered(filter, y, y, vu, cv::Mat(), {1.0, 1.0, 1}, {1.0, 1.0, 1}, 0);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  for (double s : {0.0, -3.0, 0.5, nan}) {
    for (int n : {1, 0, -4}) {
      const Planes out = filtered(filter, y, y, vu, cv::Mat(), {s, s, n}, {s, s, n}, 0);
      EXPECT_TRUE(test::sameBytes(out.y, expect.y)) << s << " " << n;
      EXPECT_TRUE(test::sameBytes(out.vu, expect.vu)) << s << " " << n;
    }
  }
  // Infinite sigmas: exponents 0, the strongest smoothing, nothing undefined.
  const double inf = std::numeric_limits<double>::infinity();
  const Planes flat = filtered(filter, y, y, vu, cv::Mat(), {inf, inf, 3}, {inf, inf, 3}, 0);
  EXPECT_TRUE(test::sameBytes(flat.y, test::referenceDtfLuma(y, y, cv::Mat(), {inf, inf, 3})));
}

// Planes too small for the eight tiles come back unchanged and nothing is
// read outside them (the sanitizer builds watch that).
TEST(DtfFilter, PlanesTooSmallForTheTilesAreCopied) {
  struct Size {
    int cols, rows;
  };
  for (Size s : {Size{20, 40}, Size{22, 40}, Size{40, 11}, Size{40, 13}, Size{1, 1}}) {
    const cv::Mat y = test::dtfScene(s.rows, s.cols, 13);
    DtfFilter filter;
    const Planes out = filtered(filter, y, y, cv::Mat(), test::dtfNoiseMap(s.rows, s.cols, 1),
                                {10.0, 5.0, 3}, {}, 0);
    EXPECT_TRUE(test::sameBytes(out.y, y)) << s.cols << "x" << s.rows;
  }
  // 40 x 20 luma fits its tiles; its 20 x 10 V,U plane does not.
  const cv::Mat y = test::dtfScene(20, 40, 14), vu = test::dtfChromaScene(10, 20, 15);
  DtfFilter filter;
  const Planes out = filtered(filter, y, y, vu, cv::Mat(), {10.0, 5.0, 3}, {10.0, 5.0, 3}, 0);
  EXPECT_TRUE(test::sameBytes(out.y, test::referenceDtfLuma(y, y, cv::Mat(), {10.0, 5.0, 3})));
  EXPECT_FALSE(test::sameBytes(out.y, y));
  EXPECT_TRUE(test::sameBytes(out.vu, vu));
}

TEST(DtfFilter, EmptyChromaLeavesItsDestinationAlone) {
  const cv::Mat y = test::dtfScene(64, 96, 16);
  cv::Mat dstVU(5, 7, CV_8UC2, cv::Scalar(1, 2));
  const cv::Mat before = dstVU.clone();
  cv::Mat dstY;
  DtfFilter filter;
  filter.apply(y, y, cv::Mat(), dstY, dstVU, 10.0, 5.0, 0.0, 0.0, cv::Mat(), 3, 0);
  EXPECT_TRUE(test::sameBytes(dstVU, before));
}

// A call without a noise map after one with it filters as a new filter would:
// the earlier noise rows are not reused.
TEST(DtfFilter, LaterCallsDoNotSeeAnEarlierNoiseMap) {
  const cv::Mat y = test::dtfScene(64, 96, 17), vu = test::dtfChromaScene(32, 48, 18);
  DtfFilter used;
  filtered(used, y, y, vu, test::dtfNoiseMap(64, 96, 19), {12.0, 8.0, 3}, {6.0, 8.0, 3}, 0);
  const Planes again = filtered(used, y, y, vu, cv::Mat(), {12.0, 8.0, 3}, {6.0, 8.0, 3}, 0);
  DtfFilter fresh;
  const Planes expect = filtered(fresh, y, y, vu, cv::Mat(), {12.0, 8.0, 3}, {6.0, 8.0, 3}, 0);
  EXPECT_TRUE(test::sameBytes(again.y, expect.y));
  EXPECT_TRUE(test::sameBytes(again.vu, expect.vu));
}

// Larger, then smaller, then larger again: the kept work images give the
// results a new filter gives.
TEST(DtfFilter, ReusedFilterGivesTheSameResults) {
  DtfFilter used;
  for (int rows : {96, 64, 96}) {
    const int cols = rows * 3 / 2;
    const cv::Mat y = test::dtfScene(rows, cols, 20), vu = test::dtfChromaScene(rows / 2, cols / 2, 21);
    const cv::Mat noise = test::dtfNoiseMap(rows, cols, 22);
    const Planes out = filtered(used, y, y, vu, noise, {12.0, 8.0, 3}, {6.0, 8.0, 3}, 0);
    DtfFilter fresh;
    const Planes expect = filtered(fresh, y, y, vu, noise, {12.0, 8.0, 3}, {6.0, 8.0, 3}, 0);
    EXPECT_TRUE(test::sameBytes(out.y, expect.y)) << rows;
    EXPECT_TRUE(test::sameBytes(out.vu, expect.vu)) << rows;
  }
}

#ifdef BRIVO_HAVE_XIMGPROC
// OpenCV contrib's recursive domain transform filters the whole plane in
// floating point; ours filters eight tiles in fixed point, so only the bulk
// of the values agree closely.
TEST(DtfFilter, CloseToOpenCvRecursiveDomainTransform) {
  const cv::Mat y = test::dtfScene(240, 320, 23);
  DtfFilter filter;
  for (DtfParams p : {DtfParams{6.0, 12.0, 3}, DtfParams{15.0, 20.0, 3}}) {
    const Planes ours = filtered(filter, y, y, cv::Mat(), cv::Mat(), p, {}, 0);
    cv::Mat theirs;
    cv::ximgproc::dtFilter(y, y, theirs, p.spatialSigma, p.rangeSigma, cv::ximgproc::DTF_RF, p.iterations);
    cv::Mat diff;
    cv::absdiff(ours.y, theirs, diff);
    EXPECT_LT(cv::mean(diff)[0], 1.5) << p.spatialSigma;
    EXPECT_LT(cv::countNonZero(diff > 8), diff.total() / 50) << p.spatialSigma;
  }
}
#endif

class DtfFilterDeathTest : public test::DeathTestFixture {};

TEST_F(DtfFilterDeathTest, InconsistentInputsFailAnAssertion) {
  const cv::Mat y = test::dtfScene(64, 96, 24), vu = test::dtfChromaScene(32, 48, 25);
  auto run = [&](const cv::Mat& guide, const cv::Mat& src, const cv::Mat& srcVU, const cv::Mat& noise) {
    DtfFilter filter;
    cv::Mat dy, dvu;
    filter.apply(guide, src, srcVU, dy, dvu, 10.0, 5.0, 5.0, 5.0, noise, 3, 0);
  };
  EXPECT_DEATH(run(y(cv::Rect(0, 0, 90, 64)), y, cv::Mat(), cv::Mat()), "");
  EXPECT_DEATH(run(y, y, vu(cv::Rect(0, 0, 47, 32)), cv::Mat()), "");
  EXPECT_DEATH(run(y, y, cv::Mat(), test::dtfNoiseMap(60, 96, 1)), "");
  EXPECT_DEATH(run(y, y, cv::Mat(), test::dtfNoiseMap(64, 92, 1)), "");
  cv::Mat y16;
  y.convertTo(y16, CV_16U);
  EXPECT_DEATH(run(y, y16, cv::Mat(), cv::Mat()), "");
}

// --- on the worker pool -----------------------------------------------------

TEST(ParallelDtf, PoolRunsEqualSequentialRunsAndRepeat) {
  const int rows = 480, cols = 640;
  const cv::Mat y = test::dtfScene(rows, cols, 26), vu = test::dtfChromaScene(rows / 2, cols / 2, 27);
  const cv::Mat noise = test::dtfNoiseMap(rows, cols, 28);
  const DtfParams luma{24.0, 6.0, 3}, chroma{8.0, 6.0, 3};
  DtfFilter filter;
  const Planes sequential = filtered(filter, y, y, vu, noise, luma, chroma, 0);
  for (int run = 0; run < 3; ++run) {
    const Planes pooled = filtered(filter, y, y, vu, noise, luma, chroma, 1);
    EXPECT_TRUE(test::sameBytes(pooled.y, sequential.y)) << run;
    EXPECT_TRUE(test::sameBytes(pooled.vu, sequential.vu)) << run;
  }
}

// Taller than the noise rows a short ring would hold, on the pool and in place.
TEST(ParallelDtf, InPlacePoolRunMatchesTheReference) {
  const int rows = 202, cols = 150;
  cv::Mat y = test::dtfScene(rows, cols, 29), vu = test::dtfChromaScene(rows / 2, cols / 2, 30);
  const cv::Mat noise = test::dtfNoiseMap(rows, cols, 31);
  const DtfParams luma{18.0, 6.0, 3}, chroma{6.0, 6.0, 3};
  const cv::Mat expectY = test::referenceDtfLuma(y, y, noise, luma);
  const cv::Mat expectVU = test::referenceDtfChroma(expectY, vu, noise, chroma);
  DtfFilter filter;
  filter.apply(y, y, vu, y, vu, luma.spatialSigma, luma.rangeSigma, chroma.spatialSigma,
               chroma.rangeSigma, noise, luma.iterations, 1);
  EXPECT_TRUE(test::sameBytes(y, expectY));
  EXPECT_TRUE(test::sameBytes(vu, expectVU));
}

}  // namespace
}  // namespace zr
