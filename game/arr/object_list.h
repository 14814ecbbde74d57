// Object lists: reference-counted objects holding a block of 32-bit entries
// and a count, with no capacity field. The capacity is the usable size of
// the entry block, as the heap that holds it answers, divided by 4.
//
// Methods take the list in ECX and remove their stack arguments.
#pragma once

#include <cstdint>

#include "game/heap/member_blocks.h"

void arr_list_construct();        // (word for the base constructor), pops 4 -> EAX this
void arr_list_construct_copy();   // (source list), pops 4 -> EAX this
void arr_list_reserve();          // (n, signed), pops 4
void arr_list_clear_spare();      // ()
void arr_memberlist_construct();  // (word for the base constructor), pops 4 -> EAX this

namespace arr {

inline constexpr uint32_t kObjectListVtable = 0x00318A40;
inline constexpr uint32_t kMemberListVtable = 0x00318A98;

// Entries the list's block can hold; 0 without a block or when no heap
// holds it.
inline uint32_t list_capacity(uint32_t list) {
    return heap::usable_size(ld32(list + core::kListData)) / 4;
}

// Makes entry n writable: grows the block in the list's own heap when n is
// not below the capacity (doubling up to 512 entries, then steps of 512) and
// zero-fills the new room from the old capacity on. A growth that cannot be
// made keeps the block as it was and reports one line. Answers whether entry
// n is writable afterwards.
bool list_reserve(uint32_t list, int32_t n);

}  // namespace arr
