// Operations of the members that hold a heap block: allocating the block,
// visiting the objects in it, adding references to them and comparing two
// instances' blocks. The number of elements of a block is its usable size
// (asked of the heap that holds it) divided by 4; a block that no heap holds
// has none.
//
// Methods on a MemberDescriptor (ECX); each removes its stack arguments.
#pragma once

#include <cstdint>

#include "game/core/members/members.h"
#include "runtime/toolkit.h"

void heap_alloc_element_block();           // (result out, instance, count, heap), pops 16 -> EAX result out
void heap_member_visit_block();            // (instance, callback, context), pops 12
void heap_member_visit_block_array();      // (instance, callback, context), pops 12
void heap_member_addref_block();           // (instance), pops 4
void heap_member_equal_object_blocks();    // (instance A, instance B), pops 8 -> AL
void heap_member_equal_raw_blocks();       // (instance A, instance B), pops 8 -> AL

namespace heap {

// `Heap` slot: usable bytes of a block it holds.
inline constexpr uint32_t kSlotBlockUsableSize = 82;

// Class slots of the two class tests: object-kind element types, and the
// element types whose new blocks start zero-filled.
inline constexpr uint32_t kObjectKindClassSlot = 0x003B6F40;
inline constexpr uint32_t kZeroFillClassSlot = 0x003B6F0C;

// MemberDescriptor fields of the block members.
inline constexpr uint32_t kMemberType = 0x3C;       // type object
inline constexpr uint32_t kMemberHoldsRefs = 0x42;  // byte
inline constexpr uint32_t kMemberFixedCount = 0x50; // signed element count of a fixed array

// Usable size of a heap block as the heap that holds it answers; 0 for a null
// block or one that no heap holds.
inline uint32_t usable_size(uint32_t block) {
    if (block == 0) return 0;
    const uint32_t owner = mirel::ccall(&core_heap_find_owner, block);
    return owner == 0 ? 0 : mirel::vcall(owner, kSlotBlockUsableSize, block);
}

// Whether class `cls` is `target` or derives from it along the parent links.
// A target of 0 matches nothing.
inline bool class_is_or_derives(uint32_t cls, uint32_t target) {
    if (target == 0) return false;
    for (; cls != 0; cls = ld32(cls + core::kClassParent)) {
        if (cls == target) return true;
    }
    return false;
}

}  // namespace heap
