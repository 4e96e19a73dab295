// Frame sharpness: the mean squared difference between neighbouring pixels,
// sampled over thin row bands spread down the image.
#pragma once

#include <cstdint>
#include <vector>

#include <opencv2/core.hpp>

namespace zr {

// What every caller passes: 15 difference rows out of every 160.
constexpr int kSharpnessBand = 16;
constexpr int kSharpnessStep = 160;

// Score of an 8-bit single-channel image (any row stride), never negative,
// normalised per pixel. Bands of band rows start every step rows while they
// end above the last row. 0 when no band fits, and for band < 2, step < 1 or
// fewer than 2 columns.
double computeSharpness(const cv::Mat& image, int band, int step);

// Adds the squares of row[x + 1] - row[x] to horizontal and of
// below[x] - row[x] to vertical, for x < n (reads n + 1 pixels of row).
void addDifferenceSquares(const uint8_t* row, const uint8_t* below, uint32_t n,
                          uint64_t& horizontal, uint64_t& vertical);
void addDifferenceSquaresScalar(const uint8_t* row, const uint8_t* below, uint32_t n,
                                uint64_t& horizontal, uint64_t& vertical);

// Fills order with the image indices sorted sharpest first (ties in any order);
// returns the negated scores in image order.
std::vector<double> rankBySharpness(const std::vector<cv::Mat>& images,
                                    std::vector<uint32_t>& order, int band, int step);

}  // namespace zr
