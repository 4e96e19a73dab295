// The weighted merge: its row kernels against their element loops, the worked
// numbers, and whole bursts against a plain reference of the weighted mean,
// on the pool and in order on this thread.
#include "multiframe/weighted_merge.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "support/death_test.h"
#include "support/mismatch_test_util.h"
#include "support/test_util.h"

namespace zr {
namespace {

using test::expectSameImage;

// Every length from 0 to 80 covers the empty row and each possible tail after blocks of 16, 32 or
// 64 elements. 1001 adds a long row that still ends in a tail.
std::vector<uint32_t> kernelLengths() {
  std::vector<uint32_t> lengths;
  for (uint32_t n = 0; n <= 80; ++n) lengths.push_back(n);
  lengths.push_back(1001);
  return lengths;
}

// The seed alone decides the row, so a failing length can be repeated. The cast keeps the low bits
// of each draw, which makes about half of the int16_t values negative.
template <typename T>
std::vector<T> randomRow(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<T> row(n);
  for (T& v : row) v = static_cast<T>(rng());
  return row;
}

// Full-range operands: wrapping, saturation and negative values all occur.
TEST(MergeKernels, NeonAsScalar) {
  for (uint32_t n : kernelLengths()) {
    SCOPED_TRACE(testing::Message() << "n = " << n);
    // One weight or reciprocal serves four neighbouring bytes, rounded up so that a tail has one
    // too: n = 5 needs 2.
    const size_t perFour = (n + 3) / 4;
    {
      const auto map = randomRow<uint8_t>(n, n);
      // The kernels add to the sums in place, so both versions must start from equal copies.
      auto sumA = randomRow<uint8_t>(n, n + 1), sumB = sumA;
      std::vector<uint8_t> wA(n), wB(n);
      mergeWeightRowU8(map.data(), n, wA.data(), sumA.data());
      mergeWeightRowU8Scalar(map.data(), n, wB.data(), sumB.data());
      EXPECT_EQ(wA, wB);
      EXPECT_EQ(sumA, sumB);
    }
    {
      const auto src = randomRow<uint8_t>(n, n + 2);
      const auto weights = randomRow<uint8_t>(perFour, n + 3);
      auto accA = randomRow<int16_t>(n, n + 4), accB = accA;
      accumulateWeightedRowU8(src.data(), n, weights.data(), accA.data());
      accumulateWeightedRowU8Scalar(src.data(), n, weights.data(), accB.data());
      EXPECT_EQ(accA, accB);
    }
    {
      auto acc = randomRow<int16_t>(n, n + 5);
      auto reciprocals = randomRow<int16_t>(perFour, n + 6);
      // Element 1 lies in the first group of four and so uses reciprocal 0. The product is 2^30,
      // which after rounding and the shift by 15 gives 32768, one more than an int16_t can hold.
      if (n > 2) acc[1] = reciprocals[0] = -32768;  // the one product that saturates
      std::vector<uint8_t> a(n), b(n);
      normaliseWeightedRowU8(acc.data(), n, reciprocals.data(), a.data());
      normaliseWeightedRowU8Scalar(acc.data(), n, reciprocals.data(), b.data());
      EXPECT_EQ(a, b);
    }
  }
}

// The weight is 3 - (m >> 6), so 63 still gives 3, 64 gives 2 and 255 gives 0. The third sum would
// be 254 + 2 = 256 and has to stop at 255 instead of wrapping to 0.
TEST(MergeKernels, WorkedRows) {
  const uint8_t map[4] = {0, 63, 64, 255};
  uint8_t weight[4], sum[4] = {0, 1, 254, 255};
  mergeWeightRowU8(map, 4, weight, sum);
  EXPECT_EQ(std::vector<int>(weight, weight + 4), (std::vector<int>{3, 3, 2, 0}));
  EXPECT_EQ(std::vector<int>(sum, sum + 4), (std::vector<int>{3, 4, 255, 255}));
}

// Entry 1 would be 32768, which does not fit in an int16_t, so it is 32767. Entry 0 is 0, which
// turns a pixel without any weight into 0 and avoids a division by zero. Ten frames of weight 3
// reach a sum of 30, inside the range the loop checks.
TEST(MergeReciprocals, Q15OfEverySum) {
  const auto t = mergeReciprocals();
  EXPECT_EQ(t[0], 0);
  EXPECT_EQ(t[1], 32767);
  EXPECT_EQ(t[2], 16384);
  EXPECT_EQ(t[3], 10923);
  EXPECT_EQ(t[5], 6554);
  EXPECT_EQ(t[12], 2731);
  for (int k = 2; k < 32; ++k) EXPECT_EQ(t[k], std::lround(32768.0 / k)) << k;
}

// ---------------------------------------------------------------------------
// Whole bursts.

struct Burst {
  // The same index in the three vectors means the same frame, and index 0 is the reference.
  std::vector<cv::Mat> luma, chroma, maps;
};

// Random frames and maps for a luma plane of the given size; map 0 is the
// reference's (all 0).
Burst randomBurst(cv::Size luma, int frames, uint32_t seed) {
  Burst b;
  // One map pixel covers 4 x 4 luma pixels, and a partly covered block still needs one: 70 x 46
  // luma gives an 18 x 12 map.
  const cv::Size mapSize((luma.width + 3) / 4, (luma.height + 3) / 4);
  for (int i = 0; i < frames; ++i) {
    b.luma.push_back(test::randomMat(luma.height, luma.width, CV_8UC1, seed + 3 * i));
    // Half the width with two bytes per pixel gives a chroma row as many bytes as a luma row,
    // which lets both planes share the map's columns. Steps of three in the seed keep the luma,
    // chroma and map of all frames on different random streams.
    b.chroma.push_back(test::randomMat(luma.height / 2, luma.width / 2, CV_8UC2, seed + 3 * i + 1));
    b.maps.push_back(
        i == 0 ? cv::Mat::zeros(mapSize, CV_8UC1)
               : test::randomMat(mapSize.height, mapSize.width, CV_8UC1, seed + 3 * i + 2));
  }
  return b;
}

// The weighted mean of the first ten frames by the formulas: weight 3 - (m >> 6)
// of the map pixel over each rowsPerMapRow x 4-byte block, the sum's Q15
// reciprocal, rounded and clamped.
cv::Mat mergeRef(const std::vector<cv::Mat>& frames, const std::vector<cv::Mat>& maps,
                 int rowsPerMapRow) {
  // Frames past the tenth add nothing to the result, though mergeWeightedFrames reports them by
  // returning 0.
  const size_t n = std::min<size_t>(frames.size(), 10);
  cv::Mat out(frames[0].size(), frames[0].type());
  const int bytes = out.cols * out.channels();
  for (int r = 0; r < out.rows; ++r)
    for (int b = 0; b < bytes; ++b) {
      int sum = 0, acc = 0;
      for (size_t i = 0; i < n; ++i) {
        // The column is a byte index, so b / 4 spans four luma pixels or two chroma pairs. With
        // rowsPerMapRow at 4 for luma and 2 for chroma, both land on the same map pixel for the
        // same part of the scene.
        const int w = 3 - (maps[i].at<uint8_t>(r / rowsPerMapRow, b / 4) >> 6);
        sum += w;
        acc += w * frames[i].ptr<uint8_t>(r)[b];
      }
      const int reciprocal = sum == 0   ? 0
                             : sum == 1 ? 32767
                                        : static_cast<int>(std::lround(32768.0 / sum));
      // Adding 16384, half of 2^15, makes the shift round to nearest. For acc 600 and sum 5 this
      // is (600 * 6554 + 16384) >> 15 = 120.
      const int v = std::clamp((acc * reciprocal + 16384) >> 15, 0, 255);
      out.ptr<uint8_t>(r)[b] = static_cast<uint8_t>(v);
      if (sum > 0) {
        // Rounding the result costs up to half a level and the rounded reciprocal a little more,
        // so the exact mean can differ from v by more than 0.5 but stays within 1.
        EXPECT_NEAR(v, static_cast<double>(acc) / sum, 1.0);  // the mean it stands for
      }
    }
  return out;
}

// luma is the luma size even in the cases that merge chroma alone, because the chroma and map
// sizes are derived from it.
struct MergeCase {
  const char* name;
  cv::Size luma;
  int frames;
  bool withLuma;
  bool withChroma;
};

class ParallelWeightedMerge : public testing::TestWithParam<MergeCase> {};

TEST_P(ParallelWeightedMerge, MatchesWholeImageReference) {
  const MergeCase& c = GetParam();
  const Burst b = randomBurst(c.luma, c.frames, 11);
  const std::vector<cv::Mat> none;
  // The 3 x 3 start serves both branches below: a luma merge has to replace it, and a run without
  // luma frames has to leave its size alone.
  cv::Mat outY(3, 3, CV_8UC1, cv::Scalar(7)), outVU;  // the wrong size: recreated
  const int result = mergeWeightedFrames(c.withLuma ? b.luma : none, c.withChroma ? b.chroma : none,
                                         b.maps, outY, outVU);
  // More than ten frames still produce a full result, checked below like the others; only the
  // return value tells the caller that some were left out.
  EXPECT_EQ(result, c.frames <= 10 ? 1 : 0);
  if (c.withLuma) {
    expectSameImage(outY, mergeRef(b.luma, b.maps, 4));
  } else {
    EXPECT_EQ(outY.size(), cv::Size(3, 3));
  }
  if (c.withChroma) {
    expectSameImage(outVU, mergeRef(b.chroma, b.maps, 2));
  } else {
    EXPECT_TRUE(outVU.empty());
  }
}

// Heights of 4k, 4k + 2 and crops of a single map row (whose only step is the
// final one), widths that leave tails in the 32-pixel groups, 1 to 12 frames.
INSTANTIATE_TEST_SUITE_P(, ParallelWeightedMerge,
                         testing::Values(MergeCase{"FourFrames", {64, 48}, 4, true, true},
                                         MergeCase{"HeightFourKPlusTwo", {70, 46}, 3, true, true},
                                         MergeCase{"TenFrames", {134, 100}, 10, true, true},
                                         MergeCase{"TwelveFrames", {40, 40}, 12, true, true},
                                         MergeCase{"TwoFrames", {258, 30}, 2, true, true},
                                         MergeCase{"OneFrame", {20, 12}, 1, true, true},
                                         MergeCase{"FourRows", {10, 4}, 5, true, true},
                                         MergeCase{"TwoRows", {6, 2}, 2, true, true},
                                         MergeCase{"TwoByTwo", {2, 2}, 3, true, true},
                                         MergeCase{"LumaOnly", {36, 22}, 4, true, false},
                                         MergeCase{"ChromaOnly", {36, 22}, 4, false, true},
                                         MergeCase{"ChromaOnlyFourRows", {36, 4}, 3, false, true}),
                         [](const testing::TestParamInfo<MergeCase>& info) {
                           // gtest appends this to the test's name and accepts only letters,
                           // digits and underscores there, so a new case needs such a name, and
                           // one not used before.
                           return std::string(info.param.name);
                         });

// The same job run in order and on the pool, and again: the final step's
// shorter band must not stick to the next run.
TEST(ParallelWeightedMergeRuns, PoolEqualsSequentialAndRepeats) {
  // 58 rows are 14 map rows of four and a last one of two, which leaves two luma rows and one
  // chroma row for the final step.
  const Burst b = randomBurst({90, 58}, 6, 21);
  // cv::Mat takes rows before columns while cv::Size takes the width first, so these match the 90
  // x 58 burst.
  cv::Mat outY(58, 90, CV_8UC1), outVU(29, 45, CV_8UC2);
  JobPipeline pipeline;
  pipeline.appendOwned<FrameMergeJob>(b.luma, b.chroma, b.maps, outY, outVU);
  pipeline.runSequential();
  const cv::Mat wantY = mergeRef(b.luma, b.maps, 4), wantVU = mergeRef(b.chroma, b.maps, 2);
  expectSameImage(outY, wantY);
  expectSameImage(outVU, wantVU);
  for (int run = 0; run < 3; ++run) {
    // Clearing the planes keeps the result of the previous run from passing for this one.
    outY.setTo(0);
    outVU.setTo(0);
    pipeline.runParallel();
    expectSameImage(outY, wantY);
    expectSameImage(outVU, wantVU);
  }
  // Going back to sequential order after the pool runs checks that they left no state behind in
  // the job.
  outY.setTo(0);
  pipeline.runSequential();
  expectSameImage(outY, wantY);
}

TEST(ParallelWeightedMergeRuns, WorkedWeightedMean) {
  // Weights 3 and 2: acc 600 times the Q15 reciprocal of 5 is 120.
  const std::vector<cv::Mat> luma = {cv::Mat(4, 4, CV_8UC1, cv::Scalar(100)),
                                     cv::Mat(4, 4, CV_8UC1, cv::Scalar(150))};
  // 100 >> 6 is 1, so the second frame weighs 2 and acc is 3 * 100 + 2 * 150 = 600.
  const std::vector<cv::Mat> maps = {cv::Mat(1, 1, CV_8UC1, cv::Scalar(0)),
                                     cv::Mat(1, 1, CV_8UC1, cv::Scalar(100))};
  cv::Mat outY, outVU;
  EXPECT_EQ(mergeWeightedFrames(luma, {}, maps, outY, outVU), 1);
  EXPECT_EQ(cv::countNonZero(outY != 120), 0);
}

// Every weight 3: the mean of the four pixels, rounded to nearest.
TEST(ParallelWeightedMergeRuns, EqualWeightsGiveTheRoundedMean) {
  const Burst b = randomBurst({64, 32}, 4, 31);
  std::vector<cv::Mat> maps(4, cv::Mat::zeros(8, 16, CV_8UC1));
  cv::Mat outY, outVU;
  mergeWeightedFrames(b.luma, b.chroma, maps, outY, outVU);
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 64; ++x) {
      int sum = 0;
      for (const cv::Mat& f : b.luma) sum += f.at<uint8_t>(y, x);
      // The weights add up to 12, whose reciprocal 2731 is rounded up from 2730.67, so halves go
      // up as in this formula. For a pixel sum of 2, acc is 6 and (6 * 2731 + 16384) >> 15 = 1,
      // which equals (2 + 2) / 4.
      ASSERT_EQ(outY.at<uint8_t>(y, x), (sum + 2) / 4) << y << " " << x;
    }
}

// Identical frames with maps of 0 merge to themselves, for every count of frames.
TEST(ParallelWeightedMergeRuns, IdenticalFramesMergeToTheInput) {
  const Burst one = randomBurst({48, 28}, 1, 41);
  for (int n = 1; n <= 10; ++n) {
    // The n entries are headers on the same pixels. The sums run from 3 to 30 in steps of 3, so
    // this also checks that no rounded reciprocal in that series shifts a pixel by a level.
    const std::vector<cv::Mat> luma(n, one.luma[0]), chroma(n, one.chroma[0]), maps(n, one.maps[0]);
    cv::Mat outY, outVU;
    mergeWeightedFrames(luma, chroma, maps, outY, outVU);
    expectSameImage(outY, one.luma[0]);
    expectSameImage(outVU, one.chroma[0]);
  }
}

// Where every other frame differs (map 192 and up), the reference's pixel comes
// through unchanged, whatever it is.
TEST(ParallelWeightedMergeRuns, OnlyTheReferenceWhereOthersDiffer) {
  Burst b = randomBurst({64, 64}, 4, 51);
  // Map values from 192 up give weight 0, so the sum stays at the reference's 3. Starting at 1
  // leaves map 0 alone; raising that too would make every sum 0 and the output black.
  for (size_t i = 1; i < b.maps.size(); ++i) b.maps[i] = cv::max(b.maps[i], 192);
  cv::Mat outY, outVU;
  mergeWeightedFrames(b.luma, b.chroma, b.maps, outY, outVU);
  expectSameImage(outY, b.luma[0]);
  expectSameImage(outVU, b.chroma[0]);
}

TEST(ParallelWeightedMergeRuns, OutputViewsKeepTheirBuffers) {
  const Burst b = randomBurst({40, 24}, 3, 61);
  cv::Mat planeY(30, 50, CV_8UC1, cv::Scalar(9)), planeVU(15, 25, CV_8UC2, cv::Scalar::all(9));
  // The chroma view has half the offset and half the size of the luma view, as its plane has half
  // the resolution.
  cv::Mat viewY = planeY(cv::Rect(4, 2, 40, 24)), viewVU = planeVU(cv::Rect(2, 1, 20, 12));
  const uchar* data = viewY.data;
  mergeWeightedFrames(b.luma, b.chroma, b.maps, viewY, viewVU);
  // An output that already has the right size and type is written in place. A new buffer would
  // leave the caller's plane without the result.
  EXPECT_EQ(viewY.data, data);
  expectSameImage(planeY(cv::Rect(4, 2, 40, 24)), mergeRef(b.luma, b.maps, 4));
  expectSameImage(planeVU(cv::Rect(2, 1, 20, 12)), mergeRef(b.chroma, b.maps, 2));
  EXPECT_EQ(planeY.at<uint8_t>(0, 0), 9);  // nothing outside the views
  EXPECT_EQ(planeY.at<uint8_t>(29, 49), 9);
}

TEST(ParallelWeightedMergeRuns, NoFramesWriteNothing) {
  cv::Mat outY(4, 4, CV_8UC1, cv::Scalar(5)), outVU;
  // Without any frame there is no size to give the outputs, so they stay as they were, and the
  // call still returns 1.
  EXPECT_EQ(mergeWeightedFrames({}, {}, {cv::Mat::zeros(1, 1, CV_8UC1)}, outY, outVU), 1);
  EXPECT_EQ(cv::countNonZero(outY != 5), 0);
  EXPECT_TRUE(outVU.empty());
  // Frames of size 0 x 0 do set a size, so here outY becomes empty instead of keeping its 4 x 4
  // pixels.
  const std::vector<cv::Mat> empty(2, cv::Mat(0, 0, CV_8UC1));
  EXPECT_EQ(mergeWeightedFrames(empty, {}, empty, outY, outVU), 1);
  EXPECT_TRUE(outY.empty());
}

using WeightedMergeDeathTest = test::DeathTestFixture;

// 32 x 24 luma needs three maps of 8 x 6. Each call breaks one condition and keeps the others, so
// that the pattern names the check that must fire. The death happens in a child process, which
// leaves the outputs here untouched.
TEST_F(WeightedMergeDeathTest, MapsAndFramesMustFit) {
  const Burst b = randomBurst({32, 24}, 3, 71);
  cv::Mat outY, outVU;
  const std::vector<cv::Mat> twoMaps(b.maps.begin(), b.maps.begin() + 2);
  EXPECT_DEATH(mergeWeightedFrames(b.luma, b.chroma, twoMaps, outY, outVU),
               "Assertion failed.*maps");
  std::vector<cv::Mat> maps = b.maps;
  // This replaces only the header in the copied vector; b.maps keeps its full width for the later
  // cases.
  maps[1] = maps[1].colRange(0, 7);
  EXPECT_DEATH(mergeWeightedFrames(b.luma, b.chroma, maps, outY, outVU), "Assertion failed.*size");
  // All three maps agree with each other, so the comparison between maps passes and the height
  // check is reached: 5 rows cover only 20 of the 24 luma rows.
  const std::vector<cv::Mat> shortMaps(3, cv::Mat::zeros(5, 8, CV_8UC1));
  EXPECT_DEATH(mergeWeightedFrames(b.luma, {}, shortMaps, outY, outVU), "Assertion failed.*rows");
  const std::vector<cv::Mat> narrowMaps(3, cv::Mat::zeros(6, 7, CV_8UC1));
  EXPECT_DEATH(mergeWeightedFrames(b.luma, {}, narrowMaps, outY, outVU), "Assertion failed.*cols");
  std::vector<cv::Mat> luma = b.luma;
  luma[2] = luma[2].rowRange(0, 20);
  EXPECT_DEATH(mergeWeightedFrames(luma, b.chroma, b.maps, outY, outVU), "Assertion failed.*size");
  const std::vector<cv::Mat> twoChroma(b.chroma.begin(), b.chroma.begin() + 2);
  EXPECT_DEATH(mergeWeightedFrames(b.luma, twoChroma, b.maps, outY, outVU),
               "Assertion failed.*size");
}

}  // namespace
}  // namespace zr
