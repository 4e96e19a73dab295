/*
 * Holds the feature's settings in one process-wide block behind a mutex and prints them as text
 * lines. Initialisation fills the block with defaults and prints every group once; configuring
 * then replaces two intensities, and each burst takes a snapshot to work on. Reading before
 * initialisation is refused, so the caller keeps its own defaults.
 */
#include "multiframe/velora_params.h"

#include <cstdio>
#include <string>
#include <type_traits>

#include "velora.h"
#include "zr_common.h"

namespace zr {
namespace {

void appendValue(std::string& line, float v) {
  // The longest finite float needs 47 characters here: a sign, 39 digits, the point and 6
  // decimals.
  char text[64];
  std::snprintf(text, sizeof text, "%f", static_cast<double>(v));
  line += text;
}

template <class T, class = std::enable_if_t<std::is_integral_v<T>>>
void appendValue(std::string& line, T v) {
  // The cast makes a uint8_t flag print as a number; a uint32_t above INT_MAX would come out
  // negative.
  line += std::to_string(static_cast<int>(v));
}

// "name - v1,v2,...": integers as %d, floats as %f; the line goes out in one
// write so that it is not split by other output.
template <class... Values>
void printParamSet(const char* name, const char* ending, const Values&... values) {
  std::string line = std::string(name) + " - ";
  // Empty before the first value and a comma from then on, so the default set 3 reads "set3:
  // VeloraClaheParams - 0,4,0.500000".
  const char* separator = "";
  ((line += separator, appendValue(line, values), separator = ","), ...);
  line += ending;
  std::fputs(line.c_str(), stdout);
}

}  // namespace

void dumpLtmClaheSharpenParams(const VeloraSettings& s) {
  printParamSet("set1: VeloraLTMParams", "\n", s.ltm.toneEnabled, s.ltm.contrastSigmoidWidth,
                s.ltm.brIntensity);
  printParamSet("set3: VeloraClaheParams", "\n", s.clahe.enabled, s.clahe.tileCount,
                s.clahe.clipLimit);
  printParamSet("set7: VeloraSharpenParams", "\n", s.sharpen.enabled, s.sharpen.amount);
}

void dumpDenoiseParams(const VeloraDenoiseParams& p) {
  printParamSet("set2: VeloraDenoiseParams", "\n", p.diffCentre, p.diffWidth, p.ignoredValue,
                p.noiseWindowScale, p.mismatchWindowDivisor, p.mismatchThreshold,
                p.maskWindowScale, p.matchMeans, p.useBuiltInCurve, p.neighbourDiffScale);
}

void dumpDtfParams(const VeloraDTFParams& p) {
  printParamSet("set8: VeloraDTFParams", "\n\n", p.smoothingIntensity, p.lumaSpatialSigma,
                p.lumaRangeSigma, p.chromaSpatialSigma, p.chromaRangeSigma, p.guideSpatialSigma,
                p.guideRangeSigma);
}

void VeloraParamStore::init() {
  // call_once rather than a flag: a concurrent caller must not return before
  // the block is complete.
  std::call_once(initOnce, [this] {
    // The listings print from this local copy after the lock is released, so a concurrent
    // configure neither waits for the output nor alters it.
    const VeloraSettings defaults;
    {
      std::lock_guard<std::mutex> lock(mutex);
      block = defaults;
      initialised = true;
    }
    std::printf("Velora Version : %s\n\n", zrcommon_getVersion());
    dumpLtmClaheSharpenParams(defaults);
    dumpDenoiseParams(defaults.denoise);
    dumpDtfParams(defaults.dtf);
    std::fflush(stdout);
  });
}

void VeloraParamStore::configure(float brIntensity, float smoothingIntensity) {
  // One lock spans both writes, so a snapshot cannot pair a new intensity with an old one.
  std::lock_guard<std::mutex> lock(mutex);
  block.ltm.brIntensity = brIntensity;
  block.dtf.smoothingIntensity = smoothingIntensity;
}

bool VeloraParamStore::snapshot(VeloraSettings& out) const {
  std::lock_guard<std::mutex> lock(mutex);
  if (!initialised) return false;
  out = block;
  return true;
}

VeloraParamStore& veloraParams() {
  static VeloraParamStore store;
  return store;
}

}  // namespace zr

// Two of these values repeat the 0.5 defaults of VeloraLTMParams and VeloraDTFParams; a change
// there does not carry over to here.
kavo::VeloraTunableParams::VeloraTunableParams()
    : brIntensity(0.5f), brColor(0.6f), smoothingIntensity(0.5f) {}
