#pragma once

#include <gtest/gtest.h>

namespace zr::test {

// Death tests run the dying code in a child process. On x86 the "threadsafe"
// style re-executes the binary, so the worker threads that exist since load
// cannot hold a lock in the child. Under qemu-arm a child cannot exec the ARM
// binary again; a plain fork serves there, as the dying paths take no lock
// that a worker could hold.
class DeathTestFixture : public ::testing::Test {
 protected:
  void SetUp() override {
#if defined(__arm__)
    GTEST_FLAG_SET(death_test_style, "fast");
#else
    GTEST_FLAG_SET(death_test_style, "threadsafe");
#endif
  }
};

}  // namespace zr::test
