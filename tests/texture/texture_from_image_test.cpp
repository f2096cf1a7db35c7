/*
 * Tests texture creation from in-memory image files. Each test builds a BMP or DDS file from a
 * deterministic pixel pattern, loads it through MakeTextureFromImage or BuildTextureFromImage on a
 * test device, then locks the levels back and compares them with the source. The fixture records
 * the adapter's live-object count in SetUp and checks it again in TearDown, so every texture and
 * device a test makes must be released by the time its locals go out of scope. Other cases inject
 * faults into resource creation, locking and copying and check that nothing survives a failure.
 * The last cases check that more encoder threads leave DXT output byte-identical.
 */
#include "texture/texture_from_image.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "../support/bmp_file.h"
#include "../support/test_device.h"
#include "d3d9/com_ptr.h"
#include "d3d9/software_adapter.h"
#include "image/dds_writer.h"
#include "pixel/pixel_codec.h"
#include "texture/surface_loading.h"

namespace nerro::texture {
namespace {

using d3d9::AdapterProfile;
using d3d9::ComPtr;
using testing::makeBmp;
using testing::TestDevice;

// A deterministic 32-bit image, top-down, B G R A bytes; alpha nonzero.
std::vector<uint8_t> patternPixels(uint32_t w, uint32_t h, bool withAlpha) {
  // Four bytes per pixel, rows stored top to bottom with no padding, so pixel (x, y) starts at
  // byte (y * w + x) * 4.
  std::vector<uint8_t> p(w * h * 4);
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      uint8_t* q = &p[(y * w + x) * 4];
      // Each channel wraps modulo 256 through the cast. For example, x = 2 and y = 1 gives B = 17,
      // G = 10 ^ 11 = 1 and R = 15; multiplication binds tighter than ^.
      q[0] = static_cast<uint8_t>(x * 7 + y * 3);
      q[1] = static_cast<uint8_t>(x * 5 ^ y * 11);
      q[2] = static_cast<uint8_t>(x + y * 13);
      // With alpha the values run from 128 to 227, so none is zero. Without it every alpha is
      // zero, which is the input ZeroAlphaBitmapBecomesOpaque needs.
      q[3] = withAlpha ? static_cast<uint8_t>(128 + (x + y) % 100) : 0;
    }
  return p;
}

// The texture list's call: explicit size, full chain, A8R8G8B8, managed,
// linear filters, no colour key.
HRESULT makeLikeTextureList(IDirect3DDevice9* device, const std::vector<uint8_t>& bmp, uint32_t w, uint32_t h,
                            ComPtr<IDirect3DTexture9>& out) {
  // Levels 0 asks for the full chain and usage 0 for a plain texture. The trailing 0, nullptr,
  // nullptr mean no colour key, no image info and no palette output.
  return MakeTextureFromImage(device, bmp.data(), static_cast<uint32_t>(bmp.size()), w, h, 0, 0, D3DFMT_A8R8G8B8,
                              D3DPOOL_MANAGED, FilterLinear, FilterLinear, 0, nullptr, nullptr, out.put());
}

// One mip level read back as packed 32-bit texels, width entries per row; at() indexes row-major
// with no bounds check.
struct LevelPixels {
  uint32_t width = 0, height = 0;
  std::vector<uint32_t> argb;
  uint32_t at(uint32_t x, uint32_t y) const { return argb[y * width + x]; }
};

LevelPixels readLevel(IDirect3DTexture9* texture, uint32_t level) {
  LevelPixels out;
  D3DSURFACE_DESC desc{};
  EXPECT_EQ(texture->GetLevelDesc(level, &desc), S_OK);
  out.width = desc.Width;
  out.height = desc.Height;
  D3DLOCKED_RECT locked{};
  // Rows are copied one at a time because Pitch may exceed Width * 4. The copy assumes four bytes
  // per texel, so this helper only suits 32-bit formats.
  EXPECT_EQ(texture->LockRect(level, &locked, nullptr, D3DLOCK_READONLY), S_OK);
  out.argb.resize(size_t{desc.Width} * desc.Height);
  for (uint32_t y = 0; y < desc.Height; ++y)
    std::memcpy(&out.argb[y * desc.Width], static_cast<uint8_t*>(locked.pBits) + y * locked.Pitch, desc.Width * 4);
  // Unlock before returning so the level is not left locked when the texture is released.
  texture->UnlockRect(level);
  return out;
}

// The four B G R A bytes, read into a uint32 on a little-endian host, come out as 0xAARRGGBB, the
// same layout as an A8R8G8B8 texel. This makes direct equality with read-back texels possible.
uint32_t imagePixel(const std::vector<uint8_t>& topDown, uint32_t w, uint32_t x, uint32_t y) {
  uint32_t v;
  std::memcpy(&v, &topDown[(y * w + x) * 4], 4);
  return v;
}

// Mean of the channel `shift` of the given image pixels.
double channelMean(const std::vector<uint32_t>& pixels, int shift) {
  double sum = 0;
  for (uint32_t p : pixels) sum += (p >> shift) & 0xFF;
  // Callers always pass four taps, so the division never sees an empty vector.
  return sum / pixels.size();
}

// Each channel is extracted by its A8R8G8B8 shift and allowed to differ by one, to absorb rounding
// in the filter.
void expectNear(uint32_t actual, double r, double g, double b, double a, const char* what) {
  EXPECT_NEAR((actual >> 16) & 0xFF, r, 1.0) << what;
  EXPECT_NEAR((actual >> 8) & 0xFF, g, 1.0) << what;
  EXPECT_NEAR(actual & 0xFF, b, 1.0) << what;
  EXPECT_NEAR(actual >> 24, a, 1.0) << what;
}

class TextureFromImage : public ::testing::Test {
 protected:
  void SetUp() override {
    d3d9::resetAdapter();
    // The baseline is taken after the reset, so only objects created inside the test body count
    // against it.
    baseline_ = d3d9::liveObjectCount();
  }
  void TearDown() override {
    // By TearDown the test's ComPtr and TestDevice locals are destroyed, so any extra live object
    // is a leak.
    EXPECT_EQ(d3d9::liveObjectCount(), baseline_) << "objects leaked";
    d3d9::resetAdapter();
  }
  uint32_t baseline_ = 0;
};

TEST_F(TextureFromImage, HostBitmapGivesFullChainWithTwoTapLevels) {
  const uint32_t w = 256, h = 128;
  const auto pixels = patternPixels(w, h, true);
  const auto bmp = makeBmp(w, h, 32, pixels);
  TestDevice device;
  ComPtr<IDirect3DTexture9> texture;
  ASSERT_EQ(makeLikeTextureList(device.get(), bmp, w, h, texture), S_OK);
  // A 256 x 128 full chain halves the larger side down to 1: 256, 128, 64, 32, 16, 8, 4, 2, 1
  // gives 9 levels, with the height clamped at 1 once it reaches it.
  ASSERT_EQ(texture->GetLevelCount(), 9u);

  const LevelPixels level0 = readLevel(texture.get(), 0);
  ASSERT_EQ(level0.width, w);
  ASSERT_EQ(level0.height, h);
  // Level 0 must match the source exactly, with no filtering or channel change.
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) ASSERT_EQ(level0.at(x, y), imagePixel(pixels, w, x, y)) << x << "," << y;

  // Level 1 averages image columns 2x, 2x+1 and rows 2y, 2y+1; level 2
  // columns 4x+1, 4x+2 (and rows likewise) only.
  const LevelPixels level1 = readLevel(texture.get(), 1);
  // Level 2 is checked against the source image, not against level 1, so a box-of-boxes result
  // would fail. For x = 17 the taps are columns 69 and 70 of the image.
  const LevelPixels level2 = readLevel(texture.get(), 2);
  ASSERT_EQ(level1.width, 128u);
  ASSERT_EQ(level2.width, 64u);
  // The sampled coordinates stay inside level 2 (64 x 32) as well as level 1.
  for (uint32_t y : {0u, 5u, 31u}) {
    for (uint32_t x : {0u, 17u, 63u}) {
      std::vector<uint32_t> taps1, taps2;
      for (uint32_t dy = 0; dy < 2; ++dy)
        for (uint32_t dx = 0; dx < 2; ++dx) {
          taps1.push_back(imagePixel(pixels, w, 2 * x + dx, 2 * y + dy));
          taps2.push_back(imagePixel(pixels, w, 4 * x + 1 + dx, 4 * y + 1 + dy));
        }
      // Shifts 16, 8, 0 and 24 pick red, green, blue and alpha, matching expectNear's r, g, b, a
      // order.
      expectNear(level1.at(x, y), channelMean(taps1, 16), channelMean(taps1, 8), channelMean(taps1, 0),
                 channelMean(taps1, 24), "level 1");
      expectNear(level2.at(x, y), channelMean(taps2, 16), channelMean(taps2, 8), channelMean(taps2, 0),
                 channelMean(taps2, 24), "level 2");
    }
  }
}

TEST_F(TextureFromImage, ZeroAlphaBitmapBecomesOpaque) {
  const auto pixels = patternPixels(8, 4, false);
  TestDevice device;
  ComPtr<IDirect3DTexture9> texture;
  ASSERT_EQ(makeLikeTextureList(device.get(), makeBmp(8, 4, 32, pixels), 8, 4, texture), S_OK);
  const LevelPixels level0 = readLevel(texture.get(), 0);
  for (uint32_t y = 0; y < 4; ++y)
    for (uint32_t x = 0; x < 8; ++x) EXPECT_EQ(level0.at(x, y), imagePixel(pixels, 8, x, y) | 0xFF000000u);
}

TEST_F(TextureFromImage, SizesOnPowerOfTwoDevice) {
  const auto bmp = makeBmp(100, 60, 32, patternPixels(100, 60, true));
  // This profile requires power-of-two sizes, so 100 x 60 rounds up to 128 x 64. That gives 8
  // levels: 128, 64, 32, 16, 8, 4, 2, 1.
  TestDevice device(AdapterProfile::pow2());
  struct Case {
    uint32_t width, height;
    HRESULT result;
    uint32_t levels, fitWidth, fitHeight;
  } cases[] = {
      {100, 60, S_OK, 8, 128, 64},
      {0, 0, S_OK, 8, 128, 64},
      {UseImageSize, UseImageSize, S_OK, 8, 128, 64},
      {UseImageValue, UseImageValue, D3DERR_NOTAVAILABLE, 0, 0, 0},
  };
  for (const Case& c : cases) {
    // Width alone identifies each case in failure output.
    SCOPED_TRACE(c.width);
    ComPtr<IDirect3DTexture9> texture;
    EXPECT_EQ(MakeTextureFromImage(device.get(), bmp.data(), static_cast<uint32_t>(bmp.size()), c.width, c.height, 0, 0,
                                   D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, FilterLinear, FilterLinear, 0, nullptr, nullptr,
                                   texture.put()),
              c.result);
    if (c.result != S_OK) {
      EXPECT_FALSE(texture);
      continue;
    }
    D3DSURFACE_DESC desc{};
    texture->GetLevelDesc(0, &desc);
    EXPECT_EQ(desc.Width, c.fitWidth);
    EXPECT_EQ(desc.Height, c.fitHeight);
    EXPECT_EQ(texture->GetLevelCount(), c.levels);
  }
  // Without the power-of-two rule the image size is kept by UseImageValue.
  TestDevice plain;
  ComPtr<IDirect3DTexture9> texture;
  // Width, height, levels and format all take the image's own values. A BMP carries one level,
  // hence a count of 1.
  ASSERT_EQ(MakeTextureFromImage(plain.get(), bmp.data(), static_cast<uint32_t>(bmp.size()), UseImageValue,
                                 UseImageValue, UseImageValue, 0, static_cast<D3DFORMAT>(UseImageValue),
                                 D3DPOOL_MANAGED, FilterNone, FilterBox, 0, nullptr, nullptr, texture.put()),
            S_OK);
  EXPECT_EQ(texture->GetLevelCount(), 1u);
}

// Entry i has red = green = blue = i and flags 255, an exact grey ramp.
std::vector<PALETTEENTRY> greyRamp() {
  std::vector<PALETTEENTRY> p(256);
  for (uint32_t i = 0; i < 256; ++i) p[i] = {uint8_t(i), uint8_t(i), uint8_t(i), 255};
  return p;
}

TEST_F(TextureFromImage, PaletteRules) {
  std::vector<uint8_t> indices(16 * 4);
  // Indices are i * 3 modulo 256, so pixel (15, 0) holds index 45. Index 1 is overwritten with 5
  // so that pixel (1, 0) is the one the colour key targets.
  for (size_t i = 0; i < indices.size(); ++i) indices[i] = static_cast<uint8_t>(i * 3);
  indices[1] = 5;
  TestDevice device;

  // A grey-ramp palette reads as L8.
  const auto grey = makeBmp(16, 4, 8, indices, greyRamp());
  ComPtr<IDirect3DTexture9> texture;
  image::ImageInfo info{};
  // The image info reports the file's P8 format, while the texture itself is created as L8.
  ASSERT_EQ(
      MakeTextureFromImage(device.get(), grey.data(), static_cast<uint32_t>(grey.size()), 0, 0, 1, 0, D3DFMT_UNKNOWN,
                           D3DPOOL_MANAGED, FilterNone, FilterBox, 0, &info, nullptr, texture.put()),
      S_OK);
  EXPECT_EQ(info.format, D3DFMT_P8);
  D3DSURFACE_DESC desc{};
  texture->GetLevelDesc(0, &desc);
  EXPECT_EQ(desc.Format, D3DFMT_L8);

  // Any other palette: X8R8G8B8; a colour key naming entry 5 makes it
  // transparent black and the texture A8R8G8B8.
  std::vector<PALETTEENTRY> colours(256);
  // Red i, green 255 - i and blue i / 2 are not equal, so this palette is not treated as grey.
  for (uint32_t i = 0; i < 256; ++i) colours[i] = {uint8_t(i), uint8_t(255 - i), uint8_t(i / 2), 255};
  const auto coloured = makeBmp(16, 4, 8, indices, colours);
  const auto argbOf = [](const PALETTEENTRY& e) {
    return 0xFF000000u | uint32_t{e.peRed} << 16 | uint32_t{e.peGreen} << 8 | e.peBlue;
  };
  // The key includes alpha 0xFF because it is compared against opaque colours.
  const D3DCOLOR key5 = argbOf(colours[5]);
  // A key of 0 means no colour key; key5 names the colour of palette entry 5.
  for (D3DCOLOR key : {D3DCOLOR{0}, key5}) {
    SCOPED_TRACE(key);
    ComPtr<IDirect3DTexture9> t;
    ASSERT_EQ(
        MakeTextureFromImage(device.get(), coloured.data(), static_cast<uint32_t>(coloured.size()), 0, 0, 1, 0,
                             D3DFMT_UNKNOWN, D3DPOOL_MANAGED, FilterNone, FilterBox, key, nullptr, nullptr, t.put()),
        S_OK);
    t->GetLevelDesc(0, &desc);
    EXPECT_EQ(desc.Format, key ? D3DFMT_A8R8G8B8 : D3DFMT_X8R8G8B8);
    const LevelPixels level0 = readLevel(t.get(), 0);
    // X8R8G8B8 leaves the top byte unspecified: compare colour only there.
    const uint32_t mask = key ? 0xFFFFFFFFu : 0x00FFFFFFu;
    EXPECT_EQ(level0.at(15, 0) & mask, argbOf(colours[45]) & mask);
    // The keyed pixel becomes 0, transparent black, only when the key is set.
    EXPECT_EQ(level0.at(1, 0) & mask, key ? 0u : argbOf(colours[5]) & mask);
  }

  // With a palette argument the palettised format is kept for the device to
  // substitute (A8R8G8B8 here), and the caller's palette carries the key.
  PALETTEENTRY out[256];
  ComPtr<IDirect3DTexture9> t;
  ASSERT_EQ(MakeTextureFromImage(device.get(), coloured.data(), static_cast<uint32_t>(coloured.size()), 0, 0, 1, 0,
                                 D3DFMT_UNKNOWN, D3DPOOL_MANAGED, FilterNone, FilterBox, key5, nullptr, out, t.put()),
            S_OK);
  // The returned palette marks entry 5 as keyed, with flags and red cleared, while other entries
  // such as 6 keep flags 255.
  EXPECT_EQ(out[5].peFlags, 0);
  EXPECT_EQ(out[5].peRed, 0);
  EXPECT_EQ(out[6].peFlags, 255);
  // readLevel assumes four bytes per texel, which holds because the test device substitutes
  // A8R8G8B8 for the palettised format.
  EXPECT_EQ(readLevel(t.get(), 0).at(1, 0), 0u);
}

TEST_F(TextureFromImage, DefaultPoolIsFilledThroughStaging) {
  const auto pixels = patternPixels(16, 16, true);
  const auto bmp = makeBmp(16, 16, 32, pixels);
  // The usage "default" (all bits set) counts as 0 when the staging copy is
  // chosen and made.
  for (uint32_t usage : {0u, static_cast<uint32_t>(UseDefault)}) {
    SCOPED_TRACE(usage);
    TestDevice device;
    ComPtr<IDirect3DTexture9> texture;
    ASSERT_EQ(MakeTextureFromImage(device.get(), bmp.data(), static_cast<uint32_t>(bmp.size()), 16, 16, 0, usage,
                                   D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, FilterLinear, FilterBox, 0, nullptr, nullptr,
                                   texture.put()),
              S_OK);
    // 16 x 16 gives 16, 8, 4, 2, 1, which is 5 levels.
    EXPECT_EQ(texture->GetLevelCount(), 5u);
    // The default-pool texture cannot be locked, so its contents came through
    // UpdateTexture from a system-memory copy; read them as the rasteriser does.
    D3DLOCKED_RECT locked{};
    // A negative HRESULT confirms the texture really lives in the default pool and was not loaded
    // by a direct lock.
    EXPECT_LT(texture->LockRect(0, &locked, nullptr, 0), 0);
    uint32_t w = 0, h = 0;
    // decodedTexels reads the contents the way the rasteriser sees them, bypassing the lock that
    // fails above.
    const uint32_t* texels = d3d9::decodedTexels(texture.get(), 0, &w, &h);
    ASSERT_NE(texels, nullptr);
    ASSERT_EQ(w, 16u);
    for (uint32_t y = 0; y < 16; ++y)
      for (uint32_t x = 0; x < 16; ++x) ASSERT_EQ(texels[y * 16 + x], imagePixel(pixels, 16, x, y));
  }
}

TEST_F(TextureFromImage, FailuresReleaseEverything) {
  const auto bmp = makeBmp(32, 32, 32, patternPixels(32, 32, true));
  TestDevice device;
  // This baseline includes the device, so every failure case must return to exactly this count.
  const uint32_t withDevice = d3d9::liveObjectCount();
  struct Case {
    d3d9::FaultPoint point;
    uint32_t skip;
    D3DPOOL pool;
  } cases[] = {
      {d3d9::FaultPoint::CreateResource, 0, D3DPOOL_MANAGED},  // the texture
      {d3d9::FaultPoint::CreateResource, 1, D3DPOOL_DEFAULT},  // the staging texture
      {d3d9::FaultPoint::Lock, 0, D3DPOOL_MANAGED},            // level 0
      {d3d9::FaultPoint::Lock, 3, D3DPOOL_MANAGED},            // a later level
      {d3d9::FaultPoint::Copy, 0, D3DPOOL_DEFAULT},            // UpdateTexture
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.point) * 100 + c.skip);
    d3d9::clearFaults();
    d3d9::injectFault(c.point, 1000, c.skip);
    ComPtr<IDirect3DTexture9> texture;
    EXPECT_LT(
        MakeTextureFromImage(device.get(), bmp.data(), static_cast<uint32_t>(bmp.size()), 32, 32, 0, 0, D3DFMT_A8R8G8B8,
                             c.pool, FilterLinear, FilterLinear, 0, nullptr, nullptr, texture.put()),
        0);
    // A fired fault shows the failure came from the injected point and not from some earlier
    // error.
    EXPECT_GT(d3d9::faultsFired(c.point), 0u);
    EXPECT_FALSE(texture);
    EXPECT_EQ(d3d9::liveObjectCount(), withDevice);
  }
  d3d9::clearFaults();
  // 64 bytes, mostly zero, that match no image format, so parsing fails with ERR_INVALIDDATA.
  const uint8_t garbage[64] = {1, 2, 3};
  ComPtr<IDirect3DTexture9> texture;
  EXPECT_EQ(MakeTextureFromImage(device.get(), garbage, sizeof garbage, 0, 0, 0, 0, D3DFMT_UNKNOWN, D3DPOOL_MANAGED,
                                 FilterDefault, FilterDefault, 0, nullptr, nullptr, texture.put()),
            ERR_INVALIDDATA);
  // A null device is rejected as INVALIDCALL even though the data size of 1 is itself too short.
  EXPECT_EQ(MakeTextureFromImage(nullptr, bmp.data(), 1, 0, 0, 0, 0, D3DFMT_UNKNOWN, D3DPOOL_MANAGED, FilterDefault,
                                 FilterDefault, 0, nullptr, nullptr, texture.put()),
            D3DERR_INVALIDCALL);
  EXPECT_EQ(d3d9::liveObjectCount(), withDevice);
}

// Every byte of every level and face of a DXT texture, rows packed.
std::vector<uint8_t> dxtBytes(IDirect3DBaseTexture9* texture, D3DRESOURCETYPE type, uint32_t blockBytes) {
  std::vector<uint8_t> out;
  const uint32_t faces = type == D3DRTYPE_CUBETEXTURE ? 6 : 1;
  for (uint32_t face = 0; face < faces; ++face)
    for (uint32_t level = 0; level < texture->GetLevelCount(); ++level) {
      uint32_t w, h, d = 1;
      const uint8_t* bits;
      uint32_t pitch, slicePitch = 0;
      if (type == D3DRTYPE_VOLUMETEXTURE) {
        auto* v = static_cast<IDirect3DVolumeTexture9*>(texture);
        D3DVOLUME_DESC desc{};
        v->GetLevelDesc(level, &desc);
        w = desc.Width, h = desc.Height, d = desc.Depth;
        D3DLOCKED_BOX box{};
        EXPECT_EQ(v->LockBox(level, &box, nullptr, D3DLOCK_READONLY), S_OK);
        bits = static_cast<const uint8_t*>(box.pBits), pitch = box.RowPitch, slicePitch = box.SlicePitch;
      } else {
        D3DSURFACE_DESC desc{};
        D3DLOCKED_RECT rect{};
        if (type == D3DRTYPE_TEXTURE) {
          auto* t = static_cast<IDirect3DTexture9*>(texture);
          t->GetLevelDesc(level, &desc);
          EXPECT_EQ(t->LockRect(level, &rect, nullptr, D3DLOCK_READONLY), S_OK);
        } else {
          auto* c = static_cast<IDirect3DCubeTexture9*>(texture);
          c->GetLevelDesc(level, &desc);
          EXPECT_EQ(c->LockRect(D3DCUBEMAP_FACES(face), level, &rect, nullptr, D3DLOCK_READONLY), S_OK);
        }
        w = desc.Width, h = desc.Height;
        bits = static_cast<const uint8_t*>(rect.pBits), pitch = rect.Pitch;
      }
      // DXT stores 4 x 4 blocks. Width 300 gives 75 blocks of 8 bytes, 600 bytes per row, and
      // height 200 gives 50 block rows. A 1 x 1 level still takes one whole block.
      const size_t rowBytes = size_t{(w + 3) / 4} * blockBytes;
      for (uint32_t z = 0; z < d; ++z)
        for (uint32_t y = 0; y < (h + 3) / 4; ++y) {
          const uint8_t* row = bits + size_t{z} * slicePitch + size_t{y} * pitch;
          out.insert(out.end(), row, row + rowBytes);
        }
      // Unlock with the call that matches the lock taken above, per level and face.
      if (type == D3DRTYPE_VOLUMETEXTURE) static_cast<IDirect3DVolumeTexture9*>(texture)->UnlockBox(level);
      else if (type == D3DRTYPE_TEXTURE) static_cast<IDirect3DTexture9*>(texture)->UnlockRect(level);
      else static_cast<IDirect3DCubeTexture9*>(texture)->UnlockRect(D3DCUBEMAP_FACES(face), level);
    }
  return out;
}

TEST_F(TextureFromImage, WorkerThreadsOfTheDeviceChangeNoByte) {
  // 2D, cube and volume DXT textures with their chains, each built on a
  // device that compresses on the calling thread and on one that may use
  // three threads: the same bytes everywhere.
  struct Case {
    D3DRESOURCETYPE type;
    D3DFORMAT format;
    uint32_t width, height, depth;
    FilterOptions filter, mipFilter;
  };
  const Case cases[] = {
      {D3DRTYPE_TEXTURE, D3DFMT_DXT1, 300, 200, 1, FilterTriangle, FilterBox},
      {D3DRTYPE_TEXTURE, D3DFMT_DXT5, 256, 128, 1, FilterTriangle | FilterDither, FilterTriangle},
      {D3DRTYPE_CUBETEXTURE, D3DFMT_DXT3, 64, 64, 1, FilterNone, FilterBox},
      {D3DRTYPE_VOLUMETEXTURE, D3DFMT_DXT1, 64, 64, 4, FilterNone, FilterBox},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "type " << c.type << " format " << c.format);
    const uint32_t faces = c.type == D3DRTYPE_CUBETEXTURE ? 6 : 1;
    std::vector<std::vector<uint8_t>> slices;
    // Slice i is c.width + i pixels wide, so each face or depth slice has different content while
    // only its first c.width pixels per row are used.
    for (uint32_t i = 0; i < faces * c.depth; ++i) slices.push_back(patternPixels(c.width + i, c.height, true));
    std::vector<uint8_t> file;
    if (c.type == D3DRTYPE_TEXTURE) {
      file = makeBmp(c.width, c.height, 32, slices[0]);
    } else {
      // Rows of the pattern are c.width + i pixels long: each slice differs.
      image::DdsTexture dds;
      dds.type = c.type;
      dds.format = D3DFMT_A8R8G8B8;
      dds.width = c.width, dds.height = c.height, dds.depth = c.depth;
      std::vector<uint8_t> volume;
      for (uint32_t i = 0; i < slices.size(); ++i) {
        // Cube faces pass their wider row pitch, so the writer reads c.width pixels from each
        // (c.width + i)-pixel row.
        if (c.type == D3DRTYPE_CUBETEXTURE) dds.surfaces.push_back({slices[i].data(), (c.width + i) * 4, 0});
        else
          for (uint32_t y = 0; y < c.height; ++y)
            volume.insert(volume.end(), slices[i].begin() + size_t{y} * (c.width + i) * 4,
                          slices[i].begin() + (size_t{y} * (c.width + i) + c.width) * 4);
      }
      // Volume rows were trimmed to c.width pixels, so a single surface holds all depth slices
      // packed one after another.
      if (c.type == D3DRTYPE_VOLUMETEXTURE) dds.surfaces.push_back({volume.data(), c.width * 4, 0});
      ASSERT_EQ(image::WriteDds(dds, file), S_OK);
    }
    std::vector<uint8_t> bytes[2];
    for (int t = 0; t < 2; ++t) {
      TestDevice device;
      // One device encodes on the calling thread and the other with three threads; everything else
      // is identical.
      d3d9::setWorkerThreads(device.get(), t == 0 ? 1 : 3);
      ASSERT_EQ(d3d9::workerThreads(device.get()), t == 0 ? 1u : 3u);
      ComPtr<IDirect3DBaseTexture9> texture;
      ASSERT_EQ(BuildTextureFromImage(device.get(), file.data(), uint32_t(file.size()), UseImageSize, UseImageSize,
                                      UseImageSize, 0, 0, c.format, D3DPOOL_MANAGED, c.filter, c.mipFilter, 0, nullptr,
                                      nullptr, c.type, texture.put()),
                S_OK);
      // DXT1 blocks are 8 bytes, while DXT3 and DXT5 blocks are 16.
      bytes[t] = dxtBytes(texture.get(), c.type, c.format == D3DFMT_DXT1 ? 8 : 16);
    }
    ASSERT_FALSE(bytes[0].empty());
    // Comparing with == inside EXPECT_TRUE keeps a mismatch from printing both large buffers.
    EXPECT_TRUE(bytes[0] == bytes[1]);
  }
}

TEST_F(TextureFromImage, WorkerThreadsReachOnlyWrittenRegions) {
  TestDevice device;
  // The count starts at 1, and both a request of 0 and a null device still report 1.
  EXPECT_EQ(d3d9::workerThreads(device.get()), 1u);  // the default
  d3d9::setWorkerThreads(device.get(), 0);
  EXPECT_EQ(d3d9::workerThreads(device.get()), 1u);
  EXPECT_EQ(d3d9::workerThreads(nullptr), 1u);
  d3d9::setWorkerThreads(device.get(), 4);
  ComPtr<IDirect3DTexture9> t;
  ASSERT_EQ(device->CreateTexture(64, 64, 1, 0, D3DFMT_DXT1, D3DPOOL_MANAGED, t.put(), nullptr), S_OK);
  ComPtr<IDirect3DSurface9> s;
  ASSERT_EQ(t->GetSurfaceLevel(0, s.put()), S_OK);
  pixel::PixelRegion region;
  SurfaceLock lock;
  ASSERT_EQ(lock.lock(region, s.get(), nullptr, nullptr, 0, 0), S_OK);
  // A writable lock carries the device's thread count into the region for encoding.
  EXPECT_EQ(region.encodeThreads, 4u);
  ASSERT_EQ(lock.lock(region, s.get(), nullptr, nullptr, 0, LockReadOnly), S_OK);
  // A read-only lock never encodes, so it gets one thread regardless of the device setting.
  EXPECT_EQ(region.encodeThreads, 1u);
  lock.unlock();
  ComPtr<IDirect3DVolumeTexture9> v;
  ASSERT_EQ(device->CreateVolumeTexture(8, 8, 2, 1, 0, D3DFMT_DXT1, D3DPOOL_MANAGED, v.put(), nullptr), S_OK);
  ComPtr<IDirect3DVolume9> level;
  ASSERT_EQ(v->GetVolumeLevel(0, level.put()), S_OK);
  VolumeLock volumeLock;
  ASSERT_EQ(volumeLock.lock(region, level.get(), nullptr, nullptr, 0, 0), S_OK);
  // Volume locks take the device's thread count the same way surface locks do.
  EXPECT_EQ(region.encodeThreads, 4u);
}

}  // namespace
}  // namespace nerro::texture
