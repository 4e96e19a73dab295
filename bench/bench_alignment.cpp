// Aligning one NV21 frame onto a reference (motion estimation, refinement and
// warp) beside an OpenCV alignment of the same frames: Shi-Tomasi corners,
// pyramidal Lucas-Kanade tracking, a rotation-scale-translation fit and the
// perspective warps of both planes.
#include <benchmark/benchmark.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/video/tracking.hpp>

#include "support/motion_scene.h"
#include "alignment/frame_alignment.h"
#include "peer_timing.h"

namespace {

// The OpenCV route: corners, tracks, a fit of the tracked pairs, two warps.
void openCvAlign(const cv::Mat& refY, const cv::Mat& curY, const cv::Mat& curVU, cv::Mat& outY, cv::Mat& outVU) {
  std::vector<cv::Point2f> corners, tracked, from, to;
  cv::goodFeaturesToTrack(refY, corners, 2000, 0.01, 10);
  std::vector<uchar> status;
  std::vector<float> error;
  cv::calcOpticalFlowPyrLK(refY, curY, corners, tracked, status, error);
  for (size_t i = 0; i < corners.size(); ++i) {
    if (!status[i]) continue;
    from.push_back(corners[i]);
    to.push_back(tracked[i]);
  }
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  const cv::Mat M = cv::estimateRigidTransform(from, to, false);
#pragma GCC diagnostic pop
  cv::Matx33d H = cv::Matx33d::eye();
  if (!M.empty())
    for (int r = 0; r < 2; ++r)
      for (int c = 0; c < 3; ++c) H(r, c) = M.at<double>(r, c);
  const cv::Matx33d half(H(0, 0), H(0, 1), 0.5 * H(0, 2), H(1, 0), H(1, 1), 0.5 * H(1, 2), 2 * H(2, 0),
                         2 * H(2, 1), H(2, 2));
  cv::warpPerspective(curY, outY, cv::Mat(H), curY.size(), cv::INTER_LINEAR | cv::WARP_INVERSE_MAP);
  cv::warpPerspective(curVU, outVU, cv::Mat(half), curVU.size(), cv::INTER_NEAREST | cv::WARP_INVERSE_MAP,
                      cv::BORDER_CONSTANT, cv::Scalar::all(128));
}

void BM_AlignFrameToReference(benchmark::State& state) {
  const cv::Size size(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  // A small rotation, shift and tilt, as a hand-held burst has between frames.
  const cv::Matx33d H(0.999, -0.006, 7.5, 0.006, 1.001, -4.25, 1e-6, -2e-6, 1.0);
  const zr::test::FramePair frames = zr::test::framePair(size, H, 3);
  cv::Mat curVU(size / 2, CV_8UC2);
  cv::randu(curVU, cv::Scalar::all(0), cv::Scalar::all(256));
  cv::Mat outY(size, CV_8UC1), outVU(size / 2, CV_8UC2), peerY, peerVU;
  int rect[4];
  int result = 0;
  zr::bench::runBesidePeers(
      state, [&] { result = zr::alignFrameToReference(frames.ref, frames.cur, curVU, outY, outVU, rect); },
      {{"opencv", [&] { openCvAlign(frames.ref, frames.cur, curVU, peerY, peerVU); }}});
  if (result != 1) state.SkipWithError("the frame was not aligned");
  state.SetItemsProcessed(state.iterations() * size.area());
}
BENCHMARK(BM_AlignFrameToReference)
    ->Args({1920, 1080})
    ->Args({4000, 3000})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
