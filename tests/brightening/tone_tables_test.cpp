// The tables against the recipe of their definition computed with OpenCV's own
// matrix operations (float matrices, convertTo, matrix expressions), and
// against their worked values.
#include "brightening/tone_tables.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace zr {
namespace {

using Row = cv::Mat;  // 1 x 256 CV_32F

// Rebuilds each table in float with OpenCV and compares all 256 bytes with what the production
// functions return. reference() forms the tone curve, the ramp and the log curve in that order and
// keeps their unrounded rows, because the chroma gain is computed from those and not from the
// bytes. The bytes() overloads bring float rows, byte tables and 8-bit matrices to one vector type
// so that they can be compared directly. The parameterised tests run over kCases; the single tests
// change one or two settings of such a case to pin an edge, or check the two blend tables.
Row floats() { return Row(1, 256, CV_32F); }

// convertTo rounds to the nearest integer and saturates, so a product of 256 becomes 255 instead
// of wrapping to 0.
std::vector<uint8_t> bytes(const Row& r, double scale) {
  cv::Mat b;
  r.convertTo(b, CV_8U, scale);
  return std::vector<uint8_t>(b.ptr<uint8_t>(), b.ptr<uint8_t>() + 256);
}

std::vector<uint8_t> bytes(const ByteTable& t) { return {t.begin(), t.end()}; }

std::vector<uint8_t> bytes(const cv::Mat& t8u) {
  return std::vector<uint8_t>(t8u.ptr<uint8_t>(), t8u.ptr<uint8_t>() + 256);
}

// The float rows differ in scale: fq ends at 1, while rf and l run up to about 255.9. Code that
// combines them has to divide rf and l by 256 first.
struct Reference {
  Row fq, rf, l;
  std::vector<uint8_t> toneCurve, toneRamp, logCurve, chromaGain;
};

Reference reference(const ToneTableSettings& s) {
  Reference ref;
  const bool f1 = s.applyCurveShaping, e = s.expandVideoRange;
  const double g = s.brightenIntensity * s.quadCurveGain;

  ref.fq = floats();
  float a = 0;
  for (int i = 0; i < 256; ++i) {
    if (f1) {
      // Stretches 16..239 over the byte range: 16 gives 0, 128 gives 128, 239 gives 254.86, and
      // 240 gives 256, which is clamped to 255.
      const float src = e ? static_cast<float>(std::min(std::max((i - 16) * 8 / 7.0, 0.0), 255.0))
                          : static_cast<float>(i);
      const float x = static_cast<float>((src + 0.5) / 256);
      // x - 1 is negative, so a positive g pulls the middle down and hardly moves the ends: with g
      // = 0.15, x = 0.5 becomes 0.4625.
      ref.fq.at<float>(i) = static_cast<float>(x + g * x * static_cast<float>(x - 1.0f));
    } else {
      // A running sum, so levels must be visited in rising order. With g = 0.012 and the knee at
      // 128, level 128 holds 129, level 129 holds 130.012 and level 130 holds 131.036.
      a += 1.0f;
      if (static_cast<float>(i) > s.curveKnee) {
        a = static_cast<float>(a + g * static_cast<float>(static_cast<float>(i) - s.curveKnee));
      }
      ref.fq.at<float>(i) = a;
    }
  }
  // The divisor is read before the row is overwritten. The last entry becomes 1, which the scale
  // of 256 below saturates to 255.
  ref.fq.convertTo(ref.fq, -1, 1.0 / ref.fq.at<float>(255));
  ref.toneCurve = bytes(ref.fq, 256);

  Row w = floats();
  w.at<float>(0) = 0;
  for (int i = 1; i < 256; ++i) {
    // There is no clamp here: an expanded level below 16 is negative and falls under a ramp start
    // of 0 or more, and level 255 gives about 1.07, past the ramp's end.
    const float x = static_cast<float>(f1 && e ? (i - 16) * 1.1428571428571428 / 256 : i / 256.0);
    const float d = s.toneRampHigh - s.toneRampLow;
    // The two comparisons come before the division by d, so equal ramp levels never divide by
    // zero. With exponent 2, low 0 and high 255/256, level 128 gives 1 - 0.498^2 = 0.752, stored
    // as 192.
    w.at<float>(i) = x <= s.toneRampLow    ? 0.0f
                     : x >= s.toneRampHigh ? 1.0f
                                           : 1.0f - std::pow(std::abs(1.0f - (x - s.toneRampLow) / d),
                                                             s.toneRampExponent);
  }
  w.convertTo(ref.rf, -1, 255.9);
  ref.toneRamp = bytes(ref.rf, 1);

  ref.l = floats();
  for (int i = 0; i < 256; ++i) {
    float x;
    if (f1) {
      x = e ? static_cast<float>(static_cast<float>(i + 0.5 - 16) * (8.0 / 7.0) * 0.00390625)
            : static_cast<float>(i + 0.5) * 0.00390625f;
      // Without the lower clamp the logarithm could get a negative argument: expanded level 0 is
      // -0.069, and with strength 30 that makes x * k + 1 about -1.08.
      x = std::min(std::max(x, 0.0f), 1.0f);
    } else {
      x = static_cast<float>(i) * 0.00390625f;
    }
    const float k = s.logCurveStrength;
    float v = std::log(x * k + 1.0f) / std::log(k + 1.0f);
    // The sigmoid is 0.5 at v = 0.5, so the two halves join without a jump. It lifts the dark end,
    // though: with width 0.2, v = 0 becomes 0.076, which is why the first entry is subtracted
    // after the loop.
    if ((f1 && v <= 0.5f) || (!f1 && v < 0.5f)) {
      v = static_cast<float>(1 / (1 + std::exp(-(v - 0.5) / s.contrastSigmoidWidth)));
    }
    ref.l.at<float>(i) = v;
  }
  ref.l = ref.l - ref.l.at<float>(0);
  ref.l.convertTo(ref.l, -1, 255.9 / ref.l.at<float>(255));
  if (f1) {
    Row identity = floats();
    for (int i = 0; i < 256; ++i) identity.at<float>(i) = static_cast<float>(i);
    const float b = s.brightenIntensity;
    // Only the shaped family is mixed with the straight line. The last entry then lies between 255
    // and 255.9 for a b from 0 to 1, so it still becomes byte 255.
    ref.l = b * ref.l + (1.0f - b) * identity;
  }
  ref.logCurve = bytes(ref.l, 1);

  Row gain = floats();
  // The ramp is the mixing weight: where it is 0 the log curve counts alone, and towards its top
  // the tone curve takes over. The result is back on the 0..256 scale, to be divided by the input
  // level.
  Row k = 256 * ((ref.l / 256).mul(1 - ref.rf / 256) + ref.fq.mul(ref.rf / 256));
  for (int i = 1; i < 256; ++i) {
    if (f1) {
      float x = static_cast<float>(i + 0.5);
      if (e) x = static_cast<float>(std::min(std::max((x - 16) * 8 / 7.0, 0.0), 255.0));
      gain.at<float>(i) = std::pow(k.at<float>(i) / x, s.chromaGainExponent);
    } else {
      // The knee family takes its ratio from the log curve alone; the mix in k is not used here.
      gain.at<float>(i) = static_cast<float>(
          std::pow(static_cast<double>(ref.l.at<float>(i)) / (i + 0.5), double{s.chromaGainExponent}));
    }
  }
  gain.at<float>(0) = gain.at<float>(1);
  // An expanded level of 0 makes the ratio infinite. OpenCV converts infinities
  // to 0 on x86 and to 255 on ARM; the tables give 0 (no gain) on both.
  for (int i = 0; i < 256; ++i) {
    if (!std::isfinite(gain.at<float>(i))) gain.at<float>(i) = 0.0f;
  }
  // A gain of 1 is stored as 32, so 0.5 becomes 16.
  ref.chromaGain = bytes(gain, 32);
  // Gains stop at 127 (4 less 1/32): the chroma kernels read a byte above it as
  // a negative factor.
  for (uint8_t& v : ref.chromaGain) v = std::min<uint8_t>(v, 127);
  return ref;
}

std::vector<uint8_t> referenceBlendCurve(float o, float p, float f) {
  const float q = 4 * o;
  // This width makes the sigmoid start at about p: at level 0 the exponential is close to 1/p - 1.
  // The 0.0001 keeps the width from being zero when o is 0; p must not be 0.5, where the logarithm
  // is 0.
  const float sc = static_cast<float>((q + 0.0001) / std::log(1.0 / p - 1));
  Row s = floats();
  for (int i = 0; i < 256; ++i) {
    s.at<float>(i) = static_cast<float>(1 / (1 + double{std::exp(-(static_cast<float>(i) - q) / sc)}));
  }
  s = s - s.at<float>(0);
  s = s / s.at<float>(255);
  // The row now runs from exactly 0 to 1, so this maps it to f..1 and the subtraction turns it
  // into 1 - f down to 0. With f = 0.2 the first byte is 0.8 * 256 = 204.8, rounded to 205.
  s = f + (1.0f - f) * s;
  cv::subtract(1.0, s, s);
  return bytes(s, 256);
}

// Unlike the blend curve, the sigmoid is not stretched to reach 0 and 1, so the ends depend on c
// and w as well as on scale and offset.
std::vector<uint8_t> referenceBlendMap(float c, float w, float scale, float offset) {
  Row t = floats();
  for (int i = 0; i < 256; ++i) {
    const float x = static_cast<float>(i + 0.5) * 0.00390625f;
    t.at<float>(i) = static_cast<float>(1 / (1 + double{std::exp(-(x - c) / w)}));
  }
  t = scale * t + offset;
  cv::subtract(1.0, t, t);
  return bytes(t, 256);
}

struct Case {
  std::string name;
  ToneTableSettings s;
};

// brightenIntensity, quadCurveGain, curveKnee, applyCurveShaping, expandVideoRange,
// toneRampLow, toneRampHigh, toneRampExponent, logCurveStrength, contrastSigmoidWidth,
// chromaGainExponent.
const Case kCases[] = {
    {"MultiFrameSettings", {0.5f, 0.3f, 200.0f, true, false, 0.0f, 0.99609375f, 2.0f, 30.0f, 0.375f, 0.0f}},
    {"ShapedWithGain", {0.8f, 0.6f, 200.0f, true, false, 0.1f, 0.9f, 1.5f, 20.0f, 0.25f, 0.5f}},
    {"ShapedVideoRange", {0.7f, 0.4f, 180.0f, true, true, 0.05f, 0.95f, 2.0f, 30.0f, 0.3f, 0.6f}},
    {"KneeCurve", {0.6f, 0.02f, 128.0f, false, false, 0.2f, 0.8f, 3.0f, 10.0f, 0.2f, 0.7f}},
};

class ToneTablesTest : public testing::TestWithParam<Case> {};

TEST_P(ToneTablesTest, MatchTheOpenCvRecipe) {
  const ToneTableSettings& s = GetParam().s;
  const ToneTables t = computeToneTables(s);
  const Reference ref = reference(s);
  EXPECT_EQ(bytes(t.toneCurve), ref.toneCurve);
  EXPECT_EQ(bytes(t.toneRamp), ref.toneRamp);
  EXPECT_EQ(bytes(t.logCurve), ref.logCurve);
  EXPECT_EQ(bytes(t.chromaGain), ref.chromaGain);
}

TEST_P(ToneTablesTest, WorkedEndpoints) {
  const ToneTableSettings& s = GetParam().s;
  const ToneTables t = computeToneTables(s);
  EXPECT_EQ(t.toneCurve[255], 255);
  EXPECT_EQ(t.toneRamp[0], 0);
  EXPECT_EQ(t.logCurve[0], 0);
  EXPECT_EQ(t.logCurve[255], 255);
  EXPECT_EQ(t.chromaGain[0], t.chromaGain[1]);
}

// The case name becomes part of the test name, so it must be unique and made of letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P(Settings, ToneTablesTest, testing::ValuesIn(kCases),
                         [](const auto& info) { return info.param.name; });

TEST(ToneTables, ZeroChromaExponentGivesUnitGain) {
  ToneTableSettings s = kCases[1].s;
  s.chromaGainExponent = 0.0f;
  for (bool shaped : {true, false}) {
    s.applyCurveShaping = shaped;
    const ToneTables t = computeToneTables(s);
    // Any ratio to the power 0 is 1, an infinite one included, so each entry is 32 in both
    // families.
    for (int i = 0; i < 256; ++i) ASSERT_EQ(t.chromaGain[i], 32) << i;
  }
}

TEST(ToneTables, KneeAtTheTopIsTheStraightLine) {
  ToneTableSettings s = kCases[3].s;
  // No level exceeds 255, so the sum is i + 1 throughout and its last value, 256, cancels the byte
  // scale. Level 254 already gives 255, and level 255 saturates there.
  s.curveKnee = 255.0f;
  const ToneTables t = computeToneTables(s);
  for (int i = 0; i < 255; ++i) ASSERT_EQ(t.toneCurve[i], i + 1) << i;
  EXPECT_EQ(t.toneCurve[255], 255);
}

TEST(ToneTables, KneeFamilyIgnoresVideoRange) {
  ToneTableSettings s = kCases[3].s;
  const ToneTables plain = computeToneTables(s);
  s.expandVideoRange = true;
  const ToneTables expanded = computeToneTables(s);
  EXPECT_EQ(bytes(plain.toneCurve), bytes(expanded.toneCurve));
  EXPECT_EQ(bytes(plain.toneRamp), bytes(expanded.toneRamp));
  EXPECT_EQ(bytes(plain.logCurve), bytes(expanded.logCurve));
  EXPECT_EQ(bytes(plain.chromaGain), bytes(expanded.chromaGain));
}

TEST(ToneTables, EqualRampLevelsMakeAStep) {
  ToneTableSettings s = kCases[0].s;
  s.toneRampLow = s.toneRampHigh = 0.5f;
  const ToneTables t = computeToneTables(s);
  // Level 128 is exactly 0.5 and still counts as low; 129 is the first level above it.
  for (int i = 0; i < 256; ++i) ASSERT_EQ(t.toneRamp[i], i <= 128 ? 0 : 255) << i;
}

TEST(BlendTables, BlendCurveFallsFromTheFloor) {
  const cv::Mat t = computeBlendCurveTable(3.0f, 0.1f, 0.2f);
  ASSERT_EQ(t.size(), cv::Size(256, 1));
  ASSERT_EQ(t.type(), CV_8UC1);
  EXPECT_EQ(t.at<uint8_t>(0), 205);
  EXPECT_EQ(t.at<uint8_t>(255), 0);
  // Centre at level 4 x 3: (0.5 - 0.1) / 0.9 of the way down from 0.8.
  EXPECT_NEAR(t.at<uint8_t>(12), 256 * (1 - (0.2 + 0.8 * 0.4 / 0.9)), 1.0);
  EXPECT_EQ(bytes(t), referenceBlendCurve(3.0f, 0.1f, 0.2f));
  EXPECT_EQ(bytes(computeBlendCurveTable(3.2f, 0.15f, 1 - 0.98f)),
            referenceBlendCurve(3.2f, 0.15f, 1 - 0.98f));
}

TEST(BlendTables, BlendMapMatchesTheOpenCvRecipe) {
  const cv::Mat t = computeBlendMapTable(0.375f, 0.25f, 0.8f, 0.1f);
  ASSERT_EQ(t.size(), cv::Size(256, 1));
  EXPECT_EQ(bytes(t), referenceBlendMap(0.375f, 0.25f, 0.8f, 0.1f));
  // Scale 0 and offset 0: 1 - 0 everywhere, saturated.
  const cv::Mat flat = computeBlendMapTable(0.375f, 0.25f, 0.0f, 0.0f);
  for (int i = 0; i < 256; ++i) ASSERT_EQ(flat.at<uint8_t>(i), 255);
}

}  // namespace
}  // namespace zr
