// Element-wise row kernels. Each has a NEON entry (fooRow) and its scalar
// element loop (fooRowScalar, also the NEON entry's tail); both give the same
// values unless noted. Operands: inputs, count, constants, output. An output
// may be the same array as an input of the same type.
#pragma once

#include <cstdint>

namespace zr {

void addRowS32(const int32_t* a, const int32_t* b, uint32_t n, int32_t* dst);
void addRowS32Scalar(const int32_t* a, const int32_t* b, uint32_t n, int32_t* dst);

void subRowS32(const int32_t* a, const int32_t* b, uint32_t n, int32_t* dst);
void subRowS32Scalar(const int32_t* a, const int32_t* b, uint32_t n, int32_t* dst);

void addRowU8S16Sat(const uint8_t* a, const int16_t* b, uint32_t n, uint8_t* dst);
void addRowU8S16SatScalar(const uint8_t* a, const int16_t* b, uint32_t n, uint8_t* dst);

void subRowU8S16Sat(const uint8_t* a, const int16_t* b, uint32_t n, uint8_t* dst);
void subRowU8S16SatScalar(const uint8_t* a, const int16_t* b, uint32_t n, uint8_t* dst);

void addRowS16Sat(const int16_t* a, const int16_t* b, int32_t n, int16_t* dst);
void addRowS16SatScalar(const int16_t* a, const int16_t* b, int32_t n, int16_t* dst);

void subRowU8ToS16(const uint8_t* a, const uint8_t* b, uint32_t n, int16_t* dst);
void subRowU8ToS16Scalar(const uint8_t* a, const uint8_t* b, uint32_t n, int16_t* dst);

void absDiffRowU8(const uint8_t* a, const uint8_t* b, uint32_t n, uint8_t* dst);
void absDiffRowU8Scalar(const uint8_t* a, const uint8_t* b, uint32_t n, uint8_t* dst);

void averageRowU8(const uint8_t* a, const uint8_t* b, uint32_t n, uint8_t* dst);
void averageRowU8Scalar(const uint8_t* a, const uint8_t* b, uint32_t n, uint8_t* dst);

void multiplyRowU8(const uint8_t* a, const uint8_t* b, uint32_t n, uint8_t* dst);
void multiplyRowU8Scalar(const uint8_t* a, const uint8_t* b, uint32_t n, uint8_t* dst);

void multiplyRowS16Q15(const int16_t* a, const int16_t* b, uint32_t n, int16_t* dst);
void multiplyRowS16Q15Scalar(const int16_t* a, const int16_t* b, uint32_t n, int16_t* dst);

void blendRowU8(const uint8_t* src1, const uint8_t* src2, uint32_t n, const uint8_t* w,
                uint8_t* dst);
void blendRowU8Scalar(const uint8_t* src1, const uint8_t* src2, uint32_t n, const uint8_t* w,
                      uint8_t* dst);

void blendRowS16(const int16_t* src1, const int16_t* src2, uint32_t n, const uint8_t* w,
                 int16_t* dst);
void blendRowS16Scalar(const int16_t* src1, const int16_t* src2, uint32_t n, const uint8_t* w,
                       int16_t* dst);

void thresholdRowU8(const uint8_t* src, int32_t n, uint8_t threshold, uint8_t* dst);
void thresholdRowU8Scalar(const uint8_t* src, int32_t n, uint8_t threshold, uint8_t* dst);

void lookupRowU8ToU16(const uint8_t* src, uint32_t n, const uint16_t* table, uint16_t* dst);
void lookupRowU8ToU16Scalar(const uint8_t* src, uint32_t n, const uint16_t* table, uint16_t* dst);

// Needs n >= 2r + 1; dst must not be prefix.
void boxSumRowS32(const int32_t* prefix, uint32_t n, uint32_t r, int32_t* dst);
void boxSumRowS32Scalar(const int32_t* prefix, uint32_t n, uint32_t r, int32_t* dst);

// Groups of 8 round the shift to nearest, the element loop truncates. Needs
// shift < 32.
void mulShiftRowS32ToU8(const int32_t* src, uint32_t n, int16_t mul, uint32_t shift, uint8_t* dst);
void mulShiftRowS32ToU8Scalar(const int32_t* src, uint32_t n, int16_t mul, uint32_t shift,
                              uint8_t* dst);

}  // namespace zr
