// Internal to the math library: the routine sets each processor tier
// installs into the table.
#pragma once

#include <type_traits>

#include "math/math.h"

namespace nerro::math::detail {

// The 74 generic routines, in slot order.
const MathDispatch& genericRoutines();

// The tuned set (slots 0 to 7 and 35), installed in every tier.
void installTunedRoutines(MathDispatch& table);
// The SSE tier's routines (the slots its table column marks).
void installSseRoutines(MathDispatch& table);
// The SSE2 tier: the SSE routines it shares plus the ones of its own.
void installSse2Routines(MathDispatch& table);
// The SSE array routines also used inside the 3DNow! tier (slots 60 to 66, 69).
void installSseArrayRoutines(MathDispatch& table);

// A plane has the layout of a Vec4, so the plane transforms are the vector
// transforms themselves: the tiers install one routine in both slots (the
// slots compare equal). The calling convention passes both records as the
// same pointers.
static_assert(sizeof(Plane) == sizeof(Vec4) && alignof(Plane) == alignof(Vec4));
static_assert(std::is_standard_layout_v<Plane> && std::is_standard_layout_v<Vec4>);
using PlaneTransformRoutine = decltype(MathDispatch::planeTransform);
using PlaneTransformArrayRoutine = decltype(MathDispatch::planeTransformArray);
inline PlaneTransformRoutine asPlaneTransform(decltype(MathDispatch::vec4Transform) routine) {
  return reinterpret_cast<PlaneTransformRoutine>(routine);
}
inline PlaneTransformArrayRoutine asPlaneTransformArray(decltype(MathDispatch::vec4TransformArray) routine) {
  return reinterpret_cast<PlaneTransformArrayRoutine>(routine);
}

// Reads the bits of a float and back.
inline uint32_t floatBits(float f) {
  uint32_t u;
  __builtin_memcpy(&u, &f, 4);
  return u;
}
inline float bitsFloat(uint32_t u) {
  float f;
  __builtin_memcpy(&f, &u, 4);
  return f;
}

// Steps a pointer by a byte stride.
template <typename T>
inline T* strideAdvance(T* p, uint32_t stride) {
  using Byte = std::conditional_t<std::is_const_v<T>, const unsigned char, unsigned char>;
  return reinterpret_cast<T*>(reinterpret_cast<Byte*>(p) + stride);
}

}  // namespace nerro::math::detail
