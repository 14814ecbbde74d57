// The run-time library's string, memory and character routines, its sort,
// and the double-to-integer conversion, on guest memory.
#include <cmath>

#include "runtime/toolkit.h"

using namespace mirel;

// ---------------------------------------------------------------- strings

// strncpy(destination, source, count): copies at most count characters and
// fills the rest with zero bytes; a cut copy is not terminated.
MIREL_FN(rtl_strncpy, 0x00291EC0) {
    const uint32_t d = arg(1), s = arg(2), n = arg(3);
    uint32_t i = 0;
    for (; i < n; ++i) {
        const uint8_t c = ld8(s + i);
        st8(d + i, c);
        if (c == 0) break;
    }
    for (; i < n; ++i) st8(d + i, 0);
    g_cpu.eax = d;
    ret();
}

// strncmp(a, b, count): 0 when the first count characters are equal, else
// -1 or 1 by the first differing byte taken unsigned.
namespace {

// -1, 0 or 1 by the first differing byte of the first n, taken unsigned.
int32_t compare_bytes(uint32_t a, uint32_t b, uint32_t n) {
    for (uint32_t i = 0; i < n; ++i) {
        const uint8_t x = ld8(a + i), y = ld8(b + i);
        if (x != y) return x < y ? -1 : 1;
        if (x == 0) break;
    }
    return 0;
}

}  // namespace

MIREL_FN(rtl_strncmp, 0x002939D0) {
    g_cpu.eax = static_cast<uint32_t>(compare_bytes(arg(1), arg(2), arg(3)));
    ret();
}

// _stricmp(a, b): the difference of the first differing characters after
// lowering A-Z; 0 when equal.
MIREL_FN(rtl_stricmp, 0x00291E25) {
    uint32_t a = arg(1), b = arg(2);
    int32_t r = 0;
    for (;; ++a, ++b) {
        int x = ld8(a), y = ld8(b);
        if (x >= 'A' && x <= 'Z') x += 32;
        if (y >= 'A' && y <= 'Z') y += 32;
        if (x != y || x == 0) {
            r = x - y;
            break;
        }
    }
    g_cpu.eax = static_cast<uint32_t>(r);
    ret();
}

// strchr(text, character): the first occurrence (the terminator itself for
// character 0), or 0.
MIREL_FN(rtl_strchr, 0x00293910) {
    const uint8_t c = static_cast<uint8_t>(arg(2));
    uint32_t p = arg(1);
    uint32_t found = 0;
    for (;; ++p) {
        const uint8_t x = ld8(p);
        if (x == c) {
            found = p;
            break;
        }
        if (x == 0) break;
    }
    g_cpu.eax = found;
    ret();
}

// strstr(text, part): the first occurrence of part (text itself for an
// empty part), or 0.
MIREL_FN(rtl_strstr, 0x002930C0) {
    const uint32_t text = arg(1), part = arg(2);
    const char* t = gstr(text);
    const char* f = std::strstr(t, gstr(part));
    g_cpu.eax = f ? text + static_cast<uint32_t>(f - t) : 0;
    ret();
}

// strrchr(text, c): the last occurrence of the character c (the terminator
// for c = 0), or 0.
MIREL_FN(rtl_strrchr, 0x00293450) {
    const uint32_t text = arg(1);
    const uint8_t c = static_cast<uint8_t>(arg(2));
    uint32_t found = 0;
    for (uint32_t p = text;; ++p) {
        const uint8_t b = ld8(p);
        if (b == c) found = p;
        if (b == 0) break;
    }
    g_cpu.eax = found;
    ret();
}

// strncat(destination, source, count): appends at most count characters and
// terminates.
MIREL_FN(rtl_strncat, 0x002937C0) {
    const uint32_t d = arg(1), s = arg(2), n = arg(3);
    uint32_t end = d + static_cast<uint32_t>(gstrlen(d));
    uint32_t i = 0;
    for (; i < n; ++i) {
        const uint8_t c = ld8(s + i);
        if (c == 0) break;
        st8(end + i, c);
    }
    st8(end + i, 0);
    g_cpu.eax = d;
    ret();
}

namespace {

// The length of the leading part of text made of characters not in set.
uint32_t span_outside(uint32_t text, uint32_t set) {
    uint32_t n = 0;
    for (;; ++n) {
        const uint8_t c = ld8(text + n);
        if (c == 0) break;
        bool in_set = false;
        for (uint32_t k = set; ld8(k) != 0; ++k) {
            if (ld8(k) == c) {
                in_set = true;
                break;
            }
        }
        if (in_set) break;
    }
    return n;
}

}  // namespace

// strcspn(text, set): the length of the leading part of text made of
// characters not in set.
MIREL_FN(rtl_strcspn, 0x00295AA0) {
    g_cpu.eax = span_outside(arg(1), arg(2));
    ret();
}

// strpbrk(text, set): the first character of text that is in set, or 0.
MIREL_FN(rtl_strpbrk, 0x002958A0) {
    const uint32_t text = arg(1);
    const uint32_t at = text + span_outside(text, arg(2));
    g_cpu.eax = ld8(at) != 0 ? at : 0;
    ret();
}

// memchr(bytes, c, count): the first of the count bytes equal to c taken
// as a byte, or 0.
MIREL_FN(rtl_memchr, 0x002957F0) {
    const uint32_t bytes = arg(1), count = arg(3);
    const uint8_t c = static_cast<uint8_t>(arg(2));
    g_cpu.eax = 0;
    for (uint32_t i = 0; i < count; ++i) {
        if (ld8(bytes + i) == c) {
            g_cpu.eax = bytes + i;
            break;
        }
    }
    ret();
}

// strcoll(a, b) of the default locale: -1, 0 or 1 by the first differing
// byte taken unsigned.
MIREL_FN(rtl_strcoll, 0x00295AE6) {
    g_cpu.eax = static_cast<uint32_t>(compare_bytes(arg(1), arg(2), 0xFFFFFFFFu));
    ret();
}

// memmove(destination, source, count): correct for overlapping areas.
MIREL_FN(rtl_memmove, 0x002920D0) {
    const uint32_t d = arg(1), s = arg(2), n = arg(3);
    if (n) std::memmove(gptr(d), gptr(s), n);
    g_cpu.eax = d;
    ret();
}

// ---------------------------------------------------------------- characters
// Classes of the default locale: ASCII only; 128..255 (and EOF) are in none.

namespace {

bool in_class(uint32_t arg_c, bool (*test)(int)) {
    const int32_t c = static_cast<int32_t>(arg_c);
    return c >= 0 && c < 128 && test(c);
}
bool t_alpha(int c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool t_upper(int c) { return c >= 'A' && c <= 'Z'; }
bool t_lower(int c) { return c >= 'a' && c <= 'z'; }
bool t_digit(int c) { return c >= '0' && c <= '9'; }
bool t_xdigit(int c) { return t_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool t_space(int c) { return c == ' ' || (c >= 9 && c <= 13); }
bool t_cntrl(int c) { return c < 32 || c == 127; }
bool t_alnum(int c) { return t_alpha(c) || t_digit(c); }
bool t_punct(int c) { return c > 32 && c < 127 && !t_alnum(c); }

void classify(bool (*test)(int)) {
    g_cpu.eax = in_class(arg(1), test) ? 1u : 0u;
    ret();
}

}  // namespace

MIREL_FN(rtl_isalpha, 0x0029347D) { classify(t_alpha); }
MIREL_FN(rtl_isupper, 0x002934AB) { classify(t_upper); }
MIREL_FN(rtl_islower, 0x002934D4) { classify(t_lower); }
MIREL_FN(rtl_isdigit, 0x002934FD) { classify(t_digit); }
MIREL_FN(rtl_isxdigit, 0x00293526) { classify(t_xdigit); }
MIREL_FN(rtl_isspace, 0x00293554) { classify(t_space); }
MIREL_FN(rtl_ispunct, 0x0029357D) { classify(t_punct); }
MIREL_FN(rtl_isalnum, 0x002935A6) { classify(t_alnum); }
MIREL_FN(rtl_iscntrl, 0x002935D4) { classify(t_cntrl); }

// tolower(c) and toupper(c) of the default locale: ASCII letters only;
// every other value is returned unchanged.
MIREL_FN(rtl_tolower, 0x002947C0) {
    const uint32_t c = arg(1);
    g_cpu.eax = in_class(c, t_upper) ? c + ('a' - 'A') : c;
    ret();
}
MIREL_FN(rtl_toupper, 0x00292A6D) {
    const uint32_t c = arg(1);
    g_cpu.eax = in_class(c, t_lower) ? c - ('a' - 'A') : c;
    ret();
}

// ---------------------------------------------------------------- sort

namespace {

// Heap sort in place on guest memory. The comparator is a guest routine
// (cdecl (element a, element b) -> negative, 0, positive); the sort stays
// inside the array whatever the comparator answers.
struct GuestSort {
    uint32_t base, size, compare;

    uint32_t at(uint32_t i) const { return base + i * size; }
    bool less(uint32_t i, uint32_t j) const {
        return static_cast<int32_t>(iccall(compare, at(i), at(j))) < 0;
    }
    void swap(uint32_t i, uint32_t j) const {
        uint8_t* a = gptr(at(i));
        uint8_t* b = gptr(at(j));
        for (uint32_t k = 0; k < size; ++k) {
            const uint8_t t = a[k];
            a[k] = b[k];
            b[k] = t;
        }
    }
    void sift_down(uint32_t root, uint32_t n) const {
        for (;;) {
            uint32_t child = 2 * root + 1;
            if (child >= n) return;
            if (child + 1 < n && less(child, child + 1)) ++child;
            if (!less(root, child)) return;
            swap(root, child);
            root = child;
        }
    }
    void run(uint32_t n) const {
        for (uint32_t i = n / 2; i-- > 0;) sift_down(i, n);
        for (uint32_t end = n; end-- > 1;) {
            swap(0, end);
            sift_down(0, end);
        }
    }
};

}  // namespace

// qsort(base, count, element size, comparator).
MIREL_FN(rtl_qsort, 0x002931C0) {
    const uint32_t base = arg(1), count = arg(2), size = arg(3), compare = arg(4);
    const uint32_t ebx = g_cpu.ebx, esi = g_cpu.esi, edi = g_cpu.edi, ebp = g_cpu.ebp;
    if (count > 1 && size != 0 && uint64_t{count} * size <= 0x100000000ull) {
        GuestSort{base, size, compare}.run(count);
    }
    g_cpu.ebx = ebx;
    g_cpu.esi = esi;
    g_cpu.edi = edi;
    g_cpu.ebp = ebp;
    ret();
}

// ---------------------------------------------------------------- conversion

// The x87 top, popped, truncated toward zero to a signed 64-bit integer in
// EDX:EAX; a NaN or a value outside the range gives -2^63.
MIREL_FN(rtl_trunc_double_to_int64, 0x00192460) {
    const double v = std::trunc(fpop());
    int64_t r = INT64_MIN;
    if (v >= -9223372036854775808.0 && v < 9223372036854775808.0) r = static_cast<int64_t>(v);
    g_cpu.set_edx_eax(static_cast<uint64_t>(r));
    ret();
}
