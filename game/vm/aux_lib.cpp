// The auxiliary library: registration, argument checks, error reports and
// the string buffer.
#include "game/vm/aux_lib.h"

#include <cstring>

#include "game/vm/api.h"
#include "game/vm/calls.h"
#include "game/vm/debug.h"
#include "game/vm/records.h"
#include "platform/crt.h"
#include "runtime/toolkit.h"

using namespace mirel;

namespace vm {

namespace {

int32_t iarg(unsigned n) { return static_cast<int32_t>(arg(n)); }

int32_t type_at(uint32_t L, int32_t n) { return static_cast<int32_t>(ccall(&vm_type, L, static_cast<uint32_t>(n))); }
uint32_t type_name(uint32_t L, int32_t t) { return ccall(&vm_typename, L, static_cast<uint32_t>(t)); }

[[noreturn]] void type_mismatch(uint32_t L, int32_t n, int32_t expected) {
    const int32_t actual = type_at(L, n);
    Frame f(kTypeMismatchSize + 8);
    const uint32_t text = f.local(kTypeMismatchSize + 8);
    const uint32_t words = text + kTypeMismatchSize;
    st32(words, type_name(L, expected));
    st32(words + 4, type_name(L, actual));
    crt_format_into(text, kTypeMismatchSize, kFmtTypeMismatch, words);
    aux_arg_error(L, n, text);
}

uint32_t area(uint32_t b) { return b + kBufferArea; }
uint32_t area_end(uint32_t b) { return b + kBufferArea + kBufferAreaSize; }
uint32_t buffer_state(uint32_t b) { return ld32(b + kBufferState); }
int32_t level_of(uint32_t b) { return lds32(b + kBufferLevel); }
void set_level(uint32_t b, int32_t n) { st32(b + kBufferLevel, static_cast<uint32_t>(n)); }

// Pushes the area's bytes as a piece; false when it was empty.
bool flush(uint32_t b) {
    const uint32_t length = ld32(b + kBufferPtr) - area(b);
    if (length == 0) return false;
    ccall(&vm_pushlstring, buffer_state(b), area(b), length);
    st32(b + kBufferPtr, area(b));
    set_level(b, level_of(b) + 1);
    return true;
}

void adjust_stack(uint32_t b) {
    const int32_t level = level_of(b);
    if (level < 2) return;
    const uint32_t L = buffer_state(b);
    uint32_t toplen = ccall(&vm_strlen, L, static_cast<uint32_t>(-1));
    int32_t count = 1;
    do {
        const uint32_t l = ccall(&vm_strlen, L, static_cast<uint32_t>(-(count + 1)));
        if (!(level - count + 1 >= kBufferMaxPieces || toplen > l)) break;
        toplen += l;
        ++count;
    } while (count < level);
    if (count >= 2) {
        ccall(&vm_concat, L, static_cast<uint32_t>(count));
        set_level(b, level - count + 1);
    }
}

}  // namespace

void aux_arg_error(uint32_t L, int32_t n, uint32_t extra) {
    Frame f(kDebugInfoSize);
    const uint32_t record = f.local(kDebugInfoSize);
    uint32_t name = 0;
    const uint32_t slot = find_stack_level(L, 0, ld32(L + kStateTop));
    if (slot != 0) {  // without an active function there is no name to find
        st32(record + kInfoFunction, slot);
        getinfo(L, kTextCountField, record);  // the name option
        name = ld32(record + kInfoName);
    }
    if (name == 0) name = kTextUnnamed;
    ccall(&vm_aux_error, L, kFmtBadArgument, static_cast<uint32_t>(n), name, extra);
    __builtin_unreachable();
}

uint32_t aux_check_string(uint32_t L, int32_t n, uint32_t length_out) {
    const uint32_t s = ccall(&vm_tostring, L, static_cast<uint32_t>(n));
    if (s == 0) type_mismatch(L, n, kTagString);
    if (length_out != 0) st32(length_out, ccall(&vm_strlen, L, static_cast<uint32_t>(n)));
    return s;
}

double aux_check_number(uint32_t L, int32_t n) {
    ccall(&vm_tonumber, L, static_cast<uint32_t>(n));
    const double d = fpop();
    if (d == 0.0 && ccall(&vm_isnumber, L, static_cast<uint32_t>(n)) == 0) {
        const uint32_t esi = g_cpu.esi, edi = g_cpu.edi;
        g_cpu.esi = L;
        g_cpu.edi = static_cast<uint32_t>(n);
        ccall(&vm_aux_type_error, static_cast<uint32_t>(kTagNumber));
        g_cpu.esi = esi;
        g_cpu.edi = edi;
    }
    return d;
}

}  // namespace vm

using namespace vm;

MIREL_FN(vm_aux_open_library, 0x00249E30) {
    const uint32_t L = arg(1), entries = arg(2);
    const int32_t count = iarg(3);
    for (int32_t i = 0; i < count; ++i) {
        const uint32_t e = entries + kLibEntrySize * static_cast<uint32_t>(i);
        ccall(&vm_pushcclosure, L, ld32(e + kLibEntryFunction), 0);
        ccall(&vm_setglobal, L, ld32(e + kLibEntryName));
    }
    ret();
}

// The message is cut to the buffer.
MIREL_FN(vm_aux_error, 0x00249E70) {
    const uint32_t L = arg(1), format = arg(2), words = argp(3);
    Frame f(kAuxErrorSize);
    const uint32_t text = f.local(kAuxErrorSize);
    crt_format_into(text, kAuxErrorSize, format, words);
    error(L, text);
}

MIREL_FN(vm_aux_arg_error, 0x0024A100) { aux_arg_error(arg(1), iarg(2), arg(3)); }

MIREL_FN(vm_aux_type_error, 0x0024A160) {
    type_mismatch(g_cpu.esi, static_cast<int32_t>(g_cpu.edi), iarg(1));
}

MIREL_FN(vm_aux_check_stack, 0x0024A1B0) {
    const uint32_t L = arg(1), message = arg(3);
    if (static_cast<int32_t>(ccall(&vm_stackspace, L)) < iarg(2)) {
        ccall(&vm_aux_error, L, kFmtAuxStackOverflow, message);
    }
    ret();
}

MIREL_FN(vm_aux_check_type, 0x0024A1E0) {
    const uint32_t L = arg(1);
    const int32_t n = iarg(2), t = iarg(3);
    if (type_at(L, n) != t) type_mismatch(L, n, t);
    ret();
}

MIREL_FN(vm_aux_check_any, 0x0024A250) {
    const uint32_t L = arg(1);
    const int32_t n = iarg(2);
    if (type_at(L, n) == -1) aux_arg_error(L, n, kMsgValueExpected);
    ret();
}

MIREL_FN(vm_aux_check_string, 0x0024A280) {
    g_cpu.eax = aux_check_string(arg(1), iarg(2), arg(3));
    ret();
}

MIREL_FN(vm_aux_opt_string, 0x0024A300) {
    const uint32_t L = arg(1), def = arg(3), length_out = arg(4);
    const int32_t n = iarg(2);
    if (type_at(L, n) == -1) {
        if (length_out != 0) st32(length_out, def != 0 ? static_cast<uint32_t>(std::strlen(gstr(def))) : 0);
        g_cpu.eax = def;
    } else {
        g_cpu.eax = aux_check_string(L, n, length_out);
    }
    ret();
}

MIREL_FN(vm_aux_check_number, 0x0024A360) {
    const double d = aux_check_number(arg(1), iarg(2));
    fld(d);
    ret();
}

MIREL_FN(vm_aux_opt_number, 0x0024A3B0) {
    const uint32_t L = arg(1);
    const int32_t n = iarg(2);
    const double def = ldd(argp(3));
    const double d = type_at(L, n) == -1 ? def : aux_check_number(L, n);
    fld(d);
    ret();
}

MIREL_FN(vm_buf_init, 0x0024A0E0) {
    const uint32_t b = arg(2);
    st32(b + kBufferState, arg(1));
    st32(b + kBufferPtr, area(b));
    set_level(b, 0);
    ret();
}

MIREL_FN(vm_buf_prepare, 0x00249F30) {
    const uint32_t b = arg(1);
    if (flush(b)) adjust_stack(b);
    g_cpu.eax = area(b);
    ret();
}

MIREL_FN(vm_buf_add_chars, 0x00249F70) {
    const uint32_t b = arg(1), bytes = arg(2), count = arg(3);
    for (uint32_t i = 0; i < count; ++i) {
        if (ld32(b + kBufferPtr) >= area_end(b) && flush(b)) adjust_stack(b);
        const uint32_t at = ld32(b + kBufferPtr);
        st8(at, ld8(bytes + i));
        st32(b + kBufferPtr, at + 1);
    }
    ret();
}

MIREL_FN(vm_buf_add_value, 0x0024A040) {
    const uint32_t b = arg(1), L = buffer_state(b);
    const uint32_t length = ccall(&vm_strlen, L, static_cast<uint32_t>(-1));
    const uint32_t at = ld32(b + kBufferPtr);
    if (length <= area_end(b) - at) {
        gmemcpy(at, ccall(&vm_tostring, L, static_cast<uint32_t>(-1)), length);
        st32(b + kBufferPtr, at + length);
        ccall(&vm_settop, L, static_cast<uint32_t>(-2));
    } else {
        if (flush(b)) ccall(&vm_insert, L, static_cast<uint32_t>(-2));
        set_level(b, level_of(b) + 1);
        adjust_stack(b);
    }
    ret();
}

MIREL_FN(vm_buf_push_result, 0x00249FD0) {
    const uint32_t b = arg(1), L = buffer_state(b);
    flush(b);
    if (level_of(b) == 0) {
        ccall(&vm_pushlstring, L, 0, 0);
    } else if (level_of(b) > 1) {
        ccall(&vm_concat, L, static_cast<uint32_t>(level_of(b)));
    }
    set_level(b, 1);
    ret();
}

MIREL_FN(vm_buf_adjust_stack, 0x00249EB0) {
    adjust_stack(arg(1));
    ret();
}
