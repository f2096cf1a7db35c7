// The benchmark picture for the texture converter's goals, and level-0 DXT1
// error measured with one decoder (the library's block decoder, rounded to
// 8 bits) for every encoder compared.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "image/image.h"
#include "pixel/dxt_blocks.h"

namespace texconv_bench {

struct Picture {
  uint32_t width = 0, height = 0;
  std::vector<uint8_t> rgba;  // red first, 4 bytes a texel
};

inline std::vector<uint8_t> readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The top level of an 8-bit RGB(A) picture the loader reads (TGA, PNG, ...).
inline bool loadPicture(const std::string& path, Picture& out) {
  const std::vector<uint8_t> bytes = readFile(path);
  nerro::image::DecodedImage img;
  if (bytes.empty() || img.load(bytes.data(), static_cast<uint32_t>(bytes.size()), nullptr, true) != S_OK) return false;
  const uint32_t f = img.format;
  if (f != D3DFMT_R8G8B8 && f != D3DFMT_X8R8G8B8 && f != D3DFMT_A8R8G8B8) return false;
  const uint32_t bpp = f == D3DFMT_R8G8B8 ? 3 : 4;
  out.width = img.width;
  out.height = img.height;
  out.rgba.resize(size_t(img.width) * img.height * 4);
  for (uint32_t y = 0; y < img.height; ++y)
    for (uint32_t x = 0; x < img.width; ++x) {
      const uint8_t* s = img.pixels + size_t(y) * img.rowPitch + size_t(x) * bpp;
      uint8_t* d = &out.rgba[(size_t(y) * img.width + x) * 4];
      d[0] = s[2], d[1] = s[1], d[2] = s[0], d[3] = f == D3DFMT_A8R8G8B8 ? s[3] : 255;
    }
  return true;
}

// RGB error (0..255 units) of DXT1 blocks (block rows `blockPitch` bytes
// apart) against the picture.
inline double dxt1Rmse(const uint8_t* blocks, size_t blockPitch, const Picture& p) {
  double sum = 0;
  for (uint32_t by = 0; by < p.height; by += 4)
    for (uint32_t bx = 0; bx < p.width; bx += 4) {
      D3DCOLORVALUE t[16];
      nerro::pixel::DecodeDxt1Block(t, blocks + size_t(by / 4) * blockPitch + size_t(bx / 4) * 8);
      for (uint32_t i = 0; i < 16; ++i) {
        const uint32_t x = bx + i % 4, y = by + i / 4;
        if (x >= p.width || y >= p.height) continue;
        const uint8_t* s = &p.rgba[(size_t(y) * p.width + x) * 4];
        const float c[3] = {t[i].r, t[i].g, t[i].b};
        for (int k = 0; k < 3; ++k) {
          const double d = std::floor(c[k] * 255.0f + 0.5f) - s[k];
          sum += d * d;
        }
      }
    }
  return std::sqrt(sum / (3.0 * p.width * p.height));
}

}  // namespace texconv_bench
