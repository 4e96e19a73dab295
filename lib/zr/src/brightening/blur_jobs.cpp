/*
 * Each job does its whole work in onFinished, with process left empty: the base job blurs its
 * source into the output, and the derived one first maps the source through a table.
 */
#include "brightening/blur_jobs.h"

#include <opencv2/imgproc.hpp>

#include "brightening/job_output.h"

namespace zr {

GaussianBlurJob::GaussianBlurJob(const cv::Mat& source, float sigma, cv::Mat& output)
    : PipelineJob(1, 1, nullptr, 1), source(source), sigma(sigma) {
  // The parameter hides the member of the same name, hence the explicit this.
  this->output = createJobOutput(output, source.size(), CV_8UC1, {&this->source});
}

void GaussianBlurJob::blur(const cv::Mat& in) {
  // A zero kernel size lets OpenCV derive the kernel from sigma.
  cv::GaussianBlur(in, output, cv::Size(0, 0), sigma, sigma, cv::BORDER_DEFAULT);
}

void GaussianBlurJob::onFinished() { blur(source); }

CurveBlurJob::CurveBlurJob(const cv::Mat& source, const cv::Mat& table, float sigma,
                           cv::Mat& output)
    : GaussianBlurJob(source, sigma, output), table(table), mapped(source.size(), CV_8UC1) {}

void CurveBlurJob::onFinished() {
  // The mapping goes to a separate buffer, so the source plane keeps its values.
  cv::LUT(source, table, mapped);
  blur(mapped);
}

}  // namespace zr
