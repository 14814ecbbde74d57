// Sampling profiler on the process CPU-time timer.
#include "host/diag/profiler.h"

#include <sys/syscall.h>
#include <sys/time.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "host/diag/frame_ring.h"
#include "runtime/env.h"
#include "runtime/support.h"

namespace {

struct Sample {
    uint64_t ip;
    uint64_t stack_word;
    int32_t tid;
    int32_t pad;
};
static_assert(sizeof(Sample) == 24);

constexpr uint64_t kMaxSamples = 4194304;

Sample* s_buf = nullptr;
std::atomic<uint64_t> s_next{0};
std::atomic<int> s_armed{0};
uint64_t s_from = 0;
char s_path[4096];
std::atomic<int> s_dumped{0};

void stop_timer() {
    itimerval off{};
    setitimer(ITIMER_PROF, &off, nullptr);
}

void dump_at_exit() { qsg_prof_dump(); }

}  // namespace

namespace prof {

uint64_t sample_count() { return s_next.load(); }

void record(uint64_t ip, uint64_t stack_word, int32_t tid) {
    const uint64_t i = s_next.fetch_add(1, std::memory_order_relaxed);
    if (!s_buf || i >= kMaxSamples) return;
    s_buf[i].ip = ip;
    s_buf[i].stack_word = stack_word;
    s_buf[i].tid = tid;
}

}  // namespace prof

// The word at the interrupted thread's stack pointer: raw stack memory of
// another frame (under the address sanitizer it may lie in a red zone that
// the frame has not reached yet), read as the sample sees it.
static __attribute__((no_sanitize_address)) uint64_t interrupted_stack_word(uint64_t sp) {
    return sp ? *reinterpret_cast<const volatile uint64_t*>(sp) : 0;
}

void prof_handler(int, siginfo_t*, void* context) {
    if (!s_armed.load(std::memory_order_relaxed)) {
        if (qsg_frame_count() < s_from) return;
        s_armed.store(1, std::memory_order_relaxed);
    }
    const ucontext_t* uc = static_cast<const ucontext_t*>(context);
    const uint64_t ip = static_cast<uint64_t>(uc->uc_mcontext.gregs[REG_RIP]);
    const uint64_t sp = static_cast<uint64_t>(uc->uc_mcontext.gregs[REG_RSP]);
    const uint64_t word = interrupted_stack_word(sp);
    prof::record(ip, word, static_cast<int32_t>(syscall(SYS_gettid)));
}

void qsg_prof_init() {
    const char* path = env_text("QSG_PROF");
    if (!path || !path[0]) return;
    int hz = 1000;
    if (const char* v = env_text("QSG_PROF_HZ")) {
        const long h = std::strtol(v, nullptr, 10);
        if (h >= 10 && h <= 10000) hz = static_cast<int>(h);
    }
    if (const char* v = env_text("QSG_PROF_FROM")) s_from = std::strtoull(v, nullptr, 10);
    std::snprintf(s_path, sizeof s_path, "%s", path);
    // A machine started again in the same process profiles again into the
    // same buffer.
    if (!s_buf) s_buf = static_cast<Sample*>(std::calloc(kMaxSamples, sizeof(Sample)));
    if (!s_buf) return;
    s_next.store(0);
    s_armed.store(0);
    s_dumped.store(0);
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_sigaction = prof_handler;
    sa.sa_flags = SA_SIGINFO | SA_RESTART;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGPROF, &sa, nullptr);
    itimerval t{};
    t.it_interval.tv_sec = 0;
    t.it_interval.tv_usec = 1000000 / hz;
    t.it_value = t.it_interval;
    setitimer(ITIMER_PROF, &t, nullptr);
    static bool s_at_exit = false;
    if (!s_at_exit) {
        s_at_exit = true;
        std::atexit(dump_at_exit);
    }
    mirel_exit_flush_add(dump_at_exit);
    std::fprintf(stderr, "[PROF] amostrando a %d Hz de CPU a partir do flip %llu -> %s\n", hz,
                 static_cast<unsigned long long>(s_from), s_path);
}

void qsg_prof_dump() {
    if (!s_buf || s_dumped.exchange(1) != 0) return;
    stop_timer();
    const uint64_t taken = s_next.load();
    const uint64_t n = taken < kMaxSamples ? taken : kMaxSamples;
    FILE* out = std::fopen(s_path, "w");
    if (!out) return;
    if (FILE* maps = std::fopen("/proc/self/maps", "r")) {
        char line[8192];
        while (std::fgets(line, sizeof line, maps)) {
            if (std::strstr(line, " r-xp ")) std::fprintf(out, "M %s", line);
        }
        std::fclose(maps);
    }
    std::vector<int32_t> seen;
    for (uint64_t i = 0; i < n && seen.size() < 256; ++i) {
        const int32_t tid = s_buf[i].tid;
        bool known = false;
        for (int32_t t : seen) {
            if (t == tid) {
                known = true;
                break;
            }
        }
        if (known) continue;
        seen.push_back(tid);
        char name[256] = "?";
        char comm[64];
        std::snprintf(comm, sizeof comm, "/proc/self/task/%d/comm", tid);
        if (FILE* f = std::fopen(comm, "r")) {
            if (std::fgets(name, sizeof name, f)) {
                name[std::strcspn(name, "\n")] = 0;
            } else {
                std::strcpy(name, "?");
            }
            std::fclose(f);
        }
        std::fprintf(out, "T %d %s\n", tid, name);
    }
    std::fprintf(out, "F %llu\n", static_cast<unsigned long long>(qsg_frame_count()));
    for (uint64_t i = 0; i < n; ++i) {
        std::fprintf(out, "S %d %llx %llx\n", s_buf[i].tid,
                     static_cast<unsigned long long>(s_buf[i].ip),
                     static_cast<unsigned long long>(s_buf[i].stack_word));
    }
    std::fclose(out);
    std::fprintf(stderr, "[PROF] %u amostras em %s\n", static_cast<unsigned>(n), s_path);
}
