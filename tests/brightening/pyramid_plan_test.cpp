// The pyramid's levels and the levels and sigmas of both branches, for the
// worked example and for ratios outside the usual few hundredths.
#include "brightening/pyramid_plan.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace zr {
namespace {

TEST(PyramidPlan, WorkedExample4000x3000) {
  const PyramidPlan p = planPyramid({4000, 3000}, true, 0.07f, 0.047f);
  const std::vector<cv::Size> levels = {{500, 375}, {250, 188}, {125, 94},
                                        {63, 47},   {32, 24},   {16, 12}};
  EXPECT_EQ(p.levels, levels);
  EXPECT_EQ(p.k, 1u);
  EXPECT_EQ(p.j, 5u);
  EXPECT_EQ(p.toneSigma, 16 * 0.07f);
  EXPECT_NEAR(p.toneSigma, 1.12f, 1e-6);
  // 32 x 0.047 = 1.504 is the first product at most 2.
  EXPECT_EQ(p.m, 4u);
  EXPECT_EQ(p.blendSigma, 32 * 0.047f);
}

TEST(PyramidPlan, NoBranchNoPyramid) {
  const PyramidPlan p = planPyramid({4000, 3000}, false, 0.07f, 0.047f);
  EXPECT_TRUE(p.levels.empty());
  EXPECT_EQ(p.k, 0u);
}

TEST(PyramidPlan, SmallFrameWorksAtLevelZero) {
  const PyramidPlan p = planPyramid({1920, 1080}, true, 0.07f, 0.047f);
  EXPECT_EQ(p.levels.front(), cv::Size(240, 135));
  EXPECT_EQ(p.k, 0u);
}

TEST(PyramidPlan, ExactProductOfTwoQualifies) {
  // Level 1 is 32 pixels: 32 x 0.0625 = 2 exactly.
  const PyramidPlan p = planPyramid({512, 256}, true, 0.0625f, 0.0625f);
  ASSERT_GE(p.levels.size(), 2u);
  EXPECT_EQ(p.levels[1], cv::Size(32, 16));
  EXPECT_EQ(p.j, 1u);
  EXPECT_EQ(p.toneSigma, 2.0f);
}

struct RatioCase {
  std::string name;
  cv::Size frame;
  float tone, blend;
  size_t levelCount;
  cv::Size lastLevel;
  uint32_t k, j, m;
  float toneSigma, blendSigma;
};

class PyramidRatios : public testing::TestWithParam<RatioCase> {};

// Every ratio ends the halving, keeps j and m at or beyond k and gives a sigma
// OpenCV accepts (at least 1/16, which blurs nothing; at most 256).
TEST_P(PyramidRatios, TerminateStayAtOrBeyondKAndKeepSigmaValid) {
  const RatioCase& c = GetParam();
  const PyramidPlan p = planPyramid(c.frame, true, c.tone, c.blend);
  EXPECT_EQ(p.levels.size(), c.levelCount);
  EXPECT_EQ(p.levels.back(), c.lastLevel);
  EXPECT_EQ(p.k, c.k);
  EXPECT_EQ(p.j, c.j);
  EXPECT_EQ(p.m, c.m);
  EXPECT_FLOAT_EQ(p.toneSigma, c.toneSigma);
  EXPECT_FLOAT_EQ(p.blendSigma, c.blendSigma);
}

const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();

INSTANTIATE_TEST_SUITE_P(
    Settings, PyramidRatios,
    testing::Values(
        // Tone level 0 (4000 / 8 x 0.001 = 0.5) would be finer than k = 1: k instead.
        RatioCase{"TinyToneRatio", {4000, 3000}, 0.001f, 0.047f, 5, {32, 24}, 1, 1, 4, 0.25f, 32 * 0.047f},
        RatioCase{"TinyBlendRatio", {4000, 3000}, 0.07f, 0.001f, 6, {16, 12}, 1, 5, 1, 16 * 0.07f, 0.25f},
        // Above 2 the threshold is 0: halving stops at 1 x 1.
        RatioCase{"RatioAboveTwo", {4000, 3000}, 3.0f, 0.047f, 10, {1, 1}, 1, 9, 4, 3.0f, 32 * 0.047f},
        // 0 gives the largest threshold: no halving.
        RatioCase{"ZeroRatios", {4000, 3000}, 0.0f, 0.0f, 1, {500, 375}, 0, 0, 0, 1.0f / 16, 1.0f / 16},
        RatioCase{"NegativeRatio", {640, 480}, -0.5f, -0.5f, 8, {1, 1}, 0, 0, 0, 1.0f / 16, 1.0f / 16},
        RatioCase{"NaNToneRatio", {640, 480}, kNaN, 0.047f, 8, {1, 1}, 0, 7, 1, 1.0f / 16, 40 * 0.047f},
        RatioCase{"InfiniteRatio", {640, 480}, kInf, 0.047f, 8, {1, 1}, 0, 7, 1, 256.0f, 40 * 0.047f}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace zr
