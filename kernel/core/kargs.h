// Stack arguments of a kernel export being bridged.
#pragma once

#include <cstdint>

#include "runtime/cpu.h"
#include "runtime/memory.h"

// Argument n of the export, counted from 1. The dispatcher has already popped
// the return address, so argument 1 is the word at guest ESP.
inline uint32_t karg(unsigned n) { return ld32(g_cpu.esp + 4 * (n - 1)); }
