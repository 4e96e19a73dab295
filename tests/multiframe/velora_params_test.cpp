// The tuning parameters: defaults, the printed listings, the once-only
// initialisation and configuring while other threads read the block.
#include "multiframe/velora_params.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "velora.h"

namespace zr {
namespace {

// The listings appear in the order set1, set3, set7, set2, set8, which is the order of the three
// dump calls below, and the text ends with an empty line. init() is held to the same text, so a
// changed default or format has to be changed here too.
const char kDefaultDumps[] =
    "set1: VeloraLTMParams - 1,0.375000,0.500000\n"
    "set3: VeloraClaheParams - 0,4,0.500000\n"
    "set7: VeloraSharpenParams - 0,0.500000\n"
    "set2: VeloraDenoiseParams - "
    "15.000000,2.000000,0.009000,0.003000,25.000000,1,0.010000,1,1,1.300000\n"
    "set8: VeloraDTFParams - 0.500000,0.006000,6.000000,0.002000,6.000000,0.004000,8.000000\n\n";

TEST(VeloraParams, DumpsOfTheDefaults) {
  const VeloraSettings defaults;
  testing::internal::CaptureStdout();
  dumpLtmClaheSharpenParams(defaults);
  dumpDenoiseParams(defaults.denoise);
  dumpDtfParams(defaults.dtf);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), kDefaultDumps);
}

// The values configured before init() do not survive it: 0.9 and 0.1 are replaced by the defaults
// of 0.5. After that init() does nothing more, so the later 0.8 and 0.2 stay.
TEST(VeloraParams, InitFillsAndPrintsOnceAndOverwritesEarlierConfiguration) {
  VeloraParamStore store;
  VeloraSettings seen;
  store.configure(0.9f, 0.1f);
  EXPECT_FALSE(store.snapshot(seen));

  testing::internal::CaptureStdout();
  store.init();
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            std::string("Velora Version : BV-4.0.1\n\n") + kDefaultDumps);
  ASSERT_TRUE(store.snapshot(seen));
  EXPECT_EQ(seen.ltm.brIntensity, 0.5f);
  EXPECT_EQ(seen.dtf.smoothingIntensity, 0.5f);

  store.configure(0.8f, 0.2f);
  testing::internal::CaptureStdout();
  store.init();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  ASSERT_TRUE(store.snapshot(seen));
  EXPECT_EQ(seen.ltm.brIntensity, 0.8f);
  EXPECT_EQ(seen.dtf.smoothingIntensity, 0.2f);
}

TEST(VeloraParams, ConfigureStoresAnyValueUnchanged) {
  VeloraParamStore store;
  store.init();
  store.configure(-3.0f, std::nanf(""));
  VeloraSettings seen;
  ASSERT_TRUE(store.snapshot(seen));
  EXPECT_EQ(seen.ltm.brIntensity, -3.0f);
  // NaN compares unequal even to itself, so EXPECT_EQ could not check this value.
  EXPECT_TRUE(std::isnan(seen.dtf.smoothingIntensity));
  EXPECT_EQ(seen.denoise.diffCentre, 15.0f);  // the rest keeps its defaults
}

// A thread that loses the race must not return from init() before the winner has filled the block,
// or its snapshot would fail or lack the defaults. The capture spans all the threads, so a second
// fill would show up as a repeated listing.
TEST(ParallelVeloraParams, ConcurrentFirstInitsFillOnceAndReturnComplete) {
  VeloraParamStore store;
  std::atomic<int> incomplete{0};
  testing::internal::CaptureStdout();
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&] {
      store.init();
      VeloraSettings seen;
      if (!store.snapshot(seen) || seen.dtf.guideRangeSigma != 8.0f) ++incomplete;
    });
  }
  for (auto& t : threads) t.join();
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(incomplete.load(), 0);
  EXPECT_EQ(out, std::string("Velora Version : BV-4.0.1\n\n") + kDefaultDumps);
}

// The writer passes the same number twice, so two different values in a snapshot can only come
// from two calls. Snapshots taken before the first call pass as well, since both defaults are 0.5.
TEST(ParallelVeloraParams, ReadersSeeTheTwoIntensitiesOfOneConfigureCall) {
  VeloraParamStore store;
  store.init();
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    // Whole numbers from 0 to 96 are exact in a float, so the reader can compare them with != and
    // needs no tolerance.
    for (int i = 0; !stop.load(); ++i) store.configure(float(i % 97), float(i % 97));
  });
  int torn = 0;
  for (int i = 0; i < 20000; ++i) {
    VeloraSettings seen;
    store.snapshot(seen);
    torn += seen.ltm.brIntensity != seen.dtf.smoothingIntensity;
  }
  // The writer loops until it sees this flag, so it has to be set before the join.
  stop = true;
  writer.join();
  EXPECT_EQ(torn, 0);
}

TEST(VeloraParams, TunableParamsHolderDefaults) {
  const kavo::VeloraTunableParams p;
  EXPECT_EQ(p.brIntensity, 0.5f);
  EXPECT_EQ(p.brColor, 0.6f);
  EXPECT_EQ(p.smoothingIntensity, 0.5f);
}

// The exported pair works on the process-wide block; put the defaults back.
class VeloraConfigureExport : public testing::Test {
 protected:
  void TearDown() override {
    // velora_configure prints a line on each call; the capture keeps it out of the test log.
    testing::internal::CaptureStdout();
    velora_configure(0.5f, 0.6f, 0.5f);
    testing::internal::GetCapturedStdout();
  }
};

TEST_F(VeloraConfigureExport, PrintsTheLineAndStoresTwoOfTheValues) {
  testing::internal::CaptureStdout();
  EXPECT_EQ(velora_init(), 1);
  // The text is dropped unchecked because it depends on whether the process-wide block was already
  // initialised when this test began.
  testing::internal::GetCapturedStdout();

  testing::internal::CaptureStdout();
  EXPECT_EQ(velora_configure(0.8f, 0.3f, 0.2f), 1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "\tvelora_configure: set6: configure velora, brIntensity = 0.800000, "
            "brColor = 0.300000, smoothingIntensity = 0.200000\n");
  VeloraSettings seen;
  ASSERT_TRUE(veloraParams().snapshot(seen));
  EXPECT_EQ(seen.ltm.brIntensity, 0.8f);
  EXPECT_EQ(seen.dtf.smoothingIntensity, 0.2f);

  testing::internal::CaptureStdout();
  EXPECT_EQ(velora_init(), 1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  ASSERT_TRUE(veloraParams().snapshot(seen));
  EXPECT_EQ(seen.ltm.brIntensity, 0.8f);
}

}  // namespace
}  // namespace zr
