// The run-time library's printf and scanf families. Every formatting routine
// runs the one guest printf engine (kernel/rtl.h); scanning runs the scan
// engine of crt_scan.cpp.
#include <vector>

#include "kernel/rtl/rtl.h"
#include "platform/crt.h"
#include "runtime/alloc.h"
#include "runtime/layout.h"
#include "runtime/toolkit.h"

using namespace mirel;

// ---------------------------------------------------------------- host side

uint32_t crt_buffer_room(uint32_t address) {
    if (uint32_t room = xbox_HeapBlockSize(address)) return room;
    const uint64_t a = address;
    const uint64_t stack_end = uint64_t{g_xbox_stack_base} + g_xbox_stack_size;
    if (g_xbox_stack_size && a >= g_xbox_stack_base && a < stack_end) {
        return static_cast<uint32_t>(stack_end - a);
    }
    if (g_xbox_image_hi > g_xbox_image_lo && a >= g_xbox_image_lo && a < g_xbox_image_hi) {
        return g_xbox_image_hi - address;
    }
    if (a < g_xbox_total_ram) return static_cast<uint32_t>(g_xbox_total_ram - a);
    const uint64_t room = 0x100000000ull - a;
    return room > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<uint32_t>(room);
}

int32_t crt_vsnprintf(uint32_t buffer, uint32_t count, uint32_t format, uint32_t args) {
    if (format == 0) return -1;
    if (count == 0) {
        GuestFormatResult r = guest_format(nullptr, 0, gstr(format), args);
        return r.full == 0 ? 0 : -1;
    }
    // First pass straight into the caller's buffer: at most count - 1
    // characters and a terminator, all inside the buffer.
    GuestFormatResult r = guest_format(reinterpret_cast<char*>(gptr(buffer)), count, gstr(format), args);
    if (r.full < count) return static_cast<int32_t>(r.full);
    // The text fills or overflows the buffer: the caller gets its first
    // count characters and no terminator.
    std::vector<char> text(static_cast<size_t>(count) + 1);
    guest_format(text.data(), count + 1, gstr(format), args);
    gwrite(buffer, text.data(), count);
    return r.full == count ? static_cast<int32_t>(count) : -1;
}

uint32_t crt_format_into(uint32_t buffer, uint32_t bound, uint32_t format, uint32_t args) {
    if (buffer == 0 || format == 0 || bound == 0) return 0;
    return guest_format_guest(buffer, bound, format, args).written;
}

// ---------------------------------------------------------------- translated routines

// sprintf(buffer, format, values...): the text, cut to the room of the
// buffer it is written into, always terminated; EAX = characters stored.
MIREL_FN(rtl_sprintf, 0x00291C89) {
    const uint32_t buffer = arg(1);
    g_cpu.eax = crt_format_into(buffer, crt_buffer_room(buffer), arg(2), argp(3));
    ret();
}

// vsprintf(buffer, format, argument list): as sprintf.
MIREL_FN(rtl_vsprintf, 0x002943DF) {
    const uint32_t buffer = arg(1);
    g_cpu.eax = crt_format_into(buffer, crt_buffer_room(buffer), arg(2), arg(3));
    ret();
}

// _vsnprintf(buffer, count, format, argument list).
MIREL_FN(rtl_vsnprintf, 0x00293ACE) {
    g_cpu.eax = static_cast<uint32_t>(crt_vsnprintf(arg(1), arg(2), arg(3), arg(4)));
    ret();
}

// printf(format, values...) on standard output.
MIREL_FN(rtl_printf, 0x00293A68) {
    g_cpu.eax = static_cast<uint32_t>(crt_vfprintf(kCrtStdout, arg(1), argp(2)));
    ret();
}

// vprintf(format, argument list) on standard output.
MIREL_FN(rtl_vprintf, 0x00293A09) {
    g_cpu.eax = static_cast<uint32_t>(crt_vfprintf(kCrtStdout, arg(1), arg(2)));
    ret();
}

// fprintf(stream, format, values...).
MIREL_FN(rtl_fprintf, 0x00293B81) {
    g_cpu.eax = static_cast<uint32_t>(crt_vfprintf(arg(1), arg(2), argp(3)));
    ret();
}

// vfprintf(stream, format, argument list).
MIREL_FN(rtl_vfprintf, 0x00293B24) {
    g_cpu.eax = static_cast<uint32_t>(crt_vfprintf(arg(1), arg(2), arg(3)));
    ret();
}

// sscanf(text, format, pointers...): fields assigned, -1 when the text ended
// before the first conversion.
MIREL_FN(rtl_sscanf, 0x00293786) {
    g_cpu.eax = static_cast<uint32_t>(crt_sscanf(arg(1), arg(2), argp(3)));
    ret();
}

// fscanf(stream, format, pointers...).
MIREL_FN(rtl_fscanf, 0x00293F1C) {
    g_cpu.eax = static_cast<uint32_t>(crt_fscanf(arg(1), arg(2), argp(3)));
    ret();
}
