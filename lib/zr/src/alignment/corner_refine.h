// Moves a corner position onto the strongest corner response of its 5x5
// neighbourhood (gradient structure tensor, 5x5 binomial window, Harris-type
// response with the constant 1/16).
#pragma once

#include <cstdint>

namespace zr {

// image: 8-bit pixels, width x height, row stride in bytes (0 = width; else at
// least width). The neighbourhood must keep 5 pixels from the left and top
// border and 6 from the right and bottom one (x >= 5, y >= 5, x + 6 <= width,
// y + 6 <= height). Writes the position of the largest response >= 0 (the
// first in row-major order among equal ones) and returns 1; returns 0 and
// writes nothing for bad arguments, a neighbourhood too near the border or
// responses that are all negative.
int structureTensorAt(const uint8_t* image, uint32_t width, uint32_t height, uint32_t stride,
                      uint32_t x, uint32_t y, uint32_t* outX, uint32_t* outY);

}  // namespace zr
