// Running one test in a process of its own, started afresh from this test
// binary: the library is loaded anew (its own pool threads, empty caches) and
// the process ends through exit() as every caller's process does. A forked
// child would inherit the parent's state instead and keep none of its threads.
#pragma once

#include <linux/limits.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace zr::test {

// Names the test that the fresh process was started for.
constexpr char kFreshProcessVariable[] = "ZR_FRESH_PROCESS";
// The descriptor on which the fresh process reports that test as passed. Its
// exit status alone proves nothing: a filter that matches no test, or a body
// that ends the process early, exits 0 too.
constexpr char kFreshProcessReportVariable[] = "ZR_FRESH_PROCESS_REPORT";
// A fresh process that has not ended by then is killed (an alarm survives exec).
constexpr unsigned kFreshProcessSeconds = 240;

inline std::string currentTestName() {
  const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
  return std::string(info->test_suite_name()) + "." + info->name();
}

// True in the process that expectPassInFreshProcess started for the current test.
inline bool inFreshProcess() {
  const char* name = std::getenv(kFreshProcessVariable);
  return name && currentTestName() == name;
}

// In a fresh process: writes "<suite>.<name>\n" of the test it was started for
// to the report descriptor once that test has ended and passed.
class FreshProcessReport : public ::testing::EmptyTestEventListener {
 public:
  FreshProcessReport(int fd, std::string name) : fd(fd), name(std::move(name)) {}
  void OnTestEnd(const ::testing::TestInfo& info) override {
    if (std::string(info.test_suite_name()) + "." + info.name() != name) return;
    if (!info.result()->Passed()) return;
    const std::string line = name + "\n";
    (void)!write(fd, line.data(), line.size());
  }

 private:
  int fd;
  std::string name;
};

// Listens from the start of the fresh process, before any test runs.
inline const bool freshProcessReporting = [] {
  const char* name = std::getenv(kFreshProcessVariable);
  const char* fd = std::getenv(kFreshProcessReportVariable);
  if (!name || !fd) return false;
  ::testing::UnitTest::GetInstance()->listeners().Append(
      new FreshProcessReport(std::atoi(fd), name));
  return true;
}();

// Runs the test `name` (the current one by default) alone in a fresh process
// of this binary and expects it to pass there. A cross build that cannot
// execute its own binary starts it through the emulator it was built for
// (ZR_TEST_EMULATOR, words split at spaces).
inline void expectPassInFreshProcess(const std::string& name = currentTestName()) {
  // An unlinked file that the child inherits: read after the child has ended,
  // whatever else still holds it.
  char reportPath[] = "/tmp/zr-fresh-process-XXXXXX";
  const int report = mkstemp(reportPath);
  ASSERT_GE(report, 0) << std::strerror(errno);
  unlink(reportPath);
  struct Closer {
    int fd;
    ~Closer() { close(fd); }
  } closeReport{report};

  char exe[PATH_MAX] = {};
  ASSERT_GT(readlink("/proc/self/exe", exe, sizeof exe - 1), 0) << std::strerror(errno);

  std::vector<std::string> words;
#ifdef ZR_TEST_EMULATOR
  std::istringstream emulator(ZR_TEST_EMULATOR);
  for (std::string w; emulator >> w;) words.push_back(w);
#endif
  const size_t emulatorWords = words.size();
  words.push_back(exe);
  words.push_back("--gtest_filter=" + name);
  std::vector<std::string> env;
  const std::string marker = std::string(kFreshProcessVariable) + "=";
  const std::string reportMarker = std::string(kFreshProcessReportVariable) + "=";
  for (char** e = environ; *e; ++e)
    if (std::strncmp(*e, marker.c_str(), marker.size()) != 0 &&
        std::strncmp(*e, reportMarker.c_str(), reportMarker.size()) != 0)
      env.push_back(*e);
  env.push_back(marker + name);
  env.push_back(reportMarker + std::to_string(report));
  // Built before the fork: the child only calls what is safe there.
  const auto pointers = [](std::vector<std::string>& strings) {
    std::vector<char*> p;
    for (std::string& s : strings) p.push_back(s.data());
    p.push_back(nullptr);
    return p;
  };
  std::vector<char*> argv = pointers(words), envp = pointers(env);
  char** direct = argv.data() + emulatorWords;

  std::fflush(nullptr);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0) << std::strerror(errno);
  if (pid == 0) {
    alarm(kFreshProcessSeconds);
    execve(direct[0], direct, envp.data());
    if (emulatorWords > 0) execvpe(argv[0], argv.data(), envp.data());
    constexpr char kCannot[] = "cannot start the test binary again\n";
    (void)!write(STDERR_FILENO, kCannot, sizeof kCannot - 1);
    _exit(127);
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) ASSERT_EQ(errno, EINTR) << std::strerror(errno);
  if (WIFSIGNALED(status)) {
    ADD_FAILURE() << "the fresh process of " << name << " ended by signal " << WTERMSIG(status)
                  << " (" << strsignal(WTERMSIG(status)) << ")";
    return;
  }
  if (WEXITSTATUS(status) != 0) {
    ADD_FAILURE() << "the fresh process of " << name << " failed (exit status "
                  << WEXITSTATUS(status) << ")";
    return;
  }
  std::string reported(name.size() + 2, '\0');  // room to see a longer report
  const ssize_t got = pread(report, reported.data(), reported.size(), 0);
  reported.resize(got > 0 ? static_cast<size_t>(got) : 0);
  EXPECT_EQ(reported, name + "\n") << "the fresh process of " << name
                                   << " exited 0 without reporting that test as passed";
}

}  // namespace zr::test

// At the top of a test body: the rest of the body runs in a fresh process of
// its own; here the test passes when it passes there.
#define ZR_RUN_IN_FRESH_PROCESS()                                               \
  do {                                                                          \
    if (!::zr::test::inFreshProcess()) {                                        \
      ::zr::test::expectPassInFreshProcess();                                   \
      return;                                                                   \
    }                                                                           \
  } while (0)
