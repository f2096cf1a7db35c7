/*
 * Moves pixels between Direct3D surfaces, volumes and caller memory, with format conversion and
 * filtering. SurfaceLock and VolumeLock lock a resource, widened to what its format can lock, and
 * describe the bits as a PixelRegion whose box counts from the lock's corner. SurfaceLock falls
 * back to a system or scratch memory copy when a direct lock fails, and writes that copy back in
 * unlock. BlitRegion applies the filter bits to two regions and then either writes in bands on
 * several threads or links a pair of codecs and runs the blit strategies. The Fill functions lock,
 * blit and unlock, and between surfaces of equal size they try a device copy first.
 */
#include "texture/surface_loading.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "d3d9/com_ptr.h"
#include "d3d9/software_adapter.h"
#include "math/math.h"
#include "pixel/format_table.h"
#include "texture/banded_blit.h"
#include "texture/blit_strategies.h"

namespace nerro::texture {

using pixel::PixelRegion;

namespace {

// Silences the Direct3D debug output around calls that may fail in normal
// use (probing, locks and copies that have a fallback).
class DebugMute {
 public:
  // The mute is scoped: it covers exactly the enclosing block, and with copying deleted each
  // construction clears it once.
  DebugMute() { math::setDebugMute(1); }
  ~DebugMute() { math::setDebugMute(0); }
  DebugMute(const DebugMute&) = delete;
  DebugMute& operator=(const DebugMute&) = delete;
};

// These formats store two horizontal pixels in one shared word, so a lock must start on an even
// column.
bool isPixelPair(D3DFORMAT f) {
  return f == D3DFMT_YUY2 || f == D3DFMT_UYVY || f == D3DFMT_R8G8_B8G8 || f == D3DFMT_G8R8_G8B8;
}

uint32_t roundDown(uint32_t v, uint32_t m) { return v / m * m; }
// roundDown(5, 4) is 4 and roundUp(5, 4) is 8.
uint32_t roundUp(uint32_t v, uint32_t m) { return (v + m - 1) / m * m; }

// Widens the horizontal extent (and for blocks the vertical one) to what the
// format can lock: 4 x 4 blocks or two-pixel pairs, capped at the surface.
void widenForFormat(D3DFORMAT format, uint32_t width, uint32_t height, uint32_t& left, uint32_t& top, uint32_t& right,
                    uint32_t& bottom) {
  // On a 10-wide DXT surface, columns 5 to 7 widen to 4 to 8; on a 6-wide surface the right edge 8
  // is capped at 6, the last partial block.
  if (pixel::IsDxtFormat(format)) {
    left = roundDown(left, 4);
    top = roundDown(top, 4);
    right = std::min(roundUp(right, 4), width);
    bottom = std::min(roundUp(bottom, 4), height);
  } else if (isPixelPair(format)) {
    left = roundDown(left, 2);
    right = std::min(roundUp(right, 2), width);
  }
}

// The rectangle must be nonnegative; it becomes a single-slice box with depth 0 to 1.
D3DBOX boxFromRect(const RECT& r) {
  return {static_cast<uint32_t>(r.left),
          static_cast<uint32_t>(r.top),
          static_cast<uint32_t>(r.right),
          static_cast<uint32_t>(r.bottom),
          0,
          1};
}

// The threads the device of a resource lets one call use (1 when it has
// none to tell); only a written region uses them.
template <class Resource>
uint32_t workerThreadsOf(Resource* resource, uint32_t flags) {
  // A read-only lock never encodes, so it asks for no threads; a device that cannot be reached
  // also gives 1.
  if (flags & LockReadOnly) return 1;
  d3d9::ComPtr<IDirect3DDevice9> device;
  if (FAILED(resource->GetDevice(device.put()))) return 1;
  return d3d9::workerThreads(device.get());
}

// The same pointer matches, both null included, and a single null does not; otherwise both must
// hold 256 entries, which are compared byte for byte.
bool palettesMatch(const PALETTEENTRY* a, const PALETTEENTRY* b) {
  if (a == b) return true;
  return a && b && std::memcmp(a, b, 256 * sizeof(PALETTEENTRY)) == 0;
}

}  // namespace

// ---- BlitRegion -----------------------------------------------------------

namespace {

// Below this many texels a box is written on the calling thread alone:
// starting a thread would cost about what it saves.
constexpr uint64_t kBandMinTexels = 128 * 128;

}  // namespace

HRESULT BlitRegion(PixelRegion& destination, PixelRegion& source, FilterOptions filter) {
  // The filter's bits override the dither and gamma settings that a lock put on the regions.
  if (!isValidFilter(filter)) return D3DERR_INVALIDCALL;
  source.gamma = filter & FilterSrgbIn;
  destination.gamma = filter & FilterSrgbOut;
  destination.orderedDither = filter & FilterDither;
  destination.diffuseErrors = filter & FilterDiffusionDither;
  // A program that gave the device more threads has large boxes written in
  // bands on all of them.
  const uint32_t threads = destination.encodeThreads;
  const D3DBOX& b = destination.box;
  // The area is taken in 64 bits so that large boxes cannot wrap; 128 x 128 is the smallest box
  // that may go to bands.
  if (uint64_t{b.Right - b.Left} * (b.Bottom - b.Top) >= kBandMinTexels &&
      BandedBlitApplies(destination, source, filter, threads))
    return BlitInBands(destination, source, filter, threads, BandRows(b.Bottom - b.Top, threads));
  // A codec that cannot be made for a format fails the call with E_FAIL; the destination codec
  // links to the source before the strategies run.
  std::unique_ptr<pixel::PixelCodec> dest = pixel::CreatePixelCodec(destination);
  if (!dest) return E_FAIL;
  std::unique_ptr<pixel::PixelCodec> src = pixel::CreatePixelCodec(source);
  if (!src) return E_FAIL;
  const HRESULT linked = dest->LinkToSource(*src);
  if (FAILED(linked)) return linked;
  return RunBlitStrategies(*src, *dest, filter);
}

// ---- CopySurfaceBits --------------------------------------------------------

HRESULT CopySurfaceBits(IDirect3DSurface9* source, IDirect3DSurface9* destination) {
  // Both surfaces are taken to share the source's format and height; each row copies the smaller
  // pitch, and memmove lets source and destination be the same memory.
  if (!source || !destination) return D3DERR_INVALIDCALL;
  D3DSURFACE_DESC desc;
  HRESULT hr = source->GetDesc(&desc);
  if (FAILED(hr)) return hr;
  D3DLOCKED_RECT from, to;
  hr = source->LockRect(&from, nullptr, 0);
  if (FAILED(hr)) return hr;
  hr = destination->LockRect(&to, nullptr, 0);
  if (FAILED(hr)) {
    // The source lock is released when the destination refuses, so a failed call holds no lock.
    source->UnlockRect();
    return hr;
  }
  // DXT rows are rows of 4-pixel blocks, so height 6 gives 2.
  const uint32_t rows = pixel::IsDxtFormat(desc.Format) ? (desc.Height + 3) / 4 : desc.Height;
  const size_t bytes = static_cast<size_t>(std::min(from.Pitch, to.Pitch));
  const uint8_t* s = static_cast<const uint8_t*>(from.pBits);
  uint8_t* d = static_cast<uint8_t*>(to.pBits);
  for (uint32_t y = 0; y < rows; ++y) {
    std::memmove(d, s, bytes);
    s += from.Pitch;
    d += to.Pitch;
  }
  destination->UnlockRect();
  source->UnlockRect();
  return S_OK;
}

// ---- SurfaceLock ----------------------------------------------------------------

void SurfaceLock::releaseCopy() {
  // The level before its texture, both before the device.
  copySurface_.reset();
  copyTexture_.reset();
  device_.reset();
}

HRESULT SurfaceLock::lock(PixelRegion& out, IDirect3DSurface9* surface, const PALETTEENTRY* palette, const RECT* rect,
                          D3DCOLOR colorKey, uint32_t flags) {
  // Releases whatever this object held before, so one lock object can be reused.
  unlock();
  if (!surface) return D3DERR_INVALIDCALL;
  D3DSURFACE_DESC desc;
  HRESULT hr = surface->GetDesc(&desc);
  if (FAILED(hr)) return hr;
  const uint32_t w = desc.Width, h = desc.Height;

  RECT r = {0, 0, static_cast<int32_t>(w), static_cast<int32_t>(h)};
  bool partial = false;
  if (rect) {
    // Bounds are checked before anything is locked; a rectangle equal to the whole surface counts
    // as not partial.
    if (rect->left < 0 || rect->top < 0 || static_cast<uint32_t>(rect->right) > w ||
        static_cast<uint32_t>(rect->bottom) > h || rect->left > rect->right || rect->top > rect->bottom)
      return D3DERR_INVALIDCALL;
    r = *rect;
    partial = r.left != 0 || r.top != 0 || static_cast<uint32_t>(r.right) != w || static_cast<uint32_t>(r.bottom) != h;
  }
  // A write that covers the whole surface need not read the old contents, which spares the copy
  // below and allows discard.
  const bool wholeWrite = !(flags & LockReadOnly) && !partial;

  IDirect3DSurface9* target = surface;
  if (flags & LockViaCopy) {
    // Block formats need a copy whose top level is whole blocks: the level
    // standing in for the surface is level s of a texture 2^s times larger.
    uint32_t shift = 0;
    // Finds the smallest s that makes both sides multiples of 4. Width 6 and height 5 OR to 7,
    // which needs s = 2, so the texture is 24 x 20 with 3 levels and level 2 is 6 x 5.
    if (pixel::IsDxtFormat(desc.Format) && ((w | h) & 3u) != 0)
      for (shift = 1; (((w | h) << shift) & 3u) != 0; ++shift) {
      }
    hr = surface->GetDevice(device_.put());
    if (FAILED(hr)) return hr;
    // Scratch surfaces keep a scratch copy; every other pool copies into system memory.
    hr = device_->CreateTexture(w << shift, h << shift, shift + 1, 0, desc.Format,
                                desc.Pool == D3DPOOL_SCRATCH ? D3DPOOL_SCRATCH : D3DPOOL_SYSTEMMEM, copyTexture_.put(),
                                nullptr);
    if (SUCCEEDED(hr)) hr = copyTexture_->GetSurfaceLevel(shift, copySurface_.put());
    if (FAILED(hr)) {
      releaseCopy();
      return hr;
    }
    if (!wholeWrite) {
      DebugMute mute;
      hr = CopySurfaceBits(surface, copySurface_.get());
      // When the bits cannot be copied directly and the copy is unscaled, the surface is first
      // stretched into a lockable render target of the same size and copied from there; block
      // copies with s above 0 have no such route.
      if (FAILED(hr) && shift == 0) {
        d3d9::ComPtr<IDirect3DSurface9> renderTarget;
        hr = device_->CreateRenderTarget(w, h, desc.Format, D3DMULTISAMPLE_NONE, 0, TRUE, renderTarget.put(), nullptr);
        if (SUCCEEDED(hr)) hr = device_->StretchRect(surface, nullptr, renderTarget.get(), nullptr, D3DTEXF_NONE);
        if (SUCCEEDED(hr)) hr = CopySurfaceBits(renderTarget.get(), copySurface_.get());
      }
      if (FAILED(hr)) {
        releaseCopy();
        return hr;
      }
    }
    target = copySurface_.get();
  }

  uint32_t lockFlags = D3DLOCK_NOSYSLOCK;
  if (flags & LockReadOnly) lockFlags |= D3DLOCK_READONLY;
  if (wholeWrite && !(flags & LockViaCopy) && (desc.Usage & D3DUSAGE_DYNAMIC)) {
    // A whole write to a single-level dynamic texture need not keep the
    // old contents.
    DebugMute mute;
    d3d9::ComPtr<IDirect3DTexture9> container;
    if (SUCCEEDED(surface->GetContainer(IID_IDirect3DTexture9, reinterpret_cast<void**>(container.put()))) &&
        container && container->GetLevelCount() == 1)
      lockFlags |= D3DLOCK_DISCARD;
  }

  RECT lockRect = {0, 0, static_cast<int32_t>(w), static_cast<int32_t>(h)};
  if (partial) {
    uint32_t left = r.left, top = r.top, right = r.right, bottom = r.bottom;
    widenForFormat(desc.Format, w, h, left, top, right, bottom);
    lockRect = {static_cast<int32_t>(left), static_cast<int32_t>(top), static_cast<int32_t>(right),
                static_cast<int32_t>(bottom)};
    // A rectangle that widens to the whole surface is locked whole, with a null rectangle.
    if (left == 0 && top == 0 && right == w && bottom == h) partial = false;
  }
  if (!partial) lockRect = {0, 0, static_cast<int32_t>(w), static_cast<int32_t>(h)};

  D3DLOCKED_RECT locked;
  if (target == surface) {
    {
      DebugMute mute;
      hr = surface->LockRect(&locked, partial ? &lockRect : nullptr, lockFlags);
    }
    // A refused direct lock retries through a copy; that call locks the copy instead, so it never
    // recurses again.
    if (FAILED(hr)) return lock(out, surface, palette, rect, colorKey, flags | LockViaCopy);
  } else {
    hr = target->LockRect(&locked, partial ? &lockRect : nullptr, lockFlags);
    if (FAILED(hr)) {
      releaseCopy();
      return hr;
    }
  }

  // Box coordinates become relative to the locked bits: a DXT request from column 5, locked from
  // column 4, starts at column 1.
  if (partial) {
    r.left -= lockRect.left;
    r.right -= lockRect.left;
    r.top -= lockRect.top;
    r.bottom -= lockRect.top;
  }
  out.pixels = locked.pBits;
  out.format = desc.Format;
  out.rowPitch = static_cast<uint32_t>(locked.Pitch);
  out.slicePitch = 0;
  // The surface's extent as seen from the locked bits: a partial lock
  // starts at the lock rectangle, so the right and bottom edges are counted
  // from there, and the codecs never reach past the surface's last pixel.
  out.bounds = {0, 0, w - static_cast<uint32_t>(lockRect.left), h - static_cast<uint32_t>(lockRect.top), 0, 1};
  out.box = boxFromRect(r);
  // These are defaults for a plain lock; BlitRegion replaces them from the filter.
  out.orderedDither = 1;
  out.diffuseErrors = 0;
  out.gamma = 0;
  out.colorKey = colorKey;
  out.palette = palette;
  // Threads come from the surface itself, not from the copy.
  out.encodeThreads = workerThreadsOf(surface, flags);

  flags_ = flags;
  lockFlags_ = lockFlags;
  // Holds a reference until unlock, which needs the surface for the write-back.
  surface_ = d3d9::ComPtr<IDirect3DSurface9>::retain(surface);
  return S_OK;
}

HRESULT SurfaceLock::unlock() {
  // The copy is unlocked before it is read back into the surface.
  if (copySurface_) copySurface_->UnlockRect();
  else if (surface_) surface_->UnlockRect();
  // Only a writable copy is written back: UpdateSurface first, then a plain row copy when that
  // fails; the results are dropped, and unlock always returns S_OK.
  if (copySurface_ && surface_ && !(flags_ & LockReadOnly)) {
    DebugMute mute;
    if (FAILED(device_->UpdateSurface(copySurface_.get(), nullptr, surface_.get(), nullptr)))
      CopySurfaceBits(copySurface_.get(), surface_.get());
  }
  releaseCopy();
  surface_.reset();
  flags_ = 0;
  lockFlags_ = 0;
  return S_OK;
}

// ---- VolumeLock ------------------------------------------------------------------

HRESULT VolumeLock::lock(PixelRegion& out, IDirect3DVolume9* volume, const PALETTEENTRY* palette, const D3DBOX* box,
                         D3DCOLOR colorKey, uint32_t flags) {
  unlock();
  if (!volume) return D3DERR_INVALIDCALL;
  D3DVOLUME_DESC desc;
  HRESULT hr = volume->GetDesc(&desc);
  if (FAILED(hr)) return hr;
  const uint32_t w = desc.Width, h = desc.Height, d = desc.Depth;
  D3DBOX b = {0, 0, w, h, 0, d};
  bool partial = false;
  if (box) {
    // Coordinates are unsigned, so only the order of each pair and the volume's extent need
    // checking.
    if (box->Right > w || box->Left > box->Right || box->Bottom > h || box->Top > box->Bottom || box->Back > d ||
        box->Front > box->Back)
      return D3DERR_INVALIDCALL;
    b = *box;
    partial = b.Left != 0 || b.Top != 0 || b.Right != w || b.Bottom != h || b.Front != 0 || b.Back != d;
  }
  // A default-pool volume that is not dynamic is refused outright; volumes have no copy route.
  if (desc.Pool == D3DPOOL_DEFAULT && !(desc.Usage & D3DUSAGE_DYNAMIC)) return D3DERR_INVALIDCALL;

  uint32_t lockFlags = D3DLOCK_NOSYSLOCK;
  if (flags & LockReadOnly) lockFlags |= D3DLOCK_READONLY;
  // Discard follows the surface rule: a whole, writable lock of a dynamic single-level volume
  // texture.
  if (!(flags & LockReadOnly) && !partial && (desc.Usage & D3DUSAGE_DYNAMIC)) {
    DebugMute mute;
    d3d9::ComPtr<IDirect3DVolumeTexture9> container;
    if (SUCCEEDED(volume->GetContainer(IID_IDirect3DVolumeTexture9, reinterpret_cast<void**>(container.put()))) &&
        container && container->GetLevelCount() == 1)
      lockFlags |= D3DLOCK_DISCARD;
  }

  D3DBOX lockBox = b;
  if (partial) {
    // Only columns and rows widen; the depth range stays as asked.
    widenForFormat(desc.Format, w, h, lockBox.Left, lockBox.Top, lockBox.Right, lockBox.Bottom);
    if (lockBox.Left == 0 && lockBox.Top == 0 && lockBox.Right == w && lockBox.Bottom == h && lockBox.Front == 0 &&
        lockBox.Back == d)
      partial = false;
  }
  if (!partial) lockBox = {0, 0, w, h, 0, d};
  D3DLOCKED_BOX locked;
  hr = volume->LockBox(&locked, partial ? &lockBox : nullptr, lockFlags);
  if (FAILED(hr)) return hr;
  if (partial) {
    b.Left -= lockBox.Left;
    b.Right -= lockBox.Left;
    b.Top -= lockBox.Top;
    b.Bottom -= lockBox.Top;
    b.Front -= lockBox.Front;
    b.Back -= lockBox.Front;
  }
  out.pixels = locked.pBits;
  out.format = desc.Format;
  out.rowPitch = static_cast<uint32_t>(locked.RowPitch);
  out.slicePitch = static_cast<uint32_t>(locked.SlicePitch);
  // The extent is measured from the locked corner in all three dimensions, as for surfaces.
  out.bounds = {0, 0, w - lockBox.Left, h - lockBox.Top, 0, d - lockBox.Front};
  out.box = b;
  out.orderedDither = 1;
  out.diffuseErrors = 0;
  out.gamma = 0;
  out.colorKey = colorKey;
  out.palette = palette;
  out.encodeThreads = workerThreadsOf(volume, flags);
  volume_ = d3d9::ComPtr<IDirect3DVolume9>::retain(volume);
  return S_OK;
}

HRESULT VolumeLock::unlock() {
  // Unlocks only what a successful lock retained, so a second call does nothing.
  if (volume_) {
    volume_->UnlockBox();
    volume_.reset();
  }
  return S_OK;
}

// ---- Fill operations -------------------------------------------------------------

namespace {

// A source rectangle in memory must not reach before the pointer it counts
// from, nor be inverted.
bool validSourceRect(const RECT& r) { return r.left >= 0 && r.top >= 0 && r.left <= r.right && r.top <= r.bottom; }

// The fields are unsigned, so only the order of each pair is checked.
bool validSourceBox(const D3DBOX& b) { return b.Left <= b.Right && b.Top <= b.Bottom && b.Front <= b.Back; }

// The caller's pixels in memory as a source region covering `box`.
PixelRegion memorySource(const void* pixels, D3DFORMAT format, uint32_t rowPitch, uint32_t slicePitch,
                         const D3DBOX& box, const PALETTEENTRY* palette, D3DCOLOR colorKey) {
  PixelRegion source;
  source.pixels = const_cast<void*>(pixels);  // only read
  source.format = format;
  source.rowPitch = rowPitch;
  source.slicePitch = slicePitch;
  // The box also bounds the codec, so nothing outside it is read; its coordinates count from
  // pixels with the given pitches.
  source.bounds = source.box = box;
  source.colorKey = colorKey;
  source.palette = palette;
  return source;
}

}  // namespace

HRESULT FillSurfaceFromPixels(IDirect3DSurface9* destination, const PALETTEENTRY* destPalette, const RECT* destRect,
                              const void* sourcePixels, D3DFORMAT sourceFormat, uint32_t sourceRowPitch,
                              const PALETTEENTRY* sourcePalette, const RECT* sourceRect, FilterOptions filter,
                              D3DCOLOR colorKey) {
  // A source rectangle is required; the destination rectangle may be null, meaning the whole
  // surface.
  if (!destination || !sourcePixels || !sourceRect) return D3DERR_INVALIDCALL;
  if (!validSourceRect(*sourceRect)) return D3DERR_INVALIDCALL;
  if (filter == FilterDefault) filter = kFillFilterDefault;
  SurfaceLock lock;
  PixelRegion dest;
  // The destination lock gets no color key and flags 0, which makes it a writable lock.
  HRESULT hr = lock.lock(dest, destination, destPalette, destRect, 0, 0);
  if (FAILED(hr)) return hr;
  PixelRegion source =
      memorySource(sourcePixels, sourceFormat, sourceRowPitch, 0, boxFromRect(*sourceRect), sourcePalette, colorKey);
  hr = BlitRegion(dest, source, filter);
  // The lock is released even when the blit fails, and the blit's result is returned.
  lock.unlock();
  return hr;
}

HRESULT FillVolumeFromPixels(IDirect3DVolume9* destination, const PALETTEENTRY* destPalette, const D3DBOX* destBox,
                             const void* sourcePixels, D3DFORMAT sourceFormat, uint32_t sourceRowPitch,
                             uint32_t sourceSlicePitch, const PALETTEENTRY* sourcePalette, const D3DBOX* sourceBox,
                             FilterOptions filter, D3DCOLOR colorKey) {
  if (!destination || !sourcePixels || !sourceBox) return D3DERR_INVALIDCALL;
  if (!validSourceBox(*sourceBox)) return D3DERR_INVALIDCALL;
  if (filter == FilterDefault) filter = kFillFilterDefault;
  VolumeLock lock;
  PixelRegion dest;
  HRESULT hr = lock.lock(dest, destination, destPalette, destBox, 0, 0);
  if (FAILED(hr)) return hr;
  PixelRegion source =
      memorySource(sourcePixels, sourceFormat, sourceRowPitch, sourceSlicePitch, *sourceBox, sourcePalette, colorKey);
  hr = BlitRegion(dest, source, filter);
  lock.unlock();
  return hr;
}

HRESULT FillSurfaceFromSurface(IDirect3DSurface9* destination, const PALETTEENTRY* destPalette, const RECT* destRect,
                               IDirect3DSurface9* source, const PALETTEENTRY* sourcePalette, const RECT* sourceRect,
                               FilterOptions filter, D3DCOLOR colorKey) {
  if (!destination || !source) return D3DERR_INVALIDCALL;
  D3DSURFACE_DESC destDesc, sourceDesc;
  HRESULT hr = destination->GetDesc(&destDesc);
  if (FAILED(hr)) return hr;
  hr = source->GetDesc(&sourceDesc);
  if (FAILED(hr)) return hr;

  // Equal sizes, no color key, matching palettes and a filter other than box allow a device copy:
  // StretchRect between default-pool surfaces, or UpdateSurface from system memory into the
  // default pool. Any refusal falls through to the locked path.
  if (filterKind(filter) != FilterBox && colorKey == 0 && palettesMatch(destPalette, sourcePalette)) {
    const RECT d =
        destRect ? *destRect : RECT{0, 0, static_cast<int32_t>(destDesc.Width), static_cast<int32_t>(destDesc.Height)};
    const RECT s = sourceRect
                       ? *sourceRect
                       : RECT{0, 0, static_cast<int32_t>(sourceDesc.Width), static_cast<int32_t>(sourceDesc.Height)};
    if (d.right - d.left == s.right - s.left && d.bottom - d.top == s.bottom - s.top) {
      d3d9::ComPtr<IDirect3DDevice9> device;
      if (SUCCEEDED(source->GetDevice(device.put()))) {
        HRESULT copied = E_FAIL;
        {
          DebugMute mute;
          if (destDesc.Pool == D3DPOOL_DEFAULT) {
            if (sourceDesc.Pool == D3DPOOL_DEFAULT) {
              copied = device->StretchRect(source, &s, destination, &d, D3DTEXF_NONE);
            } else if (sourceDesc.Pool == D3DPOOL_SYSTEMMEM) {
              const POINT at = {d.left, d.top};
              copied = device->UpdateSurface(source, &s, destination, &at);
            }
          }
        }
        if (SUCCEEDED(copied)) return S_OK;
      }
    }
  }

  SurfaceLock lock;
  PixelRegion region;
  hr =
      lock.lock(region, source, sourcePalette, sourceRect, 0, LockReadOnly | (destination == source ? LockViaCopy : 0));
  if (FAILED(hr)) return hr;
  // region.box is already relative to the locked bits, which matches region.pixels.
  const RECT box = {static_cast<int32_t>(region.box.Left), static_cast<int32_t>(region.box.Top),
                    static_cast<int32_t>(region.box.Right), static_cast<int32_t>(region.box.Bottom)};
  hr = FillSurfaceFromPixels(destination, destPalette, destRect, region.pixels, region.format, region.rowPitch,
                             sourcePalette, &box, filter, colorKey);
  if (SUCCEEDED(hr) && sourceDesc.Pool == D3DPOOL_DEFAULT && destDesc.Pool != D3DPOOL_DEFAULT) {
    // A lost device's surfaces hold no valid content.
    d3d9::ComPtr<IDirect3DDevice9> device;
    if (FAILED(source->GetDevice(device.put())) || device->TestCooperativeLevel() != S_OK) hr = D3DERR_DEVICELOST;
  }
  lock.unlock();
  return hr;
}

HRESULT FillSurfacesFromSurfaceTriangle(IDirect3DSurface9* const* destinations, size_t count,
                                        const PALETTEENTRY* palette, IDirect3DSurface9* source, FilterOptions filter) {
  // Every refusal returns E_FAIL so that the caller can fall back to one level at a time. The
  // source must be lockable outside the default pool, and no destination may be the source or have
  // the source's size.
  if (!source || count == 0 || filterKind(filter) != FilterTriangle || !isValidFilter(filter)) return E_FAIL;
  D3DSURFACE_DESC sourceDesc;
  if (FAILED(source->GetDesc(&sourceDesc)) || sourceDesc.Pool == D3DPOOL_DEFAULT) return E_FAIL;
  for (size_t i = 0; i < count; ++i) {
    D3DSURFACE_DESC d;
    if (!destinations[i] || destinations[i] == source || FAILED(destinations[i]->GetDesc(&d))) return E_FAIL;
    if (d.Width == sourceDesc.Width && d.Height == sourceDesc.Height) return E_FAIL;
  }
  SurfaceLock sourceLock;
  PixelRegion region;
  HRESULT hr = sourceLock.lock(region, source, palette, nullptr, 0, LockReadOnly);
  if (FAILED(hr)) return E_FAIL;
  std::vector<SurfaceLock> locks(count);
  std::vector<std::unique_ptr<pixel::PixelCodec>> codecs(count);
  std::vector<pixel::PixelCodec*> dests(count);
  for (size_t i = 0; i < count; ++i) {
    PixelRegion dest;
    if (FAILED(locks[i].lock(dest, destinations[i], palette, nullptr, 0, 0))) return E_FAIL;
    // Each destination gets the filter's write settings, just as BlitRegion would set them.
    dest.gamma = filter & FilterSrgbOut;
    dest.orderedDither = filter & FilterDither;
    dest.diffuseErrors = filter & FilterDiffusionDither;
    if (!(codecs[i] = pixel::CreatePixelCodec(dest))) return E_FAIL;
    dests[i] = codecs[i].get();
  }
  // The source codec reads the locked bits as memory, with the shared palette and no color key.
  PixelRegion from = memorySource(region.pixels, region.format, region.rowPitch, 0, region.box, palette, 0);
  from.gamma = filter & FilterSrgbIn;
  std::unique_ptr<pixel::PixelCodec> src = pixel::CreatePixelCodec(from);
  if (!src) return E_FAIL;
  for (auto* d : dests)
    if (FAILED(d->LinkToSource(*src))) return E_FAIL;
  hr = TriangleToSeveral(*src, dests.data(), count, filter);
  // The codecs are destroyed before the locks release the bits they were built on.
  codecs.clear();
  for (auto& l : locks) l.unlock();
  sourceLock.unlock();
  return hr;
}

HRESULT FillVolumeFromVolume(IDirect3DVolume9* destination, const PALETTEENTRY* destPalette, const D3DBOX* destBox,
                             IDirect3DVolume9* source, const PALETTEENTRY* sourcePalette, const D3DBOX* sourceBox,
                             FilterOptions filter, D3DCOLOR colorKey) {
  if (!destination || !source) return D3DERR_INVALIDCALL;
  VolumeLock lock;
  PixelRegion region;
  // Volumes have no copy path: the flag is passed for symmetry with
  // surfaces and has no effect.
  HRESULT hr =
      lock.lock(region, source, sourcePalette, sourceBox, 0, LockReadOnly | (destination == source ? LockViaCopy : 0));
  if (FAILED(hr)) return hr;
  // The relative box and the pitches of the locked source stand in for caller memory.
  hr = FillVolumeFromPixels(destination, destPalette, destBox, region.pixels, region.format, region.rowPitch,
                            region.slicePitch, sourcePalette, &region.box, filter, colorKey);
  lock.unlock();
  return hr;
}

}  // namespace nerro::texture
