// The mismatch maps: their tables and curves by the worked numbers, the box
// filter jobs and the whole computation against plain whole-image references
// (OpenCV's box sums, LUT, absdiff and threshold).
#include "multiframe/mismatch_maps.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <limits>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "brightening/reference.h"
#include "support/death_test.h"
#include "support/mismatch_test_util.h"
#include "support/test_util.h"

namespace zr {
namespace {

using test::expectSameImage;

// A picture of the quarter-size kind: smooth shading, edges of a bright block
// at (bx, by), and noise of the given amplitude.
cv::Mat scene(int rows, int cols, int bx, int by, int noise, uint32_t seed) {
  // The seed fixes the noise, so equal arguments give equal pictures. Tests that need an exact
  // difference between two frames pass noise 0 and derive the second frame from the first.
  cv::Mat m(rows, cols, CV_8UC1);
  cv::RNG rng(seed);
  for (int y = 0; y < rows; ++y)
    for (int x = 0; x < cols; ++x) {
      const bool block = x >= bx && x < bx + cols / 4 && y >= by && y < by + rows / 4;
      // Without noise the shade runs from 20 to 100 outside the block and from 110 to 190 inside
      // it, which leaves room to add or subtract a small offset without clipping at 0 or 255.
      const double shade = 60 + 40 * std::sin(x * 0.07) * std::cos(y * 0.05) + (block ? 90 : 0);
      // The upper bound of an integer cv::RNG::uniform is exclusive, hence noise + 1: the added
      // value lies in -noise..noise, and is 0 for noise 0.
      m.at<uint8_t>(y, x) = cv::saturate_cast<uint8_t>(shade + rng.uniform(-noise, noise + 1));
    }
  return m;
}

cv::Mat lut(const cv::Mat& src, const uint8_t* table) {
  cv::Mat out;
  // The cv::Mat header borrows the table instead of copying it, so the table only has to live
  // through this call. The const_cast is there because cv::Mat takes a non-const pointer; LUT just
  // reads through it.
  cv::LUT(src, cv::Mat(1, 256, CV_8UC1, const_cast<uint8_t*>(table)), out);
  return out;
}

// ---------------------------------------------------------------------------
// Tables and curves.

TEST(MismatchTable, WorkedNumbersOfTheDefaults) {
  const ByteCurve t = makeMismatchTable(15.0f, 2.0f);
  for (int d = 0; d <= 3; ++d) EXPECT_EQ(t[d], 0) << d;
  // Entries equally far from the centre mirror each other: 10 and 20 give 19 and 236, which add up
  // to 255, and the centre 15 sits at about half.
  EXPECT_EQ(t[5], 2);
  EXPECT_EQ(t[10], 19);
  EXPECT_EQ(t[15], 127);
  EXPECT_EQ(t[20], 236);
  EXPECT_LT(t[27], 255);
  for (int d = 28; d < 256; ++d) EXPECT_EQ(t[d], 255) << d;
  EXPECT_TRUE(std::is_sorted(t.begin(), t.end()));
}

TEST(MismatchTable, NeighbourScaleReadsFurtherDifferences) {
  const ByteCurve t = makeMismatchTable(15.0f, 2.0f);
  // Entry d of the scaled table is entry d x factor of the original, truncated and limited to 255.
  // So 10 reads entry 13, while 250 would read 325 and gets the last entry.
  const ByteCurve scaled = scaleMismatchTable(t, 1.3f);
  EXPECT_EQ(scaled[12], t[15]);  // 15.6 truncated
  EXPECT_EQ(scaled[10], t[13]);
  EXPECT_EQ(scaled[250], t[255]);
  EXPECT_EQ(scaleMismatchTable(t, 1.0f), t);
}

// Parameters no caller should pass still give tables, without an undefined
// conversion or an index outside the table.
TEST(MismatchTable, DegenerateParametersSaturate) {
  // Width 0: the logistic becomes a step at the centre.
  const ByteCurve step = makeMismatchTable(15.0f, 0.0f);
  // The centre belongs to the upper side of the step. A logistic of (d - 15) / 0 has no defined
  // value at d = 15, so this entry pins down which side is taken.
  for (int d = 0; d < 256; ++d) EXPECT_EQ(step[d], d < 15 ? 0 : 255) << d;
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const ByteCurve undefined = makeMismatchTable(nan, 2.0f);
  for (int d = 0; d < 256; ++d) EXPECT_EQ(undefined[d], 255) << d;

  const ByteCurve t = makeMismatchTable(15.0f, 2.0f);
  // A negative product is limited to index 0, and a NaN product must also end at 0 rather than
  // reach an integer conversion, so all three factors give a table filled with its first entry.
  for (float factor : {-1.3f, nan, 0.0f}) {
    const ByteCurve s = scaleMismatchTable(t, factor);
    for (int d = 0; d < 256; ++d) EXPECT_EQ(s[d], t[0]) << factor << " " << d;
  }
  const ByteCurve huge = scaleMismatchTable(t, std::numeric_limits<float>::infinity());
  // Zero times infinity is NaN, which reads entry 0. From d = 1 on the product is infinite and is
  // limited to entry 255.
  EXPECT_EQ(huge[0], t[0]);
  EXPECT_EQ(huge[1], t[255]);
}

TEST(BrightenCurve, BuiltInIdentityAndOffsets) {
  ByteCurve c;
  makeBrightenCurve(c, true, 0.0f);
  const uint8_t firstRow[16] = {0, 3, 5, 8, 10, 13, 15, 18, 20, 23, 25, 27, 30, 32, 34, 37};
  EXPECT_TRUE(std::equal(firstRow, firstRow + 16, c.begin()));
  EXPECT_EQ(c[31], 63);
  EXPECT_EQ(c[128], 131);
  EXPECT_EQ(c[232], 231);
  EXPECT_EQ(c[233], 233);
  EXPECT_EQ(c[255], 255);
  // A copy is needed because c is overwritten in the loops below, where the curve without offset
  // serves as the reference for the shifted ones.
  const ByteCurve builtIn = c;

  struct Case {
    float offset;
    // The whole number that the offset must act as. Beyond 255 in either direction the exact value
    // no longer matters, since the clamped index is the same: -1000 stands for an offset of -1e9.
    int k;
  };
  // Nearest integer, ties to even.
  for (const Case& cs : {Case{10.0f, 10}, Case{-10.4f, -10}, Case{0.5f, 0}, Case{1.5f, 2},
                         Case{2.5f, 2}, Case{-2.5f, -2}, Case{300.0f, 300}, Case{-1e9f, -1000},
                         Case{std::numeric_limits<float>::quiet_NaN(), 0}}) {
    for (bool useBuiltIn : {false, true}) {
      makeBrightenCurve(c, useBuiltIn, cs.offset);
      for (int v = 0; v < 256; ++v) {
        // The offset moves the input of the curve, not its output. With offset 10, input 0 reads
        // entry 10 of the built-in curve and gives 25, not 0 + 10; input 250 is held at entry 255.
        const int i = std::clamp(v + cs.k, 0, 255);
        ASSERT_EQ(c[v], useBuiltIn ? builtIn[i] : i) << cs.offset << " " << v;
      }
    }
  }
}

TEST(BoxWindow, FittedToTheImage) {
  struct Case {
    cv::Size window, image, fitted;
  };
  // Each side becomes 2 x radius + 1, where the radius is half the window but at most (n - 1) / 2
  // for an image side n. A window of 41 on 30 pixels gets radius 14 and side 29; an even 4 becomes
  // 5. Zero or negative sides and an empty image side give 1, and INT_MAX must be limited before
  // it is doubled.
  for (const Case& c : {Case{{3, 3}, {10, 10}, {3, 3}}, Case{{41, 41}, {100, 30}, {41, 29}},
                        Case{{41, 41}, {30, 100}, {29, 41}}, Case{{9, 9}, {2, 1}, {1, 1}},
                        Case{{4, 6}, {50, 50}, {5, 7}}, Case{{0, -5}, {8, 8}, {1, 1}},
                        Case{{INT_MAX, 3}, {6, 0}, {5, 1}}})
    EXPECT_EQ(fittedBoxWindow(c.window, c.image), c.fitted) << c.window << " " << c.image;
}

std::vector<uint32_t> rowLengths() {
  std::vector<uint32_t> lengths;
  // Lengths 0 to 64 cover the empty row and each possible remainder after groups of 8, 16 or 32
  // elements; 1001 adds a long row with an odd tail.
  for (uint32_t n = 0; n <= 64; ++n) lengths.push_back(n);
  lengths.push_back(1001);
  return lengths;
}

TEST(RunningSumRow, NeonAsScalar) {
  for (uint32_t n : rowLengths()) {
    const auto src = test::randomBytes(n, n);
    // Sums near the top of the range: they wrap modulo 2^32.
    std::vector<int32_t> above(n), a(n + 1, -7), b(n + 1, -7);
    // The product is at most 255 x 997 = 254235, so the values start just below INT_MAX and adding
    // a row's running sum can carry them over the top.
    for (uint32_t x = 0; x < n; ++x) above[x] = INT_MAX - static_cast<int32_t>(src[x] * 997u);
    accumulateRunningSumRowU8(src.data(), n, above.data(), a.data());
    accumulateRunningSumRowU8Scalar(src.data(), n, above.data(), b.data());
    ASSERT_EQ(a, b) << n;
    // Both outputs have one element more than the row, preset to -7, so a vector store that runs
    // over the end shows here.
    ASSERT_EQ(a[n], -7) << "wrote past the row, n = " << n;
    // The output may be the same array as the row above, so a kernel must read its group of old
    // sums before it stores the new ones over them.
    accumulateRunningSumRowU8(src.data(), n, above.data(), above.data());  // in place
    // Dropping the guard element makes the two vectors equally long for the comparison.
    a.pop_back();
    ASSERT_EQ(above, a) << n;
  }
  const uint8_t row[5] = {1, 2, 3, 4, 5};
  const int32_t above[5] = {10, 0, 0, 0, 0};
  int32_t sums[5];
  // Each result is the sum of the source bytes up to and including x, plus the value directly
  // above. The 10 therefore raises only the first sum to 11 and is not carried on to 3, 6, 10 and
  // 15.
  accumulateRunningSumRowU8(row, 5, above, sums);
  EXPECT_EQ(std::vector<int32_t>(sums, sums + 5), (std::vector<int32_t>{11, 3, 6, 10, 15}));
}

// Tables constant from entry 0, 27, 31, 32, 100, 200 and 255 on: each read
// through its fewest chunks, against the table read directly.
TEST(AbsDiffLookupRow, NeonAsTableAtEveryLength) {
  for (int from : {0, 27, 31, 32, 100, 200, 255}) {
    ByteCurve table;
    const auto values = test::randomBytes(256, from);
    for (int d = 0; d < 256; ++d) table[d] = values[std::min(d, from)];
    const uint32_t chunks = mismatchTableChunks(table);
    // A chunk is 32 entries. The chunk holding entry from is the last one needed, because later
    // entries repeat its final value: 27 and 31 need one chunk, 32 needs two and 255 needs all
    // eight.
    EXPECT_EQ(chunks, static_cast<uint32_t>(from / 32 + 1)) << from;
    for (uint32_t n : rowLengths()) {
      const auto a = test::randomBytes(n, n + 1), b = test::randomBytes(n, n + 2);
      // The extra 0xA5 byte is in want as well, so comparing whole vectors also catches a write
      // past the row.
      std::vector<uint8_t> neon(n + 1, 0xA5), scalar(n + 1, 0xA5), want(n + 1, 0xA5);
      lookupAbsDiffRowU8(a.data(), b.data(), n, table.data(), chunks, neon.data());
      lookupAbsDiffRowU8Scalar(a.data(), b.data(), n, table.data(), chunks, scalar.data());
      for (uint32_t x = 0; x < n; ++x) want[x] = table[std::abs(a[x] - b[x])];
      ASSERT_EQ(neon, want) << from << " " << n;
      ASSERT_EQ(scalar, want) << from << " " << n;
    }
  }
}

// ---------------------------------------------------------------------------
// The box filter jobs.

// The mean over the largest odd window up to the given one that fits the image,
// borders mirrored without repeating the edge: OpenCV's sums, then the
// division by the area through multiplier and shift, rounding the shift in the
// row kernel's groups of 8 and truncating it in its element loop.
cv::Mat boxMeanRef(const cv::Mat& src, cv::Size window) {
  // The inner max keeps the upper limit at 0 for an empty side, so std::clamp gets a valid range.
  const auto radius = [](int w, int n) { return std::clamp(w / 2, 0, std::max((n - 1) / 2, 0)); };
  const cv::Size box(2 * radius(window.width, src.cols) + 1,
                     2 * radius(window.height, src.rows) + 1);
  cv::Mat sums;
  // The sums are left undivided in 32 bits so that the fixed-point division below can be
  // reproduced step by step; letting OpenCV normalise would round differently.
  cv::boxFilter(src, sums, CV_32S, box, cv::Point(-1, -1), false, cv::BORDER_REFLECT_101);
  const int area = box.area();
  int bits = 0;
  while ((area >> bits) != 0) ++bits;
  // Areas below 128 need no shift. For 41 x 41 the area 1681 has 11 bits, so the shift is 4 and
  // the multiplier is 16 / 1681 x 32768, rounded to 312. A flat 255 sums to 428655, shifts to
  // 26791 and comes out as 255 again.
  const int shift = bits >= 8 ? bits - 7 : 0;
  const int mul =
      std::min(32767, static_cast<int>(std::ldexp(1.0f, shift) / area * 32768.0f + 0.5f));
  const int groups = src.cols - src.cols % 8;
  cv::Mat out(src.size(), CV_8UC1);
  for (int y = 0; y < src.rows; ++y)
    for (int x = 0; x < src.cols; ++x) {
      const int s = sums.at<int32_t>(y, x);
      // The two roundings can differ by one: with shift 4 a sum of 24 becomes 2 in a full group
      // but 1 in the tail. For 45 columns the tail is columns 40 to 44.
      const int t = x < groups && shift > 0 ? (s + (1 << (shift - 1))) >> shift : s >> shift;
      out.at<uint8_t>(y, x) = static_cast<uint8_t>(std::min(255, (t * mul + 16384) >> 15));
    }
  return out;
}

// box(image, w) of the mismatch computation: nothing below 3.
cv::Mat boxRef(const cv::Mat& src, int w) { return w < 3 ? src.clone() : boxMeanRef(src, {w, w}); }

struct BoxCase {
  cv::Size image;
  cv::Size window;
};

class ParallelBoxFilterJobs : public testing::TestWithParam<BoxCase> {};

// In place, on the pool, and in order on this thread where the ring holds the
// whole source (a sequential run finishes the row job before the column job).
TEST_P(ParallelBoxFilterJobs, InPlaceMeanMatchesReference) {
  const BoxCase c = GetParam();
  const cv::Mat original = test::randomMat(c.image.height, c.image.width, CV_8UC1, 7);
  const cv::Mat want = boxMeanRef(original, c.window);
  for (bool onPool : {true, false}) {
    if (!onPool && c.image.height > 64) continue;
    // The ring starts empty and connects the two jobs: the row job fills it and the column job
    // reads it. The row job therefore has to be appended first, and image is both its source and
    // the final destination.
    cv::Mat image = original.clone(), ring;
    JobPipeline pipeline;
    pipeline.appendOwned<BoxSumRowJob>(image, c.window, ring);
    pipeline.appendOwned<BoxSumColumnJob>(ring, c.window, image);
    if (onPool) {
      pipeline.runParallel();
    } else {
      pipeline.runSequential();
    }
    SCOPED_TRACE(onPool ? "pool" : "sequential");
    expectSameImage(image, want);
  }
}

// Areas of 1 (a 32768 multiplier would wrap), even sides, windows longer than
// the image in either direction, tiny images, the kernels' group tails and
// sources taller than the ring.
INSTANTIATE_TEST_SUITE_P(, ParallelBoxFilterJobs,
                         testing::Values(BoxCase{{45, 37}, {3, 3}}, BoxCase{{45, 37}, {39, 39}},
                                         BoxCase{{64, 40}, {11, 11}}, BoxCase{{45, 37}, {1, 1}},
                                         BoxCase{{45, 37}, {1, 5}}, BoxCase{{45, 37}, {7, 1}},
                                         BoxCase{{45, 37}, {4, 6}}, BoxCase{{200, 3}, {9, 9}},
                                         BoxCase{{3, 200}, {9, 9}}, BoxCase{{2, 2}, {41, 41}},
                                         BoxCase{{1, 1}, {3, 3}}, BoxCase{{1, 9}, {11, 11}},
                                         BoxCase{{17, 1}, {5, 5}}, BoxCase{{23, 19}, {255, 255}},
                                         BoxCase{{160, 480}, {41, 41}},
                                         BoxCase{{250, 300}, {3, 3}}));

// The multiplier for an area of 1 is limited to 32767, yet no pixel changes: p x 32767 + 16384
// equals p x 32768 + (16384 - p), and the remainder stays between 0 and 32767 for each byte p.
TEST(BoxFilterJobsRuns, AreaOfOneKeepsEveryPixel) {
  const cv::Mat original = test::randomMat(9, 13, CV_8UC1, 3);
  cv::Mat image = original.clone(), ring;
  JobPipeline pipeline;
  pipeline.appendOwned<BoxSumRowJob>(image, cv::Size(1, 1), ring);
  pipeline.appendOwned<BoxSumColumnJob>(ring, cv::Size(1, 1), image);
  pipeline.runSequential();
  expectSameImage(image, original);
}

// The column sums start from zero on every run, not only on the first.
TEST(BoxFilterJobsRuns, SecondRunGivesTheSameMeans) {
  const cv::Mat source = test::randomMat(30, 21, CV_8UC1, 4);
  cv::Mat ring, out;
  JobPipeline pipeline;
  pipeline.appendOwned<BoxSumRowJob>(source, cv::Size(5, 5), ring);
  pipeline.appendOwned<BoxSumColumnJob>(ring, cv::Size(5, 5), out);
  const cv::Mat want = boxMeanRef(source, {5, 5});
  // The same two job objects are run again without being rebuilt, so state left in them from one
  // run would show in the next.
  for (int run = 0; run < 3; ++run) {
    pipeline.runSequential();
    expectSameImage(out, want);
  }
}

TEST(BoxFilterJobsRuns, MeanIsTheRoundedMeanWithinOne) {
  const cv::Mat source = test::randomMat(40, 48, CV_8UC1, 5);
  for (int w : {3, 5, 11, 21, 39}) {
    cv::Mat ring, out, exact;
    JobPipeline pipeline;
    pipeline.appendOwned<BoxSumRowJob>(source, cv::Size(w, w), ring);
    pipeline.appendOwned<BoxSumColumnJob>(ring, cv::Size(w, w), out);
    pipeline.runSequential();
    cv::boxFilter(source, exact, CV_8U, cv::Size(w, w), cv::Point(-1, -1), true,
                  cv::BORDER_REFLECT_101);
    // An exact match is not expected, because the multiplier is a rounded whole number and larger
    // areas lose low bits in the shift. For w = 39 the multiplier is 345 where the exact value is
    // about 344.7.
    EXPECT_LE(cv::norm(out, exact, cv::NORM_INF), 1) << w;
  }
}

TEST(MismatchJobs, CurveWritesANewBufferOverItsOwnSource) {
  cv::Mat image = test::randomMat(6, 10, CV_8UC1, 8);
  const cv::Mat original = image.clone();
  // Only the address is kept, to show that image ends up with a different buffer. The pixels to
  // compare with are in original, a separate copy.
  const uchar* before = image.data;
  ByteCurve curve;
  makeBrightenCurve(curve, true, 0.0f);
  JobPipeline pipeline;
  pipeline.appendOwned<SegmentCurveJob>(image, curve, image);
  pipeline.runSequential();
  EXPECT_NE(image.data, before);
  // The expected pixels come from the table that test::segmentCurve derives from the curve, not
  // from the curve itself; mismatchMapsRef takes the same way.
  expectSameImage(image, lut(original, test::segmentCurve(curve.data()).data()));
}

// ---------------------------------------------------------------------------
// computeMismatchMaps.

struct Params {
  float diffCentre = 15.0f;
  float diffWidth = 2.0f;
  float windowScale = 0.0f;
  float mismatchWindowDivisor = 25.0f;
  uint8_t mismatchThreshold = 1;
  float maskWindowScale = 0.01f;
  bool matchMeans = true;
  bool useBuiltInCurve = true;
  float neighbourDiffScale = 1.3f;
};

std::vector<cv::Mat> computeMaps(const std::vector<cv::Mat>& frames, int refIndex,
                                 const Params& p) {
  std::vector<cv::Mat> maps(1);  // replaced, not appended to
  computeMismatchMaps(frames, refIndex, maps, p.diffCentre, p.diffWidth, p.windowScale,
                      p.mismatchWindowDivisor, p.mismatchThreshold, p.maskWindowScale, p.matchMeans,
                      p.useBuiltInCurve, p.neighbourDiffScale);
  return maps;
}

// Truncates, then sets the lowest bit: 6.4 becomes 7, 8.0 becomes 9 and 0 becomes 1. Results below
// 3 mean no box filter at all in boxRef.
int oddWindowRef(float size) { return static_cast<int>(size) | 1; }

// The whole computation from its steps, with OpenCV doing each image operation.
std::vector<cv::Mat> mismatchMapsRef(const std::vector<cv::Mat>& frames, int refIndex,
                                     const Params& p) {
  const cv::Mat& ref = frames[refIndex];
  const float side = static_cast<float>(std::max(ref.rows, ref.cols));
  const int w1 = oddWindowRef(side * p.windowScale);
  const int wB = oddWindowRef(side / p.mismatchWindowDivisor);
  const int wC = oddWindowRef(side * p.maskWindowScale);
  // The mean offset is built into the curve, so one table lookup both shifts and brightens a frame
  // before the first box filter.
  const auto curved = [&](const cv::Mat& f, float offset) {
    ByteCurve c;
    makeBrightenCurve(c, p.useBuiltInCurve, offset);
    return boxRef(lut(f, test::segmentCurve(c.data()).data()), w1);
  };
  const cv::Mat R = curved(ref, 0.0f);
  // The means are taken from the frames as given, before any curve, because the offset is applied
  // to the curve's input.
  const float refMean = static_cast<float>(cv::mean(ref)[0]);
  const ByteCurve table = makeMismatchTable(p.diffCentre, p.diffWidth);
  std::vector<cv::Mat> maps;
  for (int i = 0; i < static_cast<int>(frames.size()); ++i) {
    if (i == refIndex) {
      maps.push_back(cv::Mat::zeros(ref.size(), CV_8UC1));
      continue;
    }
    const float offset = p.matchMeans ? refMean - static_cast<float>(cv::mean(frames[i])[0]) : 0.0f;
    const cv::Mat X = curved(frames[i], offset);
    // Only the frames directly before and after the reference use the scaled table; frames further
    // away read the plain one.
    const ByteCurve t2 =
        scaleMismatchTable(table, std::abs(i - refIndex) == 1 ? p.neighbourDiffScale : 1.0f);
    cv::Mat diff, thresholded;
    cv::absdiff(R, X, diff);
    // The comparison is strict: a mean equal to the threshold still gives 0. The last box then
    // turns this 0 or 255 mask into a soft one, unless its window is below 3.
    cv::threshold(boxRef(lut(diff, t2.data()), wB), thresholded, p.mismatchThreshold, 255,
                  cv::THRESH_BINARY);
    maps.push_back(boxRef(thresholded, wC));
  }
  return maps;
}

void expectMaps(const std::vector<cv::Mat>& got, const std::vector<cv::Mat>& want) {
  // ASSERT leaves this function on a size mismatch, so the loop does not index past the shorter
  // list.
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < got.size(); ++i) {
    SCOPED_TRACE(testing::Message() << "map " << i);
    expectSameImage(got[i], want[i]);
  }
}

// A burst of the scene: the block moves in frame 2, frame 3 is darker, every
// frame has its own noise.
std::vector<cv::Mat> burst(int rows, int cols, int frames = 4) {
  std::vector<cv::Mat> out;
  for (int i = 0; i < frames; ++i) {
    cv::Mat f = scene(rows, cols, cols / 3 + (i == 2 ? cols / 8 : 0), rows / 3, 4, 100 + i);
    // The darkest possible pixel is 20 - 4 = 16, so subtracting 12 clips nothing and matching the
    // means can undo the change.
    if (i == 3) f -= cv::Scalar(12);
    out.push_back(f);
  }
  return out;
}

struct MapsCase {
  const char* name;
  cv::Size size;
  int refIndex;
  Params params;
};

Params with(float windowScale, float maskWindowScale, bool matchMeans, bool builtIn,
            uint8_t threshold) {
  Params p;
  p.windowScale = windowScale;
  p.maskWindowScale = maskWindowScale;
  p.matchMeans = matchMeans;
  p.useBuiltInCurve = builtIn;
  p.mismatchThreshold = threshold;
  return p;
}

class ParallelMismatchMaps : public testing::TestWithParam<MapsCase> {};

TEST_P(ParallelMismatchMaps, MatchWholeImageReference) {
  const MapsCase& c = GetParam();
  // cv::Size lists the width first while burst takes rows first, hence the swapped order.
  const std::vector<cv::Mat> frames = burst(c.size.height, c.size.width);
  const std::vector<cv::Mat> want = mismatchMapsRef(frames, c.refIndex, c.params);
  expectMaps(computeMaps(frames, c.refIndex, c.params), want);
  // The maps mark the moved block of frame 2 and nothing of the reference.
  EXPECT_EQ(cv::countNonZero(want[c.refIndex]), 0);
  // If frame 2 is the reference, its own map is zero by definition, and in the tiny images there
  // is hardly a block to move. Checking want is enough, since the maps were just compared with it.
  if (c.refIndex != 2 && c.size.area() > 1000) {
    EXPECT_GT(cv::countNonZero(want[2]), 0);
  }
}

// The scales decide which boxes run. Defaults on a 160 pixel side gives windows 1, 7 and 1, so
// only the middle box filters; AllBoxes gives 3, 7 and 9. Tiny and OnePixel ask for windows larger
// than the image.
INSTANTIATE_TEST_SUITE_P(
    , ParallelMismatchMaps,
    testing::Values(MapsCase{"Defaults", {160, 120}, 1, with(0.0f, 0.01f, true, true, 1)},
                    MapsCase{"AllBoxes", {160, 120}, 0, with(0.02f, 0.05f, true, true, 1)},
                    MapsCase{"LargeWindows", {120, 160}, 3, with(0.1f, 0.1f, true, false, 20)},
                    MapsCase{"Identity", {97, 61}, 2, with(0.03f, 0.06f, false, false, 5)},
                    MapsCase{"Thin", {200, 6}, 1, with(0.05f, 0.1f, true, true, 1)},
                    MapsCase{"Tiny", {2, 2}, 1, with(2.0f, 2.0f, true, true, 1)},
                    MapsCase{"OnePixel", {1, 1}, 0, with(3.0f, 3.0f, false, true, 1)}),
    [](const testing::TestParamInfo<MapsCase>& info) { return std::string(info.param.name); });

TEST(ParallelMismatchMapsRuns, RepeatIdentically) {
  const std::vector<cv::Mat> frames = burst(120, 160, 5);
  const Params p = with(0.02f, 0.05f, true, true, 1);
  const std::vector<cv::Mat> first = computeMaps(frames, 2, p);
  for (int run = 0; run < 3; ++run) expectMaps(computeMaps(frames, 2, p), first);
}

// With both kinds of curve in one process the reference goes through the
// frames' own kind every time.
TEST(ParallelMismatchMapsRuns, IdenticalFramesGiveZeroMapsWithEitherCurve) {
  const cv::Mat f = scene(90, 120, 30, 20, 6, 1);
  // Equal frames differ by 0 everywhere, and entry 0 of the table is 0 with or without neighbour
  // scaling, so nothing exceeds the threshold. Their means are equal too, which makes the offset 0
  // in both settings.
  const std::vector<cv::Mat> frames = {f, f.clone(), f.clone()};
  for (bool builtIn : {true, false, true}) {
    for (bool matchMeans : {true, false}) {
      const std::vector<cv::Mat> maps =
          computeMaps(frames, 1, with(0.02f, 0.05f, matchMeans, builtIn, 1));
      ASSERT_EQ(maps.size(), 3u);
      for (const cv::Mat& m : maps) {
        EXPECT_EQ(m.size(), f.size());
        EXPECT_EQ(m.type(), CV_8UC1);
        EXPECT_EQ(cv::countNonZero(m), 0) << builtIn << matchMeans;
      }
    }
  }
}

TEST(ParallelMismatchMapsRuns, BrighterFrameMatchesOnlyWithMatchedMeans) {
  const cv::Mat ref = scene(60, 80, 20, 20, 0, 2);  // 20 .. 190: nothing clips
  const cv::Mat brighter = ref + cv::Scalar(10);
  const std::vector<cv::Mat> frames = {ref, brighter};
  Params p;
  p.maskWindowScale = 0.05f;
  const std::vector<cv::Mat> matched = computeMaps(frames, 0, p);
  // The brighter frame gets offset -10, so its pixel v + 10 reads the same curve entry as v in the
  // reference and the difference is 0.
  EXPECT_EQ(cv::countNonZero(matched[1]), 0);
  // Identity curve, means not matched: every difference reads T[10] = 19.
  p.matchMeans = false;
  p.useBuiltInCurve = false;
  // Frame 1 is a neighbour of the reference, so the default scale of 1.3 would read entry 13
  // instead of 10.
  p.neighbourDiffScale = 1.0f;
  const std::vector<cv::Mat> unmatched = computeMaps(frames, 0, p);
  EXPECT_EQ(cv::countNonZero(unmatched[1] != 255), 0);
}

TEST(ParallelMismatchMapsRuns, OnlyNeighboursOfTheReferenceAreScaled) {
  // A difference of 12: T[12] = 46 for far frames, T[15] = 127 for neighbours.
  const cv::Mat ref = scene(40, 48, 10, 10, 0, 3);
  const cv::Mat off = ref + cv::Scalar(12);
  const std::vector<cv::Mat> frames = {off, ref, off, off};
  Params p;
  p.matchMeans = false;
  p.useBuiltInCurve = false;
  // The threshold lies between the two table values 46 and 127. With a side of 48 all three
  // windows come out as 1, so each pixel is judged by its own value.
  p.mismatchThreshold = 100;
  const std::vector<cv::Mat> maps = computeMaps(frames, 1, p);
  EXPECT_EQ(cv::countNonZero(maps[0] != 255), 0);
  EXPECT_EQ(cv::countNonZero(maps[2] != 255), 0);
  EXPECT_EQ(cv::countNonZero(maps[3]), 0);
}

// Quarter frames of 2 x 2: every window fits only as 1 x 1, whose mean is the
// pixel itself, so a frame that differs everywhere is marked everywhere.
TEST(ParallelMismatchMapsRuns, TinyFramesStillMarkTheirMismatch) {
  const cv::Mat ref(2, 2, CV_8UC1, cv::Scalar(40));
  const cv::Mat other(2, 2, CV_8UC1, cv::Scalar(200));
  Params p;
  p.windowScale = 5.0f;
  p.maskWindowScale = 5.0f;
  p.mismatchWindowDivisor = 0.1f;
  // With matched means the flat 200 would be shifted by -160 onto the reference's 40, and the
  // mismatch would disappear.
  p.matchMeans = false;
  const std::vector<cv::Mat> maps = computeMaps({ref, other}, 0, p);
  EXPECT_EQ(cv::countNonZero(maps[1] != 255), 0);
}

TEST(ParallelMismatchMapsRuns, EmptyFramesGiveEmptyMaps) {
  const std::vector<cv::Mat> maps = computeMaps({cv::Mat(), cv::Mat()}, 1, Params{});
  // Empty frames still get one map each, so the list keeps its match with the frame indices.
  ASSERT_EQ(maps.size(), 2u);
  EXPECT_TRUE(maps[0].empty());
  EXPECT_TRUE(maps[1].empty());
}

using MismatchMapsDeathTest = test::DeathTestFixture;

TEST_F(MismatchMapsDeathTest, ReferenceOutsideTheList) {
  const std::vector<cv::Mat> frames = burst(12, 16, 2);
  EXPECT_DEATH(computeMaps(frames, 2, Params{}), "Assertion failed.*refIndex");
  EXPECT_DEATH(computeMaps(frames, -1, Params{}), "Assertion failed.*refIndex");
  // Index 0 is also outside the list when there are no frames.
  EXPECT_DEATH(computeMaps({}, 0, Params{}), "Assertion failed.*refIndex");
}

TEST_F(MismatchMapsDeathTest, FramesOfAnotherSizeOrType) {
  const std::vector<cv::Mat> frames = burst(12, 16, 2);
  EXPECT_DEATH(computeMaps({frames[0], frames[1](cv::Rect(0, 0, 15, 12))}, 0, Params{}),
               "Assertion failed.*size");
  EXPECT_DEATH(computeMaps({frames[0], cv::Mat(12, 16, CV_16UC1, cv::Scalar(0))}, 0, Params{}),
               "Assertion failed.*type");
  cv::Mat out;
  // Constructing the job is enough to trigger the check; no pipeline has to run it.
  EXPECT_DEATH(AbsDiffCurveJob(frames[0], frames[1].rowRange(0, 11), ByteCurve{}, out),
               "Assertion failed.*size");
}

}  // namespace
}  // namespace zr
