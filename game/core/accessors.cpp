// Small one-purpose routines of the core library: the start-up text setter,
// two framework-context field getters, a name-equality test and a reversed
// copy of four 16-bit words.
#include "game/core/core.h"
#include "runtime/toolkit.h"

using namespace mirel;
using namespace core;

// (text) -> EAX = text, also kept as the start-up text.
MIREL_FN(core_set_startup_text, 0x00056EF0) {
    uint32_t text = arg(1);
    st32(kStartupTextPtr, text);
    g_cpu.eax = text;
    ret();
}

MIREL_FN(core_object_field920_get, 0x00056F00) {
    g_cpu.eax = ld32(g_cpu.ecx + 920);
    ret();
}

MIREL_FN(core_object_field924_get, 0x00056F10) {
    g_cpu.eax = ld32(g_cpu.ecx + 924);
    ret();
}

// (text) -> AL = 1 when the record's name (+8; the shared empty text when it
// has none) equals the text byte for byte.
MIREL_FN(core_name_compare, 0x00056500) {
    uint32_t text = arg(1);
    uint32_t name = ld32(g_cpu.ecx + 8);
    if (name == 0) name = ld32(kEmptyNamePtr);
    g_cpu.set_al(guest_text_equal(name, text) ? 1 : 0);
    ret(4);
}

// (source): the object's 16-bit fields +8, +10, +12, +14 receive the source
// words 3, 2, 1, 0.
MIREL_FN(core_copy_words_reversed4, 0x00057940) {
    uint32_t self = g_cpu.ecx;
    uint32_t src = arg(1);
    st16(self + 8, ld16(src + 6));
    st16(self + 10, ld16(src + 4));
    st16(self + 12, ld16(src + 2));
    st16(self + 14, ld16(src + 0));
    ret(4);
}
