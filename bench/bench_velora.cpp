// The multi-frame capture at 1080p: velora_alignFrame per frame and
// velora_process on a 4-frame burst of shifted, noisy copies of one scene
// (times in ms). The library's banners are sent to /dev/null while timing.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <vector>

#include <opencv2/core.hpp>

#include "support/motion_scene.h"
#include "velora.h"

namespace {

// The margin must exceed the largest shift in makeBurst (6 pixels), or the crop rectangles would
// leave the scene.
constexpr int kWidth = 1920, kHeight = 1080, kFrames = 4, kMargin = 16;

// Copies share the pixel buffers, as cv::Mat does, so copying a frame is cheap but does not
// isolate it.
struct Nv21 {
  cv::Mat y, vu;
};

// Frame i shows the scene moved by a few pixels, with its own sensor noise.
std::vector<Nv21> makeBurst() {
  const cv::Mat scene =
      zr::test::texturedScene({kWidth + 2 * kMargin, kHeight + 2 * kMargin}, 11) * 0.4;
  const cv::Point shifts[kFrames] = {{0, 0}, {4, 2}, {-2, 6}, {6, -4}};
  std::vector<Nv21> burst;
  // One generator with a fixed seed runs through all frames: the noise differs from frame to frame
  // but repeats on every run.
  cv::RNG rng(5);
  for (const cv::Point& shift : shifts) {
    Nv21 f;
    cv::Mat noise(kHeight, kWidth, CV_16SC1);
    rng.fill(noise, cv::RNG::NORMAL, 0, 4);
    const cv::Mat y = scene(cv::Rect(kMargin + shift.x, kMargin + shift.y, kWidth, kHeight));
    cv::Mat noisy;
    // The noise is signed, so the sum saturates into 8 bits: 3 + (-5) becomes 0 instead of
    // wrapping to 254.
    cv::add(y, noise, noisy, cv::noArray(), CV_8U);
    f.y = noisy;
    f.vu.create(kHeight / 2, kWidth / 2, CV_8UC2);
    f.vu.setTo(cv::Scalar(132, 124));
    burst.push_back(f);
  }
  return burst;
}

// Standard output to /dev/null for the life of the object.
class QuietStdout {
 public:
  // Keeps a duplicate of descriptor 1 to restore later, and flushes first so that text already
  // buffered still reaches the real output.
  QuietStdout() : saved(dup(1)) {
    std::fflush(stdout);
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    close(null);
  }
  ~QuietStdout() {
    // Flush before restoring, or banners still in the buffer would appear on the real output.
    std::fflush(stdout);
    dup2(saved, 1);
    close(saved);
  }

 private:
  int saved;
};

void alignFrame(const Nv21& ref, const Nv21& cur, Nv21& out, FrameAlignInfo& info) {
  velora_alignFrame(ref.y.data, ref.vu.data, 0, 0, cur.y.data, cur.vu.data, 0, 0, kWidth, kHeight,
                    out.y.data, out.vu.data, 0, 0, reinterpret_cast<int*>(&info));
}

Nv21 blankFrame() { return {cv::Mat(kHeight, kWidth, CV_8UC1), cv::Mat(kHeight / 2, kWidth / 2, CV_8UC2)}; }

void BM_VeloraAlignFrame(benchmark::State& state) {
  const std::vector<Nv21> burst = makeBurst();
  Nv21 out = blankFrame();
  FrameAlignInfo info{};
  for (auto _ : state) {
    alignFrame(burst[0], burst[1], out, info);
    benchmark::DoNotOptimize(out.y.data);
  }
  // A sharpness of 0 marks a frame for which no alignment was found, so 0 here means the time
  // belongs to a failed alignment.
  state.counters["aligned"] = info.sharpness != 0.0f;
}

void BM_VeloraProcess(benchmark::State& state) {
  const QuietStdout quiet;
  velora_init();
  const std::vector<Nv21> burst = makeBurst();
  // Frame 0 is the reference and goes in unaligned, sharing its pixels with burst[0]; its record
  // stays zero. The other frames are aligned before the loop, so only the merge is timed.
  std::vector<Nv21> aligned = {burst[0]};
  std::vector<FrameAlignInfo> infos(kFrames);
  for (int i = 1; i < kFrames; ++i) {
    aligned.push_back(blankFrame());
    alignFrame(burst[0], burst[i], aligned[i], infos[i]);
  }
  // Collected only once aligned has stopped growing; these raw pointers need aligned and infos to
  // outlive the loop.
  std::vector<const uint8_t*> yPlanes, vuPlanes;
  std::vector<const int*> records;
  for (int i = 0; i < kFrames; ++i) {
    yPlanes.push_back(aligned[i].y.data);
    vuPlanes.push_back(aligned[i].vu.data);
    records.push_back(reinterpret_cast<const int*>(&infos[i]));
  }
  Nv21 out = blankFrame();
  int x = 0, y = 0, w = 0, h = 0;
  for (auto _ : state) {
    velora_process(yPlanes.data(), vuPlanes.data(), kFrames, 0, 0, kWidth, kHeight, records.data(),
                   33, 800, 256, out.y.data, out.vu.data, 0, 0, x, y, w, h);
    benchmark::DoNotOptimize(out.y.data);
  }
  // The full frame would give 2073600; a smaller value shows how much the shifts cut off.
  state.counters["cropArea"] = static_cast<double>(w) * h;
}

// Wall time, because the calling thread's CPU time would leave out work done on other threads.
BENCHMARK(BM_VeloraAlignFrame)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_VeloraProcess)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
