// Client side of the DSP interfaces over FastRPC: the library's own remote
// interface "brivo_hexagon" and the DSP support library "dspCV".
// Every method returns the transport's result, 0 on success.
#pragma once

#include <cstdint>

namespace zr {

// --- brivo_hexagon -------------------------------------------------------

// Method 0: a DSP-side context for one frame size, written only on success.
int brivo_hexagon_open(uint32_t width, uint32_t height, uint64_t& context);
// Method 1.
int brivo_hexagon_close(uint64_t context);
// Method 2: 0 = run the stage on the DSP, 104 = DSP unavailable.
int brivo_hexagon_probe();

// Methods 3, 4 and 5: the DSP twins of toneBlendCpu, blendCpu and toneCpu, but
// for the last luma row of an odd height, which they leave to the ARM cores.
// Each buffer is followed by its length in bytes; result is written only on success.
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
                            uint64_t context);

int brivo_hexagon_blend(const uint8_t* inputY, uint32_t inputYLen, const uint8_t* inputUV,
                        uint32_t inputUVLen, uint32_t width, uint32_t height,
                        uint32_t inputYStride, uint32_t inputUVStride, const uint8_t* secondY,
                        uint32_t secondYLen, const uint8_t* secondUV, uint32_t secondUVLen,
                        uint32_t secondYStride, uint32_t secondUVStride,
                        const uint8_t* blendWeights, uint32_t blendWeightsLen,
                        uint32_t blendWeightsStride, uint8_t* outputY, uint32_t outputYLen,
                        uint8_t* outputUV, uint32_t outputUVLen, uint32_t outputYStride,
                        uint32_t outputUVStride, int32_t* result, uint64_t context);

int brivo_hexagon_tone(const uint8_t* inputY, uint32_t inputYLen, const uint8_t* inputUV,
                       uint32_t inputUVLen, uint32_t width, uint32_t height,
                       uint32_t inputYStride, uint32_t inputUVStride, const uint8_t* t1,
                       uint32_t t1Len, const uint8_t* t2, uint32_t t2Len, const uint8_t* t3,
                       uint32_t t3Len, const uint8_t* t4, uint32_t t4Len, const uint8_t* toneMap,
                       uint32_t toneMapLen, uint32_t toneMapStride, uint8_t* outputY,
                       uint32_t outputYLen, uint8_t* outputUV, uint32_t outputUVLen,
                       uint32_t outputYStride, uint32_t outputUVStride, uint32_t flag,
                       int32_t* result, uint64_t context);

// --- dspCV -----------------------------------------------------------------

struct DspCvAttribute {
  int32_t id;
  int32_t value;
};

int dspCV_initQ6_with_attributes(const DspCvAttribute* pairs, uint32_t count);
int dspCV_deinit();

// The dspCV set-up held by a brightening engine; released with the last owner.
class DspSession {
 public:
  DspSession();
  ~DspSession();
  DspSession(const DspSession&) = delete;
  DspSession& operator=(const DspSession&) = delete;
  uint8_t isReady() const { return ready; }

 private:
  uint8_t ready = 0;
};

}  // namespace zr
