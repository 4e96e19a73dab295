// Checks shared by the tests of the mismatch maps, the noise map and the merge.
#pragma once

#include <gtest/gtest.h>

#include <opencv2/core.hpp>

namespace zr::test {

// Same size, type and pixels.
inline void expectSameImage(const cv::Mat& got, const cv::Mat& want) {
  ASSERT_EQ(got.size(), want.size());
  ASSERT_EQ(got.type(), want.type());
  EXPECT_EQ(cv::norm(got, want, cv::NORM_INF), 0);
}

}  // namespace zr::test
