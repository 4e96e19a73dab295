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

void convertRowNV21ToRGBA(const uint8_t* y, const uint8_t* vu, uint32_t n, uint8_t* rgba) {
  const uint8x8_t k128 = vdup_n_u8(128);
  const int16x8_t k90 = vdupq_n_s16(90), k46 = vdupq_n_s16(46), k22 = vdupq_n_s16(22),
                  k113 = vdupq_n_s16(113);
  uint32_t x = 0;
  for (; x + 8 <= n; x += 8) {
    // Four (V, U) pairs, each spread over its two pixels.
    const uint8x8_t pairs = vld1_u8(vu + x);
    const uint8x8x2_t vuPerPixel = vtrn_u8(pairs, pairs);
    const int16x8_t v = vreinterpretq_s16_u16(vsubl_u8(vuPerPixel.val[0], k128));
    const int16x8_t u = vreinterpretq_s16_u16(vsubl_u8(vuPerPixel.val[1], k128));
    const int16x8_t l = vreinterpretq_s16_u16(vshll_n_u8(vld1_u8(y + x), 6));
    // The sums stay within -14464..30703; vqrshrun adds the 32, shifts and clamps.
    uint8x8x4_t out;
    out.val[0] = vqrshrun_n_s16(vmlaq_s16(l, v, k90), 6);
    out.val[1] = vqrshrun_n_s16(vmlsq_s16(vmlsq_s16(l, v, k46), u, k22), 6);
    out.val[2] = vqrshrun_n_s16(vmlaq_s16(l, u, k113), 6);
    out.val[3] = vdup_n_u8(255);
    vst4_u8(rgba + 4 * x, out);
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
  const uint8x8_t k77 = vdup_n_u8(77), k150 = vdup_n_u8(150), k29 = vdup_n_u8(29);
  uint32_t x = 0;
  for (; x + 8 <= n; x += 8) {
    const uint8x8x4_t p = vld4_u8(rgba + 4 * x);
    // At most 255 x 256: the sum fits a 16-bit lane.
    uint16x8_t sum = vmull_u8(p.val[0], k77);
    sum = vmlal_u8(sum, p.val[1], k150);
    sum = vmlal_u8(sum, p.val[2], k29);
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
  // in 0..65280, and min(255, (s + 256) >> 8) is (s >> 8) + 1 with saturation.
  const uint16x8_t kBias = vdupq_n_u16(32896 - 256);
  const uint8x8_t k107 = vdup_n_u8(107), k21 = vdup_n_u8(21), k43 = vdup_n_u8(43),
                  k85 = vdup_n_u8(85), k1 = vdup_n_u8(1);
  uint32_t x = 0;
  for (; x + 16 <= n; x += 16) {
    const uint8x16x4_t p = vld4q_u8(rgba + 4 * x);
    // The even pixels: the low byte of each 16-bit lane.
    const uint8x8_t r = vmovn_u16(vreinterpretq_u16_u8(p.val[0]));
    const uint8x8_t g = vmovn_u16(vreinterpretq_u16_u8(p.val[1]));
    const uint8x8_t b = vmovn_u16(vreinterpretq_u16_u8(p.val[2]));
    uint16x8_t sv = vaddq_u16(vshll_n_u8(r, 7), kBias);
    sv = vmlsl_u8(vmlsl_u8(sv, g, k107), b, k21);
    uint16x8_t su = vaddq_u16(vshll_n_u8(b, 7), kBias);
    su = vmlsl_u8(vmlsl_u8(su, r, k43), g, k85);
    uint8x8x2_t out;
    out.val[0] = vqadd_u8(vshrn_n_u16(sv, 8), k1);
    out.val[1] = vqadd_u8(vshrn_n_u16(su, 8), k1);
    vst2_u8(vu + x, out);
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
