// Guest-side helpers of the Rtl bridges: guest pointers
// and the guest's STRING / UNICODE_STRING records.
#pragma once

#include <cstdint>

#include "kernel/core/kargs.h"
#include "runtime/cpu.h"
#include "runtime/memory.h"

namespace rtl {

// Host address of a guest pointer; null for guest 0.
inline uint8_t* host(uint32_t guest) { return guest ? gptr(guest) : nullptr; }

// STRING / UNICODE_STRING: Length at +0, MaximumLength at +2, Buffer at +4.
inline uint16_t str_length(uint32_t s) { return ld16(s); }
inline uint16_t str_maximum(uint32_t s) { return ld16(s + 2); }
inline uint32_t str_buffer(uint32_t s) { return ld32(s + 4); }
inline void str_set(uint32_t s, uint16_t length, uint16_t maximum, uint32_t buffer) {
    st16(s, length);
    st16(s + 2, maximum);
    st32(s + 4, buffer);
}

// Byte length of a 0-terminated 16-bit guest text, at most `limit` bytes.
inline uint32_t wide_bytes(uint32_t text, uint32_t limit) {
    uint32_t n = 0;
    while (n + 2 <= limit && ld16(text + n) != 0) n += 2;
    return n;
}

inline void set_result64(uint64_t v) { g_cpu.set_edx_eax(v); }

}  // namespace rtl
