// Flips, flip pacing, the flip hold and the one-frame trace.
//
// A frame ends at the flip-stall method (0x130): the shown surface goes to
// the window (or the back end presents it), the frame counters advance, and
// with pacing on the GPU thread holds further push-buffer work, and the
// game's next kick, until the vertical-blank count reaches the frame's
// target. A hold never outlasts 100 ms and ends when the vertical-blank
// clock stops.
#include <sys/stat.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "runtime/presenter.h"
#include "nv2a/internal.h"
#include "nv2a/nv2a.h"
#include "nv2a/stages.h"
#include "nv2a/state.h"
#include "runtime/env.h"
#include "runtime/report.h"

namespace {

constexpr uint64_t kClockWindowNs = 100000000ull;  // 100 ms

Nv2aFlipHold s_flip_hold;
int s_pacing = -1;
uint32_t s_walk_vbl = 0;
uint32_t s_vbl_count = 0;
uint64_t s_vbl_moved_ns = 0;  // 0 = never changed
int s_ftrace = 0;
int s_flip_dumping = 0;
uint32_t s_draws_at_flip = 0;

int s_dump_read = 0;
const char* s_dump_value = nullptr;
int s_ftrace_read = 0;
const char* s_ftrace_file = nullptr;
int s_verbose = -1;

bool file_exists(const char* path) {
    struct stat st;
    return path && ::stat(path, &st) == 0;
}

// The hold word is read by other threads (the kick gate): every access is
// atomic.
bool hold_on(const Nv2aFlipHold* r) { return __atomic_load_n(&r->held, __ATOMIC_ACQUIRE) != 0; }

void end_hold(Nv2aFlipHold* r, uint64_t now) {
    r->last_flip_count = r->target;
    __atomic_store_n(&r->held, 0u, __ATOMIC_RELEASE);
    if (now > r->hold_ns) r->held_ns += now - r->hold_ns;
}

}  // namespace

Nv2aFlipHold& nv2a_flip_hold() { return s_flip_hold; }
int nv2a_ftrace_state() { return s_ftrace; }

void nv2a_ftrace_line(const char* format, ...) {
    if (s_ftrace != 2) return;
    va_list ap;
    va_start(ap, format);
    std::vfprintf(stderr, format, ap);
    va_end(ap);
}

int nv2a_pb_exec_flip_pacing() {
    int v = __atomic_load_n(&s_pacing, __ATOMIC_ACQUIRE);
    if (v >= 0) return v;
    const char* s = env_text("MIREL_FLIP_PACING");
    if (!s || !s[0] || std::strcmp(s, "0") == 0) {
        v = 0;
    } else if (std::strcmp(s, "edge") == 0) {
        v = 2;
    } else {
        v = 1;
    }
    if (s) {
        std::fprintf(stderr, "  [GPU] flip pacing %s (MIREL_FLIP_PACING=%s)\n",
                     v == 0 ? "off" : v == 2 ? "edge" : "on", s);
    }
    s_flip_hold.edge = v == 2 ? 1 : 0;
    __atomic_store_n(&s_pacing, v, __ATOMIC_RELEASE);
    return v;
}

void nv2a_pb_exec_walk_begin() { s_walk_vbl = nv2a_vblank_count(); }

int nv2a_pb_exec_flip_held() { return static_cast<int>(__atomic_load_n(&s_flip_hold.held, __ATOMIC_ACQUIRE)); }

int flip_clock(uint64_t now, int* running) {
    const uint32_t c = nv2a_vblank_count();
    if (c != s_vbl_count) {
        s_vbl_count = c;
        s_vbl_moved_ns = now ? now : 1;
    }
    const int r = s_vbl_moved_ns != 0 && now - s_vbl_moved_ns < kClockWindowNs ? 1 : 0;
    if (running) *running = r;
    return r;
}

int nv2a_pb_exec_flip_poll() {
    if (!hold_on(&s_flip_hold)) return 0;
    const uint64_t now = xbox_HostNowNs();
    int running = 0;
    flip_clock(now, &running);
    return xbox_FlipHoldPoll(&s_flip_hold, s_vbl_count, now, running);
}

int xbox_FlipHoldSwap(Nv2aFlipHold* r, uint32_t p) {
    if ((p & 0x1F) != 1) return 0;
    r->swap_pending = 1;
    r->interval = (p >> 5) & 7;
    r->immediate = (p >> 8) & 1;
    return 1;
}

int xbox_FlipHoldStall(Nv2aFlipHold* r, uint32_t c, uint64_t now, int allowed) {
    if (hold_on(r)) {
        r->last_flip_count = r->target;
        __atomic_store_n(&r->held, 0u, __ATOMIC_RELEASE);
    }
    uint32_t i;
    const uint32_t immediate = r->swap_pending ? r->immediate : 0;
    if (r->swap_pending) {
        i = r->interval;
        if (i == 0 && !r->immediate) i = 1;
    } else {
        i = 1;
        ++r->no_notice;
    }
    r->swap_pending = 0;
    r->immediate = 0;
    ++r->histogram[i >= 3 ? 3 : i];

    if (i != 0 && allowed && r->primed) {
        uint32_t target = r->last_flip_count + i;
        if (r->edge && !immediate && static_cast<int32_t>((c + 1) - target) > 0) target = c + 1;
        r->target = target;
        if (static_cast<int32_t>(c - target) < 0) {
            r->hold_count = c;
            r->hold_ns = now;
            ++r->holds;
            __atomic_store_n(&r->held, 1u, __ATOMIC_RELEASE);
            return 1;
        }
    } else if (allowed) {
        // The first flip with a running clock primes the record.
        r->primed = 1;
    }
    r->last_flip_count = c;
    return 0;
}

int xbox_FlipHoldPoll(Nv2aFlipHold* r, uint32_t c, uint64_t now, int running) {
    if (!hold_on(r)) return 0;
    if (static_cast<int32_t>(c - r->target) >= 0) {
        end_hold(r, now);
        return 0;
    }
    if (running) {
        if (now - r->hold_ns < kClockWindowNs) return 1;
        if (c == r->hold_count) {
            ++r->clock_stops;
        } else {
            ++r->hold_timeouts;
        }
        end_hold(r, now);
        return 0;
    }
    ++r->clock_stops;
    end_hold(r, now);
    return 0;
}

void xbox_FlipHoldCancel(Nv2aFlipHold* r, uint64_t now) {
    if (hold_on(r)) end_hold(r, now);
    r->swap_pending = 0;
    r->immediate = 0;
}

void frame_trace_flip() {
    if (!s_ftrace_read) {
        s_ftrace_file = env_text("MIREL_FRAME_TRACE");
        s_ftrace_read = 1;
    }
    if (!s_ftrace_file) return;
    switch (s_ftrace) {
    case 0:
        if (file_exists(s_ftrace_file)) {
            s_ftrace = 2;
            std::fprintf(stderr, "[FTRACE] frame begins (flip %u)\n", nv2a_state().flips);
        }
        break;
    case 2:
        s_ftrace = 3;
        std::fputs("[FTRACE] end of frame\n", stderr);
        break;
    default:
        if (!file_exists(s_ftrace_file)) s_ftrace = 0;
        break;
    }
}

void nv2a_exec_flip() {
    Nv2aState& g = nv2a_state();
    const uint64_t now = xbox_HostNowNs();
    int running = 0;
    flip_clock(now, &running);
    const uint32_t walk_vbl = s_walk_vbl;

    nv2a_ftrace_line("[FTRACE] FLIP_STALL presenting %08X (color now %08X)%c", g.present_offset,
                     g.color_offset, '\n');
    g.flip_read = g.flip_write;
    xbox_Nv2aFrameCounterFlip();
    if (s_backend_present_sync) s_backend_present_sync();
    mirel_present_frame_stats(g.draws - s_draws_at_flip);
    s_draws_at_flip = g.draws;

    if (g.color_pitch) {
        const uint32_t address = g.present_offset ? g.present_offset : g.color_offset;
        uint32_t pitch = g.present_offset ? g.present_pitch : g.color_pitch;
        if (!pitch) pitch = g.color_pitch;
        if (address) {
            const uint32_t va = dma_resolve(address);
            // The window reads 480 rows of the surface.
            if (nv2a_guest_range_ok(va, pitch * 480u)) {
                mirel_present_set(va, pitch);
                mirel_present_set_aa(g.scale_y > 1.5f ? 2 : 1);
                mirel_present_frame(va, pitch);
            } else {
                nv2a_bad_address("surface", va, pitch * 480u);
            }
        }
    }

    if (!s_dump_read) {
        s_dump_value = env_text("MIREL_FB_DUMP_FLIPS");
        s_dump_read = 1;
    }
    if (s_dump_value) {
        if (std::strcmp(s_dump_value, "1") == 0) {
            s_flip_dumping = 1;
            dump_surface_bmp();
        } else if (file_exists(s_dump_value)) {
            s_flip_dumping = 1;
            dump_surface_bmp();
        } else {
            s_flip_dumping = 0;
        }
    }

    g.new_frame = 1;
    const Nv2aBackend* be = nv2a_backend();
    if (be && be->flip) be->flip();

    static ReportBudget s_flips_shown{8};
    if (nv2a_env_present(&s_verbose, "MIREL_PB_EXEC_VERBOSE") && s_flips_shown.take()) {
        std::fprintf(stderr, "  [GPU] flip %u: read=%u write=%u\n", g.flips, g.flip_read, g.flip_write);
    }

    if (nv2a_pb_exec_flip_pacing()) {
        xbox_FlipHoldStall(&s_flip_hold, walk_vbl, now, running && !nv2a_pb_scan_in_call());
    }
}
