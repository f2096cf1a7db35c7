// The DDS pixel-format rows and level layout shared by the reader and the
// writer (internal to image/).
#pragma once

#include <cstdint>

#include "d3d9/d3d9types.h"
#include "pixel/format_table.h"

namespace nerro::image::detail {

// Set in the header's flags for volume textures only; the writer ORs it in when the texture type
// is a volume.
inline constexpr uint32_t kDdsdDepth = 0x00800000;
// The flags value of every FourCC row in the table below, whose fourCC field then holds the
// D3DFORMAT value itself instead of channel masks.
inline constexpr uint32_t kDdpfFourCC = 0x4;

// One table row: the Direct3D format and the values copied, in this order, into the 32-byte
// pixel-format block after its size field: flags, FourCC code, bit count, then the red, green,
// blue and alpha masks.
struct DdsPixelFormat {
  D3DFORMAT format;
  uint32_t flags;
  uint32_t fourCC;
  uint32_t bits;
  uint32_t red, green, blue, alpha;
};

// Searched in this order; the first match wins.
inline constexpr DdsPixelFormat kDdsFormats[] = {
    {D3DFMT_R8G8B8, 0x40, 0, 24, 0xFF0000, 0xFF00, 0xFF, 0},
    {D3DFMT_A8R8G8B8, 0x41, 0, 32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000},
    {D3DFMT_X8R8G8B8, 0x40, 0, 32, 0xFF0000, 0xFF00, 0xFF, 0},
    {D3DFMT_R5G6B5, 0x40, 0, 16, 0xF800, 0x7E0, 0x1F, 0},
    {D3DFMT_X1R5G5B5, 0x40, 0, 16, 0x7C00, 0x3E0, 0x1F, 0},
    {D3DFMT_A1R5G5B5, 0x41, 0, 16, 0x7C00, 0x3E0, 0x1F, 0x8000},
    {D3DFMT_A4R4G4B4, 0x41, 0, 16, 0xF00, 0xF0, 0xF, 0xF000},
    {D3DFMT_R3G3B2, 0x40, 0, 8, 0xE0, 0x1C, 0x3, 0},
    {D3DFMT_A8, 0x2, 0, 8, 0, 0, 0, 0xFF},
    {D3DFMT_A8R3G3B2, 0x41, 0, 16, 0xE0, 0x1C, 0x3, 0xFF00},
    {D3DFMT_X4R4G4B4, 0x40, 0, 16, 0xF00, 0xF0, 0xF, 0},
    {D3DFMT_A2B10G10R10, 0x41, 0, 32, 0x3FF00000, 0xFFC00, 0x3FF, 0xC0000000},
    {D3DFMT_A8B8G8R8, 0x41, 0, 32, 0xFF, 0xFF00, 0xFF0000, 0xFF000000},
    {D3DFMT_X8B8G8R8, 0x40, 0, 32, 0xFF, 0xFF00, 0xFF0000, 0},
    {D3DFMT_G16R16, 0x40, 0, 32, 0xFFFF, 0xFFFF0000, 0, 0},
    {D3DFMT_A2R10G10B10, 0x41, 0, 32, 0x3FF, 0xFFC00, 0x3FF00000, 0xC0000000},
    {D3DFMT_A8P8, 0x21, 0, 16, 0, 0, 0, 0xFF00},
    {D3DFMT_P8, 0x20, 0, 8, 0, 0, 0, 0},
    {D3DFMT_L8, 0x20000, 0, 8, 0xFF, 0, 0, 0},
    {D3DFMT_A8L8, 0x20001, 0, 16, 0xFF, 0, 0, 0xFF00},
    {D3DFMT_A4L4, 0x20001, 0, 8, 0xF, 0, 0, 0xF0},
    {D3DFMT_L16, 0x20000, 0, 16, 0xFFFF, 0, 0, 0},
    {D3DFMT_V8U8, 0x80000, 0, 16, 0xFF, 0xFF00, 0, 0},
    {D3DFMT_L6V5U5, 0x40000, 0, 16, 0x1F, 0x3E0, 0xFC00, 0},
    {D3DFMT_X8L8V8U8, 0x40000, 0, 32, 0xFF, 0xFF00, 0xFF0000, 0},
    {D3DFMT_Q8W8V8U8, 0x80000, 0, 32, 0xFF, 0xFF00, 0xFF0000, 0xFF000000},
    {D3DFMT_V16U16, 0x80000, 0, 32, 0xFFFF, 0xFFFF0000, 0, 0},
    {D3DFMT_A2W10V10U10, 0x80001, 0, 32, 0x3FF00000, 0xFFC00, 0x3FF, 0xC0000000},
    {D3DFMT_UYVY, 0x4, D3DFMT_UYVY, 0, 0, 0, 0, 0},
    {D3DFMT_R8G8_B8G8, 0x4, D3DFMT_R8G8_B8G8, 0, 0, 0, 0, 0},
    {D3DFMT_YUY2, 0x4, D3DFMT_YUY2, 0, 0, 0, 0, 0},
    {D3DFMT_G8R8_G8B8, 0x4, D3DFMT_G8R8_G8B8, 0, 0, 0, 0, 0},
    {D3DFMT_DXT1, 0x4, D3DFMT_DXT1, 0, 0, 0, 0, 0},
    {D3DFMT_DXT2, 0x4, D3DFMT_DXT2, 0, 0, 0, 0, 0},
    {D3DFMT_DXT3, 0x4, D3DFMT_DXT3, 0, 0, 0, 0, 0},
    {D3DFMT_DXT4, 0x4, D3DFMT_DXT4, 0, 0, 0, 0, 0},
    {D3DFMT_DXT5, 0x4, D3DFMT_DXT5, 0, 0, 0, 0, 0},
    {D3DFMT_D16_LOCKABLE, 0x400, 0, 16, 0, 0xFFFF, 0, 0},
    {D3DFMT_D32F_LOCKABLE, 0x4, D3DFMT_D32F_LOCKABLE, 0, 0, 0, 0, 0},
    {D3DFMT_A16B16G16R16, 0x4, D3DFMT_A16B16G16R16, 0, 0, 0, 0, 0},
    {D3DFMT_Q16W16V16U16, 0x4, D3DFMT_Q16W16V16U16, 0, 0, 0, 0, 0},
    {D3DFMT_R16F, 0x4, D3DFMT_R16F, 0, 0, 0, 0, 0},
    {D3DFMT_G16R16F, 0x4, D3DFMT_G16R16F, 0, 0, 0, 0, 0},
    {D3DFMT_A16B16G16R16F, 0x4, D3DFMT_A16B16G16R16F, 0, 0, 0, 0, 0},
    {D3DFMT_R32F, 0x4, D3DFMT_R32F, 0, 0, 0, 0, 0},
    {D3DFMT_G32R32F, 0x4, D3DFMT_G32R32F, 0, 0, 0, 0, 0},
    {D3DFMT_A32B32G32R32F, 0x4, D3DFMT_A32B32G32R32F, 0, 0, 0, 0, 0},
    {D3DFMT_CxV8U8, 0x4, D3DFMT_CxV8U8, 0, 0, 0, 0, 0},
};
// The row count is checked here, so adding or removing a format means changing this number too;
// lookups take the first row whose format matches.
static_assert(sizeof(kDdsFormats) / sizeof(kDdsFormats[0]) == 48);

// Row and slice pitch of one level; false when they do not fit 32 bits.
inline bool levelPitches(D3DFORMAT fmt, uint64_t w, uint64_t h, uint32_t& row, uint32_t& slice) {
  // Computed in 64 bits so the 32-bit limit can be tested before narrowing.
  uint64_t r, s;
  // Block formats count rows of 4 x 4 blocks, 8 bytes per block for DXT1 and 16 otherwise; for
  // DXT5 at 10 x 10, (10 + 3) / 4 = 3 blocks give a row of 48 bytes, and 3 block rows give a slice
  // of 144.
  if (pixel::IsDxtFormat(fmt)) {
    r = (w + 3) / 4 * (fmt == D3DFMT_DXT1 ? 8 : 16);
    s = r * ((h + 3) / 4);
  } else {
    // These packed formats store two pixels in 4 bytes, so an odd width rounds up: a width of 5
    // gives 3 pairs, 12 bytes.
    if (fmt == D3DFMT_YUY2 || fmt == D3DFMT_UYVY || fmt == D3DFMT_R8G8_B8G8 || fmt == D3DFMT_G8R8_G8B8)
      r = (w + 1) / 2 * 4;
    else r = w * (pixel::FindFormatDescriptor(fmt).bitsPerPixel / 8);
    s = h * r;
  }
  // On false, row and slice are left untouched, and callers that check the result refuse the
  // texture.
  if (r > 0xFFFFFFFFu || s > 0xFFFFFFFFu) return false;
  row = static_cast<uint32_t>(r);
  slice = static_cast<uint32_t>(s);
  return true;
}

}  // namespace nerro::image::detail
