// String-buffer assignment, formatting, trimming and path parts.
#include "game/obj/string_ops.h"

#include <cstring>

#include "game/core/core.h"
#include "game/heap/front.h"
#include "game/heap/refusal.h"
#include "game/heap/string_buffer.h"
#include "runtime/toolkit.h"

using namespace mirel;
using heap::kStringData;
using heap::kStringLength;

namespace obj {

bool assign_cstr(uint32_t buffer, uint32_t text) {
    if (text == 0) {
        heap::string_clear(buffer);
        return true;
    }
    return heap::string_assign(buffer, text, static_cast<uint32_t>(gstrlen(text)));
}

}  // namespace obj

namespace {

uint32_t default_text() { return ld32(core::kEmptyNamePtr); }

bool is_separator(uint8_t c) { return c == '/' || c == '\\'; }

// The highest index from length - 1 down to 1 whose character `stop`
// accepts; 0 when none does (index 0 is never examined).
template <class Stop>
uint32_t scan_back(uint32_t data, uint32_t length, Stop stop) {
    for (uint32_t i = length - 1; i >= 1 && i < length; --i) {
        if (stop(ld8(data + i))) return i;
    }
    return 0;
}

uint32_t format_into(uint32_t buffer, uint32_t format, uint32_t low, uint32_t high = 0,
                     bool wide = false) {
    return wide ? ccall(&obj_string_printf, buffer, format, low, high)
                : ccall(&obj_string_printf, buffer, format, low);
}

}  // namespace

MIREL_FN(obj_string_assign_cstr, 0x00074290) {
    obj::assign_cstr(g_cpu.ecx, arg(1));
    ret(4);
}

MIREL_FN(obj_string_assign_flag_text, 0x00074300) {
    const bool v = (arg(1) & 0xFF) != 0, s = (arg(2) & 0xFF) != 0;
    obj::assign_cstr(g_cpu.ecx, (s ? obj::kFlagTextOther : obj::kFlagTextPlain)[v ? 1 : 0]);
    ret(8);
}

MIREL_FN(obj_string_printf, 0x00074340) {
    g_cpu.eax = thiscall(&heap_string_format, arg(1), arg(2), argp(3));
    ret();
}

// A separator met before any dot, a text shorter than 2 characters or no
// dot at index 1 or above give the default text.
MIREL_FN(obj_path_split_extension, 0x00074360) {
    const uint32_t buffer = g_cpu.ecx, data = ld32(buffer + kStringData);
    const uint32_t length = ld32(buffer + kStringLength);
    if (data == 0) return ret();
    uint32_t text = default_text();
    if (static_cast<int32_t>(length) >= 2) {
        const uint32_t at = scan_back(data, length, [](uint8_t c) { return c == '.' || is_separator(c); });
        if (at != 0 && ld8(data + at) == '.') text = data + at;
    }
    obj::assign_cstr(buffer, text);
    ret();
}

// The separator becomes the end of the text; when no block can be had it is
// put back.
MIREL_FN(obj_path_strip_file_name, 0x000743A0) {
    const uint32_t buffer = g_cpu.ecx, data = ld32(buffer + kStringData);
    const uint32_t length = ld32(buffer + kStringLength);
    if (data == 0 || length == 0) return ret();
    const uint32_t at = static_cast<int32_t>(length) >= 2 ? scan_back(data, length, is_separator) : 0;
    if (at == 0) {
        obj::assign_cstr(buffer, default_text());
    } else {
        const uint8_t separator = ld8(data + at);
        st8(data + at, 0);
        if (!obj::assign_cstr(buffer, data)) st8(data + at, separator);
    }
    ret();
}

MIREL_FN(obj_path_split_dir, 0x000743F0) {
    const uint32_t buffer = g_cpu.ecx, data = ld32(buffer + kStringData);
    const uint32_t length = ld32(buffer + kStringLength);
    if (data == 0 || static_cast<int32_t>(length) < 2) return ret();
    const uint32_t at = scan_back(data, length, is_separator);
    if (at != 0) obj::assign_cstr(buffer, data + at + 1);
    ret();
}

// Works on a copy in the owner heap, which goes back to the heap that holds
// it afterwards.
MIREL_FN(obj_string_trim, 0x00074420) {
    const uint32_t buffer = g_cpu.ecx;
    if (ld32(buffer + kStringData) == 0) return ret();
    const uint32_t copy = thiscall(&heap_strdup_in_owner, buffer, ld32(buffer + kStringData));
    if (copy == 0) {
        heap::refuse("string buffer %08X: no room to trim; left as it was", buffer);
        return ret();
    }
    for (uint32_t i = static_cast<uint32_t>(gstrlen(copy)); i > 0 && obj::is_space(ld8(copy + i - 1)); --i) {
        st8(copy + i - 1, 0);
    }
    uint32_t start = copy;
    while (ld8(start) != 0 && obj::is_space(ld8(start))) ++start;
    obj::assign_cstr(buffer, start);
    if (const uint32_t owner = ccall(&core_heap_find_owner, copy)) vcall(owner, core::kHeapFree, copy);
    ret();
}

MIREL_FN(obj_string_format_int, 0x00079FE0) {
    g_cpu.eax = format_into(g_cpu.ecx, arg(2), arg(1));
    ret(8);
}

// The value goes to the formatter widened to a double.
MIREL_FN(obj_string_format_float, 0x0007A000) {
    const double wide = static_cast<double>(argf(1));
    uint64_t bits = 0;
    std::memcpy(&bits, &wide, sizeof bits);
    g_cpu.eax = format_into(g_cpu.ecx, arg(2), static_cast<uint32_t>(bits),
                            static_cast<uint32_t>(bits >> 32), true);
    ret(8);
}
