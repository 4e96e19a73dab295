// The final jobs without scratch memory: the ARM stage writes nothing, and the
// frame must not be reported as brightened. After a DSP stage the ARM cores
// only add an odd height's last luma row.
#include "brightening/final_jobs.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "../dsp/fake_dsp.h"
#include "brightening/brivo_status.h"
#include "brightening/cpu_final.h"
#include "engine_test_util.h"

namespace zr {
namespace {

using test::Nv21Frame;

// The shared matrices are cv::Mat headers over the pixels of in, second and out, so whatever a job
// writes through outputY shows up in out.y. links holds the addresses of this object's own status,
// counters and timing, so a copied Harness would still report into the one it was copied from.
struct Harness {
  // A scratch of 0 means no scratch memory. The maps have one byte per 8 x 8 luma block: 64 / 8 =
  // 8 columns and 48 / 8 = 6 rows; a height of 47 rounds up to the same 6.
  explicit Harness(uint64_t scratch, int height = 48)
      : in(test::dimScene(64, height, 1)),
        second(test::dimScene(64, height, 2)),
        out(64, height, 7),
        inputY(std::make_shared<cv::Mat>(in.y)),
        inputUV(std::make_shared<cv::Mat>(in.uv)),
        secondY(std::make_shared<cv::Mat>(second.y)),
        secondUV(std::make_shared<cv::Mat>(second.uv)),
        outputY(std::make_shared<cv::Mat>(out.y)),
        outputUV(std::make_shared<cv::Mat>(out.uv)),
        maps(6, 8, CV_8UC1, cv::Scalar(128)),
        links{scratch, &status, &cpuRuns, &dspRuns, &timing, 0, 0} {
    for (auto* t : {&tables.toneCurve, &tables.logCurve, &tables.chromaGain, &tables.toneRamp}) {
      *t = std::make_shared<ByteTable>();
      // Identity tables: entry i is i.
      for (int i = 0; i < 256; ++i) (**t)[i] = static_cast<uint8_t>(i);
    }
  }
  // The 7 must match the fill given to out in the constructor and restored between runs. Chroma is
  // reshaped to one channel because countNonZero accepts no more.
  bool outputUntouched() const {
    return cv::countNonZero(out.y != 7) == 0 && cv::countNonZero(out.uv.reshape(1) != 7) == 0;
  }

  // The frames stay declared ahead of the shared matrices, which are initialised from them.
  Nv21Frame in, second, out;
  SharedMat inputY, inputUV, secondY, secondUV, outputY, outputUV;
  cv::Mat maps;
  ToneTableSet tables;
  // Starts at a value other than kStatusNoOutput, so a job that leaves the status alone can be
  // told from one that reports no output.
  int32_t status = kStatusDspUnavailable;
  uint32_t cpuRuns = 0, dspRuns = 0;
  FrameTiming timing;
  FinalStageLinks links;
};

TEST(FinalJobs, WithoutScratchNoFrameIsReportedAsWritten) {
  for (int kind = 0; kind < 3; ++kind) {
    Harness h(0);
    JobPipeline pipeline;
    if (kind == 0) {
      pipeline.appendOwned<ToneJob>(h.inputY, h.inputUV, h.tables, h.maps, h.outputY, h.outputUV,
                                    h.links, 0);
    } else if (kind == 1) {
      pipeline.appendOwned<BlendJob>(h.inputY, h.inputUV, h.secondY, h.secondUV, h.maps, h.outputY,
                                     h.outputUV, h.links);
    } else {
      pipeline.appendOwned<ToneBlendJob>(h.inputY, h.inputUV, h.tables, h.maps, h.secondY,
                                         h.secondUV, h.maps, h.outputY, h.outputUV, h.links, 0);
    }
    if (kind != 0) {
      // The first frame is the job's own work (a copy, or toned band by band).
      pipeline.runSequential();
      EXPECT_FALSE(h.outputUntouched()) << kind;
      EXPECT_EQ(h.status, kStatusDspUnavailable) << kind;
      // Without this refill the first run's pixels would fail the check after the second run.
      h.out.y.setTo(7);
      h.out.uv.setTo(cv::Scalar(7, 7));
    }
    // The same pipeline runs again, so for the two blending jobs this is the second frame; for
    // ToneJob it is the first.
    pipeline.runSequential();
    EXPECT_TRUE(h.outputUntouched()) << kind;
    EXPECT_EQ(h.status, kStatusNoOutput) << kind;
    BrivoWrapperStatusImpl record;
    setRecordFromResult(record, h.status);
    EXPECT_EQ(record.success, 0) << kind;
  }
}

TEST(FinalJobs, CopyOutputTakesNoStamps) {
  Harness h(0);
  // Four distinct values, so that an added, cleared or overwritten stamp would show.
  h.timing.stamps = {1, 2, 3, 4};
  JobPipeline pipeline;
  pipeline.appendOwned<CopyOutputJob>(h.inputY, h.inputUV, h.outputY, h.outputUV);
  pipeline.runSequential();
  EXPECT_EQ(cv::norm(h.in.y, h.out.y, cv::NORM_INF), 0);
  EXPECT_EQ(cv::norm(h.in.uv, h.out.uv, cv::NORM_INF), 0);
  EXPECT_EQ(h.timing.stamps, (std::vector<int64_t>{1, 2, 3, 4}));
  EXPECT_EQ(h.cpuRuns, 0u);
}

// The ARM cores' part after a DSP stage. An even height leaves them nothing to
// do, so their scratch (a curve family is built before any row) is not touched.
class FinalJobsAfterTheDsp : public test::FakeDspTest {};

TEST_F(FinalJobsAfterTheDsp, OnlyAnOddHeightReachesTheArmCores) {
  constexpr uint8_t kUntouched = 0xA5;
  for (const int height : {48, 47}) {
    for (const bool toneBlend : {false, true}) {
      SCOPED_TRACE(testing::Message() << (toneBlend ? "ToneBlendJob" : "ToneJob") << " height "
                                      << height);
      uint64_t scratch = 0, context = 0;
      // The two calls signal success differently: 1 here, 0 from brivo_hexagon_open.
      ASSERT_EQ(createCpuScratch(64, height, scratch), 1);
      ASSERT_EQ(brivo_hexagon_open(64, height, context), 0);
      Harness h(scratch, height);
      // Set before a job receives the links, so the test does not depend on whether the job copies
      // them.
      h.links.useDsp = 1;
      h.links.dspContext = context;
      JobPipeline pipeline;
      if (toneBlend) {
        pipeline.appendOwned<ToneBlendJob>(h.inputY, h.inputUV, h.tables, h.maps, h.secondY,
                                           h.secondUV, h.maps, h.outputY, h.outputUV, h.links, 0);
        pipeline.runSequential();  // its first frame is toned band by band
      } else {
        pipeline.appendOwned<ToneJob>(h.inputY, h.inputUV, h.tables, h.maps, h.outputY,
                                      h.outputUV, h.links, 1);
      }
      uint8_t* family = fromScratchHandle(scratch)->curveFamily;
      // Filled only after ToneBlendJob's first frame, so that any change found later comes from
      // the run below.
      std::fill_n(family, kCurveFamilyBytes, kUntouched);
      pipeline.runSequential();
      EXPECT_EQ(h.status, kStatusDsp);
      // One in both cases: ToneBlendJob has run twice by now, but its first frame did not count as
      // a DSP run.
      EXPECT_EQ(h.dspRuns, 1u);
      const bool untouched = std::all_of(family, family + kCurveFamilyBytes,
                                         [](uint8_t b) { return b == kUntouched; });
      // At 48 rows the marker bytes must all survive; at 47 the last row, index 46, is left to the
      // ARM cores and the family must have been written.
      EXPECT_EQ(untouched, height % 2 == 0);
      EXPECT_EQ(brivo_hexagon_close(context), 0);
      EXPECT_EQ(destroyCpuScratch(scratch), 1);
    }
  }
}

}  // namespace
}  // namespace zr
