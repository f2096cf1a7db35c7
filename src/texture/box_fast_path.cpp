/*
 * Averages each 2x2 block of source pixels into one destination pixel with integer arithmetic, and
 * picks the routine for a packed format. The 8- and 16-bit formats use FieldGroups, which sums two
 * masked groups of fields in 32-bit words. The 32-bit formats use halve32 or the vector body
 * compiled once per lane width. Their two routine pointers start at the first-use functions, which
 * call chooseRoutines to replace both and then forward the call. boxHalveRoutine hands out
 * trampolines that read the pointers on every call, so later choices and resets reach every
 * caller.
 */
#include "texture/box_fast_path.h"

#include <cstddef>
#include <cstring>

#include "math/math.h"
#include "platform/platform.h"
#include "platform/simd_lanes.h"

namespace nerro::texture {

namespace {

// Fields of one packed format split into two groups whose fields are at
// least two bits apart, so the sum of four pixels (two bits wider than a
// field) never reaches the next field of the group. The rounding word adds
// 2 at the lowest bit of every field of the group.
template <typename Pixel, uint32_t kMaskA, uint32_t kMaskB>
struct FieldGroups {
  // Adds 2 at the lowest bit of each run of set bits in the mask. For 0xF81F the runs start at
  // bits 0 and 11, so the rounding word is 2 + (2 << 11) = 0x1002.
  static constexpr uint32_t roundFor(uint32_t mask) {
    uint32_t round = 0;
    for (int bit = 0; bit < 32; ++bit) {
      const bool set = (mask >> bit) & 1u;
      const bool below = bit > 0 && ((mask >> (bit - 1)) & 1u);
      if (set && !below) round += 2u << bit;
    }
    return round;
  }
  static constexpr uint32_t kRoundA = roundFor(kMaskA);
  static constexpr uint32_t kRoundB = roundFor(kMaskB);

  // The pixels are read with memcpy, so rows need no alignment. After the sum is shifted right by
  // 2, each field's two low bits fall into the gap below it. The mask then drops them, which
  // leaves every field at exactly (sum + 2) >> 2.
  static void halve(const uint8_t* source, uint32_t sourcePitch, uint8_t* dest, uint32_t destPitch, uint32_t destWidth,
                    uint32_t rows) {
    for (uint32_t y = 0; y < rows; ++y) {
      const uint8_t* row0 = source + static_cast<size_t>(2 * y) * sourcePitch;
      const uint8_t* row1 = row0 + sourcePitch;
      uint8_t* out = dest + static_cast<size_t>(y) * destPitch;
      for (uint32_t x = 0; x < destWidth; ++x) {
        Pixel p[4];
        std::memcpy(&p[0], row0 + 2 * x * sizeof(Pixel), 2 * sizeof(Pixel));
        std::memcpy(&p[2], row1 + 2 * x * sizeof(Pixel), 2 * sizeof(Pixel));
        uint32_t a = kRoundA, b = kRoundB;
        for (Pixel v : p) {
          a += v & kMaskA;
          b += v & kMaskB;
        }
        const Pixel result = static_cast<Pixel>(((a >> 2) & kMaskA) | ((b >> 2) & kMaskB));
        std::memcpy(out + x * sizeof(Pixel), &result, sizeof(Pixel));
      }
    }
  }
};

// Four 8-bit fields in 32 bits: bytes 0 and 2 in one group, 1 and 3 shifted
// down into the same lanes in the other. `keep` selects the bytes written.
template <uint32_t kKeep>
inline void halve32(const uint8_t* source, uint32_t sourcePitch, uint8_t* dest, uint32_t destPitch, uint32_t destWidth,
                    uint32_t rows) {
  // kLanes puts bytes 0 and 2 in separate 16-bit lanes. A lane's sum is at most 4 * 255 + 2 =
  // 1022, which fits in 10 bits, so no lane carries into the next.
  constexpr uint32_t kLanes = 0x00FF00FFu;
  constexpr uint32_t kRound = 0x00020002u;
  for (uint32_t y = 0; y < rows; ++y) {
    const uint8_t* row0 = source + static_cast<size_t>(2 * y) * sourcePitch;
    const uint8_t* row1 = row0 + sourcePitch;
    uint8_t* out = dest + static_cast<size_t>(y) * destPitch;
    for (uint32_t x = 0; x < destWidth; ++x) {
      uint32_t p[4];
      std::memcpy(&p[0], row0 + 8 * x, 8);
      std::memcpy(&p[2], row1 + 8 * x, 8);
      const uint32_t even = (p[0] & kLanes) + (p[1] & kLanes) + (p[2] & kLanes) + (p[3] & kLanes) + kRound;
      const uint32_t odd =
          ((p[0] >> 8) & kLanes) + ((p[1] >> 8) & kLanes) + ((p[2] >> 8) & kLanes) + ((p[3] >> 8) & kLanes) + kRound;
      // Lane results sit at bits 0-7 and 16-23. The odd bytes are shifted back up by 8. kKeep
      // 0x00FFFFFF zeroes the top byte for the X formats.
      const uint32_t result = (((even >> 2) & kLanes) | (((odd >> 2) & kLanes) << 8)) & kKeep;
      std::memcpy(out + 4 * x, &result, 4);
    }
  }
}

namespace sse2 {
// The body halves W destination pixels per step. halveTail does the last destWidth % W pixels with
// the scalar halve32.
constexpr int W = 4;
template <uint32_t kKeep>
void halveTail(const uint8_t* source, uint32_t sourcePitch, uint8_t* dest, uint32_t destPitch, uint32_t destWidth,
               uint32_t rows) {
  halve32<kKeep>(source, sourcePitch, dest, destPitch, destWidth, rows);
}
#include "texture/box_fast_path_body.h"
}  // namespace sse2

NERRO_AVX2_BEGIN
namespace avx2 {
constexpr int W = 8;
// The AVX2 tail, fewer than 8 pixels, goes to the SSE2 body. That body in turn sends its own
// remainder of under 4 pixels to halve32.
template <uint32_t kKeep>
void halveTail(const uint8_t* source, uint32_t sourcePitch, uint8_t* dest, uint32_t destPitch, uint32_t destWidth,
               uint32_t rows) {
  sse2::halve32Lanes<kKeep>(source, sourcePitch, dest, destPitch, destWidth, rows);
}
#include "texture/box_fast_path_body.h"
}  // namespace avx2
NERRO_AVX2_END

void firstUseArgb32(const uint8_t*, uint32_t, uint8_t*, uint32_t, uint32_t, uint32_t);
void firstUseXrgb32(const uint8_t*, uint32_t, uint8_t*, uint32_t, uint32_t, uint32_t);

// Process-wide, set at first use and kept for the life of the process.
BoxHalveRoutine gArgb32Routine = firstUseArgb32;
BoxHalveRoutine gXrgb32Routine = firstUseXrgb32;

// Sets both pointers in one step. The vector forms need isMmxAvailable and a level other than
// general; the AVX2 forms are chosen only at kAvx2.
void chooseRoutines() {
  const platform::SimdLevel level = platform::simdLevel();
  if (math::isMmxAvailable() && level != platform::SimdLevel::kGeneral) {
    const bool avx2 = level == platform::SimdLevel::kAvx2;
    gArgb32Routine = avx2 ? boxHalveArgb32Avx2 : boxHalveArgb32Simd;
    gXrgb32Routine = avx2 ? boxHalveXrgb32Avx2 : boxHalveXrgb32Simd;
  } else {
    gArgb32Routine = boxHalveArgb32Plain;
    gXrgb32Routine = boxHalveXrgb32Plain;
  }
}

// Reached only while the pointer is still unset. It chooses, then forwards this same call, so the
// first call's rows are written too.
void firstUseArgb32(const uint8_t* s, uint32_t sp, uint8_t* d, uint32_t dp, uint32_t w, uint32_t r) {
  chooseRoutines();
  gArgb32Routine(s, sp, d, dp, w, r);
}

void firstUseXrgb32(const uint8_t* s, uint32_t sp, uint8_t* d, uint32_t dp, uint32_t w, uint32_t r) {
  chooseRoutines();
  gXrgb32Routine(s, sp, d, dp, w, r);
}

// The stored pointers start at the first-use routines; callers always go
// through these trampolines so they pick up the choice once it is made.
void callArgb32(const uint8_t* s, uint32_t sp, uint8_t* d, uint32_t dp, uint32_t w, uint32_t r) {
  gArgb32Routine(s, sp, d, dp, w, r);
}

void callXrgb32(const uint8_t* s, uint32_t sp, uint8_t* d, uint32_t dp, uint32_t w, uint32_t r) {
  gXrgb32Routine(s, sp, d, dp, w, r);
}

}  // namespace

// After this, the next call through either trampoline runs chooseRoutines again.
void resetBoxHalveRoutines() {
  gArgb32Routine = firstUseArgb32;
  gXrgb32Routine = firstUseXrgb32;
}

void boxHalveArgb32Plain(const uint8_t* s, uint32_t sp, uint8_t* d, uint32_t dp, uint32_t w, uint32_t r) {
  halve32<0xFFFFFFFFu>(s, sp, d, dp, w, r);
}

void boxHalveXrgb32Plain(const uint8_t* s, uint32_t sp, uint8_t* d, uint32_t dp, uint32_t w, uint32_t r) {
  halve32<0x00FFFFFFu>(s, sp, d, dp, w, r);
}

void boxHalveArgb32Simd(const uint8_t* s, uint32_t sp, uint8_t* d, uint32_t dp, uint32_t w, uint32_t r) {
  sse2::halve32Lanes<0xFFFFFFFFu>(s, sp, d, dp, w, r);
}

void boxHalveXrgb32Simd(const uint8_t* s, uint32_t sp, uint8_t* d, uint32_t dp, uint32_t w, uint32_t r) {
  sse2::halve32Lanes<0x00FFFFFFu>(s, sp, d, dp, w, r);
}

// Checks supportedSimdLevel on every call, so calling it directly on a processor without AVX2 runs
// the SSE2 form instead.
void boxHalveArgb32Avx2(const uint8_t* s, uint32_t sp, uint8_t* d, uint32_t dp, uint32_t w, uint32_t r) {
  if (platform::supportedSimdLevel() == platform::SimdLevel::kAvx2)
    return avx2::halve32Lanes<0xFFFFFFFFu>(s, sp, d, dp, w, r);
  boxHalveArgb32Simd(s, sp, d, dp, w, r);
}

void boxHalveXrgb32Avx2(const uint8_t* s, uint32_t sp, uint8_t* d, uint32_t dp, uint32_t w, uint32_t r) {
  if (platform::supportedSimdLevel() == platform::SimdLevel::kAvx2)
    return avx2::halve32Lanes<0x00FFFFFFu>(s, sp, d, dp, w, r);
  boxHalveXrgb32Simd(s, sp, d, dp, w, r);
}

// Returns the selected routine itself rather than the trampoline, choosing first if the pointer is
// still at its first-use value.
BoxHalveRoutine chosenArgb32Routine() {
  if (gArgb32Routine == firstUseArgb32) chooseRoutines();
  return gArgb32Routine;
}

// Byte order within the 32-bit formats does not matter, since every byte gets the same averaging.
// That is why A8B8G8R8 shares the ARGB routine.
BoxHalveRoutine boxHalveRoutine(D3DFORMAT format) {
  switch (format) {
    case D3DFMT_A8R8G8B8:
    case D3DFMT_A8B8G8R8: return callArgb32;
    case D3DFMT_X8R8G8B8:
    case D3DFMT_X8B8G8R8: return callXrgb32;
    // Red (bits 11-15) and blue (bits 0-4) share one group, with six green bits between them.
    // Green is summed alone.
    case D3DFMT_R5G6B5: return FieldGroups<uint16_t, 0xF81F, 0x07E0>::halve;
    case D3DFMT_X1R5G5B5: return FieldGroups<uint16_t, 0x7C1F, 0x03E0>::halve;
    // The 1-bit alpha (bit 15) joins green, whose field ends at bit 9. Its four-pixel sum plus 2
    // is shifted down and rounds to 0 or 1.
    case D3DFMT_A1R5G5B5: return FieldGroups<uint16_t, 0x7C1F, 0x83E0>::halve;
    case D3DFMT_A4R4G4B4: return FieldGroups<uint16_t, 0x0F0F, 0xF0F0>::halve;
    case D3DFMT_R3G3B2: return FieldGroups<uint8_t, 0xE3, 0x1C>::halve;
    case D3DFMT_A8:
    case D3DFMT_L8: return FieldGroups<uint8_t, 0xFF, 0x00>::halve;
    // Alpha (bits 8-15) and green (bits 2-4) form one group with three bits between them. The
    // alpha sum reaches bit 17, which still fits the 32-bit accumulator.
    case D3DFMT_A8R3G3B2: return FieldGroups<uint16_t, 0x00E3, 0xFF1C>::halve;
    case D3DFMT_X4R4G4B4: return FieldGroups<uint16_t, 0x0F0F, 0x00F0>::halve;
    case D3DFMT_A8L8: return FieldGroups<uint16_t, 0x00FF, 0xFF00>::halve;
    case D3DFMT_A4L4: return FieldGroups<uint8_t, 0x0F, 0xF0>::halve;
    // Null tells the caller this format has no integer halving, so another path must handle it.
    default: return nullptr;
  }
}

}  // namespace nerro::texture
