#include "pixel/dxt_blocks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "photos.h"
#include "platform/platform.h"

namespace nerro::pixel {
namespace {

using Block16 = std::array<D3DCOLORVALUE, 16>;

Block16 uniform(float r, float g, float b, float a) {
  Block16 t;
  t.fill({r, g, b, a});
  return t;
}

uint16_t color0(const uint8_t* c) { return static_cast<uint16_t>(c[0] | (c[1] << 8)); }
uint16_t color1(const uint8_t* c) { return static_cast<uint16_t>(c[2] | (c[3] << 8)); }
uint32_t colorCode(const uint8_t* c, int i) {
  const uint32_t w = c[4] | (c[5] << 8) | (c[6] << 16) | (static_cast<uint32_t>(c[7]) << 24);
  return (w >> (2 * i)) & 3;
}
uint32_t alphaCode(const uint8_t* p, int i) {
  const uint8_t* g = p + 2 + 3 * (i / 8);
  const uint32_t w = g[0] | (g[1] << 8) | (g[2] << 16);
  return (w >> (3 * (i % 8))) & 7;
}

// A smooth, slightly noisy block like those of photographs.
Block16 randomBlock(std::mt19937& rng, bool randomAlpha) {
  std::uniform_real_distribution<float> u(0.0f, 1.0f);
  const float r0 = u(rng), g0 = u(rng), b0 = u(rng);
  const float dr = u(rng) - 0.5f, dg = u(rng) - 0.5f, db = u(rng) - 0.5f;
  Block16 t;
  for (int i = 0; i < 16; ++i) {
    const float s = static_cast<float>(i % 4 + i / 4) / 6.0f;
    auto ch = [&](float base, float d) {
      return std::fmin(1.0f, std::fmax(0.0f, base + d * s + (u(rng) - 0.5f) * 0.05f));
    };
    t[i] = {ch(r0, dr), ch(g0, dg), ch(b0, db), randomAlpha ? u(rng) : 1.0f};
  }
  return t;
}

TEST(DxtDecode, FourColourAndThreeColourPalettes) {
  // 0xF800 > 0x001F: four colours; pixel i carries code i % 4.
  const uint8_t four[8] = {0x00, 0xF8, 0x1F, 0x00, 0xE4, 0xE4, 0xE4, 0xE4};
  Block16 out;
  ASSERT_EQ(DecodeDxt1Block(out.data(), four), S_OK);
  const float third = 1.0f / 3.0f;
  const D3DCOLORVALUE want[4] = {
      {1, 0, 0, 1}, {0, 0, 1, 1}, {1 - third, 0, third, 1}, {1 + (0.0f - 1.0f) * (2.0f / 3.0f), 0, (2.0f / 3.0f), 1}};
  for (int i = 0; i < 16; ++i) {
    EXPECT_FLOAT_EQ(out[i].r, want[i % 4].r) << i;
    EXPECT_FLOAT_EQ(out[i].g, want[i % 4].g) << i;
    EXPECT_FLOAT_EQ(out[i].b, want[i % 4].b) << i;
    EXPECT_EQ(out[i].a, 1.0f) << i;
  }
  EXPECT_NEAR(out[2].r, 2.0f / 3.0f, 1e-6f);
  EXPECT_NEAR(out[3].r, 1.0f / 3.0f, 1e-6f);

  // Equal colours: three-colour mode, code 2 the midpoint, code 3 transparent black.
  const uint8_t equal[8] = {0xE0, 0x07, 0xE0, 0x07, 0xE4, 0, 0, 0};
  ASSERT_EQ(DecodeDxt1Block(out.data(), equal), S_OK);
  EXPECT_EQ(out[0].g, 1.0f);
  EXPECT_EQ(out[1].g, 1.0f);
  EXPECT_EQ(out[2].g, 1.0f);
  EXPECT_EQ(out[3].r, 0.0f);
  EXPECT_EQ(out[3].g, 0.0f);
  EXPECT_EQ(out[3].b, 0.0f);
  EXPECT_EQ(out[3].a, 0.0f);
}

TEST(DxtDecode, EveryColourBlockFollowsTheScalarRuleBitForBit) {
  // The rule one channel at a time: fields scaled by 1/31 or 1/63, the
  // ramp p0 + (p1 - p0) * w (the product held apart, so that it cannot
  // be fused), alpha 1, code 3 of a three-colour block transparent black.
  auto channel = [](float p0, float p1, float w) {
    volatile float m = (p1 - p0) * w;
    return p0 + m;
  };
  auto expand = [](uint32_t w) {
    return D3DCOLORVALUE{float(w >> 11) * (1.0f / 31.0f), float((w >> 5) & 63) * (1.0f / 63.0f),
                         float(w & 31) * (1.0f / 31.0f), 1.0f};
  };
  std::mt19937 rng(5);
  for (uint32_t w0 = 0; w0 < 65536; ++w0) {
    // Against a random other endpoint, the same one and its neighbour.
    for (uint32_t w1 : {uint32_t(rng() & 0xFFFF), w0, (w0 + 1) & 0xFFFF}) {
      const uint32_t codes = (w0 & 7) == 0 ? 0xE4E4E4E4u : uint32_t(rng());
      const uint8_t block[8] = {uint8_t(w0),    uint8_t(w0 >> 8),    uint8_t(w1),          uint8_t(w1 >> 8),
                                uint8_t(codes), uint8_t(codes >> 8), uint8_t(codes >> 16), uint8_t(codes >> 24)};
      D3DCOLORVALUE pal[4] = {expand(w0), expand(w1)};
      const D3DCOLORVALUE& a = pal[0];
      const D3DCOLORVALUE& b = pal[1];
      if (w0 > w1) {
        pal[2] = {channel(a.r, b.r, 1.0f / 3.0f), channel(a.g, b.g, 1.0f / 3.0f), channel(a.b, b.b, 1.0f / 3.0f), 1};
        pal[3] = {channel(a.r, b.r, 2.0f / 3.0f), channel(a.g, b.g, 2.0f / 3.0f), channel(a.b, b.b, 2.0f / 3.0f), 1};
      } else {
        pal[2] = {channel(a.r, b.r, 0.5f), channel(a.g, b.g, 0.5f), channel(a.b, b.b, 0.5f), 1};
        pal[3] = {0, 0, 0, 0};
      }
      Block16 out;
      ASSERT_EQ(DecodeDxt1Block(out.data(), block), S_OK);
      for (int i = 0; i < 16; ++i)
        ASSERT_EQ(std::memcmp(&out[i], &pal[(codes >> (2 * i)) & 3], sizeof(D3DCOLORVALUE)), 0)
            << "endpoints " << w0 << ", " << w1 << " texel " << i;
    }
  }
}

TEST(DxtDecode, AlphaBlockColoursFollowTheDxt1Rule) {
  // DXT3 and DXT5 colour halves are read like DXT1's: with the first colour
  // not above the second, code 2 is the midpoint and code 3 black (its
  // alpha still comes from the alpha half). Readers that always take the
  // four-colour palette for these formats give 1/3, 2/3 instead.
  uint8_t colour[8] = {0x1F, 0x00, 0x00, 0xF8, 0, 0, 0, 0};  // blue 0x001F, red 0xF800: first below second
  colour[4] = 2 | 3 << 2;                                    // pixel 0 code 2, pixel 1 code 3
  for (bool dxt5 : {false, true}) {
    SCOPED_TRACE(dxt5 ? "DXT5" : "DXT3");
    uint8_t block[16] = {};
    if (dxt5) {
      block[0] = 255;  // alpha 1 for code 0 everywhere
    } else {
      std::memset(block, 0xFF, 8);  // explicit alpha 15 everywhere
    }
    std::memcpy(block + 8, colour, 8);
    Block16 out;
    ASSERT_EQ(dxt5 ? DecodeDxt5Block(out.data(), block) : DecodeDxt3Block(out.data(), block), S_OK);
    EXPECT_FLOAT_EQ(out[0].r, 0.5f);
    EXPECT_FLOAT_EQ(out[0].b, 0.5f);
    EXPECT_EQ(out[1].r, 0.0f);
    EXPECT_EQ(out[1].g, 0.0f);
    EXPECT_EQ(out[1].b, 0.0f);
    EXPECT_EQ(out[1].a, 1.0f);
  }
}

TEST(DxtDecode, ExplicitAndInterpolatedAlpha) {
  uint8_t b3[16] = {};
  b3[0] = 0xF0;  // pixel 0 -> 0, pixel 1 -> 15
  b3[7] = 0x85;  // pixel 14 -> 5, pixel 15 -> 8
  Block16 out;
  DecodeDxt3Block(out.data(), b3);
  EXPECT_EQ(out[0].a, 0.0f);
  EXPECT_EQ(out[1].a, 1.0f);
  EXPECT_EQ(out[14].a, 5.0f * (1.0f / 15.0f));
  EXPECT_EQ(out[15].a, 8.0f * (1.0f / 15.0f));

  // Eight-step ramp: byte 0 > byte 1; pixel i takes code i % 8.
  uint8_t b5[16] = {};
  b5[0] = 210;
  b5[1] = 70;
  const uint32_t packed = 0 | 1 << 3 | 2 << 6 | 3 << 9 | 4 << 12 | 5 << 15 | 6 << 18 | 7 << 21;
  for (int h = 0; h < 2; ++h)
    for (int k = 0; k < 3; ++k) b5[2 + 3 * h + k] = static_cast<uint8_t>(packed >> (8 * k));
  DecodeDxt5Block(out.data(), b5);
  const float a0 = 210 * (1.0f / 255.0f), a1 = 70 * (1.0f / 255.0f);
  EXPECT_EQ(out[0].a, a0);
  EXPECT_EQ(out[1].a, a1);
  for (int k = 1; k <= 6; ++k) {
    EXPECT_FLOAT_EQ(out[k + 1].a, ((7 - k) * a0 + k * a1) / 7.0f) << k;
    EXPECT_EQ(out[k + 9].a, out[k + 1].a) << k;
  }
  // Six-step ramp with fixed 0 and 1.
  b5[0] = 70;
  b5[1] = 210;
  DecodeDxt5Block(out.data(), b5);
  EXPECT_FLOAT_EQ(out[2].a, (4 * a1 + a0) / 5.0f);
  EXPECT_EQ(out[6].a, 0.0f);
  EXPECT_EQ(out[7].a, 1.0f);
}

TEST(DxtPremultiply, UnpremultiplyRules) {
  Block16 t = uniform(0.1f, 0.3f, 0.6f, 0.5f);
  t[1] = {0.2f, 0.2f, 0.2f, 0.0f};
  t[2] = {0.5f, 0.5f, 0.5f, 1.0f};
  UnpremultiplyBlock(t.data());
  EXPECT_FLOAT_EQ(t[0].r, 0.2f);
  EXPECT_EQ(t[0].g, 0.3f / 0.5f);
  EXPECT_EQ(t[0].b, 1.0f);  // not below alpha
  EXPECT_EQ(t[1].r, 0.0f);
  EXPECT_EQ(t[2].r, 0.5f);
  PremultiplyBlock(t.data());
  EXPECT_EQ(t[2].g, 0.5f);
  EXPECT_FLOAT_EQ(t[0].r, 0.1f);
}

TEST(DxtHelpers, Pack565ClampsAndRounds) {
  EXPECT_EQ(Pack565({1, 1, 1, 1}), 0xFFFF);
  EXPECT_EQ(Pack565({2, -1, 0.5f, 1}), 0xF810);  // 0.5 * 31 + 0.5 = 16
  EXPECT_EQ(Pack565({0, 0.5f, 0, 1}), 32 << 5);
  for (uint32_t w = 0; w < 65536; w += 97) EXPECT_EQ(Pack565(Expand565(static_cast<uint16_t>(w))), w);
}

TEST(DxtEncode, UniformOpaqueBlocksUseOneColour) {
  const D3DCOLORVALUE colours[] = {{0, 0, 0, 1}, {1, 1, 1, 1}, {0.3f, 0.6f, 0.9f, 1}, {0.5f, 0.5f, 0.5f, 1}};
  for (const auto& c : colours) {
    const Block16 t = uniform(c.r, c.g, c.b, c.a);
    uint8_t b1[8];
    EncodeDxt1Block(b1, t.data(), false);
    EXPECT_EQ(color0(b1), color1(b1));
    EXPECT_EQ(color0(b1), Pack565(c));
    for (int i = 0; i < 16; ++i) EXPECT_EQ(colorCode(b1, i), 0u);
    uint8_t b5[16];
    EncodeDxt5Block(b5, t.data(), false);
    EXPECT_EQ(color0(b5 + 8), Pack565(c));
    EXPECT_EQ(color1(b5 + 8), Pack565(c));
    EXPECT_EQ(b5[0], 255);  // alpha 1 everywhere: 255, 255 and zero codes
    EXPECT_EQ(b5[1], 255);
    for (int k = 2; k < 8; ++k) EXPECT_EQ(b5[k], 0);
  }
}

TEST(DxtEncode, Dxt1Transparency) {
  // Every pixel transparent: the fixed block.
  const Block16 clear = uniform(0.7f, 0.2f, 0.4f, 0.2f);
  uint8_t fixed[8];
  EncodeDxt1Block(fixed, clear.data(), false);
  const uint8_t want[8] = {0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  EXPECT_EQ(std::memcmp(fixed, want, 8), 0);

  // One pixel below 0.5: three-colour mode, code 3 for it alone.
  std::mt19937 rng(7);
  Block16 blocks[2] = {uniform(0.3f, 0.5f, 0.7f, 1.0f), randomBlock(rng, false)};
  for (Block16& t : blocks) {
    t[5].a = 0.4f;
    uint8_t b[8];
    EncodeDxt1Block(b, t.data(), false);
    EXPECT_LE(color0(b), color1(b));
    for (int i = 0; i < 16; ++i) EXPECT_EQ(colorCode(b, i) == 3, i == 5) << i;
    Block16 out;
    DecodeDxt1Block(out.data(), b);
    EXPECT_EQ(out[5].a, 0.0f);
    for (int i = 0; i < 16; ++i) {
      if (i != 5) {
        EXPECT_NEAR(out[i].g, t[i].g, 0.1f) << i;
      }
    }
  }
}

TEST(DxtEncode, Dxt5AlphaModes) {
  // 0 and 0.5 mixed: six steps, zeros take the fixed code 6.
  Block16 t = uniform(0.2f, 0.4f, 0.6f, 0.5f);
  for (int i = 0; i < 16; i += 3) t[i].a = 0.0f;
  uint8_t b[16];
  EncodeDxt5Block(b, t.data(), false);
  EXPECT_LE(b[0], b[1]);
  for (int i = 0; i < 16; ++i) {
    EXPECT_EQ(alphaCode(b, i) == 6u, i % 3 == 0) << i;
  }
  Block16 out;
  DecodeDxt5Block(out.data(), b);
  for (int i = 0; i < 16; ++i) EXPECT_NEAR(out[i].a, t[i].a, 1.0f / 255.0f) << i;

  // A spread of alphas strictly inside (0, 1): eight steps, alpha 0 > alpha 1.
  for (int i = 0; i < 16; ++i) t[i].a = 0.2f + 0.04f * static_cast<float>(i);
  EncodeDxt5Block(b, t.data(), false);
  EXPECT_GT(b[0], b[1]);
  DecodeDxt5Block(out.data(), b);
  for (int i = 0; i < 16; ++i) EXPECT_NEAR(out[i].a, t[i].a, 0.05f) << i;
}

TEST(DxtEncode, Dxt3AlphaQuantisesAndClamps) {
  // alpha -> expected 4-bit value; out-of-range alphas clamp instead of wrapping.
  const std::pair<float, unsigned> cases[] = {{0.5f, 8}, {0.0f, 0}, {1.0f, 15}, {1.2f, 15}, {-0.3f, 0}, {0.4f, 6}};
  for (auto [alpha, want] : cases) {
    // At the ends of the range no error is left to diffuse, so dithering
    // changes nothing there.
    const bool atEnd = want == 0 || want == 15;
    for (bool dither : {false, true}) {
      if (dither && !atEnd) continue;
      const Block16 t = uniform(0.5f, 0.5f, 0.5f, alpha);
      uint8_t b[16];
      EncodeDxt3Block(b, t.data(), dither);
      for (int i = 0; i < 16; ++i)
        EXPECT_EQ((b[i / 2] >> (4 * (i % 2))) & 15, want) << alpha << " " << dither << " " << i;
    }
  }
  // Slightly over 1 (as float sources give): each pixel alone rounds to 15,
  // and with dithering the carried excess must not push a neighbour to 16,
  // which a 4-bit field would store as 0.
  const Block16 t = uniform(0.5f, 0.5f, 0.5f, 1.03f);
  uint8_t b[16];
  EncodeDxt3Block(b, t.data(), true);
  for (int i = 0; i < 16; ++i) EXPECT_EQ((b[i / 2] >> (4 * (i % 2))) & 15, 15u) << i;
}

TEST(DxtEncode, PremultipliedRoundTrips) {
  Block16 t = uniform(0.25f, 0.25f, 0.25f, 0.5f);
  t[3] = {0.8f, 0.1f, 0.3f, 0.0f};
  struct Pair {
    BlockEncodeFn enc;
    BlockDecodeFn dec;
  };
  for (Pair f : {Pair{EncodeDxt2Block, DecodeDxt2Block}, Pair{EncodeDxt4Block, DecodeDxt4Block}}) {
    uint8_t b[16];
    f.enc(b, t.data(), false);
    // Stored colour is the premultiplied 0.125 (4/31 red and blue, 8/63 green).
    Block16 raw;
    DecodeDxt3Block(raw.data(), b);  // colour half is shared by both layouts
    EXPECT_NEAR(raw[0].r, 0.125f, 1.0f / 62.0f);
    EXPECT_NEAR(raw[0].g, 0.125f, 1.0f / 126.0f);
    Block16 out;
    f.dec(out.data(), b);
    EXPECT_NEAR(out[0].r, 0.25f, 0.04f);
    EXPECT_NEAR(out[0].g, 0.25f, 0.04f);
    EXPECT_NEAR(out[0].a, 0.5f, 0.04f);
    EXPECT_EQ(out[3].r, 0.0f);
    EXPECT_EQ(out[3].g, 0.0f);
    EXPECT_EQ(out[3].b, 0.0f);
    EXPECT_EQ(out[3].a, 0.0f);
  }
}

TEST(DxtEncode, DitherAlternatesOnSmoothGradient) {
  // A gentle horizontal ramp in green between two ramp entries.
  Block16 t;
  for (int i = 0; i < 16; ++i) {
    const float g = 0.40f + 0.01f * static_cast<float>(i % 4);
    t[i] = {0.0f, g, 0.0f, 1.0f};
  }
  t[0].g = 0.30f;  // widen the endpoints so the ramp has real steps
  t[15].g = 0.55f;
  uint8_t plain[8], dithered[8];
  EncodeDxt1Block(plain, t.data(), false);
  EncodeDxt1Block(dithered, t.data(), true);
  // Without dither the inner pixels of a row land in runs; with dither some
  // neighbouring pixels of the same row take different codes.
  int plainChanges = 0, ditherChanges = 0;
  for (int row = 1; row < 3; ++row)
    for (int x = 0; x < 3; ++x) {
      plainChanges += colorCode(plain, 4 * row + x) != colorCode(plain, 4 * row + x + 1);
      ditherChanges += colorCode(dithered, 4 * row + x) != colorCode(dithered, 4 * row + x + 1);
    }
  EXPECT_GT(ditherChanges, plainChanges);
  // The dithered block's mean green stays close to the source's.
  Block16 a, b;
  DecodeDxt1Block(a.data(), dithered);
  DecodeDxt1Block(b.data(), plain);
  float src = 0, dit = 0;
  for (int i = 0; i < 16; ++i) {
    src += t[i].g;
    dit += a[i].g;
  }
  EXPECT_NEAR(dit / 16, src / 16, 0.01f);
}

TEST(DxtEncode, RandomBlocksDecodeClose) {
  std::mt19937 rng(1234);
  struct Fmt {
    BlockEncodeFn enc;
    BlockDecodeFn dec;
    bool alpha;
  };
  const Fmt fmts[] = {{EncodeDxt1Block, DecodeDxt1Block, false},
                      {EncodeDxt3Block, DecodeDxt3Block, true},
                      {EncodeDxt5Block, DecodeDxt5Block, true}};
  for (const Fmt& f : fmts) {
    double se = 0, seA = 0;
    for (int n = 0; n < 500; ++n) {
      for (bool dither : {false, true}) {
        const Block16 t = randomBlock(rng, f.alpha);
        uint8_t b[16];
        f.enc(b, t.data(), dither);
        Block16 out;
        f.dec(out.data(), b);
        for (int i = 0; i < 16; ++i) {
          se += (out[i].r - t[i].r) * (out[i].r - t[i].r) + (out[i].g - t[i].g) * (out[i].g - t[i].g) +
                (out[i].b - t[i].b) * (out[i].b - t[i].b);
          seA += (out[i].a - t[i].a) * (out[i].a - t[i].a);
        }
      }
    }
    const double rmse = std::sqrt(se / (1000.0 * 16 * 3)) * 255.0;
    const double rmseA = std::sqrt(seA / (1000.0 * 16)) * 255.0;
    // Gradients of up to half the range across a block: four colour levels
    // leave about 7 of 255; alphas are uniform noise (8 or 16 levels).
    EXPECT_LT(rmse, 8.5);
    const double alphaLimit = f.enc == EncodeDxt3Block ? 5.5 : f.alpha ? 11.0 : 0.01;
    EXPECT_LT(rmseA, alphaLimit);
  }
}

TEST(DxtEncode, SseEncoderMatchesPlainFloatBitForBit) {
  std::mt19937 rng(99);
  std::uniform_real_distribution<float> wide(-0.5f, 1.5f), unit(0.0f, 1.0f);
  for (int n = 0; n < 4000; ++n) {
    Block16 t;
    switch (n % 4) {
      case 0: t = randomBlock(rng, true); break;  // smooth, photographic
      case 1:                                     // unrelated noise
        for (auto& c : t) c = {unit(rng), unit(rng), unit(rng), unit(rng)};
        break;
      case 2: {  // two colours only, some texels repeated
        const D3DCOLORVALUE a{unit(rng), unit(rng), unit(rng), 1}, b{unit(rng), unit(rng), unit(rng), 0.2f};
        for (int i = 0; i < 16; ++i) t[i] = (rng() & 1) ? a : b;
        break;
      }
      default:  // out of range, as float sources give
        for (auto& c : t) c = {wide(rng), wide(rng), wide(rng), wide(rng)};
    }
    for (bool alphaMode : {false, true})
      for (bool dither : {false, true}) {
        uint8_t fast[8], plain[8];
        EncodeColorBlock(fast, t.data(), alphaMode, dither);
        detail::EncodeColorBlockScalar(plain, t.data(), alphaMode, dither);
        ASSERT_EQ(std::memcmp(fast, plain, 8), 0) << n << " " << alphaMode << " " << dither;
      }
    WeightedColor pts[16];
    for (int i = 0; i < 16; ++i) pts[i] = {t[i].r * kLuminanceWeights.r, t[i].g, t[i].b * kLuminanceWeights.b};
    for (unsigned steps : {3u, 4u}) {
      WeightedColor a1, b1, a2, b2;
      OptimizeColorEndpoints(pts, steps, &a1, &b1);
      detail::OptimizeColorEndpointsScalar(pts, steps, &a2, &b2);
      ASSERT_EQ(std::memcmp(&a1, &a2, sizeof(a1)), 0) << n;
      ASSERT_EQ(std::memcmp(&b1, &b2, sizeof(b1)), 0) << n;
    }
  }
}

// Blocks without dither take vectorised roads at SSE2 level and above (one
// block at a time, and eight blocks a vector for rows of blocks at AVX2
// level); each must write exactly the bytes of the general encoder,
// including for the awkward inputs: alphas at and beyond 0 and 1, a first
// alpha of NaN or -0, two-colour, flat and nearly flat blocks, low
// contrast, out-of-range and non-finite colours, and blocks for each of
// the fit's early ends. The row holds the kinds
// mixed within each group of eight blocks first, then a kind to a group, and
// ends with a group that is not full.
TEST(DxtEncode, FastPathsMatchGeneralBitForBit) {
  using platform::ScopedSimdLevel;
  using platform::SimdLevel;
  if (platform::supportedSimdLevel() < SimdLevel::kSse2) GTEST_SKIP() << "no SSE2";
  const BlockEncodeFn encoders[] = {EncodeDxt1Block, EncodeDxt2Block, EncodeDxt3Block, EncodeDxt4Block,
                                    EncodeDxt5Block};
  const D3DFORMAT formats[] = {D3DFMT_DXT1, D3DFMT_DXT2, D3DFMT_DXT3, D3DFMT_DXT4, D3DFMT_DXT5};
  const float nan = std::nanf(""), inf = INFINITY;
  const float specials[] = {0.0f, -0.0f, 1.0f, 0.5f, 1.5f, -0.25f, 254.5f / 255.0f, 0.5f / 255.0f, nan, inf};
  std::mt19937 rng(1234);
  std::uniform_real_distribution<float> wide(-0.5f, 1.5f), unit(0.0f, 1.0f), jitter(-1.0f, 1.0f);
  std::uniform_int_distribution<int> pick(0, 9), level(0, 255), level5(1, 26), level6(1, 62);
  constexpr int kKinds = 10, kBlocks = 10003;
  static constexpr float kEightSteps[3][16] = {
      {0.199109f, 0.410169f, 0.760592f, 0.221647f, 0.330541f, 0.653084f, 0.173873f, 0.729642f, 0.265515f, 0.298793f,
       0.647781f, 0.0904408f, 3.0f, 0.31011f, 0.830167f, 0.592109f},
      {0.0485915f, 0.595118f, 0.336544f, 0.933767f, 0.614f, 0.559505f, 0.179578f, 3.0f, 0.266978f, 0.713808f, 0.634456f,
       0.191999f, 0.694284f, 0.380315f, 0.78645f, 0.581569f},
      {0.554328f, 0.374023f, 0.140544f, 0.678412f, 0.214575f, 0.60044f, -2.0f, 0.11049f, 0.526941f, 0.664122f, 0.5923f,
       0.318758f, 0.0941422f, 0.290735f, 0.070967f, 0.753181f}};
  std::vector<D3DCOLORVALUE> row(size_t{kBlocks} * 16);
  std::vector<uint8_t> expected[5];
  for (auto& e : expected) e.resize(size_t{kBlocks} * 16);
  for (int n = 0; n < kBlocks; ++n) {
    Block16 t;
    switch (n < kBlocks / 2 ? n % kKinds : (n / 8) % kKinds) {
      case 0: t = randomBlock(rng, true); break;
      case 1: t = randomBlock(rng, false); break;
      case 2:
        for (auto& c : t) c = {unit(rng), unit(rng), unit(rng), unit(rng)};
        break;
      case 3: {  // two colours; alphas on the 8-bit grid, some 0 or 1
        const D3DCOLORVALUE a{unit(rng), unit(rng), unit(rng), level(rng) / 255.0f};
        const D3DCOLORVALUE b{unit(rng), unit(rng), unit(rng), (rng() & 1) ? 0.0f : 1.0f};
        for (int i = 0; i < 16; ++i) t[i] = (rng() & 1) ? a : b;
        break;
      }
      case 4:
        for (auto& c : t) c = {wide(rng), wide(rng), wide(rng), wide(rng)};
        break;
      case 5:  // a flat block with a few special values dropped in
        t = uniform(unit(rng), unit(rng), unit(rng), unit(rng));
        for (int k = 0; k < 3; ++k) {
          D3DCOLORVALUE& c = t[rng() % 16];
          (&c.r)[rng() % 4] = specials[pick(rng)];
        }
        t[0].a = specials[pick(rng)];
        break;
      case 6: {  // nearly flat: one red or blue step on the grid, a box too small to fit
        const float r = level5(rng) / 31.0f, g = level6(rng) / 63.0f, b = level5(rng) / 31.0f;
        for (auto& c : t) c = {r + (rng() % 3 == 0) / 31.0f, g, b - (rng() % 3 == 0) / 31.0f, 1.0f};
        break;
      }
      case 7: {  // three colours a few red and blue levels apart: the fitted endpoints close in
        const float r = level5(rng) / 31.0f, g = level6(rng) / 63.0f, b = level5(rng) / 31.0f;
        for (auto& c : t) {
          const unsigned m = rng() % 8;
          c = m < 2 ? D3DCOLORVALUE{r, g, b, 1.0f}
                    : D3DCOLORVALUE{r + 1.0f / 31.0f, g, b + (m < 7 ? 1.0f : 4.0f) / 31.0f, 1.0f};
        }
        break;
      }
      case 9:  // alphas far outside [0, 1] here and there: the alpha fit takes all its steps
        t = randomBlock(rng, true);
        for (auto& c : t)
          if (rng() % 8 == 0) c.a = (rng() & 1) ? 3.0f : -2.0f;
        if (n % 3 == 0)  // blocks whose last step still moves an alpha endpoint
          for (int i = 0; i < 16; ++i) t[i].a = kEightSteps[n / 3 % 3][i];
        break;
      default: {  // low contrast: a level or two of noise around one colour
        const float r = unit(rng), g = unit(rng), b = unit(rng), a = (rng() & 1) ? 1.0f : unit(rng);
        for (auto& c : t) c = {r + jitter(rng) / 31.0f, g + jitter(rng) / 40.0f, b + jitter(rng) / 31.0f, a};
      }
    }
    std::copy(t.begin(), t.end(), row.begin() + 16 * n);
    for (int f = 0; f < 5; ++f) {
      uint8_t fast[16];
      encoders[f](fast, t.data(), false);
      uint8_t* general = &expected[f][16 * size_t(n)];
      {
        const ScopedSimdLevel cap(SimdLevel::kGeneral);
        encoders[f](general, t.data(), false);
      }
      ASSERT_EQ(std::memcmp(fast, general, f == 0 ? 8 : 16), 0) << "block " << n << " DXT" << f + 1;
    }
    for (bool alphaMode : {false, true}) {
      uint8_t fast[8], general[8];
      EncodeColorBlock(fast, t.data(), alphaMode, false);
      detail::EncodeColorBlockScalar(general, t.data(), alphaMode, false);
      ASSERT_EQ(std::memcmp(fast, general, 8), 0) << "block " << n << " alpha mode " << alphaMode;
    }
  }

  for (SimdLevel lanes : {SimdLevel::kGeneral, SimdLevel::kSse2, SimdLevel::kAvx2}) {
    if (lanes > platform::supportedSimdLevel()) continue;
    const ScopedSimdLevel cap(lanes);
    for (int f = 0; f < 5; ++f) {
      const size_t bytes = f == 0 ? 8 : 16;
      std::vector<uint8_t> out(kBlocks * bytes + 1, 0xA5);
      ASSERT_TRUE(EncodeDxtBlocks(formats[f], out.data(), row.data(), kBlocks));
      EXPECT_EQ(out.back(), 0xA5) << "written past the last block";
      for (int n = 0; n < kBlocks; ++n)
        ASSERT_EQ(std::memcmp(&out[n * bytes], &expected[f][16 * size_t(n)], bytes), 0)
            << "block " << n << " DXT" << f + 1 << " at " << platform::simdLevelName(lanes);
    }
  }
  uint8_t untouched = 0x5A;
  EXPECT_FALSE(EncodeDxtBlocks(D3DFMT_A8R8G8B8, &untouched, row.data(), 1));
  EXPECT_EQ(untouched, 0x5A);
}

// A run longer than 65536 blocks (a whole image at once) puts every block
// in its own place.
TEST(DxtEncode, LongRunsKeepEveryBlockInPlace) {
  constexpr size_t kBlocks = 65536 + 300;
  std::vector<D3DCOLORVALUE> texels(kBlocks * 16);
  std::mt19937 rng(3);
  std::uniform_real_distribution<float> unit(0.0f, 1.0f);
  for (size_t b = 0; b < kBlocks; ++b) {
    const D3DCOLORVALUE c{unit(rng), unit(rng), unit(rng), 1.0f};
    for (int i = 0; i < 16; ++i) texels[16 * b + i] = {c.r, c.g * (1.0f - 0.05f * (i & 3)), c.b, 1.0f};
  }
  std::vector<uint8_t> run(kBlocks * 8);
  ASSERT_TRUE(EncodeDxtBlocks(D3DFMT_DXT1, run.data(), texels.data(), kBlocks));
  for (size_t b = 0; b < kBlocks; ++b) {
    uint8_t one[8];
    EncodeDxt1Block(one, &texels[16 * b], false);
    ASSERT_EQ(std::memcmp(one, &run[8 * b], 8), 0) << "block " << b;
  }
}

// Rows of blocks of real pictures, opaque and with alpha (a smooth ramp
// across the picture, so that DXT1 gets blocks of both modes), give the
// general encoder's bytes at every level.
TEST(DxtEncode, PhotographRowsMatchGeneralBitForBit) {
  using platform::ScopedSimdLevel;
  using platform::SimdLevel;
  const D3DFORMAT formats[] = {D3DFMT_DXT1, D3DFMT_DXT2, D3DFMT_DXT3, D3DFMT_DXT4, D3DFMT_DXT5};
  const BlockEncodeFn encoders[] = {EncodeDxt1Block, EncodeDxt2Block, EncodeDxt3Block, EncodeDxt4Block,
                                    EncodeDxt5Block};
  for (const char* name : testphoto::kNames) {
    const testphoto::Photo photo = testphoto::load(name);
    ASSERT_FALSE(photo.texels.empty()) << "data/" << name << ".ppm";
    const uint32_t bw = photo.width / 4, bh = photo.height / 4;
    for (bool withAlpha : {false, true}) {
      // One row of blocks after the other.
      std::vector<D3DCOLORVALUE> blocks(size_t{bw} * bh * 16);
      for (uint32_t y = 0; y < bh * 4; ++y)
        for (uint32_t x = 0; x < bw * 4; ++x) {
          D3DCOLORVALUE c = photo.texels[size_t{y} * photo.width + x];
          if (withAlpha) c.a = static_cast<float>((x + 2 * y) % 256) / 255.0f;
          blocks[(size_t{y / 4} * bw + x / 4) * 16 + (y % 4) * 4 + x % 4] = c;
        }
      for (int f = 0; f < 5; ++f) {
        const size_t bytes = f == 0 ? 8 : 16;
        std::vector<uint8_t> general(blocks.size() / 16 * bytes);
        {
          const ScopedSimdLevel cap(SimdLevel::kGeneral);
          for (size_t b = 0; b < blocks.size() / 16; ++b) encoders[f](&general[b * bytes], &blocks[16 * b], false);
        }
        for (SimdLevel lanes : {SimdLevel::kGeneral, SimdLevel::kSse2, SimdLevel::kAvx2}) {
          if (lanes > platform::supportedSimdLevel()) continue;
          const ScopedSimdLevel cap(lanes);
          std::vector<uint8_t> out(general.size());
          for (uint32_t by = 0; by < bh; ++by)
            EncodeDxtBlocks(formats[f], &out[by * bw * bytes], &blocks[size_t{by} * bw * 16], bw);
          for (size_t b = 0; b < general.size() / bytes; ++b)
            ASSERT_EQ(std::memcmp(&out[b * bytes], &general[b * bytes], bytes), 0)
                << name << " block " << b << " DXT" << f + 1 << (withAlpha ? " with alpha" : "") << " at "
                << platform::simdLevelName(lanes);
        }
      }
    }
  }
}

TEST(DxtEncode, NonFiniteInputsGiveDefinedBlocks) {
  const float nan = std::nanf(""), inf = INFINITY;
  const BlockEncodeFn encoders[] = {EncodeDxt1Block, EncodeDxt2Block, EncodeDxt3Block, EncodeDxt4Block,
                                    EncodeDxt5Block};
  const BlockDecodeFn decoders[] = {DecodeDxt1Block, DecodeDxt2Block, DecodeDxt3Block, DecodeDxt4Block,
                                    DecodeDxt5Block};
  for (int f = 0; f < 5; ++f)
    for (bool dither : {false, true})
      for (float bad : {nan, inf, -inf}) {
        Block16 t = uniform(0.3f, 0.6f, 0.2f, 0.7f);
        t[1] = {bad, 0.5f, 0.5f, 1.0f};
        t[6] = {0.1f, bad, 0.9f, bad};
        t[11].a = bad;
        uint8_t b[16];
        encoders[f](b, t.data(), dither);
        Block16 out;
        decoders[f](out.data(), b);
        for (int i = 0; i < 16; ++i) {
          EXPECT_TRUE(std::isfinite(out[i].r) && std::isfinite(out[i].g) && std::isfinite(out[i].b) &&
                      std::isfinite(out[i].a))
              << f << " " << i;
        }
        EXPECT_NEAR(out[0].g, 0.6f, 0.35f) << f;  // the finite texels still shape the block
      }
}

TEST(DxtEncode, FindRoutinesByFormat) {
  BlockFormatRoutines r{};
  ASSERT_TRUE(FindBlockFormatRoutines(D3DFMT_DXT1, &r));
  EXPECT_EQ(r.bytesPerBlock, 8u);
  EXPECT_EQ(r.encode, &EncodeDxt1Block);
  ASSERT_TRUE(FindBlockFormatRoutines(D3DFMT_DXT4, &r));
  EXPECT_EQ(r.bytesPerBlock, 16u);
  EXPECT_EQ(r.decode, &DecodeDxt4Block);
  EXPECT_FALSE(FindBlockFormatRoutines(D3DFMT_A8R8G8B8, &r));
}

}  // namespace
}  // namespace nerro::pixel
