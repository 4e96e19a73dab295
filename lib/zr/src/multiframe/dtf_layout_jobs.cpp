/*
 * Computes how a plane is cut into eight overlapping tiles and fills the lane images with filter
 * values, noise values or guide differences. A job takes work row r, finds the matching plane row
 * in the upper and the lower half, and interleaves pieces of both rows into one output row.
 * Constructors size the shared output image and keep a header on it, so process() only writes
 * pixels. The layouts do no bounds checks of their own: fits() has to hold before a job is run.
 */
#include "multiframe/dtf_layout_jobs.h"

#include <cmath>

#include "common/row_arith.h"
#include "multiframe/dtf_rows.h"

namespace zr {
namespace {

// Passed to PipelineJob as the window and used to size the scratch banks. planeRowsOf picks a bank
// with a literal r % 8, so the two must change together.
constexpr int kWindow = 8;
// One matrix element holds all eight lanes, so cols counts work columns and not bytes.
constexpr int kLaneType8U = CV_8UC(8);
constexpr int kLaneType16S = CV_16SC(8);

}  // namespace

// Old pixels are not cleared when the buffer is reused, so callers must write every element they
// later read.
void fitWorkImage(cv::Mat& image, int rows, int cols, int type) {
  if (image.data && image.type() == type) {
    cv::Size whole;
    cv::Point ofs;
    image.locateROI(whole, ofs);
    // The test uses the whole allocation behind the view, so an image that shrank for a small
    // plane can grow back. Going from 546 x 492 to 276 x 486 moves the edges by -270 and -6, and
    // the next large request moves them back without allocating.
    if (whole.height - ofs.y >= rows && whole.width - ofs.x >= cols) {
      image.adjustROI(0, rows - image.rows, 0, cols - image.cols);
      return;
    }
  }
  image.create(rows, cols, type);
}

LumaTileLayout computeLumaTileLayout(cv::Size size, int m) {
  const int w = size.width, h = size.height;
  // The first a from w mod 2 downwards with w + a a multiple of 4.
  int a = w % 2;
  while ((w + a) % 4 != 0) --a;
  LumaTileLayout l{};
  // Makes w = 4 * q + adj: width 10 gives q = 2 and adj = 2, width 11 gives q = 3 and adj = -1.
  l.adj = -a;
  l.q = (w + a) / 4;
  // For 1920 x 1080 and m = 6, q is 480, the stripes start at 0, 474, 954 and 1428, and W is 492.
  // The last stripe starts 2 * m early instead of m, so that equally wide stripes end exactly at
  // the plane's edge: 1428 + 492 = 1920.
  l.xOff[0] = 0;
  l.xOff[1] = l.q - m;
  l.xOff[2] = 2 * l.q - m;
  l.xOff[3] = 3 * l.q - 2 * m;
  l.W = l.q + 2 * m + l.adj;
  l.H = m + h / 2;
  l.yOff[0] = 0;
  // Aligns the lower half with the last plane row. Height 1080 with m = 6 gives H = 546 and a
  // start at row 534.
  l.yOff[1] = h - l.H;
  return l;
}

// q >= m keeps the second stripe's start from going negative and the third stripe's end inside the
// plane; the height test does the same for the lower half's start.
bool LumaTileLayout::fits(cv::Size size, int m) const { return q >= m && size.height >= 2 * m; }

// The largest value, 255 << 7 = 32640, still fits a signed 16-bit lane.
void LumaTileLayout::interleaveShl7(const uint8_t* half0, const uint8_t* half1, uint32_t n,
                                    int16_t* dst) const {
  interleave8RowsU8Shl7(half0 + xOff[0], half0 + xOff[1], half0 + xOff[2], half0 + xOff[3],
                        half1 + xOff[0], half1 + xOff[1], half1 + xOff[2], half1 + xOff[3], n, dst);
}

void LumaTileLayout::interleaveAbsDiff(const uint8_t* half0, const uint8_t* half1, ptrdiff_t offset,
                                       uint32_t n, uint8_t* dst) const {
  interleave8AbsDiffRowsU8(half0 + xOff[0], half0 + xOff[1], half0 + xOff[2], half0 + xOff[3],
                           half1 + xOff[0], half1 + xOff[1], half1 + xOff[2], half1 + xOff[3],
                           offset, n, dst);
}

// Both tiles of a direction have the same size even when the plane's is odd, because the half is
// rounded up and the second tile is placed from the far edge.
ChromaTileLayout computeChromaTileLayout(cv::Size size, int margin) {
  ChromaTileLayout l{};
  l.W = static_cast<int>(std::ceil(size.width * 0.5) + margin);
  l.H = static_cast<int>(std::ceil(size.height * 0.5) + margin);
  l.xOff[0] = 0;
  l.xOff[1] = size.width - l.W;
  l.yOff[0] = 0;
  l.yOff[1] = size.height - l.H;
  return l;
}

bool ChromaTileLayout::fits(cv::Size size, int margin) const {
  return size.width / 2 >= margin && size.height / 2 >= margin;
}

// Offsets count V,U pairs, hence the factor 2 to get bytes.
void ChromaTileLayout::interleave(const uint8_t* half0, const uint8_t* half1, uint32_t n,
                                  uint8_t* dst) const {
  interleave4PairRowsU8(half0 + 2 * xOff[0], half0 + 2 * xOff[1], half1 + 2 * xOff[0],
                        half1 + 2 * xOff[1], n, dst);
}

void ChromaTileLayout::interleaveShl7(const uint8_t* half0, const uint8_t* half1, uint32_t n,
                                      int16_t* dst) const {
  interleave4PairRowsU8Shl7(half0 + 2 * xOff[0], half0 + 2 * xOff[1], half1 + 2 * xOff[0],
                            half1 + 2 * xOff[1], n, dst);
}

// --- jobs -------------------------------------------------------------------

template <class Layout>
DtfLaneJob<Layout>::DtfLaneJob(const Layout& tiles, int rowsLess, int lag, int planeRowBytes)
    : PipelineJob(tiles.H - rowsLess, kWindow, nullptr, lag),
      layout(tiles),
      planeRows(kWindow * 2, planeRowBytes, CV_8UC1) {}

// The layout is recomputed from size and margin, so these must equal the ones used by the other
// jobs of the pipeline, or the noise lanes would not line up with the weights.
template <class Layout>
DtfNoiseJob<Layout>::DtfNoiseJob(const cv::Mat& map, int margin, cv::Mat& noiseRing,
                                 cv::Size size, int rows)
    : DtfLaneJob<Layout>(computeTileLayout<Layout>(size, margin), 0, 0,
                         Layout::kBytesPerPixel * size.width),
      noiseMap(map),
      rowBytes(Layout::kBytesPerPixel * size.width),
      ringRows(Layout::kNoiseRingDefaultsToWorkHeight && rows < 1 ? this->layout.H : rows) {
  fitWorkImage(noiseRing, ringRows, this->layout.W, kLaneType16S);
  ring = noiseRing;
}

template <class Layout>
void DtfNoiseJob<Layout>::process(int r) {
  const auto half = this->planeRowsOf(r, [&](int y, uint8_t* scratch) {
    // Each map byte is repeated over four output bytes, which are four luma pixels or two V,U
    // pairs. Map column 5 thus covers luma columns 20..23 or pairs 10 and 11, the same image area.
    repeat4RowU8(noiseMap.ptr<uint8_t>(y / Layout::kPixelsPerNoiseValue), static_cast<uint32_t>(rowBytes),
                 scratch);
    return scratch;
  });
  this->layout.interleaveShl7(half[0], half[1], static_cast<uint32_t>(this->layout.W),
                              ring.ptr<int16_t>(r % ringRows));
}

// The source is read in place through a shared header, so no scratch is needed and the row size
// passed on is 0.
template <class Layout>
DtfLoadJob<Layout>::DtfLoadJob(const cv::Mat& source, int margin, cv::Mat& workImage)
    : DtfLaneJob<Layout>(computeTileLayout<Layout>(source.size(), margin), 0, 0, 0), src(source) {
  fitWorkImage(workImage, this->layout.H, this->layout.W, kLaneType16S);
  work = workImage;
}

template <class Layout>
void DtfLoadJob<Layout>::process(int r) {
  const auto half = this->planeRowsOf(r, [&](int y, uint8_t*) { return src.ptr<uint8_t>(y); });
  this->layout.interleaveShl7(half[0], half[1], static_cast<uint32_t>(this->layout.W),
                              work.ptr<int16_t>(r));
}

cv::Size LumaVerticalDiff::planeSize(const cv::Mat& guide) { return guide.size(); }
cv::Size LumaHorizontalDiff::planeSize(const cv::Mat& guide) { return guide.size(); }
cv::Size ChromaVerticalDiff::planeSize(const cv::Mat& guide) { return {guide.cols / 2, guide.rows / 2}; }
cv::Size ChromaHorizontalDiff::planeSize(const cv::Mat& guide) { return {guide.cols / 2, guide.rows / 2}; }

// The step is the distance to the same column one row down, including row padding. The image has
// one row less than the work height, so the last row compared against is the plane's last.
ptrdiff_t LumaVerticalDiff::offset(const cv::Mat& guide) { return static_cast<ptrdiff_t>(guide.step[0]); }
ptrdiff_t LumaHorizontalDiff::offset(const cv::Mat&) { return 1; }

// V,U row y samples guide rows 2y and 2y + 2 at even columns.
void ChromaVerticalDiff::row(const cv::Mat& guide, int y, uint8_t* dst) {
  const uint32_t pairs = static_cast<uint32_t>(guide.cols / 2);
  absDiffRowU8(guide.ptr<uint8_t>(2 * y + 2), guide.ptr<uint8_t>(2 * y), 2 * pairs, dst);
  // Copies each even-column difference over the odd one beside it, in place: 5, 9, 7, 1 becomes 5,
  // 5, 7, 7, giving V and U the same weight.
  duplicateEvenBytesRowU8(dst, pairs, dst);
}

void ChromaHorizontalDiff::row(const cv::Mat& guide, int y, uint8_t* dst) {
  const uint32_t pairs = static_cast<uint32_t>(guide.cols / 2);
  const uint8_t* g = guide.ptr<uint8_t>(2 * y);
  // The last pair has no right neighbour, so there are pairs - 1 differences. That is enough, as
  // the output is one work column narrower too.
  absDiffRowU8(g + 2, g, 2 * (pairs - 1), dst);
  duplicateEvenBytesRowU8(dst, pairs - 1, dst);
}

template <class Diff>
DtfDiffJob<Diff>::DtfDiffJob(const cv::Mat& g, int margin, cv::Mat& out)
    : DtfLaneJob<typename Diff::Layout>(
          computeTileLayout<typename Diff::Layout>(Diff::planeSize(g), margin), Diff::kRowsLess,
          Diff::kLag, Diff::kDifferenceRows ? Diff::Layout::kBytesPerPixel * Diff::planeSize(g).width : 0),
      guide(g) {
  // Sizes the caller's image to the exact view, so output.cols in process() is the number of work
  // pixels to write, even inside a larger buffer.
  fitWorkImage(out, this->layout.H - Diff::kRowsLess, this->layout.W - Diff::kColsLess, kLaneType8U);
  output = out;
}

// Luma differences go straight from the guide rows into the lanes; V,U ones
// sample the guide first.
template <class Diff>
void DtfDiffJob<Diff>::process(int r) {
  const auto n = static_cast<uint32_t>(output.cols);
  // Decided at compile time, since a Diff type supplies either row() or offset(), and the branch
  // not taken would not compile.
  if constexpr (Diff::kDifferenceRows) {
    const auto half = this->planeRowsOf(r, [&](int y, uint8_t* scratch) {
      Diff::row(guide, y, scratch);
      return scratch;
    });
    this->layout.interleave(half[0], half[1], n, output.ptr<uint8_t>(r));
  } else {
    const auto half = this->planeRowsOf(r, [&](int y, uint8_t*) { return guide.ptr<uint8_t>(y); });
    this->layout.interleaveAbsDiff(half[0], half[1], Diff::offset(guide), n, output.ptr<uint8_t>(r));
  }
}

// The member bodies are defined here, so other translation units link against these
// instantiations. A new layout or difference kind needs its own lines here.
template class DtfLaneJob<LumaTileLayout>;
template class DtfLaneJob<ChromaTileLayout>;
template class DtfNoiseJob<LumaTileLayout>;
template class DtfNoiseJob<ChromaTileLayout>;
template class DtfLoadJob<LumaTileLayout>;
template class DtfLoadJob<ChromaTileLayout>;
template class DtfDiffJob<LumaVerticalDiff>;
template class DtfDiffJob<LumaHorizontalDiff>;
template class DtfDiffJob<ChromaVerticalDiff>;
template class DtfDiffJob<ChromaHorizontalDiff>;

}  // namespace zr
