#include "alignment/grid_corners.h"

#include <cmath>
#include <limits>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include "alignment/fast_corners.h"
#include "alignment/patch_tracker.h"
#include "support/test_util.h"

namespace zr {
namespace {

using test::randomMat;

const cv::Size kPatch(8, 8), kSearch(18, 18);

// Blurred noise with sharp blocks: corners in most cells, and patches that
// correlate well with themselves only.
cv::Mat scene(int rows, int cols, uint32_t seed) {
  cv::Mat m = randomMat(rows, cols, CV_8UC1, seed);
  cv::GaussianBlur(m, m, cv::Size(5, 5), 1.5);
  cv::normalize(m, m, 0, 255, cv::NORM_MINMAX);
  cv::RNG rng(seed);
  for (int i = 0; i < rows * cols / 400; ++i) {
    const cv::Point at(rng.uniform(0, cols), rng.uniform(0, rows));
    cv::rectangle(m, cv::Rect(at, cv::Size(rng.uniform(3, 12), rng.uniform(3, 12))),
                  cv::Scalar(rng.uniform(0, 256)), cv::FILLED);
  }
  return m;
}

cv::Mat gammaTable() {
  cv::Mat lut(1, 256, CV_8UC1);
  for (int v = 0; v < 256; ++v)
    lut.at<uint8_t>(v) = cv::saturate_cast<uint8_t>(255 * std::pow(v / 255.0, 0.6));
  return lut;
}

cv::Mat translation(double dx, double dy) {
  cv::Mat h = cv::Mat::eye(3, 3, CV_64F);
  h.at<double>(0, 2) = dx;
  h.at<double>(1, 2) = dy;
  return h;
}

struct Pairs {
  std::vector<cv::Point2f> ref, cur;
  bool operator==(const Pairs& o) const { return ref == o.ref && cur == o.cur; }
};

Pairs run(const cv::Mat& ref, const cv::Mat& cur, const cv::Mat& lut, const cv::Mat& h,
          int minCellSide = 10, int threshold = 30) {
  Pairs p;
  p.ref.assign(3, cv::Point2f(-1, -1));  // the lists are cleared first
  p.cur.assign(5, cv::Point2f(-1, -1));
  EXPECT_EQ(detectAndTrackCorners(ref, cur, lut, h, minCellSide, threshold, p.ref, p.cur, kPatch,
                                  kSearch, 0.5),
            1);
  return p;
}

// The cell's corner by the rule: the first of the highest score (above 0)
// among all its corners, from one detection with room for all of them.
struct CellCorner {
  bool found = false;
  cv::Point at;
  uint32_t cornersAtThreshold = 0;
};

CellCorner strongestCorner(const cv::Mat& equalized, cv::Rect window, uint32_t threshold) {
  const cv::Mat w = equalized(window);
  std::vector<uint32_t> corners(2 * w.total()), scores(w.total());
  CellCorner best;
  detectFast9Scored(w.data, w.cols, w.rows, static_cast<uint32_t>(w.step), threshold, 0,
                    corners.data(), scores.data(), static_cast<uint32_t>(w.total()),
                    &best.cornersAtThreshold);
  uint32_t top = 0;
  for (uint32_t i = 0; i < best.cornersAtThreshold; ++i) {
    if (scores[i] > top) {
      top = scores[i];
      best.found = true;
      best.at = window.tl() + cv::Point(corners[2 * i], corners[2 * i + 1]);
    }
  }
  return best;
}

// The pairs by the rule, cell after cell on the calling thread, for a
// translation estimate (exact in f32); also counts the cells whose corners
// overflow the job's 64-corner buffer at the threshold.
Pairs expectedPairs(const cv::Mat& ref, const cv::Mat& cur, const cv::Mat& lut, cv::Point2f shift,
                    int minCellSide, int threshold, int* overflowing = nullptr) {
  cv::Mat equalized;
  cv::LUT(ref, lut, equalized);
  const CornerGrid grid = cornerGrid(ref.size(), minCellSide);
  const int side = static_cast<int>(grid.cellSide);
  Pairs expected;
  for (int r = 0; r < grid.gridSize.height; ++r) {
    for (int c = 0; c < grid.gridSize.width; ++c) {
      const int w = c + 1 == grid.gridSize.width ? grid.lastCellSize.width : side;
      const int h = r + 1 == grid.gridSize.height ? grid.lastCellSize.height : side;
      const CellCorner best =
          strongestCorner(equalized, cv::Rect(c * side, r * side, w + 6, h + 6), threshold);
      if (overflowing) *overflowing += best.cornersAtThreshold > CornerTrackJob::kCornerCapacity;
      if (!best.found) continue;
      const cv::Point2f p(best.at);
      cv::Point2f a, b;
      if (trackCorner(ref, cur, p, p + shift, a, b, kPatch, kSearch, 0.5)) {
        EXPECT_EQ(a, p);
        expected.ref.push_back(a);
        expected.cur.push_back(b);
      }
    }
  }
  return expected;
}

// Every test here runs pipelines on the pool, with OpenCV kept on the calling thread.
class ParallelGridCorners : public test::OpenCvOnCallingThread<> {};

TEST(CornerGrid, WorkedSizes) {
  struct Case {
    cv::Size level;
    int minCellSide;
    uint32_t cellSide;
    cv::Size cells, last;
  };
  const Case cases[] = {
      {{1000, 750}, 10, 19, {53, 40}, {6, 3}},
      {{125, 93}, 10, 10, {12, 9}, {9, 7}},
      {{100, 7}, 10, 10, {10, 1}, {4, 1}},
      {{100, 6}, 10, 10, {0, 0}, {0, 0}},
      {{6, 100}, 10, 10, {0, 0}, {0, 0}},
      {{26, 46}, 10, 10, {2, 4}, {10, 10}},  // remainders 0: the last cells are full
      {{20, 20}, 0, 1, {14, 14}, {1, 1}},    // sqrt(0.2) rounds to 0: raised to 1, not 0
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.level << ", minimum " << c.minCellSide);
    const CornerGrid g = cornerGrid(c.level, c.minCellSide);
    EXPECT_EQ(g.cellSide, c.cellSide);
    EXPECT_EQ(g.gridSize, c.cells);
    EXPECT_EQ(g.lastCellSize, c.last);
  }
}

TEST_F(ParallelGridCorners, EqualizerRowsAreTheTableLookUp) {
  const cv::Mat frame = scene(130, 170, 7);
  const cv::Mat src = frame(cv::Rect(5, 3, 151, 117));  // rows with a stride
  const cv::Mat lut = gammaTable();
  cv::Mat expected;
  cv::LUT(src, lut, expected);
  for (const bool parallel : {false, true}) {
    cv::Mat dst(3, 3, CV_8UC1);  // of another size: created anew
    EqualizeRowJob job(src, dst, lut);
    ASSERT_EQ(dst.size(), src.size());
    JobPipeline pipeline;
    pipeline.addBorrowed(&job);
    parallel ? pipeline.runParallel() : pipeline.runSequential();
    EXPECT_EQ(cv::norm(dst, expected, cv::NORM_INF), 0) << (parallel ? "pool" : "in order");
  }
}

// Every pair is the strongest corner of its own cell, at most one per cell,
// in cell order, tracked as trackCorner tracks it from the predicted
// position; cells whose corners overflow the 64-corner buffer (threshold 3)
// still pick their strongest corner.
TEST_F(ParallelGridCorners, OnePairPerCellFromItsStrongestCorner) {
  const cv::Mat ref = scene(240, 320, 1);
  const cv::Mat lut = gammaTable();
  for (const int threshold : {30, 3}) {
    SCOPED_TRACE(threshold);
    int overflowing = 0;
    const Pairs expected = expectedPairs(ref, ref, lut, {1, -1}, 14, threshold, &overflowing);
    EXPECT_GT(expected.ref.size(),
              static_cast<size_t>(cornerGrid(ref.size(), 14).gridSize.area() / 2));
    if (threshold == 3) {
      EXPECT_GT(overflowing, 10);
    }
    const Pairs got = run(ref, ref, lut, translation(1, -1), 14, threshold);
    EXPECT_EQ(got.ref, expected.ref);
    EXPECT_EQ(got.cur, expected.cur);
  }
}

TEST_F(ParallelGridCorners, TracksAKnownShiftThroughThePrediction) {
  const cv::Mat big = scene(260, 340, 2);
  const cv::Mat ref = big(cv::Rect(10, 10, 320, 240));
  const cv::Mat cur = big(cv::Rect(10 - 7, 10 - 4, 320, 240));  // content moved by (7, 4)
  const cv::Mat lut = gammaTable();
  // Predicted exactly, and predicted at identity with the shift beyond the
  // +-5 reach of the 18 x 18 search: pairs only in the first case.
  // (Points whose moved patch leaves the current level may match anything.)
  const cv::Rect stays(0, 0, 320 - 7 - 4, 240 - 4 - 4);
  const Pairs predicted = run(ref, cur, lut, translation(7, 4));
  size_t checked = 0;
  for (size_t i = 0; i < predicted.ref.size(); ++i) {
    if (!stays.contains(predicted.ref[i])) continue;
    EXPECT_EQ(predicted.cur[i] - predicted.ref[i], cv::Point2f(7, 4)) << predicted.ref[i];
    ++checked;
  }
  EXPECT_GT(checked, 200u);
  const Pairs unpredicted = run(ref, cur, lut, translation(0, 0));
  size_t right = 0;
  for (size_t i = 0; i < unpredicted.ref.size(); ++i) {
    right += unpredicted.cur[i] - unpredicted.ref[i] == cv::Point2f(7, 4);
  }
  EXPECT_EQ(right, 0u);
}

// Degenerate estimates predict positions far outside, infinite or NaN:
// nothing is tracked, nothing is read outside the level.
TEST_F(ParallelGridCorners, DegeneratePredictionsTrackNothing) {
  const cv::Mat ref = scene(120, 160, 3);
  const cv::Mat lut = gammaTable();
  cv::Mat zeroW = cv::Mat::eye(3, 3, CV_64F);
  zeroW.at<double>(2, 2) = 0;  // w = 0: every prediction infinite or NaN
  cv::Mat nan = cv::Mat::eye(3, 3, CV_64F);
  nan.at<double>(0, 2) = std::numeric_limits<double>::quiet_NaN();
  for (const cv::Mat& h :
       {translation(5000, 0), translation(0, -3e9), translation(1e40, 0), zeroW, nan}) {
    const Pairs p = run(ref, ref, lut, h);
    EXPECT_TRUE(p.ref.empty());
    EXPECT_TRUE(p.cur.empty());
  }
  EXPECT_FALSE(run(ref, ref, lut, translation(0, 0)).ref.empty());
}

TEST_F(ParallelGridCorners, LevelsWithoutCornersOrCells) {
  const cv::Mat lut = gammaTable();
  const cv::Mat h = translation(0, 0);
  const cv::Mat flat(100, 120, CV_8UC1, cv::Scalar(77));
  EXPECT_TRUE(run(flat, flat, lut, h).ref.empty());
  const cv::Mat textured = scene(100, 120, 4);
  for (const cv::Size size :
       {cv::Size(120, 6), cv::Size(6, 100), cv::Size(120, 7), cv::Size(0, 0)}) {
    const cv::Mat level = textured(cv::Rect(cv::Point(0, 0), size));
    const Pairs p = run(level, level, lut, h);
    EXPECT_TRUE(p.ref.empty()) << size;  // 7 rows: corners on row 3, whose patches leave the level
    EXPECT_TRUE(p.cur.empty()) << size;
  }
}

// Cells 0, 1 and 2 of one cell row, each with one corner (a bright dot on
// faint noise); cell 1's search window is flat in the current level, so its
// track fails: the pairs of cells 0 and 2 remain, in that order.
TEST_F(ParallelGridCorners, AFailedCellLeavesOnlyTheOthersInOrder) {
  cv::Mat ref = randomMat(26, 66, CV_8UC1, 6) * 0.05 + 100;
  for (int c = 0; c < 3; ++c) ref.at<uint8_t>(13, 13 + 20 * c) = 255;
  ASSERT_EQ(cornerGrid(ref.size(), 20).gridSize, cv::Size(3, 1));
  const cv::Mat lut = gammaTable();
  const Pairs all = run(ref, ref, lut, translation(0, 0), 20);
  const std::vector<cv::Point2f> dots = {{13, 13}, {33, 13}, {53, 13}};
  EXPECT_EQ(all.ref, dots);
  EXPECT_EQ(all.cur, dots);
  cv::Mat cur = ref.clone();
  cur(cv::Rect(24, 4, 18, 18)).setTo(cv::Scalar(90));  // every candidate of cell 1
  const Pairs some = run(ref, cur, lut, translation(0, 0), 20);
  const std::vector<cv::Point2f> others = {dots[0], dots[2]};
  EXPECT_EQ(some.ref, others);
  EXPECT_EQ(some.cur, others);
}

// A 640 x 480 level (about 2000 cells): every pool run gives the pairs of
// the cell-by-cell run on the calling thread.
TEST_F(ParallelGridCorners, PoolRunsEqualTheSequentialRun) {
  const cv::Mat big = scene(500, 660, 5);
  const cv::Mat ref = big(cv::Rect(10, 10, 640, 480));
  const cv::Mat cur = big(cv::Rect(12, 9, 640, 480));
  const cv::Mat lut = gammaTable();
  const Pairs sequential = expectedPairs(ref, cur, lut, {-2, 1}, 10, 30);
  ASSERT_GT(sequential.ref.size(), 1000u);
  for (int i = 0; i < 3; ++i)
    EXPECT_TRUE(run(ref, cur, lut, translation(-2, 1)) == sequential) << "run " << i;
}

}  // namespace
}  // namespace zr
