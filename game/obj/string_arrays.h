// Arrays of interned strings (RefArray layout: +8 count, +12 capacity, +16
// elements; each non-null element holds one reference), string slots of a
// slot block, and the insertion of an object reference into an object
// array.
//
// Methods take the array or its owner in ECX and remove their stack
// arguments. A string passed by value comes with one reference that the
// routine consumes.
#pragma once

#include <cstdint>

void obj_refarray_insert_ref();     // (index, object or 0), pops 8
void obj_strarray_release_range();  // (start, n), pops 8
void obj_strarray_clear();          // ()
void obj_strslot_assign_at();       // owner (+8: slot block); (byte offset, string), pops 8
void obj_strarray_set_count();      // (n), pops 4

namespace obj {

// Drops the strings of the existing elements among start .. start + n - 1
// and stores 0 in their slots; the count stays. A negative n is refused.
void strarray_release_range(uint32_t array, int32_t start, int32_t n);
// Sets the count to n: new elements are 0, elements cut off lose their
// strings. A negative n is refused; false when the array cannot grow.
bool strarray_set_count(uint32_t array, int32_t n);

}  // namespace obj
