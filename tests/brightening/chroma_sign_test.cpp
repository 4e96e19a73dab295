// Colours keep their side of grey through the tone stage whose chroma gains
// follow the luma (toneStageFlag 1), however strong the brightening: in the
// single-frame engine and in the burst's own engine behind velora_process.
// Dark pixels are where those gains are largest.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "engine_test_util.h"
#include "velora.h"

namespace zr {
namespace {

using test::Nv21Frame;

constexpr int kW = 320, kH = 240;

// Luma from 2 at the top to 41 at the bottom; chroma bytes of 158 and 98 in
// alternating 8 x 8 blocks, so both sides of grey meet every luma level.
Nv21Frame darkFrame() {
  Nv21Frame f(kW, kH);
  for (int r = 0; r < kH; ++r) f.y.row(r).setTo(2 + r * 40 / kH);
  for (int r = 0; r < f.uv.rows; ++r) {
    uint8_t* row = f.uv.ptr<uint8_t>(r);
    for (int x = 0; x < 2 * f.uv.cols; ++x) row[x] = (x / 8 + r / 8) % 2 == 0 ? 158 : 98;
  }
  return f;
}

// Chroma bytes that came out on the other side of grey than they went in.
int signChanges(const Nv21Frame& in, const Nv21Frame& out) {
  int n = 0;
  for (int r = 0; r < in.uv.rows; ++r) {
    const uint8_t* a = in.uv.ptr<uint8_t>(r);
    const uint8_t* b = out.uv.ptr<uint8_t>(r);
    for (int x = 0; x < 2 * in.uv.cols; ++x) n += (a[x] - 128) * (b[x] - 128) < 0;
  }
  return n;
}

TEST(ChromaSign, SingleFrameEngineWithStrongBrightening) {
  BrivoSettings s;
  s.toneStageFlag = true;
  s.applyCurveShaping = true;
  s.brightenIntensity = 1.0f;
  s.logCurveStrength = 100.0f;
  KelBrivoBrightening* engine = createBrivoEngine(kW, kH, s);
  const Nv21Frame in = darkFrame();
  Nv21Frame out(kW, kH);
  test::processFrame(engine, in, in, out);
  BrivoWrapper::destroyEngine(engine);
  EXPECT_NE(cv::norm(in.uv, out.uv, cv::NORM_INF), 0);  // the colours were scaled
  EXPECT_EQ(signChanges(in, out), 0);
}

TEST(ChromaSign, BurstOfOneFrameAtEveryBrighteningIntensity) {
  const Nv21Frame in = darkFrame();
  const uint8_t* y[] = {in.y.data};
  const uint8_t* vu[] = {in.uv.data};
  for (const float b : {1.0f, 1.5f, 2.0f}) {
    Nv21Frame out(kW, kH);
    int x = 0, top = 0, w = 0, h = 0;
    testing::internal::CaptureStdout();
    velora_init();  // configure changes nothing before it
    velora_configure(b, 0.6f, 0.0f);
    velora_process(y, vu, 1, 0, 0, kW, kH, nullptr, 33, 800, 256, out.y.data, out.uv.data, 0, 0,
                   x, top, w, h);
    velora_configure(0.5f, 0.6f, 0.5f);  // the defaults again
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(cv::Rect(x, top, w, h), cv::Rect(0, 0, kW, kH)) << b;
    EXPECT_EQ(signChanges(in, out), 0) << b;
  }
}

}  // namespace
}  // namespace zr
