// The kernel's step of indirect-call resolution and the thunk dispatcher.
//
// Every bound function import holds the synthetic address 0xFE000000 + 4 x
// slot. The lookup recognises the 378 slot addresses, notes the slot on the
// calling thread and answers the dispatcher, which the caller then runs like
// a translated function: the guest return address is already pushed.
#include <time.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "kernel/core/kernel.h"
#include "kernel/core/kernel_internal.h"
#include "kernel/irq/guest_cpu.h"
#include "kernel/irq/irq.h"
#include "runtime/cpu.h"
#include "runtime/dispatch.h"
#include "runtime/env.h"
#include "runtime/memory.h"

uint32_t g_slot_ordinals[kKernelSlotCount] = {};
KernelBridge g_slot_bridges[kKernelSlotCount] = {};
uint32_t g_slot_arg_bytes[kKernelSlotCount] = {};
uint8_t g_slot_arg_unknown[kKernelSlotCount] = {};

thread_local uint32_t g_xbox_kernel_caller = 0;

namespace {

// Call statistics, for diagnostics only.
std::atomic<uint64_t> s_call_count{0};
std::atomic<uint64_t> s_ordinal_calls[kKernelSlotCount];
std::mutex s_summary_lock;
bool s_summary_started = false;
uint32_t s_summary_tick = 0;
std::atomic<bool> s_warned[kKernelSlotCount];

// Kernel watch: a guest word reported when a kernel call changes it.
std::once_flag s_watch_once;
uint32_t s_watch_va = 0;
bool s_watch_all = false;
std::atomic<uint32_t> s_watch_last{0xDEADBEEFu};

void read_watch_env() {
    if (const char* v = env_text("MIREL_KERNEL_WATCH")) {
        s_watch_va = static_cast<uint32_t>(std::strtoul(v, nullptr, 0));
    }
    s_watch_all = env_set("MIREL_KERNEL_WATCH_ALL");
}

uint32_t guest_word_at_esp() { return g_cpu.esp ? ld32(g_cpu.esp) : 0; }

// Every two seconds once 200 calls have been made: the six busiest ordinals.
void maybe_summary(uint64_t total, uint32_t ordinal, uint32_t slot) {
    const uint32_t now = xbox_kernel_tick_ms();
    std::lock_guard<std::mutex> g(s_summary_lock);
    if (!s_summary_started) {
        s_summary_started = true;
        s_summary_tick = now;
        return;
    }
    if (now - s_summary_tick <= 1999 || total <= 200) return;
    std::fprintf(stderr, "  [KERNEL] summary: %lld total calls, latest ordinal %u (slot %d) esp=0x%08X\n",
                 static_cast<long long>(total), ordinal, static_cast<int>(slot), g_cpu.esp);
    bool shown[kKernelSlotCount] = {};
    for (int line = 0; line < 6; ++line) {
        uint32_t best = kKernelSlotCount;
        uint64_t best_count = 0;
        for (uint32_t o = 0; o < kKernelSlotCount; ++o) {
            const uint64_t c = s_ordinal_calls[o].load(std::memory_order_relaxed);
            if (!shown[o] && c > best_count) {
                best = o;
                best_count = c;
            }
        }
        if (best == kKernelSlotCount) break;
        shown[best] = true;
        std::fprintf(stderr, "  [KERNEL]   ordinal %3d x%llu\n", static_cast<int>(best),
                     static_cast<unsigned long long>(best_count));
    }
    std::fflush(stderr);
    s_summary_tick = now;
}

}  // namespace

void kernel_slots_reset() {
    for (uint32_t j = 0; j < kKernelSlotCount; ++j) {
        g_slot_ordinals[j] = 0;
        g_slot_bridges[j] = nullptr;
        g_slot_arg_bytes[j] = 0;
        g_slot_arg_unknown[j] = 0;
    }
}

KernelThunkSlot xbox_kernel_slot(uint32_t slot) {
    if (slot >= kKernelSlotCount) return {0, nullptr, 0, 0};
    return {g_slot_ordinals[slot], g_slot_bridges[slot], g_slot_arg_bytes[slot], g_slot_arg_unknown[slot]};
}

uint64_t xbox_kernel_call_count() { return s_call_count.load(std::memory_order_relaxed); }

uint64_t xbox_kernel_ordinal_calls(uint32_t ordinal) {
    return ordinal < kKernelSlotCount ? s_ordinal_calls[ordinal].load(std::memory_order_relaxed) : 0;
}

int64_t kernel_log_budget() {
    static const int64_t budget = [] {
        const char* v = env_text("MIREL_KERNEL_LOG_BUDGET");
        if (!v) return int64_t{200};
        const long long n = std::strtoll(v, nullptr, 0);
        return n <= 0 ? int64_t{0} : static_cast<int64_t>(n);
    }();
    return budget;
}

mirel_fn mirel_lookup_kernel(uint32_t addr) {
    const uint32_t offset = addr - kKernelSyntheticBase;
    if (offset > 4 * kKernelSlotCount - 1) return nullptr;
    g_cpu.dispatch_slot = offset / 4;
    return &kernel_thunk_dispatch;
}

void kernel_thunk_dispatch() {
    const uint32_t slot = g_cpu.dispatch_slot;
    // The guest CPU lock is released for the length of the call (so a
    // blocking export lets another guest thread run) and taken again at the
    // end; a gate holder runs its pending interrupts here.
    const int cpu_held = xbox_GuestCpuRelease(0, slot < kKernelSlotCount ? g_slot_ordinals[slot] : 0);
    xbox_IrqSafePoint();

    if (slot >= kKernelSlotCount) {
        std::fprintf(stderr, "  [KERNEL] bad slot %d\n", static_cast<int>(slot));
        g_cpu.eax = 0;
        g_cpu.esp += 4;
        if (cpu_held) xbox_GuestCpuAcquire();
        return;
    }

    const uint32_t ordinal = g_slot_ordinals[slot];
    const KernelBridge bridge = g_slot_bridges[slot];
    const uint64_t before = s_call_count.fetch_add(1, std::memory_order_relaxed);
    const uint64_t total = before + 1;
    if (ordinal < kKernelSlotCount) s_ordinal_calls[ordinal].fetch_add(1, std::memory_order_relaxed);

    const int64_t budget = kernel_log_budget();
    if (before < static_cast<uint64_t>(budget)) {
        std::fprintf(stderr, "  [KERNEL] #%lld: ordinal %u (slot %d) esp=0x%08X ret=0x%08X\n",
                     static_cast<long long>(total), ordinal, static_cast<int>(slot), g_cpu.esp,
                     guest_word_at_esp());
        std::fflush(stderr);
    }
    maybe_summary(total, ordinal, slot);

    // Pop the return address: ESP now points at the first stdcall argument.
    g_xbox_kernel_caller = guest_word_at_esp();
    g_cpu.esp += 4;

    std::call_once(s_watch_once, read_watch_env);
    const uint32_t watch = s_watch_va;
    uint32_t watched_before = 0;
    if (watch) {
        watched_before = ld32(watch);
        if (s_watch_all && s_watch_last.exchange(watched_before) != watched_before) {
            std::fprintf(stderr, "  [KWATCH] 0x%08X = %08X before ordinal %u (call #%lld)\n", watch,
                         watched_before, ordinal, static_cast<long long>(total));
            std::fflush(stderr);
        }
    }

    if (bridge) {
        bridge();
    } else {
        if (!s_warned[slot].exchange(true)) {
            std::fprintf(stderr, "  [KERNEL] WARNING: no bridge for ordinal %u (slot %d), returning 0\n",
                         ordinal, static_cast<int>(slot));
            if (g_slot_arg_unknown[slot]) {
                std::fprintf(stderr,
                             "  [KERNEL]   ordinal %u has no entry in stdcall_args_for_ordinal(). If it "
                             "takes arguments, this call is corrupting the caller's stack -- add its "
                             "argument size there before anything else.\n",
                             ordinal);
            }
            std::fflush(stderr);
        }
        g_cpu.eax = 0;
    }

    // Remove the arguments, as the guest's `ret n` would have.
    g_cpu.esp += g_slot_arg_bytes[slot];

    if (watch) {
        const uint32_t now = ld32(watch);
        if (now != watched_before) {
            std::fprintf(stderr, "  [KWATCH] ordinal %u changed Xbox VA 0x%08X: %08X -> %08X\n", ordinal,
                         watch, watched_before, now);
            std::fflush(stderr);
        }
    }
    if (s_call_count.load(std::memory_order_relaxed) <= static_cast<uint64_t>(budget)) {
        std::fprintf(stderr, "  [KERNEL] → returned 0x%08X\n", g_cpu.eax);
        std::fflush(stderr);
    }
    if (cpu_held) xbox_GuestCpuAcquire();
}
