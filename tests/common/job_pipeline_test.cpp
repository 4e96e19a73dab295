#include "common/job_pipeline.h"

#include <pthread.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include "support/fresh_process.h"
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

// Claims n items, none completed.
void claimItems(PipelineJob& job, int n) {
  for (int i = 0; i < n; ++i) ASSERT_GE(job.claimItem(), 0) << "claim " << i;
}

// States in which two refusals hold at once, reached through claims and
// completions: the claim gives the one tested first (-1, -2, -3, then -4).
TEST(JobPipelineClaim, RefusalsComeInTheirOrder) {
  struct Case {
    const char* name;
    int expected;
    // Builds the jobs into the list and returns the one to claim from.
    std::function<PipelineJob&(std::deque<CountingJob>&)> build;
  };
  const Case cases[] = {
      {"exhausted, window full", PipelineJob::kExhausted,
       [](std::deque<CountingJob>& jobs) -> PipelineJob& {
         CountingJob& job = jobs.emplace_back(2, 2);
         claimItems(job, 2);
         return job;
       }},
      {"exhausted, waiting for the upstream", PipelineJob::kExhausted,
       [](std::deque<CountingJob>& jobs) -> PipelineJob& {
         CountingJob& up = jobs.emplace_back(8, 8);
         CountingJob& down = jobs.emplace_back(4, 4, &up);
         completeUpTo(up, 7);  // enough for item 3 (7 x 4 > 8 x 3), not for a fifth
         claimItems(down, 4);
         return down;
       }},
      {"exhausted, ahead of the downstream", PipelineJob::kExhausted,
       [](std::deque<CountingJob>& jobs) -> PipelineJob& {
         CountingJob& job = jobs.emplace_back(4, 4);
         jobs.emplace_back(4, 1, &job);
         claimItems(job, 4);  // claimed while done = 0, then done = 4 > 0 + 1 + 0
         for (int i = 0; i < 4; ++i) job.completeItem(i);
         return job;
       }},
      {"window full, waiting for the upstream", PipelineJob::kWindowFull,
       [](std::deque<CountingJob>& jobs) -> PipelineJob& {
         CountingJob& up = jobs.emplace_back(4, 4);
         CountingJob& down = jobs.emplace_back(4, 1, &up);
         completeUpTo(up, 1);
         claimItems(down, 1);  // item 1 needs more than 1 upstream item
         return down;
       }},
      {"waiting for the upstream, ahead of the downstream", PipelineJob::kWaitUpstream,
       [](std::deque<CountingJob>& jobs) -> PipelineJob& {
         CountingJob& up = jobs.emplace_back(8, 8);
         CountingJob& mid = jobs.emplace_back(8, 8, &up);
         jobs.emplace_back(8, 1, &mid);
         completeUpTo(up, 3);
         claimItems(mid, 3);  // item 3 needs more than 3 upstream items
         for (int i = 0; i < 3; ++i) mid.completeItem(i);  // done 3 > 0 + 1 + 0
         return mid;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::deque<CountingJob> jobs;
    PipelineJob& job = c.build(jobs);
    if (HasFatalFailure()) return;
    EXPECT_EQ(job.claimItem(), c.expected);
  }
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

// A flag to wait for; a wait past its limit fails rather than hangs.
class Gate {
 public:
  void open() {
    {
      std::lock_guard<std::mutex> lock(mutex);
      isOpen = true;
    }
    cond.notify_all();
  }
  bool wait(std::chrono::seconds limit = std::chrono::minutes(1)) {
    std::unique_lock<std::mutex> lock(mutex);
    return cond.wait_for(lock, limit, [this] { return isOpen; });
  }

 private:
  std::mutex mutex;
  std::condition_variable cond;
  bool isOpen = false;
};

// Ends the fresh process of a test that cannot go on (its pool may be stuck).
[[noreturn]] void failAndExit(const char* why) {
  ADD_FAILURE() << why;
  std::fflush(nullptr);
  std::_Exit(1);
}

// The scheduler state of a thread of this process: 'R' running, 'S' asleep...
char threadState(pid_t tid) {
  std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
  std::string line;
  std::getline(stat, line);
  const size_t name = line.rfind(')');  // the state follows the parenthesised name
  return name != std::string::npos && name + 2 < line.size() ? line[name + 2] : '?';
}

std::chrono::nanoseconds cpuTime(pthread_t thread) {
  clockid_t clock;
  timespec t{};
  if (pthread_getcpuclockid(thread, &clock) != 0 || clock_gettime(clock, &t) != 0)
    failAndExit("no CPU clock for a pool thread");
  return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
}

// Four items in flight at once, one on each pool thread; notes which threads.
class MeetingJob : public PipelineJob {
 public:
  MeetingJob() : PipelineJob(4, 4) {}
  void process(int item) override {
    tids[item] = gettid();
    threads[item] = pthread_self();
    arrivals[item].open();
    for (Gate& g : arrivals)
      if (!g.wait()) failAndExit("the four pool threads never met");
  }
  void waitAll() {
    for (Gate& g : arrivals)
      if (!g.wait()) failAndExit("the four pool threads never met");
  }
  pid_t tids[4] = {};
  pthread_t threads[4] = {};
  Gate arrivals[4];
};

// Busy from outside the pool: reset() claims the only item and a helper thread
// completes it, staying in onFinished, under the job's mutex, until released.
class HeldJob : public PipelineJob {
 public:
  HeldJob() : PipelineJob(1, 1) {}
  void process(int) override {}
  void reset() override {
    const int item = claimItem();
    holder = std::thread([this, item] { completeItem(item); });
    if (!holding.wait()) failAndExit("the job was never held");
  }
  void onFinished() override {
    holding.open();
    if (!release.wait()) failAndExit("the job was never released");
  }
  Gate holding, release;
  std::thread holder;
};

// Threads that meet only a busy job sweep again at once. Here the job is held
// by a thread outside the pool and released without any completion in the
// pool, so a pool thread that went to sleep would never be woken.
TEST(JobPipeline, ThreadsThatMeetOnlyABusyJobSweepAgainInsteadOfSleeping) {
  ZR_RUN_IN_FRESH_PROCESS();
  MeetingJob meeting;
  HeldJob held;
  JobPipeline p;
  p.addBorrowed(&meeting);
  p.addBorrowed(&held);
  std::thread runner([&] { p.runParallel(); });
  meeting.waitAll();

  // From here the pool threads can only try the held job. They must keep
  // running (a tenth of a second of CPU each) and never all be asleep.
  std::chrono::nanoseconds start[4];
  for (int i = 0; i < 4; ++i) start[i] = cpuTime(meeting.threads[i]);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  for (bool ran = false; !ran;) {
    int asleep = 0;
    ran = true;
    for (int i = 0; i < 4; ++i) {
      asleep += threadState(meeting.tids[i]) == 'S';
      ran = ran && cpuTime(meeting.threads[i]) - start[i] >= std::chrono::milliseconds(100);
    }
    if (asleep == 4) failAndExit("every pool thread went to sleep while the job was busy");
    if (std::chrono::steady_clock::now() > deadline) failAndExit("the pool threads did not run");
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }

  held.release.open();
  held.holder.join();
  runner.join();
  EXPECT_EQ(held.completed(), 1);
}

// The gap between a sweep that found nothing to do and the sleep: the first
// thread to reach it is held there until the other threads have returned.
struct SleepGap {
  Gate reached, othersReturned;
  std::atomic<int> arrivals{0};
};
SleepGap* sleepGap = nullptr;

void holdFirstThreadBeforeItSleeps() {
  if (sleepGap->arrivals.fetch_add(1) > 0) return;
  sleepGap->reached.open();
  if (!sleepGap->othersReturned.wait()) ADD_FAILURE() << "the other thread never returned";
}

// Two items, one at a time; the first is in flight until a thread has found
// nothing to do and stands before its sleep.
class FirstItemAwaitsASleeper : public PipelineJob {
 public:
  FirstItemAwaitsASleeper() : PipelineJob(2, 1) {}
  void process(int item) override {
    if (item == 0 && !sleepGap->reached.wait()) ADD_FAILURE() << "no thread went to sleep";
  }
};

// One thread decides to sleep while the other holds the first item; the other
// then completes both items and returns, waking nobody, before the first takes
// the lock to sleep. That thread must see that the run is over: no completion
// is left to wake it.
TEST(JobPipeline, ThreadThatDecidesToSleepAsTheRunEndsReturns) {
  SleepGap gap;
  sleepGap = &gap;
  FirstItemAwaitsASleeper job;
  JobPipeline p;
  p.addBorrowed(&job);
  p.reset();
  JobPipeline::setBeforeSleepHookForTests(holdFirstThreadBeforeItSleeps);
  std::atomic<int> returns{0};
  Gate bothReturned;
  const auto body = [&] {
    p.work();
    (returns.fetch_add(1) == 0 ? gap.othersReturned : bothReturned).open();
  };
  std::thread a(body), b(body);
  // The held thread returns at once when released; ten seconds is its failure.
  if (!bothReturned.wait(std::chrono::seconds(10))) {
    ADD_FAILURE() << "a thread slept on after the last item was complete";
    p.work();  // its sweep of the exhausted pipeline wakes the sleeper
  }
  a.join();
  b.join();
  JobPipeline::setBeforeSleepHookForTests(nullptr);
  sleepGap = nullptr;
  EXPECT_EQ(job.completed(), 2);
  EXPECT_EQ(gap.arrivals.load(), 1);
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
class ThreadRecordingJob : public PipelineJob {
 public:
  explicit ThreadRecordingJob(int32_t count) : PipelineJob(count, 8) {}
  void process(int item) override {
    std::lock_guard<std::mutex> lock(mutex);
    runs.emplace_back(item, std::this_thread::get_id());
  }
  std::mutex mutex;
  std::vector<std::pair<int, std::thread::id>> runs;
};

TEST(JobPipeline, ParallelRunsInOrderWhileSetAndOnThePoolAgainAfter) {
  const auto run = [](bool inOrder) {
    ThreadRecordingJob job(64);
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

// Records, as each item starts, how far its upstream had completed and how
// far its downstream had claimed.
class RecordingJob : public PipelineJob {
 public:
  struct Seen {
    int32_t upstreamDone = -1, downstreamNext = -1;
  };
  RecordingJob(int32_t count, int32_t window, int32_t lag)
      : PipelineJob(count, window, nullptr, lag) {}
  void process(int item) override {
    Seen& s = seen[item];  // each item is processed by one thread
    if (upstream) s.upstreamDone = upstream->completed();
    if (downstream) s.downstreamNext = downstream->nextItem();
  }
  void reset() override { seen.assign(count, {}); }
  int32_t itemWindow() const { return window; }
  int32_t itemLag() const { return lag; }
  std::vector<Seen> seen;
};

// A parallel run is a wavefront: each consumer starts before its producer is
// complete, no item starts before its share of the producer is complete, and
// no producer claims past what its consumer may read.
TEST(JobPipeline, ParallelRunIsAWavefrontWithinTheLimits) {
  JobPipeline p;
  const auto a = p.appendOwned<RecordingJob>(64, 8, 0);
  const auto b = p.appendOwned<RecordingJob>(32, 2, 1);  // two rows of a per item
  const auto c = p.appendOwned<RecordingJob>(32, 1, 0);
  for (int run = 0; run < 20; ++run) {
    SCOPED_TRACE(testing::Message() << "run " << run);
    p.runParallel();
    for (const auto& [up, down] : {std::pair(a, b), std::pair(b, c)}) {
      const int64_t upCount = up->itemCount(), downCount = down->itemCount();
      bool startedEarly = false;
      for (int k = 0; k < downCount; ++k) {
        const int64_t upDone = down->seen[k].upstreamDone;
        EXPECT_TRUE(upDone == upCount || upDone * downCount > upCount * (down->itemLag() + k))
            << "item " << k << " started when its producer had completed " << upDone;
        startedEarly = startedEarly || upDone < upCount;
      }
      EXPECT_TRUE(startedEarly) << "a consumer started only once its producer was complete";
      // Item k was claimed with done >= k + 1 - window, under the consumer's
      // reach of that moment, which is at most what the item then saw.
      for (int k = 0; k < upCount; ++k) {
        const int64_t reach = up->seen[k].downstreamNext + down->itemWindow() + down->itemLag();
        EXPECT_LE(downCount * (k + 1 - up->itemWindow()), upCount * reach)
            << "item " << k << " started when the consumer had claimed "
            << up->seen[k].downstreamNext;
      }
    }
    if (HasFailure()) return;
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
