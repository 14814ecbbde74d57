// Routines over arrays of object addresses: appending an object only when it
// is not there yet, the position of a named object in an array held by an
// object, running a callback over the items an object hands out, and
// reading a list of references written as {...[index]...} groups, each index
// resolved through a table of objects.
#pragma once

#include <cstdint>

void obj_refarray_add_unique();  // ECX = RefArray, (object), pops 4 -> EAX its index
void obj_named_index_of();       // ECX = object with a RefArray at +8, (name), pops 4 -> EAX or -1
void obj_run_item_callback();    // cdecl (work record) -> EAX 0
void obj_parse_ref_list();       // cdecl (text, out, n, table) -> EAX characters consumed

namespace obj {

// Format of the index inside a group.
inline constexpr uint32_t kRefIndexFormat = 0x00311054;

// Index of `object` in the array; appended with a reference taken when
// absent (-1, reference given back, when the array cannot grow).
int32_t add_unique(uint32_t array, uint32_t object);
// Position in the RefArray at holder +8 of the element named `name`; -1.
int32_t named_index_of(uint32_t holder, uint32_t name);

}  // namespace obj
