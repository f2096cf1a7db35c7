// libFuzzer target: image bytes through loadTextureImage and the texture
// builder onto a device, then a frame. The first bytes of the input choose
// the adapter profile, the window size, device faults and a device loss; the
// rest is the image file. After dispose no adapter object may be left.
//
// Input: [profile] [fault point] [fault count] [fault skip] [flags] [image...]
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "d3d9/software_adapter.h"
#include "image/image.h"
#include "nerroPolygon.h"
#include "platform/platform.h"

namespace {

using nerro::d3d9::AdapterProfile;
using nerro::d3d9::FaultPoint;

AdapterProfile profileFor(uint8_t selector) {
  switch (selector % 12) {
    case 0: return AdapterProfile::desktop();
    case 1: return AdapterProfile::pow2();
    case 2: return AdapterProfile::nonPow2Conditional();
    case 3: return AdapterProfile::squareOnly();
    case 4: return AdapterProfile::smallMaxima(64, 32, 8);
    case 5: return AdapterProfile::aspectLimit(2);
    case 6: return AdapterProfile::refusing({D3DFMT_A8R8G8B8, D3DFMT_DXT1, D3DFMT_DXT5, D3DFMT_X8R8G8B8});
    case 7: return AdapterProfile::refusing({D3DFMT_A16B16G16R16F, D3DFMT_A32B32G32R32F, D3DFMT_R5G6B5, D3DFMT_L8});
    case 8: return AdapterProfile::noHal();
    case 9: return AdapterProfile::noDevice();
    case 10: {
      AdapterProfile p = AdapterProfile::desktop();
      p.pitchAlignment = 256;  // rows far wider than their pixels
      p.textureCaps &= ~static_cast<uint32_t>(D3DPTEXTURECAPS_MIPMAP);
      return p;
    }
    default: {
      AdapterProfile p = AdapterProfile::smallMaxima(16, 16, 4);
      p.textureCaps |= D3DPTEXTURECAPS_POW2 | D3DPTEXTURECAPS_SQUAREONLY;
      return p;
    }
  }
}

void check(bool condition, const char* what) {
  if (condition) return;
  std::fprintf(stderr, "fuzz_texture_frame: %s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 5 || size - 5 > 0xFFFFFFFFu) return 0;
  const uint8_t profile = data[0], point = data[1], count = data[2], skip = data[3], flags = data[4];
  const uint8_t* image = data + 5;
  const uint32_t imageSize = static_cast<uint32_t>(size - 5);

  // Images of more than 2^20 pixels are left to the image fuzzers: the
  // builder legitimately spends seconds on them (a few hundred bytes of RLE
  // can declare millions of pixels, which every level is filtered from) and
  // its float rows can reach gigabytes, which the sanitizer's allocator
  // refuses by aborting instead of failing. This target is about the device.
  {
    nerro::image::DecodedImage header;
    nerro::image::ImageInfo info{};
    if (header.load(image, imageSize, &info, false) == S_OK &&
        uint64_t{info.width} * info.height * (info.depth == 0 ? 1 : info.depth) > (uint64_t{1} << 20))
      return 0;
  }

  nerro::d3d9::resetAdapter();
  nerro::platform::setForegroundWindowAvailable(true);
  nerro::d3d9::selectAdapterProfile(profileFor(profile));
  const int32_t width = 8 + (flags & 0x0F) * 4, height = 8 + ((flags >> 4) & 0x07) * 4;
  setWindowSize(width, height);
  // Faults (a point past the last means none) count from the first call.
  if (point < static_cast<uint8_t>(FaultPoint::Count))
    nerro::d3d9::injectFault(static_cast<FaultPoint>(point), count & 0x0F, skip);

  const float corners[8] = {-1, -1, 1, -1, -1, 1, 1, 1};
  const float uv[8] = {0, 0, 1, 0, 0, 1, 1, 1};
  std::vector<uint32_t> frame(static_cast<size_t>(width) * height);
  if (create() == 1) {
    const int32_t loaded = loadTextureImage("image", image, imageSize);
    const uint32_t id = makePolygon(1, corners);
    if (id != 0) {
      const int32_t assigned = setupTextures(id, "image", 0, uv);
      check(assigned == loaded, "setupTextures disagrees with loadTextureImage");
      setupTextures(id, "image", count >> 7, uv);
    }
    (void)drawPaintPixels(frame.data(), width, height);
    if (flags & 0x80) {
      // A lost device: the next frames reset it and build the texture again.
      nerro::d3d9::loseDevice(1 + (count >> 4 & 0x03));
      for (int i = 0; i < 3; ++i) (void)drawPaintPixels(frame.data(), width, height);
    }
    clearTextures();
    clearPolygons();
  }
  dispose();
  check(nerro::d3d9::liveObjectCount() == 0, "adapter objects left after dispose");
  nerro::d3d9::resetAdapter();
  return 0;
}
