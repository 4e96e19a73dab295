/*
 * Builds the brightening engine's job pipelines once in the constructor and runs them in that
 * order for each accepted frame. A pyramid of reduced luma levels feeds a tone map and a map of
 * blend weights, both are brought up to level 0, and a single final job applies them to the
 * full-size planes. The jobs share the engine's frame Mats by pointer, so process just assigns the
 * caller's headers to them before running the pipelines. Status, run counters and timing are
 * members that the final job updates through pointers.
 */
#include "brightening/kel_brivo_brightening.h"

#include <cstdio>

#include "brightening/blur_jobs.h"
#include "brightening/cpu_final.h"
#include "brightening/pyramid_plan.h"
#include "brightening/resample_jobs.h"
#include "brightening/tone_tables.h"
#include "brightening/weight_jobs.h"
#include "dsp/brivo_hexagon.h"

using namespace zr;

namespace {

// Must agree with the final stage, which reads one map byte per 8 x 8 luma block at level 0.
constexpr uint32_t kDecimationFactor = 8;
// The weights of this kernel and of the next one add up to 256.
constexpr uint8_t kChangeKernel[5] = {16, 64, 96, 64, 16};
constexpr uint8_t kSmoothKernel[3] = {64, 128, 64};
// process divides by a literal 300 to get its averages, so the two values must change together.
constexpr uint32_t kAverageFrames = 300;

// Upscale2xJobs on map from level `from` up to level `to` (finer), one per level.
void appendUpscales(JobPipeline& pipeline, cv::Mat& map, const std::vector<cv::Mat>& levels,
                    uint32_t from, uint32_t to) {
  // The test compares before the decrement, so from 3 to 1 appends jobs for levels 2 and 1, and
  // equal levels append none. map is both source and output, so each job continues from the result
  // of the one before.
  for (uint32_t i = from; i-- > to;) pipeline.appendOwned<Upscale2xJob>(map, levels[i].size(), map);
}

}  // namespace

// The unique_ptr keeps a returned reference valid when the vector grows with later calls. The
// order of the calls is the order in which the pipelines run.
JobPipeline& KelBrivoBrightening::addPipeline() {
  pipelines.push_back(std::make_unique<JobPipeline>());
  return *pipelines.back();
}

KelBrivoBrightening::KelBrivoBrightening(
    cv::Size size, bool toneEnabled, bool blendEnabled, float brightenIntensity,
    bool toneStageFlag, float chromaGainExponent, float contrastSigmoidWidth,
    float blendCurveOffset, bool useDsp, float logCurveStrength, uint32_t /*ignoredSetting10*/,
    uint32_t /*ignoredSetting11*/, float toneRampLow, float toneRampHigh, float toneRampExponent,
    float blendFloor, float blendCurveStart, bool smoothDownscale, float blendMapCentre,
    float blendMapWidth, float quadCurveGain, float curveKnee, bool applyCurveShaping,
    bool expandVideoRange, float toneBlurRatio, float blendBlurRatio, float blendMapScale,
    float blendMapOffset, int blendMapMode) {
  // The frame buffers only give the jobs the frame's shapes; the first frame's
  // headers replace them.
  const cv::Size chroma((size.width + 1) >> 1, (size.height + 1) >> 1);
  // The jobs hold these same Mat objects, so later code must assign to the Mats and not replace
  // the pointers. An odd width rounds up for chroma: 1921 gives 961.
  inputY = std::make_shared<cv::Mat>(size, CV_8UC1);
  inputUV = std::make_shared<cv::Mat>(chroma, CV_8UC2);
  secondY = std::make_shared<cv::Mat>(size, CV_8UC1);
  secondUV = std::make_shared<cv::Mat>(chroma, CV_8UC2);
  outputY = std::make_shared<cv::Mat>(size, CV_8UC1);
  outputUV = std::make_shared<cv::Mat>(chroma, CV_8UC2);

  // The result is not checked here: with a zero handle the ARM stage functions write nothing and
  // the frame reports kStatusNoOutput.
  createCpuScratch(size.width, size.height, cpuScratch);

  status = kStatusCpu;
  this->useDsp = useDsp;
  if (useDsp) {
    dspSession = std::make_shared<DspSession>();
    // The context is opened only on a ready session. Any failure clears the member useDsp, which
    // also keeps the destructor from closing a context that was not opened.
    if (!dspSession->isReady() || brivo_hexagon_open(size.width, size.height, dspContext) != 0) {
      this->useDsp = 0;
      status = kStatusDspUnavailable;
    }
  }
  dspMode = this->useDsp ? 1 : -1;

  // Pyramid.
  const PyramidPlan plan =
      planPyramid(size, toneEnabled || blendEnabled, toneBlurRatio, blendBlurRatio);
  // Starts as empty Mats that the pyramid jobs below give their shapes. appendUpscales reads those
  // sizes, so the pyramid has to be built first.
  std::vector<cv::Mat> levels(plan.levels.size());
  if (!levels.empty()) {
    JobPipeline& pyramid = addPipeline();
    if (smoothDownscale) {
      pyramid.appendOwned<DecimateAverageJob>(inputY, levels[0]);
    } else {
      pyramid.appendOwned<DecimateJob>(inputY, kDecimationFactor, levels[0]);
    }
    for (size_t i = 1; i < levels.size(); ++i) pyramid.appendOwned<HalveJob>(levels[i - 1], levels[i]);
  }
  const uint32_t k = plan.k;

  // Tone map: the blurred level j, brought up to level k.
  cv::Mat toneMap;
  if (toneEnabled) {
    // The blur runs on the small level j, and the upscales after it bring the result to level k,
    // where the weights are computed.
    addPipeline().appendOwned<GaussianBlurJob>(levels[plan.j], plan.toneSigma, toneMap);
    appendUpscales(addPipeline(), toneMap, levels, plan.j, k);
  }

  // Zero-filled; computed only for the tone branch.
  ToneTableSet tables{std::make_shared<ByteTable>(), std::make_shared<ByteTable>(),
                      std::make_shared<ByteTable>(), std::make_shared<ByteTable>()};
  if (toneEnabled) {
    // The braces fill the settings by position, so their order must follow the struct's fields.
    const ToneTables computed = computeToneTables(
        {brightenIntensity, quadCurveGain, curveKnee, applyCurveShaping, expandVideoRange,
         toneRampLow, toneRampHigh, toneRampExponent, logCurveStrength, contrastSigmoidWidth,
         chromaGainExponent});
    *tables.toneCurve = computed.toneCurve;
    *tables.logCurve = computed.logCurve;
    *tables.chromaGain = computed.chromaGain;
    *tables.toneRamp = computed.toneRamp;
  }

  // Blend branch: the blend map and the weights at level k, brought up to level 0.
  cv::Mat blendWeights;
  if (blendEnabled) {
    cv::Mat blendMap;
    if (blendMapMode == 1) {
      const cv::Mat blendMapTable =
          computeBlendMapTable(blendMapCentre, blendMapWidth, blendMapScale, blendMapOffset);
      // In mode 1 the map is recomputed from level m for each frame. Other modes use a constant
      // map of 255 and need no job.
      addPipeline().appendOwned<CurveBlurJob>(levels[plan.m], blendMapTable, plan.blendSigma,
                                              blendMap);
      appendUpscales(addPipeline(), blendMap, levels, plan.m, k);
    } else {
      blendMap = cv::Mat(levels[k].size(), CV_8UC1, cv::Scalar(255));
    }

    const cv::Mat blendCurveTable =
        computeBlendCurveTable(blendCurveOffset, blendCurveStart, blendFloor);
    JobPipeline& weights = addPipeline();
    // A header on the pixels of levels[k], which the weight job reads directly when tone is off.
    // With tone on it becomes ToneMixJob's output, so the weights follow the mixed image instead.
    cv::Mat mixedLevel = levels[k];
    if (toneEnabled) {
      weights.appendOwned<ToneMixJob>(levels[k], tables.toneCurve, tables.logCurve,
                                      tables.toneRamp, toneMap, mixedLevel);
    }
    weights.appendOwned<TemporalWeightJob>(mixedLevel, kChangeKernel, blendCurveTable, blendMap,
                                           blendWeights);
    // Smoothing comes after the temporal step and before the upscales, so it works on the small
    // level k.
    weights.appendOwned<SmoothInPlaceJob>(blendWeights, kSmoothKernel);
    appendUpscales(addPipeline(), blendWeights, levels, k, 0);
  }

  // Tone map to level 0; built whatever the branches (without tone it has no source).
  appendUpscales(addPipeline(), toneMap, levels, k, 0);

  // The pointers refer to members, so the engine must stay at its address while the jobs exist.
  // The scratch handle, useDsp and the context are copied, so they must be settled before this
  // line.
  const FinalStageLinks links{cpuScratch, &status, &cpuRuns, &dspRuns,
                              &timing,    this->useDsp, dspContext};
  JobPipeline& last = addPipeline();
  if (toneEnabled && blendEnabled) {
    last.appendOwned<ToneBlendJob>(inputY, inputUV, tables, toneMap, secondY, secondUV,
                                    blendWeights, outputY, outputUV, links, toneStageFlag);
  } else if (toneEnabled) {
    last.appendOwned<ToneJob>(inputY, inputUV, tables, toneMap, outputY, outputUV, links,
                               toneStageFlag);
  } else if (blendEnabled) {
    last.appendOwned<BlendJob>(inputY, inputUV, secondY, secondUV, blendWeights, outputY,
                                outputUV, links);
  } else {
    last.appendOwned<CopyOutputJob>(inputY, inputUV, outputY, outputUV);
  }
}

// The DSP context is closed while dspSession still exists, and the session is released afterwards.
KelBrivoBrightening::~KelBrivoBrightening() {
  destroyCpuScratch(cpuScratch);
  if (useDsp) brivo_hexagon_close(dspContext);
  // Prints the averages last refreshed in process, so a run of fewer than 300 frames prints their
  // initial values.
  std::printf("\n%.2f, %.2f\n", static_cast<double>(cpuRunsPer300),
              static_cast<double>(dspRunsPer300));
  std::fflush(stdout);
  dspSession.reset();
  timing.stamps = {};
  outputUV.reset();
  outputY.reset();
  secondUV.reset();
  secondY.reset();
  inputUV.reset();
  inputY.reset();
  while (!pipelines.empty()) pipelines.pop_back();
}

// Assigning a Mat copies its header and not its pixels, so the final job writes straight into the
// caller's output buffers when they already have the right shape.
int32_t KelBrivoBrightening::process(const cv::Mat& inY, const cv::Mat& inUV,
                                     const cv::Mat& secY, const cv::Mat& secUV,
                                     const cv::Mat& outY, const cv::Mat& outUV) {
  // Nothing to brighten, and the jobs' zero-sized levels cannot run: the frame is
  // refused before anything is touched, as one of another size is.
  if (frameSize().area() == 0) return kStatusNoOutput;
  resetTiming(timing);
  // The first frame keeps the status set at construction. Later frames start from
  // kStatusDspUnavailable, and with the DSP off a successful ARM frame still returns it, so that
  // value does not mean a missing output.
  if (frameCount != 0) status = kStatusDspUnavailable;
  ++frameCount;
  *inputY = inY;
  *inputUV = inUV;
  *secondY = secY;
  *secondUV = secUV;
  *outputY = outY;
  *outputUV = outUV;
  for (const auto& p : pipelines) p->runSequential();
  if (frameCount % kAverageFrames == 0) {
    // The average covers all frames so far, not the last 300: at frame 600 n is 2, so 450 ARM runs
    // give 225.
    const float n = static_cast<float>(frameCount) / 300.0f;
    cpuRunsPer300 = cpuRunsPer300 + (static_cast<float>(cpuRuns) / n - cpuRunsPer300);
    dspRunsPer300 = dspRunsPer300 + (static_cast<float>(dspRuns) / n - dspRunsPer300);
  }
  // Stamped after all pipelines, so slot 2 to slot 3 is the time left after the final stage.
  timing.stamps[3] = cv::getTickCount();
  return status;
}

// Index 0 measures from the start tick, the others from the slot before, so i = 2 gives the final
// stage's own time. i must be 0 to 3, and after a copied frame the differences are not durations,
// because slots 0 to 2 are 0.
float KelBrivoBrightening::elapsedMs(const FrameTiming& timing, int i) {
  const int64_t previous = i > 0 ? timing.stamps[i - 1] : timing.startTick;
  return ticksToMs(timing.stamps[i] - previous);
}
