// PPM (P3, P6), PFM and Radiance RGBE: header parsing, scaling, row order,
// run-length scanlines, rejections, and files written by netpbm and
// ImageMagick.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "support.h"

namespace {

using namespace imagetest;
using nerro::image::FileHdr;
using nerro::image::FilePfm;
using nerro::image::FilePpm;
using nerro::image::ImageInfo;

std::vector<uint8_t> bytesOf(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

// Goes through the general loader, which has to recognise the format from the bytes alone; the
// rejection tests instead call one decoder directly and read the reason it left behind.
HRESULT load(DecodedImage& img, const std::vector<uint8_t>& bytes, ImageInfo* info = nullptr) {
  return img.load(bytes.data(), static_cast<uint32_t>(bytes.size()), info, true);
}

uint32_t pixel32(const DecodedImage& img, size_t i) {
  uint32_t v;
  std::memcpy(&v, img.pixels + 4 * i, 4);
  return v;
}

// For A32B32G32R32F, each pixel is four floats in r, g, b, a order, as the expected arrays below
// show.
const float* floats(const DecodedImage& img) { return reinterpret_cast<const float*>(img.pixels); }

TEST(Ppm, TextAndBinarySamples) {
  struct Case {
    std::string data;
    std::vector<uint32_t> pixels;
  };
  // Expected samples are scaled down by v * 255 / maxval and rounded down. With maxval 15, 7 gives
  // 7 * 255 / 15 = 119 = 0x77. With maxval 65535, 32768 gives 127.5, and the test expects 0x7F,
  // not 0x80. The top byte is always 0xFF. In the last case the "\r\n" after 255 is skipped whole,
  // so 9, 8, 7 are the samples.
  const Case cases[] = {
      {"P3\n2 1\n255\n255 0 0\n0 0 255\n", {0xFFFF0000, 0xFF0000FF}},
      {"P3 1 1 65535 65535 0 32768", {0xFFFF007F}},
      {"P3 2 # comment\n 1 # another one\n255 1 2 3 4 5 6 7 8 9", {0xFF010203, 0xFF040506}},
      {std::string("P6 2 1 15\n") + char(15) + char(7) + char(0) + char(1) + char(2) + char(3),
       {0xFFFF7700, 0xFF112233}},
      {std::string("P6 1 1 255\r\n") + char(9) + char(8) + char(7), {0xFF090807}},
  };
  for (const Case& c : cases) {
    DecodedImage img;
    ImageInfo info{};
    ASSERT_EQ(load(img, bytesOf(c.data), &info), S_OK) << c.data;
    EXPECT_EQ(info.fileFormat, FilePpm);
    EXPECT_EQ(img.format, D3DFMT_X8R8G8B8);
    EXPECT_EQ(img.rowPitch, img.width * 4);
    for (size_t i = 0; i < c.pixels.size(); ++i) EXPECT_EQ(pixel32(img, i), c.pixels[i]) << c.data << " " << i;
  }
}

// Each string must fail with exactly the given reason, which is read from the calling thread's
// last failure. Comments run to the end of the line, so the third case has no samples at all.
TEST(Ppm, Rejections) {
  const struct {
    std::string data;
    const char* reason;
  } cases[] = {
      {"P6 1 1 256\n\x01\x02\x03", "PPM: binary samples above 255 (maximum 256) are not read"},
      {"P3 2 1 255 1 2 3 4 5", "PPM: sample of pixel 1 missing or not a number"},
      {"P3 1 1 255 # comment to the end", "PPM: sample of pixel 0 missing or not a number"},
      {"P3 1 x 255 1 2 3", "PPM: no height"},
      {"P3 0 1 255 1 2 3", "PPM: width is 0"},
      {"P3 1 1 0 1 2 3", "PPM: maximum value is 0"},
      {"P6 2 2 255\n\x01\x02\x03", "PPM: data too short for 2 x 2 pixels"},
      {"P3", "PPM: data ends before the width"},
  };
  for (const auto& c : cases) {
    DecodedImage img;
    img.wantPixels = true;
    EXPECT_EQ(img.decodePpm(reinterpret_cast<const uint8_t*>(c.data.data()), static_cast<uint32_t>(c.data.size())),
              E_FAIL)
        << c.data;
    EXPECT_EQ(reason(), c.reason) << c.data;
  }
}

// Writes the host's float bytes, reversed when bigEndian is set. Passing false therefore gives
// little-endian data only on a little-endian host, which is what a negative PFM scale calls for.
std::vector<uint8_t> floatBytes(std::initializer_list<float> values, bool bigEndian) {
  std::vector<uint8_t> out;
  for (float f : values) {
    uint8_t b[4];
    std::memcpy(b, &f, 4);
    if (bigEndian) std::swap(b[0], b[3]), std::swap(b[1], b[2]);
    out.insert(out.end(), b, b + 4);
  }
  return out;
}

// A 1 x 2 grey map with a negative scale holds little-endian floats. Rows are stored bottom-up, so
// the file's first row (0.25) lands last in the buffer. Grey is copied into r, g and b, and alpha
// becomes 1. The row pitch of 16 is one pixel of four 4-byte floats.
TEST(Pfm, GreyAndColourRowsBottomUp) {
  auto grey = Bytes().str("Pf\n1 2\n-1.0\n").append(floatBytes({0.25f, 0.75f}, false)).v;
  DecodedImage g;
  ImageInfo info{};
  ASSERT_EQ(load(g, grey, &info), S_OK);
  EXPECT_EQ(info.fileFormat, FilePfm);
  EXPECT_EQ(g.format, D3DFMT_A32B32G32R32F);
  EXPECT_EQ(g.rowPitch, 16u);
  const float expected[8] = {0.75f, 0.75f, 0.75f, 1.0f, 0.25f, 0.25f, 0.25f, 1.0f};
  EXPECT_EQ(0, std::memcmp(g.pixels, expected, sizeof expected));

  // Positive scale: big-endian floats; the scale's size is not applied.
  auto colour = Bytes().str("PF\n2 1\n4.5\n").append(floatBytes({1, 2, 3, 4, 5, 6}, true)).v;
  DecodedImage c;
  ASSERT_EQ(load(c, colour), S_OK);
  const float expectedColour[8] = {1, 2, 3, 1, 4, 5, 6, 1};
  EXPECT_EQ(0, std::memcmp(c.pixels, expectedColour, sizeof expectedColour));
}

TEST(Pfm, Rejections) {
  const struct {
    std::string data;
    // An empty reason means the bytes are refused without one being recorded. For example, "PF 1
    // 1" puts the size on the tag line, where no size line is looked for.
    const char* reason;  // "": not taken for a float map at all
  } cases[] = {
      {"Pf\n1 2 3\n-1.0\n", "PFM: size line is not two numbers"},
      {"Pf\n\n-1.0\n", "PFM: no size line"},
      {"Pf\n1 1\n-1.0 x\n", "PFM: scale line is not one number"},
      {"Pf\n1 1\n-1.0\n\x01\x02", "PFM: pixel data ends before the last row"},
      {"PF 1 1\n-1.0\n", ""},
      {"Pf\n1 1", "PFM: no size line"},
      // empty: width 0 (with a height of 2^32 - 1)
      {"Pf\n0 -1\n1.0\n@", "PFM: empty image (0 x 4294967295)"},
      {"Pf\n4 0\n1.0\n@", "PFM: empty image (4 x 0)"},
  };
  for (const auto& c : cases) {
    std::vector<uint8_t> bytes = bytesOf(c.data);
    DecodedImage img;
    img.wantPixels = true;
    EXPECT_EQ(img.decodePfm(bytes.data(), static_cast<uint32_t>(bytes.size())), E_FAIL) << c.data;
    EXPECT_EQ(reason(), c.reason) << c.data;
  }
  // A 2 x 1 colour map needs six floats, and only five follow the header.
  auto truncated = Bytes().str("PF\n2 1\n-1\n").append(floatBytes({1, 2, 3, 4, 5}, false)).v;
  DecodedImage t;
  EXPECT_EQ(t.decodePfm(truncated.data(), static_cast<uint32_t>(truncated.size())), E_FAIL);
  EXPECT_EQ(reason(), "PFM: pixel data ends before the last row");
}

// Joins the text header and the raw RGBE body with nothing in between, so the body starts right
// after the resolution line's newline.
std::vector<uint8_t> hdr(const std::string& header, const std::vector<uint8_t>& body) {
  return Bytes().str(header).append(body).v;
}

TEST(Hdr, HeaderExposureAndConversion) {
  const std::string base = "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n";
  auto one = hdr(base + "\n-Y 1 +X 1\n", {128, 64, 32, 129});
  DecodedImage img;
  ImageInfo info{};
  ASSERT_EQ(load(img, one, &info), S_OK);
  EXPECT_EQ(info.fileFormat, FileHdr);
  EXPECT_EQ(img.format, D3DFMT_A32B32G32R32F);
  // Each channel decodes as (m + 0.5) * 2^(e - 136) and alpha is 1. With e = 129 the factor is
  // 1/128, so 128 gives 128.5 / 128 = 1.00390625 and 64 gives 0.50390625.
  const float expected[4] = {1.00390625f, 0.50390625f, 0.25390625f, 1.0f};
  EXPECT_EQ(0, std::memcmp(img.pixels, expected, sizeof expected));

  // EXPOSURE lines multiply together (2 * 4 = 8), and the decoded value is divided by the product.
  auto exposed = hdr(base + "EXPOSURE=2\nEXPOSURE= 4\n\n-Y 1 +X 1\n", {128, 64, 32, 129});
  DecodedImage e;
  ASSERT_EQ(load(e, exposed), S_OK);
  EXPECT_FLOAT_EQ(floats(e)[0], 1.00390625f / 8);

  // An exponent of 0 is not special.
  auto zero = hdr(base + "\n-Y 1 +X 1\n", {0, 0, 0, 0});
  DecodedImage z;
  ASSERT_EQ(load(z, zero), S_OK);
  // With e = 0, the formula still yields 0.5 * 2^-136 instead of zero.
  EXPECT_EQ(floats(z)[0], static_cast<float>(std::ldexp(0.5, -136)));

  auto xyze = hdr("#?RADIANCE\nFORMAT=32-bit_rle_xyze\n\n-Y 1 +X 1\n", {1, 2, 3, 130});
  DecodedImage x;
  // Only the success of an XYZE picture is checked here, not its values.
  EXPECT_EQ(load(x, xyze), S_OK);

  // Only "#?RADIANCE" opens a picture; the "#?RGBE" other writers use is
  // not taken for one.
  auto rgbe = hdr("#?RGBE\nFORMAT=32-bit_rle_rgbe\n\n-Y 1 +X 1\n", {128, 64, 32, 129});
  DecodedImage r;
  EXPECT_EQ(r.decodeHdr(rgbe.data(), static_cast<uint32_t>(rgbe.size())), E_FAIL);
  // An unrecognised opening records no reason.
  EXPECT_EQ(reason(), "");
}

// Every header is followed by one pixel. After each refusal, pixels must stay null.
TEST(Hdr, Rejections) {
  const std::vector<uint8_t> px = {1, 2, 3, 128};
  const std::string badResolution = "HDR: resolution line is not like \"-Y 480 +X 640\"";
  const struct {
    std::string header;
    std::string reason;
  } cases[] = {
      {"#?RADIANCE\n\n-Y 1 +X 1\n", "HDR: no FORMAT line"},
      {"#?RADIANCE\nFORMAT=32-bit_rle_abcd\n\n-Y 1 +X 1\n",
       "HDR: FORMAT is neither 32-bit_rle_rgbe nor 32-bit_rle_xyze"},
      {"#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y 1 -Y 1\n", badResolution},  // one axis twice
      {"#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Z 1 +X 1\n", badResolution},  // no such axis
      {"#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y 0 +X 1\n", "HDR: empty image"},
      {"#?RADIANCE\nFORMAT=32-bit_rle_rgbe\nEXPOSURE=x\n\n-Y 1 +X 1\n", "HDR: EXPOSURE is not one number"},
      {"#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y 2 +X 1\n", "HDR: data too short for 2 scanlines"},
  };
  for (const auto& c : cases) {
    auto bytes = hdr(c.header, px);
    DecodedImage img;
    img.wantPixels = true;
    EXPECT_EQ(img.decodeHdr(bytes.data(), static_cast<uint32_t>(bytes.size())), E_FAIL) << c.header;
    EXPECT_EQ(reason(), c.reason) << c.header;
    EXPECT_EQ(img.pixels, nullptr);
  }
}

// The red channel of every pixel, scaled back to the byte it was written as.
std::vector<int> reds(const DecodedImage& img) {
  std::vector<int> out;
  // Inverts (m + 0.5) / 256, which is exponent 128. A stored 1 reads back as 1.5 / 256, and 1.5 -
  // 0.5 = 1.
  for (uint32_t i = 0; i < img.width * img.height; ++i)
    out.push_back(static_cast<int>(std::lround(floats(img)[4 * i] * 256.0f - 0.5f)));
  return out;
}

TEST(Hdr, ScanlinesAndOrientation) {
  const std::string base = "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n";
  struct Case {
    const char* what;
    std::string resolution;
    std::vector<uint8_t> body;
    std::vector<int> reds;  // buffer order, row by row
  };
  // An old-style pixel 1, 1, 1, n repeats the previous pixel n times, so 5 followed by a count of
  // 2 gives 5, 5, 5. "+Y" makes the first scanline the bottom row. "-X" fills each row right to
  // left. With "+X 2 -Y 2" the scanlines are columns, so 1 and 2 fill column 0 and buffer row 0
  // reads 1, 3.
  const Case cases[] = {
      {"flat scanline", "-Y 1 +X 3\n", {1, 0, 0, 128, 2, 0, 0, 128, 3, 0, 0, 128}, {1, 2, 3}},
      {"old-style repeat", "-Y 1 +X 4\n", {5, 0, 0, 128, 1, 1, 1, 2, 6, 0, 0, 128}, {5, 5, 5, 6}},
      {"bottom-up",
       "+Y 2 +X 3\n",
       {1, 0, 0, 128, 2, 0, 0, 128, 3, 0, 0, 128, 4, 0, 0, 128, 5, 0, 0, 128, 6, 0, 0, 128},
       {4, 5, 6, 1, 2, 3}},
      {"right to left", "-Y 1 -X 2\n", {1, 0, 0, 128, 2, 0, 0, 128}, {2, 1}},
      {"columns", "+X 2 -Y 2\n", {1, 0, 0, 128, 2, 0, 0, 128, 3, 0, 0, 128, 4, 0, 0, 128}, {1, 3, 2, 4}},
      // New-style: marker 2 2 0 3, then runs per component: red literal
      // 3 values, green run of 3, blue run of 3, exponent run of 3.
      {"run-length scanline", "-Y 1 +X 3\n", {2, 2, 0, 3, 3, 7, 8, 9, 131, 0, 131, 0, 131, 128}, {7, 8, 9}},
  };
  for (const Case& c : cases) {
    auto bytes = hdr(base + c.resolution, c.body);
    DecodedImage img;
    ASSERT_EQ(load(img, bytes), S_OK) << c.what;
    EXPECT_EQ(reds(img), c.reds) << c.what;
  }

  // Two repeat markers in a row: 1 + 256 further copies.
  std::vector<uint8_t> body = {7, 0, 0, 128, 1, 1, 1, 1, 1, 1, 1, 1};
  // The literal pixel plus the copies makes the 258 that the resolution asks for.
  auto bytes = hdr(base + "-Y 1 +X 258\n", body);
  DecodedImage img;
  ASSERT_EQ(load(img, bytes), S_OK);
  auto r = reds(img);
  EXPECT_EQ(std::count(r.begin(), r.end(), 7), 258);

  // Repeat markers in a row multiply their count by 256 each time; a sixth
  // would shift past 32 bits and is refused instead of wrapping.
  std::vector<uint8_t> shifts = {7, 0, 0, 128};
  for (int i = 0; i < 6; ++i) shifts.insert(shifts.end(), {1, 1, 1, 0});
  // Each marker shifts its count 8 bits further left, so the sixth would need 40 bits.
  auto shifted = hdr(base + "-Y 1 +X 2\n", shifts);
  DecodedImage sh;
  sh.wantPixels = true;
  EXPECT_EQ(sh.decodeHdr(shifted.data(), static_cast<uint32_t>(shifted.size())), E_FAIL);
  EXPECT_EQ(reason(), "HDR: repeat count past 32 bits");

  // A run-length marker whose length disagrees with the scanline fails.
  auto wrong = hdr(base + "-Y 1 +X 4\n", {2, 2, 0, 3, 3, 7, 8, 9, 131, 0, 131, 0, 131, 128});
  DecodedImage w;
  w.wantPixels = true;
  EXPECT_EQ(w.decodeHdr(wrong.data(), static_cast<uint32_t>(wrong.size())), E_FAIL);
  EXPECT_EQ(reason(), "HDR: scanline length differs from the resolution");
  EXPECT_EQ(w.pixels, nullptr);
}

// ---- Files made by independent tools -----------------------------------

TEST(TextFormats, MatchNetpbmAndImageMagick) {
  if (!haveCommand("convert") || !haveCommand("pamtopnm")) GTEST_SKIP() << "ImageMagick or netpbm missing";
  TempDir dir;
  ASSERT_TRUE(dir.ok());
  const std::string pam = dir.file("pattern.pam"), png = dir.file("pattern.png");
  writePattern(pam);
  ASSERT_TRUE(run("convert " + pam + " " + png));
  // ImageMagick's decoding of the PNG copy serves as the reference samples for every file below.
  auto reference = magickRgba(png, dir.file("ref.raw"));
  ASSERT_FALSE(reference.empty());
  const uint32_t w = 37;

  struct PpmCase {
    const char* name;
    std::string command;
  };
  // pamchannel drops alpha, so the comparison below ignores it. pamdepth scales each byte b to b *
  // 257, and b * 257 * 255 / 65535 = b exactly, so even the 16-bit file must match with zero
  // tolerance.
  const PpmCase ppms[] = {
      {"P6", "pamchannel -infile " + pam + " -tupletype RGB 0 1 2 | pamtopnm > " + dir.file("out.ppm")},
      {"P3", "pamchannel -infile " + pam + " -tupletype RGB 0 1 2 | pamtopnm -plain > " + dir.file("out.ppm")},
      {"P3 16-bit", "pamchannel -infile " + pam + " -tupletype RGB 0 1 2 | pamdepth 65535 | pamtopnm -plain > " +
                        dir.file("out.ppm")},
  };
  for (const PpmCase& c : ppms) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(run(c.command)) << c.command;
    DecodedImage img;
    ASSERT_EQ(load(img, readFile(dir.file("out.ppm"))), S_OK);
    EXPECT_TRUE(samePixels(rgba8(img), reference, w, 0, false));
  }

  // Float containers: every sample is the pattern's byte / 255; RGBE keeps
  // about 8 significant bits of the largest channel.
  struct FloatCase {
    const char* name;
    std::string file;
    double tolerance;
  };
  // RGBE stores an 8-bit mantissa, so the allowed error is 1/128. PFM keeps the full float, so it
  // only needs to match the pattern's byte / 255 to within float rounding.
  const FloatCase floatsCases[] = {{"PFM", "out.pfm", 1e-6}, {"Radiance", "out.hdr", 1.0 / 128}};
  for (const FloatCase& c : floatsCases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(run("convert " + png + " -alpha off " + dir.file(c.file)));
    DecodedImage img;
    ImageInfo info{};
    ASSERT_EQ(load(img, readFile(dir.file(c.file)), &info), S_OK);
    // This counts floats against reference bytes: four of each per pixel.
    ASSERT_EQ(img.width * img.height * 4, reference.size());
    int bad = 0;
    for (size_t i = 0; i < reference.size(); ++i) {
      // The files are written with "-alpha off", so alpha must come back as exactly 1.
      if (i % 4 == 3) {
        bad += floats(img)[i] != 1.0f;
        continue;
      }
      bad += std::fabs(floats(img)[i] - reference[i] / 255.0) > c.tolerance;
    }
    EXPECT_EQ(bad, 0);
  }
}

}  // namespace
