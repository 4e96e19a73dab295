// The brightening engine: processFrame with the typical setting set at 1080p
// and 12 MP (times in ms per frame), beside a plain copy of the frame's bytes (the
// memory floor of any stage that reads and writes the whole frame).
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "../examples/brivo_settings.h"
#include "brivo_wrapper.h"

namespace {

struct Frame {
  Frame(int width, int height)
      : y(static_cast<size_t>(width) * height), vu(static_cast<size_t>(width) * (height / 2)) {
    // A dim, varied scene: the tone map then has something to follow.
    for (size_t i = 0; i < y.size(); ++i) y[i] = static_cast<uint8_t>(16 + (i * 7 + i / width) % 60);
    for (size_t i = 0; i < vu.size(); ++i) vu[i] = static_cast<uint8_t>(120 + i % 16);
  }
  std::vector<uint8_t> y, vu;
};

void BM_ProcessFrame(benchmark::State& state) {
  const int width = static_cast<int>(state.range(0)), height = static_cast<int>(state.range(1));
  const Frame in(width, height);
  Frame out(width, height);
  KelBrivoBrightening* engine = createBrivoEngine(width, height);
  for (auto _ : state) {
    BrivoWrapperStatusImpl* r = BrivoWrapper::processFrame(
        engine, width, height, in.y.data(), in.vu.data(), 0, 0, in.y.data(), in.vu.data(), 0, 0,
        out.y.data(), out.vu.data(), 0, 0);
    BrivoWrapper::BrivoWrapperStatus::destroy(r);
    benchmark::DoNotOptimize(out.y.data());
  }
  BrivoWrapper::destroyEngine(engine);
}

void BM_CopyFrame(benchmark::State& state) {
  const int width = static_cast<int>(state.range(0)), height = static_cast<int>(state.range(1));
  const Frame in(width, height);
  Frame out(width, height);
  for (auto _ : state) {
    std::memcpy(out.y.data(), in.y.data(), in.y.size());
    std::memcpy(out.vu.data(), in.vu.data(), in.vu.size());
    benchmark::ClobberMemory();
  }
}

BENCHMARK(BM_ProcessFrame)->Args({1920, 1080})->Args({4000, 3000})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CopyFrame)->Args({1920, 1080})->Args({4000, 3000})->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
