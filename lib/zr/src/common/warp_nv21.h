// Perspective warp of an NV21 frame: bilinear luma, nearest-neighbour chroma.
#pragma once

#include <cstdint>

#include <opencv2/core.hpp>

namespace zr {

// homography: continuous 3x3 CV_32F, mapping output positions to source positions.
// dsize (0, 0) means the size of srcY. An empty srcVU leaves dstVU untouched.
void warpPerspectiveNV21(cv::InputArray srcY, cv::InputArray srcVU, cv::OutputArray dstY,
                         cv::OutputArray dstVU, cv::Mat homography, const cv::Size& dsize);

// One output luma row y of dstCols pixels.
void warpRowGray(const uint8_t* src, int srcCols, int srcRows, int srcStride, const float* h,
                 int dstCols, int y, uint8_t* dst);
// One output chroma row y of dstCols (V, U) pairs; srcCols counts pairs.
void warpRowVU(const uint8_t* src, int srcCols, int srcRows, int srcStride, const float* h,
               int dstCols, int y, uint8_t* dst, uint8_t fill);

}  // namespace zr
