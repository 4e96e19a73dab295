// What both example programs share: the built-in test scene and NV21 frames
// made from pictures and written back as pictures, through the library's own
// conversions.
#pragma once

#include <stdint.h>

#include <cstdio>
#include <vector>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "zr_common.h"

// A room at night: dark walls, a window, a lamp and some furniture.
inline cv::Mat drawDimScene(int width, int height) {
  cv::Mat bgr(height, width, CV_8UC3);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const int v = 10 + 25 * x / width + 15 * y / height;
      bgr.at<cv::Vec3b>(y, x) = cv::Vec3b(v + 4, v + 2, v);
    }
  }
  cv::rectangle(bgr, {width / 10, height / 8}, {width * 4 / 10, height / 2}, {60, 45, 35}, cv::FILLED);
  cv::rectangle(bgr, {width / 10, height / 8}, {width * 4 / 10, height / 2}, {20, 20, 20}, 6);
  cv::rectangle(bgr, {width / 20, height * 6 / 10}, {width * 6 / 10, height * 9 / 10}, {18, 24, 40},
                cv::FILLED);
  cv::circle(bgr, {width * 3 / 4, height / 3}, height / 12, {120, 170, 200}, cv::FILLED);
  cv::rectangle(bgr, {width * 7 / 10, height * 4 / 10}, {width * 8 / 10, height * 9 / 10},
                {25, 30, 28}, cv::FILLED);
  cv::putText(bgr, "libbrivo", {width / 8, height * 3 / 4}, cv::FONT_HERSHEY_SIMPLEX,
              height / 300.0, {50, 50, 70}, 2);
  return bgr;
}

// One NV21 frame in packed planes.
struct Nv21Frame {
  uint32_t width = 0, height = 0;
  std::vector<uint8_t> y, vu;

  Nv21Frame(uint32_t w, uint32_t h) : width(w), height(h), y(w * h), vu(w * (h / 2)) {}

  // The planes as OpenCV images, to measure them.
  cv::Mat luma() const {
    return cv::Mat(height, width, CV_8UC1, const_cast<uint8_t*>(y.data()));
  }
};

// NV21 halves the chroma in both directions: pictures lose an odd last row or column.
inline cv::Mat evenSized(const cv::Mat& bgr) {
  return bgr(cv::Rect(0, 0, bgr.cols & ~1, bgr.rows & ~1));
}

inline Nv21Frame toNv21(const cv::Mat& bgr) {
  cv::Mat rgba;
  cv::cvtColor(bgr, rgba, cv::COLOR_BGR2RGBA);
  Nv21Frame frame(rgba.cols, rgba.rows);
  zrcommon_convertRGBAToNV21(rgba.data, frame.width, frame.height, rgba.step, frame.y.data(),
                             frame.vu.data(), 0, 0);
  return frame;
}

// Writes the region (even position and size) of the frame as a picture. The
// region is passed to the library as plane pointers with the frame's strides.
inline bool writeFrame(const Nv21Frame& frame, const cv::Rect& region, const char* path) {
  cv::Mat rgba(region.height, region.width, CV_8UC4);
  const uint32_t stride = frame.width;
  zrcommon_convertNV21ToRGBA(frame.y.data() + region.y * stride + region.x,
                             frame.vu.data() + region.y / 2 * stride + region.x, region.width,
                             region.height, stride, stride, rgba.data, rgba.step);
  cv::Mat bgr;
  cv::cvtColor(rgba, bgr, cv::COLOR_RGBA2BGR);
  if (!cv::imwrite(path, bgr)) return false;
  std::printf("wrote %s (%d x %d)\n", path, region.width, region.height);
  return true;
}

inline bool writeFrame(const Nv21Frame& frame, const char* path) {
  return writeFrame(frame, cv::Rect(0, 0, frame.width, frame.height), path);
}
