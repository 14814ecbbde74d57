// Formatting into a guest buffer of known size: at most size - 1 characters
// and a terminator, whatever the (image-supplied) format asks for.
#pragma once

#include <cstdint>
#include <initializer_list>

#include "platform/crt.h"
#include "runtime/toolkit.h"

namespace reg {

// Formats `format` with 32-bit `values` into `buffer` (`size` bytes); the
// values are laid out on the guest stack as a caller of sprintf would.
// Returns the characters stored.
inline uint32_t format_into(uint32_t buffer, uint32_t size, uint32_t format,
                        std::initializer_list<uint32_t> values) {
    const uint32_t n = static_cast<uint32_t>(values.size()) * 4;
    const uint32_t args = mirel::stack_alloc(n);
    uint32_t at = args;
    for (uint32_t v : values) {
        st32(at, v);
        at += 4;
    }
    const uint32_t stored = crt_format_into(buffer, size, format, args);
    if (stored == 0 && size != 0) st8(buffer, 0);
    g_cpu.esp += n;
    return stored;
}

}  // namespace reg
