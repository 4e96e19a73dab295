/*
 * Follows a DspSession from set-up to release on a fake DSP and checks the calls sent and the
 * lines logged. An accepted session sends one set-up call and one release call; a refused one logs
 * a single error and sends no release. Inner scopes make the destructor run before the final
 * checks.
 */
#include <gtest/gtest.h>

#include "dsp/brivo_hexagon.h"
#include "fake_dsp.h"
#include "platform/android_log.h"

namespace zr::test {
namespace {

int deinitCalls(const FakeDsp& dsp) {
  int n = 0;
  for (const auto& c : dsp.calls()) n += c.iface == FakeDsp::kDspCv && c.method == 1;
  return n;
}

using DspSessionTest = FakeDspTest;

TEST_F(DspSessionTest, AcceptedSetUpIsReadyAndDeinitialisesOnRelease) {
  platform::LogCapture log;
  {
    DspSession session;
    EXPECT_EQ(session.isReady(), 1);
    const auto pairs = dsp.attributes();
    const std::vector<std::pair<int32_t, int32_t>> expected = {
        {8, 400}, {9, 200}, {10, 4000}, {11, 100}, {7, 2}};
    ASSERT_EQ(pairs.size(), expected.size());
    for (size_t i = 0; i < pairs.size(); ++i)
      EXPECT_EQ(std::make_pair(pairs[i].id, pairs[i].value), expected[i]) << i;
    const auto calls = dsp.calls();
    ASSERT_EQ(calls.size(), 1u);
    // Method 2 with two input buffers and no outputs; the count field below must agree with the
    // five pairs.
    EXPECT_EQ(calls[0].scalars, 0x02020000u);
    EXPECT_EQ(calls[0].fields.at("count"), 5u);
    EXPECT_EQ(deinitCalls(dsp), 0);
  }
  EXPECT_EQ(deinitCalls(dsp), 1);
  const auto calls = dsp.calls();
  EXPECT_EQ(calls.back().scalars, 0x01000000u);
  EXPECT_TRUE(calls.back().noBufferArray);
  EXPECT_TRUE(log.records().empty());
}

TEST_F(DspSessionTest, RefusedSetUpIsLoggedAndNeverDeinitialised) {
  platform::LogCapture log;
  dsp.failCalls(FakeDsp::kDspCv, 2, 1);
  {
    DspSession session;
    EXPECT_EQ(session.isReady(), 0);
  }
  EXPECT_EQ(deinitCalls(dsp), 0);
  const auto records = log.records();
  ASSERT_EQ(records.size(), 1u);
  // Priority 6 is Android's error level.
  EXPECT_EQ(records[0].priority, 6);
  EXPECT_EQ(records[0].tag, "bv");
  EXPECT_EQ(records[0].text, "Error: dspCV_initQ6_with_attributes failed");
}

TEST_F(DspSessionTest, UnreachableDspCvCountsAsRefused) {
  RUN_WITH_EMPTY_HANDLE_CACHE();
  platform::LogCapture log;
  dsp.failOpens("dspCV", 1);
  DspSession session;
  EXPECT_EQ(session.isReady(), 0);
  EXPECT_EQ(log.records().size(), 1u);
  // The open itself fails, so no set-up call is ever recorded, yet the session reports the same
  // refusal.
  EXPECT_TRUE(dsp.calls().empty());
}

}  // namespace
}  // namespace zr::test
