// Crash reports, thread dumps, the watchdog, the memory watch and sampler,
// the host CPU and GPU load helpers and two Win32-style message shims.
#include "runtime/crash.h"

#include <dirent.h>
#include <dlfcn.h>
#include <execinfo.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <time.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "runtime/cpu.h"
#include "runtime/dispatch.h"
#include "runtime/layout.h"
#include "runtime/memory.h"
#include "runtime/support.h"
#include "runtime/traps.h"
#include "runtime/win32/win32.h"


namespace {

// ---------------------------------------------------------------- shared helpers

std::atomic<int> s_crashing{0};
std::atomic_flag s_dump_lock = ATOMIC_FLAG_INIT;

const char* signal_name(int sig) {
    switch (sig) {
        case 4: return "SIGILL";
        case 6: return "SIGABRT (abort da libc)";
        case 7: return "SIGBUS";
        case 8: return "SIGFPE";
        case 11: return "SIGSEGV";
        default: return "sinal";
    }
}

uint64_t context_rip(void* context) {
    if (!context) return 0;
    return static_cast<uint64_t>(static_cast<ucontext_t*>(context)->uc_mcontext.gregs[REG_RIP]);
}

// The symbol of one host instruction address, straight to standard error
// (flushed first so the lines stay in order).
void write_symbol(uint64_t rip) {
    std::fflush(stderr);
    void* frame = reinterpret_cast<void*>(rip);
    backtrace_symbols_fd(&frame, 1, 2);
}

void write_host_backtrace(int max_frames) {
    void* frames[48];
    if (max_frames > 48) max_frames = 48;
    const int n = backtrace(frames, max_frames);
    std::fflush(stderr);
    backtrace_symbols_fd(frames, n, 2);
}

void write_icall_ring() {
    const uint32_t idx = g_icall_trace_idx;
    for (uint32_t k = 0; k < 16; ++k) std::fprintf(stderr, " %08X", g_icall_trace[(idx + k) & 15]);
    std::fputc('\n', stderr);
}

bool in_code(uint32_t w) { return w > g_xbox_code_lo && w < g_xbox_code_hi; }

void sleep_ms(uint64_t ms) {
    struct timespec ts{static_cast<time_t>(ms / 1000), static_cast<long>((ms % 1000) * 1000000)};
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

bool env_nonempty(const char* name) {
    const char* v = std::getenv(name);
    return v && v[0];
}

}  // namespace

// ---------------------------------------------------------------- crash report

void qsg_crash_report_regs() {
    std::fprintf(stderr, "  guest: eax=%08X ecx=%08X edx=%08X ebx=%08X\n", g_cpu.eax, g_cpu.ecx,
                 g_cpu.edx, g_cpu.ebx);
    std::fprintf(stderr, "         esi=%08X edi=%08X ebp=%08X esp=%08X\n", g_cpu.esi, g_cpu.edi,
                 g_cpu.ebp, g_cpu.esp);
}

void qsg_crash_report_guest_stack() {
    const uint32_t esp = g_cpu.esp;
    if (g_xbox_mem_offset != 0 && esp > 0xFFFF && uint64_t{esp} + 1024 < xbox_GetMappedSize()) {
        std::fputs("  pilha do guest (enderecos de retorno):\n", stderr);
        int found = 0;
        for (uint32_t i = 0; i < 256 && found < 24; ++i) {
            const uint32_t w = ld32(esp + 4 * i);
            if (in_code(w)) {
                std::fprintf(stderr, "    [esp+%-4d] 0x%08X\n", static_cast<int>(4 * i), w);
                ++found;
            }
        }
        if (found == 0) {
            std::fputs("    (nenhum endereco de retorno no intervalo)\n", stderr);
            for (uint32_t i = 0; i < 16; ++i) {
                std::fprintf(stderr, "    raw[esp+%-3d] 0x%08X\n", static_cast<int>(4 * i),
                             ld32(esp + 4 * i));
            }
        }
    }
    std::fputs("  ICALLs recentes:", stderr);
    write_icall_ring();
}

void fault_handler(int sig, siginfo_t* info, void* context) {
    const int saved_errno = errno;
    void* addr = info ? info->si_addr : nullptr;
    // Only memory faults carry an operand address a device could own.
    if ((sig == SIGSEGV || sig == SIGBUS) && xbox_PosixMmioFault(context, addr)) {
        errno = saved_errno;
        return;
    }
    // A signal sent by kill() or raise() does not repeat on return, so it is
    // raised again once the default action is back.
    const bool sent = !info || info->si_code <= 0;
    if (s_crashing.exchange(1) != 0) {  // a fault inside the report
        signal(sig, SIG_DFL);
        if (sent) raise(sig);
        return;
    }
    const uint64_t a = reinterpret_cast<uint64_t>(addr);
    std::fprintf(stderr, "\n[CRASH] %s em RIP=0x%lx, endereco=0x%lx (VA guest 0x%08X)\n",
                 signal_name(sig), static_cast<unsigned long>(context_rip(context)),
                 static_cast<unsigned long>(a), static_cast<uint32_t>(a - g_xbox_mem_offset));
    qsg_crash_report_regs();
    std::fputs("  em: ", stderr);
    write_symbol(context_rip(context));
    qsg_crash_report_guest_stack();
    std::fputs("  backtrace do host:\n", stderr);
    write_host_backtrace(48);
    // The hooks' own crash report (translated-code hooks) joins here once
    // they exist; today it has nothing to add.
    std::fflush(stderr);
    std::fflush(stdout);
    signal(sig, SIG_DFL);
    if (sent) raise(sig);
    errno = saved_errno;
}

void dump_handler(int, siginfo_t*, void* context) {
    const int saved_errno = errno;
    while (s_dump_lock.test_and_set(std::memory_order_acquire)) {
    }
    const int tid = static_cast<int>(syscall(SYS_gettid));
    std::fprintf(stderr,
                 "\n[DUMP] thread %d  guest esp=%08X eax=%08X ecx=%08X esi=%08X edi=%08X ebp=%08X\n"
                 "  em: ",
                 tid, g_cpu.esp, g_cpu.eax, g_cpu.ecx, g_cpu.esi, g_cpu.edi, g_cpu.ebp);
    write_symbol(context_rip(context));
    const uint32_t esp = g_cpu.esp;
    if (esp > 0xFFFF && g_xbox_mem_offset != 0) {
        std::fputs("  retornos do guest:", stderr);
        // Only words of mapped guest RAM are read: a thread whose ESP is
        // stale must not fault inside its dump.
        const uint64_t mapped = xbox_GetMappedSize();
        int found = 0;
        for (uint32_t i = 0; i < 400 && found < 20; ++i) {
            const uint64_t at = uint64_t{esp} + 4 * i;
            if (at + 4 > mapped) break;
            const uint32_t w = ld32(static_cast<uint32_t>(at));
            if (in_code(w)) {
                std::fprintf(stderr, " %08X", w);
                ++found;
            }
        }
        std::fputc('\n', stderr);
    }
    std::fflush(stderr);
    write_host_backtrace(40);
    s_dump_lock.clear(std::memory_order_release);
    errno = saved_errno;
}

void qsg_os_install_crash_handlers() {
    // The first backtrace loads the unwinder; do it here, not in a handler.
    void* warm[2];
    backtrace(warm, 2);

    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sigemptyset(&sa.sa_mask);
    sa.sa_sigaction = fault_handler;
    sa.sa_flags = SA_SIGINFO | SA_NODEFER;
    for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) sigaction(sig, &sa, nullptr);

    struct sigaction du;
    std::memset(&du, 0, sizeof du);
    sigemptyset(&du.sa_mask);
    du.sa_sigaction = dump_handler;
    du.sa_flags = SA_SIGINFO | SA_RESTART;
    sigaction(SIGUSR1, &du, nullptr);
}

void qsg_dump_all_threads() {
    DIR* d = opendir("/proc/self/task");
    if (!d) return;
    const pid_t pid = getpid();
    const long self = syscall(SYS_gettid);
    while (struct dirent* e = readdir(d)) {
        char* end = nullptr;
        const long tid = std::strtol(e->d_name, &end, 10);
        if (end == e->d_name || *end != 0 || tid <= 0 || tid == self) continue;
        syscall(SYS_tgkill, pid, tid, SIGUSR1);
        sleep_ms(20);
    }
    closedir(d);
}

// ---------------------------------------------------------------- watchdog

namespace {

unsigned s_watchdog_secs = 0;
HANDLE s_wd_thread = nullptr;
HANDLE s_wd_stop = nullptr;
DWORD s_wd_thread_id = 0;
std::atomic<void (*)(uint32_t*, uint32_t*, uint32_t*)> s_missing_counter{nullptr};
// The boot thread's guest registers, read from the watchdog thread.
const volatile uint32_t* s_wd_esp = nullptr;
const volatile uint32_t* s_wd_eax = nullptr;
const volatile uint32_t* s_wd_ecx = nullptr;
const volatile uint32_t* s_wd_edx = nullptr;
const volatile uint32_t* s_wd_ebx = nullptr;
const volatile uint32_t* s_wd_esi = nullptr;
const volatile uint32_t* s_wd_edi = nullptr;

uint32_t reg_or_0(const volatile uint32_t* p) { return p ? *p : 0; }

uint32_t nv2a_reg(uint32_t offset) {
    uint32_t v;
    std::memcpy(&v, static_cast<const uint8_t*>(g_layout.nv2a_block) + offset, 4);
    return v;
}

DWORD watchdog_thread(void*) {
    if (WaitForSingleObject(s_wd_stop, static_cast<DWORD>(s_watchdog_secs) * 1000) == WAIT_OBJECT_0) return 0;
    const uint32_t esp = reg_or_0(s_wd_esp);
    std::fprintf(stderr,
                 "[WATCHDOG] no exit after %us; guest esp=0x%08X\n"
                 "  regs: eax=%08X ecx=%08X edx=%08X ebx=%08X esi=%08X edi=%08X\n",
                 s_watchdog_secs, esp, reg_or_0(s_wd_eax), reg_or_0(s_wd_ecx), reg_or_0(s_wd_edx),
                 reg_or_0(s_wd_ebx), reg_or_0(s_wd_esi), reg_or_0(s_wd_edi));
    std::fprintf(stderr, "  icalls so far: %llu\n", static_cast<unsigned long long>(g_icall_count));
    std::fputs("  recent ICALL targets:", stderr);
    write_icall_ring();
    xbox_PeekSample("peek");
    if (g_layout.nv2a_block) {
        std::fprintf(stderr,
                     "  NV2A USER  PUT=%08X GET=%08X\n"
                     "  NV2A PFIFO PUT=%08X GET=%08X REF=%08X SUBR=%08X\n",
                     nv2a_reg(0x800040), nv2a_reg(0x800044), nv2a_reg(0x3240), nv2a_reg(0x3244),
                     nv2a_reg(0x3248), nv2a_reg(0x324C));
    }
    if (esp != 0 && g_xbox_mem_offset != 0) {
        const uint64_t lo = g_xbox_stack_base;
        const uint64_t top = uint64_t{g_xbox_stack_base} + g_xbox_stack_size;
        uint64_t a = esp;
        for (int i = 0; i < 400 && a >= lo && a + 4 <= top - 16; ++i, a += 4) {
            std::fprintf(stderr, "    GS %08X %08X\n", static_cast<uint32_t>(a),
                         ld32(static_cast<uint32_t>(a)));
        }
    }
    std::fflush(stderr);
    if (auto counter = s_missing_counter.load()) {
        uint32_t high = 0, low = 0;
        counter(&high, &low, nullptr);
        if (high || low) std::fprintf(stderr, "  [FILE] missing at watchdog: %u high, %u low\n", high, low);
    }
    std::fflush(stderr);
    // The ordered stop closes the audio WAV dump with a correct header and
    // writes the profile; it never waits without bound on a stuck thread.
    mirel_exit(3, "watchdog");
}

}  // namespace

void xbox_WatchdogStart() {
    const char* v = std::getenv("MIREL_WATCHDOG_SECS");
    if (!v || !v[0]) return;
    const unsigned long secs = std::strtoul(v, nullptr, 10);
    if (secs == 0) return;
    // Sleep takes 32-bit milliseconds.
    s_watchdog_secs = static_cast<unsigned>(secs < 4294967ul ? secs : 4294967ul);
    s_wd_esp = &g_cpu.esp;
    s_wd_eax = &g_cpu.eax;
    s_wd_ecx = &g_cpu.ecx;
    s_wd_edx = &g_cpu.edx;
    s_wd_ebx = &g_cpu.ebx;
    s_wd_esi = &g_cpu.esi;
    s_wd_edi = &g_cpu.edi;
    if (s_wd_thread) return;
    s_wd_stop = CreateEventW(nullptr, 1, 0, nullptr);
    if (!s_wd_stop) return;
    s_wd_thread = CreateThread(nullptr, 0, watchdog_thread, nullptr, 0, &s_wd_thread_id);
}

void xbox_WatchdogStop() {
    if (!s_wd_thread) return;
    SetEvent(s_wd_stop);
    // The watchdog itself may be the thread that ends the process.
    if (GetCurrentThreadId() != s_wd_thread_id) WaitForSingleObject(s_wd_thread, INFINITE);
    CloseHandle(s_wd_thread);
    CloseHandle(s_wd_stop);
    s_wd_thread = nullptr;
    s_wd_stop = nullptr;
}

void qsg_crash_set_missing_counter(void (*counter)(uint32_t* high, uint32_t* low, uint32_t* total)) {
    s_missing_counter.store(counter);
}

// ---------------------------------------------------------------- readable guest words

namespace {

uint8_t* watch_host(uint32_t g) { return g_layout.base + g; }

uint32_t watch_ld32(uint32_t g) {
    uint32_t v;
    std::memcpy(&v, watch_host(g), 4);
    return v;
}

bool within(uint64_t lo, uint64_t hi, uint64_t from, uint64_t to) { return lo >= from && hi <= to; }

// A watch or sample expression: '[' per dereference level, the root (any
// base), any ']', and an optional "+offset".
struct WatchExpr {
    unsigned levels = 0;
    uint32_t root = 0;
    uint32_t offset = 0;
};

// Parses one expression at `s`; null when there is no number. On success
// returns the first character after it.
const char* parse_expr(const char* s, WatchExpr* e) {
    *e = WatchExpr{};
    while (*s == ' ') ++s;
    while (*s == '[') {
        ++e->levels;
        ++s;
    }
    char* end = nullptr;
    const unsigned long root = std::strtoul(s, &end, 0);
    if (end == s) return nullptr;
    e->root = static_cast<uint32_t>(root);
    s = end;
    while (*s == ']' || *s == ' ') ++s;
    if (*s == '+') {
        ++s;
        const unsigned long off = std::strtoul(s, &end, 0);
        if (end == s) return nullptr;
        e->offset = static_cast<uint32_t>(off);
        s = end;
        while (*s == ' ') ++s;
    }
    return s;
}

// Follows the chain: true with the final address when every level could be
// read and held a non-zero pointer; false with the address where it stopped.
bool resolve_expr(const WatchExpr& e, uint32_t* out) {
    uint32_t a = e.root;
    for (unsigned i = 0; i < e.levels; ++i) {
        if (!qsg_watch_readable(a)) {
            *out = a;
            return false;
        }
        const uint32_t v = watch_ld32(a);
        if (v == 0) {
            *out = a;
            return false;
        }
        a = v;
    }
    *out = a + e.offset;
    return true;
}

}  // namespace

int qsg_watch_readable(uint32_t address) {
    if (!g_layout.base) return 0;
    const uint64_t lo = address;
    const uint64_t hi = lo + 4;
    // RAM, and the first 64 KiB of its first mirror when that exists.
    const uint64_t ram_end = g_layout.ram_size + (g_layout.mirrors[0] ? 0x10000 : 0);
    if (within(lo, hi, 0x10000, ram_end)) return 1;
    if (g_layout.contig_view && within(lo, hi, 0x80000000u, 0x84000000u)) return 1;
    if (g_layout.nv2a_block && within(lo, hi, 0xFD000000u, 0xFE000000u)) return 1;
    if (g_layout.mcpx_block && within(lo, hi, 0xFE800000u, 0xFF000000u)) {
        // The trapped audio registers are no memory.
        return g_layout.apu_trapped && lo < 0xFE830000u ? 0 : 1;
    }
    if (g_layout.flash_block && within(lo, hi, 0xFF000000u, 0xFF100000u)) return 1;
    return 0;
}

// ---------------------------------------------------------------- sampler

void xbox_PeekSample(const char* label) {
    const char* env = std::getenv("MIREL_PEEK");
    if (!env || !env[0] || !g_layout.base) return;
    char spec[256];
    std::snprintf(spec, sizeof spec, "%s", env);
    std::fprintf(stderr, "  %s:", label ? label : "peek");
    char* save = nullptr;
    for (char* item = strtok_r(spec, ",", &save); item; item = strtok_r(nullptr, ",", &save)) {
        WatchExpr e;
        if (!parse_expr(item, &e)) continue;
        uint32_t a = 0;
        const bool complete = resolve_expr(e, &a);
        if (complete && qsg_watch_readable(a)) {
            std::fprintf(stderr, " [%08X]=%08X", a, watch_ld32(a));
        } else {
            std::fprintf(stderr, " [%08X]=??", a);
        }
    }
    std::fputc('\n', stderr);
    std::fflush(stderr);
}

// ---------------------------------------------------------------- memory watch

namespace {

constexpr uint32_t kWatchMaxBytes = 16384;

std::atomic<int> s_watch_armed{0};
std::atomic<int> s_watch_open{0};
uint32_t s_watch_addr = 0;
uint32_t s_watch_len = 0;
uint32_t s_watch_value = 0;
uintptr_t s_watch_host = 0;
uintptr_t s_watch_page = 0;
size_t s_watch_page_size = 0;
uint32_t s_watch_snapshot[kWatchMaxBytes / 4];
struct sigaction s_watch_prev_bus;
struct sigaction s_watch_prev_segv;

uint32_t watch_words() { return (s_watch_len + 3) / 4; }

// Word i of the watched bytes (a last partial word is read only up to the
// page's end).
uint32_t watch_word(uint32_t i) {
    uint32_t v = 0;
    const uintptr_t at = s_watch_host + 4 * i;
    const uintptr_t end = s_watch_page + s_watch_page_size;
    std::memcpy(&v, reinterpret_cast<const void*>(at), at + 4 <= end ? 4 : end - at);
    return v;
}

void watch_handler(int sig, siginfo_t* info, void* context) {
    const uintptr_t a = reinterpret_cast<uintptr_t>(info ? info->si_addr : nullptr);
    if (s_watch_armed.load() && a >= s_watch_page && a < s_watch_page + s_watch_page_size) {
        if (a >= s_watch_host && a < s_watch_host + s_watch_len) {
            const uint32_t g = static_cast<uint32_t>(a - reinterpret_cast<uintptr_t>(g_layout.base));
            std::fprintf(stderr, "[WATCH] write to %08X (+0x%X) esp=%08X\n", g,
                         static_cast<unsigned>(a - s_watch_host), g_cpu.esp);
            std::fputs("         (host stack not available on this host)\n", stderr);
            std::fflush(stderr);
        }
        mprotect(reinterpret_cast<void*>(s_watch_page), s_watch_page_size, PROT_READ | PROT_WRITE);
        s_watch_open.store(1);
        return;
    }
    const struct sigaction& prev = sig == SIGBUS ? s_watch_prev_bus : s_watch_prev_segv;
    if (prev.sa_flags & SA_SIGINFO) {
        if (prev.sa_sigaction) {
            prev.sa_sigaction(sig, info, context);
            return;
        }
    } else if (prev.sa_handler != SIG_DFL && prev.sa_handler != SIG_IGN && prev.sa_handler) {
        prev.sa_handler(sig);
        return;
    }
    signal(sig, SIG_DFL);
}

// The watch's threads, ended by xbox_WatchStop.
std::atomic<int> s_watch_stop{0};
pthread_t s_watch_reprotect;
pthread_t s_watch_resolver;
std::atomic<bool> s_watch_reprotect_on{false};
std::atomic<bool> s_watch_resolver_on{false};

void* watch_reprotect_thread(void*) {
    while (!s_watch_stop.load()) {
        struct timespec ts{0, 200000};
        nanosleep(&ts, nullptr);
        if (!s_watch_open.load()) continue;
        mprotect(reinterpret_cast<void*>(s_watch_page), s_watch_page_size, PROT_READ);
        s_watch_open.store(0);
        const uint32_t n = watch_words();
        bool changed = false;
        for (uint32_t i = 0; i < n; ++i) {
            const uint32_t now = watch_word(i);
            if (now != s_watch_snapshot[i]) {
                std::fprintf(stderr, "[WATCH] [%08X] %08X -> %08X\n", s_watch_addr + 4 * i,
                             s_watch_snapshot[i], now);
                s_watch_snapshot[i] = now;
                changed = true;
            }
        }
        if (changed) std::fflush(stderr);
    }
    return nullptr;
}

int watch_arm(uint32_t address) {
    if (!qsg_watch_readable(address)) {
        std::fprintf(stderr, "  WATCH: 0x%08X is not in a mapped window; not armed\n", address);
        return 0;
    }
    long ps = sysconf(_SC_PAGESIZE);
    if (ps <= 0) ps = 4096;
    const uintptr_t host = reinterpret_cast<uintptr_t>(watch_host(address));
    const uintptr_t page = host & ~static_cast<uintptr_t>(ps - 1);
    uint64_t len = s_watch_len ? s_watch_len : 4;
    if (env_nonempty("MIREL_WATCH_LEN")) len = std::strtoull(std::getenv("MIREL_WATCH_LEN"), nullptr, 0);
    const uint64_t to_end = page + static_cast<uintptr_t>(ps) - host;
    if (len > to_end) len = to_end;
    if (len > kWatchMaxBytes) len = kWatchMaxBytes;

    s_watch_addr = address;
    s_watch_value = watch_ld32(address);
    s_watch_host = host;
    s_watch_page = page;
    s_watch_page_size = static_cast<size_t>(ps);
    s_watch_len = static_cast<uint32_t>(len);
    for (uint32_t i = 0; i < watch_words(); ++i) s_watch_snapshot[i] = watch_word(i);

    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sigemptyset(&sa.sa_mask);
    sa.sa_sigaction = watch_handler;
    sa.sa_flags = SA_SIGINFO | SA_NODEFER;
    stack_t ss;
    if (sigaltstack(nullptr, &ss) == 0 && !(ss.ss_flags & SS_DISABLE)) sa.sa_flags |= SA_ONSTACK;

    bool ok = sigaction(SIGBUS, &sa, &s_watch_prev_bus) == 0;
    if (ok && sigaction(SIGSEGV, &sa, &s_watch_prev_segv) != 0) {
        sigaction(SIGBUS, &s_watch_prev_bus, nullptr);
        ok = false;
    }
    if (ok) {
        s_watch_armed.store(1);
        ok = pthread_create(&s_watch_reprotect, nullptr, watch_reprotect_thread, nullptr) == 0;
        if (ok) s_watch_reprotect_on.store(true);
        if (ok && mprotect(reinterpret_cast<void*>(page), static_cast<size_t>(ps), PROT_READ) != 0) {
            // The thread stays, idle: nothing opens the page any more.
            ok = false;
        }
        if (!ok) {
            s_watch_armed.store(0);
            sigaction(SIGBUS, &s_watch_prev_bus, nullptr);
            sigaction(SIGSEGV, &s_watch_prev_segv, nullptr);
        }
    }
    if (!ok) {
        std::fprintf(stderr, "  WATCH: cannot trap 0x%08X; not armed\n", address);
        return 0;
    }
    std::fprintf(stderr, "  WATCH: writes to %u bytes at 0x%08X are trapped (POSIX, current %08X)\n",
                 s_watch_len, address, s_watch_value);
    return 1;
}

WatchExpr s_watch_expr;

void* watch_resolver_thread(void*) {
    for (int i = 0; i < 15000; ++i) {
        sleep_ms(20);
        if (s_watch_stop.load()) return nullptr;
        uint32_t a = 0;
        if (resolve_expr(s_watch_expr, &a) && qsg_watch_readable(a) && watch_arm(a)) return nullptr;
    }
    std::fprintf(stderr, "  WATCH: %u-deep chain from 0x%08X never resolved\n", s_watch_expr.levels,
                 s_watch_expr.root);
    return nullptr;
}

}  // namespace

void xbox_WatchInit() {
    const char* env = std::getenv("MIREL_WATCH");
    if (!env || !env[0] || !g_layout.base || s_watch_armed.load()) return;
    WatchExpr e;
    const char* rest = parse_expr(env, &e);
    if (!rest || *rest) {
        std::fprintf(stderr, "  WATCH: cannot parse MIREL_WATCH=%s; not armed\n", env);
        return;
    }
    if (e.levels == 0) {
        watch_arm(e.root + e.offset);
        return;
    }
    std::fprintf(stderr, "  WATCH: resolving %u-deep chain from 0x%08X +0x%X\n", e.levels, e.root,
                 e.offset);
    s_watch_expr = e;
    if (pthread_create(&s_watch_resolver, nullptr, watch_resolver_thread, nullptr) == 0) {
        s_watch_resolver_on.store(true);
    }
}

void xbox_WatchStop() {
    s_watch_stop.store(1);
    if (s_watch_resolver_on.exchange(false) && !pthread_equal(s_watch_resolver, pthread_self())) {
        pthread_join(s_watch_resolver, nullptr);
    }
    if (s_watch_reprotect_on.exchange(false)) pthread_join(s_watch_reprotect, nullptr);
    if (s_watch_armed.exchange(0)) {
        mprotect(reinterpret_cast<void*>(s_watch_page), s_watch_page_size, PROT_READ | PROT_WRITE);
        sigaction(SIGBUS, &s_watch_prev_bus, nullptr);
        sigaction(SIGSEGV, &s_watch_prev_segv, nullptr);
    }
    s_watch_stop.store(0);
}

// ---------------------------------------------------------------- host load

int qsg_os_cpu_times(double* busy, double* total) {
    FILE* f = std::fopen("/proc/stat", "r");
    if (!f) return 0;
    char line[512];
    const bool got = std::fgets(line, sizeof line, f) != nullptr;
    std::fclose(f);
    if (!got) return 0;
    unsigned long long v[8] = {};
    const int n = std::sscanf(line, "cpu %llu %llu %llu %llu %llu %llu %llu %llu", &v[0], &v[1],
                              &v[2], &v[3], &v[4], &v[5], &v[6], &v[7]);
    if (n < 4) return 0;
    const double b = static_cast<double>(v[0] + v[1] + v[2] + v[5] + v[6] + v[7]);
    if (busy) *busy = b;
    if (total) *total = b + static_cast<double>(v[3] + v[4]);
    return 1;
}

namespace {

// NVIDIA's management library, used through three calls only.
struct NvmlUtilization {
    unsigned int gpu;
    unsigned int memory;
};
using NvmlInit = int (*)();
using NvmlHandleByIndex = int (*)(unsigned int, void**);
using NvmlUtilizationRates = int (*)(void*, NvmlUtilization*);

enum ProbeState { kNotTried, kOn, kOff };
ProbeState s_nvml_state = kNotTried;
void* s_nvml_device = nullptr;
NvmlUtilizationRates s_nvml_util = nullptr;
ProbeState s_drm_state = kNotTried;
char s_drm_path[64];

void nvml_probe() {
    s_nvml_state = kOff;
    void* lib = dlopen("libnvidia-ml.so.1", RTLD_NOW);
    if (!lib) return;
    auto init = reinterpret_cast<NvmlInit>(dlsym(lib, "nvmlInit_v2"));
    auto by_index = reinterpret_cast<NvmlHandleByIndex>(dlsym(lib, "nvmlDeviceGetHandleByIndex_v2"));
    auto util = reinterpret_cast<NvmlUtilizationRates>(dlsym(lib, "nvmlDeviceGetUtilizationRates"));
    if (!init || !by_index || !util || init() != 0 || by_index(0, &s_nvml_device) != 0) return;
    s_nvml_util = util;
    s_nvml_state = kOn;
}

void drm_probe() {
    s_drm_state = kOff;
    for (int card = 0; card < 8; ++card) {
        char path[64];
        std::snprintf(path, sizeof path, "/sys/class/drm/card%d/device/gpu_busy_percent", card);
        if (access(path, R_OK) == 0) {
            std::snprintf(s_drm_path, sizeof s_drm_path, "%s", path);
            s_drm_state = kOn;
            return;
        }
    }
}

}  // namespace

int qsg_os_gpu_percent() {
    if (s_nvml_state == kNotTried) nvml_probe();
    if (s_nvml_state == kOn) {
        NvmlUtilization u{};
        if (s_nvml_util(s_nvml_device, &u) == 0 && u.gpu <= 100) return static_cast<int>(u.gpu);
    }
    if (s_drm_state == kNotTried) drm_probe();
    if (s_drm_state == kOn) {
        FILE* f = std::fopen(s_drm_path, "r");
        if (!f) return -1;
        int v = -1;
        if (std::fscanf(f, "%d", &v) != 1) v = -1;
        std::fclose(f);
        return v;
    }
    return -1;
}

// ---------------------------------------------------------------- message shims

int MessageBoxA(void*, const char* text, const char* caption) {
    std::fprintf(stderr, "[%s] %s\n", caption ? caption : "MessageBox", text ? text : "");
    return 1;
}

void RaiseException(uint32_t code, uint32_t, uint32_t, const uintptr_t*) {
    std::fprintf(stderr, "[win32_compat] RaiseException(0x%08X): SEH not emulated\n", code);
}
