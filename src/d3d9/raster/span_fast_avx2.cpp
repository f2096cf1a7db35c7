// The fast span routines eight pixels at a time, for processors with AVX2:
// the routines of span_kernel.h built for that instruction set.

// What the routines use, included first with the baseline instruction set:
// inline functions of these headers must not be built for AVX2, since the
// linker may pick this file's copy of them for callers on any processor.
#include <emmintrin.h>
#include <immintrin.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "d3d9/raster/shade.h"
#include "d3d9/raster/span_fast.h"

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2")
#endif
#include "d3d9/raster/span_kernel.h"

namespace nerro::raster {

SpanRoutine fastSpanAvx2(bool depth, bool blend, bool tex0, bool tex1) {
  return pickFastSpan<8>(depth, blend, tex0, tex1);
}

}  // namespace nerro::raster

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif
