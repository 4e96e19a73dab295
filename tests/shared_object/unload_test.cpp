// A host that uses OpenCV itself loads libbrivo.so, uses it, unloads it and
// goes on: nothing of the library may run after its code is unmapped. This
// binary links only OpenCV, so the library's load-time set-up happens at
// dlopen and nowhere else.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <opencv2/core.hpp>
#include <thread>
#include <vector>

#include "support/death_test.h"
#include "support/threads.h"

namespace {

using zr::test::threadsNamed;

// The kernel may list a joined thread a moment longer.
bool poolThreadsGone() {
  for (int tries = 0; tries < 1000; ++tries) {
    if (threadsNamed("zr_thread") == 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

// The host's handlers count the calls that bring the host's own data along.
int hostData = 0;
int callsOfFirst = 0, callsOfSecond = 0;
int firstHandler(int, const char*, const char*, const char*, int, void* userData) {
  callsOfFirst += userData == &hostData;
  return 0;
}
int secondHandler(int, const char*, const char*, const char*, int, void* userData) {
  callsOfSecond += userData == &hostData;
  return 0;
}

// The child's verdict: exit code 0, or a message and 1.
void require(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "%s\n", what);
  std::_Exit(1);
}

// The library's NV21 to RGBA conversion, bound by its plain name: a run on the pool.
void convertOnThePool(void* lib) {
  using Convert = int (*)(const uint8_t*, const uint8_t*, uint32_t, uint32_t, uint32_t, uint32_t,
                          uint8_t*, uint32_t);
  const auto convert = reinterpret_cast<Convert>(dlsym(lib, "zrcommon_convertNV21ToRGBA"));
  require(convert != nullptr, "zrcommon_convertNV21ToRGBA not found by its plain name");
  std::vector<uint8_t> y(64 * 32, 255), vu(64 * 16, 128), rgba(64 * 32 * 4, 0);
  require(convert(y.data(), vu.data(), 64, 32, 0, 0, rgba.data(), 0) == 1 && rgba[0] == 255 &&
              rgba.back() == 255,
          "the conversion did not run");
}

struct UnloadCase {
  const char* name;
  cv::ErrorCallback hostHandlerBeforeLoad;  // null: OpenCV's own reporting
  cv::ErrorCallback hostHandlerAfterLoad;   // installed over the library's while it is loaded
  int expectedFirst, expectedSecond;        // handler calls of the error after unloading
  // 2: a second copy of the file is loaded after the first, as an app and its
  // plugin that each ship the library do; closed before the first, or after it.
  int copies = 1;
  bool firstClosedFirst = false;
  // The handler from before the load is a plugin's, and the plugin is closed
  // while the library is loaded.
  bool pluginHandlerBeforeLoad = false;
};

// The handler OpenCV holds now, with its data.
cv::ErrorCallback installedHandler(void*& userData) {
  const cv::ErrorCallback handler = cv::redirectError(nullptr, nullptr, &userData);
  cv::redirectError(handler, userData);
  return handler;
}

void loadUseUnloadThenRaise(const UnloadCase& c) {
  if (c.hostHandlerBeforeLoad) cv::redirectError(c.hostHandlerBeforeLoad, &hostData);
  void* plugin = nullptr;
  if (c.pluginHandlerBeforeLoad) {
    plugin = dlopen(BRIVO_PLUGIN_PATH, RTLD_NOW | RTLD_LOCAL);
    require(plugin != nullptr, dlerror());
    const auto handler = reinterpret_cast<cv::ErrorCallback>(dlsym(plugin, "pluginErrorHandler"));
    require(handler != nullptr, "the plugin has no handler");
    cv::redirectError(handler, &hostData);
  }

  std::vector<const char*> paths = {BRIVO_LIBRARY_PATH};
  if (c.copies == 2) paths.push_back(BRIVO_LIBRARY_COPY_PATH);
  std::vector<void*> libs;
  for (const char* path : paths) {
    libs.push_back(dlopen(path, RTLD_NOW | RTLD_LOCAL));
    require(libs.back() != nullptr, dlerror());
    convertOnThePool(libs.back());
  }
  require(threadsNamed("zr_thread") == 4 * static_cast<int>(libs.size()),
          "no four pool threads per copy while loaded");
  if (c.hostHandlerAfterLoad) cv::redirectError(c.hostHandlerAfterLoad, &hostData);
  if (plugin) {
    require(dlclose(plugin) == 0, "dlclose of the plugin failed");
    require(dlopen(BRIVO_PLUGIN_PATH, RTLD_NOW | RTLD_NOLOAD) == nullptr,
            "the plugin is still loaded");
  }
  if (!c.firstClosedFirst) std::reverse(libs.begin(), libs.end());
  for (void* lib : libs) require(dlclose(lib) == 0, "dlclose failed");

  for (const char* path : paths) {
    require(dlopen(path, RTLD_NOW | RTLD_NOLOAD) == nullptr, "the library is still loaded");
  }
  require(poolThreadsGone(), "the pool's threads outlive the unload");

  // What is left is the host's handler with the host's data, or nothing.
  const cv::ErrorCallback expected = c.expectedFirst   ? firstHandler
                                     : c.expectedSecond ? secondHandler
                                                        : nullptr;
  void* userData = nullptr;
  require(installedHandler(userData) == expected &&
              userData == (expected ? &hostData : nullptr),
          "another handler or other data than the host's is installed");

  // Fork handlers of the library would run in this fork.
  const pid_t pid = fork();
  require(pid >= 0, "fork failed");
  if (pid == 0) std::_Exit(0);
  int status = 0;
  require(waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0,
          "a forked child failed");

  bool caught = false;
  try {
    cv::Mat m(2, 2, CV_8U);
    (void)m(cv::Rect(0, 0, 5, 5));
  } catch (const cv::Exception&) {
    caught = true;
  }
  require(caught, "no cv::Exception after the unload");
  require(callsOfFirst == c.expectedFirst && callsOfSecond == c.expectedSecond,
          "the error went to another handler than the host's");
  std::exit(0);  // exit handlers of the library would run here
}

using SharedObjectUnloadTest = zr::test::DeathTestFixture;

TEST_F(SharedObjectUnloadTest, OpenCvErrorsAfterUnloadReachTheHostsHandler) {
  const UnloadCase cases[] = {
      {"no host handler: OpenCV throws", nullptr, nullptr, 0, 0},
      {"the host's handler from before the load comes back", firstHandler, nullptr, 1, 0},
      {"a handler the host installed over ours stays", firstHandler, secondHandler, 0, 1},
      {"the handler from before the load left with its plugin: OpenCV throws", nullptr, nullptr,
       0, 0, 1, false, true},
  };
  for (const UnloadCase& c : cases) {
    EXPECT_EXIT(loadUseUnloadThenRaise(c), ::testing::ExitedWithCode(0), "") << c.name;
  }
}

// Each copy saved the handler it found: the first copy's own callback is what
// the second one saved, and that leaves with the first copy when it is closed
// first.
TEST_F(SharedObjectUnloadTest, TwoCopiesLeaveNoHandlerOfAnUnloadedCopy) {
  const UnloadCase cases[] = {
      {"closed in reverse load order", nullptr, nullptr, 0, 0, 2, false},
      {"closed in load order", nullptr, nullptr, 0, 0, 2, true},
      {"closed in reverse load order, the host's handler from before comes back", firstHandler,
       nullptr, 1, 0, 2, false},
      // Only the first copy knew the host's handler, and it is gone by then.
      {"closed in load order, OpenCV's own reporting instead of the host's handler from before",
       firstHandler, nullptr, 0, 0, 2, true},
      {"closed in reverse load order, a handler the host installed over both stays", firstHandler,
       secondHandler, 0, 1, 2, false},
      {"closed in load order, a handler the host installed over both stays", firstHandler,
       secondHandler, 0, 1, 2, true},
  };
  for (const UnloadCase& c : cases) {
    EXPECT_EXIT(loadUseUnloadThenRaise(c), ::testing::ExitedWithCode(0), "") << c.name;
  }
}

}  // namespace
