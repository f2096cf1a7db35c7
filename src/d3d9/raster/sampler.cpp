// Texture sampling.
#include "d3d9/raster/sampler.h"

#include <algorithm>

namespace nerro::raster {
namespace {

inline uint32_t lerpTexel(uint32_t a, uint32_t b, uint32_t w) {
  // Per channel a + (b - a) * w / 256, w in 0..256.
  uint32_t rbA = a & 0x00FF00FFu, gaA = (a >> 8) & 0x00FF00FFu;
  uint32_t rbB = b & 0x00FF00FFu, gaB = (b >> 8) & 0x00FF00FFu;
  // Each 16-bit lane holds at most 255*256 + 128 = 65408, so no carry crosses into the
  // neighbouring channel. With w = 128 and channels 0 and 255 the result is 128.
  uint32_t rb = (rbA * (256 - w) + rbB * w + 0x00800080u) >> 8;
  uint32_t ga = (gaA * (256 - w) + gaB * w + 0x00800080u) >> 8;
  // The masks drop the fraction bits that the shift brings down from the lane above.
  return (rb & 0x00FF00FFu) | ((ga & 0x00FF00FFu) << 8);
}

}  // namespace

// Levels are taken from the largest down. The first level with null texels, a zero size, a pitch
// below its width or a size past the limits ends the chain there. The sampler counts as bound only
// if at least one level was accepted.
void StageSampler::prepare(const TextureView& view, const SamplerState& s) {
  bound = false;
  levelCount = 0;
  addressU = s.addressU;
  addressV = s.addressV;
  magFilter = s.magFilter;
  minFilter = s.minFilter;
  mipFilter = s.mipFilter;
  border = s.borderColor;
  if (!view.bound()) return;
  uint32_t n = std::min<uint32_t>(view.levelCount, kMaxLevels);
  for (uint32_t i = 0; i < n; ++i) {
    const TextureLevel& src = view.levels[i];
    // The size limits keep the int32 casts and the y*pitch texel index in range.
    if (!src.argb || src.width == 0 || src.height == 0 || src.pitchPixels < src.width || src.width > (1u << 24) ||
        src.height > (1u << 24) || src.pitchPixels > (1u << 30))
      break;
    SampleLevel& l = level[levelCount++];
    l.texels = src.argb;
    l.width = static_cast<int32_t>(src.width);
    l.height = static_cast<int32_t>(src.height);
    l.pitch = static_cast<int32_t>(src.pitchPixels);
    l.fwidth = static_cast<float>(src.width);
    l.fheight = static_cast<float>(src.height);
    // The masks are used only when pow2 is true, that is when both the width and the height are
    // powers of two.
    l.pow2 = (src.width & (src.width - 1)) == 0 && (src.height & (src.height - 1)) == 0;
    l.maskU = src.width - 1;
    l.maskV = src.height - 1;
  }
  if (levelCount == 0) return;
  bound = true;
  // The starting level is maxMipLevel clamped to the last accepted level, e.g. 5 with 3 levels
  // gives 2.
  firstLevel = static_cast<int>(std::min<uint32_t>(s.maxMipLevel, static_cast<uint32_t>(levelCount - 1)));
}

uint32_t StageSampler::sampleLinear(const SampleLevel& l, float u, float v) const {
  // Texel centres sit at half-integers. On a width of 4, u = 0.5 gives tx = 1.5, x0 = 1 and fx =
  // 128, an even blend of texels 1 and 2.
  float tx = detail::boundTexelCoord(u * l.fwidth - 0.5f);
  float ty = detail::boundTexelCoord(v * l.fheight - 0.5f);
  int32_t x0 = detail::floorToInt(tx), y0 = detail::floorToInt(ty);
  uint32_t fx = static_cast<uint32_t>((tx - static_cast<float>(x0)) * 256.0f);
  uint32_t fy = static_cast<uint32_t>((ty - static_cast<float>(y0)) * 256.0f);
  // These clamps guard the weights against float rounding just above 256.
  if (fx > 256) fx = 256;
  if (fy > 256) fy = 256;
  // Each neighbour is addressed separately, so with wrap x0 + 1 can fold back to 0 at the right
  // edge. With border it becomes -1.
  int32_t xa = detail::addressTexel(x0, l.width, l.maskU, l.pow2, addressU);
  int32_t xb = detail::addressTexel(x0 + 1, l.width, l.maskU, l.pow2, addressU);
  int32_t ya = detail::addressTexel(y0, l.height, l.maskV, l.pow2, addressV);
  int32_t yb = detail::addressTexel(y0 + 1, l.height, l.maskV, l.pow2, addressV);
  auto texel = [&](int32_t x, int32_t y) {
    // A -1 from border addressing makes the OR negative and selects the border colour.
    if ((x | y) < 0) return border;
    return l.texels[static_cast<size_t>(y) * static_cast<size_t>(l.pitch) + static_cast<size_t>(x)];
  };
  uint32_t top = lerpTexel(texel(xa, ya), texel(xb, ya), fx);
  uint32_t bottom = lerpTexel(texel(xa, yb), texel(xb, yb), fx);
  return lerpTexel(top, bottom, fy);
}

uint32_t StageSampler::sample(float u, float v, float lod) const {
  // An unbound stage reads opaque white.
  if (!bound) return 0xFFFFFFFFu;
  if (!needsLod()) {
    const SampleLevel& l = level[firstLevel];
    return isPoint(magFilter) ? samplePoint(l, u, v) : sampleLinear(l, u, v);
  }
  auto at = [&](int i, uint32_t filter) {
    const SampleLevel& l = level[i];
    return isPoint(filter) ? samplePoint(l, u, v) : sampleLinear(l, u, v);
  };
  // A lod of zero or below, and NaN, magnifies from the starting level.
  if (!(lod > 0.0f)) return at(firstLevel, magFilter);
  int last = levelCount - 1;
  // Minification stays on the starting level when there is no mip filter or no smaller level after
  // it.
  if (mipFilter == D3DTEXF_NONE || levelCount <= firstLevel + 1) return at(firstLevel, minFilter);
  // Capping lod keeps the int conversion defined, and +infinity lands here too.
  if (lod > 30.0f) lod = 30.0f;
  if (isPoint(mipFilter)) {
    int i = std::clamp(static_cast<int>(lod + 0.5f), firstLevel, last);
    return at(i, minFilter);
  }
  // The lod is used as an absolute level index. With lod 1.25, i = 1 and w = 64, so a quarter of
  // the weight goes to level 2.
  int i = static_cast<int>(lod);
  uint32_t w = static_cast<uint32_t>((lod - static_cast<float>(i)) * 256.0f);
  int a = std::clamp(i, firstLevel, last), b = std::clamp(i + 1, firstLevel, last);
  // The levels are equal when both indices clamp to the same level, as they do past the last
  // level.
  if (a == b) return at(a, minFilter);
  return lerpTexel(at(a, minFilter), at(b, minFilter), w > 256 ? 256 : w);
}

}  // namespace nerro::raster
