// Row kernels of the domain-transform filter. Its work rows hold pixels of
// 8 lanes (8 x u8 weights or 8 x s16 values = grey x 128). Each NEON entry
// (fooRow) has its scalar element loop beside it (fooRowScalar, also its
// tail); both give the same values. Operands: inputs, count, constants, output.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zr {

// Eight u8 rows of n values into one row of n 8-lane pixels of filter
// values: dst[8x + k] = pk[x] << 7.
void interleave8RowsU8Shl7(const uint8_t* p0, const uint8_t* p1, const uint8_t* p2,
                           const uint8_t* p3, const uint8_t* p4, const uint8_t* p5,
                           const uint8_t* p6, const uint8_t* p7, uint32_t n, int16_t* dst);
void interleave8RowsU8Shl7Scalar(const uint8_t* p0, const uint8_t* p1, const uint8_t* p2,
                                 const uint8_t* p3, const uint8_t* p4, const uint8_t* p5,
                                 const uint8_t* p6, const uint8_t* p7, uint32_t n, int16_t* dst);

// The neighbour differences of eight u8 rows into one row of n 8-byte groups:
// dst[8x + k] = |pk[x + offset] - pk[x]| (offset 1: the next column; a row
// stride: the next row).
void interleave8AbsDiffRowsU8(const uint8_t* p0, const uint8_t* p1, const uint8_t* p2,
                              const uint8_t* p3, const uint8_t* p4, const uint8_t* p5,
                              const uint8_t* p6, const uint8_t* p7, ptrdiff_t offset, uint32_t n,
                              uint8_t* dst);
void interleave8AbsDiffRowsU8Scalar(const uint8_t* p0, const uint8_t* p1, const uint8_t* p2,
                                    const uint8_t* p3, const uint8_t* p4, const uint8_t* p5,
                                    const uint8_t* p6, const uint8_t* p7, ptrdiff_t offset,
                                    uint32_t n, uint8_t* dst);

// Four rows of n byte pairs into one row of n 8-byte groups: pair x of pk goes
// to dst[8x + 2k], dst[8x + 2k + 1]; the Shl7 form into filter values, << 7.
void interleave4PairRowsU8(const uint8_t* p0, const uint8_t* p1, const uint8_t* p2,
                           const uint8_t* p3, uint32_t n, uint8_t* dst);
void interleave4PairRowsU8Scalar(const uint8_t* p0, const uint8_t* p1, const uint8_t* p2,
                                 const uint8_t* p3, uint32_t n, uint8_t* dst);
void interleave4PairRowsU8Shl7(const uint8_t* p0, const uint8_t* p1, const uint8_t* p2,
                               const uint8_t* p3, uint32_t n, int16_t* dst);
void interleave4PairRowsU8Shl7Scalar(const uint8_t* p0, const uint8_t* p1, const uint8_t* p2,
                                     const uint8_t* p3, uint32_t n, int16_t* dst);

// The filter values of n 8-lane pixels back to grey levels, (v + 64) >> 7
// clamped to 0..255, lane by lane: dk[x] = narrowed src[8x + k]; in the pair
// form pair x of dk = narrowed src[8x + 2k], src[8x + 2k + 1].
void narrowDeinterleave8RowsS16(const int16_t* src, uint32_t n, uint8_t* d0, uint8_t* d1,
                                uint8_t* d2, uint8_t* d3, uint8_t* d4, uint8_t* d5, uint8_t* d6,
                                uint8_t* d7);
void narrowDeinterleave8RowsS16Scalar(const int16_t* src, uint32_t n, uint8_t* d0, uint8_t* d1,
                                      uint8_t* d2, uint8_t* d3, uint8_t* d4, uint8_t* d5,
                                      uint8_t* d6, uint8_t* d7);
void narrowDeinterleave4PairRowsS16(const int16_t* src, uint32_t n, uint8_t* d0, uint8_t* d1,
                                    uint8_t* d2, uint8_t* d3);
void narrowDeinterleave4PairRowsS16Scalar(const int16_t* src, uint32_t n, uint8_t* d0,
                                          uint8_t* d1, uint8_t* d2, uint8_t* d3);

// n pairs: both bytes of pair j become src[2j] (a V,U row that samples a plane
// at even columns).
void duplicateEvenBytesRowU8(const uint8_t* src, uint32_t n, uint8_t* dst);
void duplicateEvenBytesRowU8Scalar(const uint8_t* src, uint32_t n, uint8_t* dst);

// dst[i] = map[i / 4] for i < n: a noise map row spread over the 4 pixels
// (luma) or 4 bytes of 2 V,U pairs (chroma) each value stands for; map holds
// ceil(n / 4) values.
void repeat4RowU8(const uint8_t* map, uint32_t n, uint8_t* dst);
void repeat4RowU8Scalar(const uint8_t* map, uint32_t n, uint8_t* dst);

// Weights w / 256 from guide differences d, in one pass: the exponent E in
// 1/256 of a power of two, E = min(expH + expR * d, 65535); then w = t when
// s = 0, else (t + 2^(s-1)) >> s, with t the segment curve (bases, slopes) at
// E & 255 and s = min(E >> 8, 10). dst may be d.
void dtfWeightRow(const uint8_t* d, uint32_t n, uint16_t expH, uint8_t expR,
                  const uint8_t* bases, const int8_t* slopes, uint8_t* dst);
void dtfWeightRowScalar(const uint8_t* d, uint32_t n, uint16_t expH, uint8_t expR,
                        const uint8_t* bases, const int8_t* slopes, uint8_t* dst);

// The same with E scaled by a noise value (v << 7): E0 = min(expH + expR * d,
// 32767), E = (E0 * noise + 16384) >> 15.
void dtfNoiseWeightRow(const uint8_t* d, const int16_t* noise, uint32_t n, uint16_t expH,
                       uint8_t expR, const uint8_t* bases, const int8_t* slopes, uint8_t* dst);
void dtfNoiseWeightRowScalar(const uint8_t* d, const int16_t* noise, uint32_t n, uint16_t expH,
                             uint8_t expR, const uint8_t* bases, const int8_t* slopes,
                             uint8_t* dst);

// (w * w + 128) >> 8: the weight of half the spatial sigma.
void squareWeightRowU8(const uint8_t* w, uint32_t n, uint8_t* dst);
void squareWeightRowU8Scalar(const uint8_t* w, uint32_t n, uint8_t* dst);

// Both directions of the recursive pass along a row of n 8-lane pixels, in
// place: left to right F(x) += (w(x-1) * (F(x-1) - F(x)) + 128) >> 8, then
// right to left with w(x) and F(x+1). w holds n - 1 pixels of weights (w(x)
// between x and x + 1). The pair form runs two rows side by side.
void horizontalPassRow(int16_t* row, const uint8_t* w, uint32_t n);
void horizontalPassRowScalar(int16_t* row, const uint8_t* w, uint32_t n);
void horizontalPassRowPair(int16_t* rowA, const uint8_t* wA, int16_t* rowB, const uint8_t* wB,
                           uint32_t n);

// Two steps of a vertical pass over rows of n values, in place: first moves
// toward from by wFirst, then second toward the new first by wSecond, each
// F += (w * (prev - F) + 128) >> 8 (the blendRowS16 step).
void verticalPassRowPair(const int16_t* from, int16_t* first, const uint8_t* wFirst,
                         int16_t* second, const uint8_t* wSecond, uint32_t n);
void verticalPassRowPairScalar(const int16_t* from, int16_t* first, const uint8_t* wFirst,
                               int16_t* second, const uint8_t* wSecond, uint32_t n);

}  // namespace zr
