// Small vector types for the fast paths that run four or eight pixels at a
// time: Float<W> (single-precision lanes) and Int<W> (32-bit lanes) with W
// = 4 (SSE2) or 8 (AVX2). A kernel is written once as a template over W and
// compiled for each width; both widths perform the same lane operations in
// the same order, so they give the same bytes.
//
// x86 shuffles work inside 128-bit blocks; where an operation's result
// depends on that, its comment says so, and the 8-lane form of the
// operations that must give lane order (packs, pixel transposes, pair
// splits) puts the blocks back in order.
//
// Eight-lane code must be compiled for AVX2 while the rest of the program
// keeps the baseline instruction set. A file builds it between
// NERRO_AVX2_BEGIN and NERRO_AVX2_END, after every #include of an ordinary
// header: the inline functions of those headers keep the baseline
// instructions, since the linker may pick that file's copy of them for
// callers on any processor. The kernel body therefore lives in a file of its
// own that the kernel's source includes once per width (see
// pixel/row_kernels.cpp).
#pragma once

#include <emmintrin.h>
#include <immintrin.h>

#include <cstdint>
#include <cstring>

#if defined(__clang__)
#define NERRO_AVX2_BEGIN _Pragma("clang attribute push(__attribute__((target(\"avx2\"))), apply_to = function)")
#define NERRO_AVX2_END _Pragma("clang attribute pop")
#else
#define NERRO_AVX2_BEGIN _Pragma("GCC push_options") _Pragma("GCC target(\"avx2\")")
#define NERRO_AVX2_END _Pragma("GCC pop_options")
#endif

namespace nerro::simd {

template <int W>
struct Float;
template <int W>
struct Int;

// ---- Four lanes (SSE2) -------------------------------------------------

template <>
struct Int<4> {
  static constexpr int kLanes = 4;
  __m128i v;

  static Int splat(int32_t x) { return {_mm_set1_epi32(x)}; }
  static Int zero() { return {_mm_setzero_si128()}; }
  static Int load(const void* p) { return {_mm_loadu_si128(static_cast<const __m128i*>(p))}; }
  void store(void* p) const { _mm_storeu_si128(static_cast<__m128i*>(p), v); }
  // Lane i is the word at row + offsets[i] (unaligned 4-byte loads).
  static Int gather(const uint8_t* row, const uint32_t* offsets) {
    return {
        _mm_setr_epi32(word(row + offsets[0]), word(row + offsets[1]), word(row + offsets[2]), word(row + offsets[3]))};
  }
  // Lane i of `firsts` is the word at row + offsets[i], of `seconds` the
  // word right after it: one 8-byte load each.
  static void gatherPairs(const uint8_t* row, const uint32_t* offsets, Int& firsts, Int& seconds) {
    const __m128i l0 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(row + offsets[0]));
    const __m128i l1 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(row + offsets[1]));
    const __m128i l2 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(row + offsets[2]));
    const __m128i l3 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(row + offsets[3]));
    const __m128 t0 = _mm_castsi128_ps(_mm_unpacklo_epi64(l0, l1));  // f0 s0 f1 s1
    const __m128 t1 = _mm_castsi128_ps(_mm_unpacklo_epi64(l2, l3));  // f2 s2 f3 s3
    firsts = {_mm_castps_si128(_mm_shuffle_ps(t0, t1, _MM_SHUFFLE(2, 0, 2, 0)))};
    seconds = {_mm_castps_si128(_mm_shuffle_ps(t0, t1, _MM_SHUFFLE(3, 1, 3, 1)))};
  }
  // 2 x 4 words in a row at p: the even ones to `firsts`, the odd ones to
  // `seconds`.
  static void splitPairs(const uint8_t* p, Int& firsts, Int& seconds) {
    const __m128 v0 = _mm_loadu_ps(reinterpret_cast<const float*>(p));
    const __m128 v1 = _mm_loadu_ps(reinterpret_cast<const float*>(p + 16));
    firsts = {_mm_castps_si128(_mm_shuffle_ps(v0, v1, _MM_SHUFFLE(2, 0, 2, 0)))};
    seconds = {_mm_castps_si128(_mm_shuffle_ps(v0, v1, _MM_SHUFFLE(3, 1, 3, 1)))};
  }
  // Four pixel words of kBytes bytes each, one a lane (zero-extended).
  template <int kBytes>
  static Int loadWords(const uint8_t* p) {
    if constexpr (kBytes == 4) {
      return load(p);
    } else if constexpr (kBytes == 2) {
      const __m128i w = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
      return {_mm_unpacklo_epi16(w, _mm_setzero_si128())};
    } else if constexpr (kBytes == 3) {
      // Exactly the twelve bytes of the four pixels: the row may end there.
      uint32_t w[4];
      for (int i = 0; i < 4; ++i)
        w[i] = uint32_t{p[3 * i]} | uint32_t{p[3 * i + 1]} << 8 | uint32_t{p[3 * i + 2]} << 16;
      return {_mm_setr_epi32(static_cast<int32_t>(w[0]), static_cast<int32_t>(w[1]), static_cast<int32_t>(w[2]),
                             static_cast<int32_t>(w[3]))};
    } else {
      const __m128i b = _mm_cvtsi32_si128(word(p));
      return {_mm_unpacklo_epi16(_mm_unpacklo_epi8(b, _mm_setzero_si128()), _mm_setzero_si128())};
    }
  }
  // The low kBytes bytes of each lane stored as four pixel words.
  template <int kBytes>
  void storeWords(uint8_t* p) const {
    if constexpr (kBytes == 4) {
      store(p);
    } else if constexpr (kBytes == 3) {
      alignas(16) uint32_t w[4];
      _mm_store_si128(reinterpret_cast<__m128i*>(w), v);
      for (int i = 0; i < 4; ++i) {
        p[3 * i] = static_cast<uint8_t>(w[i]);
        p[3 * i + 1] = static_cast<uint8_t>(w[i] >> 8);
        p[3 * i + 2] = static_cast<uint8_t>(w[i] >> 16);
      }
    } else if constexpr (kBytes == 2) {
      // Sign-extend the low halves so the saturating pack keeps them as they are.
      const __m128i s = _mm_srai_epi32(_mm_slli_epi32(v, 16), 16);
      _mm_storel_epi64(reinterpret_cast<__m128i*>(p), _mm_packs_epi32(s, s));
    } else {
      const __m128i h = _mm_packs_epi32(v, v);
      const int32_t x = _mm_cvtsi128_si32(_mm_packus_epi16(h, h));
      std::memcpy(p, &x, 4);
    }
  }

  friend Int operator&(Int a, Int b) { return {_mm_and_si128(a.v, b.v)}; }
  friend Int operator|(Int a, Int b) { return {_mm_or_si128(a.v, b.v)}; }
  friend Int operator+(Int a, Int b) { return {_mm_add_epi32(a.v, b.v)}; }
  // Shifts of each lane by n bits (a constant once inlined): left, right
  // filling with zeros, right filling with the sign.
  Int shl(int n) const { return {_mm_slli_epi32(v, n)}; }
  Int shr(int n) const { return {_mm_srli_epi32(v, n)}; }
  Int sar(int n) const { return {_mm_srai_epi32(v, n)}; }
  // The larger of each pair of lanes, for lanes holding sign-extended
  // 16-bit values (the 16-bit compare of SSE2 gives the 32-bit answer then).
  friend Int max16(Int a, Int b) { return {_mm_max_epi16(a.v, b.v)}; }

  // The same on the 16-bit halves of the lanes, and byte widening and
  // narrowing, for packed 8-bit channels.
  friend Int add16(Int a, Int b) { return {_mm_add_epi16(a.v, b.v)}; }
  Int shr16(int n) const { return {_mm_srli_epi16(v, n)}; }
  static Int splat16(int16_t x) { return {_mm_set1_epi16(x)}; }
  // Bytes 0-7 (widenLow) or 8-15 (widenHigh) of each 128-bit block as
  // 16-bit values.
  Int widenLow() const { return {_mm_unpacklo_epi8(v, _mm_setzero_si128())}; }
  Int widenHigh() const { return {_mm_unpackhi_epi8(v, _mm_setzero_si128())}; }
  // The low (high) 8 bytes of each 128-bit block of a, then of b.
  friend Int lowHalves(Int a, Int b) { return {_mm_unpacklo_epi64(a.v, b.v)}; }
  friend Int highHalves(Int a, Int b) { return {_mm_unpackhi_epi64(a.v, b.v)}; }
  // The 16-bit values of a, then of b, narrowed to bytes with unsigned
  // saturation, in lane order.
  friend Int packBytes(Int a, Int b) { return {_mm_packus_epi16(a.v, b.v)}; }

 private:
  static int32_t word(const uint8_t* p) {
    int32_t x;
    std::memcpy(&x, p, 4);
    return x;
  }
};

template <>
struct Float<4> {
  static constexpr int kLanes = 4;
  __m128 v;

  static Float splat(float x) { return {_mm_set1_ps(x)}; }
  static Float load(const float* p) { return {_mm_loadu_ps(p)}; }
  // dither[0..3] repeated over the lanes.
  static Float repeat4(const float* p) { return {_mm_loadu_ps(p)}; }
  void store(float* p) const { _mm_storeu_ps(p, v); }

  friend Float operator+(Float a, Float b) { return {_mm_add_ps(a.v, b.v)}; }
  friend Float operator*(Float a, Float b) { return {_mm_mul_ps(a.v, b.v)}; }
  // a < b ? a : b and a > b ? a : b (MINPS / MAXPS: b when either is NaN).
  friend Float min(Float a, Float b) { return {_mm_min_ps(a.v, b.v)}; }
  friend Float max(Float a, Float b) { return {_mm_max_ps(a.v, b.v)}; }
  // All ones where a > b.
  friend Int<4> greater(Float a, Float b) { return {_mm_castps_si128(_mm_cmpgt_ps(a.v, b.v))}; }
  static Float convert(Int<4> i) { return {_mm_cvtepi32_ps(i.v)}; }
  // Toward zero; INT32_MIN for NaN and out-of-range values.
  Int<4> truncate() const { return {_mm_cvttps_epi32(v)}; }

  // Four channel vectors (red, green, blue, alpha of four pixels) stored
  // as four colours of four floats, and the reverse.
  static void storePixels(float* out, Float r, Float g, Float b, Float a) {
    _MM_TRANSPOSE4_PS(r.v, g.v, b.v, a.v);
    _mm_storeu_ps(out, r.v);
    _mm_storeu_ps(out + 4, g.v);
    _mm_storeu_ps(out + 8, b.v);
    _mm_storeu_ps(out + 12, a.v);
  }
  static void loadPixels(const float* in, Float (&c)[4]) {
    for (int i = 0; i < 4; ++i) c[i] = load(in + 4 * i);
    _MM_TRANSPOSE4_PS(c[0].v, c[1].v, c[2].v, c[3].v);
  }
};

}  // namespace nerro::simd

// ---- Eight lanes (AVX2) --------------------------------------------------
// The same operations; the operators are free functions here because GCC
// builds friends defined inside a class for the baseline, whatever the
// region says.
NERRO_AVX2_BEGIN
namespace nerro::simd {

template <>
struct Int<8> {
  static constexpr int kLanes = 8;
  __m256i v;

  static Int splat(int32_t x) { return {_mm256_set1_epi32(x)}; }
  static Int zero() { return {_mm256_setzero_si256()}; }
  static Int load(const void* p) { return {_mm256_loadu_si256(static_cast<const __m256i*>(p))}; }
  void store(void* p) const { _mm256_storeu_si256(static_cast<__m256i*>(p), v); }
  static Int join(Int<4> low, Int<4> high) { return {_mm256_set_m128i(high.v, low.v)}; }
  Int<4> low() const { return {_mm256_castsi256_si128(v)}; }
  Int<4> high() const { return {_mm256_extracti128_si256(v, 1)}; }
  // Plain loads put together rather than gather instructions, which are
  // slow on many processors.
  static Int gather(const uint8_t* row, const uint32_t* offsets) {
    return join(Int<4>::gather(row, offsets), Int<4>::gather(row, offsets + 4));
  }
  static void gatherPairs(const uint8_t* row, const uint32_t* offsets, Int& firsts, Int& seconds) {
    Int<4> f0, s0, f1, s1;
    Int<4>::gatherPairs(row, offsets, f0, s0);
    Int<4>::gatherPairs(row, offsets + 4, f1, s1);
    firsts = join(f0, f1);
    seconds = join(s0, s1);
  }
  static void splitPairs(const uint8_t* p, Int& firsts, Int& seconds) {
    const __m256 v0 = _mm256_loadu_ps(reinterpret_cast<const float*>(p));
    const __m256 v1 = _mm256_loadu_ps(reinterpret_cast<const float*>(p + 32));
    // Per 128-bit block: f0 f1 f4 f5 | f2 f3 f6 f7, then the middle quarters swapped.
    const __m256 f = _mm256_shuffle_ps(v0, v1, _MM_SHUFFLE(2, 0, 2, 0));
    const __m256 s = _mm256_shuffle_ps(v0, v1, _MM_SHUFFLE(3, 1, 3, 1));
    firsts = {_mm256_permute4x64_epi64(_mm256_castps_si256(f), _MM_SHUFFLE(3, 1, 2, 0))};
    seconds = {_mm256_permute4x64_epi64(_mm256_castps_si256(s), _MM_SHUFFLE(3, 1, 2, 0))};
  }
  template <int kBytes>
  static Int loadWords(const uint8_t* p) {
    if constexpr (kBytes == 4) {
      return load(p);
    } else if constexpr (kBytes == 2) {
      return {_mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)))};
    } else if constexpr (kBytes == 3) {
      // Bytes 0-15 and 8-23 of the 24 (the row may end there): each half
      // holds the twelve bytes of four pixels, spread to a lane each.
      const __m128i first = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
      const __m128i second = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 8));
      const __m256i spread = _mm256_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1,  //
                                              4, 5, 6, -1, 7, 8, 9, -1, 10, 11, 12, -1, 13, 14, 15, -1);
      return {_mm256_shuffle_epi8(_mm256_set_m128i(second, first), spread)};
    } else {
      return {_mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)))};
    }
  }
  template <int kBytes>
  void storeWords(uint8_t* p) const {
    if constexpr (kBytes == 4) {
      store(p);
    } else {
      low().storeWords<kBytes>(p);
      high().storeWords<kBytes>(p + 4 * kBytes);
    }
  }

  Int shl(int n) const { return {_mm256_slli_epi32(v, n)}; }
  Int shr(int n) const { return {_mm256_srli_epi32(v, n)}; }
  Int sar(int n) const { return {_mm256_srai_epi32(v, n)}; }

  Int shr16(int n) const { return {_mm256_srli_epi16(v, n)}; }
  static Int splat16(int16_t x) { return {_mm256_set1_epi16(x)}; }
  Int widenLow() const { return {_mm256_unpacklo_epi8(v, _mm256_setzero_si256())}; }
  Int widenHigh() const { return {_mm256_unpackhi_epi8(v, _mm256_setzero_si256())}; }
};

inline Int<8> operator&(Int<8> a, Int<8> b) { return {_mm256_and_si256(a.v, b.v)}; }
inline Int<8> operator|(Int<8> a, Int<8> b) { return {_mm256_or_si256(a.v, b.v)}; }
inline Int<8> operator+(Int<8> a, Int<8> b) { return {_mm256_add_epi32(a.v, b.v)}; }
inline Int<8> max16(Int<8> a, Int<8> b) { return {_mm256_max_epi32(a.v, b.v)}; }
inline Int<8> add16(Int<8> a, Int<8> b) { return {_mm256_add_epi16(a.v, b.v)}; }
inline Int<8> lowHalves(Int<8> a, Int<8> b) { return {_mm256_unpacklo_epi64(a.v, b.v)}; }
inline Int<8> highHalves(Int<8> a, Int<8> b) { return {_mm256_unpackhi_epi64(a.v, b.v)}; }
// PACKUSWB packs inside each block (a's low, b's low | a's high, b's
// high); the middle quarters are swapped back into lane order.
inline Int<8> packBytes(Int<8> a, Int<8> b) { return {_mm256_permute4x64_epi64(_mm256_packus_epi16(a.v, b.v), 0xD8)}; }

template <>
struct Float<8> {
  static constexpr int kLanes = 8;
  __m256 v;

  static Float splat(float x) { return {_mm256_set1_ps(x)}; }
  static Float load(const float* p) { return {_mm256_loadu_ps(p)}; }
  static Float repeat4(const float* p) {
    const __m128 four = _mm_loadu_ps(p);
    return {_mm256_set_m128(four, four)};
  }
  void store(float* p) const { _mm256_storeu_ps(p, v); }

  static Float convert(Int<8> i) { return {_mm256_cvtepi32_ps(i.v)}; }
  Int<8> truncate() const { return {_mm256_cvttps_epi32(v)}; }

  // A 4 x 4 transpose in each 128-bit block, then the blocks put in pixel
  // order.
  static void storePixels(float* out, Float r, Float g, Float b, Float a) {
    const __m256 t0 = _mm256_unpacklo_ps(r.v, g.v), t1 = _mm256_unpackhi_ps(r.v, g.v);
    const __m256 t2 = _mm256_unpacklo_ps(b.v, a.v), t3 = _mm256_unpackhi_ps(b.v, a.v);
    const __m256 p0 = _mm256_shuffle_ps(t0, t2, _MM_SHUFFLE(1, 0, 1, 0));  // pixels 0 | 4
    const __m256 p1 = _mm256_shuffle_ps(t0, t2, _MM_SHUFFLE(3, 2, 3, 2));  // 1 | 5
    const __m256 p2 = _mm256_shuffle_ps(t1, t3, _MM_SHUFFLE(1, 0, 1, 0));  // 2 | 6
    const __m256 p3 = _mm256_shuffle_ps(t1, t3, _MM_SHUFFLE(3, 2, 3, 2));  // 3 | 7
    _mm256_storeu_ps(out, _mm256_permute2f128_ps(p0, p1, 0x20));
    _mm256_storeu_ps(out + 8, _mm256_permute2f128_ps(p2, p3, 0x20));
    _mm256_storeu_ps(out + 16, _mm256_permute2f128_ps(p0, p1, 0x31));
    _mm256_storeu_ps(out + 24, _mm256_permute2f128_ps(p2, p3, 0x31));
  }
  static void loadPixels(const float* in, Float (&c)[4]) {
    const __m256 v0 = _mm256_loadu_ps(in), v1 = _mm256_loadu_ps(in + 8);
    const __m256 v2 = _mm256_loadu_ps(in + 16), v3 = _mm256_loadu_ps(in + 24);
    const __m256 q0 = _mm256_permute2f128_ps(v0, v2, 0x20);  // pixels 0 | 4
    const __m256 q1 = _mm256_permute2f128_ps(v0, v2, 0x31);  // 1 | 5
    const __m256 q2 = _mm256_permute2f128_ps(v1, v3, 0x20);  // 2 | 6
    const __m256 q3 = _mm256_permute2f128_ps(v1, v3, 0x31);  // 3 | 7
    const __m256 t0 = _mm256_unpacklo_ps(q0, q1), t1 = _mm256_unpackhi_ps(q0, q1);
    const __m256 t2 = _mm256_unpacklo_ps(q2, q3), t3 = _mm256_unpackhi_ps(q2, q3);
    c[0] = {_mm256_shuffle_ps(t0, t2, _MM_SHUFFLE(1, 0, 1, 0))};
    c[1] = {_mm256_shuffle_ps(t0, t2, _MM_SHUFFLE(3, 2, 3, 2))};
    c[2] = {_mm256_shuffle_ps(t1, t3, _MM_SHUFFLE(1, 0, 1, 0))};
    c[3] = {_mm256_shuffle_ps(t1, t3, _MM_SHUFFLE(3, 2, 3, 2))};
  }
};

inline Float<8> operator+(Float<8> a, Float<8> b) { return {_mm256_add_ps(a.v, b.v)}; }
inline Float<8> operator*(Float<8> a, Float<8> b) { return {_mm256_mul_ps(a.v, b.v)}; }
inline Float<8> min(Float<8> a, Float<8> b) { return {_mm256_min_ps(a.v, b.v)}; }
inline Float<8> max(Float<8> a, Float<8> b) { return {_mm256_max_ps(a.v, b.v)}; }
inline Int<8> greater(Float<8> a, Float<8> b) { return {_mm256_castps_si256(_mm256_cmp_ps(a.v, b.v, _CMP_GT_OQ))}; }

}  // namespace nerro::simd
NERRO_AVX2_END
