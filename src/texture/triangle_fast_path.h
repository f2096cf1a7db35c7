// The horizontal pass of the triangle filter for several source rows at
// once. The general pass walks a source row and adds each colour times its
// weight into a running sum, flushing the sum into the destination pixel
// whenever the destination changes. The plan here records that walk once
// per axis as runs (destination, taps), and replays it on up to eight rows
// held side by side, so each vector operation serves several rows while
// every row sees the same products and sums in the same order, hence the
// same bits. Internal to the texture builder.
#pragma once

#include <cstdint>
#include <vector>

#include "d3d9/d3d9types.h"
#include "texture/resample_weights.h"

namespace nerro::texture {

// Rows scattered together by one call (the widest vector form).
inline constexpr unsigned kScatterRows = 8;

class TriangleScatterPlan {
 public:
  // For destination rows of `destWidth` pixels. False when out of memory
  // (or a pair names a pixel outside the row).
  bool build(const TriangleWeightTable& table, uint32_t destWidth);
  bool empty() const { return runs_.empty(); }

  // Rows interleaved texel by texel: texel x of row r of the group is entry
  // x * kScatterRows + r. `rows` (1 to kScatterRows) rows of `interleaved`
  // are scattered into outs[0 .. rows - 1], each `destWidth` colours (as if
  // cleared first: the first run of a destination pixel is stored, 0 + sum
  // being the sum itself, and pixels no run reaches are set to 0). Rows of
  // the group past `rows` are read but unused.
  void scatter(const D3DCOLORVALUE* interleaved, unsigned rows, D3DCOLORVALUE* const* outs, uint32_t destWidth) const;

 private:
  struct Tap {
    uint32_t x;
    float weight;
  };
  struct Run {
    int32_t dest;
    uint32_t first, count;  // taps_[first .. first + count)
    bool opens;             // the first run of its destination pixel
  };
  std::vector<Run> runs_;
  std::vector<Tap> taps_;
  std::vector<int32_t> unreached_;  // destination pixels no run reaches
};

// out[x] += row[x] * weight for x < width, per channel: the general
// accumulation, two colours to a vector at AVX2 level.
void accumulateScatteredRow(const D3DCOLORVALUE* row, float weight, D3DCOLORVALUE* out, uint32_t width);

// Lays `rows` rows of `width` colours out texel by texel for scatter().
void interleaveRows(const D3DCOLORVALUE* const* rows, unsigned count, uint32_t width, D3DCOLORVALUE* interleaved);

// Whether the plan's vector forms are in use (platform::simdLevel() at SSE2
// or above); otherwise callers keep the general single-row pass.
bool triangleScatterPlanInUse();

}  // namespace nerro::texture
