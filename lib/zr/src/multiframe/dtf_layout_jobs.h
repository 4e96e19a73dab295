// Eight-lane work layouts of the domain-transform filter and the jobs that
// bring its inputs into them. A plane is cut into eight overlapping tiles laid
// side by side in the lanes of one work image, so that one NEON instruction
// advances eight recursions; each tile is filtered on its own and only its core
// reaches the output (dtf_store_jobs.h).
//
// Luma lane k: row half k >> 2, column stripe k & 3. V,U lane k: row half
// k >> 2, column half (k >> 1) & 1, channel k & 1 (V, then U).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include <opencv2/core.hpp>

#include "common/job_pipeline.h"

namespace zr {

// Sizes one of the filter's work images: the top-left view of exactly rows x
// cols of the buffer it already holds when that buffer (the whole of it, also
// when it is a view) is large enough and of the type, with no allocation;
// otherwise a new buffer of that size.
void fitWorkImage(cv::Mat& image, int rows, int cols, int type);

struct LumaTileLayout {
  static constexpr int kBytesPerPixel = 1;
  static constexpr int kPixelsPerNoiseValue = 4;  // along each direction
  static constexpr bool kNoiseRingDefaultsToWorkHeight = true;
  int xOff[4];  // plane column of each stripe's work column 0
  int yOff[2];  // plane row of each row half's work row 0
  int W;        // work columns
  int H;        // work rows
  int adj;      // w minus the multiple of 4 it is brought to (0, 1, 2 or -1)
  int q;        // stripe core width

  // Whether every tile lies inside the w x h plane (q >= m, h >= 2m); smaller
  // planes do not fit the layout.
  bool fits(cv::Size size, int m) const;
  // n work pixels of filter values (<< 7) from plane rows half0 and half1 (of
  // the two row halves) at the stripe starts.
  void interleaveShl7(const uint8_t* half0, const uint8_t* half1, uint32_t n, int16_t* dst) const;
  // n work pixels of |J(p + offset) - J(p)| for the positions p of those rows.
  void interleaveAbsDiff(const uint8_t* half0, const uint8_t* half1, ptrdiff_t offset, uint32_t n,
                         uint8_t* dst) const;
};

LumaTileLayout computeLumaTileLayout(cv::Size size, int m);

// The V,U layout of a cw x ch plane of pairs.
struct ChromaTileLayout {
  static constexpr int kBytesPerPixel = 2;
  static constexpr int kPixelsPerNoiseValue = 2;
  static constexpr bool kNoiseRingDefaultsToWorkHeight = false;
  int xOff[2];  // pair column of each column half's work column 0
  int yOff[2];
  int W;
  int H;

  // Whether every tile lies inside the plane (cw / 2 and ch / 2 at least the margin).
  bool fits(cv::Size size, int margin) const;
  // n work pixels from the V,U rows half0 and half1 at the column-half starts,
  // as they are or as filter values (<< 7).
  void interleave(const uint8_t* half0, const uint8_t* half1, uint32_t n, uint8_t* dst) const;
  void interleaveShl7(const uint8_t* half0, const uint8_t* half1, uint32_t n, int16_t* dst) const;
};

ChromaTileLayout computeChromaTileLayout(cv::Size size, int margin);

template <class Layout>
Layout computeTileLayout(cv::Size size, int margin);
template <>
inline LumaTileLayout computeTileLayout<LumaTileLayout>(cv::Size size, int margin) {
  return computeLumaTileLayout(size, margin);
}
template <>
inline ChromaTileLayout computeTileLayout<ChromaTileLayout>(cv::Size size, int margin) {
  return computeChromaTileLayout(size, margin);
}

// What the input jobs share: the layout, item count, and per-item scratch (8
// banks, item mod 8) for the two row halves' plane rows.
template <class Layout>
class DtfLaneJob : public PipelineJob {
 protected:
  // count = tiles.H - rowsLess.
  DtfLaneJob(const Layout& tiles, int rowsLess, int lag, int planeRowBytes);

  // The plane rows of work row r, one per row half: rowAt(y, scratch) for
  // each half's plane row y (scratch: a bank row of planeRowBytes it may fill
  // and return).
  template <class RowAt>
  std::array<const uint8_t*, 2> planeRowsOf(int r, RowAt rowAt) {
    std::array<const uint8_t*, 2> half;
    for (int k = 0; k < 2; ++k)
      half[k] = rowAt(layout.yOff[k] + r, planeRows.ptr<uint8_t>(2 * (r % 8) + k));
    return half;
  }

  Layout layout;

 private:
  cv::Mat planeRows;
};

// The noise map into noise ring row r mod ringRows, << 7: a luma pixel (y, x)
// takes map(y / 4, x / 4), both channels of V,U pair (y, x) map(y / 2, x / 2).
// size: of the luma guide or of the V,U plane. The luma ring spans the work
// height when ringRows is below 1; the V,U one needs ringRows >= 1.
template <class Layout>
class DtfNoiseJob final : public DtfLaneJob<Layout> {
 public:
  DtfNoiseJob(const cv::Mat& noiseMap, int margin, cv::Mat& noiseRing, cv::Size size,
              int ringRows);
  void process(int item) override;

 private:
  cv::Mat noiseMap;
  cv::Mat ring;
  int rowBytes;
  int ringRows;
};

// The plane to filter into the work image, << 7.
template <class Layout>
class DtfLoadJob final : public DtfLaneJob<Layout> {
 public:
  DtfLoadJob(const cv::Mat& src, int margin, cv::Mat& work);
  void process(int item) override;

 private:
  cv::Mat src;
  cv::Mat work;
};

// Neighbour differences of the guide, with the work image's layout: the
// vertical ones (work rows H - 1) between plane rows y and y + 1, the
// horizontal ones (work columns W - 1) between columns x and x + 1. The V,U
// forms sample the guide at even rows and columns, one value for V and U.
// Each kind: its layout, the plane that layout is of, how much smaller its
// image is than the work image, its lag, and the neighbour offset of a luma
// pixel or one V,U row of differences.
struct LumaVerticalDiff {
  using Layout = LumaTileLayout;
  static constexpr int kRowsLess = 1, kColsLess = 0, kLag = 1;
  static constexpr bool kDifferenceRows = false;  // lanes straight from the guide
  static cv::Size planeSize(const cv::Mat& guide);
  // The neighbour each guide pixel is compared with, in bytes.
  static ptrdiff_t offset(const cv::Mat& guide);
};
struct LumaHorizontalDiff {
  using Layout = LumaTileLayout;
  static constexpr int kRowsLess = 0, kColsLess = 1, kLag = 0;
  static constexpr bool kDifferenceRows = false;
  static cv::Size planeSize(const cv::Mat& guide);
  static ptrdiff_t offset(const cv::Mat& guide);
};
struct ChromaVerticalDiff {
  using Layout = ChromaTileLayout;
  static constexpr int kRowsLess = 1, kColsLess = 0, kLag = 1;
  static constexpr bool kDifferenceRows = true;  // a plane row of differences first
  static cv::Size planeSize(const cv::Mat& guide);
  // One V,U row of differences, V and U alike.
  static void row(const cv::Mat& guide, int y, uint8_t* dst);
};
struct ChromaHorizontalDiff {
  using Layout = ChromaTileLayout;
  static constexpr int kRowsLess = 0, kColsLess = 1, kLag = 0;
  static constexpr bool kDifferenceRows = true;
  static cv::Size planeSize(const cv::Mat& guide);
  static void row(const cv::Mat& guide, int y, uint8_t* dst);
};

template <class Diff>
class DtfDiffJob final : public DtfLaneJob<typename Diff::Layout> {
 public:
  DtfDiffJob(const cv::Mat& guide, int margin, cv::Mat& output);
  void process(int item) override;

 private:
  cv::Mat guide;
  cv::Mat output;
};

extern template class DtfNoiseJob<LumaTileLayout>;
extern template class DtfNoiseJob<ChromaTileLayout>;
extern template class DtfLoadJob<LumaTileLayout>;
extern template class DtfLoadJob<ChromaTileLayout>;
extern template class DtfDiffJob<LumaVerticalDiff>;
extern template class DtfDiffJob<LumaHorizontalDiff>;
extern template class DtfDiffJob<ChromaVerticalDiff>;
extern template class DtfDiffJob<ChromaHorizontalDiff>;

using DtfLumaNoiseJob = DtfNoiseJob<LumaTileLayout>;
using DtfChromaNoiseJob = DtfNoiseJob<ChromaTileLayout>;
using DtfLumaLoadJob = DtfLoadJob<LumaTileLayout>;
using DtfChromaLoadJob = DtfLoadJob<ChromaTileLayout>;
using DtfLumaVerticalDiffJob = DtfDiffJob<LumaVerticalDiff>;
using DtfLumaHorizontalDiffJob = DtfDiffJob<LumaHorizontalDiff>;
using DtfChromaVerticalDiffJob = DtfDiffJob<ChromaVerticalDiff>;
using DtfChromaHorizontalDiffJob = DtfDiffJob<ChromaHorizontalDiff>;

}  // namespace zr
