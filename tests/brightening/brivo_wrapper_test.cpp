// The exported brightening interface: status records, the settings log lines,
// timings and the frame checks of processFrame.
#include "brivo_wrapper.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "brightening/brivo_status.h"
#include "../dsp/fake_dsp.h"
#include "brightening/kel_brivo_brightening.h"
#include "engine_test_util.h"
#include "platform/android_log.h"
#include "support/death_test.h"

namespace zr {
namespace {

namespace Status = BrivoWrapper::BrivoWrapperStatus;
using test::Nv21Frame;

// One engine result code and the four record fields it must turn into. cpuUsed and valid are
// unsigned in the record, so the checks cast them before comparing.
struct RecordCase {
  int32_t result;
  int success, cpuUsed, dspAvailable, valid;
};

TEST(BrivoStatus, RecordForEachEngineResult) {
  // The codes -3 to 1 each have a combination of their own: only -1 clears valid, and only -3 and
  // 0 leave cpuUsed at 0. The codes outside that range, here 2, -4 and 104, all give the same
  // record: no success, CPU used, no DSP, valid.
  const RecordCase cases[] = {
      {-3, 0, 0, 0, 1}, {-2, 1, 1, 0, 1}, {-1, 0, 1, 1, 0}, {0, 1, 0, 1, 1},
      {1, 1, 1, 1, 1},  {2, 0, 1, 0, 1},  {-4, 0, 1, 0, 1}, {104, 0, 1, 0, 1},
  };
  for (const RecordCase& c : cases) {
    BrivoWrapperStatusImpl record;
    setRecordFromResult(record, c.result);
    EXPECT_EQ(record.success, c.success) << c.result;
    EXPECT_EQ(record.cpuUsed, static_cast<uint32_t>(c.cpuUsed)) << c.result;
    EXPECT_EQ(record.dspAvailable, c.dspAvailable) << c.result;
    EXPECT_EQ(record.valid, static_cast<uint32_t>(c.valid)) << c.result;
  }
}

TEST(BrivoStatus, CreateAdoptCopyAndQueries) {
  BrivoWrapperStatusImpl* a = nullptr;
  // The pointer is passed by reference and filled in. The four queries below pin the state of a
  // new record: not yet successful, CPU used, no DSP, valid.
  Status::create(a);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(Status::isSuccess(a), 0);
  EXPECT_TRUE(Status::isCpuUsed(a));
  EXPECT_EQ(Status::isDspAvailable(a), 0);
  EXPECT_TRUE(Status::isValid(a));

  BrivoWrapperStatusImpl* adopted = nullptr;
  // Given an existing record, the call hands back that same pointer instead of a new one. From
  // here a and adopted are one object, which is why only a is destroyed at the end.
  Status::createOrAdopt(adopted, a);
  EXPECT_EQ(adopted, a);
  BrivoWrapperStatusImpl* fresh = nullptr;
  Status::createOrAdopt(fresh, nullptr);
  ASSERT_NE(fresh, nullptr);
  EXPECT_NE(fresh, a);

  a->setSuccess(1);
  a->setCpuUsed(7);  // the queries answer 0 or 1
  a->setDspAvailable(1);
  a->setValid(0);
  // The copy carries the stored values, not the queries' answers: cpuUsed arrives as 7, while
  // isCpuUsed still reports plain true.
  Status::copy(fresh, a);
  EXPECT_EQ(Status::isSuccess(fresh), 1);
  EXPECT_EQ(fresh->getCpuUsed(), 7u);
  EXPECT_TRUE(Status::isCpuUsed(fresh));
  EXPECT_EQ(Status::isDspAvailable(fresh), 1);
  EXPECT_FALSE(Status::isValid(fresh));
  Status::destroy(a);
  Status::destroy(fresh);
  Status::destroy(nullptr);
}

// Setting an error clears success whichever error it is and leaves dspAvailable alone. Only valid
// depends on the error: 0 for kErrorNone, 1 for kErrorFrame.
TEST(BrivoStatus, SetErrorMapsTheErrorToValid) {
  BrivoWrapperStatusImpl record;
  record.setSuccess(1);
  record.setDspAvailable(1);
  Status::setError(&record, Status::kErrorNone);
  EXPECT_EQ(record.valid, 0u);
  EXPECT_EQ(record.success, 0);
  EXPECT_EQ(record.dspAvailable, 1);
  // The first setError has cleared success, so it is set again; otherwise the last check would
  // pass without the second call doing anything.
  record.setSuccess(1);
  Status::setError(&record, Status::kErrorFrame);
  EXPECT_EQ(record.valid, 1u);
  EXPECT_EQ(record.success, 0);
}

// Keeps the error lines under the tag "bv", in the order they were captured, so that other log
// output cannot upset the exact comparisons in the tests.
std::vector<std::string> bvLines(const platform::LogCapture& capture) {
  std::vector<std::string> lines;
  for (const auto& r : capture.records()) {
    if (r.tag == "bv" && r.priority == platform::kLogError) lines.push_back(r.text);
  }
  return lines;
}

BrivoSettings loggedSettings() {
  BrivoSettings s;
  s.chromaGainExponent = 0.3f;
  s.blendEnabled = true;
  // 7777 and 9999 are easy to spot and appear in neither expected line, so a log that printed
  // these two settings would fail the comparison. 10 and 11 do appear, in the first line.
  s.ignoredSetting8 = 7777.0f;
  s.ignoredSetting10 = 10;
  s.ignoredSetting11 = 11;
  s.ignoredSetting15 = 9999.0f;
  s.blendCurveCentre = 0.8f;
  s.strongBlend = true;
  return s;
}

TEST(BrivoWrapper, CreateEngineLogsTheSettings) {
  platform::LogCapture capture;
  KelBrivoBrightening* engine = createBrivoEngine(64, 48, loggedSettings());
  // The engine is destroyed before the lines are compared, so the exact match of two lines also
  // shows that destroying it logs nothing more under this tag and priority.
  BrivoWrapper::destroyEngine(engine);
  // blendFloor 1 - 0.98 x 1 and blendCurveOffset (1 - 0.8) x 16, at 6 digits.
  EXPECT_EQ(bvLines(capture),
            (std::vector<std::string>{
                "BV-4.0.1,-1,1,1,30,0.3,0.375,10,11,0,0.996094,2,0.5,0.02,0.1,1\n\n",
                "3.2,0.375,0.25,0.3,200,1,0,0.07,0.047,0,1,0,0\n\n"}));
}

class BrivoWrapperDsp : public test::FakeDspTest {};

TEST_F(BrivoWrapperDsp, DspRequestIsLoggedBesideTheOutcome) {
  BrivoSettings s = loggedSettings();
  s.useDsp = true;
  dsp.failCalls(test::FakeDsp::kDspCv, 2, 1);  // dspCV refuses the set-up
  platform::LogCapture capture;
  KelBrivoBrightening* engine = createBrivoEngine(64, 48, s);
  // The mode is -1, the same number that an engine never asked to use the DSP logs. The mode alone
  // therefore cannot tell a refused request from no request.
  EXPECT_EQ(engine->getDspMode(), -1);
  EXPECT_EQ(engine->getStatus(), kStatusDspUnavailable);
  BrivoWrapper::destroyEngine(engine);
  const auto lines = bvLines(capture);
  // The refused set-up may log lines of its own first, so only the last two are examined. This
  // check also keeps size() - 2 from wrapping below zero.
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[lines.size() - 2].substr(0, 12), "BV-4.0.1,-1,");
  // The tenth field is 1 here and 0 in CreateEngineLogsTheSettings: it records that the DSP was
  // requested, although the line before it reports mode -1.
  EXPECT_EQ(lines.back(), "3.2,0.375,0.25,0.3,200,1,0,0.07,0.047,1,1,0,0\n\n");
}

TEST(BrivoWrapper, NullEngine) {
  // No timing is negative, so a value still at -1 after the call shows that the output was left
  // alone.
  float a = -1, b = -1, c = -1, d = -1;
  EXPECT_EQ(BrivoWrapper::getTimings(nullptr, a, b, c, d), 0);
  EXPECT_EQ(a, -1);
  EXPECT_EQ(d, -1);
  BrivoWrapper::destroyEngine(nullptr);
}

TEST(BrivoWrapper, FrameOfAnotherSizeIsRefusedAndNothingWritten) {
  KelBrivoBrightening* engine = createBrivoEngine(64, 48);
  const Nv21Frame small(32, 24, 50), big(128, 96, 50);
  // One frame is smaller than the engine's 64 x 48 and one larger, so a check that only guarded
  // against one direction would fail.
  for (const Nv21Frame* in : {&small, &big}) {
    Nv21Frame out(in->y.cols, in->y.rows, 7);
    BrivoWrapperStatusImpl* r = BrivoWrapper::processFrame(
        engine, in->y.cols, in->y.rows, in->y.data, in->uv.data, 0, 0, in->y.data, in->uv.data,
        0, 0, out.y.data, out.uv.data, 0, 0);
    EXPECT_EQ(r->success, 0);
    EXPECT_EQ(cv::countNonZero(out.y != 7), 0);
    // countNonZero takes single-channel images only, so the two-channel chroma is viewed as one
    // channel of twice the width.
    EXPECT_EQ(cv::countNonZero(out.uv.reshape(1) != 7), 0);
    Status::destroy(r);
  }
  EXPECT_EQ(engine->getFrameCount(), 0u);
  BrivoWrapper::destroyEngine(engine);
}

TEST(BrivoWrapper, StridedPlanesAndOddSizes) {
  // 37 x 29: chroma is 18 x 14 pairs; padded rows keep their padding.
  const int w = 37, h = 29, strideY = 48, strideUV = 40;
  KelBrivoBrightening* engine = createBrivoEngine(w, h);
  const test::Nv21Frame scene = test::dimScene(w, h);
  // Input padding is 0 and output padding 0xAB, so a copy of whole strides, padding included,
  // would show up as zeros in the output.
  std::vector<uint8_t> inY(strideY * h, 0), inUV(strideUV * (h / 2), 0);
  std::vector<uint8_t> outY(strideY * h, 0xAB), outUV(strideUV * (h / 2), 0xAB);
  for (int r = 0; r < h; ++r) std::copy_n(scene.y.ptr(r), w, &inY[r * strideY]);
  // A chroma row holds 2 * (37 / 2) = 36 bytes, one fewer than the luma width. Using w here would
  // take in a byte that belongs to no pair.
  for (int r = 0; r < h / 2; ++r) std::copy_n(scene.uv.ptr(r), 2 * (w / 2), &inUV[r * strideUV]);
  BrivoWrapperStatusImpl* rec = BrivoWrapper::processFrame(
      engine, w, h, inY.data(), inUV.data(), strideY, strideUV, inY.data(), inUV.data(),
      strideY, strideUV, outY.data(), outUV.data(), strideY, strideUV);
  EXPECT_EQ(rec->success, 1);
  Status::destroy(rec);

  Nv21Frame packed(w, h);
  // The same scene goes through the same engine a second time, now packed. The comparison below
  // therefore also relies on the first frame leaving nothing behind that changes the second
  // result.
  test::processFrame(engine, scene, scene, packed);
  for (int r = 0; r < h; ++r) {
    ASSERT_TRUE(std::equal(packed.y.ptr(r), packed.y.ptr(r) + w, &outY[r * strideY])) << r;
    for (int c = w; c < strideY; ++c) ASSERT_EQ(outY[r * strideY + c], 0xAB);
  }
  for (int r = 0; r < h / 2; ++r) {
    ASSERT_TRUE(std::equal(packed.uv.ptr(r), packed.uv.ptr(r) + 2 * (w / 2), &outUV[r * strideUV]));
    // Bytes 36 to 39 of each chroma row are padding, just as bytes 37 to 47 are in luma.
    for (int c = 2 * (w / 2); c < strideUV; ++c) ASSERT_EQ(outUV[r * strideUV + c], 0xAB);
  }
  BrivoWrapper::destroyEngine(engine);
}

// Engines of a frame without pixels refuse every frame, whatever their branches,
// as a frame of another size is refused: no job runs. Frames of one row or
// column still run.
TEST(BrivoWrapper, EnginesOfFramesWithoutPixelsRefuseTheirFrames) {
  struct Branches {
    bool tone, blend;
  };
  const Branches branches[] = {{true, false}, {false, true}, {true, true}, {false, false}};
  const cv::Size empty[] = {{0, 1}, {1, 0}, {0, 0}, {0, 9}, {9, 0}};
  // Sizes are width by height. With both halved and rounded down, only 2 x 2 has a chroma pair; 1
  // x 9 has four chroma rows of no pairs, and 3 x 1 has no chroma row at all.
  const cv::Size tiny[] = {{1, 1}, {1, 9}, {3, 1}, {2, 2}};
  for (const Branches& b : branches) {
    BrivoSettings s;
    s.toneEnabled = b.tone;
    s.blendEnabled = b.blend;
    for (const cv::Size& size : empty) {
      SCOPED_TRACE(testing::Message() << size << " tone " << b.tone << " blend " << b.blend);
      KelBrivoBrightening* engine = createBrivoEngine(size.width, size.height, s);
      for (int frame = 0; frame < 2; ++frame) {
        // The size passed is the engine's own, so comparing sizes alone would not refuse this
        // frame; the missing pixels must. No plane exists, hence the null pointers.
        BrivoWrapperStatusImpl* r = BrivoWrapper::processFrame(
            engine, size.width, size.height, nullptr, nullptr, 0, 0, nullptr, nullptr, 0, 0,
            nullptr, nullptr, 0, 0);
        EXPECT_EQ(r->success, 0);
        EXPECT_EQ(r->cpuUsed, 1u);
        EXPECT_EQ(r->dspAvailable, 0);
        EXPECT_EQ(r->valid, 1u);
        Status::destroy(r);
      }
      EXPECT_EQ(engine->getFrameCount(), 0u);
      // The frame count shows that the frame was refused, and this count that no job was started
      // for it either.
      EXPECT_EQ(engine->getCpuRuns(), 0u);
      BrivoWrapper::destroyEngine(engine);
    }
    for (const cv::Size& size : tiny) {
      SCOPED_TRACE(testing::Message() << size << " tone " << b.tone << " blend " << b.blend);
      KelBrivoBrightening* engine = createBrivoEngine(size.width, size.height, s);
      const Nv21Frame in = test::dimScene(size.width, size.height);
      Nv21Frame out(size.width, size.height);
      for (int frame = 0; frame < 2; ++frame) {
        EXPECT_EQ(test::processFrame(engine, in, in, out).success, 1);
      }
      EXPECT_EQ(engine->getFrameCount(), 2u);
      BrivoWrapper::destroyEngine(engine);
    }
  }
}

// The whole engine in place (output planes = input planes, as the burst runs
// it) against separate output planes, frame after frame, for every final stage
// and an odd height.
TEST(BrivoWrapper, InPlaceFramesEqualSeparateOutputs) {
  struct Stage {
    const char* name;
    bool tone, blend, toneStageFlag;
  };
  const Stage stages[] = {{"tone, flag 0", true, false, false},
                          {"tone, flag 1", true, false, true},
                          {"blend", false, true, false},
                          {"tone and blend", true, true, true}};
  // In 90 x 57 the last luma row, 56, lies beyond the 28 chroma rows, which cover luma rows 0 to
  // 55.
  for (const cv::Size size : {cv::Size(320, 240), cv::Size(90, 57)}) {
    for (const Stage& st : stages) {
      SCOPED_TRACE(testing::Message() << st.name << " " << size);
      BrivoSettings s;
      s.toneEnabled = st.tone;
      s.blendEnabled = st.blend;
      s.toneStageFlag = st.toneStageFlag;
      // Two engines are needed because an engine may carry state from frame to frame. Each gets
      // the same frames in the same order, so any difference comes from sharing the planes.
      KelBrivoBrightening* separate = createBrivoEngine(size.width, size.height, s);
      KelBrivoBrightening* inPlace = createBrivoEngine(size.width, size.height, s);
      for (int frame = 0; frame < 3; ++frame) {
        const Nv21Frame in = test::dimScene(size.width, size.height, 10 + frame);
        const Nv21Frame second = test::dimScene(size.width, size.height, 20 + frame);
        Nv21Frame out(size.width, size.height), io(size.width, size.height);
        in.y.copyTo(io.y);
        in.uv.copyTo(io.uv);
        EXPECT_EQ(test::processFrame(separate, in, second, out).success, 1);
        // io is both input and output, while second stays a separate frame. NORM_INF is the
        // largest difference of any byte, so 0 below means identical planes.
        EXPECT_EQ(test::processFrame(inPlace, io, second, io).success, 1);
        EXPECT_EQ(cv::norm(io.y, out.y, cv::NORM_INF), 0) << "frame " << frame;
        EXPECT_EQ(cv::norm(io.uv, out.uv, cv::NORM_INF), 0) << "frame " << frame;
      }
      BrivoWrapper::destroyEngine(separate);
      BrivoWrapper::destroyEngine(inPlace);
    }
  }
}

TEST(BrivoWrapper, TimingsOfAFrameWithoutFinalStamps) {
  BrivoSettings s;
  s.toneEnabled = false;  // copy only: the final stage takes no stamps
  KelBrivoBrightening* engine = createBrivoEngine(64, 48, s);
  const Nv21Frame in = test::dimScene(64, 48);
  Nv21Frame out(64, 48);
  test::processFrame(engine, in, in, out);
  float other = -1, setup = -1, run = -1, dsp = -1;
  ASSERT_EQ(BrivoWrapper::getTimings(engine, other, setup, run, dsp), 1);
  EXPECT_EQ(setup, 0.0f);
  EXPECT_EQ(run, 0.0f);
  EXPECT_EQ(dsp, 0.0f);
  const FrameTiming& t = engine->getTiming();
  const double frameMs = (t.stamps[3] - t.startTick) * 1000.0 / cv::getTickFrequency();
  // Formed in ticks, converted once: the frame's time whatever the ticks since boot.
  EXPECT_EQ(other, outsideFinalStageMs(t));
  EXPECT_NEAR(other, frameMs, 1e-3);
  BrivoWrapper::destroyEngine(engine);
}

// Records of a device up for a week and longer: start and end ticks since boot
// are far beyond float's precision in milliseconds, the frame's 20 ms are not.
TEST(BrivoWrapper, OtherStagesTimeOnLongRunningDevices) {
  const double ticksPerMs = cv::getTickFrequency() / 1000.0;
  const auto ticks = [&](double ms) { return static_cast<int64_t>(ms * ticksPerMs); };
  const double hour = 3600e3;
  // After a year the uptime is about 3.15e10 ms, where neighbouring floats are 2048 apart: a 20 ms
  // frame would vanish if start and end were converted before subtracting. After a week they are
  // already 64 apart.
  for (const double uptimeMs : {0.0, 10 * hour, 168 * hour, 24 * 30 * hour, 24 * 365 * hour}) {
    SCOPED_TRACE(testing::Message() << uptimeMs / hour << " h");
    const int64_t start = ticks(uptimeMs) + 12345;
    FrameTiming copyOnly;  // no final stamps
    copyOnly.startTick = start;
    copyOnly.stamps = {0, 0, 0, start + ticks(20)};
    EXPECT_NEAR(outsideFinalStageMs(copyOnly), 20.0, 1e-3);
    FrameTiming stamped;  // 5 ms before the final stage and 3 ms after it
    stamped.startTick = start;
    // The time between the first and third stamps, 5 to 17 ms, belongs to the final stage and is
    // left out: (5 - 0) + (20 - 17) = 8.
    stamped.stamps = {start + ticks(5), start + ticks(6), start + ticks(17), start + ticks(20)};
    EXPECT_NEAR(outsideFinalStageMs(stamped), 8.0, 1e-3);
  }
}

// A frame on the DSP: the two final-stage spans from their stamps and the DSP's
// time word in milliseconds; then a frame on the ARM cores reports no DSP time.
TEST_F(BrivoWrapperDsp, TimingsOfAStampedFrame) {
  BrivoSettings s;
  s.useDsp = true;
  KelBrivoBrightening* engine = createBrivoEngine(64, 48, s);
  const Nv21Frame in = test::dimScene(64, 48);
  Nv21Frame out(64, 48);
  // The DSP frame comes first on purpose: a DSP time left over from it would show up in the second
  // frame, which must report 0.
  for (const int probe : {0, kProbeUnavailable}) {
    SCOPED_TRACE(probe);
    dsp.setProbeAnswer(probe);
    test::processFrame(engine, in, in, out);
    const FrameTiming& t = engine->getTiming();
    const auto ms = [](int64_t from, int64_t to) {
      return static_cast<float>((to - from) * 1000.0 / cv::getTickFrequency());
    };
    float other = -1, setup = -1, run = -1, dspMs = -1;
    ASSERT_EQ(BrivoWrapper::getTimings(engine, other, setup, run, dspMs), 1);
    EXPECT_EQ(setup, ms(t.stamps[0], t.stamps[1]));
    EXPECT_EQ(run, ms(t.stamps[1], t.stamps[2]));
    EXPECT_EQ(dspMs, probe == 0 ? test::FakeDsp::kStageTime / 1000.0f : 0.0f);
    // Both spans are added as ticks and converted once. Converting each to float and adding those
    // could differ in the last bit and fail the exact comparison.
    EXPECT_EQ(other, ms(0, (t.stamps[0] - t.startTick) + (t.stamps[3] - t.stamps[2])));
  }
  BrivoWrapper::destroyEngine(engine);
}

// Gains of 4 and more would be read as negative factors and invert the colour.
// Dark pixels under the knee curve with a steep chroma exponent reach them; the
// colours must keep their side of grey on the ARM cores and on the DSP.
TEST_F(BrivoWrapperDsp, StrongChromaGainsKeepTheColour) {
  const int w = 320, h = 240;
  Nv21Frame in(w, h);
  for (int r = 0; r < h; ++r) in.y.row(r).setTo(2 + 40 * r / h);  // luma 2 to 41
  for (int r = 0; r < h / 2; ++r) {
    for (int c = 0; c < w / 2; ++c) {
      const bool red = (r / 8 + c / 8) % 2 == 0;
      // Each channel lies 30 above or below the neutral 128, in tiles of 8 x 8 pairs, so both
      // signs occur in both channels.
      in.uv.at<cv::Vec2b>(r, c) = red ? cv::Vec2b(158, 98) : cv::Vec2b(98, 158);
    }
  }
  BrivoSettings s;
  s.toneStageFlag = false;
  s.applyCurveShaping = false;
  s.chromaGainExponent = 1.5f;
  for (const bool useDsp : {false, true}) {
    for (const bool blend : {false, true}) {
      SCOPED_TRACE(testing::Message() << (useDsp ? "DSP" : "ARM") << (blend ? ", blend" : ""));
      s.useDsp = useDsp;
      s.blendEnabled = blend;
      KelBrivoBrightening* engine = createBrivoEngine(w, h, s);
      for (int frame = 0; frame < 2; ++frame) {
        Nv21Frame out(w, h);
        EXPECT_EQ(test::processFrame(engine, in, in, out).success, 1);
        int inverted = 0, brightened = 0;
        for (int r = 0; r < h / 2; ++r) {
          for (int c = 0; c < w; ++c) {
            const int before = in.uv.ptr<uint8_t>(r)[c] - 128, after = out.uv.ptr<uint8_t>(r)[c] - 128;
            // The product is negative only when the value has crossed to the other side of 128: 30
            // becoming -10 gives -300. A value that lands exactly on 128 is not counted.
            inverted += before * after < 0;
            brightened += std::abs(after) > std::abs(before);
          }
        }
        EXPECT_EQ(inverted, 0) << "frame " << frame;
        EXPECT_GT(brightened, 0) << "frame " << frame;  // the gains are at work
      }
      BrivoWrapper::destroyEngine(engine);
    }
  }
}

class BrivoWrapperDeathTest : public test::DeathTestFixture {};

TEST_F(BrivoWrapperDeathTest, NullSecondPlanesFailEvenWithoutBlend) {
  KelBrivoBrightening* engine = createBrivoEngine(64, 48);
  const Nv21Frame in(64, 48, 30);
  Nv21Frame out(64, 48);
  // The size is right and only the second planes are null, so the failure comes from OpenCV's
  // check on wrapping them: null data is accepted only for a matrix without elements.
  EXPECT_DEATH(BrivoWrapper::processFrame(engine, 64, 48, in.y.data, in.uv.data, 0, 0, nullptr,
                                          nullptr, 0, 0, out.y.data, out.uv.data, 0, 0),
               "total\\(\\) == 0 \\|\\| data != NULL");
  // The failing call runs in a child process, so the engine in this process is untouched and still
  // has to be destroyed.
  BrivoWrapper::destroyEngine(engine);
}

// The counterpart of the null planes above: a caller with just one frame can pass it as both
// inputs.
TEST(BrivoWrapper, InputAgainAsSecondInputIsAccepted) {
  KelBrivoBrightening* engine = createBrivoEngine(64, 48);
  const Nv21Frame in = test::dimScene(64, 48);
  Nv21Frame out(64, 48);
  EXPECT_EQ(test::processFrame(engine, in, in, out).success, 1);
  BrivoWrapper::destroyEngine(engine);
}

}  // namespace
}  // namespace zr
