// Default sub-heap allocation and reallocation in the heap that holds a
// block. Each call resolves the default sub-heap afresh (context index,
// context, its slot 22 with id 2) and makes one heap call at most; without a
// current context or default sub-heap nothing is called and the answer is 0.
#include "game/arr/default_alloc.h"

#include "game/heap/front.h"

using namespace mirel;
using namespace heap;

namespace {

// Calls `slot` of the default sub-heap with `args`; 0 when there is none.
template <class... A>
uint32_t default_heap_call(uint32_t slot, A... args) {
    const uint32_t sub = subheap_for_id(core::kDefaultHeapId);
    return sub == 0 ? 0 : vcall(sub, slot, args...);
}

// Reallocation: a null block is a new one from the default sub-heap; any
// other goes to the heap that holds it, or is left alone (answer 0) when no
// heap does.
template <class... A>
uint32_t realloc_in_owner(uint32_t block, uint32_t alloc_slot, uint32_t realloc_slot,
                          uint32_t size, A... rest) {
    if (block == 0) return default_heap_call(alloc_slot, size, rest...);
    const uint32_t owner = ccall(&core_heap_find_owner, block);
    return owner == 0 ? 0 : vcall(owner, realloc_slot, block, size, rest...);
}

}  // namespace

MIREL_FN(arr_default_alloc, 0x00073090) {
    g_cpu.eax = default_heap_call(core::kHeapAlloc, arg(1));
    ret();
}

MIREL_FN(arr_default_alloc_aligned, 0x000730D0) {
    g_cpu.eax = default_heap_call(core::kHeapAllocAligned, arg(1), arg(2));
    ret();
}

// The two arguments pass unchanged (callers use them as element size, count).
MIREL_FN(arr_default_call_slot54, 0x00073120) {
    g_cpu.eax = default_heap_call(kSlotAllocArray, arg(1), arg(2));
    ret();
}

MIREL_FN(obj_realloc, 0x00073170) {
    g_cpu.eax = realloc_in_owner(arg(1), core::kHeapAlloc, kSlotRealloc, arg(2));
    ret();
}

MIREL_FN(obj_realloc_aligned, 0x000731E0) {
    g_cpu.eax = realloc_in_owner(arg(1), core::kHeapAllocAligned, kSlotReallocAligned, arg(2),
                                 arg(3));
    ret();
}

MIREL_FN(obj_realloc_thunk, 0x00073260) { return jump(&obj_realloc); }
MIREL_FN(obj_realloc_aligned_thunk, 0x00073270) { return jump(&obj_realloc_aligned); }
