// The stages that turn an aligned burst into one frame: crop to the region all
// frames cover, noise estimates, mismatch maps, weighted merge, noise map,
// brightening, domain-transform filter, CLAHE and sharpening.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include <opencv2/core.hpp>

class KelBrivoBrightening;

namespace zr {

struct VeloraDTFParams;
struct VeloraLTMParams;
struct VeloraSettings;

// The frames of a burst that take part, by their sharpness scores: those that
// reach 0.85 of the best (a NaN score never does), and refIndex, the position
// among them of the first of the sharpest.
struct BurstSelection {
  std::vector<size_t> kept;
  int refIndex = 0;
};
BurstSelection selectBurstFrames(const std::vector<float>& scores);

// Merges the frames (luma, chroma and valid rectangle of each, all frames of
// one size) into the output planes, frame refIndex being the reference, and
// writes the crop: the region of the output that was written. The merge takes
// ten frames, the reference among them; every other stage takes all. Returns 1; 0
// when nothing was written (no frames, lists of unequal length, refIndex out of
// range, or no region that all frames cover), the crop then being empty.
// settings must not be null.
int processVeloraFrames(const std::vector<cv::Mat>& lumas, const std::vector<cv::Mat>& chromas,
                        const std::vector<cv::Rect>& rects, cv::Mat outY, cv::Mat outVU,
                        cv::Rect* crop, const VeloraSettings* settings, int refIndex);

// The region of a frame of the given size that every rectangle covers, fitted
// to the frame's aspect ratio and aligned to even coordinates and sizes; an
// empty rectangle when they share no such region.
cv::Rect computeBurstCrop(const std::vector<cv::Rect>& rects, cv::Size frame);

// Shortens one side of in, keeping it centred, so that width / height comes
// close to ratio. A rectangle without area, or a ratio that is not a positive
// finite number, is left as it is.
void fitRectToAspect(cv::Rect& out, const cv::Rect& in, float ratio);

// Moves an odd x or y one pixel inwards and makes width and height even.
void alignRectToEven(cv::Rect& out, const cv::Rect& in);

// How a noise level is read from a histogram of absolute frame differences:
// the partial second moment up to the quantile, scaled.
struct NoiseQuantile {
  float level;
  float scale;
};
constexpr NoiseQuantile kPreMergeNoise{0.5f, 16.1f};  // frames against the first frame
constexpr NoiseQuantile kResidualNoise{0.8f, 6.3f};   // frames against the merged result

// The noise value of one histogram row: 256 counts of differences 0..255 out
// of total samples.
float histogramNoiseValue(const int32_t* counts, float total, NoiseQuantile quantile);

// Adds one to counts[d] for every pixel on the 4-pixel grid (every 4th row
// and column from the first) where |frame - comparison| = d; frame has at
// least comparison's size.
void countGridDifferences(const cv::Mat& frame, const cv::Mat& comparison, int32_t* counts);

// Compares frames[first ..] with comparison on a 4-pixel grid and returns the
// square root of the median of their noise values (the upper of two middle
// ones). All images are of comparison's size.
float estimateNoise(const std::vector<cv::Mat>& frames, size_t first, const cv::Mat& comparison,
                    NoiseQuantile quantile);

// The domain-transform filter's strength factor for a residual noise level
// (negative: unknown): a quarter of it, kept within 1/3 and 3.
float domainFilterStrength(float residualNoise);

// The sigmas of one domain-transform pass, as DtfFilter::apply takes them.
struct DtfPassSigmas {
  double spatialY, rangeY, spatialVU, rangeVU;
};

// The filter stage over output regions of the given sizes: whether it runs
// (smoothing at least 0.01, and a residual noise above 2.0 or a single frame),
// and the sigmas of its two passes, the guide pass over the luma alone and the
// main pass over luma and V,U, each scaled by smoothingIntensity x strength /
// sqrt(frameCount).
struct DomainFilterPlan {
  bool runs;
  DtfPassSigmas guide;
  DtfPassSigmas main;
};
DomainFilterPlan planDomainFilter(const VeloraDTFParams& dtf, float residualNoise,
                                  size_t frameCount, cv::Size lumaSize, cv::Size chromaSize);

// The brightening engine of the burst, built for frames of the given size.
std::unique_ptr<KelBrivoBrightening> makeBurstEngine(cv::Size size, const VeloraLTMParams& ltm);

}  // namespace zr
