// Small framework methods: a forwarding operation, a default, a flag test
// and the replacement of a slot's object by a new buffer object.
#include "game/fw/particles.h"
#include "game/obj/release.h"
#include "runtime/toolkit.h"

using namespace mirel;
using namespace fw::particles;

// The same object and argument continue in view_node_bind_class.
MIREL_FN(fw_node_bind_class_forward, 0x001BBBE0) { ijump(kViewNodeBindClass); }

// (a): the base operation clears +76; +32 becomes 180 when it is 0.
MIREL_FN(fw_init_with_default_180, 0x001BBBF0) {
    const uint32_t self = g_cpu.ecx;
    ithiscall(kClearField76, self, arg(1));
    if (ld32(self + 32) == 0) st32(self + 32, 180);
    ret(4);
}

// () -> EAX 1 when neither byte +108 nor byte +101 is set.
MIREL_FN(fw_flags_idle, 0x001BBC10) {
    const uint32_t self = g_cpu.ecx;
    g_cpu.eax = (ld8(self + 108) == 0 && ld8(self + 101) == 0) ? 1 : 0;
    ret();
}

// (&heap word) -> EAX the slot, which now holds a new buffer object made on
// that heap; its old object lost the slot's reference first.
MIREL_FN(fw_refptr_assign_new, 0x001BBC30) {
    const uint32_t slot = g_cpu.ecx, heap = ld32(arg(1));
    obj::drop_ref(ld32(slot));
    st32(slot, iccall(kBufferClassNew, heap));
    g_cpu.eax = slot;
    ret(4);
}
