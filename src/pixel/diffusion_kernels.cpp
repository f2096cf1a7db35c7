#include "pixel/diffusion_kernels.h"

#include <emmintrin.h>

#include "pixel/plain_formats.h"
#include "platform/platform.h"

namespace nerro::pixel::detail {
namespace {

template <class F>
constexpr bool allUnsigned() {
  for (const Field& f : F::kFields)
    if (f.isSigned) return false;
  return true;
}

template <class F>
constexpr bool everyChannelStored() {
  bool seen[4] = {};
  for (const Field& f : F::kFields) seen[f.channel] = true;
  return seen[0] && seen[1] && seen[2] && seen[3];
}

// EncodeSerpentine for formats of unsigned fields, four channels to a
// vector. Truncation of a non-negative or negative value is the same
// conversion the general rule uses; values at or beyond 2^23 and NaN keep
// their own value instead (a branch that is never taken for colours).
//
// With plain rounding (every dither value 0.5) the truncation of v + 0.5
// is, for the values a colour gives, the nearest integer to v: the loop
// carries on with that (two additions instead of an addition and two
// conversions on the chain) and
// checks it against the true truncation beside the chain, taking the true
// one in the rare lanes where they part (halves, values beyond 2^23, NaN).
template <class F, bool kPlain>
void diffuseUnsigned(const D3DCOLORVALUE* w, uint8_t* row, uint32_t width, uint32_t y, uint32_t z,
                     const DitherTable& dither, D3DCOLORVALUE* errors) {
  static_assert(allUnsigned<F>());
  using Word = typename F::Word;
  constexpr bool kAllStored = everyChannelStored<F>();
  alignas(16) float scale[4] = {}, step[4] = {}, hi[4] = {};
  alignas(16) uint32_t stored[4] = {};
  int storedBits = 0;
  for (const Field& f : F::kFields) {
    scale[f.channel] = f.Scale();
    step[f.channel] = f.Step();
    hi[f.channel] = f.Scale();
    stored[f.channel] = ~0u;
    storedBits |= 1 << f.channel;
  }
  const __m128 vScale = _mm_load_ps(scale), vStep = _mm_load_ps(step), vHi = _mm_load_ps(hi);
  const __m128 vLo = _mm_setzero_ps();
  const __m128 vStored = _mm_castsi128_ps(_mm_load_si128(reinterpret_cast<const __m128i*>(stored)));
  const __m128 vAbsMask = _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF));
  const __m128 vExact = _mm_set1_ps(8388608.0f);
  const __m128 vRounder = _mm_set1_ps(12582912.0f);
  const __m128 vBehind = _mm_set1_ps(kErrorBehind), vBelow = _mm_set1_ps(kErrorBelow);
  const __m128 vBeyond = _mm_set1_ps(kErrorBeyond), vAhead = _mm_set1_ps(kErrorAhead);

  const int32_t dir = (y & 1) ? -1 : 1;
  int32_t x = dir > 0 ? 0 : static_cast<int32_t>(width) - 1;
  const float* dRow = dither[y & 3];
  const __m128 dv[4] = {_mm_set1_ps(dRow[z & 3]), _mm_set1_ps(dRow[(z + 1) & 3]), _mm_set1_ps(dRow[(z + 2) & 3]),
                        _mm_set1_ps(dRow[(z + 3) & 3])};
  __m128 e = _mm_setzero_ps();
  alignas(16) int32_t q[4];
  for (uint32_t k = 0; k < width; ++k, x += dir) {
    const __m128 v = _mm_mul_ps(_mm_add_ps(_mm_loadu_ps(&w[x].r), e), vScale);
    const __m128 t = _mm_add_ps(v, dv[k & 3]);
    const __m128 truncated = _mm_cvtepi32_ps(_mm_cvttps_epi32(t));
    const __m128 large = _mm_cmpnlt_ps(_mm_and_ps(t, vAbsMask), vExact);
    __m128 qv;
    if constexpr (kPlain) {
      // (v + 1.5 * 2^23) - 1.5 * 2^23: v rounded to the nearest integer
      // (ties to even) for |v| < 2^22, in two additions.
      qv = _mm_sub_ps(_mm_add_ps(v, vRounder), vRounder);
      const __m128 parted = _mm_or_ps(large, _mm_cmpneq_ps(qv, truncated));
      if (__builtin_expect((_mm_movemask_ps(parted) & storedBits) != 0, 0))
        qv = _mm_or_ps(_mm_andnot_ps(large, truncated), _mm_and_ps(large, t));
    } else {
      qv = truncated;
      if (__builtin_expect((_mm_movemask_ps(large) & storedBits) != 0, 0))
        qv = _mm_or_ps(_mm_andnot_ps(large, qv), _mm_and_ps(large, t));
    }
    __m128 err = _mm_mul_ps(_mm_sub_ps(v, qv), vStep);
    if constexpr (!kAllStored) err = _mm_and_ps(err, vStored);
    e = _mm_mul_ps(vAhead, err);
    float* behind = &errors[x - dir + 1].r;
    float* below = &errors[x + 1].r;
    float* beyond = &errors[x + dir + 1].r;
    _mm_storeu_ps(behind, _mm_add_ps(_mm_loadu_ps(behind), _mm_mul_ps(vBehind, err)));
    _mm_storeu_ps(below, _mm_add_ps(_mm_loadu_ps(below), _mm_mul_ps(vBelow, err)));
    _mm_storeu_ps(beyond, _mm_add_ps(_mm_loadu_ps(beyond), _mm_mul_ps(vBeyond, err)));
    // Clamp: the lower bound first, so NaN lands on it as in TruncClamp.
    _mm_store_si128(reinterpret_cast<__m128i*>(q), _mm_cvttps_epi32(_mm_min_ps(_mm_max_ps(qv, vLo), vHi)));
    Word word = 0;
    for (const Field& f : F::kFields)
      word |= (static_cast<Word>(static_cast<uint32_t>(q[f.channel])) & static_cast<Word>(f.Mask())) << f.shift;
    StoreWord<F>(row + size_t(x) * F::kBytes, word);
  }
}

template <class F>
void diffuse(const D3DCOLORVALUE* w, uint8_t* row, uint32_t width, uint32_t y, uint32_t z, const DitherTable& dither,
             D3DCOLORVALUE* errors) {
  const float* d = dither[y & 3];
  if (d[0] == 0.5f && d[1] == 0.5f && d[2] == 0.5f && d[3] == 0.5f)
    diffuseUnsigned<F, true>(w, row, width, y, z, dither, errors);
  else diffuseUnsigned<F, false>(w, row, width, y, z, dither, errors);
}

}  // namespace

DiffusionKernel FindDiffusionKernel(D3DFORMAT format) {
  if (platform::simdLevel() < platform::SimdLevel::kSse2) return nullptr;
  switch (static_cast<uint32_t>(format)) {
    case D3DFMT_A8R8G8B8: return &diffuse<fmt::A8R8G8B8>;
    case D3DFMT_X8R8G8B8: return &diffuse<fmt::X8R8G8B8>;
    case D3DFMT_A8B8G8R8: return &diffuse<fmt::A8B8G8R8>;
    case D3DFMT_X8B8G8R8: return &diffuse<fmt::X8B8G8R8>;
    case D3DFMT_R5G6B5: return &diffuse<fmt::R5G6B5>;
    case D3DFMT_A1R5G5B5: return &diffuse<fmt::A1R5G5B5>;
    case D3DFMT_A4R4G4B4: return &diffuse<fmt::A4R4G4B4>;
    default: return nullptr;
  }
}

}  // namespace nerro::pixel::detail
