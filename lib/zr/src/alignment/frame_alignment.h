// Alignment of one burst frame onto the reference frame: motion estimation,
// two plausibility checks around a full-resolution refinement, and the NV21
// warp into the reference's geometry.
#pragma once

#include <opencv2/core.hpp>

namespace zr {

// Warps the current NV21 frame (curY CV_8UC1, curVU CV_8UC2 at half size) onto
// the reference luma refY and returns 1, writing to rect (x, y, width, height)
// the part of the output covered by warped pixels; (0, 0, 0, 0) when none is.
// Without an acceptable homography, and for a reference of another size than
// the current frame, copies the current frame and returns 0 with the whole
// frame as rect. The outputs are written in every case and must not share
// memory with the current frame.
int alignFrameToReference(const cv::Mat& refY, const cv::Mat& curY, const cv::Mat& curVU, cv::Mat& outY,
                          cv::Mat& outVU, int* rect);

// True when H (3 x 3) moves no corner of a size.width x size.height frame by
// limit percent of its larger side or more. An empty H, a frame without
// pixels and a corner mapped to a position that is not a number fail.
bool isHomographyPlausible(const cv::Mat& H, cv::Size size, double limit);

// The axis-aligned box inside the corners of rect (inclusive) mapped through H,
// or through its inverse when invert is 1; an identity H over a W x H rect
// gives (0, 0, W - 1, H - 1). An empty or singular H, a (inverted) matrix with
// an entry that is not finite, or a corner mapped to a position that is not a
// number gives rect unchanged. Mapped coordinates are
// clamped to +-2^30 so that the box stays representable.
cv::Rect computeWarpedValidRect(cv::Rect rect, const cv::Mat& H, int invert);

}  // namespace zr
