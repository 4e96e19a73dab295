/*
 * Checks that a task handed to the pool runs once on each of four threads and that the call
 * returns only after the last has finished, then covers stopping, forking and process exit. Most
 * tests use the static run and the global pool behind it; those that stop or destroy a pool build
 * their own, so the global one stays usable. Two file-level variables link the exit test to a
 * handler that runs after main returns. The last three tests cover the fatal line that OpenCV
 * errors produce.
 */
#include "common/worker_pool.h"

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include "common/job_pipeline.h"
#include "support/death_test.h"
#include "support/fresh_process.h"
#include "support/threads.h"

namespace zr {
namespace {

using test::threadsNamed;

TEST(WorkerPool, FourNamedThreadsExistAfterLoad) {
  WorkerPool::run([] {});  // every thread has named itself once it has run a task
  EXPECT_EQ(threadsNamed("zr_thread"), 4);
}

TEST(WorkerPool, RunReturnsOnlyAfterAllFourThreadsRanTheTask) {
  for (int round = 0; round < 20; ++round) {
    std::atomic<int> finished{0};
    std::mutex m;
    std::set<std::thread::id> ids;
    WorkerPool::run([&] {
      {
        std::lock_guard<std::mutex> lock(m);
        ids.insert(std::this_thread::get_id());
      }
      // A thread that reads an odd count finishes a millisecond late, which spreads the four
      // apart. If run returned early, the count below would fall short of 4 and the late threads
      // would still hold references to locals of a finished round.
      if (finished.load() % 2) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      finished.fetch_add(1);
    });
    EXPECT_EQ(finished.load(), 4);
    EXPECT_EQ(ids.size(), 4u);
    EXPECT_EQ(ids.count(std::this_thread::get_id()), 0u);
  }
}

TEST(WorkerPool, EmptyTaskStillWaitsForAllFour) {
  for (int round = 0; round < 200; ++round) WorkerPool::run([] {});
  std::atomic<int> n{0};
  // After 200 empty rounds, a completion left over from an earlier one would let this run return
  // before all four threads had counted.
  WorkerPool::run([&] { n.fetch_add(1); });
  EXPECT_EQ(n.load(), 4);
}

TEST(WorkerPool, ConcurrentSubmittersNeverInterleave) {
  std::atomic<int> active[2] = {{0}, {0}};
  std::atomic<int> overlaps{0};
  std::atomic<int> runs{0};
  auto submitter = [&](int s) {
    for (int i = 0; i < 100; ++i) {
      WorkerPool::run([&, s] {
        active[s].fetch_add(1);
        // Each submitter's tasks raise their own slot and look at the other's, before and after a
        // yield. With s = 0 the slot read is 1, which must be zero unless two tasks are running
        // together.
        if (active[1 - s].load() != 0) overlaps.fetch_add(1);
        std::this_thread::yield();
        if (active[1 - s].load() != 0) overlaps.fetch_add(1);
        active[s].fetch_sub(1);
        runs.fetch_add(1);
      });
    }
  };
  std::thread a(submitter, 0), b(submitter, 1);
  a.join();
  b.join();
  EXPECT_EQ(overlaps.load(), 0);
  EXPECT_EQ(runs.load(), 2 * 100 * 4);
}

TEST(WorkerPool, DispatchBeforeFirstWaitIsNotLostAndDestructionJoins) {
  WorkerPool::run([] {});
  for (int round = 0; round < 50; ++round) {
    std::atomic<int> n{0};
    {
      WorkerPool pool;
      pool.dispatch([&] { n.fetch_add(1); });  // threads may not have started yet
      EXPECT_EQ(n.load(), 4);
    }
    // Only the global pool's remain; the kernel may list a joined thread a moment longer.
    int named = 0;
    // Polls for up to 1000 waits of a millisecond and stops as soon as the count is back to the
    // global pool's four.
    for (int tries = 0; tries < 1000 && (named = threadsNamed("zr_thread")) != 4; ++tries)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(named, 4);
  }
}

TEST(WorkerPool, DispatchAfterStopRunsTheTaskOnTheCaller) {
  WorkerPool pool;
  pool.stop();
  std::atomic<int> n{0};
  std::thread::id ranOn;
  pool.dispatch([&] {
    n.fetch_add(1);
    ranOn = std::this_thread::get_id();
  });
  EXPECT_EQ(n.load(), 1);
  EXPECT_EQ(ranOn, std::this_thread::get_id());
}

TEST(WorkerPool, DispatchRacingWithStopNeverHangs) {
  for (int round = 0; round < 100; ++round) {
    WorkerPool pool;
    std::atomic<int> n{0};
    std::thread stopper([&] { pool.stop(); });
    pool.dispatch([&] { n.fetch_add(1); });
    stopper.join();
    // The count depends on which side wins: 1 if the pool had already stopped and the caller ran
    // the task, 4 if its threads took it.
    EXPECT_GE(n.load(), 1);
  }
}

TEST(WorkerPool, ForkedChildRunsTasksItselfAndExits) {
  WorkerPool::run([] {});
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    alarm(60);  // a hang becomes a failure, not a stuck test
    std::atomic<int> runs{0};
    // Only the forking thread exists in the child, so the four workers are gone and the task must
    // run once, on the caller.
    WorkerPool::run([&] { runs.fetch_add(1); });
    std::exit(runs.load() == 1 ? 0 : 1);  // runs the pool's exit handler
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status)) << "child ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// The worker threads that have ended, counted by a thread-local object's
// destructor, which a thread runs as it ends.
std::atomic<int> workersEnded{0};
bool checkWorkersAtExit = false;
struct EndOfThread {
  ~EndOfThread() { workersEnded.fetch_add(1); }
};

// Registered at load before the pool's exit handler, so it runs after it.
void expectWorkersEndedAtExit() {
  if (!checkWorkersAtExit || workersEnded.load() == 4) return;
  std::fprintf(stderr, "%d of the 4 worker threads had ended after the pool's exit handler\n",
               workersEnded.load());
  // Calling exit again from inside an exit handler is undefined, so _Exit ends the process at once
  // with a nonzero status.
  std::_Exit(3);
}
// Priorities up to 100 are reserved, so 101 is the earliest a program may ask for. Exit handlers
// run in reverse order of registration.
__attribute__((constructor(101))) void registerWorkerExitCheck() {
  std::atexit(expectWorkersEndedAtExit);
}

// A process whose worker threads have run ends normally (main returns): the
// pool's exit handler stops all four threads and joins them, and exit goes on.
TEST(WorkerPool, ProcessExitStopsAndJoinsTheThreads) {
  ZR_RUN_IN_FRESH_PROCESS();
  std::atomic<int> runs{0};
  WorkerPool::run([&] {
    // Constructed when a thread first runs this task and destroyed when that thread ends, so each
    // worker adds exactly one to workersEnded.
    thread_local EndOfThread end;
    (void)end;
    runs.fetch_add(1);
  });
  struct Rows : PipelineJob {
    Rows() : PipelineJob(40, 8) {}
    void process(int) override { done.fetch_add(1); }
    std::atomic<int> done{0};
  } rows;
  JobPipeline pipeline;
  pipeline.addBorrowed(&rows);
  pipeline.runParallel();
  EXPECT_EQ(runs.load(), 4);
  EXPECT_EQ(rows.done.load(), 40);
  // The workers must outlive both the run and the pipeline, otherwise a count of four at exit
  // would not show that the exit handler ended them.
  EXPECT_EQ(workersEnded.load(), 0);
  checkWorkersAtExit = true;
}

using OpenCvErrorDeathTest = test::DeathTestFixture;

TEST_F(OpenCvErrorDeathTest, LogsTheFatalLineAndAborts) {
  EXPECT_DEATH(onOpenCvError(cv::Error::StsAssert, "myFunc", "x > 0", "src/a.cpp", 42, nullptr),
               "F/zr: BV-4\\.0\\.1: OpenCV Error: Assertion failed \\(x > 0\\) in myFunc, "
               "file src/a\\.cpp, line 42\n");
}

TEST_F(OpenCvErrorDeathTest, MissingNamesGetPlaceholders) {
  EXPECT_DEATH(onOpenCvError(cv::Error::StsNoMem, nullptr, nullptr, nullptr, 7, nullptr),
               "F/zr: BV-4\\.0\\.1: OpenCV Error: Insufficient memory \\(\\(null\\)\\) in unknown "
               "function, file \\(null\\), line 7\n");
  EXPECT_DEATH(onOpenCvError(cv::Error::StsBadArg, "", "m", "f", 1, nullptr),
               "OpenCV Error: Bad argument \\(m\\) in unknown function, file f, line 1\n");
}

TEST_F(OpenCvErrorDeathTest, HandlerIsInstalledAtLoad) {
  // A 2 by 2 matrix over null data has total() == 4, so OpenCV's own assertion fails and reaches
  // the handler without the test installing it.
  EXPECT_DEATH(
      {
        cv::Mat m(2, 2, CV_8UC1, static_cast<void*>(nullptr));
        (void)m;
      },
      "F/zr: BV-4\\.0\\.1: OpenCV Error: Assertion failed \\(total\\(\\) == 0 \\|\\| data != "
      "NULL\\) in Mat, file ");
}

}  // namespace
}  // namespace zr
