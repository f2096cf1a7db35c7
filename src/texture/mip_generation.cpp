/*
 * Fills every mip level below a chosen source level of a 2-D, cube or volume texture.
 * GenerateMipLevels picks a filter when none is given (box for power-of-two level 0, triangle with
 * dither otherwise), then walks each face. LevelSource hands out levels as Level holders of
 * surface or volume references. Point and box filters build each level from the one just written,
 * other filters read the source level every time, and triangle on surfaces first tries
 * fillAllFromOne to write every lower level in one pass.
 */
#include "texture/mip_generation.h"

#include <new>
#include <vector>

#include "d3d9/com_ptr.h"
#include "texture/surface_loading.h"

namespace nerro::texture {

namespace {

// Zero is excluded; 8 & 7 is 0, so 8 passes, while 12 & 11 is 8, so 12 fails.
bool isPowerOfTwo(uint32_t v) { return v != 0 && (v & (v - 1)) == 0; }

// One mip level of a face, surface or volume, holding a reference.
struct Level {
  d3d9::ComPtr<IDirect3DSurface9> surface;
  d3d9::ComPtr<IDirect3DVolume9> volume;

  // Drops both references, so a reused holder never keeps a level from an earlier call.
  void reset() {
    surface.reset();
    volume.reset();
  }
};

// Sorts the texture by type into one of three raw pointers and takes no reference, so the texture
// must outlive it; an unknown type leaves all three null and valid() false.
class LevelSource {
 public:
  explicit LevelSource(IDirect3DBaseTexture9* texture) {
    switch (texture->GetType()) {
      case D3DRTYPE_TEXTURE: texture_ = static_cast<IDirect3DTexture9*>(texture); break;
      case D3DRTYPE_VOLUMETEXTURE: volume_ = static_cast<IDirect3DVolumeTexture9*>(texture); break;
      case D3DRTYPE_CUBETEXTURE: cube_ = static_cast<IDirect3DCubeTexture9*>(texture); break;
      default: break;
    }
  }
  bool valid() const { return texture_ || volume_ || cube_; }
  bool isCube() const { return cube_ != nullptr; }
  bool isVolume() const { return volume_ != nullptr; }

  // Level 0 has power-of-two sizes in every dimension.
  HRESULT topIsPowerOfTwo(bool& pow2) const {
    HRESULT hr;
    if (volume_) {
      D3DVOLUME_DESC d;
      if (FAILED(hr = volume_->GetLevelDesc(0, &d))) return hr;
      pow2 = isPowerOfTwo(d.Width) && isPowerOfTwo(d.Height) && isPowerOfTwo(d.Depth);
    } else {
      D3DSURFACE_DESC d;
      if (FAILED(hr = texture_ ? texture_->GetLevelDesc(0, &d) : cube_->GetLevelDesc(0, &d))) return hr;
      pow2 = isPowerOfTwo(d.Width) && isPowerOfTwo(d.Height);
    }
    return S_OK;
  }

  // Empties out first, so a failed call leaves nothing behind; face matters only for cubes, and
  // valid() must hold, since the last line assumes a volume.
  HRESULT get(uint32_t face, uint32_t level, Level& out) const {
    out.reset();
    if (texture_) return texture_->GetSurfaceLevel(level, out.surface.put());
    if (cube_) return cube_->GetCubeMapSurface(static_cast<D3DCUBEMAP_FACES>(face), level, out.surface.put());
    return volume_->GetVolumeLevel(level, out.volume.put());
  }

 private:
  IDirect3DTexture9* texture_ = nullptr;
  IDirect3DVolumeTexture9* volume_ = nullptr;
  IDirect3DCubeTexture9* cube_ = nullptr;
};

// Copies whole level to whole level, with the same palette on both sides and no color key; whether
// dest holds a volume picks the volume or surface path.
HRESULT fill(const Level& dest, const Level& source, const PALETTEENTRY* palette, FilterOptions filter) {
  if (dest.volume)
    return FillVolumeFromVolume(dest.volume.get(), palette, nullptr, source.volume.get(), palette, nullptr, filter, 0);
  return FillSurfaceFromSurface(dest.surface.get(), palette, nullptr, source.surface.get(), palette, nullptr, filter,
                                0);
}

// Every level below `sourceLevel` filled from it in one reading of it;
// false (the caller then fills level by level) when that road is refused.
bool fillAllFromOne(const LevelSource& levels, uint32_t face, const Level& source, uint32_t sourceLevel, uint32_t count,
                    const PALETTEENTRY* palette, FilterOptions filter) {
  // With count 5 and sourceLevel 4 there is no level below, so the caller's loop also does
  // nothing.
  if (sourceLevel + 1 >= count) return false;
  std::vector<Level> dests;
  std::vector<IDirect3DSurface9*> surfaces;
  try {
    dests.resize(count - sourceLevel - 1);
    surfaces.resize(dests.size());
  } catch (const std::bad_alloc&) {
    return false;
  }
  for (size_t i = 0; i < dests.size(); ++i) {
    // A level that is not a surface makes the whole attempt refuse.
    if (FAILED(levels.get(face, sourceLevel + 1 + static_cast<uint32_t>(i), dests[i])) || dests[i].surface == nullptr)
      return false;
    surfaces[i] = dests[i].surface.get();
  }
  return SUCCEEDED(
      FillSurfacesFromSurfaceTriangle(surfaces.data(), surfaces.size(), palette, source.surface.get(), filter));
}

}  // namespace

HRESULT GenerateMipLevels(IDirect3DBaseTexture9* texture, const PALETTEENTRY* palette, uint32_t sourceLevel,
                          FilterOptions mipFilter) {
  if (!texture) return D3DERR_INVALIDCALL;
  const LevelSource levels(texture);
  if (!levels.valid()) return D3DERR_INVALIDCALL;
  FilterOptions filter = mipFilter;
  if (filter == FilterDefault) {
    bool pow2 = false;
    const HRESULT hr = levels.topIsPowerOfTwo(pow2);
    if (FAILED(hr)) return hr;
    filter = pow2 ? FilterBox : (FilterTriangle | FilterDither);
  }
  // No tap may wrap from one edge of a cube face to the other.
  if (levels.isCube()) filter |= FilterMirror;
  // Every level is read and written with the same encoding.
  if (filter & FilterSrgbOut) filter |= FilterSrgbIn;
  else filter &= ~(FilterSrgbIn | FilterSrgbOut);

  const uint32_t count = texture->GetLevelCount();
  if (sourceLevel == kMipSourceLevelDefault) sourceLevel = 0;
  if (sourceLevel >= count) return D3DERR_INVALIDCALL;
  // Point and box read the level just written (level 3 from level 2); other kinds read sourceLevel
  // for every level.
  const bool chain = filterKind(filter) == FilterPoint || filterKind(filter) == FilterBox;
  const uint32_t faces = levels.isCube() ? 6 : 1;
  for (uint32_t face = 0; face < faces; ++face) {
    Level source;
    HRESULT hr = levels.get(face, sourceLevel, source);
    if (FAILED(hr)) return hr;
    if (!chain && !levels.isVolume() && filterKind(filter) == FilterTriangle &&
        fillAllFromOne(levels, face, source, sourceLevel, count, palette, filter))
      continue;
    for (uint32_t level = sourceLevel + 1; level < count; ++level) {
      Level dest;
      if (FAILED(hr = levels.get(face, level, dest))) return hr;
      if (FAILED(hr = fill(dest, source, palette, filter))) return hr;
      // The written level becomes the next source, which releases the previous one's reference.
      if (chain) source = std::move(dest);
    }
  }
  return S_OK;
}

}  // namespace nerro::texture
