#include "common/nv21_convert.h"

#include <algorithm>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/test_util.h"
#include "zr_common.h"

namespace zr {
namespace {

// ---------------------------------------------------------------------------
// Row kernels: the vector path against the element loop.

using RowFn = void (*)(const uint8_t* in, uint32_t n, uint8_t* out);

struct RowKernel {
  const char* name;
  RowFn fast, scalar;
  size_t (*inBytes)(uint32_t n);
  size_t (*outBytes)(uint32_t n);
};

// The NV21 kernel reads n luma bytes followed by the row's n / 2 chroma pairs.
const RowKernel kRowKernels[] = {
    {"NV21ToRGBA",
     [](const uint8_t* in, uint32_t n, uint8_t* out) { convertRowNV21ToRGBA(in, in + n, n, out); },
     [](const uint8_t* in, uint32_t n, uint8_t* out) {
       convertRowNV21ToRGBAScalar(in, in + n, n, out);
     },
     [](uint32_t n) { return size_t{n} + (n & ~1u); }, [](uint32_t n) { return 4 * size_t{n}; }},
    {"RGBAToY", convertRowRGBAToY, convertRowRGBAToYScalar,
     [](uint32_t n) { return 4 * size_t{n}; }, [](uint32_t n) { return size_t{n}; }},
    // Luma, then the pairs.
    {"RGBAToYVU",
     [](const uint8_t* in, uint32_t n, uint8_t* out) { convertRowRGBAToYVU(in, n, out, out + n); },
     [](const uint8_t* in, uint32_t n, uint8_t* out) {
       convertRowRGBAToYScalar(in, n, out);
       convertRowRGBAToVUScalar(in, n, out + n);
     },
     [](uint32_t n) { return 4 * size_t{n}; }, [](uint32_t n) { return 2 * size_t{n}; }},
};

// Uniform bytes, or only 0 and 255, which drive every sum to its extremes
// (pure red, pure blue, saturated chroma).
std::vector<uint8_t> rowInput(size_t n, uint32_t seed, bool extremes) {
  std::vector<uint8_t> v = test::randomBytes(n, seed);
  if (extremes)
    for (auto& b : v) b = b & 1 ? 255 : 0;
  return v;
}

TEST(NV21ConvertRows, VectorPathMatchesScalarLoop) {
  std::vector<uint32_t> lengths(65);
  for (uint32_t n = 0; n <= 64; ++n) lengths[n] = n;
  lengths.push_back(1001);
  for (const RowKernel& k : kRowKernels) {
    for (bool extremes : {false, true}) {
      for (uint32_t n : lengths) {
        SCOPED_TRACE(testing::Message() << k.name << " n=" << n << " extremes=" << extremes);
        const std::vector<uint8_t> in = rowInput(k.inBytes(n), n * 7 + 1, extremes);
        // Outputs start with the same random bytes (and a guard after them), so
        // bytes a kernel must not write are compared too.
        std::vector<uint8_t> fast = test::randomBytes(k.outBytes(n) + 16, n);
        std::vector<uint8_t> scalar = fast;
        k.fast(in.data(), n, fast.data());
        k.scalar(in.data(), n, scalar.data());
        ASSERT_EQ(fast, scalar);
      }
    }
  }
}

struct YuvToRgba {
  uint8_t y, v, u, r, g, b;
};

TEST(NV21ConvertRows, NV21ToRGBAWorkedValues) {
  const YuvToRgba cases[] = {
      {0, 128, 128, 0, 0, 0},         {255, 128, 128, 255, 255, 255},
      {100, 200, 50, 201, 75, 0},      // B clamps at 0
      {255, 255, 255, 255, 120, 255},  // the largest sums
      {0, 0, 0, 0, 136, 0},            // the smallest
  };
  // 19 pixels: a vector block, the element loop, and an odd last pixel that
  // takes the last pair.
  constexpr uint32_t n = 19;
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "Y=" << int(c.y) << " V=" << int(c.v) << " U=" << int(c.u));
    std::vector<uint8_t> y(n, c.y), vu(n - 1);
    for (size_t i = 0; i < vu.size(); i += 2) {
      vu[i] = c.v;
      vu[i + 1] = c.u;
    }
    std::vector<uint8_t> rgba(4 * n, 7);
    convertRowNV21ToRGBA(y.data(), vu.data(), n, rgba.data());
    for (uint32_t x = 0; x < n; ++x) {
      SCOPED_TRACE(x);
      EXPECT_EQ(rgba[4 * x], c.r);
      EXPECT_EQ(rgba[4 * x + 1], c.g);
      EXPECT_EQ(rgba[4 * x + 2], c.b);
      EXPECT_EQ(rgba[4 * x + 3], 255);
    }
  }
}

struct RgbToYuv {
  uint8_t r, g, b, y, v, u;
};

TEST(NV21ConvertRows, RGBAToNV21WorkedValues) {
  const RgbToYuv cases[] = {
      {255, 0, 0, 77, 255, 85},   // pure red: the V sum reaches 65536
      {0, 0, 255, 29, 107, 255},  // pure blue: the U sum reaches 65536
      {0, 255, 0, 149, 21, 43},   // the smallest sums
      {255, 255, 255, 255, 128, 128}, {0, 0, 0, 0, 128, 128},
  };
  // 35 pixels: two 16-pixel vector blocks, then the element loop; 17 pairs.
  constexpr uint32_t n = 35;
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "RGB " << int(c.r) << "," << int(c.g) << "," << int(c.b));
    std::vector<uint8_t> rgba(4 * n);
    for (uint32_t x = 0; x < n; ++x) {
      rgba[4 * x] = c.r;
      rgba[4 * x + 1] = c.g;
      rgba[4 * x + 2] = c.b;
      rgba[4 * x + 3] = static_cast<uint8_t>(x);  // alpha is not read
    }
    std::vector<uint8_t> y(n, 7), evenY(n, 7), vu(n + 1, 7);
    convertRowRGBAToY(rgba.data(), n, y.data());
    convertRowRGBAToYVU(rgba.data(), n, evenY.data(), vu.data());
    EXPECT_EQ(y, std::vector<uint8_t>(n, c.y));
    EXPECT_EQ(evenY, y);
    for (uint32_t j = 0; j < n / 2; ++j) {
      EXPECT_EQ(vu[2 * j], c.v) << j;
      EXPECT_EQ(vu[2 * j + 1], c.u) << j;
    }
    EXPECT_EQ(vu[n - 1], 7);
    EXPECT_EQ(vu[n], 7);
  }
}

// ---------------------------------------------------------------------------
// The exports on the pool against a row-by-row run of the scalar loops.

// rows x rowBytes with pad bytes after each row, in a buffer of exactly that
// size, so ASan reports any access past the plane.
struct Plane {
  Plane(uint32_t rows, uint32_t rowBytes, uint32_t pad, uint32_t seed)
      : stride(rowBytes + pad), bytes(test::randomBytes(size_t{rows} * stride, seed)) {}
  uint8_t* row(uint32_t y) { return bytes.data() + size_t{y} * stride; }
  uint32_t stride;
  std::vector<uint8_t> bytes;
};

// How a caller passes its strides: 0 (packed), the packed row size, or padded rows.
enum class Layout { kZeroStride, kPackedStride, kPadded };
const Layout kLayouts[] = {Layout::kZeroStride, Layout::kPackedStride, Layout::kPadded};

uint32_t padOf(Layout layout) { return layout == Layout::kPadded ? 5 : 0; }
uint32_t strideArg(Layout layout, const Plane& p) {
  return layout == Layout::kZeroStride ? 0 : p.stride;
}

struct Size2 {
  uint32_t w, h;
};
const Size2 kSizes[] = {{0, 0}, {1, 1},  {1, 6},   {6, 1},   {2, 2},
                        {7, 5}, {16, 9}, {37, 12}, {250, 63}};

struct NV21Frame {
  NV21Frame(Size2 s, Layout layout, uint32_t seed)
      : y(s.h, s.w, padOf(layout), seed), vu(s.h / 2, 2 * (s.w / 2), padOf(layout), seed + 1) {}
  Plane y, vu;
};

TEST(ParallelNV21ToRGBA, MatchesScalarRowsForEveryLayout) {
  for (const Size2 s : kSizes) {
    for (const Layout layout : kLayouts) {
      SCOPED_TRACE(testing::Message() << s.w << "x" << s.h << " layout " << int(layout));
      NV21Frame src(s, layout, s.w + 3 * s.h);
      Plane rgba(s.h, 4 * s.w, padOf(layout), 99);
      Plane expected = rgba;
      // An odd height gives the last luma row the last chroma row.
      if (s.w >= 2 && s.h >= 2)
        for (uint32_t r = 0; r < s.h; ++r)
          convertRowNV21ToRGBAScalar(src.y.row(r), src.vu.row(std::min(r / 2, s.h / 2 - 1)), s.w,
                                     expected.row(r));

      EXPECT_EQ(zrcommon_convertNV21ToRGBA(src.y.row(0), src.vu.row(0), s.w, s.h,
                                           strideArg(layout, src.y), strideArg(layout, src.vu),
                                           rgba.row(0), strideArg(layout, rgba)),
                1);
      // The padding stayed the caller's too.
      ASSERT_EQ(rgba.bytes, expected.bytes);
    }
  }
}

TEST(ParallelRGBAToNV21, MatchesScalarRowsForEveryLayout) {
  for (const Size2 s : kSizes) {
    for (const Layout layout : kLayouts) {
      SCOPED_TRACE(testing::Message() << s.w << "x" << s.h << " layout " << int(layout));
      Plane rgba(s.h, 4 * s.w, padOf(layout), 5 * s.w + s.h);
      NV21Frame dst(s, layout, 17);
      NV21Frame expected = dst;
      for (uint32_t r = 0; r < s.h; ++r) convertRowRGBAToYScalar(rgba.row(r), s.w, expected.y.row(r));
      for (uint32_t i = 0; i < s.h / 2; ++i)
        convertRowRGBAToVUScalar(rgba.row(2 * i), s.w, expected.vu.row(i));

      EXPECT_EQ(zrcommon_convertRGBAToNV21(rgba.row(0), s.w, s.h, strideArg(layout, rgba),
                                           dst.y.row(0), dst.vu.row(0), strideArg(layout, dst.y),
                                           strideArg(layout, dst.vu)),
                1);
      ASSERT_EQ(dst.y.bytes, expected.y.bytes);
      ASSERT_EQ(dst.vu.bytes, expected.vu.bytes);
    }
  }
}

// ---------------------------------------------------------------------------
// Every output byte by the per-pixel formulas, whatever the caller's buffers held.

// Every mix of odd and even widths and heights, single rows and columns, and
// rows of several vector steps with a tail.
const Size2 kEdgeSizes[] = {{1, 1}, {1, 7},  {7, 1},  {2, 1},  {1, 2},   {2, 3},     {3, 2},
                            {3, 3}, {17, 3}, {33, 5}, {48, 7}, {511, 383}, {641, 481}};

void fill(Plane& p, uint8_t v) { std::fill(p.bytes.begin(), p.bytes.end(), v); }

uint8_t clamped(int v) { return static_cast<uint8_t>(std::clamp(v, 0, 255)); }

// RGBA pixel by pixel: each takes the pair of its 2x2 block, or the nearest
// one where an odd last column or row has none. Without a chroma plane there
// is nothing to convert.
void rgbaByFormula(NV21Frame& src, Size2 s, Plane& out) {
  if (s.w < 2 || s.h < 2) return;
  for (uint32_t r = 0; r < s.h; ++r) {
    for (uint32_t x = 0; x < s.w; ++x) {
      const uint8_t* pair =
          src.vu.row(std::min(r / 2, s.h / 2 - 1)) + 2 * std::min(x / 2, s.w / 2 - 1);
      const int l = 64 * src.y.row(r)[x] + 32, v = pair[0] - 128, u = pair[1] - 128;
      uint8_t* p = out.row(r) + 4 * x;
      p[0] = clamped((l + 90 * v) >> 6);
      p[1] = clamped((l - 46 * v - 22 * u) >> 6);
      p[2] = clamped((l + 113 * u) >> 6);
      p[3] = 255;
    }
  }
}

// Luma of every pixel; chroma of each whole 2x2 block from its top-left pixel.
void nv21ByFormula(Plane& rgba, Size2 s, NV21Frame& out) {
  for (uint32_t r = 0; r < s.h; ++r) {
    for (uint32_t x = 0; x < s.w; ++x) {
      const uint8_t* p = rgba.row(r) + 4 * x;
      out.y.row(r)[x] = static_cast<uint8_t>((77 * p[0] + 150 * p[1] + 29 * p[2] + 128) >> 8);
    }
  }
  for (uint32_t i = 0; i < s.h / 2; ++i) {
    for (uint32_t j = 0; j < s.w / 2; ++j) {
      const uint8_t* p = rgba.row(2 * i) + 8 * j;
      out.vu.row(i)[2 * j] =
          static_cast<uint8_t>(std::min(255, (128 * p[0] - 107 * p[1] - 21 * p[2] + 32896) >> 8));
      out.vu.row(i)[2 * j + 1] =
          static_cast<uint8_t>(std::min(255, (-43 * p[0] - 85 * p[1] + 128 * p[2] + 32896) >> 8));
    }
  }
}

TEST(ParallelNV21ToRGBA, WritesEveryPixelByTheFormula) {
  for (const Size2 s : kEdgeSizes) {
    for (const Layout layout : kLayouts) {
      NV21Frame src(s, layout, 3 * s.w + s.h);
      for (const uint8_t before : {0x00, 0xFF}) {
        SCOPED_TRACE(testing::Message() << s.w << "x" << s.h << " layout " << int(layout)
                                        << " filled with " << int(before));
        Plane rgba(s.h, 4 * s.w, padOf(layout), 0);
        fill(rgba, before);
        Plane expected = rgba;  // the padding stays as it was
        rgbaByFormula(src, s, expected);
        zrcommon_convertNV21ToRGBA(src.y.row(0), src.vu.row(0), s.w, s.h, strideArg(layout, src.y),
                                   strideArg(layout, src.vu), rgba.row(0), strideArg(layout, rgba));
        ASSERT_EQ(rgba.bytes, expected.bytes);
      }
    }
  }
}

TEST(ParallelRGBAToNV21, WritesEveryByteByTheFormula) {
  for (const Size2 s : kEdgeSizes) {
    for (const Layout layout : kLayouts) {
      Plane rgba(s.h, 4 * s.w, padOf(layout), 7 * s.w + s.h);
      for (const uint8_t before : {0x00, 0xFF}) {
        SCOPED_TRACE(testing::Message() << s.w << "x" << s.h << " layout " << int(layout)
                                        << " filled with " << int(before));
        NV21Frame dst(s, layout, 0);
        fill(dst.y, before);
        fill(dst.vu, before);
        NV21Frame expected = dst;
        nv21ByFormula(rgba, s, expected);
        zrcommon_convertRGBAToNV21(rgba.row(0), s.w, s.h, strideArg(layout, rgba), dst.y.row(0),
                                   dst.vu.row(0), strideArg(layout, dst.y),
                                   strideArg(layout, dst.vu));
        ASSERT_EQ(dst.y.bytes, expected.y.bytes);
        ASSERT_EQ(dst.vu.bytes, expected.vu.bytes);
      }
    }
  }
}

// Two callers converting at once take turns on the pool; neither sees the other's rows.
TEST(ParallelNV21Convert, ConcurrentCallsFromTwoThreads) {
  struct Work {
    explicit Work(uint32_t seed)
        : src({96, 70}, Layout::kZeroStride, seed),
          rgba(70, 4 * 96, 0, 0),
          back({96, 70}, Layout::kZeroStride, 0) {}
    void run() {
      zrcommon_convertNV21ToRGBA(src.y.row(0), src.vu.row(0), 96, 70, 0, 0, rgba.row(0), 0);
      zrcommon_convertRGBAToNV21(rgba.row(0), 96, 70, 0, back.y.row(0), back.vu.row(0), 0, 0);
    }
    NV21Frame src;
    Plane rgba;
    NV21Frame back;
  };
  Work a(1), b(2);
  a.run();
  b.run();
  const Work expectedA = a, expectedB = b;
  std::thread other([&] {
    for (int i = 0; i < 20; ++i) b.run();
  });
  for (int i = 0; i < 20; ++i) a.run();
  other.join();
  EXPECT_EQ(a.rgba.bytes, expectedA.rgba.bytes);
  EXPECT_EQ(a.back.y.bytes, expectedA.back.y.bytes);
  EXPECT_EQ(a.back.vu.bytes, expectedA.back.vu.bytes);
  EXPECT_EQ(b.rgba.bytes, expectedB.rgba.bytes);
  EXPECT_EQ(b.back.y.bytes, expectedB.back.y.bytes);
  EXPECT_EQ(b.back.vu.bytes, expectedB.back.vu.bytes);
}

}  // namespace
}  // namespace zr
