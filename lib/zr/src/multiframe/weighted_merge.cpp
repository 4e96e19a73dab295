/*
 * Merges aligned frames into one by a weighted average in which a frame counts less where its
 * mismatch map is high. One map pixel steers 4 x 4 luma pixels and 2 x 2 chroma pairs. Each
 * pipeline item handles one map row: it turns the maps into weights, sums them, looks up the
 * reciprocal of the sum, then accumulates and normalises the image rows below it. The last map row
 * may cover fewer image rows, so it is left to onFinished, after all the items.
 */
#include "multiframe/weighted_merge.h"

#include <algorithm>
#include <cmath>

#include "common/neon.h"
#include "common/row_arith.h"

namespace zr {
namespace {

constexpr int kChromaRowsPerMapRow = 2;

// The maps' shape and the frames of one plane: frames that the maps do not
// cover, or rows the items and the final step would not reach, would be read
// or written outside their buffers.
void checkPlane(const std::vector<cv::Mat>& frames, const cv::Mat& output, int type,
                int rowsPerMapRow, const std::vector<cv::Mat>& maps) {
  if (frames.empty()) return;
  CV_Assert(frames.size() == maps.size() && output.type() == type);
  for (const cv::Mat& frame : frames)
    CV_Assert(frame.type() == type && frame.size() == output.size());
  const int mapRows = maps[0].rows;
  // The last map row may cover anything from no rows to a full set: 3 map rows go with 8 to 12
  // luma rows.
  CV_Assert(output.rows >= rowsPerMapRow * (mapRows - 1) && output.rows <= rowsPerMapRow * mapRows);
  // A map column covers 4 bytes in either plane, as 4 luma pixels or 2 two-channel chroma pixels.
  // The accumulator rows have exactly this width.
  CV_Assert(output.cols * output.channels() <= 4 * maps[0].cols);
}

// Called from the base-class initialiser, so the maps are checked before the rest of the
// constructor uses maps[0]. The limit on their number also bounds the weight sum, at 3 per map,
// which indexes the 32 reciprocals.
int mapRowsOf(const std::vector<cv::Mat>& maps) {
  CV_Assert(!maps.empty() && maps.size() <= kMaxMergedFrames);
  for (const cv::Mat& map : maps) CV_Assert(map.type() == CV_8UC1 && map.size() == maps[0].size());
  return maps[0].rows;
}

uint8x8x2_t zipWithItself(uint8x8_t v) { return vzip_u8(v, v); }
int16x8x2_t zipWithItself(int16x8_t v) { return vzipq_s16(v, v); }

// Every lane of v four times over, in order, in four vectors: one value per
// 4 pixels spread over the pixels.
template <typename V>
std::array<V, 4> spreadByFour(V v) {
  // The first zip turns lanes 0 1 2 3 into 0 0 1 1 and so on; the second gives 0 0 0 0 1 1 1 1.
  const auto twice = zipWithItself(v);
  const auto low = zipWithItself(twice.val[0]);
  const auto high = zipWithItself(twice.val[1]);
  return {low.val[0], low.val[1], high.val[0], high.val[1]};
}

// Copies Mat headers only, so the pixels stay shared; a count beyond the list takes the whole
// list.
std::vector<cv::Mat> firstOf(const std::vector<cv::Mat>& list, size_t count) {
  return {list.begin(), list.begin() + static_cast<std::ptrdiff_t>(std::min(list.size(), count))};
}

}  // namespace

// Entry k is 1 / k in Q15, for example 10923 for 3. Entry 0 stays 0, so a pixel that no frame
// votes for becomes 0 without a division. Entry 1 would be 32768 and is capped to fit s16, since
// the merge reads the values back as signed.
std::array<uint16_t, 32> mergeReciprocals() {
  std::array<uint16_t, 32> table{};
  for (int k = 1; k < 32; ++k)
    table[k] = static_cast<uint16_t>(std::min(std::lrint(32768.0 / k), 32767L));
  return table;
}

// The top two bits of the map value choose the weight: 0 to 63 gives 3, 64 to 127 gives 2, 128 to
// 191 gives 1 and anything higher 0. The weight is added to weightSum, which the caller must clear
// before the first map.
void mergeWeightRowU8Scalar(const uint8_t* map, uint32_t n, uint8_t* weight, uint8_t* weightSum) {
  for (uint32_t x = 0; x < n; ++x) {
    weight[x] = static_cast<uint8_t>(3 - (map[x] >> 6));
    weightSum[x] = static_cast<uint8_t>(std::min(255, weightSum[x] + weight[x]));
  }
}

void mergeWeightRowU8(const uint8_t* map, uint32_t n, uint8_t* weight, uint8_t* weightSum) {
  const uint8x16_t three = vdupq_n_u8(3);
  uint32_t x = 0;
  for (; x + 16 <= n; x += 16) {
    const uint8x16_t w = vsubq_u8(three, vshrq_n_u8(vld1q_u8(map + x), 6));
    vst1q_u8(weight + x, w);
    vst1q_u8(weightSum + x, vqaddq_u8(vld1q_u8(weightSum + x), w));
  }
  mergeWeightRowU8Scalar(map + x, n - x, weight + x, weightSum + x);
}

// Adds one frame to the running sum. Ten frames at weight 3 reach 255 x 30 = 7650, far inside s16;
// the detour through uint16_t keeps any wrap equal to that of the vector version.
void accumulateWeightedRowU8Scalar(const uint8_t* src, uint32_t n, const uint8_t* weights,
                                   int16_t* acc) {
  for (uint32_t x = 0; x < n; ++x)
    acc[x] = static_cast<int16_t>(static_cast<uint16_t>(acc[x] + src[x] * weights[x >> 2]));
}

// 32 pixels a step, with the 8 weights that cover them.
void accumulateWeightedRowU8(const uint8_t* src, uint32_t n, const uint8_t* weights, int16_t* acc) {
  uint32_t x = 0;
  for (; x + 32 <= n; x += 32) {
    const auto w4 = spreadByFour(vld1_u8(weights + x / 4));
    for (int k = 0; k < 4; ++k) {
      uint16_t* a = reinterpret_cast<uint16_t*>(acc + x + 8 * k);
      vst1q_u16(a, vmlal_u8(vld1q_u16(a), vld1_u8(src + x + 8 * k), w4[k]));
    }
  }
  // x is a multiple of 32 here, so the remainder begins exactly at a new weight and its own x >> 2
  // stays in step.
  accumulateWeightedRowU8Scalar(src + x, n - x, weights + x / 4, acc + x);
}

// Divides by the weight sum through its reciprocal, rounding to nearest. Pixels 100 and 110 with
// weights 3 and 1 add up to 410; times 8192, the reciprocal of 4, plus 16384 and shifted by 15,
// that gives 103 for an exact 102.5.
void normaliseWeightedRowU8Scalar(const int16_t* acc, uint32_t n, const int16_t* reciprocals,
                                  uint8_t* dst) {
  for (uint32_t x = 0; x < n; ++x)
    dst[x] = static_cast<uint8_t>(std::clamp((acc[x] * reciprocals[x >> 2] + 16384) >> 15, 0, 255));
}

// 32 pixels a step, with their 8 reciprocals. The rounding doubling
// multiply-high is (a r + 2^14) >> 15; the unsigned saturating narrow clamps
// it to 0..255.
void normaliseWeightedRowU8(const int16_t* acc, uint32_t n, const int16_t* reciprocals,
                            uint8_t* dst) {
  uint32_t x = 0;
  for (; x + 32 <= n; x += 32) {
    const auto r4 = spreadByFour(vld1q_s16(reciprocals + x / 4));
    for (int k = 0; k < 4; ++k)
      vst1_u8(dst + x + 8 * k, vqmovun_s16(vqrdmulhq_s16(vld1q_s16(acc + x + 8 * k), r4[k])));
  }
  normaliseWeightedRowU8Scalar(acc + x, n - x, reciprocals + x / 4, dst + x);
}

// There is one item fewer than there are map rows, since the last row is the final step's. The
// rings have 8 rows, matching the 8 given to the base class, so items in flight together do not
// share a row. Frames, maps and outputs are held as Mat headers over the caller's pixels.
FrameMergeJob::FrameMergeJob(const std::vector<cv::Mat>& lumaFrames,
                             const std::vector<cv::Mat>& chromaFrames,
                             const std::vector<cv::Mat>& maps, cv::Mat& outputLuma,
                             cv::Mat& outputChroma)
    : PipelineJob(std::max(mapRowsOf(maps) - 1, 0), 8),
      lumaFrames(lumaFrames),
      chromaFrames(chromaFrames),
      maps(maps),
      reciprocals(mergeReciprocals()),
      outputLuma(outputLuma),
      outputChroma(outputChroma) {
  checkPlane(lumaFrames, outputLuma, CV_8UC1, 4, maps);
  checkPlane(chromaFrames, outputChroma, CV_8UC2, kChromaRowsPerMapRow, maps);
  const int mapCols = maps[0].cols;
  for (size_t i = 0; i < maps.size(); ++i) weightRings.emplace_back(8, mapCols, CV_8UC1);
  accumulatorRing.create(8, 4 * mapCols, CV_16SC1);
  reciprocalRing.create(8, mapCols, CV_16SC1);
  weightSumRing.create(8, mapCols, CV_8UC1);
  lumaRowsPerMapRow = lumaFrames.empty() ? 0 : 4;
  reset();
}

// The final step of the previous run left the remainders behind.
void FrameMergeJob::reset() {
  lumaRowsOfStep = lumaRowsPerMapRow;
  chromaRowsOfStep = chromaFrames.empty() ? 0 : kChromaRowsPerMapRow;
}

void FrameMergeJob::process(int y) { mergeMapRow(y); }

void FrameMergeJob::onFinished() {
  const int k = maps[0].rows - 1;
  if (k < 0) return;
  // With 10 luma rows and 3 map rows, k is 2 and 2 rows remain. The row counts are members that
  // each item reads, so they may change only here, once the items are done.
  if (!lumaFrames.empty()) lumaRowsOfStep = outputLuma.rows - 4 * k;
  if (!chromaFrames.empty()) chromaRowsOfStep = outputChroma.rows - kChromaRowsPerMapRow * k;
  if (lumaRowsOfStep != 0 || chromaRowsOfStep != 0) mergeMapRow(k);
}

// Weights and reciprocals are worked out once per map row and then serve all its luma and chroma
// rows.
void FrameMergeJob::mergeMapRow(int y) {
  const int s = y & 7;
  const uint32_t mapCols = maps[0].cols;
  uint8_t* weightSum = weightSumRing.ptr<uint8_t>(s);
  std::fill_n(weightSum, mapCols, 0);
  for (size_t i = 0; i < maps.size(); ++i)
    mergeWeightRowU8(maps[i].ptr<uint8_t>(y), mapCols, weightRings[i].ptr<uint8_t>(s), weightSum);
  lookupRowU8ToU16(weightSum, mapCols, reciprocals.data(), reciprocalRing.ptr<uint16_t>(s));
  // The row position uses the full 4 rows per map row even in the final step, where only the loop
  // count is smaller.
  for (int j = 0; j < lumaRowsOfStep; ++j)
    mergePlaneRow(lumaFrames, outputLuma, lumaRowsPerMapRow * y + j, s);
  for (int j = 0; j < chromaRowsOfStep; ++j)
    mergePlaneRow(chromaFrames, outputChroma, kChromaRowsPerMapRow * y + j, s);
}

// n counts bytes, so interleaved chroma goes through the same code as luma. All image rows of an
// item share one accumulator row, which is why it is cleared each time and the rows run one after
// another.
void FrameMergeJob::mergePlaneRow(const std::vector<cv::Mat>& frames, cv::Mat& output, int r,
                                  int s) {
  const uint32_t n = output.cols * output.channels();
  int16_t* acc = accumulatorRing.ptr<int16_t>(s);
  std::fill_n(acc, n, 0);
  for (size_t i = 0; i < frames.size(); ++i)
    accumulateWeightedRowU8(frames[i].ptr<uint8_t>(r), n, weightRings[i].ptr<uint8_t>(s), acc);
  normaliseWeightedRowU8(acc, n, reciprocalRing.ptr<int16_t>(s), output.ptr<uint8_t>(r));
}

// Returns 0 if there were more frames than the limit, although the first ones are still merged,
// and 1 otherwise. Without frames it returns before creating an output. A plane that is given
// needs as many frames as there are maps in use, or the job's checks fail.
int mergeWeightedFrames(const std::vector<cv::Mat>& lumaRegions,
                        const std::vector<cv::Mat>& chromaRegions, const std::vector<cv::Mat>& maps,
                        cv::OutputArray outputLuma, cv::OutputArray outputChroma) {
  const size_t n = std::max(lumaRegions.size(), chromaRegions.size());
  const size_t m = std::min(n, kMaxMergedFrames);
  if (m == 0) return 1;
  const std::vector<cv::Mat> luma = firstOf(lumaRegions, m);
  const std::vector<cv::Mat> chroma = firstOf(chromaRegions, m);
  cv::Mat outY, outVU;
  if (!luma.empty()) {
    // Created before getMat, so that outY shares the buffer the caller will see.
    outputLuma.create(luma[0].size(), luma[0].type());
    outY = outputLuma.getMat();
  }
  if (!chroma.empty()) {
    outputChroma.create(chroma[0].size(), chroma[0].type());
    outVU = outputChroma.getMat();
  }
  JobPipeline pipeline;
  const auto job = pipeline.appendOwned<FrameMergeJob>(luma, chroma, firstOf(maps, m), outY, outVU);
  // A single map row leaves the job without items, and a parallel run calls
  // onFinished only after an item: on this thread the final step still runs.
  if (job->itemCount() == 0) {
    pipeline.runSequential();
  } else {
    pipeline.runParallel();
  }
  return n <= kMaxMergedFrames ? 1 : 0;
}

}  // namespace zr
