// The two heap lists: creation with the first heap, registration and
// removal of heaps, and the heap byte that names a heap inside them
// (index << 1 | list bit; list B is the list bit 1).
//
// All are cdecl with one stack argument, a heap, removed by the caller.
#pragma once

#include <cstdint>

void heap_lists_init();       // (first heap) -> EAX list B
void heap_list_register();    // (heap) -> EAX what the heap's slot 90 returns
void heap_list_unregister();  // (heap)
void heap_byte_of();          // (heap) -> AL heap byte (EAX signed: index x 2 + list bit)

namespace heap {

// The highest list index a heap byte can name.
inline constexpr int32_t kMaxHeapIndex = 127;
// Registration does not reuse emptied entries while a list holds fewer
// entries than this.
inline constexpr int32_t kReuseFromCount = 31;

}  // namespace heap
