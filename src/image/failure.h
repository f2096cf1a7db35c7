// The reason a decoder gives when it refuses data it recognised as its own
// container (internal to image/). The text lives in storage of the calling
// thread, read back through lastFailureReason().
#pragma once

#include <cstdint>

#include "d3d9/d3d9types.h"

namespace nerro::image::detail {

// Records "format..." as the calling thread's failure reason and returns
// E_FAIL, so a refusal reads `return refuse("BMP: ...");`.
HRESULT refuse(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Records "<container>: out of memory" and returns E_OUTOFMEMORY.
HRESULT outOfMemory(const char* container);

// Empties the calling thread's failure reason.
void clearFailureReason();

// The calling thread's failure reason, "" when there is none.
const char* failureReason();

// Replaces the calling thread's failure reason with `text`.
void setFailureReason(const char* text);

}  // namespace nerro::image::detail
