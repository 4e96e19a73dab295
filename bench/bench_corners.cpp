// FAST-9 beside cv::FAST (TYPE_9_16) on a textured 640 x 480 image, the 8x8
// patch tracker beside cv::matchTemplate (TM_CCOEFF_NORMED) and cv::minMaxLoc
// over the same 18 x 18 windows, and the grid corner tracking of a 1000 x 750
// pyramid level on the pool.
#include <benchmark/benchmark.h>

#include <vector>

#include <opencv2/features2d.hpp>
#include <opencv2/imgproc.hpp>

#include "alignment/fast_corners.h"
#include "alignment/grid_corners.h"
#include "alignment/patch_tracker.h"
#include "peer_timing.h"

namespace {

// Smooth texture with sharp blocks: trackable patches everywhere, corners
// mostly at the blocks, as in a photo.
cv::Mat scene(int rows, int cols) {
  cv::Mat m(rows, cols, CV_8UC1);
  cv::randu(m, 0, 256);
  cv::GaussianBlur(m, m, cv::Size(9, 9), 2.5);
  cv::normalize(m, m, 0, 255, cv::NORM_MINMAX);
  cv::RNG rng(1);
  for (int i = 0; i < rows * cols / 400; ++i) {
    const cv::Point at(rng.uniform(0, cols), rng.uniform(0, rows));
    cv::rectangle(m, cv::Rect(at, cv::Size(rng.uniform(3, 12), rng.uniform(3, 12))),
                  cv::Scalar(rng.uniform(0, 256)), cv::FILLED);
  }
  return m;
}

// Ours with scores beside cv::FAST with its suppression (which scores), and
// detection alone beside cv::FAST without it.
void BM_Fast9(benchmark::State& state) {
  const bool scored = state.range(0) != 0;
  const cv::Mat image = scene(480, 640);
  std::vector<uint32_t> corners(2 * image.total()), scores(image.total());
  uint32_t count = 0;
  std::vector<cv::KeyPoint> keys;
  const auto w = static_cast<uint32_t>(image.cols), h = static_cast<uint32_t>(image.rows);
  zr::bench::runBesidePeers(
      state,
      [&] {
        if (scored) {
          zr::detectFast9Scored(image.data, w, h, w, 30, 0, corners.data(), scores.data(),
                                static_cast<uint32_t>(image.total()), &count);
        } else {
          zr::detectFast9(image.data, w, h, w, 30, 0, corners.data(),
                          static_cast<uint32_t>(image.total()), &count);
        }
      },
      {{"opencv", [&] { cv::FAST(image, keys, 30, scored, cv::FastFeatureDetector::TYPE_9_16); }}});
  state.counters["corners"] = count;
  state.SetItemsProcessed(state.iterations() * image.total());
}
BENCHMARK(BM_Fast9)->ArgName("scored")->Arg(0)->Arg(1)->UseManualTime()->Unit(
    benchmark::kMicrosecond);

// 2000 corners, each searched in the 18 x 18 window around a guess 2 pixels off.
void BM_TrackCorner(benchmark::State& state) {
  const cv::Mat src = scene(480, 640);
  cv::Mat dst;
  cv::warpAffine(src, dst, cv::Matx23f(1, 0, 1.0f, 0, 1, -2.0f), src.size());
  std::vector<cv::Point2f> points;
  for (int y = 20; y < 460; y += 10)
    for (int x = 20; x < 620; x += 13)
      points.emplace_back(static_cast<float>(x), static_cast<float>(y));
  const cv::Size patch(8, 8), search(18, 18);
  int tracked = 0;
  cv::Mat ncc;
  zr::bench::runBesidePeers(
      state,
      [&] {
        tracked = 0;
        cv::Point2f a, b;
        for (const cv::Point2f& p : points)
          tracked += zr::trackCorner(src, dst, p, p + cv::Point2f(3, 0), a, b, patch, search, 0.5);
      },
      {{"opencv", [&] {
          for (const cv::Point2f& p : points) {
            const cv::Point at(cvRound(p.x), cvRound(p.y));
            cv::matchTemplate(dst(cv::Rect(at.x - 6, at.y - 9, 18, 18)),
                              src(cv::Rect(at.x - 4, at.y - 4, 8, 8)), ncc, cv::TM_CCOEFF_NORMED);
            double best = 0;
            cv::Point loc;
            cv::minMaxLoc(ncc, nullptr, &best, nullptr, &loc);
            benchmark::DoNotOptimize(loc);
          }
        }}});
  state.counters["tracked"] = tracked;
  state.SetItemsProcessed(state.iterations() * points.size());
}
BENCHMARK(BM_TrackCorner)->UseManualTime()->Unit(benchmark::kMicrosecond);

// The finest level of a 4000 x 3000 frame (about 2000 cells).
void BM_DetectAndTrackCorners(benchmark::State& state) {
  const cv::Mat ref = scene(750, 1000);
  cv::Mat cur;
  cv::warpAffine(ref, cur, cv::Matx23f(1, 0, 2.0f, 0, 1, 1.0f), ref.size());
  cv::Mat lut(1, 256, CV_8UC1);
  for (int v = 0; v < 256; ++v) lut.at<uint8_t>(v) = static_cast<uint8_t>(v);
  const cv::Mat h = (cv::Mat_<double>(3, 3) << 1, 0, 2, 0, 1, 1, 0, 0, 1);
  std::vector<cv::Point2f> a, b;
  for (auto _ : state) {
    zr::detectAndTrackCorners(ref, cur, lut, h, 10, 30, a, b, cv::Size(8, 8), cv::Size(18, 18),
                              0.5);
  }
  state.counters["pairs"] = static_cast<double>(a.size());
}
BENCHMARK(BM_DetectAndTrackCorners)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
