// Perspective warp of an NV21 frame: bilinear luma, nearest-neighbour chroma.
#pragma once

#include <cstdint>

#include <opencv2/core.hpp>

namespace zr {

// homography: continuous 3x3 CV_32F (anything else fails an OpenCV assertion),
// mapping output positions to source positions. dsize (0, 0) means the size of
// srcY. An empty srcVU leaves dstVU untouched. The outputs must not share
// memory with the sources. Runs on the worker pool.
void warpPerspectiveNV21(cv::InputArray srcY, cv::InputArray srcVU, cv::OutputArray dstY,
                         cv::OutputArray dstVU, cv::Mat homography, const cv::Size& dsize);

// One output luma row y of dstCols pixels. Vector groups of 4 pixels take a
// Newton-refined reciprocal of W (from the 4-byte aligned output address on),
// the other pixels an exact division, so a coordinate may differ in its last
// bits from warpRowGrayScalar.
void warpRowGray(const uint8_t* src, int srcCols, int srcRows, int srcStride, const float* h,
                 int dstCols, int y, uint8_t* dst);
// The same row with an exact division for every pixel.
void warpRowGrayScalar(const uint8_t* src, int srcCols, int srcRows, int srcStride, const float* h,
                       int dstCols, int y, uint8_t* dst);
// One output chroma row y of dstCols (V, U) pairs; srcCols counts pairs. Vector
// groups of 4 pairs from the start of the row, as for warpRowGray.
void warpRowVU(const uint8_t* src, int srcCols, int srcRows, int srcStride, const float* h,
               int dstCols, int y, uint8_t* dst, uint8_t fill);
void warpRowVUScalar(const uint8_t* src, int srcCols, int srcRows, int srcStride, const float* h,
                     int dstCols, int y, uint8_t* dst, uint8_t fill);

}  // namespace zr
