// The fake game of the dispatch tests.
#include "fake_game.h"

#include "runtime/toolkit.h"

using namespace mirel;

// The lowest key of the table.
MIREL_FN(fake_first, 0x00011000) {
    g_cpu.eax = 1;
    ret();
}

// stdcall (a, b) -> a + b
MIREL_FN(fake_stdcall_add, 0x00011100) {
    g_cpu.eax = arg(1) + arg(2);
    ret(8);
}

// cdecl (a, b) -> a - b
MIREL_FN(fake_cdecl_sub, 0x00011200) {
    g_cpu.eax = arg(1) - arg(2);
    ret();
}

// thiscall () -> the word at this + 4
MIREL_FN(fake_method_get, 0x00011300) {
    g_cpu.eax = ld32(g_cpu.ecx + 4);
    ret();
}

// One body under two keys: the function's start and an entry inside it.
MIREL_FN(fake_mid_body, 0x00011400) {
    g_cpu.eax = 0x400;
    ret();
}
MIREL_KEY(fake_mid_body, 0x00011408);

MIREL_NOP(fake_align_nop, 0x00011500)

// The highest key of the table.
MIREL_FN(fake_last, 0x00309AE9) {
    g_cpu.eax = 2;
    ret();
}
