// 8-bit resampling row kernels: box shrinks by 2 and 4, pair averaging,
// decimation and 2x horizontal enlargement. Only the last output column checks
// the source's right edge: a missing source column takes its mirror at the
// last column (mirrorIndex). Each NEON entry (fooRow) has its scalar element
// loop beside it (fooRowScalar, also its tail); both give the same values.
// n = 0 writes nothing.
#pragma once

#include <cstdint>

namespace zr {

// Index i >= 0 brought into 0..size-1 (size >= 1): mirrored at the last element
// (2 * (size - 1) - i). A source too small for that mirror (1 element, or 2
// elements with an overhang of 3) folds again at the first element instead of
// reaching outside it, so a tiny source shrinks to the mean of what it holds.
inline uint32_t mirrorIndex(uint32_t i, uint32_t size) {
  if (i < size) return i;
  if (size == 1) return 0;
  const uint32_t period = 2 * (size - 1);
  i %= period;
  return i < size ? i : period - i;
}

// (((a[2j] + a[2j+1]) >> 1) + ((b[2j] + b[2j+1]) >> 1) + 1) >> 1
void boxDown2x2RowU8(const uint8_t* row0, const uint8_t* row1, uint32_t srcCols, uint8_t* dst,
                     uint32_t n);
void boxDown2x2RowU8Scalar(const uint8_t* row0, const uint8_t* row1, uint32_t srcCols,
                           uint8_t* dst, uint32_t n);

// (sum of the 16 bytes of columns 4j..4j+3 of the four rows) >> 4
void boxDown4x4RowU8(const uint8_t* row0, const uint8_t* row1, const uint8_t* row2,
                     const uint8_t* row3, uint32_t srcCols, uint8_t* dst, uint32_t n);
void boxDown4x4RowU8Scalar(const uint8_t* row0, const uint8_t* row1, const uint8_t* row2,
                           const uint8_t* row3, uint32_t srcCols, uint8_t* dst, uint32_t n);

// (sum of the 4 bytes) * 0.25f
void boxDown2x2RowToF32(const uint8_t* row0, const uint8_t* row1, uint32_t srcCols, float* dst,
                        uint32_t n);
void boxDown2x2RowToF32Scalar(const uint8_t* row0, const uint8_t* row1, uint32_t srcCols,
                              float* dst, uint32_t n);

// (sum of the 16 bytes) * 0.0625f
void boxDown4x4RowToF32(const uint8_t* row0, const uint8_t* row1, const uint8_t* row2,
                        const uint8_t* row3, uint32_t srcCols, float* dst, uint32_t n);
void boxDown4x4RowToF32Scalar(const uint8_t* row0, const uint8_t* row1, const uint8_t* row2,
                              const uint8_t* row3, uint32_t srcCols, float* dst, uint32_t n);

// (in[2j] + in[2j+1]) >> 1
void pairAverageRowU8(const uint8_t* src, uint32_t srcCols, uint8_t* dst, uint32_t n);
void pairAverageRowU8Scalar(const uint8_t* src, uint32_t srcCols, uint8_t* dst, uint32_t n);

// ceil(srcCols / k) outputs: dst[j] = src[j * k]. Scalar only. k >= 1.
void decimateRowU8(const uint8_t* src, uint32_t srcCols, uint32_t k, uint8_t* dst);

// n outputs from ceil(n / 2) inputs: out[2j] = in[j], out[2j+1] = (in[j] + in[j+1]) >> 1,
// the missing right neighbour of the last odd output mirrored. dst must not overlap src.
void upsampleRow2xU8(const uint8_t* src, uint32_t n, uint8_t* dst);
void upsampleRow2xU8Scalar(const uint8_t* src, uint32_t n, uint8_t* dst);

// Interleaved (V, U) rows of the chroma shrink jobs, per channel; srcCols and n
// count pairs. 2x2: (sum of the 4 samples) >> 2; 4x4: (sum of the 16) >> 4.
void boxDown2x2RowVU(const uint8_t* row0, const uint8_t* row1, uint32_t srcCols, uint8_t* dst,
                     uint32_t n);
void boxDown2x2RowVUScalar(const uint8_t* row0, const uint8_t* row1, uint32_t srcCols,
                           uint8_t* dst, uint32_t n);
void boxDown4x4RowVU(const uint8_t* row0, const uint8_t* row1, const uint8_t* row2,
                     const uint8_t* row3, uint32_t srcCols, uint8_t* dst, uint32_t n);
void boxDown4x4RowVUScalar(const uint8_t* row0, const uint8_t* row1, const uint8_t* row2,
                           const uint8_t* row3, uint32_t srcCols, uint8_t* dst, uint32_t n);

}  // namespace zr
