/*
 * Mixes two curves of a plane by a tone map, turns the change between frames into weights, and
 * smooths a plane in place. Constructors keep Mat headers and allocate one-row buffers; process
 * then computes a single row. Those buffers are reused for every row, so two rows of the same job
 * object must not run at once. TemporalWeightJob also carries filtered levels from one run to the
 * next, so its output depends on earlier frames.
 */
#include "brightening/weight_jobs.h"

#include <algorithm>

#include "brightening/job_output.h"
#include "common/neon.h"
#include "common/row_arith.h"
#include "common/row_filters.h"

namespace zr {

namespace {

// A mirrored index of a row filter (the edge element not repeated), clamped into
// rows narrower than the filter's reach.
int mirrorColumn(int x, int n) {
  if (x < 0) {
    x = -x;
  } else if (x >= n) {
    // Reflects about the last index: with n = 5, x = 5 gives 3. With n = 1, x = 1 gives -1, which
    // the clamp turns into 0.
    x = 2 * n - 2 - x;
  }
  return std::clamp(x, 0, n - 1);
}

// The row filters' formula for rows too narrow for their kernels (n < Taps - 1).
template <int Taps, int Shift, class Out>
void filterRowNarrow(const uint8_t* k, const uint8_t* src, uint32_t n, Out* dst) {
  for (int x = 0; x < static_cast<int>(n); ++x) {
    uint32_t sum = 0;
    for (int t = 0; t < Taps; ++t) sum += k[t] * src[mirrorColumn(x + t - Taps / 2, n)];
    // The sum is kept to 16 bits before half a unit is added for rounding. With taps adding up to
    // 256, a flat row of 100 sums to 25600: shift 8 gives back 100, while shift 6 gives 400,
    // keeping two fraction bits.
    dst[x] = static_cast<Out>(((sum & 0xFFFFu) + (1u << (Shift - 1))) >> Shift);
  }
}

void filterRow5(const uint8_t* k, const uint8_t* src, uint32_t n, uint16_t* dst) {
  if (n >= 4) {
    filterRow5Tap(k, src, n, dst);
  } else {
    filterRowNarrow<5, 6>(k, src, n, dst);
  }
}

void filterRow3(const uint8_t* k, const uint8_t* src, uint32_t n, uint8_t* dst) {
  if (n >= 2) {
    filterRow3Tap(k, src, n, dst);
  } else {
    filterRowNarrow<3, 8>(k, src, n, dst);
  }
}

cv::Mat rowOf(int cols, int type = CV_8UC1) { return cv::Mat(1, cols, type); }

}  // namespace

void changeRowU16Scalar(const uint16_t* cur, uint32_t n, uint16_t* prev, uint8_t* dst) {
  for (uint32_t x = 0; x < n; ++x) {
    const int d = cur[x] > prev[x] ? cur[x] - prev[x] : prev[x] - cur[x];
    dst[x] = static_cast<uint8_t>(std::min(d, 255));
    prev[x] = cur[x];
  }
}

void changeRowU16(const uint16_t* cur, uint32_t n, uint16_t* prev, uint8_t* dst) {
  uint32_t x = 0;
  for (; x + 8 <= n; x += 8) {
    const uint16x8_t c = vld1q_u16(cur + x);
    // The saturating narrow caps differences at 255 as the scalar loop does, so the tail of under
    // 8 values follows the same rule. The old values must be read before the next store replaces
    // them.
    vst1_u8(dst + x, vqmovn_u16(vabdq_u16(c, vld1q_u16(prev + x))));
    vst1q_u16(prev + x, c);
  }
  changeRowU16Scalar(cur + x, n - x, prev + x, dst + x);
}

ToneMixJob::ToneMixJob(const cv::Mat& source, const SharedTable& curveA,
                       const SharedTable& curveB, const SharedTable& weightCurve,
                       const cv::Mat& toneMap, cv::Mat& output)
    : PipelineJob(source.rows, 1, nullptr, 0),
      source(source),
      tables{curveA, curveB, weightCurve},
      toneMap(toneMap),
      weightRow(rowOf(source.cols)),
      curveARow(rowOf(source.cols)),
      curveBRow(rowOf(source.cols)) {
  this->output = createJobOutput(output, source.size(), CV_8UC1, {&this->source, &this->toneMap});
}

// Refills the segment form from the shared tables; process reads only that form, so this has to
// run before the first row and after a table changes.
void ToneMixJob::reset() {
  for (int c = 0; c < kCurveCount; ++c) buildSegmentCurve(tables[c]->data(), bases[c], slopes[c]);
}

void ToneMixJob::process(int y) {
  const uint32_t cols = source.cols;
  // Writes toneMap.cols weights into a buffer of source.cols bytes, so the map must not be wider
  // than the source.
  applySegmentCurve(toneMap.ptr<uint8_t>(y), toneMap.cols, bases[kWeightCurve],
                    slopes[kWeightCurve], weightRow.data);
  applySegmentCurve(source.ptr<uint8_t>(y), cols, bases[kCurveA], slopes[kCurveA],
                    curveARow.data);
  applySegmentCurve(source.ptr<uint8_t>(y), cols, bases[kCurveB], slopes[kCurveB],
                    curveBRow.data);
  blendRowU8(curveARow.data, curveBRow.data, cols, weightRow.data, output.ptr<uint8_t>(y));
}

// The history starts at zero, so the first frame's change is its whole filtered level, capped at
// 255.
TemporalWeightJob::TemporalWeightJob(const cv::Mat& source, const uint8_t (&kernel)[5],
                                     const cv::Mat& blendCurveTable, const cv::Mat& blendMap,
                                     cv::Mat& output)
    : PipelineJob(source.rows, 1, nullptr, 2),
      source(source),
      blendMap(blendMap),
      curveRow(rowOf(source.cols)),
      verticalRow(rowOf(source.cols)),
      horizontalRow(rowOf(source.cols, CV_16UC1)),
      previous(cv::Mat::zeros(source.size(), CV_16UC1)) {
  std::copy(kernel, kernel + 5, this->kernel);
  buildSegmentCurve(blendCurveTable.ptr<uint8_t>(), blendCurve.base, blendCurve.slope);
  this->output = createJobOutput(output, source.size(), CV_8UC1, {&this->source});
}

void TemporalWeightJob::process(int y) {
  const int rows = source.rows;
  const uint32_t cols = source.cols;
  // Neighbours reflected about the edge row without repeating it, then clamped
  // into levels of fewer than 3 rows.
  const int up1 = y == 0 ? 1 : y - 1;
  const int up2 = y < 2 ? 2 - y : y - 2;
  const int down1 = y + 1 >= rows ? 2 * rows - 3 - y : y + 1;
  const int down2 = y + 2 >= rows ? 2 * rows - 4 - y : y + 2;
  auto row = [&](int r) { return source.ptr<uint8_t>(clampRow(r, rows)); };
  filterColumn5Tap(kernel, row(up2), row(up1), row(y), row(down1), row(down2), cols,
                   verticalRow.data);
  uint16_t* horizontal = horizontalRow.ptr<uint16_t>();
  filterRow5(kernel, verticalRow.data, cols, horizontal);

  uint8_t* out = output.ptr<uint8_t>(y);
  // The output row doubles as scratch: first the change, then the weight scaled by the blend map.
  // This call also stores the current levels as history, so each row must run exactly once per
  // frame.
  changeRowU16(horizontal, cols, previous.ptr<uint16_t>(y), out);
  applySegmentCurve(out, cols, blendCurve.base, blendCurve.slope, curveRow.data);
  multiplyRowU8(curveRow.data, blendMap.ptr<uint8_t>(y), cols, out);
}

SmoothInPlaceJob::SmoothInPlaceJob(const cv::Mat& plane, const uint8_t (&kernel)[3])
    : PipelineJob(plane.rows, 1, nullptr, 1), plane(plane), rowBuffer(rowOf(plane.cols)) {
  std::copy(kernel, kernel + 3, this->kernel);
}

void SmoothInPlaceJob::process(int y) {
  const int rows = plane.rows;
  const int above = y == 0 ? 1 : y - 1;
  const int below = y + 1 >= rows ? 2 * rows - 3 - y : y + 1;
  // Run top to bottom, the row above is already smoothed while the row below is still original, so
  // the result depends on row order.
  filterColumn3Tap(kernel, plane.ptr<uint8_t>(clampRow(above, rows)), plane.ptr<uint8_t>(y),
                   plane.ptr<uint8_t>(clampRow(below, rows)), plane.cols, rowBuffer.data);
  filterRow3(kernel, rowBuffer.data, plane.cols, plane.ptr<uint8_t>(y));
}

}  // namespace zr
