/*
 * Checks the row kernels of the domain-transform filter, first by comparing each NEON entry with a
 * scalar loop, then against hand-worked numbers and the formulas in the reference header. A table
 * holds one closure per kernel; the parameterized test runs it twice per length with the same
 * seed, once for each implementation, and demands equal bytes. Two loops that share a mistake
 * would still agree, so the later tests pin down lane order, rounding, weights and pass direction
 * on their own. Those tests call only the NEON entries, and the equality test ties the scalar
 * loops to the same results.
 */
#include "multiframe/dtf_rows.h"

#include <array>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "multiframe/dtf_reference.h"
#include "support/test_util.h"

namespace zr {
namespace {

using Bytes = std::vector<uint8_t>;
using Values = std::vector<int16_t>;

// Running through every length from 0 to 64 gives each remainder that a vector step of up to 64
// elements can leave, and 0 covers the empty row.
std::vector<uint32_t> testLengths() {
  std::vector<uint32_t> lengths;
  for (uint32_t n = 0; n <= 64; ++n) lengths.push_back(n);
  lengths.push_back(1001);  // odd: leaves a tail after every vector step
  return lengths;
}

// Filter values: grey levels x 128, with both extremes common.
Values filterValues(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  Values v(n);
  // About one value in three is 0 or 32640 (255 x 128), so neighbours often differ by the full
  // range, where the weighted step has its largest product. The rest are spread over 0 to 32640,
  // fractions of a grey level included.
  for (int16_t& x : v) x = static_cast<int16_t>(rng() % 3 == 0 ? (rng() % 2) * 32640 : rng() % 32641);
  return v;
}

// Covers the whole int16_t range, negative values included, unlike filterValues. The narrowing
// kernels need it to reach both ends of their clamp.
Values anyValues(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  Values v(n);
  for (int16_t& x : v) x = static_cast<int16_t>(rng());
  return v;
}

// Each kernel's NEON entry and scalar loop on the same random row of length
// n (n counts the kernel's own units); both fill their outputs, one byte
// vector per output, with a guard byte past each unless the kernel works in place.
struct KernelCase {
  const char* name;
  // Must build its inputs from n and seed alone, because the two runs are compared with each other
  // and may differ only in neon.
  std::function<std::vector<Bytes>(uint32_t n, uint32_t seed, bool neon)> run;
  // When true, the last byte of each returned vector must be the guard. In-place kernels return
  // the bare row, which has no spare element.
  bool guarded = true;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// KernelCase. Failures then show the kernel's name instead of a byte dump of the struct.
void PrintTo(const KernelCase& k, std::ostream* os) { *os << k.name; }

// Puts 16-bit outputs in the same form as byte outputs, so one comparison serves all kernels.
// Element order is kept, so a guard in the last element is still at the end.
template <class T>
Bytes asBytes(const std::vector<T>& v) {
  const auto* p = reinterpret_cast<const uint8_t*>(v.data());
  return Bytes(p, p + v.size() * sizeof(T));
}

constexpr uint8_t kGuard = 0xA5;

// Any segment curve: random bases and slopes, which also reach both ends of
// the saturation.
struct RandomCurve {
  // The bases and slopes go far enough to clamp both ways: base 255 with slope 127 at offset 7
  // gives (2040 + 889 + 4) >> 3 = 366, cut to 255, and base 0 with slope -128 gives -112, cut to
  // 0.
  uint8_t base[32];
  int8_t slope[32];
  explicit RandomCurve(uint32_t seed) {
    const Bytes b = test::randomBytes(64, seed);
    for (int k = 0; k < 32; ++k) {
      base[k] = b[k];
      slope[k] = static_cast<int8_t>(b[32 + k]);
    }
  }
};

// (expH, expR): small and large exponents, whole parts from 0 to 255, the
// 16-bit cap.
constexpr std::pair<uint16_t, uint8_t> kExponentPairs[] = {{598, 100}, {25, 255}, {65535, 0}, {60000, 40}, {0, 3}};

// The name also becomes part of the test's name. The comma expressions choose between two
// functions of the same signature, so both get exactly the same arguments.
const KernelCase kKernels[] = {
    {"interleave8RowsU8Shl7",
     [](uint32_t n, uint32_t seed, bool neon) {
       std::vector<Bytes> p;
       for (uint32_t k = 0; k < 8; ++k) p.push_back(test::randomBytes(n, seed + k));
       // Multiplying by 0x101 repeats the guard in both bytes of the 16-bit element, giving
       // 0xA5A5, so its last byte is the guard in either byte order.
       Values dst(8 * n + 1, static_cast<int16_t>(kGuard * 0x101));
       (neon ? interleave8RowsU8Shl7 : interleave8RowsU8Shl7Scalar)(
           p[0].data(), p[1].data(), p[2].data(), p[3].data(), p[4].data(), p[5].data(),
           p[6].data(), p[7].data(), n, dst.data());
       return std::vector<Bytes>{asBytes(dst)};
     }},
    {"interleave8AbsDiffRowsU8",
     [](uint32_t n, uint32_t seed, bool neon) {
       // Eight rows of a plane with a stride of n + 5, each compared with the
       // next column and with the next row.
       const uint32_t stride = n + 5;
       // Nine rows for eight lanes, because the last lane's lower neighbour lies in the ninth. The
       // starts shifted by 1, 2 and 3 give the rows uneven alignment, and the 5 spare bytes of
       // stride keep even the row shifted by 3 inside the plane.
       const Bytes plane = test::randomBytes(9 * stride, seed);
       const uint8_t* p = plane.data();
       std::vector<Bytes> out;
       for (ptrdiff_t offset : {ptrdiff_t{1}, static_cast<ptrdiff_t>(stride)}) {
         Bytes dst(8 * n + 1, kGuard);
         (neon ? interleave8AbsDiffRowsU8 : interleave8AbsDiffRowsU8Scalar)(
             p, p + stride, p + 2 * stride, p + 3 * stride + 1, p + 4 * stride, p + 5 * stride + 2,
             p + 6 * stride, p + 7 * stride + 3, offset, n, dst.data());
         out.push_back(dst);
       }
       return out;
     }},
    {"interleave4PairRowsU8",
     [](uint32_t n, uint32_t seed, bool neon) {
       std::vector<Bytes> p;
       for (uint32_t k = 0; k < 4; ++k) p.push_back(test::randomBytes(2 * n, seed + k));
       Bytes dst(8 * n + 1, kGuard);
       (neon ? interleave4PairRowsU8 : interleave4PairRowsU8Scalar)(p[0].data(), p[1].data(),
                                                                  p[2].data(), p[3].data(), n,
                                                                  dst.data());
       return std::vector<Bytes>{dst};
     }},
    {"interleave4PairRowsU8Shl7",
     [](uint32_t n, uint32_t seed, bool neon) {
       std::vector<Bytes> p;
       for (uint32_t k = 0; k < 4; ++k) p.push_back(test::randomBytes(2 * n, seed + k));
       Values dst(8 * n + 1, static_cast<int16_t>(kGuard * 0x101));
       (neon ? interleave4PairRowsU8Shl7 : interleave4PairRowsU8Shl7Scalar)(
           p[0].data(), p[1].data(), p[2].data(), p[3].data(), n, dst.data());
       return std::vector<Bytes>{asBytes(dst)};
     }},
    {"narrowDeinterleave8RowsS16",
     [](uint32_t n, uint32_t seed, bool neon) {
       // Top values matter here: rounding adds 64, so 32767 becomes 32831, which no longer fits in
       // 16 signed bits and must still narrow to 255.
       const Values src = anyValues(8 * n, seed);
       std::vector<Bytes> d(8, Bytes(n + 1, kGuard));
       (neon ? narrowDeinterleave8RowsS16 : narrowDeinterleave8RowsS16Scalar)(
           src.data(), n, d[0].data(), d[1].data(), d[2].data(), d[3].data(), d[4].data(),
           d[5].data(), d[6].data(), d[7].data());
       return d;
     }},
    {"narrowDeinterleave4PairRowsS16",
     [](uint32_t n, uint32_t seed, bool neon) {
       const Values src = anyValues(8 * n, seed);
       std::vector<Bytes> d(4, Bytes(2 * n + 1, kGuard));
       (neon ? narrowDeinterleave4PairRowsS16 : narrowDeinterleave4PairRowsS16Scalar)(
           src.data(), n, d[0].data(), d[1].data(), d[2].data(), d[3].data());
       return d;
     }},
    {"duplicateEvenBytesRowU8",
     [](uint32_t n, uint32_t seed, bool neon) {
       // n counts byte pairs, so source and destination both hold 2n bytes.
       const Bytes src = test::randomBytes(2 * n, seed);
       Bytes dst(2 * n + 1, kGuard);
       (neon ? duplicateEvenBytesRowU8 : duplicateEvenBytesRowU8Scalar)(src.data(), n, dst.data());
       return std::vector<Bytes>{dst};
     }},
    {"repeat4RowU8",
     [](uint32_t n, uint32_t seed, bool neon) {
       // The map length is rounded up, so a last group of fewer than four outputs still has its
       // byte: n = 5 needs two map bytes.
       const Bytes map = test::randomBytes((n + 3) / 4, seed);
       Bytes dst(n + 1, kGuard);
       (neon ? repeat4RowU8 : repeat4RowU8Scalar)(map.data(), n, dst.data());
       return std::vector<Bytes>{dst};
     }},
    {"dtfWeightRow",
     [](uint32_t n, uint32_t seed, bool neon) {
       const Bytes d = test::randomBytes(n, seed);
       const RandomCurve curve(seed + 1);
       std::vector<Bytes> out;
       // With (60000, 40) the sum passes 65535 from d = 139 on (60000 + 5560), so one row has
       // elements on both sides of the cap.
       for (auto [h, r] : kExponentPairs) {
         Bytes w(n + 1, kGuard);
         (neon ? dtfWeightRow : dtfWeightRowScalar)(d.data(), n, h, r, curve.base, curve.slope, w.data());
         out.push_back(w);
       }
       return out;
     }},
    {"dtfNoiseWeightRow",
     [](uint32_t n, uint32_t seed, bool neon) {
       const Bytes d = test::randomBytes(n, seed), v = test::randomBytes(n, seed + 1);
       Values noise(n);
       // The kernel takes noise in the same scale as filter values, v << 7; the largest, 255 << 7
       // = 32640, still fits in int16_t.
       for (uint32_t i = 0; i < n; ++i) noise[i] = static_cast<int16_t>(v[i] << 7);
       const RandomCurve curve(seed + 2);
       std::vector<Bytes> out;
       for (auto [h, r] : kExponentPairs) {
         Bytes w(n + 1, kGuard);
         (neon ? dtfNoiseWeightRow : dtfNoiseWeightRowScalar)(d.data(), noise.data(), n, h, r,
                                                              curve.base, curve.slope, w.data());
         out.push_back(w);
       }
       return out;
     }},
    {"squareWeightRowU8",
     [](uint32_t n, uint32_t seed, bool neon) {
       const Bytes w = test::randomBytes(n, seed);
       Bytes dst(n + 1, kGuard);
       (neon ? squareWeightRowU8 : squareWeightRowU8Scalar)(w.data(), n, dst.data());
       return std::vector<Bytes>{dst};
     }},
    {"horizontalPassRow",
     [](uint32_t n, uint32_t seed, bool neon) {
       Values row = filterValues(8 * n, seed);
       // Weights sit between pixels, so n pixels have n - 1 groups of eight. The test for 0 keeps
       // the unsigned n - 1 from wrapping to a huge size.
       const Bytes w = test::randomBytes(8 * (n > 0 ? n - 1 : 0), seed + 1);
       (neon ? horizontalPassRow : horizontalPassRowScalar)(row.data(), w.data(), n);
       return std::vector<Bytes>{asBytes(row)};
     },
     false},
    {"horizontalPassRowPair",
     [](uint32_t n, uint32_t seed, bool neon) {
       Values a = filterValues(8 * n, seed), b = filterValues(8 * n, seed + 1);
       const Bytes wa = test::randomBytes(8 * (n > 0 ? n - 1 : 0), seed + 2);
       const Bytes wb = test::randomBytes(8 * (n > 0 ? n - 1 : 0), seed + 3);
       // The reference for the pair kernel is the single-row scalar loop run on each row in turn,
       // so handling two rows together must not let one affect the other.
       if (neon) {
         horizontalPassRowPair(a.data(), wa.data(), b.data(), wb.data(), n);
       } else {
         horizontalPassRowScalar(a.data(), wa.data(), n);
         horizontalPassRowScalar(b.data(), wb.data(), n);
       }
       return std::vector<Bytes>{asBytes(a), asBytes(b)};
     },
     false},
    {"verticalPassRowPair",
     [](uint32_t n, uint32_t seed, bool neon) {
       // n counts single 16-bit values here, not pixels of eight lanes, so lengths that are no
       // multiple of eight are tried too. The source row is const; only the two target rows are
       // changed and returned.
       const Values from = filterValues(n, seed);
       Values first = filterValues(n, seed + 1), second = filterValues(n, seed + 2);
       const Bytes w1 = test::randomBytes(n, seed + 3), w2 = test::randomBytes(n, seed + 4);
       (neon ? verticalPassRowPair : verticalPassRowPairScalar)(from.data(), first.data(), w1.data(),
                                                                second.data(), w2.data(), n);
       return std::vector<Bytes>{asBytes(first), asBytes(second)};
     },
     false},
};

class DtfRowKernel : public ::testing::TestWithParam<KernelCase> {};

// The seed depends on the length, so each length sees different data while both runs of one length
// see the same.
TEST_P(DtfRowKernel, NeonEqualsScalarLoopAtEveryLength) {
  for (uint32_t n : testLengths()) {
    const auto neon = GetParam().run(n, 100 + n, true);
    const auto scalar = GetParam().run(n, 100 + n, false);
    ASSERT_EQ(neon, scalar) << "n = " << n;
    // This skip also keeps back() off an empty vector, which the in-place kernels return for n =
    // 0.
    if (!GetParam().guarded) continue;
    // Checking the NEON outputs is enough, since the scalar ones were just found equal to them.
    for (const Bytes& out : neon) ASSERT_EQ(out.back(), kGuard) << "wrote past the row, n = " << n;
  }
}

// GoogleTest needs each of these names to be unique and made of characters valid in an identifier,
// so a kernel's name must keep to that.
INSTANTIATE_TEST_SUITE_P(Kernels, DtfRowKernel, ::testing::ValuesIn(kKernels),
                         [](const auto& info) { return std::string(info.param.name); });

// Each layout kernel puts lane k of pixel x where the layout says, and the
// narrowing kernels take the lanes apart again.
TEST(DtfRows, LanesGoWhereTheLayoutSays) {
  const uint32_t n = 37;
  std::vector<Bytes> p;
  // The extra byte is the right neighbour of the last pixel, which the difference with offset 1
  // reads at x = n - 1.
  for (int k = 0; k < 8; ++k) p.push_back(test::randomBytes(n + 1, k));
  Values values(8 * n);
  interleave8RowsU8Shl7(p[0].data(), p[1].data(), p[2].data(), p[3].data(), p[4].data(), p[5].data(),
                        p[6].data(), p[7].data(), n, values.data());
  Bytes diffs(8 * n);
  interleave8AbsDiffRowsU8(p[0].data(), p[1].data(), p[2].data(), p[3].data(), p[4].data(),
                           p[5].data(), p[6].data(), p[7].data(), 1, n, diffs.data());
  for (uint32_t x = 0; x < n; ++x)
    for (int k = 0; k < 8; ++k) {
      ASSERT_EQ(values[8 * x + k], p[k][x] << 7);
      ASSERT_EQ(diffs[8 * x + k], std::abs(p[k][x + 1] - p[k][x]));
    }
  std::vector<Bytes> back(8, Bytes(n + 1, kGuard));
  narrowDeinterleave8RowsS16(values.data(), n, back[0].data(), back[1].data(), back[2].data(),
                             back[3].data(), back[4].data(), back[5].data(), back[6].data(),
                             back[7].data());
  // The last byte is left out on both sides: in p it is the extra neighbour, in back the guard.
  // The rest must return exactly, as (v x 128 + 64) >> 7 = v.
  for (int k = 0; k < 8; ++k) EXPECT_EQ(Bytes(back[k].begin(), back[k].end() - 1), Bytes(p[k].begin(), p[k].end() - 1));

  std::vector<Bytes> pairs;
  for (int k = 0; k < 4; ++k) pairs.push_back(test::randomBytes(2 * n, 10 + k));
  Bytes lanes(8 * n);
  interleave4PairRowsU8(pairs[0].data(), pairs[1].data(), pairs[2].data(), pairs[3].data(), n, lanes.data());
  interleave4PairRowsU8Shl7(pairs[0].data(), pairs[1].data(), pairs[2].data(), pairs[3].data(), n,
                            values.data());
  for (uint32_t x = 0; x < n; ++x)
    for (int k = 0; k < 4; ++k)
      for (int c = 0; c < 2; ++c) {
        // Each row fills two adjacent lanes: the second byte of a pair in row 2 goes to lane 2 x 2
        // + 1 = 5.
        ASSERT_EQ(lanes[8 * x + 2 * k + c], pairs[k][2 * x + c]);
        ASSERT_EQ(values[8 * x + 2 * k + c], pairs[k][2 * x + c] << 7);
      }
  std::vector<Bytes> pairsBack(4, Bytes(2 * n));
  narrowDeinterleave4PairRowsS16(values.data(), n, pairsBack[0].data(), pairsBack[1].data(),
                                 pairsBack[2].data(), pairsBack[3].data());
  EXPECT_EQ(pairsBack, pairs);
}

// Worked values of the weights and the narrowing.
TEST(DtfRows, WorkedValues) {
  auto square = [](uint8_t w) {
    uint8_t out[9];
    const uint8_t in[9] = {w, w, w, w, w, w, w, w, w};  // a group and a tail
    squareWeightRowU8(in, 9, out);
    EXPECT_EQ(out[0], out[8]);
    return out[0];
  };
  // Squares are rounded as (w x w + 128) >> 8: 1 gives 129 >> 8 = 0, 128 gives 16512 >> 8 = 64 and
  // 255 gives 65153 >> 8 = 254, so even the largest weight shrinks.
  EXPECT_EQ(square(1), 0);
  EXPECT_EQ(square(128), 64);
  EXPECT_EQ(square(255), 254);

  // Lane k of pixel x holds value (x + k) mod 9: 9 pixels, a group and a tail.
  const int16_t values[9] = {255 * 128, 63, 64, -5, 32767, 200, 191, 192, 0};
  // Each is (value + 64) >> 7, clamped to a byte: 63 gives 127 >> 7 = 0 but 64 gives 1, 191 gives
  // 1 but 192 gives 2, -5 gives 0, and 32767 gives 256, cut to 255.
  const uint8_t narrowedValues[9] = {255, 0, 1, 0, 255, 2, 1, 2, 0};
  // Shifting the list by one place per lane makes every lane meet all nine values over the nine
  // pixels, so an error in a single lane cannot hide.
  Values pixels(8 * 9);
  for (int x = 0; x < 9; ++x)
    for (int k = 0; k < 8; ++k) pixels[8 * x + k] = values[(x + k) % 9];
  std::vector<Bytes> narrowed(8, Bytes(9));
  narrowDeinterleave8RowsS16(pixels.data(), 9, narrowed[0].data(), narrowed[1].data(),
                             narrowed[2].data(), narrowed[3].data(), narrowed[4].data(),
                             narrowed[5].data(), narrowed[6].data(), narrowed[7].data());
  for (int x = 0; x < 9; ++x)
    for (int k = 0; k < 8; ++k) EXPECT_EQ(narrowed[k][x], narrowedValues[(x + k) % 9]) << x << " " << k;

  // The filter's curve: E = 25 (expH 25, d = 0) gives curve(25) = 239; E =
  // 300 (whole 1, fraction 44) gives (curve(44) + 1) >> 1 = (227 + 1) >> 1;
  // whole parts of 10 and more leave at most (255 + 512) >> 10 = 0; noise 0
  // makes E = 0 and the weight curve(0) = 255.
  const std::array<uint8_t, 256> curve = test::dtfWeightCurve();
  // The expected weights below are worked out from these two curve values, so a changed curve
  // stops the test here rather than in a kernel check.
  ASSERT_EQ(curve[25], 239);
  ASSERT_EQ(curve[44], 227);
  const test::DtfCurveSegments c;
  const uint8_t* base = c.base;
  const int8_t* slope = c.slope;
  const uint8_t d[17] = {0, 1, 11, 100, 255, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};  // a group and a tail
  uint8_t w[17];
  // One element is too short for a group and 17 fill one, so the first weight is computed both
  // ways.
  for (uint32_t n : {1u, 17u}) {
    dtfWeightRow(d, n, 25, 255, base, slope, w);
    EXPECT_EQ(w[0], 239) << n;
  }
  dtfWeightRow(d, 17, 45, 255, base, slope, w);
  EXPECT_EQ(w[1], 114);  // E = 300
  EXPECT_EQ(w[2], 0);    // E = 2850: whole 11, the shift capped at 10
  EXPECT_EQ(w[4], 0);    // E = 65070, whole 254
  const int16_t silent[17] = {};
  // At d = 255 the sum is 598 + 65025 = 65623, beyond any cap, yet a noise of 0 still brings E to
  // (0 + 128) >> 8 = 0.
  dtfNoiseWeightRow(d, silent, 17, 598, 255, base, slope, w);
  EXPECT_EQ(Bytes(w, w + 17), Bytes(17, 255));
}

// Every difference and noise value against the plain formula of a weight
// with the filter's curve, in groups and in the element loop.
TEST(DtfRows, WeightsFollowTheFormula) {
  const std::array<uint8_t, 256> curve = test::dtfWeightCurve();
  const test::DtfCurveSegments c;
  const uint8_t* base = c.base;
  const int8_t* slope = c.slope;
  // 17 blocks of 256: each block runs through all differences at one noise level.
  Bytes d(256 * 17);
  Values noise(d.size());
  for (size_t i = 0; i < d.size(); ++i) {
    d[i] = static_cast<uint8_t>(i % 256);
    noise[i] = static_cast<int16_t>(((i / 256) * 15) << 7);  // 0, 15, ..., 240
  }
  for (auto [h, r] : kExponentPairs) {
    const test::RefExponents e{h, r};
    // 4352 elements divide evenly into groups of 16, so without the extra five the element loop
    // would get no work. The padding uses difference 7 and noise 255, a level the blocks do not
    // contain.
    Bytes w(d.size() + 5);  // +5: a tail after the groups
    Bytes dd = d;
    dd.resize(w.size(), 7);
    Values nn = noise;
    nn.resize(w.size(), 255 << 7);
    dtfWeightRow(dd.data(), static_cast<uint32_t>(dd.size()), h, r, base, slope, w.data());
    for (size_t i = 0; i < dd.size(); ++i)
      ASSERT_EQ(w[i], test::refWeight(dd[i], -1, e, curve)) << h << " " << int{r} << " at " << i;
    // With noise the sum is capped at 32767 before the multiplication, not at 65535. For (60000,
    // 40), d = 0 and noise 15, E = (32767 x 15 + 128) >> 8 = 1920, whole part 7, and the weight is
    // 1; uncapped, E would be 3516 and the weight 0.
    dtfNoiseWeightRow(dd.data(), nn.data(), static_cast<uint32_t>(dd.size()), h, r, base, slope, w.data());
    // The shift by 7 takes the noise back to the map value that refWeight multiplies by.
    for (size_t i = 0; i < dd.size(); ++i)
      ASSERT_EQ(w[i], test::refWeight(dd[i], nn[i] >> 7, e, curve)) << h << " " << int{r} << " at " << i;
  }
}

// A weight of 0 keeps a pixel; 255 moves it 255/256 of the way to its
// predecessor in each direction.
TEST(DtfRows, HorizontalPassWeights) {
  Values row(8 * 3, 0);
  // The second group, between pixels 1 and 2, stays 0 in all lanes; the loop sets only the first.
  Bytes w(8 * 2, 0);
  for (int k = 0; k < 8; ++k) {
    row[k] = 12800;           // pixel 0
    row[8 + k] = 0;           // pixel 1
    row[16 + k] = 6400;       // pixel 2
    w[k] = k < 4 ? 0 : 255;   // between pixels 0 and 1
  }
  horizontalPassRow(row.data(), w.data(), 3);
  // Lanes 4-7: pixel 1 becomes 0 + (255 x 12800 + 128) >> 8 = 12750 on the
  // way right; pixel 0 then 12800 + (255 x (12750 - 12800) + 128) >> 8 on the
  // way back. Pixel 2 is cut off by its weight 0.
  for (int k = 0; k < 8; ++k) {
    // The shift rounds down for negative steps as well: (255 x -50 + 128) >> 8 is -12622 / 256 =
    // -49.3, taken to -50, so pixel 0 lands on 12750 and not 12751.
    EXPECT_EQ(row[k], k < 4 ? 12800 : 12750) << k;
    EXPECT_EQ(row[8 + k], k < 4 ? 0 : 12750) << k;
    EXPECT_EQ(row[16 + k], 6400);
  }
}

}  // namespace
}  // namespace zr
