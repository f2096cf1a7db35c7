// libFuzzer target: a DDS file the reader accepts, written again by the DDS
// writer and read back, gives the same texture: the same summary, the same
// faces and levels of the same sizes and format, the same texels row for
// row and the same palette. A file the reader accepts must also be one the
// writer can describe, apart from memory running out and two kinds the
// reader takes leniently but a DDS file should not hold: cube maps whose
// faces are not square (the texture builder squares them) and volumes that
// also set the cube-face bits (the builder uses their first face).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "image/dds_writer.h"
#include "image/image.h"
#include "pixel/format_table.h"

namespace {

using nerro::image::DecodedImage;
using nerro::image::ImageInfo;

void check(bool condition, const char* what) {
  if (condition) return;
  std::fprintf(stderr, "fuzz_dds_roundtrip: %s\n", what);
  std::abort();
}

bool isBlockFormat(D3DFORMAT f) {
  return f == D3DFMT_DXT1 || f == D3DFMT_DXT2 || f == D3DFMT_DXT3 || f == D3DFMT_DXT4 || f == D3DFMT_DXT5;
}
bool isPairFormat(D3DFORMAT f) {
  return f == D3DFMT_YUY2 || f == D3DFMT_UYVY || f == D3DFMT_R8G8_B8G8 || f == D3DFMT_G8R8_G8B8;
}

// Bytes of the pixels of one stored row (a row of 4 x 4 blocks for DXT,
// whole pixel pairs for the pair formats), and the stored rows of a slice.
uint64_t rowBytes(const DecodedImage& img) {
  if (isBlockFormat(img.format)) return (uint64_t{img.width} + 3) / 4 * (img.format == D3DFMT_DXT1 ? 8 : 16);
  if (isPairFormat(img.format)) return (uint64_t{img.width} + 1) / 2 * 4;
  return (uint64_t{img.width} * nerro::pixel::FindFormatDescriptor(img.format).bitsPerPixel + 7) / 8;
}
uint64_t storedRows(const DecodedImage& img) { return isBlockFormat(img.format) ? (img.height + 3) / 4 : img.height; }

void sameLevel(const DecodedImage& a, const DecodedImage& b) {
  check(a.width == b.width && a.height == b.height && a.depth == b.depth, "a level changed size");
  check(a.format == b.format, "a level changed format");
  check((a.pixels == nullptr) == (b.pixels == nullptr), "pixels appeared or went");
  check((a.palette == nullptr) == (b.palette == nullptr), "a palette appeared or went");
  if (a.palette != nullptr)
    check(std::memcmp(a.palette, b.palette, 256 * sizeof(PALETTEENTRY)) == 0, "palette differs");
  if (a.pixels == nullptr) return;
  const uint64_t bytes = rowBytes(a), rows = storedRows(a);
  const uint32_t slices = a.depth == 0 ? 1 : a.depth;
  for (uint32_t z = 0; z < slices; ++z)
    for (uint64_t y = 0; y < rows; ++y) {
      const uint8_t* ra = a.pixels + z * uint64_t{a.slicePitch} + y * a.rowPitch;
      const uint8_t* rb = b.pixels + z * uint64_t{b.slicePitch} + y * b.rowPitch;
      check(std::memcmp(ra, rb, bytes) == 0, "texels differ after writing and reading again");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > 0xFFFFFFFFu) return 0;
  DecodedImage first;
  first.wantPixels = true;
  if (first.decodeDds(data, static_cast<uint32_t>(size)) != S_OK) return 0;
  // Huge (but legal) textures are left to the image fuzzers: writing them
  // again would only take time.
  uint64_t texels = 0;
  for (const DecodedImage* face = &first; face != nullptr; face = face->nextFace.get())
    for (const DecodedImage* level = face; level != nullptr; level = level->nextLevel.get())
      texels += uint64_t{level->width} * level->height * (level->depth == 0 ? 1 : level->depth);
  if (texels > (uint64_t{1} << 24)) return 0;

  std::vector<uint8_t> written;
  const HRESULT hr = nerro::image::WriteDds(first, written);
  if (hr == E_OUTOFMEMORY) return 0;
  const bool oddCube = first.resourceType == D3DRTYPE_CUBETEXTURE && first.width != first.height;
  const bool volumeFaces = first.resourceType == D3DRTYPE_VOLUMETEXTURE && first.nextFace != nullptr;
  if (oddCube || volumeFaces) {
    check(hr == D3DERR_INVALIDCALL && written.empty(), "a texture no DDS file should hold was written");
    return 0;
  }
  check(hr == S_OK, "the writer refused a texture the reader accepted");

  DecodedImage second;
  second.wantPixels = true;
  check(second.decodeDds(written.data(), static_cast<uint32_t>(written.size())) == S_OK,
        "the reader refused what the writer wrote");
  check(first.resourceType == second.resourceType, "the resource type changed");
  const DecodedImage* fa = &first;
  const DecodedImage* fb = &second;
  for (; fa != nullptr && fb != nullptr; fa = fa->nextFace.get(), fb = fb->nextFace.get()) {
    const DecodedImage* la = fa;
    const DecodedImage* lb = fb;
    for (; la != nullptr && lb != nullptr; la = la->nextLevel.get(), lb = lb->nextLevel.get()) sameLevel(*la, *lb);
    check(la == nullptr && lb == nullptr, "the mip chain changed length");
  }
  check(fa == nullptr && fb == nullptr, "the number of faces changed");
  return 0;
}
