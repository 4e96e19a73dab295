// The engine's final stage: one job writes the output frame, on the DSP or on
// the ARM cores (ToneBlendJob, ToneJob, BlendJob), or copies the input when
// neither branch is on (CopyOutputJob).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include <opencv2/core.hpp>

#include "brightening/tone_tables.h"
#include "brightening/job_output.h"
#include "common/job_pipeline.h"
#include "common/segment_curve.h"

namespace zr {

// The engine's per-frame tick stamps (cv::getTickCount). Slots 0-2 are written by
// the DSP-capable final jobs (stage start, after the DSP-or-ARM decision, stage
// end), slot 3 by the engine at the end of the frame.
struct FrameTiming {
  int64_t startTick = 0;
  std::vector<int64_t> stamps = std::vector<int64_t>(4, 0);
  // The DSP stage's result word; 0 unless the frame ran on the DSP.
  uint32_t dspReportedTime = 0;
};

void resetTiming(FrameTiming& timing);

// A tick count in milliseconds, rounded to float once.
float ticksToMs(int64_t ticks);
// The frame's time before and after its final stage. Summed in ticks: on a frame
// without final stamps the two parts are the start and end ticks since boot,
// too large for float.
float outsideFinalStageMs(const FrameTiming& timing);

// The engine's stage status word.
enum StageStatus : int32_t {
  kStatusDsp = 0,             // the final stage ran on the DSP
  kStatusCpu = 1,             // ARM path (set at construction, or the probe's other answers)
  kStatusDspUnavailable = -2, // DSP not set up, probe answered 104, or not consulted
  kStatusDspFailed = -3,      // the DSP stage call failed
  kStatusNoOutput = -4,       // nothing written: no ARM scratch, or a frame without pixels
};

// The probe's answer for a DSP that cannot take the stage now.
constexpr int kProbeUnavailable = 104;

// What the three DSP-capable final jobs share: where the stage may run and the
// engine's status word, counters and timing they report to.
struct FinalStageLinks {
  uint64_t cpuScratch;
  int32_t* status;
  uint32_t* cpuRuns;
  uint32_t* dspRuns;
  FrameTiming* timing;
  uint8_t useDsp;
  uint64_t dspContext;

  void stamp(int slot) const;
  // The per-frame selection for a frame of the given luma height: asks the DSP's
  // probe (when the DSP is in use), then runs dsp(int32_t* result) -> transport
  // result, or cpu(FrameRows) -> 1 when it wrote the rows; after a successful DSP
  // stage, cpu finishes the last row of an odd height (an even one needs nothing).
  template <class Dsp, class Cpu>
  void run(uint32_t height, Dsp dsp, Cpu cpu) const;
};

// The four tone tables in the order every final stage takes them.
struct ToneTableSet {
  SharedTable toneCurve;
  SharedTable logCurve;
  SharedTable chromaGain;
  SharedTable toneRamp;
};

// Tone and blend. Its first frame is toned only, row band by row band, without the DSP.
class ToneBlendJob : public PipelineJob {
 public:
  ToneBlendJob(const SharedMat& inputY, const SharedMat& inputUV, const ToneTableSet& tables,
               const cv::Mat& toneMap, const SharedMat& secondY, const SharedMat& secondUV,
               const cv::Mat& blendWeights, const SharedMat& outputY, const SharedMat& outputUV,
               const FinalStageLinks& links, uint8_t toneStageFlag);
  void process(int item) override;
  void onFinished() override;
  void reset() override;

 private:
  SharedMat inputY, inputUV;
  ToneTableSet tables;
  cv::Mat toneMap;
  SharedMat secondY, secondUV;
  cv::Mat blendWeights;
  SharedMat outputY, outputUV;
  std::vector<uint8_t> curveFamily;
  uint8_t bases[2][kSegments];  // chromaGainTable, toneRampTable
  int8_t slopes[2][kSegments];
  cv::Mat weightRow;
  cv::Mat gainRow;
  uint8_t rowMode = 1;
  FinalStageLinks links;
  uint8_t toneStageFlag;
};

class ToneJob : public PipelineJob {
 public:
  ToneJob(const SharedMat& inputY, const SharedMat& inputUV, const ToneTableSet& tables,
          const cv::Mat& toneMap, const SharedMat& outputY, const SharedMat& outputUV,
          const FinalStageLinks& links, uint8_t toneStageFlag);
  void process(int) override {}
  void onFinished() override;

 private:
  SharedMat inputY, inputUV;
  ToneTableSet tables;
  cv::Mat toneMap;
  SharedMat outputY, outputUV;
  FinalStageLinks links;
  uint8_t toneStageFlag;
};

// Blend only. Its first frame is the input copied.
class BlendJob : public PipelineJob {
 public:
  BlendJob(const SharedMat& inputY, const SharedMat& inputUV, const SharedMat& secondY,
           const SharedMat& secondUV, const cv::Mat& blendWeights, const SharedMat& outputY,
           const SharedMat& outputUV, const FinalStageLinks& links);
  void process(int) override {}
  void onFinished() override;

 private:
  SharedMat inputY, inputUV, secondY, secondUV;
  cv::Mat blendWeights;
  SharedMat outputY, outputUV;
  uint8_t firstRun = 1;
  FinalStageLinks links;
};

class CopyOutputJob : public PipelineJob {
 public:
  CopyOutputJob(const SharedMat& inputY, const SharedMat& inputUV, const SharedMat& outputY,
                const SharedMat& outputUV);
  void process(int) override {}
  void onFinished() override;

 private:
  SharedMat inputY, inputUV, outputY, outputUV;
};

}  // namespace zr
