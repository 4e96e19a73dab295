// Tiled contrast-limited histogram equalisation of an 8-bit plane: each tile of
// a grid gets a 256-entry mapping from its clipped and redistributed histogram,
// and every pixel is blended bilinearly from the mappings of the two tile rows
// and two tile columns nearest to it.
#pragma once

#include <cstdint>

#include <opencv2/core.hpp>

#include "common/job_pipeline.h"

namespace zr {

// Equalises src into dst with a tileGrid.width x tileGrid.height grid, on the
// pool. dst may be src itself or a view (only its cols x rows pixels are
// written); otherwise it is (re)created at src's size. Columns and rows beyond
// the last whole tile are not counted and map like the last tile column / row.
// A grid the plane cannot hold (a count below 1, tiles narrower than 1 column or
// lower than 2 rows) leaves the pixels as they are: dst becomes a copy of src.
// The clip count tileArea * clipLimit / 256 converts as on ARM: NaN and
// negative limits give 0, limits past the tile area clip nothing.
void applyClahe(const cv::Mat& src, cv::Mat& dst, const cv::Size& tileGrid, double clipLimit);

// Counts the rows into partialCount partial histograms per tile (row y into
// partial y mod partialCount, so the rows in flight never share one) and builds
// the LUTs of tile row i once all its rows are counted: while row
// (i + 1) * tileH + partialCount is processed, the last tile row's in onFinished.
// The grid must fit: 1 <= tileW, partialCount < tileH.
class ClaheHistogramJob final : public PipelineJob {
 public:
  // lut is (re)created as a continuous (tilesX * tilesY) x 256 u8 table unless it
  // already is one; the job shares it.
  ClaheHistogramJob(PipelineJob* upstream, const cv::Mat& src, const cv::Size& tileGrid,
                    double clipLimit, int32_t partialCount, cv::Mat& lut);
  void process(int item) override;
  void onFinished() override;
  // Histograms start from zero in every run.
  void reset() override;

 private:
  void buildTileRow(int tileRow);

  cv::Mat srcImage;
  int32_t tilesX;
  int32_t tilesY;
  int32_t tileW;
  int32_t tileH;
  double clipLimit;
  int32_t partialCount;
  cv::Mat lutTable;
  cv::Mat tileRowEnds;  // 1 x tilesY s32
  cv::Mat histTable;    // (tilesX * tilesY * partialCount) x 256 s32
};

// Maps and blends one row per item once the whole histogram job is complete.
class ClaheApplyJob final : public PipelineJob {
 public:
  // dst is shared when it already has src's size and type, (re)created otherwise.
  ClaheApplyJob(PipelineJob* upstream, const cv::Mat& src, const cv::Mat& lut,
                const cv::Size& tileGrid, cv::Mat& dst);
  void process(int item) override;

 private:
  static constexpr int kBanks = 8;

  cv::Mat srcImage;
  cv::Mat lutTable;
  cv::Mat dstImage;
  int32_t tilesX;
  int32_t tilesY;
  int32_t tileW;
  int32_t tileH;
  cv::Mat weightsX;  // 1 x cols u8
  cv::Mat weightsY;  // 1 x rows u8
  // Two rows per bank, bank = row mod 8: the window keeps rows in flight apart.
  cv::Mat scratch;
};

// Clips and redistributes the (merged) histograms of tile row tileRow in place
// and writes their LUT rows.
void computeClaheTileLuts(int32_t* hist, int tileRow, int tileArea, int tilesX, int partialCount,
                          double clipLimit, uint8_t* lut);

// Counts image row y of tile row ty: tileW pixels per tile column.
void accumulateTileHistograms(const uint8_t* row, int y, int ty, int tileW, int tilesX,
                              int partialCount, int32_t* hist);

// length weights, 255 times the share of the left (upper) tile of the pair a
// column (row) lies between; positions past tiles * tileSize repeat the first ones.
void buildClaheWeights(int tiles, int tileSize, int length, uint8_t* weights);

// Maps and blends row y of src into dst (may be src); scratch holds 2 * cols bytes.
void applyClaheRow(const cv::Mat& src, int y, const cv::Mat& lut, const cv::Mat& weightsX,
                   const cv::Mat& weightsY, cv::Mat& dst, const cv::Size& tileGrid,
                   const cv::Size& tileSize, uint8_t* scratch);

// Maps srcRow through the LUTs of one tile row (lutRow is the first tile's, the
// others follow at 256 bytes): outLeft / outRight get the left / right tile of
// each pixel's pair. outRight may be srcRow.
void mapRowThroughTileLuts(const uint8_t* srcRow, int cols, int tilesX, int tileW,
                           const uint8_t* lutRow, uint8_t* outLeft, uint8_t* outRight);

// out[x] = (a[x] * w[x] + b[x] * (255 - w[x])) >> 8. out may be a or b.
void blendRowsComplementU8(const uint8_t* a, const uint8_t* b, const uint8_t* w, uint32_t n,
                           uint8_t* out);
void blendRowsComplementU8Scalar(const uint8_t* a, const uint8_t* b, const uint8_t* w, uint32_t n,
                                 uint8_t* out);

// The same with one weight for the whole row.
void blendRowsComplementOneWeightU8(const uint8_t* a, const uint8_t* b, uint8_t w, uint32_t n,
                                    uint8_t* out);
void blendRowsComplementOneWeightU8Scalar(const uint8_t* a, const uint8_t* b, uint8_t w, uint32_t n,
                                          uint8_t* out);

}  // namespace zr
