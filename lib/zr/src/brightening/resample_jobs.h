// The pyramid and resampling jobs of the brightening engine: the first level by
// decimation (with or without averaging), further levels by halving, and the
// 2x upscaling that brings blurred maps back towards full size.
#pragma once

#include <cstdint>
#include <memory>

#include <opencv2/core.hpp>

#include "brightening/job_output.h"
#include "common/job_pipeline.h"

namespace zr {

// A job of the family reads one source plane and writes one 8-bit output plane
// that its constructor creates. Source is the engine's shared input Mat (the
// decimating jobs, which follow each frame's new header) or a header copy.
template <class Source>
class ResampleJob : public PipelineJob {
 protected:
  ResampleJob(Source source, cv::Mat& output, cv::Size outputSize, int32_t count);
  const cv::Mat& src() const;

  Source source;
  cv::Mat output;
};

class DecimateAverageJob : public ResampleJob<SharedMat> {
 public:
  DecimateAverageJob(const SharedMat& source, cv::Mat& output);
  void process(int item) override;

 private:
  static constexpr uint32_t factor = 4;
  cv::Mat averagedRow;
  cv::Mat decimatedRowA;
  cv::Mat decimatedRowB;
};

class DecimateJob : public ResampleJob<SharedMat> {
 public:
  DecimateJob(const SharedMat& source, const uint32_t& factor, cv::Mat& output);
  void process(int item) override;

 private:
  uint32_t factor;
};

class HalveJob : public ResampleJob<cv::Mat> {
 public:
  HalveJob(const cv::Mat& source, cv::Mat& output);
  void process(int item) override;

 private:
  cv::Mat averagedRow;
};

class Upscale2xJob : public ResampleJob<cv::Mat> {
 public:
  Upscale2xJob(const cv::Mat& source, const cv::Size& targetSize, cv::Mat& output);
  void process(int item) override;

 private:
  cv::Mat averagedRow;
};

}  // namespace zr
