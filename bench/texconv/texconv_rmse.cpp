// texconv_rmse PICTURE FILE.dds...: the RGB RMSE of each DXT1 file's top
// level against the picture, every file decoded by the same decoder.
#include <cstdio>

#include "picture.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: texconv_rmse PICTURE FILE.dds...\n");
    return 2;
  }
  texconv_bench::Picture p;
  if (!texconv_bench::loadPicture(argv[1], p)) {
    std::fprintf(stderr, "texconv_rmse: %s: not an 8-bit RGB picture\n", argv[1]);
    return 1;
  }
  int status = 0;
  for (int i = 2; i < argc; ++i) {
    const std::vector<uint8_t> bytes = texconv_bench::readFile(argv[i]);
    nerro::image::DecodedImage img;
    if (bytes.empty() || img.load(bytes.data(), static_cast<uint32_t>(bytes.size()), nullptr, true) != S_OK ||
        img.format != D3DFMT_DXT1 || img.width != p.width || img.height != p.height) {
      std::fprintf(stderr, "texconv_rmse: %s: not a DXT1 texture of the picture's size\n", argv[i]);
      status = 1;
      continue;
    }
    std::printf("%s %.4f\n", argv[i], texconv_bench::dxt1Rmse(img.pixels, img.rowPitch, p));
  }
  return status;
}
