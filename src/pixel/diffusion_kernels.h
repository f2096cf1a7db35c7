// Internal: faster loops for rows encoded with error diffusion, for the
// formats whose fields are all unsigned. Each writes exactly the bytes (and
// leaves exactly the next row's errors) of the general loop
// EncodeSerpentine (plain_formats.h). The loop is a chain from pixel to
// pixel through the carried error, so the gain comes from keeping that
// chain short: no signed-field correction, no masking of lanes that every
// field uses, and the rare values beyond 2^23 or NaN handled off the chain.
#pragma once

#include <cstdint>

#include "d3d9/d3d9types.h"
#include "pixel/pixel_codec.h"

namespace nerro::pixel::detail {

using DiffusionKernel = void (*)(const D3DCOLORVALUE* w, uint8_t* row, uint32_t width, uint32_t y, uint32_t z,
                                 const DitherTable& dither, D3DCOLORVALUE* errors);

// The fast loop of `format` at the library's SIMD level (SSE2 and up), or
// null where the codec keeps its own loop.
DiffusionKernel FindDiffusionKernel(D3DFORMAT format);

}  // namespace nerro::pixel::detail
