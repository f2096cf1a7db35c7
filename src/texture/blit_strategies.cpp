/*
 * Carries out one blit from a source pixel codec into a destination codec by trying a fixed list
 * of strategies in order and keeping the first that returns success. A strategy that does not fit
 * the pair returns a failure code, and RunBlitStrategies then moves on to the next. Most
 * strategies decode source rows into rows of float colours, combine them and encode destination
 * rows, while the copy and halving fast paths move raw bytes. The triangle filter sums into
 * per-row or per-slice buffers that are recycled through a free list, and TriangleToSeveral shares
 * each decoded source row among several destinations.
 */
#include "texture/blit_strategies.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "texture/box_blocks.h"
#include "texture/box_fast_path.h"
#include "texture/color_vec.h"
#include "texture/fast_paths.h"
#include "texture/resample_weights.h"
#include "texture/triangle_fast_path.h"

namespace nerro::texture {

using pixel::PixelCodec;
using Color = D3DCOLORVALUE;

namespace {

// A zeroed row of float colours, or null when out of memory.
std::unique_ptr<Color[]> makeRow(size_t count) {
  // make_unique for an array value-initialises, so every row starts as transparent black;
  // bad_alloc becomes null so that callers return an error code instead of throwing.
  try {
    return std::make_unique<Color[]>(count);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

// Used before reusing a buffer whose contents an encoder or an earlier row may have changed.
void clearRow(Color* row, size_t count) { std::fill(row, row + count, Color{0, 0, 0, 0}); }

// Compares the extents only, never the boxes' positions.
bool sameSize(const PixelCodec& a, const PixelCodec& b) {
  return a.width == b.width && a.height == b.height && a.depth == b.depth;
}

// Data that need no gamma conversion either way.
void dropSharedGamma(PixelCodec& source, PixelCodec& dest) {
  // This only happens in pairs: skipping on one side alone would leave the other side still
  // converting.
  if (source.gamma && dest.gamma) {
    source.SkipGamma();
    dest.SkipGamma();
  }
}

bool palettesEqual(const PixelCodec& a, const PixelCodec& b) {
  // Two codecs without palettes match, and a palette never matches the lack of one; otherwise all
  // 256 entries are compared bytewise, unused entries included.
  if (!a.palette || !b.palette) return !a.palette && !b.palette;
  return std::memcmp(a.palette.get(), b.palette.get(), 256 * sizeof(Color)) == 0;
}

// ---- Direct copy -------------------------------------------------------

uint32_t blockBytes(D3DFORMAT format) {
  // Bytes of one 4x4 block; 0 marks a format that is not a block format, which makes blockCopy
  // refuse the pair.
  switch (format) {
    case D3DFMT_DXT1: return 8;
    case D3DFMT_DXT2:
    case D3DFMT_DXT3:
    case D3DFMT_DXT4:
    case D3DFMT_DXT5: return 16;
    default: return 0;
  }
}

// ORing the four edges tests all of them for multiples of 4 at once; e.g. Left 4 and Right 10 with
// Top and Bottom 0 give 14 & 3 = 2, which is refused.
bool blockAligned(const D3DBOX& box) { return ((box.Left | box.Top | box.Right | box.Bottom) & 3u) == 0; }

// Copies rows of blocks, taking rowPitch as the pitch of a row of blocks: each y step covers 4
// texel rows, and a DXT1 box 16 wide copies 16 / 4 * 8 = 32 bytes per row of blocks.
HRESULT blockCopy(PixelCodec& source, PixelCodec& dest) {
  const uint32_t bytes = blockBytes(dest.format);
  if (bytes == 0 || !blockAligned(source.box) || !blockAligned(dest.box)) return E_FAIL;
  // Start addresses step Front slices, Top / 4 rows of blocks and Left / 4 blocks into the
  // surface.
  const uint8_t* from = source.pixels + static_cast<size_t>(source.box.Front) * source.slicePitch +
                        static_cast<size_t>(source.box.Top / 4) * source.rowPitch +
                        static_cast<size_t>(source.box.Left / 4) * bytes;
  uint8_t* to = dest.pixels + static_cast<size_t>(dest.box.Front) * dest.slicePitch +
                static_cast<size_t>(dest.box.Top / 4) * dest.rowPitch + static_cast<size_t>(dest.box.Left / 4) * bytes;
  const size_t rowBytes = static_cast<size_t>(dest.width / 4) * bytes;
  for (uint32_t z = 0; z < dest.depth; ++z) {
    const uint8_t* s = from + static_cast<size_t>(z) * source.slicePitch;
    uint8_t* d = to + static_cast<size_t>(z) * dest.slicePitch;
    for (uint32_t y = 0; y < dest.height; y += 4) {
      std::memmove(d, s, rowBytes);
      s += source.rowPitch;
      d += dest.rowPitch;
    }
  }
  return S_OK;
}

// Only byte-identical data qualifies: one format, no colour key, one size, one gamma setting and,
// for palettized data, equal palettes; block formats then go to blockCopy.
HRESULT directCopy(PixelCodec& source, PixelCodec& dest, FilterOptions) {
  if (source.format != dest.format || source.colorKey != 0 || !sameSize(source, dest) || source.gamma != dest.gamma)
    return E_FAIL;
  if (source.palettized && !palettesEqual(source, dest)) return E_FAIL;
  if (!dest.addressable) return blockCopy(source, dest);
  // Bytes pass through unchanged, and both sides have the same gamma setting here, so neither side
  // converts.
  source.SkipGamma();
  dest.SkipGamma();
  for (uint32_t z = 0; z < dest.depth; ++z) {
    const uint8_t* s = source.pixels + static_cast<size_t>(z) * source.slicePitch;
    uint8_t* d = dest.pixels + static_cast<size_t>(z) * dest.slicePitch;
    for (uint32_t y = 0; y < dest.height; ++y) {
      // memmove: a surface copied onto itself may overlap.
      std::memmove(d, s, dest.rowBytes);
      s += source.rowPitch;
      d += dest.rowPitch;
    }
  }
  return S_OK;
}

// ---- Same-size conversion ----------------------------------------------

// Between the 32-bit formats with and without alpha of one channel order,
// decoding and re-encoding gives back each 8-bit value exactly, so the
// conversion is a mask: an X byte reads as opaque alpha, alpha is dropped
// into a zero X byte. Not with a colour key, gamma or error diffusion, which
// can change values.
bool convertAlphaWords(PixelCodec& source, PixelCodec& dest) {
  // set is ORed into each word and keep is ANDed with it; e.g. A8R8G8B8 0x80123456 into X8R8G8B8
  // keeps 0x00FFFFFF and yields 0x00123456.
  uint32_t set = 0, keep = 0xFFFFFFFFu;
  const D3DFORMAT from = source.format, to = dest.format;
  if ((from == D3DFMT_X8R8G8B8 && to == D3DFMT_A8R8G8B8) || (from == D3DFMT_X8B8G8R8 && to == D3DFMT_A8B8G8R8))
    set = 0xFF000000u;
  else if ((from == D3DFMT_A8R8G8B8 && to == D3DFMT_X8R8G8B8) || (from == D3DFMT_A8B8G8R8 && to == D3DFMT_X8B8G8R8))
    keep = 0x00FFFFFFu;
  else return false;
  // A destination error row means error diffusion; sides that are not addressable have no bytes
  // per texel to mask. Either case falls back to the decode and encode loop.
  if (source.colorKey != 0 || source.gamma || dest.gamma || dest.errorRow || !source.addressable || !dest.addressable)
    return false;
  for (uint32_t z = 0; z < dest.depth; ++z)
    for (uint32_t y = 0; y < dest.height; ++y) {
      const uint8_t* s =
          source.pixels + static_cast<size_t>(z) * source.slicePitch + static_cast<size_t>(y) * source.rowPitch;
      uint8_t* d = dest.pixels + static_cast<size_t>(z) * dest.slicePitch + static_cast<size_t>(y) * dest.rowPitch;
      maskWords(s, d, dest.width, keep, set);
    }
  return true;
}

HRESULT sameSizeConversion(PixelCodec& source, PixelCodec& dest, FilterOptions) {
  if (!sameSize(source, dest)) return E_FAIL;
  // A false result here is not a failure, so the general loop below still runs.
  if (fastPathsEnabled() && convertAlphaWords(source, dest)) return S_OK;
  // The sizes are equal, so one row of dest.width serves both: DecodeRow fills it and EncodeRow
  // reads it.
  auto row = makeRow(dest.width);
  if (!row) return E_FAIL;
  dropSharedGamma(source, dest);
  for (uint32_t z = 0; z < dest.depth; ++z)
    for (uint32_t y = 0; y < dest.height; ++y) {
      source.DecodeRow(y, z, row.get());
      dest.EncodeRow(y, z, row.get());
    }
  return S_OK;
}

// ---- FilterNone: place at the top-left corner, crop, fill with 0 ---------

HRESULT filterNone(PixelCodec& source, PixelCodec& dest, FilterOptions filter) {
  // Takes any sizes: the source goes into the destination's top-left corner.
  if (filterKind(filter) != FilterNone) return E_FAIL;
  // The buffer must hold a whole decoded source row, which can be wider than the destination;
  // EncodeRow reads dest.width of it, so extra source columns are cropped.
  const uint32_t width = std::max(dest.width, source.width);
  auto row = makeRow(width);
  auto zero = makeRow(dest.width);
  if (!row || !zero) return E_FAIL;
  dropSharedGamma(source, dest);
  const uint32_t depth = std::min(dest.depth, source.depth);
  const uint32_t height = std::min(dest.height, source.height);
  // Encoding may work on its input in place (diffused errors, luminance),
  // so the zero parts are restored before every use.
  for (uint32_t z = 0; z < depth; ++z) {
    for (uint32_t y = 0; y < height; ++y) {
      source.DecodeRow(y, z, row.get());
      // Destination columns past the source's width get zero instead of whatever the row held
      // before.
      if (dest.width > source.width) clearRow(row.get() + source.width, dest.width - source.width);
      dest.EncodeRow(y, z, row.get());
    }
    for (uint32_t y = height; y < dest.height; ++y) {
      clearRow(zero.get(), dest.width);
      dest.EncodeRow(y, z, zero.get());
    }
  }
  // Destination slices past the source's depth are zero in every row.
  for (uint32_t z = depth; z < dest.depth; ++z)
    for (uint32_t y = 0; y < dest.height; ++y) {
      clearRow(zero.get(), dest.width);
      dest.EncodeRow(y, z, zero.get());
    }
  return S_OK;
}

// ---- FilterPoint ---------------------------------------------------------

// 16.16 steps in 64 bits, so sizes of 65536 and more do not overflow.
uint64_t pointStep(uint32_t sourceSize, uint32_t destSize) {
  // The ratio in 16.16 fixed point; e.g. source 5 and destination 2 give 163840, i.e. 2.5, so
  // destination columns 0 and 1 read source columns 0 and 2 (positions are truncated, starting at
  // 0).
  return (static_cast<uint64_t>(sourceSize) << 16) / destSize;
}

HRESULT filterPoint(PixelCodec& source, PixelCodec& dest, FilterOptions filter) {
  if (filterKind(filter) != FilterPoint) return E_FAIL;
  auto sourceRow = makeRow(source.width);
  auto destRow = makeRow(dest.width);
  // As with any failure code, RunBlitStrategies then tries the strategies after this one.
  if (!sourceRow || !destRow) return E_OUTOFMEMORY;
  dropSharedGamma(source, dest);
  const uint64_t stepX = pointStep(source.width, dest.width);
  const uint64_t stepY = pointStep(source.height, dest.height);
  const uint64_t stepZ = pointStep(source.depth, dest.depth);
  std::vector<uint32_t> columns;
  try {
    columns.resize(dest.width);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  uint64_t fx = 0;
  // The source column of each destination column is the same on every row, so it is worked out
  // once.
  for (uint32_t x = 0; x < dest.width; ++x, fx += stepX) columns[x] = static_cast<uint32_t>(fx >> 16);
  uint64_t fz = 0;
  for (uint32_t z = 0; z < dest.depth; ++z, fz += stepZ) {
    const uint32_t sz = static_cast<uint32_t>(fz >> 16);
    uint64_t fy = 0;
    // Starts at a row that cannot occur, so the first row is always decoded; when enlarging, e.g.
    // height 2 to 4 gives source rows 0, 0, 1, 1 and only two decodes.
    uint64_t decoded = ~uint64_t{0};
    for (uint32_t y = 0; y < dest.height; ++y, fy += stepY) {
      const uint32_t sy = static_cast<uint32_t>(fy >> 16);
      if (sy != decoded) {
        source.DecodeRow(sy, sz, sourceRow.get());
        decoded = sy;
      }
      for (uint32_t x = 0; x < dest.width; ++x) destRow[x] = sourceRow[columns[x]];
      dest.EncodeRow(y, z, destRow.get());
    }
  }
  return S_OK;
}

// ---- FilterBox -----------------------------------------------------------

bool halves(uint32_t sourceSize, uint32_t destSize) {
  // The destination must be exactly half the source, rounded down, or both 1: 5 to 2 and 1 to 1
  // pass, 3 to 2 does not.
  return destSize == sourceSize / 2 || (destSize == 1 && sourceSize == 1);
}

// An odd size above 1 loses its last column, row or slice.
uint32_t evenPart(uint32_t size) { return size > 1 ? size & ~1u : size; }

// Averages two decoded rows (the same row twice for a source one row high)
// into `out`: (((p00 + p10) + p01) + p11) * 0.25.
void averageRows(const Color* r0, const Color* r1, uint32_t sourceWidth, Color* out, uint32_t destWidth) {
  const Vec4 quarter = splat(0.25f);
  for (uint32_t x = 0; x < destWidth; ++x) {
    // A source one column wide reads column 0 for both taps, so with a single row the texel comes
    // back as itself.
    const uint32_t a = sourceWidth == 1 ? 0 : 2 * x;
    const uint32_t b = sourceWidth == 1 ? 0 : 2 * x + 1;
    store(out[x], (((load(r0[a]) + load(r0[b])) + load(r1[a])) + load(r1[b])) * quarter);
  }
}

// Tries a per-format byte routine first, then the DXT block-row path, then the float path over
// decoded rows.
HRESULT box2D(PixelCodec& source, PixelCodec& dest, FilterOptions filter) {
  if (filterKind(filter) != FilterBox || !halves(source.width, dest.width) || !halves(source.height, dest.height) ||
      source.depth != 1 || dest.depth != 1)
    return E_FAIL;
  // The codecs keep their full width; the odd last column and row are simply
  // never read (2x + 1 < reduced width).
  const uint32_t width = evenPart(source.width);
  const uint32_t height = evenPart(source.height);
  // The byte routine runs on raw data, so it is used only when nothing between decoding and
  // encoding could change values: no dither, one format, no gamma, no colour key and at least 2x2
  // source texels after trimming.
  if (!(filter & FilterDither) && source.format == dest.format && width >= 2 && height >= 2 && !source.gamma &&
      !dest.gamma && source.colorKey == 0 && source.addressable && dest.addressable) {
    if (BoxHalveRoutine halve = boxHalveRoutine(source.format)) {
      halve(source.pixels, source.rowPitch, dest.pixels, dest.rowPitch, dest.width, dest.height);
      return S_OK;
    }
  }
  // DXT to DXT: rows of blocks straight into rows of blocks.
  if (fastPathsEnabled()) {
    // E_FAIL means the block path does not apply; any other result, success or another error, is
    // final.
    const HRESULT hr = BoxHalveBlockRows(source, dest);
    if (hr != E_FAIL) return hr;
  }
  auto destRow = makeRow(dest.width);
  auto row0 = makeRow(source.width);
  // A source one row high needs a single buffer, which averageRows then gets twice.
  auto row1 = height > 1 ? makeRow(source.width) : nullptr;
  if (!destRow || !row0 || (height > 1 && !row1)) return E_OUTOFMEMORY;
  for (uint32_t y = 0; y < dest.height; ++y) {
    if (height == 1) {
      // Its destination has one row, so the lone source row is decoded once.
      if (y == 0) source.DecodeRow(0, 0, row0.get());
    } else {
      source.DecodeRow(2 * y, 0, row0.get());
      source.DecodeRow(2 * y + 1, 0, row1.get());
    }
    averageRows(row0.get(), height > 1 ? row1.get() : row0.get(), width, destRow.get(), dest.width);
    dest.EncodeRow(y, 0, destRow.get());
  }
  return S_OK;
}

// The depth must halve exactly, so a one-slice source would need depth 0 and never gets here; an
// odd depth loses its last slice.
HRESULT box3D(PixelCodec& source, PixelCodec& dest, FilterOptions filter) {
  if (filterKind(filter) != FilterBox || !halves(source.width, dest.width) || !halves(source.height, dest.height) ||
      dest.depth != source.depth / 2)
    return E_FAIL;
  const uint32_t width = evenPart(source.width);
  const uint32_t height = evenPart(source.height);
  auto destRow = makeRow(dest.width);
  std::unique_ptr<Color[]> rows[4];
  // Each buffer is one full source row, so columns 2x and 2x + 1 are always inside it.
  for (auto& r : rows)
    if (!(r = makeRow(source.width))) return E_OUTOFMEMORY;
  if (!destRow) return E_OUTOFMEMORY;
  const Vec4 eighth = splat(0.125f);
  for (uint32_t z = 0; z < dest.depth; ++z)
    for (uint32_t y = 0; y < dest.height; ++y) {
      // A one-row source has no row 2y + 1, so row 2y stands in for it.
      const uint32_t y1 = height > 1 ? 2 * y + 1 : 2 * y;
      // (row 2y, slice 2z), (2y, 2z + 1), (2y + 1, 2z), (2y + 1, 2z + 1)
      source.DecodeRow(2 * y, 2 * z, rows[0].get());
      source.DecodeRow(2 * y, 2 * z + 1, rows[1].get());
      source.DecodeRow(y1, 2 * z, rows[2].get());
      source.DecodeRow(y1, 2 * z + 1, rows[3].get());
      for (uint32_t x = 0; x < dest.width; ++x) {
        const uint32_t a = width == 1 ? 0 : 2 * x;
        const uint32_t b = width == 1 ? 0 : 2 * x + 1;
        Vec4 sum = load(rows[0][a]) + load(rows[0][b]);
        // Adds the pairs in a fixed order before the single multiply by 0.125 that averages the
        // eight texels.
        for (int k = 1; k < 4; ++k) sum = (sum + load(rows[k][a])) + load(rows[k][b]);
        store(destRow[x], sum * eighth);
      }
      dest.EncodeRow(y, z, destRow.get());
    }
  return S_OK;
}

// ---- FilterLinear --------------------------------------------------------

// wx0 * row[x0] + wx1 * row[x1]
inline Vec4 lerpRow(const Color* row, const LinearTap& t) {
  // The two weights and column indices come from one LinearTaps entry.
  return splat(t.firstWeight) * load(row[t.first]) + splat(t.secondWeight) * load(row[t.second]);
}

HRESULT linear2D(PixelCodec& source, PixelCodec& dest, FilterOptions filter) {
  if (filterKind(filter) != FilterLinear || source.depth != 1 || dest.depth != 1) return E_FAIL;
  const auto tapsX = LinearTaps(source.width, dest.width, !(filter & FilterMirrorU));
  const auto tapsY = LinearTaps(source.height, dest.height, !(filter & FilterMirrorV));
  // An empty tap table is taken as an allocation failure.
  if (tapsX.empty() || tapsY.empty()) return E_OUTOFMEMORY;
  // 32-bit RGB sources: the same sums without decoding whole rows.
  if (linearFromArgbAccepts(source)) {
    const HRESULT hr = linearFromArgb(source, dest, tapsX, tapsY);
    if (hr != E_FAIL) return hr;
  }
  auto destRow = makeRow(dest.width);
  auto a = makeRow(source.width);
  auto b = makeRow(source.width);
  if (!destRow || !a || !b) return E_OUTOFMEMORY;
  constexpr int64_t kNone = -1;
  int64_t rowA = kNone, rowB = kNone;
  for (uint32_t y = 0; y < dest.height; ++y) {
    const LinearTap& ty = tapsY[y];
    // Two decoded rows are cached: when this row's first tap equals the previous second, the
    // buffers swap instead of decoding; e.g. taps (0, 1) then (1, 2) decode only row 2 for the
    // second.
    if (ty.first != rowA) {
      if (ty.first == rowB) {
        std::swap(a, b);
        // After the swap b holds the old first row, so it must be decoded again below.
        rowB = kNone;
      } else {
        source.DecodeRow(static_cast<uint32_t>(ty.first), 0, a.get());
      }
    }
    // When enlarging, consecutive destination rows often share both taps and decode nothing.
    if (ty.second != rowB) source.DecodeRow(static_cast<uint32_t>(ty.second), 0, b.get());
    rowA = ty.first;
    rowB = ty.second;
    const Vec4 wy0 = splat(ty.firstWeight), wy1 = splat(ty.secondWeight);
    for (uint32_t x = 0; x < dest.width; ++x) {
      const LinearTap& tx = tapsX[x];
      store(destRow[x], wy0 * lerpRow(a.get(), tx) + wy1 * lerpRow(b.get(), tx));
    }
    dest.EncodeRow(y, 0, destRow.get());
  }
  return S_OK;
}

// Also runs on one-slice boxes, but only for pairs linear2D refused, since it is listed after it.
HRESULT linear3D(PixelCodec& source, PixelCodec& dest, FilterOptions filter) {
  if (filterKind(filter) != FilterLinear) return E_FAIL;
  const auto tapsX = LinearTaps(source.width, dest.width, !(filter & FilterMirrorU));
  const auto tapsY = LinearTaps(source.height, dest.height, !(filter & FilterMirrorV));
  const auto tapsZ = LinearTaps(source.depth, dest.depth, !(filter & FilterMirrorW));
  auto destRow = makeRow(dest.width);
  // [0] (y0, z0), [1] (y0, z1), [2] (y1, z0), [3] (y1, z1)
  std::unique_ptr<Color[]> rows[4];
  for (auto& r : rows)
    if (!(r = makeRow(source.width))) return E_OUTOFMEMORY;
  if (tapsX.empty() || tapsY.empty() || tapsZ.empty() || !destRow) return E_OUTOFMEMORY;
  constexpr int64_t kNone = -1;
  for (uint32_t z = 0; z < dest.depth; ++z) {
    const LinearTap& tz = tapsZ[z];
    const uint32_t z0 = static_cast<uint32_t>(tz.first), z1 = static_cast<uint32_t>(tz.second);
    int64_t row0 = kNone, row1 = kNone;
    for (uint32_t y = 0; y < dest.height; ++y) {
      const LinearTap& ty = tapsY[y];
      if (ty.first != row0) {
        if (ty.first == row1) {
          // Both slices' y1 rows move to the y0 places together, keeping the four-buffer layout.
          std::swap(rows[0], rows[2]);
          std::swap(rows[1], rows[3]);
          row1 = kNone;
        } else {
          source.DecodeRow(static_cast<uint32_t>(ty.first), z0, rows[0].get());
          source.DecodeRow(static_cast<uint32_t>(ty.first), z1, rows[1].get());
        }
      }
      if (ty.second != row1) {
        source.DecodeRow(static_cast<uint32_t>(ty.second), z0, rows[2].get());
        source.DecodeRow(static_cast<uint32_t>(ty.second), z1, rows[3].get());
      }
      row0 = ty.first;
      row1 = ty.second;
      const Vec4 wy0 = splat(ty.firstWeight), wy1 = splat(ty.secondWeight);
      const Vec4 wz0 = splat(tz.firstWeight), wz1 = splat(tz.secondWeight);
      for (uint32_t x = 0; x < dest.width; ++x) {
        const LinearTap& tx = tapsX[x];
        // Interpolates along x, then along y within each slice, then between the two slices.
        const Vec4 near = wy0 * lerpRow(rows[0].get(), tx) + wy1 * lerpRow(rows[2].get(), tx);
        const Vec4 far = wy0 * lerpRow(rows[1].get(), tx) + wy1 * lerpRow(rows[3].get(), tx);
        store(destRow[x], wz0 * near + wz1 * far);
      }
      dest.EncodeRow(y, z, destRow.get());
    }
  }
  return S_OK;
}

// ---- Triangle filter -----------------------------------------------------

// The value range of the source decides how completed rows are clamped.
void clampRow(Color* row, size_t count, pixel::NumericRange range) {
  // Unsigned data clamps to [0, 1], signed colour clamps RGB to [-1, 1] and alpha to [0, 1], fully
  // signed data clamps to [-1, 1]; any other range passes unclamped.
  Vec4 lo, hi;
  switch (range) {
    case pixel::RangeUnsigned: lo = splat(0.0f), hi = splat(1.0f); break;
    case pixel::RangeSignedColor: lo = make(-1.0f, -1.0f, -1.0f, 0.0f), hi = splat(1.0f); break;
    case pixel::RangeSigned: lo = splat(-1.0f), hi = splat(1.0f); break;
    default: return;
  }
  for (size_t i = 0; i < count; ++i) store(row[i], vmin(vmax(load(row[i]), lo), hi));
}

// One destination row (or slice) being accumulated. Completed accumulators
// hand their buffer on through a free list so only the rows under the
// current tents are held.
struct RowAccumulator {
  // Null until acquire; after release it stays here until a later acquire moves it to another row.
  std::unique_ptr<Color[]> buffer;
  int32_t next = -1;    // next accumulator on the free list
  int32_t pending = 0;  // source rows (slices) still to contribute
  bool written = false;
};

class AccumulatorSet {
 public:
  explicit AccumulatorSet(std::vector<RowAccumulator>& rows, size_t bufferSize)
      : rows_(rows), bufferSize_(bufferSize) {}

  // Gives row r a zeroed buffer, recycled when one is free. False when out of memory.
  bool acquire(int32_t r) {
    // A row that already has a buffer keeps it, so acquiring once per contributing source row is
    // harmless; a recycled buffer is cleared, a new one is zeroed by makeRow.
    RowAccumulator& acc = rows_[r];
    if (acc.buffer) return true;
    if (freeHead_ >= 0) {
      RowAccumulator& head = rows_[freeHead_];
      acc.buffer = std::move(head.buffer);
      freeHead_ = head.next;
      clearRow(acc.buffer.get(), bufferSize_);
    } else if (!(acc.buffer = makeRow(bufferSize_))) {
      return false;
    }
    return true;
  }

  // Pushes r onto the free list without moving its buffer, so row r must not be written after
  // this.
  void release(int32_t r) {
    rows_[r].next = freeHead_;
    freeHead_ = r;
  }

 private:
  std::vector<RowAccumulator>& rows_;
  size_t bufferSize_;
  // -1 means the free list is empty.
  int32_t freeHead_ = -1;
};

// Scatters one source row along x into a zeroed row of destination width:
// each source colour times its x weights. The destination rows then take
// this row times their y weight, which costs far less than scattering every
// source pixel into every row it touches.
inline void scatterRow(const Color* source, uint32_t sourceWidth, const TriangleWeightTable& tableX, Color* out,
                       uint32_t destWidth) {
  // Each flush adds to what the row holds, so the result is right for pairs in any order;
  // consecutive pairs for one pixel just cost fewer stores.
  clearRow(out, destWidth);
  // Runs of pairs naming the same destination pixel (long when shrinking a
  // lot) are summed in a register before they touch memory.
  int32_t current = -1;
  Vec4 sum = splat(0.0f);
  for (uint32_t x = 0; x < sourceWidth; ++x) {
    const Vec4 colour = load(source[x]);
    // The destination pixels source column x reaches, with their weights.
    for (const TrianglePair& px : tableX.record(x)) {
      if (px.dest != current) {
        if (current >= 0) store(out[current], load(out[current]) + sum);
        current = px.dest;
        sum = splat(0.0f);
      }
      sum = sum + colour * splat(px.weight);
    }
  }
  // Flushes the last run, which the loop leaves in the register.
  if (current >= 0) store(out[current], load(out[current]) + sum);
}

// out += row * weight
inline void accumulateRow(const Color* row, float weight, Color* out, uint32_t width) {
  const Vec4 w = splat(weight);
  // Multiplies before adding, in the order the y weights arrive.
  for (uint32_t x = 0; x < width; ++x) store(out[x], load(out[x]) + load(row[x]) * w);
}

bool allocateAccumulators(std::vector<RowAccumulator>& rows, uint32_t count) {
  // resize value-initialises each entry: no buffer, next -1, pending 0, not written.
  try {
    rows.resize(count);
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

// One destination of a triangle pass: its tables, the rows being
// accumulated and the scattered rows of the current source rows.
struct TriangleTarget {
  PixelCodec* dest = nullptr;
  TriangleWeightTable tableX, tableY;
  TriangleScatterPlan plan;
  std::vector<RowAccumulator> rows;
  // With a scatter plan all kScatterRows buffers are used; without one only the first.
  std::unique_ptr<Color[]> scattered[kScatterRows];
};

// Source rows are decoded once for every destination; each destination
// then goes through the source rows in order exactly as a pass of its own
// would: the same scattered rows, the same sums in the same order, the
// same rows encoded.
HRESULT triangleTargets(PixelCodec& source, PixelCodec* const* dests, size_t count, FilterOptions filter) {
  // Handles 2D boxes only: tables and counts are set up per destination first, then source rows go
  // through in groups and each destination row is encoded as soon as its last contribution is
  // added.
  for (size_t i = 0; i < count; ++i)
    if (dests[i]->depth != 1) return E_FAIL;
  if (source.depth != 1) return E_FAIL;
  const bool planned = triangleScatterPlanInUse();
  // With a plan up to kScatterRows source rows are decoded and scattered together; without one, a
  // single row at a time.
  const unsigned group = planned ? kScatterRows : 1;
  std::vector<TriangleTarget> targets;
  try {
    targets.resize(count);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  for (size_t i = 0; i < count; ++i) {
    TriangleTarget& t = targets[i];
    PixelCodec& dest = *dests[i];
    t.dest = &dest;
    t.tableX = TriangleWeights(source.width, dest.width, !(filter & FilterMirrorU));
    t.tableY = TriangleWeights(source.height, dest.height, !(filter & FilterMirrorV));
    // An empty table is a refusal rather than out of memory, though RunBlitStrategies moves on
    // either way.
    if (t.tableX.empty() || t.tableY.empty()) return E_FAIL;
    if (planned && !t.plan.build(t.tableX, dest.width)) return E_OUTOFMEMORY;
    for (unsigned r = 0; r < group; ++r)
      if (!(t.scattered[r] = makeRow(dest.width))) return E_OUTOFMEMORY;
    if (!allocateAccumulators(t.rows, dest.height)) return E_OUTOFMEMORY;
    // Counts every (source row, destination row) pair, so a destination row reached from source
    // rows 5, 6 and 7 has pending 3 and is complete after row 7.
    for (uint32_t j = 0; j < source.height; ++j)
      for (const TrianglePair& p : t.tableY.record(j)) ++t.rows[p.dest].pending;
  }
  std::vector<AccumulatorSet> sets;
  try {
    sets.reserve(count);
    // Each set refers to its target's row vector, which stays valid because targets is never
    // resized after this.
    for (size_t i = 0; i < count; ++i) sets.emplace_back(targets[i].rows, dests[i]->width);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  std::unique_ptr<Color[]> sourceRows[kScatterRows];
  for (unsigned r = 0; r < group; ++r)
    if (!(sourceRows[r] = makeRow(source.width))) return E_OUTOFMEMORY;
  std::unique_ptr<Color[]> interleaved;
  // Room for kScatterRows source rows laid out by interleaveRows for the plan's scatter.
  if (planned && !(interleaved = makeRow(static_cast<size_t>(source.width) * kScatterRows))) return E_OUTOFMEMORY;

  for (uint32_t j0 = 0; j0 < source.height; j0 += group) {
    // The last group may be short; e.g. a height of 10 in groups of 4 gives 4, 4 and 2 rows.
    const unsigned n = std::min<uint32_t>(group, source.height - j0);
    for (unsigned r = 0; r < n; ++r) source.DecodeRow(j0 + r, 0, sourceRows[r].get());
    if (planned) {
      const Color* rowsRead[kScatterRows];
      for (unsigned r = 0; r < kScatterRows; ++r) rowsRead[r] = sourceRows[r].get();
      interleaveRows(rowsRead, n, source.width, interleaved.get());
    }
    for (size_t i = 0; i < count; ++i) {
      TriangleTarget& t = targets[i];
      PixelCodec& dest = *t.dest;
      AccumulatorSet& set = sets[i];
      if (planned) {
        Color* outs[kScatterRows];
        for (unsigned r = 0; r < kScatterRows; ++r) outs[r] = t.scattered[r].get();
        t.plan.scatter(interleaved.get(), n, outs, dest.width);
      }
      for (unsigned r = 0; r < n; ++r) {
        const uint32_t j = j0 + r;
        const auto record = t.tableY.record(j);
        for (const TrianglePair& p : record)
          if (!set.acquire(p.dest)) return E_OUTOFMEMORY;
        Color* scattered = t.scattered[planned ? r : 0].get();
        // Without a plan each row is scattered just before use, so one buffer is enough.
        if (!planned) scatterRow(sourceRows[0].get(), source.width, t.tableX, scattered, dest.width);
        for (const TrianglePair& p : record) {
          if (planned) accumulateScatteredRow(scattered, p.weight, t.rows[p.dest].buffer.get(), dest.width);
          else accumulateRow(scattered, p.weight, t.rows[p.dest].buffer.get(), dest.width);
        }
        for (const TrianglePair& p : record) {
          RowAccumulator& acc = t.rows[p.dest];
          // Zero only after the last contributing source row; the row is clamped to the source's
          // range, encoded, marked and its buffer freed for the rows below.
          if (--acc.pending == 0) {
            clampRow(acc.buffer.get(), dest.width, source.range);
            dest.EncodeRow(static_cast<uint32_t>(p.dest), 0, acc.buffer.get());
            acc.written = true;
            set.release(p.dest);
          }
        }
      }
    }
  }
  // A row no source reached (not expected: every tent set sums to 1) is
  // written as transparent black rather than left as it was.
  for (size_t i = 0; i < count; ++i) {
    TriangleTarget& t = targets[i];
    for (uint32_t r = 0; r < t.dest->height; ++r)
      if (!t.rows[r].written) {
        if (!sets[i].acquire(static_cast<int32_t>(r))) return E_OUTOFMEMORY;
        t.dest->EncodeRow(r, 0, t.rows[r].buffer.get());
        sets[i].release(static_cast<int32_t>(r));
      }
  }
  return S_OK;
}

HRESULT triangle2D(PixelCodec& source, PixelCodec& dest, FilterOptions filter) {
  // The single-destination case of the shared triangle pass.
  PixelCodec* const dests[1] = {&dest};
  return triangleTargets(source, dests, 1, filter);
}

// Sums whole slices of width x height colours instead of rows: each source row is scattered along
// x once and added to every reached (slice, row) with weight pz times py; a slice is encoded when
// its last source slice is done.
HRESULT triangle3D(PixelCodec& source, PixelCodec& dest, FilterOptions filter) {
  const TriangleWeightTable tableX = TriangleWeights(source.width, dest.width, !(filter & FilterMirrorU));
  const TriangleWeightTable tableY = TriangleWeights(source.height, dest.height, !(filter & FilterMirrorV));
  const TriangleWeightTable tableZ = TriangleWeights(source.depth, dest.depth, !(filter & FilterMirrorW));
  if (tableX.empty() || tableY.empty() || tableZ.empty()) return E_FAIL;
  std::vector<RowAccumulator> slices;
  auto sourceRow = makeRow(source.width);
  auto scattered = makeRow(dest.width);
  if (!sourceRow || !scattered || !allocateAccumulators(slices, dest.depth)) return E_OUTOFMEMORY;
  // E.g. a 256 x 256 destination slice holds 65536 colours per buffer.
  const size_t sliceSize = static_cast<size_t>(dest.width) * dest.height;
  for (uint32_t k = 0; k < source.depth; ++k)
    for (const TrianglePair& p : tableZ.record(k)) ++slices[p.dest].pending;
  AccumulatorSet set(slices, sliceSize);
  // The slice buffer is contiguous, with row r at offset r * width.
  auto encodeSlice = [&](uint32_t s) {
    Color* buffer = slices[s].buffer.get();
    for (uint32_t r = 0; r < dest.height; ++r) dest.EncodeRow(r, s, buffer + static_cast<size_t>(r) * dest.width);
  };
  for (uint32_t k = 0; k < source.depth; ++k) {
    const auto recordZ = tableZ.record(k);
    // Every destination slice this source slice reaches is acquired before any of its rows are
    // added.
    for (const TrianglePair& pz : recordZ)
      if (!set.acquire(pz.dest)) return E_OUTOFMEMORY;
    for (uint32_t j = 0; j < source.height; ++j) {
      source.DecodeRow(j, k, sourceRow.get());
      scatterRow(sourceRow.get(), source.width, tableX, scattered.get(), dest.width);
      for (const TrianglePair& pz : recordZ) {
        Color* slice = slices[pz.dest].buffer.get();
        for (const TrianglePair& py : tableY.record(j))
          accumulateRow(scattered.get(), pz.weight * py.weight, slice + static_cast<size_t>(py.dest) * dest.width,
                        dest.width);
      }
    }
    for (const TrianglePair& pz : recordZ) {
      RowAccumulator& acc = slices[pz.dest];
      if (--acc.pending == 0) {
        clampRow(acc.buffer.get(), sliceSize, source.range);
        encodeSlice(static_cast<uint32_t>(pz.dest));
        acc.written = true;
        set.release(pz.dest);
      }
    }
  }
  for (uint32_t s = 0; s < dest.depth; ++s)
    if (!slices[s].written) {
      if (!set.acquire(static_cast<int32_t>(s))) return E_OUTOFMEMORY;
      encodeSlice(s);
      set.release(static_cast<int32_t>(s));
    }
  return S_OK;
}

}  // namespace

// The order is the order of preference: RunBlitStrategies takes the first entry that returns
// success, so the narrow byte copies come before the general filters, and moving an entry changes
// which one handles a pair.
const std::array<BlitStrategyEntry, kStrategyCount> kBlitStrategies = {{
    {"direct copy", directCopy},
    {"same-size conversion", sameSizeConversion},
    {"none", filterNone},
    {"point", filterPoint},
    {"box 2D", box2D},
    {"box 3D", box3D},
    {"linear 2D", linear2D},
    {"linear 3D", linear3D},
    {"triangle 2D", triangle2D},
    {"triangle 3D", triangle3D},
}};

// A same-size destination is refused, since RunBlitStrategies would hand such a pair to the copy
// or conversion strategies before the triangle ones; one-slice boxes are required by
// triangleTargets.
HRESULT TriangleToSeveral(PixelCodec& source, PixelCodec* const* dests, size_t count, FilterOptions filter) {
  if (filterKind(filter) != FilterTriangle || source.width == 0 || source.height == 0 || source.depth == 0)
    return E_FAIL;
  for (size_t i = 0; i < count; ++i) {
    const PixelCodec& d = *dests[i];
    if (d.width == 0 || d.height == 0 || d.depth == 0 || sameSize(source, d)) return E_FAIL;
  }
  return triangleTargets(source, dests, count, filter);
}

// chosen stays -1 unless a strategy succeeds; an empty destination succeeds with nothing written,
// an empty source into a non-empty destination is an invalid call.
HRESULT RunBlitStrategies(PixelCodec& source, PixelCodec& dest, FilterOptions filter, int* chosen) {
  if (chosen) *chosen = -1;
  if (dest.width == 0 || dest.height == 0 || dest.depth == 0) return S_OK;
  if (source.width == 0 || source.height == 0 || source.depth == 0) return D3DERR_INVALIDCALL;
  // Any failure, out of memory included, passes to the next strategy, so when all fail the caller
  // sees E_FAIL and not the specific code.
  for (int i = 0; i < kStrategyCount; ++i)
    if (SUCCEEDED(kBlitStrategies[i].run(source, dest, filter))) {
      if (chosen) *chosen = i;
      return S_OK;
    }
  return E_FAIL;
}

}  // namespace nerro::texture
