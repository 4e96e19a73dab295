#include "support/fresh_process.h"

#include <cstdlib>

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

namespace zr::test {
namespace {

constexpr char kNoReport[] = "exited 0 without reporting that test as passed";

// A filter that matches no test runs none and exits 0 all the same.
TEST(FreshProcess, MisspeltTestNameFails) {
  EXPECT_NONFATAL_FAILURE(expectPassInFreshProcess("FreshProcess.MisspeltTestNameFail"),
                          kNoReport);
}

// The test starts there but ends the process with status 0 before it is over.
TEST(FreshProcess, BodyThatExitsBeforeItsEndFails) {
  if (inFreshProcess()) std::exit(0);
  EXPECT_NONFATAL_FAILURE(expectPassInFreshProcess(), kNoReport);
}

}  // namespace
}  // namespace zr::test
