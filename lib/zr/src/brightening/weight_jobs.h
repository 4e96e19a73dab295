// The blend branch at level k: the tone mix of the level, the frame-to-frame
// change weights and their in-place smoothing.
#pragma once

#include <cstdint>

#include <opencv2/core.hpp>

#include "brightening/tone_tables.h"
#include "common/job_pipeline.h"
#include "common/segment_curve.h"

namespace zr {

// Mixes curve B and curve A of the level by the weight curve of the tone map.
class ToneMixJob : public PipelineJob {
 public:
  ToneMixJob(const cv::Mat& source, const SharedTable& curveA, const SharedTable& curveB,
             const SharedTable& weightCurve, const cv::Mat& toneMap, cv::Mat& output);
  void process(int item) override;
  // Rebuilds the segment curves, so that every frame uses the tables as they are.
  void reset() override;

 private:
  enum Curve { kCurveA, kCurveB, kWeightCurve, kCurveCount };

  cv::Mat source;
  SharedTable tables[kCurveCount];
  cv::Mat toneMap;
  cv::Mat output;
  uint8_t bases[kCurveCount][kSegments];
  int8_t slopes[kCurveCount][kSegments];
  cv::Mat weightRow;
  cv::Mat curveARow;
  cv::Mat curveBRow;
};

// Blend weights: the change of the 5x5-smoothed level since the previous frame,
// through the blend curve, times the blend map.
class TemporalWeightJob : public PipelineJob {
 public:
  TemporalWeightJob(const cv::Mat& source, const uint8_t (&kernel)[5],
                    const cv::Mat& blendCurveTable, const cv::Mat& blendMap, cv::Mat& output);
  void process(int item) override;

 private:
  cv::Mat source;
  uint8_t kernel[5];
  cv::Mat blendMap;
  cv::Mat curveRow;
  SegmentCurve blendCurve;
  cv::Mat output;
  cv::Mat verticalRow;
  cv::Mat horizontalRow;
  // The smoothed values of the previous frame (u16, quarter levels).
  cv::Mat previous;
};

// 3x3 smoothing in place, rows in ascending order: row y reads row y - 1 already smoothed.
class SmoothInPlaceJob : public PipelineJob {
 public:
  SmoothInPlaceJob(const cv::Mat& plane, const uint8_t (&kernel)[3]);
  void process(int item) override;

 private:
  cv::Mat plane;
  uint8_t kernel[3];
  cv::Mat rowBuffer;
};

// dst[x] = min(255, |cur[x] - prev[x]|), then prev[x] = cur[x].
void changeRowU16(const uint16_t* cur, uint32_t n, uint16_t* prev, uint8_t* dst);
void changeRowU16Scalar(const uint16_t* cur, uint32_t n, uint16_t* prev, uint8_t* dst);

}  // namespace zr
