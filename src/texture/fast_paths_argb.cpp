// The shortcuts for D3DFMT_A8R8G8B8 and D3DFMT_X8R8G8B8: the masked word
// copy of same-size conversions, and the linear resample that converts only
// the source pixels a destination pixel reads. The resample keeps the
// general path's results bit for bit (see fast_paths.h): the same
// single-precision multiplications and additions in the same order, only
// four (SSE2) or eight (AVX2) destination pixels at a time, one channel per
// vector, from one body (fast_paths_argb_body.h). No multiply-add is fused:
// the float operations are separate intrinsics and no target here enables
// FMA.
#include "texture/fast_paths.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <new>

#include "platform/platform.h"
#include "platform/simd_lanes.h"

namespace nerro::texture {

using pixel::PixelCodec;

namespace {

std::atomic<bool> gFastPaths{true};

bool isArgb32(D3DFORMAT f) { return f == D3DFMT_A8R8G8B8 || f == D3DFMT_X8R8G8B8; }

inline uint8_t* rowAt(const PixelCodec& c, uint32_t y, uint32_t z) {
  return c.pixels + static_cast<size_t>(z) * c.slicePitch + static_cast<size_t>(y) * c.rowPitch;
}

inline uint32_t load32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

// ---- Linear resample ----------------------------------------------------

// The horizontal taps laid out for vector loads: byte offsets of the two
// source pixels and their weights, padded to a multiple of 8 entries with
// pixel 0 at weight 0 (those lanes are computed and dropped; they read
// pixels 0 and 1, which exist whenever taps come in neighbouring pairs).
struct TapColumns {
  std::unique_ptr<uint32_t[]> first, second;
  std::unique_ptr<float[]> firstWeight, secondWeight;
  // With dense taps, the destination pixels below this multiple of 8 read
  // their sources as whole runs of words.
  uint32_t denseEnd = 0;
};

// How the source words of a vector of destination pixels are read.
enum TapLoad : int {
  kLoadSingle = 0,  // each word on its own
  kLoadPairs = 1,   // second tap right after the first: one 8-byte load
  kLoadDense = 2,   // pairs that also follow each other (a halving): whole runs
};

TapLoad tapLoadOf(const std::vector<LinearTap>& taps) {
  bool pairs = true, dense = true;
  for (size_t x = 0; x < taps.size(); ++x) {
    pairs = pairs && taps[x].second == taps[x].first + 1;
    dense = dense && static_cast<int64_t>(taps[x].first) == int64_t{taps[0].first} + 2 * static_cast<int64_t>(x);
  }
  return pairs ? (dense ? kLoadDense : kLoadPairs) : kLoadSingle;
}

bool makeColumns(const std::vector<LinearTap>& taps, uint32_t padded, TapColumns& out) {
  out.first.reset(new (std::nothrow) uint32_t[padded]);
  out.second.reset(new (std::nothrow) uint32_t[padded]);
  out.firstWeight.reset(new (std::nothrow) float[padded]);
  out.secondWeight.reset(new (std::nothrow) float[padded]);
  if (!out.first || !out.second || !out.firstWeight || !out.secondWeight) return false;
  for (uint32_t x = 0; x < padded; ++x) {
    const LinearTap t = x < taps.size() ? taps[x] : LinearTap{0, 0.0f, 0, 0.0f};
    out.first[x] = 4 * static_cast<uint32_t>(t.first);
    out.second[x] = 4 * static_cast<uint32_t>(t.second);
    out.firstWeight[x] = t.firstWeight;
    out.secondWeight[x] = t.secondWeight;
  }
  return true;
}

bool tapsInside(const std::vector<LinearTap>& taps, uint32_t size) {
  return std::all_of(taps.begin(), taps.end(), [size](const LinearTap& t) {
    return t.first >= 0 && t.second >= 0 && static_cast<uint32_t>(t.first) < size &&
           static_cast<uint32_t>(t.second) < size;
  });
}

using simd::Float;
using simd::Int;

namespace sse2 {
constexpr int W = 4;
#include "texture/fast_paths_argb_body.h"
}  // namespace sse2

NERRO_AVX2_BEGIN
namespace avx2 {
constexpr int W = 8;
#include "texture/fast_paths_argb_body.h"
}  // namespace avx2
NERRO_AVX2_END

using LinearRow = void (*)(const uint8_t*, const uint8_t*, float, float, const TapColumns&, uint32_t, D3DCOLORVALUE*);

}  // namespace

void maskWords(const uint8_t* source, uint8_t* dest, uint32_t count, uint32_t keep, uint32_t set) {
  const Int<4> k = Int<4>::splat(static_cast<int32_t>(keep));
  const Int<4> o = Int<4>::splat(static_cast<int32_t>(set));
  uint32_t x = 0;
  for (; x + 4 <= count; x += 4) {
    const Int<4> v = Int<4>::load(source + 4 * size_t{x});
    ((v & k) | o).store(dest + 4 * size_t{x});
  }
  for (; x < count; ++x) {
    const uint32_t v = (load32(source + 4 * size_t{x}) & keep) | set;
    std::memcpy(dest + 4 * size_t{x}, &v, 4);
  }
}

void setFastPathsEnabled(bool enabled) { gFastPaths.store(enabled, std::memory_order_relaxed); }
bool fastPathsEnabled() { return gFastPaths.load(std::memory_order_relaxed); }

bool linearFromArgbAccepts(const PixelCodec& source) {
  return fastPathsEnabled() && isArgb32(source.format) && source.addressable && source.colorKey == 0 && !source.gamma &&
         source.depth == 1;
}

HRESULT linearFromArgb(PixelCodec& source, PixelCodec& dest, const std::vector<LinearTap>& tapsX,
                       const std::vector<LinearTap>& tapsY) {
  if (!linearFromArgbAccepts(source) || tapsX.size() != dest.width || tapsY.size() != dest.height ||
      !tapsInside(tapsX, source.width) || !tapsInside(tapsY, source.height))
    return E_FAIL;
  const platform::SimdLevel level = platform::simdLevel();
  if (level == platform::SimdLevel::kGeneral) return E_FAIL;
  const uint32_t padded = (dest.width + 7) & ~7u;
  TapColumns cols;
  std::unique_ptr<D3DCOLORVALUE[]> row(new (std::nothrow) D3DCOLORVALUE[padded]);
  if (!row || !makeColumns(tapsX, padded, cols)) return E_OUTOFMEMORY;
  const bool alpha = source.format == D3DFMT_A8R8G8B8;
  const bool avx2 = level == platform::SimdLevel::kAvx2;
  const TapLoad load = tapLoadOf(tapsX);
  if (load == kLoadDense) cols.denseEnd = dest.width & ~7u;
  static constexpr LinearRow kRows[2][2][3] = {
      {{sse2::linearRow<false, kLoadSingle>, sse2::linearRow<false, kLoadPairs>, sse2::linearRow<false, kLoadDense>},
       {sse2::linearRow<true, kLoadSingle>, sse2::linearRow<true, kLoadPairs>, sse2::linearRow<true, kLoadDense>}},
      {{avx2::linearRow<false, kLoadSingle>, avx2::linearRow<false, kLoadPairs>, avx2::linearRow<false, kLoadDense>},
       {avx2::linearRow<true, kLoadSingle>, avx2::linearRow<true, kLoadPairs>, avx2::linearRow<true, kLoadDense>}},
  };
  const LinearRow run = kRows[avx2][alpha][load];
  for (uint32_t y = 0; y < dest.height; ++y) {
    const LinearTap& ty = tapsY[y];
    run(rowAt(source, static_cast<uint32_t>(ty.first), 0), rowAt(source, static_cast<uint32_t>(ty.second), 0),
        ty.firstWeight, ty.secondWeight, cols, padded, row.get());
    dest.EncodeRow(y, 0, row.get());
  }
  return S_OK;
}

}  // namespace nerro::texture
