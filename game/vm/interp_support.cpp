// Interpreter support routines used by the core's value operations.
#include "game/vm/interp_support.h"

#include <cstring>

#include "game/vm/api.h"
#include "game/vm/calls.h"
#include "game/vm/debug.h"
#include "game/vm/intern.h"
#include "game/vm/ops.h"
#include "game/vm/records.h"
#include "game/vm/tags.h"
#include "game/vm/vm.h"
#include "runtime/toolkit.h"

using namespace mirel;

namespace vm {

uint32_t new_cclosure(uint32_t L, int32_t n) {
    const uint32_t closure = ccall(&vm_closure_alloc, L, static_cast<uint32_t>(n));
    const uint32_t top = ld32(L + kStateTop) - static_cast<uint32_t>(n) * kValueSize;
    st32(L + kStateTop, top);
    for (int32_t i = n - 1; i >= 0; --i) {
        copy_value(closure + kClosureUpvalues + static_cast<uint32_t>(i) * kValueSize,
                   top + static_cast<uint32_t>(i) * kValueSize);
    }
    set_object(top, kTagFunction, closure);
    push_check(L);
    return closure;
}

bool call_binary_tm(uint32_t L, uint32_t top, int32_t event) {
    uint32_t method = tag_method(L, effective_tag(top - 2 * kValueSize), event);
    st32(L + kStateTop, top);
    if (method == 0) method = tag_method(L, effective_tag(top - kValueSize), event);
    if (method == 0) method = tag_method(L, kTagUserdata, event);
    if (method == 0) return false;
    push_string(L, ld32(kEventNames + 4 * static_cast<uint32_t>(event)));
    call_tag_method(L, method, 3, 1);
    return true;
}

int32_t string_compare(uint32_t left, uint32_t right) {
    uint32_t l = string_chars(left), r = string_chars(right);
    uint32_t ll = string_length(left), lr = string_length(right);
    for (;;) {
        const int32_t c = static_cast<int32_t>(iccall(kRtlStrcoll, l, r));
        if (c != 0) return c;
        const uint32_t len = static_cast<uint32_t>(std::strlen(gstr(l)));
        if (len == ll) return len == lr ? 0 : -1;
        if (len == lr) return 1;
        l += len + 1;
        r += len + 1;
        ll -= len + 1;
        lr -= len + 1;
    }
}

void trace_line(uint32_t L, uint32_t base, uint32_t top, uint32_t hook) {
    const uint32_t ci = value_ptr(base - kValueSize);
    const uint32_t p = ld32(ld32(ci + kCallInfoClosure) + kClosureFunction);
    const int32_t pc = (static_cast<int32_t>(ld32(ld32(ci + kCallInfoPc)) - ld32(p + kProtoCode)) >> 2) - 1;
    if (pc == 0) {  // entry: the first line is reported
        st32(ci + kCallInfoLine, 1);
        st32(ci + kCallInfoLineCursor, 0);
        st32(ci + kCallInfoLastTraced, 1);
    }
    const int32_t current = lds32(ci + kCallInfoLine);
    const int32_t line = line_for_pc(ld32(p + kProtoLineInfo), pc, current, ci + kCallInfoLineCursor);
    if (line != current || pc <= lds32(ci + kCallInfoLastTraced)) {
        st32(ci + kCallInfoLine, static_cast<uint32_t>(line));
        st32(L + kStateTop, top);
        line_hook(L, base - kValueSize, line, hook);
    }
    st32(ci + kCallInfoLastTraced, static_cast<uint32_t>(pc));
}

void pack_varargs(uint32_t L, uint32_t first) {
    const uint32_t t = table_new(L, 0);
    int32_t i = 0;
    for (; first + static_cast<uint32_t>(i) * kValueSize < ld32(L + kStateTop); ++i) {
        const uint32_t slot = ccall(&vm_table_set_int, L, t, static_cast<uint32_t>(i + 1));
        copy_value(slot, first + static_cast<uint32_t>(i) * kValueSize);
    }
    const uint32_t name = string_intern_cstr(L, kTextCountField);
    const double count = static_cast<double>(i);
    uint64_t bits;
    std::memcpy(&bits, &count, 8);
    ccall(&vm_table_set_str_number, L, t, name, static_cast<uint32_t>(bits), static_cast<uint32_t>(bits >> 32));
    st32(L + kStateTop, first);
    set_object(first, kTagTable, t);
    push_check(L);
}

void call_arith(uint32_t L, uint32_t top, int32_t event) {
    if (!call_binary_tm(L, top, event)) operand_type_error(L, top - 2 * kValueSize, kTagNumber, kTextArithmetic);
}

}  // namespace vm

using namespace vm;

// EAX base; stack: state, top, hook.
MIREL_FN(vm_trace_line, 0x002439F0) {
    trace_line(arg(1), g_cpu.eax, arg(2), arg(3));
    ret();
}

// EAX top, ECX state, EBX event.
MIREL_FN(vm_call_arith_tm, 0x00243F80) {
    const uint32_t ebx = g_cpu.ebx;
    call_arith(g_cpu.ecx, g_cpu.eax, static_cast<int32_t>(ebx));
    g_cpu.ebx = ebx;
    ret();
}

// ESI state; stack: first slot.
MIREL_FN(vm_pack_varargs, 0x00244320) {
    const uint32_t esi = g_cpu.esi;
    pack_varargs(esi, arg(1));
    g_cpu.esi = esi;
    ret();
}

// ESI state, EAX n -> EAX the closure, pushed; ECX kept.
MIREL_FN(vm_new_cclosure, 0x00243A70) {
    const uint32_t ecx = g_cpu.ecx;
    const uint32_t closure = new_cclosure(g_cpu.esi, static_cast<int32_t>(g_cpu.eax));
    g_cpu.ecx = ecx;
    g_cpu.eax = closure;
    ret();
}

// EDI state, EBX event; stack: top -> EAX 1 when a method was called.
MIREL_FN(vm_call_binary_tm, 0x00243F00) {
    const uint32_t ebx = g_cpu.ebx, edi = g_cpu.edi;
    const bool called = call_binary_tm(edi, arg(1), static_cast<int32_t>(ebx));
    g_cpu.ebx = ebx;
    g_cpu.edi = edi;
    g_cpu.eax = called ? 1 : 0;
    ret();
}

// ECX left, EAX right -> EAX negative, 0 or positive.
MIREL_FN(vm_string_compare, 0x00243FB0) {
    g_cpu.eax = static_cast<uint32_t>(string_compare(g_cpu.ecx, g_cpu.eax));
    ret();
}
