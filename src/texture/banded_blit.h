// Blits whose destination rows depend on a fixed, separate band of source
// rows, run on several threads: each thread takes bands of destination rows
// in turn and moves them through its own pair of codecs over that band
// alone, from decoding to encoding. Two cases qualify:
//   - a copy or conversion between boxes of one size;
//   - the box filter halving a box (destination rows [a, b) read source
//     rows [2a, 2b) only);
// each on 2D boxes, without ordered dither or error diffusion (whose
// patterns and carried errors tie a row to the ones before it). Bands of a
// block format start and end on rows of blocks, so that no block is written
// by two bands, and every band writes the bytes one pass over the whole box
// writes.
#pragma once

#include <cstdint>

#include "d3d9/d3d9types.h"
#include "pixel/pixel_codec.h"
#include "texture/filter_options.h"

namespace nerro::texture {

// The rows of the smallest band: a multiple of 4, small enough that the
// threads finish close together, large enough to pay for its codecs.
uint32_t BandRows(uint32_t height, uint32_t threads);

// True when the blit of `source` into `destination` under `filter` (the
// regions' flags already set from it) can run in bands on `threads`
// threads: one of the cases above, and enough rows for two bands at least
// and enough texels to pay for a thread.
bool BandedBlitApplies(const pixel::PixelRegion& destination, const pixel::PixelRegion& source, FilterOptions filter,
                       uint32_t threads);

// Runs the blit in bands on `threads` threads, the calling one included
// (fewer when threads cannot be started), for a pair BandedBlitApplies
// accepts. Each band is a multiple of 4 rows (but the last), taken in turn
// by whichever thread is free: large bands first, shrinking to `bandRows`
// as the rows run out, so that a thread slowed by the machine's other work
// leaves its share to the others. S_OK, or the failure of the first band
// that failed (the other bands written).
HRESULT BlitInBands(const pixel::PixelRegion& destination, const pixel::PixelRegion& source, FilterOptions filter,
                    uint32_t threads, uint32_t bandRows);

}  // namespace nerro::texture
