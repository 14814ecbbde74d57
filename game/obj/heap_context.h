// The heap context's class getter, constructor and shutdown, and the six
// writers of the heap tag texts of every distinct tag record that the
// context's 46 heaps reach.
//
// Methods take the context in ECX and remove their own stack arguments.
#pragma once

#include <cstdint>

void obj_heap_context_get_class();          // () -> EAX class
void obj_heap_context_construct();          // ECX = block -> EAX the context
void obj_heap_context_shutdown();           // ()
void obj_heap_context_tag_first_all();      // (text or 0), pops 4
void obj_heap_context_tag_first_collect();  // (text, out, n), pops 12
void obj_heap_context_tag_first_each();     // (texts, n), pops 8
void obj_heap_context_tag_second_all();     // (text or 0), pops 4
void obj_heap_context_tag_second_collect(); // (text, out, n), pops 12
void obj_heap_context_tag_second_each();    // (texts, n), pops 8

namespace obj::heapctx {

inline constexpr uint32_t kClassSlot = 0x003B6FA8;
inline constexpr uint32_t kVtable = 0x0031E310;
inline constexpr uint32_t kSize = 6644;
// Heap slot that gives the heap's tag record (0 for none).
inline constexpr uint32_t kSlotTagRecord = 87;
// Heap slot that ends a heap's life before its block is freed.
inline constexpr uint32_t kSlotHeapEnd = 96;
// The tag writers of a tag record (ECX = record; (text or 0), pops 4).
inline constexpr uint32_t kTagSetFirst = 0x0007C210, kTagSetSecond = 0x0007C2D0;
// The tag texts inside a tag record.
inline constexpr uint32_t kTagTextFirst = 0x2328, kTagTextSecond = 0x242C;
// The byte that makes all 46 records share one heap.
inline constexpr uint32_t kSingleHeap = 0x003B7240;
// The deepest context stack entry.
inline constexpr int32_t kStackEntries = 4;

}  // namespace obj::heapctx
