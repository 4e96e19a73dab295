#include "alignment/patch_tracker.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include "support/test_util.h"

namespace zr {
namespace {

using test::randomBytes;
using test::randomMat;

// Smooth random texture: correlations between neighbouring windows differ.
cv::Mat texture(int rows, int cols, uint32_t seed) {
  cv::Mat m = randomMat(rows, cols, CV_8UC1, seed);
  cv::GaussianBlur(m, m, cv::Size(5, 5), 1.2);
  cv::normalize(m, m, 0, 255, cv::NORM_MINMAX);
  return m;
}

// A header over a buffer of exactly rows x stride bytes (stride 0: packed),
// so that AddressSanitizer sees any read past the last row.
struct TightImage {
  std::vector<uint8_t> bytes;
  cv::Mat mat;
  explicit TightImage(const cv::Mat& from, size_t stride = 0) {
    if (stride == 0) stride = from.cols;
    bytes.resize(from.rows * stride);
    mat = cv::Mat(from.rows, from.cols, CV_8UC1, bytes.data(), stride);
    from.copyTo(mat);
  }
};

// ---- Kernels: NEON against the element loops ---------------------------------

TEST(PatchSums8x8, NeonMatchesScalarAndTheExtremes) {
  for (uint32_t seed = 0; seed < 50; ++seed) {
    const std::vector<uint8_t> patch = randomBytes(64, seed);
    uint16_t s = 0, sScalar = 1;
    uint32_t q = 0, qScalar = 1;
    patchSums8x8(patch.data(), &s, &q);
    patchSums8x8Scalar(patch.data(), &sScalar, &qScalar);
    EXPECT_EQ(s, sScalar);
    EXPECT_EQ(q, qScalar);
  }
  const std::vector<uint8_t> white(64, 255);
  uint16_t s = 0;
  uint32_t q = 0;
  patchSums8x8(white.data(), &s, &q);
  EXPECT_EQ(s, 64 * 255);
  EXPECT_EQ(q, 64u * 255 * 255);
}

TEST(CorrelatePatchRow8x8, NeonMatchesScalarForEveryLength) {
  const std::vector<uint8_t> patch = randomBytes(64, 3);
  std::vector<uint32_t> lengths;
  for (uint32_t n = 0; n <= 64; ++n) lengths.push_back(n);
  lengths.push_back(301);
  for (uint32_t n : lengths) {
    SCOPED_TRACE(n);
    // Exactly the columns the n windows cover: any wider read leaves the buffer.
    const uint32_t stride = n + 7;
    const std::vector<uint8_t> image = randomBytes(size_t{stride} * 8, 100 + n);
    std::vector<int32_t> neon(n + 1, -1), scalar(n + 1, -2);
    correlatePatchRow8x8(patch.data(), image.data(), stride, 8, 4, 4, n, neon.data());
    correlatePatchRow8x8Scalar(patch.data(), image.data(), stride, 8, 4, 4, n, scalar.data());
    neon.back() = scalar.back() = 0;
    ASSERT_EQ(neon, scalar);
    if (n == 0) continue;
    int32_t first = 0;
    for (int r = 0; r < 8; ++r)
      for (int c = 0; c < 8; ++c) first += patch[8 * r + c] * image[r * stride + c];
    EXPECT_EQ(scalar[0], first);
  }
}

TEST(CorrelatePatchRow8x8, WhitePatchOnWhiteWindowsNeedsAll32Bits) {
  const std::vector<uint8_t> patch(64, 255), image(8 * 20, 255);
  std::vector<int32_t> out(13);
  correlatePatchRow8x8(patch.data(), image.data(), 20, 8, 4, 4, 13, out.data());
  EXPECT_EQ(out, std::vector<int32_t>(13, 64 * 255 * 255));
}

TEST(CorrelatePatchRow8x8, ZeroStrideOrHeightOrNullWritesNothing) {
  const std::vector<uint8_t> patch(64, 1), image(8 * 16, 1);
  std::vector<int32_t> out(4, -7);
  correlatePatchRow8x8(patch.data(), image.data(), 0, 8, 4, 4, 4, out.data());
  correlatePatchRow8x8(patch.data(), image.data(), 16, 0, 4, 4, 4, out.data());
  correlatePatchRow8x8(nullptr, image.data(), 16, 8, 4, 4, 4, out.data());
  correlatePatchRow8x8(patch.data(), nullptr, 16, 8, 4, 4, 4, out.data());
  EXPECT_EQ(out, std::vector<int32_t>(4, -7));
}

// ---- Integral tables against cv::integral ------------------------------------

TEST(BuildIntegralTables, EqualOpenCvIntegralForEverySizeUpTo20) {
  const cv::Mat image = randomMat(60, 70, CV_8UC1, 9);
  std::vector<cv::Size> sizes = {{37, 29}};
  for (int h = 0; h <= 20; ++h)
    for (int w = 0; w <= 20; ++w) sizes.emplace_back(w, h);
  for (const cv::Size& size : sizes) {
    SCOPED_TRACE(::testing::Message() << size.width << " x " << size.height);
    const cv::Rect roi(5, 7, size.width, size.height);
    cv::Mat sumRef = cv::Mat::zeros(size.height + 1, size.width + 1, CV_32S),
            sqRef = sumRef.clone();
    if (!roi.empty()) cv::integral(image(roi), sumRef, sqRef, CV_32S, CV_64F);
    const int stride = size.width + 3;  // padding in the tables stays untouched
    cv::Mat sums(size.height + 1, stride, CV_32S, cv::Scalar(-5));
    cv::Mat squares(size.height + 1, stride, CV_32S, cv::Scalar(-6));
    EXPECT_EQ(
        buildIntegralTables(image.data, static_cast<uint32_t>(image.step), roi.x, roi.y, size.width,
                            size.height, sums.ptr<int32_t>(), static_cast<uint32_t>(sums.step),
                            squares.ptr<int32_t>(), static_cast<uint32_t>(squares.step)),
        0);
    cv::Mat sqRef32;
    sqRef.convertTo(sqRef32, CV_32S);
    const cv::Rect table(0, 0, size.width + 1, size.height + 1);
    ASSERT_EQ(cv::norm(sums(table), sumRef, cv::NORM_INF), 0);
    ASSERT_EQ(cv::norm(squares(table), sqRef32, cv::NORM_INF), 0);
    EXPECT_EQ(cv::countNonZero(sums.colRange(size.width + 1, stride) != -5), 0);
    EXPECT_EQ(cv::countNonZero(squares.colRange(size.width + 1, stride) != -6), 0);
  }
}

// ---- The own search -----------------------------------------------------------

struct Search {
  int32_t result;
  uint16_t x, y;
  int32_t score;
};

// The own search over a whole square region, called as trackCorner calls it:
// its bounds test is strict, so the region lies in an image one pixel larger.
Search searchIn(const cv::Mat& region, const std::vector<uint8_t>& patch) {
  const int side = region.rows;
  cv::Mat image(side + 1, side + 1, CV_8UC1, cv::Scalar(0));
  region.copyTo(image(cv::Rect(0, 0, side, side)));
  const uint32_t centre = static_cast<uint32_t>((side - 8) / 2 + 4);
  Search s{-1, 111, 111, 111};
  s.result = trackPatchNcc8x8(patch.data(), image.data, static_cast<uint16_t>(image.step),
                              static_cast<uint16_t>(image.rows), centre, centre,
                              static_cast<uint32_t>(side - 7), &s.x, &s.y, &s.score);
  return s;
}

std::vector<uint8_t> packed(const cv::Mat& m) {
  const cv::Mat c = m.clone();
  return std::vector<uint8_t>(c.datastart, c.dataend);
}

TEST(TrackPatchNcc8x8, ResultCodesAndWhatTheyWrite) {
  const cv::Mat image = texture(40, 40, 1);
  const std::vector<uint8_t> patch = packed(image(cv::Rect(10, 10, 8, 8)));
  const std::vector<uint8_t> flat(64, 90);
  struct Case {
    const char* what;
    const uint8_t* patch;
    uint32_t stride, height, x, y, range;
    int32_t result;
  };
  const Case cases[] = {
      {"null patch", nullptr, 40, 40, 20, 20, 11, kNccBadArgument},
      {"zero stride", patch.data(), 0, 40, 20, 20, 11, kNccBadArgument},
      {"zero height", patch.data(), 40, 0, 20, 20, 11, kNccBadArgument},
      {"zero range", patch.data(), 40, 40, 20, 20, 0, kNccBadArgument},
      {"range 20", patch.data(), 40, 40, 20, 20, 20, kNccRangeTooLarge},
      {"range 12 needs a 20 x 20 region", patch.data(), 40, 40, 20, 20, 12, kNccOutsideImage},
      {"x < m", patch.data(), 40, 40, 8, 20, 11, kNccOutsideImage},
      {"x + m = stride", patch.data(), 40, 40, 31, 20, 11, kNccOutsideImage},
      {"y + m = height", patch.data(), 40, 40, 20, 31, 11, kNccOutsideImage},
      {"stride below m", patch.data(), 5, 40, 9, 20, 11, kNccOutsideImage},
      {"height below m", patch.data(), 40, 5, 20, 9, 11, kNccOutsideImage},
      {"flat patch", flat.data(), 40, 40, 20, 20, 11, kNccNoMatch},
      {"last region that fits", patch.data(), 40, 40, 30, 30, 11, kNccMatched},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Search s{-1, 111, 111, 111};
    s.result =
        trackPatchNcc8x8(c.patch, image.data, static_cast<uint16_t>(c.stride),
                         static_cast<uint16_t>(c.height), c.x, c.y, c.range, &s.x, &s.y, &s.score);
    EXPECT_EQ(s.result, c.result);
    if (c.result == kNccBadArgument) {
      EXPECT_EQ(s.x, 111);
      EXPECT_EQ(s.score, 111);
    } else if (c.result != kNccMatched) {
      EXPECT_EQ(s.x, 0);
      EXPECT_EQ(s.y, 0);
      EXPECT_EQ(s.score, 0);
    }
  }
  uint16_t x = 0, y = 0;
  int32_t score = 0;
  EXPECT_EQ(trackPatchNcc8x8(patch.data(), nullptr, 40, 40, 20, 20, 11, &x, &y, &score),
            kNccBadArgument);
  EXPECT_EQ(trackPatchNcc8x8(patch.data(), image.data, 40, 40, 20, 20, 11, nullptr, &y, &score),
            kNccBadArgument);
  EXPECT_EQ(trackPatchNcc8x8(patch.data(), image.data, 40, 40, 20, 20, 11, &x, nullptr, &score),
            kNccBadArgument);
  EXPECT_EQ(trackPatchNcc8x8(patch.data(), image.data, 40, 40, 20, 20, 11, &x, &y, nullptr),
            kNccBadArgument);
}

// The best candidate and its score against cv::matchTemplate over the same
// windows, for every search side 8..18, on unrelated patches (correlations
// well inside (-1, 1)) and on patches cut from the region itself.
TEST(TrackPatchNcc8x8, AgreesWithOpenCvNormedCorrelation) {
  int compared = 0;
  for (uint32_t range = 1; range <= 11; range += 2) {
    const int side = static_cast<int>(range) + 7;
    for (uint32_t seed = 0; seed < 40; ++seed) {
      const cv::Mat region = texture(side, side, 1000 * range + seed);
      const cv::Mat other = texture(8, 8, 5000 * range + seed);
      const cv::Mat patch = seed % 2 ? other : region(cv::Rect(seed % range, 0, 8, 8));
      cv::Mat ncc;
      cv::matchTemplate(region, patch, ncc, cv::TM_CCOEFF_NORMED);
      double best = 0, second = -2;
      cv::Point at;
      cv::minMaxLoc(ncc, nullptr, &best, nullptr, &at);
      for (int j = 0; j < ncc.rows; ++j)
        for (int i = 0; i < ncc.cols; ++i)
          if (cv::Point(i, j) != at) second = std::max(second, double(ncc.at<float>(j, i)));
      if (best <= 0 || best - second < 0.02) continue;  // a near tie: integer floors may decide
      const Search s = searchIn(region, packed(patch));
      SCOPED_TRACE(::testing::Message() << "range " << range << ", seed " << seed);
      ASSERT_EQ(s.result, kNccMatched);
      EXPECT_EQ(s.x - 4, at.x);
      EXPECT_EQ(s.y - 4, at.y);
      EXPECT_NEAR(s.score, 128 * best, 1.0);
      ++compared;
    }
  }
  EXPECT_GT(compared, 150);
}

// The search as defined, with sums taken directly from the pixels: the first
// candidate in scan order with cov > 0, replaced only by one whose
// bestVarW cov^2 > bestCov^2 varW in single precision.
Search plainSearch(const cv::Mat& region, const std::vector<uint8_t>& patch) {
  uint32_t sT = 0, qT = 0;
  for (uint8_t v : patch) {
    sT += v;
    qT += uint32_t{v} * v;
  }
  const int n = region.rows - 7;
  bool found = false;
  float bestCov2 = 1.0f, bestVarW = 1.0f;
  int32_t bestCov = 0, bestVar = 0;
  cv::Point best;
  for (int j = 0; j < n; ++j) {
    for (int i = 0; i < n; ++i) {
      int32_t x = 0;
      uint32_t s = 0, q = 0;
      for (int r = 0; r < 8; ++r) {
        for (int c = 0; c < 8; ++c) {
          const uint32_t w = region.at<uint8_t>(j + r, i + c);
          x += static_cast<int32_t>(patch[8 * r + c] * w);
          s += w;
          q += w * w;
        }
      }
      const int32_t cov = x - static_cast<int32_t>(sT * s / 64);
      if (cov <= 0) continue;
      const int32_t varW = static_cast<int32_t>(q - s * s / 64);
      const float cov2 = static_cast<float>(cov) * static_cast<float>(cov);
      const float varWf = static_cast<float>(varW);
      const float challenger = bestVarW * cov2, holder = bestCov2 * varWf;
      if (!found || challenger > holder) {
        found = true;
        bestCov2 = cov2;
        bestVarW = varWf;
        bestCov = cov;
        bestVar = varW;
        best = cv::Point(i, j);
      }
    }
  }
  if (bestCov2 == 1.0f) return {kNccNoMatch, 0, 0, 0};
  const int32_t varT = static_cast<int32_t>(qT - sT * sT / 64);
  const float r = 128.0f * static_cast<float>(bestCov) /
                  std::sqrt(static_cast<float>(varT) * static_cast<float>(bestVar));
  const uint32_t centre = static_cast<uint32_t>(region.rows - 8) / 2 + 4;
  const uint32_t half = static_cast<uint32_t>(n - 1) / 2;
  return {kNccMatched, static_cast<uint16_t>(centre - half + best.x),
          static_cast<uint16_t>(centre - half + best.y),
          static_cast<int16_t>(static_cast<int32_t>(r + (r >= 0.0f ? 0.5f : -0.5f)))};
}

// Every search side, on textures of few grey levels (ties and near ties
// everywhere) and of the whole range, against the plain search: the same
// position and score. Comparisons that only the rounding of the products
// decides are too rare here to show it; the fixtures below make them.
TEST(TrackPatchNcc8x8, EqualsThePlainSearchEvenInNearTies) {
  int matched = 0;
  for (uint32_t range = 1; range <= 11; range += 2) {
    const int side = static_cast<int>(range) + 7;
    for (uint32_t seed = 0; seed < 60; ++seed) {
      cv::Mat region = texture(side, side, 7000 * range + seed);
      if (seed % 3 == 0) region = region / 64 * 64;  // 4 levels
      if (seed % 3 == 1) region = region / 128 * 255;  // 2 levels
      const cv::Mat patch = seed % 2 ? texture(8, 8, 9000 + seed) : region(cv::Rect(0, 0, 8, 8));
      const std::vector<uint8_t> p = packed(seed % 3 == 1 ? patch / 128 * 255 : patch);
      const Search ours = searchIn(region, p), plain = plainSearch(region, p);
      SCOPED_TRACE(::testing::Message() << "range " << range << ", seed " << seed);
      ASSERT_EQ(ours.result, plain.result);
      ASSERT_EQ(ours.x, plain.x);
      ASSERT_EQ(ours.y, plain.y);
      ASSERT_EQ(ours.score, plain.score);
      matched += ours.result == kNccMatched;
    }
  }
  EXPECT_GT(matched, 250);
}

// Two near-perfect copies A and B of a patch in a flat region, A first in
// scan order, where the two products that decide whether B replaces A round
// to the same float while their exact values differ, and the other way
// round: the float products decide.
TEST(TrackPatchNcc8x8, TheProductsAreComparedInSinglePrecision) {
  struct Case {
    const char* what;
    uint32_t seed;  // the patch: 40 + (random byte % 64)
    // False: A is the patch with pixel 0 raised by 1, B with pixel 17 raised
    // by 1; the floats tie (A stays) though B's exact product is the larger.
    // True: A is the patch, B = 3 A - 90, so B's cov and varW are exactly 3
    // and 9 times A's (the patch sum is a multiple of 8) and the exact
    // products tie, but B's float product is the larger (B wins).
    bool tripled;
  };
  const Case cases[] = {{"float tie", 0, false}, {"exact tie", 3, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> patch = randomBytes(64, c.seed);
    for (uint8_t& v : patch) v = static_cast<uint8_t>(40 + v % 64);
    std::vector<uint8_t> a = patch, b = patch;
    if (c.tripled) {
      for (uint8_t& v : b) v = static_cast<uint8_t>(3 * v - 90);
    } else {
      a[0] += 1;
      b[17] += 1;
    }
    // The premise, from the definitions of cov and varW.
    const auto terms = [&](const std::vector<uint8_t>& w) {
      int64_t sT = 0, x = 0, s = 0, q = 0;
      for (int k = 0; k < 64; ++k) {
        sT += patch[k];
        x += patch[k] * w[k];
        s += w[k];
        q += w[k] * w[k];
      }
      return std::pair<int64_t, int64_t>(x - sT * s / 64, q - s * s / 64);
    };
    const auto [covA, varA] = terms(a);
    const auto [covB, varB] = terms(b);
    const float fCovA = static_cast<float>(covA), fCovB = static_cast<float>(covB);
    const float floatB = static_cast<float>(varA) * (fCovB * fCovB);
    const float floatA = (fCovA * fCovA) * static_cast<float>(varB);
    const int64_t exactB = varA * covB * covB, exactA = covA * covA * varB;
    if (c.tripled) {
      ASSERT_EQ(exactB, exactA);
      ASSERT_GT(floatB, floatA);
    } else {
      ASSERT_GT(exactB, exactA);
      ASSERT_EQ(floatB, floatA);
    }

    const cv::Point atA(1, 2), atB(10, 2);
    cv::Mat region(18, 18, CV_8UC1, cv::Scalar(70));
    cv::Mat(8, 8, CV_8UC1, a.data()).copyTo(region(cv::Rect(atA, cv::Size(8, 8))));
    cv::Mat(8, 8, CV_8UC1, b.data()).copyTo(region(cv::Rect(atB, cv::Size(8, 8))));
    const Search s = searchIn(region, patch);
    ASSERT_EQ(s.result, kNccMatched);
    EXPECT_EQ(cv::Point(s.x - 4, s.y - 4), c.tripled ? atB : atA);
  }
}

TEST(TrackPatchNcc8x8, EqualCorrelationsGoToTheFirstInScanOrder) {
  const cv::Mat patch = texture(8, 8, 77);
  const std::vector<uint8_t> p = packed(patch);
  struct Case {
    cv::Point first, second;  // window top-lefts in the 18 x 18 region
  };
  for (const Case& c : {Case{{1, 2}, {10, 2}}, Case{{9, 0}, {0, 9}}, Case{{0, 1}, {2, 10}}}) {
    cv::Mat region(18, 18, CV_8UC1, cv::Scalar(128));
    patch.copyTo(region(cv::Rect(c.second, cv::Size(8, 8))));
    patch.copyTo(region(cv::Rect(c.first, cv::Size(8, 8))));
    const Search s = searchIn(region, p);
    ASSERT_EQ(s.result, kNccMatched);
    EXPECT_EQ(cv::Point(s.x - 4, s.y - 4), c.first);
    EXPECT_EQ(s.score, 128);
  }
}

// ---- trackCorner --------------------------------------------------------------

struct Tracked {
  bool ok;
  cv::Point2f src, dst;
};

const cv::Point2f kUntouched(-123.0f, -456.0f);

Tracked track(const cv::Mat& src, const cv::Mat& dst, cv::Point2f p, cv::Point2f guess,
              cv::Size search = cv::Size(18, 18), double minScore = 0.5) {
  Tracked t{false, kUntouched, kUntouched};
  t.ok = trackCorner(src, dst, p, guess, t.src, t.dst, cv::Size(8, 8), search, minScore);
  return t;
}

// dst is src moved by `shift`: every patch is found at its moved position,
// also when the window is clipped at dst's border (the OpenCV route: the
// points at x = 8, x = 112 and y = 8).
TEST(TrackCorner, FindsAKnownShiftWithBothRoutes) {
  const cv::Mat big = texture(140, 160, 4);
  const cv::Mat src = big(cv::Rect(20, 20, 120, 100));
  for (const cv::Point shift : {cv::Point(3, -2), cv::Point(-4, 4), cv::Point(0, 0)}) {
    const cv::Mat dst = big(cv::Rect(20 - shift.x, 20 - shift.y, 120, 100)).clone();
    for (const cv::Point2f p : {cv::Point2f(40.3f, 50.6f), cv::Point2f(8.0f, 50.0f),
                                cv::Point2f(112.0f, 88.0f), cv::Point2f(60.0f, 8.0f)}) {
      for (const cv::Point2f error : {cv::Point2f(0, 0), cv::Point2f(0.6f, -0.4f)}) {
        SCOPED_TRACE(::testing::Message()
                     << "shift " << shift << ", p " << p << ", error " << error);
        const Tracked t = track(src, dst, p, p + error);
        ASSERT_TRUE(t.ok);
        EXPECT_EQ(t.src, cv::Point2f(std::nearbyint(p.x), std::nearbyint(p.y)));
        EXPECT_EQ(t.dst, t.src + cv::Point2f(shift));
      }
    }
  }
}

TEST(TrackCorner, RoundsTheCentreHalfToEven) {
  const cv::Mat image = texture(60, 60, 6);
  const Tracked t = track(image, image, cv::Point2f(10.5f, 20.5f), cv::Point2f(10.5f, 20.5f));
  ASSERT_TRUE(t.ok);
  EXPECT_EQ(t.src, cv::Point2f(10, 20));  // left round(6.5) = 6, top round(16.5) = 16
  EXPECT_EQ(t.dst, cv::Point2f(10, 20));
}

TEST(TrackCorner, RefusalsLeaveTheOutputsUntouched) {
  const cv::Mat image = texture(60, 60, 7);
  cv::Mat flatSpot = image.clone();
  flatSpot(cv::Rect(20, 20, 8, 8)).setTo(cv::Scalar(50));
  struct Case {
    const char* what;
    const cv::Mat& src;
    cv::Point2f p, guess;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  const Case cases[] = {
      {"patch one pixel left of src", image, {3.4f, 30}, {30, 30}},
      {"patch one pixel below src", image, {30, 56.6f}, {30, 30}},
      {"window beside dst", image, {30, 30}, {-6, 30}},
      {"window clipped below the patch height", image, {30, 30}, {30, 65.5f}},
      {"flat patch, own search", flatSpot, {24, 24}, {24, 24}},
      {"flat patch, window clipped", flatSpot, {24, 24}, {55, 24}},
      {"guess NaN", image, {30, 30}, {nan, 30}},
      {"guess infinite", image, {30, 30}, {30, -inf}},
      {"guess far outside", image, {30, 30}, {3e9f, 30}},
      {"guess far outside, negative", image, {30, 30}, {30, -1e30f}},
      {"point NaN", image, {nan, nan}, {30, 30}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Tracked t = track(c.src, image, c.p, c.guess);
    EXPECT_FALSE(t.ok);
    EXPECT_EQ(t.src, kUntouched);
    EXPECT_EQ(t.dst, kUntouched);
  }
  // The same flat patch moved onto texture tracks.
  EXPECT_TRUE(track(image, image, {24, 24}, {24, 24}).ok);
}

// A window that dst's border cuts to 18 x 14 goes to OpenCV: its maximum is
// compared with minScore unrounded, not in 1/128 steps.
TEST(TrackCorner, ClippedWindowUsesOpenCvMaximumAndLocation) {
  const cv::Mat src = texture(60, 60, 8);
  const cv::Mat dst = texture(60, 60, 9);  // unrelated: the maximum is some value inside (0, 1)
  const cv::Point2f p(30, 30), guess(30, 5);
  const cv::Rect window(21, 0, 18, 14);  // rows -4 .. 13, clipped
  cv::Mat ncc;
  cv::matchTemplate(dst(window), src(cv::Rect(26, 26, 8, 8)), ncc, cv::TM_CCOEFF_NORMED);
  double best = 0;
  cv::Point at;
  cv::minMaxLoc(ncc, nullptr, &best, nullptr, &at);
  ASSERT_GT(best, 0.05);
  const Tracked yes = track(src, dst, p, guess, cv::Size(18, 18), best - 1e-6);
  ASSERT_TRUE(yes.ok);
  EXPECT_EQ(yes.dst, cv::Point2f(window.x + at.x + 4, window.y + at.y + 4));
  EXPECT_FALSE(track(src, dst, p, guess, cv::Size(18, 18), best + 1e-6).ok);
}

// The own search accepts a score of at least minScore * 128: 64 passes with
// 0.5, 63 does not. The window is the patch blended into noise, the blend
// chosen so that the best score is 63 and then 64.
TEST(TrackCorner, OwnSearchComparesTheRoundedScoreWithMinScore) {
  const cv::Mat image = texture(40, 40, 10);
  const cv::Mat patch = image(cv::Rect(16, 16, 8, 8));
  const cv::Mat noise = randomMat(40, 40, CV_8UC1, 11);
  const std::vector<uint8_t> p = packed(patch);
  for (const int wanted : {63, 64}) {
    bool seen = false;
    for (int step = 0; step <= 1000 && !seen; ++step) {
      const double alpha = step / 1000.0;
      cv::Mat dst;
      cv::addWeighted(image, alpha, noise, 1 - alpha, 0, dst);
      const Search s = searchIn(dst(cv::Rect(11, 11, 18, 18)), p);
      if (s.result != kNccMatched || s.score != wanted) continue;
      seen = true;
      SCOPED_TRACE(::testing::Message() << "score " << wanted << ", alpha " << alpha);
      EXPECT_EQ(track(image, dst, {20, 20}, {20, 20}).ok, wanted >= 64);
      EXPECT_TRUE(track(image, dst, {20, 20}, {20, 20}, cv::Size(18, 18), wanted / 128.0).ok);
    }
    EXPECT_TRUE(seen) << "no blend gives the score " << wanted;
  }
}

// The own search would read a wide frame with its stride cut to 16 bits;
// such frames are searched the general way and still track.
TEST(TrackCorner, RowsWiderThan16BitsStillTrack) {
  const cv::Mat src = texture(40, 70000, 12);
  cv::Mat dst(40, 70000, CV_8UC1, cv::Scalar(0));
  src(cv::Rect(0, 0, 69998, 39)).copyTo(dst(cv::Rect(2, 1, 69998, 39)));  // moved by (2, 1)
  for (const float x : {20.0f, 4000.0f, 69000.0f}) {
    SCOPED_TRACE(x);
    const Tracked t = track(src, dst, {x, 20}, {x, 20});
    ASSERT_TRUE(t.ok);
    EXPECT_EQ(t.dst, t.src + cv::Point2f(2, 1));
  }
}

// Windows at dst's last rows and columns of a buffer that ends there
// (AddressSanitizer checks the reads).
TEST(TrackCorner, SearchAtTheLastPixelsReadsNothingBeyond) {
  const cv::Mat source = texture(30, 30, 13);
  const TightImage dst(source);
  for (const cv::Point2f guess : {cv::Point2f(21, 21), cv::Point2f(25, 25), cv::Point2f(17, 21)}) {
    SCOPED_TRACE(guess);
    const Tracked t = track(source, dst.mat, {21, 21}, guess);
    ASSERT_TRUE(t.ok);
    EXPECT_EQ(t.dst, cv::Point2f(21, 21));
  }
}

// The own search takes dst's row stride as its width, and its bounds test is
// strict: in a frame whose rows are exactly as long as the square window, the
// search is refused and nothing is tracked. One byte more per row, and the
// same pixels track (in buffers that end at the last row).
TEST(TrackCorner, RowsNoLongerThanTheWindowAreNotSearched) {
  const cv::Mat source = texture(50, 50, 13);
  struct Case {
    cv::Size size;
    cv::Point2f p, guess;  // the window, clipped, spans the whole width
  };
  const Case cases[] = {{{18, 18}, {6, 11}, {9, 9}},
                        {{18, 40}, {9, 20}, {9, 21}},
                        {{12, 12}, {6, 6}, {6, 6}},
                        {{10, 10}, {5, 5}, {5, 5}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    const cv::Mat pixels = source(cv::Rect(cv::Point(3, 3), c.size)).clone();
    const TightImage packed(pixels), padded(pixels, c.size.width + 1);
    const Tracked refused = track(pixels, packed.mat, c.p, c.guess);
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.dst, kUntouched);
    const Tracked t = track(pixels, padded.mat, c.p, c.guess);
    ASSERT_TRUE(t.ok);
    EXPECT_EQ(t.dst, c.p);
  }
}

}  // namespace
}  // namespace zr
