// Frame-rate limiter (QSG_FPS_LIMIT, 10..59 frames per second).
#pragma once

#include <time.h>

#include <cstdint>

// Called after each flip on the flipping thread: sleeps until the next frame
// is due, keeping the GPU kick handshake moving meanwhile.
void qsg_fps_limit_tick();

namespace fps_limit {
// The interval in nanoseconds: -1 before the first tick, 0 when off.
int64_t interval_ns();
// The next deadline on the monotonic clock (zero before the first limited
// frame).
timespec deadline();
}  // namespace fps_limit
