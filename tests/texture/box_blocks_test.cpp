// The box filter between DXT boxes, a row of blocks at a time, against the
// general filter's rows: every byte of the destination surface alike.
#include "texture/box_blocks.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "texture/blit_strategies.h"
#include "texture/fast_paths.h"

namespace nerro::texture {
namespace {

using pixel::PixelRegion;

// DXT1 blocks are 8 bytes; the other DXT formats used here have 16.
uint32_t blockBytes(D3DFORMAT f) { return f == D3DFMT_DXT1 ? 8 : 16; }

struct BlockSurface {
  D3DFORMAT format;
  uint32_t width, height;
  std::vector<uint8_t> bytes;
  // Every byte is random, block headers included; rows are counted in 4-texel block rows and there
  // is no extra guard row.
  BlockSurface(D3DFORMAT f, uint32_t w, uint32_t h, uint32_t seed) : format(f), width(w), height(h) {
    bytes.resize(size_t{pitch()} * ((h + 3) / 4));
    std::mt19937 rng(seed);
    for (uint8_t& b : bytes) b = static_cast<uint8_t>(rng());
  }
  uint32_t pitch() const { return (width + 3) / 4 * blockBytes(format); }
  PixelRegion region(const D3DBOX& box) {
    PixelRegion r;
    r.pixels = bytes.data();
    r.format = format;
    r.rowPitch = pitch();
    r.bounds = {0, 0, width, height, 0, 1};
    r.box = box;
    // Every region made here has orderedDither set to 0, whatever PixelRegion holds by default.
    r.orderedDither = 0;
    return r;
  }
};

// Runs the box filter on codecs over the two regions; which path ran is
// reported through `fast` (the row-of-blocks one or the general one).
HRESULT boxFilter(PixelRegion dest, PixelRegion source, bool fast, bool* took = nullptr) {
  auto d = pixel::CreatePixelCodec(dest);
  auto s = pixel::CreatePixelCodec(source);
  if (!d || !s || FAILED(d->LinkToSource(*s))) return E_OUTOFMEMORY;
  if (took) *took = BoxHalveBlockRows(*s, *d) == S_OK;
  // setFastPathsEnabled is switched off for the general run and back on right after, so later
  // tests find fast paths enabled.
  setFastPathsEnabled(fast);
  int chosen = -1;
  const HRESULT hr = RunBlitStrategies(*s, *d, FilterBox, &chosen);
  setFastPathsEnabled(true);
  // Both runs must pick the 2D box strategy; only the path inside it differs.
  EXPECT_EQ(chosen, kStrategyBox2D);
  return hr;
}

TEST(BoxBlocks, RowsOfBlocksGiveTheGeneralFiltersBytes) {
  struct Case {
    D3DFORMAT to, from;
    uint32_t sw, sh, dw, dh;  // surfaces
    D3DBOX sbox, dbox;
    bool fast;  // the row-of-blocks path takes it
  };
  const Case cases[] = {
      {D3DFMT_DXT1, D3DFMT_DXT1, 130, 45, 65, 22, {0, 0, 130, 45, 0, 1}, {0, 0, 65, 22, 0, 1}, true},
      {D3DFMT_DXT3, D3DFMT_DXT3, 64, 48, 32, 24, {0, 0, 64, 48, 0, 1}, {0, 0, 32, 24, 0, 1}, true},
      {D3DFMT_DXT5, D3DFMT_DXT5, 9, 9, 4, 4, {0, 0, 9, 9, 0, 1}, {0, 0, 4, 4, 0, 1}, true},
      {D3DFMT_DXT2, D3DFMT_DXT4, 2, 2, 1, 1, {0, 0, 2, 2, 0, 1}, {0, 0, 1, 1, 0, 1}, true},
      {D3DFMT_DXT1, D3DFMT_DXT5, 8, 6, 4, 3, {0, 0, 8, 6, 0, 1}, {0, 0, 4, 3, 0, 1}, true},
      {D3DFMT_DXT4, D3DFMT_DXT1, 36, 122, 18, 61, {0, 0, 36, 122, 0, 1}, {0, 0, 18, 61, 0, 1}, true},
      // Boxes inside the surfaces: the blocks around them stay as they are.
      {D3DFMT_DXT1, D3DFMT_DXT1, 64, 64, 37, 26, {8, 16, 59, 61, 0, 1}, {12, 4, 37, 26, 0, 1}, true},
      {D3DFMT_DXT5, D3DFMT_DXT1, 64, 64, 40, 40, {8, 8, 40, 40, 0, 1}, {4, 4, 20, 20, 0, 1}, true},
      {D3DFMT_DXT1, D3DFMT_DXT1, 64, 64, 40, 40, {8, 8, 42, 50, 0, 1}, {4, 4, 21, 25, 0, 1}, false},
      {D3DFMT_DXT1, D3DFMT_DXT1, 64, 64, 40, 40, {4, 8, 36, 40, 0, 1}, {4, 4, 20, 20, 0, 1}, false},
      {D3DFMT_DXT1, D3DFMT_DXT1, 64, 64, 40, 40, {8, 8, 40, 40, 0, 1}, {4, 6, 20, 22, 0, 1}, false},
      {D3DFMT_DXT1, D3DFMT_DXT1, 1, 8, 1, 4, {0, 0, 1, 8, 0, 1}, {0, 0, 1, 4, 0, 1}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.from << " -> " << c.to << " " << c.sw << "x" << c.sh << " box at "
                                      << c.sbox.Left << "," << c.sbox.Top);
    BlockSurface source(c.from, c.sw, c.sh, c.sw + 7 * c.sh);
    const BlockSurface before(c.to, c.dw, c.dh, 5);
    // general and fast start from the same destination bytes; only whether fast paths are enabled
    // differs between them.
    BlockSurface general = before, fast = before;
    ASSERT_EQ(boxFilter(general.region(c.dbox), source.region(c.sbox), false), S_OK);
    bool took = false;
    BlockSurface probe = before;
    ASSERT_EQ(boxFilter(fast.region(c.dbox), source.region(c.sbox), true), S_OK);
    // The probe run writes into its own copy, so calling BoxHalveBlockRows directly cannot change
    // the bytes compared below.
    boxFilter(probe.region(c.dbox), source.region(c.sbox), true, &took);
    EXPECT_EQ(took, c.fast);
    // The filter must change the destination, so the equality below is not a match of two
    // untouched surfaces.
    EXPECT_NE(general.bytes, before.bytes);
    EXPECT_TRUE(fast.bytes == general.bytes);
  }
}

// Each case breaks one condition of the row-of-blocks path: a source that is not DXT, gamma, a
// colour key, or a destination box that is not half the source.
TEST(BoxBlocks, OtherCodecsAndOptionsAreLeftToTheGeneralFilter) {
  BlockSurface source(D3DFMT_DXT1, 16, 16, 1), dest(D3DFMT_DXT1, 8, 8, 2);
  std::vector<uint32_t> argb(16 * 16);
  PixelRegion plain;
  plain.pixels = argb.data();
  plain.format = D3DFMT_A8R8G8B8;
  plain.rowPitch = 64;
  plain.bounds = plain.box = {0, 0, 16, 16, 0, 1};
  const D3DBOX whole16 = {0, 0, 16, 16, 0, 1}, whole8 = {0, 0, 8, 8, 0, 1};
  const struct {
    const char* what;
    PixelRegion dest, source;
    bool gammaIn, gammaOut;
    D3DCOLOR key;
  } cases[] = {
      {"plain source", dest.region(whole8), plain, false, false, 0},
      {"gamma in and out", dest.region(whole8), source.region(whole16), true, true, 0},
      {"colour key", dest.region(whole8), source.region(whole16), false, false, 0xFF000000},
      {"not half", dest.region({0, 0, 8, 7, 0, 1}), source.region(whole16), false, false, 0},
  };
  for (const auto& c : cases) {
    PixelRegion d = c.dest, s = c.source;
    // The codecs are built without BlitRegion, so the gamma flags and the colour key are set on
    // the regions directly.
    d.gamma = c.gammaOut, s.gamma = c.gammaIn, s.colorKey = c.key;
    auto dc = pixel::CreatePixelCodec(d);
    auto sc = pixel::CreatePixelCodec(s);
    ASSERT_TRUE(dc && sc);
    ASSERT_EQ(dc->LinkToSource(*sc), S_OK);
    // The row-of-blocks path must refuse each case with E_FAIL.
    EXPECT_EQ(BoxHalveBlockRows(*sc, *dc), E_FAIL) << c.what;
  }
}

}  // namespace
}  // namespace nerro::texture
