// Resolution of guest addresses to translated functions, the indirect-call
// protocol of translated code and its failure reports.
#include "runtime/dispatch.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <new>

#include "runtime/cpu.h"
#include "runtime/crash.h"
#include "runtime/env.h"
#include "runtime/guest_invoke.h"
#include "runtime/memory.h"
#include "runtime/report.h"
#include "runtime/toolkit.h"

uint32_t g_xbox_code_lo = 0;
uint32_t g_xbox_code_hi = 0;

std::atomic<uint32_t> g_icall_trace[16] = {};
std::atomic<uint32_t> g_icall_trace_idx{0};
std::atomic<uint64_t> g_icall_count{0};

namespace {

// The flat array: one slot per guest byte address over the table's range.
mirel_fn* s_flat = nullptr;
uint32_t s_flat_lo = 0;
uint32_t s_flat_len = 0;

// Manual overrides (tests only; the program registers none).
struct ManualEntry {
    uint32_t addr;
    mirel_fn fn;
};
constexpr uint32_t kManualMax = 1024;
ManualEntry s_manual[kManualMax];
uint32_t s_manual_count = 0;

// Report budgets and the remembered not-code targets. Failing calls come
// from every guest thread at once: the budgets are atomic and the table of
// not-code targets has its own lock (a slow path: only calls that fail).
ReportBudget s_fail_budget{200};
struct NotCodeTarget {
    uint32_t target;
    uint64_t hits;
};
std::mutex s_not_code_lock;
NotCodeTarget s_not_code[16];
uint32_t s_not_code_count = 0;
ReportBudget s_stack_report_budget{6};
ReportBudget s_unimpl_reports{50};

// The stub report switch: -1 until read from MIREL_STUB_LOG.
std::atomic<int> s_stub_log{-1};

// Registrations: the kernel's lookup of its synthetic addresses, and the
// guest word shown beside the first report of a not-code target (0 = none).
std::atomic<mirel_fn (*)(uint32_t)> s_kernel_lookup{nullptr};
std::atomic<uint32_t> s_report_lock_va{0};
std::atomic<const char*> s_report_lock_label{nullptr};

bool is_power_of_ten(uint64_t n) {
    if (n == 0) return false;
    while (n % 10 == 0) n /= 10;
    return n == 1;
}

const MirelEntry* search(uint32_t addr) {
    uint32_t lo = 0, hi = g_mirel_table_count;
    while (lo < hi) {
        uint32_t mid = lo + (hi - lo) / 2;
        uint32_t a = g_mirel_table[mid].addr;
        if (a == addr) return &g_mirel_table[mid];
        if (a < addr) lo = mid + 1;
        else hi = mid;
    }
    return nullptr;
}

}  // namespace

int mirel_dispatch_init() {
    if (s_flat) return 1;
    if (g_mirel_table_count == 0) return 0;
    uint32_t lo = g_mirel_table[0].addr;
    uint32_t hi = g_mirel_table[g_mirel_table_count - 1].addr;
    uint32_t len = hi - lo + 1;
    auto* flat = new (std::nothrow) mirel_fn[len]();
    if (!flat) return 0;
    for (uint32_t i = 0; i < g_mirel_table_count; ++i)
        flat[g_mirel_table[i].addr - lo] = g_mirel_table[i].fn;
    s_flat_lo = lo;
    s_flat_len = len;
    s_flat = flat;
    return 1;
}

mirel_fn mirel_lookup_search(uint32_t addr) {
    const MirelEntry* e = search(addr);
    return e ? e->fn : nullptr;
}

mirel_fn mirel_lookup(uint32_t addr) {
    if (s_flat) {
        uint32_t i = addr - s_flat_lo;  // wraps for addresses below the range
        return i < s_flat_len ? s_flat[i] : nullptr;
    }
    return mirel_lookup_search(addr);
}

mirel_fn mirel_lookup_manual(uint32_t addr) {
    for (uint32_t i = 0; i < s_manual_count; ++i)
        if (s_manual[i].addr == addr) return s_manual[i].fn;
    return nullptr;
}

void mirel_manual_register(uint32_t addr, mirel_fn fn) {
    for (uint32_t i = 0; i < s_manual_count; ++i) {
        if (s_manual[i].addr == addr) {
            s_manual[i].fn = fn;
            return;
        }
    }
    if (s_manual_count == kManualMax) {
        // A stand-in silently left out would let the real function run.
        std::fprintf(stderr, "mirel: more than %u manual overrides (0x%08X refused)\n",
                     kManualMax, addr);
        std::abort();
    }
    s_manual[s_manual_count++] = {addr, fn};
}

void mirel_manual_clear() { s_manual_count = 0; }

const char* mirel_name_of(uint32_t addr) {
    const MirelEntry* e = search(addr);
    return e ? e->name : nullptr;
}

uint32_t mirel_get_count() { return g_mirel_table_count; }

uint64_t mirel_dispatch_flat_bytes() {
    return s_flat ? uint64_t(s_flat_len) * sizeof(mirel_fn) : 0;
}

uint32_t mirel_call_all() {
    for (uint32_t i = 0; i < g_mirel_table_count; ++i) g_mirel_table[i].fn();
    return g_mirel_table_count;
}

mirel_fn mirel_resolve(uint32_t addr) {
    if (mirel_fn f = mirel_lookup_manual(addr)) return f;
    if (mirel_fn f = mirel_lookup(addr)) return f;
    mirel_fn (*kernel)(uint32_t) = s_kernel_lookup.load(std::memory_order_acquire);
    return kernel ? kernel(addr) : nullptr;
}

void mirel_set_kernel_lookup(mirel_fn (*lookup)(uint32_t addr)) {
    s_kernel_lookup.store(lookup, std::memory_order_release);
}

void mirel_icall_report_set_lock(uint32_t guest_address, const char* label) {
    s_report_lock_label.store(label, std::memory_order_relaxed);
    s_report_lock_va.store(guest_address, std::memory_order_release);
}

void mirel_icall_fail_log(uint32_t target) {
    if (!s_fail_budget.take()) return;
    char ring[16 * 9 + 1];
    const uint32_t idx = g_icall_trace_idx.load(std::memory_order_relaxed);
    for (uint32_t k = 0; k < 16; ++k) {
        std::snprintf(ring + 9 * k, sizeof ring - 9 * k, " %08X",
                      g_icall_trace[(idx + k) & 15].load(std::memory_order_relaxed));
    }
    std::fprintf(stderr,
                 "[ICALL] Failed to resolve VA 0x%08X (calls: %llu, guest ret 0x%08X)\n"
                 "  ICALLs recentes:%s\n",
                 target, static_cast<unsigned long long>(g_icall_count.load(std::memory_order_relaxed)),
                 ld32(g_cpu.esp), ring);
}

void mirel_icall_not_code_log(uint32_t target) {
    uint64_t hits = 0;
    {
        std::lock_guard<std::mutex> g(s_not_code_lock);
        NotCodeTarget* t = nullptr;
        for (uint32_t i = 0; i < s_not_code_count; ++i) {
            if (s_not_code[i].target == target) {
                t = &s_not_code[i];
                break;
            }
        }
        if (!t) {
            if (s_not_code_count >= 16) return;
            t = &s_not_code[s_not_code_count++];
            *t = {target, 0};
        }
        hits = ++t->hits;
    }
    if (!is_power_of_ten(hits)) return;
    std::fprintf(stderr,
                 "[ICALL] alvo 0x%08X nao e codigo -- pulado %llu vez(es) (ponteiro nulo/selvagem, "
                 "chamada #%llu, ret guest 0x%08X)\n",
                 target, static_cast<unsigned long long>(hits),
                 static_cast<unsigned long long>(g_icall_count.load(std::memory_order_relaxed)),
                 ld32(g_cpu.esp));
    if (hits == 1) {
        if (const uint32_t lock = s_report_lock_va.load(std::memory_order_acquire)) {
            const char* label = s_report_lock_label.load(std::memory_order_relaxed);
            std::fprintf(stderr, "  [%s] trava do %s (0x%X) = %u no momento\n", label ? label : "LOCK",
                         label ? label : "jogo", lock, ld32(lock));
        }
        if (s_stack_report_budget.take()) qsg_crash_report_guest_stack();
    }
}

void mirel_unimpl(const char* instruction, uint32_t address) {
    bool trap = env_on("MIREL_UNIMPL_TRAP");
    if (!s_unimpl_reports.take() && !trap) return;
    std::fprintf(stderr,
                 "[UNIMPL] instrucao nao traduzida ALCANCADA: `%s` em 0x%08X (no-op; "
                 "MIREL_UNIMPL_TRAP=1 para parar aqui)\n",
                 instruction, address);
    if (trap) std::abort();
}

bool mirel_call_guest(uint32_t addr, std::initializer_list<uint32_t> args, uint32_t return_address) {
    mirel_fn f = mirel_lookup_manual(addr);
    if (!f) f = mirel_lookup(addr);
    if (!f) return false;
    g_cpu.eax = guest_invoke(f, args, return_address);
    return true;
}

namespace mirel {

namespace {
// Finishes a call site whose target did not run: EAX = 0 and ESP as after a
// normal return of the callee.
inline void skip_call(uint32_t esp_before_push, uint32_t callee_pops) {
    g_cpu.eax = 0;
    g_cpu.esp = esp_before_push + callee_pops;
}
}  // namespace

bool icall(uint32_t target, uint32_t callee_pops, uint32_t return_address) {
    uint32_t esp_before = g_cpu.esp;
    push(return_address);
    const uint64_t n = g_icall_count.fetch_add(1, std::memory_order_relaxed);
    g_icall_trace[n & 15].store(target, std::memory_order_relaxed);
    g_icall_trace_idx.store(static_cast<uint32_t>(n + 1), std::memory_order_relaxed);
    if (target < 0xFE000000u && g_xbox_code_hi != 0 &&
        (target < g_xbox_code_lo || target >= g_xbox_code_hi)) {
        mirel_icall_not_code_log(target);
        skip_call(esp_before, callee_pops);
        return false;
    }
    if (mirel_fn f = mirel_resolve(target)) {
        f();
        return true;
    }
    mirel_icall_fail_log(target);
    skip_call(esp_before, callee_pops);
    return false;
}

bool icall_fixed(uint32_t target, uint32_t callee_pops, uint32_t return_address) {
    uint32_t esp_before = g_cpu.esp;
    push(return_address);
    if (mirel_fn f = mirel_resolve(target)) {
        f();
        return true;
    }
    mirel_icall_fail_log(target);
    skip_call(esp_before, callee_pops);
    return false;
}

bool ijump(uint32_t target) {
    if (mirel_fn f = mirel_resolve(target)) {
        f();
        return true;
    }
    mirel_icall_fail_log(target);
    g_cpu.esp += 4;
    g_cpu.eax = 0;
    return false;
}

}  // namespace mirel

// ---------------------------------------------------------------- stubs

void mirel_stub_reached(uint32_t stub_va, std::atomic<bool>& reported, uint32_t pop_bytes) {
    if (!reported.load(std::memory_order_relaxed)) {
        int log = s_stub_log.load(std::memory_order_relaxed);
        if (log < 0) {
            log = env_on("MIREL_STUB_LOG") ? 1 : 0;
            s_stub_log.store(log, std::memory_order_relaxed);
        }
        if (log && !reported.exchange(true)) {
            std::fprintf(stderr, "[STUB] unresolved 0x%08X reached, return 0x%08X esp 0x%08X\n",
                         stub_va, ld32(g_cpu.esp), g_cpu.esp);
            std::fflush(stderr);
        }
    }
    g_cpu.esp += pop_bytes;
}
