// Crash reports, thread dumps, the watchdog, the memory watch and sampler,
// the host CPU and GPU load helpers and two Win32-style message shims.
#include "runtime/crash.h"

#include <dirent.h>
#include <dlfcn.h>
#include <execinfo.h>
#include <pthread.h>
#include <signal.h>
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
#include "runtime/env.h"
#include "runtime/guest_map.h"
#include "runtime/layout.h"
#include "runtime/memory.h"
#include "runtime/sigsafe.h"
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

// Every report is assembled in a buffer of its own (on the signal stack)
// and written with write(2): a handler never takes the stdio lock, which
// another thread may hold at the moment of the fault or the dump.
constexpr size_t kReportBuffer = 1024;

// The symbol of one host instruction address, straight to standard error.
void write_symbol(SigWriter& out, uint64_t rip) {
    out.flush();
    void* frame = reinterpret_cast<void*>(rip);
    backtrace_symbols_fd(&frame, 1, 2);
}

void write_host_backtrace(SigWriter& out, int max_frames) {
    void* frames[48];
    if (max_frames > 48) max_frames = 48;
    const int n = backtrace(frames, max_frames);
    out.flush();
    backtrace_symbols_fd(frames, n, 2);
}

void write_icall_ring(SigWriter& out) {
    const uint32_t idx = g_icall_trace_idx.load(std::memory_order_relaxed);
    for (uint32_t k = 0; k < 16; ++k) {
        out.ch(' ').hex(g_icall_trace[(idx + k) & 15].load(std::memory_order_relaxed), 8);
    }
    out.ch('\n');
}

void write_icall_ring() {
    char buf[kReportBuffer];
    SigWriter out(2, buf, sizeof buf);
    write_icall_ring(out);
}

bool in_code(uint32_t w) { return w > g_xbox_code_lo && w < g_xbox_code_hi; }

void sleep_ms(uint64_t ms) {
    struct timespec ts{static_cast<time_t>(ms / 1000), static_cast<long>((ms % 1000) * 1000000)};
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

void report_regs(SigWriter& out) {
    out.str("  guest: eax=").hex(g_cpu.eax, 8).str(" ecx=").hex(g_cpu.ecx, 8);
    out.str(" edx=").hex(g_cpu.edx, 8).str(" ebx=").hex(g_cpu.ebx, 8).ch('\n');
    out.str("         esi=").hex(g_cpu.esi, 8).str(" edi=").hex(g_cpu.edi, 8);
    out.str(" ebp=").hex(g_cpu.ebp, 8).str(" esp=").hex(g_cpu.esp, 8).ch('\n');
}

void report_guest_stack(SigWriter& out) {
    const uint32_t esp = g_cpu.esp;
    if (g_xbox_mem_offset != 0 && esp > 0xFFFF && uint64_t{esp} + 1024 < xbox_GetMappedSize()) {
        out.str("  pilha do guest (enderecos de retorno):\n");
        out.flush();  // what is known so far survives a fault on the stack's words
        int found = 0;
        for (uint32_t i = 0; i < 256 && found < 24; ++i) {
            const uint32_t w = ld32(esp + 4 * i);
            if (in_code(w)) {
                out.str("    [esp+").dec(4 * i, -4).str("] 0x").hex(w, 8).ch('\n');
                ++found;
            }
        }
        if (found == 0) {
            out.str("    (nenhum endereco de retorno no intervalo)\n");
            for (uint32_t i = 0; i < 16; ++i) {
                out.str("    raw[esp+").dec(4 * i, -3).str("] 0x").hex(ld32(esp + 4 * i), 8).ch('\n');
            }
        }
    }
    out.str("  ICALLs recentes:");
    write_icall_ring(out);
}

// Waits for the dump lock at most about a second: a thread that died
// holding it must not stop every later dump.
bool take_dump_lock() {
    for (int i = 0; i < 100000; ++i) {
        if (!s_dump_lock.test_and_set(std::memory_order_acquire)) return true;
        if (i > 1000) {
            struct timespec ts{0, 10000};
            nanosleep(&ts, nullptr);
        }
    }
    return false;
}

}  // namespace

// ---------------------------------------------------------------- crash report

void qsg_crash_report_regs() {
    char buf[kReportBuffer];
    SigWriter out(2, buf, sizeof buf);
    report_regs(out);
}

void qsg_crash_report_guest_stack() {
    char buf[kReportBuffer];
    SigWriter out(2, buf, sizeof buf);
    report_guest_stack(out);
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
    const uint64_t rip = context_rip(context);
    char buf[kReportBuffer];
    SigWriter out(2, buf, sizeof buf);
    out.str("\n[CRASH] ").str(signal_name(sig)).str(" em RIP=0x").hex(rip, 0, false);
    out.str(", endereco=0x").hex(a, 0, false).str(" (VA guest 0x");
    out.hex(static_cast<uint32_t>(a - g_xbox_mem_offset), 8).str(")\n");
    // An address in the guard above the guest window: a guest range ran
    // past 0xFFFFFFFF.
    if (g_xbox_mem_offset != 0 && a - g_xbox_mem_offset >= guest_map::kWindowSize &&
        a - g_xbox_mem_offset < guest_map::kReservationSize) {
        out.str("  (na guarda acima do espaco do guest: +0x")
            .hex(a - g_xbox_mem_offset - guest_map::kWindowSize, 0)
            .str(" alem de 0xFFFFFFFF)\n");
    }
    report_regs(out);
    out.str("  em: ");
    write_symbol(out, rip);
    report_guest_stack(out);
    out.str("  backtrace do host:\n");
    write_host_backtrace(out, 48);
    // The hooks' own crash report (translated-code hooks) joins here once
    // they exist; today it has nothing to add.
    out.flush();
    signal(sig, SIG_DFL);
    if (sent) raise(sig);
    errno = saved_errno;
}

void dump_handler(int, siginfo_t*, void* context) {
    const int saved_errno = errno;
    const bool locked = take_dump_lock();
    const int tid = static_cast<int>(syscall(SYS_gettid));
    char buf[kReportBuffer];
    SigWriter out(2, buf, sizeof buf);
    out.str("\n[DUMP] thread ").dec(tid).str("  guest esp=").hex(g_cpu.esp, 8);
    out.str(" eax=").hex(g_cpu.eax, 8).str(" ecx=").hex(g_cpu.ecx, 8).str(" esi=").hex(g_cpu.esi, 8);
    out.str(" edi=").hex(g_cpu.edi, 8).str(" ebp=").hex(g_cpu.ebp, 8).str("\n  em: ");
    write_symbol(out, context_rip(context));
    const uint32_t esp = g_cpu.esp;
    if (esp > 0xFFFF && g_xbox_mem_offset != 0) {
        out.str("  retornos do guest:");
        // Only words of mapped guest RAM are read: a thread whose ESP is
        // stale must not fault inside its dump.
        const uint64_t mapped = xbox_GetMappedSize();
        int found = 0;
        for (uint32_t i = 0; i < 400 && found < 20; ++i) {
            const uint64_t at = uint64_t{esp} + 4 * i;
            if (at + 4 > mapped) break;
            const uint32_t w = ld32(static_cast<uint32_t>(at));
            if (in_code(w)) {
                out.ch(' ').hex(w, 8);
                ++found;
            }
        }
        out.ch('\n');
    }
    write_host_backtrace(out, 40);
    if (locked) s_dump_lock.clear(std::memory_order_release);
    errno = saved_errno;
}

void qsg_os_install_crash_handlers() {
    // The first backtrace loads the unwinder; do it here, not in a handler.
    void* warm[2];
    backtrace(warm, 2);
    // The handlers run on an alternate stack, so that a host stack overflow
    // still ends in a report. Threads started by the Win32-style layer get
    // one of their own.
    w32_signal_stack_install();

    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sigemptyset(&sa.sa_mask);
    sa.sa_sigaction = fault_handler;
    sa.sa_flags = SA_SIGINFO | SA_NODEFER | SA_ONSTACK;
    for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) sigaction(sig, &sa, nullptr);

    struct sigaction du;
    std::memset(&du, 0, sizeof du);
    sigemptyset(&du.sa_mask);
    du.sa_sigaction = dump_handler;
    du.sa_flags = SA_SIGINFO | SA_RESTART | SA_ONSTACK;
    sigaction(SIGUSR1, &du, nullptr);

    // Past the file-size limit a write fails with EFBIG, which reaches the
    // game as a failed write, instead of the signal ending the process.
    signal(SIGXFSZ, SIG_IGN);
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

// A register word of the GPU block, read while the GPU thread may write it.
uint32_t nv2a_reg(uint32_t offset) {
    const auto* word = reinterpret_cast<const uint32_t*>(static_cast<const uint8_t*>(g_layout.nv2a_block) + offset);
    return __atomic_load_n(word, __ATOMIC_RELAXED);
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
    // Sleep takes 32-bit milliseconds.
    const long long secs = env_number_clamped("MIREL_WATCHDOG_SECS", 0, 10, 0, 4294967);
    if (secs == 0) return;
    s_watchdog_secs = static_cast<unsigned>(secs);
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
    using namespace guest_map;
    if (!g_layout.base) return 0;
    // RAM, and the first 64 KiB of its first mirror when that exists.
    const uint64_t ram_end = g_layout.ram_size + (g_layout.mirrors[0] ? 0x10000 : 0);
    if (guest_span_ok(address, 4, kHeadersVa, ram_end)) return 1;
    if (g_layout.contig_view && guest_span_ok(address, 4, kContigBase, kContigEnd)) return 1;
    if (g_layout.nv2a_block && guest_span_ok(address, 4, kNv2aBase, kNv2aBase + kNv2aSize)) return 1;
    if (g_layout.mcpx_block && guest_span_ok(address, 4, kMcpxBase, kMcpxBase + kMcpxSize)) {
        // The trapped audio registers are no memory.
        return g_layout.apu_trapped && address < kMcpxBase + kApuTrapSize ? 0 : 1;
    }
    if (g_layout.flash_block && guest_span_ok(address, 4, kFlashBase, kFlashBase + kFlashSize)) return 1;
    return 0;
}

// ---------------------------------------------------------------- sampler

void xbox_PeekSample(const char* label) {
    const char* env = env_text("MIREL_PEEK");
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
    len = static_cast<uint64_t>(env_number("MIREL_WATCH_LEN", static_cast<long long>(len), 0, 1, LLONG_MAX));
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
    const char* env = env_text("MIREL_WATCH");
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
