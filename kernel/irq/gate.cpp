// The one-CPU dispatch gate, interrupt posting and safe points.
//
// The console has one processor; here guest threads and device threads run
// in parallel. With MIREL_DISPATCH_GATE on, a recursive process-wide lock is
// taken by threads that raise to DISPATCH, run DPCs or deliver an interrupt.
// A device thread that cannot take it marks its interrupt line pending; the
// holder runs pending lines at its next safe point, on a worker stack of its
// own so that the interrupted guest code's state stays untouched.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "kernel/irq/irq.h"
#include "kernel/irq/irq_internal.h"
#include "kernel/threads/threads.h"
#include "runtime/cpu.h"
#include "runtime/env.h"
#include "runtime/guest_invoke.h"
#include "runtime/win32/win32.h"

thread_local int t_in_isr = 0;
thread_local int t_gate_depth = 0;

namespace {

const char* const kLineNames[kIrqLineCount] = {"vblank", "apu", "ohci"};
constexpr int kUngatedLines = 20;

// ---------------------------------------------------------------- configuration

std::mutex s_config_lock;
std::atomic<bool> s_config_read{false};
bool s_gate_on = false;
bool s_irq_mode = false;   // safe points on
bool s_irq_force = false;  // forced delivery on
uint64_t s_irq_wait_ns = 250000000ull;
bool s_dpc_on = false;

void read_config_locked() {
    s_gate_on = env_number("MIREL_DISPATCH_GATE", 0) != 0;
    s_irq_mode = s_gate_on && env_number("MIREL_IRQ_SAFE_POINTS", 1) != 0;
    s_irq_force = s_gate_on && env_on("MIREL_IRQ_SAFE_FORCE");
    long long ms = 250;
    if (const char* v = env_text("MIREL_IRQ_SAFE_MS"); v && *v) ms = std::strtoll(v, nullptr, 0);
    if (ms < 0) ms = 0;
    s_irq_wait_ns = static_cast<uint64_t>(ms) * 1000000ull;
    s_dpc_on = s_gate_on && env_number("MIREL_DPC_ON_RAISE", 1) != 0;
    if (s_gate_on) {
        std::fprintf(stderr, "  [IRQ] one-CPU DISPATCH gate on (MIREL_DISPATCH_GATE), DPCs on raise %s\n",
                     s_dpc_on ? "on" : "off");
        if (!s_irq_mode || s_irq_force) {
            std::fprintf(stderr, "  [IRQ] safe points %s%s\n",
                         s_irq_mode ? "on"
                                    : "off (MIREL_IRQ_SAFE_POINTS=0: interrupts run beside the gate holder after a "
                                      "hold-off)",
                         s_irq_force ? ", MIREL_IRQ_SAFE_FORCE=1: delivered beside the holder past MIREL_IRQ_SAFE_MS"
                                     : "");
        }
        std::fflush(stderr);
    }
}

void config() {
    if (s_config_read.load(std::memory_order_acquire)) return;
    std::lock_guard<std::mutex> g(s_config_lock);
    if (s_config_read.load(std::memory_order_relaxed)) return;
    read_config_locked();
    s_config_read.store(true, std::memory_order_release);
}

// ---------------------------------------------------------------- gate and lines

std::recursive_mutex s_dispatch_gate;
std::atomic<uint32_t> s_gate_owner{0};

std::atomic<uint32_t> s_irq_pending{0};
std::atomic<void (*)()> s_irq_run[kIrqLineCount];
std::atomic<uint64_t> s_irq_post_ns[kIrqLineCount];
std::atomic<void (*)(int)> s_post_hook{nullptr};
std::atomic<void (*)(const IrqlHolder*)> s_release_hook{nullptr};

struct LineStats {
    std::atomic<uint32_t> posted{0}, run_on_holder{0}, poster_retry{0}, forced{0}, ungated{0}, longest_wait_us{0};
};
LineStats s_irq[kIrqLineCount];
std::atomic<uint32_t> s_wait_reports{0};
std::atomic<uint32_t> s_irq_points_refused{0};
std::atomic<uint64_t> s_irq_last_log_ns{0};
std::atomic<uint32_t> s_ungated_lines[kIrqLineCount];
std::atomic<bool> s_no_stack_reported{false};

void raise_max(std::atomic<uint32_t>& v, uint32_t x) {
    uint32_t cur = v.load();
    while (x > cur && !v.compare_exchange_weak(cur, x)) {
    }
}

void note_wait(int line) {
    const uint64_t now = xbox_HostNowNs();
    const uint64_t since = s_irq_post_ns[line].load();
    if (since == 0 || now < since) return;
    const uint64_t us = (now - since) / 1000;
    raise_max(s_irq[line].longest_wait_us, us > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<uint32_t>(us));
}

void count_refusal() { s_irq_points_refused.fetch_add(1); }

// Runs the lines of `bits` in order 0, 1, 2; a line that cannot run puts its
// bit and the bits not yet run back. Returns false in that case.
bool run_lines(uint32_t bits) {
    for (int line = 0; line < kIrqLineCount; ++line) {
        const uint32_t mask = 1u << line;
        if (!(bits & mask)) continue;
        if (!irq_run_line(line)) {
            s_irq_pending.fetch_or((bits & ~((mask << 1) - 1)) | mask);
            return false;
        }
        bits &= ~mask;
    }
    return true;
}

}  // namespace

// ---------------------------------------------------------------- switches

int xbox_DispatchGateOn() {
    config();
    return s_gate_on ? 1 : 0;
}
int xbox_IrqSafePointsOn() {
    config();
    return s_irq_mode ? 1 : 0;
}
int xbox_DpcOnRaise() {
    config();
    return s_dpc_on ? 1 : 0;
}

void xbox_IrqReloadConfig() {
    std::lock_guard<std::mutex> g(s_config_lock);
    read_config_locked();
    s_config_read.store(true, std::memory_order_release);
}

// ---------------------------------------------------------------- raw gate

void gate_enter_raw() {
    s_dispatch_gate.lock();
    if (++t_gate_depth == 1) s_gate_owner.store(irq_tid());
}

bool gate_try_enter_raw() {
    if (!s_dispatch_gate.try_lock()) return false;
    if (++t_gate_depth == 1) s_gate_owner.store(irq_tid());
    return true;
}

int gate_leave_raw() {
    if (t_gate_depth <= 0) return 0;  // not held by this thread: nothing to leave
    const int depth = --t_gate_depth;
    if (depth == 0) s_gate_owner.store(0);
    s_dispatch_gate.unlock();
    return depth;
}

void irq_call_release_hook(const IrqlHolder* holder) {
    if (auto hook = s_release_hook.load()) hook(holder);
}

// ---------------------------------------------------------------- gate

void xbox_DispatchGateEnter() {
    if (!xbox_DispatchGateOn()) return;
    gate_enter_raw();
}

int xbox_DispatchGateTryEnter() {
    if (!xbox_DispatchGateOn()) return 1;
    return gate_try_enter_raw() ? 1 : 0;
}

void xbox_DispatchGateLeave() {
    if (!xbox_DispatchGateOn()) return;
    if (t_gate_depth <= 0) return;
    xbox_IrqSafePoint();
    if (gate_leave_raw() == 0) irq_release_point();
}

uint32_t xbox_DispatchGateOwner() { return s_gate_owner.load(); }
int xbox_DispatchGateDepth() { return t_gate_depth; }

// ---------------------------------------------------------------- lines

void xbox_IrqSetHandler(int line, void (*runner)()) {
    if (line >= 0 && line < kIrqLineCount) s_irq_run[line].store(runner);
}
void xbox_IrqSetPostHook(void (*hook)(int)) { s_post_hook.store(hook); }
void xbox_IrqSetReleaseHook(void (*hook)(const IrqlHolder*)) { s_release_hook.store(hook); }
uint32_t xbox_IrqPending() { return s_irq_pending.load(); }

int irq_run_line(int line) {
    void (*runner)() = s_irq_run[line].load();
    if (!runner) return 1;
    const int slot = xbox_worker_stack_alloc();
    const uint32_t top = slot >= 0 ? xbox_worker_stack_top(slot) : 0;
    if (top == 0) {
        if (slot >= 0) xbox_worker_stack_free(slot);
        if (!s_no_stack_reported.exchange(true)) {
            std::fprintf(stderr, "  [IRQ] no worker stack for the %s interrupt on the holder; it stays pending\n",
                         kLineNames[line]);
            std::fflush(stderr);
        }
        return 0;
    }
    note_wait(line);
    t_in_isr = 1;
    guest_invoke_body(top, [runner] {
        const uint8_t old = xbox_IrqlEnterInterrupt(kIrqlDevice);
        runner();
        xbox_IrqlLeaveInterrupt(old);
    });
    t_in_isr = 0;
    xbox_worker_stack_free(slot);
    s_irq[line].run_on_holder.fetch_add(1);
    return 1;
}

void xbox_IrqSafePoint() {
    if (s_irq_pending.load() == 0 || t_gate_depth <= 0) return;
    if (t_in_isr || xbox_IrqlCurrent() > kIrqlDispatch) {
        count_refusal();
        return;
    }
    for (;;) {
        const uint32_t bits = s_irq_pending.exchange(0);
        if (bits == 0) return;
        if (!run_lines(bits)) {
            count_refusal();
            return;
        }
    }
}

void irq_release_point() {
    if (s_irq_pending.load() == 0 && !(t_guest_thread && !dpc_queue_empty())) return;
    if (t_in_isr || xbox_IrqlCurrent() > kIrqlDispatch) return;
    if (!xbox_DispatchGateOn() || !gate_try_enter_raw()) return;
    for (;;) {
        const uint32_t bits = s_irq_pending.exchange(0);
        if (bits == 0 || !run_lines(bits)) break;
    }
    dpc_run_here();
    gate_leave_raw();
}

int xbox_IrqPost(int line) {
    if (!xbox_DispatchGateOn()) return 2;
    if (line < 0 || line >= kIrqLineCount) return 2;
    const uint32_t mask = 1u << line;

    if (gate_try_enter_raw()) {
        if (s_irq_mode && (s_irq_pending.fetch_and(~mask) & mask)) note_wait(line);
        return 1;
    }
    if (!s_irq_mode) return 2;

    if (auto hook = s_post_hook.load()) hook(line);
    const bool was_pending = (s_irq_pending.fetch_or(mask) & mask) != 0;
    if (!was_pending) {
        s_irq_post_ns[line].store(xbox_HostNowNs());
        s_irq[line].posted.fetch_add(1);
    }

    if (gate_try_enter_raw()) {
        if (s_irq_pending.fetch_and(~mask) & mask) {
            s_irq[line].poster_retry.fetch_add(1);
            note_wait(line);
            return 1;
        }
        xbox_IrqSafePoint();
        if (gate_leave_raw() == 0) irq_release_point();
        return 0;
    }

    const uint32_t pending = s_irq_pending.load();
    const uint64_t now = xbox_HostNowNs();
    if (pending) {
        uint64_t oldest = 0;
        for (int l = 0; l < kIrqLineCount; ++l) {
            if (!(pending & (1u << l))) continue;
            const uint64_t t = s_irq_post_ns[l].load();
            if (t && (oldest == 0 || t < oldest)) oldest = t;
        }
        const uint64_t last = s_irq_last_log_ns.load();
        if (oldest && now >= oldest && now - oldest >= s_irq_wait_ns &&
            (last < oldest || now - last >= 1000000000ull)) {
            s_irq_last_log_ns.store(now);
            s_wait_reports.fetch_add(1);
            char names[32] = "";
            for (int l = 0; l < kIrqLineCount; ++l) {
                if (!(pending & (1u << l))) continue;
                if (names[0]) std::strcat(names, ",");
                std::strcat(names, kLineNames[l]);
            }
            const uint32_t owner = s_gate_owner.load();
            char raised_from[96] = "";
            for (int i = 0; i < 8; ++i) {
                const IrqlHolder h = xbox_IrqlHolder(i);
                if (h.tid != 0 && h.tid == owner) {
                    std::snprintf(raised_from, sizeof raised_from, ", raised from host %p, guest ret %08X",
                                  reinterpret_cast<void*>(h.host_caller), h.guest_ret);
                    break;
                }
            }
            std::fprintf(stderr,
                         "  [IRQ] wait: %s pending %.0f ms; gate holder tid %lu has reached no safe point (%ld "
                         "refused)%s%s\n",
                         names, static_cast<double>(now - oldest) / 1e6, static_cast<unsigned long>(owner),
                         static_cast<long>(s_irq_points_refused.load()), raised_from,
                         s_irq_force ? "; MIREL_IRQ_SAFE_FORCE delivers it" : "; a guest loop here makes no kernel call");
            std::fflush(stderr);
        }
    }

    if (s_irq_force && was_pending) {
        const uint64_t since = s_irq_post_ns[line].load();
        if (since && now >= since && now - since >= s_irq_wait_ns && (s_irq_pending.fetch_and(~mask) & mask)) {
            s_irq[line].forced.fetch_add(1);
            return 2;
        }
    }
    return 0;
}

void xbox_IrqNoteUngated(int line) {
    if (line < 0 || line >= kIrqLineCount) return;
    const uint32_t owner = s_gate_owner.load();
    if (owner == 0) return;
    s_irq[line].ungated.fetch_add(1);
    if (s_ungated_lines[line].fetch_add(1) < kUngatedLines) {
        std::fprintf(stderr, "  [IRQ] %s ISR runs ungated beside gate holder tid %lu (from tid %lu)\n",
                     kLineNames[line], static_cast<unsigned long>(owner), static_cast<unsigned long>(irq_tid()));
        std::fflush(stderr);
    }
}

// ---------------------------------------------------------------- statistics

void xbox_IrqStatsGet(IrqStats* out, int reset) {
    if (!out) return;
    auto take = [reset](std::atomic<uint32_t>& v) -> int64_t { return reset ? v.exchange(0) : v.load(); };
    for (int l = 0; l < kIrqLineCount; ++l) {
        out->posted[l] = take(s_irq[l].posted);
        out->run_on_holder[l] = take(s_irq[l].run_on_holder);
        out->poster_retry[l] = take(s_irq[l].poster_retry);
        out->forced[l] = take(s_irq[l].forced);
        out->ungated[l] = take(s_irq[l].ungated);
        out->longest_wait_us[l] = take(s_irq[l].longest_wait_us);
    }
    out->wait_reports = take(s_wait_reports);
    out->refused = take(s_irq_points_refused);
}

void xbox_IrqReport() {
    IrqStats s{};
    xbox_IrqStatsGet(&s, 1);
    if (xbox_IrqSafePointsOn()) {
        int64_t any = s.wait_reports;
        for (int l = 0; l < kIrqLineCount; ++l) any |= s.posted[l] | s.run_on_holder[l] | s.forced[l] | s.ungated[l];
        if (!any) return;
        std::fprintf(stderr,
                     "  [IRQ] posted vbl/apu/ohci %ld/%ld/%ld, run on holder %ld/%ld/%ld, poster's retry "
                     "%ld/%ld/%ld, forced %ld/%ld/%ld, ungated %ld/%ld/%ld, longest wait %.2f/%.2f/%.2f ms, wait "
                     "logs %ld, refused %ld\n",
                     static_cast<long>(s.posted[0]), static_cast<long>(s.posted[1]), static_cast<long>(s.posted[2]),
                     static_cast<long>(s.run_on_holder[0]), static_cast<long>(s.run_on_holder[1]),
                     static_cast<long>(s.run_on_holder[2]), static_cast<long>(s.poster_retry[0]),
                     static_cast<long>(s.poster_retry[1]), static_cast<long>(s.poster_retry[2]),
                     static_cast<long>(s.forced[0]), static_cast<long>(s.forced[1]), static_cast<long>(s.forced[2]),
                     static_cast<long>(s.ungated[0]), static_cast<long>(s.ungated[1]),
                     static_cast<long>(s.ungated[2]), s.longest_wait_us[0] / 1000.0, s.longest_wait_us[1] / 1000.0,
                     s.longest_wait_us[2] / 1000.0, static_cast<long>(s.wait_reports), static_cast<long>(s.refused));
        std::fflush(stderr);
    } else if (s.ungated[0] | s.ungated[1] | s.ungated[2]) {
        std::fprintf(stderr, "  [IRQ] ungated ISRs beside the gate holder vbl/apu/ohci %ld/%ld/%ld\n",
                     static_cast<long>(s.ungated[0]), static_cast<long>(s.ungated[1]),
                     static_cast<long>(s.ungated[2]));
        std::fflush(stderr);
    }
}

// ---------------------------------------------------------------- tests

void irql_reset_for_tests();
void dpc_reset_for_tests();

void xbox_irq_reset_for_tests() {
    irql_reset_for_tests();
    dpc_reset_for_tests();
    while (t_gate_depth > 0) gate_leave_raw();
    s_gate_owner.store(0);
    t_in_isr = 0;
    s_irq_pending.store(0);
    for (int l = 0; l < kIrqLineCount; ++l) {
        s_irq_run[l].store(nullptr);
        s_irq_post_ns[l].store(0);
        s_irq[l].posted = 0;
        s_irq[l].run_on_holder = 0;
        s_irq[l].poster_retry = 0;
        s_irq[l].forced = 0;
        s_irq[l].ungated = 0;
        s_irq[l].longest_wait_us = 0;
        s_ungated_lines[l].store(0);
    }
    s_post_hook.store(nullptr);
    s_release_hook.store(nullptr);
    s_wait_reports.store(0);
    s_irq_points_refused.store(0);
    s_irq_last_log_ns.store(0);
    s_no_stack_reported.store(false);
    xbox_IrqReloadConfig();
}
