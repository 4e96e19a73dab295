/*
 * Each work row is narrowed from 16 to 8 bits and split into eight lanes in a ring bank, then the
 * core part of each lane is copied to its place in the destination. The base class does this row
 * work from piece bounds and offsets that the luma and chroma constructors fill in, so those must
 * be set before any row is processed.
 */
#include "multiframe/dtf_store_jobs.h"

#include <cstring>

#include "multiframe/dtf_layout_jobs.h"
#include "multiframe/dtf_rows.h"

namespace zr {
namespace {

constexpr int kWindow = 8;
// Two row halves of four 1-byte pieces or of two 2-byte pieces: both need 8 x cols bytes per bank.
constexpr int kLanes = 8;

}  // namespace

DtfStoreJob::DtfStoreJob(const cv::Mat& workImage, cv::Mat& dst, cv::Size size, int type, int lag)
    : PipelineJob(workImage.rows, kWindow, nullptr, lag),
      work(workImage),
      ring(kWindow, kLanes * workImage.cols, CV_8UC1) {
  dst.create(size, type);
  // Taken after create, which may allocate new pixels, so that this header shares the caller's
  // final buffer.
  destination = dst;
}

void DtfStoreJob::process(int r) {
  const int cols = work.cols;
  // Rows eight apart share a bank, so no more than kWindow rows may be in flight at once.
  uint8_t* lanes = ring.ptr<uint8_t>(r % kWindow);
  const uint32_t n = static_cast<uint32_t>(cols);
  const int16_t* values = work.ptr<int16_t>(r);
  if (pieces == 4) {
    narrowDeinterleave8RowsS16(values, n, lanes, lanes + cols, lanes + 2 * cols, lanes + 3 * cols,
                               lanes + 4 * cols, lanes + 5 * cols, lanes + 6 * cols, lanes + 7 * cols);
  } else {
    narrowDeinterleave4PairRowsS16(values, n, lanes, lanes + 2 * cols, lanes + 4 * cols,
                                   lanes + 6 * cols);
  }
  if (r < halfRows) scatterHalfRow(lanes, 0, destination.ptr<uint8_t>(r));
  // One work row can feed both halves. With halfRows 3 and lowerOffset 1, rows 0 and 1 are margin
  // here, and row 2 writes destination row 3.
  if (lowerOffset + r >= halfRows) scatterHalfRow(lanes, 1, destination.ptr<uint8_t>(lowerOffset + r));
}

void DtfStoreJob::scatterHalfRow(const uint8_t* lanes, int half, uint8_t* dst) const {
  const int laneBytes = pixelBytes * work.cols;
  for (int p = 0; p < pieces; ++p) {
    // Lanes of the upper half come first, then those of the lower half.
    const uint8_t* lane = lanes + laneBytes * (half * pieces + p);
    std::memcpy(dst + pixelBytes * columnStarts[p], lane + pixelBytes * coreOffsets[p],
                static_cast<size_t>(pixelBytes * (columnEnds[p] - columnStarts[p])));
  }
}

// Stripe s covers columns [s q, (s + 1) q), the last one up to w; row half 0
// the rows [0, ceil(h / 2)), which for an odd height reaches one row into its
// margin so that no row is left out.
DtfLumaStoreJob::DtfLumaStoreJob(const cv::Mat& workImage, int m, cv::Mat& dst, cv::Size size,
                                 int lag)
    : DtfStoreJob(workImage, dst, size, CV_8UC1, lag) {
  const LumaTileLayout layout = computeLumaTileLayout(size, m);
  pieces = 4;
  pixelBytes = 1;
  for (int s = 0; s < 4; ++s) {
    columnStarts[s] = s * layout.q;
    columnEnds[s] = s < 3 ? (s + 1) * layout.q : size.width;
    // A stripe starting at column 100 with layout offset 90 has its core at work column 10.
    coreOffsets[s] = columnStarts[s] - layout.xOff[s];
  }
  halfRows = (size.height + 1) / 2;
  lowerOffset = layout.yOff[1];
}

// Column half 0 covers pairs [0, ceil(cw / 2)), column half 1 the rest; rows alike.
DtfChromaStoreJob::DtfChromaStoreJob(const cv::Mat& workImage, int margin, cv::Mat& dst,
                                     cv::Size size, int lag)
    : DtfStoreJob(workImage, dst, size, CV_8UC2, lag) {
  const ChromaTileLayout layout = computeChromaTileLayout(size, margin);
  pieces = 2;
  pixelBytes = 2;
  // A width of 5 pairs splits into 0 to 2 and 3 to 4.
  const int split = (size.width + 1) / 2;
  columnStarts[1] = columnEnds[0] = split;
  columnEnds[1] = size.width;
  for (int c = 0; c < 2; ++c) coreOffsets[c] = columnStarts[c] - layout.xOff[c];
  halfRows = (size.height + 1) / 2;
  lowerOffset = layout.yOff[1];
}

}  // namespace zr
