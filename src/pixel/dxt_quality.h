// The high-quality DXT colour fit: a slower, closer alternative to the
// block encoder of dxt_blocks.h (which stays the library's default).
//
// Each block's texels are sorted along their principal axis; the best split
// of that order into runs near the axis's own split gives least-squares
// endpoints, which are rounded to the 5:6:5 grid channel by channel for the
// least error on their codes, refined by least squares on the codes the
// texels then choose, and (on blocks that are not smooth) by one-step moves
// of each endpoint channel. DXT1 blocks also try the three-colour mode when
// the four-colour fit leaves a large error. Every candidate is scored
// exactly: its palette is computed with the library's own DXT decode rule
// and rounded to 8 bits as the library's 8-bit formats round it, and each
// texel takes the palette entry nearest to it. The score is the weighted sum
// of squared channel errors.
//
// The output is deterministic: the same input gives the same bytes on every
// processor, with any thread count and on any instruction-set path.
#pragma once

#include <cstddef>
#include <cstdint>

#include "d3d9/d3d9types.h"

namespace nerro::pixel {

// Channel weights of the error measure (relative; finite, not negative,
// not all zero). Equal weights minimise plain RGB error.
struct DxtColorWeights {
  float r = 1, g = 1, b = 1;
};

// Encodes a whole image of 8-bit texels (memory order B, G, R, A per texel,
// i.e. D3DFMT_A8R8G8B8 little-endian) into DXT1..DXT5 blocks of `format`.
// Blocks at the right and bottom edges repeat the image's last column and
// row. Row y of texels starts at bgra + y * pitch; block row j starts at
// blocks + j * blockPitch. DXT1 blocks with texels of alpha below 128 use
// the three-colour mode with those texels transparent (as the library's
// encoder does); DXT2..DXT5 alpha comes from the library's alpha encoders;
// DXT2 and DXT4 colours are premultiplied by alpha first.
// `threads` <= 1 runs on the calling thread; more splits the block rows.
// The instruction set follows platform::simdLevel() (speed only).
// Returns S_OK, or D3DERR_INVALIDCALL for null pointers, a zero size, a
// format that is not DXT1..DXT5, pitches too small for the rows, or bad
// weights.
HRESULT EncodeDxtImageHighQuality(const uint8_t* bgra, size_t pitch, uint32_t width, uint32_t height, D3DFORMAT format,
                                  const DxtColorWeights& weights, uint8_t* blocks, size_t blockPitch, unsigned threads);

namespace detail {

// The instruction-set paths of the fit. kScalar is the plain reference;
// the others must give the same bytes.
enum class DxtQualityPath { kScalar, kSse2, kAvx2 };

// False when the processor cannot run `path` (platform::supportedSimdLevel()).
bool DxtQualityPathAvailable(DxtQualityPath path);

// EncodeDxtImageHighQuality on a chosen path (D3DERR_INVALIDCALL when the
// path is not available).
HRESULT EncodeDxtImageHighQualityOn(DxtQualityPath path, const uint8_t* bgra, size_t pitch, uint32_t width,
                                    uint32_t height, D3DFORMAT format, const DxtColorWeights& weights, uint8_t* blocks,
                                    size_t blockPitch, unsigned threads);

}  // namespace detail

}  // namespace nerro::pixel
