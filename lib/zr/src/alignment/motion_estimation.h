// Motion between two luma planes: a homography that carries a position of the
// reference onto the position of the same scene point in the current frame,
// refined from the coarsest level of four-level pyramids to the finest.
#pragma once

#include <vector>

#include <opencv2/core.hpp>

namespace zr {

// Shrink factor s of pyramid level 0 for a reference whose shorter side is m:
// 1 up to 300 pixels, 4 from 1200, 2 between.
int pyramidScale(int shorterSide);

// The same mapping in coordinates multiplied by s: h02 and h12 times s, h20 and
// h21 divided by s. H is 3 x 3 CV_64F; an empty H gives an empty result.
cv::Mat scaleHomography(const cv::Mat& H, double s);

// The translation (3 x 3 CV_64F) by the whole-number median of the
// displacements B[i] - A[i], per axis: displacements are binned at their
// offset from the truncated smallest one, and the median is the first bin
// where the running count reaches n / 2. Pairs with a coordinate that is not
// finite carry no displacement and are left out; without any other pair the
// result is empty.
cv::Mat medianTranslation(const std::vector<cv::Point2f>& A, const std::vector<cv::Point2f>& B);

// The reference-to-current homography (3 x 3 CV_64F, full-resolution
// coordinates) of two CV_8UC1 planes, or an empty matrix. The pyramids are
// resized to four levels and filled; level 0 may be a header of the frame
// itself. inliers receives the full-resolution reference positions of the
// final RANSAC's inliers, and is left alone when no homography results. Planes
// of different sizes, or too small for four non-empty levels (level 0 under
// 8 x 8), give an empty matrix without building a pyramid.
cv::Mat estimateFrameMotion(const cv::Mat& ref, const cv::Mat& cur, std::vector<cv::Mat>& refPyramid,
                            std::vector<cv::Mat>& curPyramid, std::vector<cv::Point2f>& inliers, int minCellSide,
                            int fastThreshold, double inlierThreshold);

}  // namespace zr
