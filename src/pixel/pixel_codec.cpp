/*
 * Implements the steps every row codec shares and the factory that picks a codec. The base
 * constructor turns a PixelRegion into sizes, pitches and flags, and rebases pixels and box for
 * addressable formats. Subclasses call PrepareEncodeRow before storing a row (range conversion,
 * then gamma encoding) and FinishDecodeRow after loading one (colour key, then gamma decoding).
 * CreatePixelCodec dispatches on format, then loads the palette before rounding the colour key,
 * because rounding runs the codec's own EncodeRow and DecodeRow, which read the palette for
 * palette formats. LinkToSource, called later on the destination, decides range conversion and
 * shared gamma.
 */
#include "pixel/pixel_codec.h"

#include <cmath>
#include <cstring>
#include <new>

#include "pixel/block_codec.h"
#include "pixel/packed_pair_codec.h"
#include "pixel/plain_codec.h"

namespace nerro::pixel {

const DitherTable kPlainDitherTable = {
    {0.5f, 0.5f, 0.5f, 0.5f},
    {0.5f, 0.5f, 0.5f, 0.5f},
    {0.5f, 0.5f, 0.5f, 0.5f},
    {0.5f, 0.5f, 0.5f, 0.5f},
};

const DitherTable kOrderedDitherTable = {
    {31 / 32.0f, 15 / 32.0f, 27 / 32.0f, 11 / 32.0f},
    {7 / 32.0f, 23 / 32.0f, 3 / 32.0f, 19 / 32.0f},
    {25 / 32.0f, 9 / 32.0f, 29 / 32.0f, 13 / 32.0f},
    {1 / 32.0f, 17 / 32.0f, 5 / 32.0f, 21 / 32.0f},
};

namespace {

// Values below lo become lo; values at or above hi, and NaN, become hi.
inline float Clamp(float x, float lo, float hi) { return x < lo ? lo : (x < hi ? x : hi); }
// Maps [0, 1] onto [-1, 1]: 0 gives -1 and 0.5 gives 0; ToUnsigned below is its inverse.
inline float ToSigned(float x) { return x * 2.0f - 1.0f; }
inline float ToUnsigned(float x) { return (x + 1.0f) * 0.5f; }

// Gamma curves. Inside [0, 1] they follow the tables with a square-root or
// square warp. Outside (floating-point data) the curve continues as the
// power it approximates above 1 and mirrors for negative values, so no
// value can index outside the tables; NaN passes through.
inline float GammaEncodeValue(float x, bool both) {
  // Example without shared gamma: x = 0.25 gives root 0.5, t = 127, i = 127 and fraction 0, so the
  // result is table entry 127. At x = 1, t = 254 and the early return keeps i + 1 from reaching
  // entry 255.
  if (x >= 0.0f && x <= 1.0f) {
    const float root = std::sqrt(x);
    if (both) return root;
    const float t = 254.0f * root;
    const int i = static_cast<int>(t);
    if (i >= 254) return kGammaEncodeTable[254];
    const float lo = kGammaEncodeTable[i];
    return lo + (kGammaEncodeTable[i + 1] - lo) * (t - static_cast<float>(i));
  }
  if (x > 1.0f) return both ? std::sqrt(x) : std::pow(x, 1.0f / 2.2f);
  // A negative input recurses on -x, which is positive, so the recursion is one level deep; only
  // NaN falls through to the final return.
  if (x < 0.0f) return -GammaEncodeValue(-x, both);
  return x;
}

inline float GammaDecodeValue(float x, bool both) {
  if (x >= 0.0f && x <= 1.0f) {
    if (both) return x * x;
    // t = 254 x^2 mirrors the encoder's square-root warp: x = 0.5 gives t = 63.5, halfway between
    // entries 63 and 64.
    const float t = 254.0f * x * x;
    const int i = static_cast<int>(t);
    if (i >= 254) return kGammaDecodeTable[254];
    const float lo = kGammaDecodeTable[i];
    return lo + (kGammaDecodeTable[i + 1] - lo) * (t - static_cast<float>(i));
  }
  if (x > 1.0f) return both ? x * x : std::pow(x, 2.2f);
  if (x < 0.0f) return -GammaDecodeValue(-x, both);
  return x;
}

}  // namespace

// Matching ranges, or a Float destination, need only a copy (memmove tolerates overlap). Otherwise
// each colour is read before dst[i] is written, so src == dst works.
void ConvertRange(NumericRange to, NumericRange from, const D3DCOLORVALUE* src, D3DCOLORVALUE* dst, uint32_t count) {
  if (src != dst && (to == from || to == RangeFloat)) {
    std::memmove(dst, src, count * sizeof(D3DCOLORVALUE));
  }
  if (to == from || to == RangeFloat) return;
  for (uint32_t i = 0; i < count; ++i) {
    D3DCOLORVALUE c = src[i];
    switch (to) {
      case RangeUnsigned:
        if (from == RangeSignedColor) {
          c = {ToUnsigned(c.r), ToUnsigned(c.g), ToUnsigned(c.b), c.a};
        } else if (from == RangeSigned) {
          c = {ToUnsigned(c.r), ToUnsigned(c.g), ToUnsigned(c.b), ToUnsigned(c.a)};
        } else if (from == RangeFloat) {
          c = {Clamp(c.r, 0, 1), Clamp(c.g, 0, 1), Clamp(c.b, 0, 1), Clamp(c.a, 0, 1)};
        }
        break;
      case RangeSignedColor:
        if (from == RangeUnsigned) {
          c = {ToSigned(c.r), ToSigned(c.g), ToSigned(c.b), c.a};
        } else if (from == RangeSigned) {
          c.a = ToUnsigned(c.a);
        } else if (from == RangeFloat) {
          c = {Clamp(c.r, -1, 1), Clamp(c.g, -1, 1), Clamp(c.b, -1, 1), Clamp(c.a, 0, 1)};
        }
        break;
      case RangeSigned:
        if (from == RangeUnsigned) {
          c = {ToSigned(c.r), ToSigned(c.g), ToSigned(c.b), ToSigned(c.a)};
        } else if (from == RangeSignedColor) {
          c.a = ToSigned(c.a);
        } else if (from == RangeFloat) {
          c = {Clamp(c.r, -1, 1), Clamp(c.g, -1, 1), Clamp(c.b, -1, 1), Clamp(c.a, -1, 1)};
        }
        break;
      default: break;
    }
    dst[i] = c;
  }
}

PixelCodec::PixelCodec(const PixelRegion& region, uint32_t bitsPerPixel, NumericRange codecRange)
    : format(region.format),
      range(codecRange),
      addressable(bitsPerPixel != 0),
      gamma(region.gamma != 0),
      colorKey(region.colorKey),
      palettized(region.format == D3DFMT_P8 || region.format == D3DFMT_A8P8),
      pixels(static_cast<uint8_t*>(region.pixels)),
      ditherTable(region.orderedDither ? &kOrderedDitherTable : &kPlainDitherTable),
      box(region.box),
      rowPitch(region.rowPitch),
      slicePitch(region.slicePitch),
      bytesPerPixel(bitsPerPixel / 8) {
  // ARGB layout: red from bits 16 to 23, green from 8 to 15, blue from 0 to 7, and alpha from the
  // top byte, each scaled to [0, 1]; 0xFF00FF00 gives (0, 1, 0, 1).
  if (colorKey != 0) {
    constexpr float k = 1.0f / 255.0f;
    colorKeyValue = {static_cast<float>((colorKey >> 16) & 0xFF) * k, static_cast<float>((colorKey >> 8) & 0xFF) * k,
                     static_cast<float>(colorKey & 0xFF) * k, static_cast<float>(colorKey >> 24) * k};
  }
  // Signed data is never gamma-encoded, except the luminance of L6V5U5,
  // which lives in alpha.
  if (range == RangeSigned || (range == RangeSignedColor && format != D3DFMT_L6V5U5)) {
    gamma = false;
  }
  // An inverted box is treated as empty rather than wrapping to a huge size.
  width = box.Right > box.Left ? box.Right - box.Left : 0;
  height = box.Bottom > box.Top ? box.Bottom - box.Top : 0;
  depth = box.Back > box.Front ? box.Back - box.Front : 0;
  rowBytes = width * bytesPerPixel;
  // Only addressable codecs rebase: pixels then points at the box's first byte and box becomes (0,
  // 0, width, height, 0, depth), so subclasses address row y of slice z directly. Codecs built
  // with zero bits per pixel keep surface coordinates in box.
  if (addressable && pixels != nullptr) {
    pixels += size_t{box.Left} * bytesPerPixel + size_t{box.Top} * rowPitch + size_t{box.Front} * slicePitch;
    box = {0, 0, width, height, 0, depth};
  }
  if (region.diffuseErrors) {
    // The two extra entries pad both ends; AddDiffusedErrors reads column x at index x + 1. If the
    // allocation fails, errorRow stays null, which FieldCodec treats as no diffusion.
    errorRow.reset(new (std::nothrow) D3DCOLORVALUE[size_t{width} + 2]());
  }
}

PixelCodec::~PixelCodec() = default;

HRESULT PixelCodec::LoadPalette(const PixelRegion& region) {
  // Always 256 entries, so any 8-bit index is in range; peFlags supplies alpha.
  palette.reset(new (std::nothrow) D3DCOLORVALUE[256]);
  if (!palette) return E_OUTOFMEMORY;
  constexpr float k = 1.0f / 255.0f;
  for (int i = 0; i < 256; ++i) {
    if (region.palette) {
      const PALETTEENTRY& e = region.palette[i];
      palette[i] = {e.peRed * k, e.peGreen * k, e.peBlue * k, e.peFlags * k};
    } else {
      palette[i] = {1.0f, 1.0f, 1.0f, 1.0f};
    }
  }
  return S_OK;
}

HRESULT PixelCodec::LinkToSource(PixelCodec& source) {
  // A conversion is recorded only when the ranges differ and the destination is not Float, which
  // accepts any values as they are.
  if (source.range != range && range != RangeFloat) sourceRange = source.range;
  if (sourceRange == RangeNone && !gamma) return S_OK;
  conversionRow.reset(new (std::nothrow) D3DCOLORVALUE[width ? width : 1]);
  if (!conversionRow) return E_OUTOFMEMORY;
  // With both sides gamma-encoded, both codecs switch to the plain square-root and square curves,
  // which undo each other for non-negative values.
  if (gamma && source.gamma) {
    bothGamma = true;
    source.bothGamma = true;
  }
  return S_OK;
}

void PixelCodec::QuantizeColorKey() {
  // Round-trip the key through one scratch pixel with every option that
  // would disturb it (gamma, range conversion, dither, diffusion) held off,
  // so the key compares equal to a decoded pixel of that colour.
  alignas(16) uint8_t scratch[16] = {};
  uint8_t* const savedPixels = pixels;
  const uint32_t savedWidth = width, savedRowBytes = rowBytes;
  const D3DCOLOR savedKey = colorKey;
  const DitherTable* const savedDither = ditherTable;
  const bool savedGamma = gamma;
  const NumericRange savedSourceRange = sourceRange;
  std::unique_ptr<D3DCOLORVALUE[]> savedErrors = std::move(errorRow);
  pixels = scratch;
  width = 1;
  rowBytes = bytesPerPixel;
  colorKey = 0;
  ditherTable = &kPlainDitherTable;
  gamma = false;
  sourceRange = RangeNone;
  // The key is given as unsigned ARGB, so a signed codec first maps it into its own range before
  // encoding it.
  if (range != RangeUnsigned && range != RangeFloat) {
    ConvertRange(range, RangeUnsigned, &colorKeyValue, &colorKeyValue, 1);
  }
  D3DCOLORVALUE value = colorKeyValue;
  // Row 0 of slice 0 reaches the scratch pixel only because pixels and width were redirected
  // above; colorKey is 0, so DecodeRow does not blank the result.
  EncodeRow(0, 0, &value);
  DecodeRow(0, 0, &colorKeyValue);
  pixels = savedPixels;
  width = savedWidth;
  rowBytes = savedRowBytes;
  colorKey = savedKey;
  ditherTable = savedDither;
  gamma = savedGamma;
  sourceRange = savedSourceRange;
  errorRow = std::move(savedErrors);
}

D3DCOLORVALUE* PixelCodec::PrepareEncodeRow(D3DCOLORVALUE* in) {
  D3DCOLORVALUE* w = in;
  // Without conversionRow (LinkToSource found no range or gamma step), each step works in place in
  // the caller's row, which EncodeRow's contract allows.
  D3DCOLORVALUE* const scratch = conversionRow ? conversionRow.get() : in;
  if (sourceRange != RangeNone) {
    ConvertRange(range, sourceRange, w, scratch, width);
    w = scratch;
  }
  if (gamma) {
    GammaEncodeRow(w, scratch);
    w = scratch;
  }
  return w;
}

void PixelCodec::FinishDecodeRow(D3DCOLORVALUE* out) const {
  // Keying comes before gamma decoding because colorKeyValue was rounded with gamma off, so it
  // matches values that are still encoded.
  if (colorKey != 0) ApplyColorKey(out);
  if (gamma) GammaDecodeRow(out);
}

void PixelCodec::ApplyColorKey(D3DCOLORVALUE* row) const {
  const D3DCOLORVALUE k = colorKeyValue;
  for (uint32_t x = 0; x < width; ++x) {
    const D3DCOLORVALUE c = row[x];
    if (c.r == k.r && c.g == k.g && c.b == k.b && c.a == k.a) row[x] = {0, 0, 0, 0};
  }
}

void PixelCodec::GammaEncodeRow(const D3DCOLORVALUE* src, D3DCOLORVALUE* dst) const {
  const bool both = bothGamma;
  // Signed data keeps gamma only for L6V5U5 (see the constructor), where alpha alone, its
  // luminance, is encoded; unsigned and float colours encode r, g, b and leave alpha linear.
  if (range == RangeUnsigned || range == RangeFloat) {
    for (uint32_t x = 0; x < width; ++x) {
      const D3DCOLORVALUE c = src[x];
      dst[x] = {GammaEncodeValue(c.r, both), GammaEncodeValue(c.g, both), GammaEncodeValue(c.b, both), c.a};
    }
  } else {
    for (uint32_t x = 0; x < width; ++x) {
      const D3DCOLORVALUE c = src[x];
      dst[x] = {c.r, c.g, c.b, GammaEncodeValue(c.a, both)};
    }
  }
}

void PixelCodec::GammaDecodeRow(D3DCOLORVALUE* row) const {
  const bool both = bothGamma;
  if (range == RangeUnsigned || range == RangeFloat) {
    for (uint32_t x = 0; x < width; ++x) {
      D3DCOLORVALUE& c = row[x];
      c.r = GammaDecodeValue(c.r, both);
      c.g = GammaDecodeValue(c.g, both);
      c.b = GammaDecodeValue(c.b, both);
    }
  } else {
    for (uint32_t x = 0; x < width; ++x) row[x].a = GammaDecodeValue(row[x].a, both);
  }
}

void PixelCodec::AddDiffusedErrors(D3DCOLORVALUE* row) const {
  if (!errorRow) return;
  D3DCOLORVALUE* const e = errorRow.get();
  for (uint32_t x = 0; x < width; ++x) {
    row[x].r += e[x + 1].r;
    row[x].g += e[x + 1].g;
    row[x].b += e[x + 1].b;
    row[x].a += e[x + 1].a;
  }
  // The row is zeroed here, before FieldCodec hands errorRow to its diffusion kernel for the
  // current row.
  std::memset(static_cast<void*>(e), 0, (size_t{width} + 2) * sizeof(D3DCOLORVALUE));
}

std::unique_ptr<PixelCodec> CreatePixelCodec(const PixelRegion& region) {
  std::unique_ptr<PixelCodec> codec;
  switch (static_cast<uint32_t>(region.format)) {
    case D3DFMT_YUY2:
    case D3DFMT_UYVY:
    case D3DFMT_R8G8_B8G8:
    case D3DFMT_G8R8_G8B8: codec = CreatePackedPairCodec(region); break;
    case D3DFMT_DXT1:
    case D3DFMT_DXT2:
    case D3DFMT_DXT3:
    case D3DFMT_DXT4:
    case D3DFMT_DXT5: codec = CreateBlockCodec(region); break;
    default: codec = detail::CreatePlainCodec(region); break;
  }
  if (!codec) return nullptr;
  // The palette must exist before QuantizeColorKey runs. If loading fails, the unique_ptr destroys
  // the codec and null is returned.
  if (codec->palettized && FAILED(codec->LoadPalette(region))) return nullptr;
  if (codec->colorKey != 0) codec->QuantizeColorKey();
  return codec;
}

}  // namespace nerro::pixel
