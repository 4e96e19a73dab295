/*
 * Turns typed calls into remote invocations on one handle: the scalars are packed into a primary
 * input block, the pixel and table data follow as separate buffers, and the answer is decoded from
 * a small byte array. The three frame calls differ in which buffers they list and share one helper
 * for the output side. No state is kept here: the context that open yields belongs to the caller,
 * who passes it to the frame calls and finally to close. Transport failure and the remote side's
 * own result travel separately, so a caller of a frame method has to check both.
 */
#include "dsp/brivo_hexagon.h"

#include <algorithm>

#include "dsp/remote_handles.h"

namespace zr {
namespace {

// The values are the method numbers sent to the remote side, so they have to stay in step with its
// interface; renumbering or reordering them would call a different method.
enum Method : uint32_t { kOpen = 0, kClose = 1, kProbe = 2, kToneBlend = 3, kBlend = 4, kTone = 5 };

// The buffers array must list the inputs first and the outputs after them, as the two counts are
// all that separates them. The handle is asked for on every call and not cached here.
int invoke(Method method, uint32_t inputs, uint32_t outputs, remote_buf* buffers) {
  return invokeRemote(getBrivoHexagonHandle(), method, inputs, outputs, buffers);
}

// The first byte is the least significant: 2C 01 00 00 gives 0x2C + (0x01 << 8) = 300. n may be at
// most 8.
uint64_t loadLittleEndian(const uint8_t* bytes, size_t n) {
  uint64_t v = 0;
  // Widening before the shift matters: a plain byte would be promoted to int, and the shifts of 32
  // and more that an 8-byte value needs would be undefined.
  for (size_t i = 0; i < n; ++i) v |= uint64_t{bytes[i]} << (8 * i);
  return v;
}

// The frame methods end alike: the i32 result, copied to the caller only on
// success, then the two planes the transport writes in place.
template <size_t Inputs>
int invokeFrameMethod(Method method, const remote_buf (&inputs)[Inputs], uint8_t* outputY,
                      uint32_t outputYLen, uint8_t* outputUV, uint32_t outputUVLen,
                      int32_t* result) {
  // Receives the i32 result as bytes, so the caller's variable stays unchanged if the call fails.
  uint8_t primaryOut[4] = {};
  // Inputs is deduced from the caller's array, so the input count cannot drift from the list. The
  // three extra slots are the primary output, Y and UV; with the 11 inputs of toneBlend they are
  // indices 11, 12 and 13.
  remote_buf buffers[Inputs + 3];
  std::copy(inputs, inputs + Inputs, buffers);
  buffers[Inputs] = {primaryOut, sizeof primaryOut};
  buffers[Inputs + 1] = {outputY, outputYLen};
  buffers[Inputs + 2] = {outputUV, outputUVLen};
  const int rc = invoke(method, Inputs, 3, buffers);
  // Four FF bytes load as 4294967295, which the cast turns into -1, so negative results survive
  // the unsigned load.
  if (rc == 0) *result = static_cast<int32_t>(loadLittleEndian(primaryOut, 4));
  return rc;
}

}  // namespace

// Two u32 values fill the 8-byte input block, and the context comes back as 8 bytes that are
// decoded only when the call returns 0.
int brivo_hexagon_open(uint32_t width, uint32_t height, uint64_t& context) {
  PrimaryBlock<8> in;
  in.u32(width).u32(height);
  uint8_t primaryOut[8] = {};
  remote_buf buffers[] = {in.buffer(), {primaryOut, sizeof primaryOut}};
  const int rc = invoke(kOpen, 1, 1, buffers);
  if (rc == 0) context = loadLittleEndian(primaryOut, 8);
  return rc;
}

// Has no output buffer, so the transport's code is the only answer.
int brivo_hexagon_close(uint64_t context) {
  PrimaryBlock<8> in;
  in.u64(context);
  remote_buf buffers[] = {in.buffer()};
  return invoke(kClose, 1, 0, buffers);
}

// Sends no buffers at all, hence the null array with both counts at zero.
int brivo_hexagon_probe() { return invoke(kProbe, 0, 0, nullptr); }

int brivo_hexagon_toneBlend(const uint8_t* inputY, uint32_t inputYLen, const uint8_t* inputUV,
                            uint32_t inputUVLen, uint32_t width, uint32_t height,
                            uint32_t inputYStride, uint32_t inputUVStride, const uint8_t* t1,
                            uint32_t t1Len, const uint8_t* t2, uint32_t t2Len, const uint8_t* t3,
                            uint32_t t3Len, const uint8_t* t4, uint32_t t4Len,
                            const uint8_t* toneMap, uint32_t toneMapLen, uint32_t toneMapStride,
                            const uint8_t* secondY, uint32_t secondYLen, const uint8_t* secondUV,
                            uint32_t secondUVLen, uint32_t secondYStride, uint32_t secondUVStride,
                            const uint8_t* blendWeights, uint32_t blendWeightsLen,
                            uint32_t blendWeightsStride, uint8_t* outputY, uint32_t outputYLen,
                            uint8_t* outputUV, uint32_t outputUVLen, uint32_t outputYStride,
                            uint32_t outputUVStride, uint32_t flag, int32_t* result,
                            uint64_t context) {
  // The 23 u32 values take 92 bytes and the u64 context 8; the remaining 4 are what it takes to
  // start the context at the 8-byte boundary 96.
  PrimaryBlock<104> in;
  // The order of the packed values is part of the remote interface. It follows the parameter list
  // with the pointers left out, and the lengths given here must equal those of the buffers below.
  in.u32(inputYLen).u32(inputUVLen).u32(width).u32(height).u32(inputYStride).u32(inputUVStride);
  in.u32(t1Len).u32(t2Len).u32(t3Len).u32(t4Len).u32(toneMapLen).u32(toneMapStride);
  in.u32(secondYLen).u32(secondUVLen).u32(secondYStride).u32(secondUVStride);
  in.u32(blendWeightsLen).u32(blendWeightsStride);
  in.u32(outputYLen).u32(outputUVLen).u32(outputYStride).u32(outputUVStride);
  in.u32(flag).u64(context);
  // The primary block comes first and the data buffers follow in the order of their lengths in the
  // block. It points to local storage, which stays alive until the invocation has returned.
  const remote_buf inputs[] = {in.buffer(),
                               inputBuffer(inputY, inputYLen),
                               inputBuffer(inputUV, inputUVLen),
                               inputBuffer(t1, t1Len),
                               inputBuffer(t2, t2Len),
                               inputBuffer(t3, t3Len),
                               inputBuffer(t4, t4Len),
                               inputBuffer(toneMap, toneMapLen),
                               inputBuffer(secondY, secondYLen),
                               inputBuffer(secondUV, secondUVLen),
                               inputBuffer(blendWeights, blendWeightsLen)};
  return invokeFrameMethod(kToneBlend, inputs, outputY, outputYLen, outputUV, outputUVLen, result);
}

int brivo_hexagon_blend(const uint8_t* inputY, uint32_t inputYLen, const uint8_t* inputUV,
                        uint32_t inputUVLen, uint32_t width, uint32_t height,
                        uint32_t inputYStride, uint32_t inputUVStride, const uint8_t* secondY,
                        uint32_t secondYLen, const uint8_t* secondUV, uint32_t secondUVLen,
                        uint32_t secondYStride, uint32_t secondUVStride,
                        const uint8_t* blendWeights, uint32_t blendWeightsLen,
                        uint32_t blendWeightsStride, uint8_t* outputY, uint32_t outputYLen,
                        uint8_t* outputUV, uint32_t outputUVLen, uint32_t outputYStride,
                        uint32_t outputUVStride, int32_t* result, uint64_t context) {
  // Sixteen u32 values end at 64, already a multiple of 8, so the context follows without a gap:
  // 64 + 8 = 72. There is no flag here, unlike in the two tone methods.
  PrimaryBlock<72> in;
  in.u32(inputYLen).u32(inputUVLen).u32(width).u32(height).u32(inputYStride).u32(inputUVStride);
  in.u32(secondYLen).u32(secondUVLen).u32(secondYStride).u32(secondUVStride);
  in.u32(blendWeightsLen).u32(blendWeightsStride);
  in.u32(outputYLen).u32(outputUVLen).u32(outputYStride).u32(outputUVStride);
  in.u64(context);
  const remote_buf inputs[] = {in.buffer(),
                               inputBuffer(inputY, inputYLen),
                               inputBuffer(inputUV, inputUVLen),
                               inputBuffer(secondY, secondYLen),
                               inputBuffer(secondUV, secondUVLen),
                               inputBuffer(blendWeights, blendWeightsLen)};
  return invokeFrameMethod(kBlend, inputs, outputY, outputYLen, outputUV, outputUVLen, result);
}

int brivo_hexagon_tone(const uint8_t* inputY, uint32_t inputYLen, const uint8_t* inputUV,
                       uint32_t inputUVLen, uint32_t width, uint32_t height,
                       uint32_t inputYStride, uint32_t inputUVStride, const uint8_t* t1,
                       uint32_t t1Len, const uint8_t* t2, uint32_t t2Len, const uint8_t* t3,
                       uint32_t t3Len, const uint8_t* t4, uint32_t t4Len, const uint8_t* toneMap,
                       uint32_t toneMapLen, uint32_t toneMapStride, uint8_t* outputY,
                       uint32_t outputYLen, uint8_t* outputUV, uint32_t outputUVLen,
                       uint32_t outputYStride, uint32_t outputUVStride, uint32_t flag,
                       int32_t* result, uint64_t context) {
  // Seventeen u32 values end at 68; with the context at 72 the block is 80 bytes. A value added to
  // or removed from the chain changes this size too.
  PrimaryBlock<80> in;
  in.u32(inputYLen).u32(inputUVLen).u32(width).u32(height).u32(inputYStride).u32(inputUVStride);
  in.u32(t1Len).u32(t2Len).u32(t3Len).u32(t4Len).u32(toneMapLen).u32(toneMapStride);
  in.u32(outputYLen).u32(outputUVLen).u32(outputYStride).u32(outputUVStride);
  in.u32(flag).u64(context);
  const remote_buf inputs[] = {in.buffer(),
                               inputBuffer(inputY, inputYLen),
                               inputBuffer(inputUV, inputUVLen),
                               inputBuffer(t1, t1Len),
                               inputBuffer(t2, t2Len),
                               inputBuffer(t3, t3Len),
                               inputBuffer(t4, t4Len),
                               inputBuffer(toneMap, toneMapLen)};
  return invokeFrameMethod(kTone, inputs, outputY, outputYLen, outputUV, outputUVLen, result);
}

}  // namespace zr
