// Xbox kernel replacement: the values the guest memory layout hands to the
// kernel while it loads the XBE image.
#pragma once

#include <cstdint>

// The game's kernel import table: guest address and number of slots (up to
// the first zero word, at most 378). Recorded for the import binding.
void xbox_kernel_set_thunk_address(uint32_t address, uint32_t count);
uint32_t xbox_kernel_thunk_address();
uint32_t xbox_kernel_thunk_count();

// The XBE header's initialization flags, recorded for the file services.
void xbox_file_set_init_flags(uint32_t flags);
uint32_t xbox_file_init_flags();
