/*
 * Checks the box-halving routines, which average each 2 x 2 block of source pixels into one
 * destination pixel. The routine that boxHalveRoutine returns for each listed format is compared
 * with a per-field reference average on random pixels and padded pitches. Further tests cover
 * rounding, agreement between the plain and vector variants, zeroed X bits, and formats with no
 * routine. The last tests cover routine selection: resetMathState and then resetBoxHalveRoutines
 * must run before chosenArgb32Routine will choose again under a new environment setting or SIMD
 * level.
 */
#include "texture/box_fast_path.h"

#include "math/math_testing.h"
#include "platform/platform.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

namespace nerro::texture {
namespace {

// One bit field of a pixel: its shift from bit 0 and its width in bits.
struct Field {
  int shift, bits;
};

// One table row: a format, its bytes per pixel (1, 2 or 4), and the fields the reference averages.
struct FormatFields {
  D3DFORMAT format;
  int bytes;
  std::vector<Field> fields;  // averaged fields; every other bit is written 0
  int onePixelAlphaBit;       // a 1-bit alpha field (-1: none)
};

// Per-field reference: (sum of the four + 2) >> 2 for each field, computed
// one field at a time.
uint32_t referenceAverage(const FormatFields& f, const uint32_t p[4]) {
  // Bits that belong to no listed field stay 0 in the result, so X formats list only their colour
  // fields. Per field, the result is (sum + 2) >> 2: for 8-bit values 0, 1, 1, 1 that is 5 >> 2 =
  // 1. For a 1-bit alpha, two set bits give 4 >> 2 = 1 and one set bit gives 3 >> 2 = 0.
  uint32_t out = 0;
  for (const Field& field : f.fields) {
    const uint32_t mask = (1u << field.bits) - 1;
    uint32_t sum = 2;
    for (int i = 0; i < 4; ++i) sum += (p[i] >> field.shift) & mask;
    out |= ((sum >> 2) & mask) << field.shift;
  }
  return out;
}

const std::vector<FormatFields>& formats() {
  // Built once on first call. The X formats leave their unused bits out, which is why the
  // reference expects those bits to be 0.
  static const std::vector<FormatFields> table = {
      {D3DFMT_A8R8G8B8, 4, {{0, 8}, {8, 8}, {16, 8}, {24, 8}}, -1},
      {D3DFMT_A8B8G8R8, 4, {{0, 8}, {8, 8}, {16, 8}, {24, 8}}, -1},
      {D3DFMT_X8R8G8B8, 4, {{0, 8}, {8, 8}, {16, 8}}, -1},
      {D3DFMT_X8B8G8R8, 4, {{0, 8}, {8, 8}, {16, 8}}, -1},
      {D3DFMT_R5G6B5, 2, {{0, 5}, {5, 6}, {11, 5}}, -1},
      {D3DFMT_X1R5G5B5, 2, {{0, 5}, {5, 5}, {10, 5}}, -1},
      {D3DFMT_A1R5G5B5, 2, {{0, 5}, {5, 5}, {10, 5}, {15, 1}}, 15},
      {D3DFMT_A4R4G4B4, 2, {{0, 4}, {4, 4}, {8, 4}, {12, 4}}, -1},
      {D3DFMT_R3G3B2, 1, {{0, 2}, {2, 3}, {5, 3}}, -1},
      {D3DFMT_A8, 1, {{0, 8}}, -1},
      {D3DFMT_L8, 1, {{0, 8}}, -1},
      {D3DFMT_A8R3G3B2, 2, {{0, 2}, {2, 3}, {5, 3}, {8, 8}}, -1},
      {D3DFMT_X4R4G4B4, 2, {{0, 4}, {4, 4}, {8, 4}}, -1},
      {D3DFMT_A8L8, 2, {{0, 8}, {8, 8}}, -1},
      {D3DFMT_A4L4, 1, {{0, 4}, {4, 4}}, -1},
  };
  return table;
}

// Copies only `bytes` bytes into a zeroed value, so 1- and 2-byte pixels leave the upper bits 0.
uint32_t readPixel(const uint8_t* p, int bytes) {
  uint32_t v = 0;
  std::memcpy(&v, p, bytes);
  return v;
}

TEST(BoxFastPath, EveryFormatMatchesPerFieldAverage) {
  // A fixed seed makes the random pixels the same on every run.
  std::mt19937 rng(7);
  for (const FormatFields& f : formats()) {
    SCOPED_TRACE(testing::Message() << "format " << f.format);
    const BoxHalveRoutine halve = boxHalveRoutine(f.format);
    ASSERT_NE(halve, nullptr);
    // The source has 2 * dh = 6 rows and 23 columns, and column 22 is never read.
    const uint32_t dw = 11, dh = 3, sw = 2 * dw + 1;  // odd source: last column unused
    // Both pitches carry 3 or 5 spare bytes, which is not a whole pixel, so the routine must step
    // by pitch and not by width. For A8R8G8B8, sp = 23 * 4 + 3 = 95 and dp = 11 * 4 + 5 = 49.
    const uint32_t sp = sw * f.bytes + 3, dp = dw * f.bytes + 5;
    // 0xAB marks bytes the routine must not touch.
    std::vector<uint8_t> src(sp * (2 * dh)), dst(dp * dh, 0xAB);
    for (auto& b : src) b = static_cast<uint8_t>(rng());
    halve(src.data(), sp, dst.data(), dp, dw, dh);
    for (uint32_t y = 0; y < dh; ++y)
      for (uint32_t x = 0; x < dw; ++x) {
        uint32_t p[4];
        // i / 2 picks the upper or lower source row and i % 2 the left or right column, so p holds
        // top-left, top-right, bottom-left, bottom-right.
        for (int i = 0; i < 4; ++i) p[i] = readPixel(&src[(2 * y + i / 2) * sp + (2 * x + i % 2) * f.bytes], f.bytes);
        ASSERT_EQ(readPixel(&dst[y * dp + x * f.bytes], f.bytes), referenceAverage(f, p)) << x << "," << y;
      }
    // Padding after each destination row is untouched.
    for (uint32_t y = 0; y < dh; ++y) EXPECT_EQ(dst[y * dp + dw * f.bytes], 0xAB);
  }
}

TEST(BoxFastPath, RoundingExamples) {
  // Bytes 0, 1, 1, 1 average to 1; so do 0, 0, 1, 1.
  const uint32_t src[4] = {0x00000000, 0x01010101, 0x01010101, 0x01010101};
  uint32_t out = 0;
  // A pitch of 8 bytes puts src[0] and src[1] on the top row and src[2] and src[3] on the row
  // below. In the second case the halves 0, 0, 1, 1 sum to 2 + 2 = 4, and 4 >> 2 = 1, so the half
  // rounds up.
  boxHalveRoutine(D3DFMT_A8R8G8B8)(reinterpret_cast<const uint8_t*>(src), 8, reinterpret_cast<uint8_t*>(&out), 4, 1, 1);
  EXPECT_EQ(out, 0x01010101u);
  const uint32_t src2[4] = {0x00000000, 0x00000000, 0x01010101, 0x01010101};
  boxHalveRoutine(D3DFMT_A8R8G8B8)(reinterpret_cast<const uint8_t*>(src2), 8, reinterpret_cast<uint8_t*>(&out), 4, 1,
                                   1);
  EXPECT_EQ(out, 0x01010101u);
  // One alpha bit: set when at least two of the four are set.
  for (int set = 0; set <= 4; ++set) {
    uint16_t p[4] = {0, 0, 0, 0};
    for (int i = 0; i < set; ++i) p[i] = 0x8000;
    uint16_t a = 0;
    boxHalveRoutine(D3DFMT_A1R5G5B5)(reinterpret_cast<const uint8_t*>(p), 4, reinterpret_cast<uint8_t*>(&a), 2, 1, 1);
    EXPECT_EQ(a, set >= 2 ? 0x8000 : 0) << set;
  }
}

// Widths 1 through 27 exercise every remainder of the vector loops. Each destination pixel reads
// two 4-byte source pixels, and the source pitch carries 4 spare bytes.
TEST(BoxFastPath, SimdEqualsPlainForEveryWidth) {
  std::mt19937 rng(11);
  for (uint32_t dw = 1; dw <= 27; ++dw) {
    const uint32_t sp = 8 * dw + 4, dp = 4 * dw;
    std::vector<uint8_t> src(sp * 4);
    for (auto& b : src) b = static_cast<uint8_t>(rng());
    using Pair = std::pair<decltype(&boxHalveArgb32Plain), decltype(&boxHalveArgb32Simd)>;
    for (auto [plain, simd] :
         {Pair{boxHalveArgb32Plain, boxHalveArgb32Simd}, Pair{boxHalveXrgb32Plain, boxHalveXrgb32Simd},
          Pair{boxHalveArgb32Plain, boxHalveArgb32Avx2}, Pair{boxHalveXrgb32Plain, boxHalveXrgb32Avx2}}) {
      // The buffers start as different bytes and have no padding, so they compare equal only if
      // both routines write every byte.
      std::vector<uint8_t> a(dp * 2, 1), b(dp * 2, 2);
      plain(src.data(), sp, a.data(), dp, dw, 2);
      simd(src.data(), sp, b.data(), dp, dw, 2);
      EXPECT_EQ(a, b) << "width " << dw;
    }
  }
}

TEST(BoxFastPath, XByteWrittenZeroAndNoRoutineForOtherFormats) {
  // The top byte of each source pixel is 0xFF. The X byte must still come out 0 and not the
  // average of the four.
  const uint32_t src[4] = {0xFF102030, 0xFF102030, 0xFF102030, 0xFF102030};
  uint32_t out = 0xFFFFFFFF;
  boxHalveRoutine(D3DFMT_X8R8G8B8)(reinterpret_cast<const uint8_t*>(src), 8, reinterpret_cast<uint8_t*>(&out), 4, 1, 1);
  EXPECT_EQ(out, 0x00102030u);
  for (D3DFORMAT f : {D3DFMT_R8G8B8, D3DFMT_P8, D3DFMT_A2R10G10B10, D3DFMT_A32B32G32R32F, D3DFMT_DXT1})
    EXPECT_EQ(boxHalveRoutine(f), nullptr) << f;
}

TEST(BoxFastPath, DisableMmxSettingSelectsPlainRoutines) {
  // The math state is reset first, then the routines, so that the selection reads the setting
  // again.
  setenv("V3OD_DisableMMX", "1", 1);
  math::testing::resetMathState();
  resetBoxHalveRoutines();
  EXPECT_EQ(chosenArgb32Routine(), &boxHalveArgb32Plain);
  unsetenv("V3OD_DisableMMX");
  math::testing::resetMathState();
  resetBoxHalveRoutines();
  const BoxHalveRoutine chosen = chosenArgb32Routine();
  const platform::SimdLevel level = platform::simdLevel();
  // A plain routine is chosen without MMX or at the general level. Otherwise the AVX2 routine is
  // chosen at the AVX2 level and the SSE routine below it.
  if (!math::isMmxAvailable() || level == platform::SimdLevel::kGeneral) {
    EXPECT_EQ(chosen, &boxHalveArgb32Plain);
  } else {
    EXPECT_EQ(chosen, level == platform::SimdLevel::kAvx2 ? &boxHalveArgb32Avx2 : &boxHalveArgb32Simd);
  }
  // Once chosen, the choice stays for the process.
  setenv("V3OD_DisableMMX", "1", 1);
  EXPECT_EQ(chosenArgb32Routine(), chosen);
  unsetenv("V3OD_DisableMMX");
}

// Each case forces a SIMD level and expects the routine chosen at that level.
TEST(BoxFastPath, SimdLevelChoosesTheRoutines) {
  struct Case {
    platform::SimdLevel level;
    BoxHalveRoutine argb;
  };
  const Case cases[] = {
      {platform::SimdLevel::kGeneral, &boxHalveArgb32Plain},
      {platform::SimdLevel::kSse2, &boxHalveArgb32Simd},
      {platform::SimdLevel::kAvx2, &boxHalveArgb32Avx2},
  };
  math::testing::resetMathState();
  if (!math::isMmxAvailable()) GTEST_SKIP() << "no SIMD here";
  for (const Case& c : cases) {
    // Relies on the levels being ordered: a level above what the CPU supports is skipped.
    if (c.level > platform::supportedSimdLevel()) continue;
    platform::ScopedSimdLevel scoped(c.level);
    // The reset happens inside the scope so that the choice is made under the forced level.
    resetBoxHalveRoutines();
    EXPECT_EQ(chosenArgb32Routine(), c.argb) << platform::simdLevelName(c.level);
  }
  // After the last scoped level is gone, this reset lets later code choose again at the real
  // level.
  resetBoxHalveRoutines();
}

}  // namespace
}  // namespace nerro::texture
