// The brightening engine's final stage and its curve kernels on a
// 4000 x 3000 frame. Where a peer does the same job (a 256-entry lookup, a
// per-pixel alpha blend) it runs on the same planes in the same iteration,
// and the counters give both times and ours / peer.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#if BRIVO_HAVE_LIBYUV
#include <libyuv/planar_functions.h>
#endif

#include "brightening/cpu_final.h"
#include "common/segment_curve.h"

namespace {

// Both sizes are even, as the half-size chroma planes need, and kWidth must stay a multiple of 8:
// the block-weight blend takes kWidth / 8 weights a row, and its peer spreads them 8 times to
// cover the row.
constexpr int kWidth = 4000, kHeight = 3000;

// The upper bound of a uniform fill is exclusive, so bytes run from 0 to 255, in both channels of
// a CV_8UC2 plane. The seed fixes the content from run to run; planes that meet in one benchmark
// get different seeds so that they differ.
cv::Mat randomPlane(int rows, int cols, int type, uint64_t seed) {
  cv::Mat m(rows, cols, type);
  cv::RNG rng(seed);
  rng.fill(m, cv::RNG::UNIFORM, 0, 256);
  return m;
}

// A rising, bent curve as the engine's tables are.
std::vector<uint8_t> bentCurve(double gamma) {
  std::vector<uint8_t> c(256);
  for (int i = 0; i < 256; ++i) {
    // The ends stay at 0 and 255 and a gamma below 1 lifts what lies between: with 0.5, entry 64
    // is 255 * sqrt(64 / 255), about 127.7, stored as 128. A gamma of 1 gives back i.
    c[i] = cv::saturate_cast<uint8_t>(255.0 * std::pow(i / 255.0, gamma));
  }
  return c;
}

// Runs both callables once per iteration and sums their times apart, so a drift in clock speed
// touches both alike. The library's own time spans the pair, and so does the byte rate; the
// separate times are in the counters.
template <class Ours, class Peer>
void againstPeer(benchmark::State& state, double bytesPerRun, Ours ours, Peer peer) {
  using Clock = std::chrono::steady_clock;
  double oursNs = 0, peerNs = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    ours();
    const auto t1 = Clock::now();
    peer();
    const auto t2 = Clock::now();
    oursNs += std::chrono::duration<double, std::nano>(t1 - t0).count();
    peerNs += std::chrono::duration<double, std::nano>(t2 - t1).count();
  }
  const double n = static_cast<double>(state.iterations());
  // The sums are in nanoseconds: 3e8 ns over 100 iterations is 3e6 ns each, shown as 3 ms. The
  // ratio needs no count, since both sides ran equally often; below 1 means ours is faster.
  state.counters["ours_ms"] = oursNs / n / 1e6;
  state.counters["peer_ms"] = peerNs / n / 1e6;
  state.counters["ours/peer"] = oursNs / peerNs;
  state.SetBytesProcessed(static_cast<int64_t>(n * bytesPerRun));
}

void BM_SegmentCurveVsCvLut(benchmark::State& state) {
  const cv::Mat src = randomPlane(kHeight, kWidth, CV_8UC1, 1);
  cv::Mat ours(src.size(), CV_8UC1), peer(src.size(), CV_8UC1);
  const std::vector<uint8_t> curve = bentCurve(0.6);
  zr::SegmentCurve c;
  zr::buildSegmentCurve(curve.data(), c.base, c.slope);
  // This header only wraps the curve's bytes, so the vector must outlive it. The const_cast is
  // there because cv::Mat takes a non-const pointer; cv::LUT just reads the table.
  const cv::Mat lut(1, 256, CV_8UC1, const_cast<uint8_t*>(curve.data()));
  againstPeer(
      state, static_cast<double>(src.total()),
      [&] {
        for (int y = 0; y < src.rows; ++y) {
          zr::applySegmentCurve(src.ptr(y), src.cols, c.base, c.slope, ours.ptr(y));
        }
      },
      [&] { cv::LUT(src, lut, peer); });
}
BENCHMARK(BM_SegmentCurveVsCvLut)->Unit(benchmark::kMillisecond)->UseRealTime();

#if BRIVO_HAVE_LIBYUV
// Our blend takes one weight per 8 pixels; libyuv's takes a full alpha plane.
void BM_BlendBlockWeightVsLibyuvBlendPlane(benchmark::State& state) {
  const cv::Mat a = randomPlane(kHeight, kWidth, CV_8UC1, 2);
  const cv::Mat b = randomPlane(kHeight, kWidth, CV_8UC1, 3);
  const cv::Mat weights = randomPlane(kHeight, kWidth / 8, CV_8UC1, 4);
  cv::Mat alpha;
  // Nearest-neighbour enlarging repeats each weight over 8 pixels (0 to 7 take weight 0, 8 to 15
  // weight 1), so both blends get the same weights. Interpolation would give the peer other ones.
  // It is done before the timing starts.
  cv::resize(weights, alpha, a.size(), 0, 0, cv::INTER_NEAREST);
  cv::Mat ours(a.size(), CV_8UC1), peer(a.size(), CV_8UC1);
  againstPeer(
      state, static_cast<double>(a.total()),
      [&] {
        for (int y = 0; y < a.rows; ++y) {
          zr::blendRowsBlockWeight(a.ptr(y), b.ptr(y), a.cols, weights.ptr(y), ours.ptr(y));
        }
      },
      [&] {
        libyuv::BlendPlane(a.ptr(), a.step, b.ptr(), b.step, alpha.ptr(), alpha.step, peer.ptr(),
                           peer.step, a.cols, a.rows);
      });
}
BENCHMARK(BM_BlendBlockWeightVsLibyuvBlendPlane)->Unit(benchmark::kMillisecond)->UseRealTime();
#endif

// One frame with its maps and tables, and a scratch for its width.
struct FinalStageFrame {
  // The map sizes round up to whole 8 x 8 blocks: (4000 + 7) / 8 = 500 by (3000 + 7) / 8 = 375.
  // The parentheses in t3(256, 40) make it 256 entries of 40, a flat table.
  FinalStageFrame()
      : inY(randomPlane(kHeight, kWidth, CV_8UC1, 5)),
        inUV(randomPlane(kHeight / 2, kWidth / 2, CV_8UC2, 6)),
        secY(randomPlane(kHeight, kWidth, CV_8UC1, 7)),
        secUV(randomPlane(kHeight / 2, kWidth / 2, CV_8UC2, 8)),
        toneMap(randomPlane((kHeight + 7) / 8, (kWidth + 7) / 8, CV_8UC1, 9)),
        blendWeights(randomPlane((kHeight + 7) / 8, (kWidth + 7) / 8, CV_8UC1, 10)),
        outY(inY.size(), CV_8UC1),
        outUV(inUV.size(), CV_8UC2),
        t1(bentCurve(0.5)),
        t2(bentCurve(0.8)),
        t3(256, 40),
        t4(bentCurve(1.0)) {
    zr::createCpuScratch(kWidth, kHeight, scratch);
  }
  // The struct owns the scratch handle and releases it here, so an instance must not be copied:
  // both copies would release the same handle.
  ~FinalStageFrame() { zr::destroyCpuScratch(scratch); }
  // Members are initialised in this order, not in the constructor's, and outY and outUV take their
  // sizes from inY and inUV, which must therefore stay ahead of them.
  cv::Mat inY, inUV, secY, secUV, toneMap, blendWeights, outY, outUV;
  std::vector<uint8_t> t1, t2, t3, t4;
  uint64_t scratch = 0;
};

void BM_ToneBlendCpu(benchmark::State& state) {
  FinalStageFrame f;
  for (auto _ : state) {
    zr::toneBlendCpu(f.inY.ptr(), f.inUV.ptr(), kWidth, kHeight, f.inY.step, f.inUV.step,
                     f.t1.data(), f.t2.data(), f.t3.data(), f.t4.data(), f.toneMap.ptr(),
                     f.toneMap.step, f.secY.ptr(), f.secUV.ptr(), f.secY.step, f.secUV.step,
                     f.blendWeights.ptr(), f.blendWeights.step, f.outY.ptr(), f.outUV.ptr(),
                     f.outY.step, f.outUV.step, 0, f.scratch);
  }
  // A frame is a full luma plane plus half as many chroma bytes: 4000 * 3000 * 3 / 2 = 18,000,000.
  state.SetBytesProcessed(state.iterations() * int64_t{kWidth} * kHeight * 3 / 2);
}
BENCHMARK(BM_ToneBlendCpu)->Unit(benchmark::kMillisecond)->UseRealTime();

// Takes the same planes and blend weights as BM_ToneBlendCpu, but neither the four tables nor the
// tone map.
void BM_BlendCpu(benchmark::State& state) {
  FinalStageFrame f;
  for (auto _ : state) {
    zr::blendCpu(f.inY.ptr(), f.inUV.ptr(), kWidth, kHeight, f.inY.step, f.inUV.step, f.secY.ptr(),
                 f.secUV.ptr(), f.secY.step, f.secUV.step, f.blendWeights.ptr(),
                 f.blendWeights.step, f.outY.ptr(), f.outUV.ptr(), f.outY.step, f.outUV.step,
                 f.scratch);
  }
  state.SetBytesProcessed(state.iterations() * int64_t{kWidth} * kHeight * 3 / 2);
}
BENCHMARK(BM_BlendCpu)->Unit(benchmark::kMillisecond)->UseRealTime();

// Argument: the tone-stage flag (1 = per-pixel ratio gains on the chroma).
void BM_ToneCpu(benchmark::State& state) {
  FinalStageFrame f;
  const auto flag = static_cast<uint8_t>(state.range(0));
  for (auto _ : state) {
    zr::toneCpu(f.inY.ptr(), f.inUV.ptr(), kWidth, kHeight, f.inY.step, f.inUV.step, f.t1.data(),
                f.t2.data(), f.t3.data(), f.t4.data(), f.toneMap.ptr(), f.toneMap.step,
                f.outY.ptr(), f.outUV.ptr(), f.outY.step, f.outUV.step, flag, f.scratch);
  }
  state.SetBytesProcessed(state.iterations() * int64_t{kWidth} * kHeight * 3 / 2);
}
BENCHMARK(BM_ToneCpu)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
