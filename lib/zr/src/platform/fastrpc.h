// The FastRPC client calls that carry the DSP methods. The library links no RPC
// library of its own: the calls are imported weakly from the host process, so a
// process without the platform's RPC library still loads us and simply has no
// DSP.
#pragma once

#include <cstdint>

extern "C" {

// A handle to one remote interface; kNoRemoteHandle means there is none.
typedef uint32_t remote_handle;

// One buffer of an invocation: inputs first, then outputs.
struct remote_buf {
  void* ptr;
  uint32_t length;  // bytes
};

// Each returns 0 on success.
int remote_handle_open(const char* name, remote_handle* handle)
    __attribute__((weak, visibility("default")));
int remote_handle_invoke(remote_handle handle, uint32_t scalars, remote_buf* buffers)
    __attribute__((weak, visibility("default")));
int remote_handle_close(remote_handle handle) __attribute__((weak, visibility("default")));
}

namespace zr::platform {

constexpr remote_handle kNoRemoteHandle = 0xFFFFFFFFu;

// The scalars word of an invocation: method and the two buffer counts; no
// handle or attribute bits.
constexpr uint32_t remoteScalars(uint32_t method, uint32_t inputs, uint32_t outputs) {
  return method << 24 | inputs << 16 | outputs << 8;
}
constexpr uint32_t remoteScalarsMethod(uint32_t scalars) { return scalars >> 24; }
constexpr uint32_t remoteScalarsInputs(uint32_t scalars) { return scalars >> 16 & 0xFF; }
constexpr uint32_t remoteScalarsOutputs(uint32_t scalars) { return scalars >> 8 & 0xFF; }

// True when the host process provides all three calls; without them nothing
// may be called.
inline bool fastRpcPresent() {
  return remote_handle_open && remote_handle_invoke && remote_handle_close;
}

}  // namespace zr::platform
