// Allocation, resizing and freeing in a heap that manages one stretch of
// guest memory through a run-length table (free and taken runs in address
// order): best fit under a squared-waste score.
//
// Owner fields: +0x74 the stretch's start, +0x78 the run table (RefArray
// layout), +0x7C (16 bits) the smallest alignment.
#pragma once

#include <cstdint>

void reg_span_realloc();  // ECX = heap; (old block or 0, size, alignment), pops 12 -> EAX block or 0

namespace reg {

inline constexpr uint32_t kSpanStart = 0x74, kSpanTable = 0x78, kSpanMinAlign = 0x7C;

}  // namespace reg
