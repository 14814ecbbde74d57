// Internal links between the kernel core's source files.
#pragma once

#include <cstdint>

// Opens "xbox_kernel.log" (truncating it), reads XBOX_LOG_LEVEL and turns on
// the line lock; closing sends later lines to standard error again.
void kernel_log_open();
void kernel_log_close();
// Forgets the bound tick word (the kernel's shutdown).
void kernel_tick_word_reset();

// Clears the per-slot tables before a binding.
void kernel_slots_reset();

// The ordinal remap installed by xbox_kernel_set_ordinal_remap (or none).
extern const uint16_t* g_ordinal_remap;
extern uint32_t g_ordinal_remap_count;
