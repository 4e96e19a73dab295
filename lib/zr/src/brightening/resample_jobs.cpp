#include "brightening/resample_jobs.h"

#include "brightening/job_output.h"
#include "brightening/pyramid_plan.h"
#include "common/mat_util.h"
#include "common/resample_rows.h"
#include "common/row_arith.h"

namespace zr {

namespace {

const cv::Mat& deref(const cv::Mat& m) { return m; }
const cv::Mat& deref(const SharedMat& m) { return *m; }

// pairAverageRowU8 pairs a lone last value with the one before it, which a row of
// a single value does not have: that value stands alone.
void pairAverageRow(const uint8_t* src, uint32_t srcCols, uint8_t* dst, uint32_t n) {
  if (srcCols < 2) {
    dst[0] = src[0];
  } else {
    pairAverageRowU8(src, srcCols, dst, n);
  }
}

// Likewise upsampleRow2xU8 of two outputs takes a left neighbour the single source
// value does not have.
void upsampleRow(const uint8_t* src, uint32_t n, uint8_t* dst) {
  if (n == 2) {
    dst[0] = dst[1] = src[0];
  } else {
    upsampleRow2xU8(src, n, dst);
  }
}

cv::Mat rowBuffer(int cols) { return cv::Mat(1, cols, CV_8UC1); }

}  // namespace

template <class Source>
ResampleJob<Source>::ResampleJob(Source source, cv::Mat& output, cv::Size outputSize,
                                 int32_t count)
    : PipelineJob(count, 1, nullptr, 1), source(std::move(source)) {
  // The source header is taken first: for chains output is the very same Mat.
  this->output = createJobOutput(output, outputSize, CV_8UC1, {&deref(this->source)});
}

template <class Source>
const cv::Mat& ResampleJob<Source>::src() const {
  return deref(source);
}

template class ResampleJob<SharedMat>;
template class ResampleJob<cv::Mat>;

DecimateAverageJob::DecimateAverageJob(const SharedMat& source, cv::Mat& output)
    : ResampleJob(source, output, {ceilDiv(source->cols, 8), ceilDiv(source->rows, 8)},
                  ceilDiv(source->rows, 8)),
      averagedRow(rowBuffer(ceilDiv(source->cols, factor))),
      decimatedRowA(rowBuffer(ceilDiv(source->cols, factor))),
      decimatedRowB(rowBuffer(ceilDiv(source->cols, factor))) {}

// Output row i from source rows 8i and 8i + 4 (8i - 4 at the bottom), every 4th
// column averaged in pairs.
void DecimateAverageJob::process(int item) {
  const cv::Mat& s = src();
  const uint32_t cols = s.cols;
  const uint32_t n = ceilDiv(s.cols, factor);
  decimateRowU8(s.ptr<uint8_t>(factor * 2 * item), cols, factor, decimatedRowA.data);
  int r = 2 * item + 1;
  if (static_cast<int>(factor) * r >= s.rows) r = 2 * item - 1;
  decimateRowU8(s.ptr<uint8_t>(clampRow(factor * r, s.rows)), cols, factor, decimatedRowB.data);
  averageRowU8(decimatedRowA.data, decimatedRowB.data, n, averagedRow.data);
  pairAverageRow(averagedRow.data, n, output.ptr<uint8_t>(item), output.cols);
}

DecimateJob::DecimateJob(const SharedMat& source, const uint32_t& factor, cv::Mat& output)
    : ResampleJob(source, output,
                  {ceilDiv(source->cols, factor), ceilDiv(source->rows, factor)},
                  ceilDiv(source->rows, factor)),
      factor(factor) {}

void DecimateJob::process(int item) {
  const cv::Mat& s = src();
  decimateRowU8(s.ptr<uint8_t>(factor * item), s.cols, factor, output.ptr<uint8_t>(item));
}

HalveJob::HalveJob(const cv::Mat& source, cv::Mat& output)
    : ResampleJob(source, output, halvedSize(source.size()), ceilDiv(source.rows, 2)),
      averagedRow(rowBuffer(source.cols)) {}

// Output row i from source rows 2i and 2i + 1; an odd last row pairs with the row above.
void HalveJob::process(int item) {
  const int rows = source.rows;
  const int r = 2 * item + 1 < rows ? 2 * item + 1 : rows - 2;
  averageRowU8(source.ptr<uint8_t>(2 * item), source.ptr<uint8_t>(clampRow(r, rows)),
               source.cols, averagedRow.data);
  pairAverageRow(averagedRow.data, source.cols, output.ptr<uint8_t>(item), output.cols);
}

Upscale2xJob::Upscale2xJob(const cv::Mat& source, const cv::Size& targetSize, cv::Mat& output)
    : ResampleJob(source, output, targetSize, source.rows), averagedRow(rowBuffer(source.cols)) {}

// Output rows 2i and 2i + 1 from source row i and its neighbour below (above at the end).
void Upscale2xJob::process(int item) {
  const int rows = source.rows;
  upsampleRow(source.ptr<uint8_t>(item), output.cols, output.ptr<uint8_t>(2 * item));
  int neighbour = item + 1;
  if (item == rows - 1) {
    if (2 * item + 1 >= output.rows) return;
    neighbour = clampRow(item - 1, rows);
  }
  averageRowU8(source.ptr<uint8_t>(item), source.ptr<uint8_t>(neighbour), source.cols,
               averagedRow.data);
  upsampleRow(averagedRow.data, output.cols, output.ptr<uint8_t>(2 * item + 1));
}

}  // namespace zr
