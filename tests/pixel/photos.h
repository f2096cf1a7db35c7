// Two crops of photographs for the encoders' tests (data/*.ppm, binary PPM):
// a face against a flag and a coffee cup, from the sample pictures of
// scikit-image (public domain and CC0). Real pictures give the mix of smooth,
// noisy and edged blocks that synthetic ones miss.
#pragma once

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "d3d9/d3d9types.h"

namespace nerro::pixel::testphoto {

struct Photo {
  uint32_t width = 0, height = 0;
  std::vector<D3DCOLORVALUE> texels;  // row by row, alpha 1
};

// The picture of data/<name>.ppm (relative to the test's folder); an empty
// picture when the file cannot be read.
inline Photo load(const std::string& name) {
  Photo p;
  std::ifstream in("data/" + name + ".ppm", std::ios::binary);
  std::string magic;
  int maxValue = 0;
  in >> magic >> p.width >> p.height >> maxValue;
  in.get();
  if (!in || magic != "P6" || maxValue != 255 || p.width == 0 || p.height == 0) return {};
  std::vector<uint8_t> bytes(size_t{p.width} * p.height * 3);
  if (!in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()))) return {};
  p.texels.resize(size_t{p.width} * p.height);
  for (size_t i = 0; i < p.texels.size(); ++i)
    p.texels[i] = {bytes[3 * i] / 255.0f, bytes[3 * i + 1] / 255.0f, bytes[3 * i + 2] / 255.0f, 1.0f};
  return p;
}

inline const char* const kNames[] = {"astronaut", "coffee"};

}  // namespace nerro::pixel::testphoto
