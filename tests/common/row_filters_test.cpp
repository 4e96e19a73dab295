#include "common/row_filters.h"

#include <algorithm>
#include <random>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include "support/test_util.h"

namespace zr {
namespace {

using Weights = std::vector<uint8_t>;
using Row = std::vector<uint8_t>;
using Rows = std::vector<Row>;  // five rows; a row filter reads the first

template <typename T>
std::vector<uint16_t> widen(const std::vector<T>& v) {
  return std::vector<uint16_t>(v.begin(), v.end());
}

// One filter, both entries behind one signature; outputs widened to u16.
struct Filter {
  const char* name;
  int taps;
  bool horizontal;
  int shift;        // the rounding shift of the definition
  uint32_t minN;    // shortest row the filter accepts
  bool anyWeights;  // the two paths agree for every weight set, not only sums <= 256
  std::vector<uint16_t> (*run)(bool neon, const uint8_t* k, const Rows& rows, uint32_t n);
};

void PrintTo(const Filter& f, std::ostream* os) { *os << f.name; }

const Filter kFilters[] = {
    {"Column3", 3, false, 8, 0, false,
     [](bool neon, const uint8_t* k, const Rows& r, uint32_t n) {
       Row out(n);
       (neon ? filterColumn3Tap : filterColumn3TapScalar)(k, r[0].data(), r[1].data(),
                                                           r[2].data(), n, out.data());
       return widen(out);
     }},
    {"Column5", 5, false, 8, 0, false,
     [](bool neon, const uint8_t* k, const Rows& r, uint32_t n) {
       Row out(n);
       (neon ? filterColumn5Tap : filterColumn5TapScalar)(k, r[0].data(), r[1].data(),
                                                           r[2].data(), r[3].data(),
                                                           r[4].data(), n, out.data());
       return widen(out);
     }},
    {"Row3", 3, true, 8, 2, false,
     [](bool neon, const uint8_t* k, const Rows& r, uint32_t n) {
       Row out(n);
       (neon ? filterRow3Tap : filterRow3TapScalar)(k, r[0].data(), n, out.data());
       return widen(out);
     }},
    {"Row5", 5, true, 6, 4, true,
     [](bool neon, const uint8_t* k, const Rows& r, uint32_t n) {
       std::vector<uint16_t> out(n);
       (neon ? filterRow5Tap : filterRow5TapScalar)(k, r[0].data(), n, out.data());
       return out;
     }},
};

// Mirror without repeating the edge: -1 -> 1, -2 -> 2, n -> n - 2, n + 1 -> n - 3.
int64_t mirror(int64_t i, int64_t n) { return i < 0 ? -i : i >= n ? 2 * (n - 1) - i : i; }

// The filters by their definition: a weighted sum kept modulo 2^16, rounded.
std::vector<uint16_t> reference(const Filter& f, const Weights& k, const Rows& rows, uint32_t n) {
  std::vector<uint16_t> out(n);
  for (uint32_t x = 0; x < n; ++x) {
    uint32_t sum = 0;
    for (int t = 0; t < f.taps; ++t) {
      const uint8_t v = f.horizontal ? rows[0][mirror(int64_t{x} + t - f.taps / 2, n)] : rows[t][x];
      sum += uint32_t{k[t]} * v;
    }
    out[x] = static_cast<uint16_t>(((sum & 0xFFFFu) + (1u << (f.shift - 1))) >> f.shift);
  }
  return out;
}

Rows randomRows(uint32_t n, uint32_t seed) {
  Rows rows;
  for (uint32_t r = 0; r < 5; ++r) rows.push_back(test::randomBytes(n, seed * 5 + r));
  return rows;
}

// The engine's kernel, random kernels summing to at most 256 (half of them to
// exactly 256) and, where the paths agree for any weights, unrestricted ones.
std::vector<Weights> weightSets(const Filter& f) {
  std::vector<Weights> sets = {f.taps == 3 ? Weights{64, 128, 64} : Weights{16, 64, 96, 64, 16}};
  std::mt19937 rng(77 + f.taps);
  while (sets.size() < 9) {
    const uint32_t total = sets.size() % 2 ? 256 : rng() % 257;
    std::vector<uint32_t> cuts = {0, total};
    for (int t = 1; t < f.taps; ++t) cuts.push_back(rng() % (total + 1));
    std::sort(cuts.begin(), cuts.end());
    Weights k;
    bool fits = true;
    for (int t = 0; t < f.taps; ++t) {
      fits &= cuts[t + 1] - cuts[t] <= 255;
      k.push_back(static_cast<uint8_t>(cuts[t + 1] - cuts[t]));
    }
    if (fits) sets.push_back(k);
  }
  if (f.anyWeights) {
    for (int s = 0; s < 4; ++s) {
      Weights k(f.taps);
      for (auto& w : k) w = static_cast<uint8_t>(rng());
      sets.push_back(k);
    }
  }
  return sets;
}

std::vector<uint32_t> testLengths(uint32_t minN) {
  std::vector<uint32_t> lengths;
  for (uint32_t n = minN; n <= 64; ++n) lengths.push_back(n);
  lengths.push_back(1001);
  return lengths;
}

class RowFilters : public ::testing::TestWithParam<Filter> {};

TEST_P(RowFilters, NeonMatchesScalarAndTheMirroredDefinition) {
  const Filter& f = GetParam();
  for (const Weights& k : weightSets(f)) {
    for (uint32_t n : testLengths(f.minN)) {
      SCOPED_TRACE(::testing::Message()
                   << "n = " << n << ", k = " << ::testing::PrintToString(widen(k)));
      const Rows rows = randomRows(n, n);
      const std::vector<uint16_t> scalar = f.run(false, k.data(), rows, n);
      ASSERT_EQ(f.run(true, k.data(), rows, n), scalar);
      ASSERT_EQ(scalar, reference(f, k, rows, n));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(AllFilters, RowFilters, ::testing::ValuesIn(kFilters),
                         [](const auto& info) { return std::string(info.param.name); });

// Every u8 filter run with its output on one of its inputs gives what it gives
// into a separate row.
TEST(RowFiltersInPlace, OutputMayBeAnInput) {
  const uint8_t k3[] = {64, 128, 64};
  const uint8_t k5[] = {16, 64, 96, 64, 16};
  for (bool neon : {false, true}) {
    for (uint32_t n : testLengths(2)) {
      SCOPED_TRACE(::testing::Message() << (neon ? "neon" : "scalar") << ", n = " << n);
      const Rows rows = randomRows(n, 1000 + n);
      for (int target = 0; target < 3; ++target) {
        Rows inPlace = rows;
        (neon ? filterColumn3Tap : filterColumn3TapScalar)(k3, inPlace[0].data(), inPlace[1].data(),
                                                            inPlace[2].data(), n,
                                                            inPlace[target].data());
        EXPECT_EQ(widen(inPlace[target]), kFilters[0].run(neon, k3, rows, n));
      }
      Rows inPlace = rows;
      (neon ? filterColumn5Tap : filterColumn5TapScalar)(k5, inPlace[0].data(), inPlace[1].data(),
                                                          inPlace[2].data(), inPlace[3].data(),
                                                          inPlace[4].data(), n, inPlace[2].data());
      EXPECT_EQ(widen(inPlace[2]), kFilters[1].run(neon, k5, rows, n));
      Row row = rows[0];
      (neon ? filterRow3Tap : filterRow3TapScalar)(k3, row.data(), n, row.data());
      EXPECT_EQ(widen(row), kFilters[2].run(neon, k3, rows, n));
    }
  }
}

struct Worked {
  const char* what;
  int filter;  // index into kFilters
  Weights k;
  Row src;     // every input row
  std::vector<uint16_t> expected;
};

Row constant(uint8_t v, uint32_t n) { return Row(n, v); }
std::vector<uint16_t> constant16(uint16_t v, uint32_t n) { return std::vector<uint16_t>(n, v); }

TEST(RowFiltersWorked, GiveTheWorkedNumbers) {
  const Weights k3 = {64, 128, 64};
  const Weights k5 = {16, 64, 96, 64, 16};
  const Worked cases[] = {
      {"row3 on 10,20,30", 2, k3, {10, 20, 30}, {15, 20, 25}},
      {"row3 n = 2, mirrored both sides", 2, {10, 100, 50}, {10, 50}, {16, 22}},
      {"row5 n = 4, mirrored both sides", 3, {1, 2, 4, 8, 16}, {10, 20, 30, 40}, {12, 16, 15, 13}},
      {"row5 constant 255, n = 4", 3, k5, constant(255, 4), constant16(1020, 4)},
      {"row5 constant 255, group", 3, k5, constant(255, 21), constant16(1020, 21)},
      {"row5 constant 1, group", 3, k5, constant(1, 21), constant16(4, 21)},
      {"row5 over-256 weights wrap modulo 2^16", 3, {255, 255, 255, 255, 255}, constant(255, 13),
       constant16(984, 13)},
      {"column3 on 255, element loop", 0, k3, constant(255, 7), constant16(255, 7)},
      {"column3 on 255, group and tail", 0, k3, constant(255, 11), constant16(255, 11)},
      {"column5 on 255, group and tail", 1, k5, constant(255, 11), constant16(255, 11)},
  };
  for (const Worked& c : cases) {
    const Rows rows(5, c.src);
    const auto n = static_cast<uint32_t>(c.src.size());
    for (bool neon : {false, true}) {
      EXPECT_EQ(kFilters[c.filter].run(neon, c.k.data(), rows, n), c.expected)
          << c.what << (neon ? " (neon)" : " (scalar)");
    }
  }
}

// ---- accumulateSquareSumsNeon ----------------------------------------------

// Integral tables with a zero first row and column, built four rows at a time
// as the patch tracker does: the kernel on whole groups of 8 columns, the
// caller's pixel loop on the last width mod 8 columns and the last rows mod 4.
// The running column arrays are separate, or (as in the tracker) row h - 1 of
// the tables, which the last strips overwrite once they are done with it.
void integralByStrips(const cv::Mat& img, bool columnsInTable, cv::Mat& sum, cv::Mat& sq) {
  const int w = img.cols, h = img.rows;
  sum = cv::Mat::zeros(h + 1, w + 1, CV_32S);
  sq = cv::Mat::zeros(h + 1, w + 1, CV_32S);
  std::vector<int32_t> colSumArray(w), colSqArray(w);
  int32_t* colSum = columnsInTable ? sum.ptr<int32_t>(h - 1) + 1 : colSumArray.data();
  int32_t* colSq = columnsInTable ? sq.ptr<int32_t>(h - 1) + 1 : colSqArray.data();
  const int grouped = w & ~7;
  const auto finishRow = [&](int r, int from) {
    int32_t total = 0, totalSq = 0;
    for (int c = 0; c < w; ++c) {
      const int32_t p = img.at<uint8_t>(r, c);
      total += p;
      totalSq += p * p;
      if (c < from) continue;
      sum.at<int32_t>(r + 1, c + 1) = total + sum.at<int32_t>(r, c + 1);
      sq.at<int32_t>(r + 1, c + 1) = totalSq + sq.at<int32_t>(r, c + 1);
    }
  };
  int r = 0;
  for (; r + 4 <= h; r += 4) {
    accumulateSquareSumsNeon(img.ptr<uint8_t>(r), w, static_cast<uint32_t>(img.step),
                             sum.ptr<int32_t>(r + 1) + 1, sq.ptr<int32_t>(r + 1) + 1,
                             static_cast<uint32_t>(sum.step1()), static_cast<uint32_t>(sq.step1()),
                             colSum, colSq);
    for (int k = 0; k < 4; ++k) finishRow(r + k, grouped);
  }
  for (; r < h; ++r) finishRow(r, 0);
}

TEST(AccumulateSquareSums, BuildsTheIntegralImageStripByStrip) {
  const cv::Size sizes[] = {{8, 4}, {13, 9}, {16, 18}, {19, 7}, {40, 23}, {64, 13}};
  for (const cv::Size& size : sizes) {
    // A view narrower than its rows, so the source stride is not the width.
    const cv::Mat img =
        test::randomMat(size.height, size.width + 5, CV_8UC1, size.area())(cv::Rect({0, 0}, size));
    cv::Mat refSum, refSq64, refSq;
    cv::integral(img, refSum, refSq64, CV_32S, CV_64F);
    refSq64.convertTo(refSq, CV_32S);
    for (bool columnsInTable : {false, true}) {
      SCOPED_TRACE(::testing::Message()
                   << size << (columnsInTable ? ", columns in the table" : ""));
      cv::Mat sum, sq;
      integralByStrips(img, columnsInTable, sum, sq);
      EXPECT_EQ(cv::norm(sum, refSum, cv::NORM_INF), 0);
      EXPECT_EQ(cv::norm(sq, refSq, cv::NORM_INF), 0);
    }
  }
}

constexpr int32_t kGuard = 0x5A5A5A5A;

// A strip of ones with zero column totals: row k at column x holds (k + 1) * (x + 1)
// in both tables, and each column total becomes 4; columns past the last whole
// group of 8 and the table padding keep their guard values.
TEST(AccumulateSquareSums, WritesOnlyWholeGroupsOfEight) {
  const struct {
    uint32_t width, written;
  } cases[] = {{0, 0}, {7, 0}, {8, 8}, {15, 8}, {16, 16}, {23, 16}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "width " << c.width);
    const uint32_t srcStride = c.width + 2, stride = c.width + 3;
    const Row src(4 * srcStride, 1);
    std::vector<int32_t> sum(4 * stride, kGuard), sq(4 * stride, kGuard);
    std::vector<int32_t> colSum(c.width, 0), colSq(c.width, 0);
    accumulateSquareSumsNeon(src.data(), c.width, srcStride, sum.data(), sq.data(), stride, stride,
                             colSum.data(), colSq.data());
    for (uint32_t k = 0; k < 4; ++k) {
      for (uint32_t x = 0; x < stride; ++x) {
        const int32_t expected = x < c.written ? static_cast<int32_t>((k + 1) * (x + 1)) : kGuard;
        EXPECT_EQ(sum[k * stride + x], expected) << "row " << k << ", column " << x;
        EXPECT_EQ(sq[k * stride + x], expected) << "row " << k << ", column " << x;
      }
    }
    for (uint32_t x = 0; x < c.width; ++x) {
      EXPECT_EQ(colSum[x], x < c.written ? 4 : 0) << "column " << x;
      EXPECT_EQ(colSq[x], x < c.written ? 4 : 0) << "column " << x;
    }
  }
}

// Column totals entering anywhere in the 32-bit range: every table value is
// the definition's, taken modulo 2^32.
TEST(AccumulateSquareSums, WrapsModulo2To32) {
  for (uint32_t width : {8u, 37u, 64u}) {
    SCOPED_TRACE(::testing::Message() << "width " << width);
    const uint32_t srcStride = width + 1, stride = width + 4;
    const Row src = test::randomBytes(4 * srcStride, width);
    std::mt19937 rng(width);
    std::vector<uint32_t> colSum(width), colSq(width);
    for (auto& v : colSum) v = rng();
    for (auto& v : colSq) v = rng();
    std::vector<uint32_t> sum(4 * stride, kGuard), sq(4 * stride, kGuard);
    std::vector<uint32_t> expSum = sum, expSq = sq, expColSum = colSum, expColSq = colSq;

    uint32_t run[4] = {}, runSq[4] = {};
    for (uint32_t x = 0; x < (width & ~7u); ++x) {
      uint32_t c = expColSum[x], q = expColSq[x];
      for (uint32_t k = 0; k < 4; ++k) {
        const uint32_t p = src[k * srcStride + x];
        c += p;
        q += p * p;
        expSum[k * stride + x] = run[k] += c;
        expSq[k * stride + x] = runSq[k] += q;
      }
      expColSum[x] = c;
      expColSq[x] = q;
    }

    accumulateSquareSumsNeon(src.data(), width, srcStride, reinterpret_cast<int32_t*>(sum.data()),
                             reinterpret_cast<int32_t*>(sq.data()), stride, stride,
                             reinterpret_cast<int32_t*>(colSum.data()),
                             reinterpret_cast<int32_t*>(colSq.data()));
    EXPECT_EQ(sum, expSum);
    EXPECT_EQ(sq, expSq);
    EXPECT_EQ(colSum, expColSum);
    EXPECT_EQ(colSq, expColSq);
  }
}

}  // namespace
}  // namespace zr
