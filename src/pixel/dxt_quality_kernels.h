// Internal to the high-quality DXT fit: the search over ordered clusters,
// written once over a lane type and built for plain floats, SSE2 (in
// dxt_quality.cpp) and AVX2 (in dxt_quality_avx2.cpp, compiled for AVX2).
//
// The texels of a block, sorted along their principal axis, are split into
// consecutive runs, one per palette entry; for each split the least-squares
// endpoints are known in closed form from prefix sums, and with them the
// error. The split with the least error wins. Every lane type performs the
// same single-precision operations in the same order (no fused
// multiply-add: the AVX2 file is built without FMA), and ties go to the
// first split in the scan order, so every build picks the same split.
#pragma once

#include <emmintrin.h>

#include <algorithm>
#include <cstdint>

namespace nerro::pixel::detail {

struct ClusterInput {
  int n;  // texels that count, 1..16
  // prefix[c][m]: sum of channel c over the first m sorted texels, for
  // m = 0..n, then repeated up to index 31 (lanes past the end read it).
  alignas(32) float prefix[3][32];
  float weight[3];  // channel weights of the error
  // The splits searched: i in [lo[0], hi[0]], j in [lo[1], hi[1]], and
  // (four-colour mode) k in [lo[2], hi[2]], each also within 0..n and in
  // order i <= j <= k. 0 and n everywhere search them all.
  int lo[3], hi[3];
};

// The winning split: texels [0, i) take endpoint 0, [i, j) the entry next
// to it, [j, k) the next (four-colour mode only), the rest endpoint 1.
// score is the error saved by the split (larger is better); negative when
// no split has two runs.
struct ClusterSplit {
  float score;
  int i, j, k;
};

using ClusterScanFn = ClusterSplit (*)(const ClusterInput&);

// The builds of the search (AVX2 ones only where the processor has AVX2).
ClusterSplit ClusterScanFourScalar(const ClusterInput& in);
ClusterSplit ClusterScanThreeScalar(const ClusterInput& in);
ClusterSplit ClusterScanFourSse2(const ClusterInput& in);
ClusterSplit ClusterScanThreeSse2(const ClusterInput& in);
ClusterSplit ClusterScanFourAvx2(const ClusterInput& in);
ClusterSplit ClusterScanThreeAvx2(const ClusterInput& in);

namespace {

// Lane k of an iota: k as a float.
alignas(32) constexpr float kIota[8] = {0, 1, 2, 3, 4, 5, 6, 7};

// One lane: plain floats, the reference.
struct LaneScalar {
  float v;
  static constexpr int kLanes = 1;
  using Mask = bool;
  using Int = int;
  static LaneScalar set1(float x) { return {x}; }
  static LaneScalar load(const float* p) { return {*p}; }
  static LaneScalar loadu(const float* p) { return {*p}; }
  static void store(float* p, LaneScalar a) { *p = a.v; }
  static Mask lessEqual(LaneScalar a, LaneScalar b) { return a.v <= b.v; }
  static Mask greater(LaneScalar a, LaneScalar b) { return a.v > b.v; }
  static Mask andMask(Mask a, Mask b) { return a && b; }
  static LaneScalar select(Mask m, LaneScalar a, LaneScalar b) { return m ? a : b; }
  static Int set1i(int x) { return x; }
  static Int iotai() { return 0; }
  static Int iota32i() { return 0; }
  static Int addi(Int a, Int b) { return a + b; }
  static Int selecti(Mask m, Int a, Int b) { return m ? a : b; }
  static void storei(int* p, Int a) { *p = a; }
  friend LaneScalar operator+(LaneScalar a, LaneScalar b) { return {a.v + b.v}; }
  friend LaneScalar operator-(LaneScalar a, LaneScalar b) { return {a.v - b.v}; }
  friend LaneScalar operator*(LaneScalar a, LaneScalar b) { return {a.v * b.v}; }
  friend LaneScalar operator/(LaneScalar a, LaneScalar b) { return {a.v / b.v}; }
};

// Four lanes of SSE2.
struct LaneSse2 {
  __m128 v;
  static constexpr int kLanes = 4;
  using Mask = __m128;
  using Int = __m128i;
  static LaneSse2 set1(float x) { return {_mm_set1_ps(x)}; }
  static LaneSse2 load(const float* p) { return {_mm_load_ps(p)}; }
  static LaneSse2 loadu(const float* p) { return {_mm_loadu_ps(p)}; }
  static void store(float* p, LaneSse2 a) { _mm_store_ps(p, a.v); }
  static Mask lessEqual(LaneSse2 a, LaneSse2 b) { return _mm_cmple_ps(a.v, b.v); }
  static Mask greater(LaneSse2 a, LaneSse2 b) { return _mm_cmpgt_ps(a.v, b.v); }
  static Mask andMask(Mask a, Mask b) { return _mm_and_ps(a, b); }
  static LaneSse2 select(Mask m, LaneSse2 a, LaneSse2 b) {
    return {_mm_or_ps(_mm_and_ps(m, a.v), _mm_andnot_ps(m, b.v))};
  }
  static Int set1i(int x) { return _mm_set1_epi32(x); }
  static Int iotai() { return _mm_setr_epi32(0, 1, 2, 3); }
  static Int iota32i() { return _mm_setr_epi32(0, 32, 64, 96); }
  static Int addi(Int a, Int b) { return _mm_add_epi32(a, b); }
  static Int selecti(Mask m, Int a, Int b) {
    const __m128i mi = _mm_castps_si128(m);
    return _mm_or_si128(_mm_and_si128(mi, a), _mm_andnot_si128(mi, b));
  }
  static void storei(int* p, Int a) { _mm_store_si128(reinterpret_cast<__m128i*>(p), a); }
  friend LaneSse2 operator+(LaneSse2 a, LaneSse2 b) { return {_mm_add_ps(a.v, b.v)}; }
  friend LaneSse2 operator-(LaneSse2 a, LaneSse2 b) { return {_mm_sub_ps(a.v, b.v)}; }
  friend LaneSse2 operator*(LaneSse2 a, LaneSse2 b) { return {_mm_mul_ps(a.v, b.v)}; }
  friend LaneSse2 operator/(LaneSse2 a, LaneSse2 b) { return {_mm_div_ps(a.v, b.v)}; }
};

// Folds the lanes' best (score, index) into one: the largest score, the
// smallest index among equals.
template <class F>
inline void keepBest(const float* scores, const int* index, float* bestScore, int* bestIndex) {
  for (int l = 0; l < F::kLanes; ++l) {
    if (scores[l] > *bestScore || (scores[l] == *bestScore && index[l] < *bestIndex)) {
      *bestScore = scores[l];
      *bestIndex = index[l];
    }
  }
}

// Four runs with weights 1, 2/3, 1/3, 0 on endpoint 0. With sums scaled by
// 3 and counts by 9: 3 * alpha.x = P[i] + P[j] + P[k],
// 9 * alpha^2 = 5i + 3j + k, 9 * beta^2 = 9n - i - 3j - 5k,
// 9 * alpha.beta = 2(k - i). The error saved by the least-squares endpoints
// is (ax^2 bb - 2 ax bx ab + bx^2 aa) / (aa bb - ab^2), summed over the
// weighted channels.
template <class F>
inline ClusterSplit clusterScanFour(const ClusterInput& in) {
  using M = typename F::Mask;
  const int n = in.n;
  const F w0 = F::set1(in.weight[0]), w1 = F::set1(in.weight[1]), w2 = F::set1(in.weight[2]);
  F t3[3];
  for (int c = 0; c < 3; ++c) t3[c] = F::set1(in.prefix[c][n] * 3.0f);
  const F nf = F::set1(static_cast<float>(n)), two = F::set1(2.0f), zero = F::set1(0.0f);
  alignas(32) float laneBest[F::kLanes];
  alignas(32) int laneIndex[F::kLanes];
  F best = F::set1(-1.0f);
  typename F::Int bestIndex = F::set1i(0);
  const int kMax = std::min(in.hi[2], n);
  const F kMaxF = F::set1(static_cast<float>(kMax));
  for (int i = std::max(in.lo[0], 0); i <= std::min(in.hi[0], n); ++i)
    for (int j = std::max(in.lo[1], i); j <= std::min(in.hi[1], n); ++j) {
      F base[3];
      for (int c = 0; c < 3; ++c) base[c] = F::set1(in.prefix[c][i] + in.prefix[c][j]);
      const float fi = static_cast<float>(i), fj = static_cast<float>(j);
      const F aBase = F::set1(5.0f * fi + 3.0f * fj);
      const F bBase = F::set1(-fi - 3.0f * fj);
      const F fiV = F::set1(fi);
      for (int k0 = std::max(in.lo[2], j); k0 <= kMax; k0 += F::kLanes) {
        const F k = F::set1(static_cast<float>(k0)) + F::load(kIota);
        const M valid = F::lessEqual(k, kMaxF);
        const F aa = aBase + k;
        const F bb = bBase - k * F::set1(5.0f) + nf * F::set1(9.0f);
        const F ab = (k - fiV) * two;
        const F det = aa * bb - ab * ab;
        F num = zero;
        const F wc[3] = {w0, w1, w2};
        for (int c = 0; c < 3; ++c) {
          const F ax = base[c] + F::loadu(&in.prefix[c][k0]);
          const F bx = t3[c] - ax;
          const F term = ax * ax * bb - ax * bx * ab * two + bx * bx * aa;
          num = num + wc[c] * term;
        }
        const F score = num / det;
        const M take = F::andMask(F::andMask(valid, F::greater(det, zero)), F::greater(score, best));
        best = F::select(take, score, best);
        bestIndex = F::selecti(take, F::addi(F::set1i(i * 1024 + j * 32 + k0), F::iotai()), bestIndex);
      }
    }
  F::store(laneBest, best);
  F::storei(laneIndex, bestIndex);
  float score = -1.0f;
  int index = 0;
  keepBest<F>(laneBest, laneIndex, &score, &index);
  return {score, index >> 10, (index >> 5) & 31, index & 31};
}

// Three runs with weights 1, 1/2, 0 on endpoint 0. Sums scaled by 2,
// counts by 4: 2 * alpha.x = P[i] + P[j], 4 * alpha^2 = 3i + j,
// 4 * beta^2 = 4n - i - 3j, 4 * alpha.beta = j - i.
template <class F>
inline ClusterSplit clusterScanThree(const ClusterInput& in) {
  using M = typename F::Mask;
  const int n = in.n;
  const F w0 = F::set1(in.weight[0]), w1 = F::set1(in.weight[1]), w2 = F::set1(in.weight[2]);
  F t2[3];
  for (int c = 0; c < 3; ++c) t2[c] = F::set1(in.prefix[c][n] * 2.0f);
  const F nf = F::set1(static_cast<float>(n)), two = F::set1(2.0f), zero = F::set1(0.0f);
  alignas(32) float laneBest[F::kLanes];
  alignas(32) int laneIndex[F::kLanes];
  F best = F::set1(-1.0f);
  typename F::Int bestIndex = F::set1i(0);
  const int jMax = std::min(in.hi[1], n);
  const F jMaxF = F::set1(static_cast<float>(jMax));
  for (int i = std::max(in.lo[0], 0); i <= std::min(in.hi[0], n); ++i) {
    F base[3];
    for (int c = 0; c < 3; ++c) base[c] = F::set1(in.prefix[c][i]);
    const float fi = static_cast<float>(i);
    const F fiV = F::set1(fi);
    for (int j0 = std::max(in.lo[1], i); j0 <= jMax; j0 += F::kLanes) {
      const F j = F::set1(static_cast<float>(j0)) + F::load(kIota);
      const M valid = F::lessEqual(j, jMaxF);
      const F aa = F::set1(3.0f * fi) + j;
      const F bb = nf * F::set1(4.0f) - fiV - j * F::set1(3.0f);
      const F ab = j - fiV;
      const F det = aa * bb - ab * ab;
      F num = zero;
      const F wc[3] = {w0, w1, w2};
      for (int c = 0; c < 3; ++c) {
        const F ax = base[c] + F::loadu(&in.prefix[c][j0]);
        const F bx = t2[c] - ax;
        const F term = ax * ax * bb - ax * bx * ab * two + bx * bx * aa;
        num = num + wc[c] * term;
      }
      const F score = num / det;
      const M take = F::andMask(F::andMask(valid, F::greater(det, zero)), F::greater(score, best));
      best = F::select(take, score, best);
      bestIndex = F::selecti(take, F::addi(F::set1i(i * 1024 + j0 * 32), F::iota32i()), bestIndex);
    }
  }
  F::store(laneBest, best);
  F::storei(laneIndex, bestIndex);
  float score = -1.0f;
  int index = 0;
  keepBest<F>(laneBest, laneIndex, &score, &index);
  return {score, index >> 10, (index >> 5) & 31, 0};
}

}  // namespace
}  // namespace nerro::pixel::detail
