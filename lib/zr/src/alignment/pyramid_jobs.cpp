/*
 * Shrinks a reference and a current plane into coarser pyramid levels row by row and, from the
 * reference rows alone, builds a 256-entry equalization table for each level. A job's process step
 * writes one row of each plane and counts the new reference row into a histogram bank; its finish
 * step merges the banks and fills the table, so it needs every row counted first. Constructors
 * size the outputs, which lets a later job take an earlier job's output as its source before any
 * row has run.
 */
#include "alignment/pyramid_jobs.h"

#include <cmath>

#include "common/mat_util.h"
#include "common/resample_rows.h"

namespace zr {

// Folds all banks into the first in place, so a second call on the same histogram would count the
// other banks twice. Entry 0 is truncated while later ones are rounded: with 4 pixels, one of
// value 0 and three of 255, pdf[0] is 63.75, giving lut[0] = 63, lut[1] to lut[254] = 64 and
// lut[255] = 255.
void buildEqualizationTable(int32_t* histogram, float pixelCount, float* pdf, float* cdf, uint8_t* lut) {
  int32_t* bank0 = histogram;
  for (int b = 1; b < kHistogramBanks; ++b)
    for (int v = 0; v < 256; ++v) bank0[v] += histogram[b * 256 + v];

  pdf[0] = static_cast<float>(bank0[0]) * 255.0f / pixelCount;
  cdf[0] = pdf[0];
  lut[0] = static_cast<uint8_t>(static_cast<uint32_t>(pdf[0]));
  for (int v = 1; v < 256; ++v) {
    pdf[v] = static_cast<float>(bank0[v]) * 255.0f / pixelCount;
    cdf[v] = cdf[v - 1] + pdf[v];
    lut[v] = static_cast<uint8_t>(static_cast<uint32_t>(std::floor(static_cast<double>(cdf[v]) + 0.5)));
  }
}

LevelHistogram::LevelHistogram(cv::Mat& table) : histogram(kHistogramBanks * 256, 0) {
  ensureMat(table, cv::Size(256, 1), CV_8UC1);
  // Both headers share one buffer, so filling lut fills the caller's table.
  lut = table;
}

void LevelHistogram::countRow(int item, const uint8_t* row, int n) {
  // The mask acts as a modulo only for a power-of-two bank count. Increments are not atomic, so
  // two rows that map to the same bank must not be counted at once.
  int32_t* bank = histogram.data() + (item & (kHistogramBanks - 1)) * 256;
  // Four pixels read before their counts are written: the compiler cannot
  // know that a counter is no pixel, and would read each pixel after the
  // count before it.
  int x = 0;
  for (; x + 4 <= n; x += 4) {
    const uint8_t a = row[x], b = row[x + 1], c = row[x + 2], d = row[x + 3];
    ++bank[a];
    ++bank[b];
    ++bank[c];
    ++bank[d];
  }
  for (; x < n; ++x) ++bank[row[x]];
}

void LevelHistogram::buildTable(const cv::Mat& image) {
  buildEqualizationTable(histogram.data(), static_cast<float>(image.rows * image.cols), pdf.data(), cdf.data(),
                         lut.ptr<uint8_t>());
}

LevelHistogramJob::LevelHistogramJob(const cv::Mat& source, cv::Mat& lutOut)
    : PipelineJob(source.rows, 8, nullptr, 0), src(source), table(lutOut) {}

void LevelHistogramJob::process(int item) { table.countRow(item, src.ptr<uint8_t>(item), src.cols); }

void LevelHistogramJob::onFinished() { table.buildTable(src); }

namespace {

// Row `item` of dst from rows Factor*item .. Factor*item + Factor - 1 of src.
template <int Factor>
void shrinkRow(const cv::Mat& src, cv::Mat& dst, int item) {
  const int y = Factor * item;
  const auto srcCols = static_cast<uint32_t>(src.cols), n = static_cast<uint32_t>(dst.cols);
  if constexpr (Factor == 2) {
    boxDown2x2RowU8(src.ptr<uint8_t>(y), src.ptr<uint8_t>(y + 1), srcCols, dst.ptr<uint8_t>(item), n);
  } else {
    boxDown4x4RowU8(src.ptr<uint8_t>(y), src.ptr<uint8_t>(y + 1), src.ptr<uint8_t>(y + 2), src.ptr<uint8_t>(y + 3),
                    srcCols, dst.ptr<uint8_t>(item), n);
  }
}

}  // namespace

template <int Factor>
PyramidDownJob<Factor>::PyramidDownJob(PipelineJob* upstreamJob, const cv::Mat& sourceRef, const cv::Mat& sourceCur,
                                       cv::Mat& outRef, cv::Mat& outCur, cv::Mat& lutOut)
    : PipelineJob(sourceRef.rows / Factor, 8, upstreamJob, 1), srcRef(sourceRef), srcCur(sourceCur), table(lutOut) {
  // Division drops leftover rows and columns: 1083 rows shrunk by 4 give 270, and the last 3 are
  // not read.
  const cv::Size size(srcRef.cols / Factor, srcRef.rows / Factor);
  ensureMat(outRef, size, CV_8UC1);
  ensureMat(outCur, size, CV_8UC1);
  dstRef = outRef;
  dstCur = outCur;
}

template <int Factor>
void PyramidDownJob<Factor>::process(int item) {
  shrinkRow<Factor>(srcRef, dstRef, item);
  shrinkRow<Factor>(srcCur, dstCur, item);
  // Counts the shrunk row, so it has to follow the reference shrink above.
  table.countRow(item, dstRef.ptr<uint8_t>(item), dstRef.cols);
}

template <int Factor>
void PyramidDownJob<Factor>::onFinished() {
  table.buildTable(dstRef);
}

template class PyramidDownJob<2>;
template class PyramidDownJob<4>;

void runPyramidJobs(PipelineJob* first, std::vector<cv::Mat>& refPyramid, std::vector<cv::Mat>& curPyramid,
                    std::vector<cv::Mat>& tables) {
  PyramidDown2x2Job level1(first, refPyramid[0], curPyramid[0], refPyramid[1], curPyramid[1], tables[1]);
  PyramidDown4x4Job level2(&level1, refPyramid[0], curPyramid[0], refPyramid[2], curPyramid[2], tables[2]);
  // Reads level 1, not level 2, so 320 columns there become 80 here. Level 1 must be constructed
  // earlier, since its constructor sizes this source.
  PyramidDown4x4Job level3(&level2, refPyramid[1], curPyramid[1], refPyramid[3], curPyramid[3], tables[3]);
  JobPipeline pipeline;
  pipeline.addBorrowed(first);
  pipeline.addBorrowed(&level1);
  pipeline.addBorrowed(&level2);
  pipeline.addBorrowed(&level3);
  pipeline.runParallel();
}

}  // namespace zr
