#include "pixel/dxt_quality.h"

#include <emmintrin.h>
#include <immintrin.h>

#include <algorithm>
#include <atomic>
#include <exception>
#include <cmath>
#include <cstring>
#include <thread>
#include <vector>

#include "pixel/dxt_blocks.h"
#include "platform/platform.h"

namespace nerro::pixel {
namespace {

// ---- The decoder's palette, in 8-bit units ------------------------------------
// The library decodes a 5:6:5 endpoint as code / 31 (or / 63) in single
// precision, interpolates as c0 + (c1 - c0) * t with t = 1/3, 2/3 or 1/2,
// and an 8-bit format stores a value v as trunc(min(v * 255 + 0.5, 255)).
// These tables hold the results of exactly that arithmetic.

constexpr float kOneThird = 1.0f / 3.0f;
constexpr float kTwoThirds = 2.0f / 3.0f;

inline uint8_t to8(float v) {
  float t = v * 255.0f + 0.5f;
  t = t > 255.0f ? 255.0f : t;
  t = t >= 0.0f ? t : 0.0f;
  return static_cast<uint8_t>(static_cast<int32_t>(t));
}

template <int Levels>
struct ChannelTables {
  uint8_t expand[Levels];
  uint8_t third[Levels][Levels];      // [c0][c1]: c0 + (c1 - c0) / 3
  uint8_t twoThirds[Levels][Levels];  // c0 + (c1 - c0) * 2 / 3
  uint8_t half[Levels][Levels];       // c0 + (c1 - c0) / 2
  // For each 8-bit value, the endpoint pair whose 1/3 (four-colour mode)
  // or 1/2 (three-colour mode) entry comes nearest.
  uint8_t solid4[256][2];
  uint8_t solid3[256][2];

  void build() {
    const float step = 1.0f / static_cast<float>(Levels - 1);
    float f[Levels];
    for (int a = 0; a < Levels; ++a) {
      f[a] = static_cast<float>(a) * step;
      expand[a] = to8(f[a]);
    }
    for (int a = 0; a < Levels; ++a)
      for (int b = 0; b < Levels; ++b) {
        const float d = f[b] - f[a];
        third[a][b] = to8(f[a] + d * kOneThird);
        twoThirds[a][b] = to8(f[a] + d * kTwoThirds);
        half[a][b] = to8(f[a] + d * 0.5f);
      }
    for (int v = 0; v < 256; ++v) {
      int best4 = 1 << 30, best3 = 1 << 30;
      for (int a = 0; a < Levels; ++a)
        for (int b = 0; b < Levels; ++b) {
          // Ties go to the closest pair, then to the first found.
          const int spread = std::abs(a - b);
          const int e4 = std::abs(third[a][b] - v) * 1024 + spread;
          const int e3 = std::abs(half[a][b] - v) * 1024 + spread;
          if (e4 < best4) {
            best4 = e4;
            solid4[v][0] = static_cast<uint8_t>(a);
            solid4[v][1] = static_cast<uint8_t>(b);
          }
          if (e3 < best3) {
            best3 = e3;
            solid3[v][0] = static_cast<uint8_t>(a);
            solid3[v][1] = static_cast<uint8_t>(b);
          }
        }
    }
  }
};

struct Tables {
  ChannelTables<32> c5;
  ChannelTables<64> c6;
  uint16_t spread[256];  // bit k of the index -> bit 2k
  Tables() {
    c5.build();
    c6.build();
    for (int v = 0; v < 256; ++v) {
      uint16_t s = 0;
      for (int k = 0; k < 8; ++k) s = static_cast<uint16_t>(s | (((v >> k) & 1) << (2 * k)));
      spread[v] = s;
    }
  }
};

const Tables& tables() {
  static const Tables t;
  return t;
}

// ---- Block data -------------------------------------------------------------

// Integer channel weights of the error measure.
struct IntWeights {
  int32_t r, g, b;
  uint32_t rg() const { return static_cast<uint32_t>(r) | (static_cast<uint32_t>(g) << 16); }
};

// One block's texels in the forms the fit needs.
struct BlockTexels {
  // Packed for the scorer: red | green << 16, and blue, per texel.
  alignas(32) uint32_t rg[16];
  alignas(32) uint32_t b[16];
  // All ones for texels that count; 0 for transparent ones (DXT1).
  alignas(32) uint32_t counted[16];
  float r[16], g[16], bf[16];
  int transparent;  // number of transparent texels
};

// A scored palette: the decoder's 4 entries for the endpoint words w0, w1.
struct Palette {
  uint32_t rg[4];
  uint32_t b[4];
  bool three;  // w0 <= w1: three colours, entry 3 unusable for colour
};

struct Score {
  uint32_t error;
  uint32_t codes;
};

inline int red(uint16_t w) { return w >> 11; }
inline int green(uint16_t w) { return (w >> 5) & 63; }
inline int blue(uint16_t w) { return w & 31; }
inline uint16_t pack(int r, int g, int b) { return static_cast<uint16_t>((r << 11) | (g << 5) | b); }

Palette makePalette(uint16_t w0, uint16_t w1) {
  const Tables& t = tables();
  const int r0 = red(w0), g0 = green(w0), b0 = blue(w0);
  const int r1 = red(w1), g1 = green(w1), b1 = blue(w1);
  Palette p;
  p.three = !(w0 > w1);
  uint32_t r[4], g[4], b[4];
  r[0] = t.c5.expand[r0], g[0] = t.c6.expand[g0], b[0] = t.c5.expand[b0];
  r[1] = t.c5.expand[r1], g[1] = t.c6.expand[g1], b[1] = t.c5.expand[b1];
  if (!p.three) {
    r[2] = t.c5.third[r0][r1], g[2] = t.c6.third[g0][g1], b[2] = t.c5.third[b0][b1];
    r[3] = t.c5.twoThirds[r0][r1], g[3] = t.c6.twoThirds[g0][g1], b[3] = t.c5.twoThirds[b0][b1];
  } else {
    r[2] = t.c5.half[r0][r1], g[2] = t.c6.half[g0][g1], b[2] = t.c5.half[b0][b1];
    r[3] = g[3] = b[3] = 0;
  }
  for (int k = 0; k < 4; ++k) {
    p.rg[k] = r[k] | (g[k] << 16);
    p.b[k] = b[k];
  }
  return p;
}

// ---- Scorers: each texel takes its nearest usable entry -----------------------
// Ties go to the lowest code. Texels that do not count take code 3 and add
// nothing. All paths compute the same integers.

Score scoreScalar(const BlockTexels& t, const Palette& p, const IntWeights& w) {
  const int entries = p.three ? 3 : 4;
  uint32_t total = 0, codes = 0;
  for (int i = 0; i < 16; ++i) {
    const int r = static_cast<int>(t.rg[i] & 0xFFFF), g = static_cast<int>(t.rg[i] >> 16);
    const int b = static_cast<int>(t.b[i]);
    int32_t best = INT32_MAX;
    uint32_t code = 0;
    for (int k = 0; k < entries; ++k) {
      const int dr = r - static_cast<int>(p.rg[k] & 0xFFFF), dg = g - static_cast<int>(p.rg[k] >> 16);
      const int db = b - static_cast<int>(p.b[k]);
      const int32_t e = w.r * dr * dr + w.g * dg * dg + w.b * db * db;
      if (e < best) {
        best = e;
        code = static_cast<uint32_t>(k);
      }
    }
    if (!t.counted[i]) {
      best = 0;
      code = 3;
    }
    total += static_cast<uint32_t>(best);
    codes |= code << (2 * i);
  }
  return {total, codes};
}

inline uint32_t interleaveCodes(unsigned lowBits, unsigned highBits) {
  const Tables& t = tables();
  const uint32_t lo = t.spread[lowBits & 255] | (static_cast<uint32_t>(t.spread[lowBits >> 8]) << 16);
  const uint32_t hi = t.spread[highBits & 255] | (static_cast<uint32_t>(t.spread[highBits >> 8]) << 16);
  return lo | (hi << 1);
}

Score scoreSse2(const BlockTexels& t, const Palette& p, const IntWeights& w) {
  const __m128i wrg = _mm_set1_epi32(static_cast<int>(w.rg())), wb = _mm_set1_epi32(w.b);
  const int entries = p.three ? 3 : 4;
  __m128i prg[4], pb[4];
  for (int k = 0; k < 4; ++k) {
    prg[k] = _mm_set1_epi32(static_cast<int>(p.rg[k]));
    pb[k] = _mm_set1_epi32(static_cast<int>(p.b[k]));
  }
  __m128i sum = _mm_setzero_si128();
  unsigned lowBits = 0, highBits = 0;
  for (int q = 0; q < 4; ++q) {
    const __m128i rg = _mm_load_si128(reinterpret_cast<const __m128i*>(t.rg + 4 * q));
    const __m128i b = _mm_load_si128(reinterpret_cast<const __m128i*>(t.b + 4 * q));
    __m128i best = _mm_set1_epi32(INT32_MAX), code = _mm_setzero_si128();
    for (int k = 0; k < entries; ++k) {
      const __m128i d = _mm_sub_epi16(rg, prg[k]);
      const __m128i db = _mm_sub_epi16(b, pb[k]);
      const __m128i e = _mm_add_epi32(_mm_madd_epi16(d, _mm_mullo_epi16(d, wrg)),
                                      _mm_madd_epi16(db, _mm_mullo_epi16(db, wb)));
      const __m128i less = _mm_cmplt_epi32(e, best);
      best = _mm_or_si128(_mm_and_si128(less, e), _mm_andnot_si128(less, best));
      code = _mm_or_si128(_mm_and_si128(less, _mm_set1_epi32(k)), _mm_andnot_si128(less, code));
    }
    const __m128i counted = _mm_load_si128(reinterpret_cast<const __m128i*>(t.counted + 4 * q));
    best = _mm_and_si128(best, counted);
    code = _mm_or_si128(_mm_and_si128(counted, code), _mm_andnot_si128(counted, _mm_set1_epi32(3)));
    sum = _mm_add_epi32(sum, best);
    lowBits |= static_cast<unsigned>(_mm_movemask_ps(_mm_castsi128_ps(_mm_slli_epi32(code, 31)))) << (4 * q);
    highBits |= static_cast<unsigned>(_mm_movemask_ps(_mm_castsi128_ps(_mm_slli_epi32(code, 30)))) << (4 * q);
  }
  sum = _mm_add_epi32(sum, _mm_shuffle_epi32(sum, _MM_SHUFFLE(1, 0, 3, 2)));
  sum = _mm_add_epi32(sum, _mm_shuffle_epi32(sum, _MM_SHUFFLE(2, 3, 0, 1)));
  return {static_cast<uint32_t>(_mm_cvtsi128_si32(sum)), interleaveCodes(lowBits, highBits)};
}

__attribute__((target("avx2"))) Score scoreAvx2(const BlockTexels& t, const Palette& p, const IntWeights& w) {
  const __m256i wrg = _mm256_set1_epi32(static_cast<int>(w.rg())), wb = _mm256_set1_epi32(w.b);
  const int entries = p.three ? 3 : 4;
  __m256i sum = _mm256_setzero_si256();
  unsigned lowBits = 0, highBits = 0;
  for (int h = 0; h < 2; ++h) {
    const __m256i rg = _mm256_load_si256(reinterpret_cast<const __m256i*>(t.rg + 8 * h));
    const __m256i b = _mm256_load_si256(reinterpret_cast<const __m256i*>(t.b + 8 * h));
    __m256i best = _mm256_set1_epi32(INT32_MAX), code = _mm256_setzero_si256();
    for (int k = 0; k < entries; ++k) {
      const __m256i d = _mm256_sub_epi16(rg, _mm256_set1_epi32(static_cast<int>(p.rg[k])));
      const __m256i db = _mm256_sub_epi16(b, _mm256_set1_epi32(static_cast<int>(p.b[k])));
      const __m256i e = _mm256_add_epi32(_mm256_madd_epi16(d, _mm256_mullo_epi16(d, wrg)),
                                         _mm256_madd_epi16(db, _mm256_mullo_epi16(db, wb)));
      const __m256i less = _mm256_cmpgt_epi32(best, e);
      best = _mm256_blendv_epi8(best, e, less);
      code = _mm256_blendv_epi8(code, _mm256_set1_epi32(k), less);
    }
    const __m256i counted = _mm256_load_si256(reinterpret_cast<const __m256i*>(t.counted + 8 * h));
    best = _mm256_and_si256(best, counted);
    code = _mm256_blendv_epi8(_mm256_set1_epi32(3), code, counted);
    sum = _mm256_add_epi32(sum, best);
    lowBits |= static_cast<unsigned>(_mm256_movemask_ps(_mm256_castsi256_ps(_mm256_slli_epi32(code, 31)))) << (8 * h);
    highBits |= static_cast<unsigned>(_mm256_movemask_ps(_mm256_castsi256_ps(_mm256_slli_epi32(code, 30)))) << (8 * h);
  }
  __m128i s = _mm_add_epi32(_mm256_castsi256_si128(sum), _mm256_extracti128_si256(sum, 1));
  s = _mm_add_epi32(s, _mm_shuffle_epi32(s, _MM_SHUFFLE(1, 0, 3, 2)));
  s = _mm_add_epi32(s, _mm_shuffle_epi32(s, _MM_SHUFFLE(2, 3, 0, 1)));
  return {static_cast<uint32_t>(_mm_cvtsi128_si32(s)), interleaveCodes(lowBits, highBits)};
}

using ScoreFn = Score (*)(const BlockTexels&, const Palette&, const IntWeights&);

// ---- The fit of one colour block -----------------------------------------------

// Which endpoint orders a block may use.
enum class Modes { kFourOnly, kThreeOnly, kBoth };

struct Candidate {
  uint16_t w0 = 0, w1 = 0;
  Score score{UINT32_MAX, 0};
};

class ColorFit {
 public:
  ColorFit(const BlockTexels& t, const IntWeights& w, ScoreFn score) : t_(t), w_(w), score_(score) {}

  // Orders a pair of words for the mode wanted and scores it; keeps it when
  // it beats the best so far. Returns its score.
  Candidate tryPair(uint16_t a, uint16_t b, bool three) {
    Candidate c;
    if (three) {
      c.w0 = a < b ? a : b;
      c.w1 = a < b ? b : a;
    } else {
      c.w0 = a > b ? a : b;
      c.w1 = a > b ? b : a;
    }
    c.score = score_(t_, makePalette(c.w0, c.w1), w_);
    if (c.score.error < best_.score.error) best_ = c;
    return c;
  }

  const Candidate& best() const { return best_; }

  // Float endpoints (0..255 per channel) -> nearest words.
  static uint16_t quantize(const float* e) {
    auto q = [](float v, int levels) {
      const float x = v * static_cast<float>(levels - 1) / 255.0f + 0.5f;
      const int n = x > 0.0f ? static_cast<int>(x) : 0;
      return n < levels - 1 ? n : levels - 1;
    };
    return pack(q(e[0], 32), q(e[1], 64), q(e[2], 32));
  }

  // Least-squares endpoints for the codes of c, each channel rounded to the
  // pair of grid points (of the four around the solution) that fits the
  // codes best. False when the codes do not define a line.
  bool leastSquares(const Candidate& c, uint16_t* outA, uint16_t* outB) const {
    const bool three = !(c.w0 > c.w1);
    float aa = 0, ab = 0, bb = 0, ax[3] = {0, 0, 0}, bx[3] = {0, 0, 0};
    const float* ch[3] = {t_.r, t_.g, t_.bf};
    for (int i = 0; i < 16; ++i) {
      if (!t_.counted[i]) continue;
      const uint32_t code = (c.score.codes >> (2 * i)) & 3;
      float alpha;
      switch (code) {
        case 0: alpha = 1.0f; break;
        case 1: alpha = 0.0f; break;
        case 2: alpha = three ? 0.5f : kTwoThirds; break;
        default: alpha = kOneThird; break;
      }
      const float beta = 1.0f - alpha;
      aa += alpha * alpha;
      ab += alpha * beta;
      bb += beta * beta;
      for (int k = 0; k < 3; ++k) {
        ax[k] += alpha * ch[k][i];
        bx[k] += beta * ch[k][i];
      }
    }
    const float det = aa * bb - ab * ab;
    if (!(det > 1e-3f)) return false;
    const float inv = 1.0f / det;
    int ca[3], cb[3];
    for (int k = 0; k < 3; ++k) {
      const float ea = (ax[k] * bb - bx[k] * ab) * inv;
      const float eb = (bx[k] * aa - ax[k] * ab) * inv;
      const int levels = k == 1 ? 64 : 32;
      bestRounding(k, levels, ea, eb, c.score.codes, three, &ca[k], &cb[k]);
    }
    *outA = pack(ca[0], ca[1], ca[2]);
    *outB = pack(cb[0], cb[1], cb[2]);
    return true;
  }

  // The fit: seeds on the principal axis, least squares, local search.
  void run(Modes modes) {
    float mean[3], axis[3];
    if (!principalAxis(mean, axis)) {
      solid(mean, modes);
      return;
    }
    // Extremes of the texels along the axis.
    float lo = 1e30f, hi = -1e30f;
    const float* ch[3] = {t_.r, t_.g, t_.bf};
    for (int i = 0; i < 16; ++i) {
      if (!t_.counted[i]) continue;
      const float s = (ch[0][i] - mean[0]) * axis[0] + (ch[1][i] - mean[1]) * axis[1] +
                      (ch[2][i] - mean[2]) * axis[2];
      lo = s < lo ? s : lo;
      hi = s > hi ? s : hi;
    }
    float e0[3], e1[3];
    for (int k = 0; k < 3; ++k) {
      e0[k] = std::clamp(mean[k] + axis[k] * hi, 0.0f, 255.0f);
      e1[k] = std::clamp(mean[k] + axis[k] * lo, 0.0f, 255.0f);
    }
    const uint16_t q0 = quantize(e0), q1 = quantize(e1);
    if (modes != Modes::kThreeOnly) refineLeastSquares(tryPair(q0, q1, false));
    if (modes != Modes::kFourOnly) refineLeastSquares(tryPair(q0, q1, true));
    localSearch(modes);
  }

 private:
  // Mean and unit principal axis of the counted texels; false when they
  // are all one colour.
  bool principalAxis(float* mean, float* axis) const {
    const float* ch[3] = {t_.r, t_.g, t_.bf};
    float n = 0;
    mean[0] = mean[1] = mean[2] = 0;
    for (int i = 0; i < 16; ++i) {
      if (!t_.counted[i]) continue;
      n += 1.0f;
      for (int k = 0; k < 3; ++k) mean[k] += ch[k][i];
    }
    for (int k = 0; k < 3; ++k) mean[k] /= n;
    float cov[6] = {0, 0, 0, 0, 0, 0};  // rr rg rb gg gb bb
    bool same = true;
    for (int i = 0; i < 16; ++i) {
      if (!t_.counted[i]) continue;
      const float d[3] = {ch[0][i] - mean[0], ch[1][i] - mean[1], ch[2][i] - mean[2]};
      cov[0] += d[0] * d[0];
      cov[1] += d[0] * d[1];
      cov[2] += d[0] * d[2];
      cov[3] += d[1] * d[1];
      cov[4] += d[1] * d[2];
      cov[5] += d[2] * d[2];
      same = same && d[0] == 0.0f && d[1] == 0.0f && d[2] == 0.0f;
    }
    if (same) return false;
    // Power iterations from the row of the largest variance.
    float v[3];
    if (cov[0] >= cov[3] && cov[0] >= cov[5]) {
      v[0] = cov[0], v[1] = cov[1], v[2] = cov[2];
    } else if (cov[3] >= cov[5]) {
      v[0] = cov[1], v[1] = cov[3], v[2] = cov[4];
    } else {
      v[0] = cov[2], v[1] = cov[4], v[2] = cov[5];
    }
    for (int it = 0; it < 8; ++it) {
      const float x = cov[0] * v[0] + cov[1] * v[1] + cov[2] * v[2];
      const float y = cov[1] * v[0] + cov[3] * v[1] + cov[4] * v[2];
      const float z = cov[2] * v[0] + cov[4] * v[1] + cov[5] * v[2];
      const float m = std::max(std::fabs(x), std::max(std::fabs(y), std::fabs(z)));
      if (!(m > 0.0f)) break;
      v[0] = x / m, v[1] = y / m, v[2] = z / m;
    }
    const float len2 = v[0] * v[0] + v[1] * v[1] + v[2] * v[2];
    if (!(len2 > 0.0f)) {
      v[0] = v[1] = v[2] = 1.0f;
    }
    const float inv = 1.0f / std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    for (int k = 0; k < 3; ++k) axis[k] = v[k] * inv;
    return true;
  }

  // One colour everywhere: the best single-colour pairs of each mode.
  void solid(const float* mean, Modes modes) {
    const Tables& t = tables();
    const int v[3] = {static_cast<int>(mean[0]), static_cast<int>(mean[1]), static_cast<int>(mean[2])};
    const uint16_t nearest = quantize(mean);
    if (modes != Modes::kThreeOnly) {
      tryPair(nearest, nearest, false);
      tryPair(pack(t.c5.solid4[v[0]][0], t.c6.solid4[v[1]][0], t.c5.solid4[v[2]][0]),
              pack(t.c5.solid4[v[0]][1], t.c6.solid4[v[1]][1], t.c5.solid4[v[2]][1]), false);
    }
    if (modes != Modes::kFourOnly) {
      tryPair(nearest, nearest, true);
      tryPair(pack(t.c5.solid3[v[0]][0], t.c6.solid3[v[1]][0], t.c5.solid3[v[2]][0]),
              pack(t.c5.solid3[v[0]][1], t.c6.solid3[v[1]][1], t.c5.solid3[v[2]][1]), true);
    }
  }

  // Least squares on the codes, as long as it pays.
  void refineLeastSquares(Candidate c) {
    const bool three = !(c.w0 > c.w1);
    for (int it = 0; it < 3 && c.score.error > 0; ++it) {
      uint16_t a, b;
      if (!leastSquares(c, &a, &b)) return;
      const Candidate next = tryPair(a, b, three);
      if (next.score.error >= c.score.error) return;
      c = next;
    }
  }

  // Steps of one grid unit on each endpoint channel, kept while they pay.
  void localSearch(Modes modes) {
    for (int round = 0; round < 4 && best_.score.error > 0; ++round) {
      const Candidate start = best_;
      const bool three = !(start.w0 > start.w1);
      if (three ? modes == Modes::kFourOnly : modes == Modes::kThreeOnly) return;
      for (int e = 0; e < 2; ++e) {
        const uint16_t w = e ? start.w1 : start.w0, other = e ? start.w0 : start.w1;
        const int c[3] = {red(w), green(w), blue(w)};
        for (int k = 0; k < 3; ++k) {
          const int top = k == 1 ? 63 : 31;
          for (int s = -1; s <= 1; s += 2) {
            int n[3] = {c[0], c[1], c[2]};
            n[k] += s;
            if (n[k] < 0 || n[k] > top) continue;
            tryPair(pack(n[0], n[1], n[2]), other, three);
          }
        }
      }
      if (best_.score.error >= start.score.error) return;
      uint16_t a, b;
      if (leastSquares(best_, &a, &b)) tryPair(a, b, three);
    }
  }

  // Per channel: of the grid points around the float endpoints (ea, eb),
  // the pair that fits the given codes with least error.
  void bestRounding(int channel, int levels, float ea, float eb, uint32_t codes, bool three, int* outA,
                    int* outB) const {
    const Tables& t = tables();
    const float* x = channel == 0 ? t_.r : channel == 1 ? t_.g : t_.bf;
    auto floorCode = [levels](float v) {
      const float f = v * static_cast<float>(levels - 1) / 255.0f;
      int n = f > 0.0f ? static_cast<int>(f) : 0;
      return n < levels - 1 ? n : levels - 1;
    };
    const int fa = floorCode(ea), fb = floorCode(eb);
    int bestErr = INT32_MAX;
    *outA = fa;
    *outB = fb;
    for (int da = 0; da < 2; ++da)
      for (int db = 0; db < 2; ++db) {
        const int a = std::min(fa + da, levels - 1), b = std::min(fb + db, levels - 1);
        int pal[4];
        if (levels == 32) {
          pal[0] = t.c5.expand[a], pal[1] = t.c5.expand[b];
          pal[2] = three ? t.c5.half[a][b] : t.c5.third[a][b];
          pal[3] = t.c5.twoThirds[a][b];
        } else {
          pal[0] = t.c6.expand[a], pal[1] = t.c6.expand[b];
          pal[2] = three ? t.c6.half[a][b] : t.c6.third[a][b];
          pal[3] = t.c6.twoThirds[a][b];
        }
        int err = 0;
        for (int i = 0; i < 16; ++i) {
          if (!t_.counted[i]) continue;
          const int d = static_cast<int>(x[i]) - pal[(codes >> (2 * i)) & 3];
          err += d * d;
        }
        if (err < bestErr) {
          bestErr = err;
          *outA = a;
          *outB = b;
        }
      }
  }

  const BlockTexels& t_;
  IntWeights w_;
  ScoreFn score_;
  Candidate best_;
};

// ---- Image loop ---------------------------------------------------------------

inline void store16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}

struct Job {
  const uint8_t* bgra;
  size_t pitch;
  uint32_t width, height;
  D3DFORMAT format;
  IntWeights weights;
  uint8_t* blocks;
  size_t blockPitch;
  ScoreFn score;
};

// The texel of block texel i, with the image's edges repeated.
inline const uint8_t* texelAt(const Job& job, uint32_t bx, uint32_t by, int i) {
  const uint32_t x = std::min(bx * 4 + static_cast<uint32_t>(i & 3), job.width - 1);
  const uint32_t y = std::min(by * 4 + static_cast<uint32_t>(i >> 2), job.height - 1);
  return job.bgra + y * job.pitch + size_t{x} * 4;
}

void encodeBlock(const Job& job, uint32_t bx, uint32_t by, uint8_t* out) {
  const bool dxt1 = job.format == D3DFMT_DXT1;
  const bool premultiplied = job.format == D3DFMT_DXT2 || job.format == D3DFMT_DXT4;
  BlockTexels t;
  t.transparent = 0;
  D3DCOLORVALUE floats[16];
  for (int i = 0; i < 16; ++i) {
    const uint8_t* p = texelAt(job, bx, by, i);
    uint32_t r = p[2], g = p[1], b = p[0];
    const uint32_t a = p[3];
    constexpr float k1Over255 = 1.0f / 255.0f;
    floats[i] = {static_cast<float>(r) * k1Over255, static_cast<float>(g) * k1Over255,
                 static_cast<float>(b) * k1Over255, static_cast<float>(a) * k1Over255};
    if (premultiplied) {
      r = to8(floats[i].r * floats[i].a);
      g = to8(floats[i].g * floats[i].a);
      b = to8(floats[i].b * floats[i].a);
    }
    const bool counted = !dxt1 || a >= 128;
    t.transparent += !counted;
    t.counted[i] = counted ? 0xFFFFFFFFu : 0u;
    t.rg[i] = r | (g << 16);
    t.b[i] = b;
    t.r[i] = static_cast<float>(r);
    t.g[i] = static_cast<float>(g);
    t.bf[i] = static_cast<float>(b);
  }

  uint8_t* color = out;
  if (!dxt1) {
    // Alpha exactly as the library writes it; the colour half is replaced.
    if (job.format == D3DFMT_DXT2 || job.format == D3DFMT_DXT3)
      EncodeDxt3Block(out, floats, false);
    else
      EncodeDxt5Block(out, floats, false);
    color = out + 8;
  }
  if (t.transparent == 16) {
    store16(color, 0x0000);
    store16(color + 2, 0xFFFF);
    std::memset(color + 4, 0xFF, 4);
    return;
  }
  const Modes modes = !dxt1 ? Modes::kFourOnly : t.transparent ? Modes::kThreeOnly : Modes::kBoth;
  ColorFit fit(t, job.weights, job.score);
  fit.run(modes);
  Candidate best = fit.best();
  // Equal words decode as one colour whatever the codes; write zeros.
  if (best.w0 == best.w1) {
    uint32_t codes = 0;
    for (int i = 0; i < 16; ++i)
      if (!t.counted[i]) codes |= 3u << (2 * i);
    best.score.codes = codes;
  }
  store16(color, best.w0);
  store16(color + 2, best.w1);
  std::memcpy(color + 4, &best.score.codes, 4);  // little-endian host
}

// Block rows are handed out one at a time to whichever thread asks next.
void encodeRows(const Job& job, std::atomic<uint32_t>* nextRow) {
  const uint32_t bw = (job.width + 3) / 4, bh = (job.height + 3) / 4;
  const unsigned bytes = job.format == D3DFMT_DXT1 ? 8 : 16;
  for (uint32_t by = nextRow->fetch_add(1); by < bh; by = nextRow->fetch_add(1))
    for (uint32_t bx = 0; bx < bw; ++bx) encodeBlock(job, bx, by, job.blocks + by * job.blockPitch + size_t{bx} * bytes);
}

bool toIntWeights(const DxtColorWeights& w, IntWeights* out) {
  const float v[3] = {w.r, w.g, w.b};
  float top = 0.0f;
  for (float x : v) {
    if (!std::isfinite(x) || x < 0.0f) return false;
    top = std::max(top, x);
  }
  if (!(top > 0.0f)) return false;
  int q[3];
  for (int k = 0; k < 3; ++k) q[k] = static_cast<int>(v[k] / top * 32.0f + 0.5f);
  *out = {q[0], q[1], q[2]};
  return true;
}

ScoreFn scoreFor(detail::DxtQualityPath path) {
  switch (path) {
    case detail::DxtQualityPath::kScalar: return scoreScalar;
    case detail::DxtQualityPath::kSse2: return scoreSse2;
    case detail::DxtQualityPath::kAvx2: return scoreAvx2;
  }
  return scoreScalar;
}

}  // namespace

namespace detail {

bool DxtQualityPathAvailable(DxtQualityPath path) {
  if (path == DxtQualityPath::kAvx2) return platform::cpuFeatures().avx2;
  return true;
}

HRESULT EncodeDxtImageHighQualityOn(DxtQualityPath path, const uint8_t* bgra, size_t pitch, uint32_t width,
                                    uint32_t height, D3DFORMAT format, const DxtColorWeights& weights,
                                    uint8_t* blocks, size_t blockPitch, unsigned threads) {
  if (!DxtQualityPathAvailable(path)) return D3DERR_INVALIDCALL;
  if (!bgra || !blocks || width == 0 || height == 0) return D3DERR_INVALIDCALL;
  if (format != D3DFMT_DXT1 && format != D3DFMT_DXT2 && format != D3DFMT_DXT3 && format != D3DFMT_DXT4 &&
      format != D3DFMT_DXT5)
    return D3DERR_INVALIDCALL;
  const unsigned bytes = format == D3DFMT_DXT1 ? 8 : 16;
  const uint64_t bw = (uint64_t{width} + 3) / 4;
  if (pitch / 4 < width || blockPitch / bytes < bw) return D3DERR_INVALIDCALL;
  IntWeights w;
  if (!toIntWeights(weights, &w)) return D3DERR_INVALIDCALL;
  tables();  // built once, before any worker starts

  Job job{bgra, pitch, width, height, format, w, blocks, blockPitch, scoreFor(path)};
  const uint32_t bh = (height + 3) / 4;
  const unsigned n = std::min<unsigned>(threads == 0 ? 1 : threads, bh);
  std::atomic<uint32_t> nextRow{0};
  std::vector<std::thread> workers;
  // A thread that cannot be started leaves its share to the others.
  try {
    workers.reserve(n - 1);
    for (unsigned k = 1; k < n; ++k) workers.emplace_back(encodeRows, std::cref(job), &nextRow);
  } catch (const std::exception&) {
  }
  encodeRows(job, &nextRow);
  for (std::thread& th : workers) th.join();
  return S_OK;
}

}  // namespace detail

HRESULT EncodeDxtImageHighQuality(const uint8_t* bgra, size_t pitch, uint32_t width, uint32_t height,
                                  D3DFORMAT format, const DxtColorWeights& weights, uint8_t* blocks,
                                  size_t blockPitch, unsigned threads) {
  static const detail::DxtQualityPath best = detail::DxtQualityPathAvailable(detail::DxtQualityPath::kAvx2)
                                                 ? detail::DxtQualityPath::kAvx2
                                                 : detail::DxtQualityPath::kSse2;
  return detail::EncodeDxtImageHighQualityOn(best, bgra, pitch, width, height, format, weights, blocks,
                                             blockPitch, threads);
}

}  // namespace nerro::pixel
