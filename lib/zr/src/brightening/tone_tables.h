// The engine's six 256-entry lookup tables, computed once per engine from its
// settings: four tone tables for the tone branch and two curves of the blend
// branch.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include <opencv2/core.hpp>

namespace zr {

using ByteTable = std::array<uint8_t, 256>;
// The engine's tone tables are shared with the jobs that read them.
using SharedTable = std::shared_ptr<ByteTable>;

struct ToneTableSettings {
  float brightenIntensity;
  float quadCurveGain;
  float curveKnee;
  bool applyCurveShaping;
  bool expandVideoRange;
  float toneRampLow;
  float toneRampHigh;
  float toneRampExponent;
  float logCurveStrength;
  float contrastSigmoidWidth;
  float chromaGainExponent;
};

// The largest chroma gain (in 1/32) that a signed byte holds.
constexpr uint8_t kMaxChromaGain = 127;

struct ToneTables {
  ByteTable toneCurve;
  ByteTable logCurve;
  ByteTable chromaGain;
  ByteTable toneRamp;
};

ToneTables computeToneTables(const ToneTableSettings& s);

// 1 x 256 CV_8U: the change-to-weight curve, falling from 256 x (1 - blendFloor) to 0.
cv::Mat computeBlendCurveTable(float blendCurveOffset, float blendCurveStart, float blendFloor);

// 1 x 256 CV_8U: the curve applied to the blend map's level (blend map mode 1).
cv::Mat computeBlendMapTable(float blendMapCentre, float blendMapWidth, float blendMapScale,
                             float blendMapOffset);

}  // namespace zr
