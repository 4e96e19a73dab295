// The brightening engine with its final stage on the stand-in DSP, frame by
// frame beside an engine of the same settings on the ARM cores.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "../brightening/engine_test_util.h"
#include "brightening/final_jobs.h"
#include "brightening/kel_brivo_brightening.h"
#include "brightening/tone_tables.h"
#include "common/segment_curve.h"
#include "fake_dsp.h"

namespace zr::test {
namespace {

using Engine = std::unique_ptr<KelBrivoBrightening, void (*)(KelBrivoBrightening*)>;

// A size that is no multiple of 8 either way: partial blocks and map columns.
constexpr int kWidth = 70;
constexpr int kHeight = 46;

Engine makeEngine(bool tone, bool blend, bool useDsp, int width = kWidth, int height = kHeight) {
  BrivoSettings s;
  s.toneEnabled = tone;
  s.blendEnabled = blend;
  s.useDsp = useDsp;
  return Engine(createBrivoEngine(width, height, s), BrivoWrapper::destroyEngine);
}

// With toneStageFlag 1 the DSP side forms its own ratio gains; where one
// would pass 127 the ARM cores saturate it, and the two paths may differ on
// those pixels. The stand-in computes with the ARM functions, so it stands for
// the DSP, and the paths are compared, only on settings whose ratio gains all
// stay below 128. The largest: 32 times a toned segment end over its level.
int largestRatioGain(const BrivoSettings& s) {
  const ToneTables t = computeToneTables(
      {s.brightenIntensity, s.quadCurveGain, s.curveKnee, s.applyCurveShaping,
       s.expandVideoRange, s.toneRampLow, s.toneRampHigh, s.toneRampExponent,
       s.logCurveStrength, s.contrastSigmoidWidth, s.chromaGainExponent});
  int largest = 0;
  for (uint32_t j = 1; j < 256; ++j) {
    if (j % 8 != 0 && j % 8 != 7) continue;  // segment ends; the first start takes its end's
    for (uint32_t i = 0; i < 256; ++i) {
      const int toned = familyBlend(t.toneCurve[j], t.logCurve[j], i);
      largest = std::max(largest, static_cast<int>(32.0f * toned / (j + 0.5f)));
    }
  }
  return largest;
}

// One engine on the DSP and its twin on the ARM cores, fed the same frames.
struct EnginePair {
  EnginePair(bool tone, bool blend, int width = kWidth, int height = kHeight)
      : onDsp(makeEngine(tone, blend, true, width, height)),
        onCpu(makeEngine(tone, blend, false, width, height)),
        in(dimScene(width, height, 1)),
        second(dimScene(width, height, 2)),
        dspOut(width, height, 7),
        cpuOut(width, height, 7) {
    EXPECT_LT(largestRatioGain(BrivoSettings()), 128);
  }

  // The DSP engine's status; both outputs are left for comparison.
  int32_t run() {
    onCpu->process(in.y, in.uv, second.y, second.uv, cpuOut.y, cpuOut.uv);
    return onDsp->process(in.y, in.uv, second.y, second.uv, dspOut.y, dspOut.uv);
  }
  bool sameOutput() const {
    return hashPixels(dspOut.y) == hashPixels(cpuOut.y) &&
           hashPixels(dspOut.uv) == hashPixels(cpuOut.uv);
  }

  Engine onDsp, onCpu;
  Nv21Frame in, second, dspOut, cpuOut;
};

int stageCalls(const FakeDsp& dsp) {
  int n = 0;
  for (const auto& c : dsp.calls()) n += c.iface == FakeDsp::kBrivoHexagon && c.method >= 3;
  return n;
}

struct Variant {
  const char* name;
  bool tone, blend;
  uint32_t method;
};
constexpr Variant kVariants[] = {
    {"toneBlend", true, true, 3}, {"blend", false, true, 4}, {"tone", true, false, 5}};

using EngineThroughDsp = FakeDspTest;

// Odd heights too: the DSP side leaves their last luma row, which the library
// then writes on the ARM cores (one row alone at height 1).
TEST_F(EngineThroughDsp, OutputMatchesTheArmPathByteForByte) {
  for (const int height : {kHeight, kHeight - 1, 9, 1}) {
    for (const Variant& v : kVariants) {
      SCOPED_TRACE(testing::Message() << v.name << " height " << height);
      EnginePair engines(v.tone, v.blend, kWidth, height);
      // Tone-and-blend and blend keep their first frame on the ARM cores.
      const bool firstOnCpu = v.blend;
      for (int frame = 0; frame < 3; ++frame) {
        dsp.reset();
        const int32_t status = engines.run();
        EXPECT_TRUE(engines.sameOutput()) << "frame " << frame;
        if (frame == 0 && firstOnCpu) {
          EXPECT_EQ(status, kStatusCpu);
          EXPECT_EQ(stageCalls(dsp), 0);
        } else {
          EXPECT_EQ(status, kStatusDsp) << "frame " << frame;
          ASSERT_EQ(stageCalls(dsp), 1);
          EXPECT_EQ(dsp.calls().back().method, v.method);
        }
      }
    }
  }
}

TEST_F(EngineThroughDsp, ProbeAnswersAndStageFailuresFrameByFrame) {
  struct Step {
    int probe;
    bool failStage;
    int32_t status;
    bool reachesStage;
  };
  const Step steps[] = {
      {0, false, kStatusDsp, true},
      {kProbeUnavailable, false, kStatusDspUnavailable, false},  // the ARM path
      {7, false, kStatusCpu, false},                             // the ARM path
      {0, true, kStatusDspFailed, true},
      {0, false, kStatusDsp, true},  // the failure held for its frame only
  };
  EnginePair engines(true, false);
  for (const Step& s : steps) {
    SCOPED_TRACE(testing::Message() << "probe " << s.probe << (s.failStage ? ", failing" : ""));
    dsp.reset();
    dsp.setProbeAnswer(s.probe);
    if (s.failStage) dsp.failCalls(FakeDsp::kBrivoHexagon, 5, 1);
    EXPECT_EQ(engines.run(), s.status);
    EXPECT_EQ(stageCalls(dsp), s.reachesStage ? 1 : 0);
    // A failed call is not redone on the ARM cores; the outputs are what it left.
    if (!s.failStage) {
      EXPECT_TRUE(engines.sameOutput());
    }
  }
}

TEST_F(EngineThroughDsp, TwoEnginesAliveAtOnceKeepTheirOwnContexts) {
  const int live = dsp.liveContexts();
  auto first = std::make_unique<EnginePair>(true, true);
  EnginePair second(true, false, 48, 32);
  EXPECT_EQ(dsp.liveContexts(), live + 2);
  for (int frame = 0; frame < 3; ++frame) {
    const int32_t a = first->run();
    const int32_t b = second.run();
    EXPECT_EQ(a, frame == 0 ? kStatusCpu : kStatusDsp);
    EXPECT_EQ(b, kStatusDsp);
    EXPECT_TRUE(first->sameOutput());
    EXPECT_TRUE(second.sameOutput());
  }
  first.reset();
  EXPECT_EQ(dsp.liveContexts(), live + 1);
  EXPECT_EQ(second.run(), kStatusDsp);
  EXPECT_TRUE(second.sameOutput());
}

}  // namespace
}  // namespace zr::test
