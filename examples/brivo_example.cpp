// Brightens one picture with libbrivo's single-frame engine.
//
//   brivo_example [picture]
//
// Reads the picture (any format OpenCV's codecs read) or, without one, draws a
// dim test scene; converts it to NV21, brightens it with a typical setting set,
// converts it back and writes out/before.png and out/after.png.
#include <cstdio>
#include <filesystem>

#include "brivo_settings.h"
#include "brivo_wrapper.h"
#include "example_frames.h"

namespace {

// The built-in scene with some sensor noise.
cv::Mat noisyDimScene(int width, int height) {
  cv::Mat bgr = drawDimScene(width, height);
  cv::Mat noise(bgr.size(), CV_8UC3);
  cv::randn(noise, cv::Scalar::all(0), cv::Scalar::all(3));
  bgr += noise;
  return bgr;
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
    bgr = noisyDimScene(1280, 720);
  }
  bgr = evenSized(bgr);
  if (bgr.empty()) {
    std::fprintf(stderr, "picture too small\n");
    return 1;
  }
  const Nv21Frame input = toNv21(bgr);
  const uint32_t width = input.width, height = input.height;

  KelBrivoBrightening* engine = createBrivoEngine(width, height);
  Nv21Frame output(width, height);
  // No second frame: the input stands in for it (the typical settings do not blend).
  BrivoWrapperStatusImpl* status = BrivoWrapper::processFrame(
      engine, width, height, input.y.data(), input.vu.data(), 0, 0, input.y.data(),
      input.vu.data(), 0, 0, output.y.data(), output.vu.data(), 0, 0);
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
  if (!writeFrame(input, "out/before.png") || !writeFrame(output, "out/after.png")) {
    std::fprintf(stderr, "cannot write into out/\n");
    return 1;
  }
  return 0;
}
