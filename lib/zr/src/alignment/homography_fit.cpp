#include "alignment/homography_fit.h"

#include <algorithm>
#include <cfloat>
#include <cstdint>
#include <cmath>
#include <functional>

#include "common/neon.h"

namespace zr {
namespace {

constexpr int kUnknowns = 8;  // h11 .. h32; h33 is fixed at 1

template <typename T>
using NormalMatrix = T[kUnknowns][kUnknowns];

const float* pointOf(const float* points, uint32_t stride, uint16_t number) {
  return points + size_t{number} * stride;
}

// Adds one correspondence's terms (or four, lane by lane) to the sums. p, q, s,
// t are x x', y x', x y', y y' as the caller forms them.
template <typename V, typename Mul, typename Add>
void addTerms(V* sums, V x, V y, V u, V v, V p, V q, V s, V t, Mul mul, Add add) {
  const auto acc = [&](PairProductSum k, V term) { sums[k] = add(sums[k], term); };
  acc(kSumXX, mul(x, x));
  acc(kSumXY, mul(x, y));
  acc(kSumX, x);
  acc(kSumYY, mul(y, y));
  acc(kSumY, y);
  acc(kSumXP, mul(x, p));
  acc(kSumXQ, mul(x, q));
  acc(kSumYP, mul(y, p));
  acc(kSumYQ, mul(y, q));
  acc(kSumP, p);
  acc(kSumQ, q);
  acc(kSumXS, mul(x, s));
  acc(kSumXT, mul(x, t));
  acc(kSumYS, mul(y, s));
  acc(kSumYT, mul(y, t));
  acc(kSumS, s);
  acc(kSumT, t);
  acc(kSumPPSS, add(mul(p, p), mul(s, s)));
  acc(kSumPQST, add(mul(p, q), mul(s, t)));
  acc(kSumQQTT, add(mul(q, q), mul(t, t)));
  acc(kSumDstX, u);
  acc(kSumDstY, v);
  acc(kSumPXSY, add(mul(p, u), mul(s, v)));
  acc(kSumQXTY, add(mul(q, u), mul(t, v)));
}

// The element loop in precision T: the four products p, q, s, t in f32, every
// other product and every sum in T.
template <typename T>
void addPairs(const PointPairSet& set, T* sums) {
  for (uint32_t i = 0; i < set.count; ++i) {
    const float* a = pointOf(set.src, set.srcStride, set.indices[i]);
    const float* b = pointOf(set.dst, set.dstStride, set.indices[i]);
    const float x = a[0], y = a[1], u = b[0], v = b[1];
    addTerms<T>(sums, x, y, u, v, x * u, y * u, x * v, y * v, std::multiplies<T>(),
                std::plus<T>());
  }
}

// The upper triangle of M and r. The products with x' and y' enter columns 6
// and 7 negated.
template <typename T>
void buildNormalEquations(const T* sums, uint32_t count, NormalMatrix<T>& M, T* r) {
  for (auto& row : M) std::fill(row, row + kUnknowns, T{0});
  const T n = static_cast<T>(count);
  const T row0[] = {sums[kSumXX], sums[kSumXY], sums[kSumX], 0, 0, 0, -sums[kSumXP], -sums[kSumXQ]};
  const T row1[] = {sums[kSumYY], sums[kSumY], 0, 0, 0, -sums[kSumYP], -sums[kSumYQ]};
  const T row2[] = {n, 0, 0, 0, -sums[kSumP], -sums[kSumQ]};
  const T row3[] = {sums[kSumXX], sums[kSumXY], sums[kSumX], -sums[kSumXS], -sums[kSumXT]};
  const T row4[] = {sums[kSumYY], sums[kSumY], -sums[kSumYS], -sums[kSumYT]};
  const T row5[] = {n, -sums[kSumS], -sums[kSumT]};
  const T row6[] = {sums[kSumPPSS], sums[kSumPQST]};
  const T* rows[] = {row0, row1, row2, row3, row4, row5, row6};
  for (int i = 0; i < 7; ++i) std::copy(rows[i], rows[i] + kUnknowns - i, M[i] + i);
  M[7][7] = sums[kSumQQTT];
  const T rhs[] = {sums[kSumP],     sums[kSumQ], sums[kSumDstX], sums[kSumS],
                   sums[kSumT],     sums[kSumDstY], -sums[kSumPXSY], -sums[kSumQXTY]};
  std::copy(rhs, rhs + kUnknowns, r);
}

// Cholesky on the upper triangle of M, in place; false at a pivot <= 0.
template <typename T>
bool solveCholesky(NormalMatrix<T>& M, const T* r, T* h) {
  T d[kUnknowns];
  for (int k = 0; k < kUnknowns; ++k) {
    const T p = M[k][k];
    if (p <= 0) return false;
    d[k] = std::sqrt(p);
    for (int j = k + 1; j < kUnknowns; ++j) M[k][j] /= d[k];
    for (int i = k + 1; i < kUnknowns; ++i)
      for (int j = i; j < kUnknowns; ++j) M[i][j] -= M[k][i] * M[k][j];
  }
  for (int i = 0; i < kUnknowns; ++i) {
    T acc = r[i];
    for (int m = 0; m < i; ++m) acc -= M[m][i] * h[m];
    h[i] = acc / d[i];
  }
  for (int i = kUnknowns - 1; i >= 0; --i) {
    T acc = h[i];
    for (int j = i + 1; j < kUnknowns; ++j) acc -= M[i][j] * h[j];
    h[i] = acc / d[i];
  }
  return true;
}

// Writes (h, 1) when every entry is a finite f32. A NaN pivot (from NaN input
// or an overflow in a near-singular system) passes the pivot test, and would
// otherwise come back as a NaN homography that looks like a solution.
template <typename T>
bool storeSolution(const T* h, float H[9]) {
  if (!std::all_of(h, h + kUnknowns, [](T v) { return std::fabs(v) <= T{FLT_MAX}; })) return false;
  for (int i = 0; i < kUnknowns; ++i) H[i] = static_cast<float>(h[i]);
  H[8] = 1.0f;
  return true;
}

// False when a diagonal entry is not positive or exceeds another by more than
// a factor of 1e8 (s = 1 / sqrt of the entries more than 1e4 apart).
bool wellConditioned(const NormalMatrix<float>& M) {
  float smallest = INFINITY, largest = 0.0f;
  for (int k = 0; k < kUnknowns; ++k) {
    if (M[k][k] <= 0.0f) return false;
    const float s = 1.0f / std::sqrt(M[k][k]);
    if (s < smallest) smallest = s;
    if (s > largest) largest = s;
  }
  return !(largest > 10000.0f * smallest);
}

// Four points through their numbers: x0..x3 in val[0], y0..y3 in val[1].
float32x4x2_t gatherPoints(const float* points, uint32_t stride, const uint16_t* numbers) {
  const float32x4_t p01 = vcombine_f32(vld1_f32(pointOf(points, stride, numbers[0])),
                                       vld1_f32(pointOf(points, stride, numbers[1])));
  const float32x4_t p23 = vcombine_f32(vld1_f32(pointOf(points, stride, numbers[2])),
                                       vld1_f32(pointOf(points, stride, numbers[3])));
  return vuzpq_f32(p01, p23);
}

float sumLanes(float32x4_t v) {
  float lane[4];
  vst1q_f32(lane, v);
  return (lane[0] + lane[1]) + (lane[2] + lane[3]);
}

// a + b c, rounded after the product as the element loop does.
float32x4_t mulAdd(float32x4_t a, float32x4_t b, float32x4_t c) {
  return vaddq_f32(a, vmulq_f32(b, c));
}

// a < b lane by lane as IEEE compares them: false where either is NaN, -0
// equal to +0, denormals by value. Without -ffast-math GCC turns vcltq_f32
// into four VFP compares (NEON's own flushes denormals to zero); the order
// of floats is that of their sign-magnitude bit patterns, here made two's
// complement (negative x to INT_MIN - x, so that -0 meets +0 at 0).
uint32x4_t lessThan(float32x4_t a, float32x4_t b) {
  const auto key = [](float32x4_t v) {
    const int32x4_t bits = vreinterpretq_s32_f32(v);
    const uint32x4_t negative = vcltq_s32(bits, vdupq_n_s32(0));
    return vbslq_s32(negative, vsubq_s32(vdupq_n_s32(INT32_MIN), bits), bits);
  };
  const auto isNumber = [](float32x4_t v) {
    const uint32x4_t magnitude = vandq_u32(vreinterpretq_u32_f32(v), vdupq_n_u32(0x7FFFFFFFu));
    return vcleq_u32(magnitude, vdupq_n_u32(0x7F800000u));
  };
  return vandq_u32(vcltq_s32(key(a), key(b)), vandq_u32(isNumber(a), isNumber(b)));
}

// The listed correspondences at positions from .. to - 1.
PointPairSet listPart(const PointPairSet& set, uint32_t from, uint32_t to) {
  PointPairSet part = set;
  part.indices += from;
  part.count = to - from;
  return part;
}

// The two roundings of the limit threshold * w^2.
enum class LimitRounding {
  kGroup,   // threshold * (w * w), as the groups of four form it
  kSingle,  // w * (w * threshold)
};

template <LimitRounding R>
int32_t selectOneByOne(const PointPairSet& set, const float H[9], float threshold,
                       uint16_t* inlierIndices, uint32_t& inlierCount) {
  int32_t result = 0;
  inlierCount = 0;
  for (uint32_t i = 0; i < set.count; ++i) {
    const uint16_t number = set.indices[i];
    const float* a = pointOf(set.src, set.srcStride, number);
    const float* b = pointOf(set.dst, set.dstStride, number);
    const float x = a[0], y = a[1];
    const float u = H[2] + H[0] * x + H[1] * y;
    const float v = H[5] + H[3] * x + H[4] * y;
    const float w = H[8] + H[6] * x + H[7] * y;
    const float ex = u - w * b[0];
    const float ey = v - w * b[1];
    const float limit = R == LimitRounding::kGroup ? threshold * (w * w) : w * (w * threshold);
    if (ex * ex + ey * ey < limit)
      inlierIndices[inlierCount++] = number;
    else
      result = -1;
  }
  return result;
}

// Whether the vector steps met a denormal. The NEON unit of 32-bit ARM flushes
// denormal operands and results to zero (the element loop on VFP does not),
// and records it in the FPSCR's cumulative bits IDC and UFC: cleared here,
// read, and the caller's put back. Elsewhere the vector steps keep denormals
// as the element loop does.
class DenormalFlushes {
 public:
#if defined(__arm__)
  DenormalFlushes() : saved(read()) { write(saved & ~kBits); }
  bool seen() {
    const uint32_t now = read();
    write(now | (saved & kBits));
    return (now & kBits) != 0;
  }

 private:
  static constexpr uint32_t kBits = 0x88;  // IDC (bit 7), UFC (bit 3)
  static uint32_t read() {
    uint32_t v;
    asm volatile("vmrs %0, fpscr" : "=r"(v) : : "memory");
    return v;
  }
  static void write(uint32_t v) { asm volatile("vmsr fpscr, %0" : : "r"(v) : "memory"); }
  uint32_t saved;
#else
  bool seen() { return false; }
#endif
};

// The listed correspondences four at a time (count a multiple of 4), as
// selectOneByOne<kGroup> decides them where no denormal is flushed. Out of
// line: GCC, inlining it between the FPSCR accesses, spills in the loop.
__attribute__((noinline)) int32_t selectInGroups(const PointPairSet& set, const float H[9],
                                                 float threshold, uint16_t* inlierIndices,
                                                 uint32_t& inlierCount) {
  float32x4_t h[9];
  for (int k = 0; k < 9; ++k) h[k] = vdupq_n_f32(H[k]);
  const float32x4_t limit = vdupq_n_f32(threshold);
  int32_t result = 0;
  uint32_t found = 0;
  for (uint32_t i = 0; i < set.count; i += 4) {
    const uint16_t* numbers = set.indices + i;
    const float32x4x2_t a = gatherPoints(set.src, set.srcStride, numbers);
    const float32x4x2_t b = gatherPoints(set.dst, set.dstStride, numbers);
    const float32x4_t x = a.val[0], y = a.val[1];
    const float32x4_t u = mulAdd(mulAdd(h[2], h[0], x), h[1], y);
    const float32x4_t v = mulAdd(mulAdd(h[5], h[3], x), h[4], y);
    const float32x4_t w = mulAdd(mulAdd(h[8], h[6], x), h[7], y);
    const float32x4_t ex = vsubq_f32(u, vmulq_f32(w, b.val[0]));
    const float32x4_t ey = vsubq_f32(v, vmulq_f32(w, b.val[1]));
    const float32x4_t e2 = vaddq_f32(vmulq_f32(ex, ex), vmulq_f32(ey, ey));
    uint32_t pass[4];
    vst1q_u32(pass, lessThan(e2, vmulq_f32(limit, vmulq_f32(w, w))));
    for (int k = 0; k < 4; ++k) {
      if (pass[k])
        inlierIndices[found++] = numbers[k];
      else
        result = -1;
    }
  }
  inlierCount = found;
  return result;
}

}  // namespace

void addPairProductsScalar(const PointPairSet& set, PairProductSums& sums) { addPairs(set, sums.v); }

void sumPairProducts(const PointPairSet& set, PairProductSums& sums) {
  float32x4_t acc[kPairProductSumCount];
  for (float32x4_t& a : acc) a = vdupq_n_f32(0.0f);
  const auto mul = [](float32x4_t a, float32x4_t b) { return vmulq_f32(a, b); };
  const auto add = [](float32x4_t a, float32x4_t b) { return vaddq_f32(a, b); };
  const uint32_t grouped = set.count & ~3u;
  for (uint32_t i = 0; i < grouped; i += 4) {
    const float32x4x2_t a = gatherPoints(set.src, set.srcStride, set.indices + i);
    const float32x4x2_t b = gatherPoints(set.dst, set.dstStride, set.indices + i);
    const float32x4_t x = a.val[0], y = a.val[1], u = b.val[0], v = b.val[1];
    addTerms(acc, x, y, u, v, mul(x, u), mul(y, u), mul(x, v), mul(y, v), mul, add);
  }
  for (uint32_t k = 0; k < kPairProductSumCount; ++k) sums.v[k] = sumLanes(acc[k]);
  addPairProductsScalar(listPart(set, grouped, set.count), sums);
}

void fitHomographyLsqDouble(const PointPairSet& set, float H[9]) {
  std::fill(H, H + 9, 0.0f);
  if (set.count < 4) return;
  double sums[kPairProductSumCount] = {};
  addPairs(set, sums);
  NormalMatrix<double> M;
  double r[kUnknowns], h[kUnknowns];
  buildNormalEquations(sums, set.count, M, r);
  if (!solveCholesky(M, r, h) || !storeSolution(h, H)) H[8] = 1.0f;
}

void fitHomographyLsq(const PointPairSet& set, float H[9]) {
  std::fill(H, H + 9, 0.0f);
  if (set.count < 4) return;
  PairProductSums sums;
  sumPairProducts(set, sums);
  NormalMatrix<float> M;
  float r[kUnknowns], h[kUnknowns];
  buildNormalEquations(sums.v, set.count, M, r);
  if (wellConditioned(M) && solveCholesky(M, r, h) && storeSolution(h, H)) return;
  fitHomographyLsqDouble(set, H);
}

int32_t selectHomographyInliersScalar(const PointPairSet& set, const float H[9], float threshold,
                                      uint16_t* inlierIndices, uint32_t& inlierCount) {
  return selectOneByOne<LimitRounding::kSingle>(set, H, threshold, inlierIndices, inlierCount);
}

int32_t selectHomographyInliers(const PointPairSet& set, const float H[9], float threshold,
                                uint16_t* inlierIndices, uint32_t& inlierCount) {
  const PointPairSet groups = listPart(set, 0, set.count & ~3u);
  DenormalFlushes flushes;
  int32_t result = selectInGroups(groups, H, threshold, inlierIndices, inlierCount);
  // A flushed denormal may have changed any decision of the groups: take them
  // again one by one, with their rounding of the limit.
  if (flushes.seen())
    result = selectOneByOne<LimitRounding::kGroup>(groups, H, threshold, inlierIndices,
                                                   inlierCount);
  uint32_t restFound = 0;
  if (selectHomographyInliersScalar(listPart(set, groups.count, set.count), H, threshold,
                                    inlierIndices + inlierCount, restFound) < 0)
    result = -1;
  inlierCount += restFound;
  return result;
}

}  // namespace zr
