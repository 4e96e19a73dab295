// Robust homography estimation from tracked point pairs, and its refinement
// on the full-resolution frames. Homographies map a reference position to the
// current frame's position. Both run on the calling thread.
#pragma once

#include <cstdint>
#include <vector>

#include <opencv2/core.hpp>

namespace zr {

// The number sequence of OpenCV's cv::RNG from its default state.
class SampleRng {
 public:
  uint32_t next() {
    state = (state & 0xFFFFFFFFu) * 4164903690u + (state >> 32);
    return static_cast<uint32_t>(state);
  }
  // next() mod m; 0 without a step when m is 0.
  uint32_t below(uint32_t m) { return m == 0 ? 0 : next() % m; }

 private:
  uint64_t state = 0xFFFFFFFFu;
};

// Swaps four randomly drawn entries of the permutation's n (>= 4) to its front.
void drawSample(SampleRng& rng, uint16_t* permutation, uint32_t n);

// The homography most pairs (A[i], B[i]) agree with (squared reprojection
// distance below threshold, in pixels^2), refitted on its inliers, as 3x3
// CV_64F; mask becomes n x 1 CV_8U, 1 at the inliers. Empty, with the mask
// untouched, for n <= 3 or more pairs than 16-bit point numbers can address
// (65536); empty with an all-zero mask when every sample was degenerate. The
// same input always gives the same result.
cv::Mat ransacHomography(const std::vector<cv::Point2f>& A, const std::vector<cv::Point2f>& B,
                         cv::Mat& mask, double threshold);

// Refines H on the full-resolution luma planes (CV_8UC1): moves each reference
// position onto the strongest corner within 2 pixels (dropping positions
// without one, near the border or outside the image), predicts it in the
// current plane through H, tracks it there (8x8 patch, 18x18 window,
// correlation 0.5) and fits all tracked pairs by least squares, without
// outlier rejection. result (3x3 CV_64F) may be H. Fewer than 4 tracked pairs
// give the zero matrix.
void refineHomography(const cv::Mat& reference, const cv::Mat& current, const cv::Mat& H,
                      const std::vector<cv::Point2f>& points, cv::Mat& result);

}  // namespace zr
