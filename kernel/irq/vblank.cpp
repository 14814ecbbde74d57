// The vertical blank: ticked or paced on a 60 Hz timeline by the kernel
// timer thread, raised as the NV2A's CRTC interrupt and delivered to the
// game's GPU interrupt service routine, and acknowledged on the game's
// behalf by a second host thread.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "kernel/hal/hal.h"
#include "kernel/irq/guest_cpu.h"
#include "kernel/irq/irq.h"
#include "kernel/irq/irq_internal.h"
#include "kernel/irq/ktimer.h"
#include "kernel/irq/ktimer_internal.h"
#include "kernel/irq/vblank.h"
#include "runtime/cpu.h"
#include "runtime/env.h"
#include "runtime/memory.h"
#include "runtime/report.h"
#include "runtime/toolkit.h"
#include "runtime/win32/win32.h"

namespace {

constexpr uint64_t kSecondNs = 1000000000ull;
constexpr uint64_t kRestartNs = 100000000ull;  // a stall beyond this restarts the timeline

std::atomic<int> s_mode{-1};
std::atomic<void (*)()> s_callback{nullptr};
std::atomic<int (*)()> s_flip_pacing{nullptr};

std::atomic<uint32_t> g_vblank_total{0};

// Tick mode.
uint64_t s_tick_next_ms = 0;
uint64_t s_tick_report_ms = 0;
ReportBudget s_tick_isr_messages{3};

// Paced timeline and gap statistics (timer thread only).
uint64_t s_t0 = 0;
uint64_t s_k = 0;
bool s_timeline_started = false;
double s_gap_last = -1;  // ms of the previous tick, -1 none
double s_gap_min = 1e9;
double s_gap_max = 0;
uint64_t s_paced_ticks = 0;
uint64_t s_paced_report_ms = 0;
std::atomic<bool> s_held_reported{false};

// Acknowledge machinery.
std::mutex s_ack_lock;
uint32_t g_vbl_tick_busy = 0;  // changed with atomic builtins (also passed by address)

void set_busy(uint32_t v) { __atomic_store_n(&g_vbl_tick_busy, v, __ATOMIC_SEQ_CST); }
uint32_t busy() { return __atomic_load_n(&g_vbl_tick_busy, __ATOMIC_SEQ_CST); }
HANDLE s_ack_event = nullptr;
HANDLE s_ack_thread = nullptr;
std::atomic<uint32_t> g_vbl_ack_owned{0};
std::atomic<uint64_t> g_vbl_ack_seen_ms{0};
std::atomic<uint32_t> g_vbl_ack_giveups{0};
std::atomic<uint32_t> g_vbl_ack_late{0};
std::atomic<uint32_t> g_vbl_ack_late_max{0};
std::atomic<uint32_t> g_vbl_declined{0};
ReportBudget s_delivery_messages{3};

volatile uint32_t* reg(uint32_t address) { return reinterpret_cast<volatile uint32_t*>(gptr(address)); }

void reg_or(uint32_t address, uint32_t bits) {
    __atomic_fetch_or(const_cast<uint32_t*>(reg(address)), bits, __ATOMIC_SEQ_CST);
}
void reg_and(uint32_t address, uint32_t bits) {
    __atomic_fetch_and(const_cast<uint32_t*>(reg(address)), bits, __ATOMIC_SEQ_CST);
}

uint64_t now_ms() { return GetTickCount64(); }

double perf_now_ms() {
    LARGE_INTEGER c{}, f{};
    QueryPerformanceCounter(&c);
    QueryPerformanceFrequency(&f);
    return f.QuadPart > 0 ? static_cast<double>(c.QuadPart) * 1000.0 / static_cast<double>(f.QuadPart) : 0.0;
}

const char* isr_result_text(int r) { return r < 0 ? "not callable" : r == 0 ? "declined it" : "claimed it"; }

uint64_t vblank_source() { return xbox_VblankCount(); }

// ---------------------------------------------------------------- acknowledge thread

DWORD kernel_vblank_ack_thread(void*) {
    bool skip_wait = false;
    while (!ktimer_stopping()) {
        if (!skip_wait) {
            if (WaitForSingleObject(s_ack_event, 50) != WAIT_OBJECT_0) continue;
        }
        skip_wait = false;
        if (ktimer_stopping()) break;
        uint32_t late = 0;
        const int r = xbox_VblankAckWait(reg(kNv2aPcrtcIntr0), reg(kNv2aPmcIntr0), &g_vbl_tick_busy, s_ack_event,
                                         &late);
        if (r != 2) g_vbl_ack_seen_ms.store(now_ms());
        if (r == 1) {
            g_vbl_ack_late.fetch_add(1);
            uint32_t cur = g_vbl_ack_late_max.load();
            while (late > cur && !g_vbl_ack_late_max.compare_exchange_weak(cur, late)) {
            }
        }
        if (r == 2 || r == 3) g_vbl_ack_giveups.fetch_add(1);
        // Result 2 consumed the event that announced the next tick: serve
        // that tick without waiting for it again.
        if (r == 2) skip_wait = true;
    }
    return 0;
}

// Starts the acknowledge machinery once; false when it could not start (the
// next delivery tries again).
bool kernel_vblank_ack_init() {
    if (g_vbl_ack_owned.load()) return true;
    std::lock_guard<std::mutex> g(s_ack_lock);
    if (g_vbl_ack_owned.load()) return true;
    s_ack_event = CreateEventW(nullptr, 0, 0, nullptr);
    if (!s_ack_event) return false;
    g_vbl_ack_seen_ms.store(now_ms());
    s_ack_thread = CreateThread(nullptr, 0, kernel_vblank_ack_thread, nullptr, 0, nullptr);
    if (!s_ack_thread) {
        CloseHandle(s_ack_event);
        s_ack_event = nullptr;
        return false;
    }
    g_vbl_ack_owned.store(1);
    return true;
}

void signal_ack() {
    if (s_ack_event) SetEvent(s_ack_event);
}

// Delivers line 0 on this thread following the gate's answer.
void deliver_with_gate() {
    int r = 2;
    if (xbox_IrqSafePointsOn()) r = xbox_IrqPost(kIrqLineVblank);
    if (r == 2) {
        if (xbox_DispatchGateTryEnter()) {
            kernel_vblank_deliver();
            xbox_DispatchGateLeave();
        } else {
            xbox_IrqNoteUngated(kIrqLineVblank);
            kernel_vblank_deliver();
        }
    } else if (r == 1) {
        kernel_vblank_deliver();
        xbox_DispatchGateLeave();
    }
    // 0: the gate holder delivers it at its next safe point.
}

}  // namespace

// ---------------------------------------------------------------- mode and count

int xbox_VblankMode(const char* text, int forced) {
    if (!text || !*text || std::strcmp(text, "0") == 0) return 0;
    if (forced) return 2;
    return std::strcmp(text, "paced") == 0 ? 2 : 1;
}

int kernel_vblank_mode() {
    int m = s_mode.load();
    if (m < 0) {
        int (*flip)() = s_flip_pacing.load();
        const int forced = xbox_DispatchGateOn() || (flip && flip());
        m = xbox_VblankMode(env_text("MIREL_VBLANK"), forced);
        s_mode.store(m);
    }
    return m;
}

uint32_t xbox_VblankCount() { return g_vblank_total.load(); }

void xbox_vblank_set_callback(void (*callback)()) { s_callback.store(callback); }
void xbox_vblank_set_flip_pacing_source(int (*flip_pacing)()) { s_flip_pacing.store(flip_pacing); }

void vblank_install_sources() { xbox_hal_set_vblank_source(vblank_source); }

int xbox_VblankAckHeld() {
    if (!g_vbl_ack_owned.load()) return 0;
    if (busy()) return 1;
    return now_ms() - g_vbl_ack_seen_ms.load() < 1001 ? 1 : 0;
}

VblankCounters xbox_vblank_counters() {
    return VblankCounters{g_vblank_total.load(), g_vbl_declined.load(), g_vbl_ack_giveups.load(),
                          g_vbl_ack_late.load()};
}

// ---------------------------------------------------------------- bit sequences

int xbox_VblankRaiseBits(volatile uint32_t* pcrtc_intr, volatile uint32_t* pmc_intr,
                         const volatile uint32_t* pmc_intr_en, volatile uint32_t* busy) {
    int raised = 0;
    if (__atomic_load_n(const_cast<const uint32_t*>(pmc_intr_en), __ATOMIC_SEQ_CST) != 0) {
        __atomic_store_n(const_cast<uint32_t*>(busy), 1u, __ATOMIC_SEQ_CST);
        __atomic_fetch_or(const_cast<uint32_t*>(pcrtc_intr), 1u, __ATOMIC_SEQ_CST);
        raised = 1;
    }
    __atomic_fetch_or(const_cast<uint32_t*>(pmc_intr), kNv2aPmcCrtcBit, __ATOMIC_SEQ_CST);
    return raised;
}

uint32_t xbox_VblankArmBits(volatile uint32_t* pcrtc_intr, volatile uint32_t* pmc_intr, int clear) {
    if (clear) __atomic_fetch_and(const_cast<uint32_t*>(pcrtc_intr), ~1u, __ATOMIC_SEQ_CST);
    return __atomic_exchange_n(const_cast<uint32_t*>(pmc_intr), 0u, __ATOMIC_SEQ_CST);
}

int xbox_VblankAckWait(volatile uint32_t* pcrtc_intr, volatile uint32_t* pmc_intr, volatile uint32_t* busy,
                       void* event, uint32_t* late_ms) {
    const uint64_t start = now_ms();
    uint64_t elapsed = 0;
    for (;;) {
        elapsed = now_ms() - start;
        const bool idle = __atomic_load_n(const_cast<uint32_t*>(busy), __ATOMIC_SEQ_CST) == 0;
        // The device words are written atomically by other threads: read them
        // the same way.
        if (idle && (__atomic_load_n(const_cast<uint32_t*>(pcrtc_intr), __ATOMIC_SEQ_CST) & 1u)) break;
        if (idle && !(__atomic_load_n(const_cast<uint32_t*>(pmc_intr), __ATOMIC_SEQ_CST) & kNv2aPmcCrtcBit)) return 3;
        if (ktimer_stopping()) return 2;
        if (elapsed < 3) {
            SwitchToThread();
        } else if (WaitForSingleObject(static_cast<HANDLE>(event), elapsed >= 1000 ? 16 : 1) == WAIT_OBJECT_0) {
            return 2;
        }
    }
    __atomic_fetch_and(const_cast<uint32_t*>(pcrtc_intr), ~1u, __ATOMIC_SEQ_CST);
    __atomic_fetch_and(const_cast<uint32_t*>(pmc_intr), ~kNv2aPmcCrtcBit, __ATOMIC_SEQ_CST);
    if (elapsed < 3) return 0;
    if (late_ms) *late_ms = static_cast<uint32_t>(elapsed);
    return 1;
}

// ---------------------------------------------------------------- ISR and delivery

int kernel_call_isr() {
    const uint32_t interrupt = xbox_GetConnectedInterrupt(kVblankVector);
    if (interrupt == 0) return -1;
    const uint32_t routine_va = ld32(interrupt + 0);
    const uint32_t context = ld32(interrupt + 4);
    GuestFn routine = irq_lookup_guest(routine_va);
    if (!routine) return -1;
    const uint32_t esp = g_cpu.esp;
    mirel::push(context);
    mirel::push(interrupt);
    mirel::push(0);
    const uint8_t old = xbox_IrqlEnterInterrupt(kIrqlDevice);
    routine();
    xbox_IrqlLeaveInterrupt(old);
    g_cpu.esp = esp;  // the routine removed its arguments; this only guards against one that did not
    return static_cast<int>(g_cpu.eax & 1u);
}

void kernel_vblank_deliver() {
    const int r = kernel_call_isr();
    if (r < 0) {
        set_busy(0);
    } else if (kernel_vblank_ack_init()) {
        reg_and(kNv2aPcrtcIntr0, ~1u);
        set_busy(0);
        signal_ack();
    } else {
        set_busy(0);
    }
    if (r == 0) g_vbl_declined.fetch_add(1);
    if (s_delivery_messages.take()) {
        std::fprintf(stderr, "  [NV2A] vblank -> ISR %s\n", isr_result_text(r));
        std::fflush(stderr);
    }
}

void kernel_vblank_on_holder() { kernel_vblank_deliver(); }

// ---------------------------------------------------------------- tick mode

void vblank_tick_pass(uint64_t now) {
    if (s_tick_next_ms != 0 && now < s_tick_next_ms) return;
    s_tick_next_ms = now + 16;
    if (s_tick_report_ms == 0) s_tick_report_ms = now;
    const uint32_t n = g_vblank_total.fetch_add(1) + 1;
    if (n % 600 == 0) {
        std::fprintf(stderr, "  [NV2A] vblank %ld (tick): last 600 in %lld ms\n", static_cast<long>(n),
                     static_cast<long long>(now - s_tick_report_ms));
        std::fflush(stderr);
        s_tick_report_ms = now;
    }
    if (xbox_GetConnectedInterrupt(kVblankVector) == 0) return;
    __atomic_fetch_or(const_cast<uint32_t*>(reg(kNv2aPcrtcIntr0)), 1u, __ATOMIC_SEQ_CST);
    __atomic_fetch_or(const_cast<uint32_t*>(reg(kNv2aPmcIntr0)), kNv2aPmcCrtcBit, __ATOMIC_SEQ_CST);
    const int r = kernel_call_isr();
    if (s_tick_isr_messages.take()) {
        std::fprintf(stderr, "  [NV2A] vblank -> ISR %s\n", isr_result_text(r));
        std::fflush(stderr);
    }
}

// ---------------------------------------------------------------- paced mode

uint64_t vblank_paced_pass(uint64_t now) {
    if (!s_timeline_started) {
        s_timeline_started = true;
        s_t0 = now;
        s_k = 0;
        s_paced_report_ms = now_ms();
    }
    const uint64_t due = s_t0 + s_k * kSecondNs / 60;
    if (now < due) return due;
    if (now - due > kRestartNs) {
        s_t0 = now;
        s_k = 0;
    }
    ++s_k;
    const uint32_t total = g_vblank_total.fetch_add(1) + 1;
    if (auto cb = s_callback.load()) cb();

    const double perf = perf_now_ms();
    if (s_gap_last >= 0) {
        const double gap = perf - s_gap_last;
        if (gap < s_gap_min) s_gap_min = gap;
        if (gap > s_gap_max) s_gap_max = gap;
    }
    s_gap_last = perf;
    if (++s_paced_ticks % 600 == 0) {
        const uint64_t ms = now_ms();
        std::fprintf(stderr,
                     "  [NV2A] vblank %llu: last 600 in %lld ms, gap %.1f-%.1f ms, ack give-ups %ld, late acks %ld "
                     "(max %ld ms), declined %ld\n",
                     static_cast<unsigned long long>(total), static_cast<long long>(ms - s_paced_report_ms),
                     s_gap_min, s_gap_max, static_cast<long>(g_vbl_ack_giveups.exchange(0)),
                     static_cast<long>(g_vbl_ack_late.exchange(0)), static_cast<long>(g_vbl_ack_late_max.exchange(0)),
                     static_cast<long>(g_vbl_declined.exchange(0)));
        std::fflush(stderr);
        xbox_IrqReport();
        xbox_GuestCpuReport();
        s_paced_report_ms = ms;
        s_gap_min = 1e9;
        s_gap_max = 0;
    }
    const uint64_t next_due = s_t0 + s_k * kSecondNs / 60;

    if (xbox_GetConnectedInterrupt(kVblankVector) != 0) {
        xbox_IrqSetHandler(kIrqLineVblank, kernel_vblank_on_holder);
        if (!(*reg(kNv2aPcrtcIntrEn0) & 1u)) {
            if (!s_held_reported.exchange(true)) {
                std::fputs("  [NV2A] vblank held: PCRTC_INTR_EN_0 off\n", stderr);
                std::fflush(stderr);
            }
        } else if (*reg(kNv2aPmcIntrEn0) == 0) {
            reg_or(kNv2aPmcIntr0, kNv2aPmcCrtcBit);
            kernel_vblank_ack_init();
            set_busy(0);
            signal_ack();
            g_vbl_declined.fetch_add(1);
        } else {
            set_busy(1);
            reg_or(kNv2aPcrtcIntr0, 1u);
            reg_or(kNv2aPmcIntr0, kNv2aPmcCrtcBit);
            deliver_with_gate();
        }
    }
    return next_due;
}

// ---------------------------------------------------------------- tests

void vblank_reset_for_tests() {
    if (s_ack_thread) {
        if (s_ack_event) SetEvent(s_ack_event);
        WaitForSingleObject(s_ack_thread, 5000);
        CloseHandle(s_ack_thread);
        s_ack_thread = nullptr;
    }
    if (s_ack_event) CloseHandle(s_ack_event);
    s_ack_event = nullptr;
    g_vbl_ack_owned.store(0);
    set_busy(0);
    g_vbl_ack_seen_ms.store(0);
    g_vbl_ack_giveups.store(0);
    g_vbl_ack_late.store(0);
    g_vbl_ack_late_max.store(0);
    g_vbl_declined.store(0);
    s_delivery_messages.reset();
    g_vblank_total.store(0);
    s_mode.store(-1);
    s_tick_next_ms = 0;
    s_tick_report_ms = 0;
    s_tick_isr_messages.reset();
    s_timeline_started = false;
    s_t0 = s_k = 0;
    s_gap_last = -1;
    s_gap_min = 1e9;
    s_gap_max = 0;
    s_paced_ticks = 0;
    s_held_reported.store(false);
}
