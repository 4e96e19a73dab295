// The pyramid and resampling jobs against plain whole-image references, from
// ordinary sizes down to planes of one row or column.
#include "brightening/resample_jobs.h"

#include <gtest/gtest.h>

#include "reference.h"
#include "support/test_util.h"

namespace zr {
namespace {

using test::mirrorIndex;

int ceilDiv(int a, int b) { return (a + b - 1) / b; }
uint8_t avg(int a, int b) { return static_cast<uint8_t>((a + b) >> 1); }

// Pairs of a row averaged; a missing right value is the one before its partner.
std::vector<uint8_t> pairAverage(const std::vector<uint8_t>& in, int n) {
  std::vector<uint8_t> out(n);
  for (int j = 0; j < n; ++j) out[j] = avg(in[2 * j], in[mirrorIndex(2 * j + 1, in.size())]);
  return out;
}

cv::Mat decimateAverageRef(const cv::Mat& s) {
  const int n4 = ceilDiv(s.cols, 4);
  cv::Mat out(ceilDiv(s.rows, 8), ceilDiv(s.cols, 8), CV_8UC1);
  for (int i = 0; i < out.rows; ++i) {
    int b = 8 * i + 4 < s.rows ? 8 * i + 4 : 8 * i - 4;
    b = std::clamp(b, 0, s.rows - 1);
    std::vector<uint8_t> a(n4);
    for (int x = 0; x < n4; ++x) a[x] = avg(s.at<uint8_t>(8 * i, 4 * x), s.at<uint8_t>(b, 4 * x));
    const auto row = pairAverage(a, out.cols);
    std::copy(row.begin(), row.end(), out.ptr<uint8_t>(i));
  }
  return out;
}

cv::Mat decimateRef(const cv::Mat& s, int f) {
  cv::Mat out(ceilDiv(s.rows, f), ceilDiv(s.cols, f), CV_8UC1);
  for (int i = 0; i < out.rows; ++i)
    for (int j = 0; j < out.cols; ++j) out.at<uint8_t>(i, j) = s.at<uint8_t>(f * i, f * j);
  return out;
}

cv::Mat halveRef(const cv::Mat& s) {
  cv::Mat out(ceilDiv(s.rows, 2), ceilDiv(s.cols, 2), CV_8UC1);
  for (int i = 0; i < out.rows; ++i) {
    std::vector<uint8_t> a(s.cols);
    for (int x = 0; x < s.cols; ++x)
      a[x] = avg(s.at<uint8_t>(2 * i, x), s.at<uint8_t>(mirrorIndex(2 * i + 1, s.rows), x));
    const auto row = pairAverage(a, out.cols);
    std::copy(row.begin(), row.end(), out.ptr<uint8_t>(i));
  }
  return out;
}

std::vector<uint8_t> upsample(const uint8_t* in, int n) {
  const int m = ceilDiv(n, 2);
  std::vector<uint8_t> out(n);
  for (int x = 0; x < n; ++x) {
    out[x] = x % 2 == 0 ? in[x / 2] : avg(in[x / 2], in[mirrorIndex(x / 2 + 1, m)]);
  }
  return out;
}

cv::Mat upscaleRef(const cv::Mat& s, cv::Size target) {
  cv::Mat out(target, CV_8UC1);
  for (int y = 0; y < target.height; ++y) {
    std::vector<uint8_t> a(s.cols);
    for (int x = 0; x < s.cols; ++x) {
      a[x] = y % 2 == 0 ? s.at<uint8_t>(y / 2, x)
                        : avg(s.at<uint8_t>(y / 2, x), s.at<uint8_t>(mirrorIndex(y / 2 + 1, s.rows), x));
    }
    const auto row = upsample(a.data(), target.width);
    std::copy(row.begin(), row.end(), out.ptr<uint8_t>(y));
  }
  return out;
}

// Runs one job in a pipeline of its own, on the pool or on this thread.
template <class Job, class... Args>
void run(bool parallel, Args&&... args) {
  JobPipeline pipeline;
  pipeline.appendOwned<Job>(std::forward<Args>(args)...);
  if (parallel) {
    pipeline.runParallel();
  } else {
    pipeline.runSequential();
  }
}

void expectSame(const cv::Mat& a, const cv::Mat& b) {
  ASSERT_EQ(a.size(), b.size());
  EXPECT_EQ(cv::norm(a, b, cv::NORM_INF), 0);
}

const cv::Size kSizes[] = {{45, 37}, {64, 64}, {17, 8}, {33, 12}, {4, 4}, {1, 3},
                           {3, 5},   {1, 1},   {9, 1},  {1, 9},   {2, 2}, {5, 4}};

TEST(ResampleJobs, DecimateAverageAndDecimate) {
  for (const cv::Size size : kSizes) {
    for (bool parallel : {false, true}) {
      auto src = std::make_shared<cv::Mat>(test::randomMat(size.height, size.width, CV_8UC1, 5));
      cv::Mat a, d;
      const uint32_t factor = 8;
      run<DecimateAverageJob>(parallel, src, a);
      expectSame(a, decimateAverageRef(*src));
      run<DecimateJob>(parallel, src, factor, d);
      expectSame(d, decimateRef(*src, 8));
    }
  }
}

TEST(ResampleJobs, DecimatingJobsFollowTheSharedInput) {
  auto src = std::make_shared<cv::Mat>(test::randomMat(40, 48, CV_8UC1, 1));
  cv::Mat out;
  JobPipeline pipeline;
  pipeline.appendOwned<DecimateAverageJob>(src, out);
  const cv::Mat next = test::randomMat(40, 48, CV_8UC1, 2);
  *src = next;  // a new header, as the engine assigns every frame
  pipeline.runSequential();
  expectSame(out, decimateAverageRef(next));
}

TEST(ResampleJobs, Halve) {
  for (const cv::Size size : kSizes) {
    for (bool parallel : {false, true}) {
      const cv::Mat src = test::randomMat(size.height, size.width, CV_8UC1, 7);
      cv::Mat out;
      run<HalveJob>(parallel, src, out);
      expectSame(out, halveRef(src));
    }
  }
}

TEST(ResampleJobs, UpscaleToEveryTargetParity) {
  for (const cv::Size size : kSizes) {
    for (int dh : {1, 0}) {
      for (int dw : {1, 0}) {
        const cv::Size target(2 * size.width - dw, 2 * size.height - dh);
        const cv::Mat src = test::randomMat(size.height, size.width, CV_8UC1, 9);
        cv::Mat out;
        run<Upscale2xJob>(false, src, target, out);
        expectSame(out, upscaleRef(src, target));
      }
    }
  }
}

TEST(ResampleJobs, ChainOnOneMatKeepsTheSourceImage) {
  const cv::Mat original = test::randomMat(12, 16, CV_8UC1, 3);
  cv::Mat map = original;
  JobPipeline pipeline;
  pipeline.appendOwned<Upscale2xJob>(map, cv::Size(31, 23), map);
  pipeline.appendOwned<Upscale2xJob>(map, cv::Size(62, 46), map);
  EXPECT_EQ(map.size(), cv::Size(62, 46));
  EXPECT_NE(map.data, original.data);
  pipeline.runSequential();
  expectSame(map, upscaleRef(upscaleRef(original, {31, 23}), {62, 46}));
}

}  // namespace
}  // namespace zr
