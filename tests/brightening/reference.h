// Plain whole-image references of the engine's stages, written from their
// definitions with scalar loops (no kernel of the library is called).
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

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

// The four tone tables: toneCurveTable, logCurveTable, chromaGainTable, toneRampTable.
struct ToneCurves {
  const uint8_t *t1, *t2, *t3, *t4;
};

// The final stages of one frame, pixel by pixel. Luma pixel (y, x) and chroma
// byte (r, x) take the map bytes of block row y / 8 (r / 4) and column x / 8;
// the odd last luma row of an odd height is brightened like the rows above it.
// Without a second frame: the tone-only stage (toneStageFlag 0); with one, tone
// and blend. The second frame is blended in with weight R: (R x (second - v) + 128) >> 8.
inline void toneFrame(const cv::Mat& inY, const cv::Mat& inUV, const ToneCurves& t,
                      const cv::Mat& toneMap, cv::Mat& outY, cv::Mat& outUV,
                      const cv::Mat* secY = nullptr, const cv::Mat* secUV = nullptr,
                      const cv::Mat* blendWeights = nullptr) {
  const auto rampCurve = segmentCurve(t.t4), gainCurve = segmentCurve(t.t3);
  const auto mixIn = [&](const cv::Mat* second, int y, int x, int b, uint8_t v) {
    return second ? blend(second->ptr<uint8_t>(y)[x], v, blendWeights->at<uint8_t>(b, x >> 3)) : v;
  };
  for (int y = 0; y < inY.rows; ++y) {
    for (int x = 0; x < inY.cols; ++x) {
      const int w = rampCurve[toneMap.at<uint8_t>(y / 8, x >> 3)];
      outY.at<uint8_t>(y, x) = mixIn(secY, y, x, y / 8, curveFamily(t.t1, t.t2, w, inY.at<uint8_t>(y, x)));
    }
  }
  for (int r = 0; r < inUV.rows; ++r) {
    for (int x = 0; x < 2 * inUV.cols; ++x) {
      const int8_t g = static_cast<int8_t>(gainCurve[rampCurve[toneMap.at<uint8_t>(r / 4, x >> 3)]]);
      outUV.ptr<uint8_t>(r)[x] = mixIn(secUV, r, x, r / 4, scaleAroundMid(inUV.ptr<uint8_t>(r)[x], g));
    }
  }
}

// The blend-only final stage.
inline void blendFrame(const cv::Mat& inY, const cv::Mat& inUV, const cv::Mat& secY,
                       const cv::Mat& secUV, const cv::Mat& blendWeights, cv::Mat& outY,
                       cv::Mat& outUV) {
  for (int y = 0; y < inY.rows; ++y)
    for (int x = 0; x < inY.cols; ++x)
      outY.at<uint8_t>(y, x) = blend(secY.at<uint8_t>(y, x), inY.at<uint8_t>(y, x),
                                     blendWeights.at<uint8_t>(y / 8, x >> 3));
  for (int r = 0; r < inUV.rows; ++r)
    for (int x = 0; x < 2 * inUV.cols; ++x)
      outUV.ptr<uint8_t>(r)[x] = blend(secUV.ptr<uint8_t>(r)[x], inUV.ptr<uint8_t>(r)[x],
                                       blendWeights.at<uint8_t>(r / 4, x >> 3));
}

// The tone mix of a level: curve B where the ramp of the tone map is 0, nearly
// curve A where it is 255.
inline cv::Mat toneMixRef(const cv::Mat& s, const uint8_t* a, const uint8_t* b, const uint8_t* w,
                          const cv::Mat& toneMap) {
  const auto ca = segmentCurve(a), cb = segmentCurve(b), cw = segmentCurve(w);
  cv::Mat out(s.size(), CV_8UC1);
  for (int y = 0; y < s.rows; ++y)
    for (int x = 0; x < s.cols; ++x) {
      const int v = s.at<uint8_t>(y, x);
      out.at<uint8_t>(y, x) = blend(ca[v], cb[v], cw[toneMap.at<uint8_t>(y, x)]);
    }
  return out;
}

// The engine's two smoothing kernels.
constexpr uint8_t kKernel5[5] = {16, 64, 96, 64, 16};
constexpr uint8_t kKernel3[3] = {64, 128, 64};

// The 5x5 smoothing of a level in quarter levels (0 .. 1020).
inline cv::Mat smooth5Ref(const cv::Mat& s) {
  cv::Mat out(s.size(), CV_16UC1);
  std::vector<int> v(s.cols);
  for (int y = 0; y < s.rows; ++y) {
    for (int x = 0; x < s.cols; ++x) {
      int sum = 0;
      for (int t = 0; t < 5; ++t) sum += kKernel5[t] * s.at<uint8_t>(mirrorIndex(y + t - 2, s.rows), x);
      v[x] = std::min((sum + 128) >> 8, 255);
    }
    for (int x = 0; x < s.cols; ++x) {
      int sum = 0;
      for (int t = 0; t < 5; ++t) sum += kKernel5[t] * v[mirrorIndex(x + t - 2, s.cols)];
      out.at<uint16_t>(y, x) = static_cast<uint16_t>(((sum & 0xFFFF) + 32) >> 6);
    }
  }
  return out;
}

// The change since the previous frame's smoothed level, through the blend curve,
// times the blend map.
inline cv::Mat weightsRef(const cv::Mat& smoothed, const cv::Mat& previous,
                          const cv::Mat& curveTable, const cv::Mat& blendMap) {
  const auto curve = segmentCurve(curveTable.ptr<uint8_t>());
  cv::Mat out(smoothed.size(), CV_8UC1);
  for (int y = 0; y < out.rows; ++y)
    for (int x = 0; x < out.cols; ++x) {
      const int change = std::min(255, std::abs(smoothed.at<uint16_t>(y, x) - previous.at<uint16_t>(y, x)));
      out.at<uint8_t>(y, x) = static_cast<uint8_t>((curve[change] * blendMap.at<uint8_t>(y, x)) >> 8);
    }
  return out;
}

// The 3x3 smoothing in place, row after row: the row above is already smoothed.
inline cv::Mat smoothInPlaceRef(cv::Mat p) {
  p = p.clone();
  std::vector<int> v(p.cols);
  for (int y = 0; y < p.rows; ++y) {
    for (int x = 0; x < p.cols; ++x) {
      v[x] = (kKernel3[0] * p.at<uint8_t>(mirrorIndex(y - 1, p.rows), x) + kKernel3[1] * p.at<uint8_t>(y, x) +
              kKernel3[2] * p.at<uint8_t>(mirrorIndex(y + 1, p.rows), x) + 128) >> 8;
    }
    for (int x = 0; x < p.cols; ++x) {
      p.at<uint8_t>(y, x) = static_cast<uint8_t>(
          (kKernel3[0] * v[mirrorIndex(x - 1, p.cols)] + kKernel3[1] * v[x] +
           kKernel3[2] * v[mirrorIndex(x + 1, p.cols)] + 128) >> 8);
    }
  }
  return p;
}

// The resampling steps of the pyramid and of the maps' way back up.
inline int ceilDiv(int a, int b) { return (a + b - 1) / b; }
inline uint8_t avg(int a, int b) { return static_cast<uint8_t>((a + b) >> 1); }

// Pairs of a row averaged; a missing right value is the one before its partner.
inline std::vector<uint8_t> pairAverage(const std::vector<uint8_t>& in, int n) {
  std::vector<uint8_t> out(n);
  for (int j = 0; j < n; ++j) out[j] = avg(in[2 * j], in[mirrorIndex(2 * j + 1, in.size())]);
  return out;
}

inline cv::Mat decimateAverageRef(const cv::Mat& s) {
  const int n4 = ceilDiv(s.cols, 4);
  cv::Mat out(ceilDiv(s.rows, 8), ceilDiv(s.cols, 8), CV_8UC1);
  for (int i = 0; i < out.rows; ++i) {
    int b = 8 * i + 4 < s.rows ? 8 * i + 4 : 8 * i - 4;
    b = std::clamp(b, 0, s.rows - 1);
    std::vector<uint8_t> a(n4);
    for (int x = 0; x < n4; ++x) a[x] = avg(s.at<uint8_t>(8 * i, 4 * x), s.at<uint8_t>(b, 4 * x));
    const auto row = pairAverage(a, out.cols);
    std::copy(row.begin(), row.end(), out.ptr<uint8_t>(i));
  }
  return out;
}

inline cv::Mat decimateRef(const cv::Mat& s, int f) {
  cv::Mat out(ceilDiv(s.rows, f), ceilDiv(s.cols, f), CV_8UC1);
  for (int i = 0; i < out.rows; ++i)
    for (int j = 0; j < out.cols; ++j) out.at<uint8_t>(i, j) = s.at<uint8_t>(f * i, f * j);
  return out;
}

inline cv::Mat halveRef(const cv::Mat& s) {
  cv::Mat out(ceilDiv(s.rows, 2), ceilDiv(s.cols, 2), CV_8UC1);
  for (int i = 0; i < out.rows; ++i) {
    std::vector<uint8_t> a(s.cols);
    for (int x = 0; x < s.cols; ++x)
      a[x] = avg(s.at<uint8_t>(2 * i, x), s.at<uint8_t>(mirrorIndex(2 * i + 1, s.rows), x));
    const auto row = pairAverage(a, out.cols);
    std::copy(row.begin(), row.end(), out.ptr<uint8_t>(i));
  }
  return out;
}

inline std::vector<uint8_t> upsample(const uint8_t* in, int n) {
  const int m = ceilDiv(n, 2);
  std::vector<uint8_t> out(n);
  for (int x = 0; x < n; ++x) {
    out[x] = x % 2 == 0 ? in[x / 2] : avg(in[x / 2], in[mirrorIndex(x / 2 + 1, m)]);
  }
  return out;
}

inline cv::Mat upscaleRef(const cv::Mat& s, cv::Size target) {
  cv::Mat out(target, CV_8UC1);
  for (int y = 0; y < target.height; ++y) {
    std::vector<uint8_t> a(s.cols);
    for (int x = 0; x < s.cols; ++x) {
      a[x] = y % 2 == 0 ? s.at<uint8_t>(y / 2, x)
                        : avg(s.at<uint8_t>(y / 2, x), s.at<uint8_t>(mirrorIndex(y / 2 + 1, s.rows), x));
    }
    const auto row = upsample(a.data(), target.width);
    std::copy(row.begin(), row.end(), out.ptr<uint8_t>(y));
  }
  return out;
}

}  // namespace zr::test
