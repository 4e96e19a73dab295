/*
 * Tests row kernels that come in pairs, a NEON entry and a plain element loop. A table entry names
 * a kernel and holds a check taking a length and a seed; checkEveryLength calls it over the test
 * lengths, and the check builds random rows, runs the kernel into a GuardedRow and compares. One
 * suite compares the two entries with each other, the next compares both with a formula, and the
 * last compares the NEON entry with OpenCV on one long row. Known-value tests add hand-computed
 * results at the limits. Seeds are fixed, so a failure repeats with the same data.
 */
#include "common/row_arith.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <numeric>
#include <random>
#include <type_traits>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

namespace zr {
namespace {

constexpr uint32_t kLongRow = 1001;  // odd: leaves a tail for every vector step
// Counted in elements on either side. For uint8_t rows this is a full 16-byte register, so a whole
// vector stored just past the end still lands in the guard.
constexpr uint32_t kGuard = 16;

// Lengths up to 64 give a vector step different numbers of full groups and leftover elements,
// including none of either.
std::vector<uint32_t> testLengths() {
  std::vector<uint32_t> lengths;
  for (uint32_t n = 0; n <= 64; ++n) lengths.push_back(n);
  lengths.push_back(kLongRow);
  return lengths;
}

// Random values with the extremes and small magnitudes over-represented, so
// that saturation, wrapping and the exact ranges all occur in every row.
template <typename T>
T randomValue(std::mt19937& rng) {
  using L = std::numeric_limits<T>;
  // One draw picks the kind of value and a second one the value itself.
  switch (rng() % 4) {
    case 0:
      return static_cast<T>(L::min() + static_cast<T>(rng() % 4));
    case 1:
      return static_cast<T>(L::max() - static_cast<T>(rng() % 4));
    case 2:
      // Gives -300 to 300. In narrower or unsigned types the cast wraps, so 300 becomes 44 as
      // uint8_t.
      return static_cast<T>(static_cast<int32_t>(rng() % 601) - 300);
    default:
      return static_cast<T>(rng());
  }
}

template <typename T>
std::vector<T> randomRow(uint32_t n, uint32_t seed) {
  // The row depends on n and seed alone. Using the raw generator with remainders avoids the
  // standard distributions, whose output differs between library implementations.
  std::mt19937 rng(seed);
  std::vector<T> row(n);
  for (T& v : row) v = randomValue<T>(rng);
  return row;
}

// An output row between guard elements that catch writes outside [0, n).
template <typename T>
class GuardedRow {
 public:
  // The sentinel fills the row itself as well as the guards, so elements a kernel skips keep a
  // recognisable value.
  explicit GuardedRow(uint32_t n) : buf_(n + 2 * kGuard, kSentinel) {}
  // Starts with the input in place, for runs that read and write the same row.
  explicit GuardedRow(const std::vector<T>& init) : GuardedRow(static_cast<uint32_t>(init.size())) {
    std::copy(init.begin(), init.end(), data());
  }
  // Points past the front guard. The buffer is not resized after construction, so the pointer
  // stays valid for the object's lifetime.
  T* data() { return buf_.data() + kGuard; }
  std::vector<T> row() const { return {buf_.begin() + kGuard, buf_.end() - kGuard}; }
  bool guardsIntact() const {
    auto intact = [](auto first, auto last) {
      return std::all_of(first, last, [](T v) { return v == kSentinel; });
    };
    return intact(buf_.begin(), buf_.begin() + kGuard) && intact(buf_.end() - kGuard, buf_.end());
  }

 private:
  // The cast keeps the low bytes: 0x5A for 8-bit elements, 0x5A5A for 16-bit ones.
  static constexpr T kSentinel = static_cast<T>(0x5A5A5A5A);
  std::vector<T> buf_;
};

template <typename T>
void expectRow(const GuardedRow<T>& got, const std::vector<T>& want) {
  // Checked apart from the contents, because a kernel can fill the row correctly and still write
  // past its end.
  EXPECT_TRUE(got.guardsIntact()) << "wrote outside the row";
  EXPECT_EQ(got.row(), want);
}

// Runs the element loop, then the NEON entry, each into a guarded row through
// run(neon, dst); expects the same row from both and returns it.
template <typename D, typename Run>
std::vector<D> expectNeonAsScalar(uint32_t n, Run run) {
  // Separate rows, so the NEON run can't pass by leaving the element loop's result where it was.
  GuardedRow<D> scalar(n), neon(n);
  run(false, scalar.data());
  EXPECT_TRUE(scalar.guardsIntact()) << "the element loop wrote outside the row";
  run(true, neon.data());
  expectRow(neon, scalar.row());
  // Handed back so that the in-place checks can reuse it as the expected row.
  return scalar.row();
}

// The NEON entry with an input as its output: run(io) gets the input's copy.
template <typename D, typename Run>
void expectInPlace(const std::vector<D>& input, const std::vector<D>& want, Run run) {
  // A kernel that reads an input element after overwriting it would differ from `want`, which was
  // computed into a separate row.
  GuardedRow<D> io(input);
  run(io.data());
  expectRow(io, want);
}

// Two random input rows; run(neon, a, b, dst) calls the NEON entry or its
// element loop with the count and constants bound. Where an input has the
// output's type, the NEON entry also runs with that input as its output.
template <typename A, typename B, typename D, typename Run>
void checkTwoInputs(uint32_t n, uint32_t seed, Run run) {
  const auto a = randomRow<A>(n, seed);
  // The shifted seed makes b differ from a; equal rows would turn differences into zeros and hide
  // swapped operands.
  const auto b = randomRow<B>(n, seed + 1);
  const auto want =
      expectNeonAsScalar<D>(n, [&](bool neon, D* dst) { run(neon, a.data(), b.data(), dst); });
  // The compile-time test is needed: with differing types the output pointer could not be passed
  // as this input, and the call would not compile.
  if constexpr (std::is_same_v<A, D>)
    expectInPlace(a, want, [&](D* io) { run(true, io, b.data(), io); });
  if constexpr (std::is_same_v<B, D>)
    expectInPlace(b, want, [&](D* io) { run(true, a.data(), io, io); });
}

template <typename A, typename B, typename N, typename D>
auto binaryRun(void (*kernel)(const A*, const B*, N, D*), void (*scalar)(const A*, const B*, N, D*),
               uint32_t n) {
  // Captures the two function pointers and the count by value, so the runner can be returned. N is
  // the kernel's own count type, since some kernels take a signed count and others an unsigned
  // one.
  return [=](bool neon, const A* a, const B* b, D* dst) {
    (neon ? kernel : scalar)(a, b, static_cast<N>(n), dst);
  };
}

template <typename T>
using BlendKernel = void (*)(const T*, const T*, uint32_t, const uint8_t*, T*);

template <typename T>
auto blendRun(BlendKernel<T> kernel, BlendKernel<T> scalar, uint32_t n, const uint8_t* w) {
  // The weights are captured as a pointer, so the caller's weight row must outlive the runner.
  return [=](bool neon, const T* src1, const T* src2, T* dst) {
    (neon ? kernel : scalar)(src1, src2, n, w, dst);
  };
}

template <typename A, typename B, typename N, typename D>
void checkBinary(void (*kernel)(const A*, const B*, N, D*),
                 void (*scalar)(const A*, const B*, N, D*), uint32_t n, uint32_t seed) {
  // The element types are deduced from the kernel's signature, so a table entry names just the two
  // functions.
  checkTwoInputs<A, B, D>(n, seed, binaryRun(kernel, scalar, n));
}

template <typename T>
void checkBlend(BlendKernel<T> kernel, BlendKernel<T> scalar, uint32_t n, uint32_t seed) {
  // seed and seed + 1 go to the two sources, so the weights take the next one.
  const auto w = randomRow<uint8_t>(n, seed + 2);
  checkTwoInputs<T, T, T>(n, seed, blendRun(kernel, scalar, n, w.data()));
}

void checkThreshold(uint32_t n, uint32_t seed) {
  const auto src = randomRow<uint8_t>(n, seed);
  // Keeps the low byte. As 37 is odd, neighbouring seeds give different thresholds: 1000 gives 136
  // and 1001 gives 173.
  const auto threshold = static_cast<uint8_t>(seed * 37);
  const auto count = static_cast<int32_t>(n);
  const auto want = expectNeonAsScalar<uint8_t>(n, [&](bool neon, uint8_t* dst) {
    (neon ? thresholdRowU8 : thresholdRowU8Scalar)(src.data(), count, threshold, dst);
  });
  // Source and output are both bytes, so the in-place case applies; checkLookup has no such step
  // because its output is wider than its input.
  expectInPlace(src, want, [&](uint8_t* io) { thresholdRowU8(io, count, threshold, io); });
}

void checkLookup(uint32_t n, uint32_t seed) {
  const auto src = randomRow<uint8_t>(n, seed);  // about a third below 32
  const auto table = randomRow<uint16_t>(32, seed + 1);
  expectNeonAsScalar<uint16_t>(n, [&](bool neon, uint16_t* dst) {
    (neon ? lookupRowU8ToU16 : lookupRowU8ToU16Scalar)(src.data(), n, table.data(), dst);
  });
}

// Every radius the row allows (a spread of them on the long row); the prefix
// is random, so the sums wrap.
void checkBoxSum(uint32_t n, uint32_t seed) {
  if (n == 0) return;  // the kernel needs n >= 2r + 1
  std::vector<uint32_t> radii;
  for (uint32_t r = 0; 2 * r + 1 <= n; ++r)
    if (n <= 64 || r <= 9 || r % 97 == 0 || 2 * r + 1 == n) radii.push_back(r);
  const auto prefix = randomRow<int32_t>(n, seed);
  for (uint32_t r : radii) {
    SCOPED_TRACE(testing::Message() << "r = " << r);
    expectNeonAsScalar<int32_t>(n, [&](bool neon, int32_t* dst) {
      (neon ? boxSumRowS32 : boxSumRowS32Scalar)(prefix.data(), n, r, dst);
    });
  }
}

// One element of mulShiftRowS32ToU8 by definition: a rounding shift
// inside the groups of 8, a truncating one in the element loop.
uint8_t mulShiftModel(int32_t v, int16_t mul, uint32_t shift, bool inGroup) {
  // Takes the bits as unsigned, so the shift brings in zeros: -1 counts as 4294967295.
  const uint64_t u = static_cast<uint32_t>(v);
  // The 64-bit type leaves room for the rounding term, and shift 0 is kept apart because shift - 1
  // would wrap. For v = 5 and shift 1, a group gives (5 + 1) >> 1 = 3 and the loop 5 >> 1 = 2.
  const uint64_t t =
      inGroup && shift > 0 ? (u + (uint64_t{1} << (shift - 1))) >> shift : u >> shift;
  // Just the low 16 bits survive, read as signed, so a shifted value of 40000 turns into -25536.
  const int64_t t16 = static_cast<int16_t>(static_cast<uint16_t>(t));
  // A doubled product with its high half rounded. With mul 16384, t = 3 gives (98304 + 32768) >>
  // 16 = 2 and t = 2 gives (65536 + 32768) >> 16 = 1.
  const int64_t p = (2 * t16 * mul + 32768) >> 16;
  return static_cast<uint8_t>(std::clamp<int64_t>(p, 0, 255));
}

void checkMulShift(uint32_t n, uint32_t seed) {
  const auto src = randomRow<int32_t>(n, seed);
  std::mt19937 rng(seed);
  const int16_t mul = randomValue<int16_t>(rng);
  // Covers no shift, where there is nothing to round, and 31, which leaves just the top bit before
  // rounding.
  for (uint32_t shift : {0u, 1u, 2u, 7u, 12u, 31u}) {
    SCOPED_TRACE(testing::Message() << "shift = " << shift << ", mul = " << mul);
    // The part of the row handled in groups of 8: 8 elements for n = 15, none for n = 7.
    const uint32_t groups = n - n % 8;
    // Two expected rows, because the entries may differ inside the groups; comparing them
    // directly, as expectNeonAsScalar does, would report that difference as a failure.
    std::vector<uint8_t> wantNeon(n), wantScalar(n);
    for (uint32_t i = 0; i < n; ++i) {
      wantNeon[i] = mulShiftModel(src[i], mul, shift, i < groups);
      wantScalar[i] = mulShiftModel(src[i], mul, shift, false);
    }
    GuardedRow<uint8_t> scalar(n), neon(n);
    mulShiftRowS32ToU8Scalar(src.data(), n, mul, shift, scalar.data());
    expectRow(scalar, wantScalar);
    mulShiftRowS32ToU8(src.data(), n, mul, shift, neon.data());
    expectRow(neon, wantNeon);
  }
}

// Holds a plain function pointer, so the tables can use lambdas without captures as well as named
// functions.
struct KernelCase {
  const char* name;
  void (*check)(uint32_t n, uint32_t seed);
};

void PrintTo(const KernelCase& c, std::ostream* os) { *os << c.name; }

// An entry pairs a kernel with its element loop. The name also becomes the test's name, so it must
// be unique and a valid identifier.
const KernelCase kKernels[] = {
    {"addRowS32", [](uint32_t n, uint32_t s) { checkBinary(addRowS32, addRowS32Scalar, n, s); }},
    {"subRowS32", [](uint32_t n, uint32_t s) { checkBinary(subRowS32, subRowS32Scalar, n, s); }},
    {"addRowU8S16Sat",
     [](uint32_t n, uint32_t s) { checkBinary(addRowU8S16Sat, addRowU8S16SatScalar, n, s); }},
    {"subRowU8S16Sat",
     [](uint32_t n, uint32_t s) { checkBinary(subRowU8S16Sat, subRowU8S16SatScalar, n, s); }},
    {"addRowS16Sat",
     [](uint32_t n, uint32_t s) { checkBinary(addRowS16Sat, addRowS16SatScalar, n, s); }},
    {"subRowU8ToS16",
     [](uint32_t n, uint32_t s) { checkBinary(subRowU8ToS16, subRowU8ToS16Scalar, n, s); }},
    {"absDiffRowU8",
     [](uint32_t n, uint32_t s) { checkBinary(absDiffRowU8, absDiffRowU8Scalar, n, s); }},
    {"averageRowU8",
     [](uint32_t n, uint32_t s) { checkBinary(averageRowU8, averageRowU8Scalar, n, s); }},
    {"multiplyRowU8",
     [](uint32_t n, uint32_t s) { checkBinary(multiplyRowU8, multiplyRowU8Scalar, n, s); }},
    {"multiplyRowS16Q15",
     [](uint32_t n, uint32_t s) { checkBinary(multiplyRowS16Q15, multiplyRowS16Q15Scalar, n, s); }},
    {"blendRowU8", [](uint32_t n, uint32_t s) { checkBlend(blendRowU8, blendRowU8Scalar, n, s); }},
    {"blendRowS16",
     [](uint32_t n, uint32_t s) { checkBlend(blendRowS16, blendRowS16Scalar, n, s); }},
    {"thresholdRowU8", checkThreshold},
    {"lookupRowU8ToU16", checkLookup},
    {"boxSumRowS32", checkBoxSum},
    {"mulShiftRowS32ToU8", checkMulShift},
};

// A case on every test length, up to the first length that fails.
void checkEveryLength(const KernelCase& c, uint32_t seedBase) {
  for (uint32_t n : testLengths()) {
    SCOPED_TRACE(testing::Message() << "n = " << n);
    // Adding n to the base gives each length its own data while keeping it repeatable.
    c.check(n, seedBase + n);
    // The checks record failures without stopping, so the loop has to ask. Going on would repeat
    // much the same failure for the lengths that follow.
    if (testing::Test::HasFailure()) return;
  }
}

class RowArithNeonVsScalar : public testing::TestWithParam<KernelCase> {};

TEST_P(RowArithNeonVsScalar, EveryLengthTo64AndALongOddRow) { checkEveryLength(GetParam(), 1000); }

INSTANTIATE_TEST_SUITE_P(Kernels, RowArithNeonVsScalar, testing::ValuesIn(kKernels),
                         [](const auto& info) { return std::string(info.param.name); });

// Random rows through both entries against one element of the kernel written
// from its definition: formula(a[i], b[i], i).
template <typename A, typename B, typename D, typename Run, typename Formula>
void checkFormula(uint32_t n, uint32_t seed, Run run, Formula formula) {
  const auto a = randomRow<A>(n, seed);
  const auto b = randomRow<B>(n, seed + 1);
  std::vector<D> want(n);
  // The inputs are widened to 64 bits, so the formula can't overflow; the cast to D then reduces
  // the result to the output type, as a wrapping kernel would.
  for (uint32_t i = 0; i < n; ++i) want[i] = static_cast<D>(formula(int64_t{a[i]}, int64_t{b[i]}, i));
  // Both entries are held against the formula, which catches a mistake they share and the direct
  // comparison can't see.
  for (bool neon : {true, false}) {
    SCOPED_TRACE(neon ? "NEON" : "element loop");
    GuardedRow<D> dst(n);
    run(neon, a.data(), b.data(), dst.data());
    expectRow(dst, want);
  }
}

template <typename A, typename B, typename N, typename D, typename Formula>
void checkBinaryFormula(void (*kernel)(const A*, const B*, N, D*),
                        void (*scalar)(const A*, const B*, N, D*), uint32_t n, uint32_t seed,
                        Formula formula) {
  // Drops the element index, which the blend formula needs to find its weight but two-input
  // kernels have no use for.
  checkFormula<A, B, D>(n, seed, binaryRun(kernel, scalar, n),
                        [&](int64_t a, int64_t b, uint32_t) { return formula(a, b); });
}

// src2 + ((w * d + 128) >> 8) with d = src1 - src2; for s16, d is taken
// modulo 2^16 as an s16 value and so is the result.
template <typename T>
void checkBlendFormula(BlendKernel<T> kernel, BlendKernel<T> scalar, uint32_t n, uint32_t seed) {
  const auto w = randomRow<uint8_t>(n, seed + 2);
  checkFormula<T, T, T>(n, seed, blendRun(kernel, scalar, n, w.data()),
                        [&](int64_t src1, int64_t src2, uint32_t i) {
                          int64_t d = src1 - src2;
                          // The s16 difference is wrapped before it is multiplied: 32767 -
                          // (-32768) = 65535 becomes -1, which changes the product and not just
                          // its top bits.
                          if constexpr (std::is_same_v<T, int16_t>) d = static_cast<int16_t>(d);
                          // The shift of a negative product rounds down. The cast keeps the low 16
                          // bits, and checkFormula's cast to the element type then gives the
                          // signed value for s16.
                          return static_cast<uint16_t>(src2 + ((w[i] * d + 128) >> 8));
                        });
}

const KernelCase kFormulas[] = {
    {"averageRowU8",
     [](uint32_t n, uint32_t s) {
       // Halves are dropped: 1 and 2 average to 1.
       checkBinaryFormula(averageRowU8, averageRowU8Scalar, n, s,
                          [](int64_t a, int64_t b) { return (a + b) >> 1; });
     }},
    {"multiplyRowU8",
     [](uint32_t n, uint32_t s) {
       checkBinaryFormula(multiplyRowU8, multiplyRowU8Scalar, n, s,
                          [](int64_t a, int64_t b) { return (a * b) >> 8; });
     }},
    {"multiplyRowS16Q15",
     [](uint32_t n, uint32_t s) {
       checkBinaryFormula(multiplyRowS16Q15, multiplyRowS16Q15Scalar, n, s,
                          [](int64_t a, int64_t b) {
                            // Adding 16384 rounds to nearest. The clamp matters for -32768 times
                            // -32768, where the shifted value is 32768, one above the largest
                            // int16_t.
                            return std::clamp<int64_t>((a * b + 16384) >> 15, -32768, 32767);
                          });
     }},
    {"blendRowU8",
     [](uint32_t n, uint32_t s) { checkBlendFormula(blendRowU8, blendRowU8Scalar, n, s); }},
    {"blendRowS16",
     [](uint32_t n, uint32_t s) { checkBlendFormula(blendRowS16, blendRowS16Scalar, n, s); }},
};

class RowArithFormula : public testing::TestWithParam<KernelCase> {};

// Uses another seed base than the comparison of the entries, so a given length sees different rows
// here.
TEST_P(RowArithFormula, EveryLengthTo64AndALongOddRow) { checkEveryLength(GetParam(), 2000); }

INSTANTIATE_TEST_SUITE_P(Kernels, RowArithFormula, testing::ValuesIn(kFormulas),
                         [](const auto& info) { return std::string(info.param.name); });

// Known values, each on a row of 31 equal elements so that every vector step
// sees them in a group and in the element loop; through both entries.
constexpr uint32_t kUniformRow = 31;

// The element types must be named by the caller, while the values arrive as int64_t, so one call
// form serves signed and unsigned kernels.
template <typename A, typename B, typename D, typename Run>
void expectUniform(Run run, int64_t a, int64_t b, int64_t want) {
  SCOPED_TRACE(testing::Message() << "a = " << a << ", b = " << b);
  const std::vector<A> as(kUniformRow, static_cast<A>(a));
  const std::vector<B> bs(kUniformRow, static_cast<B>(b));
  for (bool neon : {true, false}) {
    GuardedRow<D> dst(kUniformRow);
    run(neon, as.data(), bs.data(), dst.data());
    expectRow(dst, std::vector<D>(kUniformRow, static_cast<D>(want)));
  }
}

template <typename A, typename B, typename N, typename D>
void expectValue(void (*kernel)(const A*, const B*, N, D*),
                 void (*scalar)(const A*, const B*, N, D*), int64_t a, int64_t b, int64_t want) {
  expectUniform<A, B, D>(binaryRun(kernel, scalar, kUniformRow), a, b, want);
}

template <typename T>
void expectBlend(BlendKernel<T> kernel, BlendKernel<T> scalar, int64_t src1, int64_t src2,
                 uint8_t w, int64_t want) {
  SCOPED_TRACE(testing::Message() << "w = " << int{w});
  const std::vector<uint8_t> ws(kUniformRow, w);
  expectUniform<T, T, T>(blendRun(kernel, scalar, kUniformRow, ws.data()), src1, src2, want);
}

TEST(RowArithKnownValues, SaturatingAndRoundingArithmetic) {
  // A rounding average would give 2 here, so this pins the truncation.
  expectValue(averageRowU8, averageRowU8Scalar, 1, 2, 1);
  expectValue(averageRowU8, averageRowU8Scalar, 255, 255, 255);
  // 255 * 255 = 65025, and 65025 >> 8 = 254, so the largest product does not reach 255.
  expectValue(multiplyRowU8, multiplyRowU8Scalar, 255, 255, 254);
  expectValue(multiplyRowS16Q15, multiplyRowS16Q15Scalar, -32768, -32768, 32767);
  // This product comes to 32767.5 after scaling with the rounding term included, so it truncates
  // to 32767 without needing saturation.
  expectValue(multiplyRowS16Q15, multiplyRowS16Q15Scalar, -32768, -32767, 32767);
  expectValue(multiplyRowS16Q15, multiplyRowS16Q15Scalar, 16384, 16384, 8192);
  // (-1 + 16384) >> 15 is 0; a shift without the rounding term would give -1.
  expectValue(multiplyRowS16Q15, multiplyRowS16Q15Scalar, -1, 1, 0);
  expectValue(addRowS16Sat, addRowS16SatScalar, 32767, 1, 32767);
  expectValue(addRowS16Sat, addRowS16SatScalar, -32768, -1, -32768);
  expectValue(addRowU8S16Sat, addRowU8S16SatScalar, 200, 100, 255);
  expectValue(addRowU8S16Sat, addRowU8S16SatScalar, 10, -20, 0);
  // The true sum 33022 is above the int16_t range, so an intermediate that wrapped would turn
  // negative and end as 0 instead of 255.
  expectValue(addRowU8S16Sat, addRowU8S16SatScalar, 255, 32767, 255);
  expectValue(subRowU8S16Sat, subRowU8S16SatScalar, 10, 20, 0);
  // The same on subtraction: 255 + 32768 = 33023 must not wrap before it is narrowed to a byte.
  expectValue(subRowU8S16Sat, subRowU8S16SatScalar, 255, -32768, 255);
  expectValue(subRowU8ToS16, subRowU8ToS16Scalar, 0, 255, -255);
  expectValue(absDiffRowU8, absDiffRowU8Scalar, 3, 250, 247);
  // The 32-bit kernels wrap modulo 2^32 where the narrower Sat ones stop at the limit.
  expectValue(addRowS32, addRowS32Scalar, INT32_MAX, 1, INT32_MIN);
  expectValue(subRowS32, subRowS32Scalar, INT32_MIN, 1, INT32_MAX);
}

TEST(RowArithKnownValues, BlendsLieBetweenTheirSources) {
  expectBlend(blendRowU8, blendRowU8Scalar, 200, 37, 0, 37);
  // (128 * 1 + 128) >> 8 = 1, so an exact half rounds up.
  expectBlend(blendRowU8, blendRowU8Scalar, 1, 0, 128, 1);
  // Weight 255 stops one short of src1: (-65025 + 128) >> 8 = -254, and 255 - 254 = 1. The next
  // case shows the same from the other side, giving 254.
  expectBlend(blendRowU8, blendRowU8Scalar, 0, 255, 255, 1);
  expectBlend(blendRowU8, blendRowU8Scalar, 255, 0, 255, 254);
  expectBlend(blendRowS16, blendRowS16Scalar, 1000, -1000, 0, -1000);
  expectBlend(blendRowS16, blendRowS16Scalar, 32640, 0, 128, 16320);
  // The difference wraps to -1: -32768 + ((-255 + 128) >> 8), kept modulo 2^16.
  expectBlend(blendRowS16, blendRowS16Scalar, 32767, -32768, 255, 32767);
}

TEST(RowArithKnownValues, ThresholdIsStrictlyGreater) {
  struct Case {
    uint8_t src, threshold, want;
  };
  // Equal values must give 0, so with threshold 255 no byte can pass.
  for (const Case c : {Case{100, 100, 0}, Case{101, 100, 255}, Case{255, 255, 0}, Case{0, 0, 0}}) {
    SCOPED_TRACE(testing::Message() << int{c.src} << " > " << int{c.threshold});
    const std::vector<uint8_t> src(kUniformRow, c.src);
    for (auto* f : {thresholdRowU8, thresholdRowU8Scalar}) {
      GuardedRow<uint8_t> dst(kUniformRow);
      f(src.data(), kUniformRow, c.threshold, dst.data());
      expectRow(dst, std::vector<uint8_t>(kUniformRow, c.want));
    }
  }
}

TEST(RowArithKnownValues, LookupGivesZeroFrom32On) {
  std::array<uint16_t, 32> table;
  // The sum wraps past 16 bits from index 16 on, but no entry becomes 0, so a zero in the output
  // can come only from the range rule. Both bytes change between neighbouring entries, which
  // exposes mixed-up halves.
  for (uint16_t i = 0; i < 32; ++i) table[i] = static_cast<uint16_t>(0xF00D + 0x0101 * i);
  // The values sit on both sides of the limit 32 and reach up to the largest byte.
  for (const uint8_t v : {0, 1, 31, 32, 33, 128, 255}) {
    SCOPED_TRACE(testing::Message() << "index " << int{v});
    const std::vector<uint8_t> src(kUniformRow, v);
    for (auto* f : {lookupRowU8ToU16, lookupRowU8ToU16Scalar}) {
      GuardedRow<uint16_t> dst(kUniformRow);
      f(src.data(), kUniformRow, table.data(), dst.data());
      expectRow(dst, std::vector<uint16_t>(kUniformRow, v < 32 ? table[v] : 0));
    }
  }
}

TEST(RowArithKnownValues, BoxSumMirrorsAtBothEnds) {
  const std::vector<int32_t> prefix = {1, 3, 6, 10, 15};  // a = 1, 2, 3, 4, 5
  struct Case {
    uint32_t r;
    std::vector<int32_t> want;
  };
  // The edge element is not repeated: with r = 1 the first window is 2 + 1 + 2 = 5 and the last 4
  // + 5 + 4 = 13. With r = 2, the largest radius for five elements, the first is 3 + 2 + 1 + 2 + 3
  // = 11.
  for (const Case& c :
       {Case{0, {1, 2, 3, 4, 5}}, Case{1, {5, 6, 9, 12, 13}}, Case{2, {11, 12, 15, 18, 19}}}) {
    SCOPED_TRACE(testing::Message() << "r = " << c.r);
    for (auto* f : {boxSumRowS32, boxSumRowS32Scalar}) {
      GuardedRow<int32_t> dst(5);
      f(prefix.data(), 5, c.r, dst.data());
      expectRow(dst, c.want);
    }
  }
}

TEST(RowArithKnownValues, MulShiftRoundsInGroupsAndTruncatesInTheLoop) {
  // Rows of 15: the first 8 form a group, the last 7 go through the loop.
  struct Case {
    int32_t v;
    uint32_t shift;
    uint8_t inGroup, inLoop;
  };
  // The multiplier 16384 halves the shifted value. For 5 with shift 1, the group has 3 and gives
  // 1.5 rounded to 2, while the loop has 2 and gives 1. With shift 0 both agree.
  for (const Case c : {Case{5, 1, 2, 1}, Case{3, 0, 2, 2}, Case{1, 0, 1, 1}}) {
    SCOPED_TRACE(testing::Message() << "v = " << c.v << ", shift = " << c.shift);
    const std::vector<int32_t> src(15, c.v);
    GuardedRow<uint8_t> neon(15), scalar(15);
    mulShiftRowS32ToU8(src.data(), 15, 16384, c.shift, neon.data());
    mulShiftRowS32ToU8Scalar(src.data(), 15, 16384, c.shift, scalar.data());
    // Starts from the loop's value throughout, then the first group of 8 is overwritten.
    std::vector<uint8_t> want(15, c.inLoop);
    std::fill(want.begin(), want.begin() + 8, c.inGroup);
    expectRow(neon, want);
    expectRow(scalar, std::vector<uint8_t>(15, c.inLoop));
  }
}

TEST(RowArithKnownValues, NonPositiveSignedCountsWriteNothing) {
  const std::vector<int16_t> a(64, 1);
  const std::vector<uint8_t> src(64, 200);
  // Read as unsigned, a negative count would be huge, and INT32_MIN is the value whose negation
  // does not fit an int32_t.
  for (const int32_t n : {0, -1, -8, -17, INT32_MIN}) {
    SCOPED_TRACE(testing::Message() << "n = " << n);
    // A row of length 0 consists of guards alone, so even a single element written at dst shows.
    GuardedRow<int16_t> sum(0), sumScalar(0);
    addRowS16Sat(a.data(), a.data(), n, sum.data());
    addRowS16SatScalar(a.data(), a.data(), n, sumScalar.data());
    GuardedRow<uint8_t> mask(0), maskScalar(0);
    thresholdRowU8(src.data(), n, 10, mask.data());
    thresholdRowU8Scalar(src.data(), n, 10, maskScalar.data());
    EXPECT_TRUE(sum.guardsIntact() && sumScalar.guardsIntact());
    EXPECT_TRUE(mask.guardsIntact() && maskScalar.guardsIntact());
  }
}

// The kernels OpenCV computes as well, on the long row.
template <typename T>
cv::Mat rowMat(std::vector<T>& v, int type) {
  // Wraps the vector's memory without copying, so the vector must outlive the Mat and keep its
  // size.
  return cv::Mat(1, static_cast<int>(v.size()), type, v.data());
}

void expectSameMat(const cv::Mat& got, const cv::Mat& want) {
  // cv::norm throws when sizes or types differ, so these stop the function before it gets there.
  ASSERT_EQ(got.size(), want.size());
  ASSERT_EQ(got.type(), want.type());
  EXPECT_EQ(cv::norm(got, want, cv::NORM_INF), 0.0);
}

struct OpenCvCase {
  const char* name;
  void (*check)(uint32_t seed);
};

void PrintTo(const OpenCvCase& c, std::ostream* os) { *os << c.name; }

template <typename A, typename B, typename N, typename D, typename Cv>
void checkBinaryWithOpenCv(void (*kernel)(const A*, const B*, N, D*), int typeA, int typeB,
                           int typeD, uint32_t seed, Cv opencv) {
  // Not const, because rowMat needs a mutable vector for the Mat's data pointer.
  auto a = randomRow<A>(kLongRow, seed);
  auto b = randomRow<B>(kLongRow, seed + 1);
  std::vector<D> dst(kLongRow);
  kernel(a.data(), b.data(), static_cast<N>(kLongRow), dst.data());
  cv::Mat want;
  opencv(rowMat(a, typeA), rowMat(b, typeB), want);
  expectSameMat(rowMat(dst, typeD), want);
}

const OpenCvCase kOpenCvCases[] = {
    {"addRowU8S16Sat",
     [](uint32_t seed) {
       // The inputs differ in depth, so OpenCV needs the output depth spelled out; the empty
       // braces stand for no mask. OpenCV saturates the sum to that depth.
       checkBinaryWithOpenCv(addRowU8S16Sat, CV_8U, CV_16S, CV_8U, seed,
                             [](auto a, auto b, cv::Mat& d) { cv::add(a, b, d, {}, CV_8U); });
     }},
    {"subRowU8S16Sat",
     [](uint32_t seed) {
       checkBinaryWithOpenCv(subRowU8S16Sat, CV_8U, CV_16S, CV_8U, seed,
                             [](auto a, auto b, cv::Mat& d) { cv::subtract(a, b, d, {}, CV_8U); });
     }},
    {"addRowS16Sat",
     [](uint32_t seed) {
       checkBinaryWithOpenCv(addRowS16Sat, CV_16S, CV_16S, CV_16S, seed,
                             [](auto a, auto b, cv::Mat& d) { cv::add(a, b, d); });
     }},
    {"subRowU8ToS16",
     [](uint32_t seed) {
       // Asking for 16 bits keeps negative differences; in the inputs' own 8-bit depth OpenCV
       // would cut them off at 0.
       checkBinaryWithOpenCv(subRowU8ToS16, CV_8U, CV_8U, CV_16S, seed,
                             [](auto a, auto b, cv::Mat& d) { cv::subtract(a, b, d, {}, CV_16S); });
     }},
    {"absDiffRowU8",
     [](uint32_t seed) {
       checkBinaryWithOpenCv(absDiffRowU8, CV_8U, CV_8U, CV_8U, seed,
                             [](auto a, auto b, cv::Mat& d) { cv::absdiff(a, b, d); });
     }},
    {"thresholdRowU8",
     [](uint32_t seed) {
       auto src = randomRow<uint8_t>(kLongRow, seed);
       // Includes both ends of the byte range and their neighbours, where a strict comparison is
       // easiest to tell from a loose one.
       for (const int t : {0, 1, 100, 254, 255}) {
         std::vector<uint8_t> dst(kLongRow);
         thresholdRowU8(src.data(), kLongRow, static_cast<uint8_t>(t), dst.data());
         cv::Mat want;
         cv::threshold(rowMat(src, CV_8U), want, t, 255, cv::THRESH_BINARY);
         expectSameMat(rowMat(dst, CV_8U), want);
       }
     }},
    {"lookupRowU8ToU16",
     [](uint32_t seed) {
       auto src = randomRow<uint8_t>(kLongRow, seed);
       auto table = randomRow<uint16_t>(32, seed + 1);
       std::vector<uint16_t> dst(kLongRow);
       lookupRowU8ToU16(src.data(), kLongRow, table.data(), dst.data());
       // OpenCV's table needs 256 entries. The 224 after the first 32 stay zero, which matches the
       // kernel's result for indices from 32 on.
       std::vector<uint16_t> lut(256, 0);
       std::copy(table.begin(), table.end(), lut.begin());
       cv::Mat want;
       cv::LUT(rowMat(src, CV_8U), rowMat(lut, CV_16U), want);
       expectSameMat(rowMat(dst, CV_16U), want);
     }},
    {"boxSumRowS32",
     [](uint32_t seed) {
       // Window sums of a row through its running sums, against OpenCV's
       // unnormalised box filter with the same mirrored border.
       std::mt19937 rng(seed);
       std::vector<int32_t> a(kLongRow), prefix(kLongRow);
       // Values from -1000 to 1000 keep the running sums within 1001000 in magnitude, so
       // std::partial_sum can't overflow int32_t, which would be undefined.
       for (int32_t& v : a) v = static_cast<int32_t>(rng() % 2001) - 1000;
       std::partial_sum(a.begin(), a.end(), prefix.begin());
       // The last radius makes a window of 1001, the full row, so nearly all windows reach past an
       // end.
       for (const uint32_t r : {0u, 1u, 2u, 3u, 4u, 7u, 16u, 100u, 500u}) {
         SCOPED_TRACE(testing::Message() << "r = " << r);
         std::vector<int32_t> dst(kLongRow);
         boxSumRowS32(prefix.data(), kLongRow, r, dst.data());
         cv::Mat want;
         // The kernel is one row high and centred on its element, and `false` turns off the
         // division by the window's size, leaving plain sums.
         cv::boxFilter(rowMat(a, CV_32S), want, CV_32S, cv::Size(2 * r + 1, 1), cv::Point(-1, -1),
                       false, cv::BORDER_REFLECT_101);
         expectSameMat(rowMat(dst, CV_32S), want);
       }
     }},
};

class RowArithVsOpenCv : public testing::TestWithParam<OpenCvCase> {};

TEST_P(RowArithVsOpenCv, LongRow) { GetParam().check(7); }

INSTANTIATE_TEST_SUITE_P(Kernels, RowArithVsOpenCv, testing::ValuesIn(kOpenCvCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zr
