// The box filter halving a DXT box into a DXT box a row of blocks at a
// time: two decoded rows of source blocks give one row of destination
// blocks, averaged in the blocks' own layout, without the plain rows the
// general filter moves texels through. Each texel is the general filter's
// (((p00 + p10) + p01) + p11) * 0.25, so the blocks are the same.
#pragma once

#include "d3d9/d3d9types.h"
#include "pixel/pixel_codec.h"

namespace nerro::texture {

// Writes the destination box when both codecs are block codecs without
// gamma, colour key or range conversion, the destination is half the source
// (2 x 2 texels or more) and both boxes start on whole blocks of the
// filter's steps (the source on multiples of 8, the destination of 4) and
// end on whole blocks or at the surface's edge (the destination). E_FAIL
// with nothing written otherwise; E_OUTOFMEMORY.
HRESULT BoxHalveBlockRows(pixel::PixelCodec& source, pixel::PixelCodec& dest);

}  // namespace nerro::texture
