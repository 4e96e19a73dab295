// Small helpers shared by the tests.
#pragma once

#include <cstdint>
#include <random>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

namespace zr::test {

// Deterministic random bytes.
inline std::vector<uint8_t> randomBytes(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> v(n);
  for (auto& b : v) b = static_cast<uint8_t>(rng());
  return v;
}

// A matrix of the given type filled with deterministic random values.
inline cv::Mat randomMat(int rows, int cols, int type, uint32_t seed) {
  cv::Mat m(rows, cols, type);
  cv::RNG rng(seed);
  rng.fill(m, cv::RNG::UNIFORM, cv::Scalar::all(0), cv::Scalar::all(256));
  return m;
}

// Same size, type and bytes.
inline bool sameBytes(const cv::Mat& a, const cv::Mat& b) {
  return a.size() == b.size() && a.type() == b.type() &&
         (a.empty() || cv::norm(a, b, cv::NORM_INF) == 0);
}

// The row lengths of a kernel test: every length 0..64 and a long odd one, so
// every vector step leaves a tail.
inline std::vector<uint32_t> kernelTestLengths() {
  std::vector<uint32_t> lengths;
  for (uint32_t n = 0; n <= 64; ++n) lengths.push_back(n);
  lengths.push_back(1001);
  return lengths;
}

// OpenCV's own thread pool (TBB on this machine) is not instrumented for
// ThreadSanitizer, which then reports races inside it. Suites that test our
// pool derive from this and keep OpenCV on the calling thread meanwhile.
template <class Base = ::testing::Test>
class OpenCvOnCallingThread : public Base {
 protected:
  void SetUp() override {
    previousThreads = cv::getNumThreads();
    cv::setNumThreads(0);
  }
  void TearDown() override { cv::setNumThreads(previousThreads); }

 private:
  int previousThreads = 1;
};

}  // namespace zr::test
