// The fast span routines written once over a group of N pixels (N = 4 or 8):
// point-sampled textures in up to two stages (stage 0 selects its texel,
// stage 1 modulates the colour by its texel and keeps the alpha), no vertex
// colour, no alpha test, depth LESSEQUAL or off, "source over" blending or
// none. Every step uses the same single-precision operations in the same
// order as the general routine (division for 1/w, bounded floor for texel
// indices, exact rounding of the byte products), so every width gives the
// same bytes as the general routine.
//
// Included by span_fast.cpp (N = 4, the baseline instruction set) and by
// span_fast_avx2.cpp (N = 8, inside a region compiled for AVX2). Everything
// here has internal linkage, so each file keeps its own copy for its own
// instruction set; the headers below are included by both files before
// that region starts.
#pragma once

#include <emmintrin.h>
#include <immintrin.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "d3d9/raster/shade.h"

namespace nerro::raster {
namespace {

// The compiler's vector of `Bytes` bytes of T (the attribute takes a size
// that depends on a template argument only in a class's typedef).
template <typename T, int Bytes>
struct Vector {
  typedef T type __attribute__((vector_size(Bytes)));
};

// N lanes of 32 bits (one pixel each), through the compiler's vector types:
// the operators below are lane-wise and exact, the same for any N.
template <int N>
struct Lanes {
  static constexpr int kBytes = 4 * N;
  using F = typename Vector<float, kBytes>::type;
  using I = typename Vector<int32_t, kBytes>::type;
  using U = typename Vector<uint32_t, kBytes>::type;
  using W = typename Vector<uint16_t, kBytes>::type;  // the pixels' 16-bit halves
  using D = typename Vector<uint16_t, 2 * N>::type;   // N depth values

  static F splat(float s) { return F{} + s; }
  static I splat(int32_t s) { return I{} + s; }
  static I iota() {
    I v{};
    for (int k = 0; k < N; ++k) v[k] = k;
    return v;
  }

  // a > b ? a : b and a < b ? a : b, lane by lane (so b where a is NaN): the
  // processor's own MAXPS and MINPS.
  static F max(F a, F b) {
    if constexpr (N == 4) return _mm_max_ps(a, b);
    else return _mm256_max_ps(a, b);
  }
  static F min(F a, F b) {
    if constexpr (N == 4) return _mm_min_ps(a, b);
    else return _mm256_min_ps(a, b);
  }

  // floor(min(max(t, -limit), limit)) as integers; NaN gives -limit.
  static I boundedFloor(F t) {
    const F limit = splat(16777216.0f);
    t = min(max(t, -limit), limit);
    const I i = __builtin_convertvector(t, I);
    return i + (__builtin_convertvector(i, F) > t);
  }

  // (x * 257) >> 16 on 16-bit lanes: for every x below 2^16 the same as
  // (x + (x >> 8)) >> 8, and for x + 1 the same as (x + 1 + (x >> 8)) >> 8.
  static W mulHigh257(W x) {
    if constexpr (N == 4)
      return reinterpret_cast<W>(_mm_mulhi_epu16(reinterpret_cast<__m128i>(x), _mm_set1_epi16(257)));
    else return reinterpret_cast<W>(_mm256_mulhi_epu16(reinterpret_cast<__m256i>(x), _mm256_set1_epi16(257)));
  }
  // x*y/255 rounded, on 16-bit lanes holding bytes: t = x*y + 128, then
  // (t + (t >> 8)) >> 8.
  static W mul255(W a, W b) { return mulHigh257(a * b + 128); }
  // s*a + d*(255-a) rounded, on 16-bit lanes holding bytes: x = s*a +
  // d*(255-a) + 127, then (x + 1 + (x >> 8)) >> 8.
  static W over(W s, W d, W a) { return mulHigh257(s * a + d * (255 - a) + 128); }
  // The bytes of each pixel as two 16-bit lanes apiece: blue and red, then
  // green and alpha; and back.
  static W evenBytes(U v) { return reinterpret_cast<W>(v & 0x00FF00FFu); }
  static W oddBytes(U v) { return reinterpret_cast<W>((v >> 8) & 0x00FF00FFu); }
  static U join(W even, W odd) { return reinterpret_cast<U>(even) | reinterpret_cast<U>(odd) << 8; }

  // Channel by channel a*b/255 rounded.
  static U modulate(U a, U b) { return join(mul255(evenBytes(a), evenBytes(b)), mul255(oddBytes(a), oddBytes(b))); }
  // "Source over" of s onto d with the alpha of s.
  static U over(U s, U d) {
    const U a = s >> 24;
    const W alpha = reinterpret_cast<W>(a | a << 16);
    return join(over(evenBytes(s), evenBytes(d), alpha), over(oddBytes(s), oddBytes(d), alpha));
  }

  static bool all(I mask) { return !any(~mask); }
  static bool any(I mask) {
    if constexpr (N == 4) {
      return _mm_movemask_epi8(reinterpret_cast<__m128i>(mask)) != 0;
    } else {
      const auto m = reinterpret_cast<__m256i>(mask);
      return !_mm256_testz_si256(m, m);
    }
  }

  // Texels into one vector through registers (a vector load of separate
  // scalar stores would stall on store forwarding): unpacking pairs with
  // SSE2, inserting lane by lane where AVX2 brings SSE4.1 along.
  static U gather(const uint32_t* t) {
    if constexpr (N == 4) {
      const __m128i ab = _mm_unpacklo_epi32(_mm_cvtsi32_si128(static_cast<int32_t>(t[0])),
                                            _mm_cvtsi32_si128(static_cast<int32_t>(t[1])));
      const __m128i cd = _mm_unpacklo_epi32(_mm_cvtsi32_si128(static_cast<int32_t>(t[2])),
                                            _mm_cvtsi32_si128(static_cast<int32_t>(t[3])));
      return reinterpret_cast<U>(_mm_unpacklo_epi64(ab, cd));
    } else {
      __m128i half[2];
      for (int h = 0; h < 2; ++h) {
        half[h] = _mm_cvtsi32_si128(static_cast<int32_t>(t[4 * h]));
        half[h] = _mm_insert_epi32(half[h], static_cast<int32_t>(t[4 * h + 1]), 1);
        half[h] = _mm_insert_epi32(half[h], static_cast<int32_t>(t[4 * h + 2]), 2);
        half[h] = _mm_insert_epi32(half[h], static_cast<int32_t>(t[4 * h + 3]), 3);
      }
      return reinterpret_cast<U>(_mm256_inserti128_si256(_mm256_castsi128_si256(half[0]), half[1], 1));
    }
  }
  // The texels at N indices (scalar loads beat the gather instruction on the
  // processors measured; the indices leave through one vector store).
  static U gatherAt(const uint32_t* texels, U index) {
    alignas(kBytes) uint32_t i[N];
    uint32_t t[N];
    if constexpr (N == 4) _mm_store_si128(reinterpret_cast<__m128i*>(i), reinterpret_cast<__m128i>(index));
    else _mm256_store_si256(reinterpret_cast<__m256i*>(i), reinterpret_cast<__m256i>(index));
    for (int k = 0; k < N; ++k) t[k] = texels[i[k]];
    return gather(t);
  }

  // mask ? a : b, lane by lane, for masks of whole lanes.
  static U select(I mask, U a, U b) {
    if constexpr (N == 4) {
      const U m = reinterpret_cast<U>(mask);
      return (m & a) | (~m & b);
    } else {
      return reinterpret_cast<U>(_mm256_blendv_epi8(reinterpret_cast<__m256i>(b), reinterpret_cast<__m256i>(a),
                                                    reinterpret_cast<__m256i>(mask)));
    }
  }

  // N depth values widened to 32-bit lanes, and back (values below 2^16).
  static I loadDepth(const uint16_t* p) {
    if constexpr (N == 4)
      return reinterpret_cast<I>(
          _mm_unpacklo_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)), _mm_setzero_si128()));
    else return reinterpret_cast<I>(_mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))));
  }
  static void storeDepth(uint16_t* p, I z) {
    const D d = __builtin_convertvector(z, D);
    std::memcpy(p, &d, sizeof d);
  }
  static U load(const uint32_t* p) {
    U v;
    std::memcpy(&v, p, sizeof v);
    return v;
  }
  static void store(uint32_t* p, U v) { std::memcpy(p, &v, sizeof v); }
};

// One stage's texture as the span loop reads it, copied into locals so that
// the colour stores cannot force reloads.
template <int N>
struct FastTexture {
  using L = Lanes<N>;
  const StageSampler* sampler;
  const uint32_t* texels = nullptr;
  typename L::F width{}, height{};
  typename L::U maskU{}, maskV{}, pitch{};
  int pitchShift = 0;
  bool wrapPow2 = false;  // wrap on both axes over power-of-two sizes: no lane work
  bool pitchPow2 = false;
  uint32_t texelCount = 0;  // texels from the first to the last of the level

  explicit FastTexture(const StageSampler& s) : sampler(&s) {
    if (!s.bound) return;
    const SampleLevel& l = s.level[s.firstLevel];
    texels = l.texels;
    maskU = typename L::U{} + l.maskU;
    maskV = typename L::U{} + l.maskV;
    const auto p = static_cast<uint32_t>(l.pitch);
    pitch = typename L::U{} + p;
    width = L::splat(l.fwidth);
    height = L::splat(l.fheight);
    wrapPow2 = l.pow2 && s.addressU == D3DTADDRESS_WRAP && s.addressV == D3DTADDRESS_WRAP &&
               static_cast<uint64_t>(l.height) * static_cast<uint64_t>(l.pitch) < (1ull << 31);
    pitchPow2 = (p & (p - 1)) == 0;
    pitchShift = pitchPow2 ? __builtin_ctz(p) : 0;
    const uint64_t count = l.height == 0 ? 0 : (l.height - 1ull) * p + l.width;
    texelCount = count < (1ull << 32) ? static_cast<uint32_t>(count) : 0;  // 0: no runs read
  }

  // The texels at N indices. Where all of them lie among the eight texels
  // from the first lane's (a magnified texture: neighbouring pixels read the
  // same or neighbouring texels), one load of those eight and a permutation
  // give the very texels of eight loads.
  [[gnu::always_inline]] typename L::U gatherNear(typename L::U index) const {
    if constexpr (N == 8) {
      const auto i = reinterpret_cast<__m256i>(index);
      const auto first = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm256_castsi256_si128(i)));
      const __m256i offset = _mm256_sub_epi32(i, _mm256_set1_epi32(static_cast<int32_t>(first)));
      if (texelCount >= 8 && first <= texelCount - 8 && _mm256_testz_si256(offset, _mm256_set1_epi32(~7))) {
        const __m256i run = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(texels + first));
        return reinterpret_cast<typename L::U>(_mm256_permutevar8x32_epi32(run, offset));
      }
    }
    return L::gatherAt(texels, index);
  }

  // The texels at coordinates (u, v) of N lanes, with the stage's address modes.
  [[gnu::always_inline]] typename L::U fetch(typename L::F u, typename L::F v) const {
    using U = typename L::U;
    const U ix = reinterpret_cast<U>(L::boundedFloor(u * width));
    const U iy = reinterpret_cast<U>(L::boundedFloor(v * height));
    if (wrapPow2) {
      // y * pitch + x on 32-bit lanes (the level is below 2^31 texels).
      const U row = iy & maskV;
      return gatherNear((pitchPow2 ? row << pitchShift : row * pitch) + (ix & maskU));
    }
    const StageSampler& s = *sampler;
    const SampleLevel& l = s.level[s.firstLevel];
    uint32_t out[N];
    for (int k = 0; k < N; ++k) {
      const int32_t tx = detail::addressTexel(static_cast<int32_t>(ix[k]), l.width, l.maskU, l.pow2, s.addressU);
      const int32_t ty = detail::addressTexel(static_cast<int32_t>(iy[k]), l.height, l.maskV, l.pow2, s.addressV);
      out[k] = (tx | ty) < 0 ? s.border
                             : texels[static_cast<size_t>(ty) * static_cast<size_t>(l.pitch) + static_cast<size_t>(tx)];
    }
    return L::gather(out);
  }
};

// One attribute along the row: its value at the row's first column and its
// step per pixel.
template <int N>
struct RowPlane {
  typename Lanes<N>::F at0, dx;
  RowPlane(const Plane& p, float fy) : at0(Lanes<N>::splat(p.c + p.dy * fy)), dx(Lanes<N>::splat(p.dx)) {}
  typename Lanes<N>::F at(typename Lanes<N>::F fx) const { return at0 + dx * fx; }
};

// Depth 0..1 to D16 values, rounded to nearest (NaN gives 0).
template <int N>
typename Lanes<N>::I depthOf(typename Lanes<N>::F z) {
  using L = Lanes<N>;
  const typename L::F clamped = L::min(L::max(z, typename L::F{}), L::splat(1.0f));
  return __builtin_convertvector(clamped * L::splat(65535.0f) + L::splat(0.5f), typename L::I);
}

template <int N, bool kDepth, bool kBlend, bool kTex0, bool kTex1>
void fastSpan(const DrawContext& dc, const Triangle& t, int32_t y, int32_t xs, int32_t xe) {
  using L = Lanes<N>;
  using F = typename L::F;
  using I = typename L::I;
  using U = typename L::U;
  const float fy = static_cast<float>(y - t.minY);
  const RowPlane<N> q(t.q, fy), z(t.z, fy), u0(t.attr[kU0], fy), v0(t.attr[kV0], fy), u1(t.attr[kU1], fy),
      v1(t.attr[kV1], fy);
  const FastTexture<N> tex0(dc.sampler[0]), tex1(dc.sampler[1]);
  const F one = L::splat(1.0f), tiny = L::splat(1e-30f);
  const I lane = L::iota();
  // A triangle facing the eye has the same 1/w all along a row (a step of
  // zero), one standing upright the same depth: then one division, or one
  // conversion, serves the row. Adding the zero step would give the same
  // values (the clamps send -0 and NaN where they send +0 and NaN), so the
  // bytes are those of working every group out.
  const bool rowW = t.q.dx == 0.0f, rowDepth = t.z.dx == 0.0f;
  const F wOfRow = rowW ? one / L::max(q.at0, tiny) : F{};
  const I d16OfRow = kDepth && rowDepth ? depthOf<N>(z.at0) : I{};

  uint32_t* dst = reinterpret_cast<uint32_t*>(dc.color + static_cast<std::ptrdiff_t>(y) * dc.colorPitch);
  uint16_t* zrow =
      kDepth ? reinterpret_cast<uint16_t*>(dc.depth + static_cast<std::ptrdiff_t>(y) * dc.depthPitch) : nullptr;

  uint32_t colorTail[N] = {};
  uint16_t depthTail[N] = {};
  for (int32_t x = xs; x <= xe; x += N) {
    const int32_t n = xe - x + 1 < N ? xe - x + 1 : N;
    // A short group with N pixels of the row still ahead of it reads and
    // writes all N, putting back what it read where it draws nothing (a band
    // of rows belongs to one thread, so nothing else touches them in
    // between). At the right edge of the target the group works on copies,
    // so nothing past the row is read or written.
    const bool whole = n == N || x + N <= dc.width;
    uint32_t* c = dst + x;
    uint16_t* zp = kDepth ? zrow + x : nullptr;
    if (!whole) {
      std::memcpy(colorTail, c, static_cast<size_t>(n) * 4);
      c = colorTail;
      if (kDepth) {
        std::memcpy(depthTail, zp, static_cast<size_t>(n) * 2);
        zp = depthTail;
      }
    }
    const F fx = __builtin_convertvector(L::splat(x - t.minX) + lane, F);
    I pass = lane < L::splat(n);
    I d16{}, stored{};
    if (kDepth) {
      d16 = rowDepth ? d16OfRow : depthOf<N>(z.at(fx));
      stored = L::loadDepth(zp);
      pass &= ~(d16 > stored);
      if (!L::any(pass)) continue;
    }
    const F w = rowW ? wOfRow : one / L::max(q.at(fx), tiny);
    U color = ~U{};
    if (kTex0) color = tex0.fetch(u0.at(fx) * w, v0.at(fx) * w);
    if (kTex1) {
      // Colour times texel 1; the alpha stays (times 255).
      color = L::modulate(color, tex1.fetch(u1.at(fx) * w, v1.at(fx) * w) | 0xFF000000u);
    }
    const U old = L::load(c);
    // Over an opaque colour the blend gives that colour.
    if (kBlend && !L::all((color >> 24) == 0xFFu)) color = L::over(color, old);
    L::store(c, L::select(pass, color, old));
    if (kDepth)
      L::storeDepth(zp, reinterpret_cast<I>(L::select(pass, reinterpret_cast<U>(d16), reinterpret_cast<U>(stored))));
    if (!whole) {
      std::memcpy(dst + x, colorTail, static_cast<size_t>(n) * 4);
      if (kDepth) std::memcpy(zrow + x, depthTail, static_cast<size_t>(n) * 2);
    }
  }
}

template <int N, bool kDepth, bool kBlend>
SpanRoutine pickTextures(bool tex0, bool tex1) {
  if (tex0) return tex1 ? fastSpan<N, kDepth, kBlend, true, true> : fastSpan<N, kDepth, kBlend, true, false>;
  return tex1 ? fastSpan<N, kDepth, kBlend, false, true> : fastSpan<N, kDepth, kBlend, false, false>;
}

// The routine of N lanes for the state.
template <int N>
SpanRoutine pickFastSpan(bool depth, bool blend, bool tex0, bool tex1) {
  if (depth) return blend ? pickTextures<N, true, true>(tex0, tex1) : pickTextures<N, true, false>(tex0, tex1);
  return blend ? pickTextures<N, false, true>(tex0, tex1) : pickTextures<N, false, false>(tex0, tex1);
}

}  // namespace
}  // namespace nerro::raster
