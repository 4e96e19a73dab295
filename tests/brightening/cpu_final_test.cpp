#include "brightening/cpu_final.h"

#include <algorithm>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "support/test_util.h"

namespace zr {
namespace {

using test::randomBytes;

constexpr uint8_t kSentinel = 0xC3;

// --- a per-pixel model of the final stage, from the formulas -------------------

int floorShift(int v, int bits) { return v >> bits; }  // rounds towards minus infinity
int clampInt(int v, int lo, int hi) { return std::min(hi, std::max(lo, v)); }
int8_t asS8(uint8_t v) { return static_cast<int8_t>(v); }

// X'(v) of a 256-entry table: slope = round(8/7 of the segment's rise), half
// away from zero (an exact half cannot occur), clamped to -128..127.
uint8_t segmentValue(const uint8_t* t, uint8_t v) {
  const int k = v >> 3, f = v & 7;
  const int rise = t[8 * k + 7] - t[8 * k];
  const int magnitude = (16 * std::abs(rise) + 7) / 14;
  const int slope = clampInt(rise < 0 ? -magnitude : magnitude, -128, 127);
  return static_cast<uint8_t>(clampInt(floorShift(8 * t[8 * k] + slope * f + 4, 3), 0, 255));
}

int familyEntry(const uint8_t* t1, const uint8_t* t2, int i, int j) {
  return (t1[j] * i + t2[j] * (255 - i)) >> 8;
}

// A family value: base + ((slope * f + 4) >> 3), kept modulo 256.
uint8_t familyValue(int first, int last, int f) {
  const int slope = clampInt(floorShift(73 * (last - first), 6), -128, 127);
  return static_cast<uint8_t>((first + floorShift(slope * f + 4, 3)) & 0xFF);
}

// F[i](v) of the curve family of T1 and T2.
uint8_t toned(const uint8_t* t1, const uint8_t* t2, int i, uint8_t v) {
  const int k = v >> 3;
  return familyValue(familyEntry(t1, t2, i, 8 * k), familyEntry(t1, t2, i, 8 * k + 7), v & 7);
}

// 32 times the ratio of a toned value to a level, in single precision, at most
// 127: the largest gain a signed byte holds.
int levelGain(int value, float level) {
  return std::min(127, static_cast<int>(32.0f * value / level));
}

// The ratio family's gains at the start and end of segment k of record i.
std::pair<int, int> ratioEnds(const uint8_t* t1, const uint8_t* t2, int i, int k) {
  const int ge = levelGain(familyEntry(t1, t2, i, 8 * k + 7), 8 * k + 7.5f);
  const int gs = k == 0 ? ge : levelGain(familyEntry(t1, t2, i, 8 * k), 8 * k + 0.5f);
  return {gs, ge};
}

// The ratio family's gain for record i at v.
uint8_t ratioGain(const uint8_t* t1, const uint8_t* t2, int i, uint8_t v) {
  const auto [gs, ge] = ratioEnds(t1, t2, i, v >> 3);
  return familyValue(gs, ge, v & 7);
}

uint8_t scaled(uint8_t p, uint8_t gain) {
  const int step = floorShift((p - 128) * asS8(gain) + 16, 5);
  return static_cast<uint8_t>(128 + clampInt(step, -128, 127));
}

uint8_t blended(uint8_t base, uint8_t second, uint8_t w) {
  return static_cast<uint8_t>(base + floorShift(w * (second - base) + 128, 8));
}

// --- frames ---------------------------------------------------------------------

struct Plane {
  Plane(uint32_t rows, uint32_t bytes, uint32_t stride, uint32_t seed)
      : rows(rows), bytes(bytes), stride(stride), data(randomBytes(rows * stride, seed)) {}
  uint8_t* row(uint32_t y) { return data.data() + y * stride; }
  const uint8_t* row(uint32_t y) const { return data.data() + y * stride; }
  uint8_t& at(uint32_t y, uint32_t x) { return row(y)[x]; }
  uint8_t at(uint32_t y, uint32_t x) const { return row(y)[x]; }
  uint32_t rows, bytes, stride;
  std::vector<uint8_t> data;
};

struct Geometry {
  uint32_t width, height;
  uint32_t padY, padUV;  // row padding of every luma and chroma plane
};

std::string describe(const Geometry& g) {
  return std::to_string(g.width) + "x" + std::to_string(g.height) + " pad " +
         std::to_string(g.padY) + "/" + std::to_string(g.padUV);
}

// Inputs, second frame, maps and tables at random; outputs full of a sentinel.
struct Frame {
  Frame(const Geometry& g, uint32_t seed)
      : width(g.width),
        height(g.height),
        uvBytes(g.width / 2 * 2),
        mapCols((g.width + 7) / 8),
        mapRows((g.height + 7) / 8),
        inY(g.height, g.width, g.width + g.padY, seed),
        inUV(g.height / 2, uvBytes, uvBytes + g.padUV, seed + 1),
        secY(g.height, g.width, g.width + g.padY + 3, seed + 2),
        secUV(g.height / 2, uvBytes, uvBytes + g.padUV + 5, seed + 3),
        outY(g.height, g.width, g.width + g.padY + 7, seed),
        outUV(g.height / 2, uvBytes, uvBytes + g.padUV + 1, seed),
        toneMap(mapRows, mapCols, mapCols + 3, seed + 4),
        blendWeights(mapRows, mapCols, mapCols + 2, seed + 5),
        t1(randomBytes(256, seed + 6)),
        t2(randomBytes(256, seed + 7)),
        t3(randomBytes(256, seed + 8)),
        t4(randomBytes(256, seed + 9)) {
    clearOutputs();
  }
  void clearOutputs() {
    std::fill(outY.data.begin(), outY.data.end(), kSentinel);
    std::fill(outUV.data.begin(), outUV.data.end(), kSentinel);
  }
  uint8_t weight(uint32_t block, uint32_t x) const {  // T4' of the tone map
    return segmentValue(t4.data(), toneMap.at(block, x >> 3));
  }

  // The output planes: in place, the input planes themselves.
  Plane& dstY() { return inPlace ? inY : outY; }
  Plane& dstUV() { return inPlace ? inUV : outUV; }

  int toneBlend(uint8_t flag, uint64_t scratch, FrameRows rows = FrameRows::kAll) {
    return toneBlendCpu(inY.row(0), inUV.row(0), width, height, inY.stride, inUV.stride, t1.data(),
                        t2.data(), t3.data(), t4.data(), toneMap.row(0), toneMap.stride,
                        secY.row(0), secUV.row(0), secY.stride, secUV.stride,
                        blendWeights.row(0), blendWeights.stride, dstY().row(0), dstUV().row(0),
                        dstY().stride, dstUV().stride, flag, scratch, rows);
  }
  int blend(uint64_t scratch, FrameRows rows = FrameRows::kAll) {
    return blendCpu(inY.row(0), inUV.row(0), width, height, inY.stride, inUV.stride, secY.row(0),
                    secUV.row(0), secY.stride, secUV.stride, blendWeights.row(0),
                    blendWeights.stride, dstY().row(0), dstUV().row(0), dstY().stride,
                    dstUV().stride, scratch, rows);
  }
  int tone(uint8_t flag, uint64_t scratch, FrameRows rows = FrameRows::kAll) {
    return toneCpu(inY.row(0), inUV.row(0), width, height, inY.stride, inUV.stride, t1.data(),
                   t2.data(), t3.data(), t4.data(), toneMap.row(0), toneMap.stride, dstY().row(0),
                   dstUV().row(0), dstY().stride, dstUV().stride, flag, scratch, rows);
  }

  uint32_t width, height, uvBytes, mapCols, mapRows;
  Plane inY, inUV, secY, secUV, outY, outUV, toneMap, blendWeights;
  std::vector<uint8_t> t1, t2, t3, t4;
  bool inPlace = false;
};

enum class Variant { kToneBlend, kBlend, kTone, kToneRatio };

// The expected output planes: the sentinel wherever nothing may be written.
struct Expected {
  std::vector<uint8_t> y, uv;
};

Expected model(const Frame& f, Variant v) {
  Plane y = f.outY, uv = f.outUV;
  std::fill(y.data.begin(), y.data.end(), kSentinel);
  std::fill(uv.data.begin(), uv.data.end(), kSentinel);
  const uint8_t* t1 = f.t1.data();
  const uint8_t* t2 = f.t2.data();
  for (uint32_t r = 0; r < f.height; ++r) {
    for (uint32_t x = 0; x < f.width; ++x) {
      const uint32_t b = r / 8;
      const uint8_t in = f.inY.at(r, x), w = f.weight(b, x), R = f.blendWeights.at(b, x >> 3);
      switch (v) {
        case Variant::kToneBlend:
          y.at(r, x) = blended(toned(t1, t2, w, in), f.secY.at(r, x), R);
          break;
        case Variant::kBlend:
          y.at(r, x) = blended(in, f.secY.at(r, x), R);
          break;
        case Variant::kTone:
        case Variant::kToneRatio:
          y.at(r, x) = toned(t1, t2, w, in);
          break;
      }
    }
  }
  for (uint32_t r = 0; r < f.height / 2; ++r) {
    for (uint32_t x = 0; x < f.uvBytes; ++x) {
      const uint32_t b = r / 4;
      const uint8_t in = f.inUV.at(r, x), w = f.weight(b, x), R = f.blendWeights.at(b, x >> 3);
      const uint8_t gain = segmentValue(f.t3.data(), w);
      switch (v) {
        case Variant::kToneBlend:
          uv.at(r, x) = blended(scaled(in, gain), f.secUV.at(r, x), R);
          break;
        case Variant::kBlend:
          uv.at(r, x) = blended(in, f.secUV.at(r, x), R);
          break;
        case Variant::kTone:
          uv.at(r, x) = scaled(in, gain);
          break;
        case Variant::kToneRatio: {
          const uint32_t pairX = x & ~1u;  // the pair's left luma column, on the top luma row
          uv.at(r, x) = scaled(in, ratioGain(t1, t2, f.weight(b, pairX), f.inY.at(2 * r, pairX)));
          break;
        }
      }
    }
  }
  return {y.data, uv.data};
}

// A scratch for one frame width, as the engine keeps it.
struct Scratch {
  explicit Scratch(uint32_t width) { EXPECT_EQ(createCpuScratch(width, 0, handle), 1); }
  ~Scratch() { EXPECT_EQ(destroyCpuScratch(handle), 1); }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  uint64_t handle = 0;
};

// Packed and padded planes, odd heights (one row past a block, one row alone),
// widths off the multiple of 8 and odd widths, widths past the bulk thresholds,
// and strides far beyond the width.
const Geometry kGeometries[] = {
    {64, 16, 0, 0},   {37, 21, 5, 3}, {37, 21, 0, 0},       {130, 24, 9, 4},
    {203, 19, 13, 7}, {256, 8, 0, 0}, {40, 16, 4056, 2960}, {1, 2, 3, 1},
    {8, 5, 1, 1},     {97, 33, 2, 6}, {50, 9, 3, 2},        {37, 1, 2, 1},
};

// Each variant on one frame, with the rows it is asked for.
struct VariantRun {
  const char* name;
  Variant model;
  std::function<int(Frame&, uint64_t, FrameRows)> run;
};
const VariantRun kRuns[] = {
    {"toneBlendCpu flag 0", Variant::kToneBlend,
     [](Frame& f, uint64_t s, FrameRows rows) { return f.toneBlend(0, s, rows); }},
    {"toneBlendCpu flag 1", Variant::kToneBlend,
     [](Frame& f, uint64_t s, FrameRows rows) { return f.toneBlend(1, s, rows); }},
    {"blendCpu", Variant::kBlend, [](Frame& f, uint64_t s, FrameRows rows) { return f.blend(s, rows); }},
    {"toneCpu flag 0", Variant::kTone,
     [](Frame& f, uint64_t s, FrameRows rows) { return f.tone(0, s, rows); }},
    {"toneCpu flag 1", Variant::kToneRatio,
     [](Frame& f, uint64_t s, FrameRows rows) { return f.tone(1, s, rows); }},
};

// Every variant on a fresh frame of every geometry, with a scratch of its width.
template <class Fn>
void forEachVariant(uint32_t seed, Fn fn) {
  for (const Geometry& g : kGeometries) {
    const Frame original(g, seed += 10);
    const Scratch s(g.width);
    for (const VariantRun& r : kRuns) {
      SCOPED_TRACE(std::string(r.name) + " " + describe(g));
      fn(original, s.handle, r);
    }
  }
}

TEST(CpuFinal, EveryVariantMatchesThePerPixelModel) {
  forEachVariant(100, [](const Frame& original, uint64_t scratch, const VariantRun& r) {
    Frame f = original;
    ASSERT_EQ(r.run(f, scratch, FrameRows::kAll), 1);
    const Expected e = model(f, r.model);
    ASSERT_EQ(f.outY.data, e.y);
    ASSERT_EQ(f.outUV.data, e.uv);
  });
}

// What the ARM cores add after a DSP stage: an odd height's last luma row as the
// whole-frame run writes it, and no other byte; nothing for an even height.
TEST(CpuFinal, OddLastRowAloneIsTheWholeFramesLastRow) {
  forEachVariant(300, [](const Frame& original, uint64_t scratch, const VariantRun& r) {
    Frame f = original;
    ASSERT_EQ(r.run(f, scratch, FrameRows::kOddLastRow), 1);
    Plane y = f.outY;
    std::fill(y.data.begin(), y.data.end(), kSentinel);
    if (f.height % 2 != 0) {
      const uint32_t last = f.height - 1;
      std::copy_n(model(f, r.model).y.begin() + last * y.stride, f.width, y.row(last));
    }
    ASSERT_EQ(f.outY.data, y.data);
    ASSERT_EQ(f.outUV.data, std::vector<uint8_t>(f.outUV.data.size(), kSentinel));
  });
}

// In place (the output planes are the input planes, as the burst runs it), every
// variant writes what it writes into separate planes: no stage reads a pixel it
// has already replaced.
TEST(CpuFinal, InPlaceEqualsSeparateOutputs) {
  forEachVariant(500, [](const Frame& original, uint64_t scratch, const VariantRun& r) {
    Frame separate = original, inPlace = original;
    inPlace.inPlace = true;
    ASSERT_EQ(r.run(separate, scratch, FrameRows::kAll), 1);
    ASSERT_EQ(r.run(inPlace, scratch, FrameRows::kAll), 1);
    for (uint32_t y = 0; y < original.height; ++y) {
      ASSERT_TRUE(std::equal(separate.outY.row(y), separate.outY.row(y) + original.width,
                             inPlace.inY.row(y)))
          << "luma row " << y;
    }
    for (uint32_t c = 0; c < original.height / 2; ++c) {
      ASSERT_TRUE(std::equal(separate.outUV.row(c), separate.outUV.row(c) + original.uvBytes,
                             inPlace.inUV.row(c)))
          << "chroma row " << c;
    }
  });
}

TEST(CpuFinal, BlendWeightsAllZeroAndAll255) {
  Frame f({130, 24, 9, 4}, 3);
  const Scratch s(f.width);
  const uint64_t scratch = s.handle;
  std::fill(f.blendWeights.data.begin(), f.blendWeights.data.end(), 0);
  ASSERT_EQ(f.blend(scratch), 1);
  for (uint32_t r = 0; r < f.height; ++r) {
    EXPECT_TRUE(std::equal(f.inY.row(r), f.inY.row(r) + f.width, f.outY.row(r))) << r;
  }
  for (uint32_t r = 0; r < f.height / 2; ++r) {
    EXPECT_TRUE(std::equal(f.inUV.row(r), f.inUV.row(r) + f.uvBytes, f.outUV.row(r))) << r;
  }

  // Weight 0: tone and blend gives the toned frame.
  ASSERT_EQ(f.tone(0, scratch), 1);
  const std::vector<uint8_t> tonedY = f.outY.data, tonedUV = f.outUV.data;
  f.clearOutputs();
  ASSERT_EQ(f.toneBlend(0, scratch), 1);
  EXPECT_EQ(f.outY.data, tonedY);
  EXPECT_EQ(f.outUV.data, tonedUV);

  // Weight 255: 255/256 of the way to the second frame.
  std::fill(f.blendWeights.data.begin(), f.blendWeights.data.end(), 255);
  for (const bool withTone : {false, true}) {
    f.clearOutputs();
    ASSERT_EQ(withTone ? f.toneBlend(0, scratch) : f.blend(scratch), 1);
    for (uint32_t r = 0; r < f.height; ++r) {
      for (uint32_t x = 0; x < f.width; ++x) {
        ASSERT_LE(std::abs(f.outY.at(r, x) - f.secY.at(r, x)), 1) << r << "," << x;
      }
    }
    for (uint32_t r = 0; r < f.height / 2; ++r) {
      for (uint32_t x = 0; x < f.uvBytes; ++x) {
        ASSERT_LE(std::abs(f.outUV.at(r, x) - f.secUV.at(r, x)), 1) << r << "," << x;
      }
    }
  }
}

// A dark frame: every luma value in the first segment, whose ratio gain is the
// gain at the segment's end, here above 4 and so saturated to 127, not left
// to act as a negative factor.
TEST(CpuFinal, RatioGainsOfADarkFrame) {
  Frame f({64, 16, 0, 0}, 9);
  const Scratch s(f.width);
  std::fill(f.inY.data.begin(), f.inY.data.end(), 5);
  for (std::vector<uint8_t>* t : {&f.t1, &f.t2}) {
    (*t)[0] = 20;  // blended to 19 in every record
    (*t)[7] = 40;  // blended to 39: trunc(32 * 39 / 7.5) = 166, saturated to 127
  }
  for (uint32_t r = 0; r < f.height / 2; ++r) {
    for (uint32_t x = 0; x < f.uvBytes; x += 2) {
      f.inUV.at(r, x) = 200;
      f.inUV.at(r, x + 1) = 130;
    }
  }
  ASSERT_EQ(f.tone(1, s.handle), 1);
  for (uint32_t r = 0; r < f.height / 2; ++r) {
    for (uint32_t x = 0; x < f.uvBytes; x += 2) {
      ASSERT_EQ(f.outUV.at(r, x), 255);      // 128 + clamp((72 * 127 + 16) >> 5) = 128 + 127
      ASSERT_EQ(f.outUV.at(r, x + 1), 136);  // 128 + ((2 * 127 + 16) >> 5) = 128 + 8
    }
  }
}

// Every record of the ratio family from the definition, both builders. Curves
// of 255 against 0 (and the reverse) tone every segment end to every value
// from 0 to 254 over the records, so every gain the family can hold is met at
// every level; the ramps give the first segment ends of different gains.
TEST(CpuFinal, RatioFamilyRecordsFollowTheirDefinition) {
  const std::vector<uint8_t> full(256, 255), none(256, 0);
  std::vector<uint8_t> up(256), down(256);
  for (int j = 0; j < 256; ++j) {
    up[j] = static_cast<uint8_t>(j);
    down[j] = static_cast<uint8_t>(255 - j);
  }
  const std::pair<std::vector<uint8_t>, std::vector<uint8_t>> tables[] = {
      {full, none}, {none, full}, {up, down}, {randomBytes(256, 7), randomBytes(256, 8)}};
  for (const auto& [t1, t2] : tables) {
    std::vector<uint8_t> fast(16384), scalar(16384);
    buildRatioFamily(t1.data(), t2.data(), fast.data());
    buildRatioFamilyScalar(t1.data(), t2.data(), scalar.data());
    for (int i = 0; i < 256; ++i) {
      for (int k = 0; k < 32; ++k) {
        const auto [gs, ge] = ratioEnds(t1.data(), t2.data(), i, k);
        const int slope = clampInt(floorShift(73 * (ge - gs), 6), -128, 127);
        for (const std::vector<uint8_t>* family : {&fast, &scalar}) {
          const uint8_t* record = family->data() + 64 * i;
          ASSERT_EQ(record[k], gs) << "record " << i << " segment " << k;
          ASSERT_EQ(asS8(record[32 + k]), slope) << "record " << i << " segment " << k;
        }
      }
    }
  }
}

TEST(CpuFinal, ToneBlendIgnoresTheFlag) {
  Frame f({97, 33, 2, 6}, 5);
  const Scratch s(f.width);
  ASSERT_EQ(f.toneBlend(0, s.handle), 1);
  const std::vector<uint8_t> y0 = f.outY.data, uv0 = f.outUV.data;
  f.clearOutputs();
  ASSERT_EQ(f.toneBlend(1, s.handle), 1);
  EXPECT_EQ(f.outY.data, y0);
  EXPECT_EQ(f.outUV.data, uv0);
}

TEST(CpuScratchHandle, ZeroHandleReturnsZeroAndWritesNothing) {
  Frame f({37, 21, 5, 3}, 1);
  EXPECT_EQ(f.toneBlend(0, 0), 0);
  EXPECT_EQ(f.blend(0), 0);
  EXPECT_EQ(f.tone(0, 0), 0);
  EXPECT_EQ(f.tone(1, 0), 0);
  EXPECT_EQ(f.outY.data, std::vector<uint8_t>(f.outY.data.size(), kSentinel));
  EXPECT_EQ(f.outUV.data, std::vector<uint8_t>(f.outUV.data.size(), kSentinel));
  EXPECT_EQ(destroyCpuScratch(0), 0);
}

// The handle keeps the whole address, also above 4 GB in a 64-bit process.
TEST(CpuScratchHandle, RoundTripKeepsTheWholeAddress) {
  CpuScratch onStack{};
  if (sizeof(void*) == 8) {
    ASSERT_GT(reinterpret_cast<uintptr_t>(&onStack) >> 31 >> 1, 0u) << "stack below 4 GB";
  }
  const uint64_t handle = toScratchHandle(&onStack);
  EXPECT_EQ(fromScratchHandle(handle), &onStack);
  EXPECT_EQ(toScratchHandle(nullptr), 0u);
  EXPECT_EQ(fromScratchHandle(0), nullptr);
}

TEST(CpuScratchHandle, CreateGivesFiveAlignedZeroedBuffersOfTheirSize) {
  for (uint32_t width : {1u, 37u, 1024u, 1025u, 4000u}) {
    uint64_t handle = 0;
    ASSERT_EQ(createCpuScratch(width, 3000, handle), 1);
    ASSERT_NE(handle, 0u);
    const CpuScratch* s = fromScratchHandle(handle);
    const uint32_t row = (width + 1023) / 1024 * 1024, block = (8 * width + 1023) / 1024 * 1024;
    const std::pair<const uint8_t*, uint32_t> buffers[] = {
        {s->weightRows, row}, {s->gainRows, row}, {s->blockRows, block},
        {s->curveFamily, 16384}, {s->ratioFamily, 16384}};
    for (const auto& [p, bytes] : buffers) {
      ASSERT_NE(p, nullptr);
      EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 128, 0u);
      EXPECT_TRUE(std::all_of(p, p + bytes, [](uint8_t b) { return b == 0; })) << width;
    }
    EXPECT_EQ(destroyCpuScratch(handle), 1);
  }
}

}  // namespace
}  // namespace zr
