// NEON intrinsics for every build: the real ones on ARM, SIMDe's portable
// versions under the same names elsewhere. Kernels include this header only.
#pragma once

#include <cstdint>
#include <cstring>

namespace zr::neon_emul {

// The ARMv7 reciprocal estimate (VRECPE.F32), bit for bit: 8 significant bits
// from a 9-bit table index, denormals flushed as NEON does. SIMDe returns a
// more precise value on x86, which would make the two builds disagree.
inline float recipEstimate(float a) {
  uint32_t bits;
  std::memcpy(&bits, &a, sizeof bits);
  const uint32_t sign = bits & 0x80000000u;
  const uint32_t exp = (bits >> 23) & 0xFFu;
  const uint32_t frac = bits & 0x7FFFFFu;
  uint32_t out;
  if (exp == 0xFF && frac != 0) {
    out = 0x7FC00000u;                        // default NaN
  } else if (exp == 0xFF) {
    out = sign;                               // 1/inf = 0
  } else if (exp == 0) {
    out = sign | 0x7F800000u;                 // zero and flushed denormals give inf
  } else if (exp >= 253) {
    out = sign;                               // |a| >= 2^126 underflows to 0
  } else {
    // a's significand scaled into [0.5, 1), in units of 1/512.
    const uint32_t q = 256u + (frac >> 15);
    const double r = 1.0 / ((q + 0.5) / 512.0);
    const uint32_t s = static_cast<uint32_t>(256.0 * r + 0.5);  // 256 <= s <= 511
    const uint32_t resultExp = 253u - exp;
    out = sign | (resultExp << 23) | ((s & 0xFFu) << 15);
  }
  float f;
  std::memcpy(&f, &out, sizeof f);
  return f;
}

// VQRDMULH.S16: (2ab + 2^15) >> 16, which equals (ab + 2^14) >> 15, saturated.
// SIMDe 0.7's x86 mapping gets -32768 * -32768 and -32768 * -32767 wrong
// (-32768 where ARM saturates to 32767).
inline int16_t qrdmulh(int16_t a, int16_t b) {
  const int32_t p = (int32_t{a} * b + (1 << 14)) >> 15;
  return static_cast<int16_t>(p > INT16_MAX ? INT16_MAX : p);
}

}  // namespace zr::neon_emul

#if defined(__ARM_NEON) || defined(__ARM_NEON__)

#include <arm_neon.h>

#else

#define SIMDE_ENABLE_NATIVE_ALIASES
#include <simde/arm/neon.h>

#undef vrecpeq_f32
inline float32x4_t vrecpeq_f32(float32x4_t a) {
  float v[4];
  vst1q_f32(v, a);
  for (float& x : v) x = zr::neon_emul::recipEstimate(x);
  return vld1q_f32(v);
}

// SIMDe computes vhaddq_u8 lane by lane on x86. The same values from whole
// vectors: the rounding average minus the one its rounding added.
#undef vhaddq_u8
inline uint8x16_t vhaddq_u8(uint8x16_t a, uint8x16_t b) {
  return vsubq_u8(vrhaddq_u8(a, b), vandq_u8(veorq_u8(a, b), vdupq_n_u8(1)));
}

// SIMDe's interleaving loads and stores go element by element on x86. The same
// bytes from whole-vector unzips and zips.
#undef vld4_u8
inline uint8x8x4_t vld4_u8(const uint8_t* p) {
  // Even bytes: channels 0 and 2 of the 8 pixels, odd bytes: 1 and 3.
  const uint8x16x2_t bytes = vuzpq_u8(vld1q_u8(p), vld1q_u8(p + 16));
  const uint8x8x2_t c02 = vuzp_u8(vget_low_u8(bytes.val[0]), vget_high_u8(bytes.val[0]));
  const uint8x8x2_t c13 = vuzp_u8(vget_low_u8(bytes.val[1]), vget_high_u8(bytes.val[1]));
  return {{c02.val[0], c13.val[0], c02.val[1], c13.val[1]}};
}

// Bytes 4k + c of the 64 to val[c].
#undef vld4q_u8
inline uint8x16x4_t vld4q_u8(const uint8_t* p) {
  const uint8x16x2_t a = vuzpq_u8(vld1q_u8(p), vld1q_u8(p + 16));
  const uint8x16x2_t b = vuzpq_u8(vld1q_u8(p + 32), vld1q_u8(p + 48));
  const uint8x16x2_t even = vuzpq_u8(a.val[0], b.val[0]), odd = vuzpq_u8(a.val[1], b.val[1]);
  return {{even.val[0], odd.val[0], even.val[1], odd.val[1]}};
}

#undef vst4_u8
inline void vst4_u8(uint8_t* p, uint8x8x4_t v) {
  const uint8x8x2_t c01 = vzip_u8(v.val[0], v.val[1]);
  const uint8x8x2_t c23 = vzip_u8(v.val[2], v.val[3]);
  const uint16x8x2_t px = vzipq_u16(vreinterpretq_u16_u8(vcombine_u8(c01.val[0], c01.val[1])),
                                    vreinterpretq_u16_u8(vcombine_u8(c23.val[0], c23.val[1])));
  vst1q_u8(p, vreinterpretq_u8_u16(px.val[0]));
  vst1q_u8(p + 16, vreinterpretq_u8_u16(px.val[1]));
}

#undef vst2_u8
inline void vst2_u8(uint8_t* p, uint8x8x2_t v) {
  const uint8x8x2_t pairs = vzip_u8(v.val[0], v.val[1]);
  vst1q_u8(p, vcombine_u8(pairs.val[0], pairs.val[1]));
}

// Missing from SIMDe 0.7 (lanes and fraction bits must be constants, hence
// macros). Scaling by a power of two after the conversion rounds as the
// fixed-point conversion does.
#ifndef vmlaq_lane_s16
#define vmlaq_lane_s16(a, b, v, lane) vmlaq_s16((a), (b), vdupq_lane_s16((v), (lane)))
#endif
#ifndef vcvtq_n_f32_s32
#define vcvtq_n_f32_s32(a, bits) \
  vmulq_n_f32(vcvtq_f32_s32(a), 1.0f / static_cast<float>(1 << (bits)))
#endif

// Missing from SIMDe 0.7. Scaling by 2^n is exact short of overflow, which
// saturates either way.
inline uint32x4_t vcvtq_n_u32_f32(float32x4_t a, int n) {
  return vcvtq_u32_f32(vmulq_f32(a, vdupq_n_f32(static_cast<float>(1u << n))));
}

// SIMDe multiplies u32 lanes as signed ones, which is undefined on overflow
// (UBSan stops there) where ARM wraps.
#undef vmulq_n_u32
inline uint32x4_t vmulq_n_u32(uint32x4_t a, uint32_t b) {
#if defined(SIMDE_X86_SSE4_1_NATIVE)
  return simde_uint32x4_from_m128i(
      _mm_mullo_epi32(simde_uint32x4_to_m128i(a), _mm_set1_epi32(static_cast<int32_t>(b))));
#else
  uint32_t v[4];
  vst1q_u32(v, a);
  for (uint32_t& x : v) x *= b;
  return vld1q_u32(v);
#endif
}

#undef vmlaq_n_u32
inline uint32x4_t vmlaq_n_u32(uint32x4_t a, uint32x4_t b, uint32_t c) {
  return vaddq_u32(a, vmulq_n_u32(b, c));
}

#undef vmulq_u32
inline uint32x4_t vmulq_u32(uint32x4_t a, uint32x4_t b) {
#if defined(SIMDE_X86_SSE4_1_NATIVE)
  return simde_uint32x4_from_m128i(
      _mm_mullo_epi32(simde_uint32x4_to_m128i(a), simde_uint32x4_to_m128i(b)));
#else
  uint32_t v[4], w[4];
  vst1q_u32(v, a);
  vst1q_u32(w, b);
  for (int i = 0; i < 4; ++i) v[i] *= w[i];
  return vld1q_u32(v);
#endif
}

#undef vrecpe_f32
inline float32x2_t vrecpe_f32(float32x2_t a) {
  float v[2];
  vst1_f32(v, a);
  for (float& x : v) x = zr::neon_emul::recipEstimate(x);
  return vld1_f32(v);
}

#undef vqrdmulhq_s16
inline int16x8_t vqrdmulhq_s16(int16x8_t a, int16x8_t b) {
#if defined(SIMDE_X86_SSSE3_NATIVE)
  // PMULHRSW is (ab + 2^14) >> 15 in 16 bits, exact but for -32768 * -32768,
  // which wraps to -32768 where ARM saturates to 32767.
  const __m128i x = simde_int16x8_to_m128i(a), y = simde_int16x8_to_m128i(b);
  const __m128i min = _mm_set1_epi16(INT16_MIN);
  const __m128i both = _mm_and_si128(_mm_cmpeq_epi16(x, min), _mm_cmpeq_epi16(y, min));
  return simde_int16x8_from_m128i(_mm_xor_si128(_mm_mulhrs_epi16(x, y), both));
#else
  int16_t x[8], y[8];
  vst1q_s16(x, a);
  vst1q_s16(y, b);
  for (int i = 0; i < 8; ++i) x[i] = zr::neon_emul::qrdmulh(x[i], y[i]);
  return vld1q_s16(x);
#endif
}

#undef vqrdmulh_s16
inline int16x4_t vqrdmulh_s16(int16x4_t a, int16x4_t b) {
  return vget_low_s16(vqrdmulhq_s16(vcombine_s16(a, a), vcombine_s16(b, b)));
}

#undef vqrdmulhq_n_s16
inline int16x8_t vqrdmulhq_n_s16(int16x8_t a, int16_t b) { return vqrdmulhq_s16(a, vdupq_n_s16(b)); }

#undef vqrdmulh_n_s16
inline int16x4_t vqrdmulh_n_s16(int16x4_t a, int16_t b) { return vqrdmulh_s16(a, vdup_n_s16(b)); }

// SIMDe's widening shift is an element loop that GCC does not always turn
// into vector code; a u8 shifted by at most 8 fits its 16-bit lane, so the
// widening and the shift can be two whole-vector steps.
#undef vshll_n_u8
#define vshll_n_u8(a, n) vshlq_n_u16(vmovl_u8(a), (n))

// More structure loads and stores that SIMDe does element by element (vst2_u8
// is above).
#undef vld2_u8
inline uint8x8x2_t vld2_u8(const uint8_t* p) {
  const uint8x16_t v = vld1q_u8(p);
  const uint8x16x2_t u = vuzpq_u8(v, v);
  return {{vget_low_u8(u.val[0]), vget_low_u8(u.val[1])}};
}

#undef vst4_u16
inline void vst4_u16(uint16_t* p, uint16x4x4_t v) {
  const uint16x8_t ab = vzipq_u16(vcombine_u16(v.val[0], v.val[0]), vcombine_u16(v.val[1], v.val[1])).val[0];
  const uint16x8_t cd = vzipq_u16(vcombine_u16(v.val[2], v.val[2]), vcombine_u16(v.val[3], v.val[3])).val[0];
  const uint32x4x2_t r = vzipq_u32(vreinterpretq_u32_u16(ab), vreinterpretq_u32_u16(cd));
  vst1q_u16(p, vreinterpretq_u16_u32(r.val[0]));
  vst1q_u16(p + 8, vreinterpretq_u16_u32(r.val[1]));
}

#endif
