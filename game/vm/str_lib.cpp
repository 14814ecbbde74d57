// The script string library: the basic functions, plain and pattern
// search, and global substitution.
#include "game/vm/str_lib.h"

#include <cstring>

#include "game/vm/api.h"
#include "game/vm/aux_lib.h"
#include "game/vm/calls.h"
#include "game/vm/math_lib.h"
#include "game/vm/pattern.h"
#include "game/vm/records.h"
#include "runtime/toolkit.h"

using namespace mirel;

namespace vm {

namespace {

constexpr uint32_t kRtlToupper = 0x00292A6D;
constexpr uint32_t kRtlMemchr = 0x002957F0;
constexpr uint32_t kRtlStrpbrk = 0x002958A0;

// Locals of the library functions' frames: the string buffer, the match
// state, the length of a string argument and a default number.
constexpr uint32_t kLocalBuffer = kBufferSize;
constexpr uint32_t kLocalMatch = kLocalBuffer + kMatchStateSize;
constexpr uint32_t kLocalLength = kLocalMatch + 4;
constexpr uint32_t kLocalLimit = kLocalLength + 8;
constexpr uint32_t kLocalsSize = kLocalLimit;

struct Locals {
    Frame frame{kLocalsSize};
    uint32_t buffer() const { return frame.local(kLocalBuffer); }
    uint32_t match() const { return frame.local(kLocalMatch); }
    uint32_t length() const { return frame.local(kLocalLength); }
    uint32_t limit() const { return frame.local(kLocalLimit); }
};

// Argument n as a string: its bytes and, through the frame, its length.
uint32_t check_lstr(uint32_t L, int32_t n, const Locals& f, uint32_t& len) {
    const uint32_t s = aux_check_string(L, n, f.length());
    len = ld32(f.length());
    return s;
}

// A relative position made absolute: below zero counts from the end.
int32_t position(int32_t p, uint32_t len) { return p < 0 ? static_cast<int32_t>(len) + p + 1 : p; }

void add_byte(uint32_t b, uint8_t c) { str_add_byte(b, c); }

void finish(const Locals& f, uint32_t results) {
    f.frame.leave();
    g_cpu.eax = results;
    ret();
}

void change_case(uint32_t routine) {
    const uint32_t L = arg(1);
    const Locals f;
    uint32_t len;
    const uint32_t s = check_lstr(L, 1, f, len);
    ccall(&vm_buf_init, L, f.buffer());
    for (uint32_t i = 0; i < len; ++i) add_byte(f.buffer(), static_cast<uint8_t>(iccall(routine, uint32_t{ld8(s + i)})));
    ccall(&vm_buf_push_result, f.buffer());
    finish(f, 1);
}

bool is_string(uint32_t L, int32_t n) { return ccall(&vm_isstring, L, static_cast<uint32_t>(n)) != 0; }

uint32_t memfind(uint32_t s1, uint32_t l1, uint32_t s2, uint32_t l2) {
    if (l2 == 0) return s1;
    if (l2 > l1) return 0;
    const uint32_t rest = l2 - 1;
    uint32_t room = l1 - rest;
    while (room > 0) {
        const uint32_t q = iccall(kRtlMemchr, s1, uint32_t{ld8(s2)}, room);
        if (q == 0) break;
        if (std::memcmp(gptr(q + 1), gptr(s2 + 1), rest) == 0) return q;
        room -= q + 1 - s1;
        s1 = q + 1;
    }
    return 0;
}

int32_t push_captures(uint32_t L, uint32_t ms) {
    const int32_t level = lds32(ms + kMatchLevel);
    ccall(&vm_aux_check_stack, L, static_cast<uint32_t>(level), kMsgTooManyCaptures);
    for (int32_t k = 0; k < level; ++k) {
        const uint32_t c = ms + kMatchCaptures + kCaptureSize * static_cast<uint32_t>(k);
        const int32_t len = lds32(c + kCaptureLen);
        if (len == kCaptureOpen) error(L, kMsgUnfinishedCapture);
        ccall(&vm_pushlstring, L, ld32(c + kCaptureInit), static_cast<uint32_t>(len));
    }
    return level;
}

void add_replacement(uint32_t b, uint32_t L, uint32_t ms) {
    if (is_string(L, 3)) {
        const uint32_t r = ccall(&vm_tostring, L, 3u);
        const uint32_t n = ccall(&vm_strlen, L, 3u);
        for (uint32_t i = 0; i < n; ++i) {
            uint8_t c = ld8(r + i);
            if (c != '%') {
                add_byte(b, c);
                continue;
            }
            c = ld8(r + ++i);
            if (iccall(kRtlIsdigit, uint32_t{c}) == 0) {
                add_byte(b, c);
                continue;
            }
            const int32_t k = c - '1';
            const uint32_t cap = ms + kMatchCaptures + kCaptureSize * static_cast<uint32_t>(k);
            if (k < 0 || k >= lds32(ms + kMatchLevel) || lds32(cap + kCaptureLen) == kCaptureOpen) {
                error(L, kMsgInvalidCaptureIndex);
            }
            ccall(&vm_buf_add_chars, b, ld32(cap + kCaptureInit), ld32(cap + kCaptureLen));
        }
        return;
    }
    ccall(&vm_pushvalue, L, 3u);
    const int32_t n = push_captures(L, ms);
    ccall(&vm_rawcall, L, static_cast<uint32_t>(n), 1u);
    if (is_string(L, -1)) {
        ccall(&vm_buf_add_value, b);
    } else {
        ccall(&vm_settop, L, static_cast<uint32_t>(-2));
    }
}

}  // namespace

void str_add_byte(uint32_t b, uint8_t c) {
    if (ld32(b + kBufferPtr) == b + kBufferArea + kBufferAreaSize) ccall(&vm_buf_prepare, b);
    const uint32_t p = ld32(b + kBufferPtr);
    st8(p, c);
    st32(b + kBufferPtr, p + 1);
}

}  // namespace vm

using namespace vm;

MIREL_FN(vm_str_len, 0x002407E0) {
    const uint32_t L = arg(1);
    const Locals f;
    uint32_t len;
    check_lstr(L, 1, f, len);
    double d = static_cast<int32_t>(len);
    if (static_cast<int32_t>(len) < 0) d += ldd(kTwoTo32);
    lib_push_number(L, d);
    finish(f, 1);
}

MIREL_FN(vm_str_substring, 0x00240820) {
    const uint32_t L = arg(1);
    const Locals f;
    uint32_t len;
    const uint32_t s = check_lstr(L, 1, f, len);
    int32_t i = lib_check_int(L, 2);
    int32_t j = lib_opt_int(L, 3, kDefaultLast);
    i = position(i, len);
    j = position(j, len);
    if (i < 1) i = 1;
    if (j > static_cast<int32_t>(len)) j = static_cast<int32_t>(len);
    if (i <= j) {
        ccall(&vm_pushlstring, L, s + static_cast<uint32_t>(i) - 1, static_cast<uint32_t>(j - i + 1));
    } else {
        ccall(&vm_pushstring, L, kTextEmpty);
    }
    finish(f, 1);
}

MIREL_FN(vm_str_lower, 0x002408D0) { change_case(kRtlTolower); }
MIREL_FN(vm_str_upper, 0x00240970) { change_case(kRtlToupper); }

MIREL_FN(vm_str_repeat, 0x00240A10) {
    const uint32_t L = arg(1);
    const Locals f;
    uint32_t len;
    const uint32_t s = check_lstr(L, 1, f, len);
    int32_t n = lib_check_int(L, 2);
    if (len == 0) n = 0;  // nothing to add: a huge count costs no time
    ccall(&vm_buf_init, L, f.buffer());
    for (; n > 0; --n) ccall(&vm_buf_add_chars, f.buffer(), s, len);
    ccall(&vm_buf_push_result, f.buffer());
    finish(f, 1);
}

MIREL_FN(vm_str_byte, 0x00240A90) {
    const uint32_t L = arg(1);
    const Locals f;
    uint32_t len;
    const uint32_t s = check_lstr(L, 1, f, len);
    const int32_t p = position(lib_opt_int(L, 2, kDefaultFirst), len);
    if (p <= 0 || static_cast<uint32_t>(p) > len) aux_arg_error(L, 2, kMsgOutOfRange);
    lib_push_number(L, ld8(s + static_cast<uint32_t>(p) - 1));
    finish(f, 1);
}

MIREL_FN(vm_str_char, 0x00240B20) {
    const uint32_t L = arg(1);
    const int32_t n = lib_arg_count(L);
    const Locals f;
    ccall(&vm_buf_init, L, f.buffer());
    for (int32_t i = 1; i <= n; ++i) {
        const uint32_t c = static_cast<uint32_t>(lib_check_int(L, i));
        if (c > 255) aux_arg_error(L, i, kMsgInvalidValue);
        add_byte(f.buffer(), static_cast<uint8_t>(c));
    }
    ccall(&vm_buf_push_result, f.buffer());
    finish(f, 1);
}

MIREL_FN(vm_str_memfind, 0x00241330) {
    g_cpu.eax = memfind(g_cpu.eax, arg(1), arg(2), arg(3));
    ret();
}

MIREL_FN(vm_pat_push_captures, 0x002413A0) {
    g_cpu.eax = static_cast<uint32_t>(push_captures(arg(1), arg(2)));
    ret();
}

MIREL_FN(vm_str_find, 0x00241410) {
    const uint32_t L = arg(1);
    const Locals f;
    uint32_t l1, l2;
    const uint32_t s = check_lstr(L, 1, f, l1);
    uint32_t p = check_lstr(L, 2, f, l2);
    int32_t init = position(lib_opt_int(L, 3, kDefaultFirst), l1) - 1;
    if (init < 0 || static_cast<uint32_t>(init) > l1) aux_arg_error(L, 3, kMsgOutOfRange);
    const uint32_t start = s + static_cast<uint32_t>(init);
    if (lib_arg_count(L) > 3 || iccall(kRtlStrpbrk, p, kPatternSpecials) == 0) {
        const uint32_t q = memfind(start, l1 - static_cast<uint32_t>(init), p, l2);
        if (q != 0) {
            lib_push_number(L, static_cast<double>(q - s + 1));
            lib_push_number(L, static_cast<double>(q - s + l2));
            finish(f, 2);
            return;
        }
    } else {
        const uint32_t ms = f.match();
        const bool anchor = ld8(p) == '^';
        if (anchor) ++p;
        st32(ms + kMatchSrcEnd, s + l1);
        for (uint32_t s1 = start;; ++s1) {
            st32(ms + kMatchLevel, 0);
            const uint32_t e = pat_match(L, s1, p, ms);
            if (e != 0) {
                lib_push_number(L, static_cast<double>(s1 - s + 1));
                lib_push_number(L, static_cast<double>(e - s));
                const int32_t n = push_captures(L, ms);
                finish(f, static_cast<uint32_t>(n + 2));
                return;
            }
            if (anchor || s1 >= s + l1) break;
        }
    }
    ccall(&vm_pushnil, L);
    finish(f, 1);
}

MIREL_FN(vm_str_add_replacement, 0x002415F0) {
    add_replacement(g_cpu.ebx, arg(1), arg(2));
    ret();
}

MIREL_FN(vm_str_substitute, 0x00241730) {
    const uint32_t L = arg(1);
    const Locals f;
    uint32_t srcl;
    uint32_t src = check_lstr(L, 1, f, srcl);
    uint32_t p = aux_check_string(L, 2, 0);
    // The default limit: one more than the subject's length, unsigned.
    const uint32_t default_limit = f.limit();
    std_(default_limit, static_cast<double>(srcl + 1u));
    const int32_t max = lib_opt_int(L, 4, default_limit);
    const bool anchor = ld8(p) == '^';
    if (anchor) ++p;
    if (!(lib_arg_count(L) >= 3 &&
          (is_string(L, 3) || static_cast<int32_t>(ccall(&vm_type, L, 3u)) == kTagFunction))) {
        aux_arg_error(L, 3, kMsgBadReplacement);
    }
    const uint32_t b = f.buffer(), ms = f.match();
    ccall(&vm_buf_init, L, b);
    const uint32_t end = src + srcl;
    st32(ms + kMatchSrcEnd, end);
    int32_t count = 0;
    while (count < max) {
        st32(ms + kMatchLevel, 0);
        const uint32_t e = pat_match(L, src, p, ms);
        if (e != 0) {
            ++count;
            add_replacement(b, L, ms);
        }
        if (e != 0 && e > src) {
            src = e;
        } else if (src < end) {
            add_byte(b, ld8(src++));
        } else {
            break;
        }
        if (anchor) break;
    }
    ccall(&vm_buf_add_chars, b, src, end - src);
    ccall(&vm_buf_push_result, b);
    lib_push_number(L, count);
    finish(f, 2);
}
