/*
 * Tests how the two handle getters cache what they open: a failed open is not remembered, a good
 * one is reused, and two threads racing for the first open end up with one handle. The FakeDsp
 * double supplies the faults, the hold that forces the race and the open and close records the
 * tests compare. Since the cached handles last as long as the process, tests that need the first
 * open start with RUN_WITH_EMPTY_HANDLE_CACHE.
 */
#include "dsp/remote_handles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <thread>

#include "dsp/brivo_hexagon.h"
#include "fake_dsp.h"

namespace zr::test {
namespace {

using platform::kNoRemoteHandle;

// The name is also the key under which FakeDsp counts and fails opens, so it must match what the
// getter opens.
struct Getter {
  const char* name;
  remote_handle (*get)();
};
constexpr Getter kGetters[] = {{"dspCV", getDspCvHandle}, {"brivo_hexagon", getBrivoHexagonHandle}};

using HandleCache = FakeDspTest;

// A weak reference pulls nothing in: the double must really be linked here.
TEST_F(HandleCache, TransportIsPresentInThisBinary) { EXPECT_TRUE(platform::fastRpcPresent()); }

TEST_F(HandleCache, FailedOpenCachesNothingAndTheNextCallOpensAgain) {
  RUN_WITH_EMPTY_HANDLE_CACHE();
  for (const Getter& g : kGetters) {
    SCOPED_TRACE(g.name);
    dsp.failOpens(g.name, 1);
    EXPECT_EQ(g.get(), kNoRemoteHandle);
    const remote_handle h = g.get();
    EXPECT_NE(h, kNoRemoteHandle);
    EXPECT_EQ(g.get(), h);
    // The first fetch used up the injected fault, the second opened for real and the third came
    // from the cache, which makes two opens for three fetches.
    EXPECT_EQ(dsp.opens(g.name), 2);
    EXPECT_TRUE(dsp.closedHandles().empty());
  }
}

TEST_F(HandleCache, EachInterfaceHasItsOwnHandle) {
  const remote_handle dspCv = getDspCvHandle();
  const remote_handle brivo = getBrivoHexagonHandle();
  EXPECT_NE(dspCv, kNoRemoteHandle);
  EXPECT_NE(brivo, kNoRemoteHandle);
  EXPECT_NE(dspCv, brivo);
}

// Every remote method, as the engine and the session call it.
const std::pair<const char*, std::function<int()>> kMethods[] = {
    {"dspCV", [] { return dspCV_deinit(); }},
    {"dspCV",
     [] {
       const DspCvAttribute pair{8, 400};
       return dspCV_initQ6_with_attributes(&pair, 1);
     }},
    {"brivo_hexagon",
     [] {
       uint64_t context = 0;
       return brivo_hexagon_open(16, 8, context);
     }},
    {"brivo_hexagon", [] { return brivo_hexagon_close(1); }},
    {"brivo_hexagon", [] { return brivo_hexagon_probe(); }},
    {"brivo_hexagon",
     [] {
       // Null planes and zero lengths are enough here, because the call is expected to stop at the
       // missing handle before its arguments matter.
       int32_t result = 0;
       return brivo_hexagon_toneBlend(nullptr, 0, nullptr, 0, 16, 8, 16, 16, nullptr, 0, nullptr, 0,
                                      nullptr, 0, nullptr, 0, nullptr, 0, 2, nullptr, 0, nullptr, 0,
                                      16, 16, nullptr, 0, 2, nullptr, 0, nullptr, 0, 16, 16, 0,
                                      &result, 1);
     }},
    {"brivo_hexagon",
     [] {
       int32_t result = 0;
       return brivo_hexagon_blend(nullptr, 0, nullptr, 0, 16, 8, 16, 16, nullptr, 0, nullptr, 0, 16,
                                  16, nullptr, 0, 2, nullptr, 0, nullptr, 0, 16, 16, &result, 1);
     }},
    {"brivo_hexagon",
     [] {
       int32_t result = 0;
       return brivo_hexagon_tone(nullptr, 0, nullptr, 0, 16, 8, 16, 16, nullptr, 0, nullptr, 0,
                                 nullptr, 0, nullptr, 0, nullptr, 0, 2, nullptr, 0, nullptr, 0, 16,
                                 16, 0, &result, 1);
     }},
};

TEST_F(HandleCache, MethodWhoseInterfaceCannotOpenNeverReachesTheTransport) {
  RUN_WITH_EMPTY_HANDLE_CACHE();
  // 100 is well above the eight calls made below, so no open can succeed and fill the cache
  // midway.
  dsp.failOpens("dspCV", 100);
  dsp.failOpens("brivo_hexagon", 100);
  for (const auto& [name, call] : kMethods) EXPECT_EQ(call(), kRemoteNoHandle) << name;
  EXPECT_TRUE(dsp.calls().empty());
  // Each call asked for its handle again.
  EXPECT_EQ(dsp.opens("dspCV"), 2);
  EXPECT_EQ(dsp.opens("brivo_hexagon"), 6);
}

using ParallelHandleCache = FakeDspTest;

TEST_F(ParallelHandleCache, ConcurrentFirstFetchesAgreeAndTheLoserClosesItsHandle) {
  RUN_WITH_EMPTY_HANDLE_CACHE();
  for (const Getter& g : kGetters) {
    SCOPED_TRACE(g.name);
    // Clears the previous getter's records, so that the counts of two opens and one close below
    // belong to this getter alone.
    dsp.reset();
    dsp.holdOpens(2);  // both threads open before either publishes
    remote_handle a = kNoRemoteHandle;
    remote_handle b = kNoRemoteHandle;
    std::thread first([&] { a = g.get(); });
    std::thread second([&] { b = g.get(); });
    first.join();
    second.join();

    EXPECT_NE(a, kNoRemoteHandle);
    EXPECT_EQ(a, b);
    const auto opened = dsp.openedHandles();
    const auto closed = dsp.closedHandles();
    ASSERT_EQ(opened.size(), 2u);
    ASSERT_EQ(closed.size(), 1u);
    // The closed handle must be the one that neither thread received, or both would be left
    // holding a dead handle. The last fetch confirms that the surviving one is what the cache
    // keeps.
    EXPECT_NE(closed[0], a);
    EXPECT_NE(std::find(opened.begin(), opened.end(), closed[0]), opened.end());
    EXPECT_EQ(g.get(), a);
  }
}

}  // namespace
}  // namespace zr::test
