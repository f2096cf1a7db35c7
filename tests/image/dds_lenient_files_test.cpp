// Files the DDS reader takes leniently and the writer will not write: a cube
// map whose faces are not square (the texture builder squares it) and a
// volume that also sets the cube-face bits (the builder uses its first
// face). The reader gives the records; writing them again is refused
// cleanly, with nothing written, rather than producing a file other readers
// would reject. Found by the round-trip fuzzer.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "image/dds_writer.h"
#include "image/image.h"

namespace nerro::image {
namespace {

// A DDS file of w x h (x depth) A8R8G8B8 texels with the given caps 2 bits;
// a volume when depth > 0; faces copies of the texels when caps 2 names six
// faces.
std::vector<uint8_t> ddsFile(uint32_t w, uint32_t h, uint32_t depth, uint32_t caps2, uint32_t faces) {
  std::vector<uint8_t> f(128, 0);
  const auto put = [&](size_t at, uint32_t v) { std::memcpy(&f[at], &v, 4); };
  std::memcpy(f.data(), "DDS ", 4);
  put(4, 124);
  put(8, 0x1007 | (depth > 0 ? 0x800000u : 0u));  // caps, height, width, pixel format (, depth)
  put(12, h);
  put(16, w);
  put(24, depth);
  put(76, 32);
  put(80, 0x41);  // RGB with alpha
  put(88, 32);
  put(92, 0x00FF0000);
  put(96, 0x0000FF00);
  put(100, 0x000000FF);
  put(104, 0xFF000000);
  put(108, 0x1000);
  put(112, caps2);
  const size_t texels = size_t{w} * h * (depth > 0 ? depth : 1) * faces;
  for (size_t i = 0; i < texels * 4; ++i) f.push_back(static_cast<uint8_t>(i * 29 + 3));
  return f;
}

TEST(DdsLenientFiles, ReadButNotWrittenAgain) {
  struct Case {
    const char* what;
    std::vector<uint8_t> file;
    D3DRESOURCETYPE type;
    int faces;
  };
  const Case cases[] = {
      {"cube of 8 x 6 faces", ddsFile(8, 6, 0, 0xFE00, 6), D3DRTYPE_CUBETEXTURE, 6},
      {"volume with the cube-face bits", ddsFile(4, 4, 2, 0xFE00 | 0x200000, 6), D3DRTYPE_VOLUMETEXTURE, 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DecodedImage image;
    image.wantPixels = true;
    ASSERT_EQ(image.decodeDds(c.file.data(), static_cast<uint32_t>(c.file.size())), S_OK);
    EXPECT_EQ(image.resourceType, c.type);
    int faces = 0;
    for (const DecodedImage* f = &image; f != nullptr; f = f->nextFace.get()) ++faces;
    EXPECT_EQ(faces, c.faces);
    std::vector<uint8_t> out(7, 0xAA);
    EXPECT_EQ(WriteDds(image, out), D3DERR_INVALIDCALL);
    EXPECT_TRUE(out.empty());
  }

  // The square cube and the plain volume next to them are written and read
  // back to the same texels.
  for (const std::vector<uint8_t>& file : {ddsFile(8, 8, 0, 0xFE00, 6), ddsFile(4, 4, 2, 0x200000, 1)}) {
    DecodedImage image;
    image.wantPixels = true;
    ASSERT_EQ(image.decodeDds(file.data(), static_cast<uint32_t>(file.size())), S_OK);
    std::vector<uint8_t> out;
    ASSERT_EQ(WriteDds(image, out), S_OK);
    ASSERT_EQ(out.size(), file.size());
    EXPECT_EQ(std::memcmp(out.data() + 128, file.data() + 128, file.size() - 128), 0);
  }
}

}  // namespace
}  // namespace nerro::image
