// Growable arrays (`RefArray`): +8 count, +12 capacity, +16 element block.
// The element block lives in the heap that owns the array object and is
// sized by the array class's data member (element size, alignment, zero
// fill). The element width is the caller's; elements move as raw bytes and
// no reference count changes here.
//
// Methods take the array in ECX and remove their stack arguments.
#pragma once

#include <cstdint>

void arr_set_capacity();     // (n, width), pops 8
void arr_reserve();          // (n, width), pops 8
void arr_insert_range();     // (index, n, source, width), pops 16
void arr_append_range();     // (n, source, width), pops 12
void arr_sort_by_compare();  // (compare routine, width), pops 8
void arr_insert_at();        // (index, n, source), pops 12

namespace arr {

// Guest global holding the array base class's data member descriptor.
inline constexpr uint32_t kArrayDataMemberPtr = 0x003B65A4;

// Replaces the element block by one for n elements; false (one line
// reported, array unchanged) when no block could be had.
bool set_capacity(uint32_t array, int32_t n, uint32_t width);
// Grows (capacity at least 4, doubled below 1024, then steps of 1024),
// always reallocating, and sets the count to n; false when the block could
// not be replaced (count unchanged).
bool reserve(uint32_t array, int32_t n, uint32_t width);

}  // namespace arr
