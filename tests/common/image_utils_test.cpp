#include <algorithm>
#include <iterator>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include "support/death_test.h"
#include "support/test_util.h"
#include "zr_common.h"

namespace zr {
namespace {

TEST(ImageUtilities, VersionIsOneProcessWideText) {
  const char* v = zrcommon_getVersion();
  EXPECT_STREQ(v, "BV-4.0.1");
  EXPECT_EQ(zrcommon_getVersion(), v);
}

using ImageUtilitiesDeathTest = test::DeathTestFixture;

TEST_F(ImageUtilitiesDeathTest, NullPlaneWithASizeEndsTheProcess) {
  std::vector<uint8_t> vu(8), rgba(64);
  EXPECT_DEATH(zrcommon_convertNV21ToRGBA(nullptr, vu.data(), 4, 4, 0, 0, rgba.data(), 0),
               "F/zr: BV-4\\.0\\.1: OpenCV Error: Assertion failed \\(total\\(\\) == 0 \\|\\| "
               "data != NULL\\)");
}

// A plane inside a larger buffer: `pad` bytes of a known value after every row.
struct PaddedPlane {
  PaddedPlane(int rows, int cols, int type, int pad, uint32_t seed)
      : buffer(test::randomMat(rows, cols * CV_ELEM_SIZE(type) + pad, CV_8UC1, seed)),
        plane(rows, cols, type, buffer.data, buffer.step) {}
  cv::Mat buffer, plane;
};

struct ResizeCase {
  int srcW, srcH, dstW, dstH;
  int interpolation;   // what the width rule must choose
  bool choiceMatters;  // the other interpolation gives other pixels
};

// Only the widths choose the interpolation: area when dstW <= srcW.
const ResizeCase kResizeCases[] = {
    {64, 48, 32, 24, cv::INTER_AREA, false},   // by 1/2 (both average 2 x 2)
    {64, 48, 16, 12, cv::INTER_AREA, true},    // by 1/4
    {63, 37, 21, 13, cv::INTER_AREA, true},    // odd sizes
    {40, 30, 40, 44, cv::INTER_AREA, true},    // same width, taller: still area
    {40, 30, 41, 20, cv::INTER_LINEAR, true},  // one column wider, shorter: bilinear
    {30, 20, 77, 51, cv::INTER_LINEAR, true},  // enlarged
};

TEST(ImageUtilities, ResizeNV21MatchesOpenCVOnEachPlane) {
  for (const ResizeCase& c : kResizeCases) {
    for (const int pad : {0, 3}) {
      SCOPED_TRACE(testing::Message() << c.srcW << "x" << c.srcH << " -> " << c.dstW << "x"
                                      << c.dstH << " pad " << pad);
      const cv::Mat srcY = test::randomMat(c.srcH, c.srcW, CV_8UC1, 1);
      const cv::Mat srcVU = test::randomMat(c.srcH / 2, c.srcW / 2, CV_8UC2, 2);
      PaddedPlane sy(c.srcH, c.srcW, CV_8UC1, pad, 0), svu(c.srcH / 2, c.srcW / 2, CV_8UC2, pad, 0);
      srcY.copyTo(sy.plane);
      srcVU.copyTo(svu.plane);
      PaddedPlane dy(c.dstH, c.dstW, CV_8UC1, pad, 3), dvu(c.dstH / 2, c.dstW / 2, CV_8UC2, pad, 4);
      const cv::Mat dyBefore = dy.buffer.clone(), dvuBefore = dvu.buffer.clone();
      // Stride 0 (packed) when there is no padding.
      const auto stride = [pad](const PaddedPlane& p) {
        return pad ? uint32_t(p.buffer.step) : 0u;
      };

      EXPECT_EQ(zrcommon_resizeNV21(sy.plane.data, svu.plane.data, c.srcW, c.srcH, stride(sy),
                                    stride(svu), dy.plane.data, dvu.plane.data, c.dstW, c.dstH,
                                    stride(dy), stride(dvu)),
                1);

      cv::Mat expectedY, expectedVU, otherY;
      cv::resize(srcY, expectedY, {c.dstW, c.dstH}, 0, 0, c.interpolation);
      cv::resize(srcVU, expectedVU, {c.dstW / 2, c.dstH / 2}, 0, 0, c.interpolation);
      EXPECT_EQ(cv::norm(dy.plane, expectedY, cv::NORM_INF), 0);
      EXPECT_EQ(cv::norm(dvu.plane, expectedVU, cv::NORM_INF), 0);
      // Where the two choices differ, the rule is what was checked.
      const int other = c.interpolation == cv::INTER_AREA ? cv::INTER_LINEAR : cv::INTER_AREA;
      cv::resize(srcY, otherY, {c.dstW, c.dstH}, 0, 0, other);
      EXPECT_EQ(cv::norm(otherY, expectedY, cv::NORM_INF) > 0, c.choiceMatters);
      // The padding after each row is untouched.
      const cv::Rect padY(c.dstW, 0, pad, c.dstH), padVU(2 * (c.dstW / 2), 0, pad, c.dstH / 2);
      EXPECT_EQ(cv::norm(dy.buffer(padY), dyBefore(padY), cv::NORM_INF), 0);
      EXPECT_EQ(cv::norm(dvu.buffer(padVU), dvuBefore(padVU), cv::NORM_INF), 0);
    }
  }
}

// A plane of zero rows or columns, null or not, is skipped: the other plane is
// still resized, a destination whose source is empty keeps its bytes. Frames
// 1 pixel wide or high have such a chroma plane.
TEST(ImageUtilities, ResizeNV21SkipsEmptyPlanes) {
  struct Size {
    int w, h;
  };
  const std::pair<Size, Size> cases[] = {
      {{1, 2}, {1, 2}}, {{2, 2}, {2, 1}}, {{4, 4}, {0, 0}}, {{4, 4}, {1, 4}}, {{1, 4}, {2, 4}},
      {{4, 1}, {4, 2}}, {{0, 0}, {0, 0}}, {{0, 4}, {6, 4}}, {{5, 3}, {3, 0}}, {{1, 1}, {9, 7}},
  };
  uint8_t spare[16] = {};  // a real pointer behind an empty plane
  const auto plane = [](int rows, int cols, int type, uint32_t seed) {
    return rows > 0 && cols > 0 ? test::randomMat(rows, cols, type, seed) : cv::Mat(rows, cols, type);
  };
  for (const auto& [src, dst] : cases) {
    for (const bool nullWhenEmpty : {true, false}) {
      SCOPED_TRACE(testing::Message() << src.w << "x" << src.h << " -> " << dst.w << "x" << dst.h
                                      << (nullWhenEmpty ? ", empty planes null" : ""));
      const cv::Mat srcY = plane(src.h, src.w, CV_8UC1, 1);
      const cv::Mat srcVU = plane(src.h / 2, src.w / 2, CV_8UC2, 2);
      cv::Mat dstY = plane(dst.h, dst.w, CV_8UC1, 3);
      cv::Mat dstVU = plane(dst.h / 2, dst.w / 2, CV_8UC2, 4);
      const cv::Mat dstYBefore = dstY.clone(), dstVUBefore = dstVU.clone();
      const auto data = [&](const cv::Mat& m) {
        return m.empty() ? (nullWhenEmpty ? nullptr : spare) : m.data;
      };

      EXPECT_EQ(zrcommon_resizeNV21(data(srcY), data(srcVU), src.w, src.h, 0, 0, data(dstY),
                                    data(dstVU), dst.w, dst.h, 0, 0),
                1);

      const int interpolation = dst.w <= src.w ? cv::INTER_AREA : cv::INTER_LINEAR;
      const auto expectPlane = [&](const char* name, const cv::Mat& from, const cv::Mat& got,
                                   const cv::Mat& before) {
        SCOPED_TRACE(name);
        if (got.empty()) return;
        cv::Mat expected = before;
        if (!from.empty()) cv::resize(from, expected, got.size(), 0, 0, interpolation);
        EXPECT_TRUE(test::sameBytes(got, expected));
      };
      expectPlane("luma", srcY, dstY, dstYBefore);
      expectPlane("chroma", srcVU, dstVU, dstVUBefore);
    }
  }
  EXPECT_EQ(std::count(std::begin(spare), std::end(spare), 0), 16);
}

}  // namespace
}  // namespace zr
