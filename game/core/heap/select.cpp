// Heap selection: the routines through which the game picks a heap by id or
// name through the heap context in force, allocates and frees in a given
// heap, and searches or addresses all heaps of the two heap lists.
//
// All routines are plain (the caller removes the arguments) except
// core_heap_any, which removes its own. None of them locks: the context
// stack and the heap lists are read afresh on every call.
#include "game/core/core.h"
#include "runtime/toolkit.h"

using namespace mirel;
using namespace core;

namespace {

// Walks both heap lists, the first list before the second and each from its
// last entry down, and calls `visit(heap)` for every heap present that
// answers its open query (slot 31) with a non-zero AL. Stops early when
// `visit` returns true; returns that heap, or 0 when the walk ran out.
// The list's array is re-read at each step, since a heap's answer may change
// the list.
template <class Visit>
uint32_t walk_open_heaps(Visit visit) {
    for (uint32_t list_global : {kHeapListOdd, kHeapListEven}) {
        uint32_t list = ld32(list_global);
        for (int32_t i = lds32(list + 4) - 1; i >= 0; --i) {
            uint32_t heap = ld32(ld32(list) + 4 * static_cast<uint32_t>(i));
            if (heap == 0) continue;
            if ((vcall(heap, kHeapIsOpen) & 0xFF) == 0) continue;
            if (visit(heap)) return heap;
        }
    }
    return 0;
}

}  // namespace

// () -> EAX = the heap context in force, or 0 when the stack index is out of
// range.
MIREL_FN(core_heap_current_context, 0x00059750) {
    g_cpu.eax = current_heap_context();
    ret();
}

// (heap id) -> EAX = the current context's heap for that id, or 0.
MIREL_FN(core_heap_for_id, 0x00059780) {
    uint32_t id = arg(1);
    vcall(current_heap_context(), kContextHeapForId, id);
    ret();
}

// (name) -> EAX = the current context's heap of that name, or 0.
MIREL_FN(core_heap_for_name, 0x000597C0) {
    uint32_t name = arg(1);
    vcall(current_heap_context(), kContextHeapForName, name);
    ret();
}

// (heap) -> EAX = the name the current context gives that heap.
MIREL_FN(core_heap_name_of, 0x00059800) {
    uint32_t heap = arg(1);
    vcall(current_heap_context(), kContextHeapName, heap);
    ret();
}

// () -> EAX = the heap of the default id, else of the fallback id, else 0.
// The context is looked up again for the second question.
MIREL_FN(core_heap_default, 0x00059840) {
    if (vcall(current_heap_context(), kContextHeapForId, kDefaultHeapId) == 0) {
        vcall(current_heap_context(), kContextHeapForId, kFallbackHeapId);
    }
    ret();
}

// (a, b): the base context's two-value notification (a, b) when b is
// non-zero, else its one-value notification (a).
MIREL_FN(core_base_context_notify, 0x00059720) {
    uint32_t a = arg(1);
    uint32_t b = arg(2);
    uint32_t base = ld32(kBaseContext);
    if (b != 0) {
        vcall(base, kContextNotify2, a, b);
    } else {
        vcall(base, kContextNotify1, a);
    }
    ret();
}

// (size, heap) -> EAX = block or 0.
MIREL_FN(core_heap_alloc_in, 0x000587D0) {
    uint32_t size = arg(1);
    uint32_t heap = arg(2);
    vcall(heap, kHeapAlloc, size);
    ret();
}

// (size, alignment, heap) -> EAX = block or 0.
MIREL_FN(core_heap_alloc_aligned_in, 0x000587F0) {
    uint32_t size = arg(1);
    uint32_t alignment = arg(2);
    uint32_t heap = arg(3);
    vcall(heap, kHeapAllocAligned, size, alignment);
    ret();
}

// (block, heap): returns the block to the heap.
MIREL_FN(core_heap_free_in, 0x00058810) {
    uint32_t block = arg(1);
    uint32_t heap = arg(2);
    vcall(heap, kHeapFree, block);
    ret();
}

// (block) -> EAX = the open heap that holds the block, or 0. Later entries
// win over earlier ones and the first list over the second.
MIREL_FN(core_heap_find_owner, 0x00058A50) {
    uint32_t block = arg(1);
    g_cpu.eax = walk_open_heaps(
        [block](uint32_t heap) { return (vcall(heap, kHeapHolds, block) & 0xFF) != 0; });
    ret();
}

// (value): hands the value to every open heap (slot 94). No result.
MIREL_FN(core_heap_broadcast, 0x00058AE0) {
    uint32_t value = arg(1);
    walk_open_heaps([value](uint32_t heap) {
        vcall(heap, kHeapBroadcast, value);
        return false;
    });
    ret();
}

// (value), pops 4 -> AL = 1 when any open heap answers its slot 25 with a
// non-zero AL. Every open heap is asked, also after a yes.
MIREL_FN(core_heap_any, 0x00058B60) {
    uint32_t value = arg(1);
    bool any = false;
    walk_open_heaps([value, &any](uint32_t heap) {
        if ((vcall(heap, kHeapAsk, value) & 0xFF) != 0) any = true;
        return false;
    });
    g_cpu.set_al(any ? 1 : 0);
    ret(4);
}
