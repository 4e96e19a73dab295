/*
 * Equalises the contrast of an 8-bit plane tile by tile with clipped histograms, blending the
 * lookup tables of neighbouring tiles at each pixel. Two row jobs share one LUT table:
 * ClaheHistogramJob counts rows and turns each finished tile row into LUTs, and ClaheApplyJob maps
 * rows through them. A row can be applied only once the LUTs of both tile rows it blends are
 * built. When source and destination are the same image, it must also have been counted by then.
 */
#include "multiframe/clahe.h"

#include <algorithm>
#include <cstring>

#include "common/mat_util.h"
#include "common/neon.h"
#include "common/row_arith.h"

namespace zr {
namespace {

constexpr int kBins = 256;

// The clip count as ARM's VCVT converts a double to u32 (saturating, NaN to
// 0); a plain cast is undefined outside 0 .. 2^32 - 1.
uint32_t clipCount(double v) {
  // Negated so that NaN, which fails every comparison, lands here too.
  if (!(v > 0.0)) return 0;
  if (v >= 4294967295.0) return UINT32_MAX;
  return static_cast<uint32_t>(v);
}

// partialCount < tileH: the row that builds tile row i's LUTs then lies in
// tile row i + 1, and every tile row but the last has such a row.
bool gridFits(const cv::Size& size, const cv::Size& grid, int partialCount) {
  // The grid tests come first because they guard the divisions. With partialCount 1 a tile needs
  // at least one column and two rows, so an empty image never fits.
  return grid.width >= 1 && grid.height >= 1 && size.width / grid.width >= 1 &&
         size.height / grid.height > partialCount;
}

// The weights add up to 255 but the shift divides by 256, so two equal nonzero inputs come out one
// lower: 255 and 255 give 65025 >> 8 = 254.
uint8_t blendComplement(uint8_t a, uint8_t b, uint8_t w) {
  return static_cast<uint8_t>((a * w + b * (255 - w)) >> 8);
}

// The sum is at most 255 * 255, so u16 lanes hold it.
uint8x8_t blendComplement8(uint8x8_t a, uint8x8_t b, uint8x8_t w) {
  // vmvn_u8 yields 255 - w, and the narrowing shift truncates, so each lane equals the scalar
  // result.
  return vshrn_n_u16(vmlal_u8(vmull_u8(a, w), b, vmvn_u8(w)), 8);
}

}  // namespace

void blendRowsComplementU8Scalar(const uint8_t* a, const uint8_t* b, const uint8_t* w, uint32_t n,
                                 uint8_t* out) {
  for (uint32_t i = 0; i < n; ++i) out[i] = blendComplement(a[i], b[i], w[i]);
}

void blendRowsComplementU8(const uint8_t* a, const uint8_t* b, const uint8_t* w, uint32_t n,
                           uint8_t* out) {
  uint32_t i = 0;
  // Each group is loaded before it is stored, so out may be the same row as a or b; applyClaheRow
  // depends on that.
  for (; i + 8 <= n; i += 8)
    vst1_u8(out + i, blendComplement8(vld1_u8(a + i), vld1_u8(b + i), vld1_u8(w + i)));
  blendRowsComplementU8Scalar(a + i, b + i, w + i, n - i, out + i);
}

void blendRowsComplementOneWeightU8Scalar(const uint8_t* a, const uint8_t* b, uint8_t w, uint32_t n,
                                          uint8_t* out) {
  for (uint32_t i = 0; i < n; ++i) out[i] = blendComplement(a[i], b[i], w);
}

void blendRowsComplementOneWeightU8(const uint8_t* a, const uint8_t* b, uint8_t w, uint32_t n,
                                    uint8_t* out) {
  const uint8x8_t wv = vdup_n_u8(w);
  uint32_t i = 0;
  for (; i + 8 <= n; i += 8) vst1_u8(out + i, blendComplement8(vld1_u8(a + i), vld1_u8(b + i), wv));
  blendRowsComplementOneWeightU8Scalar(a + i, b + i, w, n - i, out + i);
}

void accumulateTileHistograms(const uint8_t* row, int y, int ty, int tileW, int tilesX,
                              int partialCount, int32_t* hist) {
  // Rows fewer than partialCount apart use different partial histograms, so they can be counted at
  // the same time without atomics.
  const int partial = y % partialCount;
  for (int tx = 0; tx < tilesX; ++tx) {
    // Partials of one tile lie side by side: tile 5, partial 3 of 8 is table row 5 * 8 + 3 = 43.
    // Pixels right of the last whole tile are not counted.
    int32_t* bins = hist + static_cast<size_t>((ty * tilesX + tx) * partialCount + partial) * kBins;
    const uint8_t* p = row + static_cast<size_t>(tx) * tileW;
    for (int x = 0; x < tileW; ++x) ++bins[p[x]];
  }
}

// Works in place on the counts, so it may run only once per tile row between resets, and only
// after all rows of that tile row are counted.
void computeClaheTileLuts(int32_t* hist, int tileRow, int tileArea, int tilesX, int partialCount,
                          double clipLimit, uint8_t* lut) {
  // A tile of 4096 pixels with clipLimit 2.0 gets 4096 * 2 / 256 = 32 counts per bin.
  const uint32_t clip = clipCount(tileArea * clipLimit / 256.0);
  for (int tx = 0; tx < tilesX; ++tx) {
    const int tile = tileRow * tilesX + tx;
    int32_t* bins = hist + static_cast<size_t>(tile) * partialCount * kBins;
    for (int p = 1; p < partialCount; ++p) addRowS32(bins, bins + p * kBins, kBins, bins);

    uint64_t excess = 0;
    for (int b = 0; b < kBins; ++b) {
      // Compared in 64 bits because clip can exceed INT32_MAX; inside the branch it is below a
      // bin's count, so the cast back fits.
      if (int64_t{bins[b]} > int64_t{clip}) {
        excess += static_cast<uint64_t>(bins[b]) - clip;
        bins[b] = static_cast<int32_t>(clip);
      }
    }
    // No second pass: bins may exceed clip again.
    const auto avg = static_cast<int32_t>(excess >> 8);
    // An excess of 1000 gives every bin 3 and the first 232 bins one more, which keeps the total
    // at tileArea.
    const auto rem = static_cast<int>(excess & 255);
    for (int b = 0; b < kBins; ++b) bins[b] += avg + (b < rem ? 1 : 0);

    uint8_t* out = lut + static_cast<size_t>(tile) * kBins;
    const float area = static_cast<float>(tileArea);
    uint64_t sum = 0;
    for (int b = 0; b < kBins; ++b) {
      sum += static_cast<uint64_t>(bins[b]);
      // The running sum ends at tileArea, so the quotient stays below 256; half of the pixels give
      // 127.5, truncated to 127.
      out[b] = static_cast<uint8_t>(static_cast<float>(sum) * 255.0f / area);
    }
  }
}

// Weights of the left or upper tile of each pair; the other tile gets 255 minus that. They fall
// from one tile centre to the next: for tileSize 8 the entries run 111 .. 15 up to the centre,
// then restart at 239 and fall to 143, from where the next tile continues at 111.
void buildClaheWeights(int tiles, int tileSize, int length, uint8_t* weights) {
  const float size = static_cast<float>(tileSize);
  const float centre = static_cast<float>(tileSize - 1) * 0.5f;
  const int half = tileSize >> 1;
  for (int i = 0; i < half; ++i)
    weights[i] = static_cast<uint8_t>(((centre - static_cast<float>(i)) / size) * 255.0f);
  for (int i = half; i < tileSize; ++i)
    weights[i] = static_cast<uint8_t>((1.0f - (static_cast<float>(i) - centre) / size) * 255.0f);
  for (int t = 1; t < tiles; ++t) std::memcpy(weights + t * tileSize, weights, tileSize);
  const int covered = tiles * tileSize;
  // Pixels beyond the grid blend the last tile with itself, so these weights only need to be
  // initialised, not exact.
  if (covered < length) std::memcpy(weights + covered, weights, length - covered);
}

void mapRowThroughTileLuts(const uint8_t* srcRow, int cols, int tilesX, int tileW,
                           const uint8_t* lutRow, uint8_t* outLeft, uint8_t* outRight) {
  // Pixels are read before the outputs at their positions are written:
  // outRight may be srcRow. Groups of 8 take one load and two stores.
  const auto map = [&](int from, int to, const uint8_t* left, const uint8_t* right) {
    int x = from;
    for (; x + 8 <= to; x += 8) {
      uint8_t v[8], l[8], r[8];
      std::memcpy(v, srcRow + x, 8);
      for (int i = 0; i < 8; ++i) {
        l[i] = left[v[i]];
        r[i] = right[v[i]];
      }
      std::memcpy(outLeft + x, l, 8);
      std::memcpy(outRight + x, r, 8);
    }
    for (; x < to; ++x) {
      const uint8_t v = srcRow[x];
      outLeft[x] = left[v];
      outRight[x] = right[v];
    }
  };
  // The pair changes at tile centres, not at tile borders. With 4 tiles of 100 columns, 0..49 use
  // tile 0 alone, 50..149 tiles 0 and 1, 250..349 tiles 2 and 3, and the rest tile 3 alone.
  int x = tileW >> 1;
  map(0, x, lutRow, lutRow);
  for (int t = 1; t < tilesX; ++t, x += tileW)
    map(x, x + tileW, lutRow + (t - 1) * kBins, lutRow + t * kBins);
  const uint8_t* last = lutRow + (tilesX - 1) * kBins;
  map(x, cols, last, last);
}

void applyClaheRow(const cv::Mat& src, int y, const cv::Mat& lut, const cv::Mat& weightsX,
                   const cv::Mat& weightsY, cv::Mat& dst, const cv::Size& tileGrid,
                   const cv::Size& tileSize, uint8_t* scratch) {
  const int cols = src.cols, tilesX = tileGrid.width, tileW = tileSize.width;
  const int tileH = tileSize.height;
  const int ty = y / tileH;
  // With tileH 100, row 130 lies above the centre of tile row 1 and blends rows 0 and 1, while row
  // 170 blends 1 and 2. Row 20 gives -1, and both ends clamp to 0. The split must match the one in
  // buildClaheWeights.
  const int first = y % tileH < tileH / 2 ? ty - 1 : ty;
  const int upper = std::clamp(first, 0, tileGrid.height - 1);
  const int lower = std::clamp(first + 1, 0, tileGrid.height - 1);
  const uint8_t* in = src.ptr<uint8_t>(y);
  uint8_t* out = dst.ptr<uint8_t>(y);
  const uint8_t* wx = weightsX.ptr<uint8_t>();
  uint8_t* row0 = scratch;
  uint8_t* row1 = scratch + cols;
  const auto n = static_cast<uint32_t>(cols);

  mapRowThroughTileLuts(in, cols, tilesX, tileW, lut.ptr<uint8_t>(upper * tilesX), row0, row1);
  blendRowsComplementU8(row0, row1, wx, n, row0);
  // The right tile of the lower pair goes straight into dst: in is not read
  // after this.
  mapRowThroughTileLuts(in, cols, tilesX, tileW, lut.ptr<uint8_t>(lower * tilesX), row1, out);
  blendRowsComplementU8(row1, out, wx, n, row1);
  blendRowsComplementOneWeightU8(row0, row1, weightsY.ptr<uint8_t>()[y], n, out);
}

ClaheHistogramJob::ClaheHistogramJob(PipelineJob* upstream, const cv::Mat& src,
                                     const cv::Size& tileGrid, double clipLimit,
                                     int32_t partialCount, cv::Mat& lut)
    : PipelineJob(src.rows, partialCount, upstream, 0),
      srcImage(src),
      tilesX(tileGrid.width),
      tilesY(tileGrid.height),
      tileW(src.cols / tilesX),
      tileH(src.rows / tilesY),
      clipLimit(clipLimit),
      partialCount(partialCount),
      tileRowEnds(1, tilesY, CV_32S),
      histTable(cv::Mat::zeros(tilesX * tilesY * partialCount, kBins, CV_32S)) {
  // mapRowThroughTileLuts steps from tile to tile by 256 bytes.
  const cv::Size lutSize(kBins, tilesX * tilesY);
  // The caller's lut is replaced when its shape does not fit, and lutTable then shares its pixels.
  // A ClaheApplyJob must therefore be constructed after this job to see the same table.
  if (!(lut.size() == lutSize && lut.type() == CV_8UC1 && lut.data && lut.isContinuous()))
    lut = cv::Mat(lutSize, CV_8UC1);
  lutTable = lut;
  auto* ends = tileRowEnds.ptr<int32_t>();
  for (int i = 0; i + 1 < tilesY; ++i) ends[i] = (i + 1) * tileH;
  // A row the trigger never meets: the last tile row is built in onFinished.
  ends[tilesY - 1] = (tilesY + 1) * tileH;
}

void ClaheHistogramJob::buildTileRow(int tileRow) {
  computeClaheTileLuts(histTable.ptr<int32_t>(), tileRow, tileW * tileH, tilesX, partialCount,
                       clipLimit, lutTable.ptr<uint8_t>());
}

void ClaheHistogramJob::process(int item) {
  const int y = item;
  const int t = y / tileH;
  if (t < tilesY)
    accumulateTileHistograms(srcImage.ptr<uint8_t>(y), y, t, tileW, tilesX, partialCount,
                             histTable.ptr<int32_t>());
  // Rows more than a tile height below the grid have no entry to compare with.
  if (t >= 1 && t <= tilesY && y == tileRowEnds.ptr<int32_t>()[t - 1] + partialCount)
    buildTileRow(t - 1);
}

void ClaheHistogramJob::onFinished() { buildTileRow(tilesY - 1); }

// Building LUTs merges and clips the counts in place, so another run must start from zero.
void ClaheHistogramJob::reset() { histTable.setTo(cv::Scalar::all(0)); }

ClaheApplyJob::ClaheApplyJob(PipelineJob* upstream, const cv::Mat& src, const cv::Mat& lut,
                             const cv::Size& tileGrid, cv::Mat& dst)
    : PipelineJob(src.rows, kBanks, upstream, src.rows),
      srcImage(src),
      lutTable(lut),
      tilesX(tileGrid.width),
      tilesY(tileGrid.height),
      tileW(src.cols / tilesX),
      tileH(src.rows / tilesY),
      weightsX(1, src.cols, CV_8UC1),
      weightsY(1, src.rows, CV_8UC1),
      scratch(kBanks, 2 * src.cols, CV_8UC1) {
  ensureMat(dst, src.size(), src.type());
  // Taken after ensureMat, so that it refers to the pixels the caller's dst ends up with.
  dstImage = dst;
  buildClaheWeights(tilesX, tileW, src.cols, weightsX.ptr<uint8_t>());
  buildClaheWeights(tilesY, tileH, src.rows, weightsY.ptr<uint8_t>());
}

void ClaheApplyJob::process(int item) {
  // A bank holds the two intermediate rows, 2 * cols bytes; rows processed at the same time must
  // differ modulo kBanks.
  applyClaheRow(srcImage, item, lutTable, weightsX, weightsY, dstImage, cv::Size(tilesX, tilesY),
                cv::Size(tileW, tileH), scratch.ptr<uint8_t>(item % kBanks));
}

void applyClahe(const cv::Mat& src, cv::Mat& dst, const cv::Size& tileGrid, double clipLimit) {
  if (!gridFits(src.size(), tileGrid, 1)) {
    src.copyTo(dst);
    return;
  }
  // Up to 8 rows counted at once, each into its own partial histogram, while
  // the table stays within 1 MB (1 KB per histogram); the merge makes the
  // result the same as with one.
  const int tiles = tileGrid.width * tileGrid.height;
  // An 8 x 8 grid allows 1024 / 64 = 16, cut to 8; 16 x 16 tiles allow 4. The middle term keeps
  // the count below the tile height, as the trigger row in process needs.
  const int partialCount = std::min({8, src.rows / tileGrid.height - 1, std::max(1, 1024 / tiles)});
  cv::Mat lut;
  ClaheHistogramJob histogram(nullptr, src, tileGrid, clipLimit, partialCount, lut);
  ClaheApplyJob apply(&histogram, src, lut, tileGrid, dst);
  // Declared after the jobs it borrows, so it is destroyed before them.
  JobPipeline pipeline;
  pipeline.addBorrowed(&histogram);
  pipeline.addBorrowed(&apply);
  pipeline.runParallel();
}

}  // namespace zr
