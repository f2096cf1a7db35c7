// Containers with a text header: portable pixmaps (P3, P6), portable float
// maps (PF, Pf) and Radiance RGBE pictures. Numbers are parsed with the
// standard scanners; the loader has put the thread in the "C" numeric
// conventions beforehand.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

#include "image/bytes.h"
#include "image/failure.h"
#include "image/image.h"
#include "platform/platform.h"

namespace nerro::image {
namespace {

using detail::refuse;

bool isBlank(uint8_t c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// Reads one decimal field of a pixmap: blanks and "#" comments before it,
// digits ended by a blank or the end of the data. The terminator is left
// unread.
bool readPnmField(const uint8_t* data, uint32_t size, uint64_t& pos, uint32_t& value) {
  for (;;) {
    if (pos >= size) return false;
    uint8_t c = data[pos];
    if (isBlank(c)) {
      ++pos;
    } else if (c == '#') {
      const void* lf = std::memchr(data + pos, '\n', size - pos);
      if (lf == nullptr) return false;
      pos = static_cast<const uint8_t*>(lf) - data + 1;
    } else {
      break;
    }
  }
  uint64_t v = 0;
  uint64_t digits = 0;
  while (pos < size && !isBlank(data[pos])) {
    uint8_t c = data[pos];
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
    if (v > 0xFFFFFFFFu) return false;  // not a 32-bit number
    ++digits;
    ++pos;
  }
  if (digits == 0) return false;
  value = static_cast<uint32_t>(v);
  return true;
}

inline uint32_t scaleSample(uint32_t value, uint32_t maximum) {
  // Samples above the maximum are not clamped before scaling; the scaled
  // value saturates at 255 instead of wrapping.
  uint64_t s = static_cast<uint64_t>(value) * 255 / maximum;
  return s > 255 ? 255 : static_cast<uint32_t>(s);
}

// Finds a line feed within the 256 bytes from `pos`, not as the first byte,
// and copies the text before it (terminated) into `line`. Returns the
// offset of the line feed or 0 on failure.
uint64_t takeLine(const uint8_t* data, uint32_t size, uint64_t pos, char (&line)[257], uint64_t minOffset = 1) {
  if (pos >= size) return 0;
  uint64_t span = size - pos < 256 ? size - pos : 256;
  const void* lf = std::memchr(data + pos, '\n', span);
  if (lf == nullptr) return 0;
  uint64_t at = static_cast<const uint8_t*>(lf) - data;
  if (at - pos < minOffset) return 0;
  std::memcpy(line, data + pos, at - pos);
  line[at - pos] = '\0';
  return at;
}

bool parseOneFloat(const char* text, float& value) {
  char rest[257];
  return std::sscanf(text, "%f%256s", &value, rest) == 1;
}

// Red, green, blue bytes to 0xFFRRGGBB pixels; returns how many pixels it
// converted (a multiple of 8, leaving the tail to the caller). `avail` is
// the number of readable input bytes, so the 16-byte loads never reach past
// the data.
#if defined(__x86_64__) || defined(__i386__)
__attribute__((target("avx2"))) uint64_t rgbToXrgbAvx2(const uint8_t* in, uint64_t avail, uint32_t* out,
                                                       uint64_t count) {
  const __m256i shuffle = _mm256_setr_epi8(2, 1, 0, -1, 5, 4, 3, -1, 8, 7, 6, -1, 11, 10, 9, -1,  //
                                           2, 1, 0, -1, 5, 4, 3, -1, 8, 7, 6, -1, 11, 10, 9, -1);
  const __m256i opaque = _mm256_set1_epi32(static_cast<int>(0xFF000000u));
  uint64_t i = 0;
  for (; i + 8 <= count && 3 * i + 28 <= avail; i += 8) {
    const uint8_t* p = in + 3 * i;
    __m256i v = _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))),
                                        _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 12)), 1);
    v = _mm256_or_si256(_mm256_shuffle_epi8(v, shuffle), opaque);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), v);
  }
  return i;
}
#endif

}  // namespace

HRESULT DecodedImage::decodePpm(const uint8_t* data, uint32_t size) {
  detail::clearFailureReason();
  if (size < 2 || data[0] != 'P' || (data[1] != '3' && data[1] != '6')) return E_FAIL;
  const bool text = data[1] == '3';
  uint64_t pos = 2;
  if (pos >= size) return refuse("PPM: data ends before the width");
  uint32_t w, h, maximum;
  if (!readPnmField(data, size, pos, w)) return refuse("PPM: no width");
  if (w == 0) return refuse("PPM: width is 0");
  if (!readPnmField(data, size, pos, h)) return refuse("PPM: no height");
  if (h == 0) return refuse("PPM: height is 0");
  // Every pixel needs at least three bytes (binary) or three digits with
  // separators (text): data that cannot hold them is refused before the
  // buffer is made.
  const uint64_t count = static_cast<uint64_t>(w) * h;
  if (count * (text ? 6 : 3) > static_cast<uint64_t>(size) - pos + (text ? 1 : 0))
    return refuse("PPM: data too short for %u x %u pixels", w, h);
  uint8_t* buffer = allocatePixels(count * 4);
  if (buffer == nullptr) return detail::outOfMemory("PPM");
  format = D3DFMT_X8R8G8B8;
  width = w;
  height = h;
  depth = 1;
  rowPitch = w * 4;
  slicePitch = 0;
  if (!readPnmField(data, size, pos, maximum)) return refuse("PPM: no maximum value");
  if (maximum == 0) return refuse("PPM: maximum value is 0");

  auto* out = reinterpret_cast<uint32_t*>(buffer);
  if (text) {
    for (uint64_t i = 0; i < count; ++i) {
      uint32_t r, g, b;
      if (!readPnmField(data, size, pos, r) || !readPnmField(data, size, pos, g) || !readPnmField(data, size, pos, b))
        return refuse("PPM: sample of pixel %llu missing or not a number", static_cast<unsigned long long>(i));
      out[i] = 0xFF000000u | (scaleSample(r, maximum) << 16) | (scaleSample(g, maximum) << 8) | scaleSample(b, maximum);
    }
    return S_OK;
  }

  if (maximum > 255) return refuse("PPM: binary samples above 255 (maximum %u) are not read", maximum);
  if (pos < size) {
    bool cr = data[pos] == '\r';
    ++pos;
    if (cr && size - pos >= 1 && size - (pos - 1) >= 2) ++pos;
  }
  if (pos > size || (size - pos) / 3 < count) return refuse("PPM: pixel data ends before the last pixel");
  const uint8_t* in = data + pos;
  if (maximum == 255) {
    uint64_t done = 0;
#if defined(__x86_64__) || defined(__i386__)
    if (platform::simdLevel() == platform::SimdLevel::kAvx2) done = rgbToXrgbAvx2(in, size - pos, out, count);
#endif
    in += 3 * done;
    for (uint64_t i = done; i < count; ++i, in += 3)
      out[i] = 0xFF000000u | (static_cast<uint32_t>(in[0]) << 16) | (static_cast<uint32_t>(in[1]) << 8) | in[2];
  } else {
    uint8_t table[256];
    for (uint32_t v = 0; v < 256; ++v) table[v] = static_cast<uint8_t>(scaleSample(v, maximum));
    for (uint64_t i = 0; i < count; ++i, in += 3)
      out[i] = 0xFF000000u | (static_cast<uint32_t>(table[in[0]]) << 16) | (static_cast<uint32_t>(table[in[1]]) << 8) |
               table[in[2]];
  }
  return S_OK;
}

HRESULT DecodedImage::decodePfm(const uint8_t* data, uint32_t size) {
  detail::clearFailureReason();
  if (size < 3 || data[0] != 'P' || (data[1] != 'F' && data[1] != 'f') || data[2] != '\n') return E_FAIL;
  const uint32_t channels = data[1] == 'F' ? 3 : 1;
  char line[257];
  uint64_t pos = 3;
  uint64_t lf = takeLine(data, size, pos, line);
  if (lf == 0) return refuse("PFM: no size line");
  unsigned w = 0, h = 0;
  char rest[257];
  if (std::sscanf(line, "%u %u%256s", &w, &h, rest) != 2) return refuse("PFM: size line is not two numbers");
  // An empty image is refused: with width 0 the row loop below would run
  // over a height of up to 2^32 rows of nothing.
  if (w == 0 || h == 0) return refuse("PFM: empty image (%u x %u)", w, h);
  pos = lf + 1;
  if (pos >= size) return refuse("PFM: no scale line");
  lf = takeLine(data, size, pos, line);
  if (lf == 0) return refuse("PFM: no scale line");
  float scale;
  if (!parseOneFloat(line, scale)) return refuse("PFM: scale line is not one number");
  pos = lf + 1;
  const uint64_t count = static_cast<uint64_t>(w) * h;
  if (count * channels * 4 > size - pos) return refuse("PFM: pixel data ends before the last row");

  uint8_t* buffer = allocatePixels(count * 16);
  if (buffer == nullptr) return detail::outOfMemory("PFM");
  format = D3DFMT_A32B32G32R32F;
  width = w;
  height = h;
  depth = 1;
  rowPitch = w * 16;
  slicePitch = 0;

  const bool littleEndian = scale < 0.0f;
  const uint8_t* in = data + pos;
  auto sample = [&](const uint8_t* p) {
    uint32_t bits = detail::readLe32(p);
    if (!littleEndian) bits = __builtin_bswap32(bits);
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
  };
  for (uint64_t r = 0; r < h; ++r) {
    float* out = reinterpret_cast<float*>(buffer + (h - 1 - r) * static_cast<uint64_t>(w) * 16);
    for (uint64_t x = 0; x < w; ++x, out += 4) {
      if (channels == 3) {
        out[0] = sample(in);
        out[1] = sample(in + 4);
        out[2] = sample(in + 8);
        in += 12;
      } else {
        out[0] = out[1] = out[2] = sample(in);
        in += 4;
      }
      out[3] = 1.0f;
    }
  }
  return S_OK;
}

namespace {

struct Axis {
  bool isY;
  bool plus;
};

// Reads the Radiance resolution line ("-Y 480 +X 640" and its seven
// relatives) into the two axes and their lengths.
bool parseResolution(const char* line, Axis& first, Axis& second, unsigned& firstLen, unsigned& secondLen) {
  if ((line[1] != 'Y' && line[1] != 'X') || (line[0] != '-' && line[0] != '+')) return false;
  first = Axis{line[1] == 'Y', line[0] == '+'};
  if (std::sscanf(line + 2, "%u", &firstLen) != 1) return false;
  const char* sign = std::strpbrk(line + 2, "-+");
  if (sign == nullptr || (sign[1] != 'Y' && sign[1] != 'X')) return false;
  second = Axis{sign[1] == 'Y', sign[0] == '+'};
  if (second.isY == first.isY) return false;  // both numbers would name the same axis
  return std::sscanf(sign + 2, "%u", &secondLen) == 1;
}

// The header lines up to the empty line: the format (required) and the
// product of every exposure. `pos` ends on the resolution line.
HRESULT parseRadianceHeader(const uint8_t* data, uint32_t size, uint64_t& pos, double& exposure) {
  static constexpr char kFormat[] = "FORMAT=";
  static constexpr char kExposure[] = "EXPOSURE=";
  char line[257];
  bool formatSeen = false;
  exposure = 1.0;
  pos = 0;
  while (pos < size) {
    if (data[pos] == '\n') {
      ++pos;
      break;
    }
    const uint64_t left = size - pos;
    if (left > 7 && std::memcmp(data + pos, kFormat, 7) == 0) {
      pos += 7;
      while (pos < size && (data[pos] == ' ' || data[pos] == '\t')) ++pos;
      if (pos >= size || size - pos < 16) return refuse("HDR: data ends inside the FORMAT line");
      if (std::memcmp(data + pos, "32-bit_rle_rgbe", 15) != 0 && std::memcmp(data + pos, "32-bit_rle_xyze", 15) != 0)
        return refuse("HDR: FORMAT is neither 32-bit_rle_rgbe nor 32-bit_rle_xyze");
      pos += 16;
      formatSeen = true;
    } else if (left > 9 && std::memcmp(data + pos, kExposure, 9) == 0) {
      pos += 9;
      while (pos < size && (data[pos] == ' ' || data[pos] == '\t')) ++pos;
      uint64_t lf = takeLine(data, size, pos, line);
      if (lf == 0) return refuse("HDR: EXPOSURE line without an end");
      float value;
      if (!parseOneFloat(line, value)) return refuse("HDR: EXPOSURE is not one number");
      exposure *= value;
      pos = lf + 1;
    } else {
      // Without a line feed in the rest of the data no resolution line can
      // follow, so the picture is refused at once.
      const void* lf = std::memchr(data + pos, '\n', left);
      if (lf == nullptr) return refuse("HDR: data ends inside the header");
      pos = static_cast<const uint8_t*>(lf) - data + 1;
    }
  }
  if (!formatSeen) return refuse("HDR: no FORMAT line");
  return S_OK;
}

// Reads one scanline of `length` pixels at `next` (new run-length, or flat
// with the old repeat records) into `line4` as R, G, B, E bytes, and moves
// `next` past it.
HRESULT readRadianceScanline(const uint8_t* data, uint32_t size, uint64_t& next, uint64_t length, uint8_t* line4) {
  // A local position: the byte stores into line4 could alias the caller's
  // and force it through memory on every byte.
  uint64_t pos = next;
  if (size - pos < 4) return refuse("HDR: data ends before the last scanline");
  const uint8_t* head = data + pos;
  pos += 4;
  if (head[0] == 2 && head[1] == 2 && (head[2] & 0x80) == 0) {
    if ((static_cast<uint64_t>(head[2]) << 8 | head[3]) != length)
      return refuse("HDR: scanline length differs from the resolution");
    for (int c = 0; c < 4; ++c) {
      uint64_t i = 0;
      while (i < length) {
        if (pos >= size) return refuse("HDR: data ends inside a scanline");
        uint32_t n = data[pos++];
        if (n > 128) {
          n -= 128;
          if (pos >= size) return refuse("HDR: data ends inside a scanline");
          if (length - i < n) return refuse("HDR: a run goes past the end of its scanline");
          uint8_t v = data[pos++];
          for (uint32_t k = 0; k < n; ++k) line4[(i + k) * 4 + c] = v;
        } else {
          if (size - pos < n) return refuse("HDR: data ends inside a scanline");
          if (length - i < n) return refuse("HDR: a run goes past the end of its scanline");
          for (uint32_t k = 0; k < n; ++k) line4[(i + k) * 4 + c] = data[pos + k];
          pos += n;
        }
        i += n;
      }
    }
    next = pos;
    return S_OK;
  }
  std::memcpy(line4, head, 4);
  uint64_t stored = 1;
  uint32_t shift = 0;
  while (stored < length) {
    if (size - pos < 4) return refuse("HDR: data ends inside a scanline");
    const uint8_t* p = data + pos;
    pos += 4;
    if (p[0] == 1 && p[1] == 1 && p[2] == 1) {
      if (shift > 32) return refuse("HDR: repeat count past 32 bits");
      uint64_t repeat = static_cast<uint64_t>(p[3]) << shift;
      if (repeat > length - stored) return refuse("HDR: a run goes past the end of its scanline");
      for (uint64_t k = 0; k < repeat; ++k) std::memcpy(line4 + (stored + k) * 4, line4 + (stored - 1) * 4, 4);
      stored += repeat;
      shift += 8;
    } else {
      std::memcpy(line4 + stored * 4, p, 4);
      ++stored;
      shift = 0;
    }
  }
  next = pos;
  return S_OK;
}

// Where scanline s, position i lands, in pixels: start + s * scanlineStep +
// i * pixelStep, for the orientation the resolution line gives.
struct RadianceLayout {
  int64_t start, scanlineStep, pixelStep;
};

RadianceLayout radianceLayout(const Axis& first, const Axis& second, uint64_t w, uint64_t h) {
  auto axisStart = [&](const Axis& a) -> int64_t {
    if (a.isY) return a.plus ? static_cast<int64_t>((h - 1) * w) : 0;
    return a.plus ? 0 : static_cast<int64_t>(w - 1);
  };
  auto axisStep = [&](const Axis& a) -> int64_t {
    if (a.isY) return a.plus ? -static_cast<int64_t>(w) : static_cast<int64_t>(w);
    return a.plus ? 1 : -1;
  };
  return RadianceLayout{axisStart(first) + axisStart(second), axisStep(first), axisStep(second)};
}

// RGBE bytes to float pixels: (m + 0.5) * 2^(e - 136), divided by the
// exposure.
class RadianceScale {
 public:
  explicit RadianceScale(double exposure) : exposure_(exposure) {
    for (int e = 0; e < 256; ++e) powers_[e] = std::ldexp(1.0, e - 136);
  }

  // Stores `length` pixels of `line4` from pixel `at` of `out` on, `step`
  // pixels apart.
  void store(const uint8_t* line4, uint64_t length, float* out, int64_t at, int64_t step) const {
    for (uint64_t i = 0; i < length; ++i, at += step) {
      const uint8_t* px = line4 + i * 4;
      const double scale = powers_[px[3]];
      float* o = out + at * 4;
      if (exposure_ == 1.0) {
        o[0] = static_cast<float>((px[0] + 0.5) * scale);
        o[1] = static_cast<float>((px[1] + 0.5) * scale);
        o[2] = static_cast<float>((px[2] + 0.5) * scale);
      } else {
        o[0] = static_cast<float>((px[0] + 0.5) * scale / exposure_);
        o[1] = static_cast<float>((px[1] + 0.5) * scale / exposure_);
        o[2] = static_cast<float>((px[2] + 0.5) * scale / exposure_);
      }
      o[3] = 1.0f;
    }
  }

 private:
  double exposure_;
  double powers_[256];
};

}  // namespace

HRESULT DecodedImage::decodeHdr(const uint8_t* data, uint32_t size) {
  detail::clearFailureReason();
  if (size < 10 || std::memcmp(data, "#?RADIANCE", 10) != 0) return E_FAIL;
  uint64_t pos = 0;
  double exposure = 1.0;
  HRESULT hr = parseRadianceHeader(data, size, pos, exposure);
  if (FAILED(hr)) return hr;

  char line[257];
  uint64_t lf = takeLine(data, size, pos, line, 3);
  if (lf == 0) return refuse("HDR: no resolution line");
  Axis first, second;
  unsigned firstLen = 0, secondLen = 0;
  if (!parseResolution(line, first, second, firstLen, secondLen))
    return refuse("HDR: resolution line is not like \"-Y 480 +X 640\"");
  pos = lf + 1;
  const uint64_t w = first.isY ? secondLen : firstLen;
  const uint64_t h = first.isY ? firstLen : secondLen;
  if (w * h == 0) return refuse("HDR: empty image");
  const uint64_t scanlines = firstLen, length = secondLen;
  // Every scanline starts with four bytes.
  if (scanlines * 4 > size - pos)
    return refuse("HDR: data too short for %llu scanlines", static_cast<unsigned long long>(scanlines));

  uint8_t* buffer = allocatePixels(w * h * 16);
  if (buffer == nullptr) return detail::outOfMemory("HDR");
  std::unique_ptr<uint8_t, decltype(&std::free)> rgbe(static_cast<uint8_t*>(std::malloc(length * 4)), &std::free);
  if (!rgbe) {
    clearOwned();
    return detail::outOfMemory("HDR");
  }
  format = D3DFMT_A32B32G32R32F;
  width = static_cast<uint32_t>(w);
  height = static_cast<uint32_t>(h);
  depth = 1;
  rowPitch = static_cast<uint32_t>(w * 16);
  slicePitch = 0;

  const RadianceLayout layout = radianceLayout(first, second, w, h);
  const RadianceScale scale(exposure);
  uint8_t* line4 = rgbe.get();
  float* out = reinterpret_cast<float*>(buffer);
  for (uint64_t s = 0; s < scanlines; ++s) {
    hr = readRadianceScanline(data, size, pos, length, line4);
    if (FAILED(hr)) {
      clearOwned();
      return hr;
    }
    scale.store(line4, length, out, layout.start + static_cast<int64_t>(s) * layout.scanlineStep, layout.pixelStep);
  }
  return S_OK;
}

}  // namespace nerro::image
