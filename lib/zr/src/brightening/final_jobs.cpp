/*
 * Writes the output frame at the end of a brightening frame, through jobs whose work sits mostly
 * in onFinished. There each job wraps its images as planes and gives FinalStageLinks::run two
 * callables, one for the DSP and one for the ARM cores; run picks one and reports through the
 * status, counters and timing the links point to. The first frame differs in two jobs:
 * ToneBlendJob needs reset, then process for each band, then onFinished, while BlendJob copies its
 * input. CopyOutputJob has no links and reports nothing.
 */
#include "brightening/final_jobs.h"

#include <algorithm>

#include "brightening/cpu_final.h"
#include "dsp/brivo_hexagon.h"

namespace zr {

namespace {

// How the stage functions take one image: its pixels, its length in bytes (for the
// DSP transport) and its row stride.
struct Plane {
  // Borrows the pixels without holding a reference, so the Mat must outlive the plane. The length
  // counts row padding: a step of 2048 with 1080 rows gives 2211840 bytes, whatever the visible
  // width.
  explicit Plane(const cv::Mat& m)
      : data(m.data),
        length(static_cast<uint32_t>(m.step[0] * m.rows)),
        stride(static_cast<uint32_t>(m.step[0])) {}
  uint8_t* data;
  uint32_t length;
  uint32_t stride;
};

constexpr uint32_t kTableLength = 256;

// The tone jobs write their outputs in place of empty or missing frame planes.
void ensurePlane(SharedMat& plane, cv::Size size, int type) {
  // The new Mat is reachable only through the pointer passed in; the constructors pass their own
  // member, so a caller's null pointer stays null.
  if (!plane) plane = std::make_shared<cv::Mat>();
  // An empty Mat is allocated in place, which its other holders see too. One that has pixels is
  // kept, whatever its size or type.
  if (plane->empty()) plane->create(size, type);
}

}  // namespace

void resetTiming(FrameTiming& timing) {
  timing.startTick = cv::getTickCount();
  std::fill(timing.stamps.begin(), timing.stamps.end(), 0);
  timing.dspReportedTime = 0;
}

float ticksToMs(int64_t ticks) {
  return static_cast<float>(static_cast<double>(ticks) * 1000.0 / cv::getTickFrequency());
}

float outsideFinalStageMs(const FrameTiming& timing) {
  const std::vector<int64_t>& s = timing.stamps;
  // With slots 0 to 2 still zero the sum is the whole frame: start 1000 and end 1500 give (0 -
  // 1000) + (1500 - 0) = 500 ticks.
  return ticksToMs((s[0] - timing.startTick) + (s[3] - s[2]));
}

void FinalStageLinks::stamp(int slot) const { timing->stamps[slot] = cv::getTickCount(); }

// The template body lives in this source file, so a job in another one could not instantiate it
// from the header alone.
template <class Dsp, class Cpu>
void FinalStageLinks::run(uint32_t height, Dsp dsp, Cpu cpu) const {
  stamp(0);
  bool onDsp = false;
  // With the DSP not in use the status keeps its earlier value, unless the ARM function below
  // returns 0.
  if (useDsp) {
    const int answer = brivo_hexagon_probe();
    if (answer == 0) {
      *status = kStatusDsp;
      onDsp = true;
    } else {
      *status = answer == kProbeUnavailable ? kStatusDspUnavailable : kStatusCpu;
    }
  }
  stamp(1);
  if (onDsp) {
    int32_t result = 0;  // written by a successful call only
    // A failed call changes the status but does not start the ARM path for this frame, and dspRuns
    // counts it as well.
    if (dsp(&result) != 0) {
      *status = kStatusDspFailed;
    } else if (height % 2 != 0) {
      // For a height of 1081 this is luma row 1080, in block 135; chroma has no row left to do.
      cpu(FrameRows::kOddLastRow);  // the DSP side leaves an odd height's last luma row
    }
    timing->dspReportedTime = static_cast<uint32_t>(result);
    ++*dspRuns;
  } else {
    // Without scratch the ARM functions write nothing: the frame has no output.
    if (cpu(FrameRows::kAll) == 0) *status = kStatusNoOutput;
    ++*cpuRuns;
  }
  stamp(2);
}

// The toneMap and blendWeights members are Mat headers sharing the caller's pixels, so later
// frames' values must be written into the same buffers. The single weight and gain rows are reused
// by every band, so process calls on one job must not overlap.
ToneBlendJob::ToneBlendJob(const SharedMat& inputY, const SharedMat& inputUV,
                           const ToneTableSet& tables, const cv::Mat& toneMap,
                           const SharedMat& secondY, const SharedMat& secondUV,
                           const cv::Mat& blendWeights, const SharedMat& outputY,
                           const SharedMat& outputUV, const FinalStageLinks& links,
                           uint8_t toneStageFlag)
    : PipelineJob(toneMap.rows, 1, nullptr, 0),
      inputY(inputY),
      inputUV(inputUV),
      tables(tables),
      toneMap(toneMap),
      secondY(secondY),
      secondUV(secondUV),
      blendWeights(blendWeights),
      outputY(outputY),
      outputUV(outputUV),
      curveFamily(kCurveFamilyBytes),
      weightRow(1, toneMap.cols, CV_8UC1),
      gainRow(1, toneMap.cols, CV_8UC1),
      links(links),
      toneStageFlag(toneStageFlag) {
  // The parameters hide the members of the same name; this-> selects the job's own pointers, which
  // may be changed.
  ensurePlane(this->outputY, inputY->size(), CV_8UC1);
  ensurePlane(this->outputUV, inputUV->size(), CV_8UC2);
}

// Prepares what process reads: index 0 of bases and slopes is the chroma gain curve, index 1 the
// tone ramp. The frame is counted here because it does not pass through run.
void ToneBlendJob::reset() {
  if (!rowMode) return;
  buildCurveFamily(tables.toneCurve->data(), tables.logCurve->data(), curveFamily.data());
  buildSegmentCurve(tables.chromaGain->data(), bases[0], slopes[0]);
  buildSegmentCurve(tables.toneRamp->data(), bases[1], slopes[1]);
  ++*links.cpuRuns;
}

// First frame: tone band i (luma rows 8i.., chroma rows 4i..) as toneCpu does with flag 0.
void ToneBlendJob::process(int i) {
  if (!rowMode) return;
  const cv::Mat& inY = *inputY;
  const cv::Mat& inUV = *inputUV;
  // The last band may be short: 1082 luma rows have 541 chroma rows, so band 135 covers luma 1080
  // to 1081 and chroma row 540 alone.
  const int c1 = std::min(4 * i + 4, inUV.rows);
  applySegmentCurve(toneMap.ptr<uint8_t>(i), toneMap.cols, bases[1], slopes[1], weightRow.data);
  // Every luma row of the band, an odd last one too.
  const int y0 = 8 * i, y1 = std::min(8 * i + 8, inY.rows);
  applyCurveFamilyRows(inY.ptr<uint8_t>(y0), inY.cols, static_cast<uint32_t>(inY.step[0]), y1 - y0,
                       weightRow.data, curveFamily.data(), static_cast<uint32_t>(outputY->step[0]),
                       outputY->ptr<uint8_t>(y0));
  // Gains derive from the weights just computed, not from luma pixels, so toning luma first does
  // no harm even in place.
  applySegmentCurve(weightRow.data, toneMap.cols, bases[0], slopes[0], gainRow.data);
  for (int r = 4 * i; r < c1; ++r) {
    // A chroma column is a two-byte pair, hence twice the columns in bytes.
    scaleAroundMidBlockWeight(inUV.ptr<uint8_t>(r), 2 * inUV.cols,
                              reinterpret_cast<const int8_t*>(gainRow.data),
                              outputUV->ptr<uint8_t>(r));
  }
}

void ToneBlendJob::onFinished() {
  // The bands are already written, so the three stamps fall together and the toning time counts as
  // outside the final stage. Clearing rowMode sends later frames through run.
  if (rowMode) {
    links.stamp(0);
    links.stamp(1);
    rowMode = 0;
    links.stamp(2);
    return;
  }
  const Plane iy(*inputY), iuv(*inputUV), tm(toneMap), sy(*secondY), suv(*secondUV),
      bw(blendWeights), oy(*outputY), ouv(*outputUV);
  const uint32_t width = inputY->cols, height = inputY->rows;
  const uint8_t* t1 = tables.toneCurve->data();
  const uint8_t* t2 = tables.logCurve->data();
  const uint8_t* t3 = tables.chromaGain->data();
  const uint8_t* t4 = tables.toneRamp->data();
  links.run(
      height,
      [&](int32_t* result) {
        // The luma output length uses the input's height, whereas the other images pass their own
        // length.
        return brivo_hexagon_toneBlend(
            iy.data, iy.length, iuv.data, iuv.length, width, height, iy.stride, iuv.stride, t1,
            kTableLength, t2, kTableLength, t3, kTableLength, t4, kTableLength, tm.data,
            tm.length, tm.stride, sy.data, sy.length, suv.data, suv.length, sy.stride,
            suv.stride, bw.data, bw.length, bw.stride, oy.data, oy.stride * height, ouv.data,
            ouv.length, oy.stride, ouv.stride, toneStageFlag, result, links.dspContext);
      },
      [&](FrameRows rows) {
        // The ARM function ignores toneStageFlag here; its chroma gains come from the block
        // weights either way.
        return toneBlendCpu(iy.data, iuv.data, width, height, iy.stride, iuv.stride, t1, t2, t3,
                            t4, tm.data, tm.stride, sy.data, suv.data, sy.stride, suv.stride,
                            bw.data, bw.stride, oy.data, ouv.data, oy.stride, ouv.stride,
                            toneStageFlag, links.cpuScratch, rows);
      });
}

ToneJob::ToneJob(const SharedMat& inputY, const SharedMat& inputUV, const ToneTableSet& tables,
                 const cv::Mat& toneMap, const SharedMat& outputY, const SharedMat& outputUV,
                 const FinalStageLinks& links, uint8_t toneStageFlag)
    : PipelineJob(toneMap.rows, 1, nullptr, 0),
      inputY(inputY),
      inputUV(inputUV),
      tables(tables),
      toneMap(toneMap),
      outputY(outputY),
      outputUV(outputUV),
      links(links),
      toneStageFlag(toneStageFlag) {
  ensurePlane(this->outputY, inputY->size(), CV_8UC1);
  ensurePlane(this->outputUV, inputUV->size(), CV_8UC2);
}

// There is no special first frame: each one goes through run.
void ToneJob::onFinished() {
  const Plane iy(*inputY), iuv(*inputUV), tm(toneMap), oy(*outputY), ouv(*outputUV);
  const uint32_t width = inputY->cols, height = inputY->rows;
  const uint8_t* t1 = tables.toneCurve->data();
  const uint8_t* t2 = tables.logCurve->data();
  const uint8_t* t3 = tables.chromaGain->data();
  const uint8_t* t4 = tables.toneRamp->data();
  links.run(
      height,
      [&](int32_t* result) {
        return brivo_hexagon_tone(iy.data, iy.length, iuv.data, iuv.length, width, height,
                                  iy.stride, iuv.stride, t1, kTableLength, t2, kTableLength, t3,
                                  kTableLength, t4, kTableLength, tm.data, tm.length, tm.stride,
                                  oy.data, oy.stride * height, ouv.data, ouv.length, oy.stride,
                                  ouv.stride, toneStageFlag, result, links.dspContext);
      },
      [&](FrameRows rows) {
        // A non-zero flag makes toneCpu take chroma gains per pixel from the input luma instead of
        // per block.
        return toneCpu(iy.data, iuv.data, width, height, iy.stride, iuv.stride, t1, t2, t3, t4,
                       tm.data, tm.stride, oy.data, ouv.data, oy.stride, ouv.stride,
                       toneStageFlag, links.cpuScratch, rows);
      });
}

// Unlike the toning jobs, this one creates no planes, so both output pointers must be non-null.
BlendJob::BlendJob(const SharedMat& inputY, const SharedMat& inputUV, const SharedMat& secondY,
                   const SharedMat& secondUV, const cv::Mat& blendWeights,
                   const SharedMat& outputY, const SharedMat& outputUV,
                   const FinalStageLinks& links)
    : PipelineJob(blendWeights.rows, 1, nullptr, 0),
      inputY(inputY),
      inputUV(inputUV),
      secondY(secondY),
      secondUV(secondUV),
      blendWeights(blendWeights),
      outputY(outputY),
      outputUV(outputUV),
      links(links) {}

void BlendJob::onFinished() {
  if (firstRun) {
    links.stamp(0);
    links.stamp(1);
    // copyTo allocates an output whose size or type differs from the input, so later frames find
    // matching planes. The copy lies between stamps 1 and 2 and counts as final stage time.
    inputY->copyTo(*outputY);
    inputUV->copyTo(*outputUV);
    ++*links.cpuRuns;
    firstRun = 0;
    links.stamp(2);
    return;
  }
  const Plane iy(*inputY), iuv(*inputUV), sy(*secondY), suv(*secondUV), bw(blendWeights),
      oy(*outputY), ouv(*outputUV);
  const uint32_t width = inputY->cols, height = inputY->rows;
  links.run(
      height,
      [&](int32_t* result) {
        return brivo_hexagon_blend(iy.data, iy.length, iuv.data, iuv.length, width, height,
                                   iy.stride, iuv.stride, sy.data, sy.length, suv.data,
                                   suv.length, sy.stride, suv.stride, bw.data, bw.length,
                                   bw.stride, oy.data, oy.stride * height, ouv.data, ouv.length,
                                   oy.stride, ouv.stride, result, links.dspContext);
      },
      [&](FrameRows rows) {
        // blendCpu needs a non-zero scratch handle to run, though it uses none of that memory.
        return blendCpu(iy.data, iuv.data, width, height, iy.stride, iuv.stride, sy.data,
                        suv.data, sy.stride, suv.stride, bw.data, bw.stride, oy.data, ouv.data,
                        oy.stride, ouv.stride, links.cpuScratch, rows);
      });
}

CopyOutputJob::CopyOutputJob(const SharedMat& inputY, const SharedMat& inputUV,
                             const SharedMat& outputY, const SharedMat& outputUV)
    : PipelineJob(1, 1, nullptr, 1),
      inputY(inputY),
      inputUV(inputUV),
      outputY(outputY),
      outputUV(outputUV) {}

// No stamps are set here, so after resetTiming slots 0 to 2 stay zero.
void CopyOutputJob::onFinished() {
  inputY->copyTo(*outputY);
  inputUV->copyTo(*outputUV);
}

}  // namespace zr
