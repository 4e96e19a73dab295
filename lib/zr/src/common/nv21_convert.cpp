#include "common/nv21_convert.h"

#include <algorithm>

#include "common/job_pipeline.h"
#include "common/neon.h"

namespace zr {
namespace {

inline uint8_t clampByte(int v) { return static_cast<uint8_t>(std::clamp(v, 0, 255)); }

// Y of 8 pixels: at most 255 x 256, the sum fits a 16-bit lane.
inline uint8x8_t lumaOf(uint8x8_t r, uint8x8_t g, uint8x8_t b) {
  const uint16x8_t sum =
      vmlal_u8(vmlal_u8(vmull_u8(r, vdup_n_u8(77)), g, vdup_n_u8(150)), b, vdup_n_u8(29));
  return vrshrn_n_u16(sum, 8);
}

// Y of the 8 pixels of p (as vld4_u8 loads them: R, G, B, A).
inline uint8x8_t lumaOf(const uint8x8x4_t& p) { return lumaOf(p.val[0], p.val[1], p.val[2]); }

// Y of the 16 pixels of p (as vld4q_u8 loads them: R, G, B, A).
inline uint8x16_t lumaOf(const uint8x16x4_t& p) {
  const uint8x8_t lo = lumaOf(vget_low_u8(p.val[0]), vget_low_u8(p.val[1]), vget_low_u8(p.val[2]));
  const uint8x8_t hi =
      lumaOf(vget_high_u8(p.val[0]), vget_high_u8(p.val[1]), vget_high_u8(p.val[2]));
  return vcombine_u8(lo, hi);
}

// min(255, (s + 32896) >> 8) for 8 sums s (128 R - 107 G - 21 B, or the U sum)
// given modulo 2^16. s + 32896 lies in 256..65536, one more than a 16-bit lane
// holds; less 256 it stays in 0..65280, and the result is the high byte of
// s + 32640 plus 1, saturated.
inline uint8x8_t chromaOf(uint16x8_t s) {
  return vqadd_u8(vaddhn_u16(s, vdupq_n_u16(32896 - 256)), vdup_n_u8(1));
}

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
    convertRowRGBAToYVU(srcRGBA.ptr(2 * i), n, dstY.ptr(2 * i), dstVU.ptr(i));
    convertRowRGBAToY(srcRGBA.ptr(2 * i + 1), n, dstY.ptr(2 * i + 1));
  }

 private:
  cv::Mat srcRGBA, dstVU, dstY;
};

// Pixels x0..n-1 of a row (x0 even) by the element formula. Pixel x takes the
// pair at x with its lowest bit cleared; an odd last pixel has no pair of its
// own and takes the row's last one. A row of one pixel has no pair at all.
void convertNV21PixelsFrom(uint32_t x0, const uint8_t* y, const uint8_t* vu, uint32_t n,
                           uint8_t* rgba) {
  if (n < 2) return;
  const uint32_t lastPair = (n & ~1u) - 2;
  for (uint32_t x = x0; x < n; ++x) {
    const uint8_t* pair = vu + std::min(x & ~1u, lastPair);
    const int v = pair[0] - 128;
    const int u = pair[1] - 128;
    const int l = 64 * y[x] + 32;
    uint8_t* p = rgba + 4 * x;
    p[0] = clampByte((l + 90 * v) >> 6);
    p[1] = clampByte((l - 46 * v - 22 * u) >> 6);
    p[2] = clampByte((l + 113 * u) >> 6);
    p[3] = 255;
  }
}

void runOnPool(PipelineJob& job) {
  JobPipeline pipeline;
  pipeline.addBorrowed(&job);
  pipeline.runParallel();
}

}  // namespace

void convertRowNV21ToRGBAScalar(const uint8_t* y, const uint8_t* vu, uint32_t n, uint8_t* rgba) {
  convertNV21PixelsFrom(0, y, vu, n, rgba);
}

// 64 Y + c >> 6 is Y + (c >> 6) for every c: the vector step forms each
// pair's three chroma terms once, as (c + 32) >> 6 by a rounding shift, and
// adds them to the pair's even and its odd pixel with saturation. 16 pixels a
// step.
void convertRowNV21ToRGBA(const uint8_t* y, const uint8_t* vu, uint32_t n, uint8_t* rgba) {
  static const int16_t kTerms[4] = {90, -46, -22, 113};
  const int16x4_t k = vld1_s16(kTerms);
  const uint8x8_t k128 = vdup_n_u8(128);
  const uint8x8_t alpha = vdup_n_u8(255);
  // The steps walk pointers of their own (offsets from the row's would cost
  // address arithmetic on ARM every step); the element loop takes the row's.
  const uint8_t* ys = y;
  const uint8_t* vus = vu;
  uint8_t* out = rgba;
  const uint32_t blocks = n / 16;
  for (uint32_t i = 0; i < blocks; ++i, ys += 16, vus += 16, out += 64) {
    const uint8x8x2_t pairs = vld2_u8(vus);  // V and U of 8 pairs
    const uint8x8x2_t luma = vld2_u8(ys);    // the even and the odd pixels
    const int16x8_t v = vreinterpretq_s16_u16(vsubl_u8(pairs.val[0], k128));
    const int16x8_t u = vreinterpretq_s16_u16(vsubl_u8(pairs.val[1], k128));
    // |c| stays below 2^14.
    const int16x8_t r = vrshrq_n_s16(vmulq_lane_s16(v, k, 0), 6);
    const int16x8_t g = vrshrq_n_s16(vmlaq_lane_s16(vmulq_lane_s16(v, k, 1), u, k, 2), 6);
    const int16x8_t b = vrshrq_n_s16(vmulq_lane_s16(u, k, 3), 6);
    // One channel of the 16 pixels in order: pixels 0..7, then 8..15.
    const auto channel = [&](int16x8_t term) {
      const uint16x8_t t = vreinterpretq_u16_s16(term);
      return vzipq_s16(vreinterpretq_s16_u16(vaddw_u8(t, luma.val[0])),
                       vreinterpretq_s16_u16(vaddw_u8(t, luma.val[1])));
    };
    const int16x8x2_t red = channel(r), green = channel(g), blue = channel(b);
    for (int half = 0; half < 2; ++half) {
      const uint8x8x4_t px = {{vqmovun_s16(red.val[half]), vqmovun_s16(green.val[half]),
                               vqmovun_s16(blue.val[half]), alpha}};
      vst4_u8(out + 32 * half, px);
    }
  }
  if (16 * blocks < n) convertNV21PixelsFrom(16 * blocks, y, vu, n, rgba);
}

void convertRowRGBAToYScalar(const uint8_t* rgba, uint32_t n, uint8_t* y) {
  for (uint32_t x = 0; x < n; ++x) {
    const uint8_t* p = rgba + 4 * x;
    y[x] = static_cast<uint8_t>((77 * p[0] + 150 * p[1] + 29 * p[2] + 128) >> 8);
  }
}

// Eight pixels a step, eight steps a loop pass: on ARM 50 instructions per 64
// pixels (8 loads, 24 multiplies, 8 narrowings, 8 stores, the count and the
// branch). A 16-pixel step costs 16 per 16: GCC copies and advances the
// pointer for the second half of vld4q_u8 and moves the two narrowed halves
// into one register for the store.
void convertRowRGBAToY(const uint8_t* rgba, uint32_t n, uint8_t* y) {
#pragma GCC unroll 8
  for (uint32_t steps = n / 8; steps != 0; --steps) {
    vst1_u8(y, lumaOf(vld4_u8(rgba)));
    rgba += 32;
    y += 8;
    // Keeps each step's pointers as they are: left to itself GCC turns the
    // unrolled steps into offsets from one base, which the structure loads
    // cannot take, and spends an instruction on every such address.
    asm("" : "+r"(rgba), "+r"(y));
  }
  convertRowRGBAToYScalar(rgba, n % 8, y);
}

void convertRowRGBAToVUScalar(const uint8_t* rgba, uint32_t n, uint8_t* vu) {
  for (uint32_t j = 0; j < n / 2; ++j) {
    const int r = rgba[8 * j], g = rgba[8 * j + 1], b = rgba[8 * j + 2];
    vu[2 * j] = static_cast<uint8_t>(std::min(255, (128 * r - 107 * g - 21 * b + 32896) >> 8));
    vu[2 * j + 1] = static_cast<uint8_t>(std::min(255, (-43 * r - 85 * g + 128 * b + 32896) >> 8));
  }
}

void convertRowRGBAToYVU(const uint8_t* rgba, uint32_t n, uint8_t* y, uint8_t* vu) {
  const uint8x8_t k128 = vdup_n_u8(128), k107 = vdup_n_u8(107), k21 = vdup_n_u8(21),
                  k43 = vdup_n_u8(43), k85 = vdup_n_u8(85);
  const uint32_t blocks = n / 16;
  for (uint32_t i = 0; i < blocks; ++i, rgba += 64, y += 16, vu += 16) {
    const uint8x16x4_t p = vld4q_u8(rgba);
    vst1q_u8(y, lumaOf(p));
    // Pixels 0, 2, ..., 14: the low bytes of the channels' 16-bit lanes.
    const uint8x8_t r = vmovn_u16(vreinterpretq_u16_u8(p.val[0]));
    const uint8x8_t g = vmovn_u16(vreinterpretq_u16_u8(p.val[1]));
    const uint8x8_t b = vmovn_u16(vreinterpretq_u16_u8(p.val[2]));
    // The sums without their bias, modulo 2^16.
    const uint16x8_t sv = vmlsl_u8(vmlsl_u8(vmull_u8(r, k128), g, k107), b, k21);
    const uint16x8_t su = vmlsl_u8(vmlsl_u8(vmull_u8(b, k128), r, k43), g, k85);
    vst2_u8(vu, uint8x8x2_t{{chromaOf(sv), chromaOf(su)}});
  }
  const uint32_t rest = n - 16 * blocks;
  convertRowRGBAToYScalar(rgba, rest, y);
  convertRowRGBAToVUScalar(rgba, rest, vu);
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
  // The job covers row pairs; an odd last row needs no chroma, only its luma.
  if (src.rows % 2 == 1) {
    convertRowRGBAToY(src.ptr(src.rows - 1), static_cast<uint32_t>(src.cols),
                      dstY.ptr(src.rows - 1));
  }
}

}  // namespace zr
