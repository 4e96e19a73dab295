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

// Eight sums of column pairs over F rows, 16 bytes from each row at offset.
template <uint32_t F>
inline uint16x8_t pairSums(const uint8_t* const* rows, uint32_t offset) {
  uint16x8_t s = vpaddlq_u8(vld1q_u8(rows[0] + offset));
  for (uint32_t r = 1; r < F; ++r) s = vpadalq_u8(s, vld1q_u8(rows[r] + offset));
  return s;
}

// Four sums of column quads from eight pair sums.
inline uint16x4_t quadSums(uint16x8_t pairs) {
  return vpadd_u16(vget_low_u16(pairs), vget_high_u16(pairs));
}

// The sums fit 16 bits, so converting them as signed is exact.
inline float32x4_t scaledF32(uint16x4_t sums, float scale) {
  return vmulq_n_f32(vcvtq_f32_s32(vreinterpretq_s32_u32(vmovl_u16(sums))), scale);
}

inline void decimateBy(const uint8_t* src, uint32_t m, uint32_t k, uint8_t* dst) {
  for (uint32_t j = 0; j < m; ++j) dst[j] = src[j * k];
}

}  // namespace

void boxDown2x2RowU8(const uint8_t* row0, const uint8_t* row1, uint32_t srcCols, uint8_t* dst,
                     uint32_t n) {
  uint32_t j = 0;
  for (; j + 16 < n; j += 16) {
    const uint8x16x2_t a = vld2q_u8(row0 + 2 * j);
    const uint8x16x2_t b = vld2q_u8(row1 + 2 * j);
    vst1q_u8(dst + j, vrhaddq_u8(vhaddq_u8(a.val[0], a.val[1]), vhaddq_u8(b.val[0], b.val[1])));
  }
  boxDown2x2U8From(row0, row1, srcCols, dst, j, n);
}

void boxDown2x2RowU8Scalar(const uint8_t* row0, const uint8_t* row1, uint32_t srcCols,
                           uint8_t* dst, uint32_t n) {
  boxDown2x2U8From(row0, row1, srcCols, dst, 0, n);
}

void boxDown4x4RowU8(const uint8_t* row0, const uint8_t* row1, const uint8_t* row2,
                     const uint8_t* row3, uint32_t srcCols, uint8_t* dst, uint32_t n) {
  const uint8_t* rows[4] = {row0, row1, row2, row3};
  uint32_t j = 0;
  for (; j + 8 < n; j += 8) {
    const uint16x8_t lo = pairSums<4>(rows, 4 * j);
    const uint16x8_t hi = pairSums<4>(rows, 4 * j + 16);
    vst1_u8(dst + j, vshrn_n_u16(vcombine_u16(quadSums(lo), quadSums(hi)), 4));
  }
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
  uint32_t j = 0;
  for (; j + 8 < n; j += 8) {
    const uint16x8_t s = pairSums<2>(rows, 2 * j);
    vst1q_f32(dst + j, scaledF32(vget_low_u16(s), 0.25f));
    vst1q_f32(dst + j + 4, scaledF32(vget_high_u16(s), 0.25f));
  }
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
  uint32_t j = 0;
  for (; j + 4 < n; j += 4) vst1q_f32(dst + j, scaledF32(quadSums(pairSums<4>(rows, 4 * j)), 0.0625f));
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
  uint32_t j = 0;
  for (; j + 8 < n; j += 8) {
    // val[0] holds the V of 16 source pairs, val[1] their U.
    const uint8x16x2_t a = vld2q_u8(row0 + 4 * j);
    const uint8x16x2_t b = vld2q_u8(row1 + 4 * j);
    const uint8x8_t v = vshrn_n_u16(vpadalq_u8(vpaddlq_u8(a.val[0]), b.val[0]), 2);
    const uint8x8_t u = vshrn_n_u16(vpadalq_u8(vpaddlq_u8(a.val[1]), b.val[1]), 2);
    const uint8x8x2_t vu = vzip_u8(v, u);
    vst1q_u8(dst + 2 * j, vcombine_u8(vu.val[0], vu.val[1]));
  }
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
  boxDownVUFrom<4>(rows, srcCols, dst, 0, n);
}

}  // namespace zr
