// libbrivo multi-frame low-light capture ("Velora"): align the frames of a
// burst onto its first frame, then merge the burst into one brightened,
// denoised frame.
//
// Calling order: velora_init once (it returns when the parameters are set),
// velora_configure whenever other intensities are wanted, velora_alignFrame
// for every frame after the first, then velora_process with all frames.
//
// Frames are NV21 (see zr_common.h): luma height x width, interleaved V,U
// chroma (height / 2) x (width / 2) pairs, strides in bytes, 0 = packed rows.
// Buffers stay the caller's. Every call returns 1.
#pragma once

#include <stdint.h>

#ifndef BRIVO_EXPORT
#define BRIVO_EXPORT __attribute__((visibility("default")))
#endif

namespace kavo {

// A caller-side holder of the three values velora_configure takes; the library
// itself reads nothing of it.
class BRIVO_EXPORT VeloraTunableParams {
 public:
  VeloraTunableParams();  // 0.5, 0.6, 0.5

  float brIntensity;
  float brColor;
  float smoothingIntensity;
};

}  // namespace kavo

// The record velora_alignFrame writes for one frame and velora_process reads:
// five 32-bit words, passed as an int pointer. A sharpness whose 32 bits are
// all zero marks a failed alignment; velora_process then leaves the frame out.
struct FrameAlignInfo {
  int32_t x;         // region of the aligned frame covered by warped pixels,
  int32_t y;         // in luma pixels
  int32_t width;
  int32_t height;
  float sharpness;   // score of the frame before the warp; 0 = not usable
};

// The velora_ functions are C++ functions; each is exported under its plain
// name as well, for callers that look it up by name.

// Fills the tuning parameters with their defaults and prints them, once per
// process; later calls change and print nothing.
BRIVO_EXPORT int velora_init();

// Stores the brightening and smoothing intensities for the next velora_process
// calls and prints the three values (brColor is only printed). A smoothing
// intensity below 0.01, or NaN, turns the final smoothing off.
BRIVO_EXPORT int velora_configure(float brIntensity, float brColor, float smoothingIntensity);

// Warps cur onto the geometry of ref (the burst's first frame) into out and
// fills info (a FrameAlignInfo). When no alignment is found, out is a copy of
// cur, the region is the whole frame and the sharpness 0. out may be cur
// (aligned in place). refVU and refStrideVU are not read; refVU may be null.
// A null info is not written.
BRIVO_EXPORT int velora_alignFrame(const uint8_t* refY, const uint8_t* refVU, uint32_t refStrideY,
                                   uint32_t refStrideVU, const uint8_t* curY, const uint8_t* curVU,
                                   uint32_t curStrideY, uint32_t curStrideVU, uint32_t width,
                                   uint32_t height, uint8_t* outY, uint8_t* outVU,
                                   uint32_t outStrideY, uint32_t outStrideVU, int* info);

// Merges a burst into the output frame. Frame 0 is the alignment reference as
// captured; frames 1 .. frameCount - 1 are as velora_alignFrame left them, with
// infos[i] pointing at frame i's record (infos[0] is not read; a null record
// counts as a failed alignment). Frames whose alignment failed or whose
// sharpness is below 0.85 of the best are left out; the sharpest is the
// reference of the merge. The three capture values are only printed.
//
// The crop rectangle receives the region of the output that holds the result,
// even-aligned, with the frame's aspect ratio; only that region is written.
// It is (0, 0, 0, 0), and nothing is written, when frameCount is 0 or the kept
// frames share no valid region. Without velora_init the default parameters
// are used.
BRIVO_EXPORT int velora_process(const uint8_t* const* yPlanes, const uint8_t* const* vuPlanes,
                                uint32_t frameCount, uint32_t strideY, uint32_t strideVU,
                                uint32_t width, uint32_t height, const int* const* infos,
                                uint32_t exposureTimeMs, uint32_t iso, uint32_t gainInQ8,
                                uint8_t* outY, uint8_t* outVU, uint32_t outStrideY,
                                uint32_t outStrideVU, int& cropX, int& cropY, int& cropWidth,
                                int& cropHeight);
