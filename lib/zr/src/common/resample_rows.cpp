#include "common/resample_rows.h"

#include "common/neon.h"

namespace zr {
namespace {

// Calls out(j, cols) for the outputs j = first .. n-1, cols holding the F
// source columns of output j. Only the last output can overhang the source, so
// only it maps its columns through mirrorIndex.
template <uint32_t F, class Out>
inline void forEachOutput(uint32_t srcCols, uint32_t first, uint32_t n, Out out) {
  uint32_t cols[F];
  uint32_t j = first;
  for (; j + 1 < n; ++j) {
    for (uint32_t k = 0; k < F; ++k) cols[k] = F * j + k;
    out(j, cols);
  }
  if (j < n) {
    for (uint32_t k = 0; k < F; ++k) cols[k] = mirrorIndex(F * j + k, srcCols);
    out(j, cols);
  }
}

// Sum of the F x F samples at the given columns of F rows; Step bytes per
// column, channel ch within it.
template <uint32_t F, uint32_t Step = 1>
inline uint32_t boxSum(const uint8_t* const* rows, const uint32_t* cols, uint32_t ch = 0) {
  uint32_t s = 0;
  for (uint32_t r = 0; r < F; ++r)
    for (uint32_t k = 0; k < F; ++k) s += rows[r][cols[k] * Step + ch];
  return s;
}

void boxDown2x2U8From(const uint8_t* a, const uint8_t* b, uint32_t srcCols, uint8_t* dst,
                      uint32_t first, uint32_t n) {
  forEachOutput<2>(srcCols, first, n, [&](uint32_t j, const uint32_t* c) {
    dst[j] = static_cast<uint8_t>((((a[c[0]] + a[c[1]]) >> 1) + ((b[c[0]] + b[c[1]]) >> 1) + 1) >> 1);
  });
}

void boxDown4x4U8From(const uint8_t* const* rows, uint32_t srcCols, uint8_t* dst, uint32_t first,
                      uint32_t n) {
  forEachOutput<4>(srcCols, first, n, [&](uint32_t j, const uint32_t* c) {
    dst[j] = static_cast<uint8_t>(boxSum<4>(rows, c) / 16);
  });
}

template <uint32_t F>
void boxDownF32From(const uint8_t* const* rows, uint32_t srcCols, float* dst, uint32_t first,
                    uint32_t n) {
  forEachOutput<F>(srcCols, first, n, [&](uint32_t j, const uint32_t* c) {
    dst[j] = static_cast<float>(boxSum<F>(rows, c)) * (1.0f / (F * F));
  });
}

template <uint32_t F>
void boxDownVUFrom(const uint8_t* const* rows, uint32_t srcCols, uint8_t* dst, uint32_t first,
                   uint32_t n) {
  forEachOutput<F>(srcCols, first, n, [&](uint32_t j, const uint32_t* c) {
    for (uint32_t ch = 0; ch < 2; ++ch)
      dst[2 * j + ch] = static_cast<uint8_t>(boxSum<F, 2>(rows, c, ch) / (F * F));
  });
}

void pairAverageFrom(const uint8_t* src, uint32_t srcCols, uint8_t* dst, uint32_t first,
                     uint32_t n) {
  forEachOutput<2>(srcCols, first, n, [&](uint32_t j, const uint32_t* c) {
    dst[j] = static_cast<uint8_t>((src[c[0]] + src[c[1]]) >> 1);
  });
}

void upsample2xFrom(const uint8_t* src, uint32_t n, uint8_t* dst, uint32_t first) {
  uint32_t p = first;
  for (; p + 1 < n; ++p) {
    const uint32_t j = p >> 1;
    dst[p] = static_cast<uint8_t>(p & 1 ? (src[j] + src[j + 1]) >> 1 : src[j]);
  }
  if (p < n) {
    const uint32_t j = p >> 1;
    const uint32_t right = mirrorIndex(j + 1, (n + 1) / 2);
    dst[p] = static_cast<uint8_t>(p & 1 ? (src[j] + src[right]) >> 1 : src[j]);
  }
}

// The vector groups of a shrink kernel, Step outputs each, walk the row while
// a whole group fits before the last output (only the last output's sources
// may overhang the row, so the scalar code makes it), each loop step moving
// one pointer per row: group(rows..., out) reads InStep bytes of every source
// row and writes OutStep output values. When outputs before the last remain,
// one more group ends right before it, recomputing outputs of the group before
// it alike; only in rows long enough that its sources lie past every output
// already written, so that a kernel writing over its first source row still
// reads sources. Both walks return the first output left to the scalar code.
template <uint32_t Step, uint32_t InStep, uint32_t OutStep, class Out, class Group>
inline uint32_t walkTwoRows(const uint8_t* row0, const uint8_t* row1, Out* dst, uint32_t n,
                            Group group) {
  const uint32_t groups = n == 0 ? 0 : (n - 1) / Step;
  const uint8_t *a = row0, *b = row1;
  Out* out = dst;
  for (uint32_t g = groups; g != 0; --g, a += InStep, b += InStep, out += OutStep) group(a, b, out);
  const uint32_t j = Step * groups;
  if (!(j + 1 < n && n > 2 * Step)) return j;
  const uint32_t k = n - 1 - Step;
  group(row0 + InStep / Step * k, row1 + InStep / Step * k, dst + OutStep / Step * k);
  return n - 1;
}

template <uint32_t Step, uint32_t InStep, uint32_t OutStep, class Out, class Group>
inline uint32_t walkFourRows(const uint8_t* const* rows, Out* dst, uint32_t n, Group group) {
  const uint32_t groups = n == 0 ? 0 : (n - 1) / Step;
  const uint8_t *a = rows[0], *b = rows[1], *c = rows[2], *d = rows[3];
  Out* out = dst;
  for (uint32_t g = groups; g != 0;
       --g, a += InStep, b += InStep, c += InStep, d += InStep, out += OutStep)
    group(a, b, c, d, out);
  const uint32_t j = Step * groups;
  if (!(j + 1 < n && n > 2 * Step)) return j;
  const uint32_t k = n - 1 - Step, at = InStep / Step * k;
  group(rows[0] + at, rows[1] + at, rows[2] + at, rows[3] + at, dst + OutStep / Step * k);
  return n - 1;
}

// Sums of 4 x 2 samples of 8 outputs, from 32 bytes of each of four rows (a
// column quad is the pair sums of its even and of its odd bytes).
inline uint16x8_t quadSums(const uint8_t* a, const uint8_t* b, const uint8_t* c, const uint8_t* d) {
  const uint8x16x2_t ra = vld2q_u8(a), rb = vld2q_u8(b), rc = vld2q_u8(c), rd = vld2q_u8(d);
  uint16x8_t even = vpaddlq_u8(ra.val[0]), odd = vpaddlq_u8(ra.val[1]);
  even = vpadalq_u8(vpadalq_u8(vpadalq_u8(even, rb.val[0]), rc.val[0]), rd.val[0]);
  odd = vpadalq_u8(vpadalq_u8(vpadalq_u8(odd, rb.val[1]), rc.val[1]), rd.val[1]);
  return vaddq_u16(even, odd);
}

// Sums of the 2 x 2 samples of 8 outputs, from 16 bytes of each of two rows.
inline uint16x8_t pairSums(const uint8_t* a, const uint8_t* b) {
  return vpadalq_u8(vpaddlq_u8(vld1q_u8(a)), vld1q_u8(b));
}

// sums / 2^Bits as floats: exact, the sums being small integers.
template <int Bits>
inline void storeScaledF32(uint16x8_t sums, float* out) {
  vst1q_f32(out, vcvtq_n_f32_s32(vreinterpretq_s32_u32(vmovl_u16(vget_low_u16(sums))), Bits));
  vst1q_f32(out + 4, vcvtq_n_f32_s32(vreinterpretq_s32_u32(vmovl_u16(vget_high_u16(sums))), Bits));
}

inline void decimateBy(const uint8_t* src, uint32_t m, uint32_t k, uint8_t* dst) {
  for (uint32_t j = 0; j < m; ++j) dst[j] = src[j * k];
}

}  // namespace

void boxDown2x2RowU8(const uint8_t* row0, const uint8_t* row1, uint32_t srcCols, uint8_t* dst,
                     uint32_t n) {
  // 16 outputs from 32 bytes of each row.
  const uint32_t j = walkTwoRows<16, 32, 16>(
      row0, row1, dst, n, [](const uint8_t* a, const uint8_t* b, uint8_t* out) {
        const uint8x16x2_t x = vld2q_u8(a), y = vld2q_u8(b);
        vst1q_u8(out, vrhaddq_u8(vhaddq_u8(x.val[0], x.val[1]), vhaddq_u8(y.val[0], y.val[1])));
      });
  boxDown2x2U8From(row0, row1, srcCols, dst, j, n);
}

void boxDown2x2RowU8Scalar(const uint8_t* row0, const uint8_t* row1, uint32_t srcCols,
                           uint8_t* dst, uint32_t n) {
  boxDown2x2U8From(row0, row1, srcCols, dst, 0, n);
}

void boxDown4x4RowU8(const uint8_t* row0, const uint8_t* row1, const uint8_t* row2,
                     const uint8_t* row3, uint32_t srcCols, uint8_t* dst, uint32_t n) {
  const uint8_t* rows[4] = {row0, row1, row2, row3};
  const uint32_t j = walkFourRows<8, 32, 8>(
      rows, dst, n,
      [](const uint8_t* a, const uint8_t* b, const uint8_t* c, const uint8_t* d, uint8_t* out) {
        vst1_u8(out, vshrn_n_u16(quadSums(a, b, c, d), 4));
      });
  boxDown4x4U8From(rows, srcCols, dst, j, n);
}

void boxDown4x4RowU8Scalar(const uint8_t* row0, const uint8_t* row1, const uint8_t* row2,
                           const uint8_t* row3, uint32_t srcCols, uint8_t* dst, uint32_t n) {
  const uint8_t* rows[4] = {row0, row1, row2, row3};
  boxDown4x4U8From(rows, srcCols, dst, 0, n);
}

void boxDown2x2RowToF32(const uint8_t* row0, const uint8_t* row1, uint32_t srcCols, float* dst,
                        uint32_t n) {
  const uint8_t* rows[2] = {row0, row1};
  const uint32_t j =
      walkTwoRows<8, 16, 8>(row0, row1, dst, n, [](const uint8_t* a, const uint8_t* b, float* out) {
        storeScaledF32<2>(pairSums(a, b), out);
      });
  boxDownF32From<2>(rows, srcCols, dst, j, n);
}

void boxDown2x2RowToF32Scalar(const uint8_t* row0, const uint8_t* row1, uint32_t srcCols,
                              float* dst, uint32_t n) {
  const uint8_t* rows[2] = {row0, row1};
  boxDownF32From<2>(rows, srcCols, dst, 0, n);
}

void boxDown4x4RowToF32(const uint8_t* row0, const uint8_t* row1, const uint8_t* row2,
                        const uint8_t* row3, uint32_t srcCols, float* dst, uint32_t n) {
  const uint8_t* rows[4] = {row0, row1, row2, row3};
  const uint32_t j = walkFourRows<8, 32, 8>(
      rows, dst, n,
      [](const uint8_t* a, const uint8_t* b, const uint8_t* c, const uint8_t* d, float* out) {
        storeScaledF32<4>(quadSums(a, b, c, d), out);
      });
  boxDownF32From<4>(rows, srcCols, dst, j, n);
}

void boxDown4x4RowToF32Scalar(const uint8_t* row0, const uint8_t* row1, const uint8_t* row2,
                              const uint8_t* row3, uint32_t srcCols, float* dst, uint32_t n) {
  const uint8_t* rows[4] = {row0, row1, row2, row3};
  boxDownF32From<4>(rows, srcCols, dst, 0, n);
}

void pairAverageRowU8(const uint8_t* src, uint32_t srcCols, uint8_t* dst, uint32_t n) {
  uint32_t j = 0;
  for (; j + 16 < n; j += 16) {
    const uint8x16x2_t x = vld2q_u8(src + 2 * j);
    vst1q_u8(dst + j, vhaddq_u8(x.val[0], x.val[1]));
  }
  pairAverageFrom(src, srcCols, dst, j, n);
}

void pairAverageRowU8Scalar(const uint8_t* src, uint32_t srcCols, uint8_t* dst, uint32_t n) {
  pairAverageFrom(src, srcCols, dst, 0, n);
}

void decimateRowU8(const uint8_t* src, uint32_t srcCols, uint32_t k, uint8_t* dst) {
  const uint32_t m = (srcCols + k - 1) / k;
  // A constant stride lets the compiler unroll the common factors.
  switch (k) {
    case 2: decimateBy(src, m, 2, dst); break;
    case 3: decimateBy(src, m, 3, dst); break;
    case 4: decimateBy(src, m, 4, dst); break;
    case 8: decimateBy(src, m, 8, dst); break;
    default: decimateBy(src, m, k, dst); break;
  }
}

void upsampleRow2xU8(const uint8_t* src, uint32_t n, uint8_t* dst) {
  uint32_t p = 0;
  for (; p + 32 < n; p += 32) {
    uint8x16x2_t out;
    out.val[0] = vld1q_u8(src + p / 2);
    out.val[1] = vhaddq_u8(out.val[0], vld1q_u8(src + p / 2 + 1));
    vst2q_u8(dst + p, out);
  }
  upsample2xFrom(src, n, dst, p);
}

void upsampleRow2xU8Scalar(const uint8_t* src, uint32_t n, uint8_t* dst) {
  upsample2xFrom(src, n, dst, 0);
}

void boxDown2x2RowVU(const uint8_t* row0, const uint8_t* row1, uint32_t srcCols, uint8_t* dst,
                     uint32_t n) {
  const uint8_t* rows[2] = {row0, row1};
  // 8 pairs from 16 source pairs of each row: val[0] holds their V, val[1] their U.
  const uint32_t j = walkTwoRows<8, 32, 16>(
      row0, row1, dst, n, [](const uint8_t* a, const uint8_t* b, uint8_t* out) {
        const uint8x16x2_t x = vld2q_u8(a), y = vld2q_u8(b);
        const auto channel = [&](int c) {
          return vshrn_n_u16(vpadalq_u8(vpaddlq_u8(x.val[c]), y.val[c]), 2);
        };
        vst2_u8(out, uint8x8x2_t{{channel(0), channel(1)}});
      });
  boxDownVUFrom<2>(rows, srcCols, dst, j, n);
}

void boxDown2x2RowVUScalar(const uint8_t* row0, const uint8_t* row1, uint32_t srcCols,
                           uint8_t* dst, uint32_t n) {
  const uint8_t* rows[2] = {row0, row1};
  boxDownVUFrom<2>(rows, srcCols, dst, 0, n);
}

void boxDown4x4RowVU(const uint8_t* row0, const uint8_t* row1, const uint8_t* row2,
                     const uint8_t* row3, uint32_t srcCols, uint8_t* dst, uint32_t n) {
  const uint8_t* rows[4] = {row0, row1, row2, row3};
  // 8 pairs from 32 source pairs of each row. Bytes 4k + c are: V (c = 0) and U
  // (c = 1) of the even source pairs, V (c = 2) and U (c = 3) of the odd ones.
  const uint32_t j = walkFourRows<8, 64, 16>(
      rows, dst, n,
      [](const uint8_t* a, const uint8_t* b, const uint8_t* c, const uint8_t* d, uint8_t* out) {
        const uint8x16x4_t ra = vld4q_u8(a), rb = vld4q_u8(b), rc = vld4q_u8(c), rd = vld4q_u8(d);
        const auto sums = [&](int k) {
          return vpadalq_u8(vpadalq_u8(vpadalq_u8(vpaddlq_u8(ra.val[k]), rb.val[k]), rc.val[k]),
                            rd.val[k]);
        };
        const auto channel = [&](int ch) {
          return vshrn_n_u16(vaddq_u16(sums(ch), sums(ch + 2)), 4);
        };
        vst2_u8(out, uint8x8x2_t{{channel(0), channel(1)}});
      });
  boxDownVUFrom<4>(rows, srcCols, dst, j, n);
}

void boxDown4x4RowVUScalar(const uint8_t* row0, const uint8_t* row1, const uint8_t* row2,
                           const uint8_t* row3, uint32_t srcCols, uint8_t* dst, uint32_t n) {
  const uint8_t* rows[4] = {row0, row1, row2, row3};
  boxDownVUFrom<4>(rows, srcCols, dst, 0, n);
}

}  // namespace zr
