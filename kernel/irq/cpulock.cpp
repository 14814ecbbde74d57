// The guest CPU lock (see kernel/guest_cpu.h).
//
// One mutex guards the shared state; waiters queue by ticket and wait on one
// condition variable in 2 ms slices, so a missed wake costs at most a slice.
// A thread that returns from a kernel call may take a free processor that
// was not handed to waiters ahead of queued threads; after a hand-over
// (granted) newcomers queue behind the waiters.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "kernel/irq/guest_cpu.h"
#include "kernel/irq/irq.h"
#include "runtime/env.h"
#include "runtime/win32/win32.h"

std::atomic<uint32_t> g_xbox_guest_cpu_preempt{0};

namespace {

// ---------------------------------------------------------------- configuration

std::mutex s_config_lock;
std::atomic<bool> s_config_read{false};
bool s_on = false;
uint64_t s_quantum_ns = 4000000ull;
uint64_t s_trace_ns = 0;

void read_config_locked() {
    const char* lock = env_text("MIREL_GUEST_LOCK");
    s_on = lock && lock[0] == '1';
    long long quantum = 4;
    if (const char* v = env_text("MIREL_GUEST_QUANTUM"); v && *v) quantum = std::strtoll(v, nullptr, 0);
    if (quantum < 0) quantum = 4;
    s_quantum_ns = static_cast<uint64_t>(quantum) * 1000000ull;
    s_trace_ns = 0;
    if (const char* v = env_text("MIREL_GUEST_CPU_TRACE")) {
        long long ms = *v ? std::strtoll(v, nullptr, 0) : 1;
        if (ms < 0) ms = 0;
        s_trace_ns = static_cast<uint64_t>(ms) * 1000000ull;
    }
    if (s_on) {
        std::fprintf(stderr,
                     "  [KERNEL] guest CPU lock on: one guest thread runs guest code at a time, %lu ms quantum\n",
                     static_cast<unsigned long>(s_quantum_ns / 1000000ull));
        std::fflush(stderr);
    }
}

bool on() {
    if (!s_config_read.load(std::memory_order_acquire)) {
        std::lock_guard<std::mutex> g(s_config_lock);
        if (!s_config_read.load(std::memory_order_relaxed)) {
            read_config_locked();
            s_config_read.store(true, std::memory_order_release);
        }
    }
    return s_on;
}

// ---------------------------------------------------------------- shared state

std::mutex s_lock;
std::condition_variable s_cv;
bool s_held = false;
bool s_granted = false;
std::atomic<uint32_t> s_waiting{0};
uint32_t s_next_ticket = 0;
uint32_t s_head = 0;
std::atomic<uint32_t> s_owner_tid{0};

// Statistics.
std::atomic<uint32_t> s_turns{0}, s_releases{0}, s_switches{0}, s_waits{0}, s_preempts{0};
std::atomic<uint32_t> s_max_turn_us{0}, s_max_turn_kind{0}, s_max_turn_where{0};
std::atomic<uint32_t> s_max_wait_us{0};
std::atomic<uint32_t> s_trace_lines{0};
std::atomic<uint64_t> s_trace_last_ns{0};

// Per thread.
thread_local int t_guest = 0;
thread_local int t_held = 0;
thread_local uint64_t t_turn_ns = 0;
thread_local int t_turn_open = 0;
thread_local uint64_t t_soft_ns = 0;
thread_local int t_soft_kind = 0;
thread_local uint32_t t_soft_where = 0;

bool blocking_ordinal(uint32_t ordinal) {
    switch (ordinal) {
    case 99: case 158: case 159: case 190: case 196: case 198: case 200: case 202: case 207: case 219:
    case 220: case 223: case 230: case 231: case 233: case 234: case 235: case 236: case 237:
        return true;
    default:
        return false;
    }
}

void raise_max(std::atomic<uint32_t>& v, uint32_t x) {
    uint32_t cur = v.load();
    while (x > cur && !v.compare_exchange_weak(cur, x)) {
    }
}

uint32_t to_us(uint64_t ns) {
    const uint64_t us = ns / 1000;
    return us > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<uint32_t>(us);
}

void place_text(char* out, size_t size, int kind, uint32_t where) {
    switch (kind) {
    case kCpuKindKernelCall: std::snprintf(out, size, "ordinal %u", where); break;
    case kCpuKindCallbackEnd: std::snprintf(out, size, "callback end"); break;
    case kCpuKindBackEdge: std::snprintf(out, size, "back edge 0x%08X", where); break;
    case kCpuKindThreadEnd: std::snprintf(out, size, "thread end"); break;
    default: std::snprintf(out, size, "?"); break;
    }
}

void turn_ended(uint64_t when, int kind, uint32_t where) {
    t_turn_open = 0;
    s_turns.fetch_add(1);
    const uint64_t length = when > t_turn_ns ? when - t_turn_ns : 0;
    const uint32_t us = to_us(length);
    uint32_t cur = s_max_turn_us.load();
    while (us > cur) {
        if (s_max_turn_us.compare_exchange_weak(cur, us)) {
            s_max_turn_kind.store(static_cast<uint32_t>(kind));
            s_max_turn_where.store(where);
            break;
        }
    }
    if (s_trace_ns != 0 && length >= s_trace_ns) {
        const uint64_t now = xbox_HostNowNs();
        const uint32_t n = s_trace_lines.fetch_add(1);
        if (n < 50 || now - s_trace_last_ns.load() >= 1000000000ull) {
            s_trace_last_ns.store(now);
            char place[48];
            place_text(place, sizeof place, kind, where);
            std::fprintf(stderr, "  [GUEST] cpu held %.2f ms by tid %lu, released at %s\n",
                         static_cast<double>(length) / 1e6, static_cast<unsigned long>(GetCurrentThreadId()),
                         place);
            std::fflush(stderr);
        }
    }
}

void start_turn(uint64_t now) {
    t_turn_ns = now;
    t_turn_open = 1;
}

void acquire(bool returning) {
    bool waited = false;
    uint64_t wait_start = 0;
    {
        std::unique_lock<std::mutex> g(s_lock);
        if (!s_held && !s_granted && (returning || s_waiting.load() == 0)) {
            s_held = true;
        } else {
            const uint32_t ticket = s_next_ticket++;
            s_waiting.fetch_add(1);
            waited = true;
            wait_start = xbox_HostNowNs();
            if (returning && s_held) g_xbox_guest_cpu_preempt.store(1);
            auto my_turn = [&] { return !s_held && ticket == s_head; };
            while (!my_turn()) {
                s_cv.wait_for(g, std::chrono::milliseconds(2));
                if (g_xbox_guest_cpu_preempt.load() == 0 && !my_turn()) {
                    if (returning || xbox_HostNowNs() - wait_start >= s_quantum_ns) g_xbox_guest_cpu_preempt.store(1);
                }
            }
            s_held = true;
            s_granted = false;
            s_head = ticket + 1;
            s_waiting.fetch_sub(1);
            // The next waiter in line may be able to go once this turn ends.
        }
        s_owner_tid.store(GetCurrentThreadId());
    }
    t_held = 1;
    const uint64_t now = xbox_HostNowNs();
    if (waited) {
        s_waits.fetch_add(1);
        raise_max(s_max_wait_us, to_us(now - wait_start));
        if (t_turn_open) {
            s_switches.fetch_add(1);
            turn_ended(t_soft_ns, t_soft_kind, t_soft_where);
        }
        start_turn(now);
    } else if (!t_turn_open) {
        start_turn(now);
    }
}

void handoff(int kind, uint32_t where) {
    t_held = 0;
    turn_ended(xbox_HostNowNs(), kind, where);
    std::lock_guard<std::mutex> g(s_lock);
    g_xbox_guest_cpu_preempt.store(0);
    s_held = false;
    s_owner_tid.store(0);
    if (s_waiting.load() != 0) {
        s_granted = true;
        s_cv.notify_all();
    }
}

void soft_release(int kind, uint32_t where, bool wake) {
    t_held = 0;
    s_releases.fetch_add(1);
    t_soft_ns = xbox_HostNowNs();
    t_soft_kind = kind;
    t_soft_where = where;
    std::lock_guard<std::mutex> g(s_lock);
    s_held = false;
    s_owner_tid.store(0);
    if (wake && s_waiting.load() != 0) s_cv.notify_all();
}

}  // namespace

void xbox_GuestCpuReloadConfig() {
    std::lock_guard<std::mutex> g(s_config_lock);
    read_config_locked();
    s_config_read.store(true, std::memory_order_release);
}

void xbox_GuestCpuJoin() {
    t_guest = 1;
    if (on() && !t_held) acquire(false);
}
void guest_cpu_join() { xbox_GuestCpuJoin(); }

void xbox_GuestCpuPart() {
    if (t_held) handoff(kCpuKindThreadEnd, 0);
    t_guest = 0;
}
void guest_cpu_part() { xbox_GuestCpuPart(); }

int xbox_GuestCpuRelease(int kind, uint32_t ordinal) {
    if (!on() || !t_held) return 0;
    if (kind != 0) {
        soft_release(kind, ordinal, false);
        return 1;
    }
    if (ordinal == 238) {
        handoff(kCpuKindKernelCall, ordinal);
    } else if (ordinal == 258) {
        handoff(kCpuKindThreadEnd, ordinal);
    } else if (s_waiting.load() != 0 && !xbox_IrqlThisThreadBlocksDpcs() &&
               (g_xbox_guest_cpu_preempt.load() != 0 || xbox_HostNowNs() - t_turn_ns >= s_quantum_ns)) {
        handoff(kCpuKindKernelCall, ordinal);
    } else {
        soft_release(kCpuKindKernelCall, ordinal, blocking_ordinal(ordinal));
    }
    return 1;
}

void xbox_GuestCpuAcquire() {
    if (on() && t_guest && !t_held) acquire(true);
}

int xbox_GuestCpuEnterCallback() {
    if (!on() || !t_guest || t_held) return 0;
    acquire(true);
    return 1;
}

void xbox_GuestCpuLeaveCallback(int entered) {
    if (entered && t_held) soft_release(kCpuKindCallbackEnd, 0, false);
}

void xbox_GuestCpuBlocked() {
    if (!on() || !t_guest || t_held || s_waiting.load() == 0) return;
    std::lock_guard<std::mutex> g(s_lock);
    if (!s_held) s_cv.notify_all();
}

void xbox_GuestCpuPreempt(uint32_t where) {
    if (!on() || !t_held) return;
    if (s_waiting.load() == 0 || xbox_IrqlThisThreadBlocksDpcs()) {
        g_xbox_guest_cpu_preempt.store(0);
        return;
    }
    s_preempts.fetch_add(1);
    handoff(kCpuKindBackEdge, where);
    acquire(false);
}

int xbox_GuestCpuOn() { return on() ? 1 : 0; }
int xbox_GuestCpuHeld() { return t_held; }
int xbox_GuestCpuIsGuestThread() { return t_guest; }
uint32_t xbox_GuestCpuOwner() { return s_owner_tid.load(); }
uint32_t xbox_GuestCpuWaiting() { return on() ? s_waiting.load() : 0; }

void xbox_GuestCpuStatsGet(GuestCpuStats* out, int reset) {
    if (!out) return;
    auto take = [reset](std::atomic<uint32_t>& v) -> int64_t { return reset ? v.exchange(0) : v.load(); };
    out->turns = take(s_turns);
    out->releases = take(s_releases);
    out->switches = take(s_switches);
    out->waits = take(s_waits);
    out->preempts = take(s_preempts);
    out->max_turn_us = take(s_max_turn_us);
    out->max_wait_us = take(s_max_wait_us);
    out->max_turn_kind = take(s_max_turn_kind);
    out->max_turn_where = take(s_max_turn_where);
}

void xbox_GuestCpuReport() {
    if (!on()) return;
    GuestCpuStats s{};
    xbox_GuestCpuStatsGet(&s, 1);
    if (s.turns == 0 && s.releases == 0) return;
    char place[48];
    place_text(place, sizeof place, static_cast<int>(s.max_turn_kind), static_cast<uint32_t>(s.max_turn_where));
    std::fprintf(stderr,
                 "  [GUEST] cpu: turns %ld (preempts %ld), kernel calls %ld of which switched %ld, waits %ld; "
                 "longest turn %.2f ms (%s), longest wait %.2f ms\n",
                 static_cast<long>(s.turns), static_cast<long>(s.preempts), static_cast<long>(s.releases),
                 static_cast<long>(s.switches), static_cast<long>(s.waits), s.max_turn_us / 1000.0, place,
                 s.max_wait_us / 1000.0);
    std::fflush(stderr);
}
