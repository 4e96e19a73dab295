// Plain whole-image references of the engine's stages, written from their
// definitions with scalar loops (no kernel of the library is called).
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>

#include <opencv2/core.hpp>

namespace zr::test {

// A neighbour index mirrored about the edge without repeating it, then clamped
// into planes too small for the mirror.
inline int mirrorIndex(int i, int n) {
  if (i < 0) {
    i = -i;
  } else if (i >= n) {
    i = 2 * n - 2 - i;
  }
  return std::clamp(i, 0, n - 1);
}

// A 256-entry curve as its 32-segment form maps it: base 8k, slope (d x 8/7) rounded
// half away from zero, clamped; (8 base + slope f + 4) >> 3 saturated.
inline std::array<uint8_t, 256> segmentCurve(const uint8_t* table) {
  std::array<uint8_t, 256> map{};
  for (int v = 0; v < 256; ++v) {
    const int k = v >> 3, f = v & 7;
    const float d = (table[8 * k + 7] - table[8 * k]) * 8.0f / 7.0f;
    const float r = static_cast<float>(d > 0 ? d + 0.5 : d - 0.5);
    const int slope = r > 127.0f ? 127 : static_cast<int>(std::max(r, -128.0f));
    map[v] = static_cast<uint8_t>(std::clamp((8 * table[8 * k] + slope * f + 4) >> 3, 0, 255));
  }
  return map;
}

// Record w of the curve family of a (weight w) and b (weight 255 - w), applied to v.
inline uint8_t curveFamily(const uint8_t* a, const uint8_t* b, int w, int v) {
  const int k = v >> 3, f = v & 7;
  const int s = (a[8 * k] * w + b[8 * k] * (255 - w)) >> 8;
  const int e = (a[8 * k + 7] * w + b[8 * k + 7] * (255 - w)) >> 8;
  const int slope = std::clamp((73 * (e - s)) >> 6, -128, 127);
  return static_cast<uint8_t>(s + ((slope * f + 4) >> 3));
}

inline uint8_t scaleAroundMid(int v, int8_t gain) {
  return static_cast<uint8_t>(128 + std::clamp(((v - 128) * gain + 16) >> 5, -128, 127));
}

inline uint8_t blend(int a, int b, int w) { return static_cast<uint8_t>(b + ((w * (a - b) + 128) >> 8)); }

// The tone-only final stage (toneStageFlag 0) of one frame.
inline void toneFrame(const cv::Mat& inY, const cv::Mat& inUV, const uint8_t* t1,
                      const uint8_t* t2, const uint8_t* t3, const uint8_t* t4,
                      const cv::Mat& toneMap, cv::Mat& outY, cv::Mat& outUV) {
  const auto rampCurve = segmentCurve(t4), gainCurve = segmentCurve(t3);
  for (int b = 0; b < toneMap.rows; ++b) {
    const int c1 = std::min(4 * b + 4, inUV.rows);
    for (int y = 8 * b; y < 2 * c1; ++y) {
      for (int x = 0; x < inY.cols; ++x) {
        const int w = rampCurve[toneMap.at<uint8_t>(b, x >> 3)];
        outY.at<uint8_t>(y, x) = curveFamily(t1, t2, w, inY.at<uint8_t>(y, x));
      }
    }
    for (int r = 4 * b; r < c1; ++r) {
      for (int x = 0; x < 2 * inUV.cols; ++x) {
        const int8_t g = static_cast<int8_t>(gainCurve[rampCurve[toneMap.at<uint8_t>(b, x >> 3)]]);
        outUV.ptr<uint8_t>(r)[x] = scaleAroundMid(inUV.ptr<uint8_t>(r)[x], g);
      }
    }
  }
}

}  // namespace zr::test
