// DirectDraw surface files: a chain of records pointing into the caller's
// bytes, one per face and mip level, in any Direct3D format the file names.
#include <memory>
#include <new>

#include "image/bytes.h"
#include "image/dds_layout.h"
#include "image/failure.h"
#include "image/image.h"
#include "pixel/format_table.h"

namespace nerro::image {
namespace {

using detail::DdsPixelFormat;
using detail::kDdpfFourCC;
using detail::kDdsdDepth;
using detail::kDdsFormats;
using detail::levelPitches;
using detail::readLe32;
using detail::refuse;

bool findDdsFormat(const uint8_t* pf, D3DFORMAT& out) {
  // The pixel-format block must begin with 32, the size it declares, or no format is looked up.
  if (readLe32(pf) != 32) return false;
  uint32_t flags = readLe32(pf + 4);
  // When the FourCC flag is present, every other flag is dropped, so only table rows whose flags
  // are exactly the FourCC flag can match.
  if (flags & kDdpfFourCC) flags = kDdpfFourCC;
  const uint32_t fourCC = readLe32(pf + 8), bits = readLe32(pf + 12);
  const uint32_t red = readLe32(pf + 16), green = readLe32(pf + 20), blue = readLe32(pf + 24),
                 alpha = readLe32(pf + 28);
  for (const DdsPixelFormat& row : kDdsFormats) {
    if (row.flags != flags) continue;
    if ((flags & 0x4) && row.fourCC != fourCC) continue;
    // Each field is compared only when the flags share a bit with that mask; a table row matches
    // on the first row whose compared fields all agree.
    if ((flags & 0xC4462) && row.bits != bits) continue;
    if ((flags & 0xE4040) && row.red != red) continue;
    if ((flags & 0xC4440) && row.green != green) continue;
    if ((flags & 0xC4040) && row.blue != blue) continue;
    if ((flags & 0x80003) && row.alpha != alpha) continue;
    out = row.format;
    return true;
  }
  return false;
}

}  // namespace

HRESULT DecodedImage::decodeDds(const uint8_t* data, uint32_t size) {
  detail::clearFailureReason();
  // A missing magic returns E_FAIL with no refusal reason, unlike every later check.
  if (size < 4 || readLe32(data) != MAKEFOURCC('D', 'D', 'S', ' ')) return E_FAIL;
  if (size < 128) return refuse("DDS: data ends inside the 124-byte header");
  const uint8_t* desc = data + 4;
  // The header is the 4-byte magic plus the 124-byte descriptor; `remaining` and `cursor` track
  // the bytes after it.
  uint64_t remaining = size - 128;
  const uint8_t* cursor = data + 128;

  const uint32_t flags = readLe32(desc + 4);
  const uint32_t topHeight = readLe32(desc + 8);
  const uint32_t topWidth = readLe32(desc + 12);
  // A surface without pixels is not an image (and a zero width with a huge
  // height would hand callers billions of empty rows).
  if (topWidth == 0 || topHeight == 0) return refuse("DDS: empty surface (%u x %u)", topWidth, topHeight);
  uint32_t topDepth = (flags & kDdsdDepth) ? readLe32(desc + 20) : 1;
  // A depth of 0 is read as a single slice.
  if (topDepth == 0) topDepth = 1;
  // These caps bits are either all set, meaning a six-face cube map, or all clear; any partial set
  // of faces is refused.
  const uint32_t caps2Faces = readLe32(desc + 108) & 0xFC00;
  uint32_t faces;
  if (caps2Faces == 0xFC00) faces = 6;
  else if (caps2Faces == 0) faces = 1;
  else return refuse("DDS: a cube map needs all six faces");
  uint32_t levels = readLe32(desc + 24);
  if (levels == 0) levels = 1;
  // A chain longer than halving down to 1 x 1 x 1 (plus the top) cannot be
  // a mip chain; refusing it bounds the number of records made.
  uint32_t largest = topWidth > topHeight ? topWidth : topHeight;
  if (topDepth > largest) largest = topDepth;
  // Counts the top level plus each halving of the largest dimension: 256 x 64 x 1 halves eight
  // times to 1, so `fullChain` is 9.
  uint32_t fullChain = 1;
  while (largest > 1) {
    largest >>= 1;
    ++fullChain;
  }
  if (levels > fullChain) return refuse("DDS: %u mip levels, more than the %u of a full chain", levels, fullChain);

  D3DFORMAT fmt;
  if (!findDdsFormat(desc + 72, fmt)) return refuse("DDS: pixel format not read");
  resourceType = (flags & kDdsdDepth) ? D3DRTYPE_VOLUMETEXTURE : faces == 6 ? D3DRTYPE_CUBETEXTURE : D3DRTYPE_TEXTURE;

  const PALETTEENTRY* pal = nullptr;
  // A palette format has 1024 bytes of palette (256 four-byte entries) before the first level,
  // shared by every record.
  if (pixel::FindFormatDescriptor(fmt).kind == pixel::FormatKindPalette) {
    if (remaining < 1024) return refuse("DDS: data ends inside the palette");
    pal = reinterpret_cast<const PALETTEENTRY*>(cursor);
    cursor += 1024;
    remaining -= 1024;
  }

  // Faces are linked through `nextFace` starting at `this`, and each face's levels through
  // `nextLevel`; every face restarts from the top dimensions.
  DecodedImage* faceTop = this;
  for (uint32_t face = 0; face < faces; ++face) {
    if (face > 0) {
      faceTop->nextFace.reset(new (std::nothrow) DecodedImage);
      if (!faceTop->nextFace) return detail::outOfMemory("DDS");
      faceTop = faceTop->nextFace.get();
    }
    uint32_t w = topWidth, h = topHeight, d = topDepth;
    DecodedImage* level = faceTop;
    for (uint32_t i = 0; i < levels; ++i) {
      if (i > 0) {
        level->nextLevel.reset(new (std::nothrow) DecodedImage);
        if (!level->nextLevel) return detail::outOfMemory("DDS");
        level = level->nextLevel.get();
      }
      uint32_t row, slice;
      if (!levelPitches(fmt, w, h, row, slice))
        return refuse("DDS: a level of %u x %u does not fit 32-bit pitches", w, h);
      level->format = fmt;
      level->rowPitch = row;
      level->pixels = cursor;
      level->depth = d;
      level->slicePitch = slice;
      level->width = w;
      level->height = h;
      level->palette = pal;
      // Records borrow the caller's bytes rather than copying them, so the data must outlive the
      // chain.
      level->ownsPixels = false;
      level->ownsPalette = false;
      level->resourceType = resourceType;
      level->fileFormat = fileFormat;
      // The product is 64-bit, so a large slice pitch times depth cannot wrap before the size
      // check.
      const uint64_t bytes = static_cast<uint64_t>(slice) * d;
      if (remaining < bytes) return refuse("DDS: data ends inside face %u, level %u", face, i);
      cursor += bytes;
      remaining -= bytes;
      // Each dimension halves with floor 1: 5 x 3 becomes 2 x 1, then 1 x 1.
      if (w > 1) w /= 2;
      if (h > 1) h /= 2;
      if (d > 1) d /= 2;
    }
  }
  return S_OK;
}

}  // namespace nerro::image
