// The pyramid jobs of the motion estimation: 2x2 and 4x4 box shrinks of the
// reference and current levels side by side, and a histogram-equalisation
// table of every reference level, built when its job finishes.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include <opencv2/core.hpp>

#include "common/job_pipeline.h"

namespace zr {

constexpr int kHistogramBanks = 8;

// lut = the equalisation table of one histogrammed image of pixelCount pixels:
// banks 1..7 of histogram (8 x 256 counters) are added into bank 0 first.
// Entry 0 is truncated, the others rounded; pdf and cdf are scaled by 255.
void buildEqualizationTable(int32_t* histogram, float pixelCount, float* pdf, float* cdf, uint8_t* lut);

// The counting and table state each pyramid job carries. Item i counts into
// bank (i & 7): the job window of 8 keeps items in flight on distinct banks.
struct LevelHistogram {
  explicit LevelHistogram(cv::Mat& table);
  void countRow(int item, const uint8_t* row, int n);
  void buildTable(const cv::Mat& image);

  cv::Mat lut;                     // 1 x 256 CV_8UC1
  std::vector<int32_t> histogram;  // kHistogramBanks x 256
  std::array<float, 256> pdf;
  std::array<float, 256> cdf;
};

// Table of a level that is not shrunk here (level 0 when it is the frame).
class LevelHistogramJob final : public PipelineJob {
 public:
  LevelHistogramJob(const cv::Mat& src, cv::Mat& lut);
  void process(int item) override;
  void onFinished() override;

 private:
  cv::Mat src;
  LevelHistogram table;
};

// Both sources shrunk by Factor into (rows / f) x (cols / f) outputs (integer
// division: leftover rows and columns are dropped), the reference output
// histogrammed into its table. Outputs and table are reused when already of
// the right size and type, created otherwise.
template <int Factor>
class PyramidDownJob final : public PipelineJob {
 public:
  PyramidDownJob(PipelineJob* upstream, const cv::Mat& srcRef, const cv::Mat& srcCur, cv::Mat& dstRef,
                 cv::Mat& dstCur, cv::Mat& lut);
  void process(int item) override;
  void onFinished() override;

 private:
  cv::Mat srcRef;
  cv::Mat srcCur;
  cv::Mat dstRef;
  cv::Mat dstCur;
  LevelHistogram table;
};

extern template class PyramidDownJob<2>;
extern template class PyramidDownJob<4>;

using PyramidDown2x2Job = PyramidDownJob<2>;
using PyramidDown4x4Job = PyramidDownJob<4>;

// Builds levels 1 to 3 of both pyramids and tables 1 to 3 behind `first` (the
// job that makes level 0 and table 0, already constructed, so level 0 has its
// size) and runs the four jobs as one pipeline on the pool. Every level must
// come out non-empty, i.e. level 0 at least 8 x 8: a pipeline whose last job
// has no items ends before its producers have run.
void runPyramidJobs(PipelineJob* first, std::vector<cv::Mat>& refPyramid, std::vector<cv::Mat>& curPyramid,
                    std::vector<cv::Mat>& tables);

}  // namespace zr
