// Brightens one picture with libbrivo's single-frame engine.
//
//   brivo_example [picture]
//
// Reads the picture (any format OpenCV's codecs read) or, without one, draws a
// dim test scene; converts it to NV21, brightens it with a typical setting set,
// converts it back and writes out/before.png and out/after.png.
#include <cstdio>
#include <filesystem>
#include <vector>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "brivo_settings.h"
#include "brivo_wrapper.h"
#include "zr_common.h"

namespace {

// A room at night: dark walls, a window, a lamp and some furniture, with noise.
cv::Mat drawDimScene(int width, int height) {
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
  cv::Mat noise(bgr.size(), CV_8UC3);
  cv::randn(noise, cv::Scalar::all(0), cv::Scalar::all(3));
  bgr += noise;
  return bgr;
}

bool writeRgba(const std::vector<uint8_t>& rgba, int width, int height, const char* path) {
  const cv::Mat view(height, width, CV_8UC4, const_cast<uint8_t*>(rgba.data()));
  cv::Mat bgr;
  cv::cvtColor(view, bgr, cv::COLOR_RGBA2BGR);
  if (!cv::imwrite(path, bgr)) return false;
  std::printf("wrote %s (%d x %d)\n", path, width, height);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  cv::Mat bgr;
  if (argc > 1) {
    bgr = cv::imread(argv[1], cv::IMREAD_COLOR);
    if (bgr.empty()) {
      std::fprintf(stderr, "cannot read %s\n", argv[1]);
      return 1;
    }
  } else {
    bgr = drawDimScene(1280, 720);
  }
  // NV21 halves the chroma in both directions: keep even sizes.
  bgr = bgr(cv::Rect(0, 0, bgr.cols & ~1, bgr.rows & ~1));
  if (bgr.empty()) {
    std::fprintf(stderr, "picture too small\n");
    return 1;
  }
  const uint32_t width = bgr.cols, height = bgr.rows;

  cv::Mat rgba;
  cv::cvtColor(bgr, rgba, cv::COLOR_BGR2RGBA);
  std::vector<uint8_t> y(width * height), vu(width * (height / 2));
  zrcommon_convertRGBAToNV21(rgba.data, width, height, rgba.step, y.data(), vu.data(), 0, 0);

  KelBrivoBrightening* engine = createBrivoEngine(width, height);
  std::vector<uint8_t> outY(y.size()), outVU(vu.size());
  // No second frame: the input stands in for it (the typical settings do not blend).
  BrivoWrapperStatusImpl* status = BrivoWrapper::processFrame(
      engine, width, height, y.data(), vu.data(), 0, 0, y.data(), vu.data(), 0, 0, outY.data(),
      outVU.data(), 0, 0);
  const bool ok = BrivoWrapper::BrivoWrapperStatus::isSuccess(status);
  const bool onCpu = BrivoWrapper::BrivoWrapperStatus::isCpuUsed(status);
  BrivoWrapper::BrivoWrapperStatus::destroy(status);
  float otherMs = 0, setupMs = 0, runMs = 0, dspMs = 0;
  BrivoWrapper::getTimings(engine, otherMs, setupMs, runMs, dspMs);
  BrivoWrapper::destroyEngine(engine);
  if (!ok) {
    std::fprintf(stderr, "the engine produced no output\n");
    return 1;
  }
  std::printf("brightened %u x %u on the %s: %.2f ms before the final stage, %.2f ms in it\n",
              width, height, onCpu ? "ARM cores" : "DSP", otherMs, setupMs + runMs);

  std::filesystem::create_directories("out");
  std::vector<uint8_t> before(4 * width * height), after(4 * width * height);
  zrcommon_convertNV21ToRGBA(y.data(), vu.data(), width, height, 0, 0, before.data(), 0);
  zrcommon_convertNV21ToRGBA(outY.data(), outVU.data(), width, height, 0, 0, after.data(), 0);
  if (!writeRgba(before, width, height, "out/before.png") ||
      !writeRgba(after, width, height, "out/after.png")) {
    std::fprintf(stderr, "cannot write into out/\n");
    return 1;
  }
  return 0;
}
