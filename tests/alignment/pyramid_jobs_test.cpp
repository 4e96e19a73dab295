#include "alignment/pyramid_jobs.h"

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include "common/resample_rows.h"
#include "support/motion_scene.h"
#include "support/test_util.h"

namespace zr {
namespace {

using test::sameBytes;

// (rows / f) x (cols / f) from the scalar row kernels, one output row at a time.
cv::Mat plainShrink(const cv::Mat& src, int f) {
  cv::Mat out(src.rows / f, src.cols / f, CV_8UC1);
  for (int i = 0; i < out.rows; ++i) {
    const uint8_t* r = src.ptr<uint8_t>(f * i);
    const size_t step = src.step;
    if (f == 2) {
      boxDown2x2RowU8Scalar(r, r + step, src.cols, out.ptr<uint8_t>(i), out.cols);
    } else {
      boxDown4x4RowU8Scalar(r, r + step, r + 2 * step, r + 3 * step, src.cols, out.ptr<uint8_t>(i), out.cols);
    }
  }
  return out;
}

// Histogram equalisation written out in exact arithmetic: entry v is
// 255 * (pixels up to v) / N, truncated for entry 0 and rounded for the others.
// Where that value lies within 1e-3 of the rounding point, the tables'
// single-precision sums may fall either side, and one step either way passes.
void expectEqualizationTable(const cv::Mat& image, const cv::Mat& lut, const std::string& what) {
  ASSERT_EQ(lut.size(), cv::Size(256, 1)) << what;
  ASSERT_EQ(lut.type(), CV_8UC1) << what;
  std::vector<int64_t> histogram(256, 0);
  for (int y = 0; y < image.rows; ++y)
    for (int x = 0; x < image.cols; ++x) ++histogram[image.ptr<uint8_t>(y)[x]];
  const double n = static_cast<double>(image.total());
  int64_t cumulative = 0;
  for (int v = 0; v < 256; ++v) {
    cumulative += histogram[v];
    const double exact = 255.0 * static_cast<double>(cumulative) / n;
    const double rounded = v == 0 ? exact : exact + 0.5;
    const double expected = std::floor(rounded);
    const bool nearTie = std::abs(rounded - std::round(rounded)) < 1e-3;
    const int got = lut.ptr<uint8_t>()[v];
    if (nearTie) {
      EXPECT_LE(std::abs(got - expected), 1) << what << " entry " << v;
    } else {
      EXPECT_EQ(got, expected) << what << " entry " << v;
    }
  }
}

cv::Mat tableOf(const cv::Mat& image) {
  cv::Mat lut;
  LevelHistogramJob job(image, lut);
  JobPipeline pipeline;
  pipeline.addBorrowed(&job);
  pipeline.runSequential();
  return lut;
}

TEST(EqualizationTable, EntryZeroIsTruncatedNotRounded) {
  // Value 0 is 0.6 % of the pixels: 255 x 0.006 = 1.53 gives 1.
  cv::Mat image(25, 40, CV_8UC1, cv::Scalar(200));
  image.ptr<uint8_t>(3)[0] = 0;
  image.ptr<uint8_t>(7)[9] = 0;
  image.ptr<uint8_t>(7)[10] = 0;
  image.ptr<uint8_t>(12)[33] = 0;
  image.ptr<uint8_t>(20)[1] = 0;
  image.ptr<uint8_t>(24)[39] = 0;
  const cv::Mat lut = tableOf(image);
  EXPECT_EQ(lut.ptr<uint8_t>()[0], 1);
  EXPECT_EQ(lut.ptr<uint8_t>()[199], 2);  // 1.53, rounded
  EXPECT_EQ(lut.ptr<uint8_t>()[200], 255);
  EXPECT_EQ(lut.ptr<uint8_t>()[255], 255);
}

TEST(EqualizationTable, MatchesExactHistogramEqualisation) {
  cv::Mat twoLevels(48, 64, CV_8UC1, cv::Scalar(10));
  twoLevels(cv::Rect(0, 0, 64, 12)).setTo(250);
  const std::vector<std::pair<std::string, cv::Mat>> images = {
      {"random", test::randomMat(77, 91, CV_8UC1, 4)},
      {"scene", test::texturedScene(cv::Size(320, 240), 9)},
      {"constant", cv::Mat(30, 50, CV_8UC1, cv::Scalar(0))},
      {"two levels", twoLevels},
      {"one row", test::randomMat(1, 300, CV_8UC1, 5)},
  };
  for (const auto& [name, image] : images) expectEqualizationTable(image, tableOf(image), name);
}

TEST(EqualizationTable, TableOfTheRightShapeIsWrittenInPlace) {
  const cv::Mat image = test::randomMat(40, 30, CV_8UC1, 6);
  cv::Mat lut(1, 256, CV_8UC1, cv::Scalar(1));
  const uchar* data = lut.data;
  {
    LevelHistogramJob job(image, lut);
    JobPipeline pipeline;
    pipeline.addBorrowed(&job);
    pipeline.runSequential();
  }
  EXPECT_EQ(lut.data, data);
  expectEqualizationTable(image, lut, "in place");
}

// Level 0 made by the given first job, then runPyramidJobs.
enum class First { Histogram, Down2x2, Down4x4 };

struct PyramidCase {
  const char* name;
  First first;
  cv::Size size;
};

void PrintTo(const PyramidCase& c, std::ostream* os) { *os << c.name; }

struct Pyramids {
  std::vector<cv::Mat> ref = std::vector<cv::Mat>(4), cur = std::vector<cv::Mat>(4), tables = std::vector<cv::Mat>(4);
};

// Level 0 by the given first job, then levels 1 to 3: by runPyramidJobs on the
// pool, or by the same chain of jobs run in order on this thread.
Pyramids buildPyramids(First first, const cv::Mat& ref, const cv::Mat& cur, bool parallel = true) {
  Pyramids p;
  std::unique_ptr<PipelineJob> job;
  if (first == First::Histogram) {
    p.ref[0] = ref;
    p.cur[0] = cur;
    job = std::make_unique<LevelHistogramJob>(ref, p.tables[0]);
  } else if (first == First::Down2x2) {
    job = std::make_unique<PyramidDown2x2Job>(nullptr, ref, cur, p.ref[0], p.cur[0], p.tables[0]);
  } else {
    job = std::make_unique<PyramidDown4x4Job>(nullptr, ref, cur, p.ref[0], p.cur[0], p.tables[0]);
  }
  if (parallel) {
    runPyramidJobs(job.get(), p.ref, p.cur, p.tables);
    return p;
  }
  PyramidDown2x2Job level1(job.get(), p.ref[0], p.cur[0], p.ref[1], p.cur[1], p.tables[1]);
  PyramidDown4x4Job level2(&level1, p.ref[0], p.cur[0], p.ref[2], p.cur[2], p.tables[2]);
  PyramidDown4x4Job level3(&level2, p.ref[1], p.cur[1], p.ref[3], p.cur[3], p.tables[3]);
  JobPipeline pipeline;
  pipeline.addBorrowed(job.get());
  pipeline.addBorrowed(&level1);
  pipeline.addBorrowed(&level2);
  pipeline.addBorrowed(&level3);
  pipeline.runSequential();
  return p;
}

class ParallelPyramidJobs : public test::OpenCvOnCallingThread<::testing::TestWithParam<PyramidCase>> {};

// Every level of both frames equals the plain shrinks, and every table the
// exact equalisation of its reference level, with the pool doing the work;
// the same jobs run in order give the same bytes.
TEST_P(ParallelPyramidJobs, LevelsAndTablesMatchPlainShrinksAndEqualisation) {
  const PyramidCase& c = GetParam();
  const cv::Mat ref = test::texturedScene(c.size, 1);
  const cv::Mat cur = test::texturedScene(c.size, 2);
  const Pyramids p = buildPyramids(c.first, ref, cur);

  const int s = c.first == First::Histogram ? 1 : c.first == First::Down2x2 ? 2 : 4;
  for (const auto& [frame, pyramid] : {std::pair(ref, p.ref), std::pair(cur, p.cur)}) {
    const cv::Mat level0 = s == 1 ? frame : plainShrink(frame, s);
    const cv::Mat level1 = plainShrink(level0, 2);
    const std::vector<cv::Mat> expected = {level0, level1, plainShrink(level0, 4), plainShrink(level1, 4)};
    for (int k = 0; k < 4; ++k) EXPECT_TRUE(sameBytes(pyramid[k], expected[k])) << "level " << k;
  }
  if (s == 1) {
    EXPECT_EQ(p.ref[0].data, ref.data);
  }
  for (int k = 0; k < 4; ++k) expectEqualizationTable(p.ref[k], p.tables[k], "table " + std::to_string(k));

  const Pyramids sequential = buildPyramids(c.first, ref, cur, false);
  for (int k = 0; k < 4; ++k) {
    EXPECT_TRUE(sameBytes(p.ref[k], sequential.ref[k])) << "level " << k;
    EXPECT_TRUE(sameBytes(p.cur[k], sequential.cur[k])) << "level " << k;
    EXPECT_TRUE(sameBytes(p.tables[k], sequential.tables[k])) << "table " << k;
  }
}

INSTANTIATE_TEST_SUITE_P(, ParallelPyramidJobs,
                         ::testing::Values(PyramidCase{"Frame300x217", First::Histogram, {300, 217}},
                                           PyramidCase{"Down2x2Of643x487", First::Down2x2, {643, 487}},
                                           PyramidCase{"Down4x4Of1285x967", First::Down4x4, {1285, 967}},
                                           PyramidCase{"Down2x2Of17x16", First::Down2x2, {17, 16}}),
                         [](const auto& info) { return std::string(info.param.name); });

using ParallelPyramidLevels = test::OpenCvOnCallingThread<>;

// The 4x4 level of an exact multiple is the truncated mean of each block, which
// OpenCV's area resize of the float picture gives exactly.
TEST_F(ParallelPyramidLevels, FourByFourLevelIsTheTruncatedBlockMean) {
  const cv::Mat ref = test::texturedScene(cv::Size(640, 480), 3);
  const Pyramids p = buildPyramids(First::Histogram, ref, ref);
  cv::Mat refF, mean;
  ref.convertTo(refF, CV_32F);
  cv::resize(refF, mean, cv::Size(160, 120), 0, 0, cv::INTER_AREA);
  cv::Mat expected(mean.size(), CV_8UC1);
  for (int y = 0; y < mean.rows; ++y)
    for (int x = 0; x < mean.cols; ++x) expected.at<uint8_t>(y, x) = static_cast<uint8_t>(std::floor(mean.at<float>(y, x)));
  EXPECT_TRUE(sameBytes(p.ref[2], expected));
}

TEST_F(ParallelPyramidLevels, OutputsOfTheRightSizeAreReused) {
  const cv::Mat ref = test::texturedScene(cv::Size(200, 120), 4);
  Pyramids p;
  p.ref[0] = ref;
  p.cur[0] = ref;
  p.ref[1].create(60, 100, CV_8UC1);
  p.cur[2].create(30, 50, CV_8UC1);
  p.ref[3].create(7, 7, CV_8UC1);  // wrong size: created again
  const uchar* ref1 = p.ref[1].data;
  const uchar* cur2 = p.cur[2].data;
  LevelHistogramJob first(ref, p.tables[0]);
  runPyramidJobs(&first, p.ref, p.cur, p.tables);
  EXPECT_EQ(p.ref[1].data, ref1);
  EXPECT_EQ(p.cur[2].data, cur2);
  EXPECT_EQ(p.ref[3].size(), cv::Size(25, 15));
  EXPECT_TRUE(sameBytes(p.ref[1], plainShrink(ref, 2)));
  EXPECT_TRUE(sameBytes(p.cur[2], plainShrink(ref, 4)));
}

}  // namespace
}  // namespace zr
