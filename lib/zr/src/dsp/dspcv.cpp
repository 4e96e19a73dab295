/*
 * Brackets the use of a remote DSP interface by the lifetime of a DspSession: the constructor
 * sends five attribute pairs in one invocation, and the destructor sends kDeinit only after that
 * succeeded. Both go through invokeRemote, so an interface that cannot be opened counts as a
 * failed start.
 */
#include "dsp/brivo_hexagon.h"

#include <iterator>

#include "dsp/remote_handles.h"
#include "platform/android_log.h"

namespace zr {
namespace {

static_assert(sizeof(DspCvAttribute) == 8, "the DSP reads pairs of two i32");

enum Method : uint32_t { kDeinit = 1, kInitWithAttributes = 2 };

// dspCV's own attribute numbers and the values the brightening stages need.
constexpr DspCvAttribute kSessionAttributes[] = {{8, 400}, {9, 200}, {10, 4000}, {11, 100}, {7, 2}};

}  // namespace

int dspCV_deinit() { return invokeRemote(getDspCvHandle(), kDeinit, 0, 0, nullptr); }

int dspCV_initQ6_with_attributes(const DspCvAttribute* pairs, uint32_t count) {
  PrimaryBlock<4> in;
  in.u32(count);
  // For the session's table: 5 pairs of 8 bytes, 40 bytes.
  remote_buf buffers[] = {in.buffer(), inputBuffer(pairs, count * sizeof(DspCvAttribute))};
  return invokeRemote(getDspCvHandle(), kInitWithAttributes, 2, 0, buffers);
}

DspSession::DspSession() {
  if (dspCV_initQ6_with_attributes(kSessionAttributes, std::size(kSessionAttributes)) == 0) {
    ready = 1;
  } else {
    __android_log_print(platform::kLogError, "bv", "Error: dspCV_initQ6_with_attributes failed");
  }
}

DspSession::~DspSession() {
  if (ready) dspCV_deinit();
}

}  // namespace zr
