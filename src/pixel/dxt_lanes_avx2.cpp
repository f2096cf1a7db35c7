// DXT blocks without dither, eight at a time: lane j of every vector
// belongs to block j. The colour block follows the one-block encoder
// (dxt_blocks.cpp, fast::encodeColorBlock), each step the same IEEE
// single-precision operation on the same operands in the same order:
//   1. the texels put on the 5:6:5 grid and weighted;
//   2. their bounding box (clipped to the weighted unit cube), the box
//      diagonal that best follows the points, early exits for tiny boxes;
//   3. up to eight Newton steps on the squared error of the four-step ramp,
//      the sums in texel order; a lane that stops early keeps its endpoints
//      while the others go on (masks instead of breaks);
//   4. endpoints packed, ordered, and the code of each texel.
// Branches on values become masks and blends; the ramp position uses
// min(max(t, 0), last) before the truncation, which gives the same position
// as the one-block rule for every t (NaN included: MAXPS returns its second
// operand, 0, for NaN). The interpolated alpha of DXT4/DXT5 follows
// fast::encodeDxt5Alpha the same way. The file is built for AVX2 without
// fused multiply-add, so no product is ever fused into a sum.
#include "pixel/dxt_lanes.h"

#include <immintrin.h>

#include <cstdint>
#include <cstring>

#include "pixel/dxt_blocks.h"
#include "platform/simd_lanes.h"

NERRO_AVX2_BEGIN
namespace nerro::pixel::detail {
namespace {

using F = __m256;
using I = __m256i;

constexpr float kOneThird = 1.0f / 3.0f;
constexpr float kTwoThirds = 2.0f / 3.0f;
constexpr float k1Over31 = 1.0f / 31.0f;
constexpr float k1Over63 = 1.0f / 63.0f;
constexpr float kSmallestNormal = 1.1754944e-38f;
constexpr float kTinyBox = 1.0f / 4096.0f;
constexpr float kConverged = 1.0f / 65536.0f;

// Ramp weights of the four-step colour ramp by position, and the factors of
// the Newton sums derived from them exactly as the one-block encoder does.
constexpr float kW0[4] = {1.0f, kTwoThirds, kOneThird, 0.0f};
constexpr float kW1[4] = {0.0f, kOneThird, kTwoThirds, 1.0f};

inline F splat(float x) { return _mm256_set1_ps(x); }
inline F add(F a, F b) { return _mm256_add_ps(a, b); }
inline F sub(F a, F b) { return _mm256_sub_ps(a, b); }
inline F mul(F a, F b) { return _mm256_mul_ps(a, b); }
inline F div(F a, F b) { return _mm256_div_ps(a, b); }
inline F less(F a, F b) { return _mm256_cmp_ps(a, b, _CMP_LT_OQ); }
inline F notLess(F a, F b) { return _mm256_cmp_ps(a, b, _CMP_NLT_UQ); }
inline F greater(F a, F b) { return _mm256_cmp_ps(a, b, _CMP_GT_OQ); }
inline F both(F a, F b) { return _mm256_and_ps(a, b); }
// m ? a : b, lane by lane.
inline F pick(F m, F a, F b) { return _mm256_blendv_ps(b, a, m); }
inline int lanes(F m) { return _mm256_movemask_ps(m); }

// Red, green and blue of eight colours.
struct Rgb {
  F r, g, b;
};
inline Rgb operator+(Rgb a, Rgb b) { return {add(a.r, b.r), add(a.g, b.g), add(a.b, b.b)}; }
inline Rgb operator-(Rgb a, Rgb b) { return {sub(a.r, b.r), sub(a.g, b.g), sub(a.b, b.b)}; }
inline Rgb operator*(Rgb a, F s) { return {mul(a.r, s), mul(a.g, s), mul(a.b, s)}; }
inline Rgb operator/(Rgb a, F s) { return {div(a.r, s), div(a.g, s), div(a.b, s)}; }
// Red plus green first, then blue, as the one-block encoder adds them.
inline F dot(Rgb a, Rgb b) { return add(add(mul(a.r, b.r), mul(a.g, b.g)), mul(a.b, b.b)); }
inline Rgb pick(F m, Rgb a, Rgb b) { return {pick(m, a.r, b.r), pick(m, a.g, b.g), pick(m, a.b, b.b)}; }

// Texel i of the eight blocks, one channel per vector.
inline void loadTexel(const D3DCOLORVALUE* const in[8], int i, F& r, F& g, F& b, F& a) {
  const F v0 = _mm256_set_m128(_mm_loadu_ps(&in[4][i].r), _mm_loadu_ps(&in[0][i].r));
  const F v1 = _mm256_set_m128(_mm_loadu_ps(&in[5][i].r), _mm_loadu_ps(&in[1][i].r));
  const F v2 = _mm256_set_m128(_mm_loadu_ps(&in[6][i].r), _mm_loadu_ps(&in[2][i].r));
  const F v3 = _mm256_set_m128(_mm_loadu_ps(&in[7][i].r), _mm_loadu_ps(&in[3][i].r));
  const F t0 = _mm256_unpacklo_ps(v0, v1), t1 = _mm256_unpackhi_ps(v0, v1);
  const F t2 = _mm256_unpacklo_ps(v2, v3), t3 = _mm256_unpackhi_ps(v2, v3);
  r = _mm256_shuffle_ps(t0, t2, _MM_SHUFFLE(1, 0, 1, 0));
  g = _mm256_shuffle_ps(t0, t2, _MM_SHUFFLE(3, 2, 3, 2));
  b = _mm256_shuffle_ps(t1, t3, _MM_SHUFFLE(1, 0, 1, 0));
  a = _mm256_shuffle_ps(t1, t3, _MM_SHUFFLE(3, 2, 3, 2));
}

// x * scale + 0.5 truncated, back to float, times step and weight: a texel
// channel on the 5:6:5 grid in weighted space.
inline F snap(F x, F scale, F step, F weight) {
  const I q = _mm256_cvttps_epi32(add(mul(x, scale), splat(0.5f)));
  return mul(mul(_mm256_cvtepi32_ps(q), step), weight);
}

// Ramp position 0..3 of t: 0 for !(t > 0), 3 for t >= 3, otherwise
// truncate(t + 0.5).
inline I rampPosition(F t) {
  const F clamped = _mm256_min_ps(_mm256_max_ps(t, _mm256_setzero_ps()), splat(3.0f));
  return _mm256_cvttps_epi32(add(clamped, splat(0.5f)));
}

// Ramp position 0..last of t, last by lane.
inline I rampPosition8(F t, F last) {
  const F clamped = _mm256_min_ps(_mm256_max_ps(t, _mm256_setzero_ps()), last);
  return _mm256_cvttps_epi32(add(clamped, splat(0.5f)));
}

// The 5:6:5 word of a colour: channels clamped to [0, 1] (NaN to 0), then
// quantised.
inline I quantize(F x, float scale) {
  const F zero = _mm256_setzero_ps(), one = splat(1.0f);
  const F clamped = both(greater(x, zero), pick(less(x, one), x, one));
  return _mm256_cvttps_epi32(add(mul(clamped, splat(scale)), splat(0.5f)));
}
inline I pack565(Rgb c) {
  const I r = quantize(c.r, 31.0f), g = quantize(c.g, 63.0f), b = quantize(c.b, 31.0f);
  return _mm256_or_si256(_mm256_or_si256(_mm256_slli_epi32(r, 11), _mm256_slli_epi32(g, 5)), b);
}
inline Rgb expand565(I w) {
  const I mask6 = _mm256_set1_epi32(63), mask5 = _mm256_set1_epi32(31);
  return {mul(_mm256_cvtepi32_ps(_mm256_srli_epi32(w, 11)), splat(k1Over31)),
          mul(_mm256_cvtepi32_ps(_mm256_and_si256(_mm256_srli_epi32(w, 5), mask6)), splat(k1Over63)),
          mul(_mm256_cvtepi32_ps(_mm256_and_si256(w, mask5)), splat(k1Over31))};
}

inline void store16(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}

// The colour blocks, built for each use of the texels' alpha.
template <bool alphaMode, bool premultiply, bool keepAlphas>
unsigned encodeColorBlocks(const D3DCOLORVALUE* const in[8], uint8_t* const out[8], float* alphas) {
  const F zero = _mm256_setzero_ps(), half = splat(0.5f);
  const Rgb W{splat(kLuminanceWeights.r), splat(kLuminanceWeights.g), splat(kLuminanceWeights.b)};

  // 1. The texels as they are (for the codes) and on the grid (for the fit).
  Rgb raw[16], p[16];
  int transparent = 0;
  {
    const F s31 = splat(31.0f), s63 = splat(63.0f), k31 = splat(k1Over31), k63 = splat(k1Over63);
    for (int i = 0; i < 16; ++i) {
      F r, g, b, a;
      loadTexel(in, i, r, g, b, a);
      if constexpr (premultiply) {
        r = mul(r, a);
        g = mul(g, a);
        b = mul(b, a);
      }
      if constexpr (alphaMode) transparent |= lanes(less(a, half));
      if constexpr (keepAlphas) _mm256_store_ps(alphas + 8 * i, a);
      raw[i] = {r, g, b};
      p[i] = {snap(r, s31, k31, W.r), snap(g, s63, k63, W.g), snap(b, s31, k31, W.b)};
    }
  }
  if (transparent == 0xFF) return 0xFFu;

  // 2. Bounding box and diagonal. The points are never NaN or -0, so MINPS
  // and MAXPS give the box whatever the order.
  Rgb X = W, Y{zero, zero, zero};
  for (int i = 0; i < 16; ++i) {
    X = {_mm256_min_ps(p[i].r, X.r), _mm256_min_ps(p[i].g, X.g), _mm256_min_ps(p[i].b, X.b)};
    Y = {_mm256_max_ps(p[i].r, Y.r), _mm256_max_ps(p[i].g, Y.g), _mm256_max_ps(p[i].b, Y.b)};
  }
  const Rgb diag = Y - X;
  const F len2 = dot(diag, diag);
  const F flat = less(len2, splat(kSmallestNormal));
  {
    const Rgb mid = (X + Y) * half;
    const Rgb dir = diag / len2;
    F s0 = zero, s1 = zero, s2 = zero, s3 = zero;
    for (int i = 0; i < 16; ++i) {
      const Rgb q = {mul(sub(p[i].r, mid.r), dir.r), mul(sub(p[i].g, mid.g), dir.g), mul(sub(p[i].b, mid.b), dir.b)};
      const F sum = add(q.r, q.g), difference = sub(q.r, q.g);
      const F e0 = add(sum, q.b), e1 = sub(sum, q.b), e2 = add(difference, q.b), e3 = sub(difference, q.b);
      s0 = add(s0, mul(e0, e0));
      s1 = add(s1, mul(e1, e1));
      s2 = add(s2, mul(e2, e2));
      s3 = add(s3, mul(e3, e3));
    }
    // The first of the largest sums wins; bit 1 of the winner swaps green,
    // bit 0 blue between the corners. Flat boxes stay as they are.
    F best = s0;
    F win1 = greater(s1, best);
    best = pick(win1, s1, best);
    const F win2 = greater(s2, best);
    best = pick(win2, s2, best);
    const F win3 = greater(s3, best);
    win1 = _mm256_andnot_ps(win2, win1);  // 1 stays the winner only if 2 did not beat it
    const F swapG = _mm256_andnot_ps(flat, _mm256_or_ps(win2, win3));
    const F swapB = _mm256_andnot_ps(flat, _mm256_or_ps(win3, win1));
    const F xg = X.g, xb = X.b;
    X.g = pick(swapG, Y.g, X.g);
    Y.g = pick(swapG, xg, Y.g);
    X.b = pick(swapB, Y.b, X.b);
    Y.b = pick(swapB, xb, Y.b);
  }

  // 3. Newton steps for the lanes whose box is not tiny.
  F active = notLess(len2, splat(kTinyBox));
  {
    const F w0 = _mm256_setr_ps(kW0[0], kW0[1], kW0[2], kW0[3], 0, 0, 0, 0);
    const F w1 = _mm256_setr_ps(kW1[0], kW1[1], kW1[2], kW1[3], 0, 0, 0, 0);
    const F eighth = splat(0.125f), three = splat(3.0f), tiny = splat(kTinyBox), eps = splat(kConverged);
    // cx = w0 / 8, cy = w1 / 8, and cx * w0, cy * w1, for each position.
    const F cxT = mul(w0, eighth), cyT = mul(w1, eighth);
    const F cxxT = mul(cxT, w0), cyyT = mul(cyT, w1);
    for (int iter = 0; iter < 8 && lanes(active) != 0; ++iter) {
      const Rgb d = Y - X;
      const F l2 = dot(d, d);
      active = both(active, notLess(l2, tiny));
      if (lanes(active) == 0) break;
      const Rgb K = d * div(three, l2);
      Rgb dX{zero, zero, zero}, dY{zero, zero, zero};
      F d2X = zero, d2Y = zero;
      for (int i = 0; i < 16; ++i) {
        const F t = dot(p[i] - X, K);
        const I k = rampPosition(t);
        const F a0 = _mm256_permutevar8x32_ps(w0, k), a1 = _mm256_permutevar8x32_ps(w1, k);
        // The ramp entry of position k: X * w0[k] + Y * w1[k].
        const Rgb S = X * a0 + Y * a1;
        const Rgb diff = S - p[i];
        d2X = add(d2X, _mm256_permutevar8x32_ps(cxxT, k));
        dX = dX + diff * _mm256_permutevar8x32_ps(cxT, k);
        d2Y = add(d2Y, _mm256_permutevar8x32_ps(cyyT, k));
        dY = dY + diff * _mm256_permutevar8x32_ps(cyT, k);
      }
      X = pick(both(active, greater(d2X, zero)), X - dX / d2X, X);
      Y = pick(both(active, greater(d2Y, zero)), Y - dY / d2Y, Y);
      const F small = both(both(both(less(mul(dX.r, dX.r), eps), less(mul(dX.g, dX.g), eps)),
                                both(less(mul(dX.b, dX.b), eps), less(mul(dY.r, dY.r), eps))),
                           both(less(mul(dY.g, dY.g), eps), less(mul(dY.b, dY.b), eps)));
      active = _mm256_andnot_ps(small, active);
    }
  }

  // 4. Endpoints on the 5:6:5 grid; one colour for the whole block when both
  // round to the same word, otherwise the larger word first (four steps).
  const Rgb inverse{splat(kInverseLuminanceWeights.r), splat(kInverseLuminanceWeights.g),
                    splat(kInverseLuminanceWeights.b)};
  const I a = pack565({mul(X.r, inverse.r), mul(X.g, inverse.g), mul(X.b, inverse.b)});
  const I b = pack565({mul(Y.r, inverse.r), mul(Y.g, inverse.g), mul(Y.b, inverse.b)});
  const int same = lanes(_mm256_castsi256_ps(_mm256_cmpeq_epi32(a, b)));
  const I c0 = _mm256_max_epi32(a, b), c1 = _mm256_min_epi32(a, b);
  const Rgb first = expand565(c0), second = expand565(c1);
  const Rgb start{mul(first.r, W.r), mul(first.g, W.g), mul(first.b, W.b)};
  const Rgb end{mul(second.r, W.r), mul(second.g, W.g), mul(second.b, W.b)};
  const Rgb span = end - start;
  const Rgb step = span * div(splat(3.0f), dot(span, span));
  // Codes gathered from the last texel to the first, two bits each.
  I codes = _mm256_setzero_si256();
  const I order = _mm256_set1_epi32(0x78);  // positions 0, 1, 2, 3 -> codes 0, 2, 3, 1
  const I twoBits = _mm256_set1_epi32(3);
  for (int i = 15; i >= 0; --i) {
    const Rgb m{mul(raw[i].r, W.r), mul(raw[i].g, W.g), mul(raw[i].b, W.b)};
    const I k = rampPosition(dot(m - start, step));
    const I code = _mm256_and_si256(_mm256_srlv_epi32(order, _mm256_slli_epi32(k, 1)), twoBits);
    codes = _mm256_or_si256(_mm256_slli_epi32(codes, 2), code);
  }

  alignas(32) uint32_t wa[8], w0[8], w1[8], wc[8];
  _mm256_store_si256(reinterpret_cast<I*>(wa), a);
  _mm256_store_si256(reinterpret_cast<I*>(w0), c0);
  _mm256_store_si256(reinterpret_cast<I*>(w1), c1);
  _mm256_store_si256(reinterpret_cast<I*>(wc), codes);
  for (int j = 0; j < 8; ++j) {
    uint8_t* block = out[j];
    if (block == nullptr || (transparent >> j & 1)) continue;
    if (same >> j & 1) {
      store16(block, wa[j]);
      store16(block + 2, wa[j]);
      std::memset(block + 4, 0, 4);
    } else {
      store16(block, w0[j]);
      store16(block + 2, w1[j]);
      std::memcpy(block + 4, &wc[j], 4);
    }
  }
  return static_cast<unsigned>(transparent);
}

}  // namespace

unsigned EncodeColorBlocksAvx2(const D3DCOLORVALUE* const in[8], uint8_t* const out[8], bool alphaMode,
                               bool premultiply, float* alphas) {
  if (alphaMode) {
    return premultiply ? encodeColorBlocks<true, true, false>(in, out, nullptr)
                       : encodeColorBlocks<true, false, false>(in, out, nullptr);
  }
  if (alphas != nullptr) {
    return premultiply ? encodeColorBlocks<false, true, true>(in, out, alphas)
                       : encodeColorBlocks<false, false, true>(in, out, alphas);
  }
  return premultiply ? encodeColorBlocks<false, true, false>(in, out, nullptr)
                     : encodeColorBlocks<false, false, false>(in, out, nullptr);
}

// The interpolated alpha of eight blocks, as fast::encodeDxt5Alpha and
// fast::optimizeAlphaEndpoints (dxt_blocks.cpp) write it for one: alphas on
// the 8-bit grid, their range, a six- or eight-step ramp by lane, Newton
// steps with the texels served by the fixed 0 and 1 codes left out of the
// sums (added as +0, which changes no sum: a sum that starts at +0 is never
// -0), endpoints on the grid and the code of each texel.
void EncodeDxt5AlphaBlocksAvx2(const float* alphas, uint8_t* const out[8]) {
  const F zero = _mm256_setzero_ps(), one = splat(1.0f), half = splat(0.5f);
  F a[16], q[16];
  for (int i = 0; i < 16; ++i) {
    a[i] = _mm256_load_ps(alphas + 8 * i);
    q[i] = mul(_mm256_cvtepi32_ps(_mm256_cvttps_epi32(add(mul(a[i], splat(255.0f)), half))), splat(1.0f / 255.0f));
  }
  // The running minimum and maximum start at the first alpha (a NaN there
  // stays); the quantised alphas are never NaN or -0.
  F qmin = q[0], qmax = q[0];
  for (int i = 1; i < 16; ++i) {
    qmin = _mm256_min_ps(q[i], qmin);
    qmax = _mm256_max_ps(q[i], qmax);
  }
  const F lo = _mm256_min_ps(qmin, a[0]), hi = _mm256_max_ps(qmax, a[0]);
  const F opaque = _mm256_cmp_ps(lo, one, _CMP_EQ_OQ);
  const F six = _mm256_or_ps(_mm256_cmp_ps(lo, zero, _CMP_EQ_OQ), _mm256_cmp_ps(hi, one, _CMP_EQ_OQ));
  const F lastF = pick(six, splat(5.0f), splat(7.0f));

  // Endpoints: the range of the alphas (in six steps, of those above 0 and
  // below 1).
  F X = one, Y = zero;
  for (int i = 0; i < 16; ++i) {
    const F above = greater(q[i], zero), below = less(q[i], one);
    X = _mm256_min_ps(pick(six, pick(above, q[i], one), q[i]), X);
    Y = _mm256_max_ps(pick(six, _mm256_and_ps(below, q[i]), q[i]), Y);
  }
  Y = pick(both(six, _mm256_cmp_ps(X, Y, _CMP_EQ_OQ)), one, Y);

  F active = _mm256_andnot_ps(opaque, _mm256_castsi256_ps(_mm256_set1_epi32(-1)));
  const F closeness = splat(1.0f / 256.0f), settled = splat(1.0f / 64.0f);
  for (int iter = 0; iter < 8; ++iter) {
    active = _mm256_andnot_ps(less(sub(Y, X), closeness), active);
    if (lanes(active) == 0) break;
    const F scale = div(lastF, sub(Y, X));
    const F lowCut = mul(X, half), highCut = mul(add(Y, one), half);
    F dX = zero, dY = zero, d2X = zero, d2Y = zero;
    for (int i = 0; i < 16; ++i) {
      const F t = mul(sub(q[i], X), scale);
      const F positive = greater(t, zero);
      const F low = _mm256_andnot_ps(positive, _mm256_cmp_ps(q[i], lowCut, _CMP_LE_OQ));
      const F high =
          both(positive, both(_mm256_cmp_ps(t, lastF, _CMP_GE_OQ), _mm256_cmp_ps(q[i], highCut, _CMP_GE_OQ)));
      const F keep = _mm256_andnot_ps(both(six, _mm256_or_ps(low, high)), _mm256_castsi256_ps(_mm256_set1_epi32(-1)));
      const F k = _mm256_cvtepi32_ps(_mm256_cvttps_epi32(add(_mm256_min_ps(_mm256_max_ps(t, zero), lastF), half)));
      const F w1 = div(k, lastF);
      const F w0 = sub(one, w1);
      const F diff = sub(add(mul(X, w0), mul(Y, w1)), q[i]);
      dX = add(dX, both(keep, mul(diff, w0)));
      d2X = add(d2X, both(keep, mul(w0, w0)));
      dY = add(dY, both(keep, mul(diff, w1)));
      d2Y = add(d2Y, both(keep, mul(w1, w1)));
    }
    X = pick(both(active, greater(d2X, zero)), sub(X, div(dX, d2X)), X);
    Y = pick(both(active, greater(d2Y, zero)), sub(Y, div(dY, d2Y)), Y);
    const F swap = both(active, greater(X, Y));
    const F x = X;
    X = pick(swap, Y, X);
    Y = pick(swap, x, Y);
    active = _mm256_andnot_ps(both(less(mul(dX, dX), settled), less(mul(dY, dY), settled)), active);
  }

  // Endpoints on the 8-bit grid: in six steps as they are, in eight the
  // larger first (one value for the whole block when they meet).
  const I bx = _mm256_cvttps_epi32(add(mul(both(greater(X, zero), pick(less(X, one), X, one)), splat(255.0f)), half));
  const I by = _mm256_cvttps_epi32(add(mul(both(greater(Y, zero), pick(less(Y, one), Y, one)), splat(255.0f)), half));
  const I sixI = _mm256_castps_si256(six);
  const I b0 = _mm256_blendv_epi8(by, bx, sixI), b1 = _mm256_blendv_epi8(bx, by, sixI);
  const F one8 = _mm256_andnot_ps(six, _mm256_castsi256_ps(_mm256_cmpeq_epi32(bx, by)));
  const F v0 = mul(_mm256_cvtepi32_ps(b0), splat(1.0f / 255.0f));
  const F v1 = mul(_mm256_cvtepi32_ps(b1), splat(1.0f / 255.0f));
  const F scale = both(_mm256_cmp_ps(v1, v0, _CMP_NEQ_UQ), div(lastF, sub(v1, v0)));
  const F lowCut = mul(v0, half), highCut = mul(add(v1, one), half);
  const I lastI = _mm256_cvttps_epi32(lastF);
  I codesLow = _mm256_setzero_si256(), codesHigh = _mm256_setzero_si256();
  for (int i = 15; i >= 0; --i) {
    const F t = mul(sub(a[i], v0), scale);
    const I k = rampPosition8(t, lastF);
    const F positive = greater(t, zero);
    const F low = both(six, _mm256_andnot_ps(positive, _mm256_cmp_ps(a[i], lowCut, _CMP_LE_OQ)));
    const F high =
        both(six, both(positive, both(_mm256_cmp_ps(t, lastF, _CMP_GE_OQ), _mm256_cmp_ps(a[i], highCut, _CMP_GE_OQ))));
    // Position 0 -> code 0, the last -> 1, others k + 1; the fixed codes 6 and 7.
    I code = _mm256_add_epi32(k, _mm256_set1_epi32(1));
    code = _mm256_blendv_epi8(code, _mm256_set1_epi32(1), _mm256_cmpeq_epi32(k, lastI));
    code = _mm256_andnot_si256(_mm256_cmpeq_epi32(k, _mm256_setzero_si256()), code);
    code = _mm256_blendv_epi8(code, _mm256_set1_epi32(6), _mm256_castps_si256(low));
    code = _mm256_blendv_epi8(code, _mm256_set1_epi32(7), _mm256_castps_si256(high));
    I& codes = i >= 8 ? codesHigh : codesLow;
    codes = _mm256_or_si256(_mm256_slli_epi32(codes, 3), code);
  }

  alignas(32) uint32_t w0[8], w1[8], c0[8], c1[8];
  _mm256_store_si256(reinterpret_cast<I*>(w0), b0);
  _mm256_store_si256(reinterpret_cast<I*>(w1), b1);
  _mm256_store_si256(reinterpret_cast<I*>(c0), codesLow);
  _mm256_store_si256(reinterpret_cast<I*>(c1), codesHigh);
  const int opaqueLanes = lanes(opaque), flatLanes = lanes(one8);
  for (int j = 0; j < 8; ++j) {
    uint8_t* p = out[j];
    if (p == nullptr) continue;
    if (opaqueLanes >> j & 1) {
      StoreFlatAlpha(p, 255);
    } else if (flatLanes >> j & 1) {
      StoreFlatAlpha(p, static_cast<uint8_t>(w0[j]));
    } else {
      p[0] = static_cast<uint8_t>(w0[j]);
      p[1] = static_cast<uint8_t>(w1[j]);
      StoreAlphaCodes(p, c0[j], c1[j]);
    }
  }
}

}  // namespace nerro::pixel::detail
NERRO_AVX2_END
