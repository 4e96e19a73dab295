// The weighted merge of a burst: every pixel the mean of the frames, each
// weighted 0 to 3 by its mismatch map (one map pixel per 4 x 4 luma pixels and
// 2 x 2 V,U pairs).
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include <opencv2/core.hpp>

#include "common/job_pipeline.h"

namespace zr {

// Frames beyond the tenth take no part, so weight sums stay at or below 30.
constexpr size_t kMaxMergedFrames = 10;

// Q15 reciprocals of weight sums: entry 0 = 0, entry 1 = 32767, entry k =
// round(32768 / k).
std::array<uint16_t, 32> mergeReciprocals();

// weight[x] = 3 - (map[x] >> 6); weightSum[x] = min(255, weightSum[x] + weight[x]).
void mergeWeightRowU8(const uint8_t* map, uint32_t n, uint8_t* weight, uint8_t* weightSum);
void mergeWeightRowU8Scalar(const uint8_t* map, uint32_t n, uint8_t* weight, uint8_t* weightSum);

// acc[x] += src[x] x weights[x / 4] (16-bit; at most 30 x 255 for the merge).
void accumulateWeightedRowU8(const uint8_t* src, uint32_t n, const uint8_t* weights, int16_t* acc);
void accumulateWeightedRowU8Scalar(const uint8_t* src, uint32_t n, const uint8_t* weights,
                                   int16_t* acc);

// dst[x] = clamp((acc[x] x reciprocals[x / 4] + 16384) >> 15, 0, 255).
void normaliseWeightedRowU8(const int16_t* acc, uint32_t n, const int16_t* reciprocals,
                            uint8_t* dst);
void normaliseWeightedRowU8Scalar(const int16_t* acc, uint32_t n, const int16_t* reciprocals,
                                  uint8_t* dst);

// One item merges map row y: luma rows 4y .. 4y + 3 and chroma rows 2y, 2y + 1;
// onFinished merges the last map row, which covers the remaining rows.
// Frame lists may be empty; a non-empty one holds one frame per map, of the
// output's size, and the maps (at most 10, of one size) cover the outputs
// (ceil(rows / 4) map rows for luma, a chroma plane of 2 (map rows - 1) to
// 2 map rows); anything else is a fatal OpenCV assertion.
class FrameMergeJob : public PipelineJob {
 public:
  FrameMergeJob(const std::vector<cv::Mat>& lumaFrames, const std::vector<cv::Mat>& chromaFrames,
                const std::vector<cv::Mat>& maps, cv::Mat& outputLuma, cv::Mat& outputChroma);
  void process(int y) override;
  void onFinished() override;
  void reset() override;

 private:
  void mergeMapRow(int y);
  // Output rows r of the plane from the frames' rows r with the weights of ring slot s.
  void mergePlaneRow(const std::vector<cv::Mat>& frames, cv::Mat& output, int r, int s);

  std::vector<cv::Mat> lumaFrames;
  std::vector<cv::Mat> chromaFrames;
  std::vector<cv::Mat> maps;
  std::array<uint16_t, 32> reciprocals;
  std::vector<cv::Mat> weightRings;
  cv::Mat outputLuma;
  cv::Mat outputChroma;
  cv::Mat accumulatorRing;
  cv::Mat reciprocalRing;
  cv::Mat weightSumRing;
  int32_t lumaRowsPerMapRow;
  int32_t lumaRowsOfStep;
  int32_t chromaRowsOfStep;
};

// Merges the first ten frames (luma and chroma regions, either list may be
// empty) into the outputs, which get the frames' size and type (keeping their
// pixels when they have them). Runs on the worker pool. Returns 1 when at most
// ten frames were given, else 0 (the first ten are merged all the same).
int mergeWeightedFrames(const std::vector<cv::Mat>& lumaRegions,
                        const std::vector<cv::Mat>& chromaRegions, const std::vector<cv::Mat>& maps,
                        cv::OutputArray outputLuma, cv::OutputArray outputChroma);

}  // namespace zr
