// Decoding on several threads at once: every container's decoder keeps its
// state in the call, so threads that decode the same and different files
// side by side get exactly what one thread alone gets.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "image/image.h"
#include "pixel/format_table.h"
#include "support.h"

namespace nerro::image {
namespace {

bool isBlockFormat(D3DFORMAT f) {
  return f == D3DFMT_DXT1 || f == D3DFMT_DXT2 || f == D3DFMT_DXT3 || f == D3DFMT_DXT4 || f == D3DFMT_DXT5;
}
bool isPairFormat(D3DFORMAT f) {
  return f == D3DFMT_YUY2 || f == D3DFMT_UYVY || f == D3DFMT_R8G8_B8G8 || f == D3DFMT_G8R8_G8B8;
}

// A fingerprint of a decode: the summary, then for every face and level its
// size, format and the bytes of each row (FNV-1a).
uint64_t fingerprint(HRESULT hr, const ImageInfo& info, const DecodedImage& head) {
  uint64_t h = 1469598103934665603ull;
  const auto mix = [&](uint64_t v) {
    for (int i = 0; i < 8; ++i) {
      h ^= (v >> (8 * i)) & 0xFF;
      h *= 1099511628211ull;
    }
  };
  mix(static_cast<uint32_t>(hr));
  if (hr != S_OK) return h;
  mix(info.width), mix(info.height), mix(info.depth), mix(info.mipLevels), mix(info.format), mix(info.fileFormat);
  for (const DecodedImage* face = &head; face != nullptr; face = face->nextFace.get())
    for (const DecodedImage* level = face; level != nullptr; level = level->nextLevel.get()) {
      const DecodedImage& img = *level;
      mix(img.width), mix(img.height), mix(img.depth), mix(img.format);
      if (img.pixels == nullptr) continue;
      const uint64_t rows = isBlockFormat(img.format) ? (img.height + 3) / 4 : img.height;
      const uint64_t rowBytes =
          isBlockFormat(img.format) || isPairFormat(img.format)
              ? img.rowPitch
              : (uint64_t{img.width} * pixel::FindFormatDescriptor(img.format).bitsPerPixel + 7) / 8;
      const uint32_t slices = img.depth == 0 ? 1 : img.depth;
      for (uint32_t z = 0; z < slices; ++z)
        for (uint64_t y = 0; y < rows; ++y) {
          const uint8_t* row = img.pixels + z * uint64_t{img.slicePitch} + y * img.rowPitch;
          for (uint64_t x = 0; x < rowBytes; ++x) {
            h ^= row[x];
            h *= 1099511628211ull;
          }
        }
      if (img.palette != nullptr)
        for (int i = 0; i < 256; ++i)
          mix(img.palette[i].peRed | img.palette[i].peGreen << 8 | img.palette[i].peBlue << 16);
    }
  return h;
}

uint64_t decode(const std::vector<uint8_t>& file) {
  DecodedImage img;
  ImageInfo info{};
  const HRESULT hr = img.load(file.data(), static_cast<uint32_t>(file.size()), &info, true);
  return fingerprint(hr, info, img);
}

TEST(DecodeThreads, ThreadsDecodingAtOnceGetWhatOneThreadGets) {
  // The seed images of the fuzzers: every container, with palettes, mip
  // chains, cube and volume maps, RLE, interlacing and progressive JPEG.
  std::vector<std::vector<uint8_t>> files;
  for (const auto& entry : std::filesystem::directory_iterator("../fuzz/corpus"))
    files.push_back(imagetest::readFile(entry.path().string()));
  ASSERT_GE(files.size(), 9u);
  std::vector<uint64_t> expected;
  for (const auto& f : files) expected.push_back(decode(f));
  size_t decoded = 0;
  for (const auto& f : files) {
    DecodedImage img;
    ImageInfo info{};
    decoded += img.load(f.data(), static_cast<uint32_t>(f.size()), &info, true) == S_OK;
  }
  EXPECT_GE(decoded, files.size() - 3) << "the seeds are meant to decode";

  constexpr int kThreads = 4, kRounds = 6;
  std::atomic<int> mismatches{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int round = 0; round < kRounds; ++round)
        for (size_t i = 0; i < files.size(); ++i) {
          // Each thread walks the files from a different place.
          const size_t k = (i * (2 * t + 1) + round + t * 7) % files.size();
          if (decode(files[k]) != expected[k]) ++mismatches;
        }
    });
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(mismatches.load(), 0);
}

}  // namespace
}  // namespace nerro::image
