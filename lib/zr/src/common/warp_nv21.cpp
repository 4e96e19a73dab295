#include "common/warp_nv21.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "common/job_pipeline.h"
#include "common/neon.h"

namespace zr {
namespace {

// trunc(t) lies in 0 .. n - 1 exactly when -1 < t < truncLimit(n). Classifying
// by float comparisons first keeps NaN, infinities and huge positions away from
// the integer conversion (undefined in C++; on ARM NaN would turn into 0 and
// look inside). No t passes when n is 0 or less.
inline float truncLimit(int n) { return n >= 1 ? static_cast<float>(n) : -1.0f; }

struct Bounds {
  float limX, limY;

  bool contains(float x, float y) const { return x > -1.0f && x < limX && y > -1.0f && y < limY; }
  uint32x4_t contains(float32x4_t x, float32x4_t y) const {
    const float32x4_t minusOne = vdupq_n_f32(-1.0f);
    const uint32x4_t inX = vandq_u32(vcgtq_f32(x, minusOne), vcltq_f32(x, vdupq_n_f32(limX)));
    const uint32x4_t inY = vandq_u32(vcgtq_f32(y, minusOne), vcltq_f32(y, vdupq_n_f32(limY)));
    return vandq_u32(inX, inY);
  }
};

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

  void group(int x, float32x4_t sx, float32x4_t sy) const {
    const float32x4_t zero = vdupq_n_f32(0.0f);
    const uint32x4_t in = bounds.contains(sx, sy);
    sx = vmaxq_f32(vbslq_f32(in, sx, zero), zero);
    sy = vmaxq_f32(vbslq_f32(in, sy, zero), zero);
    // Every lane is now in 0 .. 2^31: the signed conversion serves (and is the
    // cheaper one where SIMDe stands in for NEON).
    const int32x4_t ix = vcvtq_s32_f32(sx), iy = vcvtq_s32_f32(sy);
    const float32x4_t k256 = vdupq_n_f32(256.0f);
    const uint16x4_t gx = vmovn_u32(
        vreinterpretq_u32_s32(vcvtq_s32_f32(vmulq_f32(vsubq_f32(sx, vcvtq_f32_s32(ix)), k256))));
    const uint16x4_t gy = vmovn_u32(
        vreinterpretq_u32_s32(vcvtq_s32_f32(vmulq_f32(vsubq_f32(sy, vcvtq_f32_s32(iy)), k256))));

    uint32_t inLane[4];
    int32_t ixLane[4], iyLane[4];
    vst1q_u32(inLane, in);
    vst1q_s32(ixLane, ix);
    vst1q_s32(iyLane, iy);
    // Lanes 0-3: the left pixels, 4-7: the right ones. Outside lanes keep 0,
    // which blends to the luma fill value 0.
    uint8_t top[8] = {}, bottom[8] = {};
    for (int l = 0; l < 4; ++l) {
      if (!inLane[l]) continue;
      const uint8_t* p = src + static_cast<ptrdiff_t>(iyLane[l]) * stride + ixLane[l];
      top[l] = p[0];
      top[l + 4] = p[1];
      bottom[l] = p[stride];
      bottom[l + 4] = p[stride + 1];
    }

    // (255 - f) * (255 - g) <= 65025 fits 16 bits, and every weight fits 8.
    const uint16x4_t k255 = vdup_n_u16(255);
    const uint16x8_t wx = vcombine_u16(vsub_u16(k255, gx), gx);
    const uint16x4_t gyTop = vsub_u16(k255, gy);
    const uint8x8_t wTop = vshrn_n_u16(vmulq_u16(wx, vcombine_u16(gyTop, gyTop)), 8);
    const uint8x8_t wBottom = vshrn_n_u16(vmulq_u16(wx, vcombine_u16(gy, gy)), 8);
    // The weights sum to at most 254: the blend fits 16 bits.
    uint16x8_t sum = vmull_u8(vld1_u8(top), wTop);
    sum = vmlal_u8(sum, vld1_u8(bottom), wBottom);
    const uint16x4_t total = vadd_u16(vget_low_u16(sum), vget_high_u16(sum));
    uint8_t out[8];
    vst1_u8(out, vshrn_n_u16(vcombine_u16(total, total), 8));
    std::memcpy(dst + x, out, 4);
  }
};

// Nearest-neighbour (V, U) pairs, halves rounded up.
struct VUSampler {
  const uint8_t* src;
  ptrdiff_t stride;
  Bounds bounds;
  uint8_t* dst;
  uint8_t fill;

  void copyPair(int x, bool inside, uint32_t ix, uint32_t iy) const {
    uint8_t* out = dst + 2 * x;
    if (inside) {
      const uint8_t* p = src + static_cast<ptrdiff_t>(iy) * stride + 2 * ix;
      out[0] = p[0];
      out[1] = p[1];
    } else {
      out[0] = out[1] = fill;
    }
  }

  void pixel(int x, float sx, float sy) const {
    sx += 0.5f;
    sy += 0.5f;
    // In (-1, 0) the conversion truncates to 0, which is defined.
    const bool inside = bounds.contains(sx, sy);
    copyPair(x, inside, inside ? static_cast<uint32_t>(sx) : 0,
             inside ? static_cast<uint32_t>(sy) : 0);
  }

  void group(int x, float32x4_t sx, float32x4_t sy) const {
    const float32x4_t half = vdupq_n_f32(0.5f), zero = vdupq_n_f32(0.0f);
    sx = vaddq_f32(sx, half);
    sy = vaddq_f32(sy, half);
    const uint32x4_t in = bounds.contains(sx, sy);
    // Inside lanes lie in (-1, 2^31) and truncate to 0 or more.
    uint32_t inLane[4];
    int32_t ixLane[4], iyLane[4];
    vst1q_u32(inLane, in);
    vst1q_s32(ixLane, vcvtq_s32_f32(vbslq_f32(in, sx, zero)));
    vst1q_s32(iyLane, vcvtq_s32_f32(vbslq_f32(in, sy, zero)));
    for (int l = 0; l < 4; ++l)
      copyPair(x + l, inLane[l] != 0, static_cast<uint32_t>(ixLane[l]),
               static_cast<uint32_t>(iyLane[l]));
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
template <class Sampler>
int warpGroups(const RowTerms& t, int from, int to, const Sampler& s) {
  static const uint32_t kLanes[4] = {0, 1, 2, 3};
  const uint32x4_t lanes = vld1q_u32(kLanes);
  const float32x4_t w0 = vdupq_n_f32(t.w0), x0 = vdupq_n_f32(t.x0), y0 = vdupq_n_f32(t.y0);
  const float32x4_t hw = vdupq_n_f32(t.hw), hx = vdupq_n_f32(t.hx), hy = vdupq_n_f32(t.hy);
  float32x4_t r = vdupq_n_f32(0.0f);
  int x = from;
  for (; x + 4 <= to; x += 4) {
    const float32x4_t fx = vcvtq_f32_u32(vaddq_u32(vdupq_n_u32(static_cast<uint32_t>(x)), lanes));
    const float32x4_t w = vaddq_f32(w0, vmulq_f32(hw, fx));
    if (x == from) {
      r = vrecpeq_f32(w);
      r = refineReciprocal(w, r);
      r = refineReciprocal(w, r);
    }
    r = refineReciprocal(w, r);
    s.group(x, vmulq_f32(vaddq_f32(x0, vmulq_f32(hx, fx)), r),
            vmulq_f32(vaddq_f32(y0, vmulq_f32(hy, fx)), r));
  }
  return x;
}

GraySampler graySampler(const uint8_t* src, int srcCols, int srcRows, int srcStride, uint8_t* dst) {
  return {src, srcStride, {truncLimit(srcCols - 1), truncLimit(srcRows - 1)}, dst};
}

VUSampler vuSampler(const uint8_t* src, int srcCols, int srcRows, int srcStride, uint8_t* dst,
                    uint8_t fill) {
  return {src, srcStride, {truncLimit(srcCols), truncLimit(srcRows)}, dst, fill};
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
