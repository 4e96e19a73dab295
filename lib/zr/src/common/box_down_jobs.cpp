/*
 * Shrinks 8-bit planes by averaging blocks through one job template, whose row types supply the
 * factor, the output type and the kernel. The constructor fixes the item count and settles the
 * output buffer, and process then gathers the source rows of one item and passes them to the
 * kernel. Items write separate output rows and only read the source, so they may run in any order.
 */
#include "common/box_down_jobs.h"

#include "common/resample_rows.h"

namespace zr {

// Each job's factor, output type and its call for one output row of n values
// from `kFactor` source rows of srcCols columns.
template <int Type, class Out, void (*Kernel)(const uint8_t*, const uint8_t*, uint32_t, Out*, uint32_t)>
struct TwoRows {
  static constexpr int kFactor = 2;
  static constexpr int kType = Type;
  static void row(const uint8_t* const* r, uint32_t srcCols, uint8_t* dst, uint32_t n) {
    // n counts output pixels, not bytes: for CV_8UC2 it is the number of VU pairs.
    Kernel(r[0], r[1], srcCols, reinterpret_cast<Out*>(dst), n);
  }
};

template <int Type, class Out,
          void (*Kernel)(const uint8_t*, const uint8_t*, const uint8_t*, const uint8_t*, uint32_t, Out*, uint32_t)>
struct FourRows {
  static constexpr int kFactor = 4;
  static constexpr int kType = Type;
  static void row(const uint8_t* const* r, uint32_t srcCols, uint8_t* dst, uint32_t n) {
    Kernel(r[0], r[1], r[2], r[3], srcCols, reinterpret_cast<Out*>(dst), n);
  }
};

struct BoxDown2x2LumaRows : TwoRows<CV_8UC1, uint8_t, boxDown2x2RowU8> {};
struct BoxDown4x4LumaRows : FourRows<CV_8UC1, uint8_t, boxDown4x4RowU8> {};
struct BoxDown2x2F32Rows : TwoRows<CV_32FC1, float, boxDown2x2RowToF32> {};
struct BoxDown4x4F32Rows : FourRows<CV_32FC1, float, boxDown4x4RowToF32> {};
struct BoxDown2x2VURows : TwoRows<CV_8UC2, uint8_t, boxDown2x2RowVU> {};
struct BoxDown4x4VURows : FourRows<CV_8UC2, uint8_t, boxDown4x4RowVU> {};

template <class Rows>
BoxDownJob<Rows>::BoxDownJob(const cv::Mat& source, cv::Mat& output)
    : PipelineJob(ceilDiv(source.rows, Rows::kFactor), 8, nullptr, 1), src(source) {
  const cv::Size size(ceilDiv(src.cols, Rows::kFactor), ceilDiv(src.rows, Rows::kFactor));
  // source and output may be one Mat: from here on only the copy src is read.
  if (output.data == src.data) {
    // Only the caller's header is replaced; src still references the old pixels.
    output = cv::Mat(size, Rows::kType);
  } else {
    ensureMat(output, size, Rows::kType);
  }
  dst = output;
}

template <class Rows>
void BoxDownJob<Rows>::process(int item) {
  constexpr int f = Rows::kFactor;
  const uint8_t* rows[f];
  for (int k = 0; k < f; ++k) {
    // With 5 rows and factor 4, item 1 asks for rows 4 to 7, of which 5 to 7 lie past the bottom.
    const uint32_t r = mirrorIndex(static_cast<uint32_t>(f * item + k), static_cast<uint32_t>(src.rows));
    rows[k] = src.ptr<uint8_t>(static_cast<int>(r));
  }
  Rows::row(rows, static_cast<uint32_t>(src.cols), dst.ptr<uint8_t>(item), static_cast<uint32_t>(dst.cols));
}

// The header declares these extern, so a new row type needs a line in both places.
template class BoxDownJob<BoxDown2x2LumaRows>;
template class BoxDownJob<BoxDown4x4LumaRows>;
template class BoxDownJob<BoxDown2x2F32Rows>;
template class BoxDownJob<BoxDown4x4F32Rows>;
template class BoxDownJob<BoxDown2x2VURows>;
template class BoxDownJob<BoxDown4x4VURows>;

}  // namespace zr
