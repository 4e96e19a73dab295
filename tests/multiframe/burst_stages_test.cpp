// The burst stages: crop rectangle, aspect and even steps, noise statistics,
// filter strength and the engine settings.
#include "multiframe/burst_stages.h"

#include <gtest/gtest.h>

#include <array>
#include <climits>
#include <cmath>
#include <numeric>
#include <string>
#include <vector>

#include "../brightening/engine_test_util.h"
#include "brightening/kel_brivo_brightening.h"
#include "common/resize_fast.h"
#include "multiframe/dtf_filter.h"
#include "multiframe/mismatch_maps.h"
#include "multiframe/noise_map.h"
#include "multiframe/velora_params.h"
#include "multiframe/weighted_merge.h"
#include "support/motion_scene.h"
#include "support/test_util.h"

namespace zr {
namespace {

struct SelectionCase {
  std::vector<float> scores;
  std::vector<size_t> kept;
  int refIndex;
};

TEST(BurstSelection, KeepsFramesWithinTheShareOfTheBest) {
  const float nan = std::nanf("");
  const SelectionCase cases[] = {
      {{100, 90, 84}, {0, 1}, 0},      // 84 < 85
      {{50, 100, 100}, {1, 2}, 0},     // the first of two equal best
      {{85, 100}, {0, 1}, 1},          // exactly 0.85 of the best stays
      {{0}, {0}, 0},                   // a flat frame alone
      {{0, 0, 0}, {0, 1, 2}, 0},
      {{10, nan, 20, -5}, {2}, 0},     // NaN never reaches the threshold
      {{10, INFINITY, 5}, {1}, 0},
      {{-0.0f, 3}, {1}, 0},
      {{}, {}, 0},
  };
  for (const SelectionCase& c : cases) {
    const BurstSelection s = selectBurstFrames(c.scores);
    EXPECT_EQ(s.kept, c.kept) << testing::PrintToString(c.scores);
    EXPECT_EQ(s.refIndex, c.refIndex) << testing::PrintToString(c.scores);
  }
}

struct CropCase {
  const char* what;
  cv::Size frame;
  std::vector<cv::Rect> rects;
  cv::Rect crop;
};

TEST(BurstCrop, CommonRegionFittedAndEven) {
  const CropCase cases[] = {
      {"intersection shortened to the aspect, then even",
       {4000, 3000},
       {{0, 0, 4000, 3000}, {20, 0, 3980, 3000}},
       {20, 8, 3980, 2984}},
      {"full frames", {4000, 3000}, {{0, 0, 4000, 3000}, {0, 0, 4000, 3000}}, {0, 0, 4000, 3000}},
      {"identity alignment", {640, 480}, {{0, 0, 640, 480}, {0, 0, 639, 479}}, {0, 0, 638, 478}},
      {"no records", {640, 480}, {}, {0, 0, 640, 480}},
      {"no overlap", {640, 480}, {{0, 0, 100, 100}, {200, 0, 100, 100}}, {}},
      {"an empty record", {640, 480}, {{0, 0, 640, 480}, {0, 0, 0, 0}}, {}},
      {"one pixel wide, nothing left after the even step", {640, 480}, {{7, 0, 1, 480}}, {}},
      // The region stays inside an odd-sized frame whatever the records claim.
      {"record past an odd frame", {641, 481}, {{0, 0, 700, 500}}, {0, 0, 640, 480}},
      {"record beyond the int range", {640, 480}, {{10, 10, INT_MAX, INT_MAX}}, {12, 10, 626, 470}},
      {"negative origin", {640, 480}, {{-50, -50, 400, 300}}, {8, 0, 332, 250}},
  };
  for (const CropCase& c : cases) {
    EXPECT_EQ(computeBurstCrop(c.rects, c.frame), c.crop) << c.what;
  }
}

struct RectCase {
  cv::Rect in;
  float ratio;
  cv::Rect out;
};

TEST(BurstCrop, FitToAspectShortensAtMostOneSide) {
  const float r43 = 4000.0f / 3000.0f;
  const RectCase cases[] = {
      {{20, 0, 3980, 3000}, r43, {20, 7, 3980, 2985}},
      {{0, 0, 4000, 2000}, r43, {666, 0, 2667, 2000}},
      {{10, 10, 400, 300}, r43, {10, 10, 400, 300}},
      {{0, 0, 0, 300}, r43, {0, 0, 0, 300}},          // no area: unchanged
      {{0, 0, 400, 300}, std::nanf(""), {0, 0, 400, 300}},
      {{0, 0, 400, 300}, 0.0f, {0, 0, 400, 300}},
      {{0, 0, 400, 300}, INFINITY, {0, 0, 400, 300}},
      {{0, 0, 400, 300}, 1e30f, {0, 150, 400, 0}},  // the width for that height saturates
  };
  for (const RectCase& c : cases) {
    cv::Rect out;
    fitRectToAspect(out, c.in, c.ratio);
    EXPECT_EQ(out, c.out) << c.in << " ratio " << c.ratio;
  }
}

TEST(BurstCrop, EvenStepMovesOddOriginsInwards) {
  const RectCase cases[] = {
      {{20, 7, 3980, 2985}, 0, {20, 8, 3980, 2984}},
      {{1, 1, 5, 5}, 0, {2, 2, 4, 4}},
      {{1, 0, 4, 4}, 0, {2, 0, 2, 4}},
      {{2, 3, 6, 7}, 0, {2, 4, 6, 6}},
      {{0, 0, 1, 1}, 0, {0, 0, 0, 0}},
  };
  for (const RectCase& c : cases) {
    cv::Rect out = c.in;
    alignRectToEven(out, out);
    EXPECT_EQ(out, c.out) << c.in;
  }
}

std::array<int32_t, 256> histogram(std::initializer_list<std::pair<int, int32_t>> bins) {
  std::array<int32_t, 256> h{};
  for (const auto& [d, count] : bins) h[d] = count;
  return h;
}

TEST(BurstNoise, ValueOfAHistogramRow) {
  struct Case {
    std::array<int32_t, 256> counts;
    float preMerge, residual;
  };
  const Case cases[] = {
      {histogram({{0, 100}}), 0.0f, 0.0f},
      // D = 3 for both: (9 - 9 (1 - q)) x scale.
      {histogram({{3, 100}}), 4.5f * 16.1f, 7.2f * 6.3f},
      // Pre-merge stops at D = 2 (cum 0.7): (1.6 - 4 x 0.2) x 16.1; the residual
      // goes on to D = 5 (cum 1): (1.6 + 7.5 - 25 x 0.2) x 6.3.
      {histogram({{0, 30}, {2, 40}, {5, 30}}), 0.8f * 16.1f, 4.1f * 6.3f},
  };
  for (const Case& c : cases) {
    EXPECT_NEAR(histogramNoiseValue(c.counts.data(), 100.0f, kPreMergeNoise), c.preMerge, 1e-3f);
    EXPECT_NEAR(histogramNoiseValue(c.counts.data(), 100.0f, kResidualNoise), c.residual, 1e-3f);
  }
}

// A 10 x 10 frame (9 grid samples, ceil(10 / 4) squared) whose grid pixels
// differ from zero by d, and whose other pixels differ by far more.
cv::Mat gridFrame(int d) {
  cv::Mat m(10, 10, CV_8UC1, cv::Scalar(200 - 10 * d));
  for (int y = 0; y < 10; y += 4)
    for (int x = 0; x < 10; x += 4) m.at<uint8_t>(y, x) = static_cast<uint8_t>(d);
  return m;
}

TEST(BurstNoise, MedianOfTheFramesSampledOnTheGrid) {
  const cv::Mat zero = gridFrame(0);
  // Values: d = 3 gives 72.45 (pre-merge) or 45.36 (residual); d = 5 gives
  // 201.25 or 126.
  EXPECT_FLOAT_EQ(estimateNoise({zero, zero, zero}, 1, zero, kPreMergeNoise), 0.0f);
  EXPECT_NEAR(estimateNoise({zero, gridFrame(3)}, 1, zero, kPreMergeNoise), std::sqrt(72.45f),
              1e-4f);
  // Two values: the upper one.
  EXPECT_NEAR(estimateNoise({zero, gridFrame(5), gridFrame(3)}, 1, zero, kPreMergeNoise),
              std::sqrt(201.25f), 1e-4f);
  EXPECT_NEAR(estimateNoise({gridFrame(3), gridFrame(5)}, 0, zero, kResidualNoise),
              std::sqrt(126.0f), 1e-4f);
  // Three values: the middle one.
  EXPECT_NEAR(estimateNoise({gridFrame(3), gridFrame(5), zero}, 0, zero, kResidualNoise),
              std::sqrt(45.36f), 1e-4f);
}

// The grid counts against a plain loop over the grid, on views into larger
// planes, for every width to 140 (vector steps of 64 columns and the rest one
// sample at a time) and a long row.
TEST(BurstNoise, GridCountsEveryFourthPixelOfEveryFourthRow) {
  cv::RNG rng(31);
  cv::Mat a(11, 1100, CV_8UC1), b(11, 1100, CV_8UC1);
  rng.fill(a, cv::RNG::UNIFORM, 0, 256);
  rng.fill(b, cv::RNG::UNIFORM, 0, 256);
  std::vector<int> widths(140);
  std::iota(widths.begin(), widths.end(), 1);
  widths.push_back(1001);
  for (const int width : widths) {
    SCOPED_TRACE("width " + std::to_string(width));
    const cv::Mat frame = a(cv::Rect(3, 1, width, 9)), comparison = b(cv::Rect(5, 2, width, 9));
    std::array<int32_t, 256> expected{}, counts{};
    for (int y = 0; y < 9; y += 4)
      for (int x = 0; x < width; x += 4)
        ++expected[std::abs(frame.at<uint8_t>(y, x) - comparison.at<uint8_t>(y, x))];
    countGridDifferences(frame, comparison, counts.data());
    ASSERT_EQ(counts, expected);
  }
}

TEST(BurstNoise, FilterStrengthLimits) {
  const std::pair<float, float> cases[] = {
      {20.0f, 3.0f}, {12.0f, 3.0f}, {2.4f, 0.6f}, {1.0f, 1.0f / 3.0f}, {0.0f, 1.0f}, {-1.0f, 1.0f},
  };
  for (const auto& [residual, strength] : cases) {
    EXPECT_FLOAT_EQ(domainFilterStrength(residual), strength) << residual;
  }
}

// The two filter passes, against the values worked by hand: k =
// smoothingIntensity x strength / sqrt(n); the guide pass takes the guide
// sigmas and no chroma, the main pass the luma sigmas of the larger luma side
// and the chroma sigmas of the larger V,U side.
TEST(BurstFilterPlan, SigmasOfBothPasses) {
  VeloraDTFParams dtf;  // distinct values for every sigma
  dtf.smoothingIntensity = 0.5f;
  dtf.lumaSpatialSigma = 0.006f;
  dtf.lumaRangeSigma = 6.0f;
  dtf.chromaSpatialSigma = 0.002f;
  dtf.chromaRangeSigma = 5.0f;
  dtf.guideSpatialSigma = 0.004f;
  dtf.guideRangeSigma = 8.0f;
  struct Case {
    float residual;
    size_t n;
    double k;
  };
  const Case cases[] = {
      {-1.0f, 1, 0.5},            // one frame: strength 1
      {2.4f, 1, 0.5 * 0.6},       // strength 0.6
      {20.0f, 1, 0.5 * 3.0},      // 5.0 limited to 3.0
      {2.4f, 4, 0.5 * 0.6 / 2},
      {20.0f, 4, 0.5 * 3.0 / 2},
      {1.0f, 1, 0.5 / 3.0},       // raised to a third
      {2.4f, 12, 0.5 * 0.6 / std::sqrt(12.0)},
  };
  for (const Case& c : cases) {
    // The larger sides: 640 of the luma, 320 of the V,U plane (of 480 x 640).
    const DomainFilterPlan plan = planDomainFilter(dtf, c.residual, c.n, {480, 640}, {240, 320});
    const std::string what = std::to_string(c.residual) + " n " + std::to_string(c.n);
    EXPECT_TRUE(plan.runs) << what;
    // The products are single precision.
    auto near = [&](double got, double want) { EXPECT_NEAR(got, want, 1e-6 * want) << what; };
    near(plan.guide.spatialY, c.k * 640 * 0.004);
    near(plan.guide.rangeY, c.k * 8.0);
    EXPECT_EQ(plan.guide.spatialVU, 0.0) << what;
    EXPECT_EQ(plan.guide.rangeVU, 0.0) << what;
    near(plan.main.spatialY, c.k * 640 * 0.006);
    near(plan.main.rangeY, c.k * 6.0);
    near(plan.main.spatialVU, c.k * 320 * 0.002);
    near(plan.main.rangeVU, c.k * 5.0);
  }
}

// The stage runs with smoothing of at least 0.01, and after a merge only when
// its residual noise is above 2.0.
TEST(BurstFilterPlan, Gate) {
  struct Case {
    float smoothing, residual;
    size_t n;
    bool runs;
  };
  const Case cases[] = {
      {0.5f, -1.0f, 1, true},   {0.5f, 0.5f, 1, true},  {0.5f, 2.4f, 2, true},
      {0.5f, 20.0f, 4, true},   {0.5f, 2.01f, 12, true}, {0.5f, 2.0f, 2, false},
      {0.5f, 1.0f, 4, false},   {0.01f, 2.4f, 2, true},
      {0.005f, 2.4f, 2, false}, {0.005f, -1.0f, 1, false}, {std::nanf(""), 2.4f, 2, false},
  };
  for (const Case& c : cases) {
    VeloraDTFParams dtf;
    dtf.smoothingIntensity = c.smoothing;
    EXPECT_EQ(planDomainFilter(dtf, c.residual, c.n, {640, 480}, {320, 240}).runs, c.runs)
        << c.smoothing << " " << c.residual << " n " << c.n;
  }
}

// The burst's engine brightens exactly like the public engine built from the
// example's settings, which are the same values in createEngine's terms. Both
// work in place, as the burst does.
TEST(BurstEngine, MatchesThePublicEngineWithTheSameSettings) {
  const int w = 320, h = 240;
  const test::Nv21Frame scene = test::dimScene(w, h, 7);
  for (const float brIntensity : {0.5f, 0.8f, -0.3f}) {
    VeloraLTMParams ltm;
    ltm.brIntensity = brIntensity;
    BrivoSettings settings;
    settings.brightenIntensity = brIntensity;

    test::Nv21Frame expected(w, h), actual(w, h);
    scene.y.copyTo(expected.y);
    scene.uv.copyTo(expected.uv);
    KelBrivoBrightening* reference = createBrivoEngine(w, h, settings);
    test::processFrame(reference, expected, expected, expected);
    BrivoWrapper::destroyEngine(reference);

    scene.y.copyTo(actual.y);
    scene.uv.copyTo(actual.uv);
    const auto engine = makeBurstEngine({w, h}, ltm);
    engine->process(actual.y, actual.uv, actual.y, actual.uv, actual.y, actual.uv);

    EXPECT_EQ(test::hashPixels(actual.y), test::hashPixels(expected.y)) << brIntensity;
    EXPECT_EQ(test::hashPixels(actual.uv), test::hashPixels(expected.uv)) << brIntensity;
    EXPECT_NE(test::hashPixels(actual.y), test::hashPixels(scene.y)) << brIntensity;
  }
}

constexpr uint8_t kSentinel = 0x5a;

// Frames for the whole stage chain, and the oracle of its brightening.
class BurstFrames : public testing::Test {
 protected:
  static constexpr int kW = 320, kH = 240;

  struct Result {
    int returned;
    cv::Rect crop;
    test::Nv21Frame out{kW, kH, kSentinel};
  };

  static Result run(const std::vector<test::Nv21Frame>& frames, const std::vector<cv::Rect>& rects,
                    int refIndex, const VeloraSettings& settings) {
    std::vector<cv::Mat> lumas, chromas;
    for (const auto& f : frames) {
      lumas.push_back(f.y);
      chromas.push_back(f.uv);
    }
    Result r;
    testing::internal::CaptureStdout();
    r.returned = processVeloraFrames(lumas, chromas, rects, r.out.y, r.out.uv, &r.crop, &settings,
                                     refIndex);
    testing::internal::GetCapturedStdout();
    return r;
  }

  // The public engine with the burst's settings, in place on a copy of the
  // frame's region.
  static test::Nv21Frame brightenedRegion(const test::Nv21Frame& f, const cv::Rect& rect) {
    test::Nv21Frame region(rect.width, rect.height);
    f.y(rect).copyTo(region.y);
    f.uv(chromaOf(rect)).copyTo(region.uv);
    KelBrivoBrightening* engine = createBrivoEngine(rect.width, rect.height);
    test::processFrame(engine, region, region, region);
    BrivoWrapper::destroyEngine(engine);
    return region;
  }

  static cv::Rect chromaOf(const cv::Rect& r) {
    return {r.x / 2, r.y / 2, r.width / 2, r.height / 2};
  }

  static bool regionIs(const Result& r, const test::Nv21Frame& expected) {
    return test::hashPixels(r.out.y(r.crop)) == test::hashPixels(expected.y) &&
           test::hashPixels(r.out.uv(chromaOf(r.crop))) == test::hashPixels(expected.uv);
  }

  // Nothing outside the crop (and its chroma twin) was written.
  static bool untouchedOutside(const Result& r) {
    cv::Mat y = r.out.y.clone(), uv = r.out.uv.clone();
    y(r.crop).setTo(cv::Scalar::all(kSentinel));
    uv(chromaOf(r.crop)).setTo(cv::Scalar::all(kSentinel));
    return cv::countNonZero(y != kSentinel) == 0 &&
           cv::countNonZero(uv.reshape(1) != kSentinel) == 0;
  }

  static VeloraSettings unsmoothed() {
    VeloraSettings s;
    s.dtf.smoothingIntensity = 0.0f;
    return s;
  }

  const test::Nv21Frame scene = test::dimScene(kW, kH, 3);
  const cv::Rect full{0, 0, kW, kH};
};

TEST_F(BurstFrames, RefusedInputsWriteNothing) {
  const VeloraSettings settings;
  const std::vector<test::Nv21Frame> two = {scene, scene};
  struct Case {
    const char* what;
    std::vector<test::Nv21Frame> frames;
    std::vector<cv::Rect> rects;
    int refIndex;
  };
  const Case cases[] = {
      {"no frames", {}, {}, 0},
      {"refIndex below", two, {full, full}, -1},
      {"refIndex beyond", two, {full, full}, 2},
      {"fewer rectangles than frames", two, {full}, 0},
      {"no common region", two, {{0, 0, 100, kH}, {150, 0, 100, kH}}, 1},
  };
  for (const Case& c : cases) {
    const Result r = run(c.frames, c.rects, c.refIndex, settings);
    EXPECT_EQ(r.returned, 0) << c.what;
    EXPECT_EQ(r.crop, cv::Rect()) << c.what;
    EXPECT_TRUE(untouchedOutside(r)) << c.what;
  }
}

TEST_F(BurstFrames, OneFrameIsItsBrightenedRegion) {
  // An odd origin: the crop moves inwards, and the chroma region is its half.
  const Result r = run({scene}, {{13, 7, 290, 220}}, 0, unsmoothed());
  EXPECT_EQ(r.returned, 1);
  EXPECT_EQ(r.crop, computeBurstCrop({{13, 7, 290, 220}}, {kW, kH}));
  EXPECT_EQ(r.crop.x % 2 + r.crop.y % 2 + r.crop.width % 2 + r.crop.height % 2, 0);
  EXPECT_TRUE(regionIs(r, brightenedRegion(scene, r.crop)));
  EXPECT_TRUE(untouchedOutside(r));
}

TEST_F(BurstFrames, IdenticalFramesMergeToTheFrameAndAreNotSmoothed) {
  // No residual noise: the filter stage is skipped even with smoothing on.
  const Result r = run({scene, scene, scene}, {full, {0, 0, 319, 239}, {2, 0, 318, 240}}, 1,
                       VeloraSettings());
  EXPECT_EQ(r.crop, cv::Rect(2, 0, 316, 238));
  EXPECT_TRUE(regionIs(r, brightenedRegion(scene, r.crop)));
  EXPECT_TRUE(untouchedOutside(r));
}

TEST_F(BurstFrames, AReferenceBeyondTheTenthFrameTakesPart) {
  // Eleven white frames that differ from the reference everywhere: only the
  // reference may contribute, so the merge gives it back.
  VeloraSettings settings = unsmoothed();
  settings.denoise.matchMeans = 0;
  const test::Nv21Frame white(kW, kH, 255);
  std::vector<test::Nv21Frame> frames(11, white);
  frames.push_back(scene);
  const Result r = run(frames, std::vector<cv::Rect>(12, full), 11, settings);
  EXPECT_EQ(r.crop, full);
  EXPECT_TRUE(regionIs(r, brightenedRegion(scene, full)));
}

TEST_F(BurstFrames, SmoothingGate) {
  const test::Nv21Frame expected = brightenedRegion(scene, full);
  struct Case {
    float smoothing;
    bool filtered;
  };
  const Case cases[] = {{0.0f, false}, {0.005f, false}, {std::nanf(""), false},
                        {-1.0f, false}, {0.01f, true},  {0.5f, true}};
  for (const Case& c : cases) {
    VeloraSettings settings;
    settings.dtf.smoothingIntensity = c.smoothing;
    // One frame: filtered whenever smoothing allows, with strength 1.
    EXPECT_NE(regionIs(run({scene}, {full}, 0, settings), expected), c.filtered) << c.smoothing;
  }
}

TEST_F(BurstFrames, ClaheAndSharpeningGates) {
  const Result plain = run({scene}, {full}, 0, unsmoothed());
  struct Case {
    bool clahe;
    float value;
    bool changes;
  };
  const Case cases[] = {{true, 0.005f, false}, {true, std::nanf(""), false}, {true, 0.5f, true},
                        {false, 0.005f, false}, {false, std::nanf(""), false}, {false, 0.5f, true}};
  for (const Case& c : cases) {
    VeloraSettings settings = unsmoothed();
    if (c.clahe) {
      settings.clahe.enabled = 1;
      settings.clahe.clipLimit = c.value;
    } else {
      settings.sharpen.enabled = 1;
      settings.sharpen.amount = c.value;
    }
    const Result r = run({scene}, {full}, 0, settings);
    EXPECT_EQ(test::hashPixels(r.out.y) != test::hashPixels(plain.out.y), c.changes)
        << (c.clahe ? "clahe " : "sharpen ") << c.value;
    EXPECT_EQ(test::hashPixels(r.out.uv), test::hashPixels(plain.out.uv));
  }
}

TEST_F(BurstFrames, SmallAndOddCropsStayInside) {
  const std::vector<cv::Rect> crops = {{100, 100, 2, 2}, {100, 100, 4, 4}, {101, 99, 9, 7},
                                       {0, 0, 6, 4},     {310, 230, 10, 10}, {0, 100, kW, 6}};
  for (const cv::Rect& c : crops) {
    for (size_t n : {1, 2}) {
      const std::vector<test::Nv21Frame> frames(n, scene);
      const Result r = run(frames, std::vector<cv::Rect>(n, c), 0, VeloraSettings());
      EXPECT_EQ(r.crop, computeBurstCrop({c}, {kW, kH})) << c << " n " << n;
      EXPECT_TRUE(untouchedOutside(r)) << c << " n " << n;
      if (!r.crop.empty()) {
        EXPECT_GT(cv::countNonZero(r.out.y(r.crop) != kSentinel), 0) << c << " n " << n;
      }
    }
  }
}

// --- bursts of heavy noise against their stages run by hand ---------------

// A 640 x 480 burst: a quarter side of 160, where a quarter-size noise level of
// 6.25 or more widens the box of the curved frames to 3.
class BurstStages : public testing::Test {
 protected:
  static constexpr int kW = 640, kH = 480;

  struct Output {
    cv::Rect crop;
    test::Nv21Frame region{0, 0};  // the crop of the output
    float preMergeNoise = 0.0f;
    float residualNoise = -1.0f;
  };

  // Frame i: the scene with normal noise of sigma[i] on luma and chroma.
  static std::vector<test::Nv21Frame> burst(const std::vector<double>& sigma) {
    static const test::Nv21Frame clean = [] {
      test::Nv21Frame f(kW, kH);
      f.y = test::texturedScene({kW, kH}, 5);
      cv::Mat half;
      cv::resize(f.y, half, {kW / 2, kH / 2}, 0, 0, cv::INTER_AREA);
      const cv::Mat planes[] = {100 + half * 0.25, 170 - half * 0.25};
      cv::merge(planes, 2, f.uv);
      return f;
    }();
    std::vector<test::Nv21Frame> frames;
    for (size_t i = 0; i < sigma.size(); ++i) {
      test::Nv21Frame f(kW, kH);
      cv::Mat noiseY(kH, kW, CV_16SC1), noiseVU(kH / 2, kW / 2, CV_16SC2);
      cv::RNG rng(static_cast<uint64_t>(100 + i));
      rng.fill(noiseY, cv::RNG::NORMAL, 0, sigma[i]);
      rng.fill(noiseVU, cv::RNG::NORMAL, 0, sigma[i] / 2);
      cv::add(clean.y, noiseY, f.y, cv::noArray(), CV_8U);
      cv::add(clean.uv, noiseVU, f.uv, cv::noArray(), CV_8U);
      frames.push_back(f);
    }
    return frames;
  }

  // processVeloraFrames.
  static Output processed(const std::vector<test::Nv21Frame>& frames,
                          const std::vector<cv::Rect>& rects, int refIndex,
                          const VeloraSettings& settings) {
    std::vector<cv::Mat> lumas, chromas;
    for (const auto& f : frames) {
      lumas.push_back(f.y);
      chromas.push_back(f.uv);
    }
    test::Nv21Frame out(kW, kH);
    Output o;
    testing::internal::CaptureStdout();
    EXPECT_EQ(processVeloraFrames(lumas, chromas, rects, out.y, out.uv, &o.crop, &settings,
                                  refIndex),
              1);
    testing::internal::GetCapturedStdout();
    o.region = regionOf(out, o.crop);
    return o;
  }

  // The stages one by one, with the inputs each takes: the crop of all
  // rectangles; the noise of every later frame against frame 0
  // (the comparison frame whatever the reference), a quarter of it at quarter
  // size; the mismatch maps of all frames, the reference's neighbours in the
  // burst scaled; the first ten frames merged with their maps, the tenth being
  // the reference when it comes later, and the noise map of those ten; the
  // residual noise of all frames; the engine in place; the two filter passes
  // for all frames.
  static Output byHand(const std::vector<test::Nv21Frame>& frames,
                       const std::vector<cv::Rect>& rects, int refIndex,
                       const VeloraSettings& settings) {
    const size_t n = frames.size();
    Output o;
    o.crop = computeBurstCrop(rects, {kW, kH});
    o.region = test::Nv21Frame(o.crop.width, o.crop.height);
    test::Nv21Frame& out = o.region;
    std::vector<cv::Mat> lumas, chromas;
    for (const auto& f : frames) {
      const test::Nv21Frame r = regionOf(f, o.crop);
      lumas.push_back(r.y);
      chromas.push_back(r.uv);
    }
    cv::Mat noiseMap;
    if (n == 1) {
      lumas[0].copyTo(out.y);
      chromas[0].copyTo(out.uv);
    } else {
      const VeloraDenoiseParams& d = settings.denoise;
      std::vector<cv::Mat> quarters(n), maps;
      for (size_t i = 0; i < n; ++i) {
        cv::Size size;
        resizeFast(lumas[i], quarters[i], size, 0.25, 0.25, cv::INTER_AREA, -1);
      }
      o.preMergeNoise = estimateNoise(lumas, 1, lumas[0], kPreMergeNoise);
      const float q = o.preMergeNoise * 0.25f;
      computeMismatchMaps(quarters, refIndex, maps, d.diffCentre, d.diffWidth,
                          q * d.noiseWindowScale, d.mismatchWindowDivisor, d.mismatchThreshold,
                          d.maskWindowScale, d.matchMeans != 0, d.useBuiltInCurve != 0,
                          d.neighbourDiffScale);
      std::vector<size_t> merged;
      for (size_t i = 0; i < std::min<size_t>(n, 10); ++i) merged.push_back(i);
      if (refIndex >= 10) merged.back() = static_cast<size_t>(refIndex);
      std::vector<cv::Mat> mergedY, mergedVU, mergedMaps;
      for (const size_t i : merged) {
        mergedY.push_back(lumas[i]);
        mergedVU.push_back(chromas[i]);
        mergedMaps.push_back(maps[i]);
      }
      mergeWeightedFrames(mergedY, mergedVU, mergedMaps, out.y, out.uv);
      computeNoiseMap(mergedMaps, noiseMap);
      o.residualNoise = estimateNoise(lumas, 0, out.y, kResidualNoise);
    }
    testing::internal::CaptureStdout();  // the engine's averages
    const auto engine = makeBurstEngine(out.y.size(), settings.ltm);
    engine->process(out.y, out.uv, out.y, out.uv, out.y, out.uv);
    testing::internal::GetCapturedStdout();
    const DomainFilterPlan plan =
        planDomainFilter(settings.dtf, o.residualNoise, n, out.y.size(), out.uv.size());
    if (plan.runs) {
      DtfFilter filter;
      cv::Mat guide = out.y;
      filter.apply(out.y, out.y, cv::noArray(), guide, cv::noArray(), plan.guide.spatialY,
                   plan.guide.rangeY, 0.0, 0.0, noiseMap, 3, 1);
      filter.apply(out.y, out.y, out.uv, out.y, out.uv, plan.main.spatialY, plan.main.rangeY,
                   plan.main.spatialVU, plan.main.rangeVU, noiseMap, 3, 1);
    }
    return o;
  }

  static test::Nv21Frame regionOf(const test::Nv21Frame& f, const cv::Rect& r) {
    test::Nv21Frame region(r.width, r.height);
    f.y(r).copyTo(region.y);
    f.uv(cv::Rect(r.x / 2, r.y / 2, r.width / 2, r.height / 2)).copyTo(region.uv);
    return region;
  }

  // The box window of the curved frames: the quarter-size noise level times
  // the larger side of the quarter-size crop, made odd.
  static int curvedFrameWindow(const Output& o, const VeloraSettings& settings) {
    const float side = static_cast<float>((std::max(o.crop.width, o.crop.height) + 3) / 4);
    const float q = o.preMergeNoise * 0.25f;
    return static_cast<int>(side * (q * settings.denoise.noiseWindowScale)) | 1;
  }
};

TEST_F(BurstStages, TwelveFramesTakeTheCropOfAll) {
  VeloraSettings settings;
  settings.dtf.smoothingIntensity = 0.0f;
  const std::vector<test::Nv21Frame> frames(12, burst({3.0})[0]);
  std::vector<cv::Rect> rects(12, cv::Rect(0, 0, kW, kH));
  rects[11] = {40, 30, 560, 420};
  const Output o = processed(frames, rects, 0, settings);
  EXPECT_EQ(o.crop, cv::Rect(40, 30, 560, 420));
  const Output expected = byHand(frames, rects, 0, settings);
  EXPECT_TRUE(test::sameBytes(o.region.y, expected.region.y));
  EXPECT_TRUE(test::sameBytes(o.region.uv, expected.region.uv));
}

TEST_F(BurstStages, NoisyBurstsEqualTheirStagesByHand) {
  struct Case {
    const char* what;
    std::vector<double> sigma;
    int refIndex;
  };
  // Twelve frames: six quiet, six noisy. Against frame 0 the sixth smallest
  // noise of frames 1 to 11 is a noisy one's (the fifth of frames 1 to 9 a
  // quiet one's); against the merged frame the seventh smallest of all twelve
  // residuals is a noisy one's (the sixth of the ten merged a quiet one's).
  const std::vector<double> twelve = {6, 6, 6, 6, 6, 6, 28, 28, 28, 28, 28, 28};
  const Case cases[] = {
      // Against the reference the noise would be 0.
      {"two frames, the reference second", {20, 20}, 1},
      // Frames 0 and 1 against the reference would give a lower noise.
      {"three frames, the reference last, frame 0 and its neighbour noisiest", {30, 26, 4}, 2},
      {"twelve frames, the reference fourth", twelve, 3},
      {"twelve frames, the reference last", twelve, 11},
  };
  VeloraSettings settings;
  settings.dtf.smoothingIntensity = 2.0f;  // every sigma above the 1.0 floor at twelve frames
  for (const Case& c : cases) {
    const std::vector<test::Nv21Frame> frames = burst(c.sigma);
    std::vector<cv::Rect> rects(frames.size(), cv::Rect(0, 0, kW, kH));
    rects.back() = {8, 6, kW - 16, kH - 12};
    const Output expected = byHand(frames, rects, c.refIndex, settings);
    EXPECT_GE(curvedFrameWindow(expected, settings), 3) << c.what;
    EXPECT_GT(expected.residualNoise, 2.0f) << c.what;  // the filter runs
    const Output o = processed(frames, rects, c.refIndex, settings);
    EXPECT_EQ(o.crop, expected.crop) << c.what;
    EXPECT_TRUE(test::sameBytes(o.region.y, expected.region.y)) << c.what;
    EXPECT_TRUE(test::sameBytes(o.region.uv, expected.region.uv)) << c.what;
  }
}

}  // namespace
}  // namespace zr
