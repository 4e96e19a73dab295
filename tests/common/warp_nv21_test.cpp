/*
 * Checks the NV21 perspective warp at two levels. The row kernels are compared byte for byte with
 * a pixel-by-pixel model: one function turns a row of output columns into source positions, and
 * separate luma and chroma samplers turn those positions into bytes. The start of the vector
 * groups is passed to the model, so the same code predicts both the vector kernels and the element
 * loops. The whole-frame function is then compared with hand-derived identity results, with OpenCV
 * inside a tolerance, and with the row kernels run one row at a time. Outputs are often pre-filled
 * with 7 so that stray or missing writes show up.
 */
#include "common/warp_nv21.h"

#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include "common/neon.h"
#include "support/death_test.h"
#include "support/test_util.h"

namespace zr {
namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// ---------------------------------------------------------------------------
// A model of one output row, pixel by pixel: source positions by exact
// division, except inside the vector groups (4 pixels from groupStart on, while
// a whole group fits), where 1 / W is the ARM estimate refined by three
// Newton-Raphson steps in the first group and by one step from the previous
// group's value in every later group. The sampling rules are written out
// plainly, in double where that keeps out-of-range values from integers.

struct Position {
  // Source coordinates after the division by W. They may be NaN, infinite or far outside the
  // source, so they must pass through indexIn before being used as indices.
  float x, y;
};

// The matrix h is row-major and maps output pixels to source pixels. Passing groupStart equal to
// dstCols leaves no vector groups, so every position comes from exact division; that is how the
// scalar kernels are modelled.
std::vector<Position> modelPositions(const float* h, int y, int dstCols, int groupStart) {
  const float fy = static_cast<float>(static_cast<uint32_t>(y));
  // The row's constant terms are summed first and the x term is added per pixel. Float addition is
  // not associative, so regrouping these sums could move a position by a rounding step and change
  // an output byte.
  const float w0 = h[7] * fy + h[8], x0 = h[1] * fy + h[2], y0 = h[4] * fy + h[5];
  // Rounds the remaining length down to whole groups. With groupStart 3 and dstCols 10, 7 pixels
  // remain, groupEnd is 7, and pixels 7 to 9 fall back to division. Fewer than 4 remaining pixels
  // give an empty range.
  const int groupEnd =
      dstCols - groupStart >= 4 ? groupStart + (dstCols - groupStart) / 4 * 4 : groupStart;
  std::vector<Position> p(dstCols);
  // One running reciprocal per vector lane, carried from group to group.
  float r[4] = {};
  for (int x = 0; x < dstCols; ++x) {
    const float fx = static_cast<float>(x);
    const float w = w0 + h[6] * fx, nx = x0 + h[0] * fx, ny = y0 + h[3] * fx;
    if (x < groupStart || x >= groupEnd) {
      p[x] = {nx / w, ny / w};
      continue;
    }
    // A lane's starting value comes from the pixel four columns to the left, so the result depends
    // on the whole row up to here and pixels cannot be computed in isolation.
    float& rl = r[(x - groupStart) % 4];
    const int steps = x < groupStart + 4 ? 3 : 1;
    if (steps == 3) rl = neon_emul::recipEstimate(w);
    // A Newton-Raphson step squares the relative error: for w = 1 and rl = 0.99 it gives 0.99 *
    // 1.01 = 0.9999. For w = 0 the estimate is infinite, 0 * infinity is NaN, and the position is
    // later rejected as outside.
    for (int k = 0; k < steps; ++k) rl = rl * (2.0f - w * rl);
    p[x] = {nx * rl, ny * rl};
  }
  return p;
}

// trunc(v) when it lies in 0..last, else -1 (NaN and infinities are outside).
int indexIn(double v, int last) {
  // Truncating before the range test makes -0.3 become -0, which counts as index 0. The test is
  // done in double because converting an out-of-range value to int is undefined. A negative last
  // rejects every value.
  const double t = std::trunc(v);
  return t >= 0 && t <= last ? static_cast<int>(t) : -1;
}

uint8_t modelBilinear(const cv::Mat& src, Position p) {
  // The blend also reads the right and lower neighbours, so the last usable corner is two less
  // than the size. A source with a single row or column has none, and the result is 0.
  const int ix = indexIn(p.x, src.cols - 2), iy = indexIn(p.y, src.rows - 2);
  if (ix < 0 || iy < 0) return 0;
  const auto frac = [](float v) {
    // Fraction in 1/256 units: 3.75 * 256 = 960, and 960 & 255 = 192. Positions between -1 and 0
    // passed the index test as 0 and get fraction 0. That test also bounds v, so the conversion to
    // unsigned fits.
    return v > 0 ? static_cast<uint32_t>(double(v) * 256) & 255 : 0u;
  };
  const uint32_t fx = frac(p.x), fy = frac(p.y);
  // Before truncation the four weights add up to 255 * 255 = 65025, so after the shifts they total
  // at most 254. The largest result is 255 * 254 >> 8 = 253, which fits a byte. With zero
  // fractions the corner's weight is 254 and the others are 0.
  const uint32_t sum = src.at<uint8_t>(iy, ix) * (((255 - fx) * (255 - fy)) >> 8) +
                       src.at<uint8_t>(iy, ix + 1) * ((fx * (255 - fy)) >> 8) +
                       src.at<uint8_t>(iy + 1, ix) * (((255 - fx) * fy) >> 8) +
                       src.at<uint8_t>(iy + 1, ix + 1) * ((fx * fy) >> 8);
  return static_cast<uint8_t>(sum >> 8);
}

cv::Vec2b modelNearest(const cv::Mat& src, Position p, uint8_t fill) {
  // Adding a half and truncating rounds to the nearest pixel, except that truncation goes towards
  // zero: -1.2 + 0.5 = -0.7 still selects index 0. Unlike luma, the last row and column can be
  // selected, since no neighbour is read.
  const int ix = indexIn(p.x + 0.5f, src.cols - 1), iy = indexIn(p.y + 0.5f, src.rows - 1);
  return ix < 0 || iy < 0 ? cv::Vec2b(fill, fill) : src.at<cv::Vec2b>(iy, ix);
}

// The luma groups start at the first 4-byte aligned output address.
int lumaGroupStart(const uint8_t* dst, int dstCols) {
  // An address that is 3 modulo 4 needs (4 - 3) % 4 = 1 leading pixel, and an aligned one needs 0.
  // The cap keeps the start inside rows shorter than the lead-in.
  return std::min(dstCols, static_cast<int>((4 - reinterpret_cast<uintptr_t>(dst) % 4) % 4));
}

void modelGrayRow(const cv::Mat& src, const float* h, int y, int dstCols, int groupStart,
                  uint8_t* out) {
  const std::vector<Position> p = modelPositions(h, y, dstCols, groupStart);
  for (int x = 0; x < dstCols; ++x) out[x] = modelBilinear(src, p[x]);
}

void modelVURow(const cv::Mat& src, const float* h, int y, int dstCols, int groupStart,
                uint8_t fill, uint8_t* out) {
  // Here dstCols counts chroma pairs, so positions are per pair and the row occupies 2 * dstCols
  // bytes.
  const std::vector<Position> p = modelPositions(h, y, dstCols, groupStart);
  for (int x = 0; x < dstCols; ++x) {
    const cv::Vec2b v = modelNearest(src, p[x], fill);
    out[2 * x] = v[0];
    out[2 * x + 1] = v[1];
  }
}

// A gentle random perspective: positions spread over the source and beyond
// its borders, W between about 0.9 and 1.1 along the rows tested.
cv::Matx33f randomHomography(std::mt19937& rng, float span) {
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  // The elements of a braced list are evaluated left to right, so the draws from rng land in a
  // fixed order.
  return {0.8f + 0.3f * u(rng), 0.1f * u(rng),  span * u(rng),  0.1f * u(rng), 0.8f + 0.3f * u(rng),
          span * u(rng),        1e-4f * u(rng), 1e-4f * u(rng), 1.0f};
}

struct RowCase {
  int dstCols, offset;  // output length, and its start address modulo 4
};

std::vector<RowCase> rowCases() {
  std::vector<RowCase> cases;
  // Lengths 0 to 64 cover the empty row, rows shorter than a group and every remainder after whole
  // groups, at each alignment.
  for (int n = 0; n <= 64; ++n)
    for (int offset = 0; offset < 4; ++offset) cases.push_back({n, offset});
  // At offset 0 this is 250 groups and one leftover pixel, long enough for an error in the carried
  // reciprocal to build up.
  for (int offset = 0; offset < 4; ++offset) cases.push_back({1001, offset});
  return cases;
}

TEST(WarpRows, GrayMatchesTheModelOfVectorGroupsAndExactPixels) {
  const cv::Mat src = test::randomMat(40, 48, CV_8UC1, 11);
  std::mt19937 rng(5);
  for (int trial = 0; trial < 4; ++trial) {
    const cv::Matx33f H = randomHomography(rng, 12.0f);
    for (const RowCase& c : rowCases()) {
      for (const int y : {0, 17, 39}) {
        SCOPED_TRACE(testing::Message() << "trial " << trial << " n=" << c.dstCols << " offset "
                                        << c.offset << " y=" << y);
        // Aligning takes up to 3 bytes and the offset up to 3 more, so at least 2 of the 8 spare
        // bytes remain after the row. Whole buffers are compared, which also catches writes before
        // or after the row.
        std::vector<uint8_t> buf(c.dstCols + 8, 7), expected = buf, exact = buf;
        uint8_t* dst =
            buf.data() + (4 - reinterpret_cast<uintptr_t>(buf.data()) % 4) % 4 + c.offset;
        // The row sits at the same index in all three buffers. Their addresses may be aligned
        // differently, which is why the group start below is taken from dst and not from the
        // expected buffer.
        const size_t at = dst - buf.data();
        warpRowGray(src.data, src.cols, src.rows, int(src.step), H.val, c.dstCols, y, dst);
        modelGrayRow(src, H.val, y, c.dstCols, lumaGroupStart(dst, c.dstCols), &expected[at]);
        ASSERT_EQ(buf, expected);
        // The element loop divides exactly everywhere.
        warpRowGrayScalar(src.data, src.cols, src.rows, int(src.step), H.val, c.dstCols, y,
                          &exact[at]);
        // Overwrites the same bytes of expected, this time with no vector groups.
        modelGrayRow(src, H.val, y, c.dstCols, c.dstCols, &expected[at]);
        ASSERT_EQ(exact, expected);
      }
    }
  }
}

TEST(WarpRows, VUMatchesTheModelOfVectorGroupsAndExactPairs) {
  const cv::Mat src = test::randomMat(20, 24, CV_8UC2, 12);
  std::mt19937 rng(6);
  for (int trial = 0; trial < 4; ++trial) {
    const cv::Matx33f H = randomHomography(rng, 6.0f);
    for (const RowCase& c : rowCases()) {
      if (c.offset) continue;  // the chroma groups do not depend on alignment
      for (const int y : {0, 9, 19}) {
        SCOPED_TRACE(testing::Message() << "trial " << trial << " n=" << c.dstCols << " y=" << y);
        // The 4 extra bytes stay 7 in the expected buffer and reveal a write past the last pair.
        std::vector<uint8_t> out(2 * c.dstCols + 4, 7), expected = out, exact = out;
        warpRowVU(src.data, src.cols, src.rows, int(src.step), H.val, c.dstCols, y, out.data(),
                  128);
        modelVURow(src, H.val, y, c.dstCols, 0, 128, expected.data());
        ASSERT_EQ(out, expected);
        warpRowVUScalar(src.data, src.cols, src.rows, int(src.step), H.val, c.dstCols, y,
                        exact.data(), 128);
        modelVURow(src, H.val, y, c.dstCols, c.dstCols, 128, expected.data());
        ASSERT_EQ(exact, expected);
      }
    }
  }
}

// Non-finite and huge positions are outside on every path, never converted.
TEST(WarpRows, NonFiniteAndHugePositionsGiveTheFill) {
  struct Case {
    const char* name;
    cv::Matx33f H;
    // When true, the output is also compared with the plain fill, so a mistake shared by the model
    // and the kernel would still be noticed.
    bool allOutside;
  };
  // In the last case part of the luma row is still inside: by division, column 19 maps to 19 / (1
  // - 19 / 32) = 46.8, within the 48 columns, while column 20 maps to 53.3. Near the zero of W a
  // single refinement step no longer reaches 1 / W, so the model has to follow the carried value.
  const Case cases[] = {
      {"NaN", {kNaN, 0, 0, 0, 1, 0, 0, 0, 1}, true},
      {"infinite", {kInf, 0, 0, 0, kInf, 0, 0, 0, 1}, true},
      {"W = 0", {1, 0, 0, 0, 1, 0, 0, 0, 0}, true},
      {"huge", {1, 0, 1e30f, 0, 1, -1e30f, 0, 0, 1}, true},
      // Just past the int range: X minus its saturated conversion is a large
      // number, but not so large that its own conversion saturates.
      {"past 2^31", {1, 0, 2.15e9f, 0, 1, 2.15e9f, 0, 0, 1}, true},
      {"tiny W", {1, 0, 0, 0, 1, 0, 0, 0, 1e-30f}, true},
      // W = 1 - x / 32 reaches 0 at x = 32 and is negative beyond.
      {"W crosses 0", {1, 0, 0, 0, 1, 0, -1.0f / 32, 0, 1}, false},
  };
  cv::Mat gray(24, 48, CV_8UC1, cv::Scalar(200)), vu(12, 48, CV_8UC2, cv::Scalar(50, 60));
  for (const Case& c : cases) {
    // One row shorter than a group, one of whole groups only, and one with three leftover pixels;
    // the luma output starts aligned.
    for (const int n : {3, 64, 67}) {
      SCOPED_TRACE(testing::Message() << c.name << " n=" << n);
      std::vector<uint8_t> g(n + 4, 7), gs = g, expected = g;
      uint8_t* dst = g.data() + (4 - reinterpret_cast<uintptr_t>(g.data()) % 4) % 4;
      const size_t at = dst - g.data();
      // Output row 1 matters for the tiny W case: at row 0, column 0 both numerators would be 0
      // and the position would be (0, 0), inside the source. In row 1 the y coordinate is 1e30.
      warpRowGray(gray.data, gray.cols, gray.rows, int(gray.step), c.H.val, n, 1, dst);
      warpRowGrayScalar(gray.data, gray.cols, gray.rows, int(gray.step), c.H.val, n, 1, &gs[at]);
      modelGrayRow(gray, c.H.val, 1, n, lumaGroupStart(dst, n), &expected[at]);
      EXPECT_EQ(g, expected);
      if (c.allOutside) {
        EXPECT_EQ(std::vector<uint8_t>(dst, dst + n), std::vector<uint8_t>(n, 0));
      }
      modelGrayRow(gray, c.H.val, 1, n, n, &expected[at]);
      EXPECT_EQ(gs, expected);

      std::vector<uint8_t> v(2 * n, 7), vs = v, vuExpected = v;
      warpRowVU(vu.data, vu.cols, vu.rows, int(vu.step), c.H.val, n, 1, v.data(), 128);
      warpRowVUScalar(vu.data, vu.cols, vu.rows, int(vu.step), c.H.val, n, 1, vs.data(), 128);
      modelVURow(vu, c.H.val, 1, n, 0, 128, vuExpected.data());
      EXPECT_EQ(v, vuExpected);
      if (c.allOutside) {
        EXPECT_EQ(v, std::vector<uint8_t>(2 * n, 128));
      }
      modelVURow(vu, c.H.val, 1, n, n, 128, vuExpected.data());
      EXPECT_EQ(vs, vuExpected);
    }
  }
}

// Too small a source has no top-left corner (luma) or no pair (chroma) at all.
TEST(WarpRows, SourcesTooSmallToSampleGiveTheFill) {
  // The half-pixel shift puts output pixel 0 at -0.5, which truncates to luma index 0, and at
  // exactly 0 after the chroma rounding. It is therefore the source size, not the position, that
  // makes that pixel fall outside.
  const float identity[9] = {1, 0, -0.5f, 0, 1, -0.5f, 0, 0, 1};
  const uint8_t one[2] = {90, 91};
  std::vector<uint8_t> g(8, 7), v(16, 7);
  warpRowGray(one, 1, 1, 1, identity, 8, 0, g.data());
  EXPECT_EQ(g, std::vector<uint8_t>(8, 0));
  // Two columns but one row: the horizontal index is valid and the vertical limit alone must
  // reject the pixel.
  warpRowGray(one, 2, 1, 2, identity, 8, 0, g.data());
  EXPECT_EQ(g, std::vector<uint8_t>(8, 0));
  // A null source of size zero must produce the fill without being read.
  warpRowVU(nullptr, 0, 0, 0, identity, 8, 0, v.data(), 128);
  EXPECT_EQ(v, std::vector<uint8_t>(16, 128));
}

#if defined(__arm__)
// The emulated estimate that the x86 build and the models use is the hardware's.
TEST(WarpRows, RecipEstimateEmulationMatchesTheHardware) {
  // Signed zeros, infinities, NaN, subnormals and values near the ends of the exponent range.
  // These 20 and the 200000 random ones make a multiple of 4, so the loop over groups of four
  // reaches them all.
  std::vector<float> values = {0.0f,    -0.0f,   kInf,    -kInf,  kNaN,     1.0f,    -1.0f,
                               0.5f,    3.0f,    1e-38f,  1e-45f, -1e-40f,  1e38f,   -1e38f,
                               FLT_MAX, FLT_MIN, 8.5e37f, 2e-38f, 0.99999f, 1.00001f};
  std::mt19937 rng(3);
  for (int i = 0; i < 200000; ++i) {
    // Random bit patterns, rather than random numbers, spread the inputs over all exponents,
    // including NaNs and subnormals.
    const uint32_t bits = rng();
    float f;
    std::memcpy(&f, &bits, sizeof f);
    values.push_back(f);
  }
  for (size_t i = 0; i + 4 <= values.size(); i += 4) {
    float hw[4];
    vst1q_f32(hw, vrecpeq_f32(vld1q_f32(&values[i])));
    for (int l = 0; l < 4; ++l) {
      const float emulated = neon_emul::recipEstimate(values[i + l]);
      // Bits are compared because NaN is unequal to itself and -0 equals +0 as floats.
      uint32_t a, b;
      std::memcpy(&a, &hw[l], 4);
      std::memcpy(&b, &emulated, 4);
      ASSERT_EQ(a, b) << "input " << values[i + l];
    }
  }
}
#endif

// ---------------------------------------------------------------------------
// The whole-frame warp.

struct NV21Mats {
  // Luma has one byte per pixel; chroma has one two-byte pair for each 2 x 2 block of luma.
  cv::Mat y, vu;
};

NV21Mats randomFrame(int w, int h, uint32_t seed) {
  // Odd sizes round down, so a 9 x 8 frame has 4 x 4 chroma pairs and its last luma column has no
  // pair of its own.
  return {test::randomMat(h, w, CV_8UC1, seed), test::randomMat(h / 2, w / 2, CV_8UC2, seed + 1)};
}

// What the identity gives: (p * 254) >> 8 where the pixel is a top-left
// corner, 0 in the last row and column, which are not.
cv::Mat identityLuma(const cv::Mat& src) {
  cv::Mat out(src.size(), CV_8UC1, cv::Scalar(0));
  for (int y = 0; y + 1 < src.rows; ++y)
    for (int x = 0; x + 1 < src.cols; ++x)
      out.at<uint8_t>(y, x) = static_cast<uint8_t>((src.at<uint8_t>(y, x) * 254) >> 8);
  return out;
}

TEST(WarpNV21, IdentityScalesLumaBy254Over256AndCopiesChroma) {
  NV21Mats src = randomFrame(9, 8, 21);
  // Two fixed pixels pin the arithmetic to literal results, independent of identityLuma: 255 * 254
  // >> 8 = 253 and 100 * 254 >> 8 = 99.
  src.y.at<uint8_t>(0, 0) = 255;
  src.y.at<uint8_t>(0, 1) = 100;
  cv::Mat dstY, dstVU;
  warpPerspectiveNV21(src.y, src.vu, dstY, dstVU, cv::Mat::eye(3, 3, CV_32F), {0, 0});
  ASSERT_EQ(dstY.size(), src.y.size());  // dsize (0, 0) is the source size
  ASSERT_EQ(dstVU.size(), src.vu.size());
  EXPECT_EQ(dstY.at<uint8_t>(0, 0), 253);
  EXPECT_EQ(dstY.at<uint8_t>(0, 1), 99);
  EXPECT_EQ(cv::norm(dstY, identityLuma(src.y), cv::NORM_INF), 0);
  EXPECT_EQ(cv::norm(dstVU, src.vu, cv::NORM_INF), 0);  // including the last row and column
}

TEST(WarpNV21, SlightlyLeftOfColumnZeroIsInsideWithZeroFraction) {
  const NV21Mats src = randomFrame(8, 6, 22);
  const cv::Matx33f H(1, 0, -0.3f, 0, 1, 0, 0, 0, 1);
  cv::Mat dstY, dstVU;
  warpPerspectiveNV21(src.y, src.vu, dstY, dstVU, cv::Mat(H), {0, 0});
  // The sixth row is left out because it has no row below it and gives 0.
  for (int y = 0; y < 5; ++y)
    EXPECT_EQ(dstY.at<uint8_t>(y, 0), (src.y.at<uint8_t>(y, 0) * 254) >> 8) << y;
}

TEST(WarpNV21, EverythingOutsideGivesZeroLumaAndNeutralChroma) {
  const NV21Mats src = randomFrame(20, 14, 23);
  // The shift is 10000 luma pixels, or 5000 in chroma coordinates, so both planes are sampled far
  // outside.
  const cv::Matx33f H(1, 0, 1e4f, 0, 1, 0, 0, 0, 1);
  cv::Mat dstY(14, 20, CV_8UC1, cv::Scalar(7)), dstVU(7, 10, CV_8UC2, cv::Scalar(7, 7));
  warpPerspectiveNV21(src.y, src.vu, dstY, dstVU, cv::Mat(H), {0, 0});
  EXPECT_EQ(cv::countNonZero(dstY), 0);
  EXPECT_EQ(cv::norm(dstVU, cv::Mat(7, 10, CV_8UC2, cv::Scalar(128, 128)), cv::NORM_INF), 0);
}

TEST(WarpNV21, OddOutputHeightLeavesTheLastLumaRow) {
  const NV21Mats src = randomFrame(10, 9, 24);
  // Already the right size and type, so the fill of 7 can survive in rows that are not written.
  cv::Mat dstY(9, 10, CV_8UC1, cv::Scalar(7)), dstVU(4, 5, CV_8UC2, cv::Scalar(7, 7));
  const uint8_t* const keptY = dstY.data;
  warpPerspectiveNV21(src.y, src.vu, dstY, dstVU, cv::Mat::eye(3, 3, CV_32F), {10, 9});
  // Without this check, a reallocated plane would make the test of the last row meaningless.
  ASSERT_EQ(dstY.data, keptY);  // written in place
  // Four chroma rows cover luma rows 0 to 7; row 8 belongs to no complete pair of rows and keeps
  // its 7s.
  const cv::Range pairs(0, 8);
  EXPECT_EQ(cv::norm(dstY.rowRange(pairs), identityLuma(src.y).rowRange(pairs), cv::NORM_INF), 0);
  EXPECT_EQ(cv::countNonZero(dstY.row(8) != 7), 0);
  EXPECT_EQ(cv::norm(dstVU, src.vu, cv::NORM_INF), 0);  // all 4 chroma rows
}

TEST(WarpNV21, EmptyChromaLeavesTheChromaOutputAlone) {
  const NV21Mats src = randomFrame(12, 8, 25);
  // The 3 x 3 size does not fit the requested 16 x 10 output, so resizing the plane would be
  // noticed as well as writing to it.
  cv::Mat dstY, dstVU(3, 3, CV_8UC2, cv::Scalar(1, 2));
  const cv::Mat before = dstVU.clone();
  warpPerspectiveNV21(src.y, cv::Mat(), dstY, dstVU, cv::Mat::eye(3, 3, CV_32F), {16, 10});
  EXPECT_EQ(dstY.size(), cv::Size(16, 10));
  EXPECT_EQ(dstVU.size(), cv::Size(3, 3));
  EXPECT_EQ(cv::norm(dstVU, before, cv::NORM_INF), 0);
}

// Degenerate output sizes write nothing outside the (possibly empty) planes.
TEST(WarpNV21, TinyOutputSizes) {
  const NV21Mats src = randomFrame(12, 8, 26);
  // Halving rounds down: 1 x 1 gives an empty chroma plane, and 5 x 1 gives one two columns wide
  // with no rows.
  for (const cv::Size size : {cv::Size(1, 1), cv::Size(1, 5), cv::Size(5, 1), cv::Size(3, 2)}) {
    SCOPED_TRACE(size);
    cv::Mat dstY, dstVU;
    warpPerspectiveNV21(src.y, src.vu, dstY, dstVU, cv::Mat::eye(3, 3, CV_32F), size);
    EXPECT_EQ(dstY.size(), size);
    EXPECT_EQ(dstVU.size(), cv::Size(size.width / 2, size.height / 2));
  }
}

// A smooth picture (values 40..215) keeps the two 8-bit blends close.
cv::Mat smoothPicture(int w, int h) {
  cv::Mat m(h, w, CV_8UC1);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      m.at<uint8_t>(y, x) = cv::saturate_cast<uint8_t>(127.5 + 60 * std::sin(x * 0.15 + 0.3 * y) +
                                                       27 * std::cos(y * 0.11 - 0.05 * x));
  return m;
}

// Maps output pixels to source pixels. The OpenCV calls below pass WARP_INVERSE_MAP so that the
// matrix is used as it stands instead of being inverted first.
const cv::Matx33f kPerspective(0.97f, 0.03f, 4.2f, -0.02f, 1.02f, -3.1f, 1.5e-4f, -1e-4f, 1.0f);

TEST(WarpNV21, LumaMatchesOpenCVBilinearScaledBy254Over256) {
  const cv::Mat src = smoothPicture(160, 120);
  cv::Mat ours, dstVU;
  warpPerspectiveNV21(src, cv::Mat(), ours, dstVU, cv::Mat(kPerspective), {0, 0});
  cv::Mat cv8;
  cv::warpPerspective(src, cv8, cv::Mat(kPerspective), src.size(),
                      cv::INTER_LINEAR | cv::WARP_INVERSE_MAP, cv::BORDER_CONSTANT, 0);
  const cv::Matx33d H(kPerspective);
  int compared = 0;
  for (int y = 0; y < src.rows; ++y)
    for (int x = 0; x < src.cols; ++x) {
      const cv::Vec3d p = H * cv::Vec3d(x, y, 1);
      const double sx = p[0] / p[2], sy = p[1] / p[2];
      // Skips positions near the border, where OpenCV blends in the constant border value while
      // this warp returns 0 for pixels without a full set of neighbours.
      if (sx < 1 || sy < 1 || sx > src.cols - 3 || sy > src.rows - 3) continue;
      ++compared;
      // 8-bit weights from 255 - f, each truncated (up to 4 x p / 256 < 3.4 darker
      // here), against OpenCV's 5-bit fractions; half a pixel off would give 8.
      ASSERT_NEAR(ours.at<uint8_t>(y, x), cv8.at<uint8_t>(y, x) * 254.0 / 256, 4.5)
          << x << "," << y;
    }
  // Guards against a comparison that skips nearly everything: more than 14400 of the 19200 pixels
  // must have been checked.
  EXPECT_GT(compared, src.total() * 3 / 4);
}

TEST(WarpNV21, ChromaMatchesOpenCVNearestWithTheHalfHomography) {
  const NV21Mats src = randomFrame(160, 120, 27);
  cv::Mat dstY, ours;
  warpPerspectiveNV21(src.y, src.vu, dstY, ours, cv::Mat(kPerspective), {0, 0});
  const cv::Matx33d S(0.5, 0, 0, 0, 0.5, 0, 0, 0, 1);
  // Read from right to left: double chroma coordinates to luma, apply the homography, halve the
  // result. The translation is halved (4.2 becomes 2.1) and the perspective terms are doubled
  // (1.5e-4 becomes 3e-4).
  const cv::Matx33d half = S * cv::Matx33d(kPerspective) * S.inv();
  cv::Mat expected;
  cv::warpPerspective(src.vu, expected, cv::Mat(half), src.vu.size(),
                      cv::INTER_NEAREST | cv::WARP_INVERSE_MAP, cv::BORDER_CONSTANT, 0);
  int compared = 0, differing = 0;
  for (int y = 0; y < src.vu.rows; ++y)
    for (int x = 0; x < src.vu.cols; ++x) {
      const cv::Vec3d p = half * cv::Vec3d(x, y, 1);
      const double sx = p[0] / p[2], sy = p[1] / p[2];
      if (sx < 1 || sy < 1 || sx > src.vu.cols - 2 || sy > src.vu.rows - 2) continue;
      ++compared;
      differing += ours.at<cv::Vec2b>(y, x) != expected.at<cv::Vec2b>(y, x);
    }
  EXPECT_GT(compared, int(src.vu.total() * 3 / 4));
  // Only positions within rounding of a half-pixel boundary may pick the neighbour.
  EXPECT_LE(differing, compared / 200);
}

// Plane steps with padding give the same pixels as packed planes and leave the
// padding alone. (An affine map has W = 1, where the refined reciprocal is
// exact, so the output alignment cannot change a byte.)
TEST(WarpNV21, PaddedPlanesMatchPackedOnes) {
  const cv::Matx33f affine(0.93f, 0.05f, 2.7f, -0.04f, 1.06f, -1.3f, 0, 0, 1);
  for (const auto& [srcSize, dsize] :
       {std::pair{cv::Size(37, 24), cv::Size(0, 0)}, std::pair{cv::Size(64, 48), cv::Size(45, 30)},
        std::pair{cv::Size(31, 9), cv::Size(33, 12)}}) {
    SCOPED_TRACE(testing::Message() << srcSize << " -> " << dsize);
    const NV21Mats packed = randomFrame(srcSize.width, srcSize.height, 28);
    const cv::Size out = dsize.area() ? dsize : srcSize;
    cv::Mat expectedY, expectedVU;
    warpPerspectiveNV21(packed.y, packed.vu, expectedY, expectedVU, cv::Mat(affine), dsize);

    // Sources and outputs inside larger buffers: 3 columns of margin on the left, 5 on the right.
    const auto padded = [](cv::Size s, int type, uint8_t v) {
      return cv::Mat(s.height, s.width + 8, type, cv::Scalar::all(v));
    };
    // Returns a header that shares the large buffer's pixels, so writing through it changes the
    // buffer. Because size and type already match, copyTo fills the view instead of allocating new
    // storage.
    const auto inner = [](const cv::Mat& m) { return m(cv::Rect(3, 0, m.cols - 8, m.rows)); };
    cv::Mat bigY = padded(srcSize, CV_8UC1, 0), bigVU = padded(srcSize / 2, CV_8UC2, 0);
    packed.y.copyTo(inner(bigY));
    packed.vu.copyTo(inner(bigVU));
    cv::Mat outBigY = padded(out, CV_8UC1, 7), outBigVU = padded(out / 2, CV_8UC2, 7);
    cv::Mat dstY = inner(outBigY), dstVU = inner(outBigVU);
    warpPerspectiveNV21(inner(bigY), inner(bigVU), dstY, dstVU, cv::Mat(affine), dsize);
    // The warp must keep writing into the view; with a new allocation the padding checks would
    // pass without testing anything.
    ASSERT_EQ(dstY.data, inner(outBigY).data);
    EXPECT_EQ(cv::norm(dstY, expectedY, cv::NORM_INF), 0);
    EXPECT_EQ(cv::norm(dstVU, expectedVU, cv::NORM_INF), 0);
    for (const cv::Mat& big : {outBigY, outBigVU}) {
      cv::Mat margins = big.clone();
      // Overwrites the picture area in a copy, so any remaining value other than 7 lies in the
      // margins. The reshape to one channel is needed because countNonZero rejects multi-channel
      // matrices.
      inner(margins).setTo(cv::Scalar::all(7));
      EXPECT_EQ(cv::countNonZero(margins.reshape(1) != 7), 0);
    }
  }
}

using WarpNV21DeathTest = test::DeathTestFixture;

TEST_F(WarpNV21DeathTest, HomographyMustBeAContinuous3x3FloatMatrix) {
  const NV21Mats src = randomFrame(8, 6, 29);
  const cv::Mat wrongType = cv::Mat::eye(3, 3, CV_64F);
  const cv::Mat wrongShape = cv::Mat::eye(2, 3, CV_32F);
  const cv::Mat wide = cv::Mat::eye(3, 4, CV_32F);
  // A 3 x 3 view of a 3 x 4 matrix: its rows hold 12 bytes but start 16 bytes apart. Type and
  // shape are right, so continuity is the one property it violates.
  const cv::Mat notContinuous = wide(cv::Rect(0, 0, 3, 3));
  for (const cv::Mat& H : {wrongType, wrongShape, notContinuous}) {
    cv::Mat dstY, dstVU;
    EXPECT_DEATH(warpPerspectiveNV21(src.y, src.vu, dstY, dstVU, H, cv::Size()),
                 "F/zr: BV-4\\.0\\.1: OpenCV Error: Assertion failed .*isContinuous");
  }
}

// ---------------------------------------------------------------------------
// On the pool.

// The rows the kernels give one by one, into planes laid out like the warp's
// (same sizes, so the same row alignments).
NV21Mats rowByRow(const NV21Mats& src, const cv::Matx33f& H) {
  NV21Mats out{cv::Mat(src.y.size(), CV_8UC1), cv::Mat(src.vu.size(), CV_8UC2)};
  const cv::Matx33d S(0.5, 0, 0, 0, 0.5, 0, 0, 0, 1);
  // Multiplied in double and rounded to float once. The results are compared exactly, so different
  // rounding of this matrix could show up as a changed pixel.
  const cv::Matx33f half(S * cv::Matx33d(H) * S.inv());
  for (int i = 0; i < out.vu.rows; ++i) {
    for (int y = 2 * i; y < 2 * i + 2; ++y)
      warpRowGray(src.y.data, src.y.cols, src.y.rows, int(src.y.step), H.val, out.y.cols, y,
                  out.y.ptr(y));
    warpRowVU(src.vu.data, src.vu.cols, src.vu.rows, int(src.vu.step), half.val, out.vu.cols, i,
              out.vu.ptr(i), 128);
  }
  return out;
}

TEST(ParallelWarpNV21, PoolRunMatchesRowByRowKernels) {
  // 322 is 2 modulo 4, so in a packed plane successive luma rows alternate between two alignments
  // and thus between two vector group starts.
  const NV21Mats src = randomFrame(322, 240, 30);
  const NV21Mats expected = rowByRow(src, kPerspective);
  cv::Mat dstY, dstVU;
  warpPerspectiveNV21(src.y, src.vu, dstY, dstVU, cv::Mat(kPerspective), {0, 0});
  EXPECT_EQ(cv::norm(dstY, expected.y, cv::NORM_INF), 0);
  EXPECT_EQ(cv::norm(dstVU, expected.vu, cv::NORM_INF), 0);
}

TEST(ParallelWarpNV21, ConcurrentCallsFromTwoThreads) {
  const NV21Mats a = randomFrame(200, 120, 31), b = randomFrame(160, 100, 32);
  // The two threads use different sizes and matrices, so state leaking from one call into the
  // other would change the pixels.
  const cv::Matx33f Hb(1.01f, -0.02f, -2.5f, 0.015f, 0.99f, 1.75f, -1e-4f, 5e-5f, 1.0f);
  const NV21Mats expectedA = rowByRow(a, kPerspective), expectedB = rowByRow(b, Hb);
  const auto check = [](const NV21Mats& src, const cv::Matx33f& H, const NV21Mats& expected) {
    // Repeats the call to make it likely that the two threads overlap.
    for (int i = 0; i < 15; ++i) {
      cv::Mat dstY, dstVU;
      warpPerspectiveNV21(src.y, src.vu, dstY, dstVU, cv::Mat(H), {0, 0});
      EXPECT_EQ(cv::norm(dstY, expected.y, cv::NORM_INF), 0);
      EXPECT_EQ(cv::norm(dstVU, expected.vu, cv::NORM_INF), 0);
    }
  };
  std::thread other([&] { check(b, Hb, expectedB); });
  check(a, kPerspective, expectedA);
  // The thread holds references to local variables, so it must be joined before they go out of
  // scope.
  other.join();
}

}  // namespace
}  // namespace zr
