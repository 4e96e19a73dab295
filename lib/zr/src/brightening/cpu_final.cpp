// The final stage on the ARM cores: tone and blend, blend only, tone only.
//
// The maps hold one byte per 8 x 8 luma block, so the frame is walked in
// blocks of 8 luma rows (4 chroma rows), each with one row of weights and
// gains kept in the scratch.
#include "brightening/cpu_final.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "brightening/tone_tables.h"
#include "common/neon.h"
#include "common/segment_curve.h"
#include "common/segment_curve_neon.h"

namespace zr {
namespace {

constexpr uint32_t kScratchAlign = 128;

constexpr uint32_t roundUp(uint32_t v, uint32_t multiple) {
  return (v + multiple - 1) / multiple * multiple;
}

uint32_t mapColumns(uint32_t width) { return (width + 7) / 8; }
// Pitch of the weight and gain rows.
uint32_t mapPitch(uint32_t width) { return roundUp(mapColumns(width), kScratchAlign); }
// V,U bytes of a chroma row: width / 2 whole pairs.
uint32_t chromaBytes(uint32_t width) { return width & ~1u; }

uint8_t* allocateZeroed(uint32_t bytes) {
  void* p = nullptr;
  if (posix_memalign(&p, kScratchAlign, bytes) != 0) return nullptr;
  std::memset(p, 0, bytes);
  return static_cast<uint8_t*>(p);
}

void freeScratch(CpuScratch* s) {
  for (uint8_t* b : {s->weightRows, s->gainRows, s->blockRows, s->curveFamily, s->ratioFamily}) {
    std::free(b);
  }
  delete s;
}

const int8_t* asGains(const uint8_t* row) { return reinterpret_cast<const int8_t*>(row); }

// 32 times the ratio of a toned value to the input level. It saturates where
// the chroma gain table does: the chroma kernels read a gain as a signed byte,
// so a larger one would invert the colour.
int ratioGain(int toned, float level) {
  return std::min(int{kMaxChromaGain}, static_cast<int>(32.0f * static_cast<float>(toned) / level));
}

}  // namespace

void buildRatioFamilyScalar(const uint8_t* t1, const uint8_t* t2, uint8_t* family) {
  for (uint32_t i = 0; i < 256; ++i) {
    uint8_t* record = family + kCurveRecordBytes * i;
    for (uint32_t k = 0; k < kSegments; ++k) {
      const int last = ratioGain(familyBlend(t1[8 * k + 7], t2[8 * k + 7], i), 8.0f * k + 7.5f);
      const int first =
          k == 0 ? last : ratioGain(familyBlend(t1[8 * k], t2[8 * k], i), 8.0f * k + 0.5f);
      record[k] = static_cast<uint8_t>(first);
      record[kSegments + k] = static_cast<uint8_t>(familySlope(first, last));
    }
  }
}

namespace {

// ratioGain without a division. With the level m / 16 (m = 16k + 1 at a
// segment's start, 16k + 15 at its end, so 15 <= m <= 511 but for the first
// start, which takes its end's gain), 32 t / level = 64 t / m below 2^14, and
// a quotient correctly rounded to single precision there stays below the next
// integer, which lies at least 1 / m away, so the truncated gain is floor(64 t
// / m). That is (t * ceil(2^23 / m)) >> 17 for t < 256: the multiplier's
// excess e < m adds t * e / 2^17 < 1 to 64 t mod m before the division by m.
struct RatioMultipliers {
  uint32_t first[32], last[32];
};

constexpr RatioMultipliers kRatioMultipliers = [] {
  RatioMultipliers r{};
  for (uint32_t k = 0; k < 32; ++k) {
    // The first segment's start gain is its end gain; its multiplier only
    // has to keep the product in range.
    const uint32_t start = k == 0 ? 15 : 16 * k + 1, end = 16 * k + 15;
    r.first[k] = ((1u << 23) + start - 1) / start;
    r.last[k] = ((1u << 23) + end - 1) / end;
  }
  return r;
}();

// The gains of 16 segments from their toned values (at most 254), with the
// multipliers of those segments.
uint8x16_t ratioGains16(uint8x16_t toned, const uint32_t* multipliers) {
  const auto gains8 = [](uint8x8_t t, const uint32_t* m) {
    const uint16x8_t t16 = vmovl_u8(t);
    const uint32x4_t lo = vmulq_u32(vmovl_u16(vget_low_u16(t16)), vld1q_u32(m));
    const uint32x4_t hi = vmulq_u32(vmovl_u16(vget_high_u16(t16)), vld1q_u32(m + 4));
    const uint16x8_t q = vshrq_n_u16(vcombine_u16(vshrn_n_u32(lo, 16), vshrn_n_u32(hi, 16)), 1);
    // q < 2^15, so the signed saturating narrowing gives min(kMaxChromaGain, q).
    return vreinterpret_u8_s8(vqmovn_s16(vreinterpretq_s16_u16(q)));
  };
  return vcombine_u8(gains8(vget_low_u8(toned), multipliers),
                     gains8(vget_high_u8(toned), multipliers + 8));
}

struct Plane {
  const uint8_t* data;
  uint32_t stride;
  const uint8_t* row(uint32_t y) const { return data + y * stride; }
};

struct OutPlane {
  uint8_t* data;
  uint32_t stride;
  uint8_t* row(uint32_t y) const { return data + y * stride; }
};

// Rows of one block: luma y0 .. y1 - 1, chroma c0 .. c1 - 1.
struct Block {
  uint32_t index, y0, y1, c0, c1;
  uint32_t slot() const { return index % 8; }
};

// The blocks of the frame, cut at its end: the chroma rows end at height / 2,
// the luma rows at height, so an odd last luma row (which has no chroma row of
// its own) is toned and blended with the weights of its block. With
// kOddLastRow, only that row in its block.
template <class Fn>
void forEachBlock(uint32_t height, FrameRows rows, Fn fn) {
  const uint32_t blocks = (height + 7) / 8, chromaRows = height / 2;
  if (rows == FrameRows::kOddLastRow) {
    if (height % 2 != 0) fn(Block{blocks - 1, height - 1, height, chromaRows, chromaRows});
    return;
  }
  for (uint32_t b = 0; b < blocks; ++b) {
    fn(Block{b, 8 * b, std::min(8 * b + 8, height), 4 * b, std::min(4 * b + 4, chromaRows)});
  }
}

// The curve family on the block's luma rows.
void toneLumaRows(Plane in, uint32_t width, const Block& blk, const uint8_t* weights,
                  const uint8_t* family, OutPlane out) {
  applyCurveFamilyRows(in.row(blk.y0), width, in.stride, blk.y1 - blk.y0, weights, family,
                       out.stride, out.row(0));
}

// T3' (chroma gain of a weight) and T4' (weight of a tone-map value).
struct SegmentTables {
  SegmentTables(const uint8_t* t3, const uint8_t* t4) {
    buildSegmentCurve(t3, gain.base, gain.slope);
    buildSegmentCurve(t4, weight.base, weight.slope);
  }
  SegmentCurve gain, weight;
};

uint8_t* weightRow(const CpuScratch& s, uint32_t width, const Block& blk, const SegmentTables& tt,
                   Plane toneMap) {
  uint8_t* w = s.weightRows + blk.slot() * mapPitch(width);
  applySegmentCurve(toneMap.row(blk.index), mapColumns(width), tt.weight.base, tt.weight.slope, w);
  return w;
}

const int8_t* gainRow(const CpuScratch& s, uint32_t width, const Block& blk,
                      const SegmentTables& tt, const uint8_t* weights) {
  uint8_t* g = s.gainRows + blk.slot() * mapPitch(width);
  applySegmentCurve(weights, mapColumns(width), tt.gain.base, tt.gain.slope, g);
  return asGains(g);
}

}  // namespace

void buildRatioFamily(const uint8_t* t1, const uint8_t* t2, uint8_t* family) {
  forEachFamilyRecord(t1, t2, [family](uint32_t i, const FamilyEnds& e) {
    uint8_t* record = family + kCurveRecordBytes * i;
    for (int h = 0; h < 2; ++h) {
      const uint8x16_t last = ratioGains16(e.last[h], kRatioMultipliers.last + 16 * h);
      uint8x16_t first = ratioGains16(e.first[h], kRatioMultipliers.first + 16 * h);
      if (h == 0) first = vsetq_lane_u8(vgetq_lane_u8(last, 0), first, 0);
      vst1q_u8(record + 16 * h, first);
      vst1q_s8(reinterpret_cast<int8_t*>(record + kSegments + 16 * h),
               familySlopes16(first, last));
    }
  });
}

int createCpuScratch(uint32_t width, uint32_t /*height*/, uint64_t& handle) {
  handle = 0;
  CpuScratch* s = new (std::nothrow) CpuScratch{};
  if (!s) return 0;
  s->weightRows = allocateZeroed(roundUp(width, 1024));
  s->gainRows = allocateZeroed(roundUp(width, 1024));
  s->blockRows = allocateZeroed(roundUp(8 * width, 1024));
  s->curveFamily = allocateZeroed(kCurveFamilyBytes);
  s->ratioFamily = allocateZeroed(kCurveFamilyBytes);
  if (!s->weightRows || !s->gainRows || !s->blockRows || !s->curveFamily || !s->ratioFamily) {
    freeScratch(s);
    return 0;
  }
  handle = toScratchHandle(s);
  return 1;
}

int destroyCpuScratch(uint64_t handle) {
  CpuScratch* s = fromScratchHandle(handle);
  if (!s) return 0;
  freeScratch(s);
  return 1;
}

int toneBlendCpu(const uint8_t* inputY, const uint8_t* inputUV, uint32_t width, uint32_t height,
                 uint32_t inputYStride, uint32_t inputUVStride, const uint8_t* t1,
                 const uint8_t* t2, const uint8_t* t3, const uint8_t* t4, const uint8_t* toneMap,
                 uint32_t toneMapStride, const uint8_t* secondY, const uint8_t* secondUV,
                 uint32_t secondYStride, uint32_t secondUVStride, const uint8_t* blendWeights,
                 uint32_t blendWeightsStride, uint8_t* outputY, uint8_t* outputUV,
                 uint32_t outputYStride, uint32_t outputUVStride, uint8_t /*toneStageFlag*/,
                 uint64_t scratch, FrameRows rows) {
  const CpuScratch* s = fromScratchHandle(scratch);
  if (!s) return 0;
  buildCurveFamily(t1, t2, s->curveFamily);
  const SegmentTables tables(t3, t4);
  const Plane inY{inputY, inputYStride}, inUV{inputUV, inputUVStride};
  const Plane secY{secondY, secondYStride}, secUV{secondUV, secondUVStride};
  const Plane map{toneMap, toneMapStride}, blend{blendWeights, blendWeightsStride};
  const OutPlane outY{outputY, outputYStride}, outUV{outputUV, outputUVStride};
  const uint32_t uvBytes = chromaBytes(width);
  forEachBlock(height, rows, [&](const Block& blk) {
    const uint8_t* w = weightRow(*s, width, blk, tables, map);
    const uint8_t* r = blend.row(blk.index);
    applyCurveFamilyThenBlend(inY.row(blk.y0), width, inY.stride, blk.y1 - blk.y0, w,
                              s->curveFamily, secY.row(blk.y0), secY.stride, r, outY.stride,
                              outY.row(blk.y0));
    const int8_t* g = gainRow(*s, width, blk, tables, w);
    scaleThenBlend(inUV.row(blk.c0), uvBytes, inUV.stride, blk.c1 - blk.c0, g, secUV.row(blk.c0),
                   secUV.stride, r, outUV.stride, outUV.row(blk.c0));
  });
  return 1;
}

int blendCpu(const uint8_t* inputY, const uint8_t* inputUV, uint32_t width, uint32_t height,
             uint32_t inputYStride, uint32_t inputUVStride, const uint8_t* secondY,
             const uint8_t* secondUV, uint32_t secondYStride, uint32_t secondUVStride,
             const uint8_t* blendWeights, uint32_t blendWeightsStride, uint8_t* outputY,
             uint8_t* outputUV, uint32_t outputYStride, uint32_t outputUVStride, uint64_t scratch,
             FrameRows rows) {
  if (!fromScratchHandle(scratch)) return 0;
  const Plane inY{inputY, inputYStride}, inUV{inputUV, inputUVStride};
  const Plane secY{secondY, secondYStride}, secUV{secondUV, secondUVStride};
  const Plane blend{blendWeights, blendWeightsStride};
  const OutPlane outY{outputY, outputYStride}, outUV{outputUV, outputUVStride};
  const uint32_t uvBytes = chromaBytes(width);
  forEachBlock(height, rows, [&](const Block& blk) {
    const uint8_t* r = blend.row(blk.index);
    for (uint32_t y = blk.y0; y < blk.y1; ++y) {
      blendRowsBlockWeight(secY.row(y), inY.row(y), width, r, outY.row(y));
    }
    for (uint32_t c = blk.c0; c < blk.c1; ++c) {
      blendRowsBlockWeight(secUV.row(c), inUV.row(c), uvBytes, r, outUV.row(c));
    }
  });
  return 1;
}

int toneCpu(const uint8_t* inputY, const uint8_t* inputUV, uint32_t width, uint32_t height,
            uint32_t inputYStride, uint32_t inputUVStride, const uint8_t* t1, const uint8_t* t2,
            const uint8_t* t3, const uint8_t* t4, const uint8_t* toneMap, uint32_t toneMapStride,
            uint8_t* outputY, uint8_t* outputUV, uint32_t outputYStride, uint32_t outputUVStride,
            uint8_t toneStageFlag, uint64_t scratch, FrameRows rows) {
  const CpuScratch* s = fromScratchHandle(scratch);
  if (!s) return 0;
  buildCurveFamily(t1, t2, s->curveFamily);
  const SegmentTables tables(t3, t4);
  const bool ratioGains = toneStageFlag != 0;
  // The ratio family serves the chroma rows only.
  if (ratioGains && rows == FrameRows::kAll) buildRatioFamily(t1, t2, s->ratioFamily);
  const Plane inY{inputY, inputYStride}, inUV{inputUV, inputUVStride};
  const Plane map{toneMap, toneMapStride};
  const OutPlane outY{outputY, outputYStride}, outUV{outputUV, outputUVStride};
  const uint32_t uvBytes = chromaBytes(width);
  forEachBlock(height, rows, [&](const Block& blk) {
    const uint8_t* w = weightRow(*s, width, blk, tables, map);
    // Chroma before luma: with the flag its gains come from the block's input
    // luma, which a run in place would otherwise have toned already.
    if (!ratioGains) {
      const int8_t* g = gainRow(*s, width, blk, tables, w);
      for (uint32_t c = blk.c0; c < blk.c1; ++c) {
        scaleAroundMidBlockWeight(inUV.row(c), uvBytes, g, outUV.row(c));
      }
    } else {
      // Per-pixel gains from the luma row at the top of each chroma row.
      scaleChromaByFamilyGains(inY.row(2 * blk.c0), 2 * inY.stride, inUV.row(blk.c0), inUV.stride,
                               uvBytes, blk.c1 - blk.c0, w, s->ratioFamily, outUV.stride,
                               outUV.row(blk.c0));
    }
    toneLumaRows(inY, width, blk, w, s->curveFamily, OutPlane{outY.row(blk.y0), outY.stride});
  });
  return 1;
}

}  // namespace zr
