// A typical setting set for BrivoWrapper::createEngine: the multi-frame
// feature's fixed engine settings (tone only, no DSP), mapped back to
// createEngine's values. Fields are in createEngine's order.
#pragma once

#include <stdint.h>

#include "brivo_wrapper.h"

// Names the long positional argument list of createEngine, so a caller can change one value and
// keep the rest, as the burst example does with brightenIntensity. A new field also has to be
// passed in createBrivoEngine, at its matching position.
struct BrivoSettings {
  float brightenIntensity = 0.5f;
  float chromaGainExponent = 0.0f;
  bool toneEnabled = true;
  // With blending off, the examples can hand the input in again as the second frame.
  bool blendEnabled = false;
  float logCurveStrength = 30.0f;
  float ignoredSetting8 = 0.0f;
  float contrastSigmoidWidth = 0.375f;
  uint32_t ignoredSetting10 = 0;
  uint32_t ignoredSetting11 = 0;
  float toneRampLow = 0.0f;
  // This is 255 / 256.
  float toneRampHigh = 0.99609375f;
  float toneRampExponent = 2.0f;
  float ignoredSetting15 = 0.0f;
  float blendStrength = 1.0f;       // blendFloor 1 - 0.8 x 1 = 0.2
  float blendCurveStart = 0.1f;
  bool smoothDownscale = true;
  float blendCurveCentre = 0.8125f;  // blendCurveOffset (1 - 0.8125) x 16 = 3
  float blendMapCentre = 0.375f;
  float blendMapWidth = 0.25f;
  float quadCurveGain = 0.3f;
  float curveKnee = 200.0f;
  bool applyCurveShaping = true;
  bool expandVideoRange = false;
  float toneBlurRatio = 0.07f;
  float blendBlurRatio = 0.047f;
  bool useDsp = false;
  bool toneStageFlag = true;
  float blendMapScale = 0.0f;
  float blendMapOffset = 0.0f;
  bool strongBlend = false;
};

// The caller owns the result and releases it with BrivoWrapper::destroyEngine. Pass the same width
// and height to processFrame as here; for a crop, that means the crop's size.
inline KelBrivoBrightening* createBrivoEngine(uint32_t width, uint32_t height,
                                              const BrivoSettings& s = BrivoSettings()) {
  KelBrivoBrightening* engine = nullptr;
  // Numbers and bools convert to each other silently, so two swapped arguments could still
  // compile; check the order against createEngine's declaration.
  BrivoWrapper::createEngine(
      engine, width, height, s.brightenIntensity, s.chromaGainExponent, s.toneEnabled,
      s.blendEnabled, s.logCurveStrength, s.ignoredSetting8, s.contrastSigmoidWidth,
      s.ignoredSetting10, s.ignoredSetting11, s.toneRampLow, s.toneRampHigh,
      s.toneRampExponent, s.ignoredSetting15, s.blendStrength, s.blendCurveStart,
      s.smoothDownscale, s.blendCurveCentre, s.blendMapCentre, s.blendMapWidth,
      s.quadCurveGain, s.curveKnee, s.applyCurveShaping, s.expandVideoRange, s.toneBlurRatio,
      s.blendBlurRatio, s.useDsp, s.toneStageFlag, s.blendMapScale, s.blendMapOffset,
      s.strongBlend);
  return engine;
}
