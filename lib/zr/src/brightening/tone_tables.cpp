#include "brightening/tone_tables.h"

#include <algorithm>
#include <cmath>

namespace zr {

namespace {

using FloatCurve = std::array<float, 256>;

// Nearest byte, ties to even, saturated; negative and non-finite values give 0
// (the chroma gain's ratio is infinite where an expanded level is 0: no gain, not
// a saturated one that the chroma kernels would read as -1/32). Written out rather
// than left to OpenCV's conversions, whose vector paths round ties and infinities
// differently on ARM and x86.
uint8_t toU8(float v) {
  if (!(v > 0.0f) || std::isinf(v)) return 0;
  if (v >= 255.0f) return 255;
  return static_cast<uint8_t>(std::nearbyint(v));
}

// The scale step of a float conversion: OpenCV applies its double factor as a float.
void scale(FloatCurve& c, double factor) {
  const float f = static_cast<float>(factor);
  for (float& v : c) v *= f;
}

void toBytes(const FloatCurve& c, float factor, uint8_t* out) {
  for (size_t i = 0; i < c.size(); ++i) out[i] = toU8(c[i] * factor);
}

// The video-range expansion of a level: (v - 16) x 8 / 7 in double, clamped to 0..255.
float expandClamped(double v) {
  return static_cast<float>(std::clamp((v - 16.0) * 8.0 / 7.0, 0.0, 255.0));
}

// Family 1: y = x + g x (x - 1), normalised to end at 1.
FloatCurve quadraticCurve(const ToneTableSettings& s, double g) {
  FloatCurve fq;
  for (int i = 0; i < 256; ++i) {
    const float src = s.expandVideoRange ? expandClamped(i) : static_cast<float>(i);
    const float x = static_cast<float>((src + 0.5) / 256.0);
    const float xm1 = x - 1.0f;
    fq[i] = static_cast<float>(x + g * x * xm1);
  }
  scale(fq, 1.0 / fq[255]);
  return fq;
}

// Family 0: slope 1 up to the knee, 1 + g x (i - knee) above it, normalised.
FloatCurve kneeCurve(const ToneTableSettings& s, double g) {
  FloatCurve n;
  float a = 0.0f;
  for (int i = 0; i < 256; ++i) {
    a = a + 1.0f;
    const float fi = static_cast<float>(i);
    if (fi > s.curveKnee) a = static_cast<float>(a + g * (fi - s.curveKnee));
    n[i] = a;
  }
  scale(n, 1.0 / n[255]);
  return n;
}

// 0 up to toneRampLow, 1 from toneRampHigh, a power ramp between; times 255.9.
FloatCurve rampCurve(const ToneTableSettings& s) {
  FloatCurve rf;
  rf[0] = 0.0f;
  const float d = s.toneRampHigh - s.toneRampLow;
  for (int i = 1; i < 256; ++i) {
    float x;
    if (s.applyCurveShaping && s.expandVideoRange) {
      x = static_cast<float>((i - 16) * 1.1428571428571428 / 256.0);
    } else {
      x = static_cast<float>(i / 256.0);
    }
    float w;
    if (x <= s.toneRampLow) {
      w = 0.0f;
    } else if (x >= s.toneRampHigh) {
      w = 1.0f;
    } else {
      w = 1.0f - powf(std::fabs(1.0f - (x - s.toneRampLow) / d), s.toneRampExponent);
    }
    rf[i] = w;
  }
  scale(rf, 255.9);
  return rf;
}

// log(1 + k x) / log(1 + k) with a sigmoid on its lower half, 0..255.9; in family
// 1 mixed with the identity by brightenIntensity.
FloatCurve logCurve(const ToneTableSettings& s) {
  const bool shaped = s.applyCurveShaping;
  const float k = s.logCurveStrength;
  FloatCurve l;
  for (int i = 0; i < 256; ++i) {
    float x;
    if (!shaped) {
      x = static_cast<float>(i) * 0.00390625f;
    } else {
      if (s.expandVideoRange) {
        x = static_cast<float>(static_cast<double>(static_cast<float>(i + 0.5 - 16)) *
                               1.1428571428571428 * 0.00390625);
      } else {
        x = static_cast<float>(i + 0.5) * 0.00390625f;
      }
      x = std::clamp(x, 0.0f, 1.0f);
    }
    float v = logf(x * k + 1.0f) / logf(k + 1.0f);
    // The two families meet at 0.5, where the sigmoid gives 0.5.
    if (shaped ? v <= 0.5f : v < 0.5f) {
      v = static_cast<float>(1.0 / (1.0 + std::exp(-(v - 0.5) / s.contrastSigmoidWidth)));
    }
    l[i] = v;
  }
  const float first = l[0];
  for (float& v : l) v = v - first;
  scale(l, 255.9 / l[255]);
  if (shaped) {
    const float b = s.brightenIntensity;
    const float rest = 1.0f - b;
    for (int i = 0; i < 256; ++i) l[i] = b * l[i] + rest * static_cast<float>(i);
  }
  return l;
}

}  // namespace

ToneTables computeToneTables(const ToneTableSettings& s) {
  ToneTables t;
  const double g = s.brightenIntensity * s.quadCurveGain;

  const FloatCurve curve = s.applyCurveShaping ? quadraticCurve(s, g) : kneeCurve(s, g);
  toBytes(curve, 256.0f, t.toneCurve.data());

  const FloatCurve rf = rampCurve(s);
  toBytes(rf, 1.0f, t.toneRamp.data());

  const FloatCurve l = logCurve(s);
  toBytes(l, 1.0f, t.logCurve.data());

  // Chroma gain: the ratio of the toned level to the level, raised to the exponent.
  FloatCurve gain;
  const float e = s.chromaGainExponent;
  for (int i = 1; i < 256; ++i) {
    if (s.applyCurveShaping) {
      // The log curve where the ramp is 0, the quadratic curve where it is 1.
      const float r = rf[i] / 256.0f;
      const float combined = 256.0f * ((l[i] / 256.0f) * (1.0f - r) + curve[i] * r);
      float x = static_cast<float>(i + 0.5);
      if (s.expandVideoRange) x = expandClamped(x);
      gain[i] = powf(combined / x, e);
    } else {
      gain[i] = static_cast<float>(std::pow(static_cast<double>(l[i]) / (i + 0.5),
                                            static_cast<double>(e)));
    }
  }
  // The chroma kernels read a gain as a signed byte: above 127 (a gain of 4) it
  // would invert the colour, so the table stops there.
  for (int i = 1; i < 256; ++i) {
    t.chromaGain[i] = std::min(toU8(gain[i] * 32.0f), kMaxChromaGain);
  }
  t.chromaGain[0] = t.chromaGain[1];
  return t;
}

cv::Mat computeBlendCurveTable(float blendCurveOffset, float blendCurveStart, float blendFloor) {
  const float q = 4.0f * blendCurveOffset;
  const float width = static_cast<float>((static_cast<double>(q) + 0.0001) /
                                         std::log(1.0 / blendCurveStart - 1.0));
  FloatCurve c;
  for (int i = 0; i < 256; ++i) {
    const float arg = -(static_cast<float>(i) - q) / width;
    c[i] = static_cast<float>(1.0 / (1.0 + static_cast<double>(expf(arg))));
  }
  const float first = c[0];
  for (float& v : c) v = v - first;
  scale(c, 1.0 / c[255]);
  const float rest = 1.0f - blendFloor;
  for (float& v : c) v = 1.0f - (rest * v + blendFloor);

  cv::Mat table(1, 256, CV_8U);
  toBytes(c, 256.0f, table.ptr<uint8_t>());
  return table;
}

cv::Mat computeBlendMapTable(float blendMapCentre, float blendMapWidth, float blendMapScale,
                             float blendMapOffset) {
  FloatCurve c;
  for (int i = 0; i < 256; ++i) {
    const float x = static_cast<float>(i + 0.5) * 0.00390625f;
    const float arg = -(x - blendMapCentre) / blendMapWidth;
    const float t = static_cast<float>(1.0 / (1.0 + static_cast<double>(expf(arg))));
    c[i] = 1.0f - (blendMapScale * t + blendMapOffset);
  }
  cv::Mat table(1, 256, CV_8U);
  toBytes(c, 256.0f, table.ptr<uint8_t>());
  return table;
}

}  // namespace zr
