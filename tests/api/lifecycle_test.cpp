// The exports' common first step and the context's lifecycle, driven
// through adapter profiles, fault injection and the foreground window.
#include <gtest/gtest.h>

#include <cstring>

#include "../support/host_bitmap.h"
#include "api/context.h"
#include "d3d9/software_adapter.h"
#include "nerroPolygon.h"
#include "platform/platform.h"
#include "renderer/polygon_set.h"

namespace nerro::api {
namespace {

using d3d9::AdapterProfile;

// Fixture for the lifecycle tests. The adapter, the foreground-window switch and the window size
// are process-wide, so SetUp and TearDown both put them back to one known state: a fresh adapter,
// a window available, and a window of 544 by 416.
class LifecycleTest : public ::testing::Test {
 protected:
  // Runs before each test, so counters, faults and logs from an earlier test never reach this one.
  // Creation reads the window size, so the size is set before any export runs.
  void SetUp() override {
    d3d9::resetAdapter();
    platform::setForegroundWindowAvailable(true);
    setWindowSize(544, 416);
  }
  void TearDown() override {
    // Disposing first lets the checks below see what the context leaves behind; a test that
    // already disposed is not affected, since a second dispose does nothing.
    dispose();
    EXPECT_EQ(context(), nullptr);
    EXPECT_EQ(d3d9::liveObjectCount(), 0u) << "objects left after dispose";
    // Restored after the checks, so a test that switched the window off or picked another profile
    // leaves the next test untouched.
    platform::setForegroundWindowAvailable(true);
    d3d9::resetAdapter();
    setWindowSize(544, 416);
  }
  // Describes the live device's back buffer. With no context, or if GetBackBuffer fails, it
  // returns the zeroed description, so a width check fails with 0 instead of dereferencing null.
  static D3DSURFACE_DESC backBuffer() {
    D3DSURFACE_DESC desc{};
    IDirect3DSurface9* back = nullptr;
    EXPECT_NE(context(), nullptr);
    if (context() && context()->device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &back) == S_OK) {
      back->GetDesc(&desc);
      // GetBackBuffer hands out a reference, and it is released here so the caller never holds the
      // back buffer.
      back->Release();
    }
    return desc;
  }
};

TEST_F(LifecycleTest, CreateTwiceMakesOneDeviceAndDisposeTwiceIsHarmless) {
  dispose();  // without a context: nothing happens
  // create returns 1 both when it makes the context and when one already exists; the counters
  // below show that the second call made nothing.
  EXPECT_EQ(create(), 1);
  EXPECT_EQ(create(), 1);
  EXPECT_EQ(d3d9::callCounts().devicesMade, 1u);
  EXPECT_EQ(d3d9::callCounts().direct3DCreate, 1u);
  dispose();
  EXPECT_EQ(d3d9::liveObjectCount(), 0u);
  dispose();
}

TEST_F(LifecycleTest, WithoutAForegroundWindowEveryExportFailsAndALaterCallRetries) {
  platform::setForegroundWindowAvailable(false);
  const float corners[8] = {0, 0, 1, 0, 0, 1, 1, 1};
  EXPECT_EQ(create(), 0);
  // drawPaint reports failure as an HRESULT, while the other exports report it as 0.
  EXPECT_EQ(drawPaint(0x1000, 4, 4), static_cast<int32_t>(E_FAIL));
  EXPECT_EQ(makePolygon(1, corners), 0u);
  EXPECT_EQ(loadTexture("t", 0x1000, 4, 4), 0);
  EXPECT_EQ(setupTextures(1, "t", 0, corners), 0);
  EXPECT_EQ(clearTextures(), 0);
  EXPECT_EQ(clearPolygons(), 0);
  EXPECT_EQ(context(), nullptr);
  EXPECT_EQ(d3d9::liveObjectCount(), 0u) << "a failed creation leaves nothing behind";
  // Each of these calls tried a whole creation: 24 CreateDevice calls each.
  EXPECT_EQ(d3d9::callCounts().createDevice, 7u * 24u);

  // Nothing from the failed attempts is kept: once a window is available again, any export retries
  // creation from scratch.
  platform::setForegroundWindowAvailable(true);
  EXPECT_EQ(clearTextures(), 1) << "the next call makes the context";
  EXPECT_NE(context(), nullptr);
}

TEST_F(LifecycleTest, FailedCreationsLeaveNoObjectOnAnyPath) {
  struct Case {
    const char* what;
    AdapterProfile profile;
    uint32_t createFaults;
  };
  const Case cases[] = {
      {"no Direct3D", AdapterProfile::noDirect3D(), 0},
      {"no device of any type", AdapterProfile::noDevice(), 0},
      {"every creation call fails", AdapterProfile::desktop(), 24},
  };
  // Each case starts from a freshly selected profile with faults cleared, so a fault count left by
  // the previous case cannot leak in.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    d3d9::selectAdapterProfile(c.profile);
    d3d9::clearFaults();
    // 24 injected failures match the 24 CreateDevice calls that one creation makes, so every
    // attempt fails.
    if (c.createFaults) d3d9::injectFault(d3d9::FaultPoint::CreateDevice, c.createFaults);
    EXPECT_EQ(create(), 0);
    EXPECT_EQ(context(), nullptr);
    EXPECT_EQ(d3d9::liveObjectCount(), 0u);
  }
  // The desktop profile refuses A4R4G4B4 back buffers itself, so 20 calls
  // reach the injected failure; 19 failures let the very last attempt through.
  d3d9::selectAdapterProfile(AdapterProfile::desktop());
  d3d9::clearFaults();
  d3d9::injectFault(d3d9::FaultPoint::CreateDevice, 19);
  ASSERT_EQ(create(), 1);
  // All 24 calls are logged, failed ones included, so the success came on the last call.
  EXPECT_EQ(d3d9::createDeviceCalls().size(), 24u);
  EXPECT_EQ(renderer::backBufferFormat, D3DFMT_UNKNOWN) << "the sixth format";
  D3DDEVICE_CREATION_PARAMETERS params{};
  context()->device->GetCreationParameters(&params);
  // The final attempt of a creation asks for the reference device.
  EXPECT_EQ(params.DeviceType, D3DDEVTYPE_REF);
}

// renderer::backBufferFormat records the format the device was made with. With A8R8G8B8 refused,
// creation settles on X8R8G8B8, and dispose leaves the value as it is.
TEST_F(LifecycleTest, TheBackBufferFormatOutlivesTheContext) {
  d3d9::selectAdapterProfile(AdapterProfile::refusing({D3DFMT_A8R8G8B8}));
  ASSERT_EQ(create(), 1);
  EXPECT_EQ(renderer::backBufferFormat, D3DFMT_X8R8G8B8);
  dispose();
  EXPECT_EQ(renderer::backBufferFormat, D3DFMT_X8R8G8B8);
}

// Creation reads the window size once. A live device keeps its back-buffer size, and only a device
// made after dispose takes the new size.
TEST_F(LifecycleTest, WindowSizeIsReadWhenADeviceIsMade) {
  setWindowSize(800, 600);
  ASSERT_EQ(create(), 1);
  EXPECT_EQ(backBuffer().Width, 800u);
  EXPECT_EQ(backBuffer().Height, 600u);
  setWindowSize(640, 480);
  EXPECT_EQ(backBuffer().Width, 800u) << "a live device keeps its size";
  dispose();
  ASSERT_EQ(create(), 1);
  EXPECT_EQ(backBuffer().Width, 640u);
  EXPECT_EQ(backBuffer().Height, 480u);
  // A size no device accepts makes creation fail, and nothing is left.
  dispose();
  setWindowSize(-5, 480);
  EXPECT_EQ(create(), 0);
}

// A host bitmap below 4 GiB with its handle chain, as a 32-bit host has it.
using nerro::testing::HostBitmap;

// The id counter belongs to the context, so dispose resets it. The next makePolygon makes a new
// context and gets 1 again.
TEST_F(LifecycleTest, PolygonIdsStartAtOneInEveryNewContext) {
  const float corners[6] = {0, 0, 10, 0, 0, 10};
  EXPECT_EQ(makePolygon(0, corners), 1u) << "the first call makes the context";
  EXPECT_EQ(makePolygon(0, corners), 2u);
  dispose();
  const float quad[8] = {0, 0, 1, 0, 0, 1, 1, 1};
  EXPECT_EQ(makePolygon(1, quad), 1u);
  const float coords[6] = {0, 0, 1, 0, 0, 1};
  // A texture name that was never loaded into this context makes setupTextures return 0.
  EXPECT_EQ(setupTextures(1, "anything", 0, coords), 0) << "a new context has no textures";
}

TEST_F(LifecycleTest, TexturesPolygonsFramesAndLossLeaveNothingAfterDispose) {
  HostBitmap bitmap(32, 16);
  ASSERT_TRUE(bitmap.ok());
  // Set before loadTexture, the first export and so the one that makes the context, so that the
  // back buffer is made 32 by 16 like the bitmap.
  setWindowSize(32, 16);
  for (int i = 0; i < 32 * 16; ++i) bitmap.pixels()[i] = 0xFF336699u;
  ASSERT_EQ(loadTexture("blue", bitmap.handle(), 32, 16), 1);
  // Corners far outside the frame, so the quad covers every pixel of the 32 by 16 frame.
  const float corners[8] = {-1000, 1000, 1000, 1000, -1000, -1000, 1000, -1000};
  const float coords[8] = {0, 0, 1, 0, 0, 1, 1, 1};
  const uint32_t id = makePolygon(1, corners);
  ASSERT_EQ(id, 1u);
  ASSERT_EQ(setupTextures(id, "blue", 0, coords), 1);
  ASSERT_EQ(drawPaint(bitmap.handle(), 32, 16), 0);
  // Index 8 * 32 + 16 = 272 is row 8, column 16, the middle of the frame.
  EXPECT_EQ(bitmap.pixels()[8 * 32 + 16], 0xFF336699u) << "the quad covers the frame with its texture";

  // A lost device: the frame fails and leaves the buffer; the next one resets
  // the device, rebuilds the texture and draws again.
  bitmap.pixels()[0] = 0x12345678u;
  d3d9::loseDevice(1);
  EXPECT_EQ(drawPaint(bitmap.handle(), 32, 16), static_cast<int32_t>(E_FAIL));
  // The sentinel survives, so a failed frame writes nothing to the host bitmap.
  EXPECT_EQ(bitmap.pixels()[0], 0x12345678u);
  ASSERT_EQ(drawPaint(bitmap.handle(), 32, 16), 0);
  EXPECT_EQ(bitmap.pixels()[8 * 32 + 16], 0xFF336699u);
  // TearDown disposes and expects no adapter object left.
}

TEST_F(LifecycleTest, ClearTexturesEmptiesTheListOfALiveContext) {
  ASSERT_EQ(create(), 1);
  // Pushes an empty entry straight into the context, so clearTextures has something to remove
  // without loading a texture.
  context()->textureEntries.push_back(std::make_unique<renderer::TextureList>());
  EXPECT_EQ(clearTextures(), 1);
  EXPECT_TRUE(context()->textureEntries.empty());
}

}  // namespace
}  // namespace nerro::api
