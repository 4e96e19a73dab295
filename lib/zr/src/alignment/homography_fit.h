// Least-squares homography fits to point correspondences and the selection of
// the correspondences a homography maps to within a threshold.
//
// A homography is nine f32, row-major (h11 .. h33); it maps (x, y) to
// (u / w, v / w) with u = h11 x + h12 y + h13, v = h21 x + h22 y + h23,
// w = h31 x + h32 y + h33.
#pragma once

#include <cstdint>

namespace zr {

// Correspondences, not owned. Point i has x at src[i * srcStride] and y after
// it; dst likewise. indices lists the point numbers taken into account, in
// processing order; count of them are in use. pointCount (the points in the
// arrays) is for the builders; the routines here do not read it.
struct PointPairSet {
  const float* src;
  const float* dst;
  uint32_t srcStride;
  uint32_t dstStride;
  uint32_t pointCount;
  const uint16_t* indices;
  uint32_t count;
};

// Least squares with h33 = 1 over the listed correspondences, in double
// precision. Fewer than 4: all nine 0. A system without a finite solution
// (collinear, repeated or non-finite points): (0, ..., 0, 1).
void fitHomographyLsqDouble(const PointPairSet& set, float H[9]);

// The same in single precision, four correspondences per vector step. A badly
// conditioned system (diagonal entries more than 1e8 apart, as with pixel
// coordinates of 100 and more) or a failed solve is handed to
// fitHomographyLsqDouble, whose result is then the result.
void fitHomographyLsq(const PointPairSet& set, float H[9]);

// Appends the point numbers of the correspondences with
// |H(src) - dst|^2 < threshold to inlierIndices (room for count entries, not
// over the index list: the groups may be read twice) and sets inlierCount.
// Returns 0 when all pass (also for count 0), else -1. w = 0 and NaN never
// pass. Groups of four compare with threshold * (w * w), the rest with
// w * (w * threshold), so a borderline decision may depend on the position in
// the list; apart from that the groups decide as the element loop does,
// denormals included, on every build.
int32_t selectHomographyInliers(const PointPairSet& set, const float H[9], float threshold,
                                uint16_t* inlierIndices, uint32_t& inlierCount);
// The element loop of selectHomographyInliers (its tail), one at a time.
int32_t selectHomographyInliersScalar(const PointPairSet& set, const float H[9], float threshold,
                                      uint16_t* inlierIndices, uint32_t& inlierCount);

// The sums over correspondences (x, y) -> (x', y') from which the normal
// equations are built, with p = x x', q = y x', s = x y', t = y y' (f32).
enum PairProductSum : uint32_t {
  kSumXX, kSumXY, kSumX, kSumYY, kSumY,
  kSumXP, kSumXQ, kSumYP, kSumYQ, kSumP, kSumQ,
  kSumXS, kSumXT, kSumYS, kSumYT, kSumS, kSumT,
  kSumPPSS, kSumPQST, kSumQQTT,       // p p + s s, p q + s t, q q + t t
  kSumDstX, kSumDstY,                 // x', y'
  kSumPXSY, kSumQXTY,                 // p x' + s y', q x' + t y'
  kPairProductSumCount
};
struct PairProductSums {
  float v[kPairProductSumCount];
};

// The sums from zero: four correspondences at a time in four partial sums per
// entry, added as (first + second) + (third + fourth), then the count mod 4
// left over added one by one.
void sumPairProducts(const PointPairSet& set, PairProductSums& sums);
// Adds the listed correspondences one by one, in list order.
void addPairProductsScalar(const PointPairSet& set, PairProductSums& sums);

}  // namespace zr
