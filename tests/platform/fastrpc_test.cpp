// This binary links no FastRPC transport, like a process without the
// platform's RPC library: the DSP counts as unavailable and nothing is called
// through a missing function.
#include "platform/fastrpc.h"

#include <gtest/gtest.h>

#include "../../examples/brivo_settings.h"
#include "brightening/final_jobs.h"
#include "brightening/kel_brivo_brightening.h"
#include "dsp/brivo_hexagon.h"
#include "platform/android_log.h"

namespace zr {
namespace {

TEST(FastRpcAbsent, NoTransportInThisBinary) { EXPECT_FALSE(platform::fastRpcPresent()); }

TEST(FastRpcAbsent, MethodsFailAndLeaveTheirOutputsAlone) {
  uint64_t context = 5;
  EXPECT_NE(brivo_hexagon_open(16, 16, context), 0);
  EXPECT_EQ(context, 5u);
  EXPECT_NE(brivo_hexagon_probe(), 0);
  EXPECT_NE(brivo_hexagon_close(context), 0);
  EXPECT_NE(dspCV_deinit(), 0);
}

TEST(FastRpcAbsent, EngineAskingForTheDspRunsOnTheArmCoresWithMinusTwo) {
  platform::LogCapture log;
  BrivoSettings s;
  s.useDsp = true;
  KelBrivoBrightening* engine = createBrivoEngine(32, 16, s);
  EXPECT_EQ(engine->getDspMode(), -1);
  const cv::Mat y(16, 32, CV_8UC1, cv::Scalar(40)), uv(8, 16, CV_8UC2, cv::Scalar(128, 128));
  cv::Mat outY(16, 32, CV_8UC1), outUV(8, 16, CV_8UC2);
  EXPECT_EQ(engine->process(y, uv, y, uv, outY, outUV), kStatusDspUnavailable);
  BrivoWrapper::destroyEngine(engine);

  int setUpErrors = 0;
  for (const auto& r : log.records())
    setUpErrors += r.priority == platform::kLogError && r.tag == "bv" &&
                   r.text == "Error: dspCV_initQ6_with_attributes failed";
  EXPECT_EQ(setUpErrors, 1);
}

}  // namespace
}  // namespace zr
