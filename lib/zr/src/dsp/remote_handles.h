// The process-wide handles to the two remote interfaces, and the one way the
// DSP methods reach the transport.
#pragma once

#include <atomic>
#include <cassert>
#include <cstddef>
#include <cstdint>

#include "platform/fastrpc.h"

namespace zr {

// Error of a method whose interface could not be opened.
constexpr int kRemoteNoHandle = -1;

// Swaps word from expected to desired with a full barrier on both sides;
// returns the value found.
remote_handle compareAndSwapHandle(std::atomic<remote_handle>& word, remote_handle expected,
                                   remote_handle desired);

// Open on first use and kept until the process ends; kNoRemoteHandle while
// the interface cannot be opened (a later call tries again).
remote_handle getDspCvHandle();
remote_handle getBrivoHexagonHandle();

// Invokes a method with its buffers (inputs first, nullptr when there are
// none). Without a handle the transport is not called.
int invokeRemote(remote_handle handle, uint32_t method, uint32_t inputs, uint32_t outputs,
                 remote_buf* buffers);

// An input buffer; the transport only reads it.
inline remote_buf inputBuffer(const void* data, uint32_t length) {
  return {const_cast<void*>(data), length};
}

// A primary input block: little-endian words in order, the u64 on an 8-byte
// boundary as the DSP side lays it out. Starts zeroed so padding sends no stack
// bytes.
template <size_t Size>
class PrimaryBlock {
 public:
  PrimaryBlock& u32(uint32_t v) { return put(v, 4); }
  PrimaryBlock& u64(uint64_t v) {
    used = (used + 7) & ~size_t{7};
    return put(v, 8);
  }
  remote_buf buffer() const {
    assert(used == Size);  // every field written
    return inputBuffer(bytes, Size);
  }

 private:
  PrimaryBlock& put(uint64_t v, size_t n) {
    assert(used + n <= Size);
    for (size_t i = 0; i < n; ++i) bytes[used + i] = static_cast<uint8_t>(v >> (8 * i));
    used += n;
    return *this;
  }

  alignas(8) uint8_t bytes[Size] = {};
  size_t used = 0;
};

}  // namespace zr
