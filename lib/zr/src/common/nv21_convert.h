// NV21 <-> RGBA conversion: row kernels and the pool-parallel plane conversions.
#pragma once

#include <cstdint>

#include <opencv2/core.hpp>

namespace zr {

// n pixels; when n is odd the last pixel takes the row's last (V, U) pair. A
// row of one pixel has no pair and is not written.
void convertRowNV21ToRGBA(const uint8_t* y, const uint8_t* vu, uint32_t n, uint8_t* rgba);
void convertRowNV21ToRGBAScalar(const uint8_t* y, const uint8_t* vu, uint32_t n, uint8_t* rgba);
void convertRowRGBAToY(const uint8_t* rgba, uint32_t n, uint8_t* y);
void convertRowRGBAToYScalar(const uint8_t* rgba, uint32_t n, uint8_t* y);
// n / 2 (V, U) pairs, each from pixel 2j of the row.
void convertRowRGBAToVUScalar(const uint8_t* rgba, uint32_t n, uint8_t* vu);
// An even row in one pass: its luma (as convertRowRGBAToY) and its n / 2 (V, U)
// pairs (as convertRowRGBAToVUScalar).
void convertRowRGBAToYVU(const uint8_t* rgba, uint32_t n, uint8_t* y, uint8_t* vu);

// With an odd height the last luma row takes the last chroma row. A frame 1
// pixel wide or high has no chroma and is not written.
void convertNV21ToRGBA(const cv::Mat& srcY, const cv::Mat& srcVU, cv::Mat& dst);
// Every luma row; chroma from the height / 2 row pairs, so an odd last row adds
// none.
void convertRGBAToNV21(const cv::Mat& src, cv::Mat& dstY, cv::Mat& dstVU);

}  // namespace zr
