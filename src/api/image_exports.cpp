// The version and image-decoding exports. They use no context: each call
// decodes the caller's bytes into records of its own and converts one level
// through the pixel codecs, so any number may run at once on any threads.
#include <cstring>
#include <mutex>
#include <new>
#include <string>

#include "api/guarded.h"
#include "image/image.h"
#include "math/math.h"
#include "nerroPolygon.h"
#include "texture/surface_loading.h"

namespace {

using nerro::image::DecodedImage;
using nerro::image::ImageInfo;

thread_local std::string tLastError;

// Records why the call failed (or clears the record) and passes hr on.
int32_t finish(HRESULT hr, const char* reason) {
  tLastError = hr == S_OK ? "" : reason;
  return static_cast<int32_t>(hr);
}

int32_t finish(HRESULT hr, const std::string& reason) { return finish(hr, reason.c_str()); }

// The math routines are chosen on first use; choosing them here, once, keeps
// threads that decode at the same time from racing to fill the table.
void prepareMath() {
  static std::once_flag once;
  std::call_once(once, [] { nerro::math::selectMathRoutines(1); });
}

struct Layout {
  D3DFORMAT format;
  uint32_t bytesPerPixel;
};

bool layoutOf(uint32_t layout, Layout& out) {
  switch (layout) {
    case NERRO_PIXELS_RGBA8:
      out = {D3DFMT_A8B8G8R8, 4};  // bytes R, G, B, A
      return true;
    case NERRO_PIXELS_BGRA8:
      out = {D3DFMT_A8R8G8B8, 4};  // bytes B, G, R, A
      return true;
    case NERRO_PIXELS_RGBA32F: out = {D3DFMT_A32B32G32R32F, 16}; return true;
    default: return false;
  }
}

// Loads `data`, refusing what the loader's 32-bit size cannot take.
HRESULT loadImage(DecodedImage& image, const void* data, size_t size, ImageInfo* info, bool wantPixels,
                  const char*& reason) {
  if (data == nullptr || size == 0) {
    reason = "no image data";
    return D3DERR_INVALIDCALL;
  }
  if (size > 0xFFFFFFFFu) {
    reason = "image data of 4 GiB or more";
    return D3DERR_INVALIDCALL;
  }
  const HRESULT hr = image.load(data, static_cast<uint32_t>(size), info, wantPixels);
  if (SUCCEEDED(hr)) return hr;
  // The decoder that recognised the container says why it refused the data
  // ("PNG: CRC error in IDAT"); the loader's own words only when none did.
  const char* decoder = nerro::image::lastFailureReason();
  const bool recognised =
      decoder[0] != '\0' && std::strcmp(decoder, "not a recognised image") != 0 && std::strcmp(decoder, "no data") != 0;
  if (recognised) reason = decoder;
  else if (hr == ERR_INVALIDDATA)
    reason = "not an image any decoder accepts (BMP, DIB, TGA, DDS, PPM, PFM, HDR, JPEG, PNG)";
  else if (hr == E_OUTOFMEMORY) reason = "out of memory while decoding";
  else reason = "the image could not be decoded";
  return hr;
}

uint32_t countFaces(const DecodedImage& top) {
  uint32_t faces = 0;
  for (const DecodedImage* face = &top; face != nullptr; face = face->nextFace.get()) ++faces;
  return faces;
}

int32_t imageInfo(const void* data, size_t size, NerroImageInfo* out) {
  if (out == nullptr) return finish(D3DERR_INVALIDCALL, "no place for the summary");
  DecodedImage image;
  ImageInfo info{};
  const char* reason = "";
  const HRESULT hr = loadImage(image, data, size, &info, false, reason);
  if (FAILED(hr)) return finish(hr, reason);
  NerroImageInfo summary{};
  summary.width = info.width;
  summary.height = info.height;
  summary.depth = info.depth;
  summary.mipLevels = info.mipLevels;
  summary.format = static_cast<uint32_t>(info.format);
  summary.resourceType = static_cast<uint32_t>(info.resourceType);
  summary.container = static_cast<uint32_t>(info.fileFormat);
  summary.faces = countFaces(image);
  *out = summary;
  return finish(S_OK, "");
}

int32_t decodeImage(const void* data, size_t size, uint32_t level, uint32_t face, uint32_t slice, uint32_t layout,
                    void* pixels, size_t rowPitch, size_t bufferSize) {
  Layout target{};
  if (!layoutOf(layout, target)) return finish(D3DERR_INVALIDCALL, "unknown pixel layout " + std::to_string(layout));
  if (pixels == nullptr) return finish(D3DERR_INVALIDCALL, "no pixel buffer");
  prepareMath();

  DecodedImage image;
  ImageInfo info{};
  const char* reason = "";
  HRESULT hr = loadImage(image, data, size, &info, true, reason);
  if (FAILED(hr)) return finish(hr, reason);

  const DecodedImage* surface = &image;
  for (uint32_t f = 0; f < face && surface != nullptr; ++f) surface = surface->nextFace.get();
  if (surface == nullptr)
    return finish(D3DERR_INVALIDCALL,
                  "face " + std::to_string(face) + " asked of an image with " + std::to_string(countFaces(image)));
  for (uint32_t l = 0; l < level && surface != nullptr; ++l) surface = surface->nextLevel.get();
  if (surface == nullptr)
    return finish(D3DERR_INVALIDCALL,
                  "mip level " + std::to_string(level) + " asked of an image with " + std::to_string(info.mipLevels));
  if (slice >= surface->depth)
    return finish(D3DERR_INVALIDCALL,
                  "slice " + std::to_string(slice) + " asked of a level with " + std::to_string(surface->depth));

  const uint32_t width = surface->width, height = surface->height;
  const size_t rowBytes = static_cast<size_t>(width) * target.bytesPerPixel;
  if (rowPitch < rowBytes)
    return finish(D3DERR_INVALIDCALL, "row pitch " + std::to_string(rowPitch) + " below the " +
                                          std::to_string(rowBytes) + " bytes of a row");
  // (height - 1) * rowPitch + rowBytes, without overflow.
  if (height > 1 && rowPitch > (SIZE_MAX - rowBytes) / (height - 1))
    return finish(D3DERR_INVALIDCALL, "row pitch too large for the address space");
  const size_t needed = static_cast<size_t>(height - 1) * rowPitch + rowBytes;
  if (bufferSize < needed)
    return finish(D3DERR_INVALIDCALL,
                  "buffer of " + std::to_string(bufferSize) + " bytes, the level needs " + std::to_string(needed));
  if (rowPitch > 0xFFFFFFFFu) return finish(D3DERR_INVALIDCALL, "row pitch of 4 GiB or more");

  nerro::pixel::PixelRegion source;
  source.pixels = const_cast<uint8_t*>(surface->pixels);
  source.format = surface->format;
  source.rowPitch = surface->rowPitch;
  source.slicePitch = surface->slicePitch;
  source.bounds = surface->region;
  source.box = surface->region;
  source.box.Front = surface->region.Front + slice;
  source.box.Back = source.box.Front + 1;
  source.palette = surface->palette;

  // Written straight into the caller's rows: between boxes of one size the
  // blit either refuses before it writes (no codec for a format, no memory
  // for its working row) or writes every row, so a failure leaves the
  // caller's buffer as it was.
  nerro::pixel::PixelRegion destination;
  destination.pixels = pixels;
  destination.format = target.format;
  destination.rowPitch = static_cast<uint32_t>(rowPitch);
  destination.bounds = D3DBOX{0, 0, width, height, 0, 1};
  destination.box = destination.bounds;

  hr = nerro::texture::BlitRegion(destination, source, nerro::texture::FilterNone);
  if (FAILED(hr))
    return finish(hr, hr == E_OUTOFMEMORY ? "out of memory while converting the pixels"
                                          : "no pixel codec converts the stored format");
  return finish(S_OK, "");
}

}  // namespace

extern "C" {

NERRO_EXPORT uint32_t nerroVersion(void) { return NERRO_POLYGON_VERSION_NUMBER; }

NERRO_EXPORT int32_t nerroImageInfo(const void* data, size_t size, NerroImageInfo* info) {
  return nerro::api::guarded(static_cast<int32_t>(E_FAIL), [&] { return imageInfo(data, size, info); });
}

NERRO_EXPORT int32_t nerroDecodeImage(const void* data, size_t size, uint32_t level, uint32_t face, uint32_t slice,
                                      uint32_t layout, void* pixels, size_t rowPitch, size_t bufferSize) {
  return nerro::api::guarded(static_cast<int32_t>(E_FAIL), [&] {
    return decodeImage(data, size, level, face, slice, layout, pixels, rowPitch, bufferSize);
  });
}

NERRO_EXPORT const char* nerroLastImageError(void) { return tLastError.c_str(); }

}  // extern "C"
