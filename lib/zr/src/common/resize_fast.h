// resizeFast: OpenCV's resize with an output depth, with exact 2x and 4x area
// shrinks of 8-bit luma and chroma done by box jobs of our own.
#pragma once

#include <opencv2/core.hpp>

namespace zr {

// dsize may be empty, then it is computed from fx and fy and written back;
// with fx <= 0 or NaN, or a scaled size that is NaN or does not fit an int,
// dst and dsize are left as they were. ddepth -1 keeps the source depth.
void resizeFast(const cv::Mat& src, cv::Mat& dst, cv::Size& dsize, double fx, double fy,
                int interpolation, int ddepth);

// Factor-2 and factor-4 luma box shrinks on the calling thread.
void runBoxDown2x2(const cv::Mat& src, cv::Mat& dst);
void runBoxDown4x4(const cv::Mat& src, cv::Mat& dst);

}  // namespace zr
