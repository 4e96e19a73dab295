// The row arithmetic kernels: each NEON entry beside its own element loop on
// the same rows (16 rows of 4000 elements, a 12-megapixel plane's width).
// The benchmark time is the NEON entry's; the counters give both and the ratio.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <random>
#include <vector>

#include "common/row_arith.h"

namespace {

constexpr uint32_t kRow = 4000;
constexpr uint32_t kRows = 16;

// One buffer for each pair of type and seed, filled on first use and shared by the benchmarks that
// ask for it. The cast keeps the generator's low bits, so signed types get negative values too.
// Two operands of one type need different seeds, or a difference kernel would see equal rows.
template <typename T, uint32_t kSeed>
const std::vector<T>& input() {
  static const std::vector<T> rows = [] {
    std::mt19937 rng(kSeed);
    std::vector<T> v(kRow * kRows);
    for (T& x : v) x = static_cast<T>(rng());
    return v;
  }();
  return rows;
}

// One buffer per element type, overwritten by each benchmark that writes that type and by both
// variants in turn, so nothing in it can be relied on later. Being static, it outlives
// registration, and the pointers captured there stay valid when the benchmarks run.
template <typename T>
std::vector<T>& output() {
  static std::vector<T> rows(kRow * kRows);
  return rows;
}

// run(neon, row) handles one row with the NEON entry or its element loop.
template <typename Run>
void neonVsScalar(benchmark::State& state, Run run) {
  using Clock = std::chrono::steady_clock;
  // Times one pass over the 16 rows. The offset handed to run counts elements, not bytes: row 2
  // starts at 8000.
  auto timeRows = [&](bool neon) {
    const auto start = Clock::now();
    for (uint32_t y = 0; y < kRows; ++y) run(neon, y * kRow);
    // Makes the compiler treat the written rows as observed, so the stores are not dropped or
    // moved past the second clock read.
    benchmark::ClobberMemory();
    return std::chrono::duration<double>(Clock::now() - start).count();
  };
  double neon = 0, scalar = 0;
  for (auto _ : state) {
    // Both variants run in each iteration, but only the NEON time is reported as the iteration's,
    // which is why registration must ask for manual time.
    const double t = timeRows(true);
    neon += t;
    scalar += timeRows(false);
    state.SetIterationTime(t);
  }
  using benchmark::Counter;
  // kAvgIterations divides the total by the iteration count, giving microseconds for one pass of
  // 16 rows. The ratio is of the two totals: 6 us against 2 us shows as 3, and above 1 means NEON
  // is faster.
  state.counters["neon_us"] = Counter(neon * 1e6, Counter::kAvgIterations);
  state.counters["scalar_us"] = Counter(scalar * 1e6, Counter::kAvgIterations);
  state.counters["scalar/neon"] = scalar / neon;
}

template <typename Run>
void registerNeonVsScalar(const char* name, Run run) {
  // run is captured by value because the library calls this lambda long after the registering
  // function has returned.
  benchmark::RegisterBenchmark(name, [run](benchmark::State& state) {
    neonVsScalar(state, run);
  })->UseManualTime();
}

// The types, the count's included, are deduced from both function pointers, so a kernel and its
// element loop must have the same signature.
template <typename A, typename B, typename N, typename D>
void registerBinary(const char* name, void (*kernel)(const A*, const B*, N, D*),
                    void (*scalar)(const A*, const B*, N, D*)) {
  const A* a = input<A, 1>().data();
  const B* b = input<B, 2>().data();
  D* dst = output<D>().data();
  // Both variants are called through a pointer chosen at run time, so the cost of the call is
  // alike on both sides.
  registerNeonVsScalar(name, [=](bool neon, uint32_t at) {
    (neon ? kernel : scalar)(a + at, b + at, static_cast<N>(kRow), dst + at);
  });
}

template <typename T>
void registerBlend(const char* name,
                   void (*kernel)(const T*, const T*, uint32_t, const uint8_t*, T*),
                   void (*scalar)(const T*, const T*, uint32_t, const uint8_t*, T*)) {
  const T* a = input<T, 1>().data();
  const T* b = input<T, 2>().data();
  // The weights advance with the same offset as the pixels: one byte per element. Seed 3 keeps
  // them apart from the inputs when T is uint8_t too.
  const uint8_t* w = input<uint8_t, 3>().data();
  T* dst = output<T>().data();
  registerNeonVsScalar(name, [=](bool neon, uint32_t at) {
    (neon ? kernel : scalar)(a + at, b + at, kRow, w + at, dst + at);
  });
}

void registerOneInput() {
  using namespace zr;
  const uint8_t* u8 = input<uint8_t, 1>().data();
  const int32_t* s32 = input<int32_t, 1>().data();
  registerNeonVsScalar(
      "RowArith/thresholdRowU8", [u8, dst = output<uint8_t>().data()](bool neon, uint32_t at) {
        (neon ? thresholdRowU8 : thresholdRowU8Scalar)(u8 + at, kRow, 128, dst + at);
      });
  // The table is the start of a random 16-bit buffer; a byte index reaches at most entry 255 of
  // its 64000.
  registerNeonVsScalar(
      "RowArith/lookupRowU8ToU16", [u8, table = input<uint16_t, 2>().data(),
                                    dst = output<uint16_t>().data()](bool neon, uint32_t at) {
        (neon ? lookupRowU8ToU16 : lookupRowU8ToU16Scalar)(u8 + at, kRow, table, dst + at);
      });
  registerNeonVsScalar("RowArith/boxSumRowS32/r=7",
                       [s32, dst = output<int32_t>().data()](bool neon, uint32_t at) {
                         (neon ? boxSumRowS32 : boxSumRowS32Scalar)(s32 + at, kRow, 7, dst + at);
                       });
  // A 15 x 15 box: shift 1, mul = 2 / 225 * 32768 rounded.
  registerNeonVsScalar(
      "RowArith/mulShiftRowS32ToU8", [s32, dst = output<uint8_t>().data()](bool neon, uint32_t at) {
        (neon ? mulShiftRowS32ToU8 : mulShiftRowS32ToU8Scalar)(s32 + at, kRow, 291, 1, dst + at);
      });
}

// Registration happens while this constant is initialised, before main starts; the value true only
// gives the initialiser something to return. The buffers are function-local statics, so they are
// built on demand here, whatever the order of other globals.
const bool kRegistered = [] {
  using namespace zr;
  // The NEON entry comes first and its element loop second. Both have the same type, so the
  // compiler would accept them swapped, and the counters would then be reversed.
  registerBinary("RowArith/addRowS32", addRowS32, addRowS32Scalar);
  registerBinary("RowArith/subRowS32", subRowS32, subRowS32Scalar);
  registerBinary("RowArith/addRowU8S16Sat", addRowU8S16Sat, addRowU8S16SatScalar);
  registerBinary("RowArith/subRowU8S16Sat", subRowU8S16Sat, subRowU8S16SatScalar);
  registerBinary("RowArith/addRowS16Sat", addRowS16Sat, addRowS16SatScalar);
  registerBinary("RowArith/subRowU8ToS16", subRowU8ToS16, subRowU8ToS16Scalar);
  registerBinary("RowArith/absDiffRowU8", absDiffRowU8, absDiffRowU8Scalar);
  registerBinary("RowArith/averageRowU8", averageRowU8, averageRowU8Scalar);
  registerBinary("RowArith/multiplyRowU8", multiplyRowU8, multiplyRowU8Scalar);
  registerBinary("RowArith/multiplyRowS16Q15", multiplyRowS16Q15, multiplyRowS16Q15Scalar);
  registerBlend("RowArith/blendRowU8", blendRowU8, blendRowU8Scalar);
  registerBlend("RowArith/blendRowS16", blendRowS16, blendRowS16Scalar);
  registerOneInput();
  return true;
}();

}  // namespace
