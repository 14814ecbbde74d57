// Stall watch: reports when no flip has been noted for QSG_STALL_MS
// milliseconds (default 5000, 0 off) and has every thread dump its state.
#pragma once

#include <cstdint>

void qsg_stall_watch_init();
// Ends and joins the stall watch (nothing when it does not run).
void qsg_stall_watch_stop();

namespace stall_watch {

struct State {
    uint64_t last_count = 0;
    double last_change = 0.0;  // monotonic seconds
    bool reported = false;
};

// One check of the watch with the frame count and the time now; `dump` is
// called for a newly reported stall. Returns 1 when a stall was reported,
// 2 when flips resumed after one, else 0.
int step(State* state, uint64_t count, double now, uint32_t threshold_ms, void (*dump)());

// Whether the watch thread was started.
bool running();

}  // namespace stall_watch
