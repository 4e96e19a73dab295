#include "common/worker_pool.h"

#include <dlfcn.h>
#include <pthread.h>

#include <cstdlib>
#include <new>

#include <opencv2/core.hpp>
#include <opencv2/core/core_c.h>

#include "common/version.h"
#include "platform/android_log.h"

namespace zr {

const char kVersionText[] = "BV-4.0.1";

namespace {

WorkerPool* gPool = nullptr;

// The handler that ours replaced at load, with its data.
cv::ErrorCallback previousErrorHandler = nullptr;
void* previousErrorUserData = nullptr;

std::mutex& runMutex() {
  // Never destroyed, so it outlives every exit handler; in static storage, so
  // an unloaded library leaves no heap block behind.
  alignas(std::mutex) static unsigned char storage[sizeof(std::mutex)];
  static std::mutex* m = new (storage) std::mutex;
  return *m;
}

// Its destructor is the unload (dlclose, or the process's exit), registered by
// the compiler with this shared object's own exit handlers. Once the threads
// have left, OpenCV's errors go back to the handler ours replaced: after a
// dlclose our callback is no longer mapped.
struct Unload {
  ~Unload() {
    gPool->stop();
    restoreOpenCvErrorHandler();
  }
};

// A forked child has none of the worker threads. Both locks are held across the
// fork so that the child's copies are not left locked by a thread it lacks.
void prepareFork() {
  runMutex().lock();
  gPool->lockForFork();
}
void parentAfterFork() {
  gPool->unlockAfterFork(false);
  runMutex().unlock();
}
void childAfterFork() {
  gPool->unlockAfterFork(true);
  runMutex().unlock();
}

const char* orPlaceholder(const char* s) { return s ? s : "(null)"; }

}  // namespace

int onOpenCvError(int status, const char* funcName, const char* errMsg, const char* fileName,
                  int line, void*) {
  const char* function = funcName && *funcName ? funcName : "unknown function";
  __android_log_print(platform::kLogFatal, "zr", "%s: OpenCV Error: %s (%s) in %s, file %s, line %d",
                      kVersionText, cvErrorStr(status), orPlaceholder(errMsg), function,
                      orPlaceholder(fileName), line);
  std::abort();
}

void installOpenCvErrorHandler() {
  previousErrorHandler = cv::redirectError(onOpenCvError, nullptr, &previousErrorUserData);
}

void restoreOpenCvErrorHandler() {
  // The handler we replaced may have left with its object meanwhile (another
  // copy of this library loaded before us, or a plugin of the host, closed
  // first): then OpenCV's own reporting is the only safe one to leave behind.
  cv::ErrorCallback previous = previousErrorHandler;
  void* previousUserData = previousErrorUserData;
  Dl_info where;
  if (previous && dladdr(reinterpret_cast<void*>(previous), &where) == 0) {
    previous = nullptr;
    previousUserData = nullptr;
  }
  // OpenCV has no query for the current handler: swap and, when the one taken
  // out is not ours (the host replaced ours meanwhile), put that one back.
  void* currentUserData = nullptr;
  const cv::ErrorCallback current = cv::redirectError(previous, previousUserData, &currentUserData);
  if (current != onOpenCvError) cv::redirectError(current, currentUserData);
}

void initWorkerPool() {
  static bool built = false;
  if (built) return;
  built = true;
  // The storage is never freed: a late caller during exit still finds a pool
  // whose threads are gone and then runs its task itself (see dispatch).
  alignas(WorkerPool) static unsigned char storage[sizeof(WorkerPool)];
  gPool = new (storage) WorkerPool;
  static Unload unload;
  pthread_atfork(prepareFork, parentAfterFork, childAfterFork);
}

WorkerPool::WorkerPool() {
  threads.reserve(kThreadCount);
  for (uint32_t i = 0; i < kThreadCount; ++i) threads.emplace_back([this] { workerMain(); });
}

WorkerPool::~WorkerPool() { stop(); }

void WorkerPool::stop() {
  {
    std::unique_lock<std::mutex> lock(mutex);
    exitMask = kFullMask & ~goneMask;
    workPosted.notify_all();
    while (exitMask != 0) exitDone.wait(lock);
  }
  if (!threadsInProcess) return;
  for (std::thread& t : threads)
    if (t.joinable()) t.join();
  // The global pool is never destroyed: free what it holds on the heap, or an
  // unloaded library would leave that behind.
  std::lock_guard<std::mutex> lock(mutex);
  std::vector<std::thread>().swap(threads);
  task = nullptr;
}

void WorkerPool::lockForFork() { mutex.lock(); }

void WorkerPool::unlockAfterFork(bool inChild) {
  if (inChild) {
    // The threads stayed with the parent: later runs here execute on the
    // caller, and exit must neither wait for nor join them.
    threadsInProcess = false;
    goneMask = kFullMask;
    workMask = 0;
    exitMask = 0;
  }
  mutex.unlock();
}

void WorkerPool::run(const Task& task) {
  std::lock_guard<std::mutex> lock(runMutex());
  const Task copy = task;
  gPool->dispatch(copy);
}

void WorkerPool::dispatch(const Task& t) {
  std::unique_lock<std::mutex> lock(mutex);
  task = t;
  ranMask = 0;
  workMask = kFullMask & ~goneMask;
  workPosted.notify_all();
  while (workMask != 0) workDone.wait(lock);
  const bool nobodyRan = ranMask == 0;
  lock.unlock();
  // Only during shutdown can every thread leave without taking the task; one
  // run of a pipeline's work on any thread completes it, so do it here.
  if (nobodyRan) t();
}

void WorkerPool::waitForWork(std::unique_lock<std::mutex>& lock, uint32_t bit) {
  while (!(workMask & bit) && !(exitMask & bit)) workPosted.wait(lock);
}

void WorkerPool::workerMain() {
  std::unique_lock<std::mutex> lock(mutex);
  const uint32_t slot = nextIndex++;
  pthread_setname_np(pthread_self(), "zr_thread");
  const uint32_t bit = 1u << slot;

  while (!(exitMask & bit)) {
    waitForWork(lock, bit);
    if (exitMask & bit) break;  // the exit bit wins over a pending work bit
    ranMask |= bit;
    lock.unlock();
    task();
    lock.lock();
    workMask &= ~bit;
    if (workMask == 0) workDone.notify_all();
  }

  // A work bit still set here comes from a dispatch racing with shutdown:
  // clear it, or that dispatch would wait for this thread for ever.
  if (workMask & bit) {
    workMask &= ~bit;
    if (workMask == 0) workDone.notify_all();
  }
  goneMask |= bit;
  exitMask &= ~bit;
  if (exitMask == 0) exitDone.notify_all();
}

// Load-time initialisers: the error handler first, then the pool.
__attribute__((constructor(101))) static void loadInstallErrorHandler() {
  installOpenCvErrorHandler();
}
__attribute__((constructor(102))) static void loadInitWorkerPool() { initWorkerPool(); }

}  // namespace zr
