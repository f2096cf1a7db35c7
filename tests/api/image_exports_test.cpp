// The image exports: summaries, every level, face and slice of DDS files,
// the three pixel layouts with the caller's pitch, refusals that write
// nothing, and decoding on several threads at once.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "../support/bmp_file.h"
#include "nerroPolygon.h"

namespace {

// The two failure codes the cases below expect: bad arguments, and bytes no decoder accepts.
constexpr int32_t kInvalidCall = static_cast<int32_t>(0x8876086Cu);
constexpr int32_t kInvalidData = static_cast<int32_t>(0x88760B59u);

// Appends v least significant byte first, e.g. 0x12345678 becomes 78 56 34 12.
void putLe32(std::vector<uint8_t>& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// The colour (B, G, R, A bytes) every pixel of one face, level and slice of
// the DDS files below holds, distinct for each.
uint32_t fillColour(uint32_t face, uint32_t level, uint32_t slice) {
  // Red is face * 40 + 10, green is level * 50 + 5 and blue is slice * 30 + 7. Example: face 1,
  // level 2, slice 0 gives 50, 105 and 7, so 0xFF326907. Written by putLe32, it appears as bytes
  // B, G, R, A. Every face, level and slice used here keeps each channel below 256.
  return 0xFF000000u | (face * 40 + 10) << 16 | (level * 50 + 5) << 8 | (slice * 30 + 7);
}

// An A8R8G8B8 DDS: `faces` 1 or 6 (cube), `depth` 0 for a plain texture or
// the slices of a volume, with `levels` mip levels.
std::vector<uint8_t> makeDds(uint32_t width, uint32_t height, uint32_t depth, uint32_t levels, uint32_t faces) {
  std::vector<uint8_t> b = {'D', 'D', 'S', ' '};
  const uint32_t flags = 0x1007 | 0x20000 | (depth ? 0x800000 : 0);
  for (uint32_t v : {124u, flags, height, width, 0u, depth, levels}) putLe32(b, v);
  for (int i = 0; i < 11; ++i) putLe32(b, 0);
  for (uint32_t v : {32u, 0x41u, 0u, 32u, 0xFF0000u, 0xFF00u, 0xFFu, 0xFF000000u}) putLe32(b, v);
  // Only this word and the depth flag above differ between cube, volume and plain files.
  for (uint32_t v : {0x401008u, faces == 6 ? 0xFE00u : (depth ? 0x200000u : 0u), 0u, 0u, 0u}) putLe32(b, v);
  // Pixel data runs face by face, each face holding all its levels, and each level all its slices.
  for (uint32_t f = 0; f < faces; ++f) {
    uint32_t w = width, h = height, d = depth ? depth : 1;
    for (uint32_t l = 0; l < levels; ++l) {
      for (uint32_t z = 0; z < d; ++z)
        for (uint32_t i = 0; i < w * h; ++i) putLe32(b, fillColour(f, l, z));
      // Each dimension halves down to 1 per level. An 8 x 4 x 4 volume with three levels gives
      // 8x4x4, then 4x2x2, then 2x1x1.
      w = w > 1 ? w / 2 : 1, h = h > 1 ? h / 2 : 1, d = d > 1 ? d / 2 : 1;
    }
  }
  return b;
}

// A 3 x 2 binary PPM, rows top first.
const std::vector<uint8_t> kPpm = [] {
  const std::string header = "P6\n3 2\n255\n";
  std::vector<uint8_t> b(header.begin(), header.end());
  const uint8_t rgb[] = {255, 0, 0, 0, 255, 0, 0, 0, 255, 10, 20, 30, 128, 129, 130, 0, 0, 0};
  b.insert(b.end(), std::begin(rgb), std::end(rgb));
  return b;
}();

int32_t info(const std::vector<uint8_t>& bytes, NerroImageInfo& out) {
  return nerroImageInfo(bytes.data(), bytes.size(), &out);
}

// out.size() is passed as the buffer length, so the export can refuse buffers that are too short.
int32_t decode(const std::vector<uint8_t>& bytes, uint32_t level, uint32_t face, uint32_t slice, uint32_t layout,
               std::vector<uint8_t>& out, size_t pitch) {
  return nerroDecodeImage(bytes.data(), bytes.size(), level, face, slice, layout, out.data(), pitch, out.size());
}

TEST(ImageExports, VersionMatchesTheHeader) {
  EXPECT_EQ(nerroVersion(), static_cast<uint32_t>(NERRO_POLYGON_VERSION_NUMBER));
  const std::string expected = std::to_string(NERRO_POLYGON_VERSION_MAJOR) + "." +
                               std::to_string(NERRO_POLYGON_VERSION_MINOR) + "." +
                               std::to_string(NERRO_POLYGON_VERSION_PATCH);
  EXPECT_EQ(expected, NERRO_POLYGON_VERSION_STRING);
}

TEST(ImageExports, SummaryOfEachKind) {
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    NerroImageInfo expected;
  };
  const Case cases[] = {
      {"ppm", kPpm, {3, 2, 1, 1, D3DFMT_X8R8G8B8, 3, NERRO_CONTAINER_PPM, 1}},
      {"bmp",
       nerro::testing::makeBmp(2, 2, 32, std::vector<uint8_t>(16, 9)),
       {2, 2, 1, 1, D3DFMT_A8R8G8B8, 3, NERRO_CONTAINER_BMP, 1}},
      {"dds 2d", makeDds(8, 4, 0, 3, 1), {8, 4, 1, 3, D3DFMT_A8R8G8B8, 3, NERRO_CONTAINER_DDS, 1}},
      {"dds cube", makeDds(4, 4, 0, 2, 6), {4, 4, 1, 2, D3DFMT_A8R8G8B8, 5, NERRO_CONTAINER_DDS, 6}},
      {"dds volume", makeDds(4, 4, 4, 3, 1), {4, 4, 4, 3, D3DFMT_A8R8G8B8, 4, NERRO_CONTAINER_DDS, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NerroImageInfo got;
    // Filling the summary first lets the whole-struct comparison catch any field the export leaves
    // unwritten.
    std::memset(&got, 0xEE, sizeof got);
    ASSERT_EQ(info(c.bytes, got), 0) << nerroLastImageError();
    EXPECT_STREQ(nerroLastImageError(), "");
    EXPECT_EQ(std::memcmp(&got, &c.expected, sizeof got), 0)
        << got.width << "x" << got.height << "x" << got.depth << " levels " << got.mipLevels << " format " << got.format
        << " type " << got.resourceType << " container " << got.container << " faces " << got.faces;
  }
}

TEST(ImageExports, LayoutsAndPitch) {
  // RGBA bytes, BGRA bytes and floats of the same pixels; padding between
  // rows is left as it was.
  const uint8_t rgba[6][4] = {{255, 0, 0, 255},  {0, 255, 0, 255},     {0, 0, 255, 255},
                              {10, 20, 30, 255}, {128, 129, 130, 255}, {0, 0, 0, 255}};
  for (uint32_t layout : {NERRO_PIXELS_RGBA8, NERRO_PIXELS_BGRA8, NERRO_PIXELS_RGBA32F}) {
    SCOPED_TRACE(layout);
    const size_t bpp = layout == NERRO_PIXELS_RGBA32F ? 16 : 4;
    // Five padding bytes follow each row. The buffer ends seven bytes after the last row's pixels,
    // since the last row needs no pitch padding. For RGBA8 the pitch is 17 and the buffer 36
    // bytes.
    const size_t pitch = 3 * bpp + 5;
    std::vector<uint8_t> out(pitch + 3 * bpp + 7, 0xCD);
    ASSERT_EQ(decode(kPpm, 0, 0, 0, layout, out, pitch), 0) << nerroLastImageError();
    for (size_t y = 0; y < 2; ++y)
      for (size_t x = 0; x < 3; ++x) {
        const uint8_t* want = rgba[y * 3 + x];
        const uint8_t* px = out.data() + y * pitch + x * bpp;
        if (layout == NERRO_PIXELS_RGBA32F) {
          float f[4];
          std::memcpy(f, px, sizeof f);
          for (int k = 0; k < 4; ++k) EXPECT_FLOAT_EQ(f[k], want[k] / 255.0f) << x << "," << y << " channel " << k;
        } else {
          // BGRA swaps the first and third bytes of RGBA; alpha stays last.
          const uint8_t expected[4] = {layout == NERRO_PIXELS_RGBA8 ? want[0] : want[2], want[1],
                                       layout == NERRO_PIXELS_RGBA8 ? want[2] : want[0], want[3]};
          EXPECT_EQ(std::memcmp(px, expected, 4), 0) << x << "," << y;
        }
      }
    // The bytes between the end of row 0 and the start of row 1 must be untouched.
    for (size_t i = 3 * bpp; i < pitch; ++i) EXPECT_EQ(out[i], 0xCD) << "padding byte " << i;
    for (size_t i = pitch + 3 * bpp; i < out.size(); ++i) EXPECT_EQ(out[i], 0xCD) << "byte past the level " << i;
  }
}

TEST(ImageExports, BottomUpFilesComeTopRowFirst) {
  // The BMP stores its rows bottom-up; its alpha is kept.
  const std::vector<uint8_t> top = {1, 2, 3, 40, 5, 6, 7, 80, 9, 10, 11, 120, 13, 14, 15, 160};
  const auto bmp = nerro::testing::makeBmp(2, 2, 32, top);
  std::vector<uint8_t> out(16);
  // A pitch of 8 is two pixels of four bytes with no padding, so equality with `top` shows the row
  // order restored and each fourth byte kept.
  ASSERT_EQ(decode(bmp, 0, 0, 0, NERRO_PIXELS_BGRA8, out, 8), 0) << nerroLastImageError();
  EXPECT_EQ(out, top);
}

TEST(ImageExports, EveryLevelFaceAndSlice) {
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    uint32_t levels, faces, depth;
  };
  const Case cases[] = {{"cube", makeDds(8, 8, 0, 3, 6), 3, 6, 1}, {"volume", makeDds(8, 4, 4, 3, 1), 3, 1, 4}};
  for (const Case& c : cases) {
    for (uint32_t f = 0; f < c.faces; ++f)
      for (uint32_t l = 0; l < c.levels; ++l) {
        // The volume is 8 x 4 and the cube 8 x 8. At volume level 2 this gives w 2, h 1, d 1.
        const uint32_t w = std::max(1u, 8u >> l), h = std::max(1u, (c.depth > 1 ? 4u : 8u) >> l);
        const uint32_t d = std::max(1u, c.depth >> l);
        for (uint32_t z = 0; z < d; ++z) {
          SCOPED_TRACE(std::string(c.name) + " face " + std::to_string(f) + " level " + std::to_string(l) + " slice " +
                       std::to_string(z));
          std::vector<uint8_t> out(static_cast<size_t>(w) * h * 4);
          ASSERT_EQ(decode(c.bytes, l, f, z, NERRO_PIXELS_BGRA8, out, w * 4), 0) << nerroLastImageError();
          uint8_t expected[4];
          const uint32_t colour = fillColour(f, l, z);
          std::memcpy(expected, &colour, 4);
          // Every pixel must carry the colour of exactly this face, level and slice, so reading
          // from the wrong offset shows up.
          for (uint32_t i = 0; i < w * h; ++i) ASSERT_EQ(std::memcmp(out.data() + 4 * i, expected, 4), 0) << i;
        }
      }
  }
}

TEST(ImageExports, BlockCompressedLevels) {
  // A DXT1 DDS of 8 x 8 with two levels: level 0 all red, level 1 all blue
  // (colour 0 of each block, every index 0).
  std::vector<uint8_t> b = {'D', 'D', 'S', ' '};
  for (uint32_t v : {124u, 0x21007u, 8u, 8u, 0u, 0u, 2u}) putLe32(b, v);
  for (int i = 0; i < 11; ++i) putLe32(b, 0);
  for (uint32_t v : {32u, 4u, 0x31545844u /* DXT1 */, 0u, 0u, 0u, 0u, 0u, 0x401008u, 0u, 0u, 0u, 0u}) putLe32(b, v);
  auto block = [&](uint16_t colour) {
    // One block is colour 0 in the low 16 bits of the first word, colour 1 as 0, then 32 bits of
    // two-bit indices, all 0, selecting colour 0.
    for (uint32_t v : {uint32_t{colour} | 0u << 16, 0u}) putLe32(b, v);
  };
  // Four 4x4 blocks cover the 8 x 8 level 0, and one block covers the 4 x 4 level 1.
  for (int i = 0; i < 4; ++i) block(0xF800);
  block(0x001F);
  NerroImageInfo summary;
  ASSERT_EQ(info(b, summary), 0);
  EXPECT_EQ(summary.format, static_cast<uint32_t>(D3DFMT_DXT1));
  const uint8_t red[4] = {255, 0, 0, 255}, blue[4] = {0, 0, 255, 255};
  for (uint32_t level : {0u, 1u}) {
    const size_t w = 8u >> level;
    std::vector<uint8_t> out(w * w * 4);
    ASSERT_EQ(decode(b, level, 0, 0, NERRO_PIXELS_RGBA8, out, w * 4), 0) << nerroLastImageError();
    for (size_t i = 0; i < w * w; ++i)
      ASSERT_EQ(std::memcmp(out.data() + 4 * i, level == 0 ? red : blue, 4), 0) << "level " << level << " pixel " << i;
  }
}

TEST(ImageExports, RefusalsWriteNothing) {
  const auto cube = makeDds(4, 4, 0, 2, 6);
  const auto volume = makeDds(4, 4, 2, 1, 1);
  const std::vector<uint8_t> junk(64, 0x5A);
  struct Case {
    const char* name;
    const std::vector<uint8_t>* bytes;
    size_t size;
    uint32_t level, face, slice, layout;
    size_t pitch, buffer;
    int32_t expected;
  };
  // Stands for the whole vector's size, filled in per case below.
  constexpr size_t kWhole = SIZE_MAX;
  // A 4 x 4 RGBA8 row is 16 bytes. With pitch 20 the last row starts at 3 * 20 = 60 and needs 76
  // bytes, so 75 is one short. At pitch SIZE_MAX / 2, three pitches overflow size_t. Layout 2, at
  // 16 bytes a pixel, needs 64 bytes a row against a pitch of 32.
  const Case cases[] = {
      {"no data", nullptr, 64, 0, 0, 0, 0, 16, 64, kInvalidCall},
      {"size 0", &cube, 0, 0, 0, 0, 0, 16, 64, kInvalidCall},
      {"not an image", &junk, kWhole, 0, 0, 0, 0, 16, 64, kInvalidData},
      {"truncated", &cube, 200, 0, 0, 0, 0, 16, 64, kInvalidData},
      {"unknown layout", &cube, kWhole, 0, 0, 0, 3, 16, 64, kInvalidCall},
      {"level past the chain", &cube, kWhole, 2, 0, 0, 0, 16, 64, kInvalidCall},
      {"face past the cube", &cube, kWhole, 0, 6, 0, 0, 16, 64, kInvalidCall},
      {"face of a plain texture", &volume, kWhole, 0, 1, 0, 0, 16, 64, kInvalidCall},
      {"slice past the volume", &volume, kWhole, 0, 0, 2, 0, 16, 64, kInvalidCall},
      {"slice of a cube", &cube, kWhole, 0, 0, 1, 0, 16, 64, kInvalidCall},
      {"pitch below a row", &cube, kWhole, 0, 0, 0, 0, 15, 64, kInvalidCall},
      {"buffer one byte short", &cube, kWhole, 0, 0, 0, 0, 20, 3 * 20 + 15, kInvalidCall},
      {"float rows need 16 bytes a pixel", &cube, kWhole, 0, 0, 0, 2, 32, 256, kInvalidCall},
      {"pitch times height past the address space", &cube, kWhole, 0, 0, 0, 0, SIZE_MAX / 2, SIZE_MAX, kInvalidCall},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The buffer is prefilled and must come back unchanged, even where the case claims a larger
    // buffer than exists.
    std::vector<uint8_t> out(256, 0xA5);
    const void* data = c.bytes ? c.bytes->data() : nullptr;
    const size_t size = c.size == kWhole ? c.bytes->size() : c.size;
    EXPECT_EQ(nerroDecodeImage(data, size, c.level, c.face, c.slice, c.layout, out.data(), c.pitch, c.buffer),
              c.expected);
    // Every refusal leaves a non-empty reason.
    EXPECT_STRNE(nerroLastImageError(), "");
    EXPECT_EQ(out, std::vector<uint8_t>(256, 0xA5));
  }
  // The summary is refused the same way and left as it was.
  NerroImageInfo summary;
  std::memset(&summary, 0x77, sizeof summary);
  const NerroImageInfo before = summary;
  EXPECT_EQ(info(junk, summary), kInvalidData);
  EXPECT_EQ(nerroImageInfo(nullptr, 10, &summary), kInvalidCall);
  EXPECT_EQ(std::memcmp(&summary, &before, sizeof summary), 0);
  EXPECT_EQ(nerroImageInfo(cube.data(), cube.size(), nullptr), kInvalidCall);
  EXPECT_EQ(nerroDecodeImage(cube.data(), cube.size(), 0, 0, 0, 0, nullptr, 16, 64), kInvalidCall);
  // A success clears the reason.
  EXPECT_EQ(info(cube, summary), 0);
  EXPECT_STREQ(nerroLastImageError(), "");
}

// A file a decoder recognises and refuses carries that decoder's reason; a
// file no decoder recognises, the loader's.
TEST(ImageExports, RefusalsGiveTheDecodersReason) {
  // Dropping the last four pixel bytes leaves a header the PPM decoder recognises but too little
  // data.
  std::vector<uint8_t> cut(kPpm.begin(), kPpm.end() - 4);
  NerroImageInfo summary;
  EXPECT_EQ(info(cut, summary), kInvalidData);
  // rfind at position 0 returning 0 means the reason starts with that prefix.
  EXPECT_EQ(std::string(nerroLastImageError()).rfind("PPM: ", 0), 0u) << nerroLastImageError();
  std::vector<uint8_t> out(64);
  EXPECT_EQ(decode(cut, 0, 0, 0, NERRO_PIXELS_RGBA8, out, 12), kInvalidData);
  EXPECT_EQ(std::string(nerroLastImageError()).rfind("PPM: ", 0), 0u) << nerroLastImageError();
  const std::vector<uint8_t> junk = {'n', 'o', 't', ' ', 'a', 'n', ' ', 'i', 'm', 'a', 'g', 'e'};
  EXPECT_EQ(info(junk, summary), kInvalidData);
  EXPECT_STREQ(nerroLastImageError(),
               "not an image any decoder accepts (BMP, DIB, TGA, DDS, PPM, PFM, HDR, JPEG, PNG)");
}

// Each decode is first done on one thread to give the reference pixels that the threaded decodes
// are compared with.
TEST(ImageExports, ThreadsGiveTheSamePixelsAsOneAtATime) {
  const std::vector<std::vector<uint8_t>> files = {kPpm, makeDds(16, 16, 0, 5, 6), makeDds(8, 8, 8, 4, 1),
                                                   nerro::testing::makeBmp(5, 3, 32, std::vector<uint8_t>(60, 77))};
  // Every level of face 1 (or 0) in every layout, one after another first.
  struct Job {
    size_t file;
    uint32_t level, face, layout;
    size_t pitch;
    std::vector<uint8_t> pixels;
  };
  std::vector<Job> jobs;
  for (size_t i = 0; i < files.size(); ++i) {
    NerroImageInfo summary;
    ASSERT_EQ(info(files[i], summary), 0);
    for (uint32_t l = 0; l < summary.mipLevels; ++l)
      for (uint32_t layout : {NERRO_PIXELS_RGBA8, NERRO_PIXELS_BGRA8, NERRO_PIXELS_RGBA32F}) {
        const size_t w = std::max(1u, summary.width >> l), h = std::max(1u, summary.height >> l);
        const size_t pitch = w * (layout == NERRO_PIXELS_RGBA32F ? 16 : 4);
        // Cubes decode face 1 and the other files face 0, always slice 0.
        Job job{i, l, summary.faces > 1 ? 1u : 0u, layout, pitch, std::vector<uint8_t>(pitch * h)};
        ASSERT_EQ(decode(files[i], l, job.face, 0, layout, job.pixels, pitch), 0);
        jobs.push_back(std::move(job));
      }
  }
  constexpr int kThreads = 4;
  std::vector<int> mismatches(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int round = 0; round < 20; ++round)
        for (size_t j = (t + round) % jobs.size(), n = 0; n < jobs.size(); ++n, j = (j + 1) % jobs.size()) {
          const Job& job = jobs[j];
          std::vector<uint8_t> out(job.pixels.size());
          // Each thread counts into its own slot, so no counter is written by two threads.
          if (decode(files[job.file], job.level, job.face, 0, job.layout, out, job.pitch) != 0 || out != job.pixels)
            ++mismatches[t];
        }
    });
  // All threads are joined before the counts are read.
  for (auto& th : threads) th.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(mismatches[t], 0) << "thread " << t;
}

}  // namespace
