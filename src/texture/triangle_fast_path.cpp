/*
 * Builds, once per weight table, a replay plan for the triangle filter's horizontal scatter, then
 * replays it over up to eight rows stored side by side, picking SSE2 or AVX2 forms from
 * platform::simdLevel(). build walks each source texel's pairs in order and groups consecutive
 * pairs with the same destination into runs over one shared tap list. It also marks the first run
 * of each destination pixel and lists the pixels no pair names. Callers must lay rows out with
 * interleaveRows before scatter reads them. accumulateScatteredRow is a separate single-row
 * weighted add.
 */
#include "texture/triangle_fast_path.h"

#include <immintrin.h>

#include <algorithm>
#include <new>

#include "platform/platform.h"

namespace nerro::texture {

// All three lists are emptied first, so a rebuild or a failed build never leaves runs from an
// earlier table.
bool TriangleScatterPlan::build(const TriangleWeightTable& table, uint32_t destWidth) {
  runs_.clear();
  taps_.clear();
  unreached_.clear();
  // Both allocation failure and a destination outside the row end in the catch below, which leaves
  // the plan empty and returns false.
  try {
    std::vector<bool> reached(destWidth, false);
    // Destinations are never negative, so -1 makes the first pair always open a new run.
    int32_t current = -1;
    for (uint32_t x = 0; x < table.sourceSize(); ++x) {
      for (const TrianglePair& p : table.record(x)) {
        if (p.dest < 0 || static_cast<uint32_t>(p.dest) >= destWidth) throw std::bad_alloc();
        // A run breaks only when the destination changes, even across source texels. Example:
        // texel 0 gives dest 0 weight a, and texel 1 gives dest 0 weight b and dest 1 weight c.
        // That yields run {dest 0, first 0, count 2} and run {dest 1, first 2, count 1}, both
        // opening.
        if (p.dest != current) {
          current = p.dest;
          // opens is true only for the first run that reaches a pixel; any later run for the same
          // pixel must add to what is there.
          runs_.push_back({current, static_cast<uint32_t>(taps_.size()), 0, !reached[p.dest]});
          reached[p.dest] = true;
        }
        taps_.push_back({x, p.weight});
        ++runs_.back().count;
      }
    }
    // These pixels get no run, so scatter must zero them itself.
    for (uint32_t d = 0; d < destWidth; ++d)
      if (!reached[d]) unreached_.push_back(static_cast<int32_t>(d));
  } catch (const std::bad_alloc&) {
    runs_.clear();
    taps_.clear();
    unreached_.clear();
    return false;
  }
  return true;
}

namespace {

using Color = D3DCOLORVALUE;

// SSE2: one row at a time, four channels to a vector; the sum starts at 0
// and each run is added into its (cleared) destination, as in the general
// pass.
template <typename Run, typename Tap>
void scatterSse2(const Run* runs, size_t runCount, const Tap* taps, const Color* interleaved, unsigned rows,
                 Color* const* outs) {
  // Texel x of row r sits at float offset (x * kScatterRows + r) * 4, so base selects row r and
  // each tap steps a whole texel group.
  for (unsigned r = 0; r < rows; ++r) {
    const float* base = &interleaved[r].r;
    float* out = &outs[r][0].r;
    for (size_t k = 0; k < runCount; ++k) {
      const Run& run = runs[k];
      // Each run's sum starts at zero and is rounded on its own before it meets the pixel, like a
      // flush in the general pass.
      __m128 sum = _mm_setzero_ps();
      const Tap* t = taps + run.first;
      const Tap* const end = t + run.count;
      for (; t != end; ++t)
        sum = _mm_add_ps(sum, _mm_mul_ps(_mm_loadu_ps(base + size_t{t->x} * 4 * kScatterRows), _mm_set1_ps(t->weight)));
      float* o = out + size_t(run.dest) * 4;
      _mm_storeu_ps(o, run.opens ? sum : _mm_add_ps(_mm_loadu_ps(o), sum));
    }
  }
}

// AVX2 (no FMA: products and sums stay separately rounded): two rows to a
// vector, eight rows in four independent chains.
template <typename Run, typename Tap>
__attribute__((target("avx2"))) void scatterAvx2(const Run* runs, size_t runCount, const Tap* taps,
                                                 const Color* interleaved, unsigned rows, Color* const* outs) {
  // The four 256-bit loads per tap cover exactly 32 floats, eight rows of four channels.
  static_assert(kScatterRows == 8);
  const float* base = &interleaved[0].r;
  constexpr size_t kStride = 4 * kScatterRows;
  for (size_t k = 0; k < runCount; ++k) {
    const Run& run = runs[k];
    // s0 holds rows 0 and 1, s1 rows 2 and 3, and so on, each lane doing the same multiply then
    // add as the SSE2 form.
    __m256 s0 = _mm256_setzero_ps(), s1 = _mm256_setzero_ps(), s2 = _mm256_setzero_ps(), s3 = _mm256_setzero_ps();
    const Tap* t = taps + run.first;
    const Tap* const end = t + run.count;
    for (; t != end; ++t) {
      const float* p = base + size_t{t->x} * kStride;
      const __m256 w = _mm256_broadcast_ss(&t->weight);
      s0 = _mm256_add_ps(s0, _mm256_mul_ps(_mm256_loadu_ps(p), w));
      s1 = _mm256_add_ps(s1, _mm256_mul_ps(_mm256_loadu_ps(p + 8), w));
      s2 = _mm256_add_ps(s2, _mm256_mul_ps(_mm256_loadu_ps(p + 16), w));
      s3 = _mm256_add_ps(s3, _mm256_mul_ps(_mm256_loadu_ps(p + 24), w));
    }
    const size_t at = size_t(run.dest) * 4;
    // The low half of each sum is the even row and the high half the odd row, so sums[r] is row r.
    const __m128 sums[kScatterRows] = {_mm256_castps256_ps128(s0), _mm256_extractf128_ps(s0, 1),
                                       _mm256_castps256_ps128(s1), _mm256_extractf128_ps(s1, 1),
                                       _mm256_castps256_ps128(s2), _mm256_extractf128_ps(s2, 1),
                                       _mm256_castps256_ps128(s3), _mm256_extractf128_ps(s3, 1)};
    // Only the first `rows` sums are written; the rest come from unused slots and are dropped.
    if (run.opens) {
      for (unsigned r = 0; r < rows; ++r) _mm_storeu_ps(&outs[r][0].r + at, sums[r]);
    } else {
      for (unsigned r = 0; r < rows; ++r) {
        float* o = &outs[r][0].r + at;
        _mm_storeu_ps(o, _mm_add_ps(_mm_loadu_ps(o), sums[r]));
      }
    }
  }
}

// Two colours go to a vector. For an odd width the loop stops one short, e.g. width 5 does x = 0
// and 2, and the 128-bit tail takes x = 4.
__attribute__((target("avx2"))) void accumulateAvx2(const Color* row, float weight, Color* out, uint32_t width) {
  const __m256 w = _mm256_set1_ps(weight);
  uint32_t x = 0;
  for (; x + 2 <= width; x += 2) {
    float* o = &out[x].r;
    _mm256_storeu_ps(o, _mm256_add_ps(_mm256_loadu_ps(o), _mm256_mul_ps(_mm256_loadu_ps(&row[x].r), w)));
  }
  if (x < width) {
    float* o = &out[x].r;
    _mm_storeu_ps(o, _mm_add_ps(_mm_loadu_ps(o), _mm_mul_ps(_mm_loadu_ps(&row[x].r), _mm256_castps256_ps128(w))));
  }
}

void accumulateSse2(const Color* row, float weight, Color* out, uint32_t width) {
  const __m128 w = _mm_set1_ps(weight);
  for (uint32_t x = 0; x < width; ++x) {
    float* o = &out[x].r;
    _mm_storeu_ps(o, _mm_add_ps(_mm_loadu_ps(o), _mm_mul_ps(_mm_loadu_ps(&row[x].r), w)));
  }
}

// Needs exactly eight rows. Each store puts row 2i of texel x in the low half and row 2i+1 in the
// high half, matching the layout scatter reads.
__attribute__((target("avx2"))) void interleaveFullAvx2(const Color* const* rows, uint32_t width, Color* interleaved) {
  static_assert(kScatterRows == 8);
  for (uint32_t x = 0; x < width; ++x, interleaved += kScatterRows) {
    float* o = &interleaved[0].r;
    _mm256_storeu_ps(o, _mm256_loadu2_m128(&rows[1][x].r, &rows[0][x].r));
    _mm256_storeu_ps(o + 8, _mm256_loadu2_m128(&rows[3][x].r, &rows[2][x].r));
    _mm256_storeu_ps(o + 16, _mm256_loadu2_m128(&rows[5][x].r, &rows[4][x].r));
    _mm256_storeu_ps(o + 24, _mm256_loadu2_m128(&rows[7][x].r, &rows[6][x].r));
  }
}

}  // namespace

void accumulateScatteredRow(const D3DCOLORVALUE* row, float weight, D3DCOLORVALUE* out, uint32_t width) {
  if (platform::simdLevel() >= platform::SimdLevel::kAvx2) accumulateAvx2(row, weight, out, width);
  else accumulateSse2(row, weight, out, width);
}

void interleaveRows(const D3DCOLORVALUE* const* rows, unsigned count, uint32_t width, D3DCOLORVALUE* interleaved) {
  // Fewer than eight rows use the element copy, which leaves the unused slots of each texel group
  // untouched.
  if (count == kScatterRows && platform::simdLevel() >= platform::SimdLevel::kAvx2) {
    interleaveFullAvx2(rows, width, interleaved);
    return;
  }
  for (uint32_t x = 0; x < width; ++x, interleaved += kScatterRows)
    for (unsigned r = 0; r < count; ++r) interleaved[r] = rows[r][x];
}

void TriangleScatterPlan::scatter(const D3DCOLORVALUE* interleaved, unsigned rows, D3DCOLORVALUE* const* outs,
                                  uint32_t) const {
  // Unreached pixels get no run, so without this they would keep whatever outs held before.
  for (unsigned r = 0; r < rows; ++r)
    for (int32_t d : unreached_) outs[r][d] = Color{0, 0, 0, 0};
  // The eight-row AVX2 form runs only with three or more rows. One or two rows, or a CPU below
  // AVX2, go through SSE2 one row at a time.
  if (platform::simdLevel() >= platform::SimdLevel::kAvx2 && rows > 2)
    scatterAvx2(runs_.data(), runs_.size(), taps_.data(), interleaved, rows, outs);
  else scatterSse2(runs_.data(), runs_.size(), taps_.data(), interleaved, rows, outs);
}

bool triangleScatterPlanInUse() { return platform::simdLevel() >= platform::SimdLevel::kSse2; }

}  // namespace nerro::texture
