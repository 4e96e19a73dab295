// libbrivo image utilities: version text, NV21 resize, NV21 <-> RGBA.
//
// NV21: a luma plane (height rows of width bytes) and an interleaved chroma
// plane of height/2 rows of width/2 (V, U) byte pairs. Strides are in bytes;
// 0 means rows packed without gaps. Buffers stay the caller's.
#pragma once

#include <stdint.h>

#ifndef BRIVO_EXPORT
#define BRIVO_EXPORT __attribute__((visibility("default")))
#endif

// C++ functions; each is exported under its plain name as well, for callers
// that look it up by name.

// The library's version text; the same pointer on every call. Do not free it.
BRIVO_EXPORT const char* zrcommon_getVersion();

// Resizes both planes (area interpolation when dstW <= srcW, else bilinear). Returns 1.
BRIVO_EXPORT int zrcommon_resizeNV21(const uint8_t* srcY, const uint8_t* srcVU, uint32_t srcW,
                                     uint32_t srcH, uint32_t srcStrideY, uint32_t srcStrideVU,
                                     uint8_t* dstY, uint8_t* dstVU, uint32_t dstW, uint32_t dstH,
                                     uint32_t dstStrideY, uint32_t dstStrideVU);

// NV21 to 4-byte R, G, B, A pixels, on the worker pool. With an odd width the
// last pixel of each row takes the row's last chroma pair; with an odd height
// the last row takes the last chroma row. A frame 1 pixel wide or high has no
// chroma: nothing is written. Returns 1.
BRIVO_EXPORT int zrcommon_convertNV21ToRGBA(const uint8_t* y, const uint8_t* vu, uint32_t width,
                                            uint32_t height, uint32_t strideY, uint32_t strideVU,
                                            uint8_t* rgba, uint32_t strideRGBA);

// R, G, B, A pixels to NV21 (chroma from the top-left pixel of each 2x2 block),
// on the worker pool. Every luma sample is written; an odd last column or row
// gives no chroma (the chroma plane has width / 2 pairs, height / 2 rows).
// Returns 1.
BRIVO_EXPORT int zrcommon_convertRGBAToNV21(const uint8_t* rgba, uint32_t width, uint32_t height,
                                            uint32_t strideRGBA, uint8_t* y, uint8_t* vu,
                                            uint32_t strideY, uint32_t strideVU);
