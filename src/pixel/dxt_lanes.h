// The DXT encoders for blocks without dither, eight blocks at a time (one
// block per vector lane), built for AVX2 (dxt_lanes_avx2.cpp): the colour
// block, and the interpolated-alpha half of DXT4/DXT5. Each lane performs,
// for its own block, exactly the single-precision operations of the
// one-block encoder in the same order, so every block gets the bytes the
// one-block encoder writes for it. Call them only where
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
// With `alphas` (16 x 8 floats, 32-byte aligned) the alphas of the blocks
// are left there too, texel i of lane j at alphas[8 i + j].
unsigned EncodeColorBlocksAvx2(const D3DCOLORVALUE* const in[8], uint8_t* const out[8], bool alphaMode,
                               bool premultiply, float* alphas = nullptr);

// Writes the 8-byte interpolated-alpha half of a DXT5 block for the alphas
// of each lane j (as EncodeColorBlocksAvx2 leaves them) to out[j], where it
// is not null.
void EncodeDxt5AlphaBlocksAvx2(const float* alphas, uint8_t* const out[8]);

}  // namespace nerro::pixel::detail
