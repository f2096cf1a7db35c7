// The DDS writer: 2D, cube and volume textures with full or partial mip
// chains, in every format the DDS reader reads. What it writes, the reader
// gives back byte for byte (rows packed tightly, without the source's pitch
// padding).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "d3d9/d3d9types.h"
#include "image/image.h"

namespace nerro::image {

// One mip level of one face (every slice of it for a volume level).
struct DdsSurface {
  const uint8_t* pixels = nullptr;
  uint32_t rowPitch = 0;    // bytes from one row to the next; for DXT a row of 4 x 4 blocks
  uint32_t slicePitch = 0;  // bytes from one slice to the next; 0: rows * rowPitch
};

struct DdsTexture {
  D3DRESOURCETYPE type = D3DRTYPE_TEXTURE;  // TEXTURE, CUBETEXTURE or VOLUMETEXTURE
  D3DFORMAT format = D3DFMT_UNKNOWN;
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t depth = 1;  // slices of the top level; 1 unless a volume
  uint32_t mipLevels = 1;
  // mipLevels surfaces per face, top level first; cube faces in the order
  // +X, -X, +Y, -Y, +Z, -Z.
  std::vector<DdsSurface> surfaces;
  const PALETTEENTRY* palette = nullptr;  // 256 entries; required for P8 and A8P8
};

// True for the formats the writer (and the reader) knows.
bool IsDdsWritableFormat(D3DFORMAT format);

// Size of one level, halving from the top and stopping at 1.
inline uint32_t DdsLevelExtent(uint32_t top, uint32_t level) {
  const uint32_t v = level < 32 ? top >> level : 0;
  return v > 0 ? v : 1;
}

// A DDS file as it lies in memory: `header` (the 128-byte header and the
// palette of the palette formats) followed by `pieces`, which point into the
// texture's surfaces (rows that follow each other in memory make one piece).
// Valid while the surfaces are.
struct DdsPiece {
  const uint8_t* bytes;
  size_t size;
};
struct DdsLayout {
  std::vector<uint8_t> header;
  std::vector<DdsPiece> pieces;
  uint64_t size = 0;  // of the whole file
};

// Lays out the file WriteDds writes, without copying a texel; the same
// checks and results as WriteDds. `out` is empty after a failure.
HRESULT LayOutDds(const DdsTexture& texture, DdsLayout& out);

// Serialises `texture` into `out` (replacing its contents). Returns S_OK,
// D3DERR_INVALIDCALL for a texture the file cannot describe (unknown
// format, empty size, a cube that is not square, a chain longer than the
// halving to 1 x 1 x 1, surfaces missing or with pitches shorter than a
// row, palette formats without a palette, files past 4 GiB, which the
// loader cannot read) or E_OUTOFMEMORY. `out` is empty after a failure.
HRESULT WriteDds(const DdsTexture& texture, std::vector<uint8_t>& out);

// Serialises a decoded chain as the loader returns it: every level of
// `image`, and of each further face for a cube.
HRESULT WriteDds(const DecodedImage& image, std::vector<uint8_t>& out);

}  // namespace nerro::image
