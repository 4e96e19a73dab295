// Point pairs for motion fitting: the strongest FAST-9 corner of every cell of
// a grid over the equalised reference level, tracked into the current level
// around the position the current homography predicts.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include <opencv2/core.hpp>

#include "common/job_pipeline.h"

namespace zr {

// Square cells of cellSide over the level less a 3-pixel margin; the last
// column and row may be narrower. Empty when either side is 6 or less.
struct CornerGrid {
  uint32_t cellSide = 0;
  cv::Size gridSize;      // cells across, cells down
  cv::Size lastCellSize;  // width of the last column, height of the last row
};

CornerGrid cornerGrid(cv::Size level, int minCellSide);

// dst row i = lut[src row i]; dst is created with src's size and type unless
// it has them. One row per item.
class EqualizeRowJob final : public PipelineJob {
 public:
  EqualizeRowJob(const cv::Mat& src, cv::Mat& dst, const cv::Mat& lut);
  void process(int item) override;

 private:
  cv::Mat src;
  cv::Mat dst;
  cv::Mat lut;
};

// One cell row per item: per cell the first corner of the highest score on
// `equalized`, tracked from refLevel into curLevel; writes the cell's slots.
class CornerTrackJob final : public PipelineJob {
 public:
  static constexpr uint32_t kCornerCapacity = 64;

  CornerTrackJob(EqualizeRowJob& upstream, const cv::Mat& equalized, const cv::Mat& refLevel,
                 const cv::Mat& curLevel, cv::Point2f* refPoints, cv::Point2f* curPoints,
                 uint8_t* flags, cv::Size patchSize, cv::Size searchSize, const cv::Mat& H,
                 const CornerGrid& grid, uint32_t fastThreshold, double minCorrelation);
  void process(int item) override;

 private:
  cv::Mat equalized;
  cv::Mat refLevel;
  cv::Mat curLevel;
  cv::Point2f* refPoints;
  cv::Point2f* curPoints;
  uint8_t* flags;
  cv::Size patchSize;
  cv::Size searchSize;
  cv::Mat H;
  uint32_t cellSide;
  uint32_t fastThreshold;
  uint32_t cornerCapacity = kCornerCapacity;
  double minCorrelation;
  cv::Size gridSize;
  cv::Size lastCellSize;
  // Item r uses bank r & 7: at most 8 items are in flight.
  std::array<uint32_t, 8 * 2 * kCornerCapacity> cornerScratch;
  std::array<uint32_t, 8 * kCornerCapacity> scoreScratch;
};

// Fills refPoints and curPoints with one pair per cell that yields a tracked
// corner, in cell order; H (3x3 CV_64F) maps the reference level onto the
// current one. Runs on the worker pool. Returns 1.
int detectAndTrackCorners(const cv::Mat& refLevel, const cv::Mat& curLevel, const cv::Mat& lut,
                          const cv::Mat& H, int minCellSide, int fastThreshold,
                          std::vector<cv::Point2f>& refPoints, std::vector<cv::Point2f>& curPoints,
                          cv::Size patchSize, cv::Size searchSize, double minCorrelation);

}  // namespace zr
