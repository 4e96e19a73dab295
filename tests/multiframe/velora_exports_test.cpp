// The multi-frame entry points end to end: frame selection, bursts of one
// frame, of identical frames and of shifted copies, the printed lines, the
// bytes outside the crop, and the same output on every build.
#include "velora.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <thread>
#include <vector>

#include "../brightening/engine_test_util.h"
#include "alignment/sharpness.h"
#include "multiframe/burst_stages.h"
#include "support/death_test.h"
#include "support/motion_scene.h"
#include "support/test_util.h"

namespace zr {
namespace {

using test::Nv21Frame;

constexpr int kW = 320, kH = 240, kMargin = 16;
constexpr uint8_t kSentinel = 0x5a;

// A dim textured scene with room to move, and its chroma.
struct Scene {
  Scene() {
    y = test::texturedScene({kW + 2 * kMargin, kH + 2 * kMargin}, 3) * 0.35;
    cv::Mat half;
    cv::resize(y, half, {y.cols / 2, y.rows / 2}, 0, 0, cv::INTER_AREA);
    const cv::Mat planes[] = {128 + half * 0.25, 150 - half * 0.25};
    cv::merge(planes, 2, vu);
  }
  // The frame that shows the scene moved by (-shift), shift even, with its own noise.
  Nv21Frame frame(cv::Point shift, uint32_t noiseSeed = 0, double noiseSigma = 0) const {
    Nv21Frame f(kW, kH);
    y(cv::Rect(kMargin + shift.x, kMargin + shift.y, kW, kH)).copyTo(f.y);
    vu(cv::Rect((kMargin + shift.x) / 2, (kMargin + shift.y) / 2, kW / 2, kH / 2)).copyTo(f.uv);
    if (noiseSigma > 0) {
      cv::Mat noise(kH, kW, CV_16SC1);
      cv::RNG(noiseSeed).fill(noise, cv::RNG::NORMAL, 0, noiseSigma);
      cv::add(f.y, noise, f.y, cv::noArray(), CV_8U);
    }
    return f;
  }
  cv::Mat y, vu;
};

const Scene& scene() {
  static const Scene s;
  return s;
}

float sharpnessOf(const Nv21Frame& f) { return static_cast<float>(computeSharpness(f.y, kSharpnessBand, kSharpnessStep)); }

FrameAlignInfo record(cv::Rect r, float sharpness) {
  return {r.x, r.y, r.width, r.height, sharpness};
}

// velora_process over packed frames; infos[i] may be null (infos[0] is not read).
cv::Rect runVelora(const std::vector<const Nv21Frame*>& frames,
                   const std::vector<const FrameAlignInfo*>& infos, Nv21Frame& out) {
  std::vector<const uint8_t*> y, vu;
  std::vector<const int*> records;
  for (size_t i = 0; i < frames.size(); ++i) {
    y.push_back(frames[i]->y.data);
    vu.push_back(frames[i]->uv.data);
    records.push_back(reinterpret_cast<const int*>(i < infos.size() ? infos[i] : nullptr));
  }
  cv::Rect crop;
  EXPECT_EQ(velora_process(y.data(), vu.data(), static_cast<uint32_t>(frames.size()), 0, 0, kW, kH,
                           records.data(), 33, 800, 256, out.y.data, out.uv.data, 0, 0, crop.x,
                           crop.y, crop.width, crop.height),
            1);
  return crop;
}

// runVelora with its standard output captured; returns the crop.
cv::Rect process(const std::vector<const Nv21Frame*>& frames,
                 const std::vector<const FrameAlignInfo*>& infos, Nv21Frame& out) {
  testing::internal::CaptureStdout();
  const cv::Rect crop = runVelora(frames, infos, out);
  testing::internal::GetCapturedStdout();
  return crop;
}

// The public engine with the burst's settings, in place on a copy.
Nv21Frame brightened(const Nv21Frame& in, float brIntensity = 0.5f) {
  Nv21Frame f(kW, kH);
  in.y.copyTo(f.y);
  in.uv.copyTo(f.uv);
  BrivoSettings settings;
  settings.brightenIntensity = brIntensity;
  KelBrivoBrightening* engine = createBrivoEngine(kW, kH, settings);
  test::processFrame(engine, f, f, f);
  BrivoWrapper::destroyEngine(engine);
  return f;
}

bool samePixels(const Nv21Frame& a, const Nv21Frame& b) {
  return test::sameBytes(a.y, b.y) && test::sameBytes(a.uv, b.uv);
}

// Every byte outside the crop (and its chroma twin) still holds the sentinel.
bool untouchedOutside(const Nv21Frame& out, const cv::Rect& crop) {
  const cv::Rect chroma(crop.x / 2, crop.y / 2, crop.width / 2, crop.height / 2);
  cv::Mat y = out.y.clone(), uv = out.uv.clone();
  y(crop).setTo(cv::Scalar::all(kSentinel));
  uv(chroma).setTo(cv::Scalar::all(kSentinel));
  return cv::countNonZero(y != kSentinel) == 0 &&
         cv::countNonZero(uv.reshape(1) != kSentinel) == 0;
}

class VeloraExports : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    testing::internal::CaptureStdout();
    velora_init();
    testing::internal::GetCapturedStdout();
  }
  void TearDown() override { configure(0.5f, 0.5f); }
  static void configure(float brIntensity, float smoothing) {
    testing::internal::CaptureStdout();
    velora_configure(brIntensity, 0.6f, smoothing);
    testing::internal::GetCapturedStdout();
  }
};

TEST_F(VeloraExports, PrintsTheBannerTheCaptureValuesAndTheEngineAverages) {
  const Nv21Frame f = scene().frame({0, 0});
  Nv21Frame out(kW, kH);
  const uint8_t* yPlanes[] = {f.y.data};
  const uint8_t* vuPlanes[] = {f.uv.data};
  int x, top, w, h;
  testing::internal::CaptureStdout();
  velora_process(yPlanes, vuPlanes, 1, 0, 0, kW, kH, nullptr, 33, 800, 0xffffffffu, out.y.data,
                 out.uv.data, 0, 0, x, top, w, h);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "\n=== Velora Process === \n"
            "velora_process: exposure Time In Milli Second = 33, iso = 800, gainInQ8 = -1\n"
            "\n0.00, 0.00\n");
}

TEST_F(VeloraExports, OneFrameWithoutSmoothingIsTheBrightenedFrame) {
  configure(0.8f, 0.0f);
  const Nv21Frame f = scene().frame({0, 0}, 1, 3.0);
  Nv21Frame out(kW, kH, kSentinel);
  EXPECT_EQ(process({&f}, {}, out), cv::Rect(0, 0, kW, kH));
  EXPECT_TRUE(samePixels(out, brightened(f, 0.8f)));
}

TEST_F(VeloraExports, NaNIntensitiesGoToTheEngineAndTurnSmoothingOff) {
  const float nan = std::nanf("");
  configure(nan, nan);
  const Nv21Frame f = scene().frame({0, 0}, 1, 3.0);
  Nv21Frame out(kW, kH, kSentinel);
  EXPECT_EQ(process({&f}, {}, out), cv::Rect(0, 0, kW, kH));
  EXPECT_TRUE(samePixels(out, brightened(f, nan)));
}

TEST_F(VeloraExports, IdenticalFramesMergeToTheBrightenedFrame) {
  // The merged frame is the frame itself and leaves no residual noise, so the
  // filter does not run.
  const Nv21Frame f = scene().frame({0, 0}, 1, 3.0);
  const FrameAlignInfo info = record({0, 0, kW, kH}, sharpnessOf(f));
  Nv21Frame out(kW, kH, kSentinel);
  EXPECT_EQ(process({&f, &f, &f}, {nullptr, &info, &info}, out), cv::Rect(0, 0, kW, kH));
  EXPECT_TRUE(samePixels(out, brightened(f)));
}

TEST_F(VeloraExports, FramesThatFailedOrAreTooBlurredAreLeftOut) {
  const Nv21Frame f = scene().frame({0, 0}, 1, 3.0);
  const Nv21Frame other = scene().frame({6, 4}, 2, 3.0);
  const float s = sharpnessOf(f);
  Nv21Frame alone(kW, kH, kSentinel);
  process({&f}, {}, alone);

  // Each record would narrow the crop if its frame took part.
  const cv::Rect narrow(40, 30, 200, 150);
  const FrameAlignInfo records[] = {
      record(narrow, 0.0f),                 // failed alignment
      record(narrow, -0.0f),                // not the failure mark, but below the share
      record(narrow, std::nanf("")),
      record(narrow, -1.0f),
      record(narrow, 0.84f * s),
  };
  for (const FrameAlignInfo& info : records) {
    Nv21Frame out(kW, kH, kSentinel);
    EXPECT_EQ(process({&f, &other}, {nullptr, &info}, out), cv::Rect(0, 0, kW, kH))
        << info.sharpness;
    EXPECT_TRUE(samePixels(out, alone)) << info.sharpness;
  }
  Nv21Frame out(kW, kH, kSentinel);
  EXPECT_EQ(process({&f, &other}, {nullptr, nullptr}, out), cv::Rect(0, 0, kW, kH));
  EXPECT_TRUE(samePixels(out, alone));

  const FrameAlignInfo kept = record(narrow, 0.86f * s);
  EXPECT_NE(process({&f, &other}, {nullptr, &kept}, out), cv::Rect(0, 0, kW, kH));
}

TEST_F(VeloraExports, TheFirstFrameIsDroppedWhenTheOthersAreSharper) {
  // Frame 0 is brighter by 2 levels, so small a difference that the merge would
  // take it in full: the output shows whether it took part.
  const Nv21Frame b = scene().frame({0, 0}, 1, 3.0);
  Nv21Frame a(kW, kH);
  cv::add(b.y, 2, a.y);
  b.uv.copyTo(a.uv);
  const float s = sharpnessOf(a);
  const FrameAlignInfo sharper = record({0, 0, kW, kH}, 2 * s);
  const FrameAlignInfo equal = record({0, 0, kW, kH}, s);

  Nv21Frame out(kW, kH, kSentinel);
  process({&a, &b, &b}, {nullptr, &sharper, &sharper}, out);
  EXPECT_TRUE(samePixels(out, brightened(b)));
  process({&a, &b, &b}, {nullptr, &equal, &equal}, out);
  EXPECT_FALSE(samePixels(out, brightened(b)));
}

TEST_F(VeloraExports, NothingIsWrittenWithoutFramesOrWithoutACommonRegion) {
  Nv21Frame out(kW, kH, kSentinel);
  int x = 1, y = 1, w = 1, h = 1;
  testing::internal::CaptureStdout();
  EXPECT_EQ(velora_process(nullptr, nullptr, 0, 0, 0, kW, kH, nullptr, 0, 0, 0, out.y.data,
                           out.uv.data, 0, 0, x, y, w, h),
            1);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(cv::Rect(x, y, w, h), cv::Rect());
  EXPECT_TRUE(untouchedOutside(out, cv::Rect()));

  const Nv21Frame f = scene().frame({0, 0});
  const float s = sharpnessOf(f);
  const FrameAlignInfo left = record({0, 0, 100, kH}, s), right = record({200, 0, 120, kH}, s);
  const FrameAlignInfo empty = record({0, 0, 0, 0}, s);  // a successful alignment may say so
  for (const auto& infos : {std::vector<const FrameAlignInfo*>{nullptr, &left, &right},
                            std::vector<const FrameAlignInfo*>{nullptr, &empty}}) {
    std::vector<const Nv21Frame*> frames(infos.size(), &f);
    EXPECT_EQ(process(frames, infos, out), cv::Rect());
    EXPECT_TRUE(untouchedOutside(out, cv::Rect()));
  }
}

TEST_F(VeloraExports, StridesAreHonouredAndTheirPaddingIsLeftAlone) {
  const Nv21Frame a = scene().frame({0, 0}, 1, 3.0), b = scene().frame({0, 0}, 2, 3.0);
  const FrameAlignInfo info = record({0, 0, kW - 2, kH}, sharpnessOf(b));
  Nv21Frame packed(kW, kH, kSentinel);
  process({&a, &b}, {nullptr, &info}, packed);

  // The same frames in planes with 24 bytes of padding per row.
  constexpr int kPad = 24;
  const auto padded = [](const cv::Mat& plane) {
    cv::Mat wide(plane.rows, plane.cols * plane.channels() + kPad, CV_8UC1, cv::Scalar(kSentinel));
    cv::Mat view = wide.colRange(0, plane.cols * plane.channels());
    plane.reshape(1).copyTo(view);
    return wide;
  };
  const cv::Mat ay = padded(a.y), avu = padded(a.uv), by = padded(b.y), bvu = padded(b.uv);
  cv::Mat outY(kH, kW + kPad, CV_8UC1, cv::Scalar(kSentinel));
  cv::Mat outVU(kH / 2, kW + kPad, CV_8UC1, cv::Scalar(kSentinel));
  const uint8_t* yPlanes[] = {ay.data, by.data};
  const uint8_t* vuPlanes[] = {avu.data, bvu.data};
  const int* records[] = {nullptr, reinterpret_cast<const int*>(&info)};
  int x, y, w, h;
  testing::internal::CaptureStdout();
  velora_process(yPlanes, vuPlanes, 2, kW + kPad, kW + kPad, kW, kH, records, 0, 0, 0, outY.data,
                 outVU.data, kW + kPad, kW + kPad, x, y, w, h);
  testing::internal::GetCapturedStdout();

  EXPECT_EQ(test::hashPixels(outY.colRange(0, kW)), test::hashPixels(packed.y));
  EXPECT_EQ(test::hashPixels(outVU.colRange(0, kW)), test::hashPixels(packed.uv.reshape(1)));
  EXPECT_EQ(cv::countNonZero(outY.colRange(kW, kW + kPad) != kSentinel), 0);
  EXPECT_EQ(cv::countNonZero(outVU.colRange(kW, kW + kPad) != kSentinel), 0);
}

// Frames 1.. show the scene moved and carry their own noise, each aligned
// onto frame 0 with velora_alignFrame.
struct ShiftedBurst {
  static constexpr int kFrames = 3;
  static inline const cv::Point kShifts[kFrames] = {{0, 0}, {6, 4}, {-4, 2}};

  ShiftedBurst() : infos(kFrames) {
    for (int i = 0; i < kFrames; ++i) captured.push_back(scene().frame(kShifts[i], 10 + i, 4.0));
    aligned.push_back(captured[0]);
    for (int i = 1; i < kFrames; ++i) {
      aligned.emplace_back(kW, kH);
      EXPECT_EQ(align(captured[i], aligned[i], &infos[i]), 1);
    }
  }
  int align(const Nv21Frame& cur, Nv21Frame& out, FrameAlignInfo* info) const {
    // The reference's chroma is not read.
    return velora_alignFrame(captured[0].y.data, nullptr, 0, 0, cur.y.data, cur.uv.data, 0, 0, kW,
                             kH, out.y.data, out.uv.data, 0, 0, reinterpret_cast<int*>(info));
  }
  cv::Rect run(Nv21Frame& out) const {
    std::vector<const Nv21Frame*> frames;
    std::vector<const FrameAlignInfo*> records;
    for (int i = 0; i < kFrames; ++i) {
      frames.push_back(&aligned[i]);
      records.push_back(&infos[i]);
    }
    return runVelora(frames, records, out);
  }

  std::vector<Nv21Frame> captured, aligned;
  std::vector<FrameAlignInfo> infos;
};

TEST_F(VeloraExports, RecordsOfShiftedFrames) {
  const ShiftedBurst burst;
  for (int i = 1; i < ShiftedBurst::kFrames; ++i) {
    const cv::Point shift = ShiftedBurst::kShifts[i];
    // The score of the frame as captured, bit for bit.
    EXPECT_EQ(burst.infos[i].sharpness, sharpnessOf(burst.captured[i])) << i;
    // The aligned frame's valid region lies past its shift, about a pixel more or less.
    const cv::Rect expected(std::max(0, shift.x), std::max(0, shift.y),
                            kW - std::abs(shift.x) - 1, kH - std::abs(shift.y) - 1);
    EXPECT_NEAR(burst.infos[i].x, expected.x, 1) << i;
    EXPECT_NEAR(burst.infos[i].y, expected.y, 1) << i;
    EXPECT_NEAR(burst.infos[i].width, expected.width, 2) << i;
    EXPECT_NEAR(burst.infos[i].height, expected.height, 2) << i;
  }
}

TEST_F(VeloraExports, AligningInPlaceGivesTheSameFrameAndRecord) {
  const ShiftedBurst burst;
  Nv21Frame frame(kW, kH);
  burst.captured[1].y.copyTo(frame.y);
  burst.captured[1].uv.copyTo(frame.uv);
  FrameAlignInfo info{};
  EXPECT_EQ(burst.align(frame, frame, &info), 1);
  EXPECT_TRUE(samePixels(frame, burst.aligned[1]));
  EXPECT_EQ(std::memcmp(&info, &burst.infos[1], sizeof info), 0);
}

TEST_F(VeloraExports, AFlatFrameIsCopiedAndMarkedUnusable) {
  const ShiftedBurst burst;
  const Nv21Frame flat(kW, kH, 40);
  Nv21Frame out(kW, kH, kSentinel);
  FrameAlignInfo info = record({1, 2, 3, 4}, 5.0f);
  EXPECT_EQ(burst.align(flat, out, &info), 1);
  EXPECT_TRUE(samePixels(out, flat));
  EXPECT_EQ(cv::Rect(info.x, info.y, info.width, info.height), cv::Rect(0, 0, kW, kH));
  uint32_t bits;
  std::memcpy(&bits, &info.sharpness, sizeof bits);
  EXPECT_EQ(bits, 0u);

  Nv21Frame again(kW, kH, kSentinel);
  EXPECT_EQ(burst.align(flat, again, nullptr), 1);  // no record: nothing else changes
  EXPECT_TRUE(samePixels(again, flat));
}

TEST_F(VeloraExports, ShiftedBurstDenoisesInsideTheCropAndWritesNothingOutside) {
  const ShiftedBurst burst;
  Nv21Frame out(kW, kH, kSentinel);
  testing::internal::CaptureStdout();
  const cv::Rect crop = burst.run(out);
  testing::internal::GetCapturedStdout();
  std::vector<cv::Rect> rects = {cv::Rect(0, 0, kW, kH)};
  for (int i = 1; i < ShiftedBurst::kFrames; ++i) {
    const FrameAlignInfo& info = burst.infos[i];
    rects.emplace_back(info.x, info.y, info.width, info.height);
  }
  EXPECT_EQ(crop, computeBurstCrop(rects, {kW, kH}));
  EXPECT_GT(crop.area(), kW * kH * 9 / 10);
  EXPECT_TRUE(untouchedOutside(out, crop));

  const Nv21Frame clean = brightened(scene().frame({0, 0}));
  const Nv21Frame single = brightened(burst.captured[0]);
  const double mergedError = cv::norm(out.y(crop), clean.y(crop), cv::NORM_L1);
  const double singleError = cv::norm(single.y(crop), clean.y(crop), cv::NORM_L1);
  EXPECT_LT(mergedError, 0.7 * singleError) << mergedError / singleError;
}

TEST_F(VeloraExports, ShiftedBurstGivesTheSameBytesOnEveryBuild) {
  const ShiftedBurst burst;
  Nv21Frame out(kW, kH, kSentinel);
  testing::internal::CaptureStdout();
  burst.run(out);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(test::hashPixels(out.uv, test::hashPixels(out.y)), 15131012092455909993ull);
}

// Under ThreadSanitizer too (the suite name): concurrent bursts, and a
// configure call in the middle of them, give the bytes of a burst alone.
class ParallelVeloraProcess : public test::OpenCvOnCallingThread<> {};

TEST_F(ParallelVeloraProcess, ConcurrentBurstsGiveTheBytesOfOneBurst) {
  const ShiftedBurst burst;
  Nv21Frame alone(kW, kH, kSentinel);
  testing::internal::CaptureStdout();
  burst.run(alone);
  Nv21Frame outs[2] = {{kW, kH, kSentinel}, {kW, kH, kSentinel}};
  std::thread first([&] { burst.run(outs[0]); });
  std::thread second([&] { burst.run(outs[1]); });
  // The values already in force, so that the outputs must not change.
  velora_configure(0.5f, 0.6f, 0.5f);
  first.join();
  second.join();
  testing::internal::GetCapturedStdout();
  for (const Nv21Frame& out : outs) EXPECT_TRUE(samePixels(out, alone));
}

class VeloraExportsDeathTest : public test::DeathTestFixture {};

// 0 when a burst processed before velora_init comes out as after it, with the defaults.
int sameOutputBeforeAndAfterInit() {
  // A forked child under qemu-arm cannot start threads: OpenCV runs its own
  // work on this thread.
  cv::setNumThreads(0);
  const Nv21Frame f = scene().frame({0, 0}, 1, 3.0);
  Nv21Frame before(kW, kH, kSentinel), after(kW, kH, kSentinel);
  const cv::Rect crop = process({&f}, {}, before);
  testing::internal::CaptureStdout();
  velora_init();
  testing::internal::GetCapturedStdout();
  process({&f}, {}, after);
  return crop == cv::Rect(0, 0, kW, kH) && samePixels(before, after) ? 0 : 1;
}

TEST_F(VeloraExportsDeathTest, WithoutInitTheDefaultsAreUsed) {
  // In a child process, where velora_init has not run.
  EXPECT_EXIT(std::exit(sameOutputBeforeAndAfterInit()), testing::ExitedWithCode(0), "");
}

TEST_F(VeloraExportsDeathTest, ANullPlaneIsFatal) {
  const Nv21Frame f = scene().frame({0, 0});
  Nv21Frame out(kW, kH);
  const uint8_t* yPlanes[] = {nullptr};
  const uint8_t* vuPlanes[] = {f.uv.data};
  int x, y, w, h;
  EXPECT_DEATH(velora_process(yPlanes, vuPlanes, 1, 0, 0, kW, kH, nullptr, 0, 0, 0, out.y.data,
                              out.uv.data, 0, 0, x, y, w, h),
               "data != NULL");
}

}  // namespace
}  // namespace zr
