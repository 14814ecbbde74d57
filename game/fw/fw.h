// The framework's object methods: named child lists and the heap on which
// the framework creates the objects it makes for an owner.
#pragma once

#include <cstdint>

void fw_child_find_by_name();     // ECX = owner, (name), pops 4 -> EAX the first child of that name or 0
void fw_child_list_ref_create();  // ECX = one-word holder, (address of a heap word), pops 4 -> EAX holder

namespace fw {

// Byte: nonzero = new objects go to their owner's heap.
inline constexpr uint32_t kOwnerHeapByte = 0x003B7240;
// The heap id under which the framework's objects are created otherwise.
inline constexpr uint32_t kObjectHeapId = 0x00394A20;

// The owner's NamedChildList reference (0 until first needed).
inline constexpr uint32_t kChildList = 40;
// The member descriptor of an element's name (its word +8: the offset).
inline constexpr uint32_t kChildNameMember = 0x003B6670;
// fwreg_new_named_list: cdecl (heap) -> EAX a new NamedChildList (count 1).
inline constexpr uint32_t kNewNamedList = 0x001B3FD0;
// Unwind handler of the frame that covers a temporary reference.
inline constexpr uint32_t kTemporaryRefHandler = 0x002A30B8;

// The heap for an object that the framework creates for `owner`: the
// owner's own heap when kOwnerHeapByte is set, else the heap registered
// under the id held in `heap_id_word`. The owner's heap is looked up in
// both cases, as the game does.
uint32_t creation_heap(uint32_t owner, uint32_t heap_id_word = kObjectHeapId);

}  // namespace fw
