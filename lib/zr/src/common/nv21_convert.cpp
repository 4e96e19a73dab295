#include "common/nv21_convert.h"

#include <algorithm>

#include "common/job_pipeline.h"
#include "common/neon.h"

namespace zr {
namespace {

inline uint8_t clampByte(int v) { return static_cast<uint8_t>(std::clamp(v, 0, 255)); }

// RGBA row i from luma row i and its chroma row.
class NV21ToRGBAJob : public PipelineJob {
 public:
  // Every pixel needs a chroma pair: without a chroma plane (width or height
  // below 2) there is nothing to write.
  NV21ToRGBAJob(const cv::Mat& srcY, const cv::Mat& srcVU, const cv::Mat& dstRGBA)
      : PipelineJob(srcVU.empty() ? 0 : srcY.rows, 8), srcY(srcY), srcVU(srcVU), dstRGBA(dstRGBA) {}

  void process(int i) override {
    // With an odd height the last luma row has no chroma row of its own; it
    // shares the last one rather than reading past the plane.
    const int c = std::min(i / 2, srcVU.rows - 1);
    convertRowNV21ToRGBA(srcY.ptr(i), srcVU.ptr(c), static_cast<uint32_t>(srcY.cols),
                         dstRGBA.ptr(i));
  }

 private:
  cv::Mat srcY, srcVU, dstRGBA;
};

// Luma rows 2i and 2i + 1 and chroma row i from RGBA rows 2i and 2i + 1.
class RGBAToNV21Job : public PipelineJob {
 public:
  RGBAToNV21Job(const cv::Mat& srcRGBA, const cv::Mat& dstVU, const cv::Mat& dstY)
      : PipelineJob(srcRGBA.rows / 2, 8), srcRGBA(srcRGBA), dstVU(dstVU), dstY(dstY) {}

  void process(int i) override {
    const uint32_t n = static_cast<uint32_t>(srcRGBA.cols);
    convertRowRGBAToY(srcRGBA.ptr(2 * i), n, dstY.ptr(2 * i));
    convertRowRGBAToY(srcRGBA.ptr(2 * i + 1), n, dstY.ptr(2 * i + 1));
    convertRowRGBAToVU(srcRGBA.ptr(2 * i), n, dstVU.ptr(i));
  }

 private:
  cv::Mat srcRGBA, dstVU, dstY;
};

void runOnPool(PipelineJob& job) {
  JobPipeline pipeline;
  pipeline.addBorrowed(&job);
  pipeline.runParallel();
}

}  // namespace

void convertRowNV21ToRGBAScalar(const uint8_t* y, const uint8_t* vu, uint32_t n, uint8_t* rgba) {
  for (uint32_t x = 0; x + 2 <= n; x += 2) {
    const int v = vu[x] - 128;
    const int u = vu[x + 1] - 128;
    for (uint32_t k = x; k < x + 2; ++k) {
      const int l = 64 * y[k] + 32;
      uint8_t* p = rgba + 4 * k;
      p[0] = clampByte((l + 90 * v) >> 6);
      p[1] = clampByte((l - 46 * v - 22 * u) >> 6);
      p[2] = clampByte((l + 113 * u) >> 6);
      p[3] = 255;
    }
  }
}

// The vector steps below avoid the interleaving loads and stores (vld4, vst4,
// vtrn): zips, unzips and lane shifts do the same work and stay vector code
// on the x86 build too. Lanes are read little-endian, as on both targets.

void convertRowNV21ToRGBA(const uint8_t* y, const uint8_t* vu, uint32_t n, uint8_t* rgba) {
  const int16x8_t k128 = vdupq_n_s16(128), k32 = vdupq_n_s16(32);
  const int16x8_t k90 = vdupq_n_s16(90), k46 = vdupq_n_s16(46), k22 = vdupq_n_s16(22),
                  k113 = vdupq_n_s16(113);
  const uint32x4_t kLowHalf = vdupq_n_u32(0xFFFF);
  const uint8x8_t alpha = vdup_n_u8(255);
  uint32_t x = 0;
  for (; x + 8 <= n; x += 8) {
    // Four (V, U) pairs as V | U << 16, each spread over its two pixels.
    const uint32x4_t pairs = vreinterpretq_u32_u16(vmovl_u8(vld1_u8(vu + x)));
    const uint32x4_t vv = vorrq_u32(vshlq_n_u32(pairs, 16), vandq_u32(pairs, kLowHalf));
    const uint32x4_t uu = vsriq_n_u32(pairs, pairs, 16);
    const int16x8_t v = vsubq_s16(vreinterpretq_s16_u32(vv), k128);
    const int16x8_t u = vsubq_s16(vreinterpretq_s16_u32(uu), k128);
    const int16x8_t l = vaddq_s16(vreinterpretq_s16_u16(vshll_n_u8(vld1_u8(y + x), 6)), k32);
    // The sums stay within -14464..30703.
    const uint8x8_t r = vqmovun_s16(vshrq_n_s16(vmlaq_s16(l, v, k90), 6));
    const uint8x8_t g = vqmovun_s16(vshrq_n_s16(vmlsq_s16(vmlsq_s16(l, v, k46), u, k22), 6));
    const uint8x8_t b = vqmovun_s16(vshrq_n_s16(vmlaq_s16(l, u, k113), 6));
    // r g r g ... and b a b a ..., then pixel by pixel.
    const uint8x16x2_t rgBa = vzipq_u8(vcombine_u8(r, b), vcombine_u8(g, alpha));
    const uint16x8x2_t px =
        vzipq_u16(vreinterpretq_u16_u8(rgBa.val[0]), vreinterpretq_u16_u8(rgBa.val[1]));
    vst1q_u8(rgba + 4 * x, vreinterpretq_u8_u16(px.val[0]));
    vst1q_u8(rgba + 4 * x + 16, vreinterpretq_u8_u16(px.val[1]));
  }
  convertRowNV21ToRGBAScalar(y + x, vu + x, n - x, rgba + 4 * x);
}

void convertRowRGBAToYScalar(const uint8_t* rgba, uint32_t n, uint8_t* y) {
  for (uint32_t x = 0; x < n; ++x) {
    const uint8_t* p = rgba + 4 * x;
    y[x] = static_cast<uint8_t>((77 * p[0] + 150 * p[1] + 29 * p[2] + 128) >> 8);
  }
}

void convertRowRGBAToY(const uint8_t* rgba, uint32_t n, uint8_t* y) {
  const uint16x8_t kByte = vdupq_n_u16(255), k77 = vdupq_n_u16(77), k150 = vdupq_n_u16(150),
                   k29 = vdupq_n_u16(29);
  uint32_t x = 0;
  for (; x + 8 <= n; x += 8) {
    // Even and odd bytes of 8 pixels: 16-bit lanes R | B << 8 and G | A << 8.
    const uint8x16x2_t bytes = vuzpq_u8(vld1q_u8(rgba + 4 * x), vld1q_u8(rgba + 4 * x + 16));
    const uint16x8_t rb = vreinterpretq_u16_u8(bytes.val[0]);
    const uint16x8_t ga = vreinterpretq_u16_u8(bytes.val[1]);
    // At most 255 x 256: the sum fits a 16-bit lane.
    uint16x8_t sum = vmulq_u16(vandq_u16(rb, kByte), k77);
    sum = vmlaq_u16(sum, vandq_u16(ga, kByte), k150);
    sum = vmlaq_u16(sum, vshrq_n_u16(rb, 8), k29);
    vst1_u8(y + x, vrshrn_n_u16(sum, 8));
  }
  convertRowRGBAToYScalar(rgba + 4 * x, n - x, y + x);
}

void convertRowRGBAToVUScalar(const uint8_t* rgba, uint32_t n, uint8_t* vu) {
  for (uint32_t j = 0; j < n / 2; ++j) {
    const int r = rgba[8 * j], g = rgba[8 * j + 1], b = rgba[8 * j + 2];
    vu[2 * j] = static_cast<uint8_t>(std::min(255, (128 * r - 107 * g - 21 * b + 32896) >> 8));
    vu[2 * j + 1] = static_cast<uint8_t>(std::min(255, (-43 * r - 85 * g + 128 * b + 32896) >> 8));
  }
}

void convertRowRGBAToVU(const uint8_t* rgba, uint32_t n, uint8_t* vu) {
  // The sums lie in 256..65536 (pure red reaches 65536 for V, pure blue for U),
  // one more than a 16-bit lane holds. Formed less 256, each partial sum stays
  // in 0..65280, and min(255, (s + 256) >> 8) is min(255, (s >> 8) + 1).
  const uint16x8_t kBias = vdupq_n_u16(32896 - 256), kOne = vdupq_n_u16(1),
                   kByte = vdupq_n_u16(255);
  const uint16x8_t k107 = vdupq_n_u16(107), k21 = vdupq_n_u16(21), k43 = vdupq_n_u16(43),
                   k85 = vdupq_n_u16(85);
  uint32_t x = 0;
  for (; x + 16 <= n; x += 16) {
    // Pixels 0, 2, ..., 14: the even 32-bit lanes.
    const uint8_t* p = rgba + 4 * x;
    const uint32x4_t even0 =
        vuzpq_u32(vreinterpretq_u32_u8(vld1q_u8(p)), vreinterpretq_u32_u8(vld1q_u8(p + 16))).val[0];
    const uint32x4_t even1 =
        vuzpq_u32(vreinterpretq_u32_u8(vld1q_u8(p + 32)), vreinterpretq_u32_u8(vld1q_u8(p + 48)))
            .val[0];
    const uint8x16x2_t bytes = vuzpq_u8(vreinterpretq_u8_u32(even0), vreinterpretq_u8_u32(even1));
    const uint16x8_t rb = vreinterpretq_u16_u8(bytes.val[0]);
    const uint16x8_t r = vandq_u16(rb, kByte), b = vshrq_n_u16(rb, 8);
    const uint16x8_t g = vandq_u16(vreinterpretq_u16_u8(bytes.val[1]), kByte);
    uint16x8_t sv = vaddq_u16(vshlq_n_u16(r, 7), kBias);
    sv = vmlsq_u16(vmlsq_u16(sv, g, k107), b, k21);
    uint16x8_t su = vaddq_u16(vshlq_n_u16(b, 7), kBias);
    su = vmlsq_u16(vmlsq_u16(su, r, k43), g, k85);
    const uint16x8_t v = vminq_u16(vaddq_u16(vshrq_n_u16(sv, 8), kOne), kByte);
    const uint16x8_t u = vminq_u16(vaddq_u16(vshrq_n_u16(su, 8), kOne), kByte);
    // V | U << 8 per lane is the pair in memory order.
    vst1q_u8(vu + x, vreinterpretq_u8_u16(vorrq_u16(v, vshlq_n_u16(u, 8))));
  }
  convertRowRGBAToVUScalar(rgba + 4 * x, n - x, vu + x);
}

void convertNV21ToRGBA(const cv::Mat& srcY, const cv::Mat& srcVU, cv::Mat& dst) {
  dst.create(srcY.size(), CV_8UC4);  // a matching caller plane is kept as it is
  NV21ToRGBAJob job(srcY, srcVU, dst);
  runOnPool(job);
}

void convertRGBAToNV21(const cv::Mat& src, cv::Mat& dstY, cv::Mat& dstVU) {
  dstY.create(src.size(), CV_8UC1);
  dstVU.create(src.rows / 2, src.cols / 2, CV_8UC2);
  RGBAToNV21Job job(src, dstVU, dstY);
  runOnPool(job);
}

}  // namespace zr
