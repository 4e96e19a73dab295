// A stand-in for the DSP side, linked into the DSP tests only. It defines the
// three FastRPC calls, answers "dspCV" and "brivo_hexagon", checks every call
// against the layouts the DSP side expects, records what it saw and computes
// the frame methods with the CPU twins (leaving the last luma row of an odd
// height unwritten, as the DSP side does). The DSP side forms its own ratio
// gains, which the ARM cores saturate at 127: where a gain passes that, the
// stand-in gives the ARM bytes, not necessarily the DSP's. Faults can be
// injected.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "dsp/brivo_hexagon.h"
#include "platform/fastrpc.h"
#include "support/death_test.h"
#include "support/fresh_process.h"

namespace zr::test {

class FakeDsp {
 public:
  enum Interface { kDspCv, kBrivoHexagon };

  // What an injected fault or a refused call returns.
  static constexpr int kFailure = 39;
  // The time word a frame method reports.
  static constexpr int32_t kStageTime = 4321;

  struct Call {
    Interface iface;
    uint32_t method;
    uint32_t scalars;
    bool noBufferArray;
    std::map<std::string, uint64_t> fields;  // the primary input block, decoded
  };

  static FakeDsp& get();

  // Forgets faults and records. Open handles and contexts stay: the client
  // caches its handles for the life of the process.
  void reset();

  // Faults.
  void failOpens(const std::string& name, int times);
  void failCalls(Interface iface, uint32_t method, int times);
  void setProbeAnswer(int answer);
  // Every open waits (a few seconds at most) until this many are in flight.
  void holdOpens(int count);

  // Records since the last reset.
  std::vector<std::string> violations() const;
  std::vector<Call> calls() const;
  int opens(const std::string& name) const;
  std::vector<remote_handle> openedHandles() const;
  std::vector<remote_handle> closedHandles() const;
  std::vector<DspCvAttribute> attributes() const;  // of the last dspCV set-up
  int liveContexts() const;
  // Whether any open succeeded in this process, whatever the resets.
  bool anyHandleOpened() const;

  // The transport.
  int open(const char* name, remote_handle* handle);
  int invoke(remote_handle handle, uint32_t scalars, remote_buf* buffers);
  int close(remote_handle handle);

 private:
  struct Context {
    uint32_t width;
    uint32_t height;
    uint64_t scratch;
  };

  FakeDsp() = default;
  bool injectedFailure(Interface iface, uint32_t method);
  int answer(const Call& call, remote_buf* buffers);
  int runFrameMethod(const Call& call, remote_buf* buffers);
  void violation(const std::string& what);

  mutable std::mutex mutex;
  std::condition_variable openArrived;
  std::map<remote_handle, Interface> handles;
  static constexpr remote_handle kFirstHandle = 0x51;
  remote_handle nextHandle = kFirstHandle;
  std::map<uint64_t, Context> contexts;
  uint64_t nextContext = 0x1234'0000'0001;

  std::map<std::string, int> openFaults;
  std::map<std::pair<Interface, uint32_t>, int> callFaults;
  int probeAnswer = 0;
  int openHold = 0;
  int opensInFlight = 0;

  std::vector<std::string> violationList;
  std::vector<Call> callList;
  std::map<std::string, int> openCounts;
  std::vector<remote_handle> opened;
  std::vector<remote_handle> closed;
  std::vector<DspCvAttribute> lastAttributes;
};

}  // namespace zr::test

namespace zr::test {

// Starts every test with a double free of faults and records, and fails a
// test whose calls broke the DSP side's expectations.
class FakeDspTest : public DeathTestFixture {
 protected:
  FakeDsp& dsp = FakeDsp::get();
  void SetUp() override {
    DeathTestFixture::SetUp();
    dsp.reset();
  }
  void TearDown() override { EXPECT_EQ(dsp.violations(), std::vector<std::string>{}); }
};

// At the top of a test that needs the client's handle cache as at load: the
// test goes on in this process while it has never opened a handle (as under
// ctest, which runs one test a process), else it runs in a fresh process.
#define RUN_WITH_EMPTY_HANDLE_CACHE()                      \
  do {                                                     \
    if (FakeDsp::get().anyHandleOpened()) {                \
      ASSERT_FALSE(inFreshProcess()) << "a handle is open"; \
      expectPassInFreshProcess();                          \
      return;                                              \
    }                                                      \
  } while (0)

}  // namespace zr::test
