// The small filters on a 1920 x 256 band against their scalar loops, and the
// integral-image strips on 16 x 16 regions (the patch tracker's tables)
// against cv::integral. Each benchmark times both sides on the same input in
// the same loop and reports the peer's time and the speed-up.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "common/row_filters.h"

namespace {

using Clock = std::chrono::steady_clock;

// Runs both callables in each iteration, ours first, and keeps separate totals, so slow drift of
// the machine hits both sides alike. Only our time goes to SetIterationTime, hence every benchmark
// built on this must be registered with UseManualTime.
template <typename Ours, typename Peer>
void timePair(benchmark::State& state, Ours ours, Peer peer, int64_t bytesPerRun) {
  Clock::duration oursTotal{}, peerTotal{};
  for (auto _ : state) {
    const auto t0 = Clock::now();
    ours();
    // Makes the compiler treat the output buffers as read here; without it the stores could be
    // dropped or moved past the clock read.
    benchmark::ClobberMemory();
    const auto t1 = Clock::now();
    peer();
    benchmark::ClobberMemory();
    const auto t2 = Clock::now();
    oursTotal += t1 - t0;
    peerTotal += t2 - t1;
    state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
  }
  const double runs = static_cast<double>(state.iterations());
  state.counters["peer_us"] = std::chrono::duration<double, std::micro>(peerTotal).count() / runs;
  // The totals become floating-point seconds before the division. Dividing the clock's integer
  // durations directly would truncate: 250 / 100 ticks would give 2, not 2.5.
  state.counters["speedup"] =
      std::chrono::duration<double>(peerTotal) / std::chrono::duration<double>(oursTotal);
  state.SetBytesProcessed(state.iterations() * bytesPerRun);
}

constexpr int kWidth = 1920, kRows = 256;

const cv::Mat& band() {
  static const cv::Mat m = [] {
    // The 5-tap column filter reads rows y to y + 4, so output row 255 needs source row 259, the
    // last of these 260.
    cv::Mat b(kRows + 4, kWidth, CV_8UC1);
    cv::randu(b, 0, 256);
    return b;
  }();
  return m;
}

// Both weight sets add up to 256, so a weighted sum of 8-bit pixels is at most 255 x 256 = 65280
// and still fits 16 bits.
const uint8_t k3[] = {64, 128, 64};
const uint8_t k5[] = {16, 64, 96, 64, 16};

// The kernel is a template argument, so the library filter and its scalar loop run through the
// same band loop, with no function pointer passed at run time. Output row y comes from source rows
// y to y + 2, and dst must hold kWidth x kRows pixels.
template <auto Kernel>
void column3Band(uint8_t* dst) {
  for (int y = 0; y < kRows; ++y) {
    Kernel(k3, band().ptr(y), band().ptr(y + 1), band().ptr(y + 2), kWidth, dst + y * kWidth);
  }
}

template <auto Kernel>
void column5Band(uint8_t* dst) {
  for (int y = 0; y < kRows; ++y) {
    Kernel(k5, band().ptr(y), band().ptr(y + 1), band().ptr(y + 2), band().ptr(y + 3),
           band().ptr(y + 4), kWidth, dst + y * kWidth);
  }
}

// Out follows from dst: 8-bit for the 3-tap filter, 16-bit for the 5-tap one. The row offset
// therefore counts elements, not bytes.
template <auto Kernel, typename Out>
void rowBand(const uint8_t* k, Out* dst) {
  for (int y = 0; y < kRows; ++y) Kernel(k, band().ptr(y), kWidth, dst + y * kWidth);
}

void BM_FilterColumn3Tap(benchmark::State& state) {
  std::vector<uint8_t> a(kWidth * kRows), b(a.size());
  timePair(state, [&] { column3Band<zr::filterColumn3Tap>(a.data()); },
           [&] { column3Band<zr::filterColumn3TapScalar>(b.data()); }, a.size());
}
BENCHMARK(BM_FilterColumn3Tap)->UseManualTime();

void BM_FilterColumn5Tap(benchmark::State& state) {
  std::vector<uint8_t> a(kWidth * kRows), b(a.size());
  timePair(state, [&] { column5Band<zr::filterColumn5Tap>(a.data()); },
           [&] { column5Band<zr::filterColumn5TapScalar>(b.data()); }, a.size());
}
BENCHMARK(BM_FilterColumn5Tap)->UseManualTime();

void BM_FilterRow3Tap(benchmark::State& state) {
  std::vector<uint8_t> a(kWidth * kRows), b(a.size());
  timePair(state, [&] { rowBand<zr::filterRow3Tap>(k3, a.data()); },
           [&] { rowBand<zr::filterRow3TapScalar>(k3, b.data()); }, a.size());
}
BENCHMARK(BM_FilterRow3Tap)->UseManualTime();

void BM_FilterRow5Tap(benchmark::State& state) {
  // The outputs are 16-bit, but a.size() counts elements: 1920 x 256 = 491520, which equals the
  // 8-bit input bytes per run.
  std::vector<uint16_t> a(kWidth * kRows), b(a.size());
  timePair(state, [&] { rowBand<zr::filterRow5Tap>(k5, a.data()); },
           [&] { rowBand<zr::filterRow5TapScalar>(k5, b.data()); }, a.size());
}
BENCHMARK(BM_FilterRow5Tap)->UseManualTime();

// 256 regions of 16 x 16 pixels, each into 17 x 17 sum and square-sum tables.
void BM_IntegralStrips16x16(benchmark::State& state) {
  constexpr int kRegions = 256, kSide = 16, kTable = kSide + 1;
  // Row 0 and column 0 of both tables stay at the zeros the vectors start with, since each strip's
  // output pointer begins at row 1 or later, column 1.
  std::vector<int32_t> sum(kTable * kTable), sq(sum.size()), colSum(kSide), colSq(kSide);
  cv::Mat cvSum, cvSq;
  const auto region = [](int i) {
    // A view into the band without a copy, so its step is still the band's. The remainders keep
    // the square inside: y is at most 243, and 243 + 16 = 259 of 260 rows; region 244 starts again
    // at y = 0.
    return band()(cv::Rect((i * 7) % (kWidth - kSide), i % (kRows + 4 - kSide), kSide, kSide));
  };
  timePair(
      state,
      [&] {
        for (int i = 0; i < kRegions; ++i) {
          const cv::Mat img = region(i);
          // The column sums carry over from one strip to the next, so they must restart at zero
          // for each region.
          std::fill(colSum.begin(), colSum.end(), 0);
          std::fill(colSq.begin(), colSq.end(), 0);
          // Four strips of four rows fill table rows 1, 5, 9 and 13 onwards; r = 4 starts at
          // element 5 x 17 + 1 = 86.
          for (int r = 0; r < kSide; r += 4) {
            zr::accumulateSquareSumsNeon(img.ptr(r), kSide, static_cast<uint32_t>(img.step),
                                         &sum[(r + 1) * kTable + 1], &sq[(r + 1) * kTable + 1],
                                         kTable, kTable, colSum.data(), colSq.data());
          }
          benchmark::DoNotOptimize(sum.data());
          benchmark::DoNotOptimize(sq.data());
        }
      },
      [&] {
        for (int i = 0; i < kRegions; ++i) {
          // The output Mats live outside the loop, so after the first call their 17 x 17 buffers
          // are reused and allocation is not timed again.
          cv::integral(region(i), cvSum, cvSq, CV_32S, CV_64F);
          benchmark::DoNotOptimize(cvSum.data);
          benchmark::DoNotOptimize(cvSq.data);
        }
      },
      kRegions * kSide * kSide);
}
BENCHMARK(BM_IntegralStrips16x16)->UseManualTime();

}  // namespace
