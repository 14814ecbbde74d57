// Calls, stack limits and error recovery of the script machine.
//
// The value stack is one fixed array of stack_slots + 40 slots; the 40 are
// lent to the error handler on the first overflow and given back when a
// protected run catches the error low enough. Errors unwind to the
// innermost recovery point (a guest jump buffer in the frame of
// vm_run_protected) or, when there is none, end the program.
#include "game/vm/calls.h"

#include "game/vm/api.h"
#include "game/vm/ops.h"
#include "game/vm/intern.h"
#include "game/vm/records.h"
#include "game/vm/vm.h"
#include "game/vm/tags.h"
#include "platform/crt.h"
#include "runtime/toolkit.h"

using namespace mirel;

namespace vm {

namespace {

uint32_t top_of(uint32_t L) { return ld32(L + kStateTop); }
void set_top(uint32_t L, uint32_t top) { st32(L + kStateTop, top); }

int32_t slots_between(uint32_t from, uint32_t to) {
    return static_cast<int32_t>(to - from) / static_cast<int32_t>(kValueSize);
}

// Runs `hook`(state, record) with a fresh frame above top and no hooks.
void run_hook(uint32_t L, uint32_t hook, uint32_t record) {
    const uint32_t top = top_of(L), base = ld32(L + kStateNativeBase);
    st32(L + kStateNativeBase, top);
    checkstack(L, kMinStack);
    st32(L + kStateHooksEnabled, 0);
    iccall(hook, L, record);
    set_top(L, top);
    st32(L + kStateNativeBase, base);
    st32(L + kStateHooksEnabled, 1);
}

}  // namespace

void stack_init(uint32_t L, int32_t n) {
    const uint32_t bytes = static_cast<uint32_t>(n) * kValueSize;
    const uint32_t stack = mem_realloc(L, 0, bytes + kStackReserve * kValueSize);
    state_count_bytes(L, bytes);
    st32(L + kStateStackSlots, static_cast<uint32_t>(n));
    st32(L + kStateStackBase, stack);
    st32(L + kStateStackEnd, stack + static_cast<uint32_t>(n - 1) * kValueSize);
    st32(L + kStateTop, stack);
    st32(L + kStateNativeBase, stack);
}

void checkstack(uint32_t L, int32_t n) {
    const uint32_t end = ld32(L + kStateStackEnd), stack = ld32(L + kStateStackBase);
    if (slots_between(top_of(L), end) > n) return;
    if (slots_between(stack, end) > lds32(L + kStateStackSlots) - 1) {
        break_run(L, kStatusErrorInError);  // the reserve is lent already
    }
    st32(L + kStateStackEnd, end + kStackReserve * kValueSize);
    error_message(L, kTextStackOverflow);
    break_run(L, kStatusRun);
}

void push_check(uint32_t L) {
    if (top_of(L) == ld32(L + kStateStackEnd)) checkstack(L, 1);
    set_top(L, top_of(L) + kValueSize);
}

void adjusttop(uint32_t L, uint32_t base, int32_t n) {
    const int32_t diff = n - slots_between(base, top_of(L));
    if (diff <= 0) {
        set_top(L, base + static_cast<uint32_t>(n) * kValueSize);
        return;
    }
    checkstack(L, diff);
    for (int32_t i = 0; i < diff; ++i) {
        set_nil(top_of(L));
        set_top(L, top_of(L) + kValueSize);
    }
}

void openstack(uint32_t L, uint32_t slot) {
    for (uint32_t p = top_of(L); p > slot; p -= kValueSize) copy_value(p, p - kValueSize);
    push_check(L);
}

void line_hook(uint32_t L, uint32_t func, int32_t line, uint32_t hook) {
    if (ld32(L + kStateHooksEnabled) == 0) return;
    Frame f(kDebugRecordSize);
    const uint32_t record = f.local(kDebugRecordSize);
    st32(record + kDebugEvent, kTextLineEvent);
    st32(record + kDebugLine, static_cast<uint32_t>(line));
    st32(record + kDebugFunction, func);
    run_hook(L, hook, record);
    f.leave();
}

void call_hook(uint32_t L, uint32_t func, uint32_t hook, uint32_t event) {
    if (ld32(L + kStateHooksEnabled) == 0) return;
    Frame f(kDebugRecordSize);
    const uint32_t record = f.local(kDebugRecordSize);
    st32(record + kDebugEvent, event);
    st32(record + kDebugFunction, func);
    st32(value_ptr(func) + kCallInfoPc, 0);  // not running while the hook runs
    run_hook(L, hook, record);
    f.leave();
}

uint32_t call_cclosure(uint32_t L, uint32_t closure, uint32_t base) {
    const uint32_t saved_base = ld32(L + kStateNativeBase);
    st32(L + kStateNativeBase, base);
    const int32_t nup = lds16(closure + kClosureUpvalueCount);
    checkstack(L, nup + kMinStack);
    for (int32_t i = 0; i < nup; ++i) {
        copy_value(top_of(L), closure + kClosureUpvalues + static_cast<uint32_t>(i) * kValueSize);
        set_top(L, top_of(L) + kValueSize);
    }
    const uint32_t n = iccall(ld32(closure + kClosureFunction), L);
    st32(L + kStateNativeBase, saved_base);
    return top_of(L) - n * kValueSize;
}

void do_call(uint32_t L, uint32_t func, int32_t wanted) {
    if (value_tag(func) != kTagFunction) {
        const uint32_t method = ld32(tag_method_addr(L, effective_tag(func), kEventFunction));
        if (method == 0) type_error(L, func, kTextCallEvent);
        openstack(L, func);  // the called value becomes the first argument
        set_object(func, kTagFunction, method);
    }
    const uint32_t closure = value_ptr(func);
    Frame f(kCallInfoSize);
    const uint32_t ci = f.local(kCallInfoSize);
    st32(ci + kCallInfoClosure, closure);
    set_object(func, kTagCallMark, ci);
    const uint32_t hook = ld32(L + kStateCallHook);
    if (hook != 0) call_hook(L, func, hook, kTextCallEvent);
    uint32_t first;
    if (ld16(closure + kClosureIsNative) != 0) {
        first = call_cclosure(L, closure, func + kValueSize);
    } else {
        first = iccall(kVmExecute, L, closure, func + kValueSize);
    }
    if (hook != 0) call_hook(L, func, hook, kTextReturnEvent);
    // Result adjustment: the results replace the function and its arguments.
    uint32_t to = func;
    const uint32_t top = top_of(L);
    if (first > top || first < func) first = top;  // a callee that answered no slot
    int32_t copied = 0;
    for (; first < top && (wanted == kMultRetAll || copied < wanted); ++copied) {
        copy_value(to, first);
        to += kValueSize;
        first += kValueSize;
    }
    set_top(L, to);
    for (; copied < wanted; ++copied) {
        set_nil(top_of(L));
        push_check(L);
    }
    f.leave();
    ccall(&vm_gc_check, L);
}

uint32_t protected_call(uint32_t L, int32_t nargs, int32_t nresults) {
    const uint32_t func = top_of(L) - static_cast<uint32_t>(nargs + 1) * kValueSize;
    Frame f(8);  // VmCallArgs {function slot, wanted results}
    const uint32_t args = f.local(8);
    st32(args + 0, func);
    st32(args + 4, static_cast<uint32_t>(nresults));
    const uint32_t status = run_protected(L, kVmCallStep, args);
    if (status != kStatusOk) set_top(L, func);
    f.leave();
    return status;
}

uint32_t run_protected(uint32_t L, uint32_t fn, uint32_t block) {
    const uint32_t base = ld32(L + kStateNativeBase), top = top_of(L);
    const uint32_t hooks = ld32(L + kStateHooksEnabled);
    Frame f(kRecoverySize);
    const uint32_t point = f.local(kRecoverySize);
    const uint32_t previous = ld32(L + kStateErrorHandler);
    st32(point + kRecoveryStatus, 0);
    st32(point + kRecoveryPrevious, previous);
    st32(L + kStateErrorHandler, point);
    const bool set = MIREL_SETJMP(point, v) {
        if (v == 0) {
            ccall(&rtl_setjmp, point);
            iccall(fn, L, block);
        } else {
            g_cpu.esp += 4;  // setjmp's argument
            st32(L + kStateHooksEnabled, hooks);
            st32(L + kStateNativeBase, base);
            set_top(L, top);
            const uint32_t stack = ld32(L + kStateStackBase);
            const int32_t size = lds32(L + kStateStackSlots);
            if (slots_between(stack, top) < size - 1) {  // the reserve is given back
                st32(L + kStateStackEnd, stack + static_cast<uint32_t>(size - 1) * kValueSize);
            }
        }
    };
    st32(L + kStateErrorHandler, previous);
    // No recovery point was free: the run is refused at the enclosing point.
    if (!set) break_run(L, kStatusRun);
    const uint32_t status = ld32(point + kRecoveryStatus);
    f.leave();
    return status;
}

void error(uint32_t L, uint32_t message) {
    if (message != 0) error_message(L, message);
    break_run(L, kStatusRun);
}

void error_message(uint32_t L, uint32_t message) {
    const uint32_t handler = ccall(&vm_table_get_global, L, kTextErrorHandler);
    if (value_tag(handler) != kTagFunction) return;
    copy_value(top_of(L), handler);
    push_check(L);
    push_string(L, message);
    do_call(L, top_of(L) - 2 * kValueSize, 0);
}

void break_run(uint32_t L, uint32_t status) {
    if (const uint32_t point = ld32(L + kStateErrorHandler)) {
        st32(point + kRecoveryStatus, status);
        mirel_guest_longjmp(point, 1);
    }
    if (status != kStatusMemory) error_message(L, kTextLastMessage);
    crt_exit(1);
}

void call_tag_method(uint32_t L, uint32_t method, int32_t nparams, int32_t nresults) {
    const uint32_t base = top_of(L) - static_cast<uint32_t>(nparams) * kValueSize;
    openstack(L, base);
    set_object(base, kTagFunction, method);
    do_call(L, base, nresults);
}

uint32_t index_slot(uint32_t L, int32_t index) {
    if (index >= 1) return ld32(L + kStateNativeBase) + static_cast<uint32_t>(index - 1) * kValueSize;
    return top_of(L) + static_cast<uint32_t>(index) * kValueSize;
}

uint32_t frame_slot(uint32_t L, int32_t index) {
    const uint32_t slot = index_slot(L, index);
    if (index == 0 || slot < ld32(L + kStateNativeBase) || slot >= top_of(L)) error(L, 0);
    return slot;
}

}  // namespace vm

using namespace vm;

// (state, n slots)
MIREL_FN(vm_stack_init, 0x0023F810) {
    stack_init(arg(1), static_cast<int32_t>(arg(2)));
    ret();
}

// (state, n)
MIREL_FN(vm_checkstack, 0x0023F980) {
    checkstack(arg(1), static_cast<int32_t>(arg(2)));
    ret();
}

// (state, base slot, n)
MIREL_FN(vm_adjusttop, 0x0023F9E0) {
    adjusttop(arg(1), arg(2), static_cast<int32_t>(arg(3)));
    ret();
}

// ESI state, EDX slot.
MIREL_FN(vm_openstack, 0x0023FA30) {
    openstack(g_cpu.esi, g_cpu.edx);
    ret();
}

// (state, function slot, line, hook)
MIREL_FN(vm_line_hook, 0x0023FA80) {
    line_hook(arg(1), arg(2), static_cast<int32_t>(arg(3)), arg(4));
    ret();
}

// ESI state, EAX function slot; stack: hook, event name.
MIREL_FN(vm_call_hook, 0x0023FAF0) {
    call_hook(g_cpu.esi, g_cpu.eax, arg(1), arg(2));
    ret();
}

// ESI state, EBX closure, ECX first argument slot -> EAX first result slot.
MIREL_FN(vm_call_cclosure, 0x0023FB50) {
    const uint32_t ebx = g_cpu.ebx, esi = g_cpu.esi;
    const uint32_t first = call_cclosure(esi, ebx, g_cpu.ecx);
    g_cpu.ebx = ebx;
    g_cpu.esi = esi;
    g_cpu.eax = first;
    ret();
}

// (state, function slot, wanted results)
MIREL_FN(vm_do_call, 0x0023FBC0) {
    do_call(arg(1), arg(2), static_cast<int32_t>(arg(3)));
    ret();
}

// (state, VmCallArgs)
MIREL_FN(vm_call_step, 0x0023FD60) {
    const uint32_t args = arg(2);
    do_call(arg(1), ld32(args), lds32(args + 4));
    ret();
}

// (state, nargs, nresults) -> status
MIREL_FN(vm_call, 0x0023FD80) {
    g_cpu.eax = protected_call(arg(1), static_cast<int32_t>(arg(2)), static_cast<int32_t>(arg(3)));
    ret();
}

// (state, function, argument block) -> status
MIREL_FN(vm_run_protected, 0x0023F8D0) {
    g_cpu.eax = run_protected(arg(1), arg(2), arg(3));
    ret();
}

// (state, message or 0); does not return.
MIREL_FN(vm_error, 0x0023F8A0) { error(arg(1), arg(2)); }

// (state, message)
MIREL_FN(vm_error_message, 0x0023FEF0) {
    error_message(arg(1), arg(2));
    ret();
}

// (state, status); does not return.
MIREL_FN(vm_break_run, 0x0023FF60) { break_run(arg(1), arg(2)); }

// (state, closure, nparams, nresults)
MIREL_FN(vm_call_tag_method, 0x0023FFA0) {
    call_tag_method(arg(1), arg(2), static_cast<int32_t>(arg(3)), static_cast<int32_t>(arg(4)));
    ret();
}
