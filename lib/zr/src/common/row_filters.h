// Small fixed-point filters and the integral-image strip kernel.
// Weights k are u8 and sum to at most 256 (the callers pass 64,128,64 and
// 16,64,96,64,16). Row filters mirror their borders without repeating the edge.
// A u8 output may be the same array as a u8 input.
#pragma once

#include <cstdint>

namespace zr {

void filterColumn3Tap(const uint8_t* k, const uint8_t* row0, const uint8_t* row1,
                      const uint8_t* row2, uint32_t n, uint8_t* dst);
void filterColumn3TapScalar(const uint8_t* k, const uint8_t* row0, const uint8_t* row1,
                            const uint8_t* row2, uint32_t n, uint8_t* dst);

void filterColumn5Tap(const uint8_t* k, const uint8_t* row0, const uint8_t* row1,
                      const uint8_t* row2, const uint8_t* row3, const uint8_t* row4, uint32_t n,
                      uint8_t* dst);
void filterColumn5TapScalar(const uint8_t* k, const uint8_t* row0, const uint8_t* row1,
                            const uint8_t* row2, const uint8_t* row3, const uint8_t* row4,
                            uint32_t n, uint8_t* dst);

// n >= 2.
void filterRow3Tap(const uint8_t* k, const uint8_t* src, uint32_t n, uint8_t* dst);
void filterRow3TapScalar(const uint8_t* k, const uint8_t* src, uint32_t n, uint8_t* dst);

// n >= 4; four times the weighted mean (0..1020).
void filterRow5Tap(const uint8_t* k, const uint8_t* src, uint32_t n, uint16_t* dst);
void filterRow5TapScalar(const uint8_t* k, const uint8_t* src, uint32_t n, uint16_t* dst);

// Four rows of the sum and square-sum tables for floor(width / 8) groups of 8
// columns; colSum and colSq carry the column totals from strip to strip.
void accumulateSquareSumsNeon(const uint8_t* src, uint32_t width, uint32_t srcStride,
                              int32_t* sumOut, int32_t* sqOut, uint32_t sumStride,
                              uint32_t sqStride, int32_t* colSum, int32_t* colSq);

}  // namespace zr
