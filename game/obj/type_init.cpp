// Type initialisation. The list's count is read once: entries appended while
// the list runs are not called, though a moved block is followed (its
// address is read again for every entry). Nesting is free: the runner keeps
// no state of its own outside the call.
#include "game/obj/type_init.h"

#include "game/core/core.h"
#include "runtime/toolkit.h"

using namespace mirel;

namespace {

constexpr uint32_t kInitData = 0, kInitCount = 4;

// Frees a block through the heap that holds it; one no heap holds stays.
void free_in_holder(uint32_t block) {
    const uint32_t heap = ccall(&core_heap_find_owner, block);
    if (heap != 0) vcall(heap, core::kHeapFree, block);
}

}  // namespace

MIREL_FN(obj_run_type_init, 0x00079330) {
    const uint32_t list = iccall(arg(1));
    if (list != 0) {
        const int32_t count = lds32(list + kInitCount);
        for (int32_t i = 0; i < count; ++i) {
            iccall(ld32(ld32(list + kInitData) + 4 * static_cast<uint32_t>(i)));
        }
        const uint32_t data = ld32(list + kInitData);
        if (data != 0) free_in_holder(data);
        free_in_holder(list);
    }
    g_cpu.eax = list;
    ret();
}

MIREL_FN(obj_register_object_base, 0x00079490) {
    ccall(&obj_run_type_init, obj::kObjectBaseRegistration);
    ret();
}
