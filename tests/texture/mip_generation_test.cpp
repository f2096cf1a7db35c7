/*
 * Tests GenerateMipLevels on textures from the device fixture. Level 0 is filled with a pattern
 * and the generated levels are compared with one of two things. One is an explicit average (2 x 2
 * for surfaces, 2 x 2 x 2 for volumes). The other is what FillSurfaceFromSurface gives level by
 * level on an identical second texture, reading either always from level 0 or from the previous
 * level. Other tests check the source-level bounds, how the gamma flags combine, mirroring on cube
 * faces, and the return code and kept levels when locks are forced to fail.
 */
#include "texture/mip_generation.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "platform/platform.h"
#include "texture/surface_loading.h"
#include "texture_test_device.h"

namespace nerro::texture {
namespace {

using test_support::ComPtr;
using test_support::pattern;

// Helpers that build, fill and read back A8R8G8B8 textures.
class MipGeneration : public test_support::DeviceTest {
 protected:
  // A texture whose level 0 holds `px`.
  ComPtr<IDirect3DTexture9> filled(uint32_t w, uint32_t h, uint32_t levels, const std::vector<uint32_t>& px) {
    auto t = texture(w, h, levels, D3DFMT_A8R8G8B8);
    writePixels32(level(t.get(), 0).get(), px);
    return t;
  }

  // Each level filled by hand from `sourceLevel` of the same texture.
  std::vector<std::vector<uint32_t>> byHand(IDirect3DTexture9* t, FilterOptions filter, bool chain) {
    std::vector<std::vector<uint32_t>> levels;
    for (uint32_t i = 1; i < t->GetLevelCount(); ++i) {
      // With chain set each level reads the level just filled. Otherwise every level reads level
      // 0. The reference texture is written here, so it must be separate from the texture under
      // test.
      auto dest = level(t, i), source = level(t, chain ? i - 1 : 0);
      // Null rectangles mean whole surfaces. A failed fill marks the test failed but the loop goes
      // on.
      EXPECT_EQ(FillSurfaceFromSurface(dest.get(), nullptr, nullptr, source.get(), nullptr, nullptr, filter, 0), S_OK);
      levels.push_back(pixels32(dest.get()));
    }
    return levels;
  }

  // Skips level 0, so index 0 of the result is level 1.
  std::vector<std::vector<uint32_t>> levelsOf(IDirect3DTexture9* t) {
    std::vector<std::vector<uint32_t>> levels;
    for (uint32_t i = 1; i < t->GetLevelCount(); ++i) levels.push_back(pixels32(level(t, i).get()));
    return levels;
  }
};

// Rounded per-byte average of four pixels. Bytes 10, 11, 11, 12 give (44 + 2) >> 2 = 11. The
// largest sum, 4 * 255 + 2 = 1022, shifts to 255, so nothing carries into the next byte.
uint32_t boxAverage(uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
  uint32_t out = 0;
  for (int shift = 0; shift < 32; shift += 8) {
    const uint32_t sum = ((a >> shift) & 255) + ((b >> shift) & 255) + ((c >> shift) & 255) + ((d >> shift) & 255) + 2;
    out |= (sum >> 2) << shift;
  }
  return out;
}

TEST_F(MipGeneration, PowerOfTwoDefaultChainsBoxHalvings) {
  auto t = filled(256, 256, 9, pattern(256 * 256, 21));
  ASSERT_EQ(GenerateMipLevels(t.get(), nullptr, 0, FilterDefault), S_OK);
  auto above = pixels32(level(t.get(), 0).get());
  // Nine levels take 256 down to 1. After each level, `above` becomes that level, so each check is
  // against the previous level and not against level 0.
  for (uint32_t i = 1, size = 128; i < 9; ++i, size /= 2) {
    const auto got = pixels32(level(t.get(), i).get());
    ASSERT_EQ(got.size(), size_t(size) * size);
    const uint32_t w = 2 * size;
    for (uint32_t y = 0; y < size; ++y)
      for (uint32_t x = 0; x < size; ++x) {
        // r0 is the top-left pixel of the 2 x 2 block in the level above, and w is that level's
        // row length, so r0[w] is the pixel below it.
        const uint32_t* r0 = &above[size_t(2 * y) * w + 2 * x];
        ASSERT_EQ(got[y * size + x], boxAverage(r0[0], r0[1], r0[w], r0[w + 1])) << "level " << i;
      }
    above = got;
  }
}

TEST_F(MipGeneration, OtherSizesDefaultToDitheredTriangleFromTheSource) {
  const auto px = pattern(100 * 60, 23);
  auto t = filled(100, 60, 7, px), reference = filled(100, 60, 7, px);
  // For this 100 x 60 texture the default source level gives the same levels as reading level 0
  // with triangle filtering and dither.
  ASSERT_EQ(GenerateMipLevels(t.get(), nullptr, kMipSourceLevelDefault, FilterDefault), S_OK);
  EXPECT_EQ(levelsOf(t.get()), byHand(reference.get(), FilterTriangle | FilterDither, false));
}

// The triangle levels are made in one reading of the source, several source
// rows to a vector at SSE2 level and above. Each level must hold exactly
// what filling it on its own from the source gives with the general code:
// ragged row groups (heights not a multiple of four), strong reductions
// (long tap runs), one-pixel sides, mirroring, ordered and diffused dither.
TEST_F(MipGeneration, TriangleLevelsMatchLevelByLevelGeneralFill) {
  struct Case {
    uint32_t w, h;
    FilterOptions filter;
  };
  const Case cases[] = {
      {100, 60, FilterTriangle | FilterDither},
      {37, 203, FilterTriangle | FilterDither},
      {513, 7, FilterTriangle | FilterDither | FilterMirror},
      {1, 50, FilterTriangle},
      {90, 1, FilterTriangle | FilterDither},
      {61, 45, FilterTriangle | FilterDiffusionDither},
      {300, 6, FilterTriangle | FilterMirrorU},
  };
  for (const Case& c : cases) {
    uint32_t levels = 1;
    // One level per halving of the longer side, plus level 0. For 100 x 60 that is 100, 50, 25,
    // 12, 6, 3, 1, or 7 levels.
    for (uint32_t s = std::max(c.w, c.h); s > 1; s /= 2) ++levels;
    // The seed follows the width, so each case gets different pixels.
    const auto px = pattern(size_t(c.w) * c.h, 31 + c.w);
    auto t = filled(c.w, c.h, levels, px), reference = filled(c.w, c.h, levels, px);
    ASSERT_EQ(GenerateMipLevels(t.get(), nullptr, 0, c.filter), S_OK);
    std::vector<std::vector<uint32_t>> expected;
    {
      // The reference is made at the general level so that no vector code produces it. The level
      // returns to normal when the block ends, before the comparison.
      const platform::ScopedSimdLevel general(platform::SimdLevel::kGeneral);
      expected = byHand(reference.get(), c.filter, false);
    }
    EXPECT_EQ(levelsOf(t.get()), expected) << c.w << "x" << c.h;
  }
}

TEST_F(MipGeneration, LinearMakesEveryLevelFromTheSourceLevel) {
  const auto px = pattern(64 * 32, 25);
  auto t = filled(64, 32, 7, px), reference = filled(64, 32, 7, px), chained = filled(64, 32, 7, px);
  ASSERT_EQ(GenerateMipLevels(t.get(), nullptr, 0, FilterLinear), S_OK);
  const auto fromSource = byHand(reference.get(), FilterLinear, false);
  EXPECT_EQ(levelsOf(t.get()), fromSource);
  // Chaining gives a different last level, so the equality above shows that every level is taken
  // from level 0.
  EXPECT_NE(fromSource.back(), byHand(chained.get(), FilterLinear, true).back());
  // Point chains like box.
  auto p = filled(64, 32, 7, px), pointReference = filled(64, 32, 7, px);
  ASSERT_EQ(GenerateMipLevels(p.get(), nullptr, 0, FilterPoint), S_OK);
  EXPECT_EQ(levelsOf(p.get()), byHand(pointReference.get(), FilterPoint, true));
}

TEST_F(MipGeneration, SourceLevelBounds) {
  // Levels of 8, 4, 2 and 1 pixels, numbered 0 to 3.
  auto t = filled(8, 8, 4, pattern(64, 27));
  const auto before = levelsOf(t.get());
  EXPECT_EQ(GenerateMipLevels(t.get(), nullptr, 3, FilterBox), S_OK);  // the last level: nothing to fill
  EXPECT_EQ(levelsOf(t.get()), before);
  EXPECT_EQ(GenerateMipLevels(t.get(), nullptr, 4, FilterBox), D3DERR_INVALIDCALL);
  EXPECT_EQ(GenerateMipLevels(nullptr, nullptr, 0, FilterBox), D3DERR_INVALIDCALL);
  // From level 1: level 1 itself is kept.
  EXPECT_EQ(GenerateMipLevels(t.get(), nullptr, 1, FilterBox), S_OK);
  // Index 0 of levelsOf is level 1, the source level in this call, so it must be unchanged.
  EXPECT_EQ(levelsOf(t.get())[0], before[0]);
}

TEST_F(MipGeneration, GammaFlagsTravelTogether) {
  const auto px = pattern(16 * 16, 29);
  auto outOnly = filled(16, 16, 5, px), both = filled(16, 16, 5, px), inOnly = filled(16, 16, 5, px),
       plain = filled(16, 16, 5, px);
  ASSERT_EQ(GenerateMipLevels(outOnly.get(), nullptr, 0, FilterTriangle | FilterSrgbOut), S_OK);
  ASSERT_EQ(GenerateMipLevels(both.get(), nullptr, 0, FilterTriangle | FilterSrgbOut | FilterSrgbIn), S_OK);
  ASSERT_EQ(GenerateMipLevels(inOnly.get(), nullptr, 0, FilterTriangle | FilterSrgbIn), S_OK);
  ASSERT_EQ(GenerateMipLevels(plain.get(), nullptr, 0, FilterTriangle), S_OK);
  // In these results FilterSrgbOut alone acts as if both flags were set, and FilterSrgbIn alone
  // changes nothing.
  EXPECT_EQ(levelsOf(outOnly.get()), levelsOf(both.get()));
  EXPECT_EQ(levelsOf(inOnly.get()), levelsOf(plain.get()));
  EXPECT_NE(levelsOf(both.get()), levelsOf(plain.get()));
}

TEST_F(MipGeneration, CubeFacesAllFilteredWithMirroring) {
  ComPtr<IDirect3DCubeTexture9> cube;
  // Six-pixel faces with three levels, so level 1 is 3 x 3.
  ASSERT_EQ(device_->CreateCubeTexture(6, 3, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, cube.put(), nullptr), S_OK);
  for (uint32_t f = 0; f < 6; ++f) {
    ComPtr<IDirect3DSurface9> s;
    ASSERT_EQ(cube->GetCubeMapSurface(D3DCUBEMAP_FACES(f), 0, s.put()), S_OK);
    writePixels32(s.get(), pattern(36, 31 + f));
  }
  ASSERT_EQ(GenerateMipLevels(cube.get(), nullptr, 0, FilterTriangle), S_OK);
  for (uint32_t f = 0; f < 6; ++f) {
    ComPtr<IDirect3DSurface9> top, generated;
    ASSERT_EQ(cube->GetCubeMapSurface(D3DCUBEMAP_FACES(f), 0, top.put()), S_OK);
    ASSERT_EQ(cube->GetCubeMapSurface(D3DCUBEMAP_FACES(f), 1, generated.put()), S_OK);
    auto mirrored = texture(3, 3, 1, D3DFMT_A8R8G8B8), wrapped = texture(3, 3, 1, D3DFMT_A8R8G8B8);
    auto m = level(mirrored.get(), 0), w = level(wrapped.get(), 0);
    ASSERT_EQ(FillSurfaceFromSurface(m.get(), nullptr, nullptr, top.get(), nullptr, nullptr,
                                     FilterTriangle | FilterMirror, 0),
              S_OK);
    ASSERT_EQ(FillSurfaceFromSurface(w.get(), nullptr, nullptr, top.get(), nullptr, nullptr, FilterTriangle, 0), S_OK);
    // The call passed only FilterTriangle, yet each face matches a mirrored fill and differs from
    // a wrapped one.
    EXPECT_EQ(pixels32(generated.get()), pixels32(m.get())) << "face " << f;
    EXPECT_NE(pixels32(generated.get()), pixels32(w.get())) << "face " << f;
  }
}

TEST_F(MipGeneration, VolumeChainAveragesEightVoxels) {
  ComPtr<IDirect3DVolumeTexture9> t;
  ASSERT_EQ(device_->CreateVolumeTexture(4, 4, 4, 3, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, t.put(), nullptr), S_OK);
  const auto px = pattern(64, 37);
  {
    D3DLOCKED_BOX lb;
    ASSERT_EQ(t->LockBox(0, &lb, nullptr, 0), S_OK);
    for (uint32_t z = 0; z < 4; ++z)
      for (uint32_t y = 0; y < 4; ++y)
        std::memcpy(static_cast<uint8_t*>(lb.pBits) + z * lb.SlicePitch + y * lb.RowPitch, &px[(z * 4 + y) * 4], 16);
    t->UnlockBox(0);
  }
  ASSERT_EQ(GenerateMipLevels(t.get(), nullptr, 0, FilterDefault), S_OK);
  D3DLOCKED_BOX lb;
  ASSERT_EQ(t->LockBox(1, &lb, nullptr, D3DLOCK_READONLY), S_OK);
  uint32_t got;
  std::memcpy(&got, lb.pBits, 4);  // voxel (0, 0, 0) of level 1
  t->UnlockBox(1);
  for (int shift = 0; shift < 32; shift += 8) {
    float sum = 0;
    for (uint32_t z : {0u, 1u})
      for (uint32_t y : {0u, 1u})
        for (uint32_t x : {0u, 1u}) sum += float((px[(z * 4 + y) * 4 + x] >> shift) & 255);
    // The tolerance allows the byte to be rounded either way from the exact mean of eight.
    EXPECT_NEAR(float((got >> shift) & 255), sum / 8, 0.51f) << shift;
  }
}

TEST_F(MipGeneration, FailuresReleaseEverything) {
  auto t = filled(16, 16, 5, pattern(256, 41));
  // Every lock fails, the copies too: the first fill fails and its code comes back.
  d3d9::injectFault(d3d9::FaultPoint::Lock, 1000);
  EXPECT_EQ(GenerateMipLevels(t.get(), nullptr, 0, FilterBox), D3DERR_INVALIDCALL);
  d3d9::clearFaults();
  // A failure part-way leaves the levels already made.
  d3d9::injectFault(d3d9::FaultPoint::Lock, 1000, 4);
  EXPECT_EQ(GenerateMipLevels(t.get(), nullptr, 0, FilterBox), D3DERR_INVALIDCALL);
  d3d9::clearFaults();
  // The reference starts from the same level 0 with chained box filtering. Only level 1 is
  // compared, because it is the level made before the failure.
  auto reference = filled(16, 16, 5, pixels32(level(t.get(), 0).get()));
  EXPECT_EQ(levelsOf(t.get())[0], byHand(reference.get(), FilterBox, true)[0]);
}

}  // namespace
}  // namespace nerro::texture
