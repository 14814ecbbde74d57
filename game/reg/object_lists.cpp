// Object lists with and without the class registry, host clearing and the
// fallback globals' reset: see object_lists.h.
#include "game/reg/object_lists.h"

#include "game/arr/object_list.h"
#include "game/heap/front.h"
#include "game/obj/instances.h"
#include "game/obj/ref_slots.h"
#include "game/obj/release.h"
#include "game/obj/type_init.h"
#include "game/refl/registration.h"
#include "runtime/toolkit.h"

using namespace mirel;

namespace {

// Host questions: slot 23 whether to prepare, slot 22 the preparation.
constexpr uint32_t kHostAsk = 23, kHostPrepare = 22;

}  // namespace

// Before the registry runs the list is built in place and given the two
// calls instance construction makes.
MIREL_FN(reg_object_list_new, 0x00084030) {
    const uint32_t heap = arg(1);
    if (heap::reflection_up()) {
        ccall(&obj_run_type_init, reg::kObjectListRegistration);
        thiscall(&obj_create_instance, ld32(reg::kObjectListSlot), heap);
        ret();
        return;
    }
    const uint32_t list = ccall(&heap_alloc_with_header, reg::kObjectListSize, 0u, heap);
    if (list != 0) {
        thiscall(&arr_list_construct, list, 1u);
        vcall(list, refl::kSlotCreated);
        vcall(list, refl::kSlotConstructed, 0u);
    }
    g_cpu.eax = list;
    ret();
}

// Before the registry runs the copy mode is not used.
MIREL_FN(reg_object_list_clone, 0x000840B0) {
    const uint32_t source = g_cpu.ecx, mode = arg(1);
    if (heap::reflection_up()) {
        ccall(&obj_run_type_init, reg::kObjectListRegistration);
        thiscall(&obj_clone, source, mode);
        ret(4);
        return;
    }
    const uint32_t copy = ccall(&heap_alloc_with_header_default, reg::kObjectListSize, 0u);
    if (copy != 0) thiscall(&arr_list_construct_copy, copy, source);
    g_cpu.eax = copy;
    ret(4);
}

MIREL_FN(reg_host_clear_attached, 0x00082550) {
    const uint32_t host = g_cpu.ecx;
    if ((vcall(host, kHostAsk) & 0xFF) != 0) vcall(host, kHostPrepare);
    g_cpu.ecx = host;
    return jump(&obj_host_release_all);
}

// The holder's global is cleared before its reference goes, so that nothing
// reached from its destruction finds it there.
MIREL_FN(reg_reset_fallback_globals, 0x00083E40) {
    st32(reg::kFallbackObject, 0);
    const uint32_t holder = ld32(reg::kCandidateHolder);
    st32(reg::kCandidateHolder, 0);
    obj::drop_ref(holder);
    ret();
}
