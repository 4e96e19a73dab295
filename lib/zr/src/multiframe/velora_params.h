// The multi-frame feature's tuning parameters: five groups with their defaults,
// their printed dumps, and the one process-wide block behind velora_init and
// velora_configure.
#pragma once

#include <cstdint>
#include <mutex>

namespace zr {

// Set 1: local tone mapping; all three go to the brightening engine.
struct VeloraLTMParams {
  uint8_t toneEnabled = 1;
  float contrastSigmoidWidth = 0.375f;
  float brIntensity = 0.5f;
};

// Set 3: tiled contrast-limited equalisation of the output luma.
struct VeloraClaheParams {
  uint8_t enabled = 0;
  uint32_t tileCount = 4;  // tiles per row and per column
  float clipLimit = 0.5f;  // the step also needs at least 0.01
};

// Set 7: sharpening of the output luma.
struct VeloraSharpenParams {
  uint8_t enabled = 0;
  float amount = 0.5f;  // the step also needs at least 0.01
};

// Set 2: the mismatch maps.
struct VeloraDenoiseParams {
  float diffCentre = 15.0f;  // grey-level difference at the centre of the logistic
  float diffWidth = 2.0f;
  float ignoredValue = 0.009f;  // printed only
  float noiseWindowScale = 0.003f;  // curved frames: larger side x this x quarter noise
  float mismatchWindowDivisor = 25.0f;  // raw map: larger side / this
  uint8_t mismatchThreshold = 1;
  float maskWindowScale = 0.01f;  // thresholded map: larger side x this
  uint8_t matchMeans = 1;
  uint8_t useBuiltInCurve = 1;
  float neighbourDiffScale = 1.3f;  // the frames next to the reference
};

// Set 8: the domain-transform filter. Spatial sigmas are fractions of the
// larger side; smoothingIntensity scales all six and gates the step.
struct VeloraDTFParams {
  float lumaSpatialSigma = 0.006f;
  float lumaRangeSigma = 6.0f;
  float chromaSpatialSigma = 0.002f;
  float chromaRangeSigma = 6.0f;
  float guideSpatialSigma = 0.004f;
  float guideRangeSigma = 8.0f;
  float smoothingIntensity = 0.5f;
};

// A default-constructed block holds the defaults.
struct VeloraSettings {
  VeloraLTMParams ltm;
  VeloraClaheParams clahe;
  VeloraSharpenParams sharpen;
  VeloraDenoiseParams denoise;
  VeloraDTFParams dtf;
};

// The listings printed by velora_init, one line per group.
void dumpLtmClaheSharpenParams(const VeloraSettings& settings);
void dumpDenoiseParams(const VeloraDenoiseParams& params);
void dumpDtfParams(const VeloraDTFParams& params);

// A parameter block that is filled once and then configured. Every access takes
// the lock, so configuring while a burst is being processed is safe: a burst
// works on the copy it took at its start.
class VeloraParamStore {
 public:
  // The first call fills the defaults and prints the version and the groups;
  // any call returns only once that is done. Later calls do nothing.
  void init();
  // Stores the two intensities, NaN included. Before init they are
  // overwritten by its defaults.
  void configure(float brIntensity, float smoothingIntensity);
  // The block as it is now; false (and out untouched) before init.
  bool snapshot(VeloraSettings& out) const;

 private:
  std::once_flag initOnce;
  mutable std::mutex mutex;
  VeloraSettings block;
  bool initialised = false;
};

// The one block of the process.
VeloraParamStore& veloraParams();

}  // namespace zr
