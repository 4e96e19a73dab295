// The box-shrink jobs of resizeFast: one output row per item from rows
// f*i .. f*i+f-1 of the source, rows past the bottom mirrored.
#pragma once

#include <opencv2/core.hpp>

#include "common/job_pipeline.h"
#include "common/mat_util.h"

namespace zr {

// Row procedures with their factor and types; defined beside the jobs.
struct BoxDown2x2LumaRows;
struct BoxDown4x4LumaRows;
struct BoxDown2x2F32Rows;
struct BoxDown4x4F32Rows;
struct BoxDown2x2VURows;
struct BoxDown4x4VURows;

// Output ceil(rows / f) x ceil(cols / f). A dst that shares its data pointer
// with src gets a new buffer (the caller's header follows it), so the job never
// writes over its input; any other dst is reused when it already has the size
// and type, and created otherwise.
template <class Rows>
class BoxDownJob final : public PipelineJob {
 public:
  BoxDownJob(const cv::Mat& src, cv::Mat& dst);
  void process(int item) override;

 private:
  cv::Mat src;
  cv::Mat dst;
};

extern template class BoxDownJob<BoxDown2x2LumaRows>;
extern template class BoxDownJob<BoxDown4x4LumaRows>;
extern template class BoxDownJob<BoxDown2x2F32Rows>;
extern template class BoxDownJob<BoxDown4x4F32Rows>;
extern template class BoxDownJob<BoxDown2x2VURows>;
extern template class BoxDownJob<BoxDown4x4VURows>;

using BoxDown2x2Job = BoxDownJob<BoxDown2x2LumaRows>;      // CV_8UC1 -> CV_8UC1
using BoxDown4x4Job = BoxDownJob<BoxDown4x4LumaRows>;      // CV_8UC1 -> CV_8UC1
using BoxDown2x2ToF32Job = BoxDownJob<BoxDown2x2F32Rows>;  // CV_8UC1 -> CV_32FC1
using BoxDown4x4ToF32Job = BoxDownJob<BoxDown4x4F32Rows>;  // CV_8UC1 -> CV_32FC1
using BoxDown2x2VUJob = BoxDownJob<BoxDown2x2VURows>;      // CV_8UC2 -> CV_8UC2
using BoxDown4x4VUJob = BoxDownJob<BoxDown4x4VURows>;      // CV_8UC2 -> CV_8UC2

}  // namespace zr
