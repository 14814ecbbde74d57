// The heap front end: the built-in sub-heap getters, the block-owner lookup,
// operator new and delete with the small block operations beside them, the
// allocations with a header, and the forwarders that allocate and free in
// the heap that holds an object.
//
// Each routine runs on the calling thread's guest registers (g_cpu) and guest
// memory; the comments give the guest calling form. Methods take the object
// in ECX; "pops n" means the routine removes n bytes of stack arguments.
#pragma once

#include <cstdint>

#include "game/core/core.h"
#include "runtime/toolkit.h"

// ------------------------------------------------------------ sub-heaps and owners
void heap_subheap_1();           // cdecl () -> EAX sub-heap of id 1 or 0
void heap_default_subheap();     // cdecl () -> EAX sub-heap of id 2 or 0
void heap_subheap_3();           // cdecl () -> EAX sub-heap of id 3 or 0
void heap_lookup_block_owner();  // cdecl (result out, key, heap out) -> EAX result out

// ------------------------------------------------------------ operator new and delete
void heap_operator_new();                 // cdecl (size) -> EAX block or 0
void heap_operator_delete_in_new_heap();  // cdecl (block)
void heap_block_size();                   // ECX = block -> EAX usable size or 0
void heap_find_owner_of();                // ECX = block -> EAX heap or 0
void heap_block_clone();                  // ECX = block -> EAX copy or 0; ECX = 0
void heap_operator_delete();              // cdecl (block)

// ------------------------------------------------------------ header allocation and owner heap
void heap_alloc_with_header();          // cdecl (n, h, heap or 0) -> EAX payload or 0
void heap_alloc_with_header_default();  // cdecl (n, h) -> EAX payload or 0
void heap_owner_alloc();                // method (size) -> jumps into the owner's slot 52
void heap_owner_alloc_aligned();        // method (size, alignment) -> slot 53
void heap_owner_call_slot54();          // method (count, element size) -> slot 54
void heap_owner_call_slot56();          // method (block, new size) -> slot 56
void heap_owner_call_slot57();          // method (block, new size, alignment) -> slot 57
void heap_free_in_owner();              // method (block), pops 4
void heap_strdup_in_owner();            // method (text), pops 4 -> EAX copy or 0

namespace heap {

// Heap-id globals: the sub-heap of operator new and that of the allocations
// with a header.
inline constexpr uint32_t kOperatorNewHeapId = 0x003949BC;
inline constexpr uint32_t kHeaderHeapId = 0x003B72C8;
// The block-owner table (a counted object, absent while 0): its slot 28
// takes (result out, key, value out) and removes 12 bytes.
inline constexpr uint32_t kBlockOwnerTable = 0x003B7238;
inline constexpr uint32_t kOwnerTableLookup = 28;

// `Heap` slots of the front end beyond those core names.
inline constexpr uint32_t kSlotListChoice = 27;     // () -> AL: 1 = list B
inline constexpr uint32_t kSlotAllocArray = 54;     // (count, element size) -> EAX
inline constexpr uint32_t kSlotRealloc = 56;        // (block, new size) -> EAX
inline constexpr uint32_t kSlotReallocAligned = 57; // (block, new size, alignment) -> EAX
inline constexpr uint32_t kSlotUsableSize = 82;     // (block) -> EAX
inline constexpr uint32_t kSlotSetHeapByte = 90;    // (heap byte)

// The run-time library's malloc, by guest address (cdecl (size) -> EAX).
inline constexpr uint32_t kRtlMalloc = 0x0029371C;

// Whether reflection is up: the FrameworkContext exists and its byte +0 is
// set.
inline bool reflection_up() {
    const uint32_t framework = ld32(core::kFrameworkContextPtr);
    return framework != 0 && ld8(framework) != 0;
}

// The sub-heap that the current heap context registers under `id`; 0 when
// there is no current context (nothing is called then) or the context knows
// no such id.
inline uint32_t subheap_for_id(uint32_t id) {
    const uint32_t context = core::current_heap_context();
    return context == 0 ? 0 : mirel::vcall(context, core::kContextHeapForId, id);
}

// Entry `index` of heap list B (`list_b`) or A: 0 for a missing list, an index
// outside the entries in use, or an emptied entry.
inline uint32_t heap_list_entry(bool list_b, int32_t index) {
    const uint32_t list = ld32(list_b ? core::kHeapListOdd : core::kHeapListEven);
    if (list == 0 || index < 0 || index >= lds32(list + 4)) return 0;
    const uint32_t data = ld32(list);
    return data == 0 ? 0 : ld32(data + 4 * static_cast<uint32_t>(index));
}

// The heap that a heap byte names: bit 0 picks list B, bits 1-7 the entry.
inline uint32_t heap_of_byte(uint32_t heap_byte) {
    return heap_list_entry((heap_byte & 1) != 0, static_cast<int32_t>(heap_byte >> 1));
}

// The heap that holds an object, named by the heap byte at +7; 0 when that
// byte names no heap.
inline uint32_t owner_heap(uint32_t object) { return heap_of_byte(ld8(object + 7)); }

}  // namespace heap
