/*
 * Checks the high-quality DXT encoder by encoding small B, G, R, A images, decoding the blocks
 * with the library's own block routines, and measuring 8-bit colour error. The results are
 * compared against exact expectations, against the library's per-block fit, or against other code
 * paths and thread counts. `Image` holds the source texels and `encode` drives
 * `detail::EncodeDxtImageHighQualityOn` with a chosen path and thread count. `decode` and
 * `colorErrors` turn the blocks back into 8-bit values and report the RMSE and worst channel
 * error. The cluster-search tests feed hand-built prefix sums straight to the scalar, SSE2 and
 * AVX2 kernels and require bit-identical splits. The argument tests call the public entry point
 * with each invalid input in turn.
 */
#include "pixel/dxt_quality.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "pixel/dxt_blocks.h"
#include "pixel/dxt_quality_kernels.h"
#include "platform/platform.h"

namespace nerro::pixel {
namespace {

using detail::DxtQualityPath;

// An image of B, G, R, A texels.
struct Image {
  uint32_t width = 0, height = 0;
  std::vector<uint8_t> px;
  // Every byte starts at 255, so a fresh image is opaque white. `size_t{w}` widens before
  // multiplying, so `w * h * 4` cannot wrap in 32 bits.
  Image(uint32_t w, uint32_t h) : width(w), height(h), px(size_t{w} * h * 4, 255) {}
  // Rows follow each other with no padding, so the row pitch is `width * 4`; `encode` passes
  // exactly that.
  uint8_t* at(uint32_t x, uint32_t y) { return &px[(size_t{y} * width + x) * 4]; }
  const uint8_t* at(uint32_t x, uint32_t y) const { return &px[(size_t{y} * width + x) * 4]; }
  void set(uint32_t x, uint32_t y, int r, int g, int b, int a = 255) {
    uint8_t* p = at(x, y);
    // Memory order is B, G, R, A even though the arguments come as r, g, b. The `uint8_t` casts
    // keep only the low 8 bits of each int.
    p[0] = uint8_t(b), p[1] = uint8_t(g), p[2] = uint8_t(r), p[3] = uint8_t(a);
  }
};

// Of the formats used here, only DXT1 has 8-byte blocks; DXT2 to DXT5 have 16-byte blocks.
unsigned blockBytes(D3DFORMAT f) { return f == D3DFMT_DXT1 ? 8 : 16; }

std::vector<uint8_t> encode(const Image& img, D3DFORMAT f, DxtColorWeights w = {}, unsigned threads = 1,
                            DxtQualityPath path = DxtQualityPath::kScalar) {
  // Block counts round up, so a 5-wide image needs 2 block columns and its last block is partial.
  const uint32_t bw = (img.width + 3) / 4, bh = (img.height + 3) / 4;
  // The buffer is prefilled with a fixed byte rather than zeros, so byte-for-byte comparisons
  // between encodes also cover bytes the encoder might skip.
  std::vector<uint8_t> out(size_t{bw} * bh * blockBytes(f), 0xCD);
  // The block pitch is one tight block row, `bw` blocks wide. `EXPECT` rather than `ASSERT` lets
  // the buffer still be returned after a failure.
  EXPECT_EQ(detail::EncodeDxtImageHighQualityOn(path, img.px.data(), size_t{img.width} * 4, img.width, img.height, f, w,
                                                out.data(), size_t{bw} * blockBytes(f), threads),
            S_OK);
  return out;
}

// 8-bit value of a decoded channel, as the library's 8-bit formats store it.
int to8(float v) {
  // Rounds to nearest, then clamps into 0..255. For example, 3/31 gives 24.68 + 0.5 = 25.18, so
  // 25. A NaN fails both comparisons and becomes 0.
  float t = v * 255.0f + 0.5f;
  t = t > 255.0f ? 255.0f : (t >= 0.0f ? t : 0.0f);
  return int(t);
}

// The blocks decoded by the library, as an 8-bit image (R, G, B, A order
// per texel) of the source's size.
std::vector<int> decode(const std::vector<uint8_t>& blocks, D3DFORMAT f, uint32_t w, uint32_t h) {
  BlockFormatRoutines r;
  // A failed lookup is reported but does not stop the test.
  EXPECT_TRUE(FindBlockFormatRoutines(f, &r));
  const uint32_t bw = (w + 3) / 4;
  // The output has the source's size, not the padded block size.
  std::vector<int> out(size_t{w} * h * 4);
  for (uint32_t by = 0; by < (h + 3) / 4; ++by)
    for (uint32_t bx = 0; bx < bw; ++bx) {
      D3DCOLORVALUE c[16];
      // Blocks are stored row after row with no gap, so block (bx, by) starts at `(by * bw + bx) *
      // bytesPerBlock`.
      r.decode(c, &blocks[(size_t{by} * bw + bx) * r.bytesPerBlock]);
      for (int i = 0; i < 16; ++i) {
        // Texel i of a block lies at column `i % 4` and row `i / 4` within the 4x4 square.
        const uint32_t x = bx * 4 + i % 4, y = by * 4 + i / 4;
        // Texels of partial edge blocks that fall outside the image are dropped.
        if (x >= w || y >= h) continue;
        int* o = &out[(size_t{y} * w + x) * 4];
        o[0] = to8(c[i].r), o[1] = to8(c[i].g), o[2] = to8(c[i].b), o[3] = to8(c[i].a);
      }
    }
  return out;
}

struct Errors {
  double rmse;  // over r, g, b of the texels that count
  int maxAbs;
};
// Only R, G and B are compared; alpha never counts. With `skipTransparent`, texels whose source
// alpha is below 128 are left out, since DXT1 keys those texels to transparent.
Errors colorErrors(const Image& img, const std::vector<int>& dec, bool skipTransparent = false) {
  double se = 0;
  int maxAbs = 0;
  size_t n = 0;
  for (uint32_t y = 0; y < img.height; ++y)
    for (uint32_t x = 0; x < img.width; ++x) {
      const uint8_t* s = img.at(x, y);
      if (skipTransparent && s[3] < 128) continue;
      const int* d = &dec[(size_t{y} * img.width + x) * 4];
      // Reorders the source from B, G, R memory order to R, G, B so it lines up with `decode`'s
      // output.
      const int src[3] = {s[2], s[1], s[0]};
      for (int c = 0; c < 3; ++c) {
        const int e = d[c] - src[c];
        se += double(e) * e;
        maxAbs = std::max(maxAbs, std::abs(e));
      }
      n += 3;
    }
  // If every texel is skipped, n is 0 and the result is 0/0, a NaN that fails any `EXPECT_LT`.
  return {std::sqrt(se / double(n)), maxAbs};
}

// The library's own fit on the same image (block routines, no dither).
std::vector<uint8_t> encodeWithLibrary(const Image& img, D3DFORMAT f) {
  BlockFormatRoutines r;
  EXPECT_TRUE(FindBlockFormatRoutines(f, &r));
  const uint32_t bw = (img.width + 3) / 4, bh = (img.height + 3) / 4;
  std::vector<uint8_t> out(size_t{bw} * bh * r.bytesPerBlock);
  for (uint32_t by = 0; by < bh; ++by)
    for (uint32_t bx = 0; bx < bw; ++bx) {
      D3DCOLORVALUE c[16];
      for (int i = 0; i < 16; ++i) {
        // Clamps coordinates, so edge blocks repeat the last column and row; the edge test expects
        // the encoder to do the same.
        const uint8_t* p = img.at(std::min(bx * 4 + i % 4, img.width - 1), std::min(by * 4 + i / 4, img.height - 1));
        // Converts to the library's float R, G, B, A in 0..1.
        c[i] = {p[2] / 255.0f, p[1] / 255.0f, p[0] / 255.0f, p[3] / 255.0f};
      }
      r.encode(&out[(size_t{by} * bw + bx) * r.bytesPerBlock], c, false);
    }
  return out;
}

// Smooth colour fields with some grain and a few hard edges, as in photographs.
Image photoLike(uint32_t w, uint32_t h, uint32_t seed, bool alphaHoles = false) {
  Image img(w, h);
  // A fixed seed makes every image reproducible, which the byte-equality tests rely on.
  std::mt19937 rng(seed);
  std::normal_distribution<float> grain(0.0f, 3.0f);
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      const float u = float(x) / float(w), v = float(y) / float(h);
      float r = 120 + 90 * std::sin(u * 7.0f + v * 2.0f), g = 100 + 80 * std::cos(v * 5.0f - u * 3.0f);
      float b = 60 + 50 * std::sin((u + v) * 11.0f);
      // In cells 7 texels wide and 5 tall, one in five along each diagonal inverts red and
      // replaces blue. This puts hard colour edges inside blocks.
      if ((x / 7 + y / 5) % 5 == 0) r = 255 - r, b = 255 - g;
      // Each call adds fresh Gaussian grain with standard deviation 3 and clamps to 0..255.
      auto c = [&](float f) { return int(std::clamp(f + grain(rng), 0.0f, 255.0f)); };
      // With holes, texels where `(x * 7 + y * 3) % 11 < 3` get alpha 0; for example, (0, 0) gives
      // 0. All others get a random alpha with bit 7 set, so at least 128. This way the 128
      // threshold separates the two sets exactly. Without holes, alpha is uniform over 0..255.
      const int a = alphaHoles
                        ? ((x * 7 + y * 3) % 11 < 3 ? 0 : int(std::uniform_int_distribution<>(0, 255)(rng)) | 128)
                        : int(std::uniform_int_distribution<>(0, 255)(rng));
      img.set(x, y, c(r), c(g), c(b), a);
    }
  return img;
}

constexpr D3DFORMAT kFormats[] = {D3DFMT_DXT1, D3DFMT_DXT2, D3DFMT_DXT3, D3DFMT_DXT4, D3DFMT_DXT5};

// ---- Exact cases -----------------------------------------------------------------

TEST(DxtQuality, SolidBlocksComeOutAsCloseAsTheFormatAllows) {
  // One channel at v, the others 0. The library's decoder, run over every
  // endpoint pair of that channel, tells which values some palette entry
  // reaches (DXT1: both modes, the transparent entry excluded; DXT5: the
  // four-colour order only); the fit must hit exactly those, and come
  // within one step of the others.
  struct Channel {
    int shift, levels, memoryIndex;  // bit position in the word, grid size, byte in B, G, R, A
  } channels[] = {{11, 32, 2}, {5, 64, 1}, {0, 32, 0}};
  for (D3DFORMAT f : {D3DFMT_DXT1, D3DFMT_DXT5}) {
    for (const Channel& ch : channels) {
      // Indexed by 8-bit value; true when some palette entry decodes to that value.
      bool reachable[256] = {};
      for (int a = 0; a < ch.levels; ++a)
        for (int b = 0; b < ch.levels; ++b) {
          // Places endpoint levels a and b in the channel's bit field and leaves the other
          // channels at 0, as in the test image.
          const uint16_t w0 = uint16_t(a << ch.shift), w1 = uint16_t(b << ch.shift);
          // Outside DXT1, only pairs with w0 >= w1 count.
          if (f != D3DFMT_DXT1 && w0 < w1) continue;
          // When w0 > w1 the block uses four palette entries. Otherwise it uses three, which
          // leaves out DXT1's transparent fourth entry; in DXT5 this drops equal endpoints to the
          // first three entries.
          const int entries = w0 > w1 ? 4 : 3;
          uint8_t block[8] = {uint8_t(w0), uint8_t(w0 >> 8), uint8_t(w1), uint8_t(w1 >> 8), 0xE4, 0, 0, 0};
          D3DCOLORVALUE c[16];
          DecodeDxt1Block(c, block);  // texels 0..3 hold codes 0..3
          for (int k = 0; k < entries; ++k) {
            // Maps memory byte 2, 1, 0 to decoded red, green, blue.
            const float v = ch.memoryIndex == 2 ? c[k].r : ch.memoryIndex == 1 ? c[k].g : c[k].b;
            reachable[to8(v)] = true;
          }
        }
      for (int v = 0; v < 256; ++v) {
        SCOPED_TRACE(testing::Message() << f << " channel " << ch.memoryIndex << " value " << v);
        Image img(4, 4);
        // Builds a 4x4 block where every texel has only this channel set to v.
        for (uint32_t i = 0; i < 16; ++i) {
          img.set(i % 4, i / 4, 0, 0, 0);
          img.at(i % 4, i / 4)[ch.memoryIndex] = uint8_t(v);
        }
        const int err = colorErrors(img, decode(encode(img, f), f, 4, 4)).maxAbs;
        // A reachable value must come back exact, and an unreachable one must be off by exactly 1.
        EXPECT_EQ(err, reachable[v] ? 0 : 1);
      }
    }
  }
}

TEST(DxtQuality, TwoGridColoursAreExactInEveryFormat) {
  // The 8-bit values of grid levels 3/31, 60/63, 30/31 and, below, 28/31, 5/63, 1/31. Both colours
  // sit on the 5:6:5 endpoint grid, so two endpoints can represent them exactly.
  const int c0[3] = {to8(3 / 31.0f), to8(60 / 63.0f), to8(30 / 31.0f)};
  const int c1[3] = {to8(28 / 31.0f), to8(5 / 63.0f), to8(1 / 31.0f)};
  Image img(8, 8);
  std::mt19937 rng(4);
  for (uint32_t y = 0; y < 8; ++y)
    for (uint32_t x = 0; x < 8; ++x) {
      // A seeded random choice per texel. Every block holds at most these two colours, in any mix.
      const int* c = rng() & 1 ? c0 : c1;
      img.set(x, y, c[0], c[1], c[2], 255);
    }
  for (D3DFORMAT f : kFormats) {
    SCOPED_TRACE(f);
    EXPECT_EQ(colorErrors(img, decode(encode(img, f), f, 8, 8)).maxAbs, 0);
  }
}

// ---- Quality -----------------------------------------------------------------------

TEST(DxtQuality, GradientsAndPhotoLikeImagesBeatTheLibraryFit) {
  Image gradient(64, 64);
  for (uint32_t y = 0; y < 64; ++y)
    for (uint32_t x = 0; x < 64; ++x) gradient.set(x, y, x * 4, 255 - y * 3, (x + y) * 2);
  const Image photo = photoLike(64, 48, 9);
  struct Case {
    const Image* img;
    double bound;  // RMSE in 8-bit units
  } cases[] = {{&gradient, 2.8}, {&photo, 6.6}};
  for (const Case& c : cases) {
    for (D3DFORMAT f : {D3DFMT_DXT1, D3DFMT_DXT3, D3DFMT_DXT5}) {
      SCOPED_TRACE(f);
      Image opaque = *c.img;
      // Forces alpha to 255, so DXT1 keys nothing out and only colour error is measured.
      for (size_t i = 3; i < opaque.px.size(); i += 4) opaque.px[i] = 255;
      const Errors ours = colorErrors(opaque, decode(encode(opaque, f), f, opaque.width, opaque.height));
      const Errors lib = colorErrors(opaque, decode(encodeWithLibrary(opaque, f), f, opaque.width, opaque.height));
      EXPECT_LT(ours.rmse, c.bound);
      // The fit must beat the library's by at least 5% in RMSE.
      EXPECT_LT(ours.rmse, lib.rmse * 0.95);
    }
  }
}

TEST(DxtQuality, ChannelWeightsShiftTheErrorToTheOtherChannels) {
  const Image img = photoLike(32, 32, 5);
  auto channelSe = [&](const std::vector<int>& dec, int c) {
    double se = 0;
    for (uint32_t i = 0; i < 32 * 32; ++i) {
      // `i` walks texels in row order because the pitch is `width * 4`. Source bytes are reordered
      // to R, G, B.
      const int src[3] = {img.px[4 * i + 2], img.px[4 * i + 1], img.px[4 * i]};
      se += std::pow(dec[4 * i + c] - src[c], 2);
    }
    return se;
  };
  const auto plain = decode(encode(img, D3DFMT_DXT1), D3DFMT_DXT1, 32, 32);
  // Weights {0.2, 1.0, 0.2} must lower the squared error in decoded channel 1 (green) and raise
  // the combined error in channels 0 and 2 (red, blue).
  const auto greenHeavy = decode(encode(img, D3DFMT_DXT1, {0.2f, 1.0f, 0.2f}), D3DFMT_DXT1, 32, 32);
  EXPECT_LT(channelSe(greenHeavy, 1), channelSe(plain, 1));
  EXPECT_GT(channelSe(greenHeavy, 0) + channelSe(greenHeavy, 2), channelSe(plain, 0) + channelSe(plain, 2));
}

// ---- Alpha -------------------------------------------------------------------------

TEST(DxtQuality, Dxt1AlphaKeyedTexelsBecomeTransparent) {
  // With alpha holes, about 3 in 11 texels are keyed.
  const Image img = photoLike(16, 16, 3, true);
  const auto blocks = encode(img, D3DFMT_DXT1);
  const auto dec = decode(blocks, D3DFMT_DXT1, 16, 16);
  for (uint32_t i = 0; i < 16 * 16; ++i) {
    // A texel is keyed when its source alpha is below 128. Its decoded alpha must be exactly 0,
    // and every other texel's exactly 255.
    const bool keyed = img.px[4 * i + 3] < 128;
    EXPECT_EQ(dec[4 * i + 3], keyed ? 0 : 255) << i;
  }
  // Colour error counts only the texels that stay visible.
  const Errors lib = colorErrors(img, decode(encodeWithLibrary(img, D3DFMT_DXT1), D3DFMT_DXT1, 16, 16), true);
  EXPECT_LT(colorErrors(img, dec, true).rmse, lib.rmse * 0.95) << lib.rmse;

  // A wholly transparent block is written as the library writes it.
  Image clear(4, 4);
  // Alpha 127 keys every texel of this block while the colours still vary.
  for (uint32_t i = 0; i < 16; ++i) clear.set(i % 4, i / 4, 10 * i, 20, 30, 127);
  EXPECT_EQ(encode(clear, D3DFMT_DXT1), encodeWithLibrary(clear, D3DFMT_DXT1));
}

TEST(DxtQuality, AlphaHalvesAreTheLibrarys) {
  const Image img = photoLike(20, 12, 11);
  for (D3DFORMAT f : {D3DFMT_DXT2, D3DFMT_DXT3, D3DFMT_DXT4, D3DFMT_DXT5}) {
    SCOPED_TRACE(f);
    const auto ours = encode(img, f), lib = encodeWithLibrary(img, f);
    ASSERT_EQ(ours.size(), lib.size());
    // The first 8 bytes of each 16-byte block must match the library's; those are the alpha half.
    for (size_t b = 0; b < ours.size(); b += 16) EXPECT_EQ(std::memcmp(&ours[b], &lib[b], 8), 0) << b;
  }
  // Premultiplied formats: decoded colour * alpha follows source * alpha
  // more closely than with the library's fit.
  auto premultipliedRmse = [&](const std::vector<uint8_t>& blocks, D3DFORMAT f) {
    const auto dec = decode(blocks, f, 20, 12);
    double se = 0;
    for (uint32_t i = 0; i < 20 * 12; ++i)
      for (int c = 0; c < 3; ++c) {
        // `2 - c` maps c = 0, 1, 2 to memory bytes R, G, B, scaled by source alpha over 255.
        const double src = img.px[4 * i + 2 - c] * (img.px[4 * i + 3] / 255.0);
        // Multiplies the decoded colour by the decoded alpha, so the error is measured on what
        // premultiplied blending would show.
        se += std::pow(dec[4 * i + c] * (dec[4 * i + 3] / 255.0) - src, 2);
      }
    return std::sqrt(se / (20 * 12 * 3));
  };
  // Only DXT2 and DXT4 get this check.
  for (D3DFORMAT f : {D3DFMT_DXT2, D3DFMT_DXT4}) {
    SCOPED_TRACE(f);
    const double ours = premultipliedRmse(encode(img, f), f), lib = premultipliedRmse(encodeWithLibrary(img, f), f);
    EXPECT_LT(ours, lib * 0.95) << lib;
  }
}

// ---- Edges -------------------------------------------------------------------------

TEST(DxtQuality, EdgeBlocksRepeatTheLastColumnAndRow) {
  // Sizes not divisible by 4 on either axis, down to a single texel.
  for (auto [w, h] : {std::pair{5u, 3u}, {1u, 1u}, {7u, 9u}, {2u, 6u}}) {
    SCOPED_TRACE(testing::Message() << w << "x" << h);
    const Image img = photoLike(w, h, w * 31 + h);
    // Rounds up to whole blocks; for example, 5x3 becomes 8x4.
    const uint32_t pw = (w + 3) / 4 * 4, ph = (h + 3) / 4 * 4;
    Image padded(pw, ph);
    for (uint32_t y = 0; y < ph; ++y)
      for (uint32_t x = 0; x < pw; ++x) std::memcpy(padded.at(x, y), img.at(std::min(x, w - 1), std::min(y, h - 1)), 4);
    // The ragged image and its explicitly padded copy must encode to identical bytes.
    for (D3DFORMAT f : {D3DFMT_DXT1, D3DFMT_DXT5}) EXPECT_EQ(encode(img, f), encode(padded, f));
  }
}

TEST(DxtQuality, PitchesLeaveBytesOutsideTheImageAlone) {
  const Image img = photoLike(8, 8, 2);
  // The source pitch is 40 bytes against a 32-byte row; the 0x77 tail of each row must not reach
  // the output.
  std::vector<uint8_t> src(8 * 40, 0x77);
  for (uint32_t y = 0; y < 8; ++y) std::memcpy(&src[y * 40], img.at(0, y), 32);
  // The block pitch is 24 bytes against two 8-byte DXT1 blocks per row. Bytes 16..23 of each row
  // must keep 0xEE.
  std::vector<uint8_t> out(2 * 24, 0xEE);
  ASSERT_EQ(EncodeDxtImageHighQuality(src.data(), 40, 8, 8, D3DFMT_DXT1, {}, out.data(), 24, 1), S_OK);
  // The tight reference uses the SSE2 path. This is valid because the path test requires every
  // path to write the same bytes.
  const auto tight = encode(img, D3DFMT_DXT1, {}, 1, DxtQualityPath::kSse2);
  for (int row = 0; row < 2; ++row) {
    EXPECT_EQ(std::memcmp(&out[row * 24], &tight[row * 16], 16), 0);
    for (int k = 16; k < 24; ++k) EXPECT_EQ(out[row * 24 + k], 0xEE);
  }
}

// ---- Paths and threads ---------------------------------------------------------------

TEST(DxtQuality, EveryPathAndThreadCountGivesTheSameBytes) {
  // 67x41 leaves partial blocks on both edges (3 columns, 1 row), and alpha holes exercise DXT1
  // keying.
  const Image img = photoLike(67, 41, 21, true);
  const DxtColorWeights weightSets[] = {{}, {0.3f, 1.0f, 0.1f}};
  for (D3DFORMAT f : kFormats)
    for (const DxtColorWeights& w : weightSets) {
      SCOPED_TRACE(testing::Message() << f << " weights " << w.r);
      // The single-threaded scalar output is the reference for every other path and thread count.
      const auto reference = encode(img, f, w, 1, DxtQualityPath::kScalar);
      EXPECT_EQ(encode(img, f, w, 1, DxtQualityPath::kSse2), reference);
      EXPECT_EQ(encode(img, f, w, 3, DxtQualityPath::kSse2), reference);
      // AVX2 is compared only where the machine supports it.
      if (detail::DxtQualityPathAvailable(DxtQualityPath::kAvx2)) {
        EXPECT_EQ(encode(img, f, w, 1, DxtQualityPath::kAvx2), reference);
        EXPECT_EQ(encode(img, f, w, 4, DxtQualityPath::kAvx2), reference);
      }
    }
}

TEST(DxtQuality, ClusterSearchPicksTheSameSplitOnEveryPath) {
  // Random sorted runs of texels, whole searches and windows, 1 to 16
  // texels; runs of equal texels make many splits tie.
  std::mt19937 rng(77);
  const bool avx2 = detail::DxtQualityPathAvailable(DxtQualityPath::kAvx2);
  int checked = 0;
  for (int trial = 0; trial < 3000; ++trial) {
    detail::ClusterInput in;
    // Run length from 1 to 16 texels.
    in.n = 1 + int(rng() % 16);
    const bool ties = trial % 3 == 0;
    for (int c = 0; c < 3; ++c) {
      float sum = 0;
      in.prefix[c][0] = 0;
      // `prefix[c][m + 1]` is the sum of the first m + 1 values. Past n, the total just repeats,
      // so all 32 entries are filled.
      for (int m = 0; m < 31; ++m) {
        // With ties, values come only from {0, 40, 80}, so many splits score the same.
        if (m < in.n) sum += float(ties ? (rng() % 3) * 40 : rng() % 256);
        in.prefix[c][m + 1] = sum;
      }
    }
    // Integer weights from 1 to 32 keep the products exactly representable in float.
    const int w[3] = {1 + int(rng() % 32), 1 + int(rng() % 32), 1 + int(rng() % 32)};
    for (int c = 0; c < 3; ++c) in.weight[c] = float(w[c]);
    // Either all three windows cover 0..n, or they sit around a random centre. In that case the
    // windows are 4 wide for q 0 and 1 and 6 wide for q 2, and may start below 0 or end past n.
    for (int q = 0; q < 3; ++q) {
      const bool whole = trial % 2 == 0;
      const int centre = int(rng() % unsigned(in.n + 1));
      in.lo[q] = whole ? 0 : centre - 2;
      in.hi[q] = whole ? in.n : centre + (q == 2 ? 4 : 2);
    }
    SCOPED_TRACE(trial);
    const detail::ClusterSplit four = detail::ClusterScanFourScalar(in), three = detail::ClusterScanThreeScalar(in);
    auto same = [](const detail::ClusterSplit& a, const detail::ClusterSplit& b) {
      // Scores are compared bit for bit with `memcmp`, so the SIMD paths must match the scalar one
      // exactly; even 0 and -0 differ. The split indices must match too.
      return std::memcmp(&a.score, &b.score, sizeof(float)) == 0 && a.i == b.i && a.j == b.j && a.k == b.k;
    };
    EXPECT_TRUE(same(detail::ClusterScanFourSse2(in), four));
    EXPECT_TRUE(same(detail::ClusterScanThreeSse2(in), three));
    if (avx2) {
      EXPECT_TRUE(same(detail::ClusterScanFourAvx2(in), four));
      EXPECT_TRUE(same(detail::ClusterScanThreeAvx2(in), three));
    }
    // Only splits with a positive score are checked for the order 0 <= i <= j <= k <= n.
    if (four.score > 0) {
      EXPECT_LE(0, four.i);
      EXPECT_LE(four.i, four.j);
      EXPECT_LE(four.j, four.k);
      EXPECT_LE(four.k, in.n);
      ++checked;
    }
  }
  // More than 1000 of the 3000 trials must reach the order checks, so those checks are not
  // vacuous.
  EXPECT_GT(checked, 1000);
}

TEST(DxtQuality, ClusterSearchFindsTheExactSplitOfAFourLevelRamp) {
  // Texels on the four entries of a ramp from 0 to 255 (sorted): the best
  // split puts each level in its own run.
  const int counts[4] = {3, 5, 4, 4};
  const float level[4] = {0, 85, 170, 255};
  detail::ClusterInput in;
  in.n = 16;
  int m = 0;
  float sum = 0;
  in.prefix[0][0] = in.prefix[1][0] = in.prefix[2][0] = 0;
  for (int l = 0; l < 4; ++l)
    for (int c = 0; c < counts[l]; ++c) {
      sum += level[l];
      ++m;
      // All three channels get the same prefix sums.
      for (int ch = 0; ch < 3; ++ch) in.prefix[ch][m] = sum;
    }
  for (int ch = 0; ch < 3; ++ch)
    for (int k = 17; k < 32; ++k) in.prefix[ch][k] = sum;
  for (int ch = 0; ch < 3; ++ch) in.weight[ch] = 1;
  for (int q = 0; q < 3; ++q) in.lo[q] = 0, in.hi[q] = 16;
  const detail::ClusterSplit s = detail::ClusterScanFourSse2(in);
  // The runs end after 3, 3 + 5 = 8 and 8 + 4 = 12 texels, which gives i = 3, j = 8 and k = 12.
  EXPECT_EQ(s.i, 3);
  EXPECT_EQ(s.j, 8);
  EXPECT_EQ(s.k, 12);
}

TEST(DxtQuality, TheSimdSwitchChangesNoByte) {
  const Image img = photoLike(24, 20, 8, true);
  std::vector<uint8_t> reference;
  for (auto level : {platform::SimdLevel::kGeneral, platform::SimdLevel::kSse2, platform::SimdLevel::kAvx2}) {
    // Caps the SIMD level for this scope only.
    platform::ScopedSimdLevel cap(level);
    // 24x20 texels are 6x5 DXT1 blocks of 8 bytes; the encode uses 2 threads.
    std::vector<uint8_t> out(6 * 5 * 8);
    ASSERT_EQ(EncodeDxtImageHighQuality(img.px.data(), 24 * 4, 24, 20, D3DFMT_DXT1, {}, out.data(), 6 * 8, 2), S_OK);
    // The first level's output becomes the reference for the others.
    if (reference.empty()) reference = out;
    EXPECT_EQ(out, reference) << platform::simdLevelName(level);
  }
}

// ---- Arguments -----------------------------------------------------------------------

TEST(DxtQuality, BadArgumentsAreRefused) {
  // A 16x16 source needs a 64-byte pitch. DXT1 output needs 4 block rows of 4 blocks at 8 bytes,
  // so a 32-byte block pitch.
  std::vector<uint8_t> src(16 * 16 * 4, 100), out(16 * 16);
  const float nan = std::nanf("");
  struct Case {
    const char* what;
    const uint8_t* src;
    size_t pitch;
    uint32_t w, h;
    D3DFORMAT f;
    DxtColorWeights weights;
    uint8_t* out;
    size_t blockPitch;
  } cases[] = {
      {"null source", nullptr, 64, 16, 16, D3DFMT_DXT1, {}, out.data(), 32},
      {"null output", src.data(), 64, 16, 16, D3DFMT_DXT1, {}, nullptr, 32},
      {"zero width", src.data(), 64, 0, 16, D3DFMT_DXT1, {}, out.data(), 32},
      {"zero height", src.data(), 64, 16, 0, D3DFMT_DXT1, {}, out.data(), 32},
      {"short pitch", src.data(), 63, 16, 16, D3DFMT_DXT1, {}, out.data(), 32},
      {"short block pitch", src.data(), 64, 16, 16, D3DFMT_DXT5, {}, out.data(), 32},
      {"not a DXT format", src.data(), 64, 16, 16, D3DFMT_A8R8G8B8, {}, out.data(), 64},
      {"negative weight", src.data(), 64, 16, 16, D3DFMT_DXT1, {1, -1, 1}, out.data(), 32},
      {"zero weights", src.data(), 64, 16, 16, D3DFMT_DXT1, {0, 0, 0}, out.data(), 32},
      {"NaN weight", src.data(), 64, 16, 16, D3DFMT_DXT1, {nan, 1, 1}, out.data(), 32},
      {"infinite weight", src.data(), 64, 16, 16, D3DFMT_DXT1, {INFINITY, 1, 1}, out.data(), 32},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(EncodeDxtImageHighQuality(c.src, c.pitch, c.w, c.h, c.f, c.weights, c.out, c.blockPitch, 2),
              D3DERR_INVALIDCALL)
        << c.what;
  }
  // A single non-zero weight is enough, and a thread count of 0 is accepted.
  EXPECT_EQ(EncodeDxtImageHighQuality(src.data(), 64, 16, 16, D3DFMT_DXT1, {0, 1, 0}, out.data(), 32, 0), S_OK);
}

}  // namespace
}  // namespace nerro::pixel
