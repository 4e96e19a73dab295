// libbrivo anti-shaking: picks the sharpest of a set of luma planes. C or C++.
#pragma once

#include <stdint.h>

#ifndef BRIVO_EXPORT
#define BRIVO_EXPORT __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

// planes: count pointers to 8-bit luma planes of height rows of width bytes,
// sharing one row stride in bytes (0 = packed rows). Arguments 2 and 5 are
// accepted and not read; the planes are not modified. Returns the index of the
// sharpest plane (any one of equally sharp planes), or -1 when count is 0.
BRIVO_EXPORT int antiShaking_selectSharpestFrame(const uint8_t* const* planes, const void* unused2,
                                                 uint32_t count, uint32_t stride, uint32_t unused5,
                                                 uint32_t width, uint32_t height);

#ifdef __cplusplus
}
#endif
