/*
 * Smooths a luma plane and, if given, a V,U plane by building one job pipeline per plane, luma
 * first. Each pipeline turns guide differences into recursion weights, with noise rows as a
 * further input when there is a map, loads the source into the work image, filters that image over
 * the iterations and stores its result. Both planes go through one template, with a traits struct
 * choosing their jobs. They also share the member work images, which job constructors resize, so
 * jobs must be appended in producer-before-consumer order.
 */
#include "multiframe/dtf_filter.h"

#include <algorithm>
#include <cmath>

#include "common/job_pipeline.h"
#include "common/segment_curve.h"
#include "multiframe/dtf_layout_jobs.h"
#include "multiframe/dtf_pass_jobs.h"
#include "multiframe/dtf_store_jobs.h"

namespace zr {
namespace {

// Pairs by which each V,U tile reaches past its half of the plane. With 960 columns the tiles are
// 480 + 6 = 486 wide and start at 0 and 474, so they overlap by 12.
constexpr int kChromaMargin = 6;

// NaN fails the comparison and becomes 1.0 too.
double atLeastOne(double sigma) { return sigma >= 1.0 ? sigma : 1.0; }

// Compile-time choice of layout and jobs for filterPlane, which reads these names through its
// Plane parameter; both structs must therefore define the same set.
struct LumaPlane {
  using Layout = LumaTileLayout;
  using NoiseJob = DtfLumaNoiseJob;
  using VerticalDiffJob = DtfLumaVerticalDiffJob;
  using HorizontalDiffJob = DtfLumaHorizontalDiffJob;
  using LoadJob = DtfLumaLoadJob;
  using StoreJob = DtfLumaStoreJob;
};

struct ChromaPlane {
  using Layout = ChromaTileLayout;
  using NoiseJob = DtfChromaNoiseJob;
  using VerticalDiffJob = DtfChromaVerticalDiffJob;
  using HorizontalDiffJob = DtfChromaHorizontalDiffJob;
  using LoadJob = DtfChromaLoadJob;
  using StoreJob = DtfChromaStoreJob;
};

}  // namespace

// Samples 256 * 2^(-i / 256) at each byte fraction i and hands the table to buildSegmentCurve;
// afterwards only the segment bases and slopes are kept.
DtfFilter::DtfFilter() : weightBases(kSegments), weightSlopes(kSegments) {
  uint8_t curve[256];
  for (int i = 0; i < 256; ++i) {
    const float t = std::nearbyint(std::exp2f(-(static_cast<float>(i) * 0.00390625f)) * 256.0f);
    // Entry 0 comes out as 256, which does not fit a byte, so it is clamped to 255. Entry 128
    // gives 181.02, stored as 181, and entry 255 gives 128, so the table stays within 128..255.
    curve[i] = static_cast<uint8_t>(std::clamp(t, 0.0f, 255.0f));
  }
  buildSegmentCurve(curve, weightBases.data(), weightSlopes.data());
}

// Runs the ramp 0..255 through the stored segments, so the result includes their approximation and
// can differ from the table sampled in the constructor.
std::array<uint8_t, 256> DtfFilter::weightCurve() const {
  std::array<uint8_t, 256> fractions, weights;
  for (int v = 0; v < 256; ++v) fractions[v] = static_cast<uint8_t>(v);
  applySegmentCurve(fractions.data(), 256, weightBases.data(), weightSlopes.data(), weights.data());
  return weights;
}

void DtfFilter::apply(cv::InputArray guideIn, cv::InputArray srcYIn, cv::InputArray srcVUIn,
                      cv::OutputArray dstYOut, cv::OutputArray dstVUOut, double spatialSigmaY,
                      double rangeSigmaY, double spatialSigmaVU, double rangeSigmaVU,
                      cv::InputArray noiseMapIn, int iterations, int parallel) {
  // These headers are taken before any destination is created. If a destination is also an input
  // and create() has to reallocate it, they still hold the old pixels.
  const cv::Mat guide = guideIn.getMat(), srcY = srcYIn.getMat(), noiseMap = noiseMapIn.getMat();
  CV_Assert(guide.type() == CV_8UC1 && srcY.type() == CV_8UC1 && guide.size() == srcY.size());
  // Every luma pixel (y, x) reads noiseMap(y / 4, x / 4).
  CV_Assert(noiseMap.empty() || (noiseMap.type() == CV_8UC1 && noiseMap.rows >= (srcY.rows + 3) / 4 &&
                                 noiseMap.cols >= (srcY.cols + 3) / 4));
  const bool withChroma = !srcVUIn.empty();
  cv::Mat srcVU;
  if (withChroma) {
    srcVU = srcVUIn.getMat();
    // The halves round down: a guide 1921 columns wide needs a V,U plane of 960. The V,U
    // difference jobs derive their plane size from the guide in the same way, so the layouts
    // agree.
    CV_Assert(srcVU.type() == CV_8UC2 && srcVU.cols == guide.cols / 2 && srcVU.rows == guide.rows / 2);
  }
  // With no noise map the weight jobs must not find an earlier call's rows.
  if (noiseMap.empty()) noiseRing.release();
  // With a count of 0 the loop in filterPlane would append no filter pass at all.
  iterations = std::max(iterations, 1);

  dstYOut.create(srcY.size(), CV_8UC1);
  cv::Mat dstY = dstYOut.getMat();
  filterLuma(guide, srcY, noiseMap, dstY, atLeastOne(spatialSigmaY), atLeastOne(rangeSigmaY),
             iterations, parallel);
  if (withChroma) {
    dstVUOut.create(srcVU.size(), CV_8UC2);
    cv::Mat dstVU = dstVUOut.getMat();
    filterChroma(guide, srcVU, noiseMap, dstVU, atLeastOne(spatialSigmaVU),
                 atLeastOne(rangeSigmaVU), iterations, parallel);
  }
}

void DtfFilter::filterLuma(const cv::Mat& guide, const cv::Mat& src, const cv::Mat& noiseMap,
                           cv::Mat& dst, double spatialSigma, double rangeSigma, int iterations,
                           int parallel) {
  // A margin that makes the work height m + rows / 2 even for even rows.
  const int m = src.rows % 4 == 0 ? 6 : 7;
  filterPlane<LumaPlane>(guide, src, noiseMap, dst, m, spatialSigma, rangeSigma, iterations, parallel);
}

void DtfFilter::filterChroma(const cv::Mat& guide, const cv::Mat& srcVU, const cv::Mat& noiseMap,
                             cv::Mat& dstVU, double spatialSigma, double rangeSigma,
                             int iterations, int parallel) {
  filterPlane<ChromaPlane>(guide, srcVU, noiseMap, dstVU, kChromaMargin, spatialSigma, rangeSigma,
                           iterations, parallel);
}

// Every read of the guide and the source happens before the store job, which
// waits for the whole chain, writes dst.
template <class Plane>
void DtfFilter::filterPlane(const cv::Mat& guide, const cv::Mat& src, const cv::Mat& noiseMap,
                            cv::Mat& dst, int margin, double spatialSigma, double rangeSigma,
                            int iterations, int parallel) {
  const typename Plane::Layout layout = computeTileLayout<typename Plane::Layout>(src.size(), margin);
  // Must come before any job is built, because the offsets of a plane that is too small can be
  // negative. A luma plane 20 wide with margin 6 has q = 5, and its second stripe would start at
  // column -1.
  if (!layout.fits(src.size(), margin)) {
    src.copyTo(dst);
    return;
  }
  // The noise rows span the whole work height: with fewer, a sequential run
  // (each job complete before the next) and a parallel one (the chain lets the
  // noise job run well ahead of the second weight job) would overwrite rows
  // not yet read.
  const int ringRows = layout.H;
  JobPipeline pipeline;
  if (!noiseMap.empty())
    pipeline.appendOwned<typename Plane::NoiseJob>(noiseMap, margin, noiseRing, src.size(), ringRows);
  pipeline.appendOwned<typename Plane::VerticalDiffJob>(guide, margin, verticalWeights);
  // The same image is input and output: verticalWeights holds guide differences after the previous
  // job and recursion weights after this one. The difference job also sizes the image in its
  // constructor, so it has to be appended first. The horizontal pair below works alike.
  pipeline.appendOwned<DtfWeightJob>(verticalWeights, weightBases.data(), weightSlopes.data(),
                                     iterations, spatialSigma, rangeSigma, verticalWeights,
                                     noiseRing, ringRows);
  pipeline.appendOwned<typename Plane::HorizontalDiffJob>(guide, margin, horizontalWeights);
  pipeline.appendOwned<DtfWeightJob>(horizontalWeights, weightBases.data(), weightSlopes.data(),
                                     iterations, spatialSigma, rangeSigma, horizontalWeights,
                                     noiseRing, ringRows);
  pipeline.appendOwned<typename Plane::LoadJob>(src, margin, work);
  for (int i = 0; i < iterations; ++i) {
    // Halving the spatial sigma squares an exponential feedback weight, for example 0.5 becomes
    // 0.25, so later iterations update the weights in place instead of rebuilding them from the
    // guide. The first iteration uses them as computed. Each squaring must stand between the last
    // pass that reads the old weights and the first that needs the new ones; three iterations
    // append 9 passes and 4 squarings.
    if (i > 0) pipeline.appendOwned<DtfSquareWeightJob>(horizontalWeights, 0);
    pipeline.appendOwned<DtfHorizontalPassJob>(work, horizontalWeights, 1);
    if (i > 0) pipeline.appendOwned<DtfSquareWeightJob>(verticalWeights, 0);
    pipeline.appendOwned<DtfDownPassJob>(work, verticalWeights, i > 0 ? 1 : 0);
    // Reads the same vertical weights as the down pass before it, so they are squared once per
    // iteration, ahead of both.
    pipeline.appendOwned<DtfUpPassJob>(work, verticalWeights);
  }
  pipeline.appendOwned<typename Plane::StoreJob>(work, margin, dst, src.size(), 0);
  if (parallel != 0) {
    pipeline.runParallel();
  } else {
    pipeline.runSequential();
  }
}

}  // namespace zr
