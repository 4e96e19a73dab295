/*
 * Checks the box-shrink jobs and resizeFast against results computed in a slower, plainer way. The
 * function reference() works out a shrink pixel by pixel, runJob() sends the same source through a
 * pipeline holding one job, and sameBytes compares the two. The kJobs table ties a Kind to its
 * factor and source type and drives the job suites. The kPaths table does the same for resizeFast,
 * pairing arguments with a function that rebuilds the expected image from reference() and OpenCV
 * calls. The remaining tests cover buffer handling: views, a destination that is also the source,
 * and sizes that must leave the destination alone.
 */
#include "common/resize_fast.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include "common/box_down_jobs.h"
#include "common/job_pipeline.h"
#include "support/death_test.h"
#include "support/test_util.h"

namespace zr {
namespace {

using test::randomMat;

using test::sameBytes;

// Mirrored at the last element, and again at the first while still outside:
// the stand-in the jobs use for sources too small for one mirror.
int standIn(int i, int size) {
  // A single element would never leave the loop below: with size 1, index 1 becomes -1 and then 1
  // again. With size 2, index 3 becomes 2 * 1 - 3 = -1 and then 1.
  if (size == 1) return 0;
  while (i < 0 || i >= size) i = i < 0 ? -i : 2 * (size - 1) - i;
  return i;
}

// Picks the job class in appendJob and the rounding rule in reference, so a new value has to be
// considered in both.
enum class Kind { Luma2, Luma4, F32x2, F32x4, VU2, VU4 };

// The factor applies to both axes, so an output pixel covers factor * factor source pixels.
// srcType is a full OpenCV type and therefore fixes the channel count too.
struct JobKind {
  const char* name;
  Kind kind;
  int factor;
  int srcType;
};

// The order matters: later tests pick entries by index, 0 and 1 for luma, 2 and 3 for float
// output, 4 and 5 for two channels, with factor 2 before factor 4 in each pair.
const JobKind kJobs[] = {
    {"BoxDown2x2Job", Kind::Luma2, 2, CV_8UC1},      {"BoxDown4x4Job", Kind::Luma4, 4, CV_8UC1},
    {"BoxDown2x2ToF32Job", Kind::F32x2, 2, CV_8UC1}, {"BoxDown4x4ToF32Job", Kind::F32x4, 4, CV_8UC1},
    {"BoxDown2x2VUJob", Kind::VU2, 2, CV_8UC2},      {"BoxDown4x4VUJob", Kind::VU4, 4, CV_8UC2},
};

// GoogleTest finds this overload by argument-dependent lookup and prints the job's name for a
// parameter instead of its raw bytes.
void PrintTo(const JobKind& job, std::ostream* os) { *os << job.name; }

// The whole-image result written out plainly from the jobs' formulas.
cv::Mat reference(const cv::Mat& src, const JobKind& job) {
  const int f = job.factor, cn = src.channels();
  const bool toF32 = job.kind == Kind::F32x2 || job.kind == Kind::F32x4;
  // The size rounds up, so a partial block at the right or bottom still gives a pixel: 23 rows
  // become 12 with factor 2 and 6 with factor 4.
  cv::Mat out((src.rows + f - 1) / f, (src.cols + f - 1) / f, toF32 ? CV_32FC1 : src.type());
  for (int i = 0; i < out.rows; ++i) {
    for (int j = 0; j < out.cols; ++j) {
      for (int ch = 0; ch < cn; ++ch) {
        // Reads channel ch of one pixel in the block belonging to output pixel (i, j). Offsets
        // past the edge are mirrored by standIn before the column is scaled by the channel count,
        // so a mirrored read stays in its channel.
        auto at = [&](int dy, int dx) {
          return src.ptr<uint8_t>(standIn(f * i + dy, src.rows))[standIn(f * j + dx, src.cols) * cn + ch];
        };
        int sum = 0;
        for (int dy = 0; dy < f; ++dy)
          for (int dx = 0; dx < f; ++dx) sum += at(dy, dx);
        if (toF32) {
          // The reciprocals 1/4 and 1/16 are powers of two and the sum is at most 16 * 255, so the
          // float product is exact and can be compared byte for byte.
          out.at<float>(i, j) = static_cast<float>(sum) * (1.0f / static_cast<float>(f * f));
        } else if (job.kind == Kind::Luma2) {
          // The pairs in a row are averaged rounding down, then the two row averages rounding up.
          // This is not the plain mean: a row 1, 1 above a row 0, 0 gives (1 + 0 + 1) >> 1 = 1,
          // while 2 / 4 would give 0.
          out.ptr<uint8_t>(i)[j] = static_cast<uint8_t>(
              (((at(0, 0) + at(0, 1)) >> 1) + ((at(1, 0) + at(1, 1)) >> 1) + 1) >> 1);
        } else {
          // The other integer kinds truncate the mean of the whole block, so a 2x2 sum of 461
          // gives 115.
          out.ptr<uint8_t>(i)[j * cn + ch] = static_cast<uint8_t>(sum / (f * f));
        }
      }
    }
  }
  return out;
}

// canvas equals its copy `before` outside roi, and expected inside.
void expectWrittenOnlyInside(const cv::Mat& canvas, cv::Mat before, cv::Rect roi, const cv::Mat& expected) {
  // Both headers share the pixels of the caller's copy, so copying into this view alters that copy
  // and the caller can't use it as the old state afterwards. expected needs the size of roi and
  // the type of canvas; otherwise copyTo would allocate a new buffer and the patch would miss
  // `before`.
  cv::Mat inside = before(roi);
  expected.copyTo(inside);
  EXPECT_TRUE(sameBytes(canvas, before));
}

// Turns the pointer to the concrete job into one to PipelineJob, so that the switch in appendJob
// has a single return type.
template <class Job>
std::shared_ptr<PipelineJob> append(JobPipeline& p, const cv::Mat& src, cv::Mat& dst) {
  return p.appendOwned<Job>(src, dst);
}

// dst is taken by reference because appending may replace its buffer; the caller then sees the
// header the job will write to.
std::shared_ptr<PipelineJob> appendJob(JobPipeline& p, Kind kind, const cv::Mat& src, cv::Mat& dst) {
  switch (kind) {
    case Kind::Luma2: return append<BoxDown2x2Job>(p, src, dst);
    case Kind::Luma4: return append<BoxDown4x4Job>(p, src, dst);
    case Kind::F32x2: return append<BoxDown2x2ToF32Job>(p, src, dst);
    case Kind::F32x4: return append<BoxDown4x4ToF32Job>(p, src, dst);
    case Kind::VU2: return append<BoxDown2x2VUJob>(p, src, dst);
    case Kind::VU4: return append<BoxDown4x4VUJob>(p, src, dst);
  }
  // Reached just for a value outside the enum. Without a default label, compilers can warn when a
  // new Kind has no case.
  return nullptr;
}

// dst is passed by value, but a Mat header shares its pixels: a view handed in is written through,
// and the returned header shows which buffer got the result.
cv::Mat runJob(Kind kind, const cv::Mat& src, bool parallel, cv::Mat dst = cv::Mat()) {
  JobPipeline p;
  appendJob(p, kind, src, dst);
  parallel ? p.runParallel() : p.runSequential();
  return dst;
}

// Takes an entry of kJobs as its parameter and compares sequential runs with reference().
class BoxDownJobs : public ::testing::TestWithParam<JobKind> {};

// Every size up to 9 x 9 (below the mirror's limits too: 1 and 2 rows or
// columns) and two odd larger ones, against the plain formula.
TEST_P(BoxDownJobs, EqualThePlainFormulaWithMirroredEdges) {
  const JobKind& job = GetParam();
  // cv::Size is width, then height. 62 divides by 2 but not by 4, so its columns need mirroring
  // for the factor-4 jobs alone; the other three lengths are odd and need it for both factors.
  std::vector<cv::Size> sizes = {{37, 23}, {62, 41}};
  for (int r = 1; r <= 9; ++r)
    for (int c = 1; c <= 9; ++c) sizes.emplace_back(c, r);
  for (const cv::Size& s : sizes) {
    // Heights in the small grid stay below 11, so 11 * width + height gives each size there its
    // own seed.
    const cv::Mat src = randomMat(s.height, s.width, job.srcType, 11 * s.width + s.height);
    EXPECT_TRUE(sameBytes(runJob(job.kind, src, false), reference(src, job)))
        << job.name << " " << s.width << "x" << s.height;
  }
}

// A view into a larger frame reads with the frame's stride, and a dst view of
// exactly the output size is written in place with its padding untouched.
TEST_P(BoxDownJobs, RespectStridesOfSourceAndOutputViews) {
  const JobKind& job = GetParam();
  const cv::Mat frame = randomMat(60, 80, job.srcType, 5);
  const cv::Mat src = frame(cv::Rect(3, 2, 45, 31));
  // The clone packs the rows together, so the expected image comes from a source without the
  // frame's stride.
  const cv::Mat expected = reference(src.clone(), job);
  // Leaves a border around the view: 4 columns on the left and 5 on the right, 3 rows above and 3
  // below. The constant fill makes stray writes visible.
  cv::Mat canvas(expected.rows + 6, expected.cols + 9, expected.type(), cv::Scalar::all(77));
  const cv::Mat before = canvas.clone();
  cv::Mat view = canvas(cv::Rect(4, 3, expected.cols, expected.rows));
  const cv::Mat out = runJob(job.kind, src, false, view);
  // Equal pointers show that the job kept the view's buffer; a newly allocated one could hold the
  // right pixels and leave the canvas unwritten.
  EXPECT_EQ(out.data, view.data);
  EXPECT_TRUE(sameBytes(out, expected));
  expectWrittenOnlyInside(canvas, before, cv::Rect(4, 3, expected.cols, expected.rows), expected);
}

TEST_P(BoxDownJobs, OutputSharingTheSourceGetsANewBuffer) {
  const JobKind& job = GetParam();
  cv::Mat m = randomMat(21, 30, job.srcType, 8);
  // Shares the source buffer and so keeps it alive after m moves on. Without this header the
  // memory could be freed and handed out again at the same address, and the pointer comparison
  // would mean nothing.
  const cv::Mat old = m;
  const cv::Mat oldCopy = m.clone();
  JobPipeline p;
  appendJob(p, job.kind, m, m);
  // The pipeline has not run yet, so this also fixes the moment: the new buffer is assigned while
  // the job is appended.
  EXPECT_NE(m.data, old.data);
  p.runSequential();
  EXPECT_TRUE(sameBytes(m, reference(oldCopy, job)));
  EXPECT_TRUE(sameBytes(old, oldCopy));
}

TEST_P(BoxDownJobs, OutputOfAnotherSizeOrTypeIsCreated) {
  const JobKind& job = GetParam();
  const cv::Mat src = randomMat(17, 19, job.srcType, 9);
  const cv::Mat expected = reference(src, job);
  // The first start has the right type but too few pixels, the second the right size but a 16-bit
  // type that none of the jobs produce. The result has to match in both cases, whatever dst held.
  for (const cv::Mat& start : {cv::Mat(3, 3, expected.type()), cv::Mat(expected.size(), CV_16UC1)}) {
    cv::Mat dst = start;
    EXPECT_TRUE(sameBytes(runJob(job.kind, src, false, dst), expected));
  }
}

// The table's names become part of the test names, so they must be unique and use just letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Resize, BoxDownJobs, ::testing::ValuesIn(kJobs),
                         [](const auto& info) { return std::string(info.param.name); });

class ParallelBoxDown : public ::testing::TestWithParam<JobKind> {};

// Runs one pipeline twice without appending again, so it also checks that a job can be repeated.
// The sequential result is compared with the formula first, which makes it a sound baseline for
// the pool runs.
TEST_P(ParallelBoxDown, PoolRunsEqualTheSequentialRunAndEachOther) {
  const JobKind& job = GetParam();
  const cv::Mat src = randomMat(301, 257, job.srcType, 21);
  const cv::Mat sequential = runJob(job.kind, src, false);
  EXPECT_TRUE(sameBytes(sequential, reference(src, job)));
  cv::Mat dst;
  JobPipeline p;
  appendJob(p, job.kind, src, dst);
  for (int run = 0; run < 2; ++run) {
    // Clears the previous result; otherwise a second run that wrote nothing would still pass. dst
    // already has its buffer from the append.
    dst.setTo(cv::Scalar::all(0));
    p.runParallel();
    EXPECT_TRUE(sameBytes(dst, sequential)) << "run " << run;
  }
}

// With an empty prefix the full test name starts with ParallelBoxDown rather than with a prefix
// and a slash.
INSTANTIATE_TEST_SUITE_P(, ParallelBoxDown, ::testing::ValuesIn(kJobs),
                         [](const auto& info) { return std::string(info.param.name); });

// 128 and 96 divide by both 2 and 4, so no block reaches the mirrored edge, where the jobs and
// OpenCV need not agree.
TEST(BoxDownFloat, EqualsOpenCvAreaOnExactMultiples) {
  const cv::Mat src = randomMat(96, 128, CV_8UC1, 3);
  cv::Mat srcF;
  // OpenCV has to average in float: on the 8-bit source it would round the mean to an integer.
  src.convertTo(srcF, CV_32F);
  for (const JobKind& job : {kJobs[2], kJobs[3]}) {
    cv::Mat expected;
    cv::resize(srcF, expected, cv::Size(src.cols / job.factor, src.rows / job.factor), 0, 0, cv::INTER_AREA);
    EXPECT_TRUE(sameBytes(runJob(job.kind, src, false), expected)) << job.name;
  }
}

// With 1001 rows, output row 500 covers source rows 1000 and 1001. Row 1001 mirrors to 2 * 1000 -
// 1001 = 999. The even width of 24 keeps column mirroring out of the check.
TEST(BoxDownLuma, LastRowOf1001RowsAveragesRows1000And999) {
  const cv::Mat src = randomMat(1001, 24, CV_8UC1, 4);
  cv::Mat dst;
  runBoxDown2x2(src, dst);
  // Stops the test on a wrong size, since the loop below would otherwise index outside dst.
  ASSERT_EQ(dst.size(), cv::Size(12, 501));
  for (int j = 0; j < 12; ++j) {
    const uint8_t* a = src.ptr<uint8_t>(1000);
    const uint8_t* b = src.ptr<uint8_t>(999);
    EXPECT_EQ(dst.at<uint8_t>(500, j),
              (((a[2 * j] + a[2 * j + 1]) >> 1) + ((b[2 * j] + b[2 * j + 1]) >> 1) + 1) >> 1);
  }
}

// ---- resizeFast ----

cv::Mat resized(const cv::Mat& src, cv::Size dsize, int interpolation) {
  cv::Mat out;
  cv::resize(src, out, dsize, 0, 0, interpolation);
  return out;
}

// One call of resizeFast with what it should yield. A ddepth of -1 keeps the source depth, and a
// null `expected` limits the check to the sizes.
struct PathCase {
  const char* what;
  cv::Size srcSize;
  int srcType;
  cv::Size dsize;  // empty: from fx, fy
  double fx, fy;
  int interpolation;
  int ddepth;
  cv::Size expectedSize;
  cv::Mat (*expected)(const cv::Mat& src, cv::Size dsize);
};

cv::Mat luma4(const cv::Mat& s, cv::Size) { return reference(s, kJobs[1]); }
// Rebuilds a two-pass path: the whole source is shrunk by the fixed factor first, and OpenCV's
// area filter takes the intermediate image to the final size.
cv::Mat luma4ThenArea(const cv::Mat& s, cv::Size d) { return resized(reference(s, kJobs[1]), d, cv::INTER_AREA); }
cv::Mat luma2ThenArea(const cv::Mat& s, cv::Size d) { return resized(reference(s, kJobs[0]), d, cv::INTER_AREA); }
cv::Mat area(const cv::Mat& s, cv::Size d) { return resized(s, d, cv::INTER_AREA); }
cv::Mat linear(const cv::Mat& s, cv::Size d) { return resized(s, d, cv::INTER_LINEAR); }
cv::Mat float2(const cv::Mat& s, cv::Size) { return reference(s, kJobs[2]); }
cv::Mat float4ThenArea(const cv::Mat& s, cv::Size d) { return resized(reference(s, kJobs[3]), d, cv::INTER_AREA); }
cv::Mat floatArea(const cv::Mat& s, cv::Size d) {
  cv::Mat f;
  s.convertTo(f, CV_32F);
  return resized(f, d, cv::INTER_AREA);
}
cv::Mat chroma2(const cv::Mat& s, cv::Size) { return reference(s, kJobs[4]); }
cv::Mat chroma4ThenArea(const cv::Mat& s, cv::Size d) { return resized(reference(s, kJobs[5]), d, cv::INTER_AREA); }
// Resizes in double and converts once at the end, so rounding to an integer depth happens a single
// time, after interpolation.
cv::Mat through64F(int ddepth, int interpolation, const cv::Mat& s, cv::Size d) {
  cv::Mat wide, out;
  s.convertTo(wide, CV_64F);
  resized(wide, d, interpolation).convertTo(out, ddepth);
  return out;
}
cv::Mat linearTo16U(const cv::Mat& s, cv::Size d) { return through64F(CV_16U, cv::INTER_LINEAR, s, d); }
cv::Mat areaToF32(const cv::Mat& s, cv::Size d) { return through64F(CV_32F, cv::INTER_AREA, s, d); }
cv::Mat copy(const cv::Mat& s, cv::Size) { return s.clone(); }
cv::Mat toF32(const cv::Mat& s, cv::Size) {
  cv::Mat f;
  s.convertTo(f, CV_32F);
  return f;
}

// The expected sizes round up: 301 * 0.7 = 210.7 gives 211 and 203 * 0.7 = 142.1 gives 143. The
// ratio decides the path for area shrinks: 1000 / 200 = 5 allows factor 4 first, 301 / 120 is
// about 2.5 and allows factor 2, and 1000 / 600 is below 2 and leaves the area filter alone.
const PathCase kPaths[] = {
    {"luma 1000x1000 by 0.25 is one factor-4 job", {1000, 1000}, CV_8UC1, {}, 0.25, 0.25, cv::INTER_AREA, -1, {250, 250}, luma4},
    {"luma 1000x1000 to 200x200 is factor 4 then area", {1000, 1000}, CV_8UC1, {200, 200}, 0, 0, cv::INTER_AREA, -1, {200, 200}, luma4ThenArea},
    {"luma 1000x1000 to 600x600 is area only", {1000, 1000}, CV_8UC1, {600, 600}, 0, 0, cv::INTER_AREA, -1, {600, 600}, area},
    {"luma 301x203 to 120x90 is factor 2 then area", {301, 203}, CV_8UC1, {120, 90}, 0, 0, cv::INTER_AREA, CV_8U, {120, 90}, luma2ThenArea},
    {"luma by 0.5 with fy 0 taking fx", {301, 203}, CV_8UC1, {}, 0.5, 0, cv::INTER_AREA, -1, {151, 102}, nullptr},
    {"float by 0.5 is one factor-2 job", {301, 203}, CV_8UC1, {}, 0.5, 0.5, cv::INTER_AREA, CV_32F, {151, 102}, float2},
    {"float to 60x40 is factor 4 then area", {301, 203}, CV_8UC1, {60, 40}, 0, 0, cv::INTER_AREA, CV_32F, {60, 40}, float4ThenArea},
    {"float by 0.7 is converted then area", {301, 203}, CV_8UC1, {}, 0.7, 0.7, cv::INTER_AREA, CV_32F, {211, 143}, floatArea},
    {"chroma with ddepth -1 by 0.5 is one factor-2 job", {150, 101}, CV_8UC2, {}, 0.5, 0.5, cv::INTER_AREA, -1, {75, 51}, chroma2},
    {"chroma to 30x20 is factor 4 then area", {150, 101}, CV_8UC2, {30, 20}, 0, 0, cv::INTER_AREA, -1, {30, 20}, chroma4ThenArea},
    {"chroma by 0.5 with INTER_LINEAR is general", {150, 101}, CV_8UC2, {}, 0.5, 0.5, cv::INTER_LINEAR, -1, {75, 51}, linear},
    {"luma by 0.5 with INTER_LINEAR is general", {301, 203}, CV_8UC1, {}, 0.5, 0.5, cv::INTER_LINEAR, -1, {151, 102}, linear},
    {"luma growing with area is general", {30, 20}, CV_8UC1, {45, 30}, 0, 0, cv::INTER_AREA, -1, {45, 30}, area},
    {"luma shrinking only in width is general", {30, 20}, CV_8UC1, {15, 20}, 0, 0, cv::INTER_AREA, -1, {15, 20}, area},
    {"luma to 16-bit goes through 64-bit float", {64, 48}, CV_8UC1, {40, 30}, 0, 0, cv::INTER_LINEAR, CV_16U, {40, 30}, linearTo16U},
    {"chroma to float goes through 64-bit float", {64, 48}, CV_8UC2, {16, 12}, 0, 0, cv::INTER_AREA, CV_32F, {16, 12}, areaToF32},
    {"same size and depth is a copy", {64, 48}, CV_8UC1, {64, 48}, 0, 0, cv::INTER_AREA, -1, {64, 48}, copy},
    {"same size in another depth is a conversion", {64, 48}, CV_8UC1, {64, 48}, 0, 0, cv::INTER_AREA, CV_32F, {64, 48}, toF32},
};

void PrintTo(const PathCase& c, std::ostream* os) { *os << c.what; }

class ResizeFastPath : public ::testing::TestWithParam<PathCase> {};

TEST_P(ResizeFastPath, GivesThePathsResultAndWritesTheSize) {
  const PathCase& c = GetParam();
  const cv::Mat src = randomMat(c.srcSize.height, c.srcSize.width, c.srcType, 31);
  // A local copy, because resizeFast writes the computed size back through this argument when it
  // starts out empty.
  cv::Size dsize = c.dsize;
  cv::Mat dst;
  resizeFast(src, dst, dsize, c.fx, c.fy, c.interpolation, c.ddepth);
  EXPECT_EQ(dsize, c.expectedSize);
  EXPECT_EQ(dst.size(), c.expectedSize);
  if (c.expected) {
    EXPECT_TRUE(sameBytes(dst, c.expected(src, c.expectedSize)));
  }
}

// No name generator here: the descriptions contain spaces, which test names can't, so the tests
// are numbered and PrintTo supplies the text.
INSTANTIATE_TEST_SUITE_P(Resize, ResizeFastPath, ::testing::ValuesIn(kPaths));

// A dst of the right size and type keeps its buffer: the exact-factor job
// writes straight into it, a second pass writes its result there.
TEST(ResizeFast, CallerDstOfTheRightSizeIsWrittenInPlace) {
  const cv::Mat src = randomMat(200, 200, CV_8UC1, 32);
  // From 200x200 these are an exact factor 4, an exact factor 2, and a ratio of 5 that needs a
  // second pass after the factor-4 job.
  for (cv::Size d : {cv::Size(50, 50), cv::Size(100, 100), cv::Size(40, 40)}) {
    cv::Mat dst(d, CV_8UC1, cv::Scalar(0));
    const uint8_t* buffer = dst.data;
    cv::Size dsize = d;
    resizeFast(src, dst, dsize, 0, 0, cv::INTER_AREA, -1);
    EXPECT_EQ(dst.data, buffer) << d;
  }
}

TEST(ResizeFast, SrcAsDstTakesTheResultAndLeavesTheOldBufferAlone) {
  for (int type : {CV_8UC1, CV_8UC2}) {
    cv::Mat m = randomMat(80, 60, type, 33);
    const cv::Mat old = m;
    const cv::Mat before = m.clone();
    cv::Size dsize;
    resizeFast(m, m, dsize, 0.5, 0.5, cv::INTER_AREA, -1);
    EXPECT_TRUE(sameBytes(m, reference(before, type == CV_8UC1 ? kJobs[0] : kJobs[4])));
    EXPECT_TRUE(sameBytes(old, before));

    // At equal size and depth nothing needs computing, so passing one Mat as both arguments must
    // keep its buffer, unlike the shrink above.
    cv::Mat same = before.clone();
    const uint8_t* buffer = same.data;
    cv::Size full = same.size();
    resizeFast(same, same, full, 0, 0, cv::INTER_AREA, -1);
    EXPECT_EQ(same.data, buffer);
    EXPECT_TRUE(sameBytes(same, before));
  }
}

// Views in and out for the three box paths: the result lands in the view and
// the frame around it is untouched.
TEST(ResizeFast, ViewsKeepTheirPaddingUntouched) {
  struct Case { int srcType, ddepth; cv::Size dsize; };
  // 23x16 and 12x8 are the 45x31 source divided by 2 and by 4, rounded up. 20x14 is neither, so
  // that case needs a further resize after the box job.
  for (const Case& c : {Case{CV_8UC1, -1, {23, 16}}, Case{CV_8UC1, CV_32F, {12, 8}}, Case{CV_8UC2, -1, {20, 14}}}) {
    const cv::Mat frame = randomMat(70, 90, c.srcType, 34);
    const cv::Mat src = frame(cv::Rect(5, 7, 45, 31));
    cv::Mat expected;
    cv::Size dsize = c.dsize;
    // The expected image comes from resizeFast itself on a packed clone, so this test isolates the
    // effect of strides and leaves the pixel values to the path tests.
    resizeFast(src.clone(), expected, dsize, 0, 0, cv::INTER_AREA, c.ddepth);
    cv::Mat canvas(40, 50, expected.type(), cv::Scalar::all(99));
    const cv::Mat before = canvas.clone();
    const cv::Rect roi(6, 4, dsize.width, dsize.height);
    cv::Mat view = canvas(roi);
    resizeFast(src, view, dsize, 0, 0, cv::INTER_AREA, c.ddepth);
    EXPECT_EQ(view.data, canvas(roi).data);
    EXPECT_TRUE(sameBytes(view, expected));
    expectWrittenOnlyInside(canvas, before, roi, expected);
  }
}

// Sources that reach the shrink jobs below the mirror's limits.
TEST(ResizeFast, TinySourcesShrinkToTheirMean) {
  const cv::Mat luma = (cv::Mat_<uint8_t>(2, 2) << 10, 20, 30, 41);
  cv::Mat out;
  cv::Size dsize(1, 1);
  resizeFast(luma, out, dsize, 0, 0, cv::INTER_AREA, -1);
  EXPECT_EQ(out.at<uint8_t>(0, 0), 25);  // 101 / 4
  // The same `out` changes from 8-bit to float here, so it must be recreated. The float result
  // keeps the fraction that the integer one drops.
  resizeFast(luma, out, dsize, 0, 0, cv::INTER_AREA, CV_32F);
  EXPECT_EQ(out.at<float>(0, 0), 25.25f);

  cv::Mat chroma(2, 2, CV_8UC2);
  const uint8_t vu[] = {10, 100, 20, 110, 30, 120, 40, 131};
  // A newly created Mat is continuous, so the eight interleaved bytes can be copied in one go. The
  // channel means are 100 / 4 = 25 and 461 / 4 = 115 after truncation.
  std::memcpy(chroma.data, vu, sizeof vu);
  resizeFast(chroma, out, dsize, 0, 0, cv::INTER_AREA, -1);
  EXPECT_EQ(out.at<cv::Vec2b>(0, 0), cv::Vec2b(25, 115));

  // Two rows or two columns with a factor-4 shrink, all formats.
  for (const JobKind& job : kJobs) {
    // With two rows and factor 4, the block's rows 2 and 3 mirror to 0 and 1, so both rows count
    // twice.
    for (cv::Size s : {cv::Size(9, 2), cv::Size(2, 9), cv::Size(1, 5), cv::Size(5, 1), cv::Size(2, 2)}) {
      const cv::Mat src = randomMat(s.height, s.width, job.srcType, 35);
      EXPECT_TRUE(sameBytes(runJob(job.kind, src, false), reference(src, job))) << job.name << " " << s;
    }
  }
}

TEST(ResizeFast, EmptySizeWithNonPositiveOrNanFactorLeavesDstAlone) {
  const cv::Mat src = randomMat(40, 30, CV_8UC1, 36);
  for (double fx : {0.0, -0.5, std::nan("")}) {
    cv::Mat dst = randomMat(5, 7, CV_8UC1, 37);
    // The header remembers the buffer's address and the clone its contents, so both a reallocation
    // and a write in place would show.
    const cv::Mat header = dst, before = dst.clone();
    // A width of zero makes the size empty although the height is set, and the 12 must survive.
    cv::Size dsize(0, 12);
    resizeFast(src, dst, dsize, fx, 0.5, cv::INTER_AREA, -1);
    EXPECT_EQ(dsize, cv::Size(0, 12));
    EXPECT_EQ(dst.data, header.data);
    EXPECT_TRUE(sameBytes(dst, before));
  }
}

// A size that is no number or does not fit an int is never converted: dst and
// dsize stay as they were.
TEST(ResizeFast, NanOrOverflowingSizeLeavesDstAlone) {
  const cv::Mat src = randomMat(40, 30, CV_8UC1, 38);
  const double nan = std::nan(""), inf = std::numeric_limits<double>::infinity();
  // The source is 30 wide and 40 high, so 1e12 asks for 3e13 or 4e13 pixels, far outside int. The
  // last pair is negative and out of range as well.
  const std::pair<double, double> factors[] = {{0.5, nan}, {1e12, 0.5}, {0.5, 1e12}, {inf, 0.5}, {0.5, -1e12}};
  for (const auto& [fx, fy] : factors) {
    cv::Mat dst = randomMat(5, 7, CV_8UC1, 39);
    const cv::Mat header = dst, before = dst.clone();
    cv::Size dsize;
    resizeFast(src, dst, dsize, fx, fy, cv::INTER_AREA, -1);
    EXPECT_EQ(dsize, cv::Size()) << fx << " " << fy;
    EXPECT_EQ(dst.data, header.data);
    EXPECT_TRUE(sameBytes(dst, before));
  }
}

class ResizeFastDeath : public test::DeathTestFixture {};

// 40 * -0.5 = -20 does fit an int, so unlike the out-of-range factors this size gets as far as
// OpenCV, whose error ends the process.
TEST_F(ResizeFastDeath, NegativeFyEndsTheProcessThroughOpenCv) {
  const cv::Mat src = randomMat(40, 30, CV_8UC1, 40);
  // The block runs in a child process, and the pattern is matched against what that child wrote to
  // stderr before it died.
  EXPECT_DEATH(
      {
        cv::Mat dst;
        cv::Size dsize;
        resizeFast(src, dst, dsize, 0.5, -0.5, cv::INTER_AREA, -1);
      },
      "F/zr: .*OpenCV Error");
}

class ParallelResizeFast : public ::testing::Test {};

TEST_F(ParallelResizeFast, PoolPathsGiveTheSameBytesEveryRun) {
  // The reference member refers to an element of kJobs, which lives as long as the program.
  struct Case { int srcType, ddepth; double f; const JobKind& job; };
  for (const Case& c : {Case{CV_8UC1, CV_32F, 0.5, kJobs[2]}, Case{CV_8UC1, CV_32F, 0.25, kJobs[3]},
                        Case{CV_8UC2, -1, 0.5, kJobs[4]}, Case{CV_8UC2, -1, 0.25, kJobs[5]}}) {
    const cv::Mat src = randomMat(333, 251, c.srcType, 41);
    // Factors 0.5 and 0.25 are exact, so resizeFast should give the bytes of the single job, here
    // run sequentially.
    const cv::Mat expected = runJob(c.job.kind, src, false);
    for (int run = 0; run < 2; ++run) {
      cv::Mat dst;
      cv::Size dsize;
      resizeFast(src, dst, dsize, c.f, c.f, cv::INTER_AREA, c.ddepth);
      EXPECT_TRUE(sameBytes(dst, expected)) << c.job.name << " run " << run;
    }
  }
}

}  // namespace
}  // namespace zr
