// Math values printed as text: the components, widened as variadic
// arguments are (floats to doubles, bytes to 32-bit integers), printed with
// a format text of the game's image into a 1024-byte buffer on the guest
// stack, interned in the process string pool and handed back in the
// caller's InternedString slot.
//
// The print is bounded to the buffer: at most 1023 characters and the
// terminator, the rest cut. When the process string pool cannot be created
// the slot receives 0 (reported once) rather than a string of no pool.
#include <atomic>
#include <cstdio>
#include <cstring>

#include "game/arr/string_pool.h"
#include "game/heap/front.h"
#include "game/math/class_glue.h"
#include "game/obj/interning.h"
#include "platform/crt.h"
#include "runtime/toolkit.h"

using namespace mirel;

namespace {

// The process string pool, created on first need.
constexpr uint32_t kStringPool = 0x003B7220;
constexpr uint32_t kStringPoolSize = 16;
constexpr uint32_t kBufferSize = 1024;

// Format texts of the game's image.
constexpr uint32_t kVec2Format = 0x00326DAC, kVec3Format = 0x00326DB4, kVec4Format = 0x00326DC0,
                   kBytes4Format = 0x00326DCC, kMat4Format = 0x00326D74;

std::atomic<bool> g_no_pool_reported{false};

// The process string pool, created when no code has created it yet; 0 when
// no block can be had for it.
uint32_t string_pool() {
    uint32_t pool = ld32(kStringPool);
    if (pool == 0) {
        const uint32_t block = ccall(&heap_operator_new, kStringPoolSize);
        if (block != 0) thiscall(&arr_string_pool_construct, block);
        pool = block;
        st32(kStringPool, pool);
    }
    return pool;
}

void push_double(double d) {
    uint64_t bits;
    std::memcpy(&bits, &d, sizeof bits);
    push(static_cast<uint32_t>(bits >> 32));
    push(static_cast<uint32_t>(bits));
}

// Pushes the print's arguments for the value, the last one first.
using PushArgs = void (*)(uint32_t value);

template <unsigned N>
void push_floats(uint32_t value) {
    for (unsigned i = N; i-- > 0;) push_double(static_cast<double>(ldf(value + 4 * i)));
}
void push_bytes4(uint32_t value) {
    for (unsigned i = 4; i-- > 0;) push(ld8(value + i));
}

// The routine: (out, value, unused), pops 12 -> EAX out. `align` rounds the
// frame down to 8 bytes first.
void format_value(uint32_t format, PushArgs push_args, bool align) {
    const uint32_t out = arg(1), value = arg(2);
    push(g_cpu.ebp);
    g_cpu.ebp = g_cpu.esp;
    if (align) g_cpu.esp &= ~7u;
    g_cpu.esp -= kBufferSize;
    const uint32_t buffer = g_cpu.esp;
    st8(buffer, 0);
    push_args(value);
    crt_format_into(buffer, kBufferSize, format, g_cpu.esp);
    g_cpu.esp = buffer;

    const uint32_t pool = string_pool();
    if (pool == 0) {
        st32(out, 0);
        if (!g_no_pool_reported.exchange(true)) {
            std::fprintf(stderr, "[MATH] no string pool for the text of a math value: left empty\n");
        }
    } else {
        st32(out, thiscall(&obj_intern_cstr, pool, buffer));
    }
    g_cpu.esp = g_cpu.ebp;
    g_cpu.ebp = pop();
    g_cpu.eax = out;
    ret(12);
}

}  // namespace

MIREL_FN(math_format_vec2, 0x000B26F0) { format_value(kVec2Format, &push_floats<2>, false); }
MIREL_FN(math_format_vec3, 0x000B2770) { format_value(kVec3Format, &push_floats<3>, false); }
MIREL_FN(math_format_vec4, 0x000B27F0) { format_value(kVec4Format, &push_floats<4>, false); }
MIREL_FN(math_format_bytes4, 0x000B2870) { format_value(kBytes4Format, &push_bytes4, false); }
MIREL_FN(math_format_mat4, 0x000B1DB0) { format_value(kMat4Format, &push_floats<16>, true); }
