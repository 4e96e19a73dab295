// Frames, scenes and engines for the brightening tests.
#pragma once

#include <cstdint>

#include <opencv2/core.hpp>

#include "../../examples/brivo_settings.h"
#include "brivo_wrapper.h"

namespace zr::test {

// An NV21 frame in packed planes: luma h x w, chroma (h/2) x (w/2) V,U pairs.
struct Nv21Frame {
  Nv21Frame(int width, int height, uint8_t fill = 0)
      : y(height, width, CV_8UC1, cv::Scalar(fill)),
        uv(height / 2, width / 2, CV_8UC2, cv::Scalar(fill, fill)) {}
  cv::Mat y, uv;
};

// A dim, deterministic scene (integer arithmetic only, the same bytes on every
// build): a dark gradient with a brighter window and lamp, textured blocks and
// sensor noise; chroma drifting around grey with a coloured patch.
inline Nv21Frame dimScene(int width, int height, uint32_t seed = 1) {
  Nv21Frame f(width, height);
  cv::RNG rng(seed);
  for (int r = 0; r < height; ++r) {
    uint8_t* row = f.y.ptr<uint8_t>(r);
    for (int c = 0; c < width; ++c) {
      int v = 8 + 40 * c / width + 20 * r / height;
      if (c > width / 8 && c < width / 3 && r > height / 6 && r < height / 2) v += 70;  // window
      const int dx = c - 3 * width / 4, dy = r - height / 3;
      const int d2 = dx * dx + dy * dy, r2 = (width / 10) * (width / 10) + 1;
      if (d2 < r2) v += 150 * (r2 - d2) / r2;  // lamp
      if (((c / 16) + (r / 16)) % 2 == 0 && r > height / 2) v += 12;  // checkered floor
      v += rng.uniform(-6, 7);
      row[c] = cv::saturate_cast<uint8_t>(v);
    }
  }
  for (int r = 0; r < f.uv.rows; ++r) {
    uint8_t* row = f.uv.ptr<uint8_t>(r);
    for (int c = 0; c < f.uv.cols; ++c) {
      int v = 128 + 10 * c / f.uv.cols - 5, u = 128 - 8 * r / f.uv.rows + 4;
      if (c > f.uv.cols / 2 && r > f.uv.rows / 2) v += 30, u -= 20;  // a red object
      row[2 * c] = cv::saturate_cast<uint8_t>(v + rng.uniform(-3, 4));
      row[2 * c + 1] = cv::saturate_cast<uint8_t>(u + rng.uniform(-3, 4));
    }
  }
  return f;
}

// FNV-1a over the image's pixels, row by row (strides excluded).
inline uint64_t hashPixels(const cv::Mat& m, uint64_t h = 1469598103934665603ull) {
  for (int r = 0; r < m.rows; ++r) {
    const uint8_t* p = m.ptr<uint8_t>(r);
    for (size_t i = 0; i < m.cols * m.elemSize(); ++i) h = (h ^ p[i]) * 1099511628211ull;
  }
  return h;
}

// BrivoWrapper::processFrame on packed frames; returns the record's four fields.
struct FrameResult {
  int success, cpuUsed, dspAvailable, valid;
};

inline FrameResult processFrame(KelBrivoBrightening* engine, const Nv21Frame& in,
                                const Nv21Frame& second, Nv21Frame& out) {
  BrivoWrapperStatusImpl* r = BrivoWrapper::processFrame(
      engine, in.y.cols, in.y.rows, in.y.data, in.uv.data, 0, 0, second.y.data, second.uv.data,
      0, 0, out.y.data, out.uv.data, 0, 0);
  const FrameResult result{r->success, static_cast<int>(r->cpuUsed), r->dspAvailable,
                           static_cast<int>(r->valid)};
  BrivoWrapper::BrivoWrapperStatus::destroy(r);
  return result;
}

}  // namespace zr::test
