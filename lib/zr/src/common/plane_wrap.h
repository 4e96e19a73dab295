// cv::Mat headers over caller-owned planes: nothing is copied.
#pragma once

#include <cstdint>

#include <opencv2/core.hpp>

namespace zr {

// rows x cols of type over data with a row stride in bytes; 0 means packed rows
// (OpenCV's automatic step). A null data pointer with a non-empty size fails
// OpenCV's own check, which ends the process through the fatal error callback.
inline cv::Mat wrapPlane(uint32_t rows, uint32_t cols, int type, const void* data,
                         uint32_t stride) {
  return cv::Mat(static_cast<int>(rows), static_cast<int>(cols), type, const_cast<void*>(data),
                 stride == 0 ? static_cast<size_t>(cv::Mat::AUTO_STEP) : static_cast<size_t>(stride));
}

}  // namespace zr
