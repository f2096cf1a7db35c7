// The software device: profiles and caps, creation rules, default states
// and Reset, loss, Clear and read-back, drawing, the debug-mute export and
// the texel decoder hook.
#include <cstddef>
#include <cstring>

#include "adapter_fixture.h"
#include "d3d9/raster/rasterizer.h"
#include "platform/platform.h"

namespace nerro::d3d9 {
namespace {

using adaptertest::AdapterTest;
using adaptertest::testWindow;
using adaptertest::windowedParameters;

// Each profile is checked through the caps that a new IDirect3D9 reports: the three texture-shape
// bits, the mipmap bit that every listed profile keeps, the maximum width and the aspect-ratio
// limit. The second half checks CheckDeviceFormat against a profile that refuses two texture
// formats.
TEST_F(AdapterTest, ProfilesShapeCapsAndFormatChecks) {
  struct Case {
    AdapterProfile profile;
    uint32_t capsBits;
    uint32_t maxWidth;
    uint32_t aspect;
  };
  const Case cases[] = {
      {AdapterProfile::desktop(), 0, 4096, 0},
      {AdapterProfile::pow2(), D3DPTEXTURECAPS_POW2, 4096, 0},
      {AdapterProfile::nonPow2Conditional(), D3DPTEXTURECAPS_POW2 | D3DPTEXTURECAPS_NONPOW2CONDITIONAL, 4096, 0},
      {AdapterProfile::squareOnly(), D3DPTEXTURECAPS_SQUAREONLY, 4096, 0},
      {AdapterProfile::smallMaxima(256, 128), 0, 256, 0},
      {AdapterProfile::aspectLimit(2), 0, 4096, 2},
  };
  for (const Case& c : cases) {
    // The profile is selected before Direct3DCreate9, and each case makes and releases its own
    // IDirect3D9.
    selectAdapterProfile(c.profile);
    IDirect3D9* direct3d = Direct3DCreate9(D3D_SDK_VERSION);
    ASSERT_NE(direct3d, nullptr);
    D3DCAPS9 caps{};
    ASSERT_EQ(direct3d->GetDeviceCaps(0, D3DDEVTYPE_HAL, &caps), S_OK);
    // Only the three shape bits are compared, so other TextureCaps bits may differ between
    // profiles.
    EXPECT_EQ(
        caps.TextureCaps & (D3DPTEXTURECAPS_POW2 | D3DPTEXTURECAPS_NONPOW2CONDITIONAL | D3DPTEXTURECAPS_SQUAREONLY),
        c.capsBits);
    EXPECT_NE(caps.TextureCaps & D3DPTEXTURECAPS_MIPMAP, 0u);
    EXPECT_EQ(caps.MaxTextureWidth, c.maxWidth);
    EXPECT_EQ(caps.MaxTextureAspectRatio, c.aspect);
    EXPECT_EQ(caps.DeviceType, D3DDEVTYPE_HAL);
    direct3d->Release();
  }

  selectAdapterProfile(AdapterProfile::refusing({D3DFMT_A8R8G8B8, D3DFMT_DXT1}));
  IDirect3D9* direct3d = Direct3DCreate9(D3D_SDK_VERSION);
  // Every check uses adapter 0, the HAL and an X8R8G8B8 adapter format, and varies only the usage,
  // resource type and format.
  auto check = [&](uint32_t usage, D3DRESOURCETYPE type, D3DFORMAT format) {
    return direct3d->CheckDeviceFormat(0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, usage, type, format);
  };
  // Both refused formats come back NOTAVAILABLE as plain textures, while X8R8G8B8 is not on the
  // list and passes.
  EXPECT_EQ(check(0, D3DRTYPE_TEXTURE, D3DFMT_A8R8G8B8), D3DERR_NOTAVAILABLE);
  EXPECT_EQ(check(0, D3DRTYPE_TEXTURE, D3DFMT_DXT1), D3DERR_NOTAVAILABLE);
  EXPECT_EQ(check(0, D3DRTYPE_TEXTURE, D3DFMT_X8R8G8B8), S_OK);
  // The refusal covers only the listed formats: DXT5 passes even as a volume texture.
  EXPECT_EQ(check(0, D3DRTYPE_VOLUMETEXTURE, D3DFMT_DXT5), S_OK);
  // R8G8B8 and D16 are unavailable as textures although the profile does not list them. D16 passes
  // only as a depth-stencil surface, and L8 is refused as a render-target texture.
  EXPECT_EQ(check(0, D3DRTYPE_TEXTURE, D3DFMT_R8G8B8), D3DERR_NOTAVAILABLE);
  EXPECT_EQ(check(0, D3DRTYPE_TEXTURE, D3DFMT_D16), D3DERR_NOTAVAILABLE);
  EXPECT_EQ(check(D3DUSAGE_DEPTHSTENCIL, D3DRTYPE_SURFACE, D3DFMT_D16), S_OK);
  EXPECT_EQ(check(D3DUSAGE_RENDERTARGET, D3DRTYPE_TEXTURE, D3DFMT_L8), D3DERR_NOTAVAILABLE);
  // A bad adapter format is an invalid call, not an unavailable format; the two errors are kept
  // apart.
  EXPECT_EQ(direct3d->CheckDeviceFormat(0, D3DDEVTYPE_HAL, D3DFMT_A8R8G8B8, 0, D3DRTYPE_TEXTURE, D3DFMT_L8),
            D3DERR_INVALIDCALL)
      << "the adapter format must be a display format";
  direct3d->Release();
}

// Each case makes a device on its profile, then tries a managed texture. Worked limits: 100 by 60
// is not a power of two, so pow2 refuses it; nonPow2Conditional takes it only with one level and a
// non-DXT format; aspectLimit(2) refuses 512 by 64 (8 to 1) and takes 128 by 64 (2 to 1); an 8 by
// 8 chain is 8, 4, 2, 1, four levels, so 5 is refused.
TEST_F(AdapterTest, TextureCreationHonoursTheCaps) {
  struct Case {
    AdapterProfile profile;
    uint32_t width, height, levels;
    D3DFORMAT format;
    HRESULT expected;
  };
  const Case cases[] = {
      {AdapterProfile::desktop(), 100, 60, 0, D3DFMT_A8R8G8B8, S_OK},
      {AdapterProfile::pow2(), 100, 60, 0, D3DFMT_A8R8G8B8, D3DERR_INVALIDCALL},
      {AdapterProfile::pow2(), 128, 64, 0, D3DFMT_A8R8G8B8, S_OK},
      {AdapterProfile::nonPow2Conditional(), 100, 60, 1, D3DFMT_A8R8G8B8, S_OK},
      {AdapterProfile::nonPow2Conditional(), 100, 60, 2, D3DFMT_A8R8G8B8, D3DERR_INVALIDCALL},
      {AdapterProfile::nonPow2Conditional(), 100, 60, 1, D3DFMT_DXT1, D3DERR_INVALIDCALL},
      {AdapterProfile::squareOnly(), 64, 32, 1, D3DFMT_A8R8G8B8, D3DERR_INVALIDCALL},
      {AdapterProfile::smallMaxima(256, 128), 256, 256, 1, D3DFMT_A8R8G8B8, D3DERR_INVALIDCALL},
      {AdapterProfile::aspectLimit(2), 512, 64, 1, D3DFMT_A8R8G8B8, D3DERR_INVALIDCALL},
      {AdapterProfile::aspectLimit(2), 128, 64, 1, D3DFMT_A8R8G8B8, S_OK},
      {AdapterProfile::refusing({D3DFMT_A8R8G8B8}), 8, 8, 1, D3DFMT_A8R8G8B8, D3DERR_INVALIDCALL},
      {AdapterProfile::desktop(), 8, 8, 5, D3DFMT_A8R8G8B8, D3DERR_INVALIDCALL},  // more levels than the chain
  };
  for (const Case& c : cases) {
    // The back buffer is 64 by 32 in every case; only the profile changes.
    makeDevice(c.profile, windowedParameters(64, 32, D3DFMT_X8R8G8B8));
    SCOPED_TRACE(::testing::Message() << c.width << "x" << c.height << " levels " << c.levels);
    IDirect3DTexture9* texture = nullptr;
    EXPECT_EQ(device->CreateTexture(c.width, c.height, c.levels, 0, c.format, D3DPOOL_MANAGED, &texture, nullptr),
              c.expected);
    // texture starts null, so only a texture that the call handed out is released.
    if (texture) texture->Release();
    // The scratch pool is not bound by the device's rules.
    if (c.format != D3DFMT_DXT1 && c.levels <= 1) {
      ASSERT_EQ(device->CreateTexture(c.width, c.height, c.levels, 0, c.format, D3DPOOL_SCRATCH, &texture, nullptr),
                S_OK);
      texture->Release();
    }
    // The device and IDirect3D9 are released and nulled on each pass, so no released object is
    // reached through the fixture's pointers.
    device->Release();
    d3d->Release();
    device = nullptr;
    d3d = nullptr;
  }
}

// noHal makes the HAL unavailable while the reference device works. Each refused call below shows
// one creation rule, and the last call, with D3DFMT_UNKNOWN, succeeds.
TEST_F(AdapterTest, CreateDeviceNeedsAWindowAnAcceptedFormatAndADeviceType) {
  selectAdapterProfile(AdapterProfile::noHal());
  d3d = Direct3DCreate9(D3D_SDK_VERSION);
  D3DPRESENT_PARAMETERS pp = windowedParameters();
  IDirect3DDevice9* made = nullptr;
  EXPECT_EQ(d3d->CreateDevice(0, D3DDEVTYPE_HAL, testWindow(), D3DCREATE_SOFTWARE_VERTEXPROCESSING, &pp, &made),
            D3DERR_NOTAVAILABLE);
  // A null window is refused as an invalid call, and no device is made.
  EXPECT_EQ(d3d->CreateDevice(0, D3DDEVTYPE_REF, nullptr, D3DCREATE_SOFTWARE_VERTEXPROCESSING, &pp, &made),
            D3DERR_INVALIDCALL)
      << "no focus or device window";
  EXPECT_EQ(d3d->CreateDevice(0, D3DDEVTYPE_REF, testWindow(),
                              D3DCREATE_SOFTWARE_VERTEXPROCESSING | D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp, &made),
            D3DERR_INVALIDCALL)
      << "two vertex-processing modes";
  D3DPRESENT_PARAMETERS bad = pp;
  bad.BackBufferFormat = D3DFMT_L8;
  EXPECT_EQ(d3d->CreateDevice(0, D3DDEVTYPE_REF, testWindow(), D3DCREATE_SOFTWARE_VERTEXPROCESSING, &bad, &made),
            D3DERR_NOTAVAILABLE);
  bad = pp;
  bad.BackBufferWidth = 0xFFFFFFF0u;  // a negative width stored as unsigned
  EXPECT_EQ(d3d->CreateDevice(0, D3DDEVTYPE_REF, testWindow(), D3DCREATE_SOFTWARE_VERTEXPROCESSING, &bad, &made),
            D3DERR_INVALIDCALL);
  bad = pp;
  bad.BackBufferFormat = D3DFMT_UNKNOWN;  // the display's format
  ASSERT_EQ(d3d->CreateDevice(0, D3DDEVTYPE_REF, testWindow(), D3DCREATE_SOFTWARE_VERTEXPROCESSING, &bad, &made), S_OK);
  IDirect3DSurface9* back = nullptr;
  ASSERT_EQ(made->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &back), S_OK);
  D3DSURFACE_DESC desc{};
  back->GetDesc(&desc);
  // D3DFMT_UNKNOWN takes the display format, X8R8G8B8 here, and the width of 64 comes from the
  // default windowedParameters.
  EXPECT_EQ(desc.Format, D3DFMT_X8R8G8B8);
  EXPECT_EQ(desc.Width, 64u);
  back->Release();
  made->Release();
  EXPECT_EQ(callCounts().devicesMade, 1u);
  // Six calls are logged, the refused ones included, while only the last one made a device.
  EXPECT_EQ(createDeviceCalls().size(), 6u);
}

// Makes kCreateLogCapacity * 3 + 5 calls so the log wraps more than three times. The check then
// maps entry k back to call number calls - kCreateLogCapacity + k, starting from the oldest call
// still kept.
TEST_F(AdapterTest, TheCreationLogKeepsOnlyTheLatestCalls) {
  // A process that makes devices all its life must not grow the log.
  selectAdapterProfile(AdapterProfile::desktop());
  d3d = Direct3DCreate9(D3D_SDK_VERSION);
  ASSERT_NE(d3d, nullptr);
  D3DPRESENT_PARAMETERS pp = windowedParameters(8, 8);
  const size_t calls = kCreateLogCapacity * 3 + 5;
  for (size_t i = 0; i < calls; ++i) {
    // Odd calls ask for the reference device, every seventh one is refused.
    const D3DDEVTYPE type = i % 2 ? D3DDEVTYPE_REF : D3DDEVTYPE_HAL;
    // Flags of 0 name no vertex-processing mode, which CreateDevice refuses; i = 0 is one of the
    // refused calls.
    const uint32_t flags = i % 7 == 0 ? 0u : D3DCREATE_SOFTWARE_VERTEXPROCESSING;
    IDirect3DDevice9* made = nullptr;
    const HRESULT hr = d3d->CreateDevice(0, type, testWindow(), flags, &pp, &made);
    EXPECT_EQ(SUCCEEDED(hr), i % 7 != 0) << "call " << i;
    // made stays null on a refused call, so only devices that were made are released.
    if (made) made->Release();
  }
  const auto log = createDeviceCalls();
  ASSERT_EQ(log.size(), kCreateLogCapacity);
  EXPECT_EQ(callCounts().createDevice, calls) << "the counters still count every call";
  for (size_t k = 0; k < log.size(); ++k) {
    const size_t i = calls - kCreateLogCapacity + k;
    EXPECT_EQ(log[k].deviceType, i % 2 ? D3DDEVTYPE_REF : D3DDEVTYPE_HAL) << "call " << i;
    EXPECT_EQ(log[k].succeeded, i % 7 != 0) << "call " << i;
  }
  // clearFaults also empties the creation log.
  clearFaults();
  EXPECT_TRUE(createDeviceCalls().empty());
}

// Checks a sample of render, stage and sampler states, the view transform and the stage-0 binding
// against Direct3D 9 defaults. It then changes several of them and checks that Reset puts them all
// back and resizes the viewport to the new back buffer.
TEST_F(AdapterTest, StatesStartAtDirect3DDefaultsAndResetRestoresThem) {
  makeDevice();
  struct RenderCase {
    D3DRENDERSTATETYPE state;
    uint32_t value;
  };
  const RenderCase defaults[] = {
      {D3DRS_ZENABLE, D3DZB_TRUE},     {D3DRS_ZWRITEENABLE, TRUE},       {D3DRS_CULLMODE, D3DCULL_CCW},
      {D3DRS_ZFUNC, D3DCMP_LESSEQUAL}, {D3DRS_LIGHTING, TRUE},           {D3DRS_ALPHABLENDENABLE, FALSE},
      {D3DRS_SRCBLEND, D3DBLEND_ONE},  {D3DRS_DESTBLEND, D3DBLEND_ZERO}, {D3DRS_ALPHAFUNC, D3DCMP_ALWAYS},
      {D3DRS_FOGEND, 0x3F800000u},     {D3DRS_COLORWRITEENABLE, 0xF},    {D3DRS_STENCILMASK, 0xFFFFFFFFu},
  };
  auto expectDefaults = [&] {
    for (const auto& d : defaults) {
      // 0xDEAD is a sentinel: a Get that succeeds without writing shows up as a mismatch.
      uint32_t value = 0xDEAD;
      ASSERT_EQ(device->GetRenderState(d.state, &value), S_OK);
      EXPECT_EQ(value, d.value) << "render state " << d.state;
    }
    uint32_t v = 0;
    device->GetTextureStageState(0, D3DTSS_COLOROP, &v);
    EXPECT_EQ(v, uint32_t{D3DTOP_MODULATE});
    device->GetTextureStageState(1, D3DTSS_COLOROP, &v);
    EXPECT_EQ(v, uint32_t{D3DTOP_DISABLE});
    // Each stage's default texture-coordinate index is its own stage number, so stage 3 reads 3.
    device->GetTextureStageState(3, D3DTSS_TEXCOORDINDEX, &v);
    EXPECT_EQ(v, 3u);
    device->GetSamplerState(1, D3DSAMP_ADDRESSU, &v);
    EXPECT_EQ(v, uint32_t{D3DTADDRESS_WRAP});
    device->GetSamplerState(0, D3DSAMP_MAGFILTER, &v);
    EXPECT_EQ(v, uint32_t{D3DTEXF_POINT});
    D3DMATRIX m{};
    device->GetTransform(D3DTS_VIEW, &m);
    EXPECT_EQ(m._11, 1.0f);
    EXPECT_EQ(m._41, 0.0f);
    // A non-null sentinel pointer, so GetTexture must write null for the check to pass; the test
    // never dereferences it.
    IDirect3DBaseTexture9* bound = reinterpret_cast<IDirect3DBaseTexture9*>(1);
    device->GetTexture(0, &bound);
    EXPECT_EQ(bound, nullptr);
  };
  expectDefaults();

  IDirect3DTexture9* texture = nullptr;
  ASSERT_EQ(device->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texture, nullptr), S_OK);
  device->SetTexture(0, texture);
  device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  device->SetRenderState(D3DRS_LIGHTING, FALSE);
  device->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_MODULATE);
  device->SetSamplerState(1, D3DSAMP_ADDRESSU, D3DTADDRESS_CLAMP);
  D3DMATRIX moved{};
  moved._11 = moved._22 = moved._33 = moved._44 = 1.0f;
  moved._41 = 5.0f;
  device->SetTransform(D3DTS_VIEW, &moved);
  // A state number that the device does not accept is refused rather than stored.
  EXPECT_EQ(device->SetRenderState(static_cast<D3DRENDERSTATETYPE>(3), 1), D3DERR_INVALIDCALL);

  D3DPRESENT_PARAMETERS pp = windowedParameters(40, 20);
  // The new size differs from the first device's, so the viewport check below shows that Reset
  // resized it to 40 by 20.
  ASSERT_EQ(device->Reset(&pp), S_OK);
  expectDefaults();
  D3DVIEWPORT9 viewport{};
  ASSERT_EQ(device->GetViewport(&viewport), S_OK);
  EXPECT_EQ(viewport.Width, 40u);
  EXPECT_EQ(viewport.Height, 20u);
  texture->Release();  // the reset let go of the binding: this is the last reference
}

// The device passes a state on to the rasteriser only when its value
// changes, so the rasteriser's defaults must be the device's: every state
// the device reports, written into the rasteriser's defaults, changes none
// of them.
TEST_F(AdapterTest, TheRasterisersDefaultsAreTheDevicesDefaults) {
  makeDevice();
  // Default-constructed state to compare against. The memcmp below covers only the bytes before
  // viewport, so a field declared after viewport in RasterState escapes this check.
  const raster::RasterState defaults;
  raster::RasterState fromDevice;
  uint32_t v = 0;
  // Every render-state number below D3DRS_COUNT is read. Those the device refuses are skipped, and
  // each accepted value is written into the rasteriser state the way the device would pass it on.
  for (uint32_t state = 0; state < D3DRS_COUNT; ++state)
    if (device->GetRenderState(static_cast<D3DRENDERSTATETYPE>(state), &v) == S_OK)
      raster::setRenderState(fromDevice, state, v);
  // Stage and sampler states are walked for each of the raster::kStageCount stages the rasteriser
  // has.
  for (uint32_t stage = 0; stage < raster::kStageCount; ++stage) {
    for (uint32_t type = 0; type < D3DTSS_COUNT; ++type)
      if (device->GetTextureStageState(stage, static_cast<D3DTEXTURESTAGESTATETYPE>(type), &v) == S_OK)
        raster::setTextureStageState(fromDevice, stage, type, v);
    for (uint32_t type = 0; type < D3DSAMP_COUNT; ++type)
      if (device->GetSamplerState(stage, static_cast<D3DSAMPLERSTATETYPE>(type), &v) == S_OK)
        raster::setSamplerState(fromDevice, stage, type, v);
  }
  // Only the world, view and projection transforms are copied.
  for (uint32_t t : {D3DTS_WORLD, D3DTS_VIEW, D3DTS_PROJECTION}) {
    D3DMATRIX m{};
    ASSERT_EQ(device->GetTransform(static_cast<D3DTRANSFORMSTATETYPE>(t), &m), S_OK);
    raster::setTransform(fromDevice, t, m);
  }
  // Everything but the viewport, which the device sizes to its target.
  EXPECT_EQ(std::memcmp(&defaults, &fromDevice, offsetof(raster::RasterState, viewport)), 0);
}

// Reset is refused while the application holds the back buffer or a default-pool texture exists. A
// refused Reset leaves the device needing a reset, and managed textures do not block it.
TEST_F(AdapterTest, ResetNeedsTheDefaultPoolEmptiedAndTheBackBufferReturned) {
  makeDevice();
  D3DPRESENT_PARAMETERS pp = windowedParameters();
  IDirect3DSurface9* held = nullptr;
  ASSERT_EQ(device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &held), S_OK);
  EXPECT_EQ(device->Reset(&pp), D3DERR_INVALIDCALL);
  // Releasing the back buffer is what lets the later Reset calls get past the first rule.
  held->Release();
  EXPECT_EQ(device->TestCooperativeLevel(), D3DERR_DEVICENOTRESET) << "a failed reset leaves the device lost";
  IDirect3DTexture9* texture = nullptr;
  ASSERT_EQ(device->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &texture, nullptr), S_OK);
  // A default-pool texture blocks Reset even with the back buffer returned.
  EXPECT_EQ(device->Reset(&pp), D3DERR_INVALIDCALL);
  texture->Release();
  ASSERT_EQ(device->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texture, nullptr), S_OK);
  EXPECT_EQ(device->Reset(&pp), S_OK) << "managed textures survive a reset";
  EXPECT_EQ(device->TestCooperativeLevel(), S_OK);
  texture->Release();
}

// After loseDevice(2), the device answers DEVICELOST to the next three calls, the refused Reset
// included, and NOTRESET from the fourth. An injected Reset fault keeps it there, and the next
// Reset succeeds. The counter counts all three Reset calls, failed ones too.
TEST_F(AdapterTest, ALostDeviceBecomesResettableAndResetsUnlessTheResetFails) {
  makeDevice();
  loseDevice(2);
  EXPECT_EQ(device->TestCooperativeLevel(), D3DERR_DEVICELOST);
  D3DPRESENT_PARAMETERS pp = windowedParameters();
  EXPECT_EQ(device->Reset(&pp), D3DERR_DEVICELOST) << "not yet resettable";
  EXPECT_EQ(device->TestCooperativeLevel(), D3DERR_DEVICELOST);
  EXPECT_EQ(device->TestCooperativeLevel(), D3DERR_DEVICENOTRESET);
  injectFault(FaultPoint::Reset);
  // With the fault injected, Reset fails as DEVICELOST but the state stays NOTRESET, so a retry is
  // allowed.
  EXPECT_EQ(device->Reset(&pp), D3DERR_DEVICELOST);
  EXPECT_EQ(device->TestCooperativeLevel(), D3DERR_DEVICENOTRESET);
  EXPECT_EQ(device->Reset(&pp), S_OK);
  EXPECT_EQ(device->TestCooperativeLevel(), S_OK);
  EXPECT_EQ(callCounts().reset, 3u);
}

// Clears the whole 8 by 4 target, then the rectangle {2, 1, 4, 3}, whose right and bottom edges
// are exclusive. It covers x 2 to 3 and y 1 to 2, so pixel (3, 2) takes the second colour and
// pixel (4, 2) keeps the first.
TEST_F(AdapterTest, ClearWritesColourAndD16DepthInsideTheViewport) {
  makeDevice(AdapterProfile::desktop(), windowedParameters(8, 4));
  const D3DRECT rect{2, 1, 4, 3};
  ASSERT_EQ(device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0x11223344u, 1.0f, 0), S_OK);
  ASSERT_EQ(device->Clear(1, &rect, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xAABBCCDDu, 0.5f, 0), S_OK);
  // The depth buffer is D16 and has no stencil, so a stencil clear is refused; a depth of 2.0 lies
  // outside 0 to 1 and is refused too.
  EXPECT_EQ(device->Clear(0, nullptr, D3DCLEAR_STENCIL, 0, 1.0f, 0), D3DERR_INVALIDCALL);
  EXPECT_EQ(device->Clear(0, nullptr, D3DCLEAR_ZBUFFER, 0, 2.0f, 0), D3DERR_INVALIDCALL);

  IDirect3DSurface9 *back = nullptr, *copy = nullptr, *depth = nullptr;
  ASSERT_EQ(device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &back), S_OK);
  // The back buffer is read by copying it with GetRenderTargetData into a system-memory surface of
  // the same size and format.
  ASSERT_EQ(device->CreateOffscreenPlainSurface(8, 4, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, &copy, nullptr), S_OK);
  ASSERT_EQ(device->GetRenderTargetData(back, copy), S_OK);
  D3DLOCKED_RECT locked{};
  ASSERT_EQ(copy->LockRect(&locked, nullptr, D3DLOCK_READONLY | D3DLOCK_DONOTWAIT), S_OK);
  // Pitch is in bytes and may exceed width * 4, so rows are stepped through a byte pointer before
  // the 32-bit pixel is indexed.
  auto pixel = [&](int x, int y) {
    return reinterpret_cast<const uint32_t*>(static_cast<const uint8_t*>(locked.pBits) + y * locked.Pitch)[x];
  };
  EXPECT_EQ(pixel(0, 0), 0x11223344u);
  EXPECT_EQ(pixel(2, 1), 0xAABBCCDDu);
  EXPECT_EQ(pixel(3, 2), 0xAABBCCDDu);
  EXPECT_EQ(pixel(4, 2), 0x11223344u);
  copy->UnlockRect();

  ASSERT_EQ(device->GetDepthStencilSurface(&depth), S_OK);
  D3DSURFACE_DESC desc{};
  depth->GetDesc(&desc);
  EXPECT_EQ(desc.Format, D3DFMT_D16);
  EXPECT_EQ(depth->LockRect(&locked, nullptr, 0), D3DERR_INVALIDCALL) << "D16 is not lockable";
  EXPECT_EQ(back->LockRect(&locked, nullptr, D3DLOCK_READONLY), S_OK) << "the back buffer was asked lockable";
  back->UnlockRect();

  // An injected GetRenderTargetData fault and a lost device both report DEVICELOST.
  injectFault(FaultPoint::GetRenderTargetData);
  EXPECT_EQ(device->GetRenderTargetData(back, copy), D3DERR_DEVICELOST);
  loseDevice(1);
  EXPECT_EQ(device->GetRenderTargetData(back, copy), D3DERR_DEVICELOST) << "a lost device has no contents";
  // back, copy and depth each hold a reference from the calls above.
  for (IDirect3DSurface9* s : {back, copy, depth}) s->Release();
}

// A copy of the back buffer holds the back buffer as it was when copied,
// however the two are used afterwards: read through a read-only lock while
// the back buffer is cleared, locked for writing, copied anew, or left
// behind by a reset. A new system-memory surface reads as zero.
TEST_F(AdapterTest, ACopyOfTheBackBufferKeepsWhatItCopied) {
  makeDevice(AdapterProfile::desktop(), windowedParameters(8, 4));
  IDirect3DSurface9 *back = nullptr, *copy = nullptr;
  ASSERT_EQ(device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &back), S_OK);
  ASSERT_EQ(device->CreateOffscreenPlainSurface(8, 4, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, &copy, nullptr), S_OK);
  // Reads pixel (x, y) from a locked rectangle, stepping rows by the byte pitch.
  auto pixelOf = [](const D3DLOCKED_RECT& locked, int x, int y) {
    return reinterpret_cast<const uint32_t*>(static_cast<const uint8_t*>(locked.pBits) + y * locked.Pitch)[x];
  };
  // Locks read-only just long enough to read one pixel, so no lock is held between steps.
  auto read = [&](IDirect3DSurface9* surface, int x, int y) {
    D3DLOCKED_RECT locked{};
    EXPECT_EQ(surface->LockRect(&locked, nullptr, D3DLOCK_READONLY), S_OK);
    const uint32_t p = pixelOf(locked, x, y);
    surface->UnlockRect();
    return p;
  };
  EXPECT_EQ(read(copy, 7, 3), 0u) << "a new surface reads as zero";

  // Cleared while a read-only lock of the copy lasts.
  device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000011u, 1.0f, 0);
  ASSERT_EQ(device->GetRenderTargetData(back, copy), S_OK);
  D3DLOCKED_RECT held{};
  // This lock stays held across the next Clear, so the read below goes through a lock taken before
  // the back buffer changed.
  ASSERT_EQ(copy->LockRect(&held, nullptr, D3DLOCK_READONLY | D3DLOCK_DONOTWAIT), S_OK);
  EXPECT_EQ(pixelOf(held, 5, 2), 0xFF000011u);
  device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000022u, 1.0f, 0);
  EXPECT_EQ(pixelOf(held, 5, 2), 0xFF000011u) << "the lock still reads the copy";
  copy->UnlockRect();
  EXPECT_EQ(read(copy, 0, 0), 0xFF000011u);
  // The clear reached the back buffer even though the copy was locked.
  EXPECT_EQ(read(back, 0, 0), 0xFF000022u);

  // Copied again, then cleared with no lock held.
  ASSERT_EQ(device->GetRenderTargetData(back, copy), S_OK);
  device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000033u, 1.0f, 0);
  // The copy holds the second colour, though the back buffer now has the third.
  EXPECT_EQ(read(copy, 1, 1), 0xFF000022u);

  // Copied again, then written through a lock of its own.
  ASSERT_EQ(device->GetRenderTargetData(back, copy), S_OK);
  D3DLOCKED_RECT writable{};
  ASSERT_EQ(copy->LockRect(&writable, nullptr, 0), S_OK);
  EXPECT_EQ(pixelOf(writable, 2, 3), 0xFF000033u);
  // Pixel (0, 0) sits at the start of pBits, so no pitch is needed to write it.
  static_cast<uint32_t*>(writable.pBits)[0] = 0x12345678u;
  copy->UnlockRect();
  EXPECT_EQ(read(copy, 0, 0), 0x12345678u);
  EXPECT_EQ(read(back, 0, 0), 0xFF000033u) << "the back buffer keeps its own pixels";

  // Copied, then the back buffer goes with a reset.
  ASSERT_EQ(device->GetRenderTargetData(back, copy), S_OK);
  // The back buffer is released first because Reset refuses to run while it is held.
  back->Release();
  D3DPRESENT_PARAMETERS pp = windowedParameters(8, 4);
  ASSERT_EQ(device->Reset(&pp), S_OK);
  EXPECT_EQ(read(copy, 4, 2), 0xFF000033u);
  copy->Release();
}

TEST_F(AdapterTest, ClearOfARectangleWithUniformBytesTouchesOnlyThatRectangle) {
  // Black (every byte alike) takes the byte-fill path; it must stay inside
  // the rectangle on every row.
  makeDevice(AdapterProfile::desktop(), windowedParameters(8, 4));
  // The rectangle {1, 1, 6, 3} covers x 1 to 5 and y 1 to 2, ten pixels. Every other pixel of the
  // 8 by 4 target must keep the first colour, and the loop checks all 32 pixels one by one.
  const D3DRECT rect{1, 1, 6, 3};
  ASSERT_EQ(device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0x11223344u, 0.25f, 0), S_OK);
  ASSERT_EQ(device->Clear(1, &rect, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0x00000000u, 1.0f, 0), S_OK);
  IDirect3DSurface9 *back = nullptr, *copy = nullptr;
  ASSERT_EQ(device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &back), S_OK);
  ASSERT_EQ(device->CreateOffscreenPlainSurface(8, 4, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, &copy, nullptr), S_OK);
  ASSERT_EQ(device->GetRenderTargetData(back, copy), S_OK);
  D3DLOCKED_RECT locked{};
  ASSERT_EQ(copy->LockRect(&locked, nullptr, D3DLOCK_READONLY), S_OK);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 8; ++x) {
      const uint32_t p =
          reinterpret_cast<const uint32_t*>(static_cast<const uint8_t*>(locked.pBits) + y * locked.Pitch)[x];
      const bool inside = x >= 1 && x < 6 && y >= 1 && y < 3;
      EXPECT_EQ(p, inside ? 0u : 0x11223344u) << x << "," << y;
    }
  copy->UnlockRect();
  for (IDirect3DSurface9* s : {back, copy}) s->Release();
}

// Installs a decoder, draws an L8 texture twice in one scene, and checks the decode count, the
// cached texels and the grey that lands in the back buffer.
TEST_F(AdapterTest, DrawPrimitiveUpDrawsTheBoundTextureThroughTheDecoder) {
  makeDevice(AdapterProfile::desktop(), windowedParameters(4, 4));
  // An L8 texture is read through the installed decoder; its level is
  // decoded again only after the next lock.
  struct GreyDecoder : TexelDecoder {
    int calls = 0;
    bool decodeLevel(D3DFORMAT format, const uint8_t* bits, int32_t pitch, uint32_t width, uint32_t height,
                     uint32_t* out) override {
      ++calls;
      if (format != D3DFMT_L8) return false;
      // Rows of bits step by pitch bytes, while out is packed with width texels per row.
      for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x) out[y * width + x] = 0xFF000000u | bits[y * pitch + x] * 0x010101u;
      return true;
    }
  };
  auto decoder = std::make_shared<GreyDecoder>();
  // The decoder is process-wide, so it is removed at the end of the test.
  setTexelDecoder(decoder);

  IDirect3DTexture9* texture = nullptr;
  ASSERT_EQ(device->CreateTexture(1, 1, 1, 0, D3DFMT_L8, D3DPOOL_MANAGED, &texture, nullptr), S_OK);
  D3DLOCKED_RECT locked{};
  texture->LockRect(0, &locked, nullptr, 0);
  *static_cast<uint8_t*>(locked.pBits) = 0x80;
  texture->UnlockRect(0);

  // A screen-filling quad in clip space (identity transforms).
  const float quad[4][5] = {{-1, 1, 0.5f, 0, 0}, {1, 1, 0.5f, 1, 0}, {-1, -1, 0.5f, 0, 1}, {1, -1, 0.5f, 1, 1}};
  device->SetFVF(D3DFVF_XYZ | D3DFVF_TEX1);
  device->SetTexture(0, texture);
  // SELECTARG1 takes the stage's first argument alone, so the pixel is the decoded texel. Culling
  // is off so that the strip's winding does not matter, and lighting is off.
  device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
  device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  device->SetRenderState(D3DRS_LIGHTING, FALSE);
  device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0, 1.0f, 0);
  EXPECT_EQ(device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof quad[0]), D3DERR_INVALIDCALL)
      << "outside a scene";
  ASSERT_EQ(device->BeginScene(), S_OK);
  ASSERT_EQ(device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof quad[0]), S_OK);
  ASSERT_EQ(device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof quad[0]), S_OK);
  ASSERT_EQ(device->EndScene(), S_OK);
  EXPECT_EQ(decoder->calls, 1) << "decoded once, cached for the second draw";

  uint32_t w = 0, h = 0;
  // decodedTexels returns the cached decode of level 0 and its size. The lock and unlock below
  // mark it stale, so the next call decodes again.
  const uint32_t* texels = decodedTexels(texture, 0, &w, &h);
  ASSERT_NE(texels, nullptr);
  EXPECT_EQ(texels[0], 0xFF808080u);
  texture->LockRect(0, &locked, nullptr, 0);
  texture->UnlockRect(0);
  decodedTexels(texture, 0, &w, &h);
  EXPECT_EQ(decoder->calls, 2) << "a lock makes the decoded copy stale";

  IDirect3DSurface9* back = nullptr;
  device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &back);
  back->LockRect(&locked, nullptr, D3DLOCK_READONLY);
  // Row 1 of the 4 by 4 back buffer, stepped by the byte pitch; pixel (1, 1) lies inside the quad.
  const auto* row = reinterpret_cast<const uint32_t*>(static_cast<const uint8_t*>(locked.pBits) + locked.Pitch);
  // Only the colour bits are compared; the top byte is masked off.
  EXPECT_EQ(row[1] & 0x00FFFFFFu, 0x808080u);
  back->UnlockRect();
  back->Release();
  // Uninstalls the decoder so later tests run without it.
  setTexelDecoder(nullptr);
  texture->Release();
}

// Draws into a 32-bit back buffer wait to be drawn together; everything
// that reads or writes the pixels, or changes or frees a texture they read,
// draws them first, so each comes out as it was asked for when it was made.
TEST_F(AdapterTest, WaitingDrawsComeOutAsTheyWereMadeWhateverFollows) {
  // An 8 by 8 target, in which each drawQuarter covers one 4 by 4 quarter. Every quad sits at
  // depth 0.5, and the default LESSEQUAL depth test passes equal depths, so a later draw over the
  // same quarter still wins.
  makeDevice(AdapterProfile::desktop(), windowedParameters(8, 8));
  auto solidTexture = [&](uint32_t argb) {
    IDirect3DTexture9* t = nullptr;
    EXPECT_EQ(device->CreateTexture(1, 1, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &t, nullptr), S_OK);
    D3DLOCKED_RECT locked{};
    t->LockRect(0, &locked, nullptr, 0);
    *static_cast<uint32_t*>(locked.pBits) = argb;
    t->UnlockRect(0);
    return t;
  };
  // Quads in clip space (identity transforms) over one quarter of the target.
  auto drawQuarter = [&](float x0, float y0) {
    // (x0, y0) is the quarter's top-left corner in clip space. The quad spans one unit right and
    // one unit down, half the target each way.
    const float quad[4][5] = {
        {x0, y0, 0.5f, 0, 0}, {x0 + 1, y0, 0.5f, 1, 0}, {x0, y0 - 1, 0.5f, 0, 1}, {x0 + 1, y0 - 1, 0.5f, 1, 1}};
    EXPECT_EQ(device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof quad[0]), S_OK);
  };
  IDirect3DSurface9* back = nullptr;
  device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &back);
  // Each read takes a read-only lock of the back buffer, and the lock makes the waiting draws come
  // out first.
  auto pixel = [&](int x, int y) {
    D3DLOCKED_RECT locked{};
    EXPECT_EQ(back->LockRect(&locked, nullptr, D3DLOCK_READONLY), S_OK);
    const uint32_t p =
        reinterpret_cast<const uint32_t*>(static_cast<const uint8_t*>(locked.pBits) + y * locked.Pitch)[x];
    back->UnlockRect();
    return p;
  };
  IDirect3DTexture9* red = solidTexture(0xFFFF0000u);
  IDirect3DTexture9* blue = solidTexture(0xFF0000FFu);
  device->SetFVF(D3DFVF_XYZ | D3DFVF_TEX1);
  device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
  device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  device->SetRenderState(D3DRS_LIGHTING, FALSE);
  device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0, 1.0f, 0);
  ASSERT_EQ(device->BeginScene(), S_OK);

  device->SetTexture(0, red);
  drawQuarter(-1, 1);  // top left
  EXPECT_EQ(pixel(1, 1), 0xFFFF0000u) << "a lock inside the scene sees the draw before it";

  // Red becomes green after the second draw of it: that draw keeps red.
  drawQuarter(0, 1);  // top right
  D3DLOCKED_RECT locked{};
  // Rewrites the red texture to green while the top-right draw still waits; that draw must still
  // come out red.
  red->LockRect(0, &locked, nullptr, 0);
  *static_cast<uint32_t*>(locked.pBits) = 0xFF00FF00u;
  red->UnlockRect(0);
  drawQuarter(-1, 0);  // bottom left, green now

  // Blue drawn, then unbound and freed while its draw waits.
  device->SetTexture(0, blue);
  drawQuarter(0, 0);  // bottom right
  // Unbinding first leaves the test's reference as the last one, so Release returning 0 frees the
  // texture while its draw still waits.
  device->SetTexture(0, nullptr);
  EXPECT_EQ(blue->Release(), 0u);

  // A clear inside the scene comes after the draws before it.
  device->SetTexture(0, red);
  // The top-left quarter is drawn again, now in green, over the first red draw at the same depth.
  drawQuarter(-1, 1);
  const D3DRECT corner{0, 0, 1, 1};
  // Only pixel (0, 0) is cleared, since the rectangle's right and bottom edges are exclusive.
  device->Clear(1, &corner, D3DCLEAR_TARGET, 0xFF123456u, 1.0f, 0);
  ASSERT_EQ(device->EndScene(), S_OK);

  // After EndScene, each quarter shows what its last draw asked for, with the clear on top at (0,
  // 0).
  EXPECT_EQ(pixel(0, 0), 0xFF123456u);
  EXPECT_EQ(pixel(2, 2), 0xFF00FF00u) << "drawn again in green";
  EXPECT_EQ(pixel(6, 2), 0xFFFF0000u) << "drawn before the texture changed";
  EXPECT_EQ(pixel(2, 6), 0xFF00FF00u);
  EXPECT_EQ(pixel(6, 6), 0xFF0000FFu) << "drawn before its texture was freed";
  device->SetTexture(0, nullptr);
  back->Release();
  red->Release();
}

// For each 16-bit format, the target is cleared to 0xFF000080 and its left half is drawn
// untextured. Columns 0 and 1 of the 4 by 2 target must read white, and columns 2 and 3 the
// cleared value, both in the format's own bits.
TEST_F(AdapterTest, SixteenBitBackBuffersAreDrawnAndClearedInTheirOwnFormat) {
  struct Case {
    D3DFORMAT format;
    uint16_t cleared;  // 0xFF000080 in the format
    uint16_t white;
  };
  const Case cases[] = {
      {D3DFMT_R5G6B5, 0x0010, 0xFFFF},
      {D3DFMT_X1R5G5B5, 0x8010, 0xFFFF},
      {D3DFMT_A1R5G5B5, 0x8010, 0xFFFF},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format);
    makeDevice(AdapterProfile::desktop(), windowedParameters(4, 2, c.format));
    // The left half of the screen, untextured: opaque white.
    const float half[4][3] = {{-1, 1, 0.5f}, {0, 1, 0.5f}, {-1, -1, 0.5f}, {0, -1, 0.5f}};
    device->SetFVF(D3DFVF_XYZ);
    device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    device->SetRenderState(D3DRS_LIGHTING, FALSE);
    ASSERT_EQ(device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000080u, 1.0f, 0), S_OK);
    device->BeginScene();
    ASSERT_EQ(device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, half, sizeof half[0]), S_OK);
    device->EndScene();
    IDirect3DSurface9* back = nullptr;
    device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &back);
    D3DLOCKED_RECT locked{};
    ASSERT_EQ(back->LockRect(&locked, nullptr, D3DLOCK_READONLY), S_OK);
    // Only row 0 is read, as 16-bit pixels.
    const auto* row = static_cast<const uint16_t*>(locked.pBits);
    EXPECT_EQ(row[0], c.white);
    EXPECT_EQ(row[1], c.white);
    EXPECT_EQ(row[2], c.cleared);
    EXPECT_EQ(row[3], c.cleared);
    back->UnlockRect();
    back->Release();
    // Released and nulled on each pass, since the next case makes its own device with another
    // back-buffer format.
    device->Release();
    d3d->Release();
    device = nullptr;
    d3d = nullptr;
  }
}

// Direct3DCreate9 comes first. The test then expects d3d9.dll among the loaded modules and finds
// DebugSetMute there by name. Both calls are recorded: the count reaches 2, and the last value is
// the 0 passed second.
TEST_F(AdapterTest, DebugSetMuteIsAnExportOfD3d9AndRecordsItsCalls) {
  d3d = Direct3DCreate9(D3D_SDK_VERSION);
  ASSERT_TRUE(platform::isModuleLoaded("d3d9.dll"));
  auto mute = reinterpret_cast<DebugSetMuteProc>(platform::findModuleExport("d3d9.dll", "DebugSetMute"));
  ASSERT_NE(mute, nullptr);
  mute(1);
  mute(0);
  EXPECT_EQ(muteLog().calls, 2u);
  EXPECT_EQ(muteLog().lastValue, 0);
}

}  // namespace
}  // namespace nerro::d3d9
