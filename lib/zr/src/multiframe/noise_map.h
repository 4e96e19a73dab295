// The noise left by the weighted merge, per mismatch-map pixel: where more
// frames agreed the merged pixel is an average of more of them.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include <opencv2/core.hpp>

namespace zr {

// Entry v about 4096 / sqrt(v x n): 0 for v = 0, saturated at 255.
std::array<uint8_t, 256> makeNoiseScaleTable(int n);

// dst[x] = min((weight[x] x reciprocal[x]) modulo 2^16, 32767): a weight
// divided by its pixel's weight sum, in Q15.
void normalisedWeightRowS16(const uint8_t* weight, const uint16_t* reciprocal, uint32_t n,
                            int16_t* dst);
void normalisedWeightRowS16Scalar(const uint8_t* weight, const uint16_t* reciprocal, uint32_t n,
                                  int16_t* dst);

// out (created at the maps' size, 8-bit, unless it already is) = the noise scale
// of the sum of the squared normalised merge weights. Only the first ten maps
// count, as only the first ten frames are merged. No maps leave out empty; maps
// of another type or of different sizes are a fatal OpenCV assertion.
void computeNoiseMap(const std::vector<cv::Mat>& maps, cv::Mat& out);

}  // namespace zr
