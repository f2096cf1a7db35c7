#include "pixel/dxt_quality.h"

#include <emmintrin.h>
#include <immintrin.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <exception>
#include <thread>
#include <vector>

#include "pixel/dxt_blocks.h"
#include "pixel/dxt_quality_kernels.h"
#include "platform/platform.h"

namespace nerro::pixel {
namespace {
// ---- Effort --------------------------------------------------------------------
// Chosen on photographs for RMSE against time.
constexpr int kPowerIterations = 3;  // principal axis
// Cluster search window around the seed split (i, j, k): i and j within
// these distances, k over the eight splits from 4 below to 3 above.
constexpr int kReachI = 2, kReachJ = 1, kBelowK = 4;
constexpr int kRefinements = 1;   // least-squares passes after the cluster fit
constexpr int kSearchRounds = 1;  // local search rounds
// The local search and the three-colour mode are tried on blocks whose
// error so far exceeds these squared errors per texel (summed over the
// channels, in 8-bit units); smooth blocks gain little from them.
constexpr uint32_t kSearchFrom = 4;
constexpr uint32_t kThreeColorFrom = 31;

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
  // For each 8-bit value, endpoint pairs (c0, c1) whose entry comes
  // nearest: the 1/3 entry (code 2) and the 2/3 entry (code 3) with
  // c0 >= c1, the 1/3 entry with any order, the 1/2 entry with c0 <= c1
  // and with any order. Pairs of one order keep a word's mode whatever the
  // other channels hold.
  enum Solid { kThirdDown, kTwoThirdsDown, kThirdAny, kHalfUp, kHalfAny, kSolidKinds };
  uint8_t solid[kSolidKinds][256][2];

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
    fillSolid(third, 1, solid[kThirdDown]);
    fillSolid(twoThirds, 1, solid[kTwoThirdsDown]);
    fillSolid(third, 0, solid[kThirdAny]);
    fillSolid(half, -1, solid[kHalfUp]);
    fillSolid(half, 0, solid[kHalfAny]);
  }

  // For each 8-bit value: the pair whose entry comes nearest, then the pair
  // with the closest endpoints, then the first pair in (c0, c1) order.
  // Pairs keep c0 >= c1 (order 1), c0 <= c1 (order -1) or any order (0).
  static void fillSolid(const uint8_t (&entry)[Levels][Levels], int order, uint8_t (&out)[256][2]) {
    int spreadAt[256];
    int pairAt[256];
    for (int p = 0; p < 256; ++p) spreadAt[p] = -1;
    for (int a = 0; a < Levels; ++a)
      for (int b = 0; b < Levels; ++b) {
        if ((order > 0 && a < b) || (order < 0 && a > b)) continue;
        const int p = entry[a][b], spread = std::abs(a - b);
        if (spreadAt[p] < 0 || spread < spreadAt[p]) {
          spreadAt[p] = spread;
          pairAt[p] = a * Levels + b;
        }
      }
    for (int v = 0; v < 256; ++v) {
      int best = -1;
      for (int d = 0; d < 256 && best < 0; ++d) {
        for (int p : {v - d, v + d}) {
          if (p < 0 || p > 255 || spreadAt[p] < 0) continue;
          if (best < 0 || spreadAt[p] < spreadAt[best] || (spreadAt[p] == spreadAt[best] && pairAt[p] < pairAt[best]))
            best = p;
        }
      }
      out[v][0] = static_cast<uint8_t>(pairAt[best] / Levels);
      out[v][1] = static_cast<uint8_t>(pairAt[best] % Levels);
    }
  }
};

struct Tables {
  ChannelTables<32> c5;
  ChannelTables<64> c6;
  Tables() {
    c5.build();
    c6.build();
  }
};

// Bit k of the index -> bit 2k.
struct SpreadTable {
  uint16_t v[256];
  constexpr SpreadTable() : v{} {
    for (int i = 0; i < 256; ++i) {
      uint16_t s = 0;
      for (int k = 0; k < 8; ++k) s = static_cast<uint16_t>(s | (((i >> k) & 1) << (2 * k)));
      v[i] = s;
    }
  }
};
constexpr SpreadTable kSpread;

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
  // 1 | red << 16 | green << 32 | blue << 48 for texels that count, else 0.
  uint64_t packed[16];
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

// Bits set in a 16-bit value (the baseline instruction set has no POPCNT).
inline int popcount16(unsigned v) {
  v = v - ((v >> 1) & 0x5555u);
  v = (v & 0x3333u) + ((v >> 2) & 0x3333u);
  v = (v + (v >> 4)) & 0x0F0Fu;
  return static_cast<int>((v + (v >> 8)) & 0x1Fu);
}

inline int red(uint16_t w) { return w >> 11; }
inline int green(uint16_t w) { return (w >> 5) & 63; }
inline int blue(uint16_t w) { return w & 31; }
inline uint16_t pack(int r, int g, int b) { return static_cast<uint16_t>((r << 11) | (g << 5) | b); }

Palette makePalette(const Tables& t, uint16_t w0, uint16_t w1) {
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

// With kCodes false only the error is computed (codes come back 0).
template <bool kCodes>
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
    if (kCodes) codes |= code << (2 * i);
  }
  return {total, codes};
}

inline uint32_t interleaveCodes(unsigned lowBits, unsigned highBits) {
  const uint32_t lo = kSpread.v[lowBits & 255] | (static_cast<uint32_t>(kSpread.v[lowBits >> 8]) << 16);
  const uint32_t hi = kSpread.v[highBits & 255] | (static_cast<uint32_t>(kSpread.v[highBits >> 8]) << 16);
  return lo | (hi << 1);
}

template <bool kCodes>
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
      const __m128i e =
          _mm_add_epi32(_mm_madd_epi16(d, _mm_mullo_epi16(d, wrg)), _mm_madd_epi16(db, _mm_mullo_epi16(db, wb)));
      const __m128i less = _mm_cmplt_epi32(e, best);
      best = _mm_or_si128(_mm_and_si128(less, e), _mm_andnot_si128(less, best));
      if (kCodes) code = _mm_or_si128(_mm_and_si128(less, _mm_set1_epi32(k)), _mm_andnot_si128(less, code));
    }
    const __m128i counted = _mm_load_si128(reinterpret_cast<const __m128i*>(t.counted + 4 * q));
    best = _mm_and_si128(best, counted);
    sum = _mm_add_epi32(sum, best);
    if (kCodes) {
      code = _mm_or_si128(_mm_and_si128(counted, code), _mm_andnot_si128(counted, _mm_set1_epi32(3)));
      lowBits |= static_cast<unsigned>(_mm_movemask_ps(_mm_castsi128_ps(_mm_slli_epi32(code, 31)))) << (4 * q);
      highBits |= static_cast<unsigned>(_mm_movemask_ps(_mm_castsi128_ps(_mm_slli_epi32(code, 30)))) << (4 * q);
    }
  }
  sum = _mm_add_epi32(sum, _mm_shuffle_epi32(sum, _MM_SHUFFLE(1, 0, 3, 2)));
  sum = _mm_add_epi32(sum, _mm_shuffle_epi32(sum, _MM_SHUFFLE(2, 3, 0, 1)));
  return {static_cast<uint32_t>(_mm_cvtsi128_si32(sum)), kCodes ? interleaveCodes(lowBits, highBits) : 0u};
}

template <bool kCodes>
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
      if (kCodes) {
        const __m256i less = _mm256_cmpgt_epi32(best, e);
        best = _mm256_blendv_epi8(best, e, less);
        code = _mm256_blendv_epi8(code, _mm256_set1_epi32(k), less);
      } else {
        best = _mm256_min_epi32(best, e);
      }
    }
    const __m256i counted = _mm256_load_si256(reinterpret_cast<const __m256i*>(t.counted + 8 * h));
    best = _mm256_and_si256(best, counted);
    sum = _mm256_add_epi32(sum, best);
    if (kCodes) {
      code = _mm256_blendv_epi8(_mm256_set1_epi32(3), code, counted);
      lowBits |= static_cast<unsigned>(_mm256_movemask_ps(_mm256_castsi256_ps(_mm256_slli_epi32(code, 31)))) << (8 * h);
      highBits |= static_cast<unsigned>(_mm256_movemask_ps(_mm256_castsi256_ps(_mm256_slli_epi32(code, 30))))
                  << (8 * h);
    }
  }
  __m128i s = _mm_add_epi32(_mm256_castsi256_si128(sum), _mm256_extracti128_si256(sum, 1));
  s = _mm_add_epi32(s, _mm_shuffle_epi32(s, _MM_SHUFFLE(1, 0, 3, 2)));
  s = _mm_add_epi32(s, _mm_shuffle_epi32(s, _MM_SHUFFLE(2, 3, 0, 1)));
  return {static_cast<uint32_t>(_mm_cvtsi128_si32(s)), kCodes ? interleaveCodes(lowBits, highBits) : 0u};
}

using ScoreFn = Score (*)(const BlockTexels&, const Palette&, const IntWeights&);

// The routines of one instruction-set path.
struct Kernels {
  ScoreFn score, error;  // error: the score without codes
  detail::ClusterScanFn four, three;
};

// ---- The fit of one colour block -----------------------------------------------

// Which endpoint orders a block may use.
enum class Modes { kFourOnly, kThreeOnly, kBoth };

struct Candidate {
  uint16_t w0 = 0, w1 = 0;
  Score score{UINT32_MAX, 0};
};

class ColorFit {
 public:
  ColorFit(const Tables& tab, const BlockTexels& t, const IntWeights& w, const Kernels& k)
      : tab_(tab), t_(t), w_(w), k_(k), score_(k.score) {}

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
    c.score = score_(t_, makePalette(tab_, c.w0, c.w1), w_);
    if (c.score.error < best_.score.error) best_ = c;
    return c;
  }

  // tryPair for candidates whose codes matter only if they win: scored
  // without codes first.
  void tryPairQuick(uint16_t a, uint16_t b, bool three) {
    const uint16_t w0 = three ? std::min(a, b) : std::max(a, b), w1 = three ? std::max(a, b) : std::min(a, b);
    const Palette p = makePalette(tab_, w0, w1);
    if (k_.error(t_, p, w_).error >= best_.score.error) return;
    best_.w0 = w0;
    best_.w1 = w1;
    best_.score = score_(t_, p, w_);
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
  // pair of grid points near the solution that fits the codes best. False
  // when the codes do not define a line.
  bool leastSquares(const Candidate& c, uint16_t* outA, uint16_t* outB) const {
    return leastSquares(c.score.codes, !(c.w0 > c.w1), outA, outB);
  }
  bool leastSquares(uint32_t codes, bool three, uint16_t* outA, uint16_t* outB) const {
    // Per code: texel count and channel sums, in 16-bit fields.
    uint64_t sums[4] = {0, 0, 0, 0};
    for (int i = 0; i < 16; ++i) sums[(codes >> (2 * i)) & 3] += t_.packed[i];
    int n[4], s1[4][3];
    for (int code = 0; code < 4; ++code) {
      n[code] = static_cast<int>(sums[code] & 0xFFFF);
      for (int k = 0; k < 3; ++k) s1[code][k] = static_cast<int>((sums[code] >> (16 * (k + 1))) & 0xFFFF);
    }
    const float alpha[4] = {1.0f, 0.0f, three ? 0.5f : kTwoThirds, kOneThird};
    float aa = 0, ab = 0, bb = 0, ax[3] = {0, 0, 0}, bx[3] = {0, 0, 0};
    for (int code = 0; code < 4; ++code) {
      if (!n[code]) continue;
      const float al = alpha[code], be = 1.0f - al, cnt = static_cast<float>(n[code]);
      aa += al * al * cnt;
      ab += al * be * cnt;
      bb += be * be * cnt;
      for (int k = 0; k < 3; ++k) {
        ax[k] += al * static_cast<float>(s1[code][k]);
        bx[k] += be * static_cast<float>(s1[code][k]);
      }
    }
    const float det = aa * bb - ab * ab;
    if (!(det > 1e-3f)) return false;
    const float inv = 1.0f / det;
    int ca[3], cb[3];
    for (int k = 0; k < 3; ++k) {
      const float ea = (ax[k] * bb - bx[k] * ab) * inv;
      const float eb = (bx[k] * aa - ax[k] * ab) * inv;
      const int cs1[4] = {s1[0][k], s1[1][k], s1[2][k], s1[3][k]};
      if (k == 1) bestRounding(tab_.c6, ea, eb, n, cs1, three, &ca[k], &cb[k]);
      else bestRounding(tab_.c5, ea, eb, n, cs1, three, &ca[k], &cb[k]);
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
    Ordered o;
    order(mean, axis, &o);
    // Errors are weighted: a unit of squared error on every channel costs
    // the weights' sum.
    const uint32_t unit = static_cast<uint32_t>(w_.r + w_.g + w_.b) * static_cast<uint32_t>(o.in.n);
    if (modes != Modes::kThreeOnly) clusterSeed(&o, false);
    if (modes == Modes::kThreeOnly || (modes == Modes::kBoth && best_.score.error > kThreeColorFrom * unit))
      clusterSeed(&o, true);
    if (best_.score.error > kSearchFrom * unit) localSearch(modes);
  }

 private:
  // The counted texels sorted along the axis, with the cluster search's
  // input and the split that the texels' positions suggest.
  struct Ordered {
    int order[16];
    detail::ClusterInput in;
    int seed4[3], seed3[2];
    uint32_t transparentCodes;
  };

  void order(const float* mean, const float* axis, Ordered* o) const {
    // Positions along the axis; texels that do not count go last.
    alignas(16) float pos[16];
    __m128 k[4];
    for (int q = 0; q < 4; ++q) {
      const __m128 dr = _mm_sub_ps(_mm_loadu_ps(t_.r + 4 * q), _mm_set1_ps(mean[0]));
      const __m128 dg = _mm_sub_ps(_mm_loadu_ps(t_.g + 4 * q), _mm_set1_ps(mean[1]));
      const __m128 db = _mm_sub_ps(_mm_loadu_ps(t_.bf + 4 * q), _mm_set1_ps(mean[2]));
      const __m128 p =
          _mm_add_ps(_mm_add_ps(_mm_mul_ps(dr, _mm_set1_ps(axis[0])), _mm_mul_ps(dg, _mm_set1_ps(axis[1]))),
                     _mm_mul_ps(db, _mm_set1_ps(axis[2])));
      const __m128 counted = _mm_castsi128_ps(_mm_load_si128(reinterpret_cast<const __m128i*>(t_.counted + 4 * q)));
      k[q] = _mm_or_ps(_mm_and_ps(counted, p), _mm_andnot_ps(counted, _mm_set1_ps(INFINITY)));
      _mm_store_ps(pos + 4 * q, k[q]);
    }
    // Each texel's rank: the texels before it, equal ones by index.
    float key[16];
    for (int i = 0; i < 16; ++i) {
      const __m128 ki = _mm_set1_ps(pos[i]);
      unsigned less = 0, equal = 0;
      for (int q = 0; q < 4; ++q) {
        less |= static_cast<unsigned>(_mm_movemask_ps(_mm_cmplt_ps(k[q], ki))) << (4 * q);
        equal |= static_cast<unsigned>(_mm_movemask_ps(_mm_cmpeq_ps(k[q], ki))) << (4 * q);
      }
      const int rank = popcount16(less | (equal & ((1u << i) - 1)));
      o->order[rank] = i;
      key[rank] = pos[i];
    }
    const int n = 16 - t_.transparent;
    detail::ClusterInput& in = o->in;
    in.n = n;
    in.weight[0] = static_cast<float>(w_.r);
    in.weight[1] = static_cast<float>(w_.g);
    in.weight[2] = static_cast<float>(w_.b);
    // Integer running sums (exact, so the same as float ones), in the
    // 16-bit fields of the packed texels.
    uint64_t run = 0;
    for (int m = 0; m <= n; ++m) {
      in.prefix[0][m] = static_cast<float>((run >> 16) & 0xFFFF);
      in.prefix[1][m] = static_cast<float>((run >> 32) & 0xFFFF);
      in.prefix[2][m] = static_cast<float>(run >> 48);
      if (m < n) run += t_.packed[o->order[m]];
    }
    for (int c = 0; c < 3; ++c)
      for (int m = n + 1; m < 32; ++m) in.prefix[c][m] = in.prefix[c][n];
    // Seed split: the texels' nearest ramp positions between the extremes.
    for (int& v : o->seed4) v = 0;
    for (int& v : o->seed3) v = 0;
    const float lo = key[0], span = key[n - 1] - key[0];
    for (int m = 0; m < n; ++m) {
      const float u = span > 0.0f ? (key[m] - lo) / span : 0.0f;
      o->seed4[0] += u < 1.0f / 6.0f;
      o->seed4[1] += u < 0.5f;
      o->seed4[2] += u < 5.0f / 6.0f;
      o->seed3[0] += u < 0.25f;
      o->seed3[1] += u < 0.75f;
    }
    o->transparentCodes = 0;
    for (int i = 0; i < 16; ++i)
      if (!t_.counted[i]) o->transparentCodes |= 3u << (2 * i);
  }

  // Least-squares endpoints of the best ordered split near the seed split,
  // refined on their own codes.
  void clusterSeed(Ordered* o, bool three) {
    detail::ClusterInput& in = o->in;
    const int n = in.n;
    if (three) {
      in.lo[0] = o->seed3[0] - kReachI, in.hi[0] = o->seed3[0] + kReachI;
      in.lo[1] = o->seed3[1] - 3, in.hi[1] = o->seed3[1] + 4;
      in.lo[2] = in.hi[2] = 0;
    } else {
      in.lo[0] = o->seed4[0] - kReachI, in.hi[0] = o->seed4[0] + kReachI;
      in.lo[1] = o->seed4[1] - kReachJ, in.hi[1] = o->seed4[1] + kReachJ;
      in.lo[2] = o->seed4[2] - kBelowK, in.hi[2] = o->seed4[2] + 7 - kBelowK;
    }
    const detail::ClusterSplit split = three ? k_.three(in) : k_.four(in);
    if (!(split.score > 0.0f)) return;
    uint32_t codes = o->transparentCodes;
    for (int m = 0; m < n; ++m) {
      uint32_t code;
      if (m < split.i) code = 0;
      else if (m < split.j) code = 2;
      else if (!three && m < split.k) code = 3;
      else code = 1;
      codes |= code << (2 * o->order[m]);
    }
    uint16_t a, b;
    if (leastSquares(codes, three, &a, &b)) refineLeastSquares(tryPair(a, b, three), codes, three);
  }

  // Mean and unit principal axis of the counted texels; false when they
  // are all one colour.
  bool principalAxis(float* mean, float* axis) const {
    // Integer sums over the counted texels: exact, branch-free.
    int sr = 0, sg = 0, sb = 0, rr = 0, rg = 0, rb = 0, gg = 0, gb = 0, bb = 0;
    for (int i = 0; i < 16; ++i) {
      const int m = static_cast<int>(t_.counted[i]);
      const int r = static_cast<int>(t_.rg[i] & 0xFFFF) & m, g = static_cast<int>(t_.rg[i] >> 16) & m;
      const int b = static_cast<int>(t_.b[i]) & m;
      sr += r, sg += g, sb += b;
      rr += r * r, rg += r * g, rb += r * b;
      gg += g * g, gb += g * b, bb += b * b;
    }
    const int n = 16 - t_.transparent;
    const float nf = static_cast<float>(n);
    mean[0] = static_cast<float>(sr) / nf;
    mean[1] = static_cast<float>(sg) / nf;
    mean[2] = static_cast<float>(sb) / nf;
    // n times the covariance, exactly.
    const int c[6] = {n * rr - sr * sr, n * rg - sr * sg, n * rb - sr * sb,
                      n * gg - sg * sg, n * gb - sg * sb, n * bb - sb * sb};
    if (c[0] == 0 && c[3] == 0 && c[5] == 0) return false;
    float cov[6];  // rr rg rb gg gb bb
    for (int k = 0; k < 6; ++k) cov[k] = static_cast<float>(c[k]);
    // Power iterations from the row of the largest variance.
    float v[3];
    if (cov[0] >= cov[3] && cov[0] >= cov[5]) {
      v[0] = cov[0], v[1] = cov[1], v[2] = cov[2];
    } else if (cov[3] >= cov[5]) {
      v[0] = cov[1], v[1] = cov[3], v[2] = cov[4];
    } else {
      v[0] = cov[2], v[1] = cov[4], v[2] = cov[5];
    }
    for (int it = 0; it < kPowerIterations; ++it) {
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
    const Tables& t = tab_;
    const int v[3] = {static_cast<int>(mean[0]), static_cast<int>(mean[1]), static_cast<int>(mean[2])};
    const uint16_t nearest = quantize(mean);
    auto pairOf = [&](int kind, bool three) {
      const auto& r = t.c5.solid[kind][v[0]];
      const auto& g = t.c6.solid[kind][v[1]];
      const auto& b = t.c5.solid[kind][v[2]];
      tryPair(pack(r[0], g[0], b[0]), pack(r[1], g[1], b[1]), three);
    };
    if (modes != Modes::kThreeOnly) {
      tryPair(nearest, nearest, false);
      pairOf(ChannelTables<32>::kThirdDown, false);
      pairOf(ChannelTables<32>::kTwoThirdsDown, false);
      pairOf(ChannelTables<32>::kThirdAny, false);
    }
    if (modes != Modes::kFourOnly) {
      tryPair(nearest, nearest, true);
      pairOf(ChannelTables<32>::kHalfUp, true);
      pairOf(ChannelTables<32>::kHalfAny, true);
    }
  }

  // Least squares on the codes, as long as it pays. Least squares on
  // `usedCodes` in mode `usedThree` made c; the same codes again would give
  // c again.
  void refineLeastSquares(Candidate c, uint32_t usedCodes, bool usedThree) {
    const bool three = !(c.w0 > c.w1);
    for (int it = 0; it < kRefinements && c.score.error > 0; ++it) {
      if (c.score.codes == usedCodes && three == usedThree) return;
      uint16_t a, b;
      if (!leastSquares(c, &a, &b)) return;
      usedCodes = c.score.codes;
      usedThree = three;
      const Candidate next = tryPair(a, b, three);
      if (next.score.error >= c.score.error) return;
      c = next;
    }
  }

  // Steps of one grid unit on each endpoint channel, kept while they pay.
  void localSearch(Modes modes) {
    for (int round = 0; round < kSearchRounds && best_.score.error > 0; ++round) {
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
            tryPairQuick(pack(n[0], n[1], n[2]), other, three);
          }
        }
      }
      if (best_.score.error >= start.score.error) return;
      uint16_t a, b;
      if (leastSquares(best_, &a, &b)) tryPair(a, b, three);
    }
  }

  // One channel: of the grid points around the float endpoints (ea, eb),
  // the pair that fits the codes with least error, from the per-code
  // texel counts n and value sums s1 (the squared values add the same to
  // every pair and are left out).
  template <int Levels>
  static void bestRounding(const ChannelTables<Levels>& t, float ea, float eb, const int* n, const int* s1, bool three,
                           int* outA, int* outB) {
    auto floorCode = [](float v) {
      const float f = v * (static_cast<float>(Levels - 1) / 255.0f);
      const int q = f > 0.0f ? static_cast<int>(f) : 0;
      return q < Levels - 1 ? q : Levels - 1;
    };
    const int fa = floorCode(ea), fb = floorCode(eb);
    int bestErr = INT32_MAX;
    *outA = fa;
    *outB = fb;
    // Error terms (n p - 2 s) p of each code, the endpoints' own first.
    auto term = [&](int code, int p) { return (n[code] * p - 2 * s1[code]) * p; };
    for (int a = fa; a <= std::min(fa + 1, Levels - 1); ++a) {
      const int ea0 = term(0, t.expand[a]);
      for (int b = fb; b <= std::min(fb + 1, Levels - 1); ++b) {
        const int err =
            ea0 + term(1, t.expand[b]) + term(2, three ? t.half[a][b] : t.third[a][b]) + term(3, t.twoThirds[a][b]);
        if (err < bestErr) {
          bestErr = err;
          *outA = a;
          *outB = b;
        }
      }
    }
  }

  const Tables& tab_;
  const BlockTexels& t_;
  IntWeights w_;
  const Kernels& k_;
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
  Kernels kernels;
  const Tables* tables;
};

// The texel of block texel i, with the image's edges repeated.
inline const uint8_t* texelAt(const Job& job, uint32_t bx, uint32_t by, int i) {
  const uint32_t x = std::min(bx * 4 + static_cast<uint32_t>(i & 3), job.width - 1);
  const uint32_t y = std::min(by * 4 + static_cast<uint32_t>(i >> 2), job.height - 1);
  return job.bgra + y * job.pitch + size_t{x} * 4;
}

// The float and packed forms of the texels, from rg, b and counted.
inline void finishTexels(BlockTexels* t) {
  t->transparent = 0;
  for (int i = 0; i < 16; ++i) {
    const uint32_t r = t->rg[i] & 0xFFFF, g = t->rg[i] >> 16, b = t->b[i];
    const bool counted = t->counted[i] != 0;
    t->transparent += !counted;
    t->packed[i] = counted ? 1u | (uint64_t{r} << 16) | (uint64_t{g} << 32) | (uint64_t{b} << 48) : 0;
    t->r[i] = static_cast<float>(r);
    t->g[i] = static_cast<float>(g);
    t->bf[i] = static_cast<float>(b);
  }
}

// DXT1 texels: four at a time from each row; texels of alpha below 128 do
// not count.
inline void loadTexelsDxt1(const Job& job, uint32_t bx, uint32_t by, BlockTexels* t) {
  const bool inside = bx * 4 + 3 < job.width;
  for (int row = 0; row < 4; ++row) {
    const uint32_t y = std::min(by * 4 + static_cast<uint32_t>(row), job.height - 1);
    const uint8_t* line = job.bgra + y * job.pitch;
    __m128i px;
    if (inside) {
      px = _mm_loadu_si128(reinterpret_cast<const __m128i*>(line + size_t{bx} * 16));
    } else {
      uint32_t v[4];
      for (int c = 0; c < 4; ++c)
        std::memcpy(&v[c], line + size_t{std::min(bx * 4 + static_cast<uint32_t>(c), job.width - 1)} * 4, 4);
      px = _mm_loadu_si128(reinterpret_cast<const __m128i*>(v));
    }
    const __m128i byte = _mm_set1_epi32(0xFF);
    const __m128i rg = _mm_or_si128(_mm_and_si128(_mm_srli_epi32(px, 16), byte),
                                    _mm_and_si128(_mm_slli_epi32(px, 8), _mm_set1_epi32(0xFF0000)));
    _mm_store_si128(reinterpret_cast<__m128i*>(t->rg + 4 * row), rg);
    _mm_store_si128(reinterpret_cast<__m128i*>(t->b + 4 * row), _mm_and_si128(px, byte));
    _mm_store_si128(reinterpret_cast<__m128i*>(t->counted + 4 * row), _mm_srai_epi32(px, 31));
  }
  finishTexels(t);
}

void encodeBlock(const Job& job, uint32_t bx, uint32_t by, uint8_t* out) {
  const bool dxt1 = job.format == D3DFMT_DXT1;
  const bool premultiplied = job.format == D3DFMT_DXT2 || job.format == D3DFMT_DXT4;
  BlockTexels t;
  D3DCOLORVALUE floats[16];
  if (dxt1) {
    loadTexelsDxt1(job, bx, by, &t);
  } else {
    t.transparent = 0;
    for (int i = 0; i < 16; ++i) {
      const uint8_t* p = texelAt(job, bx, by, i);
      uint32_t r = p[2], g = p[1], b = p[0];
      const uint32_t a = p[3];
      // The alpha encoders see alpha alone: their colour halves are
      // replaced anyway, and black keeps the library's colour fit trivial.
      constexpr float k1Over255 = 1.0f / 255.0f;
      const float af = static_cast<float>(a) * k1Over255;
      floats[i] = {0.0f, 0.0f, 0.0f, af};
      if (premultiplied) {
        r = to8(static_cast<float>(r) * k1Over255 * af);
        g = to8(static_cast<float>(g) * k1Over255 * af);
        b = to8(static_cast<float>(b) * k1Over255 * af);
      }
      t.counted[i] = 0xFFFFFFFFu;
      t.rg[i] = r | (g << 16);
      t.b[i] = b;
    }
    finishTexels(&t);
  }

  uint8_t* color = out;
  if (!dxt1) {
    // Alpha exactly as the library writes it; the colour half is replaced.
    if (job.format == D3DFMT_DXT2 || job.format == D3DFMT_DXT3) EncodeDxt3Block(out, floats, false);
    else EncodeDxt5Block(out, floats, false);
    color = out + 8;
  }
  if (t.transparent == 16) {
    store16(color, 0x0000);
    store16(color + 2, 0xFFFF);
    std::memset(color + 4, 0xFF, 4);
    return;
  }
  const Modes modes = !dxt1 ? Modes::kFourOnly : t.transparent ? Modes::kThreeOnly : Modes::kBoth;
  ColorFit fit(*job.tables, t, job.weights, job.kernels);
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
  // Widths and heights up to 2^32 - 1: the block counts need 33-bit sums.
  const uint32_t bw = static_cast<uint32_t>((uint64_t{job.width} + 3) / 4);
  const uint32_t bh = static_cast<uint32_t>((uint64_t{job.height} + 3) / 4);
  const unsigned bytes = job.format == D3DFMT_DXT1 ? 8 : 16;
  for (uint32_t by = nextRow->fetch_add(1); by < bh; by = nextRow->fetch_add(1))
    for (uint32_t bx = 0; bx < bw; ++bx)
      encodeBlock(job, bx, by, job.blocks + by * job.blockPitch + size_t{bx} * bytes);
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

Kernels kernelsFor(detail::DxtQualityPath path) {
  switch (path) {
    case detail::DxtQualityPath::kScalar:
      return {scoreScalar<true>, scoreScalar<false>, detail::ClusterScanFourScalar, detail::ClusterScanThreeScalar};
    case detail::DxtQualityPath::kSse2:
      return {scoreSse2<true>, scoreSse2<false>, detail::ClusterScanFourSse2, detail::ClusterScanThreeSse2};
    case detail::DxtQualityPath::kAvx2:
      return {scoreAvx2<true>, scoreAvx2<false>, detail::ClusterScanFourAvx2, detail::ClusterScanThreeAvx2};
  }
  return {scoreScalar<true>, scoreScalar<false>, detail::ClusterScanFourScalar, detail::ClusterScanThreeScalar};
}

}  // namespace

namespace detail {

ClusterSplit ClusterScanFourScalar(const ClusterInput& in) { return clusterScanFour<LaneScalar>(in); }
ClusterSplit ClusterScanThreeScalar(const ClusterInput& in) { return clusterScanThree<LaneScalar>(in); }
ClusterSplit ClusterScanFourSse2(const ClusterInput& in) { return clusterScanFour<LaneSse2>(in); }
ClusterSplit ClusterScanThreeSse2(const ClusterInput& in) { return clusterScanThree<LaneSse2>(in); }

bool DxtQualityPathAvailable(DxtQualityPath path) {
  if (path == DxtQualityPath::kAvx2) return platform::supportedSimdLevel() == platform::SimdLevel::kAvx2;
  return true;
}

HRESULT EncodeDxtImageHighQualityOn(DxtQualityPath path, const uint8_t* bgra, size_t pitch, uint32_t width,
                                    uint32_t height, D3DFORMAT format, const DxtColorWeights& weights, uint8_t* blocks,
                                    size_t blockPitch, unsigned threads) {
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

  Job job{bgra, pitch, width, height, format, w, blocks, blockPitch, kernelsFor(path), &tables()};
  const uint32_t bh = static_cast<uint32_t>((uint64_t{height} + 3) / 4);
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

HRESULT EncodeDxtImageHighQuality(const uint8_t* bgra, size_t pitch, uint32_t width, uint32_t height, D3DFORMAT format,
                                  const DxtColorWeights& weights, uint8_t* blocks, size_t blockPitch,
                                  unsigned threads) {
  // The library's SIMD switch picks the path; every path gives the same bytes.
  detail::DxtQualityPath path = detail::DxtQualityPath::kScalar;
  switch (platform::simdLevel()) {
    case platform::SimdLevel::kAvx2: path = detail::DxtQualityPath::kAvx2; break;
    case platform::SimdLevel::kSse2: path = detail::DxtQualityPath::kSse2; break;
    case platform::SimdLevel::kGeneral: break;
  }
  return detail::EncodeDxtImageHighQualityOn(path, bgra, pitch, width, height, format, weights, blocks, blockPitch,
                                             threads);
}

}  // namespace nerro::pixel
