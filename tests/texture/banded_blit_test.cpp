// Blits in bands of rows on several threads against the same blit in one
// pass: every byte of the destination surface alike.
#include "texture/banded_blit.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "texture/surface_loading.h"

namespace nerro::texture {
namespace {

using pixel::PixelRegion;

// True only for the five DXT formats, whose texels are stored in 4 x 4 blocks, so sizes and
// pitches below are counted in blocks for them.
bool isBlock(D3DFORMAT f) {
  return f == D3DFMT_DXT1 || f == D3DFMT_DXT2 || f == D3DFMT_DXT3 || f == D3DFMT_DXT4 || f == D3DFMT_DXT5;
}

// For DXT1 a unit is a 4 x 4 block of 8 bytes and for DXT2 to DXT5 a block of 16 bytes; any format
// not listed here is sized as 4 bytes per pixel.
uint32_t bytesPerUnit(D3DFORMAT f) {  // per pixel, or per block
  switch (f) {
    case D3DFMT_DXT1: return 8;
    case D3DFMT_DXT2:
    case D3DFMT_DXT3:
    case D3DFMT_DXT4:
    case D3DFMT_DXT5: return 16;
    case D3DFMT_R8G8B8: return 3;
    case D3DFMT_R5G6B5:
    case D3DFMT_YUY2: return 2;
    case D3DFMT_A16B16G16R16F: return 8;
    case D3DFMT_A32B32G32R32F: return 16;
    default: return 4;
  }
}

// A surface in memory with a guard row of blocks below it.
struct Surface {
  D3DFORMAT format;
  uint32_t width, height, rowPitch, rows;
  std::vector<uint8_t> bytes;
  // Rows are tightly packed and counted in block rows for DXT: a 130 x 45 DXT1 surface gets (133 /
  // 4) = 33 blocks of 8 bytes, a pitch of 264, and (48 / 4) = 12 rows.
  Surface(D3DFORMAT f, uint32_t w, uint32_t h) : format(f), width(w), height(h) {
    const bool block = isBlock(f);
    rowPitch = (block ? (w + 3) / 4 : w) * bytesPerUnit(f);
    rows = block ? (h + 3) / 4 : h;
    // One pitch more than the surface needs, all 0xA5: fill never reaches this last row, so it
    // keeps 0xA5 unless a blit writes past the surface's last row.
    bytes.assign(size_t{rowPitch} * (rows + 1), 0xA5);
  }
  // Random content; float formats get colours in [0, 1.25).
  void fill(uint32_t seed) {
    // Seeded, so two surfaces filled with the same seed hold the same bytes.
    std::mt19937 rng(seed);
    if (format == D3DFMT_A32B32G32R32F) {
      std::uniform_real_distribution<float> u(0.0f, 1.25f);
      // Whole floats are written 4 bytes at a time over the surface rows only, so values up to
      // 1.25 reach the blit and the guard row is untouched.
      for (size_t i = 0; i + 4 <= size_t{rowPitch} * rows; i += 4) {
        const float v = u(rng);
        std::memcpy(&bytes[i], &v, 4);
      }
    } else {
      // Every other format, DXT blocks included, takes arbitrary bytes.
      for (size_t i = 0; i < size_t{rowPitch} * rows; ++i) bytes[i] = static_cast<uint8_t>(rng());
    }
  }
  // The region points into bytes, so it is valid only while this Surface lives and the vector is
  // not resized; bounds are always the whole surface, one slice deep, and only the box varies.
  PixelRegion region(const D3DBOX& box) {
    PixelRegion r;
    r.pixels = bytes.data();
    r.format = format;
    r.rowPitch = rowPitch;
    r.bounds = {0, 0, width, height, 0, 1};
    r.box = box;
    return r;
  }
  PixelRegion region() { return region({0, 0, width, height, 0, 1}); }
};

// One blit to check: formats, surface sizes, the destination box, the filter word and the source
// colour key.
struct Case {
  D3DFORMAT to, from;
  uint32_t sw, sh;  // source surface, all of it read
  uint32_t dw, dh;  // destination surface
  D3DBOX box;       // destination box
  FilterOptions filter;
  D3DCOLOR colorKey;
};

// Sizes leave partial blocks and a last band shorter than the others.
const Case kCases[] = {
    {D3DFMT_DXT1, D3DFMT_R8G8B8, 130, 45, 130, 45, {0, 0, 130, 45, 0, 1}, FilterTriangle, 0},
    {D3DFMT_DXT5, D3DFMT_A8R8G8B8, 61, 37, 61, 37, {0, 0, 61, 37, 0, 1}, FilterNone | FilterSrgbIn | FilterSrgbOut, 0},
    {D3DFMT_DXT2, D3DFMT_A8R8G8B8, 40, 36, 40, 36, {0, 0, 40, 36, 0, 1}, FilterPoint, 0xFF808080},
    {D3DFMT_DXT1, D3DFMT_DXT1, 130, 45, 65, 22, {0, 0, 65, 22, 0, 1}, FilterBox, 0},  // odd source row dropped
    {D3DFMT_DXT3, D3DFMT_DXT3, 64, 48, 32, 24, {0, 0, 32, 24, 0, 1}, FilterBox | FilterMirror, 0},
    {D3DFMT_DXT4, D3DFMT_DXT5, 36, 120, 18, 60, {0, 0, 18, 60, 0, 1}, FilterBox, 0},
    {D3DFMT_A8R8G8B8, D3DFMT_A8R8G8B8, 101, 77, 50, 38, {0, 0, 50, 38, 0, 1}, FilterBox, 0},
    {D3DFMT_R5G6B5, D3DFMT_A8R8G8B8, 33, 29, 33, 29, {0, 0, 33, 29, 0, 1}, FilterTriangle, 0xFF000000},
    {D3DFMT_A8R8G8B8, D3DFMT_X8R8G8B8, 19, 23, 19, 23, {0, 0, 19, 23, 0, 1}, FilterTriangle, 0},
    {D3DFMT_A16B16G16R16F, D3DFMT_A32B32G32R32F, 18, 34, 9, 17, {0, 0, 9, 17, 0, 1}, FilterBox, 0},
    {D3DFMT_YUY2, D3DFMT_A8R8G8B8, 30, 20, 30, 20, {0, 0, 30, 20, 0, 1}, FilterLinear, 0},
    // A box inside a larger surface: the blocks it cuts keep the texels
    // outside it.
    {D3DFMT_DXT1, D3DFMT_A8R8G8B8, 66, 53, 80, 80, {3, 8, 69, 61, 0, 1}, FilterTriangle, 0},
    {D3DFMT_A8R8G8B8, D3DFMT_A8R8G8B8, 66, 53, 80, 80, {3, 5, 69, 58, 0, 1}, FilterTriangle, 0},
};

TEST(BandedBlit, BandsWriteTheBytesOfOnePass) {
  // Band heights are all multiples of 4, so on DXT destinations each band holds whole rows of
  // blocks.
  const struct { uint32_t threads, bandRows; } runs[] = {{1, 4}, {2, 4}, {2, 12}, {3, 8}, {4, 16}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(::testing::Message() << c.from << " -> " << c.to << " " << c.sw << "x" << c.sh);
    Surface source(c.from, c.sw, c.sh);
    // The seed depends on the size, so each case reads different content: 130 x 45 gives 130 * 131
    // + 45 = 17075.
    source.fill(c.sw * 131 + c.sh);
    Surface whole(c.to, c.dw, c.dh);
    whole.fill(7);
    // Each banded run starts from this copy, so blocks cut by the box hold the same outside texels
    // as the single pass had.
    const Surface before = whole;
    {
      // The regions are checked for banding after BlitRegion has set their flags from the filter
      // word, so every case must be one that bands with 2 threads.
      PixelRegion d = whole.region(c.box), s = source.region();
      s.colorKey = c.colorKey;
      ASSERT_EQ(BlitRegion(d, s, c.filter), S_OK);
      ASSERT_TRUE(BandedBlitApplies(d, s, c.filter, 2));
    }
    // The single pass must change the surface, or an untouched banded surface would compare equal.
    ASSERT_NE(whole.bytes, before.bytes);
    for (const auto& run : runs) {
      Surface banded = before;
      PixelRegion d = banded.region(c.box), s = source.region();
      s.colorKey = c.colorKey;
      // The flags BlitRegion sets from the filter word.
      s.gamma = c.filter & FilterSrgbIn;
      d.gamma = c.filter & FilterSrgbOut;
      d.orderedDither = 0;
      ASSERT_EQ(BlitInBands(d, s, c.filter, run.threads, run.bandRows), S_OK);
      // The comparison covers the guard row too, so a band writing past the surface shows as a
      // difference.
      EXPECT_TRUE(banded.bytes == whole.bytes) << run.threads << " threads, bands of " << run.bandRows;
    }
  }
}

// The same two blits, a DXT1 encode and then a box halving of its result, run with one encode
// thread and with two; both levels must come out byte for byte alike.
TEST(BandedBlit, BlitRegionUsesTheRegionsThreads) {
  // Large enough for bands: DXT1 from 24-bit pixels, then the next level.
  Surface source(D3DFMT_R8G8B8, 300, 202);
  source.fill(3);
  Surface top[2] = {{D3DFMT_DXT1, 300, 202}, {D3DFMT_DXT1, 300, 202}};
  Surface next[2] = {{D3DFMT_DXT1, 150, 101}, {D3DFMT_DXT1, 150, 101}};
  for (int t = 0; t < 2; ++t) {
    PixelRegion d = top[t].region(), s = source.region();
    // t == 0 runs with one thread, t == 1 with two.
    d.encodeThreads = s.encodeThreads = t == 0 ? 1 : 2;
    ASSERT_EQ(BlitRegion(d, s, FilterTriangle), S_OK);
    // The second blit reads the first one's DXT1 output as its source, 300 x 202 halved to 150 x
    // 101.
    PixelRegion d2 = next[t].region(), s2 = top[t].region();
    d2.encodeThreads = d.encodeThreads;
    ASSERT_EQ(BlitRegion(d2, s2, FilterBox), S_OK);
  }
  EXPECT_TRUE(top[0].bytes == top[1].bytes);
  EXPECT_TRUE(next[0].bytes == next[1].bytes);
}

TEST(BandedBlit, RowsTiedTogetherStayInOnePass) {
  // Room for two 64 x 64 slices of 4-byte pixels; only BandedBlitApplies looks at these regions,
  // and it is not expected to read or write the pixels.
  uint32_t pixels[64 * 64 * 2] = {};
  // Regions over the shared buffer with bounds two slices deep, so a box covering both slices is
  // valid; DXT1 pitches count 8-byte blocks.
  auto make = [&](D3DFORMAT f, uint32_t w, uint32_t h, D3DBOX box) {
    PixelRegion r;
    r.pixels = pixels;
    r.format = f;
    r.rowPitch = f == D3DFMT_DXT1 ? (w + 3) / 4 * 8 : w * 4;
    r.slicePitch = r.rowPitch * h;
    r.bounds = {0, 0, w, h, 0, 2};
    r.box = box;
    return r;
  };
  const PixelRegion s64 = make(D3DFMT_A8R8G8B8, 64, 64, {0, 0, 64, 64, 0, 1});
  const PixelRegion d64 = make(D3DFMT_A8R8G8B8, 64, 64, {0, 0, 64, 64, 0, 1});
  const PixelRegion d32 = make(D3DFMT_A8R8G8B8, 32, 32, {0, 0, 32, 32, 0, 1});
  // These two are accepted: a same-size triangle blit and an exact box halving, 64 to 32.
  EXPECT_TRUE(BandedBlitApplies(d64, s64, FilterTriangle, 2));
  EXPECT_TRUE(BandedBlitApplies(d32, s64, FilterBox, 2));
  const struct {
    const char* what;
    PixelRegion dest, source;
    FilterOptions filter;
    uint32_t threads;
  } refused[] = {
      {"one thread", d64, s64, FilterTriangle, 1},
      {"ordered dither", d64, s64, FilterTriangle | FilterDither, 2},
      {"error diffusion", d64, s64, FilterTriangle | FilterDiffusionDither, 2},
      {"resampling", d32, s64, FilterTriangle, 2},
      {"box to another size than half", make(D3DFMT_A8R8G8B8, 32, 31, {0, 0, 32, 31, 0, 1}), s64, FilterBox, 2},
      {"two slices", make(D3DFMT_A8R8G8B8, 64, 64, {0, 0, 64, 64, 0, 2}),
       make(D3DFMT_A8R8G8B8, 64, 64, {0, 0, 64, 64, 0, 2}), FilterNone, 2},
      {"blocks cut at the top", make(D3DFMT_DXT1, 64, 64, {0, 2, 64, 64, 0, 1}),
       make(D3DFMT_A8R8G8B8, 64, 62, {0, 0, 64, 62, 0, 1}), FilterNone, 2},
      {"too few rows", make(D3DFMT_A8R8G8B8, 64, 7, {0, 0, 64, 7, 0, 1}),
       make(D3DFMT_A8R8G8B8, 64, 7, {0, 0, 64, 7, 0, 1}), FilterNone, 2},
      {"invalid filter", d64, s64, 6, 2},
  };
  // Each entry differs from an accepted case in the one respect its name gives, and each must be
  // refused.
  for (const auto& r : refused) EXPECT_FALSE(BandedBlitApplies(r.dest, r.source, r.filter, r.threads)) << r.what;
}

// Band heights must be whole block rows and at least two of them, whatever the height and thread
// count.
TEST(BandedBlit, BandRowsAreWholeRowsOfBlocks) {
  for (uint32_t height : {8u, 45u, 101u, 512u, 1024u, 4097u})
    for (uint32_t threads : {1u, 2u, 8u}) {
      const uint32_t rows = BandRows(height, threads);
      EXPECT_EQ(rows % 4, 0u);
      EXPECT_GE(rows, 8u);
      // Several bands a thread when the height allows it.
      if (height >= 64 * threads) {
        // Ceiling division gives the number of bands, the last one possibly shorter; for height
        // 512 and 8 threads, 512 >= 64 * 8, so at least 16 bands are needed and rows may be at
        // most 32.
        EXPECT_GE((height + rows - 1) / rows, 2 * threads) << height << " " << threads;
      }
    }
}

}  // namespace
}  // namespace nerro::texture
