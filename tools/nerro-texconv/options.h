// The command line of nerro-texconv, parsed into a plain record.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "d3d9/d3d9types.h"
#include "pixel/dxt_quality.h"
#include "texture/filter_options.h"

namespace texconv {

enum class Mode { Single, Cube, Volume, Batch };

struct Options {
  Mode mode = Mode::Single;
  std::vector<std::string> inputs;
  std::string output;
  D3DFORMAT format = D3DFMT_UNKNOWN;  // UNKNOWN: the format the builder picks for the image
  uint32_t mipLevels = 0;             // 0: the full chain
  uint32_t filter = nerro::texture::FilterTriangle;
  uint32_t mipFilter = nerro::texture::FilterBox;
  bool dither = false;             // adds FilterDither to both
  uint32_t width = 0, height = 0;  // 0: the image's
  bool pow2 = false;
  uint32_t colorKey = 0;
  bool highQuality = false;
  nerro::pixel::DxtColorWeights weights;
  std::string profile = "unlimited";
  unsigned jobs = 0;  // 0: one a core
  bool quiet = false;
  bool help = false;
  bool version = false;
};

// Fills `out` from argv; false with `error` set on a bad command line.
bool ParseOptions(int argc, char** argv, Options& out, std::string& error);

// FORMAT names (without the D3DFMT_ prefix), case-insensitive.
bool ParseFormat(const std::string& name, D3DFORMAT& out);
const char* FormatName(D3DFORMAT format);
// "triangle", "box+dither", "linear+mirror-u+mirror-v", ...
bool ParseFilter(const std::string& text, uint32_t& out);

extern const char kUsage[];

}  // namespace texconv
