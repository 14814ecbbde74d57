// Pointer lists ({data, count, capacity}, no references, growth by
// appending only) and the entry operations of object lists (no capacity
// field; see game/arr/object_list.h).
//
// Methods take the list in ECX and remove their stack arguments. An entry
// that cannot be stored (the list could not grow) is refused with one line
// reported and the list left as it was.
#pragma once

#include <cstdint>

void obj_ptrlist_append();  // (value), pops 4 -> EAX index, -1 when refused
void obj_list_insert_at();  // (index, value), pops 8
void obj_list_add();        // (value), pops 4 -> EAX index, -1 when refused
void obj_list_set_at();     // (index, value), pops 8
void obj_list_set_count();  // (n), pops 4
void obj_list_add_ref();    // (value), pops 4 -> EAX as obj_list_add

namespace obj {

// FrameworkContext: the heap of the pointer lists' first blocks.
inline constexpr uint32_t kFrameworkListHeap = 0x34;

// Pointer-list capacities: 4, then capacity x (3 x capacity / 2): 24, 864,
// 1,119,744, the last one a 32-bit block size allows.
int64_t ptrlist_next_capacity(int64_t capacity);

// Host forms of the object-list operations; false or -1 when refused.
int32_t ptrlist_append(uint32_t list, uint32_t value);
int32_t list_add(uint32_t list, uint32_t value);
bool list_insert_at(uint32_t list, int32_t index, uint32_t value);
bool list_set_at(uint32_t list, int32_t index, uint32_t value);

}  // namespace obj
