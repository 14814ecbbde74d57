// Stall watch: ten checks a second of the frame counter.
#include "host/diag/stall.h"

#include <time.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "host/diag/frame_ring.h"
#include "runtime/crash.h"
#include "runtime/env.h"
#include "runtime/stop_flag.h"

namespace stall_watch {
namespace {

std::atomic<bool> s_running{false};
std::thread s_thread;
StopFlag s_stop;

double mono_seconds() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

void stall_thread(uint32_t threshold_ms) {
    State state;
    state.last_change = mono_seconds();
    while (s_stop.sleep(0.1)) {
        step(&state, qsg_frame_count(), mono_seconds(), threshold_ms, qsg_dump_all_threads);
    }
}

}  // namespace

int step(State* s, uint64_t count, double now, uint32_t threshold_ms, void (*dump)()) {
    int result = 0;
    if (count == s->last_count) {
        if (count != 0 && !s->reported &&
            (now - s->last_change) * 1000.0 >= static_cast<double>(threshold_ms)) {
            std::fprintf(stderr,
                         "[STALL] nenhum flip ha %.1f s (ultimo flip %llu); despejando todas as "
                         "threads\n",
                         now - s->last_change, static_cast<unsigned long long>(count));
            std::fflush(stderr);
            if (dump) dump();
            std::fputs("[STALL] fim do despejo\n", stderr);
            s->reported = true;
            result = 1;
        }
        return result;
    }
    if (s->reported) {
        std::fprintf(stderr, "[STALL] retomou apos %.1f s sem flip (flip %llu)\n",
                     now - s->last_change, static_cast<unsigned long long>(count));
        s->reported = false;
        result = 2;
    }
    s->last_count = count;
    s->last_change = now;
    return result;
}

bool running() { return s_running.load(); }

}  // namespace stall_watch

void qsg_stall_watch_init() {
    uint32_t threshold = 5000;
    if (const char* v = env_text("QSG_STALL_MS")) {
        threshold = static_cast<uint32_t>(std::strtoul(v, nullptr, 10));
    }
    if (threshold == 0) return;
    try {
        if (stall_watch::s_thread.joinable()) return;
        stall_watch::s_stop.reset();
        stall_watch::s_thread = std::thread(stall_watch::stall_thread, threshold);
        stall_watch::s_running.store(true);
    } catch (...) {
    }
}

void qsg_stall_watch_stop() {
    if (!stall_watch::s_thread.joinable()) return;
    stall_watch::s_stop.request();
    stall_watch::s_thread.join();
    stall_watch::s_running.store(false);
}
