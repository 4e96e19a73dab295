// The final stage of the brightening engine on the ARM cores, in its three
// variants, and the scratch memory they use. The DSP's stage methods compute
// the same results from the same arguments.
#pragma once

#include <cstdint>

namespace zr {

// Builds the scratch for a frame width; returns 1 with a non-zero handle, else 0.
int createCpuScratch(uint32_t width, uint32_t height, uint64_t& handle);
// 0 for a zero handle, else frees the scratch and returns 1.
int destroyCpuScratch(uint64_t handle);

// Each returns 1 when it ran and 0, writing nothing, for a zero scratch handle.
// Tables t1..t4: toneCurveTable, logCurveTable, chromaGainTable, toneRampTable.
int toneBlendCpu(const uint8_t* inputY, const uint8_t* inputUV, uint32_t width, uint32_t height,
                 uint32_t inputYStride, uint32_t inputUVStride, const uint8_t* t1,
                 const uint8_t* t2, const uint8_t* t3, const uint8_t* t4, const uint8_t* toneMap,
                 uint32_t toneMapStride, const uint8_t* secondY, const uint8_t* secondUV,
                 uint32_t secondYStride, uint32_t secondUVStride, const uint8_t* blendWeights,
                 uint32_t blendWeightsStride, uint8_t* outputY, uint8_t* outputUV,
                 uint32_t outputYStride, uint32_t outputUVStride, uint8_t toneStageFlag,
                 uint64_t scratch);

int blendCpu(const uint8_t* inputY, const uint8_t* inputUV, uint32_t width, uint32_t height,
             uint32_t inputYStride, uint32_t inputUVStride, const uint8_t* secondY,
             const uint8_t* secondUV, uint32_t secondYStride, uint32_t secondUVStride,
             const uint8_t* blendWeights, uint32_t blendWeightsStride, uint8_t* outputY,
             uint8_t* outputUV, uint32_t outputYStride, uint32_t outputUVStride, uint64_t scratch);

int toneCpu(const uint8_t* inputY, const uint8_t* inputUV, uint32_t width, uint32_t height,
            uint32_t inputYStride, uint32_t inputUVStride, const uint8_t* t1, const uint8_t* t2,
            const uint8_t* t3, const uint8_t* t4, const uint8_t* toneMap, uint32_t toneMapStride,
            uint8_t* outputY, uint8_t* outputUV, uint32_t outputYStride, uint32_t outputUVStride,
            uint8_t toneStageFlag, uint64_t scratch);

}  // namespace zr
