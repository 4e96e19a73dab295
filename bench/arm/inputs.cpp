/*
 * Makes deterministic test images: the noise generator restarts on each row from the row number
 * and the seed, so equal arguments give equal pixels.
 */
#include <opencv2/core.hpp>

#include "stages.h"

namespace zr::armbench {

std::string sizeText(cv::Size size) {
  return std::to_string(size.width) + "x" + std::to_string(size.height);
}

cv::Mat patternPlane(cv::Size size, int type, uint32_t seed, bool dim) {
  cv::Mat m(size, type);
  const int channels = m.channels();
  const bool chroma = channels == 2;
  for (int y = 0; y < m.rows; ++y) {
    uint8_t* row = m.ptr<uint8_t>(y);
    uint32_t h = (static_cast<uint32_t>(y) * 0x9E3779B1u) ^ (seed * 0x85EBCA77u);
    for (int x = 0; x < m.cols; ++x) {
      // Blocks of 32 pixels with a gradient across the frame.
      const int block = ((x >> 5) ^ (y >> 5)) & 7;
      const int level = dim ? 16 + 8 * block + 40 * x / m.cols : 32 * block + 24;
      for (int c = 0; c < channels; ++c) {
        h = h * 1664525u + 1013904223u;
        const int noise = static_cast<int>(h >> 28) - 8;
        const int v =
            chroma ? 128 + 6 * (block - 4) * (c ? -1 : 1) + noise : level + noise + 13 * c;
        // Before noise of -8 .. 7, dim levels span 16 .. 111 and bright ones 24 .. 248; channel
        // offsets can then pass 255 (248 + 7 + 13 = 268), so the value is clamped.
        row[channels * x + c] = static_cast<uint8_t>(std::min(255, std::max(0, v)));
      }
    }
  }
  return m;
}

}  // namespace zr::armbench
