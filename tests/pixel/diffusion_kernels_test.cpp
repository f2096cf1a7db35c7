#include "pixel/diffusion_kernels.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "pixel/plain_formats.h"
#include "platform/platform.h"

namespace nerro::pixel::detail {
namespace {

using GeneralLoop = void (*)(const D3DCOLORVALUE*, uint8_t*, uint32_t, uint32_t, uint32_t, const DitherTable&,
                             D3DCOLORVALUE*);

struct FormatCase {
  D3DFORMAT format;
  GeneralLoop general;
  uint32_t bytes;
};

const FormatCase kFormats[] = {
    {D3DFMT_A8R8G8B8, &EncodeSerpentine<fmt::A8R8G8B8>, 4}, {D3DFMT_X8R8G8B8, &EncodeSerpentine<fmt::X8R8G8B8>, 4},
    {D3DFMT_A8B8G8R8, &EncodeSerpentine<fmt::A8B8G8R8>, 4}, {D3DFMT_X8B8G8R8, &EncodeSerpentine<fmt::X8B8G8R8>, 4},
    {D3DFMT_R5G6B5, &EncodeSerpentine<fmt::R5G6B5>, 2},     {D3DFMT_A1R5G5B5, &EncodeSerpentine<fmt::A1R5G5B5>, 2},
    {D3DFMT_A4R4G4B4, &EncodeSerpentine<fmt::A4R4G4B4>, 2},
};

// Adds the carried errors to the next row and clears them, as the codec
// does between rows.
void carry(std::vector<D3DCOLORVALUE>& row, std::vector<D3DCOLORVALUE>& errors) {
  for (size_t x = 0; x < row.size(); ++x) {
    row[x].r += errors[x + 1].r;
    row[x].g += errors[x + 1].g;
    row[x].b += errors[x + 1].b;
    row[x].a += errors[x + 1].a;
  }
  std::fill(errors.begin(), errors.end(), D3DCOLORVALUE{0, 0, 0, 0});
}

// The carried errors bit for bit, except that NaN is NaN whatever its sign
// (which NaN an addition keeps depends on operand order; any NaN quantises
// to the lowest code alike).
bool sameErrors(const std::vector<D3DCOLORVALUE>& a, const std::vector<D3DCOLORVALUE>& b) {
  for (size_t i = 0; i < a.size(); ++i)
    for (int c = 0; c < 4; ++c) {
      const float u = (&a[i].r)[c], v = (&b[i].r)[c];
      if (std::isnan(u) && std::isnan(v)) continue;
      if (std::memcmp(&u, &v, sizeof u) != 0) return false;
    }
  return true;
}

// A value w with w * 255 exactly k + 0.5 in single precision (a half-way
// value, where rounding to nearest and truncation of v + 0.5 part).
float halfWay(float k) {
  const float target = k + 0.5f;
  float w = target / 255.0f;
  for (int i = 0; i < 64 && w * 255.0f != target; ++i) w = std::nextafter(w, w * 255.0f < target ? 2.0f : -1.0f);
  return w;
}

// Rows of ragged widths, several in a row so that errors carry down (and
// the direction alternates), both dither tables, mostly colours in range
// with some beyond it and the odd huge, infinite or NaN value: the fast loop
// and the general rule give the same bytes and leave the same errors.
TEST(DiffusionKernels, MatchGeneralRuleOnRandomRows) {
  std::mt19937 rng(77);
  std::uniform_real_distribution<float> unit(-0.1f, 1.1f);
  const float specials[] = {1e9f, -1e9f, INFINITY, -INFINITY, std::nanf(""), 0.5f / 255.0f, 1.0f, 0.0f};
  int tested = 0;
  for (const FormatCase& f : kFormats) {
    const DiffusionKernel fast = FindDiffusionKernel(f.format);
    if (!fast) continue;  // the general SIMD level: nothing to compare
    ++tested;
    for (uint32_t width : {1u, 2u, 3u, 5u, 17u, 64u, 1027u}) {
      for (const DitherTable* dither : {&kPlainDitherTable, &kOrderedDitherTable}) {
        const uint32_t z = rng() % 4;
        std::vector<D3DCOLORVALUE> rowFast(width), rowGeneral(width);
        std::vector<D3DCOLORVALUE> errFast(width + 2), errGeneral(width + 2);
        std::vector<uint8_t> outFast(size_t(width) * f.bytes), outGeneral(outFast.size());
        for (uint32_t y = 0; y < 7; ++y) {
          std::vector<D3DCOLORVALUE> input(width);
          for (auto& c : input) {
            c = {unit(rng), unit(rng), unit(rng), unit(rng)};
            if (rng() % 64 == 0) (&c.r)[rng() % 4] = specials[rng() % 8];
          }
          if (y == 0) {  // the first pixel visited meets no error yet: exact halves
            input[0] = {halfWay(128.0f), halfWay(3.0f), halfWay(254.0f), halfWay(10.0f)};
            EXPECT_EQ(input[0].r * 255.0f, 128.5f);
          }
          rowFast = input;
          rowGeneral = input;
          if (y > 0) {
            carry(rowFast, errFast);
            carry(rowGeneral, errGeneral);
          }
          fast(rowFast.data(), outFast.data(), width, y, z, *dither, errFast.data());
          f.general(rowGeneral.data(), outGeneral.data(), width, y, z, *dither, errGeneral.data());
          ASSERT_EQ(outFast, outGeneral) << "format " << f.format << " width " << width << " row " << y;
          ASSERT_TRUE(sameErrors(errFast, errGeneral)) << "format " << f.format << " width " << width << " row " << y;
        }
      }
    }
  }
  if (platform::simdLevel() >= platform::SimdLevel::kSse2) {
    EXPECT_EQ(tested, 7);
  }
}

// Through the codec: a diffused copy gives the same bytes at every level.
TEST(DiffusionKernels, CodecRowsMatchAtTheGeneralLevel) {
  constexpr uint32_t kWidth = 301, kHeight = 9;
  std::mt19937 rng(5);
  std::uniform_real_distribution<float> unit(0.0f, 1.0f);
  std::vector<D3DCOLORVALUE> image(size_t(kWidth) * kHeight);
  for (auto& c : image) c = {unit(rng), unit(rng), unit(rng), unit(rng)};
  auto encode = [&] {
    std::vector<uint8_t> memory(size_t(kWidth) * kHeight * 4);
    PixelRegion r;
    r.pixels = memory.data();
    r.format = D3DFMT_A8R8G8B8;
    r.rowPitch = kWidth * 4;
    r.box = r.bounds = {0, 0, kWidth, kHeight, 0, 1};
    r.diffuseErrors = 1;
    auto codec = CreatePixelCodec(r);
    EXPECT_TRUE(codec);
    std::vector<D3DCOLORVALUE> row(kWidth);
    for (uint32_t y = 0; y < kHeight; ++y) {
      std::memcpy(row.data(), &image[size_t(y) * kWidth], kWidth * sizeof(D3DCOLORVALUE));
      codec->EncodeRow(y, 0, row.data());
    }
    return memory;
  };
  const auto best = encode();
  std::vector<uint8_t> general;
  {
    const platform::ScopedSimdLevel cap(platform::SimdLevel::kGeneral);
    general = encode();
  }
  EXPECT_EQ(best, general);
}

}  // namespace
}  // namespace nerro::pixel::detail
