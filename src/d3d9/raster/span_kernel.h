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

  // floor(min(max(t, -limit), limit)) as integers; NaN gives -limit. The
  // bounded values are exact in single precision, so rounding down (where
  // the instruction set has it) or truncating and stepping down where the
  // truncation lies above give the same integers.
  static I boundedFloor(F t) {
    const F limit = splat(16777216.0f);
    return floorOfExact(min(max(t, -limit), limit));
  }
  // floor(t) as integers where t lies within +-2^24; elsewhere (NaN too) some
  // integer: the processor's conversion of what it cannot represent, the
  // step down wrapping around.
  static I floorOfExact(F t) {
    if constexpr (N == 8) {
      return reinterpret_cast<I>(_mm256_cvttps_epi32(_mm256_round_ps(t, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC)));
    } else {
      const I i = reinterpret_cast<I>(_mm_cvttps_epi32(t));
      return reinterpret_cast<I>(reinterpret_cast<U>(i) + reinterpret_cast<U>(__builtin_convertvector(i, F) > t));
    }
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
  // The bytes of each pixel as two 16-bit lanes apiece: blue and red, then
  // green and alpha; and back.
  static W evenBytes(U v) { return reinterpret_cast<W>(v & 0x00FF00FFu); }
  static W oddBytes(U v) { return reinterpret_cast<W>((v >> 8) & 0x00FF00FFu); }
  static U join(W even, W odd) { return reinterpret_cast<U>(even) | reinterpret_cast<U>(odd) << 8; }

  // The alpha of each pixel in both of its 16-bit lanes, and 255 minus it
  // (a ^ 255 with the constant of evenBytes, which the compiler then keeps
  // in one register).
  struct Alpha {
    W a, inverse;
  };
  static Alpha alphaOf(U s) {
    const U a = s >> 24, words = a | a << 16;
    return {reinterpret_cast<W>(words), reinterpret_cast<W>(words ^ 0x00FF00FFu)};
  }
  // s*a + d*(255-a) rounded, on 16-bit lanes holding bytes: x = s*a +
  // d*(255-a) + 127, then (x + 1 + (x >> 8)) >> 8.
  static W over(W s, W d, const Alpha& a) { return mulHigh257(s * a.a + d * a.inverse + 128); }
  // "Source over" of s onto d with the alpha of s.
  static U over(U s, U d) {
    const Alpha alpha = alphaOf(s);
    return join(over(evenBytes(s), evenBytes(d), alpha), over(oddBytes(s), oddBytes(d), alpha));
  }

  static bool all(I mask) { return !any(~mask); }
  // Whether every pixel's alpha is 255, or every pixel's alpha is 0: one
  // test instruction each with AVX2 (against the alpha mask as the stage
  // product writes it, so that both share one constant).
  static bool allOpaque(U v) {
    if constexpr (N == 4) return all((v >> 24) == 0xFFu);
    else return _mm256_testc_si256(reinterpret_cast<__m256i>(v), reinterpret_cast<__m256i>(U{} + 0xFF000000u));
  }
  static bool allClear(U v) {
    if constexpr (N == 4) return all((v >> 24) == 0u);
    else return _mm256_testz_si256(reinterpret_cast<__m256i>(v), reinterpret_cast<__m256i>(U{} + 0xFF000000u));
  }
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
  // The texels at N indices below 2^31: AVX2's gather instruction for eight
  // lanes (it beats eight scalar loads and inserts, which crowd the one
  // shuffle port, by about a fifth on the whole span); four lanes load one
  // by one, the indices leaving through one vector store.
  static U gatherAt(const uint32_t* texels, U index) {
    if constexpr (N == 8) {
      return reinterpret_cast<U>(
          _mm256_i32gather_epi32(reinterpret_cast<const int*>(texels), reinterpret_cast<__m256i>(index), 4));
    } else {
      alignas(kBytes) uint32_t i[N];
      uint32_t t[N];
      _mm_store_si128(reinterpret_cast<__m128i*>(i), reinterpret_cast<__m128i>(index));
      for (int k = 0; k < N; ++k) t[k] = texels[i[k]];
      return gather(t);
    }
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
    if constexpr (N == 4) {
      const D d = __builtin_convertvector(z, D);
      std::memcpy(p, &d, sizeof d);
    } else {
      // Packed with unsigned saturation, which keeps values below 2^16.
      const __m256i packed = _mm256_packus_epi32(reinterpret_cast<__m256i>(z), reinterpret_cast<__m256i>(z));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(p), _mm256_castsi256_si128(_mm256_permute4x64_epi64(packed, 0x08)));
    }
  }
  // a < b ? a : b, lane by lane.
  static I min(I a, I b) {
    if constexpr (N == 4) return reinterpret_cast<I>(select(a < b, reinterpret_cast<U>(a), reinterpret_cast<U>(b)));
    else return reinterpret_cast<I>(_mm256_min_epi32(reinterpret_cast<__m256i>(a), reinterpret_cast<__m256i>(b)));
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

  // Whether the two stages address their texels alike: both wrap over
  // power-of-two levels of the same width, height and pitch, so that equal
  // coordinates give equal indices.
  bool addressesLike(const FastTexture& o) const {
    if (!wrapPow2 || !o.wrapPow2) return false;
    const SampleLevel& a = sampler->level[sampler->firstLevel];
    const SampleLevel& b = o.sampler->level[o.sampler->firstLevel];
    return a.width == b.width && a.height == b.height && a.pitch == b.pitch;
  }

  // The index of the texel at (u, v) of N lanes (wrapPow2 only): y * pitch +
  // x on 32-bit lanes (the level is below 2^31 texels).
  // kExact: the caller knows that u * width and v * height lie within
  // +-2^24 in every lane that counts, so the bounds need not be applied
  // (any other lane still gives an index inside the level).
  template <bool kExact>
  [[gnu::always_inline]] typename L::U wrappedIndex(typename L::F u, typename L::F v) const {
    using U = typename L::U;
    const U ix = reinterpret_cast<U>(kExact ? L::floorOfExact(u * width) : L::boundedFloor(u * width));
    const U iy = reinterpret_cast<U>(kExact ? L::floorOfExact(v * height) : L::boundedFloor(v * height));
    const U row = iy & maskV;
    return (pitchPow2 ? row << pitchShift : row * pitch) + (ix & maskU);
  }

  // Whether u * width and v * height lie within +-2^24 in every lane.
  bool exactAt(typename L::F u, typename L::F v) const {
    const typename L::F limit = L::splat(16777216.0f), tu = u * width, tv = v * height;
    return L::all((tu >= -limit) & (tu <= limit) & (tv >= -limit) & (tv <= limit));
  }

  // The texels at coordinates (u, v) of N lanes, with the stage's address
  // modes (kExact as for wrappedIndex).
  template <bool kExact>
  [[gnu::always_inline]] typename L::U fetch(typename L::F u, typename L::F v) const {
    using U = typename L::U;
    if (wrapPow2) return gatherNear(wrappedIndex<kExact>(u, v));
    const U ix = reinterpret_cast<U>(L::boundedFloor(u * width));
    const U iy = reinterpret_cast<U>(L::boundedFloor(v * height));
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
  using W = typename L::W;
  const float fy = static_cast<float>(y - t.minY);
  const RowPlane<N> q(t.q, fy), z(t.z, fy), u0(t.attr[kU0], fy), v0(t.attr[kV0], fy), u1(t.attr[kU1], fy),
      v1(t.attr[kV1], fy);
  const FastTexture<N> tex0(dc.sampler[0]), tex1(dc.sampler[1]);
  const F one = L::splat(1.0f), tiny = L::splat(1e-30f);
  // A triangle facing the eye has the same 1/w all along a row (a step of
  // zero), one standing upright the same depth: then one division, or one
  // conversion, serves the row. Adding the zero step would give the same
  // values (the clamps send -0 and NaN where they send +0 and NaN), so the
  // bytes are those of working every group out.
  const bool rowW = t.q.dx == 0.0f, rowDepth = t.z.dx == 0.0f;
  const F wOfRow = rowW ? one / L::max(q.at0, tiny) : F{};
  const I d16OfRow = kDepth && rowDepth ? depthOf<N>(z.at0) : I{};
  // Both stages given the same coordinates over textures addressed alike
  // read the texels at the same indices: worked out once for both.
  const auto samePlane = [](const Plane& a, const Plane& b) { return a.c == b.c && a.dx == b.dx && a.dy == b.dy; };
  const bool shared = kTex0 && kTex1 && tex0.addressesLike(tex1) && samePlane(t.attr[kU0], t.attr[kU1]) &&
                      samePlane(t.attr[kV0], t.attr[kV1]);
  // A row of one 1/w and one depth ("flat") needs neither worked out per
  // group. Along it every texel coordinate u * w * width is a monotonic
  // function of the column (each rounded step, an addition or a
  // multiplication by a constant of fixed sign, keeps the order), so when
  // both ends of the row lie within the bounds of boundedFloor, so does
  // every pixel between them and the bounds need not be applied.
  bool flat = rowW && (rowDepth || !kDepth);
  if (flat) {
    F ends = L::splat(static_cast<float>(xe - t.minX));
    ends[0] = static_cast<float>(xs - t.minX);
    if (kTex0 && tex0.wrapPow2) flat = tex0.exactAt(u0.at(ends) * wOfRow, v0.at(ends) * wOfRow);
    if (kTex1 && tex1.wrapPow2 && flat) flat = tex1.exactAt(u1.at(ends) * wOfRow, v1.at(ends) * wOfRow);
  }

  uint32_t* dst = reinterpret_cast<uint32_t*>(dc.color + static_cast<std::ptrdiff_t>(y) * dc.colorPitch);
  uint16_t* zrow =
      kDepth ? reinterpret_cast<uint16_t*>(dc.depth + static_cast<std::ptrdiff_t>(y) * dc.depthPitch) : nullptr;

  const I lane = L::iota();
  // One group of N pixels from column x (fx: the columns from the
  // triangle's left, as floats), kFull where all N are in the span.
  const auto group = [&]<bool kShared, bool kFlat, bool kFull>(int32_t x, F fx) __attribute__((always_inline)) {
    const int32_t n = kFull ? N : xe - x + 1;
    // A short group with N pixels of the row still ahead of it reads and
    // writes all N, putting back what it read where it draws nothing (a
    // band of rows belongs to one thread, so nothing else touches them in
    // between). At the right edge of the target the group works on
    // copies, so nothing past the row is read or written.
    const bool whole = kFull || x + N <= dc.width;
    uint32_t colorTail[N] = {};
    uint16_t depthTail[N] = {};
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
    I pass = kFull ? ~I{} : lane < L::splat(n);
    I d16{}, stored{};
    if (kDepth) {
      d16 = kFlat || rowDepth ? d16OfRow : depthOf<N>(z.at(fx));
      stored = L::loadDepth(zp);
      pass &= ~(d16 > stored);
      if (!L::any(pass)) return;
    }
    const F w = kFlat || rowW ? wOfRow : one / L::max(q.at(fx), tiny);
    U index{}, texel0 = ~U{}, texel1 = ~U{};
    if constexpr (kShared) {
      index = tex0.template wrappedIndex<kFlat>(u0.at(fx) * w, v0.at(fx) * w);
      texel0 = tex0.gatherNear(index);
    } else if (kTex0) {
      texel0 = tex0.template fetch<kFlat>(u0.at(fx) * w, v0.at(fx) * w);
    }
    // The alpha is texel 0's whatever stage 1 does. Where it is 0 in every
    // pixel, "source over" gives back every byte of the target
    // ((255*d + 128)*257 >> 16 == d for every byte d, as the general
    // routine's (255*d + 127)/255 == d): only the depth is written.
    if (!(kBlend && kTex0 && L::allClear(texel0))) {
      if constexpr (kShared) texel1 = tex1.gatherNear(index);
      else if (kTex1) texel1 = tex1.template fetch<kFlat>(u1.at(fx) * w, v1.at(fx) * w);
      const U old = L::load(c);
      U color;
      if constexpr (kTex1) {
        // Colour times texel 1; the alpha stays (times 255). The blend
        // takes the products as they are, in the 16-bit halves of the
        // pixels.
        const W even = L::mul255(L::evenBytes(texel0), L::evenBytes(texel1));
        const W odd = L::mul255(L::oddBytes(texel0), L::oddBytes(texel1 | 0xFF000000u));
        // Over an opaque colour the blend gives that colour.
        if (kBlend && !L::allOpaque(texel0)) {
          const typename L::Alpha alpha = L::alphaOf(texel0);
          color = L::join(L::over(even, L::evenBytes(old), alpha), L::over(odd, L::oddBytes(old), alpha));
        } else {
          color = L::join(even, odd);
        }
      } else {
        color = texel0;
        if (kBlend && !L::allOpaque(color)) color = L::over(color, old);
      }
      L::store(c, L::select(pass, color, old));
    }
    // Where every lane is in the span, the depth test's outcome is the
    // smaller of the two depths.
    if (kDepth)
      L::storeDepth(
          zp, kFull ? L::min(d16, stored)
                    : reinterpret_cast<I>(L::select(pass, reinterpret_cast<U>(d16), reinterpret_cast<U>(stored))));
    if (!whole) {
      std::memcpy(dst + x, colorTail, static_cast<size_t>(n) * 4);
      if (kDepth) std::memcpy(zrow + x, depthTail, static_cast<size_t>(n) * 2);
    }
  };
  // The full groups of the span, then the short one at its end.
  const auto groups = [&]<bool kShared, bool kFlat>() {
    // Exact steps of N (all below 2^24).
    F fx = __builtin_convertvector(L::splat(xs - t.minX) + lane, F);
    const F step = L::splat(static_cast<float>(N));
    int32_t x = xs;
    for (; x + N - 1 <= xe; x += N, fx += step) group.template operator()<kShared, kFlat, true>(x, fx);
    if (x <= xe) group.template operator()<kShared, kFlat, false>(x, fx);
  };
  if constexpr (kTex0 && kTex1) {
    if (shared) {
      if (flat) groups.template operator()<true, true>();
      else groups.template operator()<true, false>();
      return;
    }
  }
  if (flat) groups.template operator()<false, true>();
  else groups.template operator()<false, false>();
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
