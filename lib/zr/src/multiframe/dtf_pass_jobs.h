// Weight and recursive-pass jobs of the domain-transform filter. They see only
// 8-lane work images (dtf_layout_jobs.h): s16 values (grey x 128) and u8
// weights (w / 256), the same for the luma and the V,U plane.
#pragma once

#include <cstdint>

#include <opencv2/core.hpp>

#include "common/job_pipeline.h"

namespace zr {

// The first iteration's exponents in 1/256 of a power of two: expH / 256 =
// -log2 of the recursive coefficient exp(-sqrt(2) / (f x S)), with f the
// first-iteration factor of N iterations, and expR the same per grey level of
// guide difference with R in place of S. Sigmas are at least 1.0.
struct DtfExponents {
  uint16_t expH;
  uint8_t expR;
};
DtfExponents computeDtfExponents(int iterations, double spatialSigma, double rangeSigma);

// Guide differences into weights, in place: w = 2^(-E / 256) from the weight
// curve (fraction of E) and a rounding shift (whole part, at most 10), with
// E = expH + expR x d, scaled by the noise ring's row when it holds data.
class DtfWeightJob final : public PipelineJob {
 public:
  DtfWeightJob(const cv::Mat& differences, const uint8_t* curveBases, const int8_t* curveSlopes,
               int iterations, double spatialSigma, double rangeSigma, cv::Mat& output,
               const cv::Mat& noiseRing, int ringRows);
  void process(int item) override;

 private:
  cv::Mat differences;
  cv::Mat noiseRing;
  cv::Mat output;
  const uint8_t* curveBases;
  const int8_t* curveSlopes;
  uint16_t expH;
  uint8_t expR;
  int32_t ringRows;
  bool useNoise;
};

// Every weight w becomes (w x w + 128) >> 8, the weight of half the spatial sigma.
class DtfSquareWeightJob final : public PipelineJob {
 public:
  DtfSquareWeightJob(const cv::Mat& weights, int lag);
  void process(int item) override;

 private:
  cv::Mat weights;
  int channels;
};

// What the pass jobs share: the work image, its weights and the elements of a row.
class DtfPassJob : public PipelineJob {
 protected:
  DtfPassJob(const cv::Mat& work, const cv::Mat& weights, int count, int window, int lag);
  int16_t* row(int y) { return work.ptr<int16_t>(y); }
  const uint8_t* weightRow(int y) const { return weights.ptr<uint8_t>(y); }
  // Row y moved toward row `from` by the weights of row `weightY`.
  void blendRow(int from, int y, int weightY);
  // Row first moved toward the adjacent row `from`, then the adjacent row
  // second toward the new first, each by the weights between the two rows.
  void passRowPair(int from, int first, int second);

  cv::Mat weights;
  cv::Mat work;
  int channels;
};

// Rows 2i and 2i + 1, left to right and back; weights with one column fewer.
class DtfHorizontalPassJob final : public DtfPassJob {
 public:
  DtfHorizontalPassJob(const cv::Mat& work, const cv::Mat& weights, int lag);
  void process(int item) override;
};

// Top to bottom, rows 2i and 2i + 1 per item, strictly in order (window 1).
class DtfDownPassJob final : public DtfPassJob {
 public:
  DtfDownPassJob(const cv::Mat& work, const cv::Mat& weights, int lag);
  void process(int item) override;
};

// Bottom to top in one item, once the downward pass is complete.
class DtfUpPassJob final : public DtfPassJob {
 public:
  DtfUpPassJob(const cv::Mat& work, const cv::Mat& weights);
  void process(int item) override;
};

}  // namespace zr
