// The NV21 perspective warp on the pool beside cv::warpPerspective (bilinear
// luma, nearest chroma through the half-resolution homography; OpenCV on its
// own pool).
#include <benchmark/benchmark.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "common/warp_nv21.h"
#include "peer_timing.h"

namespace {

void BM_WarpPerspectiveNV21(benchmark::State& state) {
  const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
  cv::Mat srcY(h, w, CV_8UC1), srcVU(h / 2, w / 2, CV_8UC2);
  cv::randu(srcY, 0, 256);
  cv::randu(srcVU, cv::Scalar::all(0), cv::Scalar::all(256));
  // A small rotation, shift and tilt, as frame alignment produces.
  const cv::Matx33f H(0.998f, -0.02f, 12.5f, 0.021f, 1.001f, -7.25f, 2e-6f, -1e-6f, 1.0f);
  const cv::Matx33f half(H(0, 0), H(0, 1), 0.5f * H(0, 2), H(1, 0), H(1, 1), 0.5f * H(1, 2),
                         2.0f * H(2, 0), 2.0f * H(2, 1), H(2, 2));
  cv::Mat dstY, dstVU, peerY, peerVU;
  zr::bench::runBesidePeers(
      state, [&] { zr::warpPerspectiveNV21(srcY, srcVU, dstY, dstVU, cv::Mat(H), cv::Size()); },
      {{"opencv", [&] {
          cv::warpPerspective(srcY, peerY, cv::Mat(H), srcY.size(),
                              cv::INTER_LINEAR | cv::WARP_INVERSE_MAP);
          cv::warpPerspective(srcVU, peerVU, cv::Mat(half), srcVU.size(),
                              cv::INTER_NEAREST | cv::WARP_INVERSE_MAP, cv::BORDER_CONSTANT,
                              cv::Scalar::all(128));
        }}});
  state.SetItemsProcessed(state.iterations() * w * h);
}
BENCHMARK(BM_WarpPerspectiveNV21)
    ->Args({1920, 1080})
    ->Args({4000, 3000})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
