// The loader's contract: argument checks, the order of trial, the summary,
// regions on every record, cleanup after rejections and the numeric locale.
#include <atomic>
#include <clocale>
#include <cstring>
#include <random>
#include <thread>

#include "support.h"

namespace {

using namespace imagetest;
using nerro::image::FileBmp;
using nerro::image::FileDds;
using nerro::image::FilePfm;
using nerro::image::ImageInfo;

// Builds a 32-bit uncompressed BMP from a 14-byte file header and a 40-byte info header, so the
// pixels start at offset 54. A 2 x 2 image gives a file of 54 + 16 = 70 bytes. Each pixel value
// counts up from 0x00102030.
std::vector<uint8_t> rendererBmp(uint32_t w, uint32_t h) {
  Bytes b;
  // Signature, total file size, a reserved word, then the offset of the pixel data.
  b.str("BM").u32(54 + w * h * 4).u32(0).u32(54);
  // Header size 40, width, a positive height, one plane, 32 bits per pixel, compression 0, the
  // pixel byte count, then four zero fields.
  b.u32(40).u32(w).u32(h).u16(1).u16(32).u32(0).u32(w * h * 4).u32(0).u32(0).u32(0).u32(0);
  for (uint32_t i = 0; i < w * h; ++i) b.u32(0x00102030 + i);
  return b.v;
}

// The record must hold no pixels and no palette, must claim ownership of neither, and must chain
// no further level or face.
void expectOwnsNothing(const DecodedImage& img) {
  EXPECT_EQ(img.pixels, nullptr);
  EXPECT_EQ(img.palette, nullptr);
  EXPECT_FALSE(img.ownsPixels);
  EXPECT_FALSE(img.ownsPalette);
  EXPECT_EQ(img.nextLevel, nullptr);
  EXPECT_EQ(img.nextFace, nullptr);
}

// A zero size and a null pointer are each refused as an invalid call, both with the same reason.
TEST(Loader, RejectsMissingDataAndZeroSize) {
  auto bmp = rendererBmp(2, 2);
  ImageInfo info{};
  DecodedImage a, b;
  EXPECT_EQ(a.load(bmp.data(), 0, &info, true), D3DERR_INVALIDCALL);
  EXPECT_EQ(reason(), "no data");
  EXPECT_EQ(b.load(nullptr, 100, &info, true), D3DERR_INVALIDCALL);
  EXPECT_EQ(reason(), "no data");
  expectOwnsNothing(a);
}

// reason() is read after each load on the same thread: a refusal sets it, and a later success
// clears it to "".
TEST(Loader, FailureReasonBelongsToTheLastLoadOfItsThread) {
  // Nothing recognises the bytes: the generic reason.
  std::vector<uint8_t> garbage(64, 0xAB);
  DecodedImage g;
  EXPECT_EQ(g.load(garbage.data(), static_cast<uint32_t>(garbage.size()), nullptr, true), ERR_INVALIDDATA);
  EXPECT_EQ(reason(), "not a recognised image");

  // A recognised, refused file, then a good one: the success empties it.
  std::vector<uint8_t> pfm = {'P', 'f', '\n', '1', ' ', '1', '\n'};
  DecodedImage p;
  EXPECT_EQ(p.load(pfm.data(), static_cast<uint32_t>(pfm.size()), nullptr, true), ERR_INVALIDDATA);
  EXPECT_EQ(reason(), "PFM: no scale line");
  std::string otherThread = "unset";
  // A new thread starts with an empty reason, and its own failed load must not change this
  // thread's reason.
  std::thread([&] {
    // Another thread has its own, untouched by this one's refusal.
    otherThread = reason();
    auto bmp = rendererBmp(1, 1);
    // Breaking the "BM" signature makes the other thread's load fail.
    bmp[0] = 'X';
    DecodedImage other;
    other.load(bmp.data(), static_cast<uint32_t>(bmp.size()), nullptr, true);
  }).join();
  EXPECT_EQ(otherThread, "");
  EXPECT_EQ(reason(), "PFM: no scale line");
  auto bmp = rendererBmp(2, 2);
  DecodedImage ok;
  ASSERT_EQ(ok.load(bmp.data(), static_cast<uint32_t>(bmp.size()), nullptr, true), S_OK);
  EXPECT_EQ(reason(), "");
}

// Passing a null info pointer and false for pixels asks for nothing.
TEST(Loader, NothingWantedReadsNothing) {
  // The bytes are garbage; with neither a summary nor pixels wanted the
  // loader answers at once.
  std::vector<uint8_t> garbage(64, 0xAB);
  DecodedImage img;
  EXPECT_EQ(img.load(garbage.data(), static_cast<uint32_t>(garbage.size()), nullptr, false), S_OK);
  EXPECT_EQ(img.format, D3DFMT_UNKNOWN);
  expectOwnsNothing(img);
}

TEST(Loader, RendererBitmapIsTakenAsBmp) {
  auto bmp = rendererBmp(3, 2);
  ImageInfo info{};
  DecodedImage img;
  ASSERT_EQ(img.load(bmp.data(), static_cast<uint32_t>(bmp.size()), &info, true), S_OK);
  EXPECT_EQ(info.fileFormat, FileBmp);
  EXPECT_EQ(info.mipLevels, 1u);
  EXPECT_EQ(info.resourceType, D3DRTYPE_TEXTURE);
  EXPECT_EQ(info.width, 3u);
  EXPECT_EQ(info.height, 2u);
  EXPECT_EQ(info.depth, 1u);
  EXPECT_EQ(info.format, D3DFMT_X8R8G8B8);
  EXPECT_EQ(img.region.Right, 3u);
  EXPECT_EQ(img.region.Bottom, 2u);
  EXPECT_EQ(img.region.Back, 1u);
  EXPECT_EQ(img.region.Left + img.region.Top + img.region.Front, 0u);
}

TEST(Loader, HeaderOnlyLoadSummarisesWithoutPixels) {
  auto bmp = rendererBmp(4, 4);
  ImageInfo info{};
  DecodedImage img;
  ASSERT_EQ(img.load(bmp.data(), static_cast<uint32_t>(bmp.size()), &info, false), S_OK);
  EXPECT_EQ(info.width, 4u);
  EXPECT_EQ(img.pixels, nullptr);
}

TEST(Loader, RandomBytesAreInvalidDataAndLeaveNothingOwned) {
  // The fixed seed makes every run test the same byte strings.
  std::mt19937 rng(1234);
  for (uint32_t size : {1u, 13u, 18u, 54u, 129u, 1000u, 5000u}) {
    for (int round = 0; round < 20; ++round) {
      std::vector<uint8_t> bytes(size);
      for (auto& b : bytes) b = static_cast<uint8_t>(rng());
      DecodedImage img;
      ImageInfo info{};
      HRESULT hr = img.load(bytes.data(), size, &info, true);
      // Only refusals are checked; any refusal must be ERR_INVALIDDATA with a non-empty reason.
      if (hr == S_OK) continue;  // random bytes may form a tiny valid TGA or DIB
      EXPECT_EQ(hr, ERR_INVALIDDATA);
      EXPECT_NE(reason(), "");
      expectOwnsNothing(img);
    }
  }
}

TEST(Loader, RejectedAttemptsFreeWhatTheyAllocated) {
  // P6 allocates its buffer once the size is known and then runs out of
  // data; every later decoder rejects too. ASan checks the buffer is freed.
  std::string ppm = "P6 2 2 255\n";
  std::vector<uint8_t> bytes(ppm.begin(), ppm.end());
  // 2 x 2 pixels at three bytes each need 12 data bytes; 11 are given.
  bytes.insert(bytes.end(), 11, 7);
  DecodedImage img;
  ImageInfo info{};
  EXPECT_EQ(img.load(bytes.data(), static_cast<uint32_t>(bytes.size()), &info, true), ERR_INVALIDDATA);
  EXPECT_EQ(reason(), "PPM: pixel data ends before the last pixel");
  expectOwnsNothing(img);
}

// Builds an uncompressed 32-bit DDS cube map. Every level of each face is filled with that face's
// index.
std::vector<uint8_t> cubeDds(uint32_t size, uint32_t levels) {
  Bytes b;
  b.str("DDS ").u32(124).u32(0x1007 | 0x20000).u32(size).u32(size).u32(0).u32(0).u32(levels);
  b.fill(44, 0);
  b.u32(32).u32(0x41).u32(0).u32(32).u32(0xFF0000).u32(0xFF00).u32(0xFF).u32(0xFF000000);
  b.u32(0x401008).u32(0xFE00).u32(0).u32(0).u32(0);
  for (int face = 0; face < 6; ++face)
    for (uint32_t l = 0, s = size; l<levels; ++l, s = s> 1 ? s / 2 : 1) b.fill(s * s * 4, static_cast<uint8_t>(face));
  return b.v;
}

// Faces are chained through nextFace from the first record, and the levels of each face through
// nextLevel: 6 faces x 4 levels = 24 records.
TEST(Loader, CubeMapReportsLevelsAndSetsEveryRegion) {
  auto dds = cubeDds(8, 4);
  ImageInfo info{};
  DecodedImage img;
  ASSERT_EQ(img.load(dds.data(), static_cast<uint32_t>(dds.size()), &info, true), S_OK);
  EXPECT_EQ(info.fileFormat, FileDds);
  EXPECT_EQ(info.mipLevels, 4u);
  EXPECT_EQ(info.resourceType, D3DRTYPE_CUBETEXTURE);
  int records = 0, faces = 0;
  for (const DecodedImage* face = &img; face != nullptr; face = face->nextFace.get(), ++faces) {
    // The first byte of each face equals its index, which checks that the faces come in file
    // order.
    EXPECT_EQ(face->pixels[0], faces);
    for (const DecodedImage* level = face; level != nullptr; level = level->nextLevel.get()) {
      ++records;
      EXPECT_EQ(level->region.Right, level->width);
      EXPECT_EQ(level->region.Bottom, level->height);
      EXPECT_EQ(level->region.Back, level->depth);
    }
  }
  EXPECT_EQ(faces, 6);
  EXPECT_EQ(records, 24);
}

// Builds a grey PFM of width 1 and height 2. The negative scale marks little-endian data, and the
// floats are copied in host byte order.
std::vector<uint8_t> greyPfm() {
  Bytes b;
  b.str("Pf\n1 2\n-1.0\n");
  float v[2] = {0.25f, 0.75f};
  uint8_t raw[8];
  std::memcpy(raw, v, 8);
  b.v.insert(b.v.end(), raw, raw + 8);
  return b.v;
}

// Compiles a locale with a decimal comma into `dir`; false when the system
// cannot.
bool makeCommaLocale(const TempDir& dir) {
  // localedef compiles the locale into a path under dir, so nothing outside the temporary
  // directory is touched.
  return run("localedef -i de_DE -f UTF-8 '" + dir.file("de_DE.UTF-8") + "'");
}

TEST(Loader, DecimalCommaLocaleNeitherBreaksParsingNorChanges) {
  TempDir dir;
  if (!dir.ok() || !makeCommaLocale(dir)) GTEST_SKIP() << "no way to build a decimal-comma locale";
  // LOCPATH only has to be set while setlocale loads the locale, so it is removed right after.
  setenv("LOCPATH", dir.file("").c_str(), 1);
  const char* set = std::setlocale(LC_NUMERIC, "de_DE.UTF-8");
  unsetenv("LOCPATH");
  if (set == nullptr) GTEST_SKIP() << "locale not loadable";
  ASSERT_STREQ(std::localeconv()->decimal_point, ",");
  // The locale's name is kept so it can be compared after the loads.
  const std::string before = std::setlocale(LC_NUMERIC, nullptr);

  auto pfm = greyPfm();
  // Other threads keep seeing the comma while loads run.
  std::atomic<bool> stop{false}, sawChange{false};
  // Formats 1.5 over and over. Any result other than "1,5" means the process-wide numeric locale
  // changed at some point while the loads were running.
  std::thread watcher([&] {
    while (!stop.load()) {
      char buf[32];
      std::snprintf(buf, sizeof buf, "%.1f", 1.5);
      if (std::strcmp(buf, "1,5") != 0) sawChange = true;
    }
  });
  for (int i = 0; i < 200; ++i) {
    DecodedImage img;
    ImageInfo info{};
    ASSERT_EQ(img.load(pfm.data(), static_cast<uint32_t>(pfm.size()), &info, true), S_OK);
    ASSERT_EQ(info.fileFormat, FilePfm);
    // 0.75 is the second stored value; the test expects it in the first row of the record.
    ASSERT_EQ(reinterpret_cast<const float*>(img.pixels)[0], 0.75f);
  }
  stop = true;
  watcher.join();
  EXPECT_FALSE(sawChange.load());
  EXPECT_EQ(before, std::setlocale(LC_NUMERIC, nullptr));
  EXPECT_STREQ(std::localeconv()->decimal_point, ",");
  // The C locale is restored so later tests parse and print with a decimal point.
  std::setlocale(LC_NUMERIC, "C");
}

}  // namespace
