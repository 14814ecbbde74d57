// A family of near-identical functions, as the game's per-class glue is
// written: each one returns a constant and pops nothing but its return.
#pragma once
#include "runtime/toolkit.h"

#define FAKE_CONST_GETTER(name, addr, value) \
    void name() {                            \
        g_cpu.eax = (value);                 \
        mirel::ret();                        \
    }
