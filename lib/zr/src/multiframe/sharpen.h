// Sharpening of an 8-bit plane: the source minus a 5 x 5 Gaussian (sigma 0.9)
// of its 4-neighbour Laplacian, in Q15 fixed point. The vertical and the
// horizontal pass both use the amount-weighted 1 x 5 kernel, so the Laplacian
// is weighted by amount squared (1 gives the plain Gaussian). Rows
// and columns are reflected about the edge pixel without repeating it; planes
// of 1 or 2 rows or columns fold the reflection again so it stays inside.
#pragma once

#include <cstdint>

#include <opencv2/core.hpp>

#include "common/job_pipeline.h"

namespace zr {

// Sharpens source into destination on the pool. destination may be source
// itself or a view of its size (only its pixels are written); otherwise it is
// (re)created. amount 0 (and NaN) leaves the pixels as they are.
void sharpenImage(const cv::Mat& source, cv::Mat& destination, float amount);

// 1 x 5 s16: round(32767 * amount * g[i]) saturated to the s16 range, g the
// size-5 Gaussian of sigma; NaN products give 0.
cv::Mat sharpenKernel(double sigma, double amount);

// The Laplacian of row y into row y mod 32 of laplacian, a ring of 32 rows. The
// ring holds only while the filter job runs beside it as a wavefront
// (runParallel); in list order the filter would read overwritten rows.
class SharpenLaplacianJob final : public PipelineJob {
 public:
  // laplacian is (re)created as source-sized s16 unless it already is.
  SharpenLaplacianJob(PipelineJob* upstream, const cv::Mat& source, cv::Mat& laplacian);
  void process(int item) override;

 private:
  cv::Mat source;
  cv::Mat laplacian;
  uint32_t ringMask = 31;
};

// Smooths the Laplacian rows y - 2 .. y + 2 vertically, then horizontally, and
// subtracts the result from source row y into destination row y.
class SharpenFilterJob final : public PipelineJob {
 public:
  // destination is shared when it is already 8-bit, one channel, of the source's
  // size (source itself: in place), (re)created otherwise.
  SharpenFilterJob(PipelineJob* upstream, const cv::Mat& source, const cv::Mat& laplacian,
                   cv::Mat& destination, double sigma, double amount);
  void process(int item) override;

 private:
  static constexpr int kBanks = 8;

  cv::Mat source;
  cv::Mat laplacian;
  cv::Mat destination;
  cv::Mat kernel;          // 1 x 5 s16
  cv::Mat verticalRows;    // 8 x cols s16, bank y mod 8
  cv::Mat horizontalRows;  // 8 x cols s16, bank y mod 8
  uint32_t ringMask = 31;
};

// dst[x] = up[x] + down[x] + s[x - 1] + s[x + 1] - 4 s[x], columns reflected.
void laplacianRowS16(const uint8_t* up, const uint8_t* s, const uint8_t* down, uint32_t n,
                     int16_t* dst);
void laplacianRowS16Scalar(const uint8_t* up, const uint8_t* s, const uint8_t* down, uint32_t n,
                           int16_t* dst);

// The 5-tap filters take a symmetric kernel k0 k1 k2 k1 k0 (a Gaussian) by
// its first three weights: k points at k0, k1, k2.
// dst[x] = sat_s16((k0 r0[x] + k1 r1[x] + k2 r2[x] + k1 r3[x] + k0 r4[x] + 16384) >> 15).
void filterColumn5TapS16Q15(const int16_t* const* rows, uint32_t n, const int16_t* k, int16_t* dst);
void filterColumn5TapS16Q15Scalar(const int16_t* const* rows, uint32_t n, const int16_t* k,
                                  int16_t* dst);

// dst[x] = sat_s16((k0 v[x - 2] + k1 v[x - 1] + ... + k0 v[x + 2] + 16384) >> 15), columns
// reflected. dst must not be v.
void filterRow5TapS16Q15(const int16_t* v, uint32_t n, const int16_t* k, int16_t* dst);
void filterRow5TapS16Q15Scalar(const int16_t* v, uint32_t n, const int16_t* k, int16_t* dst);

}  // namespace zr
