#include "game/obj/create_into.h"

#include "game/obj/instances.h"
#include "runtime/toolkit.h"

using namespace mirel;

// The slot is raw storage: it receives the new object (or 0) with the
// creation reference, without anything being released.
MIREL_FN(obj_create_into_ref, 0x00086C90) {
    const uint32_t cls = g_cpu.ecx, slot = arg(1), heap = arg(2);
    st32(slot, thiscall(&obj_create_instance, cls, heap));
    g_cpu.eax = slot;
    ret(8);
}
