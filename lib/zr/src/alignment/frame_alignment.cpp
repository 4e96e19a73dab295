/*
 * Warps one NV21 frame onto a reference luma plane, or copies it when no acceptable homography is
 * found, and reports which part of the output the frame covers. The motion estimate must pass a
 * corner-displacement check and an inlier count, is then refined in place and checked again. The
 * surviving matrix drives both the warp and the covered rectangle, while an empty matrix is the
 * one signal that selects the copy. No state is kept between calls.
 */
#include "alignment/frame_alignment.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "alignment/motion_estimation.h"
#include "alignment/ransac_homography.h"
#include "common/warp_nv21.h"

namespace zr {

namespace {

constexpr int kMinCellSide = 10;
constexpr int kFastThreshold = 30;
constexpr double kInlierThreshold = 0.5;  // squared pixels of the finest level
constexpr double kPlausibleLimit = 10.0;  // percent of the larger side
constexpr size_t kMinInliersToRefine = 20;

// The refined homography, or an empty matrix when none is acceptable; an
// unrefined estimate is never used.
cv::Mat acceptedHomography(const cv::Mat& refY, const cv::Mat& curY) {
  std::vector<cv::Mat> refPyramid, curPyramid;
  std::vector<cv::Point2f> inliers;
  cv::Mat H = estimateFrameMotion(refY, curY, refPyramid, curPyramid, inliers, kMinCellSide, kFastThreshold,
                                  kInlierThreshold);
  const cv::Size size = refY.size();
  if (!isHomographyPlausible(H, size, kPlausibleLimit) || inliers.size() < kMinInliersToRefine) return cv::Mat();
  // Refinement starts from H and overwrites it, so a wild or thinly supported estimate has to be
  // dropped before this call, and the result needs a plausibility check of its own.
  refineHomography(refY, curY, H, inliers, H);
  return isHomographyPlausible(H, size, kPlausibleLimit) ? H : cv::Mat();
}

}  // namespace

int alignFrameToReference(const cv::Mat& refY, const cv::Mat& curY, const cv::Mat& curVU, cv::Mat& outY,
                          cv::Mat& outVU, int* rect) {
  const cv::Rect frame(0, 0, curY.cols, curY.rows);
  const cv::Mat H = acceptedHomography(refY, curY);
  cv::Rect valid = frame;
  if (!H.empty()) {
    cv::Mat H32;
    H.convertTo(H32, CV_32F);
    warpPerspectiveNV21(curY, curVU, outY, outVU, H32, cv::Size(0, 0));
    // H maps reference positions to current ones, so its inverse carries the current frame's
    // outline into output coordinates; the intersection then cuts off what lies outside the
    // output.
    valid = computeWarpedValidRect(frame, H, 1) & frame;
    if (valid.width <= 0 || valid.height <= 0) valid = cv::Rect();
  } else {
    curY.copyTo(outY);
    curVU.copyTo(outVU);
  }
  rect[0] = valid.x;
  rect[1] = valid.y;
  rect[2] = valid.width;
  rect[3] = valid.height;
  return H.empty() ? 0 : 1;
}

bool isHomographyPlausible(const cv::Mat& H, cv::Size size, double limit) {
  if (H.empty()) return false;
  const float largerSide = static_cast<float>(std::max(size.width, size.height));
  if (!(largerSide > 0.0f)) return false;
  const float w = static_cast<float>(size.width), h = static_cast<float>(size.height);
  const std::vector<cv::Point2f> corners = {{0.0f, 0.0f}, {w, 0.0f}, {w, h}, {0.0f, h}};
  std::vector<cv::Point2f> mapped;
  cv::perspectiveTransform(corners, mapped, H);
  double largest = 0.0;
  for (size_t i = 0; i < corners.size(); ++i) {
    const double dx = mapped[i].x - corners[i].x, dy = mapped[i].y - corners[i].y;
    const double displacement = std::sqrt(dx * dx + dy * dy);
    // A corner sent nowhere is no small displacement.
    if (std::isnan(displacement)) return false;
    largest = std::max(largest, displacement);
  }
  // For a 4000 x 3000 frame and a limit of 10, a corner moved by 300 pixels gives 7.5 and passes,
  // while 400 gives 10 and fails. An infinite displacement fails here as well.
  return largest / static_cast<double>(largerSide) * 100.0 < limit;
}

namespace {

constexpr double kCoordinateLimit = 1 << 30;

// Truncates towards zero after clamping. The upper bound is one below 2^30 so that the widest
// possible difference of two results, 2^31 - 1, still fits an int. Callers must rule out NaN
// first, since the clamp lets it through.
int toInt(float v) {
  return static_cast<int>(std::clamp(static_cast<double>(v), -kCoordinateLimit, kCoordinateLimit - 1.0));
}

}  // namespace

cv::Rect computeWarpedValidRect(cv::Rect rect, const cv::Mat& H, int invert) {
  if (H.empty()) return rect;
  cv::Mat M = H.clone();
  if (invert == 1 && cv::invert(H, M, cv::DECOMP_LU) == 0) return rect;
  // A matrix that is not finite maps nothing, though OpenCV sends points
  // whose w is not a number to (0, 0).
  if (!cv::checkRange(M)) return rect;

  const float x0 = static_cast<float>(rect.x), y0 = static_cast<float>(rect.y);
  const float x1 = static_cast<float>(rect.x + rect.width - 1), y1 = static_cast<float>(rect.y + rect.height - 1);
  const std::vector<cv::Point2f> corners = {{x0, y0}, {x1, y0}, {x0, y1}, {x1, y1}};
  std::vector<cv::Point2f> p;
  cv::perspectiveTransform(corners, p, M);
  // Overflowing products could still give corners that no int can hold.
  for (const cv::Point2f& q : p)
    if (std::isnan(q.x) || std::isnan(q.y)) return rect;
  const cv::Point2f &topLeft = p[0], &topRight = p[1], &bottomLeft = p[2], &bottomRight = p[3];

  // Takes the inner edge of each side: corners (2, 1), (101, 3), (0, 50), (99, 52) give left 2,
  // right 99, top 3, bottom 50, hence the box (2, 3, 97, 47).
  const int left = toInt(std::max(topLeft.x, bottomLeft.x));
  const int right = toInt(std::min(topRight.x, bottomRight.x));
  const int top = toInt(std::max(topLeft.y, topRight.y));
  const int bottom = toInt(std::min(bottomLeft.y, bottomRight.y));
  // A mirroring H can put left beyond right or top beyond bottom; ordering each pair keeps width
  // and height from going negative.
  const int x = std::min(left, right), y = std::min(top, bottom);
  return cv::Rect(x, y, std::max(left, right) - x, std::max(top, bottom) - y);
}

}  // namespace zr
