/*
 * Adapts a texture request to what a device accepts. ChooseSupportedFormat scans the format table,
 * keeping entries the device accepts for the usage and resource type, or every entry when no
 * device is given. It returns an exact match immediately, otherwise the substitutable entry with
 * the lowest FormatDistance. FitTextureRequest resolves the format through it, though the scratch
 * pool skips device checks. It then fills in open sizes, clamps them to the caps, rounds to powers
 * of two and to DXT blocks, and derives the level count. Results are written only after every step
 * has succeeded.
 */
#include "texture/texture_requirements.h"

#include <algorithm>
#include <bit>

#include "d3d9/com_ptr.h"
#include "math/math.h"
#include "pixel/format_table.h"

namespace nerro::texture {
namespace {

bool isPowerOfTwo(uint64_t value) { return std::has_single_bit(value); }

// Smallest power of two not below value (1 stays 1).
uint64_t raiseToPowerOfTwo(uint64_t value) { return value <= 1 ? 1 : std::bit_ceil(value); }

// The number of significant bits is the length of a full mip chain. For example, 256 gives 9,
// since 256 down to 1 is 9 levels, and 300 also gives 9.
uint32_t bitLength(uint32_t value) { return static_cast<uint32_t>(std::bit_width(value)); }

// The power-of-two cap bit and the mipmap cap bit that apply to one resource type. Any type other
// than volume or cube uses the 2D bits.
struct TypeCaps {
  uint32_t powerOfTwo;
  uint32_t mipmaps;
};

TypeCaps capsOfType(D3DRESOURCETYPE type) {
  switch (type) {
    case D3DRTYPE_VOLUMETEXTURE: return {D3DPTEXTURECAPS_VOLUMEMAP_POW2, D3DPTEXTURECAPS_MIPVOLUMEMAP};
    case D3DRTYPE_CUBETEXTURE: return {D3DPTEXTURECAPS_CUBEMAP_POW2, D3DPTEXTURECAPS_MIPCUBEMAP};
    default: return {D3DPTEXTURECAPS_POW2, D3DPTEXTURECAPS_MIPMAP};
  }
}

// Keeps the search's probing calls out of the debug output.
class DebugMuteScope {
 public:
  DebugMuteScope() { math::setDebugMute(1); }
  ~DebugMuteScope() { math::setDebugMute(0); }
  DebugMuteScope(const DebugMuteScope&) = delete;
  DebugMuteScope& operator=(const DebugMuteScope&) = delete;
};

}  // namespace

D3DFORMAT ChooseSupportedFormat(IDirect3DDevice9* device, uint32_t usage, D3DRESOURCETYPE resourceType,
                                const pixel::FormatDescriptor& wanted) {
  DebugMuteScope mute;

  d3d9::ComPtr<IDirect3D9> direct3d;
  D3DCAPS9 caps{};
  D3DDISPLAYMODE mode{};
  // With no device, no queries run and no entry is filtered out.
  if (device != nullptr) {
    // These queries are used as they come: a failure leaves zeroed records,
    // and the format checks below then refuse.
    device->GetDirect3D(direct3d.put());
    device->GetDeviceCaps(&caps);
    device->GetDisplayMode(0, &mode);
    // With software vertex processing, vertex-texture formats are checked with
    // D3DUSAGE_SOFTWAREPROCESSING added.
    if (usage & D3DUSAGE_QUERY_VERTEXTEXTURE) {
      D3DDEVICE_CREATION_PARAMETERS parameters{};
      device->GetCreationParameters(&parameters);
      if (parameters.BehaviorFlags & D3DCREATE_SOFTWARE_VERTEXPROCESSING) usage |= D3DUSAGE_SOFTWAREPROCESSING;
    }
  }

  // If no entry scores, the default descriptor is returned. That includes the case where there is
  // no Direct3D object, because then every entry is skipped.
  const pixel::FormatDescriptor* best = &pixel::kDefaultFormatDescriptor;
  uint32_t bestScore = pixel::kFormatDistanceNone;
  for (const pixel::FormatDescriptor& entry : pixel::kFormatTable) {
    if (entry.format == D3DFMT_UNKNOWN) continue;
    if (device != nullptr) {
      if (!direct3d) continue;
      if (FAILED(direct3d->CheckDeviceFormat(caps.AdapterOrdinal, caps.DeviceType, mode.Format, usage, resourceType,
                                             static_cast<D3DFORMAT>(entry.format))))
        continue;
    }
    // An exact match wins at once, even if it is not substitutable, but only after the device
    // accepted it.
    if (entry.format == wanted.format) return static_cast<D3DFORMAT>(entry.format);
    if (!entry.substitutable) continue;
    const uint32_t score = pixel::FormatDistance(wanted, entry);
    if (score == pixel::kFormatDistanceNone) continue;
    // Ties go to fewer bits per pixel. When both score and bit count are equal, the earlier table
    // entry stays.
    if (score < bestScore || (score == bestScore && entry.bitsPerPixel < best->bitsPerPixel)) {
      best = &entry;
      bestScore = score;
    }
  }
  return static_cast<D3DFORMAT>(best->format);
}

HRESULT FitTextureRequest(IDirect3DDevice9* device, uint32_t* width, uint32_t* height, uint32_t* depth,
                          uint32_t* mipLevels, uint32_t usage, D3DFORMAT* format, D3DPOOL pool,
                          D3DRESOURCETYPE resourceType) {
  if (device == nullptr) return D3DERR_INVALIDCALL;
  // kRequestOpen as usage means no usage bits.
  if (usage == kRequestOpen) usage = 0;
  if (usage & kRequestUsageRefused) return D3DERR_INVALIDCALL;
  if (pool != D3DPOOL_DEFAULT && pool != D3DPOOL_MANAGED && pool != D3DPOOL_SYSTEMMEM && pool != D3DPOOL_SCRATCH)
    return D3DERR_INVALIDCALL;
  const bool scratch = pool == D3DPOOL_SCRATCH;

  // Without the device checks, the scratch pool takes the format as given and defaults an unknown
  // one to A8R8G8B8.
  D3DFORMAT fitFormat = format != nullptr ? *format : D3DFMT_UNKNOWN;
  if (!scratch) {
    fitFormat = ChooseSupportedFormat(device, usage, resourceType, pixel::FindFormatDescriptor(fitFormat));
    if (fitFormat == D3DFMT_UNKNOWN) return D3DERR_NOTAVAILABLE;
  } else if (fitFormat == D3DFMT_UNKNOWN) {
    fitFormat = D3DFMT_A8R8G8B8;
  }

  // Sizes are carried in 64 bits so that rounding cannot wrap; a result
  // that no longer fits 32 bits is refused at the end.
  const uint32_t requestedLevels = mipLevels != nullptr ? *mipLevels : kRequestOpen;
  uint64_t w = width != nullptr ? *width : kRequestOpen;
  uint64_t h = height != nullptr ? *height : kRequestOpen;
  // Both sides open gives 256×256. One open side copies the other, so width 100 with an open
  // height gives 100×100. A side of 0 becomes 1.
  if (w == kRequestOpen && h == kRequestOpen) {
    w = h = 256;
  } else {
    if (w == kRequestOpen) w = h;
    if (h == kRequestOpen) h = w;
    w = std::max<uint64_t>(w, 1);
    h = std::max<uint64_t>(h, 1);
  }
  // A cube takes its larger side for both, so 64×128 becomes 128×128.
  if (resourceType == D3DRTYPE_CUBETEXTURE) w = h = std::max(w, h);
  uint64_t d = depth != nullptr ? *depth : kRequestOpen;
  if (d == kRequestOpen || d == 0) d = 1;

  const TypeCaps typeCaps = capsOfType(resourceType);
  D3DCAPS9 caps{};
  if (!scratch) {
    device->GetDeviceCaps(&caps);
    if (resourceType == D3DRTYPE_VOLUMETEXTURE) {
      d = std::min<uint64_t>(d, caps.MaxVolumeExtent);
      w = std::min<uint64_t>(w, caps.MaxVolumeExtent);
      h = std::min<uint64_t>(h, caps.MaxVolumeExtent);
    } else {
      w = std::min<uint64_t>(w, caps.MaxTextureWidth);
      h = std::min<uint64_t>(h, caps.MaxTextureHeight);
      if (resourceType == D3DRTYPE_TEXTURE) {
        // A square-only device allows ratio 1, and a ratio of 0 applies no limit. With ratio 8,
        // 1024×16 becomes 128×16.
        const uint64_t aspect = (caps.TextureCaps & D3DPTEXTURECAPS_SQUAREONLY) ? 1 : caps.MaxTextureAspectRatio;
        if (aspect != 0) {
          w = std::min(w, aspect * h);
          h = std::min(h, aspect * w);
        }
      }
    }
    // Only single-level, non-DXT requests on devices with conditional non-power-of-two support
    // skip the rounding. Here requestedLevels is the caller's value, not the computed count.
    const bool powerOfTwoWaived = requestedLevels == 1 && (caps.TextureCaps & D3DPTEXTURECAPS_NONPOW2CONDITIONAL) &&
                                  !pixel::IsDxtFormat(fitFormat);
    if ((caps.TextureCaps & typeCaps.powerOfTwo) && !powerOfTwoWaived) {
      // For example, 100×60 becomes 128×64. Depth is raised as well, and 1 stays 1.
      w = raiseToPowerOfTwo(w);
      h = raiseToPowerOfTwo(h);
      d = raiseToPowerOfTwo(d);
    }
  }
  // DXT blocks are 4×4, so each side rounds up to a multiple of 4, for example 5 to 8 and 1 to 4.
  // This also applies to scratch requests.
  if (pixel::IsDxtFormat(fitFormat)) {
    w = (w + 3) & ~uint64_t{3};
    h = (h + 3) & ~uint64_t{3};
  }
  // Scratch sizes are never clamped. With DXT rounding, a width of 0xFFFFFFFF becomes 2^32 and is
  // refused here.
  if (w > 0xFFFFFFFFu || h > 0xFFFFFFFFu || d > 0xFFFFFFFFu) return D3DERR_INVALIDCALL;

  uint32_t levels;
  const bool anyNonPowerOfTwo = !isPowerOfTwo(w) || !isPowerOfTwo(h) || !isPowerOfTwo(d);
  // One level only, when the type has no mipmap cap, or when support for non-power-of-two sizes is
  // conditional and any side is not a power of two.
  if (!scratch && (!(caps.TextureCaps & typeCaps.mipmaps) ||
                   ((caps.TextureCaps & D3DPTEXTURECAPS_NONPOW2CONDITIONAL) && anyNonPowerOfTwo))) {
    levels = 1;
  } else {
    // The full chain follows the largest side, and depth counts only for volumes. For 128×32, a
    // request of 0 or 20 gives 8 levels.
    uint32_t full = std::max(bitLength(static_cast<uint32_t>(w)), bitLength(static_cast<uint32_t>(h)));
    if (resourceType == D3DRTYPE_VOLUMETEXTURE) full = std::max(full, bitLength(static_cast<uint32_t>(d)));
    levels = (requestedLevels == 0 || requestedLevels > full) ? full : requestedLevels;
    // A request for more than one level with D3DUSAGE_AUTOGENMIPMAP is reported as 0 levels.
    if (levels != 1 && (usage & D3DUSAGE_AUTOGENMIPMAP)) levels = 0;
  }

  if (width != nullptr) *width = static_cast<uint32_t>(w);
  if (height != nullptr) *height = static_cast<uint32_t>(h);
  if (depth != nullptr) *depth = static_cast<uint32_t>(d);
  if (mipLevels != nullptr) *mipLevels = levels;
  if (format != nullptr) *format = fitFormat;
  return S_OK;
}

}  // namespace nerro::texture
