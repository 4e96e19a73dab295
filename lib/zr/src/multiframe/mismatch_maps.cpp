#include "multiframe/mismatch_maps.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "common/mat_util.h"
#include "common/neon.h"
#include "common/row_arith.h"

namespace zr {
namespace {

// clang-format off
constexpr uint8_t kBuiltInBrightenCurve[256] = {
    0,   3,   5,   8,   10,  13,  15,  18,  20,  23,  25,  27,  30,  32,  34,  37,
    39,  41,  43,  45,  47,  49,  50,  52,  54,  55,  57,  58,  59,  61,  62,  63,
    64,  65,  66,  67,  68,  69,  70,  70,  71,  72,  73,  74,  75,  75,  76,  77,
    78,  79,  79,  80,  81,  82,  82,  83,  84,  84,  85,  86,  86,  87,  88,  88,
    89,  90,  90,  91,  91,  92,  93,  93,  94,  94,  95,  96,  96,  97,  97,  98,
    99,  99,  100, 100, 101, 101, 102, 103, 103, 104, 104, 105, 106, 106, 107, 107,
    108, 108, 109, 110, 110, 111, 112, 112, 113, 114, 114, 115, 116, 116, 117, 118,
    118, 119, 120, 120, 121, 122, 123, 124, 124, 125, 126, 127, 128, 128, 129, 130,
    131, 132, 133, 134, 135, 135, 136, 137, 138, 139, 140, 141, 142, 143, 143, 144,
    145, 146, 147, 148, 149, 150, 151, 152, 153, 153, 154, 155, 156, 157, 158, 159,
    160, 161, 162, 163, 164, 165, 166, 167, 168, 169, 170, 170, 171, 172, 173, 174,
    175, 176, 177, 178, 179, 180, 181, 182, 183, 184, 185, 186, 187, 188, 189, 190,
    191, 192, 193, 194, 195, 196, 197, 198, 199, 200, 201, 202, 203, 204, 205, 206,
    207, 208, 209, 210, 211, 212, 213, 214, 215, 216, 217, 218, 219, 220, 221, 222,
    223, 224, 225, 226, 227, 228, 229, 230, 231, 233, 234, 235, 236, 237, 238, 239,
    240, 241, 242, 243, 244, 245, 246, 247, 248, 249, 250, 251, 252, 253, 254, 255,
};
// clang-format on

ByteCurve brightenCurve(bool useBuiltIn, float offset) {
  ByteCurve curve;
  makeBrightenCurve(curve, useBuiltIn, offset);
  return curve;
}

// The reference's curve, one per kind, made once: a later call with the other
// kind must not compare its frames' curves with a reference through this one.
const ByteCurve& referenceCurve(bool useBuiltIn) {
  static const ByteCurve builtIn = brightenCurve(true, 0.0f);
  static const ByteCurve identity = brightenCurve(false, 0.0f);
  return useBuiltIn ? builtIn : identity;
}

// A job's item count: no rows to visit in an image without pixels.
int rowsOf(const cv::Mat& m) { return m.empty() ? 0 : m.rows; }

// The destination every job of this family writes: source-sized 8-bit.
cv::Mat& ensureMapLike(cv::Mat& out, const cv::Mat& source) {
  ensureMat(out, source.size(), CV_8UC1);
  return out;
}

// Smallest power of two that is at least 16 and above height + 32, minus 1:
// enough ring rows for the column job's window and its 8 items in flight.
uint32_t ringMaskFor(int32_t height) {
  uint32_t rows = 16;
  while (rows <= static_cast<uint32_t>(height) + 32) rows <<= 1;
  return rows - 1;
}

int bitLength(uint32_t v) { return v == 0 ? 0 : 32 - __builtin_clz(v); }

// int(size) | 1 with the conversion defined for every float; sizes at or below
// 0 (and NaN) give 1, no box at all. Oversized windows are fitted by the jobs.
int oddWindow(float size) {
  constexpr float kLimit = 1 << 30;
  if (!(size > 0.0f)) return 1;
  if (size >= kLimit) return (1 << 30) | 1;
  return static_cast<int>(size) | 1;
}

// box(image, w): the image replaced in place by its w x w mean.
void appendBox(JobPipeline& pipeline, cv::Mat& image, int w) {
  if (w < 3) return;
  cv::Mat ring;
  pipeline.appendOwned<BoxSumRowJob>(image, cv::Size(w, w), ring);
  pipeline.appendOwned<BoxSumColumnJob>(ring, cv::Size(w, w), image);
}

// The element loop of the running sums, continuing from run.
void runningSumTail(const uint8_t* src, uint32_t n, uint32_t run, const int32_t* above,
                    int32_t* dst) {
  for (uint32_t x = 0; x < n; ++x) {
    run += src[x];
    dst[x] = static_cast<int32_t>(static_cast<uint32_t>(above[x]) + run);
  }
}

// The running sums of 8 pixels inside one vector by three shifted adds.
inline uint16x8_t prefix8(uint16x8_t v) {
  const uint16x8_t zero = vdupq_n_u16(0);
  v = vaddq_u16(v, vextq_u16(zero, v, 7));
  v = vaddq_u16(v, vextq_u16(zero, v, 6));
  return vaddq_u16(v, vextq_u16(zero, v, 4));
}

// above + carry + the 8 running sums of v, into dst; returns the new carry.
inline uint32x4_t addRunningSums8(uint16x8_t v, uint32x4_t carry, const int32_t* above,
                                  int32_t* dst) {
  const uint32x4_t lo = vaddw_u16(carry, vget_low_u16(v));
  const uint32x4_t hi = vaddw_u16(carry, vget_high_u16(v));
  const uint32_t* in = reinterpret_cast<const uint32_t*>(above);
  uint32_t* out = reinterpret_cast<uint32_t*>(dst);
  vst1q_u32(out, vaddq_u32(vld1q_u32(in), lo));
  vst1q_u32(out + 4, vaddq_u32(vld1q_u32(in + 4), hi));
  return vdupq_lane_u32(vget_high_u32(hi), 1);
}

}  // namespace

void makeBrightenCurve(ByteCurve& out, bool useBuiltIn, float offset) {
  // Differences of 8-bit means stay within +-255; the clamp only keeps the
  // conversion defined (NaN reads the curve unshifted).
  const float bounded = std::isnan(offset) ? 0.0f : std::clamp(offset, -512.0f, 512.0f);
  const int k = static_cast<int>(std::nearbyint(bounded));
  for (int v = 0; v < 256; ++v) {
    const int i = std::clamp(v + k, 0, 255);
    out[v] = useBuiltIn ? kBuiltInBrightenCurve[i] : static_cast<uint8_t>(i);
  }
}

ByteCurve makeMismatchTable(float diffCentre, float diffWidth) {
  const float e0 = std::exp(diffCentre / diffWidth);
  const auto logistic = [](float e) {
    return static_cast<float>(std::fabs(1.0 - 1.0 / static_cast<double>(1.0f + e)));
  };
  const float norm = logistic(e0);
  ByteCurve table;
  for (int d = 0; d < 256; ++d) {
    const float e = std::exp(-(static_cast<float>(d) - diffCentre) / diffWidth);
    const float v = logistic(e) / norm * 255.0f;
    // Degenerate parameters give NaN or infinities; they saturate like the
    // values they stand for (NaN as 0) instead of an undefined conversion.
    const int t = v >= 255.0f ? 255 : v > 0.0f ? static_cast<int>(std::nearbyint(v)) : 0;
    table[d] = static_cast<uint8_t>(255 - t);
  }
  return table;
}

ByteCurve scaleMismatchTable(const ByteCurve& table, float factor) {
  ByteCurve out;
  for (int d = 0; d < 256; ++d) {
    const float p = factor * static_cast<float>(d);
    const int i = p >= 255.0f ? 255 : p > 0.0f ? static_cast<int>(p) : 0;
    out[d] = table[i];
  }
  return out;
}

cv::Size fittedBoxWindow(cv::Size window, cv::Size image) {
  const auto side = [](int w, int n) {
    const int r = std::clamp(w / 2, 0, std::max((n - 1) / 2, 0));
    return 2 * r + 1;
  };
  return {side(window.width, image.width), side(window.height, image.height)};
}

void accumulateRunningSumRowU8Scalar(const uint8_t* src, uint32_t n, const int32_t* above,
                                     int32_t* dst) {
  runningSumTail(src, n, 0, above, dst);
}

// The carry stays in a vector so that no lane goes back to a core register
// per group. 16 pixels a step: their running sums parted into even and odd
// elements, which meet the sums above as VLD2/VST2 part them.
void accumulateRunningSumRowU8(const uint8_t* src, uint32_t n, const int32_t* above,
                               int32_t* dst) {
  uint32x4_t carry = vdupq_n_u32(0);
  for (; n >= 16; n -= 16, src += 16, above += 16, dst += 16) {
    const uint8x16_t v = vld1q_u8(src);
    const uint16x8_t lo = prefix8(vmovl_u8(vget_low_u8(v)));
    const uint16x8_t hi = vaddq_u16(prefix8(vmovl_u8(vget_high_u8(v))),
                                    vdupq_lane_u16(vget_high_u16(lo), 3));
    const uint16x8x2_t sums = vuzpq_u16(lo, hi);  // elements 0, 2, .., 14 and 1, 3, .., 15
    for (int h = 0; h < 2; ++h) {
      const uint32x4x2_t in = vld2q_u32(reinterpret_cast<const uint32_t*>(above + 8 * h));
      uint32x4x2_t out;
      for (int k = 0; k < 2; ++k) {
        const uint16x4_t part = h == 0 ? vget_low_u16(sums.val[k]) : vget_high_u16(sums.val[k]);
        out.val[k] = vaddq_u32(vaddw_u16(carry, part), in.val[k]);
      }
      vst2q_u32(reinterpret_cast<uint32_t*>(dst + 8 * h), out);
    }
    carry = vaddw_u16(carry, vdup_lane_u16(vget_high_u16(hi), 3));
  }
  if (n >= 8) {
    carry = addRunningSums8(prefix8(vmovl_u8(vld1_u8(src))), carry, above, dst);
    n -= 8, src += 8, above += 8, dst += 8;
  }
  runningSumTail(src, n, vgetq_lane_u32(carry, 0), above, dst);
}

void lookupAbsDiffRowU8Scalar(const uint8_t* a, const uint8_t* b, uint32_t n,
                              const uint8_t* table, uint32_t chunks, uint8_t* dst) {
  const int last = 32 * static_cast<int>(chunks) - 1;
  for (uint32_t i = 0; i < n; ++i) dst[i] = table[std::min(std::abs(a[i] - b[i]), last)];
}

// The first chunk by VTBL, each further one by VTBX on the index less 32 per
// chunk: an index below the chunk wraps to 256 - 32 k or more, out of every
// table, and keeps the value found before.
void lookupAbsDiffRowU8(const uint8_t* a, const uint8_t* b, uint32_t n, const uint8_t* table,
                        uint32_t chunks, uint8_t* dst) {
  const auto chunk = [table](uint32_t k) {
    const uint8x16_t lo = vld1q_u8(table + 32 * k), hi = vld1q_u8(table + 32 * k + 16);
    return uint8x8x4_t{{vget_low_u8(lo), vget_high_u8(lo), vget_low_u8(hi), vget_high_u8(hi)}};
  };
  const uint8x8x4_t first = chunk(0);
  const uint8x16_t last = vdupq_n_u8(static_cast<uint8_t>(32 * chunks - 1));
  const uint8x16_t step = vdupq_n_u8(32);
  for (; n >= 16; n -= 16, a += 16, b += 16, dst += 16) {
    uint8x16_t index = vminq_u8(vabdq_u8(vld1q_u8(a), vld1q_u8(b)), last);
    uint8x8_t lo = vtbl4_u8(first, vget_low_u8(index));
    uint8x8_t hi = vtbl4_u8(first, vget_high_u8(index));
    for (uint32_t k = 1; k < chunks; ++k) {
      const uint8x8x4_t c = chunk(k);
      index = vsubq_u8(index, step);
      lo = vtbx4_u8(lo, c, vget_low_u8(index));
      hi = vtbx4_u8(hi, c, vget_high_u8(index));
    }
    vst1q_u8(dst, vcombine_u8(lo, hi));
  }
  lookupAbsDiffRowU8Scalar(a, b, n, table, chunks, dst);
}

uint32_t mismatchTableChunks(const ByteCurve& table) {
  int from = 255;  // the first entry of the constant run at the end
  while (from > 0 && table[from - 1] == table[255]) --from;
  return static_cast<uint32_t>(from / 32 + 1);
}

SegmentCurveJob::SegmentCurveJob(const cv::Mat& source, const ByteCurve& curve,
                                 cv::Mat& destination)
    : PipelineJob(rowsOf(source), 8), source(source) {
  buildSegmentCurve(curve.data(), this->curve.base, this->curve.slope);
  if (destination.data && destination.datastart == source.datastart) {
    destination = cv::Mat(source.size(), CV_8UC1);
  }
  this->destination = ensureMapLike(destination, source);
}

void SegmentCurveJob::process(int y) {
  applySegmentCurve(source.ptr<uint8_t>(y), source.cols, curve.base, curve.slope,
                    destination.ptr<uint8_t>(y));
}

BoxSumRowJob::BoxSumRowJob(const cv::Mat& source, cv::Size window, cv::Mat& ring)
    : PipelineJob(rowsOf(source), 1), source(source) {
  windowHeight = fittedBoxWindow(window, source.size()).height;
  zeroRow = cv::Mat::zeros(1, source.cols, CV_32SC1);
  ensureMat(ring, source.size(), CV_32SC1);
  this->ring = ring;
  ringMask = ringMaskFor(windowHeight);
}

void BoxSumRowJob::process(int y) {
  const int32_t* above = y == 0 ? zeroRow.ptr<int32_t>() : ring.ptr<int32_t>((y - 1) & ringMask);
  accumulateRunningSumRowU8(source.ptr<uint8_t>(y), source.cols, above, ring.ptr<int32_t>(y & ringMask));
}

BoxSumColumnJob::BoxSumColumnJob(const cv::Mat& ring, cv::Size window, cv::Mat& destination)
    : PipelineJob(rowsOf(ring), 8, nullptr, fittedBoxWindow(window, ring.size()).height / 2),
      ring(ring),
      scratch(16, ring.cols, CV_32SC1) {
  const cv::Size box = fittedBoxWindow(window, ring.size());
  windowWidth = box.width;
  windowHeight = box.height;
  this->destination = ensureMapLike(destination, ring);
  const uint32_t area = static_cast<uint32_t>(windowWidth) * static_cast<uint32_t>(windowHeight);
  const int b = bitLength(area);
  shift = b >= 8 ? static_cast<uint32_t>(b - 7) : 0u;
  const float m = std::ldexp(1.0f, static_cast<int>(shift)) / static_cast<float>(area) * 32768.0f;
  // An area of 1 asks for 32768, one above the s16 range: 32767 still maps
  // every 8-bit sum to itself.
  multiplier = static_cast<int16_t>(std::min(static_cast<int>(m + 0.5f), 32767));
  ringMask = ringMaskFor(windowHeight);
}

void BoxSumColumnJob::process(int y) {
  const int r = windowHeight / 2;
  const int rows = ring.rows;
  const uint32_t cols = ring.cols;
  const auto R = [&](int j) { return ring.ptr<int32_t>(static_cast<int>(j & ringMask)); };
  int32_t* S = scratch.ptr<int32_t>(y & 7);
  int32_t* window = scratch.ptr<int32_t>(8 + (y & 7));
  if (y < r + 1) {
    subRowS32(R(r - y), R(0), cols, S);
    addRowS32(R(y + r), S, cols, S);
  } else if (y < rows - r) {
    subRowS32(R(y + r), R(y - r - 1), cols, S);
  } else {
    subRowS32(R(rows - 1), R(y - r - 1), cols, S);
    addRowS32(R(rows - 2), S, cols, S);
    subRowS32(S, R(2 * rows - 3 - y - r), cols, S);
  }
  boxSumRowS32(S, cols, static_cast<uint32_t>(windowWidth / 2), window);
  mulShiftRowS32ToU8(window, cols, multiplier, shift,
                     destination.ptr<uint8_t>(static_cast<int>(y & outputRowMask)));
}

AbsDiffCurveJob::AbsDiffCurveJob(const cv::Mat& first, const cv::Mat& second,
                                 const ByteCurve& table, cv::Mat& destination)
    : PipelineJob(rowsOf(first), 8),
      first(first),
      second(second),
      table(table),
      tableChunks(mismatchTableChunks(table)) {
  CV_Assert(first.type() == CV_8UC1 && second.type() == CV_8UC1 && first.size() == second.size());
  this->destination = ensureMapLike(destination, first);
}

void AbsDiffCurveJob::process(int y) {
  lookupAbsDiffRowU8(first.ptr<uint8_t>(y), second.ptr<uint8_t>(y), first.cols, table.data(),
                     tableChunks, destination.ptr<uint8_t>(y));
}

ThresholdJob::ThresholdJob(const cv::Mat& source, uint8_t threshold, cv::Mat& destination)
    : PipelineJob(rowsOf(source), 8), source(source), threshold(threshold) {
  this->destination = ensureMapLike(destination, source);
}

void ThresholdJob::process(int y) {
  thresholdRowU8(source.ptr<uint8_t>(y), source.cols, threshold, destination.ptr<uint8_t>(y));
}

void computeMismatchMaps(const std::vector<cv::Mat>& frames, int refIndex,
                         std::vector<cv::Mat>& maps, float diffCentre, float diffWidth,
                         float windowScale, float mismatchWindowDivisor, uint8_t mismatchThreshold,
                         float maskWindowScale, bool matchMeans, bool useBuiltInCurve,
                         float neighbourDiffScale) {
  const int n = static_cast<int>(frames.size());
  CV_Assert(refIndex >= 0 && refIndex < n);
  const cv::Mat& reference = frames[refIndex];
  for (const cv::Mat& frame : frames)
    CV_Assert(frame.type() == CV_8UC1 && frame.size() == reference.size());

  const float refMean = static_cast<float>(cv::mean(reference)[0]);
  const float side = static_cast<float>(std::max(reference.rows, reference.cols));
  const int curvedWindow = oddWindow(side * windowScale);
  const int mismatchWindow = oddWindow(side / mismatchWindowDivisor);
  const int maskWindow = oddWindow(side * maskWindowScale);

  cv::Mat curvedReference;
  {
    JobPipeline pipeline;
    pipeline.appendOwned<SegmentCurveJob>(reference, referenceCurve(useBuiltInCurve),
                                          curvedReference);
    appendBox(pipeline, curvedReference, curvedWindow);
    pipeline.runParallel();
  }

  maps.assign(frames.size(), cv::Mat());
  const ByteCurve table = makeMismatchTable(diffCentre, diffWidth);
  for (int i = 0; i < n; ++i) {
    if (i == refIndex) {
      maps[i] = cv::Mat::zeros(curvedReference.size(), CV_8UC1);
      continue;
    }
    const float offset = matchMeans ? refMean - static_cast<float>(cv::mean(frames[i])[0]) : 0.0f;
    const float factor = std::abs(refIndex - i) == 1 ? neighbourDiffScale : 1.0f;

    cv::Mat curved, mismatch;
    JobPipeline pipeline;
    pipeline.appendOwned<SegmentCurveJob>(frames[i], brightenCurve(useBuiltInCurve, offset),
                                          curved);
    appendBox(pipeline, curved, curvedWindow);
    pipeline.appendOwned<AbsDiffCurveJob>(curvedReference, curved,
                                          scaleMismatchTable(table, factor), mismatch);
    appendBox(pipeline, mismatch, mismatchWindow);
    pipeline.appendOwned<ThresholdJob>(mismatch, mismatchThreshold, maps[i]);
    appendBox(pipeline, maps[i], maskWindow);
    pipeline.runParallel();
  }
}

}  // namespace zr
