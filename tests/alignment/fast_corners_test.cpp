#include "alignment/fast_corners.h"

#include <algorithm>
#include <random>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/features2d.hpp>
#include <opencv2/imgproc.hpp>

#include "support/test_util.h"

namespace zr {
namespace {

using test::randomMat;

constexpr int kDx[16] = {0, 1, 2, 3, 3, 3, 2, 1, 0, -1, -2, -3, -3, -3, -2, -1};
constexpr int kDy[16] = {3, 3, 2, 1, 0, -1, -2, -3, -3, -3, -2, -1, 0, 1, 2, 3};

uint8_t& point(cv::Mat& m, cv::Point centre, int i) {
  return m.at<uint8_t>(centre.y + kDy[i], centre.x + kDx[i]);
}

// The segment test as defined: 9 consecutive points (wrapping) all above
// c + t or all below c - t.
bool plainCorner(const cv::Mat& m, cv::Point centre, int t) {
  const int c = m.at<uint8_t>(centre);
  for (int start = 0; start < 16; ++start) {
    bool bright = true, dark = true;
    for (int k = 0; k < 9; ++k) {
      const int i = (start + k) % 16;
      const int p = m.at<uint8_t>(centre.y + kDy[i], centre.x + kDx[i]);
      bright &= p > c + t;
      dark &= p < c - t;
    }
    if (bright || dark) return true;
  }
  return false;
}

// Images with corners of every kind: bright and dark blocks, wedges and dots
// on a lightly noisy background, then a band of pure noise.
cv::Mat syntheticScene(int rows, int cols, uint32_t seed) {
  std::mt19937 rng(seed);
  cv::Mat m(rows, cols, CV_8UC1, cv::Scalar(110));
  for (int i = 0; i < rows * cols / 900; ++i) {
    const cv::Point at(static_cast<int>(rng() % cols), static_cast<int>(rng() % rows));
    const cv::Scalar v(static_cast<double>(rng() % 256));
    switch (rng() % 3) {
      case 0:
        cv::rectangle(m, cv::Rect(at, cv::Size(4 + rng() % 30, 4 + rng() % 30)), v, cv::FILLED);
        break;
      case 1:
        cv::circle(m, at, 1 + rng() % 3, v, cv::FILLED);
        break;
      default: {
        const cv::Point tri[] = {at, at + cv::Point(5 + rng() % 20, rng() % 8),
                                 at + cv::Point(rng() % 8, 5 + rng() % 20)};
        cv::fillConvexPoly(m, tri, 3, v);
      }
    }
  }
  cv::Mat noise = randomMat(rows, cols, CV_8UC1, seed + 1);
  cv::addWeighted(m, 1.0, noise, 0.08, -10, m);
  randomMat(rows / 6, cols, CV_8UC1, seed + 2).copyTo(m.rowRange(rows - rows / 6, rows));
  return m;
}

using Corner = std::tuple<uint32_t, uint32_t, uint32_t>;  // y, x, score

struct Detection {
  uint32_t count = 0xDEADu;
  std::vector<uint32_t> corners, scores;
  std::vector<Corner> list() const {  // in scan order
    std::vector<Corner> out;
    for (uint32_t i = 0; i < count; ++i)
      out.emplace_back(corners[2 * i + 1], corners[2 * i], scores[i]);
    return out;
  }
};

// Room for a corner at every pixel unless a capacity is given.
Detection detect(const cv::Mat& m, uint32_t threshold, uint32_t border = 0, uint32_t capacity = 0) {
  if (capacity == 0) capacity = static_cast<uint32_t>(m.total());
  Detection d;
  d.corners.assign(2 * size_t{capacity} + 2, 0xBEEFu);
  d.scores.assign(size_t{capacity} + 1, 0xBEEFu);
  detectFast9Scored(m.data, m.cols, m.rows, static_cast<uint32_t>(m.step), threshold, border,
                    d.corners.data(), d.scores.data(), capacity, &d.count);
  return d;
}

std::vector<Corner> openCvFast(const cv::Mat& m, int threshold, bool nonmax) {
  std::vector<cv::KeyPoint> keys;
  cv::FAST(m, keys, threshold, nonmax, cv::FastFeatureDetector::TYPE_9_16);
  std::vector<Corner> out;
  for (const auto& k : keys) {
    out.emplace_back(static_cast<uint32_t>(k.pt.y), static_cast<uint32_t>(k.pt.x),
                     nonmax ? static_cast<uint32_t>(k.response) : 0u);
  }
  std::sort(out.begin(), out.end());
  return out;
}

// ---- Against OpenCV -----------------------------------------------------------

TEST(Fast9, FindsTheCornersOfOpenCvFast) {
  for (const cv::Size size : {cv::Size(640, 480), cv::Size(203, 97)}) {
    const cv::Mat scene = syntheticScene(size.height, size.width, size.width);
    for (const int t : {0, 10, 30, 80}) {
      SCOPED_TRACE(::testing::Message() << size << ", threshold " << t);
      std::vector<Corner> ours = detect(scene, t).list();
      for (auto& c : ours) std::get<2>(c) = 0;
      const std::vector<Corner> theirs = openCvFast(scene, t, false);
      EXPECT_GT(theirs.size(), 50u);
      EXPECT_EQ(ours, theirs);  // already in scan order
    }
  }
}

// Narrow regions: every width whose examined span is covered by blocks of
// 16, by two overlapping blocks of 8 or pixel by pixel.
TEST(Fast9, NarrowRegionsFindTheCornersOfOpenCvFast) {
  const cv::Mat scene = syntheticScene(40, 60, 31);
  for (int width = 7; width <= 60; ++width) {
    SCOPED_TRACE(width);
    const cv::Mat region = scene.colRange(0, width).clone();
    std::vector<Corner> ours = detect(region, 5).list();
    for (auto& c : ours) std::get<2>(c) = 0;
    EXPECT_EQ(ours, openCvFast(region, 5, false));
  }
}

// With the score as response and a 3 x 3 non-maximum suppression over our
// scored corners, the set and responses equal OpenCV's suppressed output.
TEST(Fast9, ScoresAreOpenCvResponses) {
  const cv::Mat scene = syntheticScene(240, 320, 5);
  for (const int t : {10, 30}) {
    SCOPED_TRACE(t);
    const Detection d = detect(scene, t);
    cv::Mat score(scene.size(), CV_32S, cv::Scalar(0));
    for (const auto& [y, x, s] : d.list()) score.at<int32_t>(y, x) = static_cast<int32_t>(s);
    std::vector<Corner> kept;
    for (const auto& [y, x, s] : d.list()) {
      bool peak = true;
      for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx)
          if (dx || dy) peak &= score.at<int32_t>(y + dy, x + dx) < static_cast<int32_t>(s);
      if (peak) kept.emplace_back(y, x, s);
    }
    EXPECT_EQ(kept, openCvFast(scene, t, true));
  }
}

// ---- The parts ------------------------------------------------------------------

TEST(Fast9, SegmentTestAndScoreFollowTheDefinition) {
  // Few distinct values near the thresholds, so that arcs and ties are common.
  std::mt19937 rng(17);
  cv::Mat m(7, 7, CV_8UC1);
  const cv::Point centre(3, 3);
  ptrdiff_t offsets[16];
  fast9CircleOffsets(static_cast<uint32_t>(m.step), offsets);
  for (int trial = 0; trial < 10000; ++trial) {
    const int c = static_cast<int>(rng() % 256);
    const int spread = 1 + static_cast<int>(rng() % 60);
    for (int i = 0; i < 49; ++i) {
      m.data[i] = static_cast<uint8_t>(
          std::clamp(c + static_cast<int>(rng() % (2 * spread + 1)) - spread, 0, 255));
    }
    m.at<uint8_t>(centre) = static_cast<uint8_t>(c);
    const int score = fast9CornerScore(&m.at<uint8_t>(centre), offsets);
    for (int t : {0, 1, spread / 2, spread - 1, spread, 254, 255, 300}) {
      const bool plain = plainCorner(m, centre, t);
      ASSERT_EQ(fast9IsCorner(&m.at<uint8_t>(centre), t, static_cast<uint32_t>(m.step)),
                plain ? 1 : 0)
          << "trial " << trial << ", t " << t;
      ASSERT_EQ(plain, t <= score) << "trial " << trial << ", t " << t << ", score " << score;
    }
  }
}

// The largest threshold with which the pixel passes the plain segment test,
// -1 when it passes none.
int plainScore(const cv::Mat& m, cv::Point centre) {
  int t = -1;
  while (t < 255 && plainCorner(m, centre, t + 1)) ++t;
  return t;
}

// The row kernel against its element loop for every short length and a long
// one, and both against the definition: the flags are the plain segment
// test, the scores the largest passing threshold (0 where there is none).
TEST(Fast9, RowCornersNeonMatchesScalarAndTheDefinition) {
  const cv::Mat scene = syntheticScene(40, 16 * 66 + 6, 9);
  std::vector<uint32_t> lengths;
  for (uint32_t n = 0; n <= 64; ++n) lengths.push_back(n);
  lengths.push_back(16 * 66 - 5);
  const auto stride = static_cast<uint32_t>(scene.step);
  for (const uint32_t t : {0u, 7u, 30u, 254u, 255u, 1000u}) {
    for (int y = 3; y < scene.rows - 3; y += 5) {
      const uint8_t* row = scene.ptr(y) + 3;
      for (uint32_t n : lengths) {
        const size_t padded = (n + 15) / 16 * 16;
        std::vector<uint8_t> flags(padded, 0x55), scores(padded, 0x55);
        std::vector<uint8_t> scalarFlags(n, 0x55), scalarScores(n, 0x55);
        fast9RowCorners(row, stride, t, flags.data(), scores.data(), (n + 15) / 16);
        fast9RowCornersScalar(row, stride, t, scalarFlags.data(), scalarScores.data(), n);
        flags.resize(n);
        scores.resize(n);
        ASSERT_EQ(flags, scalarFlags) << "t " << t << ", y " << y << ", n " << n;
        ASSERT_EQ(scores, scalarScores) << "t " << t << ", y " << y << ", n " << n;
      }
      if (t != 30) continue;
      std::vector<uint8_t> flags(16 * 66), scores(16 * 66);
      fast9RowCorners(row, stride, t, flags.data(), scores.data(), 66);
      for (int x = 0; x < 16 * 66; ++x) {
        const cv::Point at(x + 3, y);
        ASSERT_EQ(flags[x], plainCorner(scene, at, 30) ? 0xFF : 0x00) << x << ", " << y;
        ASSERT_EQ(scores[x], std::max(plainScore(scene, at), 0)) << x << ", " << y;
      }
    }
  }
}

// ---- The worked cases -------------------------------------------------------------

// A 7 x 7 region of value c with points `first`..`first + len - 1` (mod 16)
// set to v; its only examined pixel is the centre.
cv::Mat circleCase(int c, int first, int len, int v) {
  cv::Mat m(7, 7, CV_8UC1, cv::Scalar(c));
  for (int k = 0; k < len; ++k) point(m, {3, 3}, (first + k) % 16) = static_cast<uint8_t>(v);
  return m;
}

TEST(Fast9Worked, ArcsAtTheThreshold) {
  struct Case {
    const char* what;
    cv::Mat region;
    uint32_t threshold;
    bool corner;
    int32_t score;
  };
  const Case cases[] = {
      {"points 4..12 at c + t + 1: score t", circleCase(100, 4, 9, 131), 30, true, 30},
      {"points 4..12 at c + t: no corner", circleCase(100, 4, 9, 130), 30, false, 29},
      {"points 12..4 darker, wrapping", circleCase(100, 12, 9, 60), 30, true, 39},
      {"eight brighter in a row", circleCase(100, 2, 8, 200), 30, false, -1},
      {"nine brighter in a row", circleCase(100, 2, 9, 200), 30, true, 99},
      {"threshold 255", circleCase(0, 0, 16, 255), 255, false, 254},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Detection d = detect(c.region, c.threshold);
    ASSERT_EQ(d.count, c.corner ? 1u : 0u);
    ptrdiff_t offsets[16];
    fast9CircleOffsets(7, offsets);
    EXPECT_EQ(fast9CornerScore(c.region.ptr(3) + 3, offsets), c.score);
    if (c.corner) {
      EXPECT_EQ(d.list(), std::vector<Corner>{Corner(3, 3, c.score)});
      EXPECT_EQ(detect(c.region, c.score + 1).count, 0u);  // one above the score: gone
    }
  }
}

TEST(Fast9Worked, RefusedArgumentsTouchNothing) {
  const cv::Mat m = syntheticScene(20, 2049, 3);
  uint32_t corners[8] = {}, scores[4] = {}, count = 77;
  detectFast9Scored(m.data, 2049, 20, 2049, 0, 0, corners, scores, 4, &count);
  EXPECT_EQ(count, 77u);
  detectFast9Scored(m.data, 2048, 20, 2047, 0, 0, corners, scores, 4, &count);
  EXPECT_EQ(count, 77u);
  detectFast9Scored(nullptr, 64, 20, 0, 0, 0, corners, scores, 4, &count);
  detectFast9Scored(m.data, 64, 20, 0, 0, 0, nullptr, scores, 4, &count);
  detectFast9Scored(m.data, 64, 20, 0, 0, 0, corners, nullptr, 4, &count);
  EXPECT_EQ(count, 77u);
  detectFast9(m.data, 64, 20, 2049, 0, 0, corners, 4, nullptr);
  for (uint32_t v : corners) EXPECT_EQ(v, 0u);
  for (uint32_t v : scores) EXPECT_EQ(v, 0u);
  // Stride 0 means packed rows: the 2048 columns are read as such.
  const cv::Mat packed = m.colRange(0, 2048).clone();
  const Detection a = detect(packed, 20);
  Detection b;
  b.corners.resize(2 * packed.total());
  b.scores.resize(packed.total());
  detectFast9Scored(packed.data, 2048, 20, 0, 20, 0, b.corners.data(), b.scores.data(),
                    static_cast<uint32_t>(packed.total()), &b.count);
  EXPECT_GT(a.count, 0u);
  EXPECT_EQ(a.list(), b.list());
}

TEST(Fast9Worked, BorderAndTooSmallRegions) {
  const cv::Mat scene = syntheticScene(60, 80, 21);
  const std::vector<Corner> all = detect(scene, 10).list();
  EXPECT_EQ(detect(scene, 10, 3).list(), all);  // border 0 behaves as 3
  std::vector<Corner> inner;
  for (const Corner& c : all) {
    const auto [y, x, s] = c;
    if (y >= 5 && y < 55 && x >= 5 && x < 75) inner.push_back(c);
  }
  ASSERT_LT(inner.size(), all.size());
  EXPECT_EQ(detect(scene, 10, 5).list(), inner);
  for (const cv::Size size : {cv::Size(80, 6), cv::Size(6, 60), cv::Size(80, 1)}) {
    const Detection d = detect(scene(cv::Rect(cv::Point(0, 0), size)), 0);
    EXPECT_EQ(d.count, 0u) << size;
    EXPECT_EQ(d.scores[0], 0xBEEFu) << size;  // nothing scored
  }
  EXPECT_EQ(detect(scene(cv::Rect(0, 0, 80, 10)), 0, 5).count, 0u);
  EXPECT_EQ(detect(scene, 0, 0xFFFFFFFFu).count, 0u);  // 2 x border must not wrap
}

TEST(Fast9Worked, AFullBufferEndsTheScanWithTheFirstCorners) {
  const cv::Mat scene = syntheticScene(60, 80, 22);
  const Detection all = detect(scene, 10);
  ASSERT_GT(all.count, 3u);
  const Detection three = detect(scene, 10, 0, 3);
  EXPECT_EQ(three.count, 3u);
  const std::vector<Corner> first = all.list();
  const std::vector<Corner> expected(first.begin(), first.begin() + 3);
  EXPECT_EQ(three.list(), expected);
  EXPECT_EQ(three.corners[6], 0xBEEFu);
  EXPECT_EQ(three.scores[3], 0xBEEFu);
  uint32_t corners[2] = {0xBEEFu, 0xBEEFu}, scores[1] = {0xBEEFu}, count = 5;
  detectFast9Scored(scene.data, scene.cols, scene.rows, 0, 10, 0, corners, scores, 0, &count);
  EXPECT_EQ(count, 0u);  // a capacity of 0 stores none
  EXPECT_EQ(corners[0], 0xBEEFu);
  EXPECT_EQ(scores[0], 0xBEEFu);
}

// A region inside a larger image reads only its own pixels: every width
// around the vector block size, framed by pixels that would make corners, gives
// what the same region gives as a tight buffer of its own (which
// AddressSanitizer also checks).
TEST(Fast9Worked, ReadsNothingOutsideTheRegion) {
  const cv::Mat scene = syntheticScene(24, 90, 23);
  for (int width = 7; width <= 60; ++width) {
    SCOPED_TRACE(width);
    const cv::Mat region = scene(cv::Rect(20, 4, width, 16));
    std::vector<uint8_t> tightBytes(region.total());
    const cv::Mat tight(region.rows, region.cols, CV_8UC1, tightBytes.data());
    region.copyTo(tight);
    cv::Mat framed(region.rows + 8, region.cols + 40, CV_8UC1);
    for (int i = 0; i < static_cast<int>(framed.total()); ++i) framed.data[i] = i % 2 ? 255 : 0;
    const cv::Mat inner = framed(cv::Rect(4, 4, region.cols, region.rows));
    region.copyTo(inner);
    const std::vector<Corner> expected = detect(tight, 5).list();
    EXPECT_EQ(detect(inner, 5).list(), expected);
  }
}

}  // namespace
}  // namespace zr
