// Fences, counter mirrors, frame counters, the displayed frame buffer and
// the kick gate.
//
// The game's Direct3D keeps GPU bookkeeping in its device record and
// expects the GPU to move it: a fence word that follows the push buffer's
// put field, counters that follow other counters, a frame counter that
// advances every frame. Callers name such words by the location of the
// device pointer plus an offset; the GPU thread keeps them moving. The kick
// gate keeps the game at most one push-buffer kick ahead of the GPU thread.
#include <atomic>
#include <cstdio>

#include "nv2a/internal.h"
#include "nv2a/nv2a.h"
#include "runtime/env.h"
#include "runtime/memory.h"

namespace {

struct Mirror {
    uint32_t location;
    uint32_t a;  // put offset / source offset
    uint32_t b;  // get offset / destination offset
};
struct FrameCounter {
    uint32_t location;
    uint32_t offset;
    Nv2aBumpState state;
};

Mirror g_fence_mirrors[4];
int g_fence_mirror_count = 0;
Mirror g_counter_mirrors[4];
int g_counter_mirror_count = 0;
FrameCounter g_frame_counters[4];
std::atomic<int> g_frame_counter_count{0};

std::atomic<uint32_t> g_frame_counters_owned{0};
std::atomic<uint32_t> g_frame_counter_flip_ms{0};
uint32_t g_frame_counter_last_ms = 0;
bool g_frame_counter_checked = false;

std::atomic<uint32_t> s_kick_seq{0};
std::atomic<uint32_t> s_kick_done{0};
std::atomic<uint32_t> s_kick_grant{0};
int s_kick_ahead = -1;
std::atomic<uint32_t> s_gate_used{0};
std::atomic<uint32_t> s_host_stall{0};
std::atomic<uint64_t> s_gate_calls{0};
std::atomic<uint64_t> s_gate_paced_ns{0};
std::atomic<uint64_t> s_gate_busy_ns{0};

std::atomic<uint32_t> s_fb_va{0};
std::atomic<uint32_t> s_fb_pitch{0};

// The device record's address, when its location and the word at
// D + offset are usable.
bool device_word(uint32_t location, uint32_t offset, uint32_t* out) {
    if (!nv2a_addr_usable(location)) return false;
    const uint32_t d = ld32(location);
    const uint32_t w = d + offset;
    if (!nv2a_addr_usable(w)) return false;
    *out = w;
    return true;
}

}  // namespace

// ---------------------------------------------------------------- registration

uint32_t xbox_Nv2aMirrorFence(uint32_t location, uint32_t put_offset, uint32_t get_offset) {
    if (g_fence_mirror_count >= 4) return 0xFFFFFFFFu;
    g_fence_mirrors[g_fence_mirror_count++] = {location, put_offset, get_offset};
    std::fprintf(stderr, "  NV2A fence mirror: device at 0x%08X, PUT +0x%X -> *(GET +0x%X)\n", location,
                 put_offset, get_offset);
    return 0;
}

uint32_t xbox_Nv2aMirrorCounter(uint32_t location, uint32_t source_offset, uint32_t dest_offset) {
    if (g_counter_mirror_count >= 4) return 0xFFFFFFFFu;
    g_counter_mirrors[g_counter_mirror_count++] = {location, source_offset, dest_offset};
    std::fprintf(stderr, "  NV2A counter mirror: device at 0x%08X, +0x%X -> +0x%X\n", location,
                 source_offset, dest_offset);
    return 0;
}

uint32_t xbox_Nv2aFrameCounter(uint32_t location, uint32_t count_offset) {
    const int n = g_frame_counter_count.load();
    if (n >= 4) return 0xFFFFFFFFu;
    g_frame_counters[n] = {location, count_offset, {}};
    g_frame_counter_count.store(n + 1);
    std::fprintf(stderr, "  Frame counter: device at 0x%08X, count +0x%X @ %d Hz\n", location,
                 count_offset, 62);
    return 0;
}

uint32_t xbox_Nv2aFrameCountersOwned() { return g_frame_counters_owned.load(); }

// ---------------------------------------------------------------- per pass

void nv2a_fence_mirrors_pass() {
    for (int i = 0; i < g_fence_mirror_count; ++i) {
        const Mirror& m = g_fence_mirrors[i];
        uint32_t put_at = 0, get_at = 0;
        if (!device_word(m.location, m.a, &put_at) || !device_word(m.location, m.b, &get_at)) continue;
        const uint32_t p = ld32(put_at);
        const uint32_t g = ld32(get_at);
        if (!nv2a_addr_usable(g)) continue;
        if (ld32(g) != p) st32(g, p);
    }
}

void nv2a_counter_mirrors_pass() {
    for (int i = 0; i < g_counter_mirror_count; ++i) {
        const Mirror& m = g_counter_mirrors[i];
        uint32_t src = 0, dst = 0;
        if (!device_word(m.location, m.a, &src) || !device_word(m.location, m.b, &dst)) continue;
        const uint32_t v = ld32(src);
        if (ld32(dst) != v) st32(dst, v);
    }
}

void nv2a_frame_counters_pass(uint32_t now_ms) {
    const int n = g_frame_counter_count.load();
    if (n == 0) return;
    if (g_frame_counter_checked && now_ms - g_frame_counter_last_ms <= 15) return;
    g_frame_counter_checked = true;
    g_frame_counter_last_ms = now_ms;
    const uint32_t flip = g_frame_counter_flip_ms.load();
    if (flip != 0 && now_ms - flip < 2000) return;
    for (int i = 0; i < n; ++i) frame_counter_bump(i);
}

// ---------------------------------------------------------------- frame counters

void xbox_Nv2aFrameCounterFlip() {
    uint32_t t = GetTickCount();
    if (t == 0) t = 1;
    g_frame_counter_flip_ms.store(t);
    const int n = g_frame_counter_count.load();
    for (int i = 0; i < n; ++i) frame_counter_bump(i);
}

void frame_counter_bump(int i) {
    if (i < 0 || i >= g_frame_counter_count.load()) return;
    FrameCounter& fc = g_frame_counters[i];
    uint32_t at = 0;
    if (!device_word(fc.location, fc.offset, &at)) return;
    const int r = xbox_FrameCounterBump(&fc.state, at, nv2a_pb_exec_flip_pacing() != 0, GetTickCount());
    if (r == 2) {
        g_frame_counters_owned.fetch_add(1);
        std::fprintf(stderr,
                     "  Frame counter: device at 0x%08X, count +0x%X keeps moving on its own "
                     "(0x%08X): the title counts it, the toolkit stops\n",
                     fc.location, fc.offset, ld32(at));
    } else if (r == 3) {
        g_frame_counters_owned.fetch_sub(1);
        std::fprintf(stderr,
                     "  Frame counter: device at 0x%08X, count +0x%X has stopped moving on its own: "
                     "the toolkit bumps it again\n",
                     fc.location, fc.offset);
    }
}

// The outside-advance detection shared by the bump and the query. Returns 2
// when the counter has just been taken as owned, 1 while it stays owned, 3
// when it was given back (the caller then bumps), 0 to bump.
static int owned_step(Nv2aBumpState* s, int pacing, uint32_t v, uint32_t now) {
    if (!pacing) return 0;
    if (s->owned) {
        if (v != s->last_seen) {
            s->last_seen = v;
            s->last_seen_ms = now;
            return 1;
        }
        if (now - s->last_seen_ms < 250) return 1;
        s->owned = 0;
        s->detections = 0;
        return 3;
    }
    if (s->written && static_cast<int32_t>(v - s->last_written) > 0) {
        if (s->detections != 0 && now - s->first_detect_ms < 501) {
            if (++s->detections >= 3) {
                s->owned = 1;
                s->detections = 0;
                s->last_seen = v;
                s->last_seen_ms = now;
                return 2;
            }
        } else {
            s->detections = 1;
            s->first_detect_ms = now;
        }
    }
    return 0;
}

int xbox_FrameCounterBump(Nv2aBumpState* state, uint32_t word, int pacing, uint32_t now) {
    const uint32_t v = ld32(word);
    const int r = owned_step(state, pacing, v, now);
    if (r == 1 || r == 2) return r;
    st32(word, v + 1);
    state->last_written = v + 1;
    state->written = 1;
    return r == 3 ? 3 : 0;
}

int xbox_FrameCounterOwned(Nv2aBumpState* state, int pacing, uint32_t previous, uint32_t current,
                           uint32_t now) {
    // The caller's previous value stands for the last value written.
    if (!state->owned) {
        state->last_written = previous;
        state->written = 1;
    }
    const int r = owned_step(state, pacing, current, now);
    return (r == 1 || r == 2) ? 1 : 0;
}

// ---------------------------------------------------------------- fence word

uint32_t xbox_Nv2aFenceWordVa() {
    for (int i = 0; i < g_fence_mirror_count; ++i) {
        const Mirror& m = g_fence_mirrors[i];
        uint32_t get_at = 0;
        if (!device_word(m.location, m.b, &get_at)) continue;
        const uint32_t f = ld32(get_at);
        if ((f & 0x80000003u) == 0x80000000u && (f & 0x7FFFFFFFu) < 0x3FFFFFDu && nv2a_addr_usable(f)) return f;
    }
    return 0;
}

// ---------------------------------------------------------------- displayed frame buffer

void xbox_SetDisplayFramebuffer(uint32_t address, uint32_t pitch) {
    s_fb_va.store(address);
    s_fb_pitch.store(pitch);
}

uint32_t xbox_GetDisplayFramebuffer(uint32_t* pitch) {
    if (pitch) *pitch = s_fb_pitch.load();
    return s_fb_va.load();
}

// ---------------------------------------------------------------- kick gate

uint32_t nv2a_kick_seq() { return s_kick_seq.load(std::memory_order_acquire); }
uint32_t nv2a_kick_done_exchange(uint32_t value) { return s_kick_done.exchange(value); }
uint32_t nv2a_kick_done() { return s_kick_done.load(std::memory_order_acquire); }
int nv2a_kick_granted() { return s_kick_grant.load(std::memory_order_acquire) != 0; }
int nv2a_gate_used() { return s_gate_used.load(std::memory_order_relaxed) != 0; }

int xbox_Nv2aKickGate() {
    if (!s_ack_wake || !s_kick_release) return 0;
    if (__atomic_load_n(&s_kick_ahead, __ATOMIC_RELAXED) < 0) {
        const int on = env_on("MIREL_KICK_AHEAD") ? 1 : 0;
        if (on) std::fputs("  NV2A kick-offs answered while the walker is busy (MIREL_KICK_AHEAD)\n", stderr);
        __atomic_store_n(&s_kick_ahead, on, __ATOMIC_RELAXED);
    }
    const int ahead = s_kick_ahead;
    s_gate_used.exchange(1);
    s_gate_calls.fetch_add(1);

    uint64_t t0 = 0;
    bool waited = false;
    bool paced = false;
    for (;;) {
        const bool busy = !ahead && s_kick_done.load() != s_kick_seq.load();
        const bool hold = nv2a_pb_exec_flip_held() != 0;
        const bool stall = s_host_stall.load() != 0;
        if (!busy && !hold && !stall) break;
        if (!waited) {
            waited = true;
            t0 = xbox_HostNowNs();
        }
        if (hold || stall) paced = true;
        WaitForSingleObject(s_kick_release, 1);
    }
    if (waited) {
        const uint64_t dt = xbox_HostNowNs() - t0;
        (paced ? s_gate_paced_ns : s_gate_busy_ns).fetch_add(dt);
    }
    if (ahead) s_kick_grant.exchange(1);
    return SetEvent(s_ack_wake);
}

void xbox_Nv2aKickDone() {
    s_kick_grant.exchange(0);
    s_kick_seq.fetch_add(1);
    if (s_ack_wake) SetEvent(s_ack_wake);
}

void xbox_Nv2aHostStall(int on) {
    s_host_stall.exchange(on != 0 ? 1 : 0);
    if (!on && s_kick_release) SetEvent(s_kick_release);
}

void xbox_Nv2aKickStats(uint64_t* calls, double* paced_seconds, double* busy_seconds) {
    if (calls) *calls = s_gate_calls.load();
    if (paced_seconds) *paced_seconds = static_cast<double>(s_gate_paced_ns.load()) / 1e9;
    if (busy_seconds) *busy_seconds = static_cast<double>(s_gate_busy_ns.load()) / 1e9;
}
