// libbrivo single-frame brightening: create an engine for one frame size and a
// set of settings, brighten NV21 frames with it one at a time, read the stage
// timings of the last frame and destroy it.
//
// Frames are NV21 (see zr_common.h): luma height x width, interleaved V,U
// chroma (height / 2) x (width / 2) pairs, strides in bytes, 0 = packed rows.
// An engine takes no lock: calls on one engine must not overlap.
#pragma once

#include <stdint.h>

#ifndef BRIVO_EXPORT
#define BRIVO_EXPORT __attribute__((visibility("default")))
#endif

class KelBrivoBrightening;

// The status of one processed frame; allocated by the library, owned and freed
// (BrivoWrapper::BrivoWrapperStatus::destroy) by the caller. Its constructor and
// accessors are functions of the library: callers may declare them out of line.
struct BRIVO_EXPORT BrivoWrapperStatusImpl {
  BrivoWrapperStatusImpl();  // the defaults below

  uint32_t cpuUsed = 1;       // the frame's final stage ran on the ARM cores
  uint32_t valid = 1;         // 0 marks a record that describes an error
  uint8_t success = 0;        // the frame produced output
  uint8_t dspAvailable = 0;   // the DSP path was available to the frame

  uint32_t getCpuUsed();
  uint32_t getValid();
  uint8_t getSuccess();
  uint8_t getDspAvailable();
  void setCpuUsed(uint32_t v);
  void setValid(uint32_t v);
  void setSuccess(uint8_t v);
  void setDspAvailable(uint8_t v);
};

namespace BrivoWrapper {

// Builds an engine for width x height frames and stores it in engine (an engine
// held there before is not destroyed). Logs the settings with tag "bv".
// Settings 8 and 15 are accepted and unused; 10 and 11 are only logged.
BRIVO_EXPORT void createEngine(KelBrivoBrightening*& engine, uint32_t width, uint32_t height,
                               float brightenIntensity, float chromaGainExponent,
                               bool toneEnabled, bool blendEnabled, float logCurveStrength,
                               float ignoredSetting8, float contrastSigmoidWidth,
                               uint32_t ignoredSetting10, uint32_t ignoredSetting11,
                               float toneRampLow, float toneRampHigh, float toneRampExponent,
                               float ignoredSetting15, float blendStrength,
                               float blendCurveStart, bool smoothDownscale,
                               float blendCurveCentre, float blendMapCentre,
                               float blendMapWidth, float quadCurveGain, float curveKnee,
                               bool applyCurveShaping, bool expandVideoRange,
                               float toneBlurRatio, float blendBlurRatio, bool useDsp,
                               bool toneStageFlag, float blendMapScale, float blendMapOffset,
                               bool strongBlend);

// Brightens one frame into the output planes. The second input is mixed in when
// the engine blends; its planes are wrapped in any case (pass the input again
// when there is none). A frame of another size than the engine's is refused:
// the record then has success 0 and no output is written.
BRIVO_EXPORT BrivoWrapperStatusImpl* processFrame(
    KelBrivoBrightening* engine, uint32_t width, uint32_t height, const uint8_t* inputY,
    const uint8_t* inputUV, uint32_t inputStrideY, uint32_t inputStrideUV,
    const uint8_t* secondY, const uint8_t* secondUV, uint32_t secondStrideY,
    uint32_t secondStrideUV, uint8_t* outputY, uint8_t* outputUV, uint32_t outputStrideY,
    uint32_t outputStrideUV);

// Stage times of the last frame in milliseconds. Returns 0 for a null engine
// (outputs untouched), else 1.
BRIVO_EXPORT int getTimings(KelBrivoBrightening* engine, float& otherStagesMs,
                            float& finalSetupMs, float& finalRunMs, float& dspReportedMs);

// Destroys an engine made by createEngine; null is ignored.
BRIVO_EXPORT void destroyEngine(KelBrivoBrightening* engine);

namespace BrivoWrapperStatus {

// Only zero versus non-zero matters to setError.
enum ErrorType : int {
  kErrorNone = 0,
  kErrorFrame = 1,
};

BRIVO_EXPORT void create(BrivoWrapperStatusImpl*& out);
// Hands back given, or a new record when given is null.
BRIVO_EXPORT void createOrAdopt(BrivoWrapperStatusImpl*& out, BrivoWrapperStatusImpl* given);
BRIVO_EXPORT void copy(BrivoWrapperStatusImpl* destination, BrivoWrapperStatusImpl* source);
// Null is ignored.
BRIVO_EXPORT void destroy(BrivoWrapperStatusImpl* record);
BRIVO_EXPORT uint8_t isSuccess(BrivoWrapperStatusImpl* record);
BRIVO_EXPORT uint8_t isDspAvailable(BrivoWrapperStatusImpl* record);
BRIVO_EXPORT bool isCpuUsed(BrivoWrapperStatusImpl* record);
BRIVO_EXPORT bool isValid(BrivoWrapperStatusImpl* record);
// success = 0; valid = 1 for a non-zero e, 0 for zero.
BRIVO_EXPORT void setError(BrivoWrapperStatusImpl* record, ErrorType e);

}  // namespace BrivoWrapperStatus
}  // namespace BrivoWrapper
