/*
 * Messages sent through __android_log_print are checked at both ends: a live LogCapture keeps
 * priority, tag and formatted text, and stderr gets one line each.
 */
#include "platform/android_log.h"

#include <gtest/gtest.h>

namespace zr::platform {
namespace {

TEST(AndroidLog, CaptureRecordsPriorityTagAndFormattedText) {
  LogCapture capture;
  __android_log_print(kLogError, "bv", "%s\n\n", "a,b,1");
  __android_log_print(kLogFatal, "zr", "%d-%s", 7, "x");
  const auto records = capture.records();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].priority, 6);
  EXPECT_EQ(records[0].tag, "bv");
  EXPECT_EQ(records[0].text, "a,b,1\n\n");
  EXPECT_EQ(records[1].priority, 7);
  EXPECT_EQ(records[1].tag, "zr");
  EXPECT_EQ(records[1].text, "7-x");
}

// Both trailing newlines of the message shrink to one on stderr, whereas a capture keeps them.
TEST(AndroidLog, OneStderrLinePerMessage) {
  testing::internal::CaptureStderr();
  __android_log_print(kLogError, "bv", "%s\n\n", "line");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "E/bv: line\n");
}

TEST(AndroidLog, NothingRecordedWithoutCapture) {
  { LogCapture capture; }
  // The earlier capture has already ended, so this message belongs to none.
  __android_log_print(kLogError, "bv", "dropped");
  LogCapture capture;
  EXPECT_TRUE(capture.records().empty());
}

}  // namespace
}  // namespace zr::platform
