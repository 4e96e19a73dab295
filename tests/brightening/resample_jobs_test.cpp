// The pyramid and resampling jobs against plain whole-image references, from
// ordinary sizes down to planes of one row or column.
#include "brightening/resample_jobs.h"

#include <gtest/gtest.h>

#include "reference.h"
#include "support/test_util.h"

namespace zr {
namespace {

using test::decimateAverageRef;
using test::decimateRef;
using test::halveRef;
using test::upscaleRef;

// Runs one job in a pipeline of its own, on the pool or on this thread.
template <class Job, class... Args>
void run(bool parallel, Args&&... args) {
  JobPipeline pipeline;
  // Forwarding keeps an lvalue an lvalue, so the job gets the caller's output mat rather than a
  // temporary.
  pipeline.appendOwned<Job>(std::forward<Args>(args)...);
  if (parallel) {
    pipeline.runParallel();
  } else {
    pipeline.runSequential();
  }
}

void expectSame(const cv::Mat& a, const cv::Mat& b) {
  // A size mismatch returns from this helper before cv::norm, which throws on unequal sizes; the
  // calling test carries on.
  ASSERT_EQ(a.size(), b.size());
  EXPECT_EQ(cv::norm(a, b, cv::NORM_INF), 0);
}

// Width comes first. 33 x 12 reaches both edge cases of the averaging: output row 1 pairs row 8
// with row 4, as row 12 is absent, and the last of the 9 samples pairs with the one before it.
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
  // The job was built on the first image, so matching the second shows that it reads the shared
  // mat when run.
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
        // Both targets halve, rounded up, to the source size: 45 gives 89 or 90. At 90 the last
        // column has no right neighbour and averages source columns 44 and 43.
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
  // Appending already gives map a new buffer of the target size, so each job has to hold on to the
  // source it was given: 16 x 12 for the first, 31 x 23 for the second.
  pipeline.appendOwned<Upscale2xJob>(map, cv::Size(31, 23), map);
  pipeline.appendOwned<Upscale2xJob>(map, cv::Size(62, 46), map);
  EXPECT_EQ(map.size(), cv::Size(62, 46));
  EXPECT_NE(map.data, original.data);
  pipeline.runSequential();
  expectSame(map, upscaleRef(upscaleRef(original, {31, 23}), {62, 46}));
}

}  // namespace
}  // namespace zr
