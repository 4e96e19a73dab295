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
#include <vector>

#include <gtest/gtest.h>

namespace zr::test {

// Names the test that the fresh process was started for.
constexpr char kFreshProcessVariable[] = "ZR_FRESH_PROCESS";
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

// Runs the current test alone in a fresh process of this binary and expects it
// to pass there. A cross build that cannot execute its own binary starts it
// through the emulator it was built for (ZR_TEST_EMULATOR, words split at spaces).
inline void expectPassInFreshProcess() {
  const std::string name = currentTestName();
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
  for (char** e = environ; *e; ++e)
    if (std::strncmp(*e, marker.c_str(), marker.size()) != 0) env.push_back(*e);
  env.push_back(marker + name);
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
  } else {
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the fresh process of " << name << " failed";
  }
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
