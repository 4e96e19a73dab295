// The single-frame brightening engine. Built once for one frame size: its
// constructor plans the pyramid, computes the tables and wires every stage into
// a fixed list of pipelines; per frame it only takes the caller's plane headers
// and runs those pipelines in order on the calling thread.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include <opencv2/core.hpp>

#include "brightening/final_jobs.h"
#include "common/job_pipeline.h"

namespace zr {
class DspSession;
}  // namespace zr

// In the global scope, where the exported BrivoWrapper functions name it.
class KelBrivoBrightening {
 public:
  KelBrivoBrightening(cv::Size size, bool toneEnabled, bool blendEnabled, float brightenIntensity,
                      bool toneStageFlag, float chromaGainExponent, float contrastSigmoidWidth,
                      float blendCurveOffset, bool useDsp, float logCurveStrength,
                      uint32_t ignoredSetting10, uint32_t ignoredSetting11, float toneRampLow,
                      float toneRampHigh, float toneRampExponent, float blendFloor,
                      float blendCurveStart, bool smoothDownscale, float blendMapCentre,
                      float blendMapWidth, float quadCurveGain, float curveKnee,
                      bool applyCurveShaping, bool expandVideoRange, float toneBlurRatio,
                      float blendBlurRatio, float blendMapScale, float blendMapOffset,
                      int blendMapMode);
  ~KelBrivoBrightening();
  KelBrivoBrightening(const KelBrivoBrightening&) = delete;
  KelBrivoBrightening& operator=(const KelBrivoBrightening&) = delete;

  // Brightens one frame of the engine's size into the output planes; returns the
  // stage status word (StageStatus), or kStatusNoOutput, having done nothing, for
  // an engine whose frame has no pixels.
  int32_t process(const cv::Mat& inputY, const cv::Mat& inputUV, const cv::Mat& secondY,
                  const cv::Mat& secondUV, const cv::Mat& outputY, const cv::Mat& outputUV);

  // Milliseconds from the slot before (the frame's start for slot 0) to slot i.
  static float elapsedMs(const zr::FrameTiming& timing, int i);

  cv::Size frameSize() const { return inputY->size(); }
  const zr::FrameTiming& getTiming() const { return timing; }
  int32_t getStatus() const { return status; }
  int32_t getDspMode() const { return dspMode; }
  uint32_t getFrameCount() const { return frameCount; }
  uint32_t getCpuRuns() const { return cpuRuns; }
  uint32_t getDspRuns() const { return dspRuns; }
  float getCpuRunsPer300() const { return cpuRunsPer300; }
  float getDspRunsPer300() const { return dspRunsPer300; }
  size_t pipelineCount() const { return pipelines.size(); }
  const zr::JobPipeline& pipeline(size_t i) const { return *pipelines[i]; }

 private:
  zr::JobPipeline& addPipeline();

  std::vector<std::unique_ptr<zr::JobPipeline>> pipelines;
  zr::SharedMat inputY;
  zr::SharedMat inputUV;
  zr::SharedMat secondY;
  zr::SharedMat secondUV;
  zr::SharedMat outputY;
  zr::SharedMat outputUV;
  uint64_t cpuScratch = 0;
  int32_t status = zr::kStatusCpu;
  int32_t dspMode = -1;  // 1 when the DSP stays in use after construction
  uint32_t frameCount = 0;
  uint32_t cpuRuns = 0;
  uint32_t dspRuns = 0;
  float cpuRunsPer300 = 0.0f;  // final-stage runs per 300 frames since construction
  float dspRunsPer300 = 0.0f;
  zr::FrameTiming timing;
  std::shared_ptr<zr::DspSession> dspSession;
  uint64_t dspContext = 0;
  uint8_t useDsp = 0;
};

namespace zr {
using ::KelBrivoBrightening;
}  // namespace zr
