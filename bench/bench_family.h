// Family macro of the benchmark table: a function that returns to its caller.
#pragma once
#include "runtime/toolkit.h"

#define BENCH_RET(name, addr) \
    void name() { mirel::ret(); }
