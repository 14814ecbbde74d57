// Steps shared by the reference-array operations: appending with or without
// a reference, dropping the references of a run of elements, removing one
// element with its reference, and the class test of an element.
//
// release_range and remove_at do what the graphics library's shared array
// helpers (guest 0x00017E10 and 0x000180C0) do; until those are built the
// object code calls these host forms directly.
#pragma once

#include <cstdint>

#include "game/core/core.h"
#include "runtime/toolkit.h"

namespace obj {

// arr_set_capacity: ECX = array, (n, element width), pops 8.
inline constexpr uint32_t kSetCapacityAddress = 0x000706E0;

// Drops one reference of every non-null element among start .. start + n - 1
// that lies inside the array's count; the elements and the count stay.
void release_range(uint32_t array, int32_t start, int32_t n);

// Drops the reference of element i (when non-null), removes it (the later
// elements move down, count - 1) and stores 0 into the slot just past the new
// count. Nothing happens for an index outside 0 .. count - 1.
void remove_at(uint32_t array, int32_t i);

// Appends `value` as it is (growing through the arrays' reserve step);
// false when the array cannot grow.
bool append_word(uint32_t array, uint32_t value);
// Appends `object` with a reference taken; false (the reference given back)
// when the array cannot grow.
bool push_ref(uint32_t array, uint32_t object);

// Drops the reference of every element, zeroes every slot, sets the count
// to 0 and frees the storage (arr_set_capacity with 0 elements of 4 bytes,
// reached by its guest address).
void release_all_free(uint32_t array);

// Whether the class `cls` is `wanted` or derives from it (0 never does).
bool class_derives(uint32_t cls, uint32_t wanted);


// Element i of a RefArray (no bound test).
inline uint32_t element(uint32_t array, int32_t i) {
    return ld32(ld32(array + core::kArrayData) + 4 * static_cast<uint32_t>(i));
}
inline void set_element(uint32_t array, int32_t i, uint32_t value) {
    st32(ld32(array + core::kArrayData) + 4 * static_cast<uint32_t>(i), value);
}
inline int32_t count_of(uint32_t array) { return lds32(array + core::kArrayCount); }

// First index at or after `start` (a negative start counts as 0) whose
// element equals `value`; -1 when none.
inline int32_t index_of(uint32_t array, uint32_t value, int32_t start = 0) {
    const int32_t n = count_of(array);
    for (int32_t i = start < 0 ? 0 : start; i < n; ++i) {
        if (element(array, i) == value) return i;
    }
    return -1;
}

}  // namespace obj
