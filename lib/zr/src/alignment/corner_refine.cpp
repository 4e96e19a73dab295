/*
 * Scores the 25 positions around a corner in fixed-size stack arrays and reports the strongest
 * one. Halved central differences give three gradient products per pixel of a 9x9 grid; a
 * separable binomial pass, columns first and then rows, turns each product into 25 window sums,
 * and these become one response per candidate. The vector code leaves a ninth column or a 25th
 * candidate over, which scalar code finishes with the same arithmetic, so both must change
 * together.
 */
#include "alignment/corner_refine.h"

#include <cstddef>

#include "common/neon.h"

namespace zr {
namespace {

constexpr int kSide = 5;                // candidate positions per side
// A 5-tap window reaches 2 pixels past the outermost candidates on either side, hence 5 + 4 = 9.
constexpr int kGrid = kSide + 4;        // gradient grid side: candidates plus the window
constexpr int kCandidates = kSide * kSide;

enum Product { kXX, kYY, kXY, kProducts };

// The binomial (1, 4, 6, 4, 1); the vector one as shifts and adds (a left
// shift of a negative int is undefined in C++17, the instruction's is not).
int32_t binomial5(int32_t a0, int32_t a1, int32_t a2, int32_t a3, int32_t a4) {
  return a0 + a4 + 4 * (a1 + a3) + 6 * a2;
}

int32x4_t binomial5(int32x4_t a0, int32x4_t a1, int32x4_t a2, int32x4_t a3, int32x4_t a4) {
  const int32x4_t ends = vaddq_s32(a0, a4);
  const int32x4_t inner = vshlq_n_s32(vaddq_s32(a1, a3), 2);
  // 6 * a2 formed as 4 * a2 + 2 * a2.
  const int32x4_t centre = vaddq_s32(vshlq_n_s32(a2, 2), vshlq_n_s32(a2, 1));
  return vaddq_s32(vaddq_s32(ends, inner), centre);
}

// Determinant minus trace squared / 16. With sxx = syy = 100 and sxy = 0 it is 10000 - 2500 =
// 7500; an edge with sxx = 100 and syy = 0 gives -625.
int32_t response(int32_t sxx, int32_t syy, int32_t sxy) {
  const int32_t trace = sxx + syy;
  return sxx * syy - sxy * sxy - ((trace * trace) >> 4);
}

// Gradient products on the 9x9 grid whose top-left pixel is `top`.
void gradientProducts(const uint8_t* top, ptrdiff_t stride, int16_t (*products)[kGrid][kGrid]) {
  for (int r = 0; r < kGrid; ++r) {
    const uint8_t* row = top + r * stride;
    const uint8_t* above = row - stride;
    const uint8_t* below = row + stride;
    // The unsigned difference wraps, and reinterpreting it as signed restores negative values.
    // Halving keeps gradients within -128..127, so a product is at most 16384 and fits 16 bits.
    const int16x8_t gx =
        vshrq_n_s16(vreinterpretq_s16_u16(vsubl_u8(vld1_u8(row - 1), vld1_u8(row + 1))), 1);
    const int16x8_t gy =
        vshrq_n_s16(vreinterpretq_s16_u16(vsubl_u8(vld1_u8(above), vld1_u8(below))), 1);
    vst1q_s16(products[kXX][r], vmulq_s16(gx, gx));
    vst1q_s16(products[kYY][r], vmulq_s16(gy, gy));
    vst1q_s16(products[kXY][r], vmulq_s16(gx, gy));
    constexpr int c = kGrid - 1;
    // The shift rounds down as the vector one does: a difference of -5 becomes -3 in both.
    const int gx8 = (row[c - 1] - row[c + 1]) >> 1;
    const int gy8 = (above[c] - below[c]) >> 1;
    products[kXX][r][c] = static_cast<int16_t>(gx8 * gx8);
    products[kYY][r][c] = static_cast<int16_t>(gy8 * gy8);
    products[kXY][r][c] = static_cast<int16_t>(gx8 * gy8);
  }
}

// Along the columns: 9 rows of 9 into 5 rows of 9.
void smoothColumns(const int16_t (*p)[kGrid], int32_t (*out)[kGrid]) {
  for (int j = 0; j < kSide; ++j) {
    for (int c = 0; c < 8; c += 4) {
      const auto at = [&](int t) { return vmovl_s16(vld1_s16(p[j + t] + c)); };
      vst1q_s32(out[j] + c, binomial5(at(0), at(1), at(2), at(3), at(4)));
    }
    constexpr int c = kGrid - 1;
    out[j][c] = binomial5(p[j][c], p[j + 1][c], p[j + 2][c], p[j + 3][c], p[j + 4][c]);
  }
}

// Along the rows: 5 rows of 9 into the 5x5 window sums, row-major.
void smoothRows(const int32_t (*p)[kGrid], int32_t* out) {
  for (int j = 0; j < kSide; ++j) {
    const int32_t* row = p[j];
    // Lane i sums columns i to i + 4, so one vector covers four candidates and reads columns 0 to
    // 7.
    vst1q_s32(out + j * kSide, binomial5(vld1q_s32(row), vld1q_s32(row + 1), vld1q_s32(row + 2),
                                         vld1q_s32(row + 3), vld1q_s32(row + 4)));
    out[j * kSide + 4] = binomial5(row[4], row[5], row[6], row[7], row[8]);
  }
}

void responses(const int32_t (*sums)[kCandidates], int32_t* out) {
  int e = 0;
  for (; e + 4 <= kCandidates; e += 4) {
    // The 2-D weights total 16 * 16 = 256, so the shift yields a weighted mean of at most 16384.
    // The trace then stays within 32768 and its square within 2^30, which fits 32 bits.
    const int32x4_t sxx = vshrq_n_s32(vld1q_s32(sums[kXX] + e), 8);
    const int32x4_t syy = vshrq_n_s32(vld1q_s32(sums[kYY] + e), 8);
    const int32x4_t sxy = vshrq_n_s32(vld1q_s32(sums[kXY] + e), 8);
    const int32x4_t trace = vaddq_s32(sxx, syy);
    const int32x4_t det = vsubq_s32(vmulq_s32(sxx, syy), vmulq_s32(sxy, sxy));
    vst1q_s32(out + e, vsubq_s32(det, vshrq_n_s32(vmulq_s32(trace, trace), 4)));
  }
  for (; e < kCandidates; ++e)
    out[e] = response(sums[kXX][e] >> 8, sums[kYY][e] >> 8, sums[kXY][e] >> 8);
}

}  // namespace

int structureTensorAt(const uint8_t* image, uint32_t width, uint32_t height, uint32_t stride,
                      uint32_t x, uint32_t y, uint32_t* outX, uint32_t* outY) {
  if (image == nullptr || outX == nullptr || outY == nullptr || width == 0 || height == 0 ||
      (stride != 0 && stride < width))
    return 0;
  if (stride == 0) stride = width;
  // Compared by subtraction: x + 6 would wrap for x near 2^32.
  if (x < 5 || y < 5 || width < 6 || height < 6 || x > width - 6 || y > height - 6) return 0;

  int16_t products[kProducts][kGrid][kGrid];
  int32_t columns[kProducts][kSide][kGrid];
  int32_t sums[kProducts][kCandidates];
  int32_t r[kCandidates];
  // The grid is centred on (x, y); its gradients read one pixel further, columns x - 5 to x + 5,
  // which the border check admits.
  const uint8_t* top = image + static_cast<size_t>(y - 4) * stride + (x - 4);
  gradientProducts(top, static_cast<ptrdiff_t>(stride), products);
  for (int k = 0; k < kProducts; ++k) {
    smoothColumns(products[k], columns[k]);
    smoothRows(columns[k], sums[k]);
  }
  responses(sums, r);

  int best = -1;
  // Starting at -1 lets a response of 0 win, so a flat patch yields candidate 0, at (x - 2, y -
  // 2).
  int32_t bestR = -1;
  for (int e = 0; e < kCandidates; ++e) {
    if (r[e] > bestR) {
      bestR = r[e];
      best = e;
    }
  }
  // Index 13, for example, is column 3 and row 2 of the candidates: (x + 1, y).
  if (best < 0) return 0;
  *outX = x + static_cast<uint32_t>(best % kSide) - 2;
  *outY = y + static_cast<uint32_t>(best / kSide) - 2;
  return 1;
}

}  // namespace zr
