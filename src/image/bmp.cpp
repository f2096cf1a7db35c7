// BMP files and bare DIBs: core and info headers, palettes of 1, 4 and 8
// bits, 16/24/32-bit pixels, bitfields and the two run-length encodings.
#include <bit>
#include <cstdlib>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "image/bytes.h"
#include "image/failure.h"
#include "image/image.h"

namespace nerro::image {
namespace {

using detail::readLe16;
using detail::readLe24;
using detail::readLe32;
using detail::refuse;

constexpr uint32_t kCompressionNone = 0;
constexpr uint32_t kCompressionRle8 = 1;
constexpr uint32_t kCompressionRle4 = 2;
constexpr uint32_t kCompressionBitfields = 3;

struct BitfieldFormat {
  uint16_t bits;
  uint32_t red, green, blue, alpha;
  D3DFORMAT format;
  uint32_t skip;  // bytes to skip at the start of the pixel data
};

constexpr BitfieldFormat kBitfieldFormats[] = {
    {16, 0xE0, 0x1C, 0x3, 0xFF00, D3DFMT_A8R3G3B2, 0},
    {16, 0xF00, 0xF0, 0xF, 0xF000, D3DFMT_A4R4G4B4, 0},
    {16, 0xF00, 0xF0, 0xF, 0, D3DFMT_X4R4G4B4, 0},
    {16, 0xF800, 0x7E0, 0x1F, 0, D3DFMT_R5G6B5, 0},
    {16, 0x7C00, 0x3E0, 0x1F, 0, D3DFMT_X1R5G5B5, 0},
    {16, 0x7C00, 0x3E0, 0x1F, 0x8000, D3DFMT_A1R5G5B5, 0},
    {16, 0xFF, 0xFF, 0xFF, 0xFF00, D3DFMT_A8L8, 0},
    {16, 0xFFFF, 0xFFFF, 0xFFFF, 0, D3DFMT_L16, 0},
    {24, 0xFF0000, 0xFF00, 0xFF, 0, D3DFMT_R8G8B8, 0},
    {32, 0xFF0000, 0xFF00, 0xFF, 0, D3DFMT_X8R8G8B8, 0},
    {32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000, D3DFMT_A8R8G8B8, 0},
    // Colour in the top three bytes: the same pixels one byte further on.
    {32, 0xFF000000, 0xFF0000, 0xFF00, 0, D3DFMT_X8R8G8B8, 1},
    {32, 0x3FF, 0xFFC00, 0x3FF00000, 0xC0000000, D3DFMT_A2B10G10R10, 0},
    {32, 0xFF, 0xFF00, 0xFF0000, 0xFF000000, D3DFMT_A8B8G8R8, 0},
    {32, 0xFF, 0xFF00, 0xFF0000, 0, D3DFMT_X8B8G8R8, 0},
    {32, 0xFFFF, 0xFFFF0000, 0, 0, D3DFMT_G16R16, 0},
    {32, 0x3FF00000, 0xFFC00, 0x3FF, 0xC0000000, D3DFMT_A2R10G10B10, 0},
};

// Any bit in a 32-bit pixel's fourth byte set?
bool anyAlpha(const uint8_t* rows, uint32_t width, uint32_t height, uint64_t stride) {
  for (uint32_t y = 0; y < height; ++y) {
    const uint8_t* row = rows + y * stride;
    uint32_t acc = 0;
    for (uint32_t x = 0; x < width; ++x) {
      uint32_t v;
      std::memcpy(&v, row + 4 * static_cast<size_t>(x), 4);
      acc |= v;
    }
    if (acc & 0xFF000000u) return true;
  }
  return false;
}

// Copies one row of `width` 32-bit pixels and returns the OR of all of them,
// so the alpha test rides along with the copy instead of reading the image
// a second time.
uint32_t copyRowCollect(uint8_t* dst, const uint8_t* src, uint32_t width) {
  size_t x = 0;
  uint32_t acc = 0;
#if defined(__SSE2__)
  __m128i vacc = _mm_setzero_si128();
  for (; x + 4 <= width; x += 4) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 4 * static_cast<size_t>(x)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 4 * static_cast<size_t>(x)), v);
    vacc = _mm_or_si128(vacc, v);
  }
  vacc = _mm_or_si128(vacc, _mm_srli_si128(vacc, 8));
  vacc = _mm_or_si128(vacc, _mm_srli_si128(vacc, 4));
  acc = static_cast<uint32_t>(_mm_cvtsi128_si32(vacc));
#endif
  for (; x < width; ++x) {
    uint32_t v;
    std::memcpy(&v, src + 4 * static_cast<size_t>(x), 4);
    std::memcpy(dst + 4 * static_cast<size_t>(x), &v, 4);
    acc |= v;
  }
  return acc;
}

struct ChannelField {
  uint32_t shift = 0;
  uint32_t reduced = 0;
  float scale = 0.0f;
  bool one = false;  // no mask: the channel reads as 1.0
};

ChannelField makeField(uint32_t mask) {
  ChannelField f;
  if (mask == 0) {
    f.one = true;
    return f;
  }
  f.shift = static_cast<uint32_t>(std::countr_zero(mask));
  f.reduced = mask >> f.shift;
  f.scale = 1.0f / static_cast<float>(f.reduced);
  return f;
}

inline float fieldValue(const ChannelField& f, uint32_t v) {
  return f.one ? 1.0f : static_cast<float>((v >> f.shift) & f.reduced) * f.scale;
}

// Writes `count` bytes of pixel data to run-length position `pos` (counted
// in file order, rows of `pitch` bytes), mapping file rows to buffer rows.
class RunWriter {
 public:
  RunWriter(uint8_t* buffer, uint32_t pitch, uint32_t height, bool bottomUp)
      : buffer_(buffer), pitch_(pitch), height_(height), bottomUp_(bottomUp) {}
  uint64_t total() const { return static_cast<uint64_t>(pitch_) * height_; }
  uint8_t* at(uint64_t pos) const {
    uint64_t row = pos / pitch_;
    uint64_t col = pos % pitch_;
    uint64_t bufferRow = bottomUp_ ? height_ - 1 - row : row;
    return buffer_ + bufferRow * pitch_ + col;
  }

 private:
  uint8_t* buffer_;
  uint32_t pitch_;
  uint32_t height_;
  bool bottomUp_;
};

// Decodes RLE8 (`four` false) or RLE4 data. Runs that cross the end of a
// row go on at the start of the next row in file order; nothing is written
// outside the buffer.
HRESULT decodeRle(const uint8_t* in, uint64_t inSize, RunWriter& out, uint32_t height, uint32_t pitch, bool four,
                  const char* container) {
  uint64_t cursor = 0;
  uint64_t pos = 0;
  uint64_t row = 0;
  const uint64_t total = out.total();
  for (;;) {
    if (row >= height) return S_OK;
    if (inSize - cursor < 2) return refuse("%s: run-length data ends before the last row", container);
    uint32_t n = in[cursor];
    uint32_t v = in[cursor + 1];
    if (n > 0) {
      if (pos >= total || total - pos < n) return refuse("%s: a run goes past the end of the image", container);
      for (uint32_t i = 0; i < n; ++i) {
        uint8_t value = four ? static_cast<uint8_t>((i & 1) ? (v & 0xF) : (v >> 4)) : static_cast<uint8_t>(v);
        *out.at(pos + i) = value;
      }
      pos += n;
      cursor += 2;
    } else if (v == 0) {
      // End of line: the row after the last one written in.
      uint64_t last = pos > row * pitch ? (pos - 1) / pitch : row;
      row = last + 1;
      pos = row * pitch;
      cursor += 2;
    } else if (v == 1) {
      return S_OK;
    } else if (v == 2) {
      if (inSize - cursor < 4) return refuse("%s: a delta ends before its two bytes", container);
      uint64_t dx = in[cursor + 2];
      uint64_t dy = in[cursor + 3];
      pos += dx + dy * pitch;
      row = pos / pitch;
      cursor += 4;
    } else {
      uint64_t bytes = four ? (v + 1) / 2 : v;
      if (inSize - cursor - 2 < bytes) return refuse("%s: an absolute run goes past the end of the data", container);
      if (pos >= total || total - pos < v) return refuse("%s: a run goes past the end of the image", container);
      const uint8_t* src = in + cursor + 2;
      for (uint32_t i = 0; i < v; ++i) {
        uint8_t value = four ? static_cast<uint8_t>((i & 1) ? (src[i / 2] & 0xF) : (src[i / 2] >> 4)) : src[i];
        *out.at(pos + i) = value;
      }
      pos += v;
      uint64_t advance = 2 + ((bytes + 1) & ~uint64_t{1});
      if (inSize - cursor < advance) return refuse("%s: an absolute run goes past the end of the data", container);
      cursor += advance;
    }
  }
}

// Which container the DIB came in: a BMP file (its magic already seen, so
// every refusal has a reason) or bare (a header that does not look like one
// is simply not this container).
struct DibSource {
  const char* name;
  bool magicSeen;
};

// What the header says.
struct DibHeader {
  uint32_t headerSize = 0;
  int64_t width = 0, height = 0;
  uint32_t planes = 0, bits = 0, compression = 0, colours = 0;
  uint32_t masks[4] = {0, 0, 0, 0};
  uint32_t entrySize = 0;
};

HRESULT parseDibHeader(const uint8_t* data, uint32_t size, const DibSource& source, DibHeader& h) {
  const char* name = source.name;
  if (size < 4) return source.magicSeen ? refuse("%s: data ends inside the bitmap header", name) : E_FAIL;
  h.headerSize = readLe32(data);
  if (h.headerSize > size)
    return source.magicSeen ? refuse("%s: bitmap header of %u bytes is longer than the data", name, h.headerSize)
                            : E_FAIL;
  if (h.headerSize == 12) {
    h.width = static_cast<int16_t>(readLe16(data + 4));
    h.height = static_cast<int16_t>(readLe16(data + 6));
    h.planes = readLe16(data + 8);
    h.bits = readLe16(data + 10);
    h.compression = kCompressionNone;
    h.entrySize = 3;
  } else if (h.headerSize >= 40) {
    h.width = static_cast<int32_t>(readLe32(data + 4));
    h.height = static_cast<int32_t>(readLe32(data + 8));
    h.planes = readLe16(data + 12);
    h.bits = readLe16(data + 14);
    h.compression = readLe32(data + 16);
    h.colours = readLe32(data + 32);
    h.entrySize = 4;
    if (h.compression == kCompressionBitfields) {
      // The three colour masks follow the 40-byte header; the alpha mask
      // only exists in the larger headers.
      if (h.headerSize < 52) return refuse("%s: bitfields need a header of at least 52 bytes", name);
      h.masks[0] = readLe32(data + 40);
      h.masks[1] = readLe32(data + 44);
      h.masks[2] = readLe32(data + 48);
      if (h.headerSize >= 56) h.masks[3] = readLe32(data + 52);
    }
  } else {
    return source.magicSeen ? refuse("%s: bitmap header of %u bytes (12, or 40 and more, are read)", name, h.headerSize)
                            : E_FAIL;
  }
  // A bitmap without pixels has nothing to decode.
  if (h.width <= 0) return refuse("%s: width %lld is not positive", name, static_cast<long long>(h.width));
  if (h.height == 0) return refuse("%s: height is 0", name);
  if (h.planes != 1) return refuse("%s: %u planes (1 is read)", name, h.planes);
  return S_OK;
}

// How the pixels are stored in the data and what they become.
struct DibLayout {
  D3DFORMAT format = D3DFMT_UNKNOWN;
  bool toFloat = false;  // unknown bitfields: 32-bit float channels
  bool rle = false;
  bool topDown = false;
  uint32_t skip = 0;  // bytes to skip at the start of the pixel data
  uint64_t width = 0, height = 0;
  uint64_t entries = 0;     // colour-table entries
  uint64_t dataOffset = 0;  // from the start of the header
  uint64_t srcRowBytes = 0, srcStride = 0, pitch = 0;
};

HRESULT chooseDibLayout(const DibHeader& h, uint32_t size, const char* name, DibLayout& l) {
  l.topDown = h.height < 0;
  l.width = static_cast<uint64_t>(h.width);
  l.height = static_cast<uint64_t>(l.topDown ? -h.height : h.height);
  l.entries = h.colours;
  if (l.entries == 0 && h.bits <= 8) l.entries = uint64_t{1} << h.bits;
  l.dataOffset = h.headerSize + l.entries * h.entrySize;
  if (l.dataOffset > size)
    return refuse("%s: colour table of %llu entries runs past the end of the data", name,
                  static_cast<unsigned long long>(l.entries));

  if (h.compression <= kCompressionRle4) {
    switch (h.bits) {
      case 1:
      case 4:
      case 8: l.format = D3DFMT_P8; break;
      case 16: l.format = D3DFMT_X1R5G5B5; break;
      case 24: l.format = D3DFMT_R8G8B8; break;
      case 32: l.format = D3DFMT_X8R8G8B8; break;
      default: return refuse("%s: %u bits per pixel are not read", name, h.bits);
    }
  } else if (h.compression == kCompressionBitfields) {
    if (h.bits != 16 && h.bits != 24 && h.bits != 32)
      return refuse("%s: bitfields with %u bits per pixel are not read", name, h.bits);
    l.format = D3DFMT_A32B32G32R32F;
    l.toFloat = true;
    for (const BitfieldFormat& b : kBitfieldFormats) {
      if (b.bits == h.bits && b.red == h.masks[0] && b.green == h.masks[1] && b.blue == h.masks[2] &&
          b.alpha == h.masks[3]) {
        l.format = b.format;
        l.toFloat = false;
        l.skip = b.skip;
        break;
      }
    }
  } else {
    return refuse("%s: compression %u is not read", name, h.compression);
  }
  l.rle = h.compression == kCompressionRle8 || h.compression == kCompressionRle4;

  const uint64_t w = l.width;
  l.srcRowBytes = h.bits == 1 ? (w + 7) / 8 : h.bits == 4 ? (w + 1) / 2 : h.bits / 8 * w;
  l.srcStride = (l.srcRowBytes + 3) & ~uint64_t{3};
  const uint64_t dstRowBytes = (h.bits == 1 || h.bits == 4) ? w : l.toFloat ? w * 16 : l.srcRowBytes;
  l.pitch = (dstRowBytes + 3) & ~uint64_t{3};
  if (l.pitch > 0xFFFFFFFFu || w > 0xFFFFFFFFu)
    return refuse("%s: rows of %llu pixels do not fit a 32-bit pitch", name, static_cast<unsigned long long>(w));
  // Every row must be there. The byte skipped at the start of the pixels
  // (colour in the top three bytes) moves the last pixel's unused byte past
  // the rows; it need not exist and is never read.
  if (!l.rle && l.srcRowBytes + (l.height - 1) * l.srcStride + l.dataOffset > size)
    return refuse("%s: pixel data ends before the last row", name);
  return S_OK;
}

// Copies the rows of an uncompressed DIB into `buffer` (rows of
// `layout.pitch` bytes, top row first). `avail` is the number of bytes from
// `src` to the end of the data.
void copyDibRows(const DibLayout& l, const uint32_t (&masks)[4], uint32_t bits, const uint8_t* src, uint64_t avail,
                 uint8_t* buffer) {
  const uint64_t w = l.width, h = l.height;
  ChannelField f[4] = {makeField(masks[0]), makeField(masks[1]), makeField(masks[2]), makeField(masks[3])};
  if ((masks[0] | masks[1] | masks[2]) == 0)
    for (int c = 0; c < 3; ++c) f[c] = ChannelField{0, 1, 0.0f, false};
  for (uint64_t r = 0; r < h; ++r) {
    const uint8_t* in = src + r * l.srcStride;
    uint8_t* out = buffer + (l.topDown ? r : h - 1 - r) * l.pitch;
    if (bits == 1) {
      for (uint64_t x = 0; x < w; ++x) out[x] = (in[x >> 3] >> (7 - (x & 7))) & 1;
    } else if (bits == 4) {
      for (uint64_t x = 0; x < w; ++x) out[x] = (x & 1) ? (in[x >> 1] & 0xF) : (in[x >> 1] >> 4);
    } else if (l.toFloat) {
      const uint32_t bytesPerPixel = bits / 8;
      float* o = reinterpret_cast<float*>(out);
      for (uint64_t x = 0; x < w; ++x) {
        const uint8_t* p = in + x * bytesPerPixel;
        uint32_t v = bits == 16 ? readLe16(p) : bits == 24 ? readLe24(p) : readLe32(p);
        o[4 * x + 0] = fieldValue(f[0], v);
        o[4 * x + 1] = fieldValue(f[1], v);
        o[4 * x + 2] = fieldValue(f[2], v);
        o[4 * x + 3] = fieldValue(f[3], v);
      }
    } else {
      // Only the last row can end past the data (by the skipped byte); the
      // missing unused byte reads as 0.
      const uint64_t present = avail - r * l.srcStride;
      const uint64_t bytes = l.srcRowBytes < present ? l.srcRowBytes : present;
      std::memcpy(out, in, bytes);
      if (l.pitch > bytes) std::memset(out + bytes, 0, l.pitch - bytes);
    }
  }
}

}  // namespace

HRESULT DecodedImage::decodeBmp(const uint8_t* data, uint32_t size) {
  detail::clearFailureReason();
  if (size < 14 || data[0] != 'B' || data[1] != 'M') return E_FAIL;
  if (readLe32(data + 2) > size)
    return refuse("BMP: the file header gives %u bytes, the data has %u", readLe32(data + 2), size);
  return decodeDibIn(data + 14, size - 14, "BMP", true);
}

HRESULT DecodedImage::decodeDib(const uint8_t* data, uint32_t size) {
  detail::clearFailureReason();
  return decodeDibIn(data, size, "DIB", false);
}

HRESULT DecodedImage::decodeDibIn(const uint8_t* data, uint32_t size, const char* name, bool magicSeen) {
  DibHeader header;
  HRESULT hr = parseDibHeader(data, size, DibSource{name, magicSeen}, header);
  if (FAILED(hr)) return hr;
  DibLayout layout;
  hr = chooseDibLayout(header, size, name, layout);
  if (FAILED(hr)) return hr;
  const uint64_t w = layout.width, h = layout.height;

  if (wantPixels && layout.format == D3DFMT_P8) {
    PALETTEENTRY* pal = allocatePalette();
    if (pal == nullptr) return detail::outOfMemory(name);
    const uint8_t* table = data + header.headerSize;
    uint64_t used = layout.entries < 256 ? layout.entries : 256;
    for (uint64_t i = 0; i < used; ++i) {
      const uint8_t* e = table + i * header.entrySize;
      pal[i] = PALETTEENTRY{e[2], e[1], e[0], 255};
    }
    for (uint64_t i = used; i < 256; ++i) pal[i] = PALETTEENTRY{255, 255, 255, 255};
  }

  const uint8_t* src = data + layout.dataOffset + layout.skip;
  const uint64_t avail = size - layout.dataOffset - (layout.rle ? 0 : layout.skip);
  // The skipped byte can leave the last pixel's unused byte past the data:
  // such rows are copied, never used in place.
  const bool lastByteMissing = !layout.rle && layout.srcRowBytes + (h - 1) * layout.srcStride > avail;
  // 32-bit pixels without compression may carry alpha: any nonzero fourth
  // byte makes the image D3DFMT_A8R8G8B8. When the rows are copied anyway
  // (bottom-up images) the test is made during the copy.
  const bool alphaTest = header.compression == kCompressionNone && layout.format == D3DFMT_X8R8G8B8;
  const bool fusedAlphaTest = alphaTest && wantPixels && !layout.topDown;
  D3DFORMAT fmt = layout.format;
  if (alphaTest && !fusedAlphaTest &&
      anyAlpha(src, static_cast<uint32_t>(w), static_cast<uint32_t>(h), layout.srcStride))
    fmt = D3DFMT_A8R8G8B8;

  format = fmt;
  rowPitch = static_cast<uint32_t>(layout.pitch);
  width = static_cast<uint32_t>(w);
  height = static_cast<uint32_t>(h);
  depth = 1;
  slicePitch = 0;
  if (!wantPixels) return S_OK;

  if (layout.topDown && !layout.rle && header.bits >= 8 && !layout.toFloat && !lastByteMissing) {
    pixels = src;
    ownsPixels = false;
    return S_OK;
  }

  uint8_t* buffer = allocatePixels(layout.pitch * h, layout.rle || header.bits < 8);
  if (buffer == nullptr) return detail::outOfMemory(name);

  if (layout.rle) {
    RunWriter writer(buffer, static_cast<uint32_t>(layout.pitch), static_cast<uint32_t>(h), !layout.topDown);
    return decodeRle(src, avail, writer, static_cast<uint32_t>(h), static_cast<uint32_t>(layout.pitch),
                     header.compression == kCompressionRle4, name);
  }

  if (fusedAlphaTest) {
    // Locals, not the layout's fields: the byte stores of the copy could
    // otherwise alias them and force a reload every row.
    const uint64_t pitch = layout.pitch, stride = layout.srcStride;
    uint32_t acc = 0;
    for (uint64_t r = 0; r < h; ++r)
      acc |= copyRowCollect(buffer + (h - 1 - r) * pitch, src + r * stride, static_cast<uint32_t>(w));
    if (acc & 0xFF000000u) format = D3DFMT_A8R8G8B8;
    return S_OK;
  }
  copyDibRows(layout, header.masks, header.bits, src, avail, buffer);
  return S_OK;
}

}  // namespace nerro::image
