// FrameworkContext construction and default names.
#include "game/reg/context.h"

#include "game/obj/interning.h"
#include "runtime/toolkit.h"

using namespace mirel;

// Only the fields below are set; the rest of the block stays as the
// allocator gave it.
MIREL_FN(reg_context_construct, 0x00085340) {
    const uint32_t c = g_cpu.ecx;
    for (uint32_t byte : {0x000u, 0x014u, 0x015u, 0x016u, 0x05Cu, 0x074u, 0x075u, 0x076u, 0x077u, 0x078u,
                          0x079u, 0x07Au, 0x090u, 0x110u, 0x190u, 0x210u, 0x310u}) {
        st8(c + byte, 0);
    }
    for (uint32_t word : {0x018u, 0x020u, 0x024u, 0x028u, 0x02Cu, 0x030u, 0x034u, 0x038u, 0x03Cu, 0x044u,
                          0x048u, 0x04Cu, 0x050u, 0x054u, 0x058u, 0x060u, 0x064u, 0x068u, 0x06Cu, 0x070u,
                          0x394u, 0x398u, 0x39Cu}) {
        st32(c + word, 0);
    }
    st32(c + 0x07C, 0x00080000);
    for (uint32_t word : {0x080u, 0x084u, 0x088u, 0x08Cu}) st32(c + word, 0xFFFFFFFFu);
    g_cpu.eax = c;
    ret();
}

// +0x398 ends empty and +0x39C holds the default name; what they held is
// released, so the routine may run again.
MIREL_FN(reg_context_set_default_names, 0x00085400) {
    const uint32_t c = g_cpu.ecx;
    obj::string_slot_replace(c + reg::kContextNameA, 0);
    obj::string_slot_replace(c + reg::kContextNameB, obj::intern(reg::kDefaultName));
    ret();
}
