/*
 * Formats each message into a fixed buffer, prints it to stderr and, while a capture is active,
 * appends it to one shared list. A LogCapture creates that list and its destructor deletes it; a
 * null pointer means nothing is recorded. One mutex guards both pointer and list.
 */
#include "platform/android_log.h"

#if !defined(__ANDROID__)

#include <cstdarg>
#include <cstdio>
#include <mutex>

namespace zr::platform {
namespace {

std::mutex& captureMutex() {
  static std::mutex* m = new std::mutex;  // never destroyed: logging may happen during exit
  return *m;
}
std::vector<LogRecord>* activeCapture = nullptr;

char priorityLetter(int priority) {
  static const char kLetters[] = "??VDIWEFS";
  return priority >= 0 && priority <= 8 ? kLetters[priority] : '?';
}

}  // namespace

LogCapture::LogCapture() {
  std::lock_guard<std::mutex> lock(captureMutex());
  delete activeCapture;
  activeCapture = new std::vector<LogRecord>;
}

LogCapture::~LogCapture() {
  std::lock_guard<std::mutex> lock(captureMutex());
  delete activeCapture;
  activeCapture = nullptr;
}

std::vector<LogRecord> LogCapture::records() const {
  std::lock_guard<std::mutex> lock(captureMutex());
  return activeCapture ? *activeCapture : std::vector<LogRecord>{};
}

}  // namespace zr::platform

extern "C" int __android_log_print(int priority, const char* tag, const char* fmt, ...) {
  char buf[4096];
  va_list args;
  va_start(args, fmt);
  // A text beyond 4095 characters is cut here, yet n is its full length, and the caller gets n
  // back.
  const int n = std::vsnprintf(buf, sizeof buf, fmt, args);
  va_end(args);
  if (n < 0) return n;
  if (!tag) tag = "";

  // One line per message, as logcat shows it; a trailing newline of the text is not doubled.
  std::string text(buf);
  // Only the printed copy loses its newlines; the record keeps the text as formatted.
  std::string line = text;
  while (!line.empty() && line.back() == '\n') line.pop_back();
  std::fprintf(stderr, "%c/%s: %s\n", zr::platform::priorityLetter(priority), tag, line.c_str());

  std::lock_guard<std::mutex> lock(zr::platform::captureMutex());
  if (zr::platform::activeCapture)
    zr::platform::activeCapture->push_back({priority, tag, std::move(text)});
  return n;
}

#endif
