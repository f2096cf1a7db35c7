/*
 * Writes a rendered frame of packed 32-bit pixels as an 8-bit RGBA PNG. writeFramePng hands
 * writeRows to writeFileAtomically as the callback that fills the open stream, so a failed write
 * leaves the target file as it was, and it puts the path in front of any reason.
 */
#include "png_writer.h"

#include <png.h>

#include <cstdio>
#include <vector>

#include "../common/files.h"

namespace nerro::tools {
namespace {

// Each pixel holds red in bits 16-23, green in 8-15, blue in 0-7 and alpha in 24-31: 0x80FF4000
// gives FF 40 00 and alpha 80, or FF without keepAlpha.
bool writeRows(std::FILE* file, const uint32_t* pixels, int32_t width, int32_t height, bool keepAlpha,
               std::string& error) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
  std::vector<uint8_t> row(static_cast<size_t>(width) * 4);
  // libpng jumps back here on an error during writing; both structures are freed and the write
  // reported as failed.
  if (info == nullptr || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, info != nullptr ? &info : nullptr);
    error = "PNG could not be written";
    return false;
  }
  png_init_io(png, file);
  png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
               PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (int32_t y = 0; y < height; ++y) {
    // PNG row y is read from row height - 1 - y of the buffer.
    const uint32_t* source = pixels + static_cast<size_t>(height - 1 - y) * width;  // bottom row first
    for (int32_t x = 0; x < width; ++x) {
      const uint32_t p = source[x];
      row[4 * x + 0] = static_cast<uint8_t>(p >> 16);
      row[4 * x + 1] = static_cast<uint8_t>(p >> 8);
      row[4 * x + 2] = static_cast<uint8_t>(p);
      row[4 * x + 3] = keepAlpha ? static_cast<uint8_t>(p >> 24) : 0xFF;
    }
    png_write_row(png, row.data());
  }
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return true;
}

}  // namespace

bool writeFramePng(const std::string& path, const uint32_t* pixels, int32_t width, int32_t height, bool keepAlpha,
                   std::string& error) {
  std::string reason;
  if (writeFileAtomically(
          path, [&](std::FILE* file, std::string& e) { return writeRows(file, pixels, width, height, keepAlpha, e); },
          reason))
    return true;
  error = path + ": " + reason;
  return false;
}

}  // namespace nerro::tools
