/*
 * Checks how FitTextureRequest adjusts a texture request to what a simulated adapter allows, and
 * how ChooseSupportedFormat picks the closest format the device accepts. Each table row builds a
 * TestDevice from an AdapterProfile factory. It passes copies of the row's sizes, levels and
 * format by pointer, then compares the HRESULT and the values written back. On failure the inputs
 * must come back unchanged. Separate tests cover null pointers counting as open values, the call
 * made without a device, a request for which no format is accepted, and the muting of debug output
 * around the format search.
 */
#include "texture/texture_requirements.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../support/test_device.h"

namespace nerro::texture {
namespace {

using d3d9::AdapterProfile;
using testing::TestDevice;

// kOpen leaves a dimension or the usage for the fit to decide. The "width open" row shows an open
// width taking the height (100x100), and "both open" gives 256x256.
constexpr uint32_t kOpen = kRequestOpen;

// One table row holds a profile factory and the request, then the expected HRESULT and the fitted
// values. The fitted values are only checked when result is S_OK.
struct FitCase {
  const char* name;
  AdapterProfile (*profile)();
  uint32_t width, height, depth, levels, usage;
  D3DFORMAT format;
  D3DPOOL pool;
  D3DRESOURCETYPE type;
  HRESULT result;
  uint32_t fitWidth, fitHeight, fitDepth, fitLevels;
  D3DFORMAT fitFormat;
};

AdapterProfile desktop() { return AdapterProfile::desktop(); }
AdapterProfile pow2() { return AdapterProfile::pow2(); }
AdapterProfile conditional() { return AdapterProfile::nonPow2Conditional(); }
AdapterProfile square() { return AdapterProfile::squareOnly(); }
// Square-only on top of a pow2 profile. The 100x60 request first becomes 60x60, then rises to
// 64x64 with 7 levels.
AdapterProfile squarePow2() {
  AdapterProfile p = AdapterProfile::pow2();
  p.textureCaps |= D3DPTEXTURECAPS_SQUAREONLY;
  return p;
}
// With an aspect limit of 2, the "aspect 2" row cuts 512x64 down to 128x64, twice the smaller
// side.
AdapterProfile aspect2() { return AdapterProfile::aspectLimit(2); }
// From the rows, 1000x1000 is capped to 256x128 and a 100x20x50 volume to 32x20x32. So the third
// value caps every volume extent, and the 2D caps do not keep the picture square.
AdapterProfile small() { return AdapterProfile::smallMaxima(256, 128, 32); }
// Clearing the mipmap capability bit makes a full-chain request (levels 0) come back with a single
// level.
AdapterProfile noMipmaps() {
  AdapterProfile p = AdapterProfile::desktop();
  p.textureCaps &= ~D3DPTEXTURECAPS_MIPMAP;
  return p;
}

constexpr D3DRESOURCETYPE k2D = D3DRTYPE_TEXTURE;
constexpr D3DRESOURCETYPE kCube = D3DRTYPE_CUBETEXTURE;
constexpr D3DRESOURCETYPE kVolume = D3DRTYPE_VOLUMETEXTURE;

// A full chain counts halvings of the larger side down to 1: 100,50,25,12,6,3,1 gives 7 levels and
// 128 gives 8. Under the conditional profile, sizes are raised to powers of two only when more
// than one level is asked, except DXT1, which is raised even at one level. The scratch row ignores
// the pow2 rule (300x200 stays, 9 levels) and turns D3DFMT_UNKNOWN into A8R8G8B8.
const FitCase kFitCases[] = {
    {"pow2 raises 100x60", pow2, 100, 60, 1, 0, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, k2D, S_OK, 128, 64, 1, 8,
     D3DFMT_A8R8G8B8},
    {"conditional, full chain", conditional, 100, 60, 1, 0, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, k2D, S_OK, 128, 64, 1,
     8, D3DFMT_A8R8G8B8},
    {"conditional, one level", conditional, 100, 60, 1, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, k2D, S_OK, 100, 60, 1,
     1, D3DFMT_A8R8G8B8},
    {"conditional, one DXT level still raised", conditional, 100, 60, 1, 1, 0, D3DFMT_DXT1, D3DPOOL_MANAGED, k2D, S_OK,
     128, 64, 1, 1, D3DFMT_DXT1},
    {"no pow2 rule", desktop, 100, 60, 1, 0, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, k2D, S_OK, 100, 60, 1, 7,
     D3DFMT_A8R8G8B8},
    {"square only", square, 100, 60, 1, 0, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, k2D, S_OK, 60, 60, 1, 6,
     D3DFMT_A8R8G8B8},
    {"square only then pow2", squarePow2, 100, 60, 1, 0, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, k2D, S_OK, 64, 64, 1, 7,
     D3DFMT_A8R8G8B8},
    {"aspect 2", aspect2, 512, 64, 1, 0, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, k2D, S_OK, 128, 64, 1, 8,
     D3DFMT_A8R8G8B8},
    {"width open", desktop, kOpen, 100, 1, 0, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, k2D, S_OK, 100, 100, 1, 7,
     D3DFMT_A8R8G8B8},
    {"both open", desktop, kOpen, kOpen, 1, 0, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, k2D, S_OK, 256, 256, 1, 9,
     D3DFMT_A8R8G8B8},
    {"zero becomes one", desktop, 0, 8, 0, 0, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, k2D, S_OK, 1, 8, 1, 4,
     D3DFMT_A8R8G8B8},
    {"cube takes the larger side", desktop, 100, 60, 1, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, kCube, S_OK, 100, 100,
     1, 1, D3DFMT_A8R8G8B8},
    {"DXT1 aligned to 4", desktop, 6, 6, 1, 0, 0, D3DFMT_DXT1, D3DPOOL_MANAGED, k2D, S_OK, 8, 8, 1, 4, D3DFMT_DXT1},
    {"three levels stay", desktop, 256, 256, 1, 3, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, k2D, S_OK, 256, 256, 1, 3,
     D3DFMT_A8R8G8B8},
    {"twenty levels cut", desktop, 256, 256, 1, 20, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, k2D, S_OK, 256, 256, 1, 9,
     D3DFMT_A8R8G8B8},
    {"autogen full chain", desktop, 256, 256, 1, 0, D3DUSAGE_AUTOGENMIPMAP, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, k2D, S_OK,
     256, 256, 1, 0, D3DFMT_A8R8G8B8},
    {"autogen one level", desktop, 256, 256, 1, 1, D3DUSAGE_AUTOGENMIPMAP, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, k2D, S_OK,
     256, 256, 1, 1, D3DFMT_A8R8G8B8},
    {"maxima cap", small, 1000, 1000, 1, 0, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, k2D, S_OK, 256, 128, 1, 9,
     D3DFMT_A8R8G8B8},
    {"volume extent cap", small, 100, 20, 50, 0, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, kVolume, S_OK, 32, 20, 32, 6,
     D3DFMT_A8R8G8B8},
    {"no mipmaps", noMipmaps, 64, 64, 1, 0, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, k2D, S_OK, 64, 64, 1, 1,
     D3DFMT_A8R8G8B8},
    {"scratch format 0", pow2, 300, 200, 1, 0, 0, D3DFMT_UNKNOWN, D3DPOOL_SCRATCH, k2D, S_OK, 300, 200, 1, 9,
     D3DFMT_A8R8G8B8},
    {"write-only usage refused", desktop, 8, 8, 1, 0, D3DUSAGE_WRITEONLY, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, k2D,
     D3DERR_INVALIDCALL, 0, 0, 0, 0, D3DFMT_UNKNOWN},
    {"pool 4 refused", desktop, 8, 8, 1, 0, 0, D3DFMT_A8R8G8B8, static_cast<D3DPOOL>(4), k2D, D3DERR_INVALIDCALL, 0, 0,
     0, 0, D3DFMT_UNKNOWN},
    {"open usage counts as 0", desktop, 8, 8, 1, 0, kOpen, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, k2D, S_OK, 8, 8, 1, 4,
     D3DFMT_A8R8G8B8},
    {"scratch size past 32 bits refused", desktop, 0xFFFFFFFDu, 1, 1, 1, 0, D3DFMT_DXT1, D3DPOOL_SCRATCH, k2D,
     D3DERR_INVALIDCALL, 0, 0, 0, 0, D3DFMT_UNKNOWN},
};

TEST(FitTextureRequest, Table) {
  for (const FitCase& c : kFitCases) {
    SCOPED_TRACE(c.name);
    TestDevice device(c.profile());
    ASSERT_NE(device.get(), nullptr);
    uint32_t w = c.width, h = c.height, d = c.depth, levels = c.levels;
    D3DFORMAT format = c.format;
    // The row's values are copied into locals because the function writes the fitted request back
    // through these pointers.
    const HRESULT hr = FitTextureRequest(device.get(), &w, &h, &d, &levels, c.usage, &format, c.pool, c.type);
    EXPECT_EQ(hr, c.result);
    if (c.result == S_OK) {
      EXPECT_EQ(w, c.fitWidth);
      EXPECT_EQ(h, c.fitHeight);
      EXPECT_EQ(d, c.fitDepth);
      EXPECT_EQ(levels, c.fitLevels);
      EXPECT_EQ(format, c.fitFormat);
    } else {  // nothing written back on failure
      EXPECT_EQ(w, c.width);
      EXPECT_EQ(levels, c.levels);
      EXPECT_EQ(format, c.format);
    }
  }
}

// With D3DPOOL_SCRATCH and every size pointer null, the sizes count as open (256x256, hence 9
// levels) and no format check reaches the device, as the zero checkDeviceFormat count shows. A
// managed pool with a null device is refused instead.
TEST(FitTextureRequest, NullPointersCountAsOpenAndNeedNoDeviceForScratch) {
  TestDevice device;
  d3d9::clearFaults();
  uint32_t levels = 0;
  EXPECT_EQ(FitTextureRequest(device.get(), nullptr, nullptr, nullptr, &levels, 0, nullptr, D3DPOOL_SCRATCH, k2D),
            S_OK);
  EXPECT_EQ(levels, 9u);  // 256 x 256
  EXPECT_EQ(d3d9::callCounts().checkDeviceFormat, 0u);
  EXPECT_EQ(FitTextureRequest(nullptr, nullptr, nullptr, nullptr, &levels, 0, nullptr, D3DPOOL_MANAGED, k2D),
            D3DERR_INVALIDCALL);
}

// Each case makes the device refuse some formats, then asks for a format's descriptor. With
// A8B8G8R8 refused, the tie with A8R8G8B8 goes to the earlier table entry. The luminance request
// falls back to X8R8G8B8 once all four luminance formats are refused.
TEST(ChooseSupportedFormat, ClosestAcceptedFormat) {
  struct Case {
    const char* name;
    std::vector<D3DFORMAT> refused;
    D3DFORMAT wanted;
    D3DFORMAT chosen;
  } cases[] = {
      {"exact match", {}, D3DFMT_A8B8G8R8, D3DFMT_A8B8G8R8},
      {"same score, earlier entry", {D3DFMT_A8B8G8R8}, D3DFMT_A8B8G8R8, D3DFMT_A8R8G8B8},
      {"no extra channel beats extra alpha", {D3DFMT_R8G8B8}, D3DFMT_R8G8B8, D3DFMT_X8R8G8B8},
      {"unknown yields A8R8G8B8", {}, D3DFMT_UNKNOWN, D3DFMT_A8R8G8B8},
      {"luminance falls back to colour", {D3DFMT_L8, D3DFMT_A8L8, D3DFMT_A4L4, D3DFMT_L16}, D3DFMT_L8, D3DFMT_X8R8G8B8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestDevice device(AdapterProfile::refusing(c.refused));
    EXPECT_EQ(ChooseSupportedFormat(device.get(), 0, k2D, pixel::FindFormatDescriptor(c.wanted)), c.chosen);
  }
}

TEST(ChooseSupportedFormat, WithoutDeviceEveryFormatCounts) {
  // The colour-key search: the closest format with alpha. Lost bits weigh
  // more than gained ones, so R5G6B5 with one alpha bit lands on A8R8G8B8
  // (only gains), not on A1R5G5B5 (a green bit lost).
  pixel::FormatDescriptor wanted = pixel::FindFormatDescriptor(D3DFMT_R5G6B5);
  // With the format cleared and one alpha bit added, the descriptor asks for the nearest format
  // that has alpha, not for R5G6B5 itself.
  wanted.format = D3DFMT_UNKNOWN;
  wanted.alphaBits = 1;
  EXPECT_EQ(ChooseSupportedFormat(nullptr, 0, k2D, wanted), D3DFMT_A8R8G8B8);
  // X1R5G5B5 plus one alpha bit matches A1R5G5B5 bit for bit, so that entry wins here.
  wanted = pixel::FindFormatDescriptor(D3DFMT_X1R5G5B5);
  wanted.format = D3DFMT_UNKNOWN;
  wanted.alphaBits = 1;
  EXPECT_EQ(ChooseSupportedFormat(nullptr, 0, k2D, wanted), D3DFMT_A1R5G5B5);
}

// Every format listed is refused, so a V8U8 request finds nothing. The fit returns
// D3DERR_NOTAVAILABLE and leaves format as it was. Only the width pointer is given; height, depth
// and levels are null.
TEST(ChooseSupportedFormat, NothingAcceptedGivesNotAvailable) {
  TestDevice device(AdapterProfile::refusing({D3DFMT_V8U8, D3DFMT_L6V5U5, D3DFMT_X8L8V8U8, D3DFMT_Q8W8V8U8,
                                              D3DFMT_V16U16, D3DFMT_A2W10V10U10, D3DFMT_Q16W16V16U16, D3DFMT_CxV8U8}));
  D3DFORMAT format = D3DFMT_V8U8;
  uint32_t w = 8;
  EXPECT_EQ(FitTextureRequest(device.get(), &w, nullptr, nullptr, nullptr, 0, &format, D3DPOOL_MANAGED, k2D),
            D3DERR_NOTAVAILABLE);
  EXPECT_EQ(format, D3DFMT_V8U8);
}

// One search makes exactly two calls to the mute hook, and the last of them passes 0.
TEST(ChooseSupportedFormat, MutesDebugOutputForTheSearch) {
  TestDevice device;
  const uint32_t before = d3d9::muteLog().calls;
  ChooseSupportedFormat(device.get(), 0, k2D, pixel::FindFormatDescriptor(D3DFMT_A8R8G8B8));
  const d3d9::MuteLog after = d3d9::muteLog();
  EXPECT_EQ(after.calls, before + 2);
  EXPECT_EQ(after.lastValue, 0);
}

}  // namespace
}  // namespace nerro::texture
