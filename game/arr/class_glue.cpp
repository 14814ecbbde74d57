// Class glue of the array and list classes written once: see class_glue.h.
#include "game/arr/class_glue.h"

#include "game/core/core.h"
#include "game/obj/owner_arrays.h"
#include "game/refl/glue.h"

using namespace mirel;

MIREL_FN(arr_plainbase_delete, 0x0006FD90) {
    const uint32_t self = g_cpu.ecx;
    st32(self, obj::kPlainVtable);
    refl::deleting_destructor_tail(self);
}

// The slot's old instance is released and a new one created on the sub-heap
// of the heap id, handed over through a stack word.
MIREL_FN(arr_default_instance_create, 0x0006FE80) {
    const uint32_t heap = ccall(&core_heap_for_id, ld32(arr::kDefaultInstanceHeapId));
    push(heap);
    const uint32_t heap_word = g_cpu.esp;
    ithiscall(arr::kSlotReplaceInstance, arr::kDefaultInstanceSlot, heap_word);
    g_cpu.esp += 4;
    ret();
}

MIREL_FN(arr_class_3b70ec_return, 0x00070005) { ret(); }
MIREL_FN(arr_class_3b70f0_return, 0x00070015) { ret(); }
