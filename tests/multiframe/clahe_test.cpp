#include "multiframe/clahe.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include "common/job_pipeline.h"
#include "support/test_util.h"

namespace zr {
namespace {

using test::kernelTestLengths;
using test::randomBytes;
using test::randomMat;
using test::sameBytes;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// A dim, low-contrast scene with smooth structure and a little noise: what the
// equalisation is for (random bytes would have flat histograms).
cv::Mat scene(int rows, int cols, uint32_t seed) {
  cv::Mat m(rows, cols, CV_8UC1);
  std::mt19937 rng(seed);
  for (int y = 0; y < rows; ++y)
    for (int x = 0; x < cols; ++x) {
      const double v = 40 + 25 * std::sin(x / 13.0) * std::cos(y / 19.0) + 30.0 * x / cols +
                       static_cast<double>(rng() % 9);
      m.ptr<uint8_t>(y)[x] = static_cast<uint8_t>(std::clamp(v, 0.0, 255.0));
    }
  return m;
}

// The whole-image result written out from the formulas: per-tile histograms
// of the whole tiles, clip (converted with saturation, NaN to 0), equal shares
// of the excess with the remainder to the lowest bins, the scaled running sum,
// and per pixel the two-by-two blend of the nearest tiles' mappings.
cv::Mat reference(const cv::Mat& src, cv::Size grid, double clipLimit) {
  const int tw = src.cols / grid.width, th = src.rows / grid.height, area = tw * th;
  const double c = area * clipLimit / 256.0;
  const uint64_t clip = !(c > 0) ? 0 : (c >= 4294967295.0 ? 4294967295u : static_cast<uint64_t>(c));
  std::vector<std::array<uint8_t, 256>> luts(static_cast<size_t>(grid.area()));
  for (int ty = 0; ty < grid.height; ++ty)
    for (int tx = 0; tx < grid.width; ++tx) {
      std::array<uint64_t, 256> hist{};
      for (int y = ty * th; y < (ty + 1) * th; ++y)
        for (int x = tx * tw; x < (tx + 1) * tw; ++x) ++hist[src.ptr<uint8_t>(y)[x]];
      uint64_t excess = 0;
      for (uint64_t& h : hist) {
        if (h > clip) {
          excess += h - clip;
          h = clip;
        }
      }
      uint64_t sum = 0;
      for (int b = 0; b < 256; ++b) {
        sum += hist[b] + excess / 256 + (static_cast<uint64_t>(b) < excess % 256 ? 1 : 0);
        luts[ty * grid.width + tx][b] =
            static_cast<uint8_t>(static_cast<float>(sum) * 255.0f / static_cast<float>(area));
      }
    }
  // Along one axis: the pair of tiles a position lies between and the weight
  // of the first; positions past the whole tiles repeat the first weights.
  struct Pair {
    int first, second, weight;
  };
  const auto pairOf = [](int p, int size, int tiles) {
    const int t = p / size, lo = p % size < size / 2 ? t - 1 : t;
    const int i = (p < tiles * size ? p : p - tiles * size) % size;
    const float s = static_cast<float>(size), centre = static_cast<float>(size - 1) * 0.5f;
    const float share = i < size / 2 ? (centre - static_cast<float>(i)) / s
                                     : 1.0f - (static_cast<float>(i) - centre) / s;
    return Pair{std::clamp(lo, 0, tiles - 1), std::clamp(lo + 1, 0, tiles - 1),
                static_cast<int>(share * 255.0f)};
  };
  const auto blend = [](int a, int b, int w) { return (a * w + b * (255 - w)) >> 8; };
  cv::Mat out(src.size(), CV_8UC1);
  for (int y = 0; y < src.rows; ++y) {
    const Pair py = pairOf(y, th, grid.height);
    for (int x = 0; x < src.cols; ++x) {
      const Pair px = pairOf(x, tw, grid.width);
      const int v = src.ptr<uint8_t>(y)[x];
      const auto at = [&](int ty, int tx) { return luts[ty * grid.width + tx][v]; };
      const int upper = blend(at(py.first, px.first), at(py.first, px.second), px.weight);
      const int lower = blend(at(py.second, px.first), at(py.second, px.second), px.weight);
      out.ptr<uint8_t>(y)[x] = static_cast<uint8_t>(blend(upper, lower, py.weight));
    }
  }
  return out;
}

// The two jobs chained by the owning appenders.
struct ClahePipeline {
  ClahePipeline(const cv::Mat& src, cv::Mat& dst, cv::Size grid, double clipLimit,
                int partialCount) {
    pipeline.appendOwned<ClaheHistogramJob>(nullptr, src, grid, clipLimit, partialCount, lut);
    pipeline.appendOwned<ClaheApplyJob>(nullptr, src, lut, grid, dst);
  }
  cv::Mat lut;
  JobPipeline pipeline;
};

cv::Mat runSequential(const cv::Mat& src, cv::Size grid, double clipLimit, int partialCount = 1) {
  cv::Mat dst;
  ClahePipeline p(src, dst, grid, clipLimit, partialCount);
  p.pipeline.runSequential();
  return dst;
}

cv::Mat runApplyClahe(const cv::Mat& src, cv::Size grid, double clipLimit) {
  cv::Mat dst;
  applyClahe(src, dst, grid, clipLimit);
  return dst;
}

// ---- Row kernels ----------------------------------------------------------

TEST(ClaheBlend, VectorGroupsEqualTheElementLoopForEveryLength) {
  for (uint32_t n : kernelTestLengths()) {
    const auto a = randomBytes(n, n), b = randomBytes(n, n + 1000), w = randomBytes(n, n + 2000);
    std::vector<uint8_t> got(n + 8, 7), want(n + 8, 7), got1(n + 8, 7), want1(n + 8, 7);
    blendRowsComplementU8(a.data(), b.data(), w.data(), n, got.data());
    blendRowsComplementU8Scalar(a.data(), b.data(), w.data(), n, want.data());
    const uint8_t w1 = static_cast<uint8_t>(n * 37);
    blendRowsComplementOneWeightU8(a.data(), b.data(), w1, n, got1.data());
    blendRowsComplementOneWeightU8Scalar(a.data(), b.data(), w1, n, want1.data());
    EXPECT_EQ(got, want) << n;
    EXPECT_EQ(got1, want1) << n;
    for (uint32_t i = 0; i < n; ++i)
      ASSERT_EQ(want[i], (a[i] * w[i] + b[i] * (255 - w[i])) >> 8) << n << " " << i;
    EXPECT_EQ(got[n], 7) << "wrote past the row";
  }
}

TEST(ClaheBlend, KeepsOnly255Of256OfAConstantAndMayWriteOverAnOperand) {
  std::vector<uint8_t> a(19, 255), b(19, 255), w(19);
  for (size_t i = 0; i < w.size(); ++i) w[i] = static_cast<uint8_t>(i * 14);
  blendRowsComplementU8(a.data(), b.data(), w.data(), 19, a.data());
  EXPECT_EQ(a, std::vector<uint8_t>(19, 254));
  blendRowsComplementOneWeightU8(a.data(), b.data(), 0, 19, b.data());
  EXPECT_EQ(b, std::vector<uint8_t>(19, 254));  // (255 * 255) >> 8 of b alone
}

TEST(ClaheWeights, GiveTheWorkedValuesAndRepeatPerTile) {
  std::vector<uint8_t> w(8);
  buildClaheWeights(2, 4, 8, w.data());
  EXPECT_EQ(w, (std::vector<uint8_t>{95, 31, 223, 159, 95, 31, 223, 159}));
  w.assign(10, 0);
  buildClaheWeights(2, 5, 10, w.data());
  EXPECT_EQ(w, (std::vector<uint8_t>{102, 51, 255, 204, 153, 102, 51, 255, 204, 153}));
}

TEST(ClaheWeights, ColumnsPastTheLastTileRepeatTheFirstWeights) {
  std::vector<uint8_t> w(1003);
  buildClaheWeights(4, 250, 1003, w.data());
  for (int i = 0; i < 3; ++i) EXPECT_EQ(w[1000 + i], w[i]);
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(w[i], w[i % 250]);
}

TEST(ClaheMapping, PairsFollowTheTileCentresAndTheSourceMayBeTheRightOutput) {
  // Three tiles of 4 and 2 extra columns; LUT t maps every value to 10 * (t + 1).
  std::vector<uint8_t> luts(3 * 256);
  for (int t = 0; t < 3; ++t) std::fill_n(luts.begin() + t * 256, 256, 10 * (t + 1));
  std::vector<uint8_t> row(14, 3), left(14);
  mapRowThroughTileLuts(row.data(), 14, 3, 4, luts.data(), left.data(), row.data());
  EXPECT_EQ(left, (std::vector<uint8_t>{10, 10, 10, 10, 10, 10, 20, 20, 20, 20, 30, 30, 30, 30}));
  EXPECT_EQ(row, (std::vector<uint8_t>{10, 10, 20, 20, 20, 20, 30, 30, 30, 30, 30, 30, 30, 30}));
}

// ---- Tile mappings --------------------------------------------------------

TEST(ClaheTileLuts, ExcessOf600Gives3ToBins0To87And2ToTheRest) {
  // Area 2560 and limit 1: clip 10; bin 5 holds 610.
  std::vector<int32_t> hist(256, 0);
  hist[5] = 610;
  std::vector<uint8_t> lut(256);
  computeClaheTileLuts(hist.data(), 0, 2560, 1, 1, 1.0, lut.data());
  for (int b = 0; b < 256; ++b) {
    const int expected = (b == 5 ? 10 : 0) + (b < 88 ? 3 : 2);
    ASSERT_EQ(hist[b], expected) << b;
  }
  int sum = 0;
  for (int b = 0; b < 256; ++b) {
    sum += hist[b];
    ASSERT_EQ(lut[b], static_cast<uint8_t>(static_cast<float>(sum) * 255.0f / 2560.0f)) << b;
  }
}

TEST(ClaheTileLuts, MergesThePartialHistogramsOfEachTile) {
  // Two tiles of one tile row, three partials each; area 12, no clipping.
  std::vector<int32_t> hist(6 * 256, 0);
  for (int p = 0; p < 3; ++p) {
    hist[p * 256 + 10] += 2;            // tile 0: value 10 four times over
    hist[(3 + p) * 256 + 200 + p] = 4;  // tile 1: 200, 201, 202
  }
  hist[2 * 256 + 10] += 6;
  std::vector<uint8_t> lut(2 * 256);
  computeClaheTileLuts(hist.data(), 0, 12, 2, 3, 1e9, lut.data());
  EXPECT_EQ(lut[9], 0);
  EXPECT_EQ(lut[10], 255);
  EXPECT_EQ(lut[256 + 199], 0);
  EXPECT_EQ(lut[256 + 200], 85);
  EXPECT_EQ(lut[256 + 201], 170);
  EXPECT_EQ(lut[256 + 202], 255);
}

// Limits outside the ordinary range: NaN and negatives clip everything (as a
// limit of 0), huge and infinite ones nothing (plain equalisation).
TEST(ClaheTileLuts, OddClipLimitsActAsZeroOrAsNoLimit) {
  const auto lutFor = [](double limit) {
    std::vector<int32_t> hist(256, 0);
    hist[3] = 100, hist[40] = 50, hist[250] = 106;
    std::vector<uint8_t> lut(256);
    computeClaheTileLuts(hist.data(), 0, 256, 1, 1, limit, lut.data());
    return lut;
  };
  const auto zero = lutFor(0.0), none = lutFor(256.0);
  EXPECT_NE(zero, none);
  for (double limit : {kNaN, -1.0, -kInf, -1e300}) EXPECT_EQ(lutFor(limit), zero) << limit;
  for (double limit : {1e12, 1e300, kInf}) EXPECT_EQ(lutFor(limit), none) << limit;
  EXPECT_EQ(none[3], static_cast<uint8_t>(100.0f * 255.0f / 256.0f));
  EXPECT_EQ(none[40], static_cast<uint8_t>(150.0f * 255.0f / 256.0f));
  EXPECT_EQ(none[250], 255);
}

TEST(ClaheHistogramJob, BuildsEachTileRowOnceItsRowsAreCountedAndTheLastOneAtTheEnd) {
  // tileH 250: tile row 0 at row 251, 1 at row 501, 2 at row 751, 3 at the end.
  const cv::Mat src = randomMat(1000, 8, CV_8UC1, 4);
  cv::Mat lut(4, 256, CV_8UC1, cv::Scalar::all(7));
  ClaheHistogramJob job(nullptr, src, cv::Size(1, 4), 1.0, 1, lut);
  const auto built = [&](int tileRow) { return lut.ptr<uint8_t>(tileRow)[255] == 255; };
  const std::vector<std::pair<int, int>> steps = {{251, 0}, {501, 1}, {751, 2}, {1000, 3}};
  int y = 0;
  for (const auto& [until, tileRow] : steps) {
    for (; y < until; ++y) job.process(y);
    EXPECT_FALSE(built(tileRow)) << "before row " << until;
    if (until < 1000) {
      job.process(y++);
    } else {
      job.onFinished();
    }
    EXPECT_TRUE(built(tileRow)) << "at row " << until;
    for (int later = tileRow + 1; later < 4; ++later) EXPECT_FALSE(built(later));
  }
  EXPECT_TRUE(
      sameBytes(runSequential(src, cv::Size(1, 4), 1.0), reference(src, cv::Size(1, 4), 1.0)));
}

// ---- Whole images, on the calling thread ----------------------------------

struct Case {
  const char* name;
  cv::Size size;
  cv::Size grid;
  double clipLimit;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

const Case kCases[] = {
    {"Default4x4", {96, 64}, {4, 4}, 0.5},
    {"LimitedContrast", {128, 96}, {4, 4}, 3.0},
    {"NoClipping", {80, 60}, {4, 3}, 1000.0},
    {"UnevenSizes", {101, 67}, {4, 4}, 2.0},
    {"Columns1003", {1003, 12}, {4, 2}, 2.0},
    {"OneColumnTilesTwoRowTiles", {9, 12}, {9, 6}, 1.5},
    {"ExtraRowsOfAWholeTile", {40, 11}, {3, 4}, 2.0},   // tileH 2, 3 rows left over
    {"ExtraRowsOfThreeTiles", {40, 23}, {2, 8}, 2.0},   // tileH 2, 7 rows left over
    {"ExtraColumnsOfTwoTiles", {23, 40}, {8, 2}, 2.0},  // tileW 2, 7 columns left over
    {"SingleTile", {50, 30}, {1, 1}, 4.0},
    {"ShortTiles", {64, 20}, {4, 4}, 2.0},          // tileH 5: 4 partial histograms
    {"ManySmallTiles", {160, 120}, {40, 30}, 3.0},  // 1200 tiles: one histogram each
};

class ClaheJobs : public ::testing::TestWithParam<Case> {};

TEST_P(ClaheJobs, SequentialRunEqualsTheWholeImageFormulas) {
  const Case& c = GetParam();
  const cv::Mat src = scene(c.size.height, c.size.width, 3);
  EXPECT_TRUE(
      sameBytes(runSequential(src, c.grid, c.clipLimit), reference(src, c.grid, c.clipLimit)));
}

INSTANTIATE_TEST_SUITE_P(, ClaheJobs, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- applyClahe and the pool ----------------------------------------------

class ParallelClaheCases : public ::testing::TestWithParam<Case> {};

TEST_P(ParallelClaheCases, EqualsTheFormulasInPlaceAndIntoANewPlane) {
  const Case& c = GetParam();
  const cv::Mat src = scene(c.size.height, c.size.width, 5);
  const cv::Mat expected = reference(src, c.grid, c.clipLimit);
  EXPECT_TRUE(sameBytes(runApplyClahe(src, c.grid, c.clipLimit), expected));
  cv::Mat inPlace = src.clone();
  applyClahe(inPlace, inPlace, c.grid, c.clipLimit);
  EXPECT_TRUE(sameBytes(inPlace, expected));
}

INSTANTIATE_TEST_SUITE_P(, ParallelClaheCases, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ParallelClahe, WorkedExample8x8With4x4TilesAndLimitHalf) {
  // tileArea 4, clip 0: every tile's LUT is 63, 127, 191, then 255.
  cv::Mat src(8, 8, CV_8UC1);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) src.ptr<uint8_t>(y)[x] = static_cast<uint8_t>((x + 2 * y) % 6);
  const cv::Mat out = runApplyClahe(src, cv::Size(4, 4), 0.5);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) {
      const int v = src.ptr<uint8_t>(y)[x];
      ASSERT_EQ(out.ptr<uint8_t>(y)[x], v == 0 ? 61 : v == 1 ? 125 : v == 2 ? 189 : 253) << v;
    }
}

TEST(ParallelClahe, ConstantPlanesStayConstant) {
  struct Flat {
    int value;
    double clipLimit;
    int expected;
  };
  // 16 x 16 tiles (area 256). Limit 2: clip 2, the excess 254 goes one each to
  // bins 0..253, so LUT[100] = 103 * 255 / 256 = 102, blended twice to 100.
  // Without a limit every LUT entry from the value on is 255, blended to 253.
  for (const Flat& f : {Flat{100, 2.0, 100}, Flat{100, 1000.0, 253}, Flat{0, 1000.0, 253},
                        Flat{255, 1000.0, 253}}) {
    const cv::Mat src(64, 64, CV_8UC1, cv::Scalar::all(f.value));
    const cv::Mat out = runApplyClahe(src, cv::Size(4, 4), f.clipLimit);
    EXPECT_TRUE(sameBytes(out, cv::Mat(64, 64, CV_8UC1, cv::Scalar::all(f.expected))))
        << f.value << " " << f.clipLimit;
  }
}

TEST(ParallelClahe, InPlaceOnAStridedViewLeavesThePaddingAlone) {
  cv::Mat canvas = randomMat(90, 130, CV_8UC1, 8);
  const cv::Rect roi(5, 7, 101, 75);
  scene(roi.height, roi.width, 9).copyTo(canvas(roi));
  const cv::Mat before = canvas.clone();
  cv::Mat view = canvas(roi);
  applyClahe(view, view, cv::Size(4, 4), 2.0);
  EXPECT_EQ(view.data, canvas.data + roi.y * canvas.step + roi.x);
  cv::Mat expected = before.clone();
  reference(before(roi).clone(), cv::Size(4, 4), 2.0).copyTo(expected(roi));
  EXPECT_TRUE(sameBytes(canvas, expected));
}

TEST(ParallelClahe, PoolRunsEqualTheSequentialRunAndRepeatIdentically) {
  const cv::Mat src = scene(480, 640, 11);
  const cv::Mat sequential = runSequential(src, cv::Size(8, 6), 2.5);
  for (int run = 0; run < 3; ++run)
    EXPECT_TRUE(sameBytes(runApplyClahe(src, cv::Size(8, 6), 2.5), sequential)) << run;
  // One pipeline run again: the histograms start from zero each time.
  cv::Mat dst;
  ClahePipeline p(src, dst, cv::Size(8, 6), 2.5, 1);
  for (int run = 0; run < 2; ++run) {
    dst.setTo(cv::Scalar::all(0));
    p.pipeline.runParallel();
    EXPECT_TRUE(sameBytes(dst, sequential)) << "pipeline run " << run;
  }
}

TEST(ParallelClahe, PartialHistogramsGiveTheSameResult) {
  const cv::Mat src = scene(200, 160, 12);
  const cv::Mat expected = reference(src, cv::Size(4, 4), 2.0);
  for (int partialCount : {2, 5, 8}) {
    EXPECT_TRUE(sameBytes(runSequential(src, cv::Size(4, 4), 2.0, partialCount), expected))
        << partialCount;
    cv::Mat dst;
    ClahePipeline p(src, dst, cv::Size(4, 4), 2.0, partialCount);
    p.pipeline.runParallel();
    EXPECT_TRUE(sameBytes(dst, expected)) << partialCount;
  }
}

// A grid the plane cannot hold (tiles of no pixels, a zero or negative count)
// leaves the pixels as they are.
TEST(ParallelClahe, GridsThePlaneCannotHoldLeaveItUnchanged) {
  const cv::Mat src = scene(9, 7, 13);
  for (const cv::Size grid :
       {cv::Size(0, 4), cv::Size(4, 0), cv::Size(-1, 4), cv::Size(4, -3), cv::Size(8, 2),
        cv::Size(2, 5), cv::Size(1, 9), cv::Size(INT32_MIN, 1)}) {
    EXPECT_TRUE(sameBytes(runApplyClahe(src, grid, 2.0), src)) << grid;
    cv::Mat inPlace = src.clone();
    applyClahe(inPlace, inPlace, grid, 2.0);
    EXPECT_TRUE(sameBytes(inPlace, src)) << grid;
  }
  cv::Mat empty;
  applyClahe(cv::Mat(), empty, cv::Size(4, 4), 2.0);
  EXPECT_TRUE(empty.empty());
}

TEST(ParallelClahe, OddClipLimitsGiveTheLimitsTheyStandFor) {
  const cv::Mat src = scene(64, 96, 14);
  const cv::Mat zero = runApplyClahe(src, cv::Size(4, 4), 0.0);
  const cv::Mat none = runApplyClahe(src, cv::Size(4, 4), 256.0);
  for (double limit : {kNaN, -2.0, -kInf})
    EXPECT_TRUE(sameBytes(runApplyClahe(src, cv::Size(4, 4), limit), zero)) << limit;
  for (double limit : {1e15, kInf})
    EXPECT_TRUE(sameBytes(runApplyClahe(src, cv::Size(4, 4), limit), none)) << limit;
}

// OpenCV spreads the excess and rounds its mappings and blends where these
// truncate, so it is only a loose check on a frame of whole tiles: it comes
// out 0 to 5 levels brighter.
TEST(ParallelClahe, StaysCloseToOpenCvsClahe) {
  // OpenCV's own thread pool (TBB) is not instrumented for ThreadSanitizer:
  // let it run on this thread.
  const int openCvThreads = cv::getNumThreads();
  cv::setNumThreads(0);
  const cv::Mat src = scene(480, 640, 15);
  for (double limit : {2.0, 4.0, 40.0}) {
    cv::Mat theirs, ours16, theirs16;
    cv::createCLAHE(limit, cv::Size(4, 4))->apply(src, theirs);
    runApplyClahe(src, cv::Size(4, 4), limit).convertTo(ours16, CV_16S);
    theirs.convertTo(theirs16, CV_16S);
    const cv::Mat diff = theirs16 - ours16;
    double lo = 0, hi = 0;
    cv::minMaxLoc(diff, &lo, &hi);
    EXPECT_GE(lo, 0) << limit;
    EXPECT_LE(hi, 5) << limit;
    EXPECT_LT(cv::mean(diff)[0], 3.0) << limit;
  }
  cv::setNumThreads(openCvThreads);
}

}  // namespace
}  // namespace zr
