/*
 * Runs a chain of jobs, either one after the other or interleaved across workers. Each job counts
 * the items handed out (next) and the finished prefix (done), and its neighbours read these
 * counters to decide whether an item may start. A worker claims, processes and completes one item
 * at a time, and sleeps when a sweep finds nothing to start. Jobs must be listed producers first.
 */
#include "common/job_pipeline.h"

#include <cassert>

#include "common/worker_pool.h"

namespace zr {
namespace {

std::atomic<bool> parallelRunsInOrder{false};
std::atomic<void (*)()> beforeSleepHookForTests{nullptr};

}  // namespace

PipelineJob::PipelineJob(int32_t count, int32_t window, PipelineJob* upstream, int32_t lag)
    : count(count), window(window), upstream(upstream), lag(lag) {
  assert(window >= 1 && window <= kMaxWindow);
  if (upstream) upstream->downstream = this;
}

PipelineJob::~PipelineJob() = default;

// A producer keeps one downstream pointer, so linking a second consumer replaces the first in its
// throttling.
void PipelineJob::linkBehind(PipelineJob* producer) {
  upstream = producer;
  producer->downstream = this;
}

void PipelineJob::clearProgress() {
  next.store(0, std::memory_order_relaxed);
  done.store(0, std::memory_order_relaxed);
  doneMask = 0;
}

int PipelineJob::claimItem() {
  std::unique_lock<std::mutex> lock(mutex, std::try_to_lock);
  if (!lock.owns_lock()) return kBusy;

  const int32_t n = next.load(std::memory_order_relaxed);
  const int32_t d = done.load(std::memory_order_relaxed);
  // The products are formed in 64 bits so that large counts cannot overflow.
  if (static_cast<uint32_t>(n) >= static_cast<uint32_t>(count)) return kExhausted;
  // A window of 1 holds back each item until the one before is complete, so such a job can keep
  // scratch rows as members.
  if (static_cast<uint32_t>(n) >= static_cast<uint32_t>(d + window)) return kWindowFull;
  if (upstream) {
    const int64_t upDone = upstream->done.load(std::memory_order_acquire);
    const int64_t upCount = upstream->count;
    // Progress is compared as fractions of the two counts. With upCount 20, count 10, lag 1 and n
    // = 3, upDone * 10 must exceed 80, so 9 upstream items are needed. A finished upstream always
    // passes, or the lag would block the last items.
    if (upDone < upCount && upDone * count <= upCount * (int64_t{lag} + n)) return kWaitUpstream;
  }
  if (downstream) {
    const int64_t downNext = downstream->next.load(std::memory_order_acquire);
    const int64_t reach = downNext + downstream->window + downstream->lag;
    if (int64_t{downstream->count} * d > int64_t{count} * reach) return kAheadOfDownstream;
  }
  next.store(n + 1, std::memory_order_release);
  return n;
}

int PipelineJob::completeItem(int item) {
  std::lock_guard<std::mutex> lock(mutex);
  const int32_t d = done.load(std::memory_order_relaxed);
  // Bit b stands for item d + b, so items may finish out of order: with d = 5, item 6 gives mask 2
  // and no advance, then item 5 gives mask 3 and moves done to 7.
  uint32_t mask = doneMask | (1u << (item - d));
  int advance = 0;
  if (mask & 1u) {
    advance = mask == ~0u ? 32 : __builtin_ctz(~mask);
    mask = advance == 32 ? 0 : mask >> advance;  // a shift by 32 would be undefined
  }
  const int32_t newDone = d + advance;
  // This precedes the release store of done, so a consumer that sees the full count also sees the
  // effects of onFinished.
  if (advance > 0 && newDone >= count) onFinished();
  doneMask = mask;
  done.store(newDone, std::memory_order_release);
  return advance;
}

int PipelineJob::tryRunOne() {
  const int r = claimItem();
  if (r < 0) return r;
  process(r);
  return completeItem(r);
}

void JobPipeline::addBorrowed(PipelineJob* job) {
  // The empty deleter leaves ownership with the caller, who must keep the job alive while the
  // pipeline uses it.
  jobs.push_back(std::shared_ptr<PipelineJob>(job, [](PipelineJob*) {}));
}

void JobPipeline::reset() {
  wake = false;
  finished = false;
  waiters = 0;
  for (const auto& job : jobs) {
    job->clearProgress();
    job->reset();
  }
}

void JobPipeline::setParallelRunsInOrder(bool inOrder) {
  parallelRunsInOrder.store(inOrder, std::memory_order_relaxed);
}

void JobPipeline::setBeforeSleepHookForTests(void (*hook)()) {
  beforeSleepHookForTests.store(hook, std::memory_order_relaxed);
}

void JobPipeline::runParallel() {
  if (parallelRunsInOrder.load(std::memory_order_relaxed)) {
    runSequential();
    return;
  }
  reset();
  WorkerPool::run([this] { work(); });
}

void JobPipeline::runSequential() {
  reset();
  for (const auto& job : jobs) {
    for (int i = 0; i < job->count; ++i) job->process(i);
    job->onFinished();
  }
}

void JobPipeline::wakeSleepers() {
  std::unique_lock<std::mutex> lock(mutex);
  if (waiters > 0) {
    wake = true;
    lock.unlock();
    wakeCond.notify_all();
  }
}

void JobPipeline::work() {
  const int n = static_cast<int>(jobs.size());
  if (n == 0) return;
  int front = 0;
  int low = 0;

  for (;;) {
    // One sweep from the most downstream job reached down towards the producers.
    int i = front;
    bool quiet = true;
    bool rescan = false;
    for (;;) {
      const int r = jobs[i]->tryRunOne();
      if (r > 0) {
        wakeSleepers();
        rescan = true;
      } else if (r == 0) {
        rescan = true;
      } else if (r == PipelineJob::kExhausted) {
        if (i >= n - 1) {
          {
            std::lock_guard<std::mutex> lock(mutex);
            // Exhausted means that every item is claimed; other workers may still be processing
            // the last ones.
            finished = true;
          }
          wakeSleepers();
          return;
        }
        low = i + 1;
        if (front <= i) front = i + 1;
        rescan = true;
      } else if (r == PipelineJob::kAheadOfDownstream && front <= i) {
        front = i + 1;
        rescan = true;
      } else if (r == PipelineJob::kBusy) {
        // Another worker holds this job's lock, so its state is unknown and the sweep is repeated
        // instead of sleeping.
        quiet = false;
      }
      if (rescan) break;
      if (i > low) {
        --i;
        continue;
      }
      break;
    }
    if (rescan || !quiet) continue;

    if (const auto hook = beforeSleepHookForTests.load(std::memory_order_relaxed)) hook();
    std::unique_lock<std::mutex> lock(mutex);
    // finished is set under this mutex, so a worker arriving after the final wake-up leaves here
    // instead of waiting forever.
    if (finished) return;
    ++waiters;
    wake = false;
    wakeCond.wait(lock, [this] { return wake; });
    --waiters;
  }
}

}  // namespace zr
