// Truevision TGA: colour-mapped, true-colour and greyscale images, raw or
// run-length encoded, in any of the four origins.
#include <cstring>

#include "image/bytes.h"
#include "image/failure.h"
#include "image/image.h"

namespace nerro::image {
namespace {

using detail::readLe16;
using detail::refuse;

// Turns one colour-map entry, stored blue first, into a PALETTEENTRY with red first and alpha in
// peFlags. Sizes 15 and 16 hold three 5-bit fields; widen makes each one 8 bits by shifting left 3
// and repeating its top 2 bits below, so 31 becomes 255 and 16 becomes 132. decodeTga passes only
// 15, 16, 24 or 32, so the default case reads the four-byte form.
PALETTEENTRY paletteEntry(const uint8_t* e, uint32_t entrySize) {
  auto widen = [](uint32_t v) { return static_cast<uint8_t>((v << 3) | (v >> 2)); };
  switch (entrySize) {
    case 15:
    case 16: {
      uint32_t v = readLe16(e);
      // A 15-bit entry has no alpha bit and is opaque; a 16-bit one is opaque or fully clear by
      // bit 15.
      uint8_t alpha = entrySize == 15 ? 255 : ((v & 0x8000) ? 255 : 0);
      return PALETTEENTRY{widen((v >> 10) & 31), widen((v >> 5) & 31), widen(v & 31), alpha};
    }
    case 24: return PALETTEENTRY{e[2], e[1], e[0], 255};
    default: return PALETTEENTRY{e[2], e[1], e[0], e[3]};
  }
}

// Places pixels, given in file order, into the buffer. A run that goes past
// the end of a row continues on the next row; pixels past the last row are
// dropped (the caller stops before that happens).
template <int PB>
class PixelPlacer {
 public:
  // startRow must run here so out_ and step_ address the first row before fill or copy is called.
  PixelPlacer(uint8_t* buffer, uint32_t width, uint32_t height, bool topFirst, bool rightToLeft)
      : buffer_(buffer), width_(width), height_(height), topFirst_(topFirst), rightToLeft_(rightToLeft) {
    startRow();
  }
  // Once all height_ rows are written, fill and copy store nothing more.
  bool done() const { return row_ >= height_; }
  // Stores `count` copies of the pixel at `value`.
  void fill(const uint8_t* value, uint32_t count) {
    while (count > 0 && !done()) {
      // n is what fits in the current row: width 10, col_ 7 and count 5 give n 3, and the next
      // pass puts the other 2 at the start of the next row.
      uint32_t n = width_ - col_ < count ? width_ - col_ : count;
      for (uint32_t i = 0; i < n; ++i) {
        std::memcpy(out_, value, PB);
        // step_ is negative on right-to-left rows, so the pointer walks back from the row's last
        // pixel.
        out_ += step_;
      }
      advance(n);
      count -= n;
    }
  }
  // Stores `count` pixels read one after another from `values`.
  void copy(const uint8_t* values, uint32_t count) {
    while (count > 0 && !done()) {
      uint32_t n = width_ - col_ < count ? width_ - col_ : count;
      // Left-to-right rows take the pixels in one memcpy; right-to-left rows store them in reverse
      // order, each pixel's PB bytes kept as they are.
      if (step_ > 0) {
        std::memcpy(out_, values, static_cast<size_t>(n) * PB);
        out_ += static_cast<ptrdiff_t>(n) * PB;
      } else {
        for (uint32_t i = 0; i < n; ++i) {
          std::memcpy(out_, values + static_cast<size_t>(i) * PB, PB);
          out_ -= PB;
        }
      }
      values += static_cast<size_t>(n) * PB;
      advance(n);
      count -= n;
    }
  }
  // Lets readPixels ask for exactly one row of raw data at a time.
  uint32_t rowRemaining() const { return width_ - col_; }

 private:
  // File row row_ goes to buffer row row_ when the image is top-first and to height_ - 1 - row_
  // otherwise, so with height 4 the first bottom-first row fills buffer row 3. The early return
  // keeps out_ from being computed for a row past the buffer.
  void startRow() {
    col_ = 0;
    if (done()) return;
    size_t bufferRow = topFirst_ ? row_ : height_ - 1 - row_;
    uint8_t* rowStart = buffer_ + bufferRow * static_cast<size_t>(width_) * PB;
    out_ = rightToLeft_ ? rowStart + static_cast<size_t>(width_ - 1) * PB : rowStart;
    step_ = rightToLeft_ ? -PB : PB;
  }
  // Moves to the next row only when col_ reaches width_ exactly; fill and copy never pass more
  // than width_ - col_, so col_ cannot overshoot.
  void advance(uint32_t n) {
    col_ += n;
    if (col_ == width_) {
      ++row_;
      startRow();
    }
  }

  uint8_t* buffer_;
  uint32_t width_, height_;
  bool topFirst_, rightToLeft_;
  uint32_t row_ = 0, col_ = 0;
  uint8_t* out_ = nullptr;
  ptrdiff_t step_ = PB;
};

// Decodes pixels in PB-byte units. Raw data is taken one row at a time. Run-length data is a
// sequence of packets whose header byte gives a count of 1 to 128 in its low 7 bits; with the top
// bit set the packet holds one pixel stored count times, otherwise count pixels in turn. Input is
// checked against avail before each read, and a shortfall returns a refuse reason.
template <int PB>
HRESULT readPixels(const uint8_t* in, uint64_t avail, uint8_t* buffer, uint32_t width, uint32_t height, bool topFirst,
                   bool rightToLeft, bool rle) {
  PixelPlacer<PB> out(buffer, width, height, topFirst, rightToLeft);
  uint64_t cursor = 0;
  if (!rle) {
    while (!out.done()) {
      uint32_t n = out.rowRemaining();
      // Comparing whole pixels left avoids multiplying n by PB: 10 bytes left with PB 3 hold 3
      // pixels.
      if ((avail - cursor) / PB < n) return refuse("TGA: pixel data ends before the last row");
      out.copy(in + cursor, n);
      cursor += static_cast<uint64_t>(n) * PB;
    }
    return S_OK;
  }
  while (!out.done()) {
    if (cursor >= avail) return refuse("TGA: run-length data ends before the last pixel");
    // For example 0x85 is a run of 6 copies and 0x05 a packet of 6 literal pixels.
    uint32_t header = in[cursor++];
    uint32_t count = (header & 0x7F) + 1;
    if (header & 0x80) {
      if (avail - cursor < PB) return refuse("TGA: run-length data ends before the last pixel");
      out.fill(in + cursor, count);
      // A run uses one pixel of input whatever its count. Pixels past the last row are dropped by
      // the placer while cursor still moves past the whole packet.
      cursor += PB;
    } else {
      if ((avail - cursor) / PB < count) return refuse("TGA: run-length data ends before the last pixel");
      out.copy(in + cursor, count);
      cursor += static_cast<uint64_t>(count) * PB;
    }
  }
  return S_OK;
}

}  // namespace

// Reads the 18-byte header, checks it and sets format, pixels, pitches and size; without
// wantPixels it stops after the colour map. Raw top-first left-to-right data is used in place;
// other layouts are decoded into a buffer from allocatePixels. Headers that cannot be TGA give
// E_FAIL with no reason, readable but unsupported ones a refuse reason.
HRESULT DecodedImage::decodeTga(const uint8_t* data, uint32_t size) {
  detail::clearFailureReason();
  // 18 bytes is the fixed header; anything shorter is not taken for TGA.
  if (size < 18) return E_FAIL;
  const uint32_t idLength = data[0];
  const uint32_t mapType = data[1];
  const uint32_t imageType = data[2];
  const uint32_t mapFirst = readLe16(data + 3);
  const uint32_t mapLength = readLe16(data + 5);
  const uint32_t mapEntrySize = data[7];
  const uint32_t w = readLe16(data + 12);
  const uint32_t h = readLe16(data + 14);
  const uint32_t pixelDepth = data[16];
  const uint32_t descriptor = data[17];
  // TGA has no magic number: a header that breaks these rules is not taken
  // for one, and gives no reason. Image type 0 (no image data) is among
  // them; so every DIB header, whose third byte is 0, is left to the DIB
  // decoder.
  if (mapType > 1 || (imageType & ~0x0Bu) != 0 || (imageType & 3) == 0 || w == 0 || h == 0) return E_FAIL;
  // A colour map is checked and skipped even for true-colour images, since its entry size is
  // needed to find where the pixels start.
  if (mapType == 1 && mapEntrySize != 15 && mapEntrySize != 16 && mapEntrySize != 24 && mapEntrySize != 32)
    return refuse("TGA: colour-map entries of %u bits are not read", mapEntrySize);

  // The mask test above leaves image types 1, 2 and 3 and their run-length forms 9, 10 and 11; the
  // low two bits pick the kind.
  D3DFORMAT fmt;
  switch (imageType & 3) {
    case 1:
      if (mapType != 1) return refuse("TGA: colour-mapped image without a colour map");
      if (pixelDepth != 8) return refuse("TGA: colour-mapped pixels of %u bits are not read", pixelDepth);
      fmt = D3DFMT_P8;
      break;
    case 2:
      // 16-bit data starts as A1R5G5B5 and is lowered to X1R5G5B5 after decoding if no pixel sets
      // the alpha bit.
      if (pixelDepth == 15) fmt = D3DFMT_X1R5G5B5;
      else if (pixelDepth == 16) fmt = D3DFMT_A1R5G5B5;
      else if (pixelDepth == 24) fmt = D3DFMT_R8G8B8;
      else if (pixelDepth == 32) fmt = D3DFMT_A8R8G8B8;
      else return refuse("TGA: true-colour pixels of %u bits are not read", pixelDepth);
      break;
    case 3:
      if (pixelDepth != 8) return refuse("TGA: greyscale pixels of %u bits are not read", pixelDepth);
      fmt = D3DFMT_L8;
      break;
    default: return E_FAIL;  // type 0, turned away above
  }
  // Bits round up to bytes: 15 gives 2 and 24 gives 3; with no colour map entryBytes may be 0.
  const uint32_t pixelBytes = (pixelDepth + 7) / 8;
  const uint32_t entryBytes = (mapEntrySize + 7) / 8;

  // 64-bit so 18 + idLength cannot wrap; the identification field is skipped unread.
  uint64_t cursor = 18 + idLength;
  if (cursor > size) return refuse("TGA: data ends inside the image identification field");
  // For example 256 entries of 24 bits take 768 bytes; size - cursor cannot underflow because
  // cursor was checked against size just before.
  const uint64_t mapBytes = mapType == 1 ? static_cast<uint64_t>(mapLength) * entryBytes : 0;
  if (mapBytes > size - cursor) return refuse("TGA: data ends inside the colour map");

  if (wantPixels && fmt == D3DFMT_P8) {
    // A map of 250 entries starting at 10 reaches entry 259 and is refused.
    if (mapFirst + mapLength > 256)
      return refuse("TGA: colour map reaches entry %u (256 are read)", mapFirst + mapLength - 1);
    PALETTEENTRY* pal = allocatePalette();
    if (pal == nullptr) return detail::outOfMemory("TGA");
    // Entries the map does not set keep 255 in every byte: white and opaque.
    std::memset(pal, 255, 256 * sizeof(PALETTEENTRY));
    bool anyAlpha = false;
    for (uint32_t i = 0; i < mapLength; ++i) {
      pal[mapFirst + i] = paletteEntry(data + cursor + static_cast<uint64_t>(i) * entryBytes, mapEntrySize);
      anyAlpha |= pal[mapFirst + i].peFlags != 0;
    }
    // A map whose alpha is zero throughout carries no alpha at all.
    if (!anyAlpha)
      for (uint32_t i = 0; i < mapLength; ++i) pal[mapFirst + i].peFlags = 255;
  }
  cursor += mapBytes;

  // Set before the wantPixels test so a header-only query still gets format and size; rowPitch for
  // 100 pixels of 24 bits is 300.
  format = fmt;
  pixels = data + cursor;
  ownsPixels = false;
  rowPitch = w * pixelBytes;
  slicePitch = 0;
  width = w;
  height = h;
  depth = 1;
  if (!wantPixels) return S_OK;

  const bool rle = (imageType & 8) != 0;
  const bool topFirst = (descriptor & 0x20) != 0;
  const bool rightToLeft = (descriptor & 0x10) != 0;
  const uint64_t imageBytes = static_cast<uint64_t>(w) * h * pixelBytes;
  const uint64_t avail = size - cursor;
  // This layout is already in buffer order, so pixels keeps pointing into data and only the length
  // needs checking.
  if (!rle && topFirst && !rightToLeft) {
    if (avail < imageBytes) return refuse("TGA: pixel data ends before the last row");
    return S_OK;
  }
  // Raw data must be all there before anything is allocated; run-length
  // data needs at least one header and one value for every 128 pixels.
  if (!rle && avail < imageBytes) return refuse("TGA: pixel data ends before the last row");
  // One packet of 1 + pixelBytes bytes covers at most 128 pixels: 400 bytes of 24-bit data make
  // 100 packets, counted as 101, so at most 12928 pixels, and a 200 x 100 image is refused before
  // allocating.
  if (rle && (avail / (1 + pixelBytes) + 1) * 128 < static_cast<uint64_t>(w) * h)
    return refuse("TGA: run-length data too short for %u x %u pixels", w, h);

  uint8_t* buffer = allocatePixels(imageBytes);
  if (buffer == nullptr) return detail::outOfMemory("TGA");
  const uint8_t* in = data + cursor;
  HRESULT hr;
  // pixelBytes is 1, 2, 3 or 4 after the format checks, so default takes 4.
  switch (pixelBytes) {
    case 1: hr = readPixels<1>(in, avail, buffer, w, h, topFirst, rightToLeft, rle); break;
    case 2: hr = readPixels<2>(in, avail, buffer, w, h, topFirst, rightToLeft, rle); break;
    case 3: hr = readPixels<3>(in, avail, buffer, w, h, topFirst, rightToLeft, rle); break;
    default: hr = readPixels<4>(in, avail, buffer, w, h, topFirst, rightToLeft, rle); break;
  }
  if (FAILED(hr)) return hr;

  // buffer[2 * i + 1] is the high byte of each little-endian 16-bit pixel; the scan stops at the
  // first one with bit 15 set. Images used in place returned earlier and keep A1R5G5B5.
  if (format == D3DFMT_A1R5G5B5) {
    bool alpha = false;
    for (uint64_t i = 0; i < static_cast<uint64_t>(w) * h && !alpha; ++i) alpha = (buffer[2 * i + 1] & 0x80) != 0;
    if (!alpha) format = D3DFMT_X1R5G5B5;
  }
  return S_OK;
}

}  // namespace nerro::image
