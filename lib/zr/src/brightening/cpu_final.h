// The final stage of the brightening engine on the ARM cores, in its three
// variants, and the scratch memory they use. The DSP's stage methods compute
// the same results from the same arguments.
#pragma once

#include <cstdint>

namespace zr {

// Working memory of the final stage, sized from the frame width w; every
// buffer is 128-byte aligned and zero-filled at creation.
struct CpuScratch {
  // 8 rows of pitch ceil(w/8) rounded up to 128: block b's weights in row b % 8.
  uint8_t* weightRows;
  // The same for the chroma gains.
  uint8_t* gainRows;
  // A block buffer of 8 rows of pitch w rounded up to 128. The ARM variants
  // tone, scale and blend in registers and no longer use it.
  uint8_t* blockRows;
  // 256 records of 64 bytes.
  uint8_t* curveFamily;
  // The same layout: the ratio family of toneCpu with the flag.
  uint8_t* ratioFamily;
};

// A handle holds the record's whole address (0 means no scratch), so it also
// survives a 64-bit process.
inline uint64_t toScratchHandle(CpuScratch* scratch) {
  return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(scratch));
}
inline CpuScratch* fromScratchHandle(uint64_t handle) {
  return reinterpret_cast<CpuScratch*>(static_cast<uintptr_t>(handle));
}

// Builds the scratch for a frame width; returns 1 with a non-zero handle, else 0.
int createCpuScratch(uint32_t width, uint32_t height, uint64_t& handle);
// 0 for a zero handle, else frees the scratch and returns 1.
int destroyCpuScratch(uint64_t handle);

// The ratio family of toneCpu with the flag, from its definition: record i,
// segment k holds min(127, trunc(32 t / level)) of the toned values t of
// record i of the curve family of t1 and t2 at the segment's ends (levels
// 8k + 0.5 and 8k + 7.5; the first segment takes its end's gain at both), and
// the family slope between the two.
void buildRatioFamilyScalar(const uint8_t* t1, const uint8_t* t2, uint8_t* family);
// The same bytes, as toneCpu builds them (without dividing).
void buildRatioFamily(const uint8_t* t1, const uint8_t* t2, uint8_t* family);

// Which rows a final-stage function writes: the whole frame, or only the last
// luma row of an odd height, which the DSP side's stage methods leave unwritten.
enum class FrameRows { kAll, kOddLastRow };

// Each returns 1 when it ran and 0, writing nothing, for a zero scratch handle.
// Tables t1..t4: toneCurveTable, logCurveTable, chromaGainTable, toneRampTable.
// The tone map and blend weights hold one byte per 8 x 8 luma block; blocks of
// 8 luma rows (4 chroma rows) use their row. Chroma rows are processed over
// 2 x (width / 2) bytes, height / 2 of them; every luma row is written, an odd
// last one with the weights of its block. The output planes may be the input
// planes.
int toneBlendCpu(const uint8_t* inputY, const uint8_t* inputUV, uint32_t width, uint32_t height,
                 uint32_t inputYStride, uint32_t inputUVStride, const uint8_t* t1,
                 const uint8_t* t2, const uint8_t* t3, const uint8_t* t4, const uint8_t* toneMap,
                 uint32_t toneMapStride, const uint8_t* secondY, const uint8_t* secondUV,
                 uint32_t secondYStride, uint32_t secondUVStride, const uint8_t* blendWeights,
                 uint32_t blendWeightsStride, uint8_t* outputY, uint8_t* outputUV,
                 uint32_t outputYStride, uint32_t outputUVStride, uint8_t toneStageFlag,
                 uint64_t scratch, FrameRows rows = FrameRows::kAll);

int blendCpu(const uint8_t* inputY, const uint8_t* inputUV, uint32_t width, uint32_t height,
             uint32_t inputYStride, uint32_t inputUVStride, const uint8_t* secondY,
             const uint8_t* secondUV, uint32_t secondYStride, uint32_t secondUVStride,
             const uint8_t* blendWeights, uint32_t blendWeightsStride, uint8_t* outputY,
             uint8_t* outputUV, uint32_t outputYStride, uint32_t outputUVStride, uint64_t scratch,
             FrameRows rows = FrameRows::kAll);

int toneCpu(const uint8_t* inputY, const uint8_t* inputUV, uint32_t width, uint32_t height,
            uint32_t inputYStride, uint32_t inputUVStride, const uint8_t* t1, const uint8_t* t2,
            const uint8_t* t3, const uint8_t* t4, const uint8_t* toneMap, uint32_t toneMapStride,
            uint8_t* outputY, uint8_t* outputUV, uint32_t outputYStride, uint32_t outputUVStride,
            uint8_t toneStageFlag, uint64_t scratch, FrameRows rows = FrameRows::kAll);

}  // namespace zr
