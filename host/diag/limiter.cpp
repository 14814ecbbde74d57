// Frame-rate limiter: each flip waits for its deadline, one interval after
// the previous one; a late frame moves the schedule instead of being made
// up later.
#include "host/diag/limiter.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "nv2a/nv2a.h"
#include "runtime/env.h"

namespace {

int64_t s_interval = -1;
timespec s_deadline{0, 0};

bool before(const timespec& a, const timespec& b) {
    return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
}

timespec add_ns(timespec t, int64_t ns) {
    t.tv_sec += static_cast<time_t>(ns / 1000000000);
    t.tv_nsec += static_cast<long>(ns % 1000000000);
    if (t.tv_nsec >= 1000000000) {
        t.tv_nsec -= 1000000000;
        ++t.tv_sec;
    }
    return t;
}

}  // namespace

namespace fps_limit {
int64_t interval_ns() { return s_interval; }
timespec deadline() { return s_deadline; }
}  // namespace fps_limit

void qsg_fps_limit_tick() {
    if (s_interval < 0) {
        s_interval = 0;
        if (const char* v = env_text("QSG_FPS_LIMIT")) {
            const long limit = std::strtol(v, nullptr, 10);
            if (limit >= 10 && limit <= 59) {
                s_interval = 1000000000 / limit;
                std::fprintf(stderr, "[FPS] limite de %d quadros por segundo (QSG_FPS_LIMIT)\n",
                             static_cast<int>(limit));
            }
        }
    }
    if (s_interval == 0) return;
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    const bool have = s_deadline.tv_sec != 0 || s_deadline.tv_nsec != 0;
    if (have && before(now, s_deadline)) {
        xbox_Nv2aHostStall(1);
        while (before(now, s_deadline)) {
            timespec until = add_ns(now, 500000);
            if (before(s_deadline, until)) until = s_deadline;
            while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {
            }
            xbox_Nv2aAckGranted();
            clock_gettime(CLOCK_MONOTONIC, &now);
        }
        xbox_Nv2aHostStall(0);
    } else {
        s_deadline = now;
    }
    s_deadline = add_ns(s_deadline, s_interval);
}
