// Vector row loops for the formats of up to 32 bits a pixel (24-bit pixels
// gathered into 32-bit lanes and scattered back byte by byte), written once
// (row_kernels_body.h) and built for four pixels at a time (SSE2) and eight
// (AVX2, chosen at run time). Each channel is one vector: decoding shifts,
// masks and converts each field exactly as the general rule does (the same
// integer times the same single-precision step), encoding scales, adds the
// dither value and clamps before converting to an integer, which gives the
// same integer as converting first and clamping after (the bounds are
// integers; NaN goes to the lower bound both ways). The last count % 4
// pixels use the general rule (eight-lane rows hand their last count % 8 to
// the four-lane loop first).
#include "pixel/row_kernels.h"

#include <cstddef>
#include <cstdint>
#include <utility>

#include "pixel/plain_formats.h"
#include "platform/platform.h"
#include "platform/simd_lanes.h"

namespace nerro::pixel::detail {

namespace {

using simd::Float;
using simd::Int;

namespace sse2 {
constexpr int W = 4;
template <class F>
void EncodeTail(const D3DCOLORVALUE* in, uint8_t* dst, uint32_t count, const float* dither) {
  GenericEncodeRow<F>(in, dst, count, dither);
}
#include "pixel/row_kernels_body.h"
}  // namespace sse2

NERRO_AVX2_BEGIN
namespace avx2 {
constexpr int W = 8;
template <class F>
void EncodeTail(const D3DCOLORVALUE* in, uint8_t* dst, uint32_t count, const float* dither) {
  sse2::EncodeRow<F>(in, dst, count, dither);
}
#include "pixel/row_kernels_body.h"
}  // namespace avx2
NERRO_AVX2_END

template <class F>
RowKernels Kernels(KernelTier tier) {
  using nerro::platform::SimdLevel;
  const SimdLevel level =
      tier == KernelTier::kBest ? nerro::platform::simdLevel() : nerro::platform::supportedSimdLevel();
  if (tier == KernelTier::kAvx2 || (tier == KernelTier::kBest && level == SimdLevel::kAvx2)) {
    if (level != SimdLevel::kAvx2) return {};
    return {&avx2::DecodeRow<F>, &avx2::EncodeRow<F>};
  }
  if (level == SimdLevel::kGeneral) return {};
  return {&sse2::DecodeRow<F>, &sse2::EncodeRow<F>};
}

}  // namespace

RowKernels FindRowKernels(D3DFORMAT format, KernelTier tier) {
  switch (static_cast<uint32_t>(format)) {
    case D3DFMT_R8G8B8: return Kernels<fmt::R8G8B8>(tier);
    case D3DFMT_A8R8G8B8: return Kernels<fmt::A8R8G8B8>(tier);
    case D3DFMT_X8R8G8B8: return Kernels<fmt::X8R8G8B8>(tier);
    case D3DFMT_A8B8G8R8: return Kernels<fmt::A8B8G8R8>(tier);
    case D3DFMT_X8B8G8R8: return Kernels<fmt::X8B8G8R8>(tier);
    case D3DFMT_A2R10G10B10: return Kernels<fmt::A2R10G10B10>(tier);
    case D3DFMT_A2B10G10R10: return Kernels<fmt::A2B10G10R10>(tier);
    case D3DFMT_G16R16: return Kernels<fmt::G16R16>(tier);
    case D3DFMT_R5G6B5: return Kernels<fmt::R5G6B5>(tier);
    case D3DFMT_X1R5G5B5: return Kernels<fmt::X1R5G5B5>(tier);
    case D3DFMT_A1R5G5B5: return Kernels<fmt::A1R5G5B5>(tier);
    case D3DFMT_A4R4G4B4: return Kernels<fmt::A4R4G4B4>(tier);
    case D3DFMT_X4R4G4B4: return Kernels<fmt::X4R4G4B4>(tier);
    case D3DFMT_A8R3G3B2: return Kernels<fmt::A8R3G3B2>(tier);
    case D3DFMT_R3G3B2: return Kernels<fmt::R3G3B2>(tier);
    case D3DFMT_A8: return Kernels<fmt::A8>(tier);
    case D3DFMT_L8: return Kernels<fmt::L8>(tier);
    case D3DFMT_A8L8: return Kernels<fmt::A8L8>(tier);
    case D3DFMT_A4L4: return Kernels<fmt::A4L4>(tier);
    case D3DFMT_L16:
    case D3DFMT_D16_LOCKABLE: return Kernels<fmt::L16>(tier);
    case D3DFMT_INTERNAL_AL16: return Kernels<fmt::AL16>(tier);
    case D3DFMT_V8U8: return Kernels<fmt::V8U8>(tier);
    case D3DFMT_L6V5U5: return Kernels<fmt::L6V5U5>(tier);
    case D3DFMT_X8L8V8U8: return Kernels<fmt::X8L8V8U8>(tier);
    case D3DFMT_Q8W8V8U8: return Kernels<fmt::Q8W8V8U8>(tier);
    case D3DFMT_V16U16: return Kernels<fmt::V16U16>(tier);
    case D3DFMT_A2W10V10U10: return Kernels<fmt::A2W10V10U10>(tier);
    default: return {};
  }
}

}  // namespace nerro::pixel::detail
