#include "common/row_filters.h"

#include <cstddef>

#include "common/neon.h"

namespace zr {

namespace {

// ---- Column filters -------------------------------------------------------

// dst[x] = (sum of k[t] * rows[t][x] + 128) >> 8 for x in [x, n). Over-256
// weights keep the low 8 bits here, while the vector groups saturate.
template <int Taps>
void filterColumnScalarFrom(const uint8_t* k, const uint8_t* const (&rows)[Taps], uint32_t x,
                            uint32_t n, uint8_t* dst) {
  for (; x < n; ++x) {
    uint32_t sum = 128;
    for (int t = 0; t < Taps; ++t) sum += uint32_t{k[t]} * rows[t][x];
    dst[x] = static_cast<uint8_t>(sum >> 8);
  }
}

template <int Taps>
void filterColumnNeon(const uint8_t* k, const uint8_t* const (&rows)[Taps], uint32_t n,
                      uint8_t* dst) {
  uint8x8_t kv[Taps];
  for (int t = 0; t < Taps; ++t) kv[t] = vdup_n_u8(k[t]);
  uint32_t x = 0;
  for (; n - x >= 8; x += 8) {
    uint16x8_t acc = vmull_u8(vld1_u8(rows[0] + x), kv[0]);
    for (int t = 1; t < Taps; ++t) acc = vmlal_u8(acc, vld1_u8(rows[t] + x), kv[t]);
    vst1_u8(dst + x, vqrshrn_n_u16(acc, 8));
  }
  filterColumnScalarFrom<Taps>(k, rows, x, n, dst);
}

// ---- 3-tap row filter -----------------------------------------------------
// dst may be src: every path carries the original src[x - 1] in `left`
// instead of re-reading it after dst[x - 1] has been stored.

inline uint8_t round8(uint32_t sum) { return static_cast<uint8_t>((sum + 128) >> 8); }

// Outputs x .. n - 1 (x >= 1), the last one mirrored; left = original src[x - 1].
void filterRow3TapFrom(const uint8_t* k, const uint8_t* src, uint32_t x, uint32_t n,
                       uint32_t left, uint8_t* dst) {
  for (; x + 1 < n; ++x) {
    const uint32_t centre = src[x];
    dst[x] = round8(k[0] * left + k[1] * centre + k[2] * uint32_t{src[x + 1]});
    left = centre;
  }
  dst[n - 1] = round8((uint32_t{k[0]} + k[2]) * left + k[1] * uint32_t{src[n - 1]});
}

// dst[0] from the mirrored formula; returns the original src[0].
uint8_t filterRow3TapFirst(const uint8_t* k, const uint8_t* src, uint8_t* dst) {
  const uint8_t first = src[0];
  dst[0] = round8((uint32_t{k[0]} + k[2]) * src[1] + k[1] * uint32_t{first});
  return first;
}

// ---- 5-tap row filter -----------------------------------------------------

// The weighted sum is kept modulo 2^16 before rounding, as the 16-bit lanes do.
inline uint16_t round6(uint32_t sum) { return static_cast<uint16_t>(((sum & 0xFFFFu) + 32) >> 6); }

inline uint16_t filterRow5TapAt(const uint8_t* k, const uint8_t* src, uint32_t x) {
  return round6(k[0] * uint32_t{src[x - 2]} + k[1] * uint32_t{src[x - 1]} +
                k[2] * uint32_t{src[x]} + k[3] * uint32_t{src[x + 1]} +
                k[4] * uint32_t{src[x + 2]});
}

void filterRow5TapLeft(const uint8_t* k, const uint8_t* src, uint16_t* dst) {
  dst[0] = round6(k[2] * uint32_t{src[0]} + (uint32_t{k[1]} + k[3]) * src[1] +
                  (uint32_t{k[0]} + k[4]) * src[2]);
  dst[1] = round6((uint32_t{k[0]} + k[2]) * src[1] + k[1] * uint32_t{src[0]} +
                  k[3] * uint32_t{src[2]} + k[4] * uint32_t{src[3]});
}

// Outputs x .. n - 3 one at a time, then the two mirrored ones.
void filterRow5TapFrom(const uint8_t* k, const uint8_t* src, uint32_t x, uint32_t n,
                       uint16_t* dst) {
  for (; x + 2 < n; ++x) dst[x] = filterRow5TapAt(k, src, x);
  dst[n - 2] = round6(k[0] * uint32_t{src[n - 4]} + k[1] * uint32_t{src[n - 3]} +
                      k[2] * uint32_t{src[n - 2]} + k[3] * uint32_t{src[n - 1]} +
                      k[4] * uint32_t{src[n - 2]});
  dst[n - 1] = round6((uint32_t{k[0]} + k[4]) * src[n - 3] + (uint32_t{k[1]} + k[3]) * src[n - 2] +
                      k[2] * uint32_t{src[n - 1]});
}

// ---- Integral-image strip -------------------------------------------------

[[gnu::always_inline]] inline void transpose4x4(uint32x4_t& r0, uint32x4_t& r1, uint32x4_t& r2,
                                                uint32x4_t& r3) {
  const uint32x4x2_t a = vtrnq_u32(r0, r1);
  const uint32x4x2_t b = vtrnq_u32(r2, r3);
  r0 = vcombine_u32(vget_low_u32(a.val[0]), vget_low_u32(b.val[0]));
  r1 = vcombine_u32(vget_low_u32(a.val[1]), vget_low_u32(b.val[1]));
  r2 = vcombine_u32(vget_high_u32(a.val[0]), vget_high_u32(b.val[0]));
  r3 = vcombine_u32(vget_high_u32(a.val[1]), vget_high_u32(b.val[1]));
}

// One table, 4 rows x 4 columns: strip[k] holds the strip's cumulative column
// values of rows 0..k. Adds the running column totals, stores the new totals,
// then the running horizontal sums (run: one lane per strip row). The totals
// are stored first so that they may live in a row of the table itself.
// Inlined so that the vectors stay in registers.
[[gnu::always_inline]] inline void accumulateQuad(const uint32x4_t (&strip)[4], uint32_t* col,
                                                  uint32x4_t& run, uint32_t* out, size_t stride) {
  const uint32x4_t total = vld1q_u32(col);
  uint32x4_t c0 = vaddq_u32(total, strip[0]);
  uint32x4_t c1 = vaddq_u32(total, strip[1]);
  uint32x4_t c2 = vaddq_u32(total, strip[2]);
  uint32x4_t c3 = vaddq_u32(total, strip[3]);
  vst1q_u32(col, c3);
  transpose4x4(c0, c1, c2, c3);  // now one vector per column, one lane per row
  c0 = vaddq_u32(run, c0);
  c1 = vaddq_u32(c0, c1);
  c2 = vaddq_u32(c1, c2);
  c3 = vaddq_u32(c2, c3);
  run = c3;
  transpose4x4(c0, c1, c2, c3);
  vst1q_u32(out, c0);
  vst1q_u32(out + stride, c1);
  vst1q_u32(out + 2 * stride, c2);
  vst1q_u32(out + 3 * stride, c3);
}

}  // namespace

void filterColumn3Tap(const uint8_t* k, const uint8_t* row0, const uint8_t* row1,
                      const uint8_t* row2, uint32_t n, uint8_t* dst) {
  const uint8_t* const rows[] = {row0, row1, row2};
  filterColumnNeon(k, rows, n, dst);
}

void filterColumn3TapScalar(const uint8_t* k, const uint8_t* row0, const uint8_t* row1,
                            const uint8_t* row2, uint32_t n, uint8_t* dst) {
  const uint8_t* const rows[] = {row0, row1, row2};
  filterColumnScalarFrom(k, rows, 0, n, dst);
}

void filterColumn5Tap(const uint8_t* k, const uint8_t* row0, const uint8_t* row1,
                      const uint8_t* row2, const uint8_t* row3, const uint8_t* row4, uint32_t n,
                      uint8_t* dst) {
  const uint8_t* const rows[] = {row0, row1, row2, row3, row4};
  filterColumnNeon(k, rows, n, dst);
}

void filterColumn5TapScalar(const uint8_t* k, const uint8_t* row0, const uint8_t* row1,
                            const uint8_t* row2, const uint8_t* row3, const uint8_t* row4,
                            uint32_t n, uint8_t* dst) {
  const uint8_t* const rows[] = {row0, row1, row2, row3, row4};
  filterColumnScalarFrom(k, rows, 0, n, dst);
}

void filterRow3Tap(const uint8_t* k, const uint8_t* src, uint32_t n, uint8_t* dst) {
  const uint8x8_t k0 = vdup_n_u8(k[0]), k1 = vdup_n_u8(k[1]), k2 = vdup_n_u8(k[2]);
  // Lane 7 of `centre` is the original src[x - 1] of the next group.
  uint8x8_t centre = vdup_n_u8(filterRow3TapFirst(k, src, dst));
  uint32_t x = 1;
  // Groups of outputs x .. x + 7 while they stay left of the mirrored dst[n - 1]
  // (1 + floor((n - 10) / 8) groups when n >= 10).
  for (; n - x >= 9; x += 8) {
    const uint8x8_t next = vld1_u8(src + x);
    const uint8x8_t left = vext_u8(centre, next, 7);
    centre = next;
    uint16x8_t acc = vmull_u8(left, k0);
    acc = vmlal_u8(acc, centre, k1);
    acc = vmlal_u8(acc, vld1_u8(src + x + 1), k2);
    vst1_u8(dst + x, vqrshrn_n_u16(acc, 8));
  }
  filterRow3TapFrom(k, src, x, n, vget_lane_u8(centre, 7), dst);
}

void filterRow3TapScalar(const uint8_t* k, const uint8_t* src, uint32_t n, uint8_t* dst) {
  filterRow3TapFrom(k, src, 1, n, filterRow3TapFirst(k, src, dst), dst);
}

void filterRow5Tap(const uint8_t* k, const uint8_t* src, uint32_t n, uint16_t* dst) {
  uint8x8_t kv[5];
  for (int t = 0; t < 5; ++t) kv[t] = vdup_n_u8(k[t]);
  filterRow5TapLeft(k, src, dst);
  uint32_t x = 2;
  // Groups of outputs x .. x + 7 while they stay left of dst[n - 2]
  // (1 + floor((n - 12) / 8) groups when n >= 12). 16-bit lanes wrap modulo
  // 2^16; the rounding shift does not.
  for (; n - x >= 10; x += 8) {
    uint16x8_t acc = vmull_u8(vld1_u8(src + x - 2), kv[0]);
    for (int t = 1; t < 5; ++t) acc = vmlal_u8(acc, vld1_u8(src + x - 2 + t), kv[t]);
    vst1q_u16(dst + x, vrshrq_n_u16(acc, 6));
  }
  filterRow5TapFrom(k, src, x, n, dst);
}

void filterRow5TapScalar(const uint8_t* k, const uint8_t* src, uint32_t n, uint16_t* dst) {
  filterRow5TapLeft(k, src, dst);
  filterRow5TapFrom(k, src, 2, n, dst);
}

void accumulateSquareSumsNeon(const uint8_t* src, uint32_t width, uint32_t srcStride,
                              int32_t* sumOut, int32_t* sqOut, uint32_t sumStride,
                              uint32_t sqStride, int32_t* colSum, int32_t* colSq) {
  // The tables wrap modulo 2^32: work on them as unsigned.
  auto* sums = reinterpret_cast<uint32_t*>(sumOut);
  auto* squares = reinterpret_cast<uint32_t*>(sqOut);
  auto* colSums = reinterpret_cast<uint32_t*>(colSum);
  auto* colSquares = reinterpret_cast<uint32_t*>(colSq);
  uint32x4_t runSum = vdupq_n_u32(0);
  uint32x4_t runSq = vdupq_n_u32(0);
  const uint32_t end = width & ~7u;
  for (uint32_t x = 0; x < end; x += 8) {
    uint8x8_t pixels[4];
    for (int r = 0; r < 4; ++r) pixels[r] = vld1_u8(src + r * size_t{srcStride} + x);
    for (int half = 0; half < 2; ++half) {
      uint32x4_t sumStrip[4], sqStrip[4];
      uint16x4_t cum = vdup_n_u16(0);
      for (int r = 0; r < 4; ++r) {
        const uint16x8_t wide = vmovl_u8(pixels[r]);
        const uint16x4_t p = half ? vget_high_u16(wide) : vget_low_u16(wide);
        cum = vadd_u16(cum, p);
        sumStrip[r] = vmovl_u16(cum);
        const uint32x4_t sq = vmull_u16(p, p);
        sqStrip[r] = r == 0 ? sq : vaddq_u32(sqStrip[r - 1], sq);
      }
      const uint32_t at = x + 4 * half;
      accumulateQuad(sumStrip, colSums + at, runSum, sums + at, sumStride);
      accumulateQuad(sqStrip, colSquares + at, runSq, squares + at, sqStride);
    }
  }
}

}  // namespace zr
