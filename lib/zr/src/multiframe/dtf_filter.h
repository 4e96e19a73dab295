// Edge-aware smoothing by the recursive domain transform: first-order
// recursions along rows and columns whose feedback between two neighbours
// falls as their difference in a guide grows, over several iterations of
// halving spatial sigma, in 8-bit fixed point on eight-lane work images. A
// filter keeps its work images between calls and serves one call at a time.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include <opencv2/core.hpp>

namespace zr {

class DtfFilter {
 public:
  DtfFilter();

  // Filters the luma plane srcY (8UC1) and, when srcVU (8UC2, half the luma
  // size in both directions) is not empty, the V,U plane, each guided by the
  // luma-sized guide (8UC1, srcY's size). dstY is created at srcY's size and
  // dstVU at srcVU's (left untouched when srcVU is empty); either may be its
  // source or the guide: the luma destination is written only after every
  // read of the luma pass, and the V,U pass reads the guide after that.
  // Sigmas are in pixels of the plane and grey levels of the guide; below 1.0
  // or NaN they count as 1.0, and fewer than 1 iteration as 1. noiseMap (8UC1,
  // at least ceil(w / 4) x ceil(h / 4) for a w x h luma plane, or empty) holds
  // per 4 x 4 luma pixels a factor v / 256 on the filter's distances.
  // parallel non-zero runs the pipelines on the worker pool. A plane too small
  // for the eight tiles (luma narrower than four margins or lower than two,
  // V,U halves narrower or lower than the margin) is copied unfiltered.
  // Inputs of other types or sizes fail an OpenCV assertion.
  void apply(cv::InputArray guide, cv::InputArray srcY, cv::InputArray srcVU, cv::OutputArray dstY,
             cv::OutputArray dstVU, double spatialSigmaY, double rangeSigmaY,
             double spatialSigmaVU, double rangeSigmaVU, cv::InputArray noiseMap, int iterations,
             int parallel);

  // The weight of every exponent fraction v / 256, v = 0..255, as the filter
  // reads it from its segment curve: about 256 x 2^(-v / 256), at most 255.
  std::array<uint8_t, 256> weightCurve() const;

 private:
  template <class Plane>
  void filterPlane(const cv::Mat& guide, const cv::Mat& src, const cv::Mat& noiseMap, cv::Mat& dst,
                   int margin, double spatialSigma, double rangeSigma, int iterations,
                   int parallel);
  void filterLuma(const cv::Mat& guide, const cv::Mat& src, const cv::Mat& noiseMap, cv::Mat& dst,
                  double spatialSigma, double rangeSigma, int iterations, int parallel);
  void filterChroma(const cv::Mat& guide, const cv::Mat& srcVU, const cv::Mat& noiseMap,
                    cv::Mat& dstVU, double spatialSigma, double rangeSigma, int iterations,
                    int parallel);

  // Kept from call to call: later calls of the same or a smaller size reuse
  // the buffers.
  cv::Mat work;               // 8 x s16 per work pixel, grey x 128
  cv::Mat horizontalWeights;  // 8 x u8: between this work column and the next
  cv::Mat verticalWeights;    // 8 x u8: between this work row and the next
  cv::Mat noiseRing;          // 8 x s16, noise value << 7, one row per work row
  std::vector<uint8_t> weightBases;  // the weight curve 256 x 2^(-v / 256)
  std::vector<int8_t> weightSlopes;  // as a segment curve
};

}  // namespace zr
