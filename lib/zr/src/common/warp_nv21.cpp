#include "common/warp_nv21.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "common/job_pipeline.h"
#include "common/neon.h"

namespace zr {
namespace {

// The bounds of the sampled positions: a position t is used when trunc(t) lies
// in 0 .. n - 1, n being `cols` or `rows` (the corners or pairs of the source).
struct Bounds {
  Bounds(int n, int m) : cols(n), rows(m), limX(truncLimit(n)), limY(truncLimit(m)) {}

  bool empty() const { return cols < 1 || rows < 1; }

  // trunc(t) lies in 0 .. n - 1 exactly when -1 < t < truncLimit(n). Comparing
  // floats first keeps NaN, infinities and huge positions away from the scalar
  // integer conversion (undefined in C++). No t passes when n is 0 or less.
  static float truncLimit(int n) { return n >= 1 ? static_cast<float>(n) : -1.0f; }
  bool contains(float x, float y) const { return x > -1.0f && x < limX && y > -1.0f && y < limY; }

  // The same test on the vector conversions ix = trunc(x), iy = trunc(y), which
  // saturate out-of-range values (outside as unsigned) but turn NaN into 0: a
  // NaN in x or y makes x + y NaN, as opposite infinities do, which are outside
  // anyway. (Integer compares: GCC splits NEON float compares into scalar ones.)
  // Only for a non-empty source.
  uint32x4_t contains(int32x4_t ix, int32x4_t iy, float32x4_t x, float32x4_t y) const {
    const uint32x4_t inX = vcltq_u32(vreinterpretq_u32_s32(ix), vdupq_n_u32(cols));
    const uint32x4_t inY = vcltq_u32(vreinterpretq_u32_s32(iy), vdupq_n_u32(rows));
    const float32x4_t sum = vaddq_f32(x, y);
    return vandq_u32(vandq_u32(inX, inY), vceqq_f32(sum, sum));
  }

  int cols, rows;
  float limX, limY;
};

// Byte offsets row * stride + col of four lanes, 0 for the lanes outside.
struct LaneOffsets {
  LaneOffsets(uint32x4_t col, uint32x4_t row, uint32x4_t in, ptrdiff_t stride) {
#if UINTPTR_MAX <= UINT32_MAX
    // Planes lie below 4 GiB where addresses have 32 bits: the offsets fit lanes.
    const uint64x2_t v = vreinterpretq_u64_u32(
        vandq_u32(vmlaq_n_u32(col, row, static_cast<uint32_t>(stride)), in));
    // Two lanes at a time.
    const uint64_t lo = vgetq_lane_u64(v, 0), hi = vgetq_lane_u64(v, 1);
    at[0] = static_cast<uint32_t>(lo);
    at[1] = static_cast<uint32_t>(lo >> 32);
    at[2] = static_cast<uint32_t>(hi);
    at[3] = static_cast<uint32_t>(hi >> 32);
#else
    uint32_t c[4], r[4], m[4];
    vst1q_u32(c, col);
    vst1q_u32(r, row);
    vst1q_u32(m, in);
    for (int l = 0; l < 4; ++l) at[l] = m[l] ? r[l] * stride + c[l] : 0;
#endif
  }
  ptrdiff_t at[4];
};

// The pairs of adjacent bytes at base + each offset, in memory order.
inline uint8x8_t gatherPairs(const uint8_t* base, const LaneOffsets& o) {
  const auto pair = [base](ptrdiff_t at) {
    uint16_t v;
    std::memcpy(&v, base + at, 2);
    return uint32_t{v};
  };
  const uint32_t lo = pair(o.at[0]) | pair(o.at[1]) << 16, hi = pair(o.at[2]) | pair(o.at[3]) << 16;
  return vcreate_u8(uint64_t{hi} << 32 | lo);
}

// The projective terms of one output row: W = w0 + hw x, X = (x0 + hx x) / W,
// Y = (y0 + hy x) / W.
struct RowTerms {
  RowTerms(const float* h, int y) : hx(h[0]), hy(h[3]), hw(h[6]) {
    const float fy = static_cast<float>(static_cast<uint32_t>(y));
    w0 = h[7] * fy + h[8];
    x0 = h[1] * fy + h[2];
    y0 = h[4] * fy + h[5];
  }
  float hx, hy, hw, w0, x0, y0;
};

// Bilinear luma with 8-bit weights from 255 - f, so an unmoved pixel p becomes
// (p * 254) >> 8; the last source row and column are never a top-left corner.
struct GraySampler {
  const uint8_t* src;
  ptrdiff_t stride;
  Bounds bounds;
  uint8_t* dst;

  void pixel(int x, float sx, float sy) const {
    if (!bounds.contains(sx, sy)) {
      dst[x] = 0;
      return;
    }
    // Positions in (-1, 0) belong to column (row) 0 with a zero fraction.
    sx = std::max(sx, 0.0f);
    sy = std::max(sy, 0.0f);
    const uint32_t ix = static_cast<uint32_t>(sx), iy = static_cast<uint32_t>(sy);
    // The fraction is exact: the same byte as trunc(256 X) & 255, for any width.
    const uint32_t fx = static_cast<uint32_t>((sx - static_cast<float>(ix)) * 256.0f);
    const uint32_t fy = static_cast<uint32_t>((sy - static_cast<float>(iy)) * 256.0f);
    const uint8_t* p = src + static_cast<ptrdiff_t>(iy) * stride + ix;
    const uint32_t w00 = ((255 - fx) * (255 - fy)) >> 8, w01 = (fx * (255 - fy)) >> 8;
    const uint32_t w10 = ((255 - fx) * fy) >> 8, w11 = (fx * fy) >> 8;
    dst[x] = static_cast<uint8_t>(
        (p[0] * w00 + p[1] * w01 + p[stride] * w10 + p[stride + 1] * w11) >> 8);
  }

  // dst + x is 4-byte aligned (the row's lead-in sees to it).
  void group(int x, float32x4_t sx, float32x4_t sy) const {
    const int32x4_t ix = vcvtq_s32_f32(sx), iy = vcvtq_s32_f32(sy);
    const uint32x4_t in = bounds.contains(ix, iy, sx, sy);
    // X - trunc(X) is exact, and negative only in (-1, 0), where the unsigned
    // conversion gives the fraction 0; as in pixel().
    const uint32x4_t fx = vcvtq_n_u32_f32(vsubq_f32(sx, vcvtq_f32_s32(ix)), 8);
    const uint32x4_t fy = vcvtq_n_u32_f32(vsubq_f32(sy, vcvtq_f32_s32(iy)), 8);

    // Each pixel's left and right neighbours side by side: 16-bit weight pairs
    // (255 - fx, fx), that is the lane 255 + fx * 0xFFFF, zero for the lanes
    // outside, whose blend is the fill value 0; the vertical weights (fy, fy).
    const uint16x8_t wx = vreinterpretq_u16_u32(
        vandq_u32(vmlaq_n_u32(vdupq_n_u32(255), fx, 0xFFFFu), in));
    const uint32x4_t gy = vmulq_n_u32(fy, 0x10001u);
    const uint16x8_t gyTop = vreinterpretq_u16_u32(veorq_u32(gy, vdupq_n_u32(0xFF00FFu)));
    // (255 - f) * (255 - g) <= 65025 fits 16 bits, and every weight fits 8.
    const uint8x8_t wTop = vshrn_n_u16(vmulq_u16(wx, gyTop), 8);
    const uint8x8_t wBottom = vshrn_n_u16(vmulq_u16(wx, vreinterpretq_u16_u32(gy)), 8);

    // The weights sum to at most 254: the blend fits 16 bits.
    const LaneOffsets corners(vreinterpretq_u32_s32(ix), vreinterpretq_u32_s32(iy), in, stride);
    uint16x8_t sum = vmull_u8(gatherPairs(src, corners), wTop);
    sum = vmlal_u8(sum, gatherPairs(src + stride, corners), wBottom);
    const uint16x4_t total = vpadd_u16(vget_low_u16(sum), vget_high_u16(sum));
    // (Only the low half of the narrowed vector is stored.)
    vst1_lane_u32(reinterpret_cast<uint32_t*>(dst + x),
                  vreinterpret_u32_u8(vshrn_n_u16(vcombine_u16(total, vget_high_u16(sum)), 8)), 0);
  }
};

// Nearest-neighbour (V, U) pairs, halves rounded up.
struct VUSampler {
  const uint8_t* src;
  ptrdiff_t stride;
  Bounds bounds;
  uint8_t* dst;
  uint8_t fill;

  void pixel(int x, float sx, float sy) const {
    sx += 0.5f;
    sy += 0.5f;
    uint8_t* out = dst + 2 * x;
    if (!bounds.contains(sx, sy)) {
      out[0] = out[1] = fill;
      return;
    }
    // In (-1, 0) the conversion truncates to 0, which is defined.
    const uint8_t* p = src + static_cast<ptrdiff_t>(static_cast<uint32_t>(sy)) * stride +
                       2 * static_cast<ptrdiff_t>(static_cast<uint32_t>(sx));
    out[0] = p[0];
    out[1] = p[1];
  }

  void group(int x, float32x4_t sx, float32x4_t sy) const {
    const float32x4_t half = vdupq_n_f32(0.5f);
    sx = vaddq_f32(sx, half);
    sy = vaddq_f32(sy, half);
    const int32x4_t ix = vcvtq_s32_f32(sx), iy = vcvtq_s32_f32(sy);
    const uint32x4_t in = bounds.contains(ix, iy, sx, sy);
    const uint32x4_t col = vreinterpretq_u32_s32(ix), row = vreinterpretq_u32_s32(iy);
    const uint8x8_t pairs = gatherPairs(src, LaneOffsets(vaddq_u32(col, col), row, in, stride));
    vst1_u8(dst + 2 * x, vbsl_u8(vreinterpret_u8_u16(vmovn_u32(in)), pairs, vdup_n_u8(fill)));
  }
};

// Pixels from..to-1 with an exact division each.
template <class Sampler>
void warpSpanExact(const RowTerms& t, int from, int to, const Sampler& s) {
  for (int x = from; x < to; ++x) {
    const float fx = static_cast<float>(x);
    const float w = t.w0 + t.hw * fx;
    s.pixel(x, (t.x0 + t.hx * fx) / w, (t.y0 + t.hy * fx) / w);
  }
}

// r * (2 - w r): one Newton-Raphson step towards 1 / w.
inline float32x4_t refineReciprocal(float32x4_t w, float32x4_t r) {
  return vmulq_f32(r, vrecpsq_f32(w, r));
}

// Whole groups of 4 pixels from `from` on; returns where they stop. W changes
// slowly along a row, so the first group refines the hardware estimate by three
// steps and every later group refines the previous group's reciprocal by one.
// The terms and the sampler come by value: copies that the output stores cannot
// alias stay in registers.
template <class Sampler>
int warpGroups(const RowTerms t, int from, int to, const Sampler s) {
  if (to - from < 4) return from;
  static const uint32_t kLanes[4] = {0, 1, 2, 3};
  uint32x4_t xs = vaddq_u32(vdupq_n_u32(static_cast<uint32_t>(from)), vld1q_u32(kLanes));
  const float32x4_t w0 = vdupq_n_f32(t.w0), x0 = vdupq_n_f32(t.x0), y0 = vdupq_n_f32(t.y0);
  // The three factors in one register, for the by-lane products.
  const float factors[4] = {t.hx, t.hy, t.hw, 0.0f};
  const float32x4_t h = vld1q_f32(factors);
  const auto w = [&](float32x4_t fx) {
    return vaddq_f32(w0, vmulq_lane_f32(fx, vget_high_f32(h), 0));
  };
  // Two of the first group's three steps; the loop takes the third.
  const float32x4_t wFirst = w(vcvtq_f32_u32(xs));
  float32x4_t r = refineReciprocal(wFirst, refineReciprocal(wFirst, vrecpeq_f32(wFirst)));
  int x = from;
  for (; x + 4 <= to; x += 4) {
    const float32x4_t fx = vcvtq_f32_u32(xs);
    xs = vaddq_u32(xs, vdupq_n_u32(4));
    r = refineReciprocal(w(fx), r);
    s.group(x, vmulq_f32(vaddq_f32(x0, vmulq_lane_f32(fx, vget_low_f32(h), 0)), r),
            vmulq_f32(vaddq_f32(y0, vmulq_lane_f32(fx, vget_low_f32(h), 1)), r));
  }
  return x;
}

GraySampler graySampler(const uint8_t* src, int srcCols, int srcRows, int srcStride, uint8_t* dst) {
  return {src, srcStride, Bounds(srcCols - 1, srcRows - 1), dst};
}

VUSampler vuSampler(const uint8_t* src, int srcCols, int srcRows, int srcStride, uint8_t* dst,
                    uint8_t fill) {
  return {src, srcStride, Bounds(srcCols, srcRows), dst, fill};
}

// Two luma rows and the chroma row between them per item.
class WarpNV21Job : public PipelineJob {
 public:
  WarpNV21Job(const cv::Mat& srcY, const cv::Mat& srcVU, const cv::Mat& homography,
              const cv::Mat& dstY, const cv::Mat& dstVU)
      : PipelineJob(dstY.rows / 2, 32),
        srcY(srcY),
        srcVU(srcVU),
        homography(homography),
        dstY(dstY),
        dstVU(dstVU) {
    if (srcVU.data && srcVU.total() > 0) {
      // S H S^-1 with S = diag(0.5, 0.5, 1): chroma positions to chroma positions.
      halfHomography = homography.clone();
      float* h = halfHomography.ptr<float>();
      h[2] *= 0.5f;
      h[5] *= 0.5f;
      h[6] *= 2.0f;
      h[7] *= 2.0f;
    }
  }

  void process(int i) override {
    const float* h = homography.ptr<float>();
    for (int y = 2 * i; y < 2 * i + 2; ++y)
      warpRowGray(srcY.data, srcY.cols, srcY.rows, static_cast<int>(srcY.step), h, dstY.cols, y,
                  dstY.ptr(y));
    if (!halfHomography.empty())
      warpRowVU(srcVU.data, srcVU.cols, srcVU.rows, static_cast<int>(srcVU.step),
                halfHomography.ptr<float>(), dstVU.cols, i, dstVU.ptr(i), 128);
  }

 private:
  cv::Mat srcY, srcVU, homography, halfHomography, dstY, dstVU;
};

}  // namespace

void warpRowGrayScalar(const uint8_t* src, int srcCols, int srcRows, int srcStride, const float* h,
                       int dstCols, int y, uint8_t* dst) {
  warpSpanExact(RowTerms(h, y), 0, dstCols, graySampler(src, srcCols, srcRows, srcStride, dst));
}

void warpRowGray(const uint8_t* src, int srcCols, int srcRows, int srcStride, const float* h,
                 int dstCols, int y, uint8_t* dst) {
  const RowTerms t(h, y);
  const GraySampler s = graySampler(src, srcCols, srcRows, srcStride, dst);
  // The vector groups read corner (0, 0) for the lanes outside.
  if (s.bounds.empty()) {
    std::memset(dst, 0, static_cast<size_t>(std::max(dstCols, 0)));
    return;
  }
  // Single pixels up to the first 4-byte aligned output address.
  const int lead = std::min(dstCols, static_cast<int>(-reinterpret_cast<uintptr_t>(dst) & 3u));
  warpSpanExact(t, 0, lead, s);
  warpSpanExact(t, warpGroups(t, lead, dstCols, s), dstCols, s);
}

void warpRowVUScalar(const uint8_t* src, int srcCols, int srcRows, int srcStride, const float* h,
                     int dstCols, int y, uint8_t* dst, uint8_t fill) {
  warpSpanExact(RowTerms(h, y), 0, dstCols, vuSampler(src, srcCols, srcRows, srcStride, dst, fill));
}

void warpRowVU(const uint8_t* src, int srcCols, int srcRows, int srcStride, const float* h,
               int dstCols, int y, uint8_t* dst, uint8_t fill) {
  const RowTerms t(h, y);
  const VUSampler s = vuSampler(src, srcCols, srcRows, srcStride, dst, fill);
  // The vector groups read pair (0, 0) for the lanes outside.
  if (s.bounds.empty()) {
    std::memset(dst, fill, 2 * static_cast<size_t>(std::max(dstCols, 0)));
    return;
  }
  warpSpanExact(t, warpGroups(t, 0, dstCols, s), dstCols, s);
}

void warpPerspectiveNV21(cv::InputArray srcYArg, cv::InputArray srcVUArg, cv::OutputArray dstYArg,
                         cv::OutputArray dstVUArg, cv::Mat homography, const cv::Size& dsize) {
  // The rows are read as nine packed floats: anything else would be garbage.
  CV_Assert(homography.rows == 3 && homography.cols == 3 && homography.type() == CV_32FC1 &&
            homography.isContinuous());
  const cv::Size size = dsize == cv::Size() ? srcYArg.size() : dsize;
  const cv::Mat srcY = srcYArg.getMat(), srcVU = srcVUArg.getMat();
  dstYArg.create(size, srcY.type());
  const cv::Mat dstY = dstYArg.getMat();
  cv::Mat dstVU;
  if (srcVU.data && srcVU.total() > 0) {
    dstVUArg.create(size.height / 2, size.width / 2, srcVU.type());
    dstVU = dstVUArg.getMat();
  }
  WarpNV21Job job(srcY, srcVU, homography, dstY, dstVU);
  JobPipeline pipeline;
  pipeline.addBorrowed(&job);
  pipeline.runParallel();
}

}  // namespace zr
