// The game's kernel timers and the kernel timer thread.
//
// The console fires timers from its clock interrupt; here one host thread,
// started by the first armed timer, keeps a table of the armed KTIMERs,
// fires them, drains the DPC queue and produces the vertical blank. Paced
// operation (vertical-blank mode 2 or the dispatch gate on) uses the host
// timer sleep and a millisecond clock from the performance counter; otherwise
// the thread wakes every 10 ms on the tick count.
#include <atomic>
#include <cstdio>
#include <mutex>

#include "kernel/core/kernel.h"
#include "kernel/irq/irq.h"
#include "kernel/irq/ktimer.h"
#include "kernel/irq/ktimer_internal.h"
#include "kernel/irq/vblank.h"
#include "kernel/threads/sync.h"
#include "kernel/threads/threads.h"
#include "runtime/alloc.h"
#include "runtime/cpu.h"
#include "runtime/memory.h"

namespace {

struct TimerEntry {
    uint32_t timer;  // 0 = free
    uint32_t dpc;
    int64_t due_ms;
    int64_t period_ms;
};

std::mutex s_timer_lock;
TimerEntry s_timers[kKernelTimerEntries];
std::atomic<bool> s_started{false};
std::mutex s_start_lock;
std::atomic<bool> s_stop{false};
HANDLE s_thread = nullptr;
std::atomic<int> s_paced{-1};

int64_t perf_frequency() {
    static const int64_t f = [] {
        LARGE_INTEGER q{};
        QueryPerformanceFrequency(&q);
        return q.QuadPart > 0 ? static_cast<int64_t>(q.QuadPart) : int64_t{1000000000};
    }();
    return f;
}

int64_t perf_ms() {
    LARGE_INTEGER c{};
    QueryPerformanceCounter(&c);
    const int64_t f = perf_frequency();
    const int64_t v = static_cast<int64_t>(c.QuadPart);
    return (v / f) * 1000 + (v % f) * 1000 / f;
}

void reset_shadow_event(uint32_t timer) {
    if (HANDLE h = ke_shadow_lookup(timer)) ResetEvent(h);
}

void run_or_queue_dpc(uint32_t dpc) {
    if (dpc == 0) return;
    if (xbox_DispatchGateTryEnter()) {
        kernel_run_dpc(dpc, 0, 0);
        xbox_DispatchGateLeave();
    } else {
        xbox_DpcQueue(dpc, 0, 0);
    }
}

DWORD kernel_timer_thread(void*) {
    const int slot = xbox_worker_stack_alloc();
    const uint32_t top = slot >= 0 ? xbox_worker_stack_top(slot) : 0;
    if (top == 0) {
        if (slot >= 0) xbox_worker_stack_free(slot);
        std::fputs("  [KERNEL] timer thread has no worker stack; timer DPCs will not run\n", stderr);
        std::fflush(stderr);
        return 0;
    }
    g_cpu.esp = top;
    const uint32_t tib = xbox_AllocThreadTib();
    if (tib == 0) {
        std::fputs("  [KERNEL] timer thread has no TIB; timer DPCs will not run\n", stderr);
        std::fflush(stderr);
        xbox_worker_stack_free(slot);
        return 0;
    }
    g_cpu.fs_base = tib;

    const int mode = kernel_vblank_mode();
    if (!kernel_timer_paced()) {
        while (!s_stop.load()) {
            Sleep(10);
            if (mode == 1) vblank_tick_pass(GetTickCount64());
            kernel_drain_dpcs(nullptr);
            int64_t next = -1;
            kernel_fire_timers(kernel_timer_clock_ms(), &next);
        }
    } else {
        xbox_HostTimerThreadInit();
        uint64_t sleep_ns = 10000000ull;
        while (!s_stop.load()) {
            xbox_HostTimerSleepNs(sleep_ns);
            if (s_stop.load()) break;
            const uint64_t now = xbox_HostNowNs();
            uint64_t vblank_due = 0;
            if (mode == 2) vblank_due = vblank_paced_pass(now);
            const int busy = kernel_drain_dpcs(nullptr);
            int64_t next_ms = -1;
            const int64_t clock = kernel_timer_clock_ms();
            kernel_fire_timers(clock, &next_ms);

            // The next sleep ends at the earliest of 10 ms, the next vertical
            // blank and the next timer; at most 1 ms while DPCs wait.
            const uint64_t t = xbox_HostNowNs();
            uint64_t end = t + 10000000ull;
            if (mode == 2) {
                const uint64_t vb = vblank_due <= t ? t + 1000000ull : vblank_due;
                if (vb < end) end = vb;
            }
            if (next_ms >= 0) {
                const uint64_t due = next_ms <= clock ? t : t + static_cast<uint64_t>(next_ms - clock) * 1000000ull;
                if (due < end) end = due;
            }
            if ((xbox_DpcPending() || busy) && t + 1000000ull < end) end = t + 1000000ull;
            sleep_ns = end > t ? end - t : 0;
        }
    }
    xbox_worker_stack_free(slot);
    return 0;
}

void start_timer_thread() {
    vblank_install_sources();
    s_started.store(true);
    s_thread = CreateThread(nullptr, 0, kernel_timer_thread, nullptr, 0, nullptr);
    if (!s_thread) {
        std::fprintf(stderr, "  [KERNEL] timer thread could not start (error %u)\n", GetLastError());
        std::fflush(stderr);
    }
}

}  // namespace

bool ktimer_stopping() { return s_stop.load(); }

int kernel_timer_paced() {
    int p = s_paced.load();
    if (p < 0) {
        p = (kernel_vblank_mode() == 2 || xbox_DispatchGateOn()) ? 1 : 0;
        s_paced.store(p);
    }
    return p;
}

int kernel_timer_started() { return s_started.load() ? 1 : 0; }

int64_t kernel_timer_clock_ms() {
    return kernel_timer_paced() ? perf_ms() : static_cast<int64_t>(GetTickCount64());
}

uint32_t kernel_set_timer(uint32_t timer, int64_t due, int64_t period_ms, uint32_t dpc) {
    if (!s_started.load()) {
        std::lock_guard<std::mutex> g(s_start_lock);
        if (!s_started.load()) start_timer_thread();
    }
    bool existed = false;
    {
        const int64_t now = kernel_timer_clock_ms();
        const int64_t due_ms = due < 0 ? now + (-due / 10000) : now;
        std::lock_guard<std::mutex> g(s_timer_lock);
        TimerEntry* entry = nullptr;
        for (TimerEntry& e : s_timers) {
            if (e.timer == timer) {
                entry = &e;
                existed = true;
                break;
            }
        }
        if (!entry) {
            for (TimerEntry& e : s_timers) {
                if (e.timer == 0) {
                    entry = &e;
                    break;
                }
            }
        }
        if (entry) *entry = TimerEntry{timer, dpc, due_ms, period_ms};
    }
    reset_shadow_event(timer);
    g_cpu.eax = existed ? 1 : 0;
    return g_cpu.eax;
}

uint32_t xbox_kernel_cancel_timer(uint32_t timer) {
    if (!s_started.load() || timer == 0) return 0;
    bool removed = false;
    std::lock_guard<std::mutex> g(s_timer_lock);
    for (TimerEntry& e : s_timers) {
        if (e.timer == timer) {
            e = TimerEntry{0, 0, 0, 0};
            removed = true;
        }
    }
    return removed ? 1 : 0;
}

void kernel_fire_timers(int64_t now, int64_t* next) {
    TimerEntry fired[kKernelTimerEntries];
    uint32_t count = 0;
    int64_t earliest = -1;
    {
        std::lock_guard<std::mutex> g(s_timer_lock);
        for (TimerEntry& e : s_timers) {
            if (e.timer == 0) continue;
            if (e.due_ms > now) {
                if (earliest < 0 || e.due_ms < earliest) earliest = e.due_ms;
                continue;
            }
            fired[count++] = e;
            if (e.period_ms > 0) {
                e.due_ms = now + e.period_ms;
                if (earliest < 0 || e.due_ms < earliest) earliest = e.due_ms;
            } else {
                e = TimerEntry{0, 0, 0, 0};
            }
        }
    }
    for (uint32_t i = 0; i < count; ++i) {
        run_or_queue_dpc(fired[i].dpc);
        if (HANDLE h = ke_shadow_lookup(fired[i].timer)) SetEvent(h);
        st32(fired[i].timer + 4, 1);
    }
    if (next) *next = earliest;
}

// ---------------------------------------------------------------- host-table timers

namespace {

std::mutex s_queue_lock;
HANDLE s_timer_queue = nullptr;

void xbox_timer_callback(void* argument, int) {
    auto* timer = static_cast<HostTimerRecord*>(argument);
    if (timer->event) SetEvent(reinterpret_cast<HANDLE>(timer->event));
    if (auto* dpc = reinterpret_cast<HostDpcRecord*>(timer->dpc)) {
        if (auto routine = reinterpret_cast<HostDpcRoutine>(dpc->routine)) {
            xbox_log(XBOX_LOG_TRACE, "SYNC", "Timer DPC firing: routine=%p", reinterpret_cast<void*>(routine));
            routine(dpc, reinterpret_cast<void*>(dpc->context), reinterpret_cast<void*>(dpc->argument1),
                    reinterpret_cast<void*>(dpc->argument2));
        }
    }
    if (static_cast<int32_t>(timer->period) <= 0) timer->inserted = 0;
}

}  // namespace

void xbox_KeInitializeTimerEx(HostTimerRecord* timer, uint32_t type) {
    if (!timer) return;
    *timer = HostTimerRecord{};
    HANDLE event = CreateEventW(nullptr, type == 0 ? 1 : 0, 0, nullptr);
    timer->event = reinterpret_cast<uint64_t>(event);
    xbox_log(XBOX_LOG_DEBUG, "SYNC", "KeInitializeTimerEx: timer=%p, type=%d, event=%p", static_cast<void*>(timer),
             static_cast<int>(type), static_cast<void*>(event));
}

uint32_t xbox_KeSetTimerEx(HostTimerRecord* timer, int64_t due, int32_t period, void* dpc) {
    if (!timer) return 0;
    HANDLE queue = nullptr;
    {
        std::lock_guard<std::mutex> g(s_queue_lock);
        if (!s_timer_queue) {
            s_timer_queue = CreateTimerQueue();
            if (!s_timer_queue) {
                xbox_log(XBOX_LOG_ERROR, "SYNC", "Failed to create timer queue (error %u)", GetLastError());
                return 0;
            }
        }
        queue = s_timer_queue;
    }
    const uint32_t previous = timer->inserted;
    if (timer->inserted && timer->queue_timer) {
        DeleteTimerQueueTimer(queue, reinterpret_cast<HANDLE>(timer->queue_timer), nullptr);
        timer->queue_timer = 0;
    }
    if (timer->event) ResetEvent(reinterpret_cast<HANDLE>(timer->event));
    uint32_t due_ms = 0;
    if (due < 0) {
        const int64_t ms = -due / 10000;
        due_ms = ms < 1 ? 1 : static_cast<uint32_t>(ms > 0xFFFFFFFEll ? 0xFFFFFFFEll : ms);
    } else {
        uint64_t now = 0;
        xbox_KeQuerySystemTime(&now);
        const int64_t ms = due > static_cast<int64_t>(now) ? (due - static_cast<int64_t>(now)) / 10000 : 0;
        due_ms = static_cast<uint32_t>(ms > 0xFFFFFFFEll ? 0xFFFFFFFEll : ms);
    }
    timer->dpc = reinterpret_cast<uint64_t>(dpc);
    timer->period = static_cast<uint32_t>(period);
    HANDLE qt = nullptr;
    if (!CreateTimerQueueTimer(&qt, queue, xbox_timer_callback, timer, due_ms, period > 0 ? period : 0,
                               period > 0 ? DWORD{0} : DWORD{WT_EXECUTEONLYONCE})) {
        xbox_log(XBOX_LOG_ERROR, "SYNC", "KeSetTimerEx: CreateTimerQueueTimer failed (error %u)", GetLastError());
        timer->inserted = 0;
        return previous;
    }
    timer->queue_timer = reinterpret_cast<uint64_t>(qt);
    timer->inserted = 1;
    xbox_log(XBOX_LOG_DEBUG, "SYNC", "KeSetTimerEx: timer=%p, due=%ums, period=%ums, dpc=%p",
             static_cast<void*>(timer), due_ms, static_cast<uint32_t>(period > 0 ? period : 0), dpc);
    return previous;
}

uint32_t xbox_KeSetTimer(HostTimerRecord* timer, int64_t due, void* dpc) { return xbox_KeSetTimerEx(timer, due, 0, dpc); }

uint32_t xbox_KeCancelTimer(HostTimerRecord* timer) {
    if (!timer) return 0;
    const uint32_t was = timer->inserted;
    if (timer->inserted && timer->queue_timer) {
        DeleteTimerQueueTimer(s_timer_queue, reinterpret_cast<HANDLE>(timer->queue_timer), INVALID_HANDLE_VALUE);
    }
    timer->queue_timer = 0;
    timer->inserted = 0;
    xbox_log(XBOX_LOG_DEBUG, "SYNC", "KeCancelTimer: timer=%p, was_inserted=%d", static_cast<void*>(timer),
             static_cast<int>(was));
    return was;
}

// ---------------------------------------------------------------- tests

void xbox_kernel_timers_reset_for_tests() { xbox_kernel_timers_stop(); }

void xbox_kernel_timers_stop() {
    s_stop.store(true);
    xbox_HostTimerWake();
    if (s_thread) {
        WaitForSingleObject(s_thread, 5000);
        CloseHandle(s_thread);
        s_thread = nullptr;
    }
    vblank_reset_for_tests();
    {
        std::lock_guard<std::mutex> g(s_timer_lock);
        for (TimerEntry& e : s_timers) e = TimerEntry{0, 0, 0, 0};
    }
    s_started.store(false);
    s_paced.store(-1);
    s_stop.store(false);
}
