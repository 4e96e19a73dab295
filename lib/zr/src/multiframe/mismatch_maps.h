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

// sums[x] += src[0] + ... + src[x], modulo 2^32: one more row added to the
// running two-dimensional sums.
void accumulateRunningSumRowU8(const uint8_t* src, uint32_t n, int32_t* sums);
void accumulateRunningSumRowU8Scalar(const uint8_t* src, uint32_t n, int32_t* sums);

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

// Rows strictly in order: the running column sums take row y, and ring row
// (y AND ring mask) gets their horizontal window sums. The ring's rows are
// reused: on the pool the row job stays close enough behind its column job
// (window and lag) for that; a sequential run, which finishes the row job
// first, is right only for sources of at most ring mask + 1 rows.
class BoxSumRowJob : public PipelineJob {
 public:
  BoxSumRowJob(const cv::Mat& source, cv::Size window, cv::Mat& ring);
  void process(int y) override;
  // Every run starts from zero sums.
  void reset() override;

 private:
  cv::Mat source;
  int32_t windowWidth;
  int32_t windowHeight;
  cv::Mat columnSums;
  cv::Mat ring;
  uint32_t ringMask;
};

// Destination row y = the window mean around row y from the ring of its
// BoxSumRowJob: vertical differences of the ring rows, mirrored at the ends,
// divided by the area through a Q15 multiplier and a shift.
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
  cv::Mat scratch;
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
  cv::Mat scratch;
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
