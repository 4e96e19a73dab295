// The pool's speed-up on this machine: every stage that runs pipelines on the
// worker pool, at the size a 4000 x 3000 capture gives it, timed on the pool
// and with the same pipelines run in order on the calling thread
// (JobPipeline::setParallelRunsInOrder), in the same iterations. The iteration
// time is the pool's; "in_order_ratio" is the in-order time over it, the
// speed-up of the four threads. (The pipelines whose ring rows need the
// wavefront, sharpening and the mismatch maps' box sums, compute other values
// in order, with the same work.)
#include <benchmark/benchmark.h>

#include <cmath>
#include <functional>
#include <opencv2/core.hpp>
#include <vector>

#include "alignment/grid_corners.h"
#include "alignment/pyramid_jobs.h"
#include "common/job_pipeline.h"
#include "common/resize_fast.h"
#include "common/warp_nv21.h"
#include "multiframe/clahe.h"
#include "multiframe/dtf_filter.h"
#include "multiframe/mismatch_maps.h"
#include "multiframe/sharpen.h"
#include "multiframe/velora_params.h"
#include "multiframe/weighted_merge.h"
#include "peer_timing.h"
#include "support/motion_scene.h"
#include "zr_common.h"

namespace {

const cv::Size kFrame(4000, 3000), kQuarter(1000, 750);
constexpr int kBurst = 6;

cv::Mat randomPlane(cv::Size size, int type, int low = 0, int high = 256) {
  cv::Mat m(size, type);
  cv::randu(m, cv::Scalar::all(low), cv::Scalar::all(high));
  return m;
}

// Times run on the pool beside the same run in order.
void poolAgainstInOrder(benchmark::State& state, const std::function<void()>& run) {
  zr::bench::runBesidePeers(state, run, {{"in_order", [&] {
                                            zr::JobPipeline::setParallelRunsInOrder(true);
                                            run();
                                            zr::JobPipeline::setParallelRunsInOrder(false);
                                          }}});
}

void BM_PoolNV21ToRGBA(benchmark::State& state) {
  const cv::Mat y = randomPlane(kFrame, CV_8UC1), vu = randomPlane(kFrame / 2, CV_8UC2);
  cv::Mat rgba(kFrame, CV_8UC4);
  poolAgainstInOrder(state, [&] {
    zrcommon_convertNV21ToRGBA(y.data, vu.data, kFrame.width, kFrame.height, 0, 0, rgba.data, 0);
  });
}

void BM_PoolRGBAToNV21(benchmark::State& state) {
  const cv::Mat rgba = randomPlane(kFrame, CV_8UC4);
  cv::Mat y(kFrame, CV_8UC1), vu(kFrame / 2, CV_8UC2);
  poolAgainstInOrder(state, [&] {
    zrcommon_convertRGBAToNV21(rgba.data, kFrame.width, kFrame.height, 0, y.data, vu.data, 0, 0);
  });
}

void BM_PoolWarp(benchmark::State& state) {
  const cv::Mat y = randomPlane(kFrame, CV_8UC1), vu = randomPlane(kFrame / 2, CV_8UC2);
  const cv::Matx33f H(0.998f, -0.02f, 12.5f, 0.021f, 1.001f, -7.25f, 2e-6f, -1e-6f, 1.0f);
  cv::Mat outY, outVU;
  poolAgainstInOrder(state,
                     [&] { zr::warpPerspectiveNV21(y, vu, outY, outVU, cv::Mat(H), cv::Size()); });
}

// resizeFast's shrinks on the pool: float from the luma, bytes from the V,U plane.
void BM_PoolBoxShrink(benchmark::State& state, int type, int ddepth, int factor) {
  const cv::Mat src = randomPlane(type == CV_8UC2 ? kFrame / 2 : kFrame, type);
  const cv::Size dsize((src.cols + factor - 1) / factor, (src.rows + factor - 1) / factor);
  cv::Mat dst;
  poolAgainstInOrder(state, [&] {
    cv::Size size = dsize;
    zr::resizeFast(src, dst, size, 0, 0, cv::INTER_AREA, ddepth);
  });
}

// The alignment's pyramids of two 4000 x 3000 frames (level 0 a quarter of
// the frame) and its corner jobs on the four levels, as it calls them: cells
// of at least 10 pixels, FAST threshold 30, 8 x 8 patches in 18 x 18 windows.
struct AlignmentLevels {
  AlignmentLevels() {
    const cv::Matx33d H(0.999, -0.006, 7.5, 0.006, 1.001, -4.25, 1e-6, -2e-6, 1.0);
    frames = zr::test::framePair(kFrame, H, 3);
    build();
  }
  void build() {
    ref.assign(4, cv::Mat());
    cur.assign(4, cv::Mat());
    tables.assign(4, cv::Mat());
    zr::PyramidDown4x4Job first(nullptr, frames.ref, frames.cur, ref[0], cur[0], tables[0]);
    zr::runPyramidJobs(&first, ref, cur, tables);
  }
  zr::test::FramePair frames;
  std::vector<cv::Mat> ref, cur, tables;
};

void BM_PoolAlignmentPyramid(benchmark::State& state) {
  AlignmentLevels levels;
  poolAgainstInOrder(state, [&] { levels.build(); });
}

void BM_PoolAlignmentCorners(benchmark::State& state) {
  const AlignmentLevels levels;
  std::vector<cv::Point2f> a, b;
  const cv::Mat H = cv::Mat::eye(3, 3, CV_64F);
  poolAgainstInOrder(state, [&] {
    for (int k = 3; k >= 0; --k)
      zr::detectAndTrackCorners(levels.ref[k], levels.cur[k], levels.tables[k], H, 10, 30, a, b,
                                cv::Size(8, 8), cv::Size(18, 18), 0.5);
  });
}

// Six frames of one picture with their own noise.
std::vector<cv::Mat> burstOf(cv::Size size, int type) {
  const cv::Mat base = randomPlane(size, type, 40, 200);
  std::vector<cv::Mat> frames;
  for (int i = 0; i < kBurst; ++i) frames.push_back(base + randomPlane(size, type, 0, 12));
  return frames;
}

void BM_PoolMismatchMaps(benchmark::State& state) {
  const std::vector<cv::Mat> frames = burstOf(kQuarter, CV_8UC1);
  const zr::VeloraDenoiseParams d;
  std::vector<cv::Mat> maps;
  poolAgainstInOrder(state, [&] {
    zr::computeMismatchMaps(frames, 0, maps, d.diffCentre, d.diffWidth, d.noiseWindowScale,
                            d.mismatchWindowDivisor, d.mismatchThreshold, d.maskWindowScale,
                            d.matchMeans != 0, d.useBuiltInCurve != 0, d.neighbourDiffScale);
  });
}

void BM_PoolMerge(benchmark::State& state) {
  const std::vector<cv::Mat> lumas = burstOf(kFrame, CV_8UC1),
                             chromas = burstOf(kFrame / 2, CV_8UC2);
  std::vector<cv::Mat> maps = burstOf(kQuarter, CV_8UC1);
  maps[0].setTo(0);
  cv::Mat outY, outVU;
  poolAgainstInOrder(state, [&] { zr::mergeWeightedFrames(lumas, chromas, maps, outY, outVU); });
}

// The burst's second filter pass: luma and V,U guided by the smoothed luma.
void BM_PoolDomainFilter(benchmark::State& state) {
  const cv::Mat y = randomPlane(kFrame, CV_8UC1), vu = randomPlane(kFrame / 2, CV_8UC2);
  const cv::Mat noise = randomPlane(kQuarter, CV_8UC1);
  const zr::VeloraDTFParams p;
  const double k = p.smoothingIntensity / std::sqrt(6.0);
  zr::DtfFilter filter;
  cv::Mat outY, outVU;
  poolAgainstInOrder(state, [&] {
    filter.apply(y, y, vu, outY, outVU, k * p.lumaSpatialSigma * 4000, k * p.lumaRangeSigma,
                 k * p.chromaSpatialSigma * 2000, k * p.chromaRangeSigma, noise, 3, 1);
  });
}

void BM_PoolClahe(benchmark::State& state) {
  const cv::Mat src = randomPlane(kFrame, CV_8UC1, 10, 90);
  cv::Mat dst;
  poolAgainstInOrder(state, [&] { zr::applyClahe(src, dst, cv::Size(4, 4), 0.5); });
}

void BM_PoolSharpen(benchmark::State& state) {
  const cv::Mat src = randomPlane(kFrame, CV_8UC1, 10, 90);
  cv::Mat dst;
  poolAgainstInOrder(state, [&] { zr::sharpenImage(src, dst, 0.5f); });
}

#define POOL_BENCHMARK(b) BENCHMARK(b)->UseManualTime()->Unit(benchmark::kMillisecond)
POOL_BENCHMARK(BM_PoolNV21ToRGBA);
POOL_BENCHMARK(BM_PoolRGBAToNV21);
POOL_BENCHMARK(BM_PoolWarp);
BENCHMARK_CAPTURE(BM_PoolBoxShrink, float_half, CV_8UC1, CV_32F, 2)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PoolBoxShrink, float_quarter, CV_8UC1, CV_32F, 4)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PoolBoxShrink, chroma_half, CV_8UC2, CV_8U, 2)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PoolBoxShrink, chroma_quarter, CV_8UC2, CV_8U, 4)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
POOL_BENCHMARK(BM_PoolAlignmentPyramid);
POOL_BENCHMARK(BM_PoolAlignmentCorners);
POOL_BENCHMARK(BM_PoolMismatchMaps);
POOL_BENCHMARK(BM_PoolMerge);
POOL_BENCHMARK(BM_PoolDomainFilter);
POOL_BENCHMARK(BM_PoolClahe);
POOL_BENCHMARK(BM_PoolSharpen);

}  // namespace
