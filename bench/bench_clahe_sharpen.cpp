// The optional last steps of a multi-frame capture on a luma plane, on the
// pool: tiled CLAHE (4 x 4 tiles, limit 2) beside OpenCV's CLAHE, and the
// sharpening (amount 0.5) beside an OpenCV unsharp mask (5 x 5 Gaussian of
// sigma 0.9, then addWeighted), on the same frame in each iteration.
#include <benchmark/benchmark.h>

#include <cmath>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "multiframe/clahe.h"
#include "multiframe/sharpen.h"
#include "peer_timing.h"

namespace {

using zr::bench::Peer;

// A dim luma plane with smooth structure and noise; built once per size.
const cv::Mat& lumaPlane(const benchmark::State& state) {
  static const auto make = [](int w, int h) {
    cv::Mat m(h, w, CV_8UC1), noise(h, w, CV_8UC1);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        m.ptr<uint8_t>(y)[x] =
            static_cast<uint8_t>(50 + 30 * std::sin(x / 37.0) * std::cos(y / 23.0));
    cv::randu(noise, 0, 12);
    return cv::Mat(m + noise);
  };
  static const cv::Mat hd = make(1920, 1080), large = make(4000, 3000);
  return state.range(0) == 1920 ? hd : large;
}

void frames(benchmark::internal::Benchmark* b) {
  b->Args({1920, 1080})->Args({4000, 3000})->UseManualTime()->Unit(benchmark::kMillisecond);
}

void BM_Clahe(benchmark::State& state) {
  const cv::Mat& src = lumaPlane(state);
  cv::Mat ours, theirs;
  const cv::Ptr<cv::CLAHE> clahe = cv::createCLAHE(2.0, cv::Size(4, 4));
  const std::vector<Peer> peers = {{"opencv", [&] { clahe->apply(src, theirs); }}};
  zr::bench::runBesidePeers(
      state, [&] { zr::applyClahe(src, ours, cv::Size(4, 4), 2.0); }, peers);
  state.SetItemsProcessed(state.iterations() * src.total());
}
BENCHMARK(BM_Clahe)->Apply(frames);

void BM_Sharpen(benchmark::State& state) {
  const cv::Mat& src = lumaPlane(state);
  cv::Mat ours, blurred, theirs;
  const std::vector<Peer> peers = {{"opencv_unsharp", [&] {
                                      cv::GaussianBlur(src, blurred, cv::Size(5, 5), 0.9);
                                      cv::addWeighted(src, 1.5, blurred, -0.5, 0, theirs);
                                    }}};
  zr::bench::runBesidePeers(
      state, [&] { zr::sharpenImage(src, ours, 0.5f); }, peers);
  state.SetItemsProcessed(state.iterations() * src.total());
}
BENCHMARK(BM_Sharpen)->Apply(frames);

}  // namespace
