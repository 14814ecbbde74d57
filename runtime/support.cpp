// Support routines of translated code: x87 numerics, guest setjmp/longjmp,
// the guest's debug-print service, call tracing with its profile, and the
// exit hook.
#include "runtime/support.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <pthread.h>
#include <vector>

#include "runtime/cpu.h"
#include "runtime/env.h"
#include "runtime/memory.h"

// ---------------------------------------------------------------- x87 numerics

double mirel_fp_round24(double x) {
    if (x == 0.0 || !std::isfinite(x)) return static_cast<double>(static_cast<float>(x));
    const double ax = std::fabs(x);
    if (ax >= static_cast<double>(FLT_MIN) && ax <= static_cast<double>(FLT_MAX)) {
        return static_cast<double>(static_cast<float>(x));
    }
    // Outside the float's normal range the x87 register still has the
    // double's exponent: round the mantissa to 24 bits and keep the exponent.
    int e = 0;
    const double m = std::frexp(x, &e);
    return std::ldexp(static_cast<double>(static_cast<float>(m)), e);
}

namespace {

// sin and cos of angle + d, where d is the error of the 66-bit pi the x87
// reduces its arguments with, for a finite angle above pi/4 in magnitude.
void x87_reduced_sincos(double angle, double* sine, double* cosine) {
    // Relative error of the 66-bit pi the x87 reduces its arguments with.
    constexpr double kReductionError = 1.2874146789751208e-21;
    constexpr double kSmall = 1.4901161193847656e-08;  // 2^-26
    const double s = std::sin(angle);
    const double c = std::cos(angle);
    const double d = kReductionError * angle;
    if (std::fabs(d) >= kSmall) {
        // sin(angle + d) = s cos d + c sin d and cos(angle + d) = c cos d -
        // s sin d, with 1 - cos d = 2 sin^2(d/2).
        const double h = std::sin(d / 2);
        const double sd = std::sin(d);
        *sine = s + (c * sd - 2 * h * h * s);
        *cosine = c - (s * sd + 2 * h * h * c);
        return;
    }
    *sine = s + c * d;
    *cosine = c - s * d;
}

constexpr double kQuarterPi = 0.7853981633974483;

bool x87_direct(double angle) { return !std::isfinite(angle) || std::fabs(angle) <= kQuarterPi; }

}  // namespace

double mirel_x87_cos(double angle) {
    if (x87_direct(angle)) return std::cos(angle);
    double s, c;
    x87_reduced_sincos(angle, &s, &c);
    return c;
}

double mirel_x87_sin(double angle) {
    if (x87_direct(angle)) return std::sin(angle);
    double s, c;
    x87_reduced_sincos(angle, &s, &c);
    return s;
}

double mirel_x87_tan(double angle) {
    if (x87_direct(angle)) return std::tan(angle);
    double s, c;
    x87_reduced_sincos(angle, &s, &c);
    return s / c;
}

double mirel_f80_load(uint64_t mantissa, uint16_t sign_exponent) {
    const int exponent = sign_exponent & 0x7FFF;
    double v;
    if (exponent == 0x7FFF) {
        v = (mantissa & 0x7FFFFFFFFFFFFFFFull) == 0 ? std::numeric_limits<double>::infinity()
                                                     : std::numeric_limits<double>::quiet_NaN();
    } else {
        v = std::ldexp(static_cast<double>(mantissa), exponent - 16446);
    }
    return (sign_exponent & 0x8000) ? -v : v;
}

// ---------------------------------------------------------------- guest setjmp

namespace {

// The live recovery points of a thread, oldest first; a point is released
// when the frame that set it returns, so they nest like those frames.
thread_local uint32_t s_jmp_key[kMirelSetjmpSlots];
thread_local int s_jmp_used = 0;

std::atomic<mirel_thread_end_fn> g_thread_end{nullptr};

[[noreturn]] void end_thread() {
    if (mirel_thread_end_fn fn = g_thread_end.load()) fn();
    pthread_exit(nullptr);
}

}  // namespace

int mirel_setjmp_slot(uint32_t key) {
    if (s_jmp_used >= kMirelSetjmpSlots) {
        std::fprintf(stderr,
                     "[SETJMP] recovery point for guest buffer 0x%08X refused: %d points are "
                     "live\n",
                     key, kMirelSetjmpSlots);
        std::fflush(stderr);
        return -1;
    }
    s_jmp_key[s_jmp_used] = key;
    return s_jmp_used++;
}

void mirel_setjmp_release(int slot) {
    if (slot >= 0 && slot < s_jmp_used) s_jmp_used = slot;
}

int mirel_setjmp_live() { return s_jmp_used; }

void mirel_setjmp_land(uint32_t key) {
    // The run-time library's jump buffer: EBP, EBX, EDI, ESI, ESP.
    g_cpu.ebp = ld32(key + 0);
    g_cpu.seh_frame = g_cpu.ebp;
    g_cpu.ebx = ld32(key + 4);
    g_cpu.edi = ld32(key + 8);
    g_cpu.esi = ld32(key + 12);
    // The saved ESP is the caller's, with setjmp's return address still on
    // the stack; the setjmp call returns past it.
    g_cpu.esp = ld32(key + 16) + 4;
}

void mirel_guest_longjmp(uint32_t key, int value) {
    for (int i = s_jmp_used - 1; i >= 0; --i) {
        if (s_jmp_key[i] == key) throw mirel::GuestJump{i, key, value != 0 ? value : 1};
    }
    std::fprintf(stderr,
                 "[SETJMP] guest longjmp to buffer 0x%08X, which no running frame holds: the "
                 "thread ends\n",
                 key);
    std::fflush(stderr);
    end_thread();
}

void mirel_thread_end_set(mirel_thread_end_fn fn) { g_thread_end.store(fn); }

// ---------------------------------------------------------------- debug service

void mirel_debug_service(uint32_t service, uint32_t argument) {
    if (service == 1) {
        if (argument != 0) {
            const uint16_t length = ld16(argument);
            const uint32_t text = ld32(argument + 4);
            if (length != 0 && text != 0) {
                const char* s = gstr(text);
                std::fprintf(stderr, "[GUEST] %.*s", static_cast<int>(length), s);
                if (s[length - 1] != '\n') std::fputc('\n', stderr);
            }
        }
    } else {
        std::fprintf(stderr, "[GUEST] DebugService %u (arg 0x%08X), ignored\n", service,
                     argument);
    }
    std::fflush(stderr);
}

// ---------------------------------------------------------------- tracing

namespace {

constexpr uint32_t kProfSlots = 8192;
constexpr int kProfReportLines = 40;

// A slot's key is the guest address with bit 32 set once claimed, so that
// every 32-bit address (0 included) can be counted.
constexpr uint64_t kProfClaimed = 1ull << 32;

struct ProfSlot {
    std::atomic<uint64_t> key{0};
    std::atomic<uint64_t> count{0};
};

ProfSlot g_prof[kProfSlots];
std::atomic<const char*> g_prof_name[kProfSlots];
std::atomic<int> g_prof_used{0};
std::atomic<bool> g_prof_full{false};
std::atomic<uint64_t> g_prof_total{0};

// Environment switches of tracing, read once.
struct TraceConfig {
    bool profile = false;
    uint64_t report_every = 20000000;
    int args = 0;  // words of arguments per entry line, 0 = none
    bool deref = false;
};

bool switch_on(const char* v) { return v && *v && std::strcmp(v, "0") != 0; }

const TraceConfig& trace_config() {
    static const TraceConfig cfg = [] {
        TraceConfig c;
        const char* p = env_text("MIREL_TRACE_PROFILE");
        if (switch_on(p)) {
            c.profile = true;
            const long long n = std::strtoll(p, nullptr, 0);
            if (n >= 2) c.report_every = static_cast<uint64_t>(n);
            std::atexit(prof_report);
        }
        const char* a = env_text("MIREL_TRACE_ARGS");
        if (switch_on(a)) {
            const long n = std::strtol(a, nullptr, 0);
            c.args = (n >= 1 && n <= 32) ? static_cast<int>(n) : 8;
            c.deref = switch_on(env_text("MIREL_TRACE_DEREF"));
        }
        return c;
    }();
    return cfg;
}

std::atomic<long long>& trace_budget() {
    static std::atomic<long long> budget = [] {
        const char* b = env_text("MIREL_TRACE_BUDGET");
        return b && *b ? std::strtoll(b, nullptr, 0) : 400000LL;
    }();
    return budget;
}

// Takes one unit of the trace budget; false when none is left.
bool trace_take() { return trace_budget().fetch_sub(1, std::memory_order_relaxed) > 0; }

void dump_words(uint32_t at, int n) {
    for (int i = 0; i < n; ++i) std::fprintf(stderr, " %08X", ld32(at + 4 * i));
    std::fputc('\n', stderr);
}

void prof_count(const char* name, uint32_t addr) {
    uint32_t i = static_cast<uint16_t>(addr * 6577u) % kProfSlots;
    for (uint32_t probe = 0; probe < kProfSlots; ++probe, i = (i + 1) % kProfSlots) {
        ProfSlot& s = g_prof[i];
        const uint64_t key = kProfClaimed | addr;
        uint64_t held = s.key.load(std::memory_order_relaxed);
        if (held == 0) {
            // Claim the empty slot; another thread may have claimed it first.
            if (s.key.compare_exchange_strong(held, key, std::memory_order_relaxed)) {
                g_prof_name[i].store(name, std::memory_order_relaxed);
                s.count.fetch_add(1, std::memory_order_relaxed);
                g_prof_used.fetch_add(1, std::memory_order_relaxed);
                return;
            }
        }
        if (held == key) {
            s.count.fetch_add(1, std::memory_order_relaxed);
            return;
        }
    }
    g_prof_full.store(true, std::memory_order_relaxed);
}

}  // namespace

void mirel_trace_enter(const char* name, uint32_t address) {
    const TraceConfig& cfg = trace_config();
    if (cfg.profile) {
        const uint64_t total = g_prof_total.fetch_add(1, std::memory_order_relaxed) + 1;
        if (total % cfg.report_every == 0) prof_report();
        prof_count(name, address);
        return;
    }
    if (!trace_take()) return;
    const GuestCpuState& c = g_cpu;
    std::fprintf(stderr,
                 "[TRACE] -> %s (0x%08X)  from=%08X esp=%08X eax=%08X ecx=%08X esi=%08X "
                 "edi=%08X ebx=%08X\n",
                 name, address, ld32(c.esp), c.esp, c.eax, c.ecx, c.esi, c.edi, c.ebx);
    if (cfg.args > 0) {
        std::fputs("         args:", stderr);
        for (int i = 1; i <= cfg.args; ++i) std::fprintf(stderr, " %d=%08X", i, ld32(c.esp + 4 * i));
        std::fputc('\n', stderr);
        if (cfg.deref) {
            for (int i = 1; i <= cfg.args; ++i) {
                const uint32_t a = ld32(c.esp + 4 * i);
                if (a >= 0x10000 && a <= 0x3FFFFFF) {
                    std::fprintf(stderr, "         arg%d -> [%08X]:", i, a);
                    dump_words(a, 12);
                }
            }
            if (c.eax >= 0x10001 && c.eax <= 0x3FFFFFF) {
                std::fprintf(stderr, "         [eax=%08X]:", c.eax);
                dump_words(c.eax, 24);
            }
        }
    }
    std::fflush(stderr);
}

void mirel_trace_exit(const char* name, uint32_t address) {
    if (trace_config().profile || !trace_take()) return;
    const GuestCpuState& c = g_cpu;
    std::fprintf(stderr,
                 "[TRACE] <- %s (0x%08X)  esp=%08X eax=%08X ecx=%08X esi=%08X edi=%08X "
                 "ebx=%08X\n",
                 name, address, c.esp, c.eax, c.ecx, c.esi, c.edi, c.ebx);
    std::fflush(stderr);
}

void mirel_trace_esp(const char* name, const char* place) {
    if (trace_config().profile || !trace_take()) return;
    const GuestCpuState& c = g_cpu;
    std::fprintf(stderr, "[ESP] %s @%s  esp=%08X esi=%08X edi=%08X\n", name, place, c.esp,
                 c.esi, c.edi);
    std::fflush(stderr);
}

void prof_report() {
    const int used = g_prof_used.load(std::memory_order_relaxed);
    if (used == 0) return;
    std::vector<uint32_t> order;
    std::vector<uint64_t> counts(kProfSlots);
    for (uint32_t i = 0; i < kProfSlots; ++i) {
        counts[i] = g_prof[i].count.load(std::memory_order_relaxed);
        if (g_prof[i].key.load(std::memory_order_relaxed) != 0) order.push_back(i);
    }
    const uint32_t n = static_cast<uint32_t>(order.size());
    std::stable_sort(order.begin(), order.end(),
                     [&](uint32_t a, uint32_t b) { return counts[a] > counts[b]; });
    std::fprintf(stderr, "\n[PROFILE] %d functions entered%s, hottest first:\n", used,
                 g_prof_full.load(std::memory_order_relaxed) ? " (table full, some dropped)" : "");
    for (uint32_t k = 0; k < n && k < static_cast<uint32_t>(kProfReportLines); ++k) {
        const uint32_t i = order[k];
        const char* name = g_prof_name[i].load(std::memory_order_relaxed);
        std::fprintf(stderr, "  %14llu  %s (0x%08X)\n", static_cast<unsigned long long>(counts[i]),
                     name ? name : "?",
                     static_cast<uint32_t>(g_prof[i].key.load(std::memory_order_relaxed)));
    }
    std::fflush(stderr);
}

// ---------------------------------------------------------------- exit hook

namespace {
std::atomic<mirel_exit_hook> g_exit_hook{nullptr};
}

void mirel_exit_hook_set(mirel_exit_hook hook) { g_exit_hook.store(hook); }

void mirel_exit_hook_run(const char* occasion) {
    if (mirel_exit_hook hook = g_exit_hook.load()) hook(occasion);
}

// ---------------------------------------------------------------- process exit

namespace {
std::atomic<mirel_stop_fn> g_stop{nullptr};
std::atomic<mirel_exit_flush_fn> g_flushes[8];
std::atomic<int> g_flush_ran{0};
std::atomic<int> g_exiting{0};
}  // namespace

void mirel_stop_set(mirel_stop_fn stop) { g_stop.store(stop); }

void mirel_exit_flush_add(mirel_exit_flush_fn flush) {
    if (!flush) return;
    for (auto& slot : g_flushes) {
        mirel_exit_flush_fn expected = nullptr;
        if (slot.load() == flush) return;
        if (slot.compare_exchange_strong(expected, flush)) return;
        if (expected == flush) return;
    }
}

void mirel_exit_flush_run() {
    if (g_flush_ran.exchange(1)) return;
    for (auto& slot : g_flushes) {
        if (mirel_exit_flush_fn flush = slot.load()) flush();
    }
}

void mirel_exit(int status, const char* occasion) {
    if (g_exiting.exchange(1)) {
        // Another thread is ending the process.
        for (;;) pause();
    }
    if (mirel_stop_fn stop = g_stop.load()) {
        stop(status, occasion);
    } else {
        mirel_exit_flush_run();
        mirel_exit_hook_run(occasion);
    }
    std::fflush(nullptr);
    _exit(status);
}
