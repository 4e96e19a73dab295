// The exported brightening interface: adapts the caller's plain arguments to
// KelBrivoBrightening and turns its status word into a record.
#include "brivo_wrapper.h"

#include <locale>
#include <sstream>
#include <string>

#include "brightening/brivo_status.h"
#include "brightening/kel_brivo_brightening.h"
#include "common/plane_wrap.h"
#include "common/version.h"
#include "platform/android_log.h"

namespace {

constexpr char kLogTag[] = "bv";

// Items joined by ",", each in a text stream's default formatting (%g, 6 digits).
class SettingsLine {
 public:
  // The classic locale keeps a decimal point and no digit grouping, whatever global locale the
  // process has set; a decimal comma would be mistaken for a separator.
  SettingsLine() { out.imbue(std::locale::classic()); }
  template <class T>
  SettingsLine& operator<<(const T& item) {
    // The comma goes before every item but the first, so the line has no trailing separator.
    if (!first) out << ',';
    first = false;
    out << item;
    return *this;
  }
  // Overload resolution prefers this non-template for a bool, which is then printed as the number
  // 0 or 1. A uint8_t would take the template and print as a character.
  SettingsLine& operator<<(bool item) { return *this << static_cast<int>(item); }
  // The text is an argument of %s, not the format itself, so a percent sign in it is printed
  // literally.
  void log() const { __android_log_print(zr::platform::kLogError, kLogTag, "%s\n\n", out.str().c_str()); }

 private:
  std::ostringstream out;
  bool first = true;
};

}  // namespace

namespace zr {

// Looks the result up in a table: -2, for example, gives success 1, cpuUsed 1, dspAvailable 0 and
// valid 1. The results in the table are distinct, so at most one row applies although the loop
// runs on after a match.
void setRecordFromResult(BrivoWrapperStatusImpl& record, int32_t result) {
  struct Row {
    int32_t result;
    uint8_t success;
    uint32_t cpuUsed;
    uint8_t dspAvailable;
    uint32_t valid;
  };
  static constexpr Row kRows[] = {
      {-3, 0, 0, 0, 1}, {-2, 1, 1, 0, 1}, {-1, 0, 1, 1, 0}, {0, 1, 0, 1, 1}, {1, 1, 1, 1, 1},
  };
  for (const Row& row : kRows) {
    if (row.result != result) continue;
    record.setSuccess(row.success);
    record.setCpuUsed(row.cpuUsed);
    record.setDspAvailable(row.dspAvailable);
    record.setValid(row.valid);
  }
}

}  // namespace zr

namespace BrivoWrapper {

// Derives two settings, builds the engine and logs the settings in two lines. The caller owns the
// engine and releases it with destroyEngine; a pointer already held in engine is overwritten, not
// freed. Settings 8 and 15 are dropped here, while 10 and 11 are still passed on and logged.
void createEngine(KelBrivoBrightening*& engine, uint32_t width, uint32_t height,
                  float brightenIntensity, float chromaGainExponent, bool toneEnabled,
                  bool blendEnabled, float logCurveStrength, float /*ignoredSetting8*/,
                  float contrastSigmoidWidth, uint32_t ignoredSetting10,
                  uint32_t ignoredSetting11, float toneRampLow, float toneRampHigh,
                  float toneRampExponent, float /*ignoredSetting15*/, float blendStrength,
                  float blendCurveStart, bool smoothDownscale, float blendCurveCentre,
                  float blendMapCentre, float blendMapWidth, float quadCurveGain,
                  float curveKnee, bool applyCurveShaping, bool expandVideoRange,
                  float toneBlurRatio, float blendBlurRatio, bool useDsp, bool toneStageFlag,
                  float blendMapScale, float blendMapOffset, bool strongBlend) {
  // A centre of 1 gives offset 0 and a centre of 0.75 gives 4; lower centres give larger offsets.
  const float blendCurveOffset =
      static_cast<float>((1.0 - static_cast<double>(blendCurveCentre)) * 16.0);
  // A strength of 0 gives a floor of 1 in both modes. At strength 0.5 the floor is 0.6, or 0.51
  // with strongBlend.
  const float blendFloor = 1.0f - (strongBlend ? 0.98f : 0.8f) * blendStrength;

  // The constructor takes the settings in another order than this function does. Neighbouring
  // floats and bools convert silently, so a swapped pair would still compile.
  engine = new KelBrivoBrightening(
      cv::Size(static_cast<int>(width), static_cast<int>(height)), toneEnabled, blendEnabled,
      brightenIntensity, toneStageFlag, chromaGainExponent, contrastSigmoidWidth,
      blendCurveOffset, useDsp, logCurveStrength, ignoredSetting10, ignoredSetting11,
      toneRampLow, toneRampHigh, toneRampExponent, blendFloor, blendCurveStart, smoothDownscale,
      blendMapCentre, blendMapWidth, quadCurveGain, curveKnee, applyCurveShaping,
      expandVideoRange, toneBlurRatio, blendBlurRatio, blendMapScale, blendMapOffset,
      /*blendMapMode=*/0);

  (SettingsLine() << zr::kVersionText << engine->getDspMode() << toneEnabled << blendEnabled
                  << logCurveStrength << chromaGainExponent << contrastSigmoidWidth
                  << ignoredSetting10 << ignoredSetting11 << toneRampLow << toneRampHigh
                  << toneRampExponent << brightenIntensity << blendFloor << blendCurveStart
                  << smoothDownscale)
      .log();
  (SettingsLine() << blendCurveOffset << blendMapCentre << blendMapWidth << quadCurveGain
                  << curveKnee << applyCurveShaping << expandVideoRange << toneBlurRatio
                  << blendBlurRatio << useDsp << toneStageFlag << blendMapScale
                  << blendMapOffset)
      .log();
}

// Wraps the caller's planes, runs the engine and returns a new record, which the caller must
// release with BrivoWrapperStatus::destroy. The engine must not be null.
BrivoWrapperStatusImpl* processFrame(KelBrivoBrightening* engine, uint32_t width,
                                     uint32_t height, const uint8_t* inputY,
                                     const uint8_t* inputUV, uint32_t inputStrideY,
                                     uint32_t inputStrideUV, const uint8_t* secondY,
                                     const uint8_t* secondUV, uint32_t secondStrideY,
                                     uint32_t secondStrideUV, uint8_t* outputY,
                                     uint8_t* outputUV, uint32_t outputStrideY,
                                     uint32_t outputStrideUV) {
  auto* record = new BrivoWrapperStatusImpl();
  // The engine's jobs and buffers are sized for its own frame: another size is refused.
  const cv::Size size = engine->frameSize();
  if (width != static_cast<uint32_t>(size.width) || height != static_cast<uint32_t>(size.height)) {
    // The record goes back as constructed, since no engine result exists to fill it from.
    return record;
  }
  using zr::wrapPlane;
  // Chroma is half size in both directions, rounded down: 1081 luma rows have 540 chroma rows. A
  // CV_8UC2 element is a pair of bytes, so the columns count pairs.
  const uint32_t chromaRows = height >> 1, chromaCols = width >> 1;
  const cv::Mat inY = wrapPlane(height, width, CV_8UC1, inputY, inputStrideY);
  const cv::Mat inUV = wrapPlane(chromaRows, chromaCols, CV_8UC2, inputUV, inputStrideUV);
  const cv::Mat secY = wrapPlane(height, width, CV_8UC1, secondY, secondStrideY);
  const cv::Mat secUV = wrapPlane(chromaRows, chromaCols, CV_8UC2, secondUV, secondStrideUV);
  // Here const covers only the Mat header; the pixels behind it can still be written.
  const cv::Mat outY = wrapPlane(height, width, CV_8UC1, outputY, outputStrideY);
  const cv::Mat outUV = wrapPlane(chromaRows, chromaCols, CV_8UC2, outputUV, outputStrideUV);
  zr::setRecordFromResult(*record, engine->process(inY, inUV, secY, secUV, outY, outUV));
  return record;
}

// Returns 0 for a null engine and leaves the four outputs untouched; otherwise fills them all and
// returns 1.
int getTimings(KelBrivoBrightening* engine, float& otherStagesMs, float& finalSetupMs,
               float& finalRunMs, float& dspReportedMs) {
  if (!engine) return 0;
  const zr::FrameTiming& timing = engine->getTiming();
  const auto ms = [&](int i) { return KelBrivoBrightening::elapsedMs(timing, i); };
  otherStagesMs = zr::outsideFinalStageMs(timing);
  finalSetupMs = ms(1);
  finalRunMs = ms(2);
  // The reported time is divided by 1000, so 2500 becomes 2.5.
  dspReportedMs = static_cast<float>(static_cast<float>(timing.dspReportedTime) / 1000.0);
  return 1;
}

// Deleting a null pointer does nothing, so a null engine is allowed.
void destroyEngine(KelBrivoBrightening* engine) { delete engine; }

namespace BrivoWrapperStatus {

void create(BrivoWrapperStatusImpl*& out) { out = new BrivoWrapperStatusImpl(); }

// A given record is taken over, not copied: out and given then point to the same object, which
// must be destroyed only once.
void createOrAdopt(BrivoWrapperStatusImpl*& out, BrivoWrapperStatusImpl* given) {
  out = given ? given : new BrivoWrapperStatusImpl();
}

// Overwrites an existing record, so both pointers must be non-null and each record keeps its own
// lifetime.
void copy(BrivoWrapperStatusImpl* destination, BrivoWrapperStatusImpl* source) {
  *destination = *source;
}

void destroy(BrivoWrapperStatusImpl* record) { delete record; }

uint8_t isSuccess(BrivoWrapperStatusImpl* record) { return record->getSuccess(); }

uint8_t isDspAvailable(BrivoWrapperStatusImpl* record) { return record->getDspAvailable(); }

// Any non-zero value counts as true, unlike isSuccess and isDspAvailable, which return the stored
// byte unchanged.
bool isCpuUsed(BrivoWrapperStatusImpl* record) { return record->getCpuUsed() != 0; }

bool isValid(BrivoWrapperStatusImpl* record) { return record->getValid() != 0; }

// Success is cleared even for kErrorNone, where valid becomes 0; any other error sets valid to 1.
// The cpuUsed and dspAvailable fields are not touched.
void setError(BrivoWrapperStatusImpl* record, ErrorType e) {
  record->setValid(e != kErrorNone ? 1 : 0);
  record->setSuccess(0);
}

}  // namespace BrivoWrapperStatus
}  // namespace BrivoWrapper
