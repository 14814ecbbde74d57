// Bridges of the DPC, timer, interrupt, IRQL, time and thread-control
// exports (see kernel/irq_bridges.h).
#include "kernel/irq/irq_bridges.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "kernel/core/kargs.h"
#include "kernel/core/kernel.h"
#include "kernel/hal/hal.h"
#include "kernel/irq/guest_cpu.h"
#include "kernel/irq/guest_cpu_hooks.h"
#include "kernel/irq/irq.h"
#include "kernel/irq/irq_internal.h"
#include "kernel/irq/ktimer.h"
#include "kernel/threads/handles.h"
#include "kernel/threads/sync.h"
#include "kernel/threads/threads.h"
#include "runtime/alloc.h"
#include "runtime/cpu.h"
#include "runtime/env.h"
#include "runtime/guest_invoke.h"
#include "runtime/memory.h"
#include "runtime/toolkit.h"

namespace {

template <class T>
T* host_ptr(uint32_t guest) {
    return guest ? reinterpret_cast<T*>(gptr(guest)) : nullptr;
}

bool workers_inline() {
    const char* e = env_text("MIREL_WORKERS");
    return e && std::strcmp(e, "inline") == 0;
}

}  // namespace

// ---------------------------------------------------------------- DPCs

void bridge_KeInitializeDpc() {
    const uint32_t dpc = karg(1), routine = karg(2), context = karg(3);
    g_cpu.eax = 0;
    if (!bridge_buf_ok(dpc, 32, "KeInitializeDpc")) return;
    gmemset(dpc, 0, 32);
    st16(dpc + 0, 19);
    st32(dpc + 12, routine);
    st32(dpc + 16, context);
}

void bridge_KeInsertQueueDpc() {
    g_cpu.eax = static_cast<uint32_t>(xbox_DpcQueue(karg(1), karg(2), karg(3)));
}

void bridge_KeRemoveQueueDpc() { g_cpu.eax = static_cast<uint32_t>(xbox_DpcRemove(karg(1))); }

// ---------------------------------------------------------------- timers

void bridge_KeInitializeTimerEx() {
    const uint32_t timer = karg(1), type = karg(2);
    g_cpu.eax = 0;
    if (timer == 0) return;
    gmemset(timer, 0, 40);
    st8(timer + 0, static_cast<uint8_t>(8 + (type & 1)));
    st8(timer + 2, 40);
    HANDLE event = CreateEventW(nullptr, type == 0 ? 1 : 0, 0, nullptr);
    if (!event) {
        std::fprintf(stderr, "  [KERNEL] KeInitializeTimerEx: CreateEventW failed (error %u)\n", GetLastError());
        std::fflush(stderr);
        return;
    }
    ke_shadow_insert(timer, event);
}

void bridge_KeSetTimer() {
    const int64_t due = static_cast<int64_t>((uint64_t{karg(3)} << 32) | karg(2));
    kernel_set_timer(karg(1), due, 0, karg(4));
}

void bridge_KeSetTimerEx() {
    const int64_t due = static_cast<int64_t>((uint64_t{karg(3)} << 32) | karg(2));
    kernel_set_timer(karg(1), due, static_cast<int32_t>(karg(4)), karg(5));
}

void bridge_KeCancelTimer() {
    // Only the kernel's own timer table is consulted: the guest KTIMER's
    // bytes are guest data and never a host handle.
    g_cpu.eax = xbox_kernel_cancel_timer(karg(1));
}

// ---------------------------------------------------------------- interrupts

void bridge_KeInitializeInterrupt() {
    const uint32_t interrupt = karg(1), routine = karg(2), context = karg(3), vector = karg(4);
    g_cpu.eax = 0;
    if (!bridge_buf_ok(interrupt, 44, "KeInitializeInterrupt")) return;
    gmemset(interrupt, 0, 44);
    st32(interrupt + 0, routine);
    st32(interrupt + 4, context);
    st32(interrupt + 8, vector);
}

void bridge_KeConnectInterrupt() {
    const uint32_t interrupt = karg(1);
    if (interrupt != 0) {
        const uint32_t vector = ld32(interrupt + 8);
        if (vector < 32) {
            xbox_SetConnectedInterrupt(vector, interrupt);
            std::fprintf(stderr, "  [KERNEL] KeConnectInterrupt: vector %u -> routine 0x%08X context 0x%08X\n",
                         vector, ld32(interrupt + 0), ld32(interrupt + 4));
            std::fflush(stderr);
        }
    }
    g_cpu.eax = 1;
}

void bridge_KeDisconnectInterrupt() {
    g_cpu.eax = xbox_KeDisconnectInterrupt(host_ptr<uint8_t>(karg(1))) & 0xFFu;
}

void bridge_HalGetInterruptVector() {
    const uint32_t level = karg(1), irql = karg(2);
    if (irql) st8(irql, static_cast<uint8_t>(level));
    g_cpu.eax = level;
}

void bridge_KeSynchronizeExecution() {
    const uint32_t routine_va = karg(2), context = karg(3);
    GuestFn routine = irq_lookup_guest(routine_va);
    if (!routine) {
        std::fprintf(stderr, "  [KERNEL] KeSynchronizeExecution: routine 0x%08X not in dispatch\n", routine_va);
        std::fflush(stderr);
        g_cpu.eax = 0;
        return;
    }
    xbox_DispatchGateEnter();
    const uint32_t result = guest_invoke(routine, {context}, 0, kcpu::lock());
    xbox_DispatchGateLeave();
    g_cpu.eax = result;
}

void bridge_HalRequestSoftwareInterrupt() {
    xbox_HalRequestSoftwareInterrupt(karg(1) & 0xFFu);
    g_cpu.eax = 0;
}

void bridge_HalClearSoftwareInterrupt() {
    xbox_HalClearSoftwareInterrupt(karg(1) & 0xFFu);
    g_cpu.eax = 0;
}

void bridge_HalDisableSystemInterrupt() {
    xbox_HalDisableSystemInterrupt(karg(1), karg(2) & 0xFFu);
    g_cpu.eax = 0;
}

// ---------------------------------------------------------------- IRQL

void bridge_KfRaiseIrql() { g_cpu.eax = xbox_KfRaiseIrql(static_cast<uint8_t>(g_cpu.ecx)); }

void bridge_KfLowerIrql() {
    xbox_KfLowerIrql(static_cast<uint8_t>(g_cpu.ecx));
    g_cpu.eax = 0;
}

void bridge_KeRaiseIrqlToDpcLevel() { g_cpu.eax = xbox_KeRaiseIrqlToDpcLevel(); }

// ---------------------------------------------------------------- time

void bridge_KeQueryInterruptTime() { g_cpu.set_edx_eax(xbox_KeQueryInterruptTime()); }

void bridge_NtSetSystemTime() {
    g_cpu.eax = xbox_NtSetSystemTime(host_ptr<const uint64_t>(karg(1)), host_ptr<uint64_t>(karg(2)));
}

// ---------------------------------------------------------------- threads

void bridge_PsCreateSystemThread() {
    const uint32_t handle_address = karg(1);
    const uint32_t context1 = karg(5), context2 = karg(6), routine_va = karg(7);
    const int before = xbox_thread_call_count();
    xbox_thread_call_count_add();
    const uint32_t mode = xbox_ThreadMode();
    if (handle_address) st32(handle_address, 0xBEEF0002u);
    g_cpu.eax = 0;
    if (routine_va == 0) return;
    GuestFn routine = irq_lookup_guest(routine_va);
    if (!routine) {
        std::fprintf(stderr, "  [KERNEL] PsCreateSystemThread: start routine 0x%08X not found in dispatch!\n",
                     routine_va);
        std::fflush(stderr);
        return;
    }
    const uint32_t esp = g_cpu.esp;
    if (before == 0 && mode == 0) {
        // The first thread of the process: the game's main thread, run here.
        xbox_DpcMarkGuestThread();
        xbox_GuestThreadPin("guest-main");
        mirel::push(context2);
        mirel::push(context1);
        mirel::push(0);
        const int entered = xbox_GuestCpuEnterCallback();
        routine();
        xbox_GuestCpuLeaveCallback(entered);
    } else {
        const uint32_t top = workers_inline() ? 0 : xbox_AllocThreadStack();
        if (top != 0) {
            bridge_spawn_guest_thread(routine, context1, context2, top, handle_address, 0);
        } else {
            bridge_run_thread_inline(routine, context1, context2);
        }
    }
    // The bridge runs inside a kernel call: the guest stack is left where
    // the call left it whether or not the routine removed its arguments.
    g_cpu.esp = esp;
    g_cpu.eax = 0;
}

void bridge_PsQueryStatistics() {
    if (const uint32_t record = karg(1)) gmemset(record, 0, 128);
    g_cpu.eax = 0;
}

void bridge_KeQueryBasePriorityThread() {
    HANDLE h = bridge_thread_host(karg(1));
    g_cpu.eax = h ? static_cast<uint32_t>(xbox_KeQueryBasePriorityThread(h)) : 0;
}

void bridge_KeSetBasePriorityThread() {
    HANDLE h = bridge_thread_host(karg(1));
    g_cpu.eax = h ? static_cast<uint32_t>(xbox_KeSetBasePriorityThread(h, static_cast<int32_t>(karg(2)))) : 0;
}

void bridge_KeAlertThread() { g_cpu.eax = xbox_KeAlertThread(bridge_translate_handle(karg(1))); }

void bridge_NtYieldExecution() { g_cpu.eax = xbox_NtYieldExecution(); }

void bridge_NtSuspendThread() {
    g_cpu.eax = xbox_NtSuspendThread(bridge_translate_handle(karg(1)), host_ptr<uint32_t>(karg(2)));
}

void bridge_NtResumeThread() {
    g_cpu.eax = xbox_NtResumeThread(bridge_translate_handle(karg(1)), host_ptr<uint32_t>(karg(2)));
}

void bridge_IrqStub() { g_cpu.eax = 0; }
