#include "pixel/dxt_blocks.h"

#include "pixel/dxt_lanes.h"
#include "platform/platform.h"

#include <emmintrin.h>

#include <cstring>
#include <utility>

namespace nerro::pixel {
namespace {

constexpr float kOneThird = 1.0f / 3.0f;
constexpr float kTwoThirds = 2.0f / 3.0f;
constexpr float k1Over31 = 1.0f / 31.0f;
constexpr float k1Over63 = 1.0f / 63.0f;
constexpr float k1Over15 = 1.0f / 15.0f;
constexpr float k1Over255 = 1.0f / 255.0f;
constexpr float kSmallestNormal = 1.1754944e-38f;

// Truncation toward zero that stays defined for any float (out-of-range
// values and NaN give INT32_MIN, as the processor's own conversion does).
inline int32_t truncate(float x) { return _mm_cvtt_ss2si(_mm_set_ss(x)); }
// The quantisation rule of every block encoder: x * scale + 0.5, truncated.
// Ramp positions below test "t <= 0" as !(t > 0), which is the same for
// numbers and sends NaN (from NaN input colours) to position 0 instead of
// indexing a table with INT32_MIN.
inline int32_t quantize(float x, float scale) { return truncate(x * scale + 0.5f); }

inline float clamp01(float x) {
  // NaN goes to 0 here: it must never reach a stored bit field.
  return x > 0.0f ? (x < 1.0f ? x : 1.0f) : 0.0f;
}

// ---- 3-channel vectors -------------------------------------------------------
// The colour encoder is written once over a vector type. Both types perform
// the same single-precision operations in the same order (lane-wise SSE
// arithmetic is IEEE single precision like scalar arithmetic; dot products
// add red + green first, then blue), so they give bit-identical results.
// Plain floats: the transcription kept for verification.
struct ScalarV3 {
  float x[3];
  static ScalarV3 set(float r, float g, float b) { return {{r, g, b}}; }
  static ScalarV3 zero() { return {{0.0f, 0.0f, 0.0f}}; }
  float r() const { return x[0]; }
  float g() const { return x[1]; }
  float b() const { return x[2]; }
  friend ScalarV3 operator+(ScalarV3 a, ScalarV3 b) { return {{a.x[0] + b.x[0], a.x[1] + b.x[1], a.x[2] + b.x[2]}}; }
  friend ScalarV3 operator-(ScalarV3 a, ScalarV3 b) { return {{a.x[0] - b.x[0], a.x[1] - b.x[1], a.x[2] - b.x[2]}}; }
  friend ScalarV3 operator*(ScalarV3 a, ScalarV3 b) { return {{a.x[0] * b.x[0], a.x[1] * b.x[1], a.x[2] * b.x[2]}}; }
  friend ScalarV3 operator*(ScalarV3 a, float s) { return {{a.x[0] * s, a.x[1] * s, a.x[2] * s}}; }
  friend ScalarV3 operator/(ScalarV3 a, float s) { return {{a.x[0] / s, a.x[1] / s, a.x[2] / s}}; }
  friend float dot(ScalarV3 a, ScalarV3 b) { return a.x[0] * b.x[0] + a.x[1] * b.x[1] + a.x[2] * b.x[2]; }
  // p < m ? p : m and p > m ? p : m, channel by channel.
  friend ScalarV3 lower(ScalarV3 p, ScalarV3 m) {
    for (int c = 0; c < 3; ++c)
      if (p.x[c] < m.x[c]) m.x[c] = p.x[c];
    return m;
  }
  friend ScalarV3 upper(ScalarV3 p, ScalarV3 m) {
    for (int c = 0; c < 3; ++c)
      if (p.x[c] > m.x[c]) m.x[c] = p.x[c];
    return m;
  }
  friend bool allSquaresBelow(ScalarV3 a, float eps) {
    return a.x[0] * a.x[0] < eps && a.x[1] * a.x[1] < eps && a.x[2] * a.x[2] < eps;
  }
  // Each channel put on the 5:6:5 grid (no clamping).
  friend ScalarV3 snap565(ScalarV3 c) {
    return {{static_cast<float>(quantize(c.x[0], 31.0f)) * k1Over31,
             static_cast<float>(quantize(c.x[1], 63.0f)) * k1Over63,
             static_cast<float>(quantize(c.x[2], 31.0f)) * k1Over31}};
  }
};

// SSE: red, green, blue in lanes 0..2, lane 3 held at 0.
struct SseV3 {
  __m128 v;
  static SseV3 set(float r, float g, float b) { return {_mm_set_ps(0.0f, b, g, r)}; }
  static SseV3 zero() { return {_mm_setzero_ps()}; }
  float r() const { return _mm_cvtss_f32(v); }
  float g() const { return _mm_cvtss_f32(_mm_shuffle_ps(v, v, 1)); }
  float b() const { return _mm_cvtss_f32(_mm_movehl_ps(v, v)); }
  friend SseV3 operator+(SseV3 a, SseV3 b) { return {_mm_add_ps(a.v, b.v)}; }
  friend SseV3 operator-(SseV3 a, SseV3 b) { return {_mm_sub_ps(a.v, b.v)}; }
  friend SseV3 operator*(SseV3 a, SseV3 b) { return {_mm_mul_ps(a.v, b.v)}; }
  friend SseV3 operator*(SseV3 a, float s) { return {_mm_mul_ps(a.v, _mm_set1_ps(s))}; }
  friend SseV3 operator/(SseV3 a, float s) { return {_mm_div_ps(a.v, _mm_set1_ps(s))}; }
  friend float dot(SseV3 a, SseV3 b) {
    const __m128 m = _mm_mul_ps(a.v, b.v);
    const __m128 rg = _mm_add_ss(m, _mm_shuffle_ps(m, m, 1));
    return _mm_cvtss_f32(_mm_add_ss(rg, _mm_movehl_ps(m, m)));
  }
  // MINPS/MAXPS return their second operand unless the first compares
  // smaller (larger), which is exactly "p < m ? p : m" with NaN kept out.
  friend SseV3 lower(SseV3 p, SseV3 m) { return {_mm_min_ps(p.v, m.v)}; }
  friend SseV3 upper(SseV3 p, SseV3 m) { return {_mm_max_ps(p.v, m.v)}; }
  friend bool allSquaresBelow(SseV3 a, float eps) {
    return _mm_movemask_ps(_mm_cmplt_ps(_mm_mul_ps(a.v, a.v), _mm_set1_ps(eps))) == 15;
  }
  friend SseV3 snap565(SseV3 c) {
    const __m128 scale = _mm_set_ps(0.0f, 31.0f, 63.0f, 31.0f);
    const __m128 step = _mm_set_ps(0.0f, k1Over31, k1Over63, k1Over31);
    const __m128i q = _mm_cvttps_epi32(_mm_add_ps(_mm_mul_ps(c.v, scale), _mm_set1_ps(0.5f)));
    return {_mm_mul_ps(_mm_cvtepi32_ps(q), step)};
  }
};

template <typename V>
inline V load(const WeightedColor& c) {
  return V::set(c.r, c.g, c.b);
}
template <typename V>
inline V loadRgb(const D3DCOLORVALUE& c) {
  return V::set(c.r, c.g, c.b);
}
template <typename V>
inline WeightedColor toWeighted(V c) {
  return {c.r(), c.g(), c.b()};
}
template <typename V>
inline V weights() {
  return V::set(kLuminanceWeights.r, kLuminanceWeights.g, kLuminanceWeights.b);
}
template <typename V>
inline V inverseWeights() {
  return V::set(kInverseLuminanceWeights.r, kInverseLuminanceWeights.g, kInverseLuminanceWeights.b);
}

// Floyd-Steinberg inside one 4x4 block: shares leaving the block are dropped.
template <typename T>
inline void diffuse(T* err, int i, T e) {
  const int x = i & 3, y = i >> 2;
  if (x < 3) err[i + 1] = err[i + 1] + e * 0.4375f;
  if (y < 3) {
    if (x > 0) err[i + 3] = err[i + 3] + e * 0.1875f;
    err[i + 4] = err[i + 4] + e * 0.3125f;
    if (x < 3) err[i + 5] = err[i + 5] + e * 0.0625f;
  }
}

inline uint16_t load16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline uint32_t load32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
inline void store16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
inline void store32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }

// A 5:6:5 colour as (r, g, b, 1): each field converted and scaled by
// 1/31 or 1/63 in its lane.
inline __m128 expand565(uint32_t w) {
  const __m128i fields =
      _mm_and_si128(_mm_setr_epi32(static_cast<int>(w >> 11), static_cast<int>(w >> 5), static_cast<int>(w), 1),
                    _mm_setr_epi32(31, 63, 31, 1));
  return _mm_mul_ps(_mm_cvtepi32_ps(fields), _mm_setr_ps(k1Over31, k1Over63, k1Over31, 1.0f));
}

// Decodes the 8-byte colour block into out (alpha included: 1, or 0 for the
// transparent code of three-colour blocks).
inline void decodeColorBlock(D3DCOLORVALUE* out, const uint8_t* p) {
  const uint16_t w0 = load16(p), w1 = load16(p + 2);
  const uint32_t codes = load32(p + 4);
  alignas(16) __m128 pal[4];
  pal[0] = expand565(w0);
  pal[1] = expand565(w1);
  const __m128 delta = _mm_sub_ps(pal[1], pal[0]);
  if (w0 > w1) {
    pal[2] = _mm_add_ps(pal[0], _mm_mul_ps(delta, _mm_set1_ps(kOneThird)));
    pal[3] = _mm_add_ps(pal[0], _mm_mul_ps(delta, _mm_set1_ps(kTwoThirds)));
  } else {
    pal[2] = _mm_add_ps(pal[0], _mm_mul_ps(delta, _mm_set1_ps(0.5f)));
    pal[3] = _mm_setzero_ps();
  }
  // Each texel's palette entry found by its byte offset, two codes at a time.
  float* f = &out[0].r;
  const char* base = reinterpret_cast<const char*>(pal);
  uint32_t c = codes;
  for (int i = 0; i < 16; i += 2, c >>= 4) {
    _mm_storeu_ps(f + 4 * i, _mm_load_ps(reinterpret_cast<const float*>(base + ((c << 4) & 0x30))));
    _mm_storeu_ps(f + 4 * i + 4, _mm_load_ps(reinterpret_cast<const float*>(base + ((c << 2) & 0x30))));
  }
}

// The eight alpha values of an interpolated-alpha block's two bytes.
inline void alphaRamp(uint8_t b0, uint8_t b1, float* v) {
  const float a0 = static_cast<float>(b0) * k1Over255;
  const float a1 = static_cast<float>(b1) * k1Over255;
  v[0] = a0;
  v[1] = a1;
  if (b0 > b1) {
    for (int k = 1; k <= 6; ++k) v[k + 1] = (static_cast<float>(7 - k) * a0 + static_cast<float>(k) * a1) / 7.0f;
  } else {
    for (int k = 1; k <= 4; ++k) v[k + 1] = (static_cast<float>(5 - k) * a0 + static_cast<float>(k) * a1) / 5.0f;
    v[6] = 0.0f;
    v[7] = 1.0f;
  }
}

// The endpoint bytes of an interpolated-alpha block fitted to X <= Y: the
// six-step ramp keeps X first, the eight-step one puts Y first. False when an
// eight-step block collapses to one value: it is then written whole.
inline bool storeAlphaEndpoints(uint8_t* p, bool six, float X, float Y) {
  const uint8_t x = static_cast<uint8_t>(quantize(X, 255.0f));
  const uint8_t y = static_cast<uint8_t>(quantize(Y, 255.0f));
  if (six) {
    p[0] = x;
    p[1] = y;
    return true;
  }
  if (x == y) {
    detail::StoreFlatAlpha(p, x);
    return false;
  }
  p[0] = y;
  p[1] = x;
  return true;
}

// Ramp weights (first endpoint, second endpoint) by ramp position.
struct RampWeights {
  float w0[8], w1[8];
};
constexpr RampWeights kColorRamp4{{1.0f, kTwoThirds, kOneThird, 0.0f}, {0.0f, kOneThird, kTwoThirds, 1.0f}};
constexpr RampWeights kColorRamp3{{1.0f, 0.5f, 0.0f}, {0.0f, 0.5f, 1.0f}};
constexpr RampWeights makeAlphaRamp(int steps) {
  RampWeights r{};
  for (int k = 0; k < steps; ++k) {
    r.w1[k] = static_cast<float>(k) / static_cast<float>(steps - 1);
    r.w0[k] = 1.0f - r.w1[k];
  }
  return r;
}
constexpr RampWeights kAlphaRamp6 = makeAlphaRamp(6);
constexpr RampWeights kAlphaRamp8 = makeAlphaRamp(8);

// Ramp position -> code.
constexpr uint32_t kColorOrder4[4] = {0, 2, 3, 1};
constexpr uint32_t kColorOrder3[3] = {0, 2, 1};
constexpr uint32_t kAlphaOrder8[8] = {0, 2, 3, 4, 5, 6, 7, 1};
constexpr uint32_t kAlphaOrder6[6] = {0, 2, 3, 4, 5, 1};

}  // namespace

// ---- Helpers ---------------------------------------------------------------

D3DCOLORVALUE Expand565(uint16_t w) {
  return {static_cast<float>(w >> 11) * k1Over31, static_cast<float>((w >> 5) & 63) * k1Over63,
          static_cast<float>(w & 31) * k1Over31, 1.0f};
}

uint16_t Pack565(const D3DCOLORVALUE& c) {
  const uint32_t r = static_cast<uint32_t>(quantize(clamp01(c.r), 31.0f));
  const uint32_t g = static_cast<uint32_t>(quantize(clamp01(c.g), 63.0f));
  const uint32_t b = static_cast<uint32_t>(quantize(clamp01(c.b), 31.0f));
  return static_cast<uint16_t>((r << 11) | (g << 5) | b);
}

void PremultiplyBlock(D3DCOLORVALUE* t) {
  for (int i = 0; i < 16; ++i) {
    t[i].r *= t[i].a;
    t[i].g *= t[i].a;
    t[i].b *= t[i].a;
  }
}

void UnpremultiplyBlock(D3DCOLORVALUE* t) {
  for (int i = 0; i < 16; ++i) {
    const float a = t[i].a;
    if (a <= 0.0f) {
      t[i].r = t[i].g = t[i].b = 0.0f;
    } else if (a < 1.0f) {
      float* ch[3] = {&t[i].r, &t[i].g, &t[i].b};
      for (float* c : ch) *c = *c < a ? *c / a : 1.0f;
    }
  }
}

// ---- Endpoint searches -------------------------------------------------------

namespace {

// Turns the box X..Y to the diagonal with the largest of the four sums
// (0: as it is; bit 1 swaps green, bit 0 swaps blue between the corners).
template <typename V>
void followDiagonal(const float sums[4], V& X, V& Y) {
  int winner = 0;
  for (int k = 1; k < 4; ++k)
    if (sums[k] > sums[winner]) winner = k;
  if (winner == 0) return;
  WeightedColor x = toWeighted(X), y = toWeighted(Y);
  if (winner & 2) std::swap(x.g, y.g);
  if (winner & 1) std::swap(x.b, y.b);
  X = load<V>(x);
  Y = load<V>(y);
}

template <typename V>
void optimizeColorEndpoints(const WeightedColor* points, unsigned steps, WeightedColor* outA, WeightedColor* outB) {
  V p[16];
  for (int i = 0; i < 16; ++i) p[i] = load<V>(points[i]);

  // Bounding box, clipped to the weighted unit cube.
  V X = weights<V>(), Y = V::zero();
  for (int i = 0; i < 16; ++i) {
    X = lower(p[i], X);
    Y = upper(p[i], Y);
  }
  const V diag = Y - X;
  const float len2 = dot(diag, diag);
  if (len2 < kSmallestNormal) {
    *outA = toWeighted(X);
    *outB = toWeighted(Y);
    return;
  }

  // Pick the box diagonal that best follows the points.
  const V mid = (X + Y) * 0.5f;
  const V dir = diag / len2;
  float sums[4] = {0.0f, 0.0f, 0.0f, 0.0f};
  for (int i = 0; i < 16; ++i) {
    const V q = (p[i] - mid) * dir;
    const float qr = q.r(), qg = q.g(), qb = q.b();
    const float s0 = qr + qg + qb, s1 = qr + qg - qb;
    const float s2 = qr - qg + qb, s3 = qr - qg - qb;
    sums[0] += s0 * s0;
    sums[1] += s1 * s1;
    sums[2] += s2 * s2;
    sums[3] += s3 * s3;
  }
  followDiagonal<V>(sums, X, Y);
  if (len2 < 1.0f / 4096.0f) {
    *outA = toWeighted(X);
    *outB = toWeighted(Y);
    return;
  }

  // Newton steps on the squared error of the ramp fit.
  const RampWeights& ramp = steps == 3 ? kColorRamp3 : kColorRamp4;
  const int last = static_cast<int>(steps) - 1;
  const float lastF = static_cast<float>(last);
  for (int iter = 0; iter < 8; ++iter) {
    V S[4];
    for (int k = 0; k <= last; ++k) S[k] = X * ramp.w0[k] + Y * ramp.w1[k];
    const V d = Y - X;
    const float l2 = dot(d, d);
    if (l2 < 1.0f / 4096.0f) break;
    const V dirK = d * (lastF / l2);
    V dX = V::zero(), dY = V::zero();
    float d2X = 0.0f, d2Y = 0.0f;
    for (int i = 0; i < 16; ++i) {
      const float t = dot(p[i] - X, dirK);
      int k;
      if (!(t > 0.0f)) k = 0;
      else if (t >= lastF) k = last;
      else k = truncate(t + 0.5f);
      const V diff = S[k] - p[i];
      const float cx = ramp.w0[k] * 0.125f, cy = ramp.w1[k] * 0.125f;
      d2X += cx * ramp.w0[k];
      dX = dX + diff * cx;
      d2Y += cy * ramp.w1[k];
      dY = dY + diff * cy;
    }
    if (d2X > 0.0f) X = X - dX / d2X;
    if (d2Y > 0.0f) Y = Y - dY / d2Y;
    constexpr float kEps = 1.0f / 65536.0f;
    if (allSquaresBelow(dX, kEps) && allSquaresBelow(dY, kEps)) break;
  }
  *outA = toWeighted(X);
  *outB = toWeighted(Y);
}

}  // namespace

void OptimizeColorEndpoints(const WeightedColor* points, unsigned steps, WeightedColor* a, WeightedColor* b) {
  optimizeColorEndpoints<SseV3>(points, steps, a, b);
}

void OptimizeAlphaEndpoints(const float* alphas, unsigned steps, float* outX, float* outY) {
  const bool six = steps == 6;
  float X = 1.0f, Y = 0.0f;
  if (!six) {
    for (int i = 0; i < 16; ++i) {
      if (alphas[i] < X) X = alphas[i];
      if (alphas[i] > Y) Y = alphas[i];
    }
  } else {
    for (int i = 0; i < 16; ++i) {
      if (alphas[i] > 0.0f && alphas[i] < X) X = alphas[i];
      if (alphas[i] < 1.0f && alphas[i] > Y) Y = alphas[i];
    }
    if (X == Y) Y = 1.0f;
  }

  const RampWeights& ramp = six ? kAlphaRamp6 : kAlphaRamp8;
  const int last = static_cast<int>(steps) - 1;
  const float lastF = static_cast<float>(last);
  for (int iter = 0; iter < 8; ++iter) {
    if (Y - X < 1.0f / 256.0f) break;
    const float scale = lastF / (Y - X);
    float S[8];
    for (int k = 0; k <= last; ++k) S[k] = X * ramp.w0[k] + Y * ramp.w1[k];
    float dX = 0.0f, dY = 0.0f, d2X = 0.0f, d2Y = 0.0f;
    for (int i = 0; i < 16; ++i) {
      const float a = alphas[i];
      const float t = (a - X) * scale;
      int k;
      if (!(t > 0.0f)) {
        if (six && a <= X * 0.5f) continue;  // served by the fixed 0 code
        k = 0;
      } else if (t >= lastF) {
        if (six && a >= (Y + 1.0f) * 0.5f) continue;  // served by the fixed 1 code
        k = last;
      } else {
        k = truncate(t + 0.5f);
      }
      const float diff = S[k] - a;
      dX += diff * ramp.w0[k];
      d2X += ramp.w0[k] * ramp.w0[k];
      dY += diff * ramp.w1[k];
      d2Y += ramp.w1[k] * ramp.w1[k];
    }
    if (d2X > 0.0f) X -= dX / d2X;
    if (d2Y > 0.0f) Y -= dY / d2Y;
    if (X > Y) {
      const float t = X;
      X = Y;
      Y = t;
    }
    if (dX * dX < 1.0f / 64.0f && dY * dY < 1.0f / 64.0f) break;
  }
  *outX = clamp01(X);
  *outY = clamp01(Y);
}

// ---- Colour block encoder ----------------------------------------------------

namespace {

// The fitted endpoints packed to 5:6:5 and ordered so that the decoder picks
// the mode used here (four steps: c0 > c1; three: c0 <= c1). False when a
// four-step block collapses to one colour: the block is then written whole.
template <typename V>
bool orderedEndpoints(const WeightedColor& A, const WeightedColor& B, unsigned steps, uint8_t* block, uint16_t& c0,
                      uint16_t& c1) {
  const WeightedColor ua = toWeighted(load<V>(A) * inverseWeights<V>());
  const WeightedColor ub = toWeighted(load<V>(B) * inverseWeights<V>());
  const uint16_t a = Pack565({ua.r, ua.g, ua.b, 1.0f});
  const uint16_t b = Pack565({ub.r, ub.g, ub.b, 1.0f});
  if (steps == 4 && a == b) {
    store16(block, a);
    store16(block + 2, b);
    store32(block + 4, 0);
    return false;
  }
  if (steps == 4) {
    c0 = a > b ? a : b;
    c1 = a > b ? b : a;
  } else {
    c0 = a > b ? b : a;
    c1 = a > b ? a : b;
  }
  return true;
}

template <typename V>
void encodeColorBlock(uint8_t* block, const D3DCOLORVALUE* in, bool alphaMode, bool dither) {
  unsigned steps = 4;
  if (alphaMode) {
    int transparent = 0;
    for (int i = 0; i < 16; ++i) transparent += in[i].a < 0.5f;
    if (transparent == 16) {
      store16(block, 0x0000);
      store16(block + 2, 0xFFFF);
      store32(block + 4, 0xFFFFFFFFu);
      return;
    }
    if (transparent > 0) steps = 3;
  }
  const V W = weights<V>();

  // First pass: points on the 5:6:5 grid, in weighted space.
  WeightedColor points[16];
  V err[16];
  for (V& e : err) e = V::zero();
  for (int i = 0; i < 16; ++i) {
    V c = loadRgb<V>(in[i]);
    if (dither) c = c + err[i];
    const V snapped = snap565(c);
    if (dither) diffuse(err, i, c - snapped);
    points[i] = toWeighted(snapped * W);
  }

  WeightedColor A, B;
  optimizeColorEndpoints<V>(points, steps, &A, &B);
  uint16_t c0, c1;
  if (!orderedEndpoints<V>(A, B, steps, block, c0, c1)) return;
  const V start = loadRgb<V>(Expand565(c0)) * W;
  const V end = loadRgb<V>(Expand565(c1)) * W;
  V ramp[4];
  ramp[0] = start;
  ramp[1] = end;
  const V span = end - start;
  if (steps == 4) {
    ramp[2] = start + span * kOneThird;
    ramp[3] = start + span * kTwoThirds;
  } else {
    ramp[2] = start + span * 0.5f;
    ramp[3] = V::zero();
  }
  const int last = static_cast<int>(steps) - 1;
  const float lastF = static_cast<float>(last);
  V d = V::zero();
  if (c0 != c1) d = span * (lastF / dot(span, span));
  const uint32_t* order = steps == 4 ? kColorOrder4 : kColorOrder3;

  // Second pass: the code of each texel.
  uint32_t codes = 0;
  for (V& e : err) e = V::zero();
  for (int i = 0; i < 16; ++i) {
    uint32_t code;
    if (steps == 3 && in[i].a < 0.5f) {
      code = 3;
    } else {
      V p = loadRgb<V>(in[i]) * W;
      if (dither) p = p + err[i];
      const float t = dot(p - start, d);
      if (!(t > 0.0f)) code = 0;
      else if (t >= lastF) code = 1;
      else code = order[truncate(t + 0.5f)];
      if (dither) diffuse(err, i, p - ramp[code]);
    }
    codes |= code << (2 * i);
  }
  store16(block, c0);
  store16(block + 2, c1);
  store32(block + 4, codes);
}

// ---- Fast path for blocks without dither ------------------------------------
// Without dither the texels of a block do not depend on one another until
// the sums of the fits, so the per-texel work runs four texels to a vector
// (one channel per vector, lanes are texels): the same single-precision
// operations as above, in the same order for each texel, with the choices of
// ramp position made by masks instead of branches. The sums stay serial in
// texel order, so every result keeps its bits. Chosen at SSE2 level and
// above; the general level keeps the code above.

namespace fast {

// Texels as three (or four) channel planes of 16 floats.
struct Planes {
  alignas(16) float r[16], g[16], b[16], a[16];
};

inline void toPlanes(const D3DCOLORVALUE* in, Planes& p) {
  for (int j = 0; j < 4; ++j) {
    __m128 c0 = _mm_loadu_ps(&in[4 * j].r), c1 = _mm_loadu_ps(&in[4 * j + 1].r);
    __m128 c2 = _mm_loadu_ps(&in[4 * j + 2].r), c3 = _mm_loadu_ps(&in[4 * j + 3].r);
    _MM_TRANSPOSE4_PS(c0, c1, c2, c3);
    _mm_store_ps(p.r + 4 * j, c0);
    _mm_store_ps(p.g + 4 * j, c1);
    _mm_store_ps(p.b + 4 * j, c2);
    _mm_store_ps(p.a + 4 * j, c3);
  }
}

// Ramp position of four texels from t: !(t > 0) -> 0, t >= last -> last,
// otherwise truncate(t + 0.5).
inline __m128i rampPosition(__m128 t, __m128 lastF, __m128i last) {
  const __m128i k = _mm_cvttps_epi32(_mm_add_ps(t, _mm_set1_ps(0.5f)));
  const __m128i positive = _mm_castps_si128(_mm_cmpgt_ps(t, _mm_setzero_ps()));
  const __m128i top = _mm_castps_si128(_mm_cmpge_ps(t, lastF));
  const __m128i inner = _mm_or_si128(_mm_and_si128(top, last), _mm_andnot_si128(top, k));
  return _mm_and_si128(positive, inner);
}

// optimizeColorEndpoints<SseV3> for points given as planes (px, py, pz),
// none of them NaN or -0 (the bounding box is then independent of the
// order in which it is gathered).
void optimizeColorEndpoints(const float* px, const float* py, const float* pz, unsigned steps, WeightedColor* outA,
                            WeightedColor* outB) {
  using V = SseV3;
  __m128 lo0 = _mm_set1_ps(kLuminanceWeights.r), lo1 = _mm_set1_ps(kLuminanceWeights.g),
         lo2 = _mm_set1_ps(kLuminanceWeights.b);
  __m128 hi0 = _mm_setzero_ps(), hi1 = _mm_setzero_ps(), hi2 = _mm_setzero_ps();
  for (int j = 0; j < 16; j += 4) {
    const __m128 r = _mm_load_ps(px + j), g = _mm_load_ps(py + j), b = _mm_load_ps(pz + j);
    lo0 = _mm_min_ps(r, lo0);
    lo1 = _mm_min_ps(g, lo1);
    lo2 = _mm_min_ps(b, lo2);
    hi0 = _mm_max_ps(r, hi0);
    hi1 = _mm_max_ps(g, hi1);
    hi2 = _mm_max_ps(b, hi2);
  }
  auto hmin = [](__m128 v) {
    v = _mm_min_ps(v, _mm_movehl_ps(v, v));
    return _mm_cvtss_f32(_mm_min_ss(v, _mm_shuffle_ps(v, v, 1)));
  };
  auto hmax = [](__m128 v) {
    v = _mm_max_ps(v, _mm_movehl_ps(v, v));
    return _mm_cvtss_f32(_mm_max_ss(v, _mm_shuffle_ps(v, v, 1)));
  };
  V X = V::set(hmin(lo0), hmin(lo1), hmin(lo2));
  V Y = V::set(hmax(hi0), hmax(hi1), hmax(hi2));
  const V diag = Y - X;
  const float len2 = dot(diag, diag);
  if (len2 < kSmallestNormal) {
    *outA = toWeighted(X);
    *outB = toWeighted(Y);
    return;
  }

  const V mid = (X + Y) * 0.5f;
  const V dir = diag / len2;
  {
    const __m128 mr = _mm_set1_ps(mid.r()), mg = _mm_set1_ps(mid.g()), mb = _mm_set1_ps(mid.b());
    const __m128 dr = _mm_set1_ps(dir.r()), dg = _mm_set1_ps(dir.g()), db = _mm_set1_ps(dir.b());
    __m128 sums = _mm_setzero_ps();
    for (int j = 0; j < 16; j += 4) {
      const __m128 qr = _mm_mul_ps(_mm_sub_ps(_mm_load_ps(px + j), mr), dr);
      const __m128 qg = _mm_mul_ps(_mm_sub_ps(_mm_load_ps(py + j), mg), dg);
      const __m128 qb = _mm_mul_ps(_mm_sub_ps(_mm_load_ps(pz + j), mb), db);
      const __m128 sum = _mm_add_ps(qr, qg), difference = _mm_sub_ps(qr, qg);
      __m128 s0 = _mm_add_ps(sum, qb), s1 = _mm_sub_ps(sum, qb);
      __m128 s2 = _mm_add_ps(difference, qb), s3 = _mm_sub_ps(difference, qb);
      s0 = _mm_mul_ps(s0, s0);
      s1 = _mm_mul_ps(s1, s1);
      s2 = _mm_mul_ps(s2, s2);
      s3 = _mm_mul_ps(s3, s3);
      _MM_TRANSPOSE4_PS(s0, s1, s2, s3);  // now one texel per vector
      sums = _mm_add_ps(sums, s0);
      sums = _mm_add_ps(sums, s1);
      sums = _mm_add_ps(sums, s2);
      sums = _mm_add_ps(sums, s3);
    }
    alignas(16) float s[4];
    _mm_store_ps(s, sums);
    followDiagonal<V>(s, X, Y);
  }
  if (len2 < 1.0f / 4096.0f) {
    *outA = toWeighted(X);
    *outB = toWeighted(Y);
    return;
  }

  V p[16];
  for (int i = 0; i < 16; ++i) p[i] = V::set(px[i], py[i], pz[i]);
  const RampWeights& ramp = steps == 3 ? kColorRamp3 : kColorRamp4;
  const int last = static_cast<int>(steps) - 1;
  const float lastF = static_cast<float>(last);
  float cx[4], cy[4], cxx[4], cyy[4];
  for (int k = 0; k <= last; ++k) {
    cx[k] = ramp.w0[k] * 0.125f;
    cy[k] = ramp.w1[k] * 0.125f;
    cxx[k] = cx[k] * ramp.w0[k];
    cyy[k] = cy[k] * ramp.w1[k];
  }
  const __m128 vLast = _mm_set1_ps(lastF);
  const __m128i iLast = _mm_set1_epi32(last);
  for (int iter = 0; iter < 8; ++iter) {
    V S[4];
    for (int k = 0; k <= last; ++k) S[k] = X * ramp.w0[k] + Y * ramp.w1[k];
    const V d = Y - X;
    const float l2 = dot(d, d);
    if (l2 < 1.0f / 4096.0f) break;
    const V dirK = d * (lastF / l2);
    const __m128 xr = _mm_set1_ps(X.r()), xg = _mm_set1_ps(X.g()), xb = _mm_set1_ps(X.b());
    const __m128 kr = _mm_set1_ps(dirK.r()), kg = _mm_set1_ps(dirK.g()), kb = _mm_set1_ps(dirK.b());
    alignas(16) int32_t ks[16];
    for (int j = 0; j < 16; j += 4) {
      const __m128 mr = _mm_mul_ps(_mm_sub_ps(_mm_load_ps(px + j), xr), kr);
      const __m128 mg = _mm_mul_ps(_mm_sub_ps(_mm_load_ps(py + j), xg), kg);
      const __m128 mb = _mm_mul_ps(_mm_sub_ps(_mm_load_ps(pz + j), xb), kb);
      const __m128 t = _mm_add_ps(_mm_add_ps(mr, mg), mb);
      _mm_store_si128(reinterpret_cast<__m128i*>(ks + j), rampPosition(t, vLast, iLast));
    }
    V dX = V::zero(), dY = V::zero();
    float d2X = 0.0f, d2Y = 0.0f;
    for (int i = 0; i < 16; ++i) {
      const int k = ks[i];
      const V diff = S[k] - p[i];
      d2X += cxx[k];
      dX = dX + diff * cx[k];
      d2Y += cyy[k];
      dY = dY + diff * cy[k];
    }
    if (d2X > 0.0f) X = X - dX / d2X;
    if (d2Y > 0.0f) Y = Y - dY / d2Y;
    constexpr float kEps = 1.0f / 65536.0f;
    if (allSquaresBelow(dX, kEps) && allSquaresBelow(dY, kEps)) break;
  }
  *outA = toWeighted(X);
  *outB = toWeighted(Y);
}

// encodeColorBlock<SseV3>(block, in, alphaMode, false) on planes.
void encodeColorBlock(uint8_t* block, const Planes& in, bool alphaMode) {
  using V = SseV3;
  unsigned steps = 4;
  int transparentMask = 0;
  if (alphaMode) {
    const __m128 half = _mm_set1_ps(0.5f);
    for (int j = 0; j < 16; j += 4) transparentMask |= _mm_movemask_ps(_mm_cmplt_ps(_mm_load_ps(in.a + j), half)) << j;
    if (transparentMask == 0xFFFF) {
      store16(block, 0x0000);
      store16(block + 2, 0xFFFF);
      store32(block + 4, 0xFFFFFFFFu);
      return;
    }
    if (transparentMask != 0) steps = 3;
  }

  // First pass: points on the 5:6:5 grid, in weighted space.
  alignas(16) float px[16], py[16], pz[16];
  {
    const __m128 half = _mm_set1_ps(0.5f);
    const __m128 s31 = _mm_set1_ps(31.0f), s63 = _mm_set1_ps(63.0f);
    const __m128 k31 = _mm_set1_ps(k1Over31), k63 = _mm_set1_ps(k1Over63);
    const __m128 wr = _mm_set1_ps(kLuminanceWeights.r), wg = _mm_set1_ps(kLuminanceWeights.g),
                 wb = _mm_set1_ps(kLuminanceWeights.b);
    for (int j = 0; j < 16; j += 4) {
      auto snap = [&](const float* c, __m128 scale, __m128 step, __m128 w) {
        const __m128i q = _mm_cvttps_epi32(_mm_add_ps(_mm_mul_ps(_mm_load_ps(c + j), scale), half));
        return _mm_mul_ps(_mm_mul_ps(_mm_cvtepi32_ps(q), step), w);
      };
      _mm_store_ps(px + j, snap(in.r, s31, k31, wr));
      _mm_store_ps(py + j, snap(in.g, s63, k63, wg));
      _mm_store_ps(pz + j, snap(in.b, s31, k31, wb));
    }
  }

  WeightedColor A, B;
  optimizeColorEndpoints(px, py, pz, steps, &A, &B);
  uint16_t c0, c1;
  if (!orderedEndpoints<V>(A, B, steps, block, c0, c1)) return;
  const V W = weights<V>();
  const V start = loadRgb<V>(Expand565(c0)) * W;
  const V end = loadRgb<V>(Expand565(c1)) * W;
  const V span = end - start;
  const int last = static_cast<int>(steps) - 1;
  const float lastF = static_cast<float>(last);
  V d = V::zero();
  if (c0 != c1) d = span * (lastF / dot(span, span));
  const uint32_t* order = steps == 4 ? kColorOrder4 : kColorOrder3;

  // Second pass: the code of each texel.
  const __m128 wr = _mm_set1_ps(W.r()), wg = _mm_set1_ps(W.g()), wb = _mm_set1_ps(W.b());
  const __m128 sr = _mm_set1_ps(start.r()), sg = _mm_set1_ps(start.g()), sb = _mm_set1_ps(start.b());
  const __m128 dr = _mm_set1_ps(d.r()), dg = _mm_set1_ps(d.g()), db = _mm_set1_ps(d.b());
  const __m128 vLast = _mm_set1_ps(lastF);
  const __m128i iLast = _mm_set1_epi32(last);
  alignas(16) int32_t ks[16];
  for (int j = 0; j < 16; j += 4) {
    const __m128 mr = _mm_mul_ps(_mm_sub_ps(_mm_mul_ps(_mm_load_ps(in.r + j), wr), sr), dr);
    const __m128 mg = _mm_mul_ps(_mm_sub_ps(_mm_mul_ps(_mm_load_ps(in.g + j), wg), sg), dg);
    const __m128 mb = _mm_mul_ps(_mm_sub_ps(_mm_mul_ps(_mm_load_ps(in.b + j), wb), sb), db);
    const __m128 t = _mm_add_ps(_mm_add_ps(mr, mg), mb);
    _mm_store_si128(reinterpret_cast<__m128i*>(ks + j), rampPosition(t, vLast, iLast));
  }
  uint32_t codes = 0;
  for (int i = 0; i < 16; ++i) {
    const uint32_t code = steps == 3 && (transparentMask >> i & 1) ? 3 : order[ks[i]];
    codes |= code << (2 * i);
  }
  store16(block, c0);
  store16(block + 2, c1);
  store32(block + 4, codes);
}

// OptimizeAlphaEndpoints for alphas that are neither NaN nor -0.
void optimizeAlphaEndpoints(const float* alphas, unsigned steps, float* outX, float* outY) {
  const bool six = steps == 6;
  const __m128 one = _mm_set1_ps(1.0f), zero = _mm_setzero_ps();
  __m128 lo = one, hi = zero;
  for (int j = 0; j < 16; j += 4) {
    const __m128 a = _mm_load_ps(alphas + j);
    if (!six) {
      lo = _mm_min_ps(a, lo);
      hi = _mm_max_ps(a, hi);
    } else {
      // Only alphas above 0 lower X, only alphas below 1 raise Y.
      const __m128 above = _mm_cmpgt_ps(a, zero), below = _mm_cmplt_ps(a, one);
      lo = _mm_min_ps(_mm_or_ps(_mm_and_ps(above, a), _mm_andnot_ps(above, one)), lo);
      hi = _mm_max_ps(_mm_and_ps(below, a), hi);
    }
  }
  lo = _mm_min_ps(lo, _mm_movehl_ps(lo, lo));
  hi = _mm_max_ps(hi, _mm_movehl_ps(hi, hi));
  float X = _mm_cvtss_f32(_mm_min_ss(lo, _mm_shuffle_ps(lo, lo, 1)));
  float Y = _mm_cvtss_f32(_mm_max_ss(hi, _mm_shuffle_ps(hi, hi, 1)));
  if (six && X == Y) Y = 1.0f;

  const int last = static_cast<int>(steps) - 1;
  const float lastF = static_cast<float>(last);
  const __m128 vLast = _mm_set1_ps(lastF);
  const __m128i iLast = _mm_set1_epi32(last);
  for (int iter = 0; iter < 8; ++iter) {
    if (Y - X < 1.0f / 256.0f) break;
    const float scale = lastF / (Y - X);
    const __m128 vX = _mm_set1_ps(X), vY = _mm_set1_ps(Y), vScale = _mm_set1_ps(scale);
    const __m128 lowCut = _mm_set1_ps(X * 0.5f), highCut = _mm_set1_ps((Y + 1.0f) * 0.5f);
    alignas(16) float e0[16], q0[16], e1[16], q1[16];
    int skip = 0;
    for (int j = 0; j < 16; j += 4) {
      const __m128 a = _mm_load_ps(alphas + j);
      const __m128 t = _mm_mul_ps(_mm_sub_ps(a, vX), vScale);
      const __m128i k = rampPosition(t, vLast, iLast);
      if (six) {
        const __m128 low = _mm_andnot_ps(_mm_cmpgt_ps(t, zero), _mm_cmple_ps(a, lowCut));
        const __m128 high =
            _mm_and_ps(_mm_cmpgt_ps(t, zero), _mm_and_ps(_mm_cmpge_ps(t, vLast), _mm_cmpge_ps(a, highCut)));
        skip |= _mm_movemask_ps(_mm_or_ps(low, high)) << j;
      }
      // The ramp weights of position k, as the tables compute them.
      const __m128 w1 = _mm_div_ps(_mm_cvtepi32_ps(k), vLast);
      const __m128 w0 = _mm_sub_ps(one, w1);
      const __m128 s = _mm_add_ps(_mm_mul_ps(vX, w0), _mm_mul_ps(vY, w1));
      const __m128 diff = _mm_sub_ps(s, a);
      _mm_store_ps(e0 + j, _mm_mul_ps(diff, w0));
      _mm_store_ps(q0 + j, _mm_mul_ps(w0, w0));
      _mm_store_ps(e1 + j, _mm_mul_ps(diff, w1));
      _mm_store_ps(q1 + j, _mm_mul_ps(w1, w1));
    }
    float dX = 0.0f, dY = 0.0f, d2X = 0.0f, d2Y = 0.0f;
    for (int i = 0; i < 16; ++i) {
      if (skip >> i & 1) continue;
      dX += e0[i];
      d2X += q0[i];
      dY += e1[i];
      d2Y += q1[i];
    }
    if (d2X > 0.0f) X -= dX / d2X;
    if (d2Y > 0.0f) Y -= dY / d2Y;
    if (X > Y) {
      const float t = X;
      X = Y;
      Y = t;
    }
    if (dX * dX < 1.0f / 64.0f && dY * dY < 1.0f / 64.0f) break;
  }
  *outX = clamp01(X);
  *outY = clamp01(Y);
}

// The alpha half (bytes 0..7) of EncodeDxt5Block(block, in, false), from the
// 16 alphas of the block (16-byte aligned).
void encodeDxt5Alpha(uint8_t* p, const float* alphas) {
  alignas(16) float q[16];
  __m128 lo4 = _mm_set_ss(alphas[0]), hi4 = lo4;
  {
    const __m128 s255 = _mm_set1_ps(255.0f), k255 = _mm_set1_ps(k1Over255), half = _mm_set1_ps(0.5f);
    for (int j = 0; j < 16; j += 4) {
      const __m128i n = _mm_cvttps_epi32(_mm_add_ps(_mm_mul_ps(_mm_load_ps(alphas + j), s255), half));
      _mm_store_ps(q + j, _mm_mul_ps(_mm_cvtepi32_ps(n), k255));
    }
    // The running minimum and maximum start at in[0].a (a NaN there stays);
    // the quantised alphas are never NaN, so their order does not matter.
    __m128 qmin = _mm_load_ps(q), qmax = qmin;
    for (int j = 4; j < 16; j += 4) {
      qmin = _mm_min_ps(_mm_load_ps(q + j), qmin);
      qmax = _mm_max_ps(_mm_load_ps(q + j), qmax);
    }
    qmin = _mm_min_ps(qmin, _mm_movehl_ps(qmin, qmin));
    qmin = _mm_min_ss(qmin, _mm_shuffle_ps(qmin, qmin, 1));
    qmax = _mm_max_ps(qmax, _mm_movehl_ps(qmax, qmax));
    qmax = _mm_max_ss(qmax, _mm_shuffle_ps(qmax, qmax, 1));
    lo4 = _mm_min_ss(qmin, lo4);
    hi4 = _mm_max_ss(qmax, hi4);
  }
  const float lo = _mm_cvtss_f32(lo4), hi = _mm_cvtss_f32(hi4);

  if (lo == 1.0f) {
    detail::StoreFlatAlpha(p, 255);
    return;
  }
  const bool six = lo == 0.0f || hi == 1.0f;
  const unsigned steps = six ? 6 : 8;
  float X, Y;
  optimizeAlphaEndpoints(q, steps, &X, &Y);
  if (!storeAlphaEndpoints(p, six, X, Y)) return;
  float v[8];
  alphaRamp(p[0], p[1], v);
  const int last = static_cast<int>(steps) - 1;
  const float lastF = static_cast<float>(last);
  const float scale = v[1] != v[0] ? lastF / (v[1] - v[0]) : 0.0f;
  const uint32_t* order = six ? kAlphaOrder6 : kAlphaOrder8;
  const __m128 v0 = _mm_set1_ps(v[0]), vScale = _mm_set1_ps(scale), vLast = _mm_set1_ps(lastF);
  const __m128 lowCut = _mm_set1_ps(v[0] * 0.5f), highCut = _mm_set1_ps((v[1] + 1.0f) * 0.5f);
  const __m128i iLast = _mm_set1_epi32(last);
  alignas(16) int32_t ks[16];
  int low = 0, high = 0;
  for (int j = 0; j < 16; j += 4) {
    const __m128 a = _mm_load_ps(alphas + j);
    const __m128 t = _mm_mul_ps(_mm_sub_ps(a, v0), vScale);
    _mm_store_si128(reinterpret_cast<__m128i*>(ks + j), rampPosition(t, vLast, iLast));
    const __m128 positive = _mm_cmpgt_ps(t, _mm_setzero_ps());
    low |= _mm_movemask_ps(_mm_andnot_ps(positive, _mm_cmple_ps(a, lowCut))) << j;
    high |= _mm_movemask_ps(_mm_and_ps(positive, _mm_and_ps(_mm_cmpge_ps(t, vLast), _mm_cmpge_ps(a, highCut)))) << j;
  }
  if (!six) low = high = 0;
  uint32_t codes[2] = {0, 0};
  for (int i = 0; i < 16; ++i) {
    const uint32_t code = (low >> i & 1) ? 6 : (high >> i & 1) ? 7 : order[ks[i]];
    codes[i >> 3] |= code << (3 * (i & 7));
  }
  detail::StoreAlphaCodes(p, codes[0], codes[1]);
}

// EncodeDxt5Block(block, in, false).
void encodeDxt5Block(uint8_t* p, const D3DCOLORVALUE* in) {
  Planes planes;
  toPlanes(in, planes);
  encodeColorBlock(p + 8, planes, false);
  encodeDxt5Alpha(p, planes.a);
}

}  // namespace fast

inline bool useFastPath() { return platform::simdLevel() >= platform::SimdLevel::kSse2; }
}  // namespace

void EncodeColorBlock(uint8_t* block, const D3DCOLORVALUE* in, bool alphaMode, bool dither) {
  if (!dither && useFastPath()) {
    fast::Planes planes;
    fast::toPlanes(in, planes);
    fast::encodeColorBlock(block, planes, alphaMode);
    return;
  }
  encodeColorBlock<SseV3>(block, in, alphaMode, dither);
}

namespace detail {
void EncodeColorBlockScalar(uint8_t* block, const D3DCOLORVALUE* in, bool alphaMode, bool dither) {
  encodeColorBlock<ScalarV3>(block, in, alphaMode, dither);
}
void OptimizeColorEndpointsScalar(const WeightedColor* points, unsigned steps, WeightedColor* a, WeightedColor* b) {
  optimizeColorEndpoints<ScalarV3>(points, steps, a, b);
}
}  // namespace detail

// ---- Decoders ----------------------------------------------------------------

HRESULT DecodeDxt1Block(D3DCOLORVALUE* out, const void* block) {
  decodeColorBlock(out, static_cast<const uint8_t*>(block));
  return S_OK;
}

HRESULT DecodeDxt3Block(D3DCOLORVALUE* out, const void* block) {
  const uint8_t* p = static_cast<const uint8_t*>(block);
  decodeColorBlock(out, p + 8);
  for (int i = 0; i < 16; ++i) {
    const unsigned n = (p[i >> 1] >> (4 * (i & 1))) & 15;
    out[i].a = static_cast<float>(n) * k1Over15;
  }
  return S_OK;
}

HRESULT DecodeDxt5Block(D3DCOLORVALUE* out, const void* block) {
  const uint8_t* p = static_cast<const uint8_t*>(block);
  decodeColorBlock(out, p + 8);
  float v[8];
  alphaRamp(p[0], p[1], v);
  const uint32_t lo = p[2] | (p[3] << 8) | (p[4] << 16);
  const uint32_t hi = p[5] | (p[6] << 8) | (p[7] << 16);
  for (int i = 0; i < 8; ++i) out[i].a = v[(lo >> (3 * i)) & 7];
  for (int i = 0; i < 8; ++i) out[8 + i].a = v[(hi >> (3 * i)) & 7];
  return S_OK;
}

HRESULT DecodeDxt2Block(D3DCOLORVALUE* out, const void* block) {
  DecodeDxt3Block(out, block);
  UnpremultiplyBlock(out);
  return S_OK;
}

HRESULT DecodeDxt4Block(D3DCOLORVALUE* out, const void* block) {
  DecodeDxt5Block(out, block);
  UnpremultiplyBlock(out);
  return S_OK;
}

// ---- Encoders ----------------------------------------------------------------

HRESULT EncodeDxt1Block(void* block, const D3DCOLORVALUE* in, bool dither) {
  uint8_t* p = static_cast<uint8_t*>(block);
  if (!dither) {
    EncodeColorBlock(p, in, true, false);
    return S_OK;
  }
  // Dither the one-bit alpha first, then the colours.
  D3DCOLORVALUE copy[16];
  float err[16] = {};
  for (int i = 0; i < 16; ++i) {
    copy[i] = in[i];
    const float v = in[i].a + err[i];
    const float q = static_cast<float>(quantize(v, 1.0f));
    copy[i].a = q;
    diffuse(err, i, v - q);
  }
  EncodeColorBlock(p, copy, true, true);
  return S_OK;
}

namespace {
// The explicit alpha half (bytes 0..7) of a DXT2/DXT3 block.
void encodeExplicitAlpha(uint8_t* p, const D3DCOLORVALUE* in, bool dither) {
  std::memset(p, 0, 8);
  float err[16] = {};
  for (int i = 0; i < 16; ++i) {
    // Clamped before quantising: a 4-bit field must not wrap (an alpha of
    // 1.04, or 1.0 plus a diffused error, would otherwise store 0).
    const float v = clamp01(dither ? in[i].a + err[i] : in[i].a);
    const int32_t q = quantize(v, 15.0f);
    p[i >> 1] |= static_cast<uint8_t>((q & 15) << (4 * (i & 1)));
    if (dither) diffuse(err, i, v - static_cast<float>(q) * k1Over15);
  }
}
}  // namespace

HRESULT EncodeDxt3Block(void* block, const D3DCOLORVALUE* in, bool dither) {
  uint8_t* p = static_cast<uint8_t*>(block);
  encodeExplicitAlpha(p, in, dither);
  EncodeColorBlock(p + 8, in, false, dither);
  return S_OK;
}

HRESULT EncodeDxt5Block(void* block, const D3DCOLORVALUE* in, bool dither) {
  uint8_t* p = static_cast<uint8_t*>(block);
  if (!dither && useFastPath()) {
    fast::encodeDxt5Block(p, in);
    return S_OK;
  }
  float q[16], err[16] = {};
  float lo = in[0].a, hi = in[0].a;
  for (int i = 0; i < 16; ++i) {
    const float v = dither ? in[i].a + err[i] : in[i].a;
    q[i] = static_cast<float>(quantize(v, 255.0f)) * k1Over255;
    if (q[i] < lo) lo = q[i];
    else if (q[i] > hi) hi = q[i];
    if (dither) diffuse(err, i, v - q[i]);
  }

  EncodeColorBlock(p + 8, in, false, dither);

  if (lo == 1.0f) {
    detail::StoreFlatAlpha(p, 255);
    return S_OK;
  }
  const bool six = lo == 0.0f || hi == 1.0f;
  const unsigned steps = six ? 6 : 8;
  float X, Y;
  OptimizeAlphaEndpoints(q, steps, &X, &Y);
  if (!storeAlphaEndpoints(p, six, X, Y)) return S_OK;
  float v[8];
  alphaRamp(p[0], p[1], v);
  const int last = static_cast<int>(steps) - 1;
  const float lastF = static_cast<float>(last);
  const float scale = v[1] != v[0] ? lastF / (v[1] - v[0]) : 0.0f;
  const uint32_t* order = six ? kAlphaOrder6 : kAlphaOrder8;
  uint32_t codes[2] = {0, 0};
  for (int i = 0; i < 16; ++i) err[i] = 0.0f;
  for (int i = 0; i < 16; ++i) {
    const float a = dither ? in[i].a + err[i] : in[i].a;
    const float t = (a - v[0]) * scale;
    uint32_t code;
    if (!(t > 0.0f)) code = six && a <= v[0] * 0.5f ? 6 : 0;
    else if (t >= lastF) code = six && a >= (v[1] + 1.0f) * 0.5f ? 7 : 1;
    else code = order[truncate(t + 0.5f)];
    if (dither) diffuse(err, i, a - v[code]);
    codes[i >> 3] |= code << (3 * (i & 7));
  }
  detail::StoreAlphaCodes(p, codes[0], codes[1]);
  return S_OK;
}

HRESULT EncodeDxt2Block(void* block, const D3DCOLORVALUE* in, bool dither) {
  D3DCOLORVALUE copy[16];
  std::memcpy(copy, in, sizeof(copy));
  PremultiplyBlock(copy);
  return EncodeDxt3Block(block, copy, dither);
}

HRESULT EncodeDxt4Block(void* block, const D3DCOLORVALUE* in, bool dither) {
  D3DCOLORVALUE copy[16];
  std::memcpy(copy, in, sizeof(copy));
  PremultiplyBlock(copy);
  return EncodeDxt5Block(block, copy, dither);
}

namespace {

// The spread of a block as an 8-bit key: the weighted squared lengths of
// its two corner-to-corner diagonals, by octave and sixteenth of an octave
// from 2^-16 up. Blocks of similar spread tend to need as many steps of the
// colour fit, and eight blocks in one vector cost as much as their slowest;
// any key gives the same bytes.
inline uint32_t spreadKey(const D3DCOLORVALUE* t) {
  const __m128 d0 = _mm_sub_ps(_mm_loadu_ps(&t[0].r), _mm_loadu_ps(&t[15].r));
  const __m128 d1 = _mm_sub_ps(_mm_loadu_ps(&t[3].r), _mm_loadu_ps(&t[12].r));
  const __m128 w2 =
      _mm_set_ps(0.0f, kLuminanceWeights.b * kLuminanceWeights.b, 1.0f, kLuminanceWeights.r * kLuminanceWeights.r);
  __m128 sq = _mm_mul_ps(_mm_add_ps(_mm_mul_ps(d0, d0), _mm_mul_ps(d1, d1)), w2);
  sq = _mm_add_ps(sq, _mm_movehl_ps(sq, sq));
  sq = _mm_add_ss(sq, _mm_shuffle_ps(sq, sq, 1));
  const int32_t key = (_mm_cvtsi128_si32(_mm_castps_si128(sq)) >> 19) - ((127 - 16) << 4);
  return key < 0 ? 0u : key > 255 ? 255u : static_cast<uint32_t>(key);  // NaN ends at 0 or 255
}

}  // namespace

bool EncodeDxtBlocks(D3DFORMAT format, void* out, const D3DCOLORVALUE* in, size_t count) {
  BlockFormatRoutines routines{};
  if (!FindBlockFormatRoutines(format, &routines)) return false;
  uint8_t* dst = static_cast<uint8_t*>(out);
  const size_t bytes = routines.bytesPerBlock;
  if (platform::simdLevel() < platform::SimdLevel::kAvx2) {
    for (size_t j = 0; j < count; ++j) routines.encode(dst + j * bytes, in + 16 * j, false);
    return true;
  }
  // Colour halves and interpolated-alpha halves eight at a time, the blocks
  // of each run of up to 256 taken in the order of their spread; explicit
  // alpha, and the colour blocks in three-colour mode, one block at a time.
  const bool dxt1 = format == D3DFMT_DXT1;
  const bool premultiplied = format == D3DFMT_DXT2 || format == D3DFMT_DXT4;
  const bool explicitAlpha = format == D3DFMT_DXT2 || format == D3DFMT_DXT3;
  const size_t colorOffset = dxt1 ? 0 : 8;
  constexpr size_t kRun = 256;
  for (size_t base = 0; base < count; base += kRun) {
    const size_t m = count - base < kRun ? count - base : kRun;
    // Counting sort by key.
    uint8_t keys[kRun];
    uint16_t starts[257] = {};
    uint8_t order[kRun];  // positions in the run
    for (size_t j = 0; j < m; ++j) {
      keys[j] = static_cast<uint8_t>(spreadKey(in + 16 * (base + j)));
      ++starts[keys[j] + 1];
    }
    for (int k = 0; k < 256; ++k) starts[k + 1] = static_cast<uint16_t>(starts[k + 1] + starts[k]);
    for (size_t j = 0; j < m; ++j) order[starts[keys[j]]++] = static_cast<uint8_t>(j);

    for (size_t first = 0; first < m; first += 8) {
      const size_t n = m - first < 8 ? m - first : 8;
      const D3DCOLORVALUE* blocks[8];
      uint8_t* colors[8];
      for (size_t j = 0; j < 8; ++j) {
        // Unused lanes repeat the last block and write nothing.
        const size_t b = base + order[first + (j < n ? j : n - 1)];
        blocks[j] = in + 16 * b;
        colors[j] = j < n ? dst + b * bytes + colorOffset : nullptr;
      }
      alignas(32) float alphas[16 * 8];
      const bool interpolatedAlpha = !dxt1 && !explicitAlpha;
      const unsigned left =
          detail::EncodeColorBlocksAvx2(blocks, colors, dxt1, premultiplied, interpolatedAlpha ? alphas : nullptr);
      if (interpolatedAlpha) {
        uint8_t* halves[8];
        for (size_t j = 0; j < 8; ++j) halves[j] = j < n ? colors[j] - colorOffset : nullptr;
        detail::EncodeDxt5AlphaBlocksAvx2(alphas, halves);
      }
      for (size_t j = 0; j < n; ++j) {
        uint8_t* p = colors[j] - colorOffset;
        if (dxt1) {
          if (left >> j & 1) EncodeColorBlock(p, blocks[j], true, false);
        } else if (explicitAlpha) {
          encodeExplicitAlpha(p, blocks[j], false);
        }
      }
    }
  }
  return true;
}

bool FindBlockFormatRoutines(D3DFORMAT format, BlockFormatRoutines* out) {
  switch (format) {
    case D3DFMT_DXT1: *out = {DecodeDxt1Block, EncodeDxt1Block, 8}; return true;
    case D3DFMT_DXT2: *out = {DecodeDxt2Block, EncodeDxt2Block, 16}; return true;
    case D3DFMT_DXT3: *out = {DecodeDxt3Block, EncodeDxt3Block, 16}; return true;
    case D3DFMT_DXT4: *out = {DecodeDxt4Block, EncodeDxt4Block, 16}; return true;
    case D3DFMT_DXT5: *out = {DecodeDxt5Block, EncodeDxt5Block, 16}; return true;
    default: return false;
  }
}

}  // namespace nerro::pixel
