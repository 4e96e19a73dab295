// Sharpness, homography fitting, inlier selection, RANSAC and corner
// refinement at the sizes the frame alignment meets: 12-megapixel planes, about
// 2000 point pairs per level. The vector routines run beside their element
// loops ("scalar_ratio" above 1: the vector code is faster).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include <opencv2/core.hpp>

#include "alignment/corner_refine.h"
#include "alignment/homography_fit.h"
#include "alignment/ransac_homography.h"
#include "alignment/sharpness.h"
#include "peer_timing.h"

namespace {

// Times the alignment's numeric routines on fixed inputs. One set of point pairs, built on first
// use from a fixed seed, serves the fitting, inlier, RANSAC and tensor benchmarks, handed on
// either as vectors or as a PointPairSet pointing into them. Routines with a scalar twin go
// through runBesidePeers with manual time; the others use the plain benchmark loop. The image
// benchmarks fill a 4000 x 3000 plane with random bytes before their loop.
constexpr int kPairs = 2000;
// Takes a to b: (100, 100) goes to (107.5, 95.75) / 1.001, about (107.39, 95.65).
const cv::Matx33d kMotion(1.01, 0.02, 4.5, -0.015, 0.995, -2.25, 2e-5, -1e-5, 1.0);

// Pairs on a 1000 x 750 level, 30 % of them far off the motion.
struct Pairs {
  // set() hands out pointers into these vectors, so they must not grow or shrink once built.
  std::vector<cv::Point2f> a, b;
  std::vector<uint16_t> numbers;
  Pairs() {
    std::mt19937 rng(1);
    std::uniform_real_distribution<float> x(3.0f, 997.0f), y(3.0f, 747.0f), off(5.0f, 40.0f);
    for (int i = 0; i < kPairs; ++i) a.emplace_back(x(rng), y(rng));
    cv::perspectiveTransform(a, b, cv::Mat(kMotion));
    for (int i = 0; i < kPairs; ++i) {
      // Moves the pair at least 5 pixels on both axes, so 7 or more in all, far beyond the 0.5
      // passed to the inlier and RANSAC calls.
      if (rng() % 10 < 3) b[i] += cv::Point2f(off(rng), -off(rng));
      numbers.push_back(static_cast<uint16_t>(i));
    }
  }
  zr::PointPairSet set() const {
    // The stride is 2 because a Point2f is two adjacent floats: the next x lies two floats on.
    return {&a[0].x, &b[0].x, 2, 2, kPairs, numbers.data(), kPairs};
  }
};

const Pairs& pairs() {
  // Lives until the program ends, so the pointers in a set stay valid.
  static const Pairs p;
  return p;
}

void BM_ComputeSharpness(benchmark::State& state) {
  cv::Mat image(3000, 4000, CV_8UC1);
  cv::randu(image, 0, 256);
  double score = 0;
  for (auto _ : state) {
    score = zr::computeSharpness(image, zr::kSharpnessBand, zr::kSharpnessStep);
    benchmark::DoNotOptimize(score);
  }
}
BENCHMARK(BM_ComputeSharpness)->Unit(benchmark::kMillisecond);

void BM_SumPairProducts(benchmark::State& state) {
  const zr::PointPairSet set = pairs().set();
  zr::PairProductSums sums, scalar;
  zr::bench::runBesidePeers(state, [&] { zr::sumPairProducts(set, sums); },
                            {{"scalar", [&] {
                                // Cleared in every run, so that each starts from the same sums.
                                scalar = {};
                                zr::addPairProductsScalar(set, scalar);
                              }}});
}
BENCHMARK(BM_SumPairProducts)->UseManualTime()->Unit(benchmark::kMicrosecond);

void BM_SelectHomographyInliers(benchmark::State& state) {
  const zr::PointPairSet set = pairs().set();
  float H[9];
  // Row by row: k = 5 is row 1, column 2, the shift of -2.25.
  for (int k = 0; k < 9; ++k) H[k] = static_cast<float>(kMotion(k / 3, k % 3));
  // Room for every pair, the most that can be selected. Both routines write here and to found, so
  // the later run's result remains.
  std::vector<uint16_t> out(kPairs);
  uint32_t found = 0;
  zr::bench::runBesidePeers(
      state, [&] { zr::selectHomographyInliers(set, H, 0.5f, out.data(), found); },
      {{"scalar", [&] { zr::selectHomographyInliersScalar(set, H, 0.5f, out.data(), found); }}});
}
BENCHMARK(BM_SelectHomographyInliers)->UseManualTime()->Unit(benchmark::kMicrosecond);

// A RANSAC sample: four pairs, pixel coordinates (the double-precision path).
void BM_FitFourPairs(benchmark::State& state) {
  zr::PointPairSet set = pairs().set();
  // Changes this copy only; the shared pairs keep their full count.
  set.count = 4;
  float H[9];
  for (auto _ : state) {
    zr::fitHomographyLsq(set, H);
    benchmark::DoNotOptimize(H);
  }
}
BENCHMARK(BM_FitFourPairs);

void BM_RansacHomography(benchmark::State& state) {
  cv::Mat mask;
  for (auto _ : state) {
    cv::Mat H = zr::ransacHomography(pairs().a, pairs().b, mask, 0.5);
    benchmark::DoNotOptimize(H.data);
  }
}
BENCHMARK(BM_RansacHomography)->Unit(benchmark::kMillisecond);

// One refinement position per pair of a 4000 x 3000 plane.
void BM_StructureTensorAt(benchmark::State& state) {
  cv::Mat image(3000, 4000, CV_8UC1);
  cv::randu(image, 0, 256);
  uint32_t x = 0, y = 0;
  for (auto _ : state) {
    // Level coordinates times 4 give plane coordinates: x from 12 to 3988 and y from 12 to 2988,
    // which keeps each position at least 11 pixels from the border.
    for (const cv::Point2f& p : pairs().a)
      zr::structureTensorAt(image.data, 4000, 3000, 4000, static_cast<uint32_t>(4 * p.x),
                            static_cast<uint32_t>(4 * p.y), &x, &y);
    benchmark::DoNotOptimize(x);
  }
  // Counts positions rather than passes, so the rate is per refined corner.
  state.SetItemsProcessed(state.iterations() * kPairs);
}
BENCHMARK(BM_StructureTensorAt)->Unit(benchmark::kMicrosecond);

}  // namespace
