// The colour-block encoder for blocks without dither, eight blocks at a time
// (one block per vector lane), built for AVX2 (dxt_color_lanes_avx2.cpp).
// Each lane performs, for its own block, exactly the single-precision
// operations of the one-block encoder in the same order, so every block gets
// the bytes the one-block encoder writes for it. Call it only where
// platform::simdLevel() is kAvx2.
#pragma once

#include <cstdint>

#include "d3d9/d3d9types.h"

namespace nerro::pixel::detail {

// Writes the 8-byte colour block of in[j] (16 texels) to out[j] for each
// lane j whose out[j] is not null; in[j] must be valid for every lane (an
// unused lane may repeat another's block). With `premultiply` the colours
// are multiplied by their alpha first, as PremultiplyBlock does. Returns the
// lanes it left unwritten: in alpha mode, the blocks with a texel whose alpha
// is below 0.5 (their three-colour or transparent blocks are the one-block
// encoder's). Bit j stands for lane j.
unsigned EncodeColorBlocksAvx2(const D3DCOLORVALUE* const in[8], uint8_t* const out[8], bool alphaMode,
                               bool premultiply);

}  // namespace nerro::pixel::detail
