// Small helpers for the images that jobs and primitives create.
#pragma once

#include <opencv2/core.hpp>

namespace zr {

// ceil(x / f) for x >= 0.
constexpr int ceilDiv(int x, int f) { return (x + f - 1) / f; }

// Leaves m as it is when it is already 2-dimensional, of that size and type and
// has data; creates it so otherwise.
inline void ensureMat(cv::Mat& m, cv::Size size, int type) {
  if (!(m.dims == 2 && m.size() == size && m.type() == type && m.data)) m.create(size, type);
}

}  // namespace zr
