// Tracking a small patch of one image into another by zero-mean normalised
// cross-correlation, near a predicted position.
#pragma once

#include <cstdint>

#include <opencv2/core.hpp>

namespace zr {

// Finds the patchSize patch centred on srcPoint of src in the searchSize window
// centred on dstGuess of dst (both 8-bit single-channel). On success writes the
// integer centres of the patch and of its best match and returns true; returns
// false (outputs untouched) when the patch leaves src, the window clipped to dst
// is smaller than the patch, the patch is flat, a position is not finite, or no
// candidate reaches minScore. An 8x8 patch in a square window of even side up
// to 18 is searched with dst's row stride as its width: rows no longer than
// the window are refused.
bool trackCorner(const cv::Mat& src, const cv::Mat& dst, cv::Point2f srcPoint, cv::Point2f dstGuess,
                 cv::Point2f& srcOut, cv::Point2f& dstOut, cv::Size patchSize, cv::Size searchSize,
                 double minScore);

// Result codes of trackPatchNcc8x8.
enum NccResult : int32_t {
  kNccMatched = 0,
  kNccRangeTooLarge = 1,
  kNccOutsideImage = 2,
  kNccNoMatch = 3,
  kNccBadArgument = 6,
};

// Exhaustive search of the 8x8 patch (64 packed bytes) over the candidates
// (x + dx, y + dy), |dx|, |dy| <= range / 2, of the image whose top-left pixel
// is `image`; stride is also taken as the image width. Writes the best
// position and its score round(128 * correlation); outputs are zeroed for
// codes 1 to 3 and untouched for code 6.
int32_t trackPatchNcc8x8(const uint8_t* patch, const uint8_t* image, uint16_t stride,
                         uint16_t height, uint32_t x, uint32_t y, uint32_t range, uint16_t* outX,
                         uint16_t* outY, int32_t* score);

// Sum and square-sum integral tables ((height + 1) x (width + 1) entries, zero
// first row and column; strides in bytes) of the width x height region whose
// top-left pixel is (x0, y0). Returns 0.
int32_t buildIntegralTables(const uint8_t* image, uint32_t stride, uint32_t x0, uint32_t y0,
                            uint32_t width, uint32_t height, int32_t* sums, uint32_t sumsStride,
                            int32_t* squares, uint32_t squaresStride);

void patchSums8x8(const uint8_t* patch, uint16_t* sum, uint32_t* sumOfSquares);
void patchSums8x8Scalar(const uint8_t* patch, uint16_t* sum, uint32_t* sumOfSquares);

// out[k] = dot product of the patch with the 8x8 window of rows yc-4..yc+3 and
// columns x0+k-4..x0+k+3, k < n. Reads no pixel outside those windows. Does
// nothing when a pointer, the stride or the height is 0.
void correlatePatchRow8x8(const uint8_t* patch, const uint8_t* image, uint32_t stride,
                          uint32_t height, uint32_t x0, uint32_t yc, uint32_t n, int32_t* out);
void correlatePatchRow8x8Scalar(const uint8_t* patch, const uint8_t* image, uint32_t stride,
                                uint32_t height, uint32_t x0, uint32_t yc, uint32_t n,
                                int32_t* out);

}  // namespace zr
