// 8-bit resampling row kernels: box shrinks by 2 and 4, pair averaging,
// decimation and 2x horizontal enlargement. Only the last output column checks
// the source's right edge. n >= 1.
#pragma once

#include <cstdint>

namespace zr {

void boxDown2x2RowU8(const uint8_t* row0, const uint8_t* row1, uint32_t srcCols, uint8_t* dst,
                     uint32_t n);
void boxDown4x4RowU8(const uint8_t* row0, const uint8_t* row1, const uint8_t* row2,
                     const uint8_t* row3, uint32_t srcCols, uint8_t* dst, uint32_t n);
void boxDown2x2RowToF32(const uint8_t* row0, const uint8_t* row1, uint32_t srcCols, float* dst,
                        uint32_t n);
void boxDown4x4RowToF32(const uint8_t* row0, const uint8_t* row1, const uint8_t* row2,
                        const uint8_t* row3, uint32_t srcCols, float* dst, uint32_t n);
void pairAverageRowU8(const uint8_t* src, uint32_t srcCols, uint8_t* dst, uint32_t n);
// ceil(srcCols / k) outputs: dst[j] = src[j * k].
void decimateRowU8(const uint8_t* src, uint32_t srcCols, uint32_t k, uint8_t* dst);
// n outputs from ceil(n / 2) inputs.
void upsampleRow2xU8(const uint8_t* src, uint32_t n, uint8_t* dst);

}  // namespace zr
