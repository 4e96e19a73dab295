/*
 * Checks the row kernels that shrink, upsample and decimate image rows. For shrinking and
 * upsampling, a plain formula in the test computes the expected bytes, and both the vector kernel
 * and its scalar twin must reproduce them exactly, guard bytes included. The shrink kernels differ
 * in row count, channels and output type, so a table wraps them in one common signature and a
 * parameterised test walks it over many lengths and source widths. Separate tests cover writing
 * over the source row, hand-computed results, and sources too small for the mirror rule.
 */
#include "common/resample_rows.h"

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/test_util.h"

namespace zr {
namespace {

using Bytes = std::vector<uint8_t>;
// Source rows, each exactly as long as the kernel may read, so that the
// sanitizer build catches any read past either end.
using Rows = std::vector<Bytes>;

constexpr uint8_t kGuard = 0xA5;
// Sixteen bytes is one full NEON register, so a whole vector stored right at the end of the output
// still lands in the guard and shows up in the comparison.
constexpr uint32_t kGuardBytes = 16;
// Odd, so blocks of any even size leave a remainder after a long run.
constexpr uint32_t kLongLength = 1001;

// The mirror at the last column as the kernels' contract states it.
uint32_t mirrored(uint32_t c, uint32_t srcCols) { return c < srcCols ? c : 2 * (srcCols - 1) - c; }

// Sum of the f x f samples of output j, channel ch of `channels` interleaved ones.
uint32_t boxSum(const Rows& r, uint32_t f, uint32_t srcCols, uint32_t j, uint32_t channels = 1,
                uint32_t ch = 0) {
  // The mirror is applied to the column number before scaling by channels, so a mirrored V sample
  // is still a V and never a U. With f = 4, srcCols = 6 and j = 1 the columns are 4, 5, 6, 7,
  // which fold to 4, 5, 4, 3.
  uint32_t s = 0;
  for (uint32_t y = 0; y < f; ++y)
    for (uint32_t k = 0; k < f; ++k) s += r[y][mirrored(f * j + k, srcCols) * channels + ch];
  return s;
}

// Copies the bytes because out is a byte buffer; j counts floats, not bytes.
void putF32(uint8_t* out, uint32_t j, float v) { std::memcpy(out + 4 * j, &v, 4); }

using Runner = void (*)(const Rows&, uint32_t srcCols, uint8_t* out, uint32_t n);

// Runner hides how many row pointers a kernel takes: each wrapper unpacks as many entries of Rows
// as the rows field promises. If rows is too small, the wrapper indexes past the end of the
// vector.
struct KernelCase {
  const char* name;
  uint32_t factor;    // source columns per output
  uint32_t rows;      // source rows read
  uint32_t channels;  // bytes per source column
  uint32_t outBytes;  // bytes per output value
  Runner neon;
  Runner scalar;
  Runner reference;   // the formula, written plainly
};

// The wrappers capture nothing, which is what lets them convert to plain function pointers. A new
// entry gets the full length and overhang sweep, and the in-place test too unless outBytes is 4.
const KernelCase kKernels[] = {
    {"boxDown2x2RowU8", 2, 2, 1, 1,
     [](const Rows& r, uint32_t c, uint8_t* o, uint32_t n) { boxDown2x2RowU8(r[0].data(), r[1].data(), c, o, n); },
     [](const Rows& r, uint32_t c, uint8_t* o, uint32_t n) { boxDown2x2RowU8Scalar(r[0].data(), r[1].data(), c, o, n); },
     [](const Rows& r, uint32_t c, uint8_t* o, uint32_t n) {
       for (uint32_t j = 0; j < n; ++j) {
         const uint32_t c0 = mirrored(2 * j, c), c1 = mirrored(2 * j + 1, c);
         // Each row's pair is halved downwards, then the two halves are averaged with rounding up,
         // so this is not the plain box mean. For (1, 2) over (2, 2) the halves are 1 and 2 and
         // the result is 2, while the sum 7 >> 2 would give 1.
         o[j] = static_cast<uint8_t>((((r[0][c0] + r[0][c1]) >> 1) + ((r[1][c0] + r[1][c1]) >> 1) + 1) >> 1);
       }
     }},
    {"boxDown4x4RowU8", 4, 4, 1, 1,
     [](const Rows& r, uint32_t c, uint8_t* o, uint32_t n) {
       boxDown4x4RowU8(r[0].data(), r[1].data(), r[2].data(), r[3].data(), c, o, n);
     },
     [](const Rows& r, uint32_t c, uint8_t* o, uint32_t n) {
       boxDown4x4RowU8Scalar(r[0].data(), r[1].data(), r[2].data(), r[3].data(), c, o, n);
     },
     [](const Rows& r, uint32_t c, uint8_t* o, uint32_t n) {
       // Sixteen bytes sum to at most 4080, and 4080 >> 4 is 255, so the cast loses nothing. The
       // fraction is dropped, not rounded.
       for (uint32_t j = 0; j < n; ++j) o[j] = static_cast<uint8_t>(boxSum(r, 4, c, j) >> 4);
     }},
    {"boxDown2x2RowToF32", 2, 2, 1, 4,
     [](const Rows& r, uint32_t c, uint8_t* o, uint32_t n) {
       boxDown2x2RowToF32(r[0].data(), r[1].data(), c, reinterpret_cast<float*>(o), n);
     },
     [](const Rows& r, uint32_t c, uint8_t* o, uint32_t n) {
       boxDown2x2RowToF32Scalar(r[0].data(), r[1].data(), c, reinterpret_cast<float*>(o), n);
     },
     [](const Rows& r, uint32_t c, uint8_t* o, uint32_t n) {
       // The sum is at most 1020 and the factor is a power of two, so the float is exact. That is
       // why the results can be compared byte for byte without a tolerance.
       for (uint32_t j = 0; j < n; ++j) putF32(o, j, static_cast<float>(boxSum(r, 2, c, j)) * 0.25f);
     }},
    {"boxDown4x4RowToF32", 4, 4, 1, 4,
     [](const Rows& r, uint32_t c, uint8_t* o, uint32_t n) {
       boxDown4x4RowToF32(r[0].data(), r[1].data(), r[2].data(), r[3].data(), c,
                          reinterpret_cast<float*>(o), n);
     },
     [](const Rows& r, uint32_t c, uint8_t* o, uint32_t n) {
       boxDown4x4RowToF32Scalar(r[0].data(), r[1].data(), r[2].data(), r[3].data(), c,
                                reinterpret_cast<float*>(o), n);
     },
     [](const Rows& r, uint32_t c, uint8_t* o, uint32_t n) {
       for (uint32_t j = 0; j < n; ++j) putF32(o, j, static_cast<float>(boxSum(r, 4, c, j)) * 0.0625f);
     }},
    {"pairAverageRowU8", 2, 1, 1, 1,
     [](const Rows& r, uint32_t c, uint8_t* o, uint32_t n) { pairAverageRowU8(r[0].data(), c, o, n); },
     [](const Rows& r, uint32_t c, uint8_t* o, uint32_t n) { pairAverageRowU8Scalar(r[0].data(), c, o, n); },
     [](const Rows& r, uint32_t c, uint8_t* o, uint32_t n) {
       for (uint32_t j = 0; j < n; ++j)
         o[j] = static_cast<uint8_t>((r[0][mirrored(2 * j, c)] + r[0][mirrored(2 * j + 1, c)]) >> 1);
     }},
    {"boxDown2x2RowVU", 2, 2, 2, 2,
     [](const Rows& r, uint32_t c, uint8_t* o, uint32_t n) { boxDown2x2RowVU(r[0].data(), r[1].data(), c, o, n); },
     [](const Rows& r, uint32_t c, uint8_t* o, uint32_t n) { boxDown2x2RowVUScalar(r[0].data(), r[1].data(), c, o, n); },
     [](const Rows& r, uint32_t c, uint8_t* o, uint32_t n) {
       // Chroma truncates the full sum of four, unlike the two-stage rounding of the
       // single-channel 2x2 byte kernel. The two must not be merged into one formula.
       for (uint32_t j = 0; j < n; ++j)
         for (uint32_t ch = 0; ch < 2; ++ch) o[2 * j + ch] = static_cast<uint8_t>(boxSum(r, 2, c, j, 2, ch) >> 2);
     }},
    {"boxDown4x4RowVU", 4, 4, 2, 2,
     [](const Rows& r, uint32_t c, uint8_t* o, uint32_t n) {
       boxDown4x4RowVU(r[0].data(), r[1].data(), r[2].data(), r[3].data(), c, o, n);
     },
     [](const Rows& r, uint32_t c, uint8_t* o, uint32_t n) {
       boxDown4x4RowVUScalar(r[0].data(), r[1].data(), r[2].data(), r[3].data(), c, o, n);
     },
     [](const Rows& r, uint32_t c, uint8_t* o, uint32_t n) {
       for (uint32_t j = 0; j < n; ++j)
         for (uint32_t ch = 0; ch < 2; ++ch) o[2 * j + ch] = static_cast<uint8_t>(boxSum(r, 4, c, j, 2, ch) >> 4);
     }},
};

// GoogleTest finds this by argument-dependent lookup and prints the kernel's name; without it a
// failing parameter would be shown as raw bytes.
void PrintTo(const KernelCase& k, std::ostream* os) { *os << k.name; }

// Each row gets its own seed, so a kernel that reads one row twice and skips another gives a
// different sum.
Rows randomRows(uint32_t count, size_t bytes, uint32_t seed) {
  Rows rows;
  for (uint32_t y = 0; y < count; ++y) rows.push_back(test::randomBytes(bytes, seed + y));
  return rows;
}

// Returns the guard along with the output, so comparing two results also compares what was written
// past the end. For n = 0 the buffer is nothing but guard.
Bytes run(Runner kernel, const Rows& rows, uint32_t srcCols, uint32_t n, uint32_t outBytes) {
  Bytes out(n * outBytes + kGuardBytes, kGuard);
  kernel(rows, srcCols, out.data(), n);
  return out;
}

std::vector<uint32_t> lengthsToTest() {
  std::vector<uint32_t> v;
  for (uint32_t n = 0; n <= 64; ++n) v.push_back(n);
  v.push_back(kLongLength);
  return v;
}

class ShrinkKernel : public ::testing::TestWithParam<KernelCase> {};

// Every length 0..64 and a long odd one, with every overhang of the last output
// (srcCols from f*n - f + 1 to f*n) that the mirror rule covers.
TEST_P(ShrinkKernel, NeonEqualsScalarEqualsFormula) {
  const KernelCase& k = GetParam();
  // The smallest width for which the mirror stays in range when n is 1. At factor 4 the last
  // column asked for is 3: three columns give 2 * 2 - 3 = 1, but two give 2 * 1 - 3, which wraps
  // around in unsigned arithmetic.
  const uint32_t minCols = k.factor == 2 ? 2 : 3;
  for (uint32_t n : lengthsToTest()) {
    // With n = 0 only overhang 0 is tried, because factor * 0 - 1 would wrap to a huge width.
    for (uint32_t overhang = 0; overhang < (n == 0 ? 1 : k.factor); ++overhang) {
      // For factor 4 and n = 2 this runs through 8, 7, 6 and 5 columns, so the last output has
      // between four and one real columns of its own.
      const uint32_t srcCols = k.factor * n - overhang;
      if (n > 0 && srcCols < minCols) continue;  // below the mirror's limits: TinySource
      const Rows rows = randomRows(k.rows, size_t{srcCols} * k.channels, 7 * n + overhang);
      const Bytes expected = run(k.reference, rows, srcCols, n, k.outBytes);
      SCOPED_TRACE(::testing::Message() << k.name << " n=" << n << " srcCols=" << srcCols);
      EXPECT_EQ(run(k.neon, rows, srcCols, n, k.outBytes), expected);
      EXPECT_EQ(run(k.scalar, rows, srcCols, n, k.outBytes), expected);
      // Guards the formula itself: if the reference had written past n outputs, equality with it
      // would prove nothing about the kernels' bounds.
      EXPECT_EQ(Bytes(expected.end() - kGuardBytes, expected.end()), Bytes(kGuardBytes, kGuard));
    }
  }
}

// GoogleTest wants test names that are unique and made of letters, digits and underscores, so the
// name field of each entry must keep to that.
INSTANTIATE_TEST_SUITE_P(ResampleRows, ShrinkKernel, ::testing::ValuesIn(kKernels),
                         [](const auto& info) { return std::string(info.param.name); });

// The byte-output kernels may write over their first source row, also in rows
// of one or two vector steps and a few outputs more.
TEST(ResampleRows, ShrinkWritesInPlaceOverItsFirstRow) {
  for (const KernelCase& k : kKernels) {
    // Float outputs need 4 * n bytes, more than the factor * n - 1 bytes of the source row, so
    // they cannot fit in place.
    if (k.outBytes == 4) continue;
    for (const uint32_t n : {9u, 12u, 17u, 20u, 25u, 33u, 40u, 77u}) {
      // One column short, so the last output also takes the mirror path while earlier outputs
      // already lie in the row.
      const uint32_t srcCols = k.factor * n - 1;
      Rows rows = randomRows(k.rows, size_t{srcCols} * k.channels, 99 + n);
      // Has to run before the kernel, which destroys rows[0]. Going left to right, output j starts
      // at or before its own first source byte, so writes stay behind unread input; a kernel that
      // steps back to reread earlier columns would find outputs there.
      Bytes expected = run(k.reference, rows, srcCols, n, k.outBytes);
      // Drops the guard, since the destination here is the source row and has none.
      expected.resize(n * k.outBytes);
      k.neon(rows, srcCols, rows[0].data(), n);
      EXPECT_EQ(Bytes(rows[0].begin(), rows[0].begin() + n * k.outBytes), expected) << k.name << " n=" << n;
    }
  }
}

TEST(ResampleRows, UpsampleNeonEqualsScalarEqualsFormula) {
  for (uint32_t n : lengthsToTest()) {
    if (n == 2) continue;  // no left neighbour: TinySource
    // Rounds up, so with odd n the last input supplies only its even output: n = 5 needs 3 inputs.
    const uint32_t m = (n + 1) / 2;
    const Bytes in = test::randomBytes(m, 300 + n);
    Bytes expected(n + kGuardBytes, kGuard);
    for (uint32_t p = 0; p < n; ++p) {
      const uint32_t j = p / 2;
      // For n = 6 the last output p = 5 has j = 2 and no input 3, so it averages inputs 2 and 1.
      // With n = 1 this value wraps, but it is not used because p = 0 is even.
      const uint32_t right = j + 1 < m ? j + 1 : j - 1;  // the last odd output's left neighbour
      expected[p] = static_cast<uint8_t>(p % 2 == 0 ? in[j] : (in[j] + in[right]) >> 1);
    }
    Bytes neon(n + kGuardBytes, kGuard), scalar(n + kGuardBytes, kGuard);
    upsampleRow2xU8(in.data(), n, neon.data());
    upsampleRow2xU8Scalar(in.data(), n, scalar.data());
    SCOPED_TRACE(::testing::Message() << "n=" << n);
    EXPECT_EQ(neon, expected);
    EXPECT_EQ(scalar, expected);
  }
}

TEST(ResampleRows, DecimateTakesEveryKthByteForEveryStride) {
  for (uint32_t k : {1u, 2u, 3u, 4u, 5u, 8u}) {
    for (uint32_t srcCols : lengthsToTest()) {
      const Bytes in = test::randomBytes(srcCols, 500 + srcCols);
      // Rounds up so that a partial last group still gives its first byte; the last index read, (m
      // - 1) * k, stays below srcCols. Zero columns give zero outputs.
      const uint32_t m = (srcCols + k - 1) / k;
      Bytes expected(m + kGuardBytes, kGuard);
      for (uint32_t j = 0; j < m; ++j) expected[j] = in[j * k];
      Bytes out(m + kGuardBytes, kGuard);
      decimateRowU8(in.data(), srcCols, k, out.data());
      EXPECT_EQ(out, expected) << "k=" << k << " srcCols=" << srcCols;
    }
  }
}

// The worked numbers and edge rules of the kernels' contract.
struct Worked {
  const char* what;
  std::function<Bytes()> run;
  Bytes expected;
};

// Steps of 10 make a result show which columns were averaged. Values wrap from column 26 on, so
// keep ramps shorter than that.
Bytes columnRamp(uint32_t cols) {
  Bytes r(cols);
  for (uint32_t c = 0; c < cols; ++c) r[c] = static_cast<uint8_t>(10 * c);
  return r;
}

Bytes repeated(const Bytes& pattern, uint32_t times) {
  Bytes r;
  for (uint32_t i = 0; i < times; ++i) r.insert(r.end(), pattern.begin(), pattern.end());
  return r;
}

// The same row is passed four times, so the result is just the mean of the four columns chosen.
// For srcCols = 5 and output 1 these hold 40, 30, 20 and 10, which gives 25.
Bytes box4x4Ramp(uint32_t srcCols, uint32_t n) {
  const Bytes r = columnRamp(srcCols);
  Bytes out(n);
  boxDown4x4RowU8(r.data(), r.data(), r.data(), r.data(), srcCols, out.data(), n);
  return out;
}

TEST(ResampleRows, WorkedNumbers) {
  const std::vector<Worked> cases = {
      {"upsample n=6 over 10,20,30",
       [] {
         const Bytes in = {10, 20, 30};
         Bytes out(6);
         upsampleRow2xU8(in.data(), 6, out.data());
         return out;
       },
       {10, 15, 20, 25, 30, 25}},
      {"decimate srcCols 10 by 4: in[0], in[4], in[8] and nothing more",
       [] {
         const Bytes in = columnRamp(10);
         // One byte longer than the three outputs, so the untouched guard proves that no fourth
         // value is written.
         Bytes out(4, kGuard);
         decimateRowU8(in.data(), 10, 4, out.data());
         return out;
       },
       {0, 40, 80, kGuard}},
      {"chroma 2x2: (1,0),(2,0) over (1,0),(0,0) gives V 1 everywhere",
       [] {
         // The V samples 1, 2, 1 and 0 sum to 4, and 4 >> 2 is 1. Halving each row downwards and
         // then halving again would lose the remainders and give 0.
         const Bytes a = repeated({1, 0, 2, 0}, 20), b = repeated({1, 0, 0, 0}, 20);
         Bytes out(40);
         boxDown2x2RowVU(a.data(), b.data(), 40, out.data(), 20);
         return out;
       },
       repeated({1, 0}, 20)},
      {"chroma 4x4 over 8 pairs: the last pair averages pairs 4..7",
       [] {
         Bytes row(16);
         // V rises while U falls, so swapped or mixed channels cannot pass. Pairs 4 to 7 average
         // to V 55 and U 200 - 8 * 5.5 = 156.
         for (uint32_t p = 0; p < 8; ++p) row[2 * p] = static_cast<uint8_t>(10 * p), row[2 * p + 1] = static_cast<uint8_t>(200 - 8 * p);
         Bytes out(4);
         boxDown4x4RowVU(row.data(), row.data(), row.data(), row.data(), 8, out.data(), 2);
         return out;
       },
       {15, 188, 55, 156}},
      {"2x2 with an odd width: the last column averages 2j and 2j-1",
       [] {
         // Output 2 wants columns 4 and 5; column 5 mirrors to 3, so it is (40 + 30) / 2 = 35.
         const Bytes r = columnRamp(5);
         Bytes out(3);
         boxDown2x2RowU8(r.data(), r.data(), 5, out.data(), 3);
         return out;
       },
       {5, 25, 35}},
      {"pair average with an odd width: in[2j] and in[2j-1]",
       [] {
         const Bytes r = columnRamp(5);
         Bytes out(3);
         pairAverageRowU8(r.data(), 5, out.data(), 3);
         return out;
       },
       {5, 25, 35}},
      // Columns 4, 3, 2, 1 / 4, 5, 4, 3 / 4, 5, 6, 5 for one, two, three left.
      {"4x4 with one column left", [] { return box4x4Ramp(5, 2); }, {15, 25}},
      {"4x4 with two columns left", [] { return box4x4Ramp(6, 2); }, {15, 40}},
      {"4x4 with three columns left", [] { return box4x4Ramp(7, 2); }, {15, 50}},
  };
  for (const Worked& w : cases) EXPECT_EQ(w.run(), w.expected) << w.what;
}

float f32At(const Bytes& b, uint32_t j) {
  float v;
  std::memcpy(&v, b.data() + 4 * j, 4);
  return v;
}

// Sources below the mirror's limits: every read stays inside the (exactly
// sized) rows and a source shrinks to the mean of what it holds.
TEST(ResampleRows, TinySourceReadsOnlyInsideAndGivesItsMean) {
  const Bytes a1 = {10}, b1 = {31}, c1 = {30}, d1 = {41};
  const Bytes a2 = {10, 20}, b2 = {30, 40}, c2 = {50, 60}, d2 = {70, 80};
  Bytes out(1);
  Bytes f32(4);

  boxDown2x2RowU8(a1.data(), b1.data(), 1, out.data(), 1);
  EXPECT_EQ(out[0], 21);  // ((10 + 10) / 2 + (31 + 31) / 2 + 1) / 2
  boxDown4x4RowU8(a1.data(), b1.data(), c1.data(), d1.data(), 1, out.data(), 1);
  EXPECT_EQ(out[0], 28);  // 4 * 112 >> 4
  boxDown4x4RowU8(a2.data(), b2.data(), c2.data(), d2.data(), 2, out.data(), 1);
  // Each of the two columns is counted twice per row, so the sum is 2 * 360 and 720 >> 4 is 45.
  EXPECT_EQ(out[0], 45);
  pairAverageRowU8(b1.data(), 1, out.data(), 1);
  EXPECT_EQ(out[0], 31);

  boxDown2x2RowToF32(a1.data(), b1.data(), 1, reinterpret_cast<float*>(f32.data()), 1);
  // The float kernel keeps the half that the byte kernel rounded up to 21.
  EXPECT_EQ(f32At(f32, 0), 20.5f);
  boxDown4x4RowToF32(a1.data(), b1.data(), c1.data(), d1.data(), 1, reinterpret_cast<float*>(f32.data()), 1);
  EXPECT_EQ(f32At(f32, 0), 28.0f);
  boxDown4x4RowToF32(a2.data(), b2.data(), c2.data(), d2.data(), 2, reinterpret_cast<float*>(f32.data()), 1);
  EXPECT_EQ(f32At(f32, 0), 45.0f);

  const Bytes up = {7};
  Bytes up2(2);
  upsampleRow2xU8(up.data(), 2, up2.data());
  // A single input has no neighbour on either side, so the odd output repeats it.
  EXPECT_EQ(up2, (Bytes{7, 7}));

  // Chroma: one pair per row (factor 2 and 4), two pairs (factor 4).
  Bytes vu(2);
  // The width counts pairs, so these two-byte rows are one column each: V is the mean of 10 and
  // 30, U that of 20 and 40.
  boxDown2x2RowVU(a2.data(), b2.data(), 1, vu.data(), 1);
  EXPECT_EQ(vu, (Bytes{20, 30}));
  boxDown4x4RowVU(a2.data(), b2.data(), c2.data(), d2.data(), 1, vu.data(), 1);
  EXPECT_EQ(vu, (Bytes{40, 50}));
  const Bytes p0 = {10, 100, 20, 110}, p1 = {30, 120, 40, 130};
  boxDown4x4RowVU(p0.data(), p1.data(), p0.data(), p1.data(), 2, vu.data(), 1);
  EXPECT_EQ(vu, (Bytes{25, 115}));
}

TEST(ResampleRows, MirrorIndexFollowsTheMirrorAndFoldsOnlyTinySources) {
  // The inner bound stops at 2 * size - 2, which mirrors to column 0; one step further the plain
  // mirror would wrap below zero.
  for (uint32_t size = 2; size <= 9; ++size)
    for (uint32_t i = 0; i < 2 * size - 1; ++i) EXPECT_EQ(mirrorIndex(i, size), mirrored(i, size));
  EXPECT_EQ(mirrorIndex(3, 1), 0u);
  EXPECT_EQ(mirrorIndex(2, 2), 0u);
  // Beyond the plain mirror's range, since 2 * 1 - 3 is negative. Indices 2 and 3 fold to 0 and 1,
  // so a 4x4 box over two columns weighs both equally and yields their mean.
  EXPECT_EQ(mirrorIndex(3, 2), 1u);
}

}  // namespace
}  // namespace zr
