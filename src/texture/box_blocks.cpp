#include "texture/box_blocks.h"

#include <algorithm>
#include <memory>
#include <new>

#include "pixel/block_codec.h"
#include "texture/color_vec.h"

namespace nerro::texture {

using pixel::BlockCodec;
using Color = D3DCOLORVALUE;

namespace {

std::unique_ptr<Color[]> makeBuffer(size_t count) {
  return std::unique_ptr<Color[]>(new (std::nothrow) Color[count]());
}

// Texel (x, y) of a row of blocks.
inline size_t at(uint32_t x, uint32_t y) { return 16 * size_t{x / 4} + 4 * (y & 3) + (x & 3); }

}  // namespace

HRESULT BoxHalveBlockRows(pixel::PixelCodec& source, pixel::PixelCodec& dest) {
  auto* from = dynamic_cast<BlockCodec*>(&source);
  auto* to = dynamic_cast<BlockCodec*>(&dest);
  if (!from || !to) return E_FAIL;
  if (source.gamma || dest.gamma || source.colorKey != 0 || dest.sourceRange != pixel::RangeNone) return E_FAIL;
  if (source.depth != 1 || dest.depth != 1 || source.width < 2 || source.height < 2 || dest.width != source.width / 2 ||
      dest.height != source.height / 2)
    return E_FAIL;
  const D3DBOX& s = source.box;  // surface coordinates for block codecs
  const D3DBOX& d = dest.box;
  if ((s.Left & 7) != 0 || (s.Top & 7) != 0 || (d.Left & 3) != 0 || (d.Top & 3) != 0) return E_FAIL;
  if (((d.Right & 3) != 0 && d.Right != to->bounds.Right) || ((d.Bottom & 3) != 0 && d.Bottom != to->bounds.Bottom))
    return E_FAIL;

  auto rows0 = makeBuffer(size_t{from->blocksAcross} * 16);
  auto rows1 = makeBuffer(size_t{from->blocksAcross} * 16);
  auto out = makeBuffer(size_t{to->blocksAcross} * 16);
  if (!rows0 || !rows1 || !out) return E_OUTOFMEMORY;
  const Vec4 quarter = splat(0.25f);
  const uint32_t width = dest.width, height = dest.height;
  for (uint32_t y0 = 0; y0 < height; y0 += 4) {
    // Destination rows y0 .. y0 + 3 read source rows 2 y0 .. 2 y0 + 7: two
    // rows of blocks, the second one only when a row of it is needed.
    const uint32_t rows = std::min(4u, height - y0);
    from->DecodeBlockRowAt(s.Top + 2 * y0, s.Front, rows0.get());
    if (rows > 2) from->DecodeBlockRowAt(s.Top + 2 * y0 + 4, s.Front, rows1.get());
    for (uint32_t r = 0; r < rows; ++r) {
      const Color* src = r < 2 ? rows0.get() : rows1.get();
      const uint32_t sy = 2 * r;              // row of the pair in its row of blocks
      auto average = [&](const Color* top) {  // texels 0, 1 of `top` and of the row below
        return (((load(top[0]) + load(top[1])) + load(top[4])) + load(top[5])) * quarter;
      };
      // Whole destination blocks: texels 0, 1 from source block 2j, 2, 3
      // from block 2j + 1.
      const uint32_t whole = width / 4;
      for (uint32_t j = 0; j < whole; ++j) {
        const Color* s0 = src + 32 * size_t{j} + 4 * (sy & 3);
        Color* o = out.get() + 16 * size_t{j} + 4 * r;
        store(o[0], average(s0));
        store(o[1], average(s0 + 2));
        store(o[2], average(s0 + 16));
        store(o[3], average(s0 + 18));
      }
      for (uint32_t x = 4 * whole; x < width; ++x) store(out[at(x, r)], average(src + at(2 * x, sy)));
    }
    to->EncodeBlockRowAt(d.Top + y0, d.Front, out.get());
  }
  return S_OK;
}

}  // namespace nerro::texture
