/*
 * Checks how a plane is cut into overlapping tiles and interleaved into 8-channel work images:
 * eight luma tiles, or four V,U tiles of two components each, with one lane apiece. The layout
 * tests pin tile sizes and offsets to worked numbers. The job tests take those layouts as given
 * and recompute each lane from the source pixels, running a job through runJob and comparing its
 * output through lanesAre. The parameterised ones do so with the parallel flag off and then on,
 * against the same expectations.
 */
#include "multiframe/dtf_layout_jobs.h"

#include <climits>
#include <cstdlib>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "common/job_pipeline.h"
#include "multiframe/dtf_test_util.h"
#include "support/test_util.h"

namespace zr {
namespace {

using LaneValue = std::function<int(int r, int x, int k)>;

// Every lane k of every work pixel (r, x) of an 8-channel image equals want(r, x, k).
template <class T>
::testing::AssertionResult lanesAre(const cv::Mat& image, const LaneValue& want) {
  // The loops follow the image's own size, so an empty or too small image passes; its dimensions
  // need an assertion of their own.
  for (int r = 0; r < image.rows; ++r)
    for (int x = 0; x < image.cols; ++x)
      for (int k = 0; k < 8; ++k) {
        // Channels are interleaved, so lane k of column x is element 8 * x + k. T must match the
        // image's depth, since ptr does not convert.
        const int got = image.ptr<T>(r)[8 * x + k], expect = want(r, x, k);
        if (got != expect)
          return ::testing::AssertionFailure() << "(" << r << ", " << x << ") lane " << k << ": " << got
                                               << " instead of " << expect;
      }
  return ::testing::AssertionSuccess();
}

template <class Job, class... Args>
void runJob(bool parallel, Args&&... args) {
  // A fresh pipeline per call keeps jobs independent. Job is named by the caller while the
  // argument types are deduced, so output images pass through as lvalue references and the job
  // fills the caller's Mat.
  JobPipeline pipeline;
  pipeline.appendOwned<Job>(std::forward<Args>(args)...);
  test::runPipeline(pipeline, parallel);
}

// Stripes share the core width q and the last one absorbs the remainder adj = w - 4q, from -1 to
// 2. All stripes need one work width, so W = q + 2m + adj: for w = 4002 and m = 7 that is 1000 +
// 14 + 2 = 1016. Middle stripes start m before their core, at 993 and 1993.
TEST(DtfLayout, LumaTiles) {
  struct Case {
    int w, h, m;
    int q, adj, W, H;
    int xOff[4];
    int yOff1;
  };
  // Columns are w, h, m, then the expected q, adj, W, H, the four stripe offsets and the offset of
  // the lower row half; the upper half starts at 0.
  const Case cases[] = {
      {4000, 3000, 6, 1000, 0, 1012, 1506, {0, 994, 1994, 2988}, 1494},
      {4002, 3002, 7, 1000, 2, 1016, 1508, {0, 993, 1993, 2986}, 1494},  // stripe 3 ends at 4002
      {4003, 12, 6, 1001, -1, 1012, 12, {0, 995, 1996, 2991}, 0},        // stripe 3 core q - 1
      {4001, 13, 7, 1000, 1, 1015, 13, {0, 993, 1993, 2986}, 0},
      {16, 40, 6, 4, 0, 16, 26, {0, -2, 2, 0}, 14},  // cores shorter than the margins
  };
  for (const Case& c : cases) {
    const LumaTileLayout l = computeLumaTileLayout({c.w, c.h}, c.m);
    EXPECT_EQ(l.q, c.q) << c.w;
    EXPECT_EQ(l.adj, c.adj) << c.w;
    EXPECT_EQ(l.W, c.W) << c.w;
    EXPECT_EQ(l.H, c.H) << c.w;
    for (int s = 0; s < 4; ++s) EXPECT_EQ(l.xOff[s], c.xOff[s]) << c.w << " stripe " << s;
    // The last stripe is aligned to the right edge, so its work columns end exactly with the
    // plane.
    EXPECT_EQ(l.xOff[3] + l.W, c.w);
    EXPECT_EQ(l.yOff[0], 0);
    EXPECT_EQ(l.yOff[1], c.yOff1);
    // Cores must be at least as wide as the margin and the height must hold two margins. The
    // 13-row case fails with m = 7 because 13 < 14, and the 16-column case because q = 4 < 6,
    // where stripe 1 would start at -2.
    EXPECT_EQ(l.fits({c.w, c.h}, c.m), c.q >= c.m && c.h >= 2 * c.m);
  }
  EXPECT_FALSE(computeLumaTileLayout({16, 40}, 6).fits({16, 40}, 6));
  EXPECT_FALSE(computeLumaTileLayout({400, 11}, 6).fits({400, 11}, 6));
  EXPECT_TRUE(computeLumaTileLayout({24, 12}, 6).fits({24, 12}, 6));
}

// Two column halves and two row halves, each widened by the margin on its inner side only: W = 500
// + 6. The odd height rounds up, H = 375 + 6 = 381, and the lower half starts at 749 - 381 = 368.
TEST(DtfLayout, ChromaTiles) {
  const ChromaTileLayout a = computeChromaTileLayout({1000, 749}, 6);
  EXPECT_EQ(a.W, 506);
  EXPECT_EQ(a.xOff[1], 494);  // column half 1's core, work columns 6..505, is pairs 500..999
  EXPECT_EQ(a.H, 381);
  EXPECT_EQ(a.yOff[1], 368);  // both row halves' cores hold row 374
  EXPECT_TRUE(a.fits({1000, 749}, 6));
  EXPECT_FALSE(computeChromaTileLayout({11, 40}, 6).fits({11, 40}, 6));
  EXPECT_FALSE(computeChromaTileLayout({40, 9}, 6).fits({40, 9}, 6));
  EXPECT_TRUE(computeChromaTileLayout({12, 12}, 6).fits({12, 12}, 6));
}

// A smaller request must become a view of the existing allocation, and a later larger one must
// recover the full extent from that view. Only a request beyond the allocation, here one row more,
// gets a new buffer.
TEST(DtfLayout, WorkImagesReuseTheirBuffers) {
  cv::Mat image;
  fitWorkImage(image, 20, 30, CV_16SC(8));
  const uchar* buffer = image.data;
  fitWorkImage(image, 10, 15, CV_16SC(8));
  EXPECT_EQ(image.data, buffer);
  EXPECT_EQ(image.size(), cv::Size(15, 10));
  fitWorkImage(image, 20, 30, CV_16SC(8));  // the whole buffer again
  EXPECT_EQ(image.data, buffer);
  EXPECT_EQ(image.size(), cv::Size(30, 20));
  const cv::Mat before = image;  // keeps the old buffer from being handed out again
  fitWorkImage(image, 21, 30, CV_16SC(8));
  EXPECT_EQ(image.size(), cv::Size(30, 21));
  EXPECT_NE(image.data, before.data);
  // This would fit by size, but the element type differs, so the header must change type too.
  fitWorkImage(image, 5, 5, CV_8UC(8));
  EXPECT_EQ(image.type(), CV_8UC(8));
}

// The input jobs against their lane formulas, on sizes of every width
// residue mod 4 and odd heights (one layout for all, that of the work image).
struct LumaSize {
  int w, h;
};
class ParallelDtfLumaInputJobs : public ::testing::TestWithParam<LumaSize> {};

TEST_P(ParallelDtfLumaInputJobs, FillTheirLanesFromTheTiles) {
  const auto [w, h] = GetParam();
  // With H = h / 2 + m, this choice keeps the work height even for every even h: 64 gives 32 + 6 =
  // 38, 66 gives 33 + 7 = 40.
  const int m = h % 4 == 0 ? 6 : 7;
  const LumaTileLayout l = computeLumaTileLayout({w, h}, m);
  const cv::Mat src = test::dtfScene(h, w, 1), guide = test::randomMat(h, w, CV_8UC1, 2);
  const cv::Mat noise = test::dtfNoiseMap(h, w, 3);
  // Bit 2 of the lane picks the row half and the low two bits the stripe: lane 6 is stripe 2 of
  // the lower half.
  auto Y = [&](int r, int k) { return l.yOff[k >> 2] + r; };
  auto X = [&](int x, int k) { return l.xOff[k & 3] + x; };
  for (bool parallel : {false, true}) {
    cv::Mat work, vertical, horizontal, ring;
    runJob<DtfLumaLoadJob>(parallel, src, m, work);
    runJob<DtfLumaVerticalDiffJob>(parallel, guide, m, vertical);
    runJob<DtfLumaHorizontalDiffJob>(parallel, guide, m, horizontal);
    // A ring of l.H rows never wraps, so its rows can be compared directly with work rows.
    runJob<DtfLumaNoiseJob>(parallel, noise, m, ring, src.size(), l.H);
    ASSERT_EQ(work.size(), cv::Size(l.W, l.H));
    // Differences lie between neighbours, so there is one row fewer here and one column fewer in
    // the horizontal image; the + 1 reads below stay inside the tile.
    ASSERT_EQ(vertical.size(), cv::Size(l.W, l.H - 1));
    ASSERT_EQ(horizontal.size(), cv::Size(l.W - 1, l.H));
    // Samples are scaled by 128; the largest, 255 << 7 = 32640, still fits int16_t.
    EXPECT_TRUE(lanesAre<int16_t>(work, [&](int r, int x, int k) { return src.at<uint8_t>(Y(r, k), X(x, k)) << 7; }));
    EXPECT_TRUE(lanesAre<uint8_t>(vertical, [&](int r, int x, int k) {
      return std::abs(guide.at<uint8_t>(Y(r, k) + 1, X(x, k)) - guide.at<uint8_t>(Y(r, k), X(x, k)));
    }));
    EXPECT_TRUE(lanesAre<uint8_t>(horizontal, [&](int r, int x, int k) {
      return std::abs(guide.at<uint8_t>(Y(r, k), X(x, k) + 1) - guide.at<uint8_t>(Y(r, k), X(x, k)));
    }));
    // One noise value covers 4 x 4 luma pixels. The division applies to the plane position, not
    // the work position, because tile offsets need not be multiples of 4.
    EXPECT_TRUE(lanesAre<int16_t>(ring, [&](int r, int x, int k) {
      return noise.at<uint8_t>(Y(r, k) / 4, X(x, k) / 4) << 7;
    }));
  }
}

INSTANTIATE_TEST_SUITE_P(ParallelSizes, ParallelDtfLumaInputJobs,
                         ::testing::Values(LumaSize{96, 64}, LumaSize{98, 66}, LumaSize{97, 61},
                                           LumaSize{99, 63}, LumaSize{24, 12}),
                         [](const auto& info) {
                           return "w" + std::to_string(info.param.w) + "_h" + std::to_string(info.param.h);
                         });

struct ChromaSize {
  int cw, ch;
};
class ParallelDtfChromaInputJobs : public ::testing::TestWithParam<ChromaSize> {};

TEST_P(ParallelDtfChromaInputJobs, FillTheirLanesFromTheTiles) {
  const auto [cw, ch] = GetParam();
  const ChromaTileLayout l = computeChromaTileLayout({cw, ch}, 6);
  const cv::Mat src = test::dtfChromaScene(ch, cw, 4);
  const cv::Mat guide = test::randomMat(2 * ch + 1, 2 * cw + 1, CV_8UC1, 5);  // odd: the last row and column unused
  const cv::Mat noise = test::dtfNoiseMap(2 * ch, 2 * cw, 6);
  auto Y = [&](int r, int k) { return l.yOff[k >> 2] + r; };
  // Here bit 0 of the lane picks the component, bit 1 the column half and bit 2 the row half: lane
  // 5 is component 1 of the lower left tile.
  auto X = [&](int x, int k) { return l.xOff[(k >> 1) & 1] + x; };
  // The guide has luma resolution, so a V,U pair at (y, x) is guided by the pixel at (2y, 2x), and
  // neighbouring pairs compare pixels two apart.
  auto J = [&](int y, int x) { return static_cast<int>(guide.at<uint8_t>(2 * y, 2 * x)); };
  for (bool parallel : {false, true}) {
    cv::Mat work, vertical, horizontal, ring;
    runJob<DtfChromaLoadJob>(parallel, src, 6, work);
    runJob<DtfChromaVerticalDiffJob>(parallel, guide, 6, vertical);
    runJob<DtfChromaHorizontalDiffJob>(parallel, guide, 6, horizontal);
    runJob<DtfChromaNoiseJob>(parallel, noise, 6, ring, src.size(), l.H);
    ASSERT_EQ(work.size(), cv::Size(l.W, l.H));
    ASSERT_EQ(vertical.size(), cv::Size(l.W, l.H - 1));
    ASSERT_EQ(horizontal.size(), cv::Size(l.W - 1, l.H));
    EXPECT_TRUE(lanesAre<int16_t>(work, [&](int r, int x, int k) {
      return src.at<cv::Vec2b>(Y(r, k), X(x, k))[k & 1] << 7;
    }));
    EXPECT_TRUE(lanesAre<uint8_t>(vertical, [&](int r, int x, int k) {
      return std::abs(J(Y(r, k) + 1, X(x, k)) - J(Y(r, k), X(x, k)));
    }));
    EXPECT_TRUE(lanesAre<uint8_t>(horizontal, [&](int r, int x, int k) {
      return std::abs(J(Y(r, k), X(x, k) + 1) - J(Y(r, k), X(x, k)));
    }));
    // The same noise map serves both planes; at half resolution one value covers 2 x 2 pairs,
    // hence 2 instead of 4.
    EXPECT_TRUE(lanesAre<int16_t>(ring, [&](int r, int x, int k) {
      return noise.at<uint8_t>(Y(r, k) / 2, X(x, k) / 2) << 7;
    }));
  }
}

INSTANTIATE_TEST_SUITE_P(ParallelSizes, ParallelDtfChromaInputJobs,
                         ::testing::Values(ChromaSize{48, 32}, ChromaSize{49, 33}, ChromaSize{12, 12},
                                           ChromaSize{16, 749}),
                         [](const auto& info) {
                           return "cw" + std::to_string(info.param.cw) + "_ch" + std::to_string(info.param.ch);
                         });

// With a ring shorter than the work height, work row r lands in ring row r
// mod ringRows; below one row the ring spans the work height.
TEST(DtfLumaNoiseJob, WritesItsRingModuloItsRows) {
  const int w = 96, h = 64, m = 6;
  const LumaTileLayout l = computeLumaTileLayout({w, h}, m);
  const cv::Mat noise = test::dtfNoiseMap(h, w, 7);
  // Pairs of requested ring rows and the rows expected; INT_MIN covers the lowest possible
  // request.
  const std::pair<int, int> cases[] = {{5, 5}, {0, l.H}, {-1, l.H}, {INT_MIN, l.H}};
  for (const auto& [ringRows, rows] : cases) {
    cv::Mat ring;
    runJob<DtfLumaNoiseJob>(false, noise, m, ring, cv::Size(w, h), ringRows);
    ASSERT_EQ(ring.rows, rows) << ringRows;
    // Only the last rows survive in a short ring, since later rows overwrite earlier ones. With
    // l.H = 38 and 5 rows, work rows 33 to 37 sit in ring rows 3, 4, 0, 1, 2; a full ring is
    // checked from row 0.
    for (int r = l.H - rows; r < l.H; ++r)
      for (int x = 0; x < l.W; ++x)
        for (int k = 0; k < 8; ++k)
          ASSERT_EQ(ring.ptr<int16_t>(r % rows)[8 * x + k],
                    noise.at<uint8_t>((l.yOff[k >> 2] + r) / 4, (l.xOff[k & 3] + x) / 4) << 7)
              << ringRows << ": work row " << r << ", column " << x << ", lane " << k;
  }
}

}  // namespace
}  // namespace zr
