// The `ObjectBase` constructors that write an object's header (virtual
// table, count 1, the heap byte of the heap that holds its block) and the
// add-reference routine.
//
// Methods take the object in ECX and remove their one stack argument.
#pragma once

#include <cstdint>

#include "runtime/memory.h"

void heap_object_construct_copy();       // method (source), pops 4 -> EAX this
void heap_object_construct_tracked();    // method (unused word), pops 4 -> EAX this
void heap_object_construct_for_class();  // method (class), pops 4 -> EAX member pass result
void heap_object_add_ref();              // (object or 0), pops 4 -> EAX the argument

namespace heap {

// Bit 23 of the count word: a flag that copies carry over; a reference count
// that overflows its 23 bits carries into it.
inline constexpr uint32_t kCountFlag23 = 0x00800000u;

}  // namespace heap
