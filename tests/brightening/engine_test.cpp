// The engine as a whole: its pipelines for each configuration, the status word
// and records frame by frame (with and without a DSP), the per-300 averages and
// the destructor's line, whole frames against a plain reference and golden
// hashes, and settings or frame sizes outside the usual ones.
#include "brightening/kel_brivo_brightening.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "../dsp/fake_dsp.h"
#include "brightening/blur_jobs.h"
#include "brightening/pyramid_plan.h"
#include "brightening/resample_jobs.h"
#include "brightening/weight_jobs.h"
#include "engine_test_util.h"
#include "reference.h"

namespace zr {
namespace {

using test::FakeDsp;
using test::Nv21Frame;

// The engine constructor's full argument list, with the typical values.
struct EngineArgs {
  cv::Size size{64, 48};
  bool toneEnabled = true, blendEnabled = true;
  float brightenIntensity = 0.5f;
  bool toneStageFlag = true;
  float chromaGainExponent = 0.3f, contrastSigmoidWidth = 0.375f, blendCurveOffset = 3.0f;
  bool useDsp = false;
  float logCurveStrength = 30.0f;
  float toneRampLow = 0.0f, toneRampHigh = 0.99609375f, toneRampExponent = 2.0f;
  float blendFloor = 0.2f, blendCurveStart = 0.1f;
  bool smoothDownscale = true;
  float blendMapCentre = 0.375f, blendMapWidth = 0.25f, quadCurveGain = 0.3f, curveKnee = 200.0f;
  bool applyCurveShaping = true, expandVideoRange = false;
  float toneBlurRatio = 0.07f, blendBlurRatio = 0.047f;
  float blendMapScale = 0.8f, blendMapOffset = 0.1f;
  int blendMapMode = 0;

  // Arguments go by position, and many neighbours share a type, so two swapped floats or bools
  // would still compile. The two literal zeros after logCurveStrength are constructor parameters
  // that this struct does not expose.
  std::unique_ptr<KelBrivoBrightening> make() const {
    return std::make_unique<KelBrivoBrightening>(
        size, toneEnabled, blendEnabled, brightenIntensity, toneStageFlag, chromaGainExponent,
        contrastSigmoidWidth, blendCurveOffset, useDsp, logCurveStrength, 0, 0, toneRampLow,
        toneRampHigh, toneRampExponent, blendFloor, blendCurveStart, smoothDownscale,
        blendMapCentre, blendMapWidth, quadCurveGain, curveKnee, applyCurveShaping,
        expandVideoRange, toneBlurRatio, blendBlurRatio, blendMapScale, blendMapOffset,
        blendMapMode);
  }
};

int32_t run(KelBrivoBrightening& e, const Nv21Frame& in, const Nv21Frame& second, Nv21Frame& out) {
  return e.process(in.y, in.uv, second.y, second.uv, out.y, out.uv);
}

// The class of every job, pipeline by pipeline.
std::vector<std::vector<std::string>> jobKinds(const KelBrivoBrightening& e) {
  // One inner list per pipeline, in the engine's own order, so a comparison checks the grouping of
  // jobs as well as their sequence.
  std::vector<std::vector<std::string>> kinds;
  for (size_t p = 0; p < e.pipelineCount(); ++p) {
    // Added before the jobs are read, so a pipeline without jobs still shows up as an empty list;
    // the Neither and LevelZeroIsMidSized cases expect such entries.
    kinds.emplace_back();
    for (size_t j = 0; j < e.pipeline(p).jobCount(); ++j) {
      const PipelineJob* job = &e.pipeline(p).job(j);
      // The first cast that succeeds gives the name, so a class derived from another one in this
      // chain has to be tested ahead of its base. A job of no listed class becomes "?", which no
      // expected list contains, and so fails the comparison.
      const char* name = dynamic_cast<const DecimateAverageJob*>(job) ? "DecimateAverage"
                         : dynamic_cast<const DecimateJob*>(job)      ? "Decimate"
                         : dynamic_cast<const HalveJob*>(job)         ? "Halve"
                         : dynamic_cast<const Upscale2xJob*>(job)     ? "Upscale"
                         : dynamic_cast<const CurveBlurJob*>(job)     ? "CurveBlur"
                         : dynamic_cast<const GaussianBlurJob*>(job)  ? "GaussianBlur"
                         : dynamic_cast<const ToneMixJob*>(job)       ? "ToneMix"
                         : dynamic_cast<const TemporalWeightJob*>(job) ? "TemporalWeight"
                         : dynamic_cast<const SmoothInPlaceJob*>(job) ? "SmoothInPlace"
                         : dynamic_cast<const ToneBlendJob*>(job)     ? "ToneBlend"
                         : dynamic_cast<const ToneJob*>(job)          ? "Tone"
                         : dynamic_cast<const BlendJob*>(job)         ? "Blend"
                         : dynamic_cast<const CopyOutputJob*>(job)    ? "CopyOutput"
                                                                      : "?";
      kinds.back().push_back(name);
    }
  }
  return kinds;
}

std::vector<std::string> times(int n, const std::string& kind) { return std::vector<std::string>(n, kind); }

// Gives one name per pyramid level: the job that makes level 0, then one Halve for each further
// level. pyramid("Decimate", 4) therefore stands for five levels.
std::vector<std::string> pyramid(const char* first, int halvings) {
  std::vector<std::string> p{first};
  for (int i = 0; i < halvings; ++i) p.push_back("Halve");
  return p;
}

// The name becomes part of the test's name, so it must be unique within the suite and made of
// letters and digits.
struct PipelineCase {
  std::string name;
  EngineArgs args;
  std::vector<std::vector<std::string>> pipelines;
};

// Sets only what the cases vary; the other arguments keep the EngineArgs defaults, so changing a
// default there reaches all tests that build their arguments here.
EngineArgs with(cv::Size size, bool tone, bool blend, int mode = 0, bool smooth = true) {
  EngineArgs a;
  a.size = size;
  a.toneEnabled = tone;
  a.blendEnabled = blend;
  a.blendMapMode = mode;
  a.smoothDownscale = smooth;
  return a;
}

class EnginePipelines : public testing::TestWithParam<PipelineCase> {};

// Only construction is tested; no frame runs. The Upscale counts follow from the levels: from j =
// 5 to k = 1 takes 5 - 1 = 4, and from m = 3 to k = 1 takes 2. The two single Upscale pipelines
// bring the weights and the tone map from k to level 0, so with k = 0 they are present but empty.
TEST_P(EnginePipelines, BuiltInOrder) {
  EXPECT_EQ(jobKinds(*GetParam().args.make()), GetParam().pipelines);
}

// 4000 x 3000: six levels, k = 1, j = 5, m = 4. 2560 x 1440: levels 320 x 180 down to
// 20 x 12 (T = 42), k = 1, j = 4, m = 3. 640 x 480: levels 80 x 60 to 20 x 15, k = 0, j = 2.
INSTANTIATE_TEST_SUITE_P(
    Configurations, EnginePipelines,
    testing::Values(
        PipelineCase{"ToneAndBlend4000x3000",
                     with({4000, 3000}, true, true),
                     {pyramid("DecimateAverage", 5), {"GaussianBlur"}, times(4, "Upscale"),
                      {"ToneMix", "TemporalWeight", "SmoothInPlace"}, {"Upscale"}, {"Upscale"},
                      {"ToneBlend"}}},
        PipelineCase{"Neither", with({4000, 3000}, false, false), {{}, {"CopyOutput"}}},
        PipelineCase{"ToneOnly", with({2560, 1440}, true, false),
                     {pyramid("DecimateAverage", 4), {"GaussianBlur"}, times(3, "Upscale"),
                      {"Upscale"}, {"Tone"}}},
        PipelineCase{"BlendOnlyPlainDecimation", with({2560, 1440}, false, true, 0, false),
                     {pyramid("Decimate", 4), {"TemporalWeight", "SmoothInPlace"}, {"Upscale"},
                      {"Upscale"}, {"Blend"}}},
        PipelineCase{"BlendMapMode1", with({2560, 1440}, true, true, 1),
                     {pyramid("DecimateAverage", 4), {"GaussianBlur"}, times(3, "Upscale"),
                      {"CurveBlur"}, times(2, "Upscale"),
                      {"ToneMix", "TemporalWeight", "SmoothInPlace"}, {"Upscale"}, {"Upscale"},
                      {"ToneBlend"}}},
        PipelineCase{"LevelZeroIsMidSized", with({640, 480}, true, true),
                     {pyramid("DecimateAverage", 2), {"GaussianBlur"}, times(2, "Upscale"),
                      {"ToneMix", "TemporalWeight", "SmoothInPlace"}, {}, {}, {"ToneBlend"}}}),
    [](const auto& info) { return info.param.name; });

// useDsp is false here, yet from the second frame on the status word reports the DSP as
// unavailable. All three frames count as CPU runs, whichever of the two codes they return.
TEST(Engine, StatusOneOnTheFirstFrameThenMinusTwo) {
  for (bool blend : {false, true}) {
    EngineArgs a = with({64, 48}, true, blend);
    auto engine = a.make();
    const Nv21Frame in = test::dimScene(64, 48);
    Nv21Frame out(64, 48);
    EXPECT_EQ(run(*engine, in, in, out), kStatusCpu);
    EXPECT_EQ(run(*engine, in, in, out), kStatusDspUnavailable);
    EXPECT_EQ(run(*engine, in, in, out), kStatusDspUnavailable);
    EXPECT_EQ(engine->getCpuRuns(), 3u);
    EXPECT_EQ(engine->getDspRuns(), 0u);
  }
}

TEST(Engine, CopyOnlyCopiesAndCountsNoRun) {
  auto engine = with({64, 48}, false, false).make();
  const Nv21Frame in = test::dimScene(64, 48);
  Nv21Frame out(64, 48);
  EXPECT_EQ(run(*engine, in, in, out), kStatusCpu);
  EXPECT_EQ(cv::norm(in.y, out.y, cv::NORM_INF), 0);
  EXPECT_EQ(cv::norm(in.uv, out.uv, cv::NORM_INF), 0);
  // With both stages off the status is the same as for a CPU run, but the run counter and the
  // first three time stamps stay at zero.
  EXPECT_EQ(engine->getCpuRuns(), 0u);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(engine->getTiming().stamps[i], 0);
}

// True for any weights: EngineSequence's blend-only cases check the weights
// with a second input that differs.
TEST(Engine, BlendOnlyWithTheInputAsSecondInputReturnsTheInput) {
  auto engine = with({96, 64}, false, true).make();
  // The first frame is passed through unblended, so it takes frames 2 and 3 to exercise the blend.
  // Each frame is a new scene, which gives the temporal weights a change to react to.
  for (uint32_t frame = 1; frame <= 3; ++frame) {
    const Nv21Frame in = test::dimScene(96, 64, frame);
    Nv21Frame out(96, 64);
    run(*engine, in, in, out);
    EXPECT_EQ(cv::norm(in.y, out.y, cv::NORM_INF), 0) << frame;
    EXPECT_EQ(cv::norm(in.uv, out.uv, cv::NORM_INF), 0) << frame;
  }
}

// The first frame has no predecessor to derive weights from, so a differing second input must
// leave no trace in it. Unlike the copy-only engine, this one counts the frame as a run.
TEST(Engine, BlendOnlyFirstFrameIsTheInput) {
  auto engine = with({96, 64}, false, true).make();
  const Nv21Frame in = test::dimScene(96, 64, 1), second = test::dimScene(96, 64, 2);
  Nv21Frame out(96, 64);
  EXPECT_EQ(run(*engine, in, second, out), kStatusCpu);
  EXPECT_EQ(cv::norm(in.y, out.y, cv::NORM_INF), 0);
  EXPECT_EQ(engine->getCpuRuns(), 1u);
  run(*engine, in, second, out);
  EXPECT_GT(cv::norm(in.y, out.y, cv::NORM_INF), 0);  // blended from the second frame on
}

// The engine written out from its stages' plain references, frame after frame:
// pyramid, tone map, blend map, blend weights (against the previous frame's
// smoothed level) and the final stage. The tone-only stage is the one of
// toneStageFlag 0.
class EngineReference {
 public:
  // Inside the initialisers `a` is the parameter, which hides the member of the same name. The
  // plan and the tables come from functions outside the test namespace; only the pixel stages have
  // plain references, so a mismatch points to those or to their order.
  explicit EngineReference(const EngineArgs& a)
      : a(a),
        plan(planPyramid(a.size, a.toneEnabled || a.blendEnabled, a.toneBlurRatio,
                         a.blendBlurRatio)),
        tables(computeToneTables({a.brightenIntensity, a.quadCurveGain, a.curveKnee,
                                  a.applyCurveShaping, a.expandVideoRange, a.toneRampLow,
                                  a.toneRampHigh, a.toneRampExponent, a.logCurveStrength,
                                  a.contrastSigmoidWidth, a.chromaGainExponent})),
        blendCurve(computeBlendCurveTable(a.blendCurveOffset, a.blendCurveStart, a.blendFloor)),
        blendMapTable(computeBlendMapTable(a.blendMapCentre, a.blendMapWidth, a.blendMapScale,
                                           a.blendMapOffset)) {}

  // Has to be called once for each engine frame, in the same order, because the smoothed level and
  // the frame count carry over from call to call.
  Nv21Frame frame(const Nv21Frame& in, const Nv21Frame& second) {
    std::vector<cv::Mat> levels{a.smoothDownscale ? test::decimateAverageRef(in.y)
                                                  : test::decimateRef(in.y, 8)};
    // Each level is halved from the one before it, not from the full frame, so rounding
    // accumulates down the pyramid just as the order of the steps dictates.
    for (size_t i = 1; i < plan.levels.size(); ++i) levels.push_back(test::halveRef(levels.back()));
    const uint32_t k = plan.k;
    // These are bare pointers into the tables member, valid as long as this object lives.
    const test::ToneCurves curves{tables.toneCurve.data(), tables.logCurve.data(),
                                  tables.chromaGain.data(), tables.toneRamp.data()};

    cv::Mat toneMap;
    if (a.toneEnabled) {
      // The empty cv::Size leaves the kernel size to OpenCV, which derives it from sigma.
      cv::GaussianBlur(levels[plan.j], toneMap, cv::Size(), plan.toneSigma, plan.toneSigma);
      // The map stops at level k for now because the tone mix below needs it at the size of
      // levels[k]. The rest of the way, from k to 0, follows once the weights are made.
      toneMap = upscale(toneMap, levels, plan.j, k);
    }
    cv::Mat weights;
    if (a.blendEnabled) {
      // In any mode but 1 the blend map stays at a uniform 255 and neither the table nor the blend
      // blur has an effect.
      cv::Mat blendMap(levels[k].size(), CV_8UC1, cv::Scalar(255));
      if (a.blendMapMode == 1) {  // the table first, then the blur
        // The clone matters: cv::Mat copies share pixels and the loop writes in place, so without
        // it levels[m] would change, and with m equal to k the mix below would read the altered
        // level.
        cv::Mat mapped = levels[plan.m].clone();
        for (uint8_t& v : cv::Mat_<uint8_t>(mapped)) v = blendMapTable.at<uint8_t>(v);
        cv::GaussianBlur(mapped, blendMap, cv::Size(), plan.blendSigma, plan.blendSigma);
        blendMap = upscale(blendMap, levels, plan.m, k);
      }
      // With tone mapping off, the weights are derived from the plain level instead of the toned
      // one.
      const cv::Mat mixed =
          a.toneEnabled ? test::toneMixRef(levels[k], curves.t1, curves.t2, curves.t4, toneMap)
                        : levels[k];
      const cv::Mat smoothed = test::smooth5Ref(mixed);
      // The first frame is compared with black. Its weights are computed all the same but not used
      // for blending, since `blends` is false for that frame.
      if (previous.empty()) previous = cv::Mat::zeros(smoothed.size(), CV_16UC1);
      weights = test::smoothInPlaceRef(test::weightsRef(smoothed, previous, blendCurve, blendMap));
      weights = upscale(weights, levels, k, 0);
      // Must come after the weights are made; any earlier and the frame would be compared with
      // itself, showing no change at all.
      previous = smoothed;
    }
    if (a.toneEnabled) toneMap = upscale(toneMap, levels, k, 0);

    // The blending stages keep their first frame unblended.
    const bool blends = a.blendEnabled && frames++ > 0;
    Nv21Frame out(a.size.width, a.size.height);
    if (a.toneEnabled) {
      // Null pointers for the second frame select toning without blending. That happens on the
      // first frame and whenever blending is off; in the latter case the weights are an empty
      // matrix.
      test::toneFrame(in.y, in.uv, curves, toneMap, out.y, out.uv, blends ? &second.y : nullptr,
                      blends ? &second.uv : nullptr, &weights);
    } else if (blends) {
      test::blendFrame(in.y, in.uv, second.y, second.uv, weights, out.y, out.uv);
    } else {
      // Reached by the first frame of a blend-only engine, and by an engine with both stages off.
      in.y.copyTo(out.y);
      in.uv.copyTo(out.uv);
    }
    return out;
  }

 private:
  // A map from level `from` up to level `to`, one level at a time.
  static cv::Mat upscale(cv::Mat map, const std::vector<cv::Mat>& levels, uint32_t from,
                         uint32_t to) {
    // The test comes before the decrement: from 4 to 1 the body runs with i = 3, 2 and 1, and with
    // from equal to to the map returns unchanged. The target size is read from the level because
    // halving rounds up: heights of 23 and 12 follow each other at 2560 x 1440, and doubling 12
    // would give 24.
    for (uint32_t i = from; i-- > to;) map = test::upscaleRef(map, levels[i].size());
    return map;
  }

  // Held by value, so the reference does not depend on the lifetime of the caller's arguments.
  EngineArgs a;
  PyramidPlan plan;
  ToneTables tables;
  cv::Mat blendCurve, blendMapTable;
  cv::Mat previous;  // the last frame's smoothed level, in quarter levels
  // Advances only with blending on, as the && skips the increment otherwise. The old value is
  // tested: the first frame sees 0 and is not blended, the second sees 1 and is.
  int frames = 0;
};

// A maximum difference of 0 means that every luma and chroma byte is equal; there is no tolerance
// for rounding.
void expectSameFrame(const Nv21Frame& actual, const Nv21Frame& expected) {
  EXPECT_EQ(cv::norm(actual.y, expected.y, cv::NORM_INF), 0);
  EXPECT_EQ(cv::norm(actual.uv, expected.uv, cv::NORM_INF), 0);
}

// Even and odd heights, one row alone.
TEST(Engine, ToneOnlyFrameMatchesTheStageReferences) {
  // 90 is not a multiple of the decimation step of 8, which leaves a partial block at the right
  // edge; 57 does the same at the bottom.
  for (const cv::Size size : {cv::Size(320, 200), cv::Size(90, 57), cv::Size(64, 1)}) {
    for (bool smooth : {true, false}) {
      SCOPED_TRACE(testing::Message() << size << (smooth ? " smooth" : " plain"));
      EngineArgs a = with(size, true, false, 0, smooth);
      // The reference models only this variant of the tone-only stage; the other one is covered by
      // the golden hash of the tone-only sequence.
      a.toneStageFlag = false;
      a.toneBlurRatio = a.blendBlurRatio = 0.1f;
      auto engine = a.make();
      const Nv21Frame in = test::dimScene(size.width, size.height, 3);
      Nv21Frame out(size.width, size.height, 7);
      run(*engine, in, in, out);
      // A new reference for each case is enough, since only one frame runs. Passing the input
      // twice has no influence because blending is off.
      expectSameFrame(out, EngineReference(a).frame(in, in));
    }
  }
}

// Three frames of a scene growing brighter, each blended with a second frame of
// other noise. At 2432 pixels across level 0 is 304 wide, so the weights are
// made at level 1 and brought up, the tone map comes down from level 4 and the
// blend map of mode 1 from level 3.
struct SequenceCase {
  std::string name;
  EngineArgs args;
};

// googletest finds this by argument-dependent lookup, so it must stay in the namespace of
// SequenceCase. Without it, a failing case would be printed as raw bytes.
void PrintTo(const SequenceCase& c, std::ostream* os) { *os << c.name; }

class EngineSequence : public testing::TestWithParam<SequenceCase> {};

TEST_P(EngineSequence, MatchesTheStageReferences) {
  const EngineArgs& a = GetParam().args;
  // Engine and reference are both made once, outside the loop, because each keeps the previous
  // frame's state; remaking either one per frame would compare first frames only.
  auto engine = a.make();
  EngineReference reference(a);
  for (int f = 0; f < 3; ++f) {
    SCOPED_TRACE(testing::Message() << "frame " << f);
    Nv21Frame in = test::dimScene(a.size.width, a.size.height, 100 + f);
    // Adds 0, 12 and 24 to the luma, saturating at 255. It has to happen before the run, so that
    // the engine and the reference see the same brightened input.
    in.y += cv::Scalar(12 * f);
    const Nv21Frame second = test::dimScene(a.size.width, a.size.height, 200 + f);
    Nv21Frame out(a.size.width, a.size.height, 7);
    run(*engine, in, second, out);
    expectSameFrame(out, reference.frame(in, second));
  }
}

// Blending is on in every sequence; the tone parameter only decides whether toning joins it.
EngineArgs sequenceArgs(cv::Size size, bool tone, int mode, bool smooth = true) {
  EngineArgs a = with(size, tone, true, mode, smooth);
  // The blend curve's mid-range: weights that follow the change between frames.
  a.blendCurveOffset = 8.0f;
  return a;
}

// Covers each pairing of tone on or off with map modes 0 and 1 once. Two of the cases have an odd
// height and one uses plain decimation.
INSTANTIATE_TEST_SUITE_P(
    Configurations, EngineSequence,
    testing::Values(SequenceCase{"ToneAndBlendOddHeight", sequenceArgs({2432, 197}, true, 0)},
                    SequenceCase{"ToneAndBlendMapMode1", sequenceArgs({2432, 200}, true, 1)},
                    SequenceCase{"BlendOnly", sequenceArgs({2432, 200}, false, 0, false)},
                    SequenceCase{"BlendOnlyMapMode1OddHeight", sequenceArgs({2432, 199}, false, 1)}),
    [](const auto& info) { return info.param.name; });

// The second input is a different scene, so any blending on the first frame would show up as a
// difference from the tone-only engine.
TEST(Engine, ToneAndBlendFirstFrameIsTonedOnly) {
  EngineArgs both = with({128, 96}, true, true), toneOnly = with({128, 96}, true, false);
  // Set alike on both engines, so that their final stages can be compared byte for byte.
  both.toneStageFlag = toneOnly.toneStageFlag = false;
  auto a = both.make(), b = toneOnly.make();
  const Nv21Frame in = test::dimScene(128, 96, 1), second = test::dimScene(128, 96, 9);
  Nv21Frame outA(128, 96), outB(128, 96);
  EXPECT_EQ(run(*a, in, second, outA), kStatusCpu);
  run(*b, in, second, outB);
  EXPECT_EQ(cv::norm(outA.y, outB.y, cv::NORM_INF), 0);
  EXPECT_EQ(cv::norm(outA.uv, outB.uv, cv::NORM_INF), 0);
  EXPECT_EQ(a->getCpuRuns(), 1u);
}

// A short sequence of a moving scene; the hash of every output byte.
uint64_t sequenceHash(const EngineArgs& a, int frames) {
  auto engine = a.make();
  // The running hash is fed into each call as its start value, so the order of planes and frames
  // counts as well as their content.
  uint64_t h = 1469598103934665603ull;
  // For frame 0 this is the same scene as the input. From then on each frame is blended with the
  // unprocessed input before it, not with the engine's last output.
  Nv21Frame previous = test::dimScene(a.size.width, a.size.height, 100);
  for (int f = 0; f < frames; ++f) {
    const Nv21Frame in = test::dimScene(a.size.width, a.size.height, 100 + f);
    Nv21Frame out(a.size.width, a.size.height);
    run(*engine, in, previous, out);
    h = test::hashPixels(out.y, h);
    h = test::hashPixels(out.uv, h);
    previous = in;
  }
  return h;
}

// Golden values: the same bytes on every build and every run.
TEST(Engine, GoldenOutputs) {
  EngineArgs both = with({640, 480}, true, true);
  EngineArgs toneOnly = with({640, 480}, true, false);
  EngineArgs blendOnly = with({640, 480}, false, true);
  EngineArgs mode1 = with({640, 480}, true, true, 1);
  // The values depend on more than the engine: a changed EngineArgs default, scene generator, hash
  // start value or frame count alters them too.
  EXPECT_EQ(sequenceHash(both, 3), 13690194821763656763ull);
  EXPECT_EQ(sequenceHash(toneOnly, 2), 5013820855628898481ull);
  EXPECT_EQ(sequenceHash(blendOnly, 3), 13212423772267890255ull);
  EXPECT_EQ(sequenceHash(mode1, 3), 6000964466884592016ull);
}

class EngineDsp : public test::FakeDspTest {};

TEST_F(EngineDsp, ProbeAnswersAndStageFailures) {
  EngineArgs a = with({64, 48}, true, false);
  a.useDsp = true;
  auto engine = a.make();
  EXPECT_EQ(engine->getDspMode(), 1);
  EXPECT_EQ(dsp.liveContexts(), 1);
  const Nv21Frame in = test::dimScene(64, 48);
  Nv21Frame out(64, 48);
  BrivoWrapperStatusImpl record;

  // One frame's set-up and expectations: the answer the probe will give, whether the stage call is
  // made to fail, and the status and DSP time that must result.
  struct Step {
    int probe;
    bool failStage;
    int32_t status;
    uint32_t dspTime;
  };
  // All steps run on the same engine, which shows that no answer sticks: the DSP is used again
  // after being unavailable, after the unknown answer 7 and after a failed stage.
  const Step steps[] = {
      {0, false, kStatusDsp, FakeDsp::kStageTime},
      {kProbeUnavailable, false, kStatusDspUnavailable, 0},
      {7, false, kStatusCpu, 0},
      {0, true, kStatusDspFailed, 0},
      {0, false, kStatusDsp, FakeDsp::kStageTime},  // probed again after a failure
  };
  uint32_t dspRuns = 0, cpuRuns = 0;
  for (const Step& s : steps) {
    dsp.setProbeAnswer(s.probe);
    if (s.failStage) dsp.failCalls(FakeDsp::kBrivoHexagon, 5, 1);
    EXPECT_EQ(run(*engine, in, in, out), s.status) << s.probe;
    // Zero is expected whenever the DSP did not finish the frame, so a time left over from an
    // earlier step would fail here.
    EXPECT_EQ(engine->getTiming().dspReportedTime, s.dspTime);
    (s.probe == 0 ? dspRuns : cpuRuns) += 1;
    // Frames are counted by the probe's answer, so the failed stage still adds to the DSP runs.
    // Over the five steps the DSP count goes 1, 1, 1, 2, 3 and the CPU count 0, 1, 2, 2, 2.
    EXPECT_EQ(engine->getDspRuns(), dspRuns);
    EXPECT_EQ(engine->getCpuRuns(), cpuRuns);
  }
  engine.reset();
  EXPECT_EQ(dsp.liveContexts(), 0);  // closed by the destructor
}

TEST_F(EngineDsp, FirstFramesOfToneBlendAndBlendDoNotAskTheDsp) {
  for (bool tone : {true, false}) {
    EngineArgs a = with({64, 48}, tone, true);
    a.useDsp = true;
    auto engine = a.make();
    const Nv21Frame in = test::dimScene(64, 48, 1), second = test::dimScene(64, 48, 2);
    Nv21Frame out(64, 48);
    // Drops the calls logged during construction; it must come after make() so that an empty log
    // below speaks for the first frame alone.
    dsp.reset();
    EXPECT_EQ(run(*engine, in, second, out), kStatusCpu);
    EXPECT_TRUE(dsp.calls().empty());
    EXPECT_EQ(run(*engine, in, second, out), kStatusDsp);
    // An ASSERT rather than an EXPECT, because the next line indexes the second call and would
    // read past the end of a shorter log.
    ASSERT_EQ(dsp.calls().size(), 2u);  // probe, then the stage method
    EXPECT_EQ(dsp.calls()[1].method, tone ? 3u : 4u);
  }
}

TEST_F(EngineDsp, FailedSetUpMeansMinusTwoFromTheFirstFrame) {
  // Each pass makes one call of a different interface fail. The failure is armed before make()
  // because the DSP is set up in the constructor.
  for (int failure : {0, 1}) {
    if (failure == 0) dsp.failCalls(FakeDsp::kDspCv, 2, 1);
    if (failure == 1) dsp.failCalls(FakeDsp::kBrivoHexagon, 0, 1);
    EngineArgs a = with({64, 48}, true, false);
    a.useDsp = true;
    auto engine = a.make();
    EXPECT_EQ(engine->getDspMode(), -1);
    const Nv21Frame in = test::dimScene(64, 48);
    Nv21Frame out(64, 48);
    // An engine that never asked for the DSP returns kStatusCpu on its first frame; one whose
    // set-up failed reports it at once. The frame still counts as a CPU run.
    EXPECT_EQ(run(*engine, in, in, out), kStatusDspUnavailable);
    EXPECT_EQ(engine->getCpuRuns(), 1u);
  }
}

TEST_F(EngineDsp, AveragesPer300FramesAndTheDestructorsLine) {
  EngineArgs a = with({16, 16}, true, false);
  a.useDsp = true;
  auto engine = a.make();
  const Nv21Frame in = test::dimScene(16, 16);
  Nv21Frame out(16, 16);
  for (int f = 1; f <= 600; ++f) {
    // Frames 1 to 300 go to the DSP and 301 to 600 to the CPU, so each counter ends at 300.
    dsp.setProbeAnswer(f <= 300 ? 0 : kProbeUnavailable);
    run(*engine, in, in, out);
    // One frame short of each multiple of 300, the averages must still hold their previous values:
    // zeros at 299, and the results of frame 300 at 599, although 299 CPU runs have been added by
    // then.
    if (f == 299 || f == 599) {
      EXPECT_EQ(engine->getCpuRunsPer300(), f == 299 ? 0.0f : 0.0f);
      EXPECT_EQ(engine->getDspRunsPer300(), f == 299 ? 0.0f : 300.0f);
    }
    if (f == 300) {
      EXPECT_EQ(engine->getCpuRunsPer300(), 0.0f);
      EXPECT_EQ(engine->getDspRunsPer300(), 300.0f);
    }
  }
  // 300 runs of each in 600 frames: 150 per 300.
  EXPECT_EQ(engine->getCpuRunsPer300(), 150.0f);
  // The average spans all frames so far: 300 runs * 300 / 600 frames = 150. Counting the last 300
  // frames alone would give 0 for the DSP and 300 for the CPU.
  EXPECT_EQ(engine->getDspRunsPer300(), 150.0f);
  // Capturing starts just before the reset because the line is printed by the destructor; output
  // from the frames themselves stays out of the comparison.
  testing::internal::CaptureStdout();
  engine.reset();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "\n150.00, 150.00\n");
}

// The averages are first computed at frame 300, so the line shows zeros even though one run took
// place.
TEST(Engine, DestroyedBeforeThreeHundredFramesPrintsZeros) {
  auto engine = with({16, 16}, true, false).make();
  const Nv21Frame in = test::dimScene(16, 16);
  Nv21Frame out(16, 16);
  run(*engine, in, in, out);
  testing::internal::CaptureStdout();
  engine.reset();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "\n0.00, 0.00\n");
}

// Every setting and size keeps the engine in bounds (the sanitizer builds check)
// and ends its construction; frames of all branches run.
struct OddCase {
  // The two floats are the tone and blend blur ratios; all other settings stay at their defaults.
  std::string name;
  cv::Size size;
  float tone, blend;
};

class EngineOddSettings : public testing::TestWithParam<OddCase> {};

TEST_P(EngineOddSettings, RunsInBounds) {
  const OddCase& c = GetParam();
  // Both modes are needed because the blur that uses the blend ratio is part of the pipelines only
  // in mode 1.
  for (int mode : {0, 1}) {
    EngineArgs a = with(c.size, true, true, mode);
    a.toneBlurRatio = c.tone;
    a.blendBlurRatio = c.blend;
    auto engine = a.make();
    const Nv21Frame in = test::dimScene(c.size.width, c.size.height, 1);
    const Nv21Frame second = test::dimScene(c.size.width, c.size.height, 2);
    Nv21Frame out(c.size.width, c.size.height);
    // The first frame takes the unblended branch and the second the blended one. Only the status
    // is compared, 1 and then -2 as in any engine without a DSP; the pixels are not.
    for (int f = 0; f < 2; ++f) EXPECT_EQ(run(*engine, in, second, out), f == 0 ? 1 : -2);
  }
}

// Ordered comparisons with NaN are false, so a range check can let it through, and converting NaN
// or infinity to an integer is undefined behaviour.
const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();

// The small frames shrink level 0 to its limits: 4000 x 8 gives 500 x 1, 8 x 600 gives 1 x 75 and
// 16 x 16 gives 2 x 2, while 7 x 5 does not fill a single 8 x 8 block.
INSTANTIATE_TEST_SUITE_P(
    Cases, EngineOddSettings,
    testing::Values(
        // Level 0 (320 x 8) would be the tone level, finer than k = 1.
        OddCase{"ToneLevelFinerThanK", {2560, 64}, 0.005f, 0.05f},
        OddCase{"BlendLevelFinerThanK", {2560, 64}, 0.05f, 0.005f},
        OddCase{"RatioAboveTwo", {160, 120}, 3.0f, 2.5f},
        OddCase{"ZeroRatios", {160, 120}, 0.0f, 0.0f},
        OddCase{"NegativeRatios", {160, 120}, -0.5f, -1.0f},
        OddCase{"NaNRatios", {160, 120}, kNaN, kNaN},
        OddCase{"InfiniteRatio", {160, 120}, kInf, 0.05f},
        OddCase{"OneRowLevels", {4000, 8}, 0.07f, 0.047f},
        OddCase{"OneColumnLevels", {8, 600}, 0.07f, 0.047f},
        OddCase{"TwoByTwoLevel", {16, 16}, 0.07f, 0.047f},
        OddCase{"TinyOddFrame", {7, 5}, 0.07f, 0.047f},
        OddCase{"SinglePixel", {2, 2}, 0.07f, 0.047f}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace zr
