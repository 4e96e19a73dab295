/*
 * Checks kernels that bend bytes along segment curves, blend two rows or scale around the middle
 * value 128, and the builders that make the curve tables. Shared random operands run through a
 * table of row kernels, each paired with an element loop and a formula written out here, at
 * lengths chosen around the bulk thresholds. Those element loops then serve as the reference for
 * the block, multi-row and fused kernels, so a wrong formula in the table would weaken the later
 * comparisons too. The closing tests pin hand-computed results: rounding, clamping, wrapping
 * modulo 256 and which weight byte a pixel reads.
 */
#include "common/segment_curve.h"

#include <algorithm>
#include <functional>
#include <numeric>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "support/test_util.h"

namespace zr {
namespace {

using test::randomBytes;

// Expected buffers are filled with this value as well, so comparing whole buffers checks the bytes
// between and after the rows along with the rows themselves.
constexpr uint8_t kSentinel = 0xA5;
// The multi-row tests also use it as the gap between output rows, where a write past the end of
// one row would land.
constexpr uint32_t kSlack = 40;  // sentinel bytes after every output row

// Every length 0..64, the bulk thresholds and their multiples, and a long odd row.
std::vector<uint32_t> testLengths() {
  // 65 entries, because both 0 and 64 are included. The empty row is a real case here: kernels are
  // called with n = 0 and must leave the output alone.
  std::vector<uint32_t> lengths(65);
  std::iota(lengths.begin(), lengths.end(), 0u);
  // 96, 160 and 192 are the thresholds in the Bulk table below, taken with their neighbours on
  // both sides. 111 and 112 straddle the next group of 16 after 96, while 191, 287, 319 and 383
  // stop one pixel short of a further whole group.
  for (uint32_t n : {95u, 96u, 97u, 111u, 112u, 159u, 160u, 161u, 191u, 192u, 193u, 287u, 288u,
                     319u, 320u, 383u, 384u, 1001u}) {
    lengths.push_back(n);
  }
  return lengths;
}

// Random operands long enough for the longest row.
struct Operands {
  // Each array gets its own seed so that no two operands of a set are the same bytes. 2048 covers
  // the longest row of 1001 even for the chroma scale, which reads weights up to index x & ~1 and
  // not just x >> 3.
  explicit Operands(uint32_t seed)
      : src1(randomBytes(2048, seed)),
        src2(randomBytes(2048, seed + 1)),
        weights(randomBytes(2048, seed + 2)),
        family(randomBytes(kCurveFamilyBytes, seed + 3)),
        curve(randomBytes(kCurveRecordBytes, seed + 4)) {}
  // The same weight bytes read as signed gains. A byte of 200 is a blend weight or record number
  // of 200 for some kernels and a gain of -56 for the scaling ones.
  const int8_t* sweights() const { return reinterpret_cast<const int8_t*>(weights.data()); }
  // A curve record holds its kSegments base bytes first and the signed slopes right after them, so
  // the slopes start kSegments bytes in. Family records have the same layout.
  const int8_t* slopes() const { return reinterpret_cast<const int8_t*>(curve.data() + kSegments); }
  std::vector<uint8_t> src1, src2, weights, family, curve;
};

// A row kernel on the operands: (operands, first input, n, dst). The first
// input is passed apart so that a run can be made in place.
using RowRun = std::function<void(const Operands&, const uint8_t*, uint32_t, uint8_t*)>;

// Output byte x of a row kernel, written from its definition (modulo 256).
using Element = std::function<int(const Operands&, const uint8_t* src, uint32_t x)>;

// Ties the two implementations of one kernel to its formula. The element function returns a plain
// int that may lie outside 0..255; the caller reduces it to a byte.
struct RowKernel {
  std::string name;
  RowRun fast, scalar;
  Element element;
};

// s(v) = 8 * base + slope * (v & 7), the curve's value at v in eighths.
int eighths(const uint8_t* base, const int8_t* slope, uint8_t v) {
  // v >> 3 picks one of 32 segments and v & 7 is the step inside it. With base 100, slope 8 and v
  // = 5 this gives 800 + 40 = 840, which the caller rounds to (840 + 4) >> 3 = 105.
  return 8 * base[v >> 3] + slope[v >> 3] * (v & 7);
}

// The lambdas hold no operands of their own; these arrive as arguments, so each test can use a
// differently seeded set with the same table.
std::vector<RowKernel> rowKernels() {
  return {
      {"applySegmentCurve",
       [](const Operands& o, const uint8_t* s, uint32_t n, uint8_t* d) {
         applySegmentCurve(s, n, o.curve.data(), o.slopes(), d);
       },
       [](const Operands& o, const uint8_t* s, uint32_t n, uint8_t* d) {
         applySegmentCurveScalar(s, n, o.curve.data(), o.slopes(), d);
       },
       [](const Operands& o, const uint8_t* s, uint32_t x) {
         // Adding 4 before the shift rounds eighths to the nearest value. The clamp is part of
         // this kernel's definition: base 3 with slope -128 at step 7 falls far below zero and
         // must give 0, not a wrapped byte.
         return std::clamp((eighths(o.curve.data(), o.slopes(), s[x]) + 4) >> 3, 0, 255);
       }},
      {"applyCurveFamilyRow",
       [](const Operands& o, const uint8_t* s, uint32_t n, uint8_t* d) {
         applyCurveFamilyRow(s, n, o.weights.data(), o.family.data(), d);
       },
       [](const Operands& o, const uint8_t* s, uint32_t n, uint8_t* d) {
         applyCurveFamilyRowScalar(s, n, o.weights.data(), o.family.data(), d);
       },
       [](const Operands& o, const uint8_t* s, uint32_t x) {
         // One weight byte serves 8 pixels and is used as a record number, so neighbouring blocks
         // can follow different curves of the family.
         const uint8_t* base = o.family.data() + kCurveRecordBytes * o.weights[x >> 3];
         const auto* slope = reinterpret_cast<const int8_t*>(base + kSegments);
         // Unlike applySegmentCurve there is no clamp: the sum may leave 0..255 and is kept modulo
         // 256. Random family bytes reach such sums, which curves made by the builder need not do.
         return base[s[x] >> 3] + ((slope[s[x] >> 3] * (s[x] & 7) + 4) >> 3);
       }},
      {"blendRowsBlockWeight",
       [](const Operands& o, const uint8_t* s, uint32_t n, uint8_t* d) {
         blendRowsBlockWeight(s, o.src2.data(), n, o.weights.data(), d);
       },
       [](const Operands& o, const uint8_t* s, uint32_t n, uint8_t* d) {
         blendRowsBlockWeightScalar(s, o.src2.data(), n, o.weights.data(), d);
       },
       [](const Operands& o, const uint8_t* s, uint32_t x) {
         // The weight belongs to the first input. The shift floors, also for negative differences:
         // inputs 0 and 255 at weight 255 give (-65025 + 128) >> 8 = -254, hence 255 - 254 = 1.
         return o.src2[x] + ((o.weights[x >> 3] * (s[x] - o.src2[x]) + 128) >> 8);
       }},
      {"scaleAroundMidBlockWeight",
       [](const Operands& o, const uint8_t* s, uint32_t n, uint8_t* d) {
         scaleAroundMidBlockWeight(s, n, o.sweights(), d);
       },
       [](const Operands& o, const uint8_t* s, uint32_t n, uint8_t* d) {
         scaleAroundMidBlockWeightScalar(s, n, o.sweights(), d);
       },
       [](const Operands& o, const uint8_t* s, uint32_t x) {
         // The gain counts in 32nds, so 32 leaves a byte unchanged. The offset from 128 is clamped
         // to -128..127 before 128 is added back, which keeps the result in 0..255. For v = 131
         // and gain 16: (48 + 16) >> 5 = 2, giving 130.
         return 128 + std::clamp(((s[x] - 128) * o.sweights()[x >> 3] + 16) >> 5, -128, 127);
       }},
      {"scaleChromaAroundMidBlockWeight",
       [](const Operands& o, const uint8_t* s, uint32_t n, uint8_t* d) {
         scaleChromaAroundMidBlockWeight(s, n, o.sweights(), d);
       },
       [](const Operands& o, const uint8_t* s, uint32_t n, uint8_t* d) {
         scaleChromaAroundMidBlockWeightScalar(s, n, o.sweights(), d);
       },
       [](const Operands& o, const uint8_t* s, uint32_t x) {
         // Weights here come one per byte and not one per block of 8, and both bytes of a pair
         // take the gain at the even index. Bytes 6 and 7, for example, both use weight 6.
         return 128 + std::clamp(((s[x] - 128) * o.sweights()[x & ~1u] + 16) >> 5, -128, 127);
       }},
  };
}

// Even for n = 0 the buffer has kSlack bytes, so there is always something after the row to
// inspect.
std::vector<uint8_t> sentinelRow(uint32_t n) { return std::vector<uint8_t>(n + kSlack, kSentinel); }

TEST(SegmentCurveRows, NeonEqualsScalarAndWritesOnlyTheRow) {
  const Operands ops(11);
  for (const RowKernel& k : rowKernels()) {
    for (uint32_t n : testLengths()) {
      SCOPED_TRACE(k.name + " n=" + std::to_string(n));
      std::vector<uint8_t> fast = sentinelRow(n), scalar = sentinelRow(n);
      k.fast(ops, ops.src1.data(), n, fast.data());
      k.scalar(ops, ops.src1.data(), n, scalar.data());
      ASSERT_EQ(fast, scalar);
      // The comparison above would still pass if both versions wrote identical bytes past the row,
      // so the slack is checked against the sentinel itself.
      for (uint32_t x = n; x < n + kSlack; ++x) ASSERT_EQ(fast[x], kSentinel) << x;
    }
  }
}

// Agreement between the two implementations could hide an error they share. Here both are held to
// the formulas in the table, which are evaluated one pixel at a time.
TEST(SegmentCurveRows, RandomRowsFollowTheirDefinitions) {
  const Operands ops(16);
  for (const RowKernel& k : rowKernels()) {
    for (uint32_t n : testLengths()) {
      SCOPED_TRACE(k.name + " n=" + std::to_string(n));
      std::vector<uint8_t> expected(n);
      for (uint32_t x = 0; x < n; ++x)
        expected[x] = static_cast<uint8_t>(k.element(ops, ops.src1.data(), x));
      // Iterating over pointers avoids copying the std::function objects and lets the failure
      // message tell by address which of the two was running.
      for (const RowRun* run : {&k.fast, &k.scalar}) {
        std::vector<uint8_t> out(n);
        (*run)(ops, ops.src1.data(), n, out.data());
        ASSERT_EQ(out, expected) << (run == &k.fast ? "NEON" : "element loop");
      }
    }
  }
}

// The expected row comes from the untouched operand, and the kernel then reads and writes a
// private copy. A kernel that stored a group before loading the bytes it still needs would differ.
TEST(SegmentCurveRows, InPlaceEqualsSeparateOutput) {
  const Operands ops(12);
  for (const RowKernel& k : rowKernels()) {
    // 37 lies below every bulk threshold, 200 just above the largest of them, and 1001 leaves a
    // remainder after many groups.
    for (uint32_t n : {37u, 200u, 1001u}) {
      SCOPED_TRACE(k.name + " n=" + std::to_string(n));
      std::vector<uint8_t> expected(n);
      k.scalar(ops, ops.src1.data(), n, expected.data());
      std::vector<uint8_t> row(ops.src1.begin(), ops.src1.begin() + n);
      k.fast(ops, row.data(), n, row.data());
      ASSERT_EQ(row, expected);
    }
  }
}

// The bulks do whole groups from their threshold on and nothing below it.
TEST(SegmentCurveRows, BulkKernelsDoWholeGroupsFromTheirThreshold) {
  const Operands ops(13);
  struct Bulk {
    const char* name;
    // threshold is the shortest row the bulk handles at all; group is the number of pixels it
    // finishes at a time from there on.
    uint32_t threshold, group;
    // Returns how many leading pixels were written. The caller has to finish the rest, so a wrong
    // count would leave pixels unset or repeat work.
    std::function<uint32_t(uint32_t, uint8_t*)> bulk;
    std::function<void(uint32_t, uint8_t*)> scalar;
  };
  const Bulk bulks[] = {
      {"applyCurveFamilyRowNeon", 96, 16,
       [&](uint32_t n, uint8_t* d) {
         return applyCurveFamilyRowNeon(ops.src1.data(), n, ops.weights.data(), ops.family.data(),
                                        d);
       },
       [&](uint32_t n, uint8_t* d) {
         applyCurveFamilyRowScalar(ops.src1.data(), n, ops.weights.data(), ops.family.data(), d);
       }},
      {"blendRowsBlockWeightNeon", 160, 32,
       [&](uint32_t n, uint8_t* d) {
         return blendRowsBlockWeightNeon(ops.src1.data(), ops.src2.data(), n, ops.weights.data(),
                                         d);
       },
       [&](uint32_t n, uint8_t* d) {
         blendRowsBlockWeightScalar(ops.src1.data(), ops.src2.data(), n, ops.weights.data(), d);
       }},
      {"scaleAroundMidBlockWeightNeon", 192, 32,
       [&](uint32_t n, uint8_t* d) {
         return scaleAroundMidBlockWeightNeon(ops.src1.data(), n, ops.sweights(), d);
       },
       [&](uint32_t n, uint8_t* d) {
         scaleAroundMidBlockWeightScalar(ops.src1.data(), n, ops.sweights(), d);
       }},
  };
  for (const Bulk& b : bulks) {
    for (uint32_t n : testLengths()) {
      SCOPED_TRACE(std::string(b.name) + " n=" + std::to_string(n));
      std::vector<uint8_t> out = sentinelRow(n), expected(n);
      const uint32_t done = b.bulk(n, out.data());
      b.scalar(n, expected.data());
      // For groups of 16 with threshold 96, n = 95 gives 0, n = 111 gives 111 / 16 * 16 = 96 and n
      // = 112 gives 112. A row of 1001 stops at 992 for both group sizes.
      ASSERT_EQ(done, n < b.threshold ? 0 : n / b.group * b.group);
      for (uint32_t x = 0; x < done; ++x) ASSERT_EQ(out[x], expected[x]) << x;
      // The check starts at done, not at n: the bulk must leave the unfinished tail of the row
      // untouched as well as the slack behind it.
      for (uint32_t x = done; x < n + kSlack; ++x) ASSERT_EQ(out[x], kSentinel) << x;
    }
  }
}

TEST(SegmentCurveBlock, EqualsTheRowKernelOnEightRowsAndWritesNothingElse) {
  const Operands ops(14);
  for (uint32_t n : testLengths()) {
    SCOPED_TRACE("n=" + std::to_string(n));
    // The strides differ from each other and from n, so a kernel that confused them would put rows
    // in the wrong place.
    const uint32_t srcStride = n + 5, dstStride = n + 11;
    const std::vector<uint8_t> src = randomBytes(8 * srcStride, n);
    // A ninth row of sentinels stands behind the eight that are written, to show any write below
    // the block.
    std::vector<uint8_t> dst(9 * dstStride, kSentinel);
    applyCurveFamilyBlock(src.data(), n, srcStride, ops.weights.data(), ops.family.data(),
                          dstStride, dst.data());
    std::vector<uint8_t> expected(9 * dstStride, kSentinel);
    for (uint32_t r = 0; r < 8; ++r) {
      applyCurveFamilyRowScalar(src.data() + r * srcStride, n, ops.weights.data(),
                                ops.family.data(), expected.data() + r * dstStride);
    }
    ASSERT_EQ(dst, expected);
  }
}

TEST(SegmentCurveBlock, InPlace) {
  const Operands ops(15);
  const uint32_t n = 203, stride = 211;
  // expected starts as a copy of the plane, so the 8 bytes between rows hold random data that must
  // survive. The loop below reads the plane, and so has to run before the block kernel overwrites
  // it.
  std::vector<uint8_t> plane = randomBytes(8 * stride, 3), expected = plane;
  for (uint32_t r = 0; r < 8; ++r) {
    applyCurveFamilyRowScalar(plane.data() + r * stride, n, ops.weights.data(), ops.family.data(),
                              expected.data() + r * stride);
  }
  applyCurveFamilyBlock(plane.data(), n, stride, ops.weights.data(), ops.family.data(), stride,
                        plane.data());
  EXPECT_EQ(plane, expected);
}

// Fewer than 8 rows go row by row, 8 through the block kernel: the same rows.
TEST(SegmentCurveBlock, RowsOfOneToEightEqualTheRowKernel) {
  const Operands ops(17);
  const uint32_t n = 203, srcStride = 211, dstStride = 207;
  const std::vector<uint8_t> src = randomBytes(8 * srcStride, 4);
  for (uint32_t rows = 1; rows <= 8; ++rows) {
    SCOPED_TRACE("rows=" + std::to_string(rows));
    // Buffers keep their full size for every row count, so with rows = 3 the rows from the fourth
    // on must still hold sentinels.
    std::vector<uint8_t> dst(9 * dstStride, kSentinel), expected = dst;
    applyCurveFamilyRows(src.data(), n, srcStride, rows, ops.weights.data(), ops.family.data(),
                         dstStride, dst.data());
    for (uint32_t r = 0; r < rows; ++r) {
      applyCurveFamilyRowScalar(src.data() + r * srcStride, n, ops.weights.data(),
                                ops.family.data(), expected.data() + r * dstStride);
    }
    ASSERT_EQ(dst, expected);
  }
}

// Chroma rows scaled by gains from the family on the luma rows at their tops:
// the same bytes as the family's gain row over the luma row followed by the
// chroma scale, which reads the gain of each pair's even byte; NEON and the
// element loop alike, in place too, and nothing written past the rows.
TEST(ScaleChromaByFamilyGains, EqualsTheGainRowThenTheChromaScale) {
  const Operands ops(18);
  for (uint32_t n : testLengths()) {
    for (uint32_t rows = 1; rows <= 4; ++rows) {
      SCOPED_TRACE("n=" + std::to_string(n) + " rows=" + std::to_string(rows));
      // Three separate strides are in play. Only the first n bytes of each luma row are read for
      // the expected gains; the rest of the wide luma stride is padding here.
      const uint32_t lumaStride = 2 * n + 3, uvStride = n + 7, dstStride = n + kSlack;
      const std::vector<uint8_t> luma = randomBytes(rows * lumaStride, n + 1);
      const std::vector<uint8_t> uv = randomBytes(rows * uvStride, n + 2);
      std::vector<uint8_t> expected(rows * dstStride, kSentinel), gains(n);
      // The two-step reference: first the family curve over the luma row gives one gain byte per
      // pixel, then those bytes, read as signed, scale the chroma row. The gains buffer is reused
      // since each row is finished before the next begins.
      for (uint32_t r = 0; r < rows; ++r) {
        applyCurveFamilyRowScalar(luma.data() + r * lumaStride, n, ops.weights.data(),
                                  ops.family.data(), gains.data());
        scaleChromaAroundMidBlockWeightScalar(uv.data() + r * uvStride, n,
                                              reinterpret_cast<const int8_t*>(gains.data()),
                                              expected.data() + r * dstStride);
      }
      for (const auto kernel : {scaleChromaByFamilyGains, scaleChromaByFamilyGainsScalar}) {
        std::vector<uint8_t> dst(rows * dstStride, kSentinel);
        kernel(luma.data(), lumaStride, uv.data(), uvStride, n, rows, ops.weights.data(),
               ops.family.data(), dstStride, dst.data());
        ASSERT_EQ(dst, expected) << (kernel == scaleChromaByFamilyGains ? "NEON" : "element loop");
      }
      std::vector<uint8_t> io = uv;
      scaleChromaByFamilyGains(luma.data(), lumaStride, io.data(), uvStride, n, rows,
                               ops.weights.data(), ops.family.data(), uvStride, io.data());
      for (uint32_t r = 0; r < rows; ++r) {
        // In place, the output stride is uvStride and the gaps hold random input bytes, while
        // expected has its own stride and sentinel gaps. The rows are therefore compared one by
        // one over their n bytes.
        ASSERT_TRUE(std::equal(io.begin() + r * uvStride, io.begin() + r * uvStride + n,
                               expected.begin() + r * dstStride))
            << "in place, row " << r;
      }
    }
  }
}

// Toned or scaled, then blended, in one pass: the bytes of the two row kernels
// one after the other, for 1 to 8 rows of every length, NEON and the element
// loop alike, written over either input too, and nothing past the rows.
TEST(ThenBlend, EqualsTheTwoRowKernelsOneAfterTheOther) {
  const Operands ops(19);
  using Fused = std::function<void(const uint8_t*, uint32_t, uint32_t, uint32_t, const uint8_t*,
                                   uint32_t, uint8_t*, bool)>;
  using First = std::function<void(const uint8_t*, uint32_t, uint8_t*)>;
  struct Case {
    const char* name;
    // (src, n, srcStride, rows, second, secondStride, dst, neon); dstStride n + kSlack
    Fused fused;
    // The element loop of the first stage alone. The expected rows pass its output on to the
    // blend, so a new fused kernel needs just this and its fused call.
    First first;
  };
  // The blend weights come from src2 and the first stage's weights from the weights array, so a
  // fused kernel that mixed the two up would not match.
  const Case cases[] = {
      {"applyCurveFamilyThenBlend",
       [&](const uint8_t* src, uint32_t n, uint32_t ss, uint32_t rows, const uint8_t* second,
           uint32_t ts, uint8_t* dst, bool neon) {
         (neon ? applyCurveFamilyThenBlend : applyCurveFamilyThenBlendScalar)(
             src, n, ss, rows, ops.weights.data(), ops.family.data(), second, ts, ops.src2.data(),
             n + kSlack, dst);
       },
       [&](const uint8_t* src, uint32_t n, uint8_t* dst) {
         applyCurveFamilyRowScalar(src, n, ops.weights.data(), ops.family.data(), dst);
       }},
      {"scaleThenBlend",
       [&](const uint8_t* src, uint32_t n, uint32_t ss, uint32_t rows, const uint8_t* second,
           uint32_t ts, uint8_t* dst, bool neon) {
         (neon ? scaleThenBlend : scaleThenBlendScalar)(src, n, ss, rows, ops.sweights(), second,
                                                        ts, ops.src2.data(), n + kSlack, dst);
       },
       [&](const uint8_t* src, uint32_t n, uint8_t* dst) {
         scaleAroundMidBlockWeightScalar(src, n, ops.sweights(), dst);
       }},
  };
  for (const Case& c : cases) {
    for (uint32_t n : testLengths()) {
      for (uint32_t rows = 1; rows <= 8; ++rows) {
        SCOPED_TRACE(std::string(c.name) + " n=" + std::to_string(n) +
                     " rows=" + std::to_string(rows));
        const uint32_t stride = n + kSlack;
        const std::vector<uint8_t> src = randomBytes(rows * stride, n + 3);
        const std::vector<uint8_t> second = randomBytes(rows * stride, n + 4);
        std::vector<uint8_t> expected(rows * stride, kSentinel), first(n);
        for (uint32_t r = 0; r < rows; ++r) {
          c.first(src.data() + r * stride, n, first.data());
          // The second input takes the weighted side and the first stage's output the other. At
          // weight 0 the toned or scaled byte comes through unchanged; at weight 255, second 200
          // over first 100 gives 100 + ((25500 + 128) >> 8) = 200.
          blendRowsBlockWeightScalar(second.data() + r * stride, first.data(), n, ops.src2.data(),
                                     expected.data() + r * stride);
        }
        for (const bool neon : {true, false}) {
          std::vector<uint8_t> dst(rows * stride, kSentinel);
          c.fused(src.data(), n, stride, rows, second.data(), stride, dst.data(), neon);
          ASSERT_EQ(dst, expected) << (neon ? "NEON" : "element loop");
        }
        // Either input may double as the output. This works because the source, second and output
        // strides are equal here, so each output row lies exactly on the input row it replaces.
        for (const bool overSource : {true, false}) {
          std::vector<uint8_t> io = overSource ? src : second;
          // The random gap bytes are replaced by sentinels so that the buffer can be compared
          // whole with expected, gaps included.
          for (uint32_t r = 0; r < rows; ++r)
            std::fill_n(io.begin() + r * stride + n, kSlack, kSentinel);
          c.fused(overSource ? io.data() : src.data(), n, stride, rows,
                  overSource ? second.data() : io.data(), stride, io.data(), true);
          ASSERT_EQ(io, expected) << (overSource ? "over the source" : "over the second input");
        }
      }
    }
  }
}

// --- worked numbers -------------------------------------------------------------

std::vector<uint8_t> identityCurve() {
  std::vector<uint8_t> c(256);
  std::iota(c.begin(), c.end(), 0);
  return c;
}

// Segment k runs from 8k to 8k + 7, a rise of 7 over 7 steps, which is 8 eighths per step.
// Applying it gives (64k + 8f + 4) >> 3 = 8k + f, so the identity survives the conversion without
// loss.
TEST(SegmentCurveBuild, IdentityGivesBase8kSlope8AndMapsEveryValueToItself) {
  const std::vector<uint8_t> id = identityCurve();
  SegmentCurve c;
  buildSegmentCurve(id.data(), c.base, c.slope);
  for (uint32_t k = 0; k < kSegments; ++k) {
    EXPECT_EQ(c.base[k], static_cast<int>(8 * k));
    EXPECT_EQ(c.slope[k], 8);
  }
  std::vector<uint8_t> out(256);
  applySegmentCurve(id.data(), 256, c.base, c.slope, out.data());
  EXPECT_EQ(out, id);
}

TEST(SegmentCurveBuild, SlopesOfSingleSegments) {
  struct Case {
    uint8_t first, last;
    int8_t slope;
  };
  // The slope is 8 * (last - first) / 7, moved half a unit away from zero (downward for a zero
  // difference), truncated, and then clamped to the signed byte range.
  const Case cases[] = {
      {100, 101, 1},                // 8/7 + 0.5 truncates to 1
      {100, 93, -8},                // -8 - 0.5 truncates to -8
      {0, 255, 127},                // 291.9 clamps
      {255, 0, -128},               // -291.9 clamps
      {77, 77, 0},                  // -0.5 truncates to 0
      {10, 17, 8},    {10, 13, 3},  // 3.43 + 0.5 = 3.93
      {10, 14, 5},                  // 4.57 + 0.5 = 5.07
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> curve(256, 0);
    // Indices 40 to 47 form segment 5. Entries 41 to 46 stay 0, so the expected slopes hold only
    // if the builder looks at the two ends and ignores what lies between.
    curve[40] = c.first;  // segment 5
    curve[47] = c.last;
    SegmentCurve s;
    buildSegmentCurve(curve.data(), s.base, s.slope);
    EXPECT_EQ(s.base[5], c.first);
    EXPECT_EQ(s.slope[5], c.slope) << int(c.first) << " -> " << int(c.last);
  }
}

TEST(SegmentCurveApply, WorkedValues) {
  struct Case {
    uint8_t base;
    int8_t slope;
    uint8_t v, expected;
  };
  const Case cases[] = {
      {0, 127, 1, 16},     // a rise of 255: f = 1
      {0, 127, 7, 111},    // and f = 7
      {250, 127, 7, 255},  // clamps above
      {3, -128, 7, 0},     // clamps below
      {3, -128, 0, 3},    {100, 8, 5, 105},
  };
  for (const Case& c : cases) {
    // Zeroed first, so a kernel that looked up a different segment would find base 0 and slope 0.
    // The values of v here are all below 8 and use segment 0.
    SegmentCurve s{};
    s.base[c.v >> 3] = c.base;
    s.slope[c.v >> 3] = c.slope;
    for (uint32_t n : {1u, 17u, 40u}) {  // the element loop and the groups
      const std::vector<uint8_t> src(n, c.v);
      std::vector<uint8_t> dst(n);
      applySegmentCurve(src.data(), n, s.base, s.slope, dst.data());
      EXPECT_EQ(dst, std::vector<uint8_t>(n, c.expected)) << int(c.v) << " n=" << n;
    }
  }
}

// The inverted identity is exact in segments: every pixel of a short row is mapped.
TEST(SegmentCurveApply, ShortRowsMapEveryPixel) {
  // Segment k falls from 255 - 8k to 248 - 8k, giving slope -8 and thus exactly 255 - v for each
  // byte, so the expected value needs no rounding allowance.
  std::vector<uint8_t> inverse(256);
  for (int i = 0; i < 256; ++i) inverse[i] = static_cast<uint8_t>(255 - i);
  SegmentCurve s;
  buildSegmentCurve(inverse.data(), s.base, s.slope);
  for (uint32_t n : {12u, 16u, 17u}) {
    const std::vector<uint8_t> src = randomBytes(n, n);
    std::vector<uint8_t> dst(n);
    applySegmentCurve(src.data(), n, s.base, s.slope, dst.data());
    for (uint32_t x = 0; x < n; ++x) EXPECT_EQ(dst[x], 255 - src[x]) << "n=" << n << " x=" << x;
  }
}

TEST(CurveFamilyBuild, RecordValues) {
  const std::vector<uint8_t> id = identityCurve();
  std::vector<uint8_t> family(kCurveFamilyBytes);
  // With the same curve on both sides the record must not depend on i. The ends of segment 0 are 0
  // and (7 * 255) >> 8 = 6, and the last base is (248 * 255) >> 8 = 247, one below the identity.
  buildCurveFamily(id.data(), id.data(), family.data());
  for (uint32_t i = 0; i < 256; ++i) {
    const uint8_t* record = family.data() + kCurveRecordBytes * i;
    EXPECT_EQ(record[0], 0) << i;
    EXPECT_EQ(static_cast<int8_t>(record[kSegments]), 6) << i;  // (73 * 6) >> 6
    EXPECT_EQ(record[31], (248 * 255) >> 8) << i;
  }

  // curveB all 255: record 0 is curveB scaled by 255/256, record 255 is curveA so scaled.
  const std::vector<uint8_t> white(256, 255);
  buildCurveFamily(id.data(), white.data(), family.data());
  for (uint32_t k = 0; k < kSegments; ++k) {
    EXPECT_EQ(family[k], 254);
    EXPECT_EQ(family[kSegments + k], 0);
    const uint8_t* last = family.data() + kCurveRecordBytes * 255;
    // Both ends are scaled before the slope is taken. For k = 1 they are 2040 >> 8 = 7 and 3825 >>
    // 8 = 14, so the slope is (73 * 7) >> 6 = 7; segment 0 rises by just 6 and gets slope 6.
    const int first = static_cast<int>(8 * k * 255 >> 8);
    const int end = static_cast<int>((8 * k + 7) * 255 >> 8);
    EXPECT_EQ(last[k], first);
    EXPECT_EQ(static_cast<int8_t>(last[kSegments + k]), (73 * (end - first)) >> 6);
  }

  // A steep falling segment: (73 * -254) >> 6 = -290 clamps to -128.
  std::vector<uint8_t> fall(256, 0);
  fall[0] = 255;
  buildCurveFamily(fall.data(), fall.data(), family.data());
  EXPECT_EQ(static_cast<int8_t>(family[kCurveRecordBytes * 255 + kSegments]), -128);
}

// The NEON build of the family against its element loop: curves of the
// extremes (every blend from 0 to 254, slopes clamped both ways) and random ones.
TEST(CurveFamilyBuild, NeonEqualsTheElementLoop) {
  const std::vector<uint8_t> full(256, 255), none(256, 0);
  std::vector<uint8_t> saw(256);
  // The last entry of each segment is 0 and its first is 255, so every segment has the steepest
  // possible fall between its ends.
  for (int j = 0; j < 256; ++j) saw[j] = static_cast<uint8_t>(j % 8 == 7 ? 0 : 255);
  const std::pair<std::vector<uint8_t>, std::vector<uint8_t>> curves[] = {
      {full, none}, {none, full}, {saw, none}, {none, saw},
      {randomBytes(256, 9), randomBytes(256, 10)}};
  for (const auto& [a, b] : curves) {
    std::vector<uint8_t> fast(kCurveFamilyBytes), scalar(kCurveFamilyBytes);
    buildCurveFamily(a.data(), b.data(), fast.data());
    buildCurveFamilyScalar(a.data(), b.data(), scalar.data());
    ASSERT_EQ(fast, scalar);
  }
}

TEST(CurveFamilyApply, KeepsTheValueModulo256) {
  std::vector<uint8_t> family(kCurveFamilyBytes, 0);
  // Only record 9 is filled and the weights below are all 9, so reading any other record would
  // give 0.
  uint8_t* record = family.data() + kCurveRecordBytes * 9;
  record[0] = 2;
  record[kSegments] = static_cast<uint8_t>(-3);
  record[31] = 250;
  record[kSegments + 31] = 127;
  for (uint32_t n : {1u, 40u, 96u, 130u}) {  // element loop, 8-pixel groups, bulk
    std::vector<uint8_t> src(n), dst(n);
    // Odd pixels use segment 0 and even ones segment 31, both at step 7. One result drops below 0
    // and the other exceeds 255, side by side in the same group.
    for (uint32_t x = 0; x < n; ++x) src[x] = x % 2 ? 7 : 255;
    const std::vector<uint8_t> weights(n, 9);
    applyCurveFamilyRow(src.data(), n, weights.data(), family.data(), dst.data());
    for (uint32_t x = 0; x < n; ++x) {
      // 2 + ((-21 + 4) >> 3) = -1; 250 + ((889 + 4) >> 3) = 361.
      ASSERT_EQ(dst[x], x % 2 ? 255 : 361 - 256) << "n=" << n << " x=" << x;
    }
  }
}

// Pixel x uses weight byte x >> 3: pixels 13 and 16 fall in blocks 1 and 2.
TEST(BlockWeights, PixelThirteenUsesByteOneAndSixteenByteTwo) {
  // Record i of this family is the constant i, so the output names the record used.
  std::vector<uint8_t> family(kCurveFamilyBytes, 0);
  // The slopes stay 0, so the pixel value has no influence and random source bytes will do.
  for (uint32_t i = 0; i < 256; ++i) {
    std::fill_n(family.begin() + kCurveRecordBytes * i, kSegments, static_cast<uint8_t>(i));
  }
  for (uint32_t n : {17u, 40u, 256u}) {
    SCOPED_TRACE("n=" + std::to_string(n));
    std::vector<uint8_t> weights(n);
    // Blocks 1 and 2 get weights 13 and 16. A kernel that indexed by pixel would instead read 3 *
    // 13 + 10 = 49 for pixel 13.
    for (uint32_t j = 0; j < n; ++j) weights[j] = static_cast<uint8_t>(3 * j + 10);
    std::vector<uint8_t> dst(n);

    const std::vector<uint8_t> src = randomBytes(n, 5);
    applyCurveFamilyRow(src.data(), n, weights.data(), family.data(), dst.data());
    EXPECT_EQ(dst[12], 13);
    EXPECT_EQ(dst[13], 13);
    EXPECT_EQ(dst[16], 16);

    const std::vector<uint8_t> white(n, 255), black(n, 0);
    // With both strides 0 the eight rows all fall on the same n bytes, so single-row buffers are
    // large enough and each row writes the same result.
    applyCurveFamilyBlock(src.data(), n, 0, weights.data(), family.data(), 0, dst.data());
    EXPECT_EQ(dst[13], 13);
    EXPECT_EQ(dst[16], 16);

    blendRowsBlockWeight(white.data(), black.data(), n, weights.data(), dst.data());
    // Blending 255 over 0 makes the weight visible in the output: (3315 + 128) >> 8 = 13.
    EXPECT_EQ(dst[13], (255 * 13 + 128) >> 8);
    EXPECT_EQ(dst[16], (255 * 16 + 128) >> 8);

    // An offset of 32 cancels the division by 32: (32 * 13 + 16) >> 5 = 13, so the output is 128
    // plus the gain.
    const std::vector<uint8_t> grey(n, 160);  // 32 above the middle: w + 128
    scaleAroundMidBlockWeight(grey.data(), n, reinterpret_cast<const int8_t*>(weights.data()),
                              dst.data());
    EXPECT_EQ(dst[13], 128 + 13);
    EXPECT_EQ(dst[16], 128 + 16);
  }
}

TEST(BlendRowsBlockWeight, WorkedValues) {
  struct Case {
    uint8_t a, b, w, expected;
  };
  // The pairs around weight 128 show that ties round upward: 101 over 100 and 100 over 101 both
  // give 101. With 100 over 102 at weight 192, (-384 + 128) >> 8 = -1 gives 101.
  const Case cases[] = {
      {200, 100, 0, 100},   {200, 100, 255, 200}, {0, 255, 255, 1},
      {200, 100, 128, 150}, {100, 200, 128, 150}, {101, 100, 128, 101},  // (128 + 128) >> 8
      {100, 101, 128, 101},                                              // (-128 + 128) >> 8
      {100, 101, 127, 101}, {100, 102, 192, 101}, {255, 0, 1, 1},
  };
  for (const Case& c : cases) {
    // The lengths cover a single pixel, a row of whole 8-pixel blocks below the bulk threshold,
    // and 160, where the bulk begins.
    for (uint32_t n : {1u, 24u, 160u}) {
      const std::vector<uint8_t> a(n, c.a), b(n, c.b), w(n, c.w);
      std::vector<uint8_t> dst(n);
      blendRowsBlockWeight(a.data(), b.data(), n, w.data(), dst.data());
      EXPECT_EQ(dst, std::vector<uint8_t>(n, c.expected))
          << int(c.a) << " " << int(c.b) << " w=" << int(c.w) << " n=" << n;
    }
  }
}

TEST(ScaleAroundMidBlockWeight, WorkedValues) {
  struct Case {
    int8_t w;
    uint8_t v, expected;
  };
  // A gain of -32 mirrors around 128 but is not symmetric at the ends: 0 would reach 256 and
  // clamps to 255, whereas 255 gives (-4064 + 16) >> 5 = -127, hence 1.
  const Case cases[] = {
      {32, 0, 0},     {32, 77, 77},   {32, 255, 255}, {0, 0, 128},     {0, 255, 128},
      {-32, 0, 255},  {-32, 255, 1},  {64, 200, 255}, {64, 20, 0},     {16, 131, 130},
      {16, 125, 127}, {-128, 0, 255}, {-128, 255, 0}, {127, 129, 132},
  };
  for (const Case& c : cases) {
    for (uint32_t n : {1u, 16u, 192u}) {
      const std::vector<uint8_t> src(n, c.v);
      const std::vector<int8_t> w(n, c.w);
      std::vector<uint8_t> dst(n), chroma(n);
      scaleAroundMidBlockWeight(src.data(), n, w.data(), dst.data());
      scaleChromaAroundMidBlockWeight(src.data(), n, w.data(), chroma.data());
      EXPECT_EQ(dst, std::vector<uint8_t>(n, c.expected))
          << "w=" << int(c.w) << " v=" << int(c.v) << " n=" << n;
      // With every weight equal it makes no difference which weight byte a pixel reads, so the
      // chroma and the block-weight kernels must agree.
      EXPECT_EQ(chroma, dst);
    }
  }
}

TEST(ScaleChromaAroundMidBlockWeight, IgnoresTheOddWeightBytes) {
  for (uint32_t n : {2u, 15u, 16u, 64u, 101u}) {
    const std::vector<uint8_t> src = randomBytes(n, 21);
    std::vector<uint8_t> w1 = randomBytes(n, 22), w2 = w1;
    // Every bit of the odd weights is flipped, so any use of them is likely to show in the output.
    // The lengths 15 and 101 end on an unpaired byte, whose weight index is even and still counts.
    for (uint32_t x = 1; x < n; x += 2) w2[x] = static_cast<uint8_t>(~w2[x]);
    std::vector<uint8_t> d1(n), d2(n);
    scaleChromaAroundMidBlockWeight(src.data(), n, reinterpret_cast<const int8_t*>(w1.data()),
                                    d1.data());
    scaleChromaAroundMidBlockWeight(src.data(), n, reinterpret_cast<const int8_t*>(w2.data()),
                                    d2.data());
    EXPECT_EQ(d1, d2) << "n=" << n;
    // Both bytes of pair j use weight 2j.
    for (uint32_t x = 0; x < n; ++x) {
      std::vector<uint8_t> one(1);
      // A one-pixel call uses the first weight byte it is given, so pointing it at the even weight
      // of the pair states the expected gain directly.
      scaleAroundMidBlockWeightScalar(&src[x], 1, reinterpret_cast<const int8_t*>(&w1[x & ~1u]),
                                      one.data());
      ASSERT_EQ(d1[x], one[0]) << "n=" << n << " x=" << x;
    }
  }
}

}  // namespace
}  // namespace zr
