// Interpreter support routines that the call machinery and the value
// operations call: making a native closure from stack values, dispatching a
// two-operand operation to a tag method, and ordering two strings.
#include "game/vm/vm.h"
#include "runtime/toolkit.h"

using namespace mirel;

MIREL_FN(vm_new_cclosure, 0x00243A70) {
    uint32_t L = g_cpu.esi, ecx = g_cpu.ecx;
    int32_t n = static_cast<int32_t>(g_cpu.eax);
    uint32_t c = ccall(&vm_closure_alloc, L, static_cast<uint32_t>(n));
    uint32_t top = ld32(L + vm::kStateTop) - vm::kValueSize * static_cast<uint32_t>(n);
    st32(L + vm::kStateTop, top);
    for (int32_t i = n - 1; i >= 0; --i) {
        uint32_t k = static_cast<uint32_t>(i);
        vm::copy_value(c + vm::kClosureUpvalues + vm::kValueSize * k, top + vm::kValueSize * k);
    }
    vm::set_object(top, vm::kTagFunction, c);
    if (top == ld32(L + vm::kStateStackEnd)) iccall(vm::kVmCheckstack, L, 1u);
    st32(L + vm::kStateTop, ld32(L + vm::kStateTop) + vm::kValueSize);
    g_cpu.ecx = ecx;
    g_cpu.eax = c;
    ret();
}

MIREL_FN(vm_call_binary_tm, 0x00243F00) {
    uint32_t L = g_cpu.edi, top = arg(1);
    int32_t event = static_cast<int32_t>(g_cpu.ebx);
    auto method_of = [&](uint32_t operand) {
        int32_t tag = static_cast<int32_t>(iccall(vm::kVmValueTag, operand));
        return ld32(vm::tag_method_addr(L, tag, event));
    };
    uint32_t m = method_of(top - 2 * vm::kValueSize);
    st32(L + vm::kStateTop, top);
    if (m == 0) m = method_of(top - vm::kValueSize);
    if (m == 0) m = ld32(vm::tag_method_addr(L, vm::kTagUserdata, event));
    g_cpu.eax = 0;
    if (m != 0) {
        iccall(vm::kVmPushstring, L, ld32(vm::kEventNames + 4 * static_cast<uint32_t>(event)));
        iccall(vm::kVmCallTagMethod, L, m, 3u, 1u);
        g_cpu.eax = 1;
    }
    ret();
}

// Strings order bytewise as unsigned bytes, embedded NULs included; a
// proper prefix orders first.
MIREL_FN(vm_string_compare, 0x00243FB0) {
    uint32_t l = vm::string_chars(g_cpu.ecx), r = vm::string_chars(g_cpu.eax);
    uint32_t ll = vm::string_length(g_cpu.ecx), lr = vm::string_length(g_cpu.eax);
    int32_t result;
    for (;;) {
        result = static_cast<int32_t>(iccall(vm::kRtlStrcoll, l, r));
        if (result != 0) break;
        uint32_t len = static_cast<uint32_t>(gstrlen(l));
        if (len == ll) {
            result = len == lr ? 0 : -1;
            break;
        }
        if (len == lr) {
            result = 1;
            break;
        }
        l += len + 1;
        r += len + 1;
        ll -= len + 1;
        lr -= len + 1;
    }
    g_cpu.eax = static_cast<uint32_t>(result);
    ret();
}
