/*
 * Turns guide differences into 8-lane weights, then smooths the work image recursively along rows,
 * down and up. The jobs hold cv::Mat headers on the same pixels and overwrite them, so each result
 * depends on the jobs running in order. Squaring replaces the weights, so the passes that need the
 * old ones must come first.
 */
#include "multiframe/dtf_pass_jobs.h"

#include <algorithm>
#include <cmath>

#include "common/row_arith.h"
#include "multiframe/dtf_rows.h"

namespace zr {
namespace {

// Used by the jobs whose items touch disjoint rows; the downward and upward passes take 1.
constexpr int kWindow = 8;
constexpr int kLanes = 8;

// x rounded to nearest, ties to even, and clamped to 0..hi before any
// conversion: a NaN (a factor of absurdly many iterations) gives 0.
double roundClamped(double x, double hi) {
  const double r = std::nearbyint(x);
  // The negated test also catches NaN, for which every comparison is false.
  if (!(r > 0.0)) return 0.0;
  return r > hi ? hi : r;
}

int halfCeil(int rows) { return (rows + 1) / 2; }

}  // namespace

DtfExponents computeDtfExponents(int iterations, double spatialSigma, double rangeSigma) {
  // This factor is 1 for one iteration and falls toward 0.866 as iterations grow.
  const double f = std::ldexp(1.0, iterations - 1) * 1.7320507764816284 /
                   std::sqrt(std::pow(4.0, iterations) - 1.0);
  const double c = static_cast<double>(std::fabs(-1.4142135f / static_cast<float>(f))) /
                   0.6931471805599453;
  // With one iteration c is about 2.04, so a spatial sigma of 10 gives 52 and a range sigma of 1
  // gives 522, clamped to 255.
  return {static_cast<uint16_t>(roundClamped(c / spatialSigma * 256.0, 65535.0)),
          static_cast<uint8_t>(roundClamped(c / rangeSigma * 256.0, 255.0))};
}

DtfWeightJob::DtfWeightJob(const cv::Mat& diffs, const uint8_t* bases, const int8_t* slopes,
                           int iterations, double spatialSigma, double rangeSigma,
                           cv::Mat& out, const cv::Mat& noise, int rows)
    : PipelineJob(diffs.rows, kWindow),
      differences(diffs),
      noiseRing(noise),
      curveBases(bases),
      curveSlopes(slopes),
      ringRows(rows),
      useNoise(!noise.empty()) {
  // When out already has this size and type, create keeps its buffer, which lets the weights
  // replace the differences.
  out.create(diffs.size(), CV_8UC(kLanes));
  output = out;
  const DtfExponents e = computeDtfExponents(iterations, spatialSigma, rangeSigma);
  expH = e.expH;
  expR = e.expR;
}

// In place: each group of differences is read before its weights are written.
void DtfWeightJob::process(int r) {
  const uint32_t n = static_cast<uint32_t>(differences.cols * kLanes);
  const uint8_t* d = differences.ptr<uint8_t>(r);
  uint8_t* w = output.ptr<uint8_t>(r);
  if (useNoise) {
    // The ring holds ringRows rows, so with 8 of them row 10 reads ring row 2, which must still
    // hold row 10's noise.
    dtfNoiseWeightRow(d, noiseRing.ptr<int16_t>(r % ringRows), n, expH, expR, curveBases,
                      curveSlopes, w);
  } else {
    dtfWeightRow(d, n, expH, expR, curveBases, curveSlopes, w);
  }
}

DtfSquareWeightJob::DtfSquareWeightJob(const cv::Mat& w, int lag)
    : PipelineJob(w.rows, kWindow, nullptr, lag), weights(w), channels(w.channels()) {}

void DtfSquareWeightJob::process(int r) {
  uint8_t* w = weights.ptr<uint8_t>(r);
  // Squaring doubles the exponent: 200 becomes (40000 + 128) >> 8 = 156.
  squareWeightRowU8(w, static_cast<uint32_t>(weights.cols * channels), w);
}

DtfPassJob::DtfPassJob(const cv::Mat& workImage, const cv::Mat& w, int count, int window, int lag)
    : PipelineJob(count, window, nullptr, lag), weights(w), work(workImage), channels(workImage.channels()) {}

void DtfPassJob::blendRow(int from, int y, int weightY) {
  blendRowS16(row(from), row(y), static_cast<uint32_t>(work.cols * channels), weightRow(weightY), row(y));
}

void DtfPassJob::passRowPair(int from, int first, int second) {
  // Weight row y lies between rows y and y + 1, so the smaller index fits both directions: 1, 2, 3
  // uses weight rows 1 and 2, and 3, 2, 1 uses 2 and 1.
  verticalPassRowPair(row(from), row(first), weightRow(std::min(from, first)), row(second),
                      weightRow(std::min(first, second)), static_cast<uint32_t>(work.cols * channels));
}

DtfHorizontalPassJob::DtfHorizontalPassJob(const cv::Mat& workImage, const cv::Mat& w, int lag)
    : DtfPassJob(workImage, w, halfCeil(workImage.rows), kWindow, lag) {}

void DtfHorizontalPassJob::process(int i) {
  const int y = 2 * i;
  const uint32_t n = static_cast<uint32_t>(work.cols);
  if (y + 1 < work.rows) {
    horizontalPassRowPair(row(y), weightRow(y), row(y + 1), weightRow(y + 1), n);
  } else {
    // An odd height leaves its last row without a partner: 5 rows make 3 items.
    horizontalPassRow(row(y), weightRow(y), n);
  }
}

DtfDownPassJob::DtfDownPassJob(const cv::Mat& workImage, const cv::Mat& w, int lag)
    : DtfPassJob(workImage, w, halfCeil(workImage.rows), 1, lag) {}

// Row y follows row y - 1 with the weights between them; row 0 starts the run.
void DtfDownPassJob::process(int i) {
  const int y = 2 * i;
  if (y == 0) {
    if (work.rows > 1) blendRow(0, 1, 0);
  } else if (y + 1 < work.rows) {
    // Row y - 1 must already be final from the previous item, hence the window of 1.
    passRowPair(y - 1, y, y + 1);
  } else {
    blendRow(y - 1, y, y - 1);
  }
}

// Its lag, the downward job's count, holds it until that job is complete.
DtfUpPassJob::DtfUpPassJob(const cv::Mat& workImage, const cv::Mat& w)
    : DtfPassJob(workImage, w, 1, 1, halfCeil(workImage.rows)) {}

// Rows H - 2 and H - 3, then H - 4 and H - 5, ...; row 0 alone when H is even.
void DtfUpPassJob::process(int) {
  int y = work.rows - 2;
  // Height 5 runs y = 3, 1 and ends at -1; height 6 runs 4, 2 and leaves y = 0 for the single
  // blend.
  for (; y >= 1; y -= 2) passRowPair(y + 1, y, y - 1);
  if (y == 0) blendRow(1, 0, 0);
}

}  // namespace zr
