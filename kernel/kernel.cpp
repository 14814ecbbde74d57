// Values recorded for the kernel while the XBE image is loaded.
#include "kernel/kernel.h"

namespace {
uint32_t s_thunk_address = 0;
uint32_t s_thunk_count = 0;
uint32_t s_init_flags = 0;
}  // namespace

void xbox_kernel_set_thunk_address(uint32_t address, uint32_t count) {
    s_thunk_address = address;
    s_thunk_count = count;
}
uint32_t xbox_kernel_thunk_address() { return s_thunk_address; }
uint32_t xbox_kernel_thunk_count() { return s_thunk_count; }

void xbox_file_set_init_flags(uint32_t flags) { s_init_flags = flags; }
uint32_t xbox_file_init_flags() { return s_init_flags; }
