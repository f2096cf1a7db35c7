// The DDS writer: every format read back byte for byte through the loader,
// cube and volume files, chains down to 1 x 1, refused textures, and
// headers and pixels as ImageMagick and NVIDIA's DDS tools read them.
#include "image/dds_writer.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <random>

#include "pixel/dxt_blocks.h"
#include "pixel/pixel.h"
#include "support.h"

namespace {

using namespace imagetest;
using nerro::image::DdsLevelExtent;
using nerro::image::DdsSurface;
using nerro::image::DdsTexture;
using nerro::image::ImageInfo;
using nerro::image::WriteDds;

// Every format the reader reads.
constexpr D3DFORMAT kFormats[] = {
    D3DFMT_R8G8B8,       D3DFMT_A8R8G8B8,      D3DFMT_X8R8G8B8,
    D3DFMT_R5G6B5,       D3DFMT_X1R5G5B5,      D3DFMT_A1R5G5B5,
    D3DFMT_A4R4G4B4,     D3DFMT_R3G3B2,        D3DFMT_A8,
    D3DFMT_A8R3G3B2,     D3DFMT_X4R4G4B4,      D3DFMT_A2B10G10R10,
    D3DFMT_A8B8G8R8,     D3DFMT_X8B8G8R8,      D3DFMT_G16R16,
    D3DFMT_A2R10G10B10,  D3DFMT_A8P8,          D3DFMT_P8,
    D3DFMT_L8,           D3DFMT_A8L8,          D3DFMT_A4L4,
    D3DFMT_L16,          D3DFMT_V8U8,          D3DFMT_L6V5U5,
    D3DFMT_X8L8V8U8,     D3DFMT_Q8W8V8U8,      D3DFMT_V16U16,
    D3DFMT_A2W10V10U10,  D3DFMT_UYVY,          D3DFMT_R8G8_B8G8,
    D3DFMT_YUY2,         D3DFMT_G8R8_G8B8,     D3DFMT_DXT1,
    D3DFMT_DXT2,         D3DFMT_DXT3,          D3DFMT_DXT4,
    D3DFMT_DXT5,         D3DFMT_D16_LOCKABLE,  D3DFMT_D32F_LOCKABLE,
    D3DFMT_A16B16G16R16, D3DFMT_Q16W16V16U16,  D3DFMT_R16F,
    D3DFMT_G16R16F,      D3DFMT_A16B16G16R16F, D3DFMT_R32F,
    D3DFMT_G32R32F,      D3DFMT_A32B32G32R32F, D3DFMT_CxV8U8,
};

// DXT1 to DXT5 are FourCC codes whose low byte is 'D'. The range test with that byte check keeps
// other formats whose values fall between them out.
bool isDxt(D3DFORMAT f) { return f >= D3DFMT_DXT1 && f <= D3DFMT_DXT5 && (f & 0xFF) == 'D'; }

// Bytes of one stored row of `w` texels and the number of stored rows.
uint32_t rowBytes(D3DFORMAT f, uint32_t w) {
  // A row of 4 x 4 blocks: 8 bytes per DXT1 block, 16 for the rest. Width 13 rounds up to 4
  // blocks, giving 32 bytes in DXT1.
  if (isDxt(f)) return (w + 3) / 4 * (f == D3DFMT_DXT1 ? 8 : 16);
  // Pair formats pack two texels into 4 bytes, so an odd width rounds up: 13 texels take 7 pairs,
  // or 28 bytes.
  if (f == D3DFMT_UYVY || f == D3DFMT_YUY2 || f == D3DFMT_R8G8_B8G8 || f == D3DFMT_G8R8_G8B8) return (w + 1) / 2 * 4;
  return w * (nerro::pixel::FindFormatDescriptor(f).bitsPerPixel / 8);
}
// DXT stores rows of blocks: a height of 7 is 2 stored rows.
uint32_t storedRows(D3DFORMAT f, uint32_t h) { return isDxt(f) ? (h + 3) / 4 : h; }

// A texture of random bytes whose surfaces carry `pad` spare bytes at the
// end of each row (and a spare row between volume slices), which the file
// must not contain.
struct Source {
  // The texture's surfaces point into `blocks` and its palette into `palette`, so the Source must
  // outlive every use of `tex`.
  DdsTexture tex;
  std::vector<std::vector<uint8_t>> blocks;
  std::vector<PALETTEENTRY> palette;
};

// Builds one surface per face and level, face-major, so surface f * levels + l is face f, level l;
// readsBack indexes them the same way. Each level gets its extent from DdsLevelExtent and random
// bytes from a seeded generator, so runs repeat.
Source makeSource(D3DRESOURCETYPE type, D3DFORMAT f, uint32_t w, uint32_t h, uint32_t d, uint32_t levels,
                  uint32_t pad = 5, uint32_t seed = 1) {
  Source s;
  s.tex.type = type;
  s.tex.format = f;
  s.tex.width = w;
  s.tex.height = h;
  s.tex.depth = d;
  s.tex.mipLevels = levels;
  std::mt19937 rng(seed);
  const uint32_t faces = type == D3DRTYPE_CUBETEXTURE ? 6 : 1;
  for (uint32_t face = 0; face < faces; ++face)
    for (uint32_t l = 0; l < levels; ++l) {
      const uint32_t lw = DdsLevelExtent(w, l), lh = DdsLevelExtent(h, l);
      const uint32_t ld = type == D3DRTYPE_VOLUMETEXTURE ? DdsLevelExtent(d, l) : 1;
      const uint32_t pitch = rowBytes(f, lw) + pad, rows = storedRows(f, lh);
      // Each slice holds one spare row past its stored rows, which is what separates volume
      // slices.
      const uint32_t slice = pitch * (rows + 1);
      std::vector<uint8_t> bytes(static_cast<size_t>(slice) * ld);
      for (auto& b : bytes) b = static_cast<uint8_t>(rng());
      s.blocks.push_back(std::move(bytes));
      // A slice pitch is given only for surfaces of more than one slice; single slices carry 0.
      s.tex.surfaces.push_back({s.blocks.back().data(), pitch, ld > 1 ? slice : 0});
    }
  // The surfaces point into blocks that no longer move.
  for (size_t i = 0; i < s.blocks.size(); ++i) s.tex.surfaces[i].pixels = s.blocks[i].data();
  // Only the palettized formats get a palette: 256 random entries.
  if (f == D3DFMT_P8 || f == D3DFMT_A8P8) {
    s.palette.resize(256);
    for (auto& e : s.palette) e = {uint8_t(rng()), uint8_t(rng()), uint8_t(rng()), uint8_t(rng())};
    s.tex.palette = s.palette.data();
  }
  return s;
}

// Loads `file` and compares every face and level with `src`, row by row.
::testing::AssertionResult readsBack(const Source& src, const std::vector<uint8_t>& file) {
  DecodedImage img;
  ImageInfo info{};
  HRESULT hr = img.load(file.data(), static_cast<uint32_t>(file.size()), &info, true);
  // The HRESULT is printed in hex to make the code readable.
  if (hr != S_OK) return ::testing::AssertionFailure() << "load: " << std::hex << hr;
  const DdsTexture& t = src.tex;
  // Non-volume textures must report depth 1, whatever depth the Source was given.
  if (info.fileFormat != nerro::image::FileDds || info.format != t.format || info.width != t.width ||
      info.height != t.height || info.mipLevels != t.mipLevels || info.resourceType != t.type ||
      info.depth != (t.type == D3DRTYPE_VOLUMETEXTURE ? t.depth : 1))
    return ::testing::AssertionFailure() << "info " << info.width << "x" << info.height << "x" << info.depth << " "
                                         << info.mipLevels << " levels, format " << info.format << ", type "
                                         << info.resourceType;
  // 256 entries of 4 bytes make the 1024 bytes compared.
  if (t.palette != nullptr && (img.palette == nullptr || std::memcmp(img.palette, t.palette, 1024) != 0))
    return ::testing::AssertionFailure() << "palette differs";
  const DecodedImage* face = &img;
  const uint32_t faces = t.type == D3DRTYPE_CUBETEXTURE ? 6 : 1;
  // Walks the nextFace chain and, inside each face, its nextLevel chain, in the same face-major
  // order as the surfaces.
  for (uint32_t f = 0; f < faces; ++f, face = face->nextFace.get()) {
    if (face == nullptr) return ::testing::AssertionFailure() << "face " << f << " missing";
    const DecodedImage* level = face;
    for (uint32_t l = 0; l < t.mipLevels; ++l, level = level->nextLevel.get()) {
      if (level == nullptr) return ::testing::AssertionFailure() << "level " << l << " missing";
      const uint32_t w = DdsLevelExtent(t.width, l), h = DdsLevelExtent(t.height, l);
      const uint32_t d = t.type == D3DRTYPE_VOLUMETEXTURE ? DdsLevelExtent(t.depth, l) : 1;
      if (level->width != w || level->height != h || level->depth != d)
        return ::testing::AssertionFailure()
               << "level " << l << " is " << level->width << "x" << level->height << "x" << level->depth;
      const DdsSurface& s = t.surfaces[f * t.mipLevels + l];
      // Only the row's own bytes are compared, so padding in either the source or the loaded image
      // cannot cause a mismatch.
      const uint32_t bytes = rowBytes(t.format, w), rows = storedRows(t.format, h);
      for (uint32_t z = 0; z < d; ++z)
        for (uint32_t y = 0; y < rows; ++y) {
          const uint8_t* ours = level->pixels + size_t(z) * level->slicePitch + size_t(y) * level->rowPitch;
          const uint8_t* theirs = s.pixels + size_t(z) * s.slicePitch + size_t(y) * s.rowPitch;
          if (std::memcmp(ours, theirs, bytes) != 0)
            return ::testing::AssertionFailure() << "face " << f << " level " << l << " slice " << z << " row " << y;
        }
    }
    // After the expected levels the chain must end, and after the expected faces the face chain
    // too.
    if (level != nullptr) return ::testing::AssertionFailure() << "more levels than written";
  }
  if (face != nullptr) return ::testing::AssertionFailure() << "more faces than written";
  return ::testing::AssertionSuccess();
}

TEST(DdsWriter, EveryFormatReadsBackByteForByte) {
  for (D3DFORMAT f : kFormats) {
    SCOPED_TRACE(f);
    ASSERT_TRUE(nerro::image::IsDdsWritableFormat(f));
    // 13 x 7: odd sizes, partial DXT blocks, pixel pairs with a lone texel.
    Source s = makeSource(D3DRTYPE_TEXTURE, f, 13, 7, 1, 4);
    std::vector<uint8_t> file;
    ASSERT_EQ(WriteDds(s.tex, file), S_OK);
    // The expected size is the header, the palette if any, then unpadded rows. For A8R8G8B8, 13 x
    // 7, 6 x 3, 3 x 1 and 1 x 1 give 364 + 72 + 12 + 4 = 456 bytes after the 128-byte header.
    size_t expected = 128 + (s.tex.palette ? 1024 : 0);
    for (uint32_t l = 0; l < 4; ++l)
      expected += size_t(rowBytes(f, DdsLevelExtent(13, l))) * storedRows(f, DdsLevelExtent(7, l));
    EXPECT_EQ(file.size(), expected) << "rows are not packed tightly";
    EXPECT_TRUE(readsBack(s, file));
    // Written again from what the loader made of it: the same file.
    DecodedImage img;
    // Passing no ImageInfo is accepted; only the decoded records are needed for the second write.
    ASSERT_EQ(img.load(file.data(), static_cast<uint32_t>(file.size()), nullptr, true), S_OK);
    std::vector<uint8_t> again;
    ASSERT_EQ(WriteDds(img, again), S_OK);
    // The padded source and the loader's records must give the identical file, so nothing but
    // texels and header fields reach the output.
    EXPECT_EQ(again, file);
  }
}

// The chains below: 8 x 4 x 5 runs 5 -> 2 -> 1 -> 1 in depth, and 1 x 1 x 16 needs 5 levels for
// depth alone. 1 x 300 halves to 150, 75, 37, 18, 9, 4, 2 and 1, which is 9 levels.
TEST(DdsWriter, CubesVolumesAndChains) {
  struct Case {
    D3DRESOURCETYPE type;
    D3DFORMAT format;
    uint32_t w, h, d, levels;
  } cases[] = {
      {D3DRTYPE_CUBETEXTURE, D3DFMT_A8R8G8B8, 8, 8, 1, 4},  // full chain
      {D3DRTYPE_CUBETEXTURE, D3DFMT_DXT5, 16, 16, 1, 2},    // partial chain
      {D3DRTYPE_CUBETEXTURE, D3DFMT_P8, 4, 4, 1, 1},        // palette once, before all faces
      {D3DRTYPE_VOLUMETEXTURE, D3DFMT_R5G6B5, 8, 4, 5, 4},  // depth 5 -> 2 -> 1 -> 1
      {D3DRTYPE_VOLUMETEXTURE, D3DFMT_DXT1, 9, 5, 3, 2},
      {D3DRTYPE_VOLUMETEXTURE, D3DFMT_L8, 1, 1, 16, 5},  // depth rules the chain
      {D3DRTYPE_TEXTURE, D3DFMT_A16B16G16R16F, 1, 1, 1, 1},
      {D3DRTYPE_TEXTURE, D3DFMT_A8R8G8B8, 1, 300, 1, 9},  // 300 down to 1 in the height only
      {D3DRTYPE_TEXTURE, D3DFMT_DXT3, 64, 2, 1, 7},       // 64 x 2 -> 1 x 1
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.type << " " << c.format << " " << c.w << "x" << c.h << "x" << c.d);
    Source s = makeSource(c.type, c.format, c.w, c.h, c.d, c.levels);
    std::vector<uint8_t> file;
    ASSERT_EQ(WriteDds(s.tex, file), S_OK);
    EXPECT_TRUE(readsBack(s, file));
  }
}

TEST(DdsWriter, LayoutPointsIntoTheSurfaces) {
  // Padded rows give a piece a row, tight rows a piece a surface; either way
  // the pieces lie in the surfaces, and header and pieces are WriteDds's file.
  using nerro::image::DdsLayout;
  using nerro::image::LayOutDds;
  struct Case {
    D3DRESOURCETYPE type;
    D3DFORMAT format;
    uint32_t w, h, d, levels, pad;
    // In the second case the top level's 3 padded rows are 3 pieces. Level 1 is 2 x 1, a single
    // row, so one piece. The cube's palette counts for no piece, since every piece must lie in a
    // surface block; it belongs to the header.
    size_t pieces;
  } cases[] = {
      {D3DRTYPE_TEXTURE, D3DFMT_DXT1, 16, 8, 1, 3, 0, 3},
      {D3DRTYPE_TEXTURE, D3DFMT_A8R8G8B8, 5, 3, 1, 2, 4, 3 + 1},
      {D3DRTYPE_CUBETEXTURE, D3DFMT_P8, 4, 4, 1, 1, 0, 6},
      {D3DRTYPE_VOLUMETEXTURE, D3DFMT_L8, 4, 2, 3, 1, 0, 3},  // a spare row between slices
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.type << " " << c.format);
    Source s = makeSource(c.type, c.format, c.w, c.h, c.d, c.levels, c.pad);
    DdsLayout layout;
    ASSERT_EQ(LayOutDds(s.tex, layout), S_OK);
    EXPECT_EQ(layout.pieces.size(), c.pieces);
    std::vector<uint8_t> joined = layout.header;
    for (const auto& piece : layout.pieces) {
      // A piece passes only if its whole range falls within one source block, that is, it refers
      // to the caller's memory.
      const bool inside = std::any_of(s.blocks.begin(), s.blocks.end(), [&](const std::vector<uint8_t>& b) {
        return piece.bytes >= b.data() && piece.bytes + piece.size <= b.data() + b.size();
      });
      EXPECT_TRUE(inside) << "a copy, not a view";
      joined.insert(joined.end(), piece.bytes, piece.bytes + piece.size);
    }
    std::vector<uint8_t> file;
    ASSERT_EQ(WriteDds(s.tex, file), S_OK);
    EXPECT_EQ(layout.size, file.size());
    EXPECT_TRUE(joined == file);
  }
  Source bad = makeSource(D3DRTYPE_TEXTURE, D3DFMT_A8R8G8B8, 8, 8, 1, 2);
  // A null level makes LayOutDds fail and leave the layout empty, with no half-filled header.
  bad.tex.surfaces[1].pixels = nullptr;
  DdsLayout layout;
  EXPECT_EQ(LayOutDds(bad.tex, layout), D3DERR_INVALIDCALL);
  EXPECT_TRUE(layout.header.empty() && layout.pieces.empty() && layout.size == 0);
}

TEST(DdsWriter, RefusesWhatAFileCannotHold) {
  // `out` starts non-empty, so a refusal must clear it. The defaults are an 8 x 8 A8R8G8B8 texture
  // with 2 levels, changed by `spoil` before writing.
  auto refused = [](const std::function<void(Source&)>& spoil, D3DRESOURCETYPE type = D3DRTYPE_TEXTURE,
                    D3DFORMAT f = D3DFMT_A8R8G8B8, uint32_t w = 8, uint32_t h = 8, uint32_t d = 1,
                    uint32_t levels = 2) {
    Source s = makeSource(type, f, w, h, d, levels);
    spoil(s);
    std::vector<uint8_t> out{1, 2, 3};
    HRESULT hr = WriteDds(s.tex, out);
    return hr == D3DERR_INVALIDCALL && out.empty();
  };
  // D24S8 and the internal 16-bit format are outside the writable formats.
  EXPECT_TRUE(refused([](Source& s) { s.tex.format = D3DFMT_D24S8; }));
  EXPECT_TRUE(refused([](Source& s) { s.tex.format = D3DFMT_INTERNAL_R16; }));
  EXPECT_TRUE(refused([](Source& s) { s.tex.width = 0; }));
  EXPECT_TRUE(refused([](Source& s) { s.tex.depth = 2; }));  // depth on a 2D texture
  EXPECT_TRUE(refused([](Source& s) { s.tex.mipLevels = 0; }));
  // 8 x 8 halves to 4, 2 and 1, so 4 levels is the longest chain.
  EXPECT_TRUE(refused([](Source& s) { s.tex.mipLevels = 5; }));  // 8 x 8 has 4 levels
  EXPECT_TRUE(refused([](Source& s) { s.tex.surfaces.pop_back(); }));
  EXPECT_TRUE(refused([](Source& s) { s.tex.surfaces[1].pixels = nullptr; }));
  // 8 texels of 4 bytes need a 32-byte row, so a pitch of 31 would overlap rows.
  EXPECT_TRUE(refused([](Source& s) { s.tex.surfaces[0].rowPitch = 31; }));  // a row is 32 bytes
  // A palettized texture without a palette cannot be written.
  EXPECT_TRUE(refused([](Source& s) { s.tex.palette = nullptr; }, D3DRTYPE_TEXTURE, D3DFMT_P8));
  EXPECT_TRUE(refused([](Source&) {}, D3DRTYPE_CUBETEXTURE, D3DFMT_A8R8G8B8, 8, 4));  // not square
  EXPECT_TRUE(refused([](Source& s) { s.tex.type = D3DRTYPE_SURFACE; }));
  // Over 4 GiB: refused from the sizes alone, before any copy.
  EXPECT_TRUE(refused([](Source& s) {
    s.tex.width = s.tex.height = 32768;
    s.tex.mipLevels = 1;
    s.tex.format = D3DFMT_A32B32G32R32F;
    s.tex.surfaces.resize(1);
    s.tex.surfaces[0].rowPitch = 32768 * 16;
  }));
  // A record chain whose levels do not halve is not a mip chain.
  DecodedImage top;
  std::vector<uint8_t> texels(64);
  top.format = D3DFMT_L8;
  top.width = top.height = 4;
  top.rowPitch = 4;
  top.pixels = texels.data();
  top.nextLevel = std::make_unique<DecodedImage>();
  top.nextLevel->format = D3DFMT_L8;
  top.nextLevel->width = top.nextLevel->height = 3;
  top.nextLevel->rowPitch = 3;
  top.nextLevel->pixels = texels.data();
  std::vector<uint8_t> out;
  EXPECT_EQ(WriteDds(top, out), D3DERR_INVALIDCALL);
  top.nextLevel->width = top.nextLevel->height = 2;
  EXPECT_EQ(WriteDds(top, out), S_OK);
}

// ---- Independent readers ----------------------------------------------------

// A 20 x 12 picture as 8-bit RGBA, and the texture of `format` holding it.
std::vector<uint8_t> picture(uint32_t w, uint32_t h) {
  std::vector<uint8_t> px;
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x)
      px.insert(px.end(), {uint8_t(x * 255 / (w - 1)), uint8_t(y * 255 / (h - 1)),
                           uint8_t(((x / 3 + y / 3) & 1) * 180 + 40), uint8_t(255 - (x * 9 + y * 5) % 256)});
  return px;
}

// Stores `rgba` in `format` (the formats below), top level only.
std::vector<uint8_t> store(D3DFORMAT format, const std::vector<uint8_t>& rgba, uint32_t w, uint32_t h) {
  std::vector<uint8_t> out;
  if (isDxt(format)) {
    nerro::pixel::BlockFormatRoutines routines{};
    nerro::pixel::FindBlockFormatRoutines(format, &routines);
    for (uint32_t by = 0; by < h; by += 4)
      for (uint32_t bx = 0; bx < w; bx += 4) {
        D3DCOLORVALUE texels[16];
        for (uint32_t i = 0; i < 16; ++i) {
          const uint32_t x = std::min(bx + i % 4, w - 1), y = std::min(by + i / 4, h - 1);
          const uint8_t* p = &rgba[(size_t(y) * w + x) * 4];
          texels[i] = {p[0] / 255.0f, p[1] / 255.0f, p[2] / 255.0f, p[3] / 255.0f};
        }
        // 16 bytes fits the largest block; only bytesPerBlock of them are appended.
        uint8_t block[16];
        routines.encode(block, texels, false);
        out.insert(out.end(), block, block + routines.bytesPerBlock);
      }
    return out;
  }
  // Mask formats are stored little-endian: A8R8G8B8 as bytes B, G, R, A. L8 and A8L8 use the green
  // value as grey.
  for (size_t i = 0; i < rgba.size(); i += 4) {
    const uint32_t r = rgba[i], g = rgba[i + 1], b = rgba[i + 2], a = rgba[i + 3];
    auto put16 = [&](uint32_t v) { out.insert(out.end(), {uint8_t(v), uint8_t(v >> 8)}); };
    switch (static_cast<uint32_t>(format)) {
      case D3DFMT_A8R8G8B8: out.insert(out.end(), {uint8_t(b), uint8_t(g), uint8_t(r), uint8_t(a)}); break;
      case D3DFMT_X8R8G8B8: out.insert(out.end(), {uint8_t(b), uint8_t(g), uint8_t(r), 0xFF}); break;
      case D3DFMT_R8G8B8: out.insert(out.end(), {uint8_t(b), uint8_t(g), uint8_t(r)}); break;
      case D3DFMT_A8B8G8R8: out.insert(out.end(), {uint8_t(r), uint8_t(g), uint8_t(b), uint8_t(a)}); break;
      // Each channel keeps its top bits: 5 of red, 6 of green, 5 of blue.
      case D3DFMT_R5G6B5: put16((r >> 3) << 11 | (g >> 2) << 5 | b >> 3); break;
      case D3DFMT_A1R5G5B5: put16((a >> 7) << 15 | (r >> 3) << 10 | (g >> 3) << 5 | b >> 3); break;
      case D3DFMT_A4R4G4B4: put16((a >> 4) << 12 | (r >> 4) << 8 | (g >> 4) << 4 | b >> 4); break;
      case D3DFMT_L8: out.push_back(uint8_t(g)); break;
      case D3DFMT_A8L8: out.insert(out.end(), {uint8_t(g), uint8_t(a)}); break;
      default: ADD_FAILURE() << "store: format " << format;
    }
  }
  return out;
}

// Our reading of a written file's top level as 8-bit RGBA.
std::vector<uint8_t> ourRgba(const std::vector<uint8_t>& file) {
  DecodedImage img;
  if (img.load(file.data(), static_cast<uint32_t>(file.size()), nullptr, true) != S_OK) return {};
  return isDxt(img.format) ? dxtRgba(img) : rgba8(img);
}

// `bits` truncates both readings to that many bits per channel before comparing, so formats with
// fewer bits are judged only on what they hold.
struct External {
  D3DFORMAT format;
  const char* fourCC;  // as nvddsinfo names it, or null for mask formats
  int bits;            // precision compared
  bool alpha;          // alpha compared
  int tolerance;
  // Pillow reads the format. (Pillow 9 takes 32-bit masks without alpha
  // for 24-bit pixels, so X8R8G8B8 is left to the other readers.)
  bool pillow;
};
// DXT entries allow a tolerance of 3 because block decoders may round endpoint blends differently.
constexpr External kExternal[] = {
    {D3DFMT_A8R8G8B8, nullptr, 8, true, 0, true},  {D3DFMT_X8R8G8B8, nullptr, 8, false, 0, false},
    {D3DFMT_R8G8B8, nullptr, 8, false, 0, true},   {D3DFMT_R5G6B5, nullptr, 5, false, 0, false},
    {D3DFMT_A1R5G5B5, nullptr, 5, true, 0, false}, {D3DFMT_A4R4G4B4, nullptr, 4, true, 0, false},
    {D3DFMT_L8, nullptr, 8, false, 0, true},       {D3DFMT_DXT1, "DXT1", 8, false, 3, true},
    {D3DFMT_DXT3, "DXT3", 8, true, 3, true},       {D3DFMT_DXT5, "DXT5", 8, true, 3, true},
};

// Writes the picture in `e.format` with its full chain (20 x 12: 5 levels).
std::vector<uint8_t> externalFile(const External& e, std::vector<uint8_t>& top) {
  const uint32_t w = 20, h = 12;
  Source s = makeSource(D3DRTYPE_TEXTURE, e.format, w, h, 1, 5, 0);
  top = store(e.format, picture(w, h), w, h);
  // The caller's `top` backs surface 0, with tight rows and no slice pitch.
  s.tex.surfaces[0] = {top.data(), rowBytes(e.format, w), 0};
  std::vector<uint8_t> file;
  EXPECT_EQ(WriteDds(s.tex, file), S_OK);
  return file;
}

TEST(DdsWriter, ImageMagickReadsThePixels) {
  if (!haveCommand("convert")) GTEST_SKIP() << "ImageMagick (convert) missing: header check skipped";
  TempDir dir;
  for (const External& e : kExternal) {
    SCOPED_TRACE(e.format);
    std::vector<uint8_t> top;
    auto file = externalFile(e, top);
    writeFile(dir.file("t.dds"), file);
    auto theirs = magickRgba(dir.file("t.dds"), dir.file("t.raw"));
    ASSERT_FALSE(theirs.empty()) << "ImageMagick refused the file";
    // ImageMagick reads the top level first; any further frames are the
    // smaller levels.
    theirs.resize(std::min<size_t>(theirs.size(), 20 * 12 * 4));
    auto ours = ourRgba(file);
    // Alpha is taken from ImageMagick's reading so that only the grey channels can differ.
    if (e.format == D3DFMT_L8)  // the grey value in every colour channel
      for (size_t i = 0; i < ours.size(); i += 4) ours[i + 3] = theirs[i + 3];
    EXPECT_TRUE(samePixels(truncated(ours, e.bits), truncated(theirs, e.bits), 20, e.tolerance, e.alpha));
  }
}

TEST(DdsWriter, PillowReadsThePixels) {
  if (!havePillow()) GTEST_SKIP() << "Pillow (python3-pil) missing: check skipped";
  TempDir dir;
  for (const External& e : kExternal) {
    // Formats Pillow does not read are skipped here but still checked by the other readers.
    if (!e.pillow) continue;
    SCOPED_TRACE(e.format);
    std::vector<uint8_t> top;
    auto file = externalFile(e, top);
    writeFile(dir.file("t.dds"), file);
    auto theirs = pillowRgba(dir.file("t.dds"), dir.file("t.raw"));
    ASSERT_FALSE(theirs.empty()) << "Pillow refused the file";
    auto ours = ourRgba(file);
    if (e.format == D3DFMT_L8)
      for (size_t i = 0; i < ours.size(); i += 4) ours[i + 3] = theirs[i + 3];
    EXPECT_TRUE(samePixels(truncated(ours, e.bits), truncated(theirs, e.bits), 20, e.tolerance, e.alpha));
  }
}

TEST(DdsWriter, NvidiaToolsReadTheHeaderAndPixels) {
  if (!haveCommand("nvddsinfo") || !haveCommand("nvdecompress"))
    GTEST_SKIP() << "nvddsinfo / nvdecompress (Debian libnvtt-bin) missing: header check skipped";
  TempDir dir;
  for (const External& e : kExternal) {
    SCOPED_TRACE(e.format);
    std::vector<uint8_t> top;
    auto file = externalFile(e, top);
    writeFile(dir.file("t.dds"), file);
    ASSERT_TRUE(run("nvddsinfo " + dir.file("t.dds") + " > " + dir.file("info.txt")));
    auto infoBytes = readFile(dir.file("info.txt"));
    std::string info(infoBytes.begin(), infoBytes.end());
    // Each check looks for an exact nvddsinfo line, so the header's width, height and mip count
    // must match the 20 x 12, 5-level file.
    EXPECT_NE(info.find("Width: 20\n"), std::string::npos) << info;
    EXPECT_NE(info.find("Height: 12\n"), std::string::npos) << info;
    EXPECT_NE(info.find("Mipmap count: 5\n"), std::string::npos) << info;
    EXPECT_NE(info.find("DDSCAPS_MIPMAP"), std::string::npos) << info;
    if (e.fourCC != nullptr) {
      EXPECT_NE(info.find(std::string("FourCC: '") + e.fourCC + "'"), std::string::npos) << info;
    }
    // nvdecompress writes t.tga beside the file; read it with our TGA
    // decoder. (It decodes luminance files to black, whoever wrote them,
    // so those stop at the header.)
    if (e.format == D3DFMT_L8) continue;
    // dir.file("") gives the directory itself, so nvdecompress runs beside t.dds and writes t.tga
    // there.
    ASSERT_TRUE(run("cd " + dir.file("") + " && nvdecompress t.dds"));
    auto tga = readFile(dir.file("t.tga"));
    DecodedImage img;
    ASSERT_EQ(img.load(tga.data(), static_cast<uint32_t>(tga.size()), nullptr, true), S_OK);
    ASSERT_EQ(img.width, 20u);
    ASSERT_EQ(img.height, 12u);
    auto theirs = rgba8(img);
    auto ours = ourRgba(file);
    // Alpha is compared only when the TGA decodes to A8R8G8B8; other decoded formats are compared
    // in colour only.
    const bool alpha = e.alpha && img.format == D3DFMT_A8R8G8B8;
    EXPECT_TRUE(samePixels(truncated(ours, e.bits), truncated(theirs, e.bits), 20, e.tolerance, alpha));
  }
}

}  // namespace
