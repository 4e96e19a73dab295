#include "alignment/patch_tracker.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <utility>

#include <opencv2/imgproc.hpp>

#include "common/neon.h"
#include "common/row_filters.h"

namespace zr {

namespace {

constexpr uint32_t kTableSide = 19;  // (N + 1) for the largest region, N = 18
constexpr uint32_t kMaxCandidates = 11;

// ---- Integral tables --------------------------------------------------------

// Table rows as unsigned: the tables are kept modulo 2^32, like the strip kernel.
struct Table {
  uint32_t* data;
  size_t stride;  // elements
  uint32_t* row(uint32_t r) const { return data + r * stride; }
};

// Table rows t .. t + rows - 1 (t >= 1) from image column `from` on, one
// pixel at a time, from the image rows starting at `pixels`:
// entry(t, c + 1) = row total up to c + entry(t - 1, c + 1).
void fillTableRowsFrom(const uint8_t* pixels, uint32_t stride, uint32_t from, uint32_t width,
                       const Table& sums, const Table& squares, uint32_t t, uint32_t rows) {
  for (uint32_t k = 0; k < rows; ++k, ++t, pixels += stride) {
    uint32_t* s = sums.row(t);
    uint32_t* q = squares.row(t);
    const uint32_t* sAbove = sums.row(t - 1);
    const uint32_t* qAbove = squares.row(t - 1);
    uint32_t runSum = s[from] - sAbove[from];
    uint32_t runSq = q[from] - qAbove[from];
    for (uint32_t c = from; c < width; ++c) {
      const uint32_t p = pixels[c];
      runSum += p;
      runSq += p * p;
      s[c + 1] = runSum + sAbove[c + 1];
      q[c + 1] = runSq + qAbove[c + 1];
    }
  }
}

// ---- Dot products -----------------------------------------------------------

const uint8_t* windowAt(const uint8_t* image, uint32_t stride, uint32_t x0, uint32_t yc,
                        uint32_t k) {
  return image + (static_cast<ptrdiff_t>(yc) - 4) * static_cast<ptrdiff_t>(stride) +
         (static_cast<ptrdiff_t>(x0) + k - 4);
}

void correlateScalarFrom(const uint8_t* patch, const uint8_t* image, uint32_t stride, uint32_t x0,
                         uint32_t yc, uint32_t k, uint32_t n, int32_t* out) {
  for (; k < n; ++k) {
    const uint8_t* w = windowAt(image, stride, x0, yc, k);
    int32_t sum = 0;
    for (uint32_t r = 0; r < 8; ++r) {
      for (uint32_t c = 0; c < 8; ++c) sum += patch[8 * r + c] * w[r * size_t{stride} + c];
    }
    out[k] = sum;
  }
}

uint32x2_t sumPair(uint32x4_t a, uint32x4_t b) {
  return vpadd_u32(vadd_u32(vget_low_u32(a), vget_high_u32(a)),
                   vadd_u32(vget_low_u32(b), vget_high_u32(b)));
}

// G (1, 2 or 4) consecutive candidates from the window of the first. Each
// candidate loads exactly its own 8 bytes per row, so a search region on the
// image's last columns is never read past.
template <int G>
void correlateGroup(const uint8x8_t (&patchRows)[8], const uint8_t* window, uint32_t stride,
                    int32_t* out) {
  uint32x4_t acc[G];
  for (int g = 0; g < G; ++g) acc[g] = vdupq_n_u32(0);
  for (int r = 0; r < 8; ++r) {
    const uint8_t* row = window + r * size_t{stride};
    for (int g = 0; g < G; ++g)
      acc[g] = vpadalq_u16(acc[g], vmull_u8(patchRows[r], vld1_u8(row + g)));
  }
  if constexpr (G == 1) {
    out[0] = static_cast<int32_t>(vget_lane_u32(sumPair(acc[0], acc[0]), 0));
  } else {
    for (int g = 0; g < G; g += 2) {
      vst1_s32(out + g, vreinterpret_s32_u32(sumPair(acc[g], acc[g + 1])));
    }
  }
}

// The 8 bytes of candidate K of a full row of 11 from two 16-byte loads of a
// window row: a = columns 0 .. 15, b = columns 2 .. 17.
template <int K>
uint8x8_t candidateBytes(uint8x16_t a, uint8x16_t b) {
  if constexpr (K == 0) {
    return vget_low_u8(a);
  } else if constexpr (K < 8) {
    return vext_u8(vget_low_u8(a), vget_high_u8(a), K);
  } else if constexpr (K == 8) {
    return vget_high_u8(a);
  } else if constexpr (K == 9) {
    return vext_u8(vget_low_u8(b), vget_high_u8(b), 7);
  } else {
    return vget_high_u8(b);
  }
}

// Candidates First .. First + sizeof...(G) - 1 of a full row of 11, whose
// windows cover exactly the 18 columns of the two loads.
template <int First, int... G>
void correlateFullRowPart(const uint8_t* patch, const uint8_t* window, uint32_t stride,
                          int32_t* out, std::integer_sequence<int, G...>) {
  constexpr int kCount = sizeof...(G);
  uint32x4_t acc[kCount];
  for (uint32x4_t& a : acc) a = vdupq_n_u32(0);
  for (int r = 0; r < 8; ++r) {
    const uint8_t* row = window + r * size_t{stride};
    const uint8x16_t a = vld1q_u8(row);
    const uint8x16_t b = First + kCount > 9 ? vld1q_u8(row + 2) : a;
    const uint8x8_t p = vld1_u8(patch + 8 * r);
    ((acc[G] = vpadalq_u16(acc[G], vmull_u8(p, candidateBytes<First + G>(a, b)))), ...);
  }
  int g = 0;
  for (; g + 1 < kCount; g += 2) {
    vst1_s32(out + First + g, vreinterpret_s32_u32(sumPair(acc[g], acc[g + 1])));
  }
  if (g < kCount) out[First + g] = static_cast<int32_t>(vget_lane_u32(sumPair(acc[g], acc[g]), 0));
}

// The full row of 11 candidates that a search window of 18 gives: each window
// row read once as two overlapping 16-byte loads, in two parts so that the
// accumulators stay in registers.
void correlateFullRow(const uint8_t* patch, const uint8_t* window, uint32_t stride,
                      int32_t* out) {
  correlateFullRowPart<0>(patch, window, stride, out, std::make_integer_sequence<int, 6>());
  correlateFullRowPart<6>(patch, window, stride, out, std::make_integer_sequence<int, 5>());
}

// ---- Search -----------------------------------------------------------------

// The tables' entries, with room for the last lanes of a row's candidates.
constexpr uint32_t kTableEntries = kTableSide * kTableSide + 4;

// Box sums of the 8x8 windows of four consecutive candidates (i .. i + 3, row
// j) from a table, modulo 2^32 like the table.
uint32x4_t tableBoxes8(const int32_t* table, uint32_t i, uint32_t j) {
  const uint32_t* top = reinterpret_cast<const uint32_t*>(table) + j * kTableSide + i;
  const uint32_t* bottom = top + 8 * kTableSide;
  return vaddq_u32(vsubq_u32(vsubq_u32(vld1q_u32(bottom + 8), vld1q_u32(top + 8)),
                             vld1q_u32(bottom)),
                   vld1q_u32(top));
}

int32_t scaledVariance(uint32_t s, int32_t q) { return q - static_cast<int32_t>(s * s / 64); }

// What the search compares of a row's candidates: cov, and for cov > 0 the
// two sides of the comparison, cov^2 and varW as floats (integers below 2^24,
// so converted exactly; cov^2 rounded as the element-wise product would be).
struct CandidateTerms {
  int32_t cov[kMaxCandidates + 1];
  int32_t varW[kMaxCandidates + 1];
  float cov2[kMaxCandidates + 1];
  float varWf[kMaxCandidates + 1];
};

// The terms of the side candidates of row j, four at a time; lanes past the
// row are computed from the zeroed entries past the tables' last column and
// never read.
void candidateTerms(const int32_t* sums, const int32_t* squares, const int32_t* dots,
                    uint32_t patchSum, uint32_t j, uint32_t side, CandidateTerms& terms) {
  for (uint32_t i = 0; i < side; i += 4) {
    const uint32x4_t s = tableBoxes8(sums, i, j);
    const int32x4_t cov = vsubq_s32(vld1q_s32(dots + i),
                                    vreinterpretq_s32_u32(vshrq_n_u32(vmulq_n_u32(s, patchSum), 6)));
    const int32x4_t varW = vsubq_s32(vreinterpretq_s32_u32(tableBoxes8(squares, i, j)),
                                     vreinterpretq_s32_u32(vshrq_n_u32(vmulq_u32(s, s), 6)));
    const float32x4_t covf = vcvtq_f32_s32(cov);
    vst1q_s32(terms.cov + i, cov);
    vst1q_s32(terms.varW + i, varW);
    vst1q_f32(terms.cov2 + i, vmulq_f32(covf, covf));
    vst1q_f32(terms.varWf + i, vcvtq_f32_s32(varW));
  }
}

// round(centre - extent / 2), the first row or column of a window of that
// extent, or false when the window cannot meet [0, size): then the clipped
// window is empty anyway, and a position far outside or not finite (a
// degenerate prediction) would make the rounding undefined.
bool windowStart(float centre, int extent, int size, int& start) {
  const float edge = centre - static_cast<float>(extent / 2);
  if (!(edge > static_cast<float>(-extent - 1) && edge < static_cast<float>(size + 1)))
    return false;
  start = cvRound(edge);
  return true;
}

bool windowRect(cv::Point2f centre, cv::Size extent, cv::Size image, cv::Rect& rect) {
  int left = 0, top = 0;
  if (!windowStart(centre.x, extent.width, image.width, left) ||
      !windowStart(centre.y, extent.height, image.height, top)) {
    return false;
  }
  rect =
      cv::Rect(left, top, extent.width, extent.height) & cv::Rect(0, 0, image.width, image.height);
  return true;
}

bool isFlat(const cv::Mat& patch) {
  double lo = 0, hi = 0;
  cv::minMaxLoc(patch, &lo, &hi);
  return lo == hi;
}

}  // namespace

void patchSums8x8(const uint8_t* patch, uint16_t* sum, uint32_t* sumOfSquares) {
  uint16x8_t sums = vdupq_n_u16(0);
  uint32x4_t squares = vdupq_n_u32(0);
  for (int i = 0; i < 64; i += 16) {
    const uint8x16_t v = vld1q_u8(patch + i);
    sums = vpadalq_u8(sums, v);
    squares = vpadalq_u16(squares, vmull_u8(vget_low_u8(v), vget_low_u8(v)));
    squares = vpadalq_u16(squares, vmull_u8(vget_high_u8(v), vget_high_u8(v)));
  }
  const uint32x4_t s4 = vpaddlq_u16(sums);
  const uint32x2_t both = sumPair(s4, squares);
  *sum = static_cast<uint16_t>(vget_lane_u32(both, 0));
  *sumOfSquares = vget_lane_u32(both, 1);
}

void patchSums8x8Scalar(const uint8_t* patch, uint16_t* sum, uint32_t* sumOfSquares) {
  uint32_t s = 0, q = 0;
  for (int i = 0; i < 64; ++i) {
    s += patch[i];
    q += uint32_t{patch[i]} * patch[i];
  }
  *sum = static_cast<uint16_t>(s);
  *sumOfSquares = q;
}

void correlatePatchRow8x8(const uint8_t* patch, const uint8_t* image, uint32_t stride,
                          uint32_t height, uint32_t x0, uint32_t yc, uint32_t n, int32_t* out) {
  if (!patch || !image || !out || stride == 0 || height == 0) return;
  if (n == kMaxCandidates) {
    correlateFullRow(patch, windowAt(image, stride, x0, yc, 0), stride, out);
    return;
  }
  uint8x8_t patchRows[8];
  for (int r = 0; r < 8; ++r) patchRows[r] = vld1_u8(patch + 8 * r);
  uint32_t k = 0;
  for (; n - k >= 4; k += 4)
    correlateGroup<4>(patchRows, windowAt(image, stride, x0, yc, k), stride, out + k);
  if (n - k >= 2) {
    correlateGroup<2>(patchRows, windowAt(image, stride, x0, yc, k), stride, out + k);
    k += 2;
  }
  if (n - k == 1) correlateGroup<1>(patchRows, windowAt(image, stride, x0, yc, k), stride, out + k);
}

void correlatePatchRow8x8Scalar(const uint8_t* patch, const uint8_t* image, uint32_t stride,
                                uint32_t height, uint32_t x0, uint32_t yc, uint32_t n,
                                int32_t* out) {
  if (!patch || !image || !out || stride == 0 || height == 0) return;
  correlateScalarFrom(patch, image, stride, x0, yc, 0, n, out);
}

int32_t buildIntegralTables(const uint8_t* image, uint32_t stride, uint32_t x0, uint32_t y0,
                            uint32_t width, uint32_t height, int32_t* sums, uint32_t sumsStride,
                            int32_t* squares, uint32_t squaresStride) {
  const Table s{reinterpret_cast<uint32_t*>(sums), sumsStride / sizeof(int32_t)};
  const Table q{reinterpret_cast<uint32_t*>(squares), squaresStride / sizeof(int32_t)};
  std::fill(s.row(0), s.row(0) + width + 1, 0u);
  std::fill(q.row(0), q.row(0) + width + 1, 0u);
  const uint8_t* origin = image + y0 * size_t{stride} + x0;
  const uint32_t stripRows = height / 4 * 4;
  if (stripRows > 0) {
    // The running column sums live in row height - 1, which is written after
    // its last use as scratch (the kernel stores the totals before the rows).
    uint32_t* colSum = s.row(height - 1) + 1;
    uint32_t* colSq = q.row(height - 1) + 1;
    std::fill(colSum, colSum + width, 0u);
    std::fill(colSq, colSq + width, 0u);
    const uint32_t vectorColumns = width / 8 * 8;
    for (uint32_t r = 0; r < stripRows; r += 4) {
      for (uint32_t k = 1; k <= 4; ++k) s.row(r + k)[0] = q.row(r + k)[0] = 0;
      accumulateSquareSumsNeon(
          origin + r * size_t{stride}, width, stride, reinterpret_cast<int32_t*>(s.row(r + 1) + 1),
          reinterpret_cast<int32_t*>(q.row(r + 1) + 1), static_cast<uint32_t>(s.stride),
          static_cast<uint32_t>(q.stride), reinterpret_cast<int32_t*>(colSum),
          reinterpret_cast<int32_t*>(colSq));
      fillTableRowsFrom(origin + r * size_t{stride}, stride, vectorColumns, width, s, q, r + 1, 4);
    }
  }
  for (uint32_t r = stripRows; r < height; ++r) s.row(r + 1)[0] = q.row(r + 1)[0] = 0;
  fillTableRowsFrom(origin + stripRows * size_t{stride}, stride, 0, width, s, q, stripRows + 1,
                    height - stripRows);
  return 0;
}

int32_t trackPatchNcc8x8(const uint8_t* patch, const uint8_t* image, uint16_t stride,
                         uint16_t height, uint32_t x, uint32_t y, uint32_t range, uint16_t* outX,
                         uint16_t* outY, int32_t* score) {
  if (!patch || !image || !outX || !outY || !score || stride == 0 || height == 0 || range == 0) {
    return kNccBadArgument;
  }
  *outX = 0;
  *outY = 0;
  *score = 0;
  if (range > 19) return kNccRangeTooLarge;
  const uint32_t half = range / 2;
  const uint32_t m = half + 4;
  const uint32_t n = 2 * m;
  // x + m >= stride rather than x >= stride - m: an image narrower (or lower)
  // than m must fail the test, not wrap around it.
  if (x < m || uint64_t{x} + m >= stride || y < m || uint64_t{y} + m >= height ||
      n + 1 > kTableSide) {
    return kNccOutsideImage;
  }

  int32_t sums[kTableEntries];
  int32_t squares[kTableEntries];
  // The last group of four candidates of a row reads up to three entries past
  // column n of rows 0 .. n. With n = 18 they are the next row's first, which
  // the build writes, except after the last row; zero the rest.
  for (uint32_t r = n + 1 == kTableSide ? n : 0; r <= n; ++r) {
    std::fill_n(sums + r * kTableSide + n + 1, 4, 0);
    std::fill_n(squares + r * kTableSide + n + 1, 4, 0);
  }
  buildIntegralTables(image, stride, x - m, y - m, n, n, sums, kTableSide * sizeof(int32_t),
                      squares, kTableSide * sizeof(int32_t));
  uint16_t patchSum = 0;
  uint32_t patchSquares = 0;
  patchSums8x8(patch, &patchSum, &patchSquares);

  // Candidates compare by cov^2 / varW without division: the first with a
  // positive covariance is taken, a later one only when strictly better.
  const uint32_t side = 2 * half + 1;
  int32_t dots[kMaxCandidates + 1] = {};
  CandidateTerms terms;
  bool found = false;
  float bestCov2 = 1.0f, bestVarWf = 1.0f;
  int32_t bestCov = 0, bestVarW = 0;
  uint32_t bestI = 0, bestJ = 0;
  for (uint32_t j = 0; j < side; ++j) {
    correlatePatchRow8x8(patch, image, stride, height, x - half, y - half + j, side, dots);
    candidateTerms(sums, squares, dots, patchSum, j, side, terms);
    for (uint32_t i = 0; i < side; ++i) {
      if (terms.cov[i] <= 0) continue;
      const float cov2 = terms.cov2[i], varWf = terms.varWf[i];
      if (!found || bestVarWf * cov2 > bestCov2 * varWf) {
        found = true;
        bestCov2 = cov2;
        bestVarWf = varWf;
        bestCov = terms.cov[i];
        bestVarW = terms.varW[i];
        bestI = i;
        bestJ = j;
      }
    }
  }
  if (bestCov2 == 1.0f) return kNccNoMatch;

  // A positive covariance needs a patch and a window that are not flat, so
  // both variances are at least 1 here.
  const int32_t varT = scaledVariance(patchSum, static_cast<int32_t>(patchSquares));
  const float r = 128.0f * static_cast<float>(bestCov) /
                  std::sqrt(static_cast<float>(varT) * static_cast<float>(bestVarW));
  *outX = static_cast<uint16_t>(x - half + bestI);
  *outY = static_cast<uint16_t>(y - half + bestJ);
  *score = static_cast<int16_t>(static_cast<int32_t>(r + (r >= 0.0f ? 0.5f : -0.5f)));
  return kNccMatched;
}

bool trackCorner(const cv::Mat& src, const cv::Mat& dst, cv::Point2f srcPoint, cv::Point2f dstGuess,
                 cv::Point2f& srcOut, cv::Point2f& dstOut, cv::Size patchSize, cv::Size searchSize,
                 double minScore) {
  const int w = patchSize.width, h = patchSize.height;
  cv::Rect patchRect, search;
  if (!windowRect(srcPoint, patchSize, src.size(), patchRect) || patchRect.size() != patchSize) {
    return false;
  }
  if (!windowRect(dstGuess, searchSize, dst.size(), search) || search.width < w ||
      search.height < h) {
    return false;
  }

  cv::Point match;
  const int side = search.width;
  // The own search takes the stride as 16 bits: wider rows go the general
  // way. It also takes the stride as the width, so a frame whose rows are no
  // longer than the window fails its strict bounds test.
  const size_t stride = dst.step[0];
  if (w == 8 && h == 8 && search.height == side && (side - 8) % 2 == 0 && side - 8 <= 11 &&
      stride <= UINT16_MAX) {
    uint8_t patch[64];
    for (int r = 0; r < 8; ++r)
      std::memcpy(patch + 8 * r, src.ptr(patchRect.y + r) + patchRect.x, 8);
    const uint32_t centre = static_cast<uint32_t>((side - 8) / 2 + 4);
    uint16_t outX = 0, outY = 0;
    int32_t score = 0;
    const int32_t result =
        trackPatchNcc8x8(patch, dst.ptr(search.y) + search.x, static_cast<uint16_t>(stride),
                         static_cast<uint16_t>(side + 1), centre, centre,
                         static_cast<uint32_t>(side - 7), &outX, &outY, &score);
    if (result != kNccMatched || static_cast<uint32_t>(score) > 128 || score < minScore * 128) {
      return false;
    }
    match = cv::Point(outX - 4, outY - 4);
  } else {
    const cv::Mat patch = src(patchRect);
    // OpenCV scores every window of a flat patch 1; it has no correlation.
    if (isFlat(patch)) return false;
    cv::Mat result;
    cv::matchTemplate(dst(search), patch, result, cv::TM_CCOEFF_NORMED);
    double best = 0;
    cv::minMaxLoc(result, nullptr, &best, nullptr, &match);
    if (!(best >= minScore)) return false;
  }
  srcOut =
      cv::Point2f(static_cast<float>(patchRect.x + w / 2), static_cast<float>(patchRect.y + h / 2));
  dstOut = cv::Point2f(static_cast<float>(search.x + match.x + w / 2),
                       static_cast<float>(search.y + match.y + h / 2));
  return true;
}

}  // namespace zr
