// Class glue of the object model written once: see class_glue.h.
#include "game/obj/class_glue.h"

#include "game/heap/object_base.h"
#include "game/obj/owner_arrays.h"
#include "game/obj/refarray_ops.h"
#include "game/refl/glue.h"
#include "platform/crt.h"

using namespace mirel;

namespace {

// Reference fields of the TraceRecorder: +0x08, every word of +0x30..+0x54,
// and +0x5C.
constexpr uint32_t kTraceRefFirst = 0x08, kTraceRefRunFrom = 0x30, kTraceRefRunTo = 0x54,
                   kTraceRefLast = 0x5C;
constexpr uint32_t kForwardHolder = 24, kForwardSlot = 30;

void clear_3b7170_refs(uint32_t self) {
    for (uint32_t off : obj::kClass3b7170Refs) st32(self + off, 0);
}

}  // namespace

MIREL_FN(obj_vtable_3b705c, 0x0007B6D0) {
    g_cpu.eax = obj::kTraceRecorderSize;
    call(&rtl_stack_probe);
    const uint32_t instance = g_cpu.esp;
    st32(instance + kTraceRefFirst, 0);
    for (uint32_t off = kTraceRefRunFrom; off <= kTraceRefRunTo; off += 4) st32(instance + off, 0);
    st32(instance + kTraceRefLast, 0);
    st32(instance + obj::kCountWord, 1);
    st32(instance, obj::kTraceRecorderVtable);
    thiscall(&obj_trace_release_members, instance);
    g_cpu.eax = refl::vtable_word(instance);
    g_cpu.esp += obj::kTraceRecorderSize;
    ret();
}

MIREL_FN(obj_refpair_delete, 0x0007C170) {
    const uint32_t self = g_cpu.ecx;
    st32(self, obj::kRefPairVtable);
    obj::drop_ref(ld32(self + obj::kRefPairFirst));
    st32(self + obj::kRefPairFirst, 0);
    obj::drop_ref(ld32(self + obj::kRefPairSecond));
    st32(self + obj::kRefPairSecond, 0);
    refl::deleting_destructor_tail(self);
}

MIREL_FN(obj_delete_via_3452, 0x0007C1D0) {
    const uint32_t self = g_cpu.ecx;
    thiscall(&obj_holder_list_destruct, self);
    refl::deleting_destructor_tail(self);
}

MIREL_FN(obj_delete_via_3453, 0x0007C1F0) {
    const uint32_t self = g_cpu.ecx;
    thiscall(&obj_holder_entry_destruct, self);
    refl::deleting_destructor_tail(self);
}

// Before the framework runs: the ObjectBase part, then a count of 1 with no
// owning heap, then the class's own table and cleared references.
MIREL_FN(obj_construct_unowned_3b7170, 0x0007BE80) {
    const uint32_t self = g_cpu.ecx;
    thiscall(&heap_object_construct_tracked, self, arg(1));
    clear_3b7170_refs(self);
    st32(self + obj::kCountWord, (ld32(self + obj::kCountWord) & 0xFF000000u) | 1);
    st8(self + obj::kCountWord + 3, 0);
    st32(self, obj::kClass3b7170Vtable);
    clear_3b7170_refs(self);
    g_cpu.eax = self;
    ret(4);
}

MIREL_FN(obj_forward_member24_slot30, 0x0007BD40) {
    const uint32_t target = ld32(g_cpu.ecx + kForwardHolder);
    g_cpu.ecx = target;
    ijump(vtarget(target, kForwardSlot));
}

MIREL_FN(obj_registry_shutdown_jump, 0x0007B140) { return jump(&obj_thread_registry_shutdown); }

MIREL_FN(obj_static_release_3b722c, 0x0007B4A0) {
    obj::drop_ref(ld32(obj::kStatic3b722c));
    st32(obj::kStatic3b722c, 0);
    ret();
}

MIREL_FN(obj_static_release_3b7218, 0x0007B740) {
    obj::drop_ref(ld32(obj::kStatic3b7218));
    st32(obj::kStatic3b7218, 0);
    st8(obj::kStatic3b7218Done, 1);
    ret();
}
