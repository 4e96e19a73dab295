// FAST-9 corners (9 contiguous of the 16 pixels of the radius-3 circle all
// brighter or all darker than the centre by more than the threshold) and
// their scores, on an 8-bit region of at most 2048 columns.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zr {

constexpr uint32_t kFastMaxWidth = 2048;

// Detects, and scores exactly the corners found (scores[i] = the largest
// threshold with which corner i passes the segment test). Corners are (x, y)
// pairs in scan order, relative to the region; a stride of 0 means packed
// rows. Null pointers, width > 2048 or 0 < stride < width leave everything
// untouched, count included.
void detectFast9Scored(const uint8_t* image, uint32_t width, uint32_t height, uint32_t stride,
                       uint32_t threshold, uint32_t border, uint32_t* corners, uint32_t* scores,
                       uint32_t maxCorners, uint32_t* count);

// Examines the pixels at least max(border, 3) from every edge; stops at
// maxCorners corners.
void detectFast9(const uint8_t* image, uint32_t width, uint32_t height, uint32_t stride,
                 uint32_t threshold, uint32_t border, uint32_t* corners, uint32_t maxCorners,
                 uint32_t* count);

// The row kernel of the detection: flags[i] = 0xFF when pixel row[i] passes
// the segment test with the threshold, else 0x00, and scores[i] = its score,
// 0 where that is negative, for blockCount x 16 pixels; reads 3 rows and
// columns around each.
void fast9RowCorners(const uint8_t* row, uint32_t stride, uint32_t threshold, uint8_t* flags,
                     uint8_t* scores, uint32_t blockCount);
// The same for n pixels one at a time.
void fast9RowCornersScalar(const uint8_t* row, uint32_t stride, uint32_t threshold,
                           uint8_t* flags, uint8_t* scores, uint32_t n);

// The segment test of one pixel: 1 (corner) or 0.
int32_t fast9IsCorner(const uint8_t* pixel, uint32_t threshold, uint32_t stride);

// The circle's byte offsets, in point order, for a row stride.
void fast9CircleOffsets(uint32_t stride, ptrdiff_t* offsets);
// max(A - c - 1, c - B - 1) over the 9-point arcs; may be negative for a
// pixel that is no corner at any threshold.
int32_t fast9CornerScore(const uint8_t* pixel, const ptrdiff_t* offsets);

}  // namespace zr
