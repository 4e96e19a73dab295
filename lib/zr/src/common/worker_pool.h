// The process-wide pool of four worker threads. It runs one task at a time on
// all four threads while the submitting thread waits.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace zr {

class WorkerPool {
 public:
  using Task = std::function<void()>;

  static constexpr uint32_t kThreadCount = 4;
  static constexpr uint32_t kFullMask = (1u << kThreadCount) - 1;

  WorkerPool();
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Runs task on all four threads of the global pool and returns when all have
  // finished it. Concurrent callers take turns. Must not be called from a task.
  static void run(const Task& task);

  void dispatch(const Task& task);

  // Tells every thread to leave, joins them all and frees their handles and the
  // stored task. Idempotent; a dispatch after it runs the task on the calling
  // thread.
  void stop();

  // Around fork(): the pool's lock is held across it; the child keeps a pool
  // without threads.
  void lockForFork();
  void unlockAfterFork(bool inChild);

 private:
  void workerMain();
  void waitForWork(std::unique_lock<std::mutex>& lock, uint32_t bit);

  std::vector<std::thread> threads;
  std::mutex mutex;
  std::condition_variable workPosted;
  std::condition_variable workDone;
  std::condition_variable exitDone;
  uint32_t workMask = 0;
  uint32_t exitMask = 0;
  Task task;
  uint32_t nextIndex = 0;
  // Threads that have left: a dispatch during shutdown must not wait for them.
  uint32_t goneMask = 0;
  // Threads that ran the current task; none means the caller has to run it.
  uint32_t ranMask = 0;
  // False in a forked child: the thread handles belong to the parent.
  bool threadsInProcess = true;
};

// Load-time set-up, in this order: OpenCV errors to onOpenCvError, then the pool.
// initWorkerPool also registers the unload: the pool stops, then
// restoreOpenCvErrorHandler puts back the handler that ours replaced (OpenCV's
// own when that one's code is no longer loaded), unless ours has been replaced
// since.
void installOpenCvErrorHandler();
void initWorkerPool();
void restoreOpenCvErrorHandler();

// OpenCV's error callback: logs one fatal line and aborts the process.
[[noreturn]] int onOpenCvError(int status, const char* funcName, const char* errMsg,
                               const char* fileName, int line, void* userData);

}  // namespace zr
