// DDS files out of level records: the 128-byte header, the palette of the
// palette formats, then every face's levels with rows packed tightly; laid
// out as pieces pointing into the levels, or copied into one buffer.
#include "image/dds_writer.h"

#include <cstring>
#include <new>

#include "image/bytes.h"
#include "image/dds_layout.h"

namespace nerro::image {
namespace {

using detail::kDdsFormats;
using detail::writeLe32;
using pixel::IsDxtFormat;

// Bits of the header's flags field; exactly one of pitch and linear size is set, depending on
// whether the format is block-compressed.
constexpr uint32_t kDdsdCaps = 0x1, kDdsdHeight = 0x2, kDdsdWidth = 0x4, kDdsdPitch = 0x8, kDdsdPixelFormat = 0x1000,
                   kDdsdMipMapCount = 0x20000, kDdsdLinearSize = 0x80000;
// Bits of the caps field at descriptor offset 104.
constexpr uint32_t kCapsComplex = 0x8, kCapsTexture = 0x1000, kCapsMipMap = 0x400000;
// Bits of the second caps field: all six cube faces, or a volume.
constexpr uint32_t kCaps2CubeAllFaces = 0xFE00, kCaps2Volume = 0x200000;
// Four bytes of magic number plus the 124-byte descriptor.
constexpr size_t kHeaderBytes = 128;

// Linear search of the shared table; null means the format cannot be written, which
// IsDdsWritableFormat reports and LayOutDds refuses.
const detail::DdsPixelFormat* findRow(D3DFORMAT format) {
  for (const auto& row : kDdsFormats)
    if (row.format == format) return &row;
  return nullptr;
}

// Stored rows of a level: block rows for DXT (height 10 gives 3), pixel rows otherwise.
uint32_t rowsOf(D3DFORMAT format, uint32_t height) { return IsDxtFormat(format) ? (height + 3) / 4 : height; }

// These formats carry 256 palette entries, 1024 bytes, right after the header.
bool isPaletteFormat(D3DFORMAT format) { return format == D3DFMT_P8 || format == D3DFMT_A8P8; }

}  // namespace

bool IsDdsWritableFormat(D3DFORMAT format) { return findRow(format) != nullptr; }

// Any bad_alloc thrown by the vectors below lands in the handler at the end, which empties out.
HRESULT LayOutDds(const DdsTexture& tex, DdsLayout& out) try {
  // Emptied first, so every early return leaves out empty.
  out.header.clear();
  out.pieces.clear();
  out.size = 0;
  const detail::DdsPixelFormat* pf = findRow(tex.format);
  if (pf == nullptr || tex.width == 0 || tex.height == 0 || tex.depth == 0 || tex.mipLevels == 0)
    return D3DERR_INVALIDCALL;
  uint32_t faces = 1;
  switch (tex.type) {
    case D3DRTYPE_TEXTURE:
      // Cube textures must also be square with a depth of 1; only volumes may have a depth other
      // than 1.
      if (tex.depth != 1) return D3DERR_INVALIDCALL;
      break;
    case D3DRTYPE_CUBETEXTURE:
      if (tex.depth != 1 || tex.width != tex.height) return D3DERR_INVALIDCALL;
      faces = 6;
      break;
    case D3DRTYPE_VOLUMETEXTURE: break;
    default: return D3DERR_INVALIDCALL;
  }
  uint32_t largest = tex.width > tex.height ? tex.width : tex.height;
  if (tex.depth > largest) largest = tex.depth;
  // Number of levels from the largest extent halving down to 1: largest 10 goes 5, 2, 1, giving 4.
  uint32_t fullChain = 1;
  while (largest > 1) {
    largest >>= 1;
    ++fullChain;
  }
  if (tex.mipLevels > fullChain) return D3DERR_INVALIDCALL;
  // Surfaces are stored face by face, each face holding mipLevels entries, so the index is face *
  // mipLevels + level.
  if (tex.surfaces.size() != static_cast<size_t>(faces) * tex.mipLevels) return D3DERR_INVALIDCALL;
  if (isPaletteFormat(tex.format) && tex.palette == nullptr) return D3DERR_INVALIDCALL;

  // Check every surface and add up the file's size before writing a byte.
  uint64_t total = kHeaderBytes + (isPaletteFormat(tex.format) ? 1024 : 0);
  for (uint32_t level = 0; level < tex.mipLevels; ++level) {
    const uint32_t w = DdsLevelExtent(tex.width, level), h = DdsLevelExtent(tex.height, level);
    // Only volume levels halve their depth; the other types have one slice per level.
    const uint32_t d = tex.type == D3DRTYPE_VOLUMETEXTURE ? DdsLevelExtent(tex.depth, level) : 1;
    uint32_t row, slice;
    if (!detail::levelPitches(tex.format, w, h, row, slice)) return D3DERR_INVALIDCALL;
    const uint32_t rows = rowsOf(tex.format, h);
    for (uint32_t face = 0; face < faces; ++face) {
      const DdsSurface& s = tex.surfaces[static_cast<size_t>(face) * tex.mipLevels + level];
      // Each source row must hold at least the packed row that is copied from it.
      if (s.pixels == nullptr || s.rowPitch < row) return D3DERR_INVALIDCALL;
      // An explicit slice pitch must reach the end of its last row: with 4 rows, rowPitch 64 and
      // row 48, it must be at least 64 * 3 + 48 = 240.
      if (d > 1 && s.slicePitch != 0 && s.slicePitch < static_cast<uint64_t>(s.rowPitch) * (rows - 1) + row)
        return D3DERR_INVALIDCALL;
    }
    // Packed bytes of this level across all its slices and faces.
    total += static_cast<uint64_t>(slice) * d * faces;
  }
  // The file size must fit 32 bits.
  if (total > 0xFFFFFFFFu) return D3DERR_INVALIDCALL;

  // Allocations below that fail end in the handler at the bottom.
  out.header.assign(kHeaderBytes + (isPaletteFormat(tex.format) ? 1024 : 0), 0);
  out.pieces.reserve(static_cast<size_t>(faces) * tex.mipLevels);
  uint8_t* p = out.header.data();
  const bool dxt = IsDxtFormat(tex.format);
  uint32_t topRow = 0, topSlice = 0;
  // Level 0 has the full width and height, so the first pass already checked this call and its
  // result can be ignored.
  detail::levelPitches(tex.format, tex.width, tex.height, topRow, topSlice);
  uint32_t flags = kDdsdCaps | kDdsdHeight | kDdsdWidth | kDdsdPixelFormat | (dxt ? kDdsdLinearSize : kDdsdPitch);
  if (tex.mipLevels > 1) flags |= kDdsdMipMapCount;
  if (tex.type == D3DRTYPE_VOLUMETEXTURE) flags |= detail::kDdsdDepth;
  uint32_t caps = kCapsTexture;
  if (tex.mipLevels > 1) caps |= kCapsComplex | kCapsMipMap;
  if (tex.type != D3DRTYPE_TEXTURE) caps |= kCapsComplex;
  const uint32_t caps2 = tex.type == D3DRTYPE_CUBETEXTURE     ? kCaps2CubeAllFaces
                         : tex.type == D3DRTYPE_VOLUMETEXTURE ? kCaps2Volume
                                                              : 0;
  writeLe32(p, MAKEFOURCC('D', 'D', 'S', ' '));
  uint8_t* desc = p + 4;
  writeLe32(desc + 0, 124);
  writeLe32(desc + 4, flags);
  writeLe32(desc + 8, tex.height);
  writeLe32(desc + 12, tex.width);
  // Block formats store the top level's linear size here, the others its row pitch.
  writeLe32(desc + 16, dxt ? topSlice : topRow);
  writeLe32(desc + 20, tex.type == D3DRTYPE_VOLUMETEXTURE ? tex.depth : 0);
  writeLe32(desc + 24, tex.mipLevels);
  // The 32-byte pixel-format block sits at descriptor offset 72, file offset 76.
  uint8_t* pixelFormat = desc + 72;
  writeLe32(pixelFormat + 0, 32);
  writeLe32(pixelFormat + 4, pf->flags);
  writeLe32(pixelFormat + 8, pf->fourCC);
  writeLe32(pixelFormat + 12, pf->bits);
  writeLe32(pixelFormat + 16, pf->red);
  writeLe32(pixelFormat + 20, pf->green);
  writeLe32(pixelFormat + 24, pf->blue);
  writeLe32(pixelFormat + 28, pf->alpha);
  writeLe32(desc + 104, caps);
  writeLe32(desc + 108, caps2);
  if (isPaletteFormat(tex.format)) std::memcpy(p + kHeaderBytes, tex.palette, 1024);

  // Rows that follow each other in memory make one piece.
  auto add = [&out](const uint8_t* bytes, size_t size) {
    if (!out.pieces.empty() && out.pieces.back().bytes + out.pieces.back().size == bytes)
      out.pieces.back().size += size;
    else out.pieces.push_back({bytes, size});
  };

  // The file holds each face's full chain before the next face, which matches the surface index
  // order.
  for (uint32_t face = 0; face < faces; ++face) {
    for (uint32_t level = 0; level < tex.mipLevels; ++level) {
      const DdsSurface& s = tex.surfaces[static_cast<size_t>(face) * tex.mipLevels + level];
      const uint32_t w = DdsLevelExtent(tex.width, level), h = DdsLevelExtent(tex.height, level);
      const uint32_t d = tex.type == D3DRTYPE_VOLUMETEXTURE ? DdsLevelExtent(tex.depth, level) : 1;
      uint32_t row = 0, slice = 0;
      detail::levelPitches(tex.format, w, h, row, slice);
      const uint32_t rows = rowsOf(tex.format, h);
      // A zero slice pitch means the slices lie one after another, each rows * rowPitch bytes
      // long.
      const uint64_t slicePitch = s.slicePitch != 0 ? s.slicePitch : static_cast<uint64_t>(s.rowPitch) * rows;
      for (uint32_t z = 0; z < d; ++z) {
        const uint8_t* src = s.pixels + z * slicePitch;
        // Only the packed row length is taken from each source row, so any padding beyond it in
        // rowPitch is dropped.
        for (uint32_t y = 0; y < rows; ++y) add(src + static_cast<size_t>(y) * s.rowPitch, row);
      }
    }
  }
  // The total covers the header, any palette and every piece.
  out.size = total;
  return S_OK;
} catch (const std::bad_alloc&) {
  out = {};
  return E_OUTOFMEMORY;
}

HRESULT WriteDds(const DdsTexture& tex, std::vector<uint8_t>& out) {
  out.clear();
  DdsLayout layout;
  const HRESULT hr = LayOutDds(tex, layout);
  if (FAILED(hr)) return hr;
  try {
    // Reserving the whole size first means the inserts below do not reallocate, so running out of
    // memory can only happen here.
    out.reserve(static_cast<size_t>(layout.size));
  } catch (const std::bad_alloc&) {
    out = {};
    return E_OUTOFMEMORY;
  }
  out.insert(out.end(), layout.header.begin(), layout.header.end());
  for (const DdsPiece& piece : layout.pieces) out.insert(out.end(), piece.bytes, piece.bytes + piece.size);
  return S_OK;
}

HRESULT WriteDds(const DecodedImage& image, std::vector<uint8_t>& out) {
  out.clear();
  DdsTexture tex;
  tex.type = image.resourceType;
  tex.format = image.format;
  tex.width = image.width;
  tex.height = image.height;
  // Depth is 1 unless the record is a volume with a nonzero depth.
  tex.depth = image.resourceType == D3DRTYPE_VOLUMETEXTURE && image.depth > 0 ? image.depth : 1;
  tex.palette = image.palette;
  uint32_t levels = 0;
  // Levels are counted along the first face's chain; every other face must then match this count.
  for (const DecodedImage* l = &image; l != nullptr; l = l->nextLevel.get()) ++levels;
  tex.mipLevels = levels;
  uint32_t faces = 0;
  try {
    for (const DecodedImage* f = &image; f != nullptr; f = f->nextFace.get()) {
      ++faces;
      uint32_t count = 0;
      for (const DecodedImage* l = f; l != nullptr; l = l->nextLevel.get(), ++count) {
        // Every record must be the level the halving rule gives.
        if (l->format != image.format || l->width != DdsLevelExtent(image.width, count) ||
            l->height != DdsLevelExtent(image.height, count))
          return D3DERR_INVALIDCALL;
        // Records are appended face by face, top level first, the order LayOutDds reads them in.
        tex.surfaces.push_back({l->pixels, l->rowPitch, l->slicePitch});
      }
      if (count != levels) return D3DERR_INVALIDCALL;
    }
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  // A cube needs exactly six faces; the other types need one.
  if (faces != (tex.type == D3DRTYPE_CUBETEXTURE ? 6u : 1u)) return D3DERR_INVALIDCALL;
  return WriteDds(tex, out);
}

}  // namespace nerro::image
