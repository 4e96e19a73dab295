/*
 * Estimates, per pixel of the mismatch maps, how much noise the weighted merge leaves. For each
 * row the maps' merge weights are summed, divided by that sum through a reciprocal table, then
 * squared and added up in Q15. The total picks an entry from a table built once per call for the
 * number of maps. Weights and reciprocals come from the merge's own functions, so a change there
 * shows up here too.
 */
#include "multiframe/noise_map.h"

#include <algorithm>
#include <cmath>

#include "common/mat_util.h"
#include "common/neon.h"
#include "common/row_arith.h"
#include "multiframe/weighted_merge.h"

namespace zr {

// With s = sqrt(v / 256) the entry is 256 / (s sqrt(n)). For n = 3, v = 255 gives 148, while v =
// 85 gives 256.5 and is capped at 255. The loop starts at 1 because v = 0 would divide by zero.
std::array<uint8_t, 256> makeNoiseScaleTable(int n) {
  std::array<uint8_t, 256> table{};
  const float rootN = std::sqrt(static_cast<float>(n));
  for (int v = 1; v < 256; ++v) {
    const float s = static_cast<float>(std::sqrt(v / 256.0));
    const float t = static_cast<float>(1.0 / s / rootN);
    table[v] = static_cast<uint8_t>(std::clamp(std::nearbyint(t * 256.0f), 0.0f, 255.0f));
  }
  return table;
}

void normalisedWeightRowS16Scalar(const uint8_t* weight, const uint16_t* reciprocal, uint32_t n,
                                  int16_t* dst) {
  for (uint32_t x = 0; x < n; ++x) {
    const auto p = static_cast<uint16_t>(weight[x] * reciprocal[x]);
    // A weight of 3 that is the whole sum gives 3 x 10923 = 32769, which would turn negative in
    // s16 without the cap.
    dst[x] = static_cast<int16_t>(std::min<uint16_t>(p, 32767));
  }
}

void normalisedWeightRowS16(const uint8_t* weight, const uint16_t* reciprocal, uint32_t n,
                            int16_t* dst) {
  const uint16x8_t limit = vdupq_n_u16(32767);
  uint32_t x = 0;
  for (; x + 8 <= n; x += 8) {
    const uint16x8_t p = vmulq_u16(vmovl_u8(vld1_u8(weight + x)), vld1q_u16(reciprocal + x));
    vst1q_s16(dst + x, vreinterpretq_s16_u16(vminq_u16(p, limit)));
  }
  normalisedWeightRowS16Scalar(weight + x, reciprocal + x, n - x, dst + x);
}

void computeNoiseMap(const std::vector<cv::Mat>& allMaps, cv::Mat& out) {
  if (allMaps.empty()) {
    out.release();
    return;
  }
  const std::vector<cv::Mat> maps(allMaps.begin(),
                                  allMaps.begin() + std::min(allMaps.size(), kMaxMergedFrames));
  const cv::Size size = maps[0].size();
  for (const cv::Mat& map : maps) CV_Assert(map.type() == CV_8UC1 && map.size() == size);
  ensureMat(out, size, CV_8UC1);

  const int n = static_cast<int>(maps.size());
  const uint32_t cols = size.width;
  const std::array<uint8_t, 256> noiseScale = makeNoiseScaleTable(n);
  const std::array<uint16_t, 32> reciprocals = mergeReciprocals();
  cv::Mat weights(n, size.width, CV_8UC1), weightSum(1, size.width, CV_8UC1);
  cv::Mat reciprocal(1, size.width, CV_16UC1), weight(1, size.width, CV_16SC1);
  cv::Mat squareSum(1, size.width, CV_16SC1);
  int16_t* w = weight.ptr<int16_t>();
  int16_t* acc = squareSum.ptr<int16_t>();
  for (int y = 0; y < size.height; ++y) {
    weightSum.setTo(0);
    // Every map has to be in the sum before a reciprocal is looked up. Ten maps of weight 3 reach
    // 30, inside the 32 entries.
    for (int i = 0; i < n; ++i)
      mergeWeightRowU8(maps[i].ptr<uint8_t>(y), cols, weights.ptr<uint8_t>(i), weightSum.data);
    lookupRowU8ToU16(weightSum.data, cols, reciprocals.data(), reciprocal.ptr<uint16_t>());
    squareSum.setTo(0);
    for (int i = 0; i < n; ++i) {
      normalisedWeightRowS16(weights.ptr<uint8_t>(i), reciprocal.ptr<uint16_t>(), cols, w);
      multiplyRowS16Q15(w, w, cols, w);
      addRowS16Sat(acc, w, static_cast<int32_t>(cols), acc);
    }
    // The Q15 sum brought to 8 fractional bits indexes the table.
    uint8_t* o = out.ptr<uint8_t>(y);
    for (uint32_t x = 0; x < cols; ++x) o[x] = noiseScale[std::clamp((acc[x] + 64) >> 7, 0, 255)];
  }
}

}  // namespace zr
