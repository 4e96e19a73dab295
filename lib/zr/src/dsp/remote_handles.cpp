#include "dsp/remote_handles.h"

namespace zr {
namespace {

using platform::kNoRemoteHandle;

// Constant-initialised: both words hold "no handle" from load on.
std::atomic<remote_handle> dspCvHandle{kNoRemoteHandle};
std::atomic<remote_handle> brivoHexagonHandle{kNoRemoteHandle};

remote_handle fetchHandle(std::atomic<remote_handle>& word, const char* name) {
  const remote_handle cached = word.load();
  if (cached != kNoRemoteHandle) return cached;

  // A process without the RPC library counts as a failed open.
  remote_handle opened = kNoRemoteHandle;
  if (!platform::fastRpcPresent() || remote_handle_open(name, &opened) != 0) return cached;

  // Concurrent first calls race to publish; the losers close their own handle.
  if (word.load() == kNoRemoteHandle &&
      compareAndSwapHandle(word, kNoRemoteHandle, opened) == kNoRemoteHandle)
    return word.load();
  if (opened != kNoRemoteHandle) remote_handle_close(opened);
  return word.load();
}

}  // namespace

remote_handle compareAndSwapHandle(std::atomic<remote_handle>& word, remote_handle expected,
                                   remote_handle desired) {
  // seq_cst: a barrier before and after the exchange (dmb on ARM).
  word.compare_exchange_strong(expected, desired, std::memory_order_seq_cst);
  return expected;
}

remote_handle getDspCvHandle() { return fetchHandle(dspCvHandle, "dspCV"); }
remote_handle getBrivoHexagonHandle() { return fetchHandle(brivoHexagonHandle, "brivo_hexagon"); }

int invokeRemote(remote_handle handle, uint32_t method, uint32_t inputs, uint32_t outputs,
                 remote_buf* buffers) {
  if (handle == kNoRemoteHandle) return kRemoteNoHandle;
  return remote_handle_invoke(handle, platform::remoteScalars(method, inputs, outputs), buffers);
}

}  // namespace zr
