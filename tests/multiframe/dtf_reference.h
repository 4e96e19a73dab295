// A plain whole-image domain-transform filter written from its formulas: each
// of the eight tiles filtered on its own with integer loops, then each output
// pixel taken from the tile whose core holds it. The tests hold the filter's
// jobs and pipelines against it.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

#include <opencv2/core.hpp>

#include "common/segment_curve.h"

namespace zr::test {

// The weight curve 256 x 2^(-v / 256) (255 at 0) as 32 segments, as the
// filter's jobs receive it.
struct DtfCurveSegments {
  uint8_t base[32];
  int8_t slope[32];
  DtfCurveSegments() {
    uint8_t t[256];
    for (int i = 0; i < 256; ++i)
      t[i] = static_cast<uint8_t>(std::min(255.0f, std::nearbyint(std::exp2f(-i / 256.0f) * 256.0f)));
    buildSegmentCurve(t, base, slope);
  }
};

// The weight curve as its 32-segment form gives it.
inline std::array<uint8_t, 256> dtfWeightCurve() {
  const DtfCurveSegments c;
  std::array<uint8_t, 256> curve{};
  for (int v = 0; v < 256; ++v)
    curve[v] = static_cast<uint8_t>(
        std::clamp((8 * c.base[v >> 3] + c.slope[v >> 3] * (v & 7) + 4) >> 3, 0, 255));
  return curve;
}

struct DtfParams {
  double spatialSigma;
  double rangeSigma;
  int iterations;
};

struct RefExponents {
  int expH;
  int expR;
};

// c: sqrt(2) / (f ln 2) with f the first-iteration factor of n iterations.
inline double refExponentScale(int n) {
  const double f = std::pow(2.0, n - 1) * 1.7320507764816284 / std::sqrt(std::pow(4.0, n) - 1.0);
  return std::fabs(-1.4142135f / static_cast<float>(f)) / 0.6931471805599453;
}

inline RefExponents refExponents(const DtfParams& p) {
  const double c = refExponentScale(p.iterations);
  return {static_cast<int>(std::min(65535.0, std::nearbyint(256.0 * c / p.spatialSigma))),
          static_cast<int>(std::min(255.0, std::nearbyint(256.0 * c / p.rangeSigma)))};
}

// The weight of a guide difference d; noise < 0 for none, else the map value.
inline int refWeight(int d, int noise, RefExponents e, const std::array<uint8_t, 256>& curve) {
  int E;
  if (noise < 0) {
    E = std::min(e.expH + e.expR * d, 65535);
  } else {
    E = (std::min(e.expH + e.expR * d, 32767) * noise + 128) >> 8;
  }
  const int s = std::min(E >> 8, 10);
  const int t = curve[E & 255];
  return s == 0 ? t : (t + (1 << (s - 1))) >> s;
}

// One tile: values F (grey << 7), guide J and noise (or empty), rows x cols.
struct RefTile {
  int rows, cols;
  std::vector<int> F, J, noise;
  int& f(int y, int x) { return F[y * cols + x]; }
  int j(int y, int x) const { return J[y * cols + x]; }
  int v(int y, int x) const { return noise.empty() ? -1 : noise[y * cols + x]; }
};

inline int refStep(int prev, int cur, int w) { return cur + ((w * (prev - cur) + 128) >> 8); }

inline void refFilterTile(RefTile& t, const DtfParams& p) {
  const auto curve = dtfWeightCurve();
  const RefExponents e = refExponents(p);
  const int H = t.rows, W = t.cols;
  std::vector<int> wh(H * W, 0), wv(H * W, 0);  // to the right / below
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      if (x + 1 < W) wh[y * W + x] = refWeight(std::abs(t.j(y, x + 1) - t.j(y, x)), t.v(y, x), e, curve);
      if (y + 1 < H) wv[y * W + x] = refWeight(std::abs(t.j(y + 1, x) - t.j(y, x)), t.v(y, x), e, curve);
    }
  for (int it = 0; it < p.iterations; ++it) {
    if (it > 0) {
      for (int& w : wh) w = (w * w + 128) >> 8;
      for (int& w : wv) w = (w * w + 128) >> 8;
    }
    for (int y = 0; y < H; ++y) {
      for (int x = 1; x < W; ++x) t.f(y, x) = refStep(t.f(y, x - 1), t.f(y, x), wh[y * W + x - 1]);
      for (int x = W - 2; x >= 0; --x) t.f(y, x) = refStep(t.f(y, x + 1), t.f(y, x), wh[y * W + x]);
    }
    for (int x = 0; x < W; ++x) {
      for (int y = 1; y < H; ++y) t.f(y, x) = refStep(t.f(y - 1, x), t.f(y, x), wv[(y - 1) * W + x]);
      for (int y = H - 2; y >= 0; --y) t.f(y, x) = refStep(t.f(y + 1, x), t.f(y, x), wv[y * W + x]);
    }
  }
}

inline uint8_t refNarrow(int f) { return static_cast<uint8_t>(std::clamp((f + 64) >> 7, 0, 255)); }

inline DtfParams refClamped(DtfParams p) {
  p.spatialSigma = p.spatialSigma >= 1.0 ? p.spatialSigma : 1.0;
  p.rangeSigma = p.rangeSigma >= 1.0 ? p.rangeSigma : 1.0;
  p.iterations = std::max(p.iterations, 1);
  return p;
}

// The luma plane: four column stripes of core width q = (w brought to a
// multiple of 4) / 4 with margins m, two row halves of m + h / 2 rows. A
// plane too small for them comes back unchanged.
inline cv::Mat referenceDtfLuma(const cv::Mat& guide, const cv::Mat& src, const cv::Mat& noiseMap,
                                DtfParams p) {
  p = refClamped(p);
  const int w = src.cols, h = src.rows, m = h % 4 == 0 ? 6 : 7;
  int w4 = w;
  while (w4 % 4 != 0) w4 += (w % 4 == 3) ? 1 : -1;
  const int q = w4 / 4, W = q + 2 * m + (w - w4), H = m + h / 2;
  if (q < m || h < 2 * m) return src.clone();
  const int xOff[4] = {0, q - m, 2 * q - m, 3 * q - 2 * m}, yOff[2] = {0, h - H};
  cv::Mat out(h, w, CV_8UC1, cv::Scalar(0));
  for (int half = 0; half < 2; ++half)
    for (int s = 0; s < 4; ++s) {
      RefTile t{H, W, {}, {}, {}};
      for (int r = 0; r < H; ++r)
        for (int c = 0; c < W; ++c) {
          const int y = yOff[half] + r, x = xOff[s] + c;
          t.F.push_back(src.at<uint8_t>(y, x) << 7);
          t.J.push_back(guide.at<uint8_t>(y, x));
          if (!noiseMap.empty()) t.noise.push_back(noiseMap.at<uint8_t>(y / 4, x / 4));
        }
      refFilterTile(t, p);
      for (int r = 0; r < H; ++r)
        for (int c = 0; c < W; ++c) {
          const int y = yOff[half] + r, x = xOff[s] + c;
          if (std::min(x / q, 3) == s && (y < (h + 1) / 2 ? 0 : 1) == half) out.at<uint8_t>(y, x) = refNarrow(t.f(r, c));
        }
    }
  return out;
}

// The V,U plane (cw x ch pairs): two column and two row halves of
// ceil(size / 2) + 6, V and U apart, guided by the guide at even rows and columns.
inline cv::Mat referenceDtfChroma(const cv::Mat& guide, const cv::Mat& srcVU, const cv::Mat& noiseMap,
                                  DtfParams p) {
  p = refClamped(p);
  const int cw = srcVU.cols, ch = srcVU.rows;
  const int W = (cw + 1) / 2 + 6, H = (ch + 1) / 2 + 6;
  if (cw / 2 < 6 || ch / 2 < 6) return srcVU.clone();
  const int xOff[2] = {0, cw - W}, yOff[2] = {0, ch - H};
  cv::Mat out(ch, cw, CV_8UC2, cv::Scalar::all(0));
  for (int rh = 0; rh < 2; ++rh)
    for (int colh = 0; colh < 2; ++colh)
      for (int k = 0; k < 2; ++k) {
        RefTile t{H, W, {}, {}, {}};
        for (int r = 0; r < H; ++r)
          for (int c = 0; c < W; ++c) {
            const int y = yOff[rh] + r, x = xOff[colh] + c;
            t.F.push_back(srcVU.at<cv::Vec2b>(y, x)[k] << 7);
            t.J.push_back(guide.at<uint8_t>(2 * y, 2 * x));
            if (!noiseMap.empty()) t.noise.push_back(noiseMap.at<uint8_t>(y / 2, x / 2));
          }
        refFilterTile(t, p);
        for (int r = 0; r < H; ++r)
          for (int c = 0; c < W; ++c) {
            const int y = yOff[rh] + r, x = xOff[colh] + c;
            if ((x < (cw + 1) / 2 ? 0 : 1) == colh && (y < (ch + 1) / 2 ? 0 : 1) == rh)
              out.at<cv::Vec2b>(y, x)[k] = refNarrow(t.f(r, c));
          }
      }
  return out;
}

}  // namespace zr::test
