#include "common/job_pipeline.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include "support/test_util.h"

namespace zr {
namespace {

class CountingJob : public PipelineJob {
 public:
  CountingJob(int32_t count, int32_t window, PipelineJob* upstream = nullptr, int32_t lag = 0)
      : PipelineJob(count, window, upstream, lag) {}
  void process(int) override { processed.fetch_add(1); }
  void onFinished() override { finished.fetch_add(1); }
  void reset() override { resets.fetch_add(1); }
  std::atomic<int> processed{0}, finished{0}, resets{0};
};

// Claims and completes items of a job until `done` reaches n (no processing).
void completeUpTo(PipelineJob& job, int n) {
  while (job.completed() < n) {
    const int item = job.claimItem();
    ASSERT_GE(item, 0);
    job.completeItem(item);
  }
}

TEST(JobPipelineClaim, OutOfOrderCompletionAdvancesOnceTheGapCloses) {
  CountingJob job(10, 8);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(job.claimItem(), i);
  EXPECT_EQ(job.completeItem(2), 0);
  EXPECT_EQ(job.completeItem(1), 0);
  EXPECT_EQ(job.completeItem(0), 3);
  EXPECT_EQ(job.completed(), 3);
}

TEST(JobPipelineClaim, FullWindowOf32AdvancesBy32) {
  CountingJob job(40, 32);
  for (int i = 0; i < 32; ++i) EXPECT_EQ(job.claimItem(), i);
  EXPECT_EQ(job.claimItem(), PipelineJob::kWindowFull);
  for (int i = 31; i >= 1; --i) EXPECT_EQ(job.completeItem(i), 0);
  EXPECT_EQ(job.completeItem(0), 32);
  EXPECT_EQ(job.completed(), 32);
  // The mask must be empty again: the next items complete one by one.
  EXPECT_EQ(job.claimItem(), 32);
  EXPECT_EQ(job.completeItem(32), 1);
}

TEST(JobPipelineClaim, WindowOneKeepsOneItemInFlight) {
  CountingJob job(3, 1);
  EXPECT_EQ(job.claimItem(), 0);
  EXPECT_EQ(job.claimItem(), PipelineJob::kWindowFull);
  EXPECT_EQ(job.completeItem(0), 1);
  EXPECT_EQ(job.claimItem(), 1);
}

TEST(JobPipelineClaim, ExhaustedAndFinishedOnce) {
  CountingJob job(2, 4);
  EXPECT_EQ(job.tryRunOne(), 1);
  EXPECT_EQ(job.tryRunOne(), 1);
  EXPECT_EQ(job.tryRunOne(), PipelineJob::kExhausted);
  EXPECT_EQ(job.finished.load(), 1);
}

TEST(JobPipelineClaim, LagOneBehindUpstreamOfTwiceTheCount) {
  CountingJob up(8, 8);
  CountingJob down(4, 4, &up, 1);
  EXPECT_EQ(up.downstreamJob(), &down);
  for (int k = 0; k < 4; ++k) {
    // Item k waits until the upstream has completed more than 2k + 2 items (or all).
    const int needed = std::min(2 * k + 3, 8);
    while (up.completed() < needed) {
      EXPECT_EQ(down.claimItem(), PipelineJob::kWaitUpstream) << k;
      completeUpTo(up, up.completed() + 1);
    }
    EXPECT_EQ(down.claimItem(), k);
    down.completeItem(k);
  }
}

TEST(JobPipelineClaim, ProducerTooFarAheadOfItsConsumer) {
  CountingJob producer(8, 8);
  CountingJob consumer(8, 1, &producer, 0);
  // 8 * done > 8 * (consumer.next + 1 + 0) refuses the producer.
  completeUpTo(producer, 2);
  EXPECT_EQ(producer.claimItem(), PipelineJob::kAheadOfDownstream);
  EXPECT_EQ(consumer.claimItem(), 0);  // consumer.next = 1
  EXPECT_EQ(producer.claimItem(), 2);
  producer.completeItem(2);
  EXPECT_EQ(producer.claimItem(), PipelineJob::kAheadOfDownstream);
}

TEST(JobPipelineClaim, BusyJobIsRefusedWhileOnFinishedHoldsItsMutex) {
  struct SlowFinish : PipelineJob {
    SlowFinish() : PipelineJob(1, 1) {}
    void process(int) override {}
    void onFinished() override {
      inFinish.store(true);
      while (!release.load()) std::this_thread::yield();
    }
    std::atomic<bool> inFinish{false}, release{false};
  } job;
  std::thread t([&] { job.tryRunOne(); });
  while (!job.inFinish.load()) std::this_thread::yield();
  EXPECT_EQ(job.claimItem(), PipelineJob::kBusy);
  job.release.store(true);
  t.join();
  EXPECT_EQ(job.claimItem(), PipelineJob::kExhausted);
}

TEST(JobPipeline, EmptyPipelineRuns) {
  JobPipeline p;
  p.runParallel();
  p.runSequential();
}

TEST(JobPipeline, CountZeroJobs) {
  JobPipeline p;
  auto a = p.appendOwned<CountingJob>(0, 4);
  auto b = p.appendOwned<CountingJob>(0, 4);
  EXPECT_EQ(a->claimItem(), PipelineJob::kExhausted);
  p.runParallel();
  EXPECT_EQ(a->finished.load(), 0);
  EXPECT_EQ(b->finished.load(), 0);
  p.runSequential();
  EXPECT_EQ(a->finished.load(), 1);
  EXPECT_EQ(b->finished.load(), 1);
  EXPECT_EQ(a->resets.load(), 2);
}

TEST(JobPipeline, BorrowedJobsSurviveThePipeline) {
  CountingJob job(5, 2);
  {
    JobPipeline p;
    p.addBorrowed(&job);
    p.runParallel();
    EXPECT_EQ(job.upstreamJob(), nullptr);
  }
  EXPECT_EQ(job.processed.load(), 5);
  EXPECT_EQ(job.finished.load(), 1);
}

// Items of one job with the thread that ran each.
class RecordingJob : public PipelineJob {
 public:
  explicit RecordingJob(int32_t count) : PipelineJob(count, 8) {}
  void process(int item) override {
    std::lock_guard<std::mutex> lock(mutex);
    runs.emplace_back(item, std::this_thread::get_id());
  }
  std::mutex mutex;
  std::vector<std::pair<int, std::thread::id>> runs;
};

TEST(JobPipeline, ParallelRunsInOrderWhileSetAndOnThePoolAgainAfter) {
  const auto run = [](bool inOrder) {
    RecordingJob job(64);
    JobPipeline p;
    p.addBorrowed(&job);
    JobPipeline::setParallelRunsInOrder(inOrder);
    p.runParallel();
    JobPipeline::setParallelRunsInOrder(false);
    return job.runs;
  };
  const auto inOrder = run(true);
  ASSERT_EQ(inOrder.size(), 64u);
  for (int i = 0; i < 64; ++i) {
    EXPECT_EQ(inOrder[i].first, i);
    EXPECT_EQ(inOrder[i].second, std::this_thread::get_id());
  }
  const auto pooled = run(false);
  ASSERT_EQ(pooled.size(), 64u);
  for (const auto& r : pooled) EXPECT_NE(r.second, std::this_thread::get_id());
}

// A chain of row jobs over a plane: invert, 3-row vertical average, 2x row
// halving with a plane sum in onFinished, and an offset by that sum once the
// halving is complete.
class InvertJob : public PipelineJob {
 public:
  InvertJob(const cv::Mat& src, cv::Mat& dst) : PipelineJob(src.rows, 8), src(src) {
    dst.create(src.size(), CV_8UC1);
    this->dst = dst;
  }
  void process(int y) override {
    for (int x = 0; x < src.cols; ++x) dst.at<uint8_t>(y, x) = 255 - src.at<uint8_t>(y, x);
  }
  cv::Mat src, dst;
};

class VerticalAverageJob : public PipelineJob {
 public:
  VerticalAverageJob(const cv::Mat& src, cv::Mat& dst) : PipelineJob(src.rows, 8, nullptr, 1), src(src) {
    dst.create(src.size(), CV_8UC1);
    this->dst = dst;
  }
  void process(int y) override {
    const int a = std::max(y - 1, 0), b = std::min(y + 1, src.rows - 1);
    for (int x = 0; x < src.cols; ++x)
      dst.at<uint8_t>(y, x) = static_cast<uint8_t>(
          (src.at<uint8_t>(a, x) + 2 * src.at<uint8_t>(y, x) + src.at<uint8_t>(b, x) + 2) >> 2);
  }
  cv::Mat src, dst;
};

class HalveRowsJob : public PipelineJob {
 public:
  HalveRowsJob(const cv::Mat& src, cv::Mat& dst) : PipelineJob(src.rows / 2, 4, nullptr, 1), src(src) {
    dst.create(src.rows / 2, src.cols, CV_8UC1);
    this->dst = dst;
  }
  void process(int i) override {
    for (int x = 0; x < src.cols; ++x)
      dst.at<uint8_t>(i, x) =
          static_cast<uint8_t>((src.at<uint8_t>(2 * i, x) + src.at<uint8_t>(2 * i + 1, x)) >> 1);
  }
  void onFinished() override { sum = static_cast<uint32_t>(cv::sum(dst)[0]); }
  cv::Mat src, dst;
  uint32_t sum = 0;
};

class OffsetBySumJob : public PipelineJob {
 public:
  OffsetBySumJob(const HalveRowsJob& producer, cv::Mat& dst)
      : PipelineJob(producer.dst.rows, 2, nullptr, producer.dst.rows), producer(producer) {
    dst.create(producer.dst.size(), CV_8UC1);
    this->dst = dst;
  }
  void process(int y) override {
    for (int x = 0; x < dst.cols; ++x)
      dst.at<uint8_t>(y, x) = static_cast<uint8_t>(producer.dst.at<uint8_t>(y, x) + producer.sum);
  }
  const HalveRowsJob& producer;
  cv::Mat dst;
};

struct Chain {
  explicit Chain(const cv::Mat& src) {
    auto invert = pipeline.appendOwned<InvertJob>(src, b);
    pipeline.appendOwned<VerticalAverageJob>(b, c);
    auto halve = pipeline.appendOwned<HalveRowsJob>(c, d);
    pipeline.appendOwned<OffsetBySumJob>(*halve, e);
    (void)invert;
  }
  JobPipeline pipeline;
  cv::Mat b, c, d, e;
};

cv::Mat chainReference(const cv::Mat& src) {
  cv::Mat b = 255 - src;
  cv::Mat c(src.size(), CV_8UC1);
  for (int y = 0; y < src.rows; ++y)
    for (int x = 0; x < src.cols; ++x) {
      const int a = std::max(y - 1, 0), z = std::min(y + 1, src.rows - 1);
      c.at<uint8_t>(y, x) = (b.at<uint8_t>(a, x) + 2 * b.at<uint8_t>(y, x) + b.at<uint8_t>(z, x) + 2) >> 2;
    }
  cv::Mat d(src.rows / 2, src.cols, CV_8UC1);
  for (int y = 0; y < d.rows; ++y)
    for (int x = 0; x < d.cols; ++x)
      d.at<uint8_t>(y, x) = (c.at<uint8_t>(2 * y, x) + c.at<uint8_t>(2 * y + 1, x)) >> 1;
  const auto sum = static_cast<uint32_t>(cv::sum(d)[0]);
  cv::Mat e(d.size(), CV_8UC1);
  for (int y = 0; y < d.rows; ++y)
    for (int x = 0; x < d.cols; ++x) e.at<uint8_t>(y, x) = static_cast<uint8_t>(d.at<uint8_t>(y, x) + sum);
  return e;
}

using test::sameBytes;

TEST(JobPipeline, ChainRunsTheSameInParallelAndInSequenceAndAgain) {
  const cv::Mat src = test::randomMat(203, 97, CV_8UC1, 11);
  const cv::Mat expected = chainReference(src);

  Chain sequential(src);
  sequential.pipeline.runSequential();
  EXPECT_TRUE(sameBytes(sequential.e, expected));

  Chain parallel(src);
  for (int run = 0; run < 30; ++run) {
    parallel.e.setTo(0);
    parallel.pipeline.runParallel();
    ASSERT_TRUE(sameBytes(parallel.e, expected)) << "run " << run;
  }
  sequential.pipeline.runSequential();
  EXPECT_TRUE(sameBytes(sequential.e, expected));
}

TEST(JobPipeline, ItemsInFlightNeverExceedTheWindow) {
  struct Tracked : PipelineJob {
    Tracked(int32_t count, int32_t window) : PipelineJob(count, window) {}
    void process(int item) override {
      const int now = inFlight.fetch_add(1) + 1;
      int seen = maxInFlight.load();
      while (now > seen && !maxInFlight.compare_exchange_weak(seen, now)) {}
      {
        std::lock_guard<std::mutex> lock(orderMutex);
        order.push_back(item);
      }
      std::this_thread::sleep_for(std::chrono::microseconds(50));
      inFlight.fetch_sub(1);
    }
    std::atomic<int> inFlight{0}, maxInFlight{0};
    std::mutex orderMutex;
    std::vector<int> order;
  };
  for (int window : {1, 2, 3}) {
    Tracked job(40, window);
    JobPipeline p;
    p.addBorrowed(&job);
    p.runParallel();
    EXPECT_LE(job.maxInFlight.load(), window);
    if (window == 1) {
      ASSERT_EQ(job.order.size(), 40u);
      for (int i = 0; i < 40; ++i) EXPECT_EQ(job.order[i], i);
    }
  }
}

TEST(JobPipeline, ConcurrentPipelinesFromTwoThreads) {
  const cv::Mat src = test::randomMat(64, 33, CV_8UC1, 5);
  const cv::Mat expected = chainReference(src);
  auto worker = [&](bool* ok) {
    Chain chain(src);
    *ok = true;
    for (int i = 0; i < 20; ++i) {
      chain.pipeline.runParallel();
      *ok = *ok && sameBytes(chain.e, expected);
    }
  };
  bool ok1 = false, ok2 = false;
  std::thread a(worker, &ok1), b(worker, &ok2);
  a.join();
  b.join();
  EXPECT_TRUE(ok1);
  EXPECT_TRUE(ok2);
}

}  // namespace
}  // namespace zr
