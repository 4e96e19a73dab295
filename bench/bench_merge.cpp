// The multi-frame merge stages on a burst of the size a 4000 x 3000 capture
// gives (quarter-size maps of 1000 x 750): the mismatch maps and the weighted
// merge beside OpenCV doing the same arithmetic with its own whole-image
// operations, and the noise map. The iteration time is ours; "<peer>_ratio"
// above 1 means we are faster.
#include <benchmark/benchmark.h>

#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "multiframe/mismatch_maps.h"
#include "multiframe/noise_map.h"
#include "multiframe/weighted_merge.h"
#include "peer_timing.h"

namespace {

// The merge peer's 16-bit sums rest on this count being small: see mergePlane.
constexpr int kFrames = 5;

// Each frame is one shared base (40 to 199) plus its own noise from 0 to spread - 1. With the
// largest spread used here, 50, a pixel reaches at most 199 + 49 = 248, so the addition doesn't
// saturate.
std::vector<cv::Mat> randomFrames(int rows, int cols, int type, int spread) {
  std::vector<cv::Mat> frames;
  cv::Mat base(rows, cols, type);
  cv::randu(base, cv::Scalar::all(40), cv::Scalar::all(200));
  for (int i = 0; i < kFrames; ++i) {
    // f is declared inside the loop so that each frame gets its own buffer. push_back copies just
    // the header, and a shared f would leave all entries pointing at the last frame.
    cv::Mat noise(rows, cols, type), f;
    cv::randu(noise, cv::Scalar::all(0), cv::Scalar::all(spread));
    cv::add(base, noise, f);
    frames.push_back(f);
  }
  return frames;
}

// The clone gives the result its own bytes, so it stays valid when the table passed in is a
// temporary.
cv::Mat lutOf(const zr::ByteCurve& table) {
  return cv::Mat(1, 256, CV_8UC1, const_cast<uint8_t*>(table.data())).clone();
}

// Works in place with a normalised mean. The callers pass odd widths, so the ones skipped are 1,
// where the mean is the pixel itself.
void boxMean(cv::Mat& m, int w) {
  if (w >= 3)
    cv::boxFilter(m, m, -1, cv::Size(w, w), cv::Point(-1, -1), true, cv::BORDER_REFLECT_101);
}

// Defaults of the tuning block with a full-resolution noise level of 4.
void BM_MismatchMaps(benchmark::State& state) {
  const int cols = static_cast<int>(state.range(0)), rows = static_cast<int>(state.range(1));
  const std::vector<cv::Mat> frames = randomFrames(rows, cols, CV_8UC1, 12);
  const int ref = 2;
  const float windowScale = 1.0f * 0.003f;
  std::vector<cv::Mat> maps;
  const auto ours = [&] {
    zr::computeMismatchMaps(frames, ref, maps, 15.0f, 2.0f, windowScale, 25.0f, 1, 0.01f, true,
                            true, 1.3f);
  };
  // Everything in this lambda is timed, including the building of the curve and the table.
  const auto viaOpenCv = [&] {
    const int side = std::max(rows, cols);
    // The same settings as passed to computeMismatchMaps above. Setting the lowest bit makes each
    // width odd, which gives the box a centre pixel: 1000 / 25 = 40 becomes 41.
    const int w1 = static_cast<int>(side * windowScale) | 1,
              wB = static_cast<int>(side / 25.0f) | 1, wC = static_cast<int>(side * 0.01f) | 1;
    zr::ByteCurve curve;
    zr::makeBrightenCurve(curve, true, 0.0f);
    const cv::Mat table = lutOf(zr::makeMismatchTable(15.0f, 2.0f));
    cv::Mat r, x, d, m;
    // The reference is mapped and smoothed once, then compared with each of the other frames.
    cv::LUT(frames[ref], lutOf(curve), r);
    boxMean(r, w1);
    for (int i = 0; i < kFrames; ++i) {
      if (i == ref) continue;
      cv::LUT(frames[i], lutOf(curve), x);
      boxMean(x, w1);
      cv::absdiff(r, x, d);
      cv::LUT(d, table, d);
      boxMean(d, wB);
      // Differences of 2 and more become 255, the rest 0. The box mean that follows turns this
      // hard mask into a graded one: a window half covered gives about 128.
      cv::threshold(d, m, 1, 255, cv::THRESH_BINARY);
      boxMean(m, wC);
    }
  };
  zr::bench::runBesidePeers(state, ours, {{"opencv", viaOpenCv}});
}
BENCHMARK(BM_MismatchMaps)->Args({1000, 750})->UseManualTime()->Unit(benchmark::kMillisecond);

// Map 0 is all zero, which gives its frame the full weight of 3 in the merge peer, so the weight
// sum there is at least 3 and the division never meets a zero.
std::vector<cv::Mat> randomMaps(int rows, int cols) {
  std::vector<cv::Mat> maps = randomFrames(rows, cols, CV_8UC1, 50);
  maps[0].setTo(0);
  return maps;
}

// Luma and chroma of a 2000 x 1500 crop: OpenCV spreads the weights to every
// pixel and divides the weighted sum by the weight sum.
void BM_MergeWeightedFrames(benchmark::State& state) {
  const int cols = static_cast<int>(state.range(0)), rows = static_cast<int>(state.range(1));
  const std::vector<cv::Mat> luma = randomFrames(rows, cols, CV_8UC1, 12);
  const std::vector<cv::Mat> chroma = randomFrames(rows / 2, cols / 2, CV_8UC2, 12);
  const std::vector<cv::Mat> maps = randomMaps((rows + 3) / 4, (cols + 3) / 4);
  cv::Mat outY(rows, cols, CV_8UC1), outVU(rows / 2, cols / 2, CV_8UC2);
  const auto ours = [&] { zr::mergeWeightedFrames(luma, chroma, maps, outY, outVU); };

  std::vector<cv::Mat> weights;
  for (const cv::Mat& m : maps) {
    cv::Mat w;
    // The quotient is rounded and the result saturates at 0: a map value of 64 gives 3 - 1 = 2,
    // and 248 gives 3 - 4, stored as 0. These small weights are made once, outside the timing;
    // spreading them is timed.
    cv::subtract(cv::Scalar(3), m / 64, w, cv::noArray(), CV_16U);
    weights.push_back(w);
  }
  cv::Mat peerY, peerVU;
  const auto mergePlane = [&](const std::vector<cv::Mat>& frames, int factor, cv::Mat& out) {
    const cv::Size size = frames[0].size();
    // 16 bits are enough for the sums: 5 frames * weight 3 * 255 = 3825. More frames or larger
    // weights need this checked again.
    cv::Mat acc = cv::Mat::zeros(size, CV_MAKETYPE(CV_16U, frames[0].channels())), sum, w, p;
    sum = cv::Mat::zeros(acc.size(), acc.type());
    for (size_t i = 0; i < frames.size(); ++i) {
      cv::resize(weights[i], w, cv::Size(), factor, factor, cv::INTER_NEAREST);
      // The maps' sizes are rounded up, so an enlarged map can overhang the plane; the crop brings
      // it back to the frame's size.
      w = w(cv::Rect(0, 0, size.width, size.height));
      // The element-wise product needs equal channel counts, so the weight is doubled for V and U.
      if (frames[0].channels() == 2) cv::merge(std::vector<cv::Mat>{w, w}, w);
      cv::multiply(frames[i], w, p, 1, CV_16U);
      acc += p;
      sum += w;
    }
    cv::divide(acc, sum, out, 1, CV_8U);
  };
  const auto viaOpenCv = [&] {
    mergePlane(luma, 4, peerY);
    mergePlane(chroma, 2, peerVU);
  };
  zr::bench::runBesidePeers(state, ours, {{"opencv", viaOpenCv}});
}
BENCHMARK(BM_MergeWeightedFrames)
    ->Args({2000, 1500})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// Has no peer, so the library times the loop itself instead of taking a manual time.
void BM_NoiseMap(benchmark::State& state) {
  const std::vector<cv::Mat> maps =
      randomMaps(static_cast<int>(state.range(1)), static_cast<int>(state.range(0)));
  cv::Mat out;
  for (auto _ : state) zr::computeNoiseMap(maps, out);
}
BENCHMARK(BM_NoiseMap)->Args({1000, 750})->Unit(benchmark::kMillisecond);

}  // namespace
