// The tone mix, temporal weight and in-place smoothing jobs against plain
// whole-image references, over several frames and down to tiny levels.
#include "brightening/weight_jobs.h"

#include <gtest/gtest.h>

#include "reference.h"
#include "support/test_util.h"

namespace zr {
namespace {

using test::kKernel3;
using test::kKernel5;
using test::smooth5Ref;
using test::smoothInPlaceRef;
using test::weightsRef;

// Runs each job through a JobPipeline and requires its output to equal a plain reference exactly.
// A job is built once and often run several times, so the tests also cover what it carries from
// one run to the next and whether it follows inputs edited in place in their shared buffers. The
// last test leaves the pipeline out and compares the vector and scalar forms of one row function.
void expectSame(const cv::Mat& a, const cv::Mat& b) {
  // cv::norm raises an error on matrices of different size or type, so these checks have to return
  // first.
  ASSERT_EQ(a.size(), b.size());
  ASSERT_EQ(a.type(), b.type());
  EXPECT_EQ(cv::norm(a, b, cv::NORM_INF), 0);
}

SharedTable randomCurve(uint32_t seed) {
  auto t = std::make_shared<ByteTable>();
  const auto bytes = test::randomBytes(256, seed);
  std::copy(bytes.begin(), bytes.end(), t->begin());
  std::sort(t->begin(), t->end());  // rising, like the engine's curves
  return t;
}

TEST(WeightJobs, ToneMixUsesTheTablesOfEachFrame) {
  const cv::Mat level = test::randomMat(37, 45, CV_8UC1, 1);
  const cv::Mat toneMap = test::randomMat(37, 45, CV_8UC1, 2);
  SharedTable a = randomCurve(3), b = randomCurve(4), w = randomCurve(5);
  cv::Mat out;
  JobPipeline pipeline;
  pipeline.appendOwned<ToneMixJob>(level, a, b, w, toneMap, out);
  pipeline.runSequential();
  expectSame(out, test::toneMixRef(level, a->data(), b->data(), w->data(), toneMap));
  *a = *randomCurve(6);  // the tables change: the next run follows them
  // The table was overwritten through the pointer, not replaced, so the job's shared table has the
  // new contents. This run also uses the pool, where the first ran on the calling thread.
  pipeline.runParallel();
  expectSame(out, test::toneMixRef(level, a->data(), b->data(), w->data(), toneMap));
}

TEST(WeightJobs, ToneMixWritesANewBufferOverItsOwnSource) {
  cv::Mat level = test::randomMat(8, 8, CV_8UC1, 1);
  // Copies the header only: it keeps the source pixels alive and their address known once level is
  // given another buffer. The check needs no run, because the output is allocated while the job is
  // being appended.
  const cv::Mat original = level;
  SharedTable t = randomCurve(3);
  JobPipeline pipeline;
  pipeline.appendOwned<ToneMixJob>(level, t, t, t, original, level);
  EXPECT_NE(level.data, original.data);
}

class TemporalWeightSizes : public testing::TestWithParam<cv::Size> {};

TEST_P(TemporalWeightSizes, ChangeSincePreviousFrameThroughTheCurve) {
  const cv::Size size = GetParam();
  cv::Mat level = test::randomMat(size.height, size.width, CV_8UC1, 11);
  const cv::Mat curveTable = test::randomMat(1, 256, CV_8UC1, 12);
  const cv::Mat blendMap = test::randomMat(size.height, size.width, CV_8UC1, 13);
  cv::Mat out;
  JobPipeline pipeline;
  pipeline.appendOwned<TemporalWeightJob>(level, kKernel5, curveTable, blendMap, out);

  // The first frame is measured against zero. Sixteen bits are needed because smoothed values are
  // four times the level, up to 1020. Frame 1 repeats the input, so its change is 0 and the weight
  // comes from curve entry 0; frame 2 brings new pixels.
  cv::Mat previous = cv::Mat::zeros(size, CV_16UC1);
  for (uint32_t frame = 0; frame < 3; ++frame) {
    if (frame == 2) {
      test::randomMat(size.height, size.width, CV_8UC1, 14).copyTo(level);  // same buffer
    }
    pipeline.runSequential();
    const cv::Mat smoothed = smooth5Ref(level);
    expectSame(out, weightsRef(smoothed, previous, curveTable, blendMap));
    previous = smoothed;
  }
}

// Sizes are width by height. They go down to a single pixel, where the smoothing neighbourhood
// lies outside the image on every side.
INSTANTIATE_TEST_SUITE_P(Levels, TemporalWeightSizes,
                         testing::Values(cv::Size(63, 47), cv::Size(16, 12), cv::Size(5, 3),
                                         cv::Size(3, 2), cv::Size(2, 1), cv::Size(1, 1),
                                         cv::Size(1, 7), cv::Size(4, 4)));

TEST(WeightJobs, FirstFrameMeasuresFourTimesTheSmoothedValue) {
  // A flat level v: smoothed 4v, saturated at 255; identity curve, blend map 255.
  for (int v : {3, 40, 63, 64, 200}) {
    cv::Mat level(12, 16, CV_8UC1, cv::Scalar(v)), out;
    cv::Mat identity(1, 256, CV_8UC1);
    for (int i = 0; i < 256; ++i) identity.at<uint8_t>(i) = static_cast<uint8_t>(i);
    const cv::Mat blendMap(12, 16, CV_8UC1, cv::Scalar(255));
    // A new job for each v, so that its first run has no earlier frame to compare with.
    JobPipeline pipeline;
    pipeline.appendOwned<TemporalWeightJob>(level, kKernel5, identity, blendMap, out);
    pipeline.runSequential();
    // 63 and 64 lie on either side of the saturation: 252 gives (252 * 255) >> 8 = 251, while 256
    // is cut to 255 and gives 254, as 200 does.
    const int change = std::min(4 * v, 255);
    EXPECT_EQ(out.at<uint8_t>(5, 7), (change * 255) >> 8) << v;
    pipeline.runSequential();  // the same frame again: no change
    EXPECT_EQ(cv::countNonZero(out), 0) << v;
  }
}

TEST(WeightJobs, SmoothInPlaceInRowOrder) {
  for (const cv::Size size : {cv::Size(45, 37), cv::Size(9, 2), cv::Size(1, 1), cv::Size(2, 5),
                              cv::Size(7, 1)}) {
    const cv::Mat original = test::randomMat(size.height, size.width, CV_8UC1, 21);
    // The job overwrites its input, so the reference needs an untouched copy.
    cv::Mat plane = original.clone();
    JobPipeline pipeline;
    pipeline.appendOwned<SmoothInPlaceJob>(plane, kKernel3);
    pipeline.runSequential();
    expectSame(plane, smoothInPlaceRef(original));
  }
}

TEST(WeightJobs, SmoothingSpreadsABrightRowFurtherDown) {
  cv::Mat plane = cv::Mat::zeros(9, 8, CV_8UC1);
  plane.row(4).setTo(255);
  JobPipeline pipeline;
  pipeline.appendOwned<SmoothInPlaceJob>(plane, kKernel3);
  pipeline.runSequential();
  // Each row is smoothed after the one above it has been overwritten, so brightness is carried
  // downwards from row to row, while the rows above row 4 were finished before it could spread
  // that far.
  EXPECT_GT(plane.at<uint8_t>(6, 3), plane.at<uint8_t>(2, 3));
}

TEST(WeightJobs, ChangeRowVectorAndScalarAgree) {
  for (uint32_t n : {0u, 1u, 7u, 8u, 9u, 31u, 100u}) {
    // Two copies of the previous row, because each call replaces its own with the current values.
    std::vector<uint16_t> cur(n), prevA(n), prevB(n);
    const auto r = test::randomBytes(4 * n + 4, n);
    for (uint32_t i = 0; i < n; ++i) {
      // Builds ten-bit values, 0..1023, which cover the range of a smoothed level. The row lengths
      // around 8 and the length 0 exercise short tails and an empty row.
      cur[i] = static_cast<uint16_t>((r[4 * i] << 2) | (r[4 * i + 1] & 3));
      prevA[i] = prevB[i] = static_cast<uint16_t>((r[4 * i + 2] << 2) | (r[4 * i + 3] & 3));
    }
    std::vector<uint8_t> a(n), b(n);
    changeRowU16(cur.data(), n, prevA.data(), a.data());
    changeRowU16Scalar(cur.data(), n, prevB.data(), b.data());
    EXPECT_EQ(a, b) << n;
    EXPECT_EQ(prevA, cur) << n;
  }
}

}  // namespace
}  // namespace zr
