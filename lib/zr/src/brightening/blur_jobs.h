// Whole-plane blurs of one small pyramid level, done by OpenCV in onFinished:
// the tone map (a Gaussian blur) and, in blend map mode 1, the blend map (a
// table mapping, then the same blur).
#pragma once

#include <opencv2/core.hpp>

#include "common/job_pipeline.h"

namespace zr {

class GaussianBlurJob : public PipelineJob {
 public:
  GaussianBlurJob(const cv::Mat& source, float sigma, cv::Mat& output);
  void process(int) override {}
  void onFinished() override;

 protected:
  void blur(const cv::Mat& in);

  cv::Mat source;
  float sigma;
  cv::Mat output;
};

class CurveBlurJob : public GaussianBlurJob {
 public:
  CurveBlurJob(const cv::Mat& source, const cv::Mat& table, float sigma, cv::Mat& output);
  void onFinished() override;

 private:
  cv::Mat table;
  cv::Mat mapped;
};

}  // namespace zr
