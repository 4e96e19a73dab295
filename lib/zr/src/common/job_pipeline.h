// Row-band jobs and the pipelines that run chains of them, either as a
// wavefront on the worker pool or in order on the calling thread.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace zr {

class PipelineJob {
 public:
  // Refusal codes of claimItem.
  static constexpr int kExhausted = -1;
  static constexpr int kWindowFull = -2;
  static constexpr int kWaitUpstream = -3;
  static constexpr int kAheadOfDownstream = -4;
  static constexpr int kBusy = -5;

  static constexpr int32_t kMaxWindow = 32;

  PipelineJob(int32_t count, int32_t window, PipelineJob* upstream = nullptr, int32_t lag = 0);
  virtual ~PipelineJob();
  PipelineJob(const PipelineJob&) = delete;
  PipelineJob& operator=(const PipelineJob&) = delete;

  // Does the work of one item; called with no lock held.
  virtual void process(int item) = 0;
  // Called once per run, after the last item is complete.
  virtual void onFinished() {}
  // Called at the start of every run, after the counters are cleared.
  virtual void reset() {}

  // An item the caller may process now, or a refusal code.
  int claimItem();
  // Records a completed item; returns how far the completed prefix advanced.
  int completeItem(int item);
  // Claims, processes and completes one item: a refusal code or the advance.
  int tryRunOne();

  int32_t itemCount() const { return count; }
  int32_t nextItem() const { return next.load(std::memory_order_acquire); }
  int32_t completed() const { return done.load(std::memory_order_acquire); }
  PipelineJob* upstreamJob() const { return upstream; }
  PipelineJob* downstreamJob() const { return downstream; }

 protected:
  int32_t count;
  int32_t window;
  PipelineJob* upstream;
  PipelineJob* downstream = nullptr;
  int32_t lag;

 private:
  friend class JobPipeline;
  void linkBehind(PipelineJob* producer);
  void clearProgress();

  std::mutex mutex;
  // Neighbours read these without the mutex; release stores and acquire loads
  // make what an item (and onFinished) wrote visible with the count.
  std::atomic<int32_t> next{0};
  std::atomic<int32_t> done{0};
  uint32_t doneMask = 0;
};

class JobPipeline {
 public:
  JobPipeline() = default;
  JobPipeline(const JobPipeline&) = delete;
  JobPipeline& operator=(const JobPipeline&) = delete;

  // Appends a job the caller owns and keeps alive; links nothing.
  void addBorrowed(PipelineJob* job);

  // Creates a job with shared ownership, links it behind the last job and appends it.
  template <class Job, class... Args>
  std::shared_ptr<Job> appendOwned(Args&&... args) {
    auto job = std::make_shared<Job>(std::forward<Args>(args)...);
    if (!jobs.empty()) job->linkBehind(jobs.back().get());
    jobs.push_back(job);
    return job;
  }

  void reset();
  // Runs the pipeline on the worker pool; returns when all four threads are done.
  void runParallel();
  // Runs every job's items in list order on the calling thread.
  void runSequential();
  // For measurements: while set, runParallel runs like runSequential, so that
  // one binary can time the pool against the same pipelines in order (those
  // whose ring rows need the wavefront then compute other values with the same
  // work). Process-wide; off by default.
  static void setParallelRunsInOrder(bool inOrder);
  // Test seam: while set, a thread in work() that found nothing to do calls
  // the hook just before it takes the lock to sleep, so that a test can run
  // other threads through that gap. Process-wide; null unless a test sets it.
  static void setBeforeSleepHookForTests(void (*hook)());
  // The body each pool thread runs once per parallel run.
  void work();

  size_t jobCount() const { return jobs.size(); }
  PipelineJob& job(size_t i) const { return *jobs[i]; }

 private:
  void wakeSleepers();

  std::vector<std::shared_ptr<PipelineJob>> jobs;
  std::mutex mutex;
  std::condition_variable wakeCond;
  bool wake = false;
  bool finished = false;
  int32_t waiters = 0;
};

}  // namespace zr
