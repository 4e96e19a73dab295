#include "alignment/homography_fit.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

namespace zr {
namespace {

using Homography = std::vector<float>;  // nine entries, row-major

const Homography kPerspective = {1.02f, 0.03f, 5.0f, -0.02f, 0.98f, -3.0f, 1e-5f, -2e-5f, 1.0f};

cv::Point2d mapPoint(const Homography& H, cv::Point2d p) {
  const double w = H[6] * p.x + H[7] * p.y + H[8];
  return {(H[0] * p.x + H[1] * p.y + H[2]) / w, (H[3] * p.x + H[4] * p.y + H[5]) / w};
}

// Point arrays with their own strides (the builders of the library use 2)
// and a list of point numbers over them.
struct PairData {
  uint32_t srcStride = 2, dstStride = 3;
  std::vector<float> src, dst;
  std::vector<uint16_t> indices;

  uint32_t points() const { return static_cast<uint32_t>(src.size() / srcStride); }
  // Appends a point and returns its number; filler between the coordinates
  // shows a wrong stride.
  uint16_t add(cv::Point2f a, cv::Point2f b) {
    const auto number = static_cast<uint16_t>(points());
    src.insert(src.end(), {a.x, a.y});
    dst.insert(dst.end(), {b.x, b.y});
    src.resize(src.size() + srcStride - 2, 1e6f);
    dst.resize(dst.size() + dstStride - 2, -1e6f);
    return number;
  }
  void addListed(cv::Point2f a, cv::Point2f b) { indices.push_back(add(a, b)); }
  PointPairSet set() const {
    return {src.data(), dst.data(), srcStride, dstStride, points(),
            indices.data(), static_cast<uint32_t>(indices.size())};
  }
};

// count listed pairs over a pool of random points, numbers drawn at random
// (repeats included); dst = kPerspective(src) plus noise, some far off.
PairData randomPairs(uint32_t count, uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> coord(-50.0f, 700.0f), noise(-1.0f, 1.0f);
  PairData data;
  const uint32_t pool = count + 13;
  for (uint32_t i = 0; i < pool; ++i) {
    const cv::Point2f a(coord(rng), coord(rng));
    const cv::Point2d m = mapPoint(kPerspective, a);
    const cv::Point2f b = rng() % 4 == 0 ? cv::Point2f(coord(rng), coord(rng))
                                         : cv::Point2f(m.x + noise(rng), m.y + noise(rng));
    data.add(a, b);
  }
  for (uint32_t i = 0; i < count; ++i) data.indices.push_back(static_cast<uint16_t>(rng() % pool));
  return data;
}

std::vector<uint32_t> testCounts() {
  std::vector<uint32_t> counts;
  for (uint32_t n = 0; n <= 64; ++n) counts.push_back(n);
  counts.push_back(1001);
  return counts;
}

PointPairSet part(PointPairSet set, const std::vector<uint16_t>& indices) {
  set.indices = indices.data();
  set.count = static_cast<uint32_t>(indices.size());
  return set;
}

// The vector split: lane l sums correspondences l, l + 4, ... of the full
// groups, the lanes are added pairwise, then the rest one by one.
PairProductSums modelSums(const PointPairSet& set) {
  const uint32_t grouped = set.count & ~3u;
  PairProductSums lanes[4] = {};
  for (uint32_t l = 0; l < 4; ++l) {
    std::vector<uint16_t> laneIndices;
    for (uint32_t i = l; i < grouped; i += 4) laneIndices.push_back(set.indices[i]);
    addPairProductsScalar(part(set, laneIndices), lanes[l]);
  }
  PairProductSums sums;
  for (uint32_t k = 0; k < kPairProductSumCount; ++k)
    sums.v[k] = (lanes[0].v[k] + lanes[1].v[k]) + (lanes[2].v[k] + lanes[3].v[k]);
  addPairProductsScalar(part(set, {set.indices + grouped, set.indices + set.count}), sums);
  return sums;
}

void expectSumsAsModel(const PointPairSet& set) {
  PairProductSums got;
  sumPairProducts(set, got);
  const PairProductSums want = modelSums(set);
  for (uint32_t k = 0; k < kPairProductSumCount; ++k)
    EXPECT_EQ(got.v[k], want.v[k]) << "count " << set.count << " sum " << k;
}

TEST(HomographyFitSums, VectorGroupsMatchTheLaneModel) {
  for (uint32_t n : testCounts()) expectSumsAsModel(randomPairs(n, 100 + n).set());
}

struct Selection {
  std::vector<uint16_t> inliers;
  int32_t result = 0;
  bool operator==(const Selection& o) const { return inliers == o.inliers && result == o.result; }
};

void PrintTo(const Selection& s, std::ostream* os) {
  *os << "result " << s.result << ", inliers " << ::testing::PrintToString(s.inliers);
}

template <typename Select>
Selection runSelection(Select select, const PointPairSet& set, const Homography& H, float t) {
  Selection s;
  std::vector<uint16_t> out(set.count + 1, 0xBEEF);
  uint32_t found = 12345;
  s.result = select(set, H.data(), t, out.data(), found);
  EXPECT_LE(found, set.count);
  EXPECT_EQ(out[set.count], 0xBEEF) << "wrote beyond count entries";
  s.inliers.assign(out.begin(), out.begin() + std::min(found, set.count));
  return s;
}

Selection vectorSelection(const PointPairSet& set, const Homography& H, float t) {
  return runSelection(selectHomographyInliers, set, H, t);
}
Selection scalarSelection(const PointPairSet& set, const Homography& H, float t) {
  return runSelection(selectHomographyInliersScalar, set, H, t);
}

// The vector groups compare with threshold * (w * w), the tail (the element
// loop) with w * (w * threshold).
Selection modelSelection(const PointPairSet& set, const Homography& H, float t) {
  const uint32_t grouped = set.count & ~3u;
  Selection s;
  for (uint32_t i = 0; i < grouped; ++i) {
    const uint16_t k = set.indices[i];
    const float x = set.src[k * set.srcStride], y = set.src[k * set.srcStride + 1];
    const float u = H[2] + H[0] * x + H[1] * y;
    const float v = H[5] + H[3] * x + H[4] * y;
    const float w = H[8] + H[6] * x + H[7] * y;
    const float ex = u - w * set.dst[k * set.dstStride];
    const float ey = v - w * set.dst[k * set.dstStride + 1];
    if (ex * ex + ey * ey < t * (w * w))
      s.inliers.push_back(k);
    else
      s.result = -1;
  }
  const Selection tail =
      scalarSelection(part(set, {set.indices + grouped, set.indices + set.count}), H, t);
  s.inliers.insert(s.inliers.end(), tail.inliers.begin(), tail.inliers.end());
  if (tail.result < 0) s.result = -1;
  return s;
}

TEST(HomographyInliers, VectorGroupsMatchTheModel) {
  for (uint32_t n : testCounts()) {
    const PairData data = randomPairs(n, 200 + n);
    for (float t : {0.5f, 4.0f}) EXPECT_EQ(vectorSelection(data.set(), kPerspective, t),
                                           modelSelection(data.set(), kPerspective, t))
        << "count " << n << " threshold " << t;
  }
}

// Decisions away from the threshold, against the distance in double precision.
TEST(HomographyInliers, ElementLoopDecidesByTheSquaredDistance) {
  const PairData data = randomPairs(1001, 7);
  const float t = 0.5f;
  const Selection got = scalarSelection(data.set(), kPerspective, t);
  size_t next = 0, decided = 0;
  for (uint16_t k : data.indices) {
    const cv::Point2d m = mapPoint(kPerspective, {data.src[2 * k], data.src[2 * k + 1]});
    const double d2 = std::pow(m.x - data.dst[3 * k], 2) + std::pow(m.y - data.dst[3 * k + 1], 2);
    const bool passed = next < got.inliers.size() && got.inliers[next] == k;
    if (passed) ++next;
    if (std::abs(d2 - t) < 1e-3) continue;
    EXPECT_EQ(passed, d2 < t) << "point " << k << " distance^2 " << d2;
    ++decided;
  }
  EXPECT_EQ(next, got.inliers.size());
  EXPECT_GT(decided, 900u);
}

// A correspondence whose squared error lies between the two roundings of
// threshold * w^2 passes in one place of the list and fails in the other.
TEST(HomographyInliers, TheGroupAndTheTailRoundTheLimitDifferently) {
  std::mt19937 rng(3);
  std::uniform_real_distribution<float> dist(0.1f, 3.0f);
  float w = 0, t = 0, e = 0, groupLimit = 0, tailLimit = 0;
  for (int attempt = 0; attempt < 100000 && e == 0; ++attempt) {
    w = dist(rng);
    t = dist(rng);
    groupLimit = t * (w * w);
    tailLimit = w * (w * t);
    const float low = std::min(groupLimit, tailLimit), high = std::max(groupLimit, tailLimit);
    const float c = std::sqrt(low);
    for (float candidate : {std::nextafter(c, 0.0f), c, std::nextafter(c, 10.0f)})
      if (e == 0 && candidate * candidate >= low && candidate * candidate < high) e = candidate;
  }
  ASSERT_NE(e, 0.0f) << "no borderline case found";
  // H maps (0, 0) to (e / w, 0) with w as above; the destination is (0, 0).
  const Homography H = {1, 0, e, 0, 1, 0, 0, 0, w};
  PairData data;
  for (int i = 0; i < 4; ++i) data.addListed({0, 0}, {0, 0});
  const bool inGroup = e * e < groupLimit, inTail = e * e < tailLimit;
  ASSERT_NE(inGroup, inTail);
  EXPECT_EQ(vectorSelection(data.set(), H, t).inliers.size(), inGroup ? 4u : 0u);
  data.indices.pop_back();
  EXPECT_EQ(vectorSelection(data.set(), H, t).inliers.size(), inTail ? 3u : 0u);
}

TEST(HomographyInliers, ListsTheNumbersOfThePassingCorrespondences) {
  PairData data;
  for (int i = 0; i < 12; ++i) data.add({float(i), float(2 * i)}, {float(i), float(2 * i)});
  data.dst[3 * 3] += 5.0f;  // point 3 fails
  const Homography identity = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  data.indices = {7, 3, 9};
  EXPECT_EQ(vectorSelection(data.set(), identity, 1.0f), (Selection{{7, 9}, -1}));
  data.indices = {7, 3, 9, 11, 3, 0};
  EXPECT_EQ(vectorSelection(data.set(), identity, 1.0f), (Selection{{7, 9, 11, 0}, -1}));
  data.indices = {7, 9, 11, 0, 5};
  EXPECT_EQ(vectorSelection(data.set(), identity, 1.0f), (Selection{{7, 9, 11, 0, 5}, 0}));
  data.indices.clear();
  EXPECT_EQ(vectorSelection(data.set(), identity, 1.0f), (Selection{{}, 0}));
}

TEST(HomographyInliers, APointOnTheHorizonLineNeverPasses) {
  // w = x - 2 and u = v = 0: at x = 2 the error and w are both 0.
  const Homography H = {0, 0, 0, 0, 0, 0, 1, 0, -2};
  PairData data;
  for (int i = 0; i < 5; ++i) data.addListed({2, float(i)}, {0, 0});
  for (float t : {1.0f, 1e30f, std::numeric_limits<float>::infinity()})
    EXPECT_EQ(vectorSelection(data.set(), H, t), (Selection{{}, -1})) << t;
}

// Errors and limits that are not numbers, infinite, zero of either sign or
// tiny: the groups decide as the element-wise comparison does (IEEE: nothing
// is below a NaN or below itself, and -0 is not below +0).
TEST(HomographyInliers, SpecialValuesCompareAsFloats) {
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const Homography identity = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  // w^2 = 1e-34: errors and limits small but normal (NEON would flush denormals).
  const Homography tiny = {1e-17f, 0, 0, 0, 1e-17f, 0, 0, 0, 1e-17f};
  struct Case {
    const char* what;
    Homography H;
    float threshold;
    cv::Point2f off;  // of every destination from the mapped source
  };
  const Case cases[] = {
      {"NaN limit", identity, nan, {0.1f, 0}},
      {"NaN error", identity, 1.0f, {nan, 0}},
      {"negative NaN error", identity, 1.0f, {-nan, 0}},
      {"infinite limit", identity, inf, {3e18f, 0}},
      {"infinite error and limit", identity, inf, {inf, 0}},
      {"infinite error", identity, 1e30f, {-inf, 0}},
      {"zero error and limit", identity, 0.0f, {0, 0}},
      {"zero error, limit -0", identity, -0.0f, {0, 0}},
      {"negative limit", identity, -1.0f, {0, 0}},
      {"tiny limit", tiny, 0.5f, {0.5f, 0}},
      {"tiny limit, exact", tiny, 0.5f, {0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PairData data;
    for (int i = 0; i < 8; ++i) {
      const cv::Point2f a(float(i), float(3 - i));
      // Half of them off by c.off, half by a tenth of it.
      data.addListed(a, a + (i % 2 ? c.off : c.off * 0.1f));
    }
    EXPECT_EQ(vectorSelection(data.set(), c.H, c.threshold),
              modelSelection(data.set(), c.H, c.threshold));
  }
}

// Denormal limits, errors and coordinates: ARM's vector unit flushes them to
// zero, the groups must still decide as floats compare (the model and the
// element loop: eight exact matches under a limit of 1e-40 all pass).
TEST(HomographyInliers, DenormalsDecideAsFloats) {
  const Homography identity = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  struct Case {
    const char* what;
    Homography H;
    float threshold;
    cv::Point2f src;    // of point 0; point i adds i * step
    cv::Point2f step;
    cv::Point2f off;    // of the destinations from the mapped sources, odd points
    uint32_t passing;   // of the 8, worked by hand
  };
  const Case cases[] = {
      // w = 1e-20, limit 1 * (w * w) = 1e-40; the errors are exactly 0.
      {"exact matches, limit 1e-40 from w", {1e-20f, 0, 0, 0, 1e-20f, 0, 0, 0, 1e-20f}, 1.0f,
       {0, 3}, {1, -1}, {0, 0}, 8},
      {"exact matches, threshold 1e-40", identity, 1e-40f, {0, 3}, {1, -1}, {0, 0}, 8},
      // Squared errors 1e-42 (even points off by a tenth) and 1e-40 below 1e-39.
      {"denormal errors below a denormal limit", identity, 1e-39f, {0, 0}, {0, 0}, {1e-20f, 0}, 8},
      // Squared errors 2.25e-40 (even) and 2.25e-38 (odd) against 1e-39.
      {"denormal limit between the errors", identity, 1e-39f, {0, 0}, {0, 0}, {1.5e-19f, 0}, 4},
      // Sources 1e-40 i map to 1e-10 i; a flushed source would miss by that.
      {"denormal sources", {1e30f, 0, 0, 0, 1e30f, 0, 0, 0, 1}, 1e-30f, {1e-40f, 1e-40f},
       {1e-40f, 1e-40f}, {0, 0}, 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PairData data;
    for (int i = 0; i < 8; ++i) {
      const cv::Point2f a = c.src + c.step * float(i);
      const cv::Point2d m = mapPoint(c.H, a);
      const cv::Point2f off = i % 2 ? c.off : c.off * 0.1f;
      data.addListed(a, cv::Point2f(static_cast<float>(m.x), static_cast<float>(m.y)) + off);
    }
    const Selection vector = vectorSelection(data.set(), c.H, c.threshold);
    EXPECT_EQ(vector, modelSelection(data.set(), c.H, c.threshold));
    EXPECT_EQ(vector, scalarSelection(data.set(), c.H, c.threshold));
    EXPECT_EQ(vector.inliers.size(), c.passing);
  }
}

TEST(HomographyFit, FewerThanFourPairsGiveNineZeros) {
  for (uint32_t n : {0u, 1u, 3u}) {
    PairData data = randomPairs(n, n);
    Homography single(9, 5.0f), twice(9, 5.0f);
    fitHomographyLsq(data.set(), single.data());
    fitHomographyLsqDouble(data.set(), twice.data());
    EXPECT_EQ(single, Homography(9, 0.0f));
    EXPECT_EQ(twice, Homography(9, 0.0f));
  }
}

// OpenCV's exact four-point homography as the oracle.
void expectExactFit(const std::vector<cv::Point2f>& src, const Homography& H) {
  std::vector<cv::Point2f> dst;
  PairData data;
  for (const cv::Point2f& a : src) {
    const cv::Point2d m = mapPoint(H, a);
    dst.emplace_back(m);
    data.addListed(a, dst.back());
  }
  const cv::Mat m = cv::getPerspectiveTransform(src, dst);
  const Homography want(m.begin<double>(), m.end<double>());
  Homography got(9);
  fitHomographyLsq(data.set(), got.data());
  EXPECT_EQ(got[8], 1.0f);
  // The mapping, not the entries: the perspective row is barely determined by
  // points of a few tens of pixels.
  std::vector<cv::Point2f> probes = src;
  probes.push_back((src[0] + src[2]) * 0.5f);
  for (const cv::Point2f& p : probes) {
    const cv::Point2d d = mapPoint(got, p) - mapPoint(want, p);
    EXPECT_LT(std::hypot(d.x, d.y), 1e-3) << p;
  }
  Selection all;
  all.inliers = data.indices;
  EXPECT_EQ(vectorSelection(data.set(), got, 0.01f), all);
  EXPECT_EQ(scalarSelection(data.set(), got, 0.01f), all);
}

TEST(HomographyFit, FourPairsReproduceTheirHomography) {
  // Coordinates of some tens solve in single precision, hundreds in double.
  expectExactFit({{10, 12}, {40, 8}, {45, 38}, {7, 35}}, kPerspective);
  expectExactFit({{100, 120}, {600, 90}, {630, 470}, {80, 440}}, kPerspective);
  expectExactFit({{0, 0}, {1000, 0}, {1000, 750}, {0, 750}},
                 {0.9f, -0.05f, 30.0f, 0.04f, 1.1f, -20.0f, -3e-5f, 4e-5f, 1.0f});
}

TEST(HomographyFit, LargeCoordinatesFallBackToDoublePrecision) {
  PairData large = randomPairs(40, 1);
  Homography single(9), twice(9);
  fitHomographyLsq(large.set(), single.data());
  fitHomographyLsqDouble(large.set(), twice.data());
  EXPECT_EQ(single, twice);

  // Coordinates of a few tens pass the conditioning test: the single-precision
  // solve gives its own rounding.
  PairData small;
  std::mt19937 rng(2);
  std::uniform_real_distribution<float> coord(5.0f, 40.0f), noise(-0.05f, 0.05f);
  for (int i = 0; i < 30; ++i) {
    const cv::Point2f a(coord(rng), coord(rng));
    const cv::Point2d m = mapPoint(kPerspective, a);
    small.addListed(a, cv::Point2f(m.x + noise(rng), m.y + noise(rng)));
  }
  fitHomographyLsq(small.set(), single.data());
  fitHomographyLsqDouble(small.set(), twice.data());
  EXPECT_NE(single, twice);
  for (int k = 0; k < 9; ++k) EXPECT_NEAR(single[k], twice[k], 1e-3 * (k >= 6 ? 0.01 : 1.0));
}

// The least-squares solution of the same linear system by SVD.
TEST(HomographyFit, SolvesTheLeastSquaresSystem) {
  const PairData data = randomPairs(300, 9);
  const PointPairSet set = data.set();
  cv::Mat A = cv::Mat::zeros(2 * set.count, 8, CV_64F), b(2 * set.count, 1, CV_64F);
  for (uint32_t i = 0; i < set.count; ++i) {
    const uint16_t k = set.indices[i];
    const double x = data.src[2 * k], y = data.src[2 * k + 1];
    const double u = data.dst[3 * k], v = data.dst[3 * k + 1];
    const double rowA[] = {x, y, 1, 0, 0, 0, -x * u, -y * u};
    const double rowB[] = {0, 0, 0, x, y, 1, -x * v, -y * v};
    std::memcpy(A.ptr<double>(2 * i), rowA, sizeof rowA);
    std::memcpy(A.ptr<double>(2 * i + 1), rowB, sizeof rowB);
    b.at<double>(2 * i) = u;
    b.at<double>(2 * i + 1) = v;
  }
  cv::Mat h;
  ASSERT_TRUE(cv::solve(A, b, h, cv::DECOMP_SVD));
  Homography want(h.begin<double>(), h.end<double>());
  want.push_back(1.0f);
  Homography got(9);
  fitHomographyLsq(set, got.data());
  for (const cv::Point2d corner : {cv::Point2d(0, 0), cv::Point2d(640, 0), cv::Point2d(0, 480),
                                   cv::Point2d(640, 480), cv::Point2d(320, 240)}) {
    const cv::Point2d d = mapPoint(got, corner) - mapPoint(want, corner);
    EXPECT_LT(std::hypot(d.x, d.y), 1e-3) << corner;
  }
}

TEST(HomographyFit, AllSourcePointsAtTheOriginFail) {
  PairData data;
  for (int i = 0; i < 6; ++i) data.addListed({0, 0}, {float(i), float(3 * i)});
  const Homography failed = {0, 0, 0, 0, 0, 0, 0, 0, 1};
  Homography single(9), twice(9);
  fitHomographyLsq(data.set(), single.data());
  fitHomographyLsqDouble(data.set(), twice.data());
  EXPECT_EQ(single, failed);
  EXPECT_EQ(twice, failed);
}

// Degenerate sets must not produce a homography that is not finite: a NaN
// model would pass for a solution (NaN distances never exceed a limit).
TEST(HomographyFit, DegenerateSetsGiveFiniteHomographies) {
  struct Case {
    const char* name;
    std::vector<std::pair<cv::Point2f, cv::Point2f>> pairs;
    bool fails;  // (0, ..., 0, 1) expected
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  std::vector<Case> cases = {
      {"collinear small", {}, false},
      {"collinear large", {}, false},
      {"one pair repeated", {}, false},
      {"two pairs repeated", {}, false},
      {"a NaN coordinate", {{{1, 2}, {3, 4}}, {{5, 1}, {2, 2}}, {{nan, 3}, {1, 1}}, {{7, 7}, {8, 9}}},
       true},
      {"an infinite coordinate", {{{1, 2}, {3, 4}}, {{5, 1}, {2, 2}}, {{3, 3}, {inf, 1}},
        {{7, 7}, {8, 9}}, {{2, 9}, {1, 1}}}, true},
  };
  for (int i = 0; i < 9; ++i) {
    cases[0].pairs.push_back({{2.0f + 3 * i, 5.0f + 2 * i}, {4.0f + 3 * i, 1.0f + 2 * i}});
    cases[1].pairs.push_back({{200.0f + 37 * i, 50.0f + 21 * i}, {180.0f + 37 * i, 70.0f + 21 * i}});
    cases[2].pairs.push_back({{13, 29}, {15, 27}});
    cases[3].pairs.push_back(i % 2 ? std::pair{cv::Point2f(13, 29), cv::Point2f(15, 27)}
                                   : std::pair{cv::Point2f(430, 120), cv::Point2f(433, 118)});
  }
  for (const Case& c : cases) {
    PairData data;
    for (const auto& [a, b] : c.pairs) data.addListed(a, b);
    Homography single(9), twice(9);
    fitHomographyLsq(data.set(), single.data());
    fitHomographyLsqDouble(data.set(), twice.data());
    for (const Homography& H : {single, twice}) {
      for (float v : H) EXPECT_TRUE(std::isfinite(v)) << c.name;
      EXPECT_EQ(H[8], 1.0f) << c.name;
      if (c.fails) {
        EXPECT_EQ(H, (Homography{0, 0, 0, 0, 0, 0, 0, 0, 1})) << c.name;
      }
    }
  }
}

// With a stride of 2, point numbers from 32768 on give element offsets beyond
// 16 bits.
TEST(HomographyFit, PointNumbersBeyond32767) {
  PairData data;
  data.dstStride = 2;
  std::mt19937 rng(5);
  std::uniform_real_distribution<float> coord(0.0f, 640.0f);
  for (uint32_t i = 0; i <= UINT16_MAX; ++i) {
    const cv::Point2f a(coord(rng), coord(rng));
    data.add(a, cv::Point2f(mapPoint(kPerspective, a)));
  }
  for (int i = 0; i < 103; ++i) data.indices.push_back(static_cast<uint16_t>(32768 + rng() % 32768));
  data.indices.push_back(UINT16_MAX);
  expectSumsAsModel(data.set());
  Selection all;
  all.inliers = data.indices;
  EXPECT_EQ(vectorSelection(data.set(), kPerspective, 0.01f), all);
  Homography got(9);
  fitHomographyLsq(data.set(), got.data());
  const cv::Point2d d = mapPoint(got, {320, 240}) - mapPoint(kPerspective, {320, 240});
  EXPECT_LT(std::hypot(d.x, d.y), 1e-2);
}

}  // namespace
}  // namespace zr
