#include "alignment/motion_estimation.h"

#include <algorithm>
#include <cmath>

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

}  // namespace zr
