// IRQL tracking, interrupt entry and the connected-interrupt table.
//
// The level is bookkeeping per host thread; what matters process-wide is who
// holds a raised level (DISPATCH or above). Those threads are counted and
// recorded (at most eight records) so that device threads can hold their
// interrupts back and reports can say who raised. With the dispatch gate on,
// the crossing of the DISPATCH boundary takes and releases the gate.
#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "kernel/core/kernel.h"
#include "kernel/irq/irq.h"
#include "kernel/irq/irq_internal.h"
#include "runtime/cpu.h"
#include "runtime/dispatch.h"
#include "runtime/env.h"
#include "runtime/memory.h"
#include "runtime/report.h"
#include "runtime/win32/win32.h"

namespace {

constexpr int kHolders = 8;
constexpr int kTraceLines = 20;
constexpr int kBugLines = 20;

thread_local uint8_t g_current_irql = 0;
thread_local int t_irql_counted = 0;
thread_local int t_dispatch_gate_held = 0;
thread_local int t_release_due = 0;

std::atomic<uint32_t> g_irql_raised_count{0};
std::atomic<uint32_t> s_transitions{0};

struct HolderSlot {
    std::atomic<uint32_t> tid{0};
    std::atomic<uint64_t> host_caller{0};
    std::atomic<uint32_t> guest_ret{0};
    std::atomic<uint32_t> guest_esp{0};
};
HolderSlot s_holders[kHolders];

std::atomic<int> s_trace_state{-1};  // -1 unread, 0 off, 1 on
std::atomic<int> s_trace_lines{0};
ReportBudget s_bug_lines{kBugLines};

std::atomic<uint32_t> g_connected_isr[32];

bool trace_on() {
    int s = s_trace_state.load(std::memory_order_relaxed);
    if (s < 0) {
        s = env_set("MIREL_IRQL_TRACE") ? 1 : 0;
        s_trace_state.store(s, std::memory_order_relaxed);
    }
    return s == 1;
}

bool raised(uint8_t level) { return level >= kIrqlDispatch; }

void take_holder(uint64_t caller) {
    const uint32_t me = irq_tid();
    for (HolderSlot& h : s_holders) {
        uint32_t expected = 0;
        if (h.tid.compare_exchange_strong(expected, me)) {
            h.host_caller.store(caller);
            const uint32_t esp = g_cpu.esp;
            h.guest_esp.store(esp);
            h.guest_ret.store(esp && g_xbox_mem_offset ? ld32(esp) : 0);
            return;
        }
    }
}

// Frees this thread's first record; returns a copy of it ({0} when none).
IrqlHolder free_holder() {
    const uint32_t me = irq_tid();
    for (HolderSlot& h : s_holders) {
        if (h.tid.load() == me) {
            IrqlHolder copy{me, h.host_caller.load(), h.guest_ret.load(), h.guest_esp.load()};
            h.tid.store(0);
            return copy;
        }
    }
    return IrqlHolder{0, 0, 0, 0};
}

void trace(uint8_t old_level, uint8_t new_level) {
    if (!trace_on()) return;
    if (s_trace_lines.fetch_add(1) >= kTraceLines) return;
    std::fprintf(stderr, "  [IRQL] tid %lu %s %d->%d depth=%ld\n", static_cast<unsigned long>(irq_tid()),
                 new_level > old_level ? "raise" : "lower", old_level, new_level,
                 static_cast<long>(g_irql_raised_count.load()));
    std::fflush(stderr);
}

// The accounting step shared by every level change.
void irql_track_gated(uint8_t old_level, uint8_t new_level, uint64_t caller, int gate_flag) {
    const bool gate = xbox_DispatchGateOn() != 0;
    const bool up = raised(new_level);
    if (gate ? (t_irql_counted != 0) == up : raised(old_level) == up) return;

    if (!up && t_dispatch_gate_held) {
        xbox_IrqSafePoint();
        t_irql_counted = 0;
        g_irql_raised_count.fetch_sub(1);
        s_transitions.fetch_add(1);
        const IrqlHolder freed = free_holder();
        t_dispatch_gate_held = 0;
        irq_call_release_hook(&freed);
        if (gate_leave_raw() == 0) t_release_due = 1;
        trace(old_level, new_level);
        return;
    }

    t_irql_counted = up ? 1 : 0;
    if (up && gate_flag && gate) {
        gate_enter_raw();
        t_dispatch_gate_held = 1;
    }
    if (up) {
        g_irql_raised_count.fetch_add(1);
        s_transitions.fetch_add(1);
        take_holder(caller);
    } else {
        g_irql_raised_count.fetch_sub(1);
        s_transitions.fetch_add(1);
        free_holder();
    }
    trace(old_level, new_level);
}

void set_level(uint8_t level) {
    g_current_irql = level;
    const uint32_t fs = g_cpu.fs_base;
    if (fs != 0 && g_xbox_mem_offset != 0) st8(fs + 0x24, level);
    if (t_release_due) {
        t_release_due = 0;
        irq_release_point();
    }
}

uint8_t raise_to(uint8_t new_irql, uint64_t caller) {
    const uint8_t old = g_current_irql;
    irql_track_gated(old, new_irql, caller, 1);
    set_level(new_irql);
    if (old < kIrqlDispatch && new_irql >= kIrqlDispatch) dpc_run_here();
    return old;
}

uint64_t caller_of(void* address) { return reinterpret_cast<uint64_t>(address); }

}  // namespace

uint8_t xbox_KfRaiseIrql(uint8_t new_irql) {
    if (new_irql < g_current_irql) {
        xbox_log(XBOX_LOG_WARN, "HAL", "KfRaiseIrql: attempt to lower IRQL from %d to %d (use KfLowerIrql)",
                 g_current_irql, new_irql);
    }
    return raise_to(new_irql, caller_of(__builtin_return_address(0)));
}

uint8_t xbox_KeRaiseIrqlToDpcLevel() {
    return raise_to(kIrqlDispatch, caller_of(__builtin_return_address(0)));
}

void xbox_KfLowerIrql(uint8_t new_irql) {
    const uint8_t old = g_current_irql;
    const bool gate = xbox_DispatchGateOn() != 0;
    if (new_irql > old) {
        if (s_bug_lines.take()) {
            std::fprintf(stderr, "  [IRQLBUG] tid %lu KfLowerIrql(%d) while at %d -- %s\n",
                         static_cast<unsigned long>(irq_tid()), new_irql, old,
                         gate ? "level set, not counted as a raise" : "counted as a raise, depth is now stuck");
            std::fflush(stderr);
        }
        xbox_log(XBOX_LOG_WARN, "HAL", "KfLowerIrql: attempt to raise IRQL from %d to %d (use KfRaiseIrql)", old,
                 new_irql);
        if (gate) {
            set_level(new_irql);
            return;
        }
    }
    irql_track_gated(old, new_irql, caller_of(__builtin_return_address(0)), 1);
    set_level(new_irql);
    if (old >= 3 && new_irql == kIrqlDispatch) xbox_IrqSafePoint();
}

uint8_t xbox_IrqlEnterInterrupt(uint8_t irql) {
    const uint8_t old = g_current_irql;
    if (irql == old) return old;
    irql_track_gated(old, irql, caller_of(__builtin_return_address(0)), irql < 3 ? 1 : 0);
    set_level(irql);
    return old;
}

void xbox_IrqlLeaveInterrupt(uint8_t old_irql) {
    const uint8_t current = g_current_irql;
    if (current == old_irql) return;
    irql_track_gated(current, old_irql, caller_of(__builtin_return_address(0)), 1);
    set_level(old_irql);
}

uint8_t xbox_IrqlCurrent() { return g_current_irql; }

int xbox_IrqlThisThreadBlocksDpcs() {
    return (g_current_irql >= kIrqlDispatch || t_irql_counted || t_dispatch_gate_held) ? 1 : 0;
}

uint32_t xbox_IrqlRaisedCount() { return g_irql_raised_count.load(); }
int xbox_IrqlBlocksInterrupts() { return g_irql_raised_count.load() != 0 ? 1 : 0; }
uint32_t xbox_IrqlTransitions() { return s_transitions.load(); }

IrqlHolder xbox_IrqlHolder(int index) {
    if (index < 0 || index >= kHolders) return IrqlHolder{0, 0, 0, 0};
    const HolderSlot& h = s_holders[index];
    return IrqlHolder{h.tid.load(), h.host_caller.load(), h.guest_ret.load(), h.guest_esp.load()};
}

void xbox_IrqlDumpHolders() {
    std::fprintf(stderr, "  [IRQLHOLD] depth=%d transitions=%d, raised threads:\n",
                 static_cast<int>(g_irql_raised_count.load()), static_cast<int>(s_transitions.load()));
    for (const HolderSlot& h : s_holders) {
        const uint32_t tid = h.tid.load();
        if (tid == 0) continue;
        std::fprintf(stderr, "  [IRQLHOLD]   tid %lu raised from host %p, guest ret %08X (esp %08X)\n",
                     static_cast<unsigned long>(tid), reinterpret_cast<void*>(h.host_caller.load()),
                     h.guest_ret.load(), h.guest_esp.load());
    }
    std::fflush(stderr);
}

uint32_t xbox_GetConnectedInterrupt(uint32_t vector) {
    return vector < 32 ? g_connected_isr[vector].load(std::memory_order_acquire) : 0;
}

void xbox_SetConnectedInterrupt(uint32_t vector, uint32_t kinterrupt) {
    if (vector < 32) g_connected_isr[vector].store(kinterrupt, std::memory_order_release);
}

uint32_t irq_tid() { return static_cast<uint32_t>(GetCurrentThreadId()); }

GuestFn irq_lookup_guest(uint32_t address) {
    if (address == 0) return nullptr;
    mirel_fn fn = mirel_lookup(address);
    if (!fn) fn = mirel_lookup_manual(address);
    return fn;
}

// Resets this file's process-wide state (part of xbox_irq_reset_for_tests).
void irql_reset_for_tests() {
    g_current_irql = 0;
    t_irql_counted = 0;
    t_dispatch_gate_held = 0;
    t_release_due = 0;
    g_irql_raised_count.store(0);
    s_transitions.store(0);
    for (HolderSlot& h : s_holders) h.tid.store(0);
    s_trace_state.store(-1);
    s_trace_lines.store(0);
    s_bug_lines.reset();
    for (auto& c : g_connected_isr) c.store(0);
}
