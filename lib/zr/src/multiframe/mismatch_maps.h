// Per-frame mismatch maps at quarter resolution: 0 where a frame agrees with
// the reference, up to 255 where it differs. Both frames go through a
// brightening curve and a box filter; their difference goes through a logistic
// table, a box filter, a threshold and a last box filter.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include <opencv2/core.hpp>

#include "common/job_pipeline.h"
#include "common/segment_curve.h"

namespace zr {

// A 256-entry u8 table: a curve (input level to output level) or a mismatch
// table (absolute difference to mismatch).
using ByteCurve = std::array<uint8_t, 256>;

// The built-in brightening curve (useBuiltIn) or the identity, read
// round-to-nearest-even(offset) levels further along, clamped at both ends.
void makeBrightenCurve(ByteCurve& out, bool useBuiltIn, float offset);

// 255 minus the logistic of the difference d around diffCentre, normalised so
// that d = 0 gives 0.
ByteCurve makeMismatchTable(float diffCentre, float diffWidth);

// out[d] = table[min(255, int(factor x d))]; a negative or NaN product reads entry 0.
ByteCurve scaleMismatchTable(const ByteCurve& table, float factor);

// The box a window size stands for: each side 2r + 1 with r = side / 2 (what the
// row kernel and the column rule sum), r limited to (image side - 1) / 2 so that
// a window mirrored once at each end stays inside the image.
cv::Size fittedBoxWindow(cv::Size window, cv::Size image);

// dst[x] = above[x] + src[0] + ... + src[x], modulo 2^32: the running
// two-dimensional sums of one more row. dst may be above.
void accumulateRunningSumRowU8(const uint8_t* src, uint32_t n, const int32_t* above, int32_t* dst);
void accumulateRunningSumRowU8Scalar(const uint8_t* src, uint32_t n, const int32_t* above,
                                     int32_t* dst);

// dst[x] = table[min(|a[x] - b[x]|, 32 chunks - 1)] for chunks 1 to 8: the
// table lookup of a difference where the table is constant from entry
// 32 chunks - 1 on (mismatchTableChunks), done by 32-entry VTBL chunks.
void lookupAbsDiffRowU8(const uint8_t* a, const uint8_t* b, uint32_t n, const uint8_t* table,
                        uint32_t chunks, uint8_t* dst);
void lookupAbsDiffRowU8Scalar(const uint8_t* a, const uint8_t* b, uint32_t n,
                              const uint8_t* table, uint32_t chunks, uint8_t* dst);

// The fewest 32-entry chunks of the table after which every entry repeats
// the last one read.
uint32_t mismatchTableChunks(const ByteCurve& table);

// Destination row y = the curve applied to source row y. A destination that
// shares the source's pixels gets a new buffer.
class SegmentCurveJob : public PipelineJob {
 public:
  SegmentCurveJob(const cv::Mat& source, const ByteCurve& curve, cv::Mat& destination);
  void process(int y) override;

 private:
  cv::Mat source;
  SegmentCurve curve;
  cv::Mat destination;
};

// Rows strictly in order: ring row (y AND ring mask) gets the running sums
// of the source over rows 0..y and columns 0..x, from the ring row of y - 1.
// The ring's rows are reused: on the pool the row job stays close enough
// behind its column job (window and lag) for that; a sequential run, which
// finishes the row job first, is right only for sources of at most ring
// mask + 1 rows.
class BoxSumRowJob : public PipelineJob {
 public:
  BoxSumRowJob(const cv::Mat& source, cv::Size window, cv::Mat& ring);
  void process(int y) override;

 private:
  cv::Mat source;
  int32_t windowHeight;
  cv::Mat zeroRow;  // what row 0 adds to
  cv::Mat ring;
  uint32_t ringMask;
};

// Destination row y = the window mean around row y from the ring of its
// BoxSumRowJob: vertical differences of the ring rows, mirrored at the ends,
// their horizontal window sums (boxSumRowS32; the sums are linear, so this
// equals the window sums of each ring row taken first, and it keeps that work
// off the row job, which runs one row at a time), divided by the area through
// a Q15 multiplier and a shift.
class BoxSumColumnJob : public PipelineJob {
 public:
  BoxSumColumnJob(const cv::Mat& ring, cv::Size window, cv::Mat& destination);
  void process(int y) override;

 private:
  cv::Mat ring;
  int32_t windowWidth;
  int32_t windowHeight;
  cv::Mat destination;
  uint32_t shift;
  int16_t multiplier;
  cv::Mat scratch;  // per bank (y AND 7): the vertical sums, then their window sums
  uint32_t ringMask;
  uint32_t outputRowMask = 0xffff;
};

// Destination(y, x) = table[|first(y, x) - second(y, x)|].
class AbsDiffCurveJob : public PipelineJob {
 public:
  AbsDiffCurveJob(const cv::Mat& first, const cv::Mat& second, const ByteCurve& table,
                  cv::Mat& destination);
  void process(int y) override;

 private:
  cv::Mat first;
  cv::Mat second;
  ByteCurve table;
  uint32_t tableChunks;
  cv::Mat destination;
};

// Destination = 255 where the source is above the threshold, else 0.
class ThresholdJob : public PipelineJob {
 public:
  ThresholdJob(const cv::Mat& source, uint8_t threshold, cv::Mat& destination);
  void process(int y) override;

 private:
  cv::Mat source;
  uint8_t threshold;
  cv::Mat destination;
};

// Replaces maps with one map per frame, each of the frames' size (the
// reference's all 0). The frames are 8-bit single-channel images of one size
// and refIndex one of their positions; anything else is a fatal OpenCV
// assertion. Runs one pipeline per frame on the worker pool.
void computeMismatchMaps(const std::vector<cv::Mat>& frames, int refIndex,
                         std::vector<cv::Mat>& maps, float diffCentre, float diffWidth,
                         float windowScale, float mismatchWindowDivisor, uint8_t mismatchThreshold,
                         float maskWindowScale, bool matchMeans, bool useBuiltInCurve,
                         float neighbourDiffScale);

}  // namespace zr
