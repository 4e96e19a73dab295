// The Android log, as the library uses it. On Android this is the platform's
// own liblog; elsewhere a small stand-in writes each message as one line to
// stderr and lets tests see what was logged.
#pragma once

#if defined(__ANDROID__)
#include <android/log.h>
#else
extern "C" int __android_log_print(int priority, const char* tag, const char* fmt, ...)
    __attribute__((format(printf, 3, 4)));
#endif

#include <string>
#include <vector>

namespace zr::platform {

// Log priorities the library writes with (the values of Android's log levels).
constexpr int kLogError = 6;
constexpr int kLogFatal = 7;

#if !defined(__ANDROID__)
struct LogRecord {
  int priority;
  std::string tag;
  std::string text;
};

// While an instance lives, every message is also recorded for the test that made it.
class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;
  std::vector<LogRecord> records() const;
};
#endif

}  // namespace zr::platform
