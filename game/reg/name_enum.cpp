#include "game/reg/name_enum.h"

#include <algorithm>
#include <cstring>

#include "game/core/globals.h"
#include "game/obj/interning.h"

using namespace mirel;

void rtl_sscanf();
void rtl_isspace();
void rtl_isdigit();
void rtl_strstr();
void rtl_strncmp();

namespace {

constexpr uint32_t kCount = 8, kData = 16;

bool is_space(uint32_t at) { return ccall(&rtl_isspace, ld8(at)) != 0; }

// Where a settings text is read: its list of names runs from `p` to `end`.
struct Scan {
    uint32_t p = 0, end = 0;
    bool tail_found = true;
};

// Passes spaces and the pattern's prefix; the pattern's suffix, when it has
// one, ends the list where it first occurs.
Scan scan_text(uint32_t text, uint32_t pattern) {
    Scan s;
    s.p = text;
    s.end = text + static_cast<uint32_t>(gstrlen(text));
    uint32_t q = pattern;
    bool ended = false;
    if (ld8(s.p) != 0) {
        while (is_space(s.p)) ++s.p;
        ended = ld8(s.p) == 0;
    }
    if (!ended && ld8(s.p) != 0) {
        while (ld8(q) != 0 && ld8(q) == ld8(s.p)) {
            ++s.p;
            ++q;
        }
    }
    if (ended) q = pattern;
    if (ld8(q) == '%') {
        ++q;
        if (ld8(q) == 's') ++q;
    }
    if (ld8(q) != 0) {
        const uint32_t r = ccall(&rtl_strstr, s.p, q);
        if (r != 0) {
            s.end = r;
        } else {
            s.tail_found = false;
        }
    }
    return s;
}

// A text that starts with a digit is a number: read from the text's first
// character, in the prefixed format when the text begins with the number
// prefix. Answers whether one item was read.
bool read_number(uint32_t text, uint32_t result) {
    const uint32_t format =
        ccall(&rtl_strncmp, text, reg::kNumberPrefix, 2u) == 0 ? reg::kPrefixedNumberFormat : reg::kIntegerFormat;
    return ccall(&rtl_sscanf, text, format, result) == 1;
}

// Passes the name at `p` (up to a space, the terminator or `end`); returns
// its first character's address and moves `p` past it.
uint32_t take_name(uint32_t& p, uint32_t end) {
    const uint32_t start = p;
    while (ld8(p) != 0 && p < end && !is_space(p)) ++p;
    return start;
}

// Looks the name [start, p) up by its first 255 characters; answers whether
// it is known, its value stored at `value`.
bool lookup_name(uint32_t names_enum, uint32_t start, uint32_t p, uint32_t value) {
    const uint32_t token = stack_alloc(reg::kTokenSize + 4);
    const uint32_t status = token + reg::kTokenSize;
    const uint32_t n = std::min(p - start, reg::kTokenSize - 1);
    gmemcpy(token, start, n);
    st8(token + n, 0);
    thiscall(&reg_enum_value_of_name, names_enum, status, token, value);
    const bool found = ld32(status) == ld32(core::kStatusOkWord);
    g_cpu.esp += reg::kTokenSize + 4;
    return found;
}

}  // namespace

// The value of the first entry whose name equals the text.
MIREL_FN(reg_enum_value_of_name, 0x00086590) {
    const uint32_t self = g_cpu.ecx, status = arg(1), name = arg(2), value = arg(3);
    const uint32_t names = ld32(self + reg::kEnumNames);
    const int32_t count = names == 0 ? 0 : lds32(names + kCount);
    uint32_t word = ld32(core::kStatusFailedWord);
    for (int32_t i = 0; i < count; ++i) {
        const uint32_t entry = ld32(ld32(names + kData) + 4 * static_cast<uint32_t>(i));
        if (entry == 0) continue;
        obj::string_add_ref(entry);
        const bool equal = name != 0 && std::strcmp(gstr(entry), gstr(name)) == 0;
        obj::string_drop_ref(entry);
        if (equal) {
            st32(value, ld32(ld32(ld32(self + reg::kEnumValues) + kData) + 4 * static_cast<uint32_t>(i)));
            word = ld32(core::kStatusOkWord);
            break;
        }
    }
    st32(status, word);
    g_cpu.eax = status;
    ret(12);
}

// The name of the first entry holding the value, with one reference; 0 when
// no entry holds it.
MIREL_FN(reg_enum_name_of_value, 0x000866A0) {
    const uint32_t self = g_cpu.ecx, slot = arg(1), v = arg(2);
    const uint32_t names = ld32(self + reg::kEnumNames), values = ld32(self + reg::kEnumValues);
    uint32_t found = 0;
    if (names != 0 && values != 0) {
        const int32_t count = std::min(lds32(values + kCount), lds32(names + kCount));
        for (int32_t i = 0; i < count; ++i) {
            if (ld32(ld32(values + kData) + 4 * static_cast<uint32_t>(i)) == v) {
                found = ld32(ld32(names + kData) + 4 * static_cast<uint32_t>(i));
                obj::string_add_ref(found);
                break;
            }
        }
    }
    st32(slot, found);
    g_cpu.eax = slot;
    ret(8);
}

// A list of flag names whose values are ORed into the result; 1 only when
// every name is known (the known ones are combined either way).
MIREL_FN(reg_enum_parse_flags, 0x00087490) {
    const uint32_t text = arg(1), result = arg(2), names_enum = arg(3), pattern = arg(4);
    st32(result, 0);
    Scan s = scan_text(text, pattern);
    uint32_t ok = s.tail_found ? 1 : 0;
    if (ccall(&rtl_isdigit, ld8(s.p)) != 0) {
        g_cpu.eax = read_number(text, result) ? 1 : ok;
        return ret();
    }
    const uint32_t flag = stack_alloc(4);
    while (ld8(s.p) != 0 && s.p < s.end) {
        while (is_space(s.p)) ++s.p;
        const uint32_t start = take_name(s.p, s.end);
        // Spaces before the pattern's suffix name nothing.
        if (ld8(start) == 0 || start >= s.end) continue;
        st32(flag, 0);
        if (lookup_name(names_enum, start, s.p, flag)) {
            st32(result, ld32(result) | ld32(flag));
        } else {
            ok = 0;
        }
    }
    g_cpu.esp += 4;
    g_cpu.eax = ok;
    ret();
}

// One value name (only the first name of the text counts); the result is
// left alone when the name is unknown.
MIREL_FN(reg_enum_parse_value, 0x00087690) {
    const uint32_t text = arg(1), result = arg(2), names_enum = arg(3), pattern = arg(4);
    Scan s = scan_text(text, pattern);
    g_cpu.eax = 0;
    if (!s.tail_found) return ret();
    if (ccall(&rtl_isdigit, ld8(s.p)) != 0) {
        g_cpu.eax = read_number(text, result) ? 1 : 0;
        return ret();
    }
    const uint32_t start = take_name(s.p, s.end);
    if (ld8(start) == 0) return ret();
    g_cpu.eax = lookup_name(names_enum, start, s.p, result) ? 1 : 0;
    ret();
}
