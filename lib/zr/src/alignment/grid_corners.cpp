/*
 * Picks at most one strong corner per grid cell of the reference level and tracks it into the
 * current level, giving point pairs spread over the image. A first job equalises the level row by
 * row through a lookup table, and a second searches each cell row of that result, predicts the
 * position with the homography and runs the tracker on the unequalised levels. Each cell owns one
 * slot in shared arrays, so cell rows can finish in any order; the slots are packed into the
 * output vectors only after the pipeline has run.
 */
#include "alignment/grid_corners.h"

#include <algorithm>
#include <cmath>

#include "alignment/fast_corners.h"
#include "alignment/patch_tracker.h"
#include "common/mat_util.h"

namespace zr {

namespace {

constexpr int kMargin = 3;

// Cells along one side of extent: full ones, then the remainder if any.
void cellsAlong(int extent, uint32_t cellSide, int& cells, int& last) {
  // For an extent of 640 and cells of 50, inner is 634, which gives 12 full cells and a rest of
  // 34: 13 cells, the last 34 wide. An extent of 106 leaves no rest, so there are 2 cells and the
  // last is a full 50.
  const uint32_t inner = static_cast<uint32_t>(extent - 2 * kMargin);
  const uint32_t full = inner / cellSide;
  const uint32_t rest = inner - full * cellSide;
  cells = static_cast<int>(full + (rest > 0 ? 1 : 0));
  last = static_cast<int>(rest > 0 ? rest : cellSide);
}

}  // namespace

// The cell area grows with the level's, aiming at roughly 2000 cells unless the minimum side is
// larger. A 640 x 480 level gives sqrt(153.6) + 0.5, truncated to a side of 12, and a grid of 53 x
// 40.
CornerGrid cornerGrid(cv::Size level, int minCellSide) {
  CornerGrid grid;
  const double area = static_cast<double>(level.height) * level.width;
  const uint32_t fromArea = static_cast<uint32_t>(std::sqrt(area / 2000.0) + 0.5);
  // The minimum compares unsigned; a side of 0 (tiny level, minimum 0) would
  // divide by zero.
  grid.cellSide = std::max({fromArea, static_cast<uint32_t>(minCellSide), 1u});
  // Without this return, a side below 6 would make the inner extent negative and wrap to a huge
  // unsigned cell count.
  if (level.height <= 2 * kMargin || level.width <= 2 * kMargin) return grid;
  cellsAlong(level.width, grid.cellSide, grid.gridSize.width, grid.lastCellSize.width);
  cellsAlong(level.height, grid.cellSide, grid.gridSize.height, grid.lastCellSize.height);
  return grid;
}

EqualizeRowJob::EqualizeRowJob(const cv::Mat& source, cv::Mat& output, const cv::Mat& table)
    : PipelineJob(source.rows, 8, nullptr, 0), src(source), lut(table) {
  // The output gets its storage here, not in process, so that once this constructor returns other
  // jobs can take a header onto the same pixels.
  ensureMat(output, src.size(), src.type());
  dst = output;
}

void EqualizeRowJob::process(int item) {
  const uint8_t* in = src.ptr<uint8_t>(item);
  uint8_t* out = dst.ptr<uint8_t>(item);
  // Any byte value can be an index, so the table needs 256 contiguous entries.
  const uint8_t* table = lut.ptr<uint8_t>();
  // Four pixels looked up before they are stored: a store could be to any
  // byte, src.cols and the input included, as far as the compiler knows.
  const int n = src.cols;
  int x = 0;
  for (; x + 4 <= n; x += 4) {
    const uint8_t a = table[in[x]], b = table[in[x + 1]], c = table[in[x + 2]],
                  d = table[in[x + 3]];
    out[x] = a;
    out[x + 1] = b;
    out[x + 2] = c;
    out[x + 3] = d;
  }
  for (; x < n; ++x) out[x] = table[in[x]];
}

// The three output pointers need room for one entry per grid cell and must stay valid while the
// job runs. A flag is written only where a corner was found, so the caller has to zero the flags
// beforehand.
CornerTrackJob::CornerTrackJob(EqualizeRowJob& upstream, const cv::Mat& equalized,
                               const cv::Mat& refLevel, const cv::Mat& curLevel,
                               cv::Point2f* refPoints, cv::Point2f* curPoints, uint8_t* flags,
                               cv::Size patchSize, cv::Size searchSize, const cv::Mat& H,
                               const CornerGrid& grid, uint32_t fastThreshold,
                               double minCorrelation)
    : PipelineJob(grid.gridSize.height, 8, &upstream, 2),
      equalized(equalized),
      refLevel(refLevel),
      curLevel(curLevel),
      refPoints(refPoints),
      curPoints(curPoints),
      flags(flags),
      patchSize(patchSize),
      searchSize(searchSize),
      H(H),
      cellSide(grid.cellSide),
      fastThreshold(fastThreshold),
      minCorrelation(minCorrelation),
      gridSize(grid.gridSize),
      lastCellSize(grid.lastCellSize) {}

void CornerTrackJob::process(int item) {
  const uint32_t r = static_cast<uint32_t>(item);
  const uint32_t y0 = cellSide * r;
  const uint32_t cellHeight = item + 1 == gridSize.height ? lastCellSize.height : cellSide;
  uint32_t* corners = cornerScratch.data() + (r & 7) * 2 * kCornerCapacity;
  uint32_t* scores = scoreScratch.data() + (r & 7) * kCornerCapacity;
  float h[9];
  // H must be CV_64F, as at<double> does not convert.
  for (int i = 0; i < 9; ++i) h[i] = static_cast<float>(H.at<double>(i / 3, i % 3));
  const uint32_t stride = static_cast<uint32_t>(equalized.step[0]);

  for (int c = 0; c < gridSize.width; ++c) {
    const uint32_t x0 = cellSide * static_cast<uint32_t>(c);
    const uint32_t cellWidth = c + 1 == gridSize.width ? lastCellSize.width : cellSide;
    const uint8_t* window = equalized.ptr<uint8_t>(static_cast<int>(y0)) + x0;
    // A full buffer may hide stronger corners: search again above the best.
    bool found = false;
    uint32_t bx = 0, by = 0;
    uint32_t threshold = fastThreshold;
    uint32_t count = 0;
    // Each further pass asks for scores of at least best + 1, so it can only replace the corner by
    // a strictly stronger one, and an empty pass keeps the previous find. The threshold rises
    // every time the buffer fills, which ends the loop.
    do {
      count = 0;  // a refused detection leaves it as it is
      // The window is 3 pixels larger than the cell on each side and the detector skips that
      // border, so neighbouring windows overlap but no pixel is a candidate in two cells.
      detectFast9Scored(window, cellWidth + 2 * kMargin, cellHeight + 2 * kMargin, stride,
                        threshold, 0, corners, scores, cornerCapacity, &count);
      uint32_t best = 0;
      for (uint32_t i = 0; i < count; ++i) {
        // The strict comparison keeps the first corner in scan order when scores tie.
        if (scores[i] > best) {
          best = scores[i];
          bx = corners[2 * i];
          by = corners[2 * i + 1];
          found = true;
        }
      }
      threshold = best + 1;
    } while (count == cornerCapacity);
    if (!found) continue;

    // The corner is relative to the window, whose origin is (x0, y0) in the level, so adding the
    // two gives level coordinates with the margin already included.
    const float x = static_cast<float>(x0 + bx), y = static_cast<float>(y0 + by);
    const float w = h[6] * x + h[7] * y + h[8];
    const cv::Point2f guess((h[0] * x + h[1] * y + h[2]) / w, (h[3] * x + h[4] * y + h[5]) / w);
    const size_t k = static_cast<size_t>(item) * gridSize.width + c;
    flags[k] = trackCorner(refLevel, curLevel, cv::Point2f(x, y), guess, refPoints[k], curPoints[k],
                           patchSize, searchSize, minCorrelation)
                   ? 1
                   : 0;
  }
}

int detectAndTrackCorners(const cv::Mat& refLevel, const cv::Mat& curLevel, const cv::Mat& lut,
                          const cv::Mat& H, int minCellSide, int fastThreshold,
                          std::vector<cv::Point2f>& refPoints, std::vector<cv::Point2f>& curPoints,
                          cv::Size patchSize, cv::Size searchSize, double minCorrelation) {
  const CornerGrid grid = cornerGrid(refLevel.size(), minCellSide);
  const size_t cells = static_cast<size_t>(grid.gridSize.area());
  std::vector<cv::Point2f> refAt(cells), curAt(cells);
  std::vector<uint8_t> flags(cells, 0);

  cv::Mat equalized;
  // This job must be constructed before the tracking job, which copies the header of equalized and
  // would otherwise hold an empty matrix.
  EqualizeRowJob equalize(refLevel, equalized, lut);
  CornerTrackJob track(equalize, equalized, refLevel, curLevel, refAt.data(), curAt.data(),
                       flags.data(), patchSize, searchSize, H, grid,
                       static_cast<uint32_t>(fastThreshold), minCorrelation);
  JobPipeline pipeline;
  pipeline.addBorrowed(&equalize);
  pipeline.addBorrowed(&track);
  pipeline.runParallel();

  refPoints.clear();
  curPoints.clear();
  // Packing in cell order makes the order of the pairs independent of how the workers were
  // scheduled.
  for (size_t k = 0; k < cells; ++k) {
    if (flags[k] == 1) {
      refPoints.push_back(refAt[k]);
      curPoints.push_back(curAt[k]);
    }
  }
  return 1;
}

}  // namespace zr
