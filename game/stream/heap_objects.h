// Heap objects made by the framework: new DefaultHeap and SubHeap objects
// and the copy methods of the heap classes, each through the registry when
// reflection is up and by hand before it (a zero-filled block from the
// run-time library's malloc, then the class's constructor or the copied
// header, its virtual table and the cleared fields). The rows are
// heap_objects.mirel.
#pragma once

#include <cstdint>
#include <initializer_list>

#include "runtime/toolkit.h"

namespace stream_heap {

// New heap object on the heap of stack argument 1 (cdecl): the instance of
// `slot` after registration `reg`, or by hand `size` bytes built by the
// constructor `ctor` (argument 1) and its slots 9 and 7 (0).
void new_heap_body(uint32_t slot, uint32_t reg, uint32_t size, uint32_t ctor);
// Copy method (this = the source, stack argument 1 = the copy mode, popped):
// obj_clone after registration `reg`, or by hand `size` bytes with the
// copied header, `vtable` and 0 in the `cleared` fields.
void clone_heap_body(uint32_t reg, uint32_t size, uint32_t vtable,
                     std::initializer_list<uint32_t> cleared);

}  // namespace stream_heap

#ifndef STREAM_HEAP_NEW
#define STREAM_HEAP_NEW(name, entry, slot, reg, size, ctor) \
    void name() { stream_heap::new_heap_body(slot, reg, size, ctor); }
#endif
#ifndef STREAM_HEAP_CLONE
#define STREAM_HEAP_CLONE(name, entry, reg, size, vtable, cleared) \
    void name() { stream_heap::clone_heap_body(reg, size, vtable, {GLUE_UNPAREN cleared}); }
#endif
#ifndef GLUE_UNPAREN
#define GLUE_UNPAREN(...) __VA_ARGS__
#endif
