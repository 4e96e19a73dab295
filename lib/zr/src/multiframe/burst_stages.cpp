#include "multiframe/burst_stages.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <cstdlib>

#include <opencv2/imgproc.hpp>

#include "brightening/kel_brivo_brightening.h"
#include "common/neon.h"
#include "common/resize_fast.h"
#include "multiframe/clahe.h"
#include "multiframe/dtf_filter.h"
#include "multiframe/mismatch_maps.h"
#include "multiframe/noise_map.h"
#include "multiframe/sharpen.h"
#include "multiframe/velora_params.h"
#include "multiframe/weighted_merge.h"

namespace zr {
namespace {

// Truncation toward zero of a value that is not NaN, saturated at INT_MAX: the
// aspect products of a rectangle with area are never negative.
int truncToInt(float v) { return v >= 2147483648.0f ? INT_MAX : static_cast<int>(v); }

// The settings' gates: at least 0.01, so that NaN turns a step off.
bool atLeastOneHundredth(float v) { return v >= 0.01f; }

// The frames the merge takes, by position: the first ten, the tenth being the
// reference when it comes later. Without the reference among them the merge
// would blacken every pixel where the others disagree with it.
std::vector<size_t> mergedFrames(size_t frameCount, int refIndex) {
  std::vector<size_t> merged;
  for (size_t i = 0; i < std::min(frameCount, kMaxMergedFrames); ++i) merged.push_back(i);
  if (static_cast<size_t>(refIndex) >= merged.size()) merged.back() = static_cast<size_t>(refIndex);
  return merged;
}

// Merges two or more frame regions into the output regions and returns the
// residual noise of the result; the noise map, of the merged frames, is left
// for the filter. Every stage but the merge sees all frames.
float mergeRegions(const std::vector<cv::Mat>& lumas, const std::vector<cv::Mat>& chromas,
                   int refIndex, const VeloraDenoiseParams& denoise, cv::Mat& regionY,
                   cv::Mat& regionVU, cv::Mat& noiseMap) {
  std::vector<cv::Mat> maps;
  {
    std::vector<cv::Mat> quarters(lumas.size());
    for (size_t i = 0; i < lumas.size(); ++i) {
      cv::Size size;
      resizeFast(lumas[i], quarters[i], size, 0.25, 0.25, cv::INTER_AREA, -1);
    }
    // The noise is measured against the first frame, which need not be the reference.
    const float preMergeNoise = estimateNoise(lumas, 1, lumas[0], kPreMergeNoise);
    const float quarterNoise = preMergeNoise * 0.25f;
    computeMismatchMaps(quarters, refIndex, maps, denoise.diffCentre, denoise.diffWidth,
                        quarterNoise * denoise.noiseWindowScale, denoise.mismatchWindowDivisor,
                        denoise.mismatchThreshold, denoise.maskWindowScale,
                        denoise.matchMeans != 0, denoise.useBuiltInCurve != 0,
                        denoise.neighbourDiffScale);
  }
  std::vector<cv::Mat> mergedY, mergedVU, mergedMaps;
  for (const size_t i : mergedFrames(lumas.size(), refIndex)) {
    mergedY.push_back(lumas[i]);
    mergedVU.push_back(chromas[i]);
    mergedMaps.push_back(maps[i]);
  }
  mergeWeightedFrames(mergedY, mergedVU, mergedMaps, regionY, regionVU);
  computeNoiseMap(mergedMaps, noiseMap);
  return estimateNoise(lumas, 0, regionY, kResidualNoise);
}

// Two passes in place: the luma smoothed by itself makes the guide of the
// second pass over luma and chroma.
void filterRegions(const DomainFilterPlan& plan, const cv::Mat& noiseMap, cv::Mat& regionY,
                   cv::Mat& regionVU) {
  DtfFilter filter;
  cv::Mat guide = regionY;  // another header over the same pixels
  filter.apply(regionY, regionY, cv::noArray(), guide, cv::noArray(), plan.guide.spatialY,
               plan.guide.rangeY, plan.guide.spatialVU, plan.guide.rangeVU, noiseMap, 3, 1);
  filter.apply(guide, regionY, regionVU, regionY, regionVU, plan.main.spatialY, plan.main.rangeY,
               plan.main.spatialVU, plan.main.rangeVU, noiseMap, 3, 1);
}

}  // namespace

BurstSelection selectBurstFrames(const std::vector<float>& scores) {
  float best = 0.0f;
  for (const float score : scores) {
    if (score > best) best = score;
  }
  const double threshold = static_cast<double>(best) * 0.85;
  BurstSelection selection;
  float refScore = 0.0f;
  for (size_t i = 0; i < scores.size(); ++i) {
    if (!(static_cast<double>(scores[i]) >= threshold)) continue;
    if (selection.kept.empty() || scores[i] > refScore) {
      selection.refIndex = static_cast<int>(selection.kept.size());
      refScore = scores[i];
    }
    selection.kept.push_back(i);
  }
  return selection;
}

int processVeloraFrames(const std::vector<cv::Mat>& lumas, const std::vector<cv::Mat>& chromas,
                        const std::vector<cv::Rect>& rects, cv::Mat outY, cv::Mat outVU,
                        cv::Rect* crop, const VeloraSettings* settings, int refIndex) {
  *crop = cv::Rect();
  if (lumas.empty() || chromas.size() != lumas.size() || rects.size() != lumas.size() ||
      refIndex < 0 || static_cast<size_t>(refIndex) >= lumas.size()) {
    return 0;
  }
  const size_t n = lumas.size();
  const cv::Rect rect = computeBurstCrop(rects, lumas[0].size());
  if (rect.empty()) return 0;
  // All four are even, so the chroma region covers exactly the luma region.
  const cv::Rect chromaRect(rect.x / 2, rect.y / 2, rect.width / 2, rect.height / 2);
  *crop = rect;

  std::vector<cv::Mat> lumaRegions, chromaRegions;
  for (size_t i = 0; i < n; ++i) {
    lumaRegions.push_back(lumas[i](rect));
    chromaRegions.push_back(chromas[i](chromaRect));
  }
  cv::Mat regionY = outY(rect), regionVU = outVU(chromaRect);

  float residualNoise = -1.0f;
  cv::Mat noiseMap;
  if (n == 1) {
    lumaRegions[0].copyTo(regionY);
    chromaRegions[0].copyTo(regionVU);
  } else {
    residualNoise = mergeRegions(lumaRegions, chromaRegions, refIndex, settings->denoise,
                                 regionY, regionVU, noiseMap);
  }

  // The engine lives to the end of the call.
  const auto engine = makeBurstEngine(regionY.size(), settings->ltm);
  engine->process(regionY, regionVU, regionY, regionVU, regionY, regionVU);

  const DomainFilterPlan plan =
      planDomainFilter(settings->dtf, residualNoise, n, regionY.size(), regionVU.size());
  if (plan.runs) filterRegions(plan, noiseMap, regionY, regionVU);
  const VeloraClaheParams& clahe = settings->clahe;
  if (clahe.enabled != 0 && atLeastOneHundredth(clahe.clipLimit)) {
    const int tiles = static_cast<int>(clahe.tileCount);
    applyClahe(regionY, regionY, cv::Size(tiles, tiles), static_cast<double>(clahe.clipLimit));
  }
  const VeloraSharpenParams& sharpen = settings->sharpen;
  if (sharpen.enabled != 0 && atLeastOneHundredth(sharpen.amount)) {
    sharpenImage(regionY, regionY, sharpen.amount);
  }
  return 1;
}

cv::Rect computeBurstCrop(const std::vector<cv::Rect>& rects, cv::Size frame) {
  // Inclusive bounds, in 64 bits so that no record can overflow them; starting
  // at the frame's last column and row keeps a record that reaches past the
  // frame from taking the crop outside it.
  int64_t left = 0, top = 0;
  int64_t right = int64_t{frame.width} - 1, bottom = int64_t{frame.height} - 1;
  for (const cv::Rect& r : rects) {
    left = std::max<int64_t>(left, r.x);
    top = std::max<int64_t>(top, r.y);
    right = std::min(right, int64_t{r.x} + r.width - 1);
    bottom = std::min(bottom, int64_t{r.y} + r.height - 1);
  }
  if (right < left || bottom < top) return cv::Rect();
  cv::Rect rect(static_cast<int>(left), static_cast<int>(top), static_cast<int>(right + 1 - left),
                static_cast<int>(bottom + 1 - top));
  fitRectToAspect(rect, rect, static_cast<float>(frame.width) / static_cast<float>(frame.height));
  alignRectToEven(rect, rect);
  // A one-pixel side is gone after the even step.
  if (rect.width <= 0 || rect.height <= 0) return cv::Rect();
  return rect;
}

void fitRectToAspect(cv::Rect& out, const cv::Rect& in, float ratio) {
  const cv::Rect src = in;  // out may be in
  out = src;
  if (src.width <= 0 || src.height <= 0 || !(ratio > 0.0f) || !std::isfinite(ratio)) return;
  const int widthForHeight = truncToInt(static_cast<float>(src.height) * ratio + 0.5f);
  const int heightForWidth = truncToInt(static_cast<float>(src.width) / ratio + 0.5f);
  if (src.width > widthForHeight) {
    out.width = widthForHeight;
    out.x = src.x + (src.width - widthForHeight) / 2;
  } else if (src.height > heightForWidth) {
    out.height = heightForWidth;
    out.y = src.y + (src.height - heightForWidth) / 2;
  }
}

void alignRectToEven(cv::Rect& out, const cv::Rect& in) {
  cv::Rect r = in;
  if (r.x & 1) {
    ++r.x;
    --r.width;
  }
  if (r.y & 1) {
    ++r.y;
    --r.height;
  }
  if (r.width & 1) --r.width;
  if (r.height & 1) --r.height;
  out = r;
}

float histogramNoiseValue(const int32_t* counts, float total, NoiseQuantile quantile) {
  float cum = 0.0f, sum = 0.0f, d = 0.0f;
  for (int i = 0;; ++i) {
    d = static_cast<float>(i);
    const float p = static_cast<float>(counts[i]) / total;
    cum += p;
    sum += d * (d * p);
    if (cum >= quantile.level || i == 255) break;
  }
  // Take back the part of the last bin that lies beyond the quantile.
  return (sum - d * (d * (cum - quantile.level))) * quantile.scale;
}

void countGridDifferences(const cv::Mat& frame, const cv::Mat& comparison, int32_t* counts) {
  const int cols = comparison.cols;
  for (int y = 0; y < comparison.rows; y += 4) {
    const uint8_t* a = frame.ptr<uint8_t>(y);
    const uint8_t* b = comparison.ptr<uint8_t>(y);
    int x = 0;
    // 16 samples from 64 bytes of each row: every 4th byte is VLD4's first
    // register; the counts are then bumped one lane at a time.
    for (; x + 64 <= cols; x += 64) {
      uint8_t d[16];
      vst1q_u8(d, vabdq_u8(vld4q_u8(a + x).val[0], vld4q_u8(b + x).val[0]));
      for (const uint8_t v : d) ++counts[v];
    }
    for (; x < cols; x += 4) ++counts[std::abs(a[x] - b[x])];
  }
}

float estimateNoise(const std::vector<cv::Mat>& frames, size_t first, const cv::Mat& comparison,
                    NoiseQuantile quantile) {
  const int rows = comparison.rows, cols = comparison.cols;
  const float total = static_cast<float>(static_cast<int64_t>(std::ceil(rows * 0.25)) *
                                         static_cast<int64_t>(std::ceil(cols * 0.25)));
  std::vector<float> values;
  for (size_t i = first; i < frames.size(); ++i) {
    std::array<int32_t, 256> counts{};
    countGridDifferences(frames[i], comparison, counts.data());
    values.push_back(histogramNoiseValue(counts.data(), total, quantile));
  }
  if (values.empty()) return 0.0f;
  std::sort(values.begin(), values.end());
  return std::sqrt(values[values.size() / 2]);
}

float domainFilterStrength(float residualNoise) {
  const float strength = residualNoise > 0.0f ? residualNoise * 0.25f : 1.0f;
  return std::min(std::max(strength, 1.0f / 3.0f), 3.0f);
}

DomainFilterPlan planDomainFilter(const VeloraDTFParams& dtf, float residualNoise,
                                  size_t frameCount, cv::Size lumaSize, cv::Size chromaSize) {
  DomainFilterPlan plan{};
  plan.runs = atLeastOneHundredth(dtf.smoothingIntensity) &&
              (residualNoise > 2.0f || frameCount == 1);
  const float k = dtf.smoothingIntensity *
                  static_cast<float>(static_cast<double>(domainFilterStrength(residualNoise)) /
                                     std::sqrt(static_cast<double>(frameCount)));
  const float maxY = static_cast<float>(std::max(lumaSize.width, lumaSize.height));
  const float maxVU = static_cast<float>(std::max(chromaSize.width, chromaSize.height));
  plan.guide = {k * (maxY * dtf.guideSpatialSigma), k * dtf.guideRangeSigma, 0.0, 0.0};
  plan.main = {k * (dtf.lumaSpatialSigma * maxY), k * dtf.lumaRangeSigma,
               k * (dtf.chromaSpatialSigma * maxVU), k * dtf.chromaRangeSigma};
  return plan;
}

std::unique_ptr<KelBrivoBrightening> makeBurstEngine(cv::Size size, const VeloraLTMParams& ltm) {
  // Tone only, on the ARM cores; the blend settings are inert without blending.
  return std::make_unique<KelBrivoBrightening>(
      size, /*toneEnabled*/ ltm.toneEnabled != 0, /*blendEnabled*/ false,
      /*brightenIntensity*/ ltm.brIntensity, /*toneStageFlag*/ true,
      /*chromaGainExponent*/ 0.0f, ltm.contrastSigmoidWidth, /*blendCurveOffset*/ 3.0f,
      /*useDsp*/ false, /*logCurveStrength*/ 30.0f, /*ignoredSetting10*/ 0u,
      /*ignoredSetting11*/ 0u, /*toneRampLow*/ 0.0f, /*toneRampHigh*/ 0.99609375f,
      /*toneRampExponent*/ 2.0f, /*blendFloor*/ 0.2f, /*blendCurveStart*/ 0.1f,
      /*smoothDownscale*/ true, /*blendMapCentre*/ 0.375f, /*blendMapWidth*/ 0.25f,
      /*quadCurveGain*/ 0.3f, /*curveKnee*/ 200.0f, /*applyCurveShaping*/ true,
      /*expandVideoRange*/ false, /*toneBlurRatio*/ 0.07f, /*blendBlurRatio*/ 0.047f,
      /*blendMapScale*/ 0.0f, /*blendMapOffset*/ 0.0f, /*blendMapMode*/ 0);
}

}  // namespace zr
