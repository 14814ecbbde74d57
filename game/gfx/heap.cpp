#include "game/gfx/heap.h"

#include "game/heap/front.h"
#include "runtime/toolkit.h"

using namespace mirel;

// Without a current heap context the answer is 0.
MIREL_FN(gfx_heap_for_word, 0x00017E50) {
    g_cpu.eax = heap::subheap_for_id(ld32(g_cpu.ecx));
    ret();
}
