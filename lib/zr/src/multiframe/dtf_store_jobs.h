// Result store jobs of the domain-transform filter: the filtered work image
// back from its eight lanes (dtf_layout_jobs.h) into the 8-bit destination,
// each tile's core only. The cores cover the destination exactly once: where
// two tiles' cores would share a row or column (odd V,U sizes), the first row
// or column half keeps it, so no two items write the same destination bytes.
#pragma once

#include <opencv2/core.hpp>

#include "common/job_pipeline.h"

namespace zr {

class DtfStoreJob : public PipelineJob {
 public:
  void process(int item) override;

 protected:
  // Creates the destination as size of type (kept when it already is) and
  // the ring for work rows of `work`.
  DtfStoreJob(const cv::Mat& work, cv::Mat& destination, cv::Size size, int type, int lag);

  cv::Mat work;
  cv::Mat destination;
  int pieces = 0;      // column pieces per row half: 4 luma stripes, 2 V,U column halves
  int pixelBytes = 0;  // 1 luma, 2 V,U
  int columnStarts[4] = {};  // destination pixel where each piece's core begins
  int columnEnds[4] = {};
  int coreOffsets[4] = {};  // work column of that pixel
  int halfRows = 0;         // row half 0 writes destination rows [0, halfRows)
  int lowerOffset = 0;      // destination row of row half 1's work row 0
  cv::Mat ring;             // per bank: the narrowed lanes of a work row, one after another

 private:
  void scatterHalfRow(const uint8_t* lanes, int half, uint8_t* dst) const;
};

// size: (w, h) of the luma plane; m the margin of its layout.
class DtfLumaStoreJob final : public DtfStoreJob {
 public:
  DtfLumaStoreJob(const cv::Mat& work, int m, cv::Mat& destination, cv::Size size, int lag);
};

// size: (cw, ch) of the V,U plane in pairs.
class DtfChromaStoreJob final : public DtfStoreJob {
 public:
  DtfChromaStoreJob(const cv::Mat& work, int margin, cv::Mat& destination, cv::Size size, int lag);
};

}  // namespace zr
