#include "alignment/motion_estimation.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include <opencv2/video/tracking.hpp>

#include "alignment/grid_corners.h"
#include "alignment/pyramid_jobs.h"
#include "alignment/ransac_homography.h"

namespace zr {

int pyramidScale(int shorterSide) {
  if (shorterSide <= 300) return 1;
  return shorterSide >= 1200 ? 4 : 2;
}

cv::Mat scaleHomography(const cv::Mat& H, double s) {
  if (H.empty()) return cv::Mat();
  cv::Mat scaled = H.clone();
  scaled.at<double>(0, 2) *= s;
  scaled.at<double>(1, 2) *= s;
  scaled.at<double>(2, 0) /= s;
  scaled.at<double>(2, 1) /= s;
  return scaled;
}

namespace {

// The median bin of d added to its truncated minimum. The bins are kept as
// whole-number doubles and selected rather than counted in a histogram as wide
// as the range, so any finite displacement is safe; the last bin takes the
// values whose f32 offset rounds up past it.
double medianOfAxis(const std::vector<float>& d, std::vector<double>& bins) {
  const auto [lo, hi] = std::minmax_element(d.begin(), d.end());
  const double minV = std::trunc(*lo);
  const double lastBin = std::trunc(*hi) - minV;
  bins.resize(d.size());
  for (size_t i = 0; i < d.size(); ++i) {
    const float offset = d[i] - static_cast<float>(minV);
    bins[i] = offset > 0.0f ? std::min(std::trunc(static_cast<double>(offset)), lastBin) : 0.0;
  }
  // The first bin whose running count reaches k is the k-th smallest bin.
  const size_t k = d.size() / 2;
  if (k == 0) return minV;
  std::nth_element(bins.begin(), bins.begin() + static_cast<std::ptrdiff_t>(k - 1), bins.end());
  return minV + bins[k - 1];
}

}  // namespace

cv::Mat medianTranslation(const std::vector<cv::Point2f>& A, const std::vector<cv::Point2f>& B) {
  std::vector<float> dx, dy;
  dx.reserve(A.size());
  dy.reserve(A.size());
  for (size_t i = 0; i < A.size(); ++i) {
    const cv::Point2f d = B[i] - A[i];
    if (!std::isfinite(d.x) || !std::isfinite(d.y)) continue;
    dx.push_back(d.x);
    dy.push_back(d.y);
  }
  if (dx.empty()) return cv::Mat();
  std::vector<double> bins;
  cv::Mat T = cv::Mat::eye(3, 3, CV_64F);
  T.at<double>(0, 2) = medianOfAxis(dx, bins);
  T.at<double>(1, 2) = medianOfAxis(dy, bins);
  return T;
}

namespace {

// Level 0 of both pyramids and table 0, then levels 1 to 3 behind it.
void buildPyramids(const cv::Mat& ref, const cv::Mat& cur, int s, std::vector<cv::Mat>& refPyramid,
                   std::vector<cv::Mat>& curPyramid, std::vector<cv::Mat>& tables) {
  std::unique_ptr<PipelineJob> first;
  if (s == 1) {
    refPyramid[0] = ref;
    curPyramid[0] = cur;
    first = std::make_unique<LevelHistogramJob>(ref, tables[0]);
  } else if (s == 2) {
    first = std::make_unique<PyramidDown2x2Job>(nullptr, ref, cur, refPyramid[0], curPyramid[0], tables[0]);
  } else {
    first = std::make_unique<PyramidDown4x4Job>(nullptr, ref, cur, refPyramid[0], curPyramid[0], tables[0]);
  }
  runPyramidJobs(first.get(), refPyramid, curPyramid, tables);
}

// H with the row (0, 0, 1) appended to a 2 x 3 affine M.
cv::Mat affineToHomography(const cv::Mat& M) {
  cv::Mat H = cv::Mat::eye(3, 3, CV_64F);
  M.convertTo(H(cv::Rect(0, 0, 3, 2)), CV_64F);
  return H;
}

cv::Mat partialAffine(const std::vector<cv::Point2f>& A, const std::vector<cv::Point2f>& B) {
  // Deprecated in OpenCV 4 in favour of calib3d, which the library does not link.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  return cv::estimateRigidTransform(A, B, false);
#pragma GCC diagnostic pop
}

}  // namespace

cv::Mat estimateFrameMotion(const cv::Mat& ref, const cv::Mat& cur, std::vector<cv::Mat>& refPyramid,
                            std::vector<cv::Mat>& curPyramid, std::vector<cv::Point2f>& inliers, int minCellSide,
                            int fastThreshold, double inlierThreshold) {
  refPyramid.resize(4);
  curPyramid.resize(4);
  // The pyramid jobs read the current frame with the reference's rows.
  if (ref.size() != cur.size()) return cv::Mat();
  const int s = pyramidScale(std::min(ref.rows, ref.cols));
  // Level 3 is (level 0 / 2) / 4: level 0 needs 8 rows and columns for it.
  if (ref.rows / s < 8 || ref.cols / s < 8) return cv::Mat();
  // Level 0 may still be a header of an earlier call's frame, which a shrink
  // must not write into.
  refPyramid[0].release();
  curPyramid[0].release();

  std::vector<cv::Mat> tables(4);
  buildPyramids(ref, cur, s, refPyramid, curPyramid, tables);

  cv::Mat H = cv::Mat::eye(3, 3, CV_64F);
  std::vector<cv::Point2f> A, B;
  cv::Mat mask;
  for (int k = 3; k >= 0; --k) {
    detectAndTrackCorners(refPyramid[k], curPyramid[k], tables[k], H, minCellSide, fastThreshold, A, B,
                          cv::Size(8, 8), cv::Size(18, 18), 0.5);
    if (k >= 2) {
      const cv::Mat T = medianTranslation(A, B);
      if (!T.empty()) H = T;
    } else if (k == 1) {
      if (A.size() >= 3) {
        const cv::Mat M = partialAffine(A, B);
        if (!M.empty()) H = affineToHomography(M);
      }
    } else {
      H = ransacHomography(A, B, mask, inlierThreshold);
    }
    if (k > 0) H = scaleHomography(H, 2.0);
  }
  if (H.empty()) return cv::Mat();

  inliers.clear();
  const float scale = static_cast<float>(s);
  for (size_t i = 0; i < A.size(); ++i)
    if (mask.at<uint8_t>(static_cast<int>(i)) != 0) inliers.push_back(A[i] * scale);
  return scaleHomography(H, s);
}

}  // namespace zr
