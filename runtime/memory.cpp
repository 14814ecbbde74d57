// Host address of guest address 0, set by the guest memory layout build.
// Kept apart from the layout so that code touching guest memory does not
// pull the layout (and what it calls) into every program and test.
#include "runtime/memory.h"

uint64_t g_xbox_mem_offset = 0;
