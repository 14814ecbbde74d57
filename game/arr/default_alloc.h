// Allocation with the shape of malloc and realloc over the game's heaps:
// three forwarders to the default sub-heap (id 2 of the current heap
// context) and two reallocations in whatever heap holds a block, with their
// jump stubs.
//
// All are cdecl: the caller removes the arguments; the result is in EAX.
#pragma once

void arr_default_alloc();          // (size) -> EAX block or 0
void arr_default_alloc_aligned();  // (size, alignment) -> EAX block or 0
void arr_default_call_slot54();    // (a, b) -> EAX the default sub-heap's slot 54
void obj_realloc();                // (block, size) -> EAX block or 0
void obj_realloc_aligned();        // (block, size, alignment) -> EAX block or 0
void obj_realloc_thunk();          // jumps to obj_realloc
void obj_realloc_aligned_thunk();  // jumps to obj_realloc_aligned
