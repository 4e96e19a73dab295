/*
 * Calls each brivo_hexagon function against a fake DSP and compares what the fake decoded with
 * what was passed in. TestFrame supplies the planes, tables and context, and also derives the
 * expected fields from the same planes, so the two cannot drift apart. The fixture opens a context
 * before each test and closes it afterwards. Further tests check that a failed call leaves the
 * caller's variables untouched and that the padding in the argument blocks is zero.
 */
#include "dsp/brivo_hexagon.h"

#include <functional>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fake_dsp.h"
#include "support/test_util.h"

namespace zr::test {
namespace {

using Fields = std::map<std::string, uint64_t>;

struct Plane {
  uint32_t stride;
  uint32_t rows;
  std::vector<uint8_t> bytes;
  uint32_t length() const { return stride * rows; }
  uint8_t* data() { return bytes.data(); }
};

// One small frame and its DSP context. Every plane has its own stride, so a
// field packed at another's offset shows.
struct TestFrame {
  static constexpr uint32_t kWidth = 24;
  static constexpr uint32_t kHeight = 16;

  explicit TestFrame(uint32_t seed) {
    const std::pair<const char*, uint32_t> shapes[] = {
        {"inputY", 32},   {"inputUV", 40},       {"tone map", 4}, {"secondY", 48},
        {"secondUV", 56}, {"blend weights", 8}, {"outputY", 64}, {"outputUV", 72}};
    for (const auto& [name, stride] : shapes) {
      const std::string n = name;
      // The last letter of the name picks the row count: 16 for a Y plane, 8 for a UV plane and 2
      // for the tone map and blend weights. So inputY is 32 * 16 = 512 bytes and inputUV 40 * 8 =
      // 320.
      const uint32_t rows = n.back() == 'Y' ? kHeight : n.back() == 'V' ? kHeight / 2 : 2;
      // The seed moves on for every plane and table, so each buffer gets its own: with seed 1 the
      // planes take 1 to 8 and the tables 9 to 12.
      planes[n] = {stride, rows, randomBytes(stride * rows, seed++)};
    }
    for (auto& t : tables) t = randomBytes(256, seed++);
  }

  Plane& operator[](const std::string& name) { return planes.at(name); }

  // The fields a block holds for these planes, with the frame size and context.
  Fields fields(const std::vector<std::string>& names) const {
    // Keys must match the names under which the fake reports its decoded fields, because the whole
    // maps are compared: a missing or extra entry fails as well as a wrong value.
    Fields f{{"width", kWidth}, {"height", kHeight}, {"context", context}};
    for (const auto& n : names) {
      f[n + " length"] = planes.at(n).length();
      f[n + " stride"] = planes.at(n).stride;
    }
    return f;
  }

  std::map<std::string, Plane> planes;
  std::vector<uint8_t> tables[4];
  uint64_t context = 0;
};

// Adds what only the two tone calls carry: four table lengths and the flag. The table order here
// does not matter, since the result is a map.
Fields withTables(Fields f, uint32_t flag) {
  for (const char* t : {"toneCurveTable", "logCurveTable", "chromaGainTable", "toneRampTable"})
    f[std::string(t) + " length"] = 256;
  f["flag"] = flag;
  return f;
}

// Returns the status of the call; the stage's own result comes back through the pointer. Lengths
// and strides are taken from the planes, so the expected fields follow any change to the shapes.
int toneBlend(TestFrame& f, uint32_t flag, int32_t* result) {
  return brivo_hexagon_toneBlend(
      f["inputY"].data(), f["inputY"].length(), f["inputUV"].data(), f["inputUV"].length(),
      TestFrame::kWidth, TestFrame::kHeight, f["inputY"].stride, f["inputUV"].stride,
      f.tables[0].data(), 256, f.tables[1].data(), 256, f.tables[2].data(), 256,
      f.tables[3].data(), 256, f["tone map"].data(), f["tone map"].length(), f["tone map"].stride,
      f["secondY"].data(), f["secondY"].length(), f["secondUV"].data(), f["secondUV"].length(),
      f["secondY"].stride, f["secondUV"].stride, f["blend weights"].data(),
      f["blend weights"].length(), f["blend weights"].stride, f["outputY"].data(),
      f["outputY"].length(), f["outputUV"].data(), f["outputUV"].length(), f["outputY"].stride,
      f["outputUV"].stride, flag, result, f.context);
}

int blend(TestFrame& f, int32_t* result) {
  return brivo_hexagon_blend(
      f["inputY"].data(), f["inputY"].length(), f["inputUV"].data(), f["inputUV"].length(),
      TestFrame::kWidth, TestFrame::kHeight, f["inputY"].stride, f["inputUV"].stride,
      f["secondY"].data(), f["secondY"].length(), f["secondUV"].data(), f["secondUV"].length(),
      f["secondY"].stride, f["secondUV"].stride, f["blend weights"].data(),
      f["blend weights"].length(), f["blend weights"].stride, f["outputY"].data(),
      f["outputY"].length(), f["outputUV"].data(), f["outputUV"].length(), f["outputY"].stride,
      f["outputUV"].stride, result, f.context);
}

int tone(TestFrame& f, uint32_t flag, int32_t* result) {
  return brivo_hexagon_tone(
      f["inputY"].data(), f["inputY"].length(), f["inputUV"].data(), f["inputUV"].length(),
      TestFrame::kWidth, TestFrame::kHeight, f["inputY"].stride, f["inputUV"].stride,
      f.tables[0].data(), 256, f.tables[1].data(), 256, f.tables[2].data(), 256,
      f.tables[3].data(), 256, f["tone map"].data(), f["tone map"].length(), f["tone map"].stride,
      f["outputY"].data(), f["outputY"].length(), f["outputUV"].data(), f["outputUV"].length(),
      f["outputY"].stride, f["outputUV"].stride, flag, result, f.context);
}

class BrivoHexagon : public FakeDspTest {
 protected:
  void SetUp() override {
    FakeDspTest::SetUp();
    // The base fixture must be set up first, as this open already goes to the fake. TearDown
    // mirrors the order and closes the context while the fake is still in place.
    ASSERT_EQ(brivo_hexagon_open(TestFrame::kWidth, TestFrame::kHeight, frame.context), 0);
  }
  void TearDown() override {
    EXPECT_EQ(brivo_hexagon_close(frame.context), 0);
    FakeDspTest::TearDown();
  }

  TestFrame frame{1};
};

struct MethodCase {
  const char* name;
  uint32_t method;
  uint32_t scalars;
  std::function<int(TestFrame&)> call;
  std::function<Fields(const TestFrame&)> fields;
};

TEST_F(BrivoHexagon, ScalarsWordAndPrimaryBlockAsTheDspDecodesThem) {
  uint64_t opened = 0;
  int32_t result = 0;
  // The scalars word holds the method in its top byte, then the number of input buffers, then of
  // output buffers. For toneBlend, 0x030B0300 is method 3 with 11 inputs (the primary block, five
  // image planes and maps in either stream, four tables and the blend weights) and 3 outputs (two
  // planes and the result). The order of cases matters: open fills the context that close then
  // sends.
  const MethodCase cases[] = {
      {"open", 0, 0x00010100,
       [&](TestFrame&) { return brivo_hexagon_open(40, 30, opened); },
       [](const TestFrame&) { return Fields{{"width", 40}, {"height", 30}}; }},
      {"close", 1, 0x01010000, [&](TestFrame&) { return brivo_hexagon_close(opened); },
       [&](const TestFrame&) { return Fields{{"context", opened}}; }},
      {"probe", 2, 0x02000000, [](TestFrame&) { return brivo_hexagon_probe(); },
       [](const TestFrame&) { return Fields{}; }},
      {"toneBlend", 3, 0x030B0300, [&](TestFrame& f) { return toneBlend(f, 1, &result); },
       [](const TestFrame& f) {
         return withTables(f.fields({"inputY", "inputUV", "tone map", "secondY", "secondUV",
                                     "blend weights", "outputY", "outputUV"}),
                           1);
       }},
      {"blend", 4, 0x04060300, [&](TestFrame& f) { return blend(f, &result); },
       [](const TestFrame& f) {
         return f.fields(
             {"inputY", "inputUV", "secondY", "secondUV", "blend weights", "outputY", "outputUV"});
       }},
      {"tone", 5, 0x05080300, [&](TestFrame& f) { return tone(f, 1, &result); },
       [](const TestFrame& f) {
         return withTables(f.fields({"inputY", "inputUV", "tone map", "outputY", "outputUV"}), 1);
       }},
  };
  for (const MethodCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Drops the calls recorded so far, including the fixture's own open, so that exactly one call
    // is expected for each case.
    dsp.reset();
    result = 0;
    ASSERT_EQ(c.call(frame), 0);
    const auto calls = dsp.calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].iface, FakeDsp::kBrivoHexagon);
    EXPECT_EQ(calls[0].method, c.method);
    EXPECT_EQ(calls[0].scalars, c.scalars);
    EXPECT_EQ(calls[0].noBufferArray, c.method == 2);  // probe passes a null array
    // The expected fields are built only after the call, so the close case reads the context that
    // open stored in the meantime.
    EXPECT_EQ(calls[0].fields, c.fields(frame));
    if (c.method >= 3) {
      EXPECT_EQ(result, FakeDsp::kStageTime);
    }
  }
  EXPECT_GT(opened, 0xFFFFFFFFu);  // the context crossed as a whole u64
}

struct FailureCase {
  const char* name;
  uint32_t method;
  std::function<int(TestFrame&, int32_t*)> call;
};

TEST_F(BrivoHexagon, FailedInvokeLeavesTheCallersContextAndResultAlone) {
  dsp.failCalls(FakeDsp::kBrivoHexagon, 0, 1);
  // A separate variable with a known value takes the failed open, leaving the fixture's context
  // valid for the later cases and for TearDown.
  uint64_t context = 0xC0FFEE;
  EXPECT_EQ(brivo_hexagon_open(TestFrame::kWidth, TestFrame::kHeight, context),
            FakeDsp::kFailure);
  EXPECT_EQ(context, 0xC0FFEEu);

  const FailureCase cases[] = {
      {"toneBlend", 3, [](TestFrame& f, int32_t* r) { return toneBlend(f, 0, r); }},
      {"blend", 4, [](TestFrame& f, int32_t* r) { return blend(f, r); }},
      {"tone", 5, [](TestFrame& f, int32_t* r) { return tone(f, 0, r); }},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.name);
    dsp.failCalls(FakeDsp::kBrivoHexagon, c.method, 1);
    // A value no case is expected to produce, so any write to the result on the failure path
    // shows.
    int32_t result = -77;
    EXPECT_EQ(c.call(frame, &result), FakeDsp::kFailure);
    EXPECT_EQ(result, -77);
  }
}

// Leaves a recognisable pattern where the next call's locals will live.
__attribute__((noinline)) void dirtyStack() {
  // Volatile keeps the compiler from dropping writes that nothing reads, and noinline gives the
  // array a stack frame of its own that is released on return, where the next call can reuse it.
  volatile uint8_t junk[4096];
  for (auto& b : junk) b = 0xA5;
}

TEST_F(BrivoHexagon, PaddingOfThePrimaryBlocksIsZero) {
  int32_t result = 0;
  dirtyStack();
  EXPECT_EQ(toneBlend(frame, 1, &result), 0);
  // The stack is filled again because the first call has overwritten part of the pattern. A block
  // built there without clearing its gaps would carry 0xA5 bytes to the fake.
  dirtyStack();
  EXPECT_EQ(tone(frame, 1, &result), 0);
  for (const auto& v : dsp.violations()) EXPECT_NE(v, "padding not zero");
}

}  // namespace
}  // namespace zr::test
