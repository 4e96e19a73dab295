/*
 * Sharpens a plane with two row jobs that run side by side. The first writes the Laplacian of each
 * source row into a ring of 32 rows; the second filters five of those rows down the columns, then
 * along the row, and subtracts the result from the source. Both walk the rows from top to bottom,
 * the filter trailing by the two rows it needs from below. The NEON row functions use the scalar
 * ones for edge columns and leftovers, so the two have to give equal results.
 */
#include "multiframe/sharpen.h"

#include <algorithm>
#include <cmath>

#include <opencv2/imgproc.hpp>

#include "common/mat_util.h"
#include "common/neon.h"
#include "common/resample_rows.h"
#include "common/row_arith.h"

namespace zr {
namespace {

// i (at most 2 outside 0 .. n - 1) reflected about the edge pixel: -1 -> 1,
// n -> n - 2. mirrorIndex folds again where n < 3 would still be outside.
uint32_t reflect(int64_t i, uint32_t n) {
  // The sign is dropped before the cast, since a negative index would become a huge unsigned one.
  return mirrorIndex(static_cast<uint32_t>(i < 0 ? -i : i), n);
}

int16_t saturateS16(int32_t v) {
  return static_cast<int16_t>(std::clamp<int32_t>(v, INT16_MIN, INT16_MAX));
}

// sat_s16((k0 a0 + k1 a1 + k2 a2 + k1 a3 + k0 a4 + 16384) >> 15), the
// symmetric kernel's equal weights applied to pair sums. The inputs stay
// within +-5100 (5 x 1020): the pair sums fit s16 and the total 32 bits.
int16_t tapsQ15(int16_t a0, int16_t a1, int16_t a2, int16_t a3, int16_t a4, const int16_t* k) {
  const int32_t sum = k[0] * (a0 + a4) + k[1] * (a1 + a3) + k[2] * a2;
  return saturateS16((sum + 16384) >> 15);
}

int32x4_t tapsQ15Half(int16x4_t outer, int16x4_t inner, int16x4_t centre, const int16_t* k) {
  return vmlal_n_s16(vmlal_n_s16(vmull_n_s16(outer, k[0]), inner, k[1]), centre, k[2]);
}

// tapsQ15 for 8 lanes read from each of p0 .. p4.
int16x8_t tapsQ15x8(const int16_t* p0, const int16_t* p1, const int16_t* p2, const int16_t* p3,
                    const int16_t* p4, const int16_t* k) {
  const int16x8_t outer = vaddq_s16(vld1q_s16(p0), vld1q_s16(p4));
  const int16x8_t inner = vaddq_s16(vld1q_s16(p1), vld1q_s16(p3));
  const int16x8_t centre = vld1q_s16(p2);
  const int32x4_t lo =
      tapsQ15Half(vget_low_s16(outer), vget_low_s16(inner), vget_low_s16(centre), k);
  const int32x4_t hi =
      tapsQ15Half(vget_high_s16(outer), vget_high_s16(inner), vget_high_s16(centre), k);
  // The rounding narrow adds 16384, shifts by 15 and saturates to s16 in one step, which matches
  // tapsQ15 bit for bit.
  return vcombine_s16(vqrshrn_n_s32(lo, 15), vqrshrn_n_s32(hi, 15));
}

void laplacianColumns(const uint8_t* up, const uint8_t* s, const uint8_t* down, uint32_t n,
                      uint32_t from, uint32_t to, int16_t* dst) {
  for (uint32_t x = from; x < to; ++x) {
    const int left = s[reflect(int64_t{x} - 1, n)], right = s[reflect(int64_t{x} + 1, n)];
    dst[x] = static_cast<int16_t>(up[x] + down[x] + left + right - 4 * s[x]);
  }
}

void rowTaps(const int16_t* v, uint32_t n, uint32_t from, uint32_t to, const int16_t* k,
             int16_t* dst) {
  for (uint32_t x = from; x < to; ++x) {
    const auto at = [&](int d) { return v[reflect(int64_t{x} + d, n)]; };
    dst[x] = tapsQ15(at(-2), at(-1), at(0), at(1), at(2), k);
  }
}

// The ARM conversion (VCVT) to s16: nearest even, saturating, NaN to 0.
int16_t roundSaturateS16(double v) {
  // Tested first because std::clamp passes NaN through, and converting NaN to an integer is
  // undefined.
  if (std::isnan(v)) return 0;
  return static_cast<int16_t>(std::nearbyint(std::clamp(v, -32768.0, 32767.0)));
}

}  // namespace

void laplacianRowS16Scalar(const uint8_t* up, const uint8_t* s, const uint8_t* down, uint32_t n,
                           int16_t* dst) {
  laplacianColumns(up, s, down, n, 0, n, dst);
}

void laplacianRowS16(const uint8_t* up, const uint8_t* s, const uint8_t* down, uint32_t n,
                     int16_t* dst) {
  // The first group starts at column 1 and reads 10 columns, so narrower rows have no group at
  // all.
  if (n < 10) {
    laplacianRowS16Scalar(up, s, down, n, dst);
    return;
  }
  laplacianColumns(up, s, down, n, 0, 1, dst);
  uint32_t x = 1;
  // Reads s[x - 1 .. x + 8]; the sum of four u8 stays below 2^16 and the
  // result fits s16, so modular u16 lanes hold it.
  for (; x + 9 <= n; x += 8) {
    uint16x8_t sum = vaddl_u8(vld1_u8(up + x), vld1_u8(down + x));
    sum = vaddw_u8(sum, vld1_u8(s + x - 1));
    sum = vaddw_u8(sum, vld1_u8(s + x + 1));
    // The subtraction may wrap: s = 255 among black neighbours gives 0 - 1020 = 64516 in u16,
    // which read as s16 is -1020.
    vst1q_s16(dst + x, vreinterpretq_s16_u16(vsubq_u16(sum, vshll_n_u8(vld1_u8(s + x), 2))));
  }
  laplacianColumns(up, s, down, n, x, n, dst);
}

void filterColumn5TapS16Q15Scalar(const int16_t* const* rows, uint32_t n, const int16_t* k,
                                  int16_t* dst) {
  for (uint32_t x = 0; x < n; ++x)
    dst[x] = tapsQ15(rows[0][x], rows[1][x], rows[2][x], rows[3][x], rows[4][x], k);
}

void filterColumn5TapS16Q15(const int16_t* const* rows, uint32_t n, const int16_t* k,
                            int16_t* dst) {
  uint32_t x = 0;
  for (; x + 8 <= n; x += 8)
    vst1q_s16(dst + x,
              tapsQ15x8(rows[0] + x, rows[1] + x, rows[2] + x, rows[3] + x, rows[4] + x, k));
  // Moves all five row pointers to the first column the groups left over, so the scalar loop can
  // count from 0.
  const int16_t* const rest[5] = {rows[0] + x, rows[1] + x, rows[2] + x, rows[3] + x, rows[4] + x};
  filterColumn5TapS16Q15Scalar(rest, n - x, k, dst + x);
}

void filterRow5TapS16Q15Scalar(const int16_t* v, uint32_t n, const int16_t* k, int16_t* dst) {
  rowTaps(v, n, 0, n, k, dst);
}

void filterRow5TapS16Q15(const int16_t* v, uint32_t n, const int16_t* k, int16_t* dst) {
  // The first two columns need reflected neighbours, and so do the last two, which the group loop
  // leaves over. With n = 12 the one group covers columns 2 to 9 and the scalar code does 0, 1, 10
  // and 11.
  const uint32_t head = std::min(n, 2u);
  rowTaps(v, n, 0, head, k, dst);
  uint32_t x = head;
  // Reads v[x - 2 .. x + 9]: no reflection inside the groups.
  for (; x + 10 <= n; x += 8)
    vst1q_s16(dst + x, tapsQ15x8(v + x - 2, v + x - 1, v + x, v + x + 1, v + x + 2, k));
  rowTaps(v, n, x, n, k, dst);
}

// Sigma 0.9 with amount 1 gives 1234, 7862, 14575, 7862, 1234, which adds up to 32767, so the
// filter has a gain of about 1. With these weights a lone pixel of 100 on black has a Laplacian of
// -400 and ends up at 137.
cv::Mat sharpenKernel(double sigma, double amount) {
  const cv::Mat g = cv::getGaussianKernel(5, sigma, CV_64F);
  cv::Mat kernel(1, 5, CV_16SC1);
  for (int i = 0; i < 5; ++i)
    kernel.ptr<int16_t>()[i] = roundSaturateS16(g.ptr<double>(i)[0] * amount * 32767.0);
  return kernel;
}

// Row y reads source row y + 1, hence the 1 given to the base class for an upstream job. The
// buffer is allocated through the caller's Mat and then shared, so the filter job has to be built
// afterwards, from that same Mat. It has as many rows as the source, so in a plane of fewer than
// 32 rows the masked index is simply the row number.
SharpenLaplacianJob::SharpenLaplacianJob(PipelineJob* upstream, const cv::Mat& source,
                                         cv::Mat& laplacian)
    : PipelineJob(source.rows, 8, upstream, 1), source(source) {
  ensureMat(laplacian, source.size(), CV_16SC1);
  this->laplacian = laplacian;
}

void SharpenLaplacianJob::process(int item) {
  const auto rows = static_cast<uint32_t>(source.rows);
  laplacianRowS16(source.ptr<uint8_t>(static_cast<int>(reflect(int64_t{item} - 1, rows))),
                  source.ptr<uint8_t>(item),
                  source.ptr<uint8_t>(static_cast<int>(reflect(int64_t{item} + 1, rows))),
                  static_cast<uint32_t>(source.cols),
                  laplacian.ptr<int16_t>(static_cast<int>(static_cast<uint32_t>(item) & ringMask)));
}

// Row y needs Laplacian rows up to y + 2, hence the 2 given to the base class. The laplacian
// member copies the Mat header as it stands at construction, so the buffer must exist by then.
SharpenFilterJob::SharpenFilterJob(PipelineJob* upstream, const cv::Mat& source,
                                   const cv::Mat& laplacian, cv::Mat& destination, double sigma,
                                   double amount)
    : PipelineJob(source.rows, kBanks, upstream, 2),
      source(source),
      laplacian(laplacian),
      kernel(sharpenKernel(sigma, amount)),
      verticalRows(kBanks, source.cols, CV_16SC1),
      horizontalRows(kBanks, source.cols, CV_16SC1) {
  ensureMat(destination, source.size(), CV_8UC1);
  this->destination = destination;
}

void SharpenFilterJob::process(int item) {
  const auto rows = static_cast<uint32_t>(source.rows);
  const auto cols = static_cast<uint32_t>(source.cols);
  const int16_t* lap[5];
  for (int d = -2; d <= 2; ++d) {
    // Reflection works on plane rows and has to come before the mask: for item 0, d = -2 means row
    // 2, whereas masking -2 would pick ring row 30. For item 40 the same d gives row 38, ring row
    // 6.
    const uint32_t r = reflect(int64_t{item} + d, rows) & ringMask;
    lap[d + 2] = laplacian.ptr<int16_t>(static_cast<int>(r));
  }
  const int16_t* k = kernel.ptr<int16_t>();
  // Each item takes the scratch rows of its own bank, so up to 8 consecutive items can run at
  // once. The two buffers are separate because the row filter still reads neighbours in v while it
  // writes h.
  int16_t* v = verticalRows.ptr<int16_t>(item % kBanks);
  int16_t* h = horizontalRows.ptr<int16_t>(item % kBanks);
  filterColumn5TapS16Q15(lap, cols, k, v);
  filterRow5TapS16Q15(v, cols, k, h);
  subRowU8S16Sat(source.ptr<uint8_t>(item), h, cols, destination.ptr<uint8_t>(item));
}

// An empty source is passed on as an empty destination before any job is built. The jobs live on
// this stack frame and are only borrowed by the pipeline, which is declared after them and so
// destroyed first.
void sharpenImage(const cv::Mat& source, cv::Mat& destination, float amount) {
  if (source.empty()) {
    source.copyTo(destination);
    return;
  }
  cv::Mat laplacian;
  SharpenLaplacianJob laplacianJob(nullptr, source, laplacian);
  SharpenFilterJob filterJob(&laplacianJob, source, laplacian, destination, 0.9,
                             static_cast<double>(amount));
  JobPipeline pipeline;
  pipeline.addBorrowed(&laplacianJob);
  pipeline.addBorrowed(&filterJob);
  pipeline.runParallel();
}

}  // namespace zr
