// Owned data buffer and two forwarding methods.
#include "game/obj/owned_buffer.h"

#include "game/obj/release.h"
#include "runtime/toolkit.h"

using namespace mirel;
using namespace obj;

MIREL_FN(obj_buffer_allocate, 0x000760D0) {
    const uint32_t self = g_cpu.ecx;
    const uint32_t alignment = vcall(self, kSlotBufferAlignment);
    const uint32_t heap = thiscall(&core_object_owner_heap, self);
    st32(self + kBufferData, vcall(heap, kHeapSlotAllocAligned, ld32(self + kBufferSize), alignment));
    st32(self + kBufferPosition, 0);
    Frame f(4);
    vcall(ld32(self + kBufferCompanion), kSlotCompanionNotice, f.local(4));
    f.leave();
    ret();
}

// The field keeps its value: the next allocation overwrites it.
MIREL_FN(obj_buffer_release, 0x00076130) {
    const uint32_t self = g_cpu.ecx, data = ld32(self + kBufferData);
    if (ld8(self + kBufferNotOwned) == 0 && data != 0) {
        vcall(thiscall(&core_object_owner_heap, self), kHeapSlotFree, data);
    }
    ret();
}

MIREL_FN(obj_release_ref_b4_then_slot96, 0x000768D0) {
    const uint32_t self = g_cpu.ecx;
    drop_ref(ld32(self + kHeldRefB4));
    g_cpu.ecx = self;
    ijump(vtarget(self, kSlotAfterRelease));
}
