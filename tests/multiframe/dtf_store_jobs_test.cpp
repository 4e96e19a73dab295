#include "multiframe/dtf_store_jobs.h"

#include <algorithm>
#include <string>

#include <gtest/gtest.h>

#include "common/job_pipeline.h"
#include "multiframe/dtf_layout_jobs.h"
#include "multiframe/dtf_test_util.h"
#include "support/test_util.h"

namespace zr {
namespace {

// Work values grey x 128 plus a little, so that the rounding of the narrowing shows.
cv::Mat workValues(int rows, int cols, uint32_t seed) {
  const cv::Mat bytes = test::randomMat(rows, 8 * cols, CV_8UC1, seed), lows = test::randomMat(rows, 8 * cols, CV_8UC1, seed + 1);
  cv::Mat values(rows, 8 * cols, CV_16SC1);
  for (int r = 0; r < rows; ++r)
    for (int i = 0; i < 8 * cols; ++i)
      values.at<int16_t>(r, i) = static_cast<int16_t>(std::min(255 * 128, bytes.at<uint8_t>(r, i) * 128 + lows.at<uint8_t>(r, i) % 128));
  return values.reshape(8, rows);
}

int narrow(int v) { return std::clamp((v + 64) >> 7, 0, 255); }

// The destination is a view inside a larger canvas: nothing around it may change.
struct Canvas {
  cv::Mat whole, view;
  cv::Rect inside;
  Canvas(cv::Size size, int type)
      : whole(size.height + 4, size.width + 6, type, cv::Scalar::all(77)), inside(3, 2, size.width, size.height) {
    view = whole(inside);
  }
  bool borderUntouched() const {
    cv::Mat after = whole.clone();
    after(inside).setTo(cv::Scalar::all(77));
    return cv::countNonZero(after.reshape(1) != 77) == 0;
  }
};


struct LumaCase {
  int w, h;
};
class ParallelDtfLumaStore : public ::testing::TestWithParam<LumaCase> {};

// Destination pixel (y, x) comes from stripe min(x / q, 3) and row half
// (y < ceil(h / 2) ? 0 : 1) of the work image, narrowed.
TEST_P(ParallelDtfLumaStore, WritesEachCoreOnce) {
  const auto [w, h] = GetParam();
  const int m = h % 4 == 0 ? 6 : 7;
  const LumaTileLayout l = computeLumaTileLayout({w, h}, m);
  const cv::Mat work = workValues(l.H, l.W, 1);
  for (bool parallel : {false, true}) {
    Canvas dst({w, h}, CV_8UC1);
    JobPipeline pipeline;
    pipeline.appendOwned<DtfLumaStoreJob>(work, m, dst.view, cv::Size(w, h), 0);
    test::runPipeline(pipeline, parallel);
    ASSERT_EQ(dst.view.size(), cv::Size(w, h));
    EXPECT_TRUE(dst.borderUntouched());
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const int s = std::min(x / l.q, 3), half = y < (h + 1) / 2 ? 0 : 1;
        const int v = work.ptr<int16_t>(y - l.yOff[half])[8 * (x - l.xOff[s]) + 4 * half + s];
        ASSERT_EQ(dst.view.at<uint8_t>(y, x), narrow(v)) << y << "," << x << (parallel ? " pool" : "");
      }
  }
}

// h = 12, m = 6: rows 0-5 from row half 0, rows 6-11 from row half 1; w = 4000:
// q = 1000, stripe 1's work column 6 is destination column 1000, stripe 3's
// work columns 12..1011 are columns 3000..3999. Odd heights and every width
// residue mod 4.
INSTANTIATE_TEST_SUITE_P(ParallelSizes, ParallelDtfLumaStore,
                         ::testing::Values(LumaCase{4000, 12}, LumaCase{96, 64}, LumaCase{98, 66},
                                           LumaCase{97, 61}, LumaCase{99, 63}, LumaCase{24, 13}),
                         [](const auto& info) {
                           return "w" + std::to_string(info.param.w) + "_h" + std::to_string(info.param.h);
                         });

struct ChromaCase {
  int cw, ch;
};
class ParallelDtfChromaStore : public ::testing::TestWithParam<ChromaCase> {};

// Pair (y, x) comes from column half (x < ceil(cw / 2) ? 0 : 1) and row half
// (y < ceil(ch / 2) ? 0 : 1): a shared middle row or column (odd sizes) keeps
// the first half's values, whichever item runs first.
TEST_P(ParallelDtfChromaStore, WritesEachCoreOnce) {
  const auto [cw, ch] = GetParam();
  const ChromaTileLayout l = computeChromaTileLayout({cw, ch}, 6);
  const cv::Mat work = workValues(l.H, l.W, 2);
  for (bool parallel : {false, true}) {
    Canvas dst({cw, ch}, CV_8UC2);
    JobPipeline pipeline;
    pipeline.appendOwned<DtfChromaStoreJob>(work, 6, dst.view, cv::Size(cw, ch), 0);
    test::runPipeline(pipeline, parallel);
    ASSERT_EQ(dst.view.size(), cv::Size(cw, ch));
    EXPECT_TRUE(dst.borderUntouched());
    for (int y = 0; y < ch; ++y)
      for (int x = 0; x < cw; ++x)
        for (int c = 0; c < 2; ++c) {
          const int colHalf = x < (cw + 1) / 2 ? 0 : 1, rowHalf = y < (ch + 1) / 2 ? 0 : 1;
          const int v = work.ptr<int16_t>(y - l.yOff[rowHalf])[8 * (x - l.xOff[colHalf]) + 4 * rowHalf + 2 * colHalf + c];
          ASSERT_EQ(dst.view.at<cv::Vec2b>(y, x)[c], narrow(v)) << y << "," << x << (parallel ? " pool" : "");
        }
  }
}

// ch = 749: Hc = 381, row 374 in both row halves' cores; odd widths alike.
INSTANTIATE_TEST_SUITE_P(ParallelSizes, ParallelDtfChromaStore,
                         ::testing::Values(ChromaCase{48, 32}, ChromaCase{49, 33}, ChromaCase{12, 12},
                                           ChromaCase{13, 749}, ChromaCase{27, 29}),
                         [](const auto& info) {
                           return "cw" + std::to_string(info.param.cw) + "_ch" + std::to_string(info.param.ch);
                         });

}  // namespace
}  // namespace zr
