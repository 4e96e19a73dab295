// DtfFilter::apply on a luma plane (on the pool and on the calling thread)
// beside OpenCV contrib's recursive domain-transform filter (DTF_RF, one
// thread of floating point over the whole plane) on the same picture and
// sigmas; and the burst stage's main pass over luma and V,U with a noise map.
#include <benchmark/benchmark.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#ifdef BRIVO_HAVE_XIMGPROC
#include <opencv2/ximgproc/edge_filter.hpp>
#endif

#include "multiframe/dtf_filter.h"
#include "peer_timing.h"

namespace {

constexpr double kSpatialSigma = 12.0, kRangeSigma = 8.0;
constexpr int kIterations = 3;

cv::Mat picture(int rows, int cols, int type) {
  cv::Mat m(rows, cols, type), blurred;
  cv::randu(m, cv::Scalar::all(0), cv::Scalar::all(256));
  cv::Mat small;
  cv::resize(m, small, cv::Size(cols / 16, rows / 16), 0, 0, cv::INTER_AREA);
  cv::resize(small, blurred, m.size(), 0, 0, cv::INTER_LINEAR);  // smooth regions with edges of noise
  return blurred;
}

void BM_DtfLuma(benchmark::State& state) {
  const int cols = static_cast<int>(state.range(0)), rows = static_cast<int>(state.range(1));
  const int parallel = static_cast<int>(state.range(2));
  const cv::Mat src = picture(rows, cols, CV_8UC1);
  zr::DtfFilter filter;
  cv::Mat ours, theirs;
  std::vector<zr::bench::Peer> peers;
#ifdef BRIVO_HAVE_XIMGPROC
  peers.push_back({"opencv_dtf_rf", [&] {
                     cv::ximgproc::dtFilter(src, src, theirs, kSpatialSigma, kRangeSigma,
                                            cv::ximgproc::DTF_RF, kIterations);
                   }});
#endif
  zr::bench::runBesidePeers(
      state,
      [&] {
        filter.apply(src, src, cv::noArray(), ours, cv::noArray(), kSpatialSigma, kRangeSigma, 0.0,
                     0.0, cv::noArray(), kIterations, parallel);
      },
      peers);
}
BENCHMARK(BM_DtfLuma)
    ->ArgNames({"w", "h", "parallel"})
    ->Args({1920, 1080, 1})
    ->Args({1920, 1080, 0})
    ->Args({4000, 3000, 1})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

void BM_DtfLumaAndChromaWithNoise(benchmark::State& state) {
  const int cols = static_cast<int>(state.range(0)), rows = static_cast<int>(state.range(1));
  const cv::Mat y0 = picture(rows, cols, CV_8UC1), vu0 = picture(rows / 2, cols / 2, CV_8UC2);
  const cv::Mat noise = picture((rows + 3) / 4, (cols + 3) / 4, CV_8UC1);
  cv::Mat y = y0.clone(), vu = vu0.clone();
  zr::DtfFilter filter;
  for (auto _ : state) {
    filter.apply(y, y, vu, y, vu, kSpatialSigma, kRangeSigma, 4.0, kRangeSigma, noise, kIterations, 1);
  }
}
BENCHMARK(BM_DtfLumaAndChromaWithNoise)
    ->ArgNames({"w", "h"})
    ->Args({4000, 3000})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
