// The GPU thread: one host thread plays the NV2A's front end. On every pass
// it answers the status and interrupt registers the game's Direct3D polls,
// keeps the fence, counter and frame-counter words moving, walks the push
// buffer up to the new put value, writes the DMA get register, releases the
// kick gate and writes the kernel's tick count.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "kernel/core/kernel.h"
#include "nv2a/internal.h"
#include "nv2a/nv2a.h"
#include "runtime/env.h"
#include "runtime/layout.h"
#include "runtime/memory.h"

HANDLE s_ack_wake = nullptr;
HANDLE s_kick_release = nullptr;

namespace {

constexpr uint32_t kRegMaster = 0x000100;
constexpr uint32_t kRegBus = 0x001100;
constexpr uint32_t kRegFifo = 0x002100;
constexpr uint32_t kRegRunout = 0x002400;
constexpr uint32_t kRegCache1 = 0x003214;
constexpr uint32_t kRegFbFlush = 0x100410;
constexpr uint32_t kRegGraph = 0x400100;
constexpr uint32_t kRegCrtc = 0x600100;
constexpr uint32_t kRegCrtcStart = 0x600800;
constexpr uint32_t kRegPut = 0x800040;
constexpr uint32_t kRegGet = 0x800044;
constexpr uint32_t kApuProgress = 0xFE820010u;

HANDLE g_nv2a_ack_thread = nullptr;
std::atomic<uint32_t> g_nv2a_ack_stop{0};

uint32_t g_dsp_ack[8];
int g_dsp_ack_count = 0;
struct Poke {
    uint32_t address, value;
};
Poke g_poke[8];
int g_poke_count = 0;

// Loop state of the thread.
struct Loop {
    uint32_t last_put = 0;
    uint32_t last_put_tick = 0;
    uint32_t lowest_put = 0;
    uint32_t highest_put = 0;
    uint32_t last_written = 0xFFFFFFFFu;
    uint32_t wrap_warnings = 0;
    int prev_held = 0;
    uint32_t prev_start = 0;
    bool start_seen = false;
    uint32_t last_report = 0;
    uint32_t report_ms = 0;
    uint32_t fb_probe_ms = 0;
    bool fb_probed = false;
    uint32_t fb_hash = 0;
    bool fb_hash_valid = false;
};
Loop s_loop;

inline volatile uint32_t* reg(uint8_t* block, uint32_t off) {
    return reinterpret_cast<volatile uint32_t*>(block + off);
}
inline uint32_t* reg_raw(uint8_t* block, uint32_t off) {
    return reinterpret_cast<uint32_t*>(block + off);
}
// Register words the guest writes while this thread reads them (PUT, GET,
// the display start): atomic accesses.
inline uint32_t reg_load(uint8_t* block, uint32_t off) { return __atomic_load_n(reg_raw(block, off), __ATOMIC_ACQUIRE); }
inline void reg_store(uint8_t* block, uint32_t off, uint32_t v) {
    __atomic_store_n(reg_raw(block, off), v, __ATOMIC_RELEASE);
}

uint8_t* block() { return static_cast<uint8_t*>(g_layout.nv2a_block); }

// Reads numbers "a,b,c" (base prefixes as strtoul) into out, at most max.
int parse_list(const char* text, size_t keep, uint32_t* out, uint32_t* values, int max) {
    char buf[192];
    const size_t n = std::min(std::strlen(text), std::min(keep, sizeof buf - 1));
    std::memcpy(buf, text, n);
    buf[n] = 0;
    int count = 0;
    char* p = buf;
    while (count < max && *p) {
        char* end = nullptr;
        const unsigned long a = std::strtoul(p, &end, 0);
        if (end == p) break;
        uint32_t v = 0;
        p = end;
        if (values && *p == ':') {
            ++p;
            v = static_cast<uint32_t>(std::strtoul(p, &end, 0));
            p = end;
        }
        out[count] = static_cast<uint32_t>(a);
        if (values) values[count] = v;
        ++count;
        if (*p != ',') break;
        ++p;
    }
    return count;
}

// Busy bits and interrupt answers. Returns 1 when a write-back flush was
// acknowledged.
int nv2a_ack_busy_bits(int held) {
    uint8_t* b = block();
    if (!b) return 0;
    int result = 0;
    if (!held || nv2a_kick_granted()) {
        uint32_t* f = reg_raw(b, kRegFbFlush);
        if (__atomic_load_n(f, __ATOMIC_RELAXED) & 0x10000u) {
            __atomic_fetch_and(f, ~0x10000u, __ATOMIC_SEQ_CST);
            result = 1;
        }
    }
    {
        uint32_t* m = reg_raw(b, kRegMaster);
        const uint32_t keep = nv2a_vblank_ack_held() ? 0x01000000u : 0u;
        if (__atomic_load_n(m, __ATOMIC_RELAXED) & ~keep) __atomic_fetch_and(m, keep, __ATOMIC_SEQ_CST);
    }
    for (uint32_t off : {kRegBus, kRegFifo, kRegGraph}) {
        uint32_t* r = reg_raw(b, off);
        if (__atomic_load_n(r, __ATOMIC_RELAXED)) __atomic_fetch_and(r, 0u, __ATOMIC_SEQ_CST);
    }
    {
        uint32_t* c = reg_raw(b, kRegCrtc);
        const uint32_t keep = nv2a_vblank_ack_held() ? 1u : 0u;
        __atomic_fetch_and(c, keep, __ATOMIC_SEQ_CST);
    }
    return result;
}

void fb_probe(uint32_t now) {
    uint32_t pitch = 0;
    const uint32_t fb = xbox_GetDisplayFramebuffer(&pitch);
    if (!fb || !pitch) return;
    if (s_loop.fb_probed && now - s_loop.fb_probe_ms < 1000) return;
    s_loop.fb_probed = true;
    s_loop.fb_probe_ms = now;
    const uint64_t bytes = uint64_t{pitch} * 480;
    if (bytes > 0xFFFFFFFFu || uint64_t{fb} + bytes > g_layout.ram_size) return;
    const uint32_t count = static_cast<uint32_t>(bytes / 4);
    uint32_t h = 0, nonzero = 0;
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t w = ld32(fb + 4 * i);
        h = h * 33 + w;
        if (w) ++nonzero;
    }
    std::fprintf(stderr, "  [FB] 0x%08X sum=%08X nonzero=%u/%u %s\n", fb, h, nonzero, count,
                 s_loop.fb_hash_valid && s_loop.fb_hash == h ? "same" : "CHANGED");
    s_loop.fb_hash = h;
    s_loop.fb_hash_valid = true;
}

void handle_put(uint8_t* b, uint32_t now) {
    const uint32_t put = reg_load(b, kRegPut);
    Loop& L = s_loop;
    if (nv2a_pb_dma_walk()) {
        const uint32_t get = reg_load(b, kRegGet);
        if (L.last_written == 0xFFFFFFFFu || get != L.last_written) nv2a_pb_resync(get);
        if (put != L.last_put) nv2a_pb_scan(put);
    } else {
        if (!L.lowest_put || put < L.lowest_put) L.lowest_put = put;
        if (put > L.highest_put) L.highest_put = put;
        const uint32_t last = L.last_put;
        const uint32_t p = put & 0x0FFFFFFFu;
        if (last && last < put) {
            nv2a_pb_scan_segment(last & 0x0FFFFFFFu, p);
        } else if (put < last) {
            // The game wrapped to the start of its buffer.
            const uint32_t get = reg_load(b, kRegGet);
            uint32_t resume;
            if (L.last_written == 0xFFFFFFFFu || get == L.last_written) {
                const uint32_t top = std::max(last, L.highest_put) + 0x10000u;
                nv2a_pb_scan_segment(last & 0x0FFFFFFFu, top & 0x0FFFFFFFu);
                const uint32_t j = nv2a_pb_scan_segment_jump();
                if (j == 0xFFFFFFFFu || j > put) {
                    if (L.wrap_warnings < 8) {
                        ++L.wrap_warnings;
                        std::fprintf(stderr,
                                     "  [PB] wrap without a usable JUMP (last_put %08X put %08X jump %08X); "
                                     "resuming at %08X\n",
                                     last, put, j, L.lowest_put);
                    }
                    resume = L.lowest_put;
                } else {
                    resume = j;
                }
            } else {
                resume = get & 0x0FFFFFFCu;
            }
            if (resume < put) nv2a_pb_scan_segment(resume & 0x0FFFFFFFu, p);
        }
    }
    if (nv2a_trace_on()) {
        if (!L.report_ms) {
            const char* v = env_text("MIREL_PB_REPORT_MS");
            long ms = v ? std::strtol(v, nullptr, 10) : 10000;
            if (ms < 101) ms = 100;
            L.report_ms = static_cast<uint32_t>(ms);
            L.last_report = now;
        }
        if (now - L.last_report > L.report_ms) {
            L.last_report = now;
            nv2a_pb_scan_report();
        }
    }
    reg_store(b, kRegGet, put);
    L.last_written = put;
    L.last_put = put;
    L.last_put_tick = now;
    if (nv2a_kick_trace_on()) {
        const uint32_t get = reg_load(b, kRegGet);
        std::fprintf(stderr, "  [NV2A] DMA_PUT = 0x%08X  DMA_GET = 0x%08X%s\n", put, get,
                     get != put ? " (GPU behind)" : "");
    }
}

DWORD nv2a_ack_thread(void*) {
    bool first = true;
    bool sleep_ok = true;
    uint64_t hot_ns = 0;
    uint64_t last_activity = 0;
    while (!g_nv2a_ack_stop.load(std::memory_order_acquire)) {
        int held = 0;
        const int activity = nv2a_ack_pass(&held);
        if (first) {
            first = false;
            sleep_ok = env_on_unless_zero("MIREL_ACK_SLEEP");
            const char* h = env_text("MIREL_ACK_HOT_US");
            const long cpus = sysconf(_SC_NPROCESSORS_ONLN);
            long us = h ? std::strtol(h, nullptr, 10) : (cpus > 0 && cpus <= 2 ? 0 : 300);
            if (us < 0) us = 0;
            hot_ns = static_cast<uint64_t>(us) * 1000;
        }
        if (!sleep_ok || nv2a_kick_granted()) {
            Sleep(0);
            continue;
        }
        if (held) {
            WaitForSingleObject(s_ack_wake, 1);
            continue;
        }
        const uint64_t now = xbox_HostNowNs();
        if (activity) last_activity = now;
        if (!nv2a_gate_used() || now - last_activity < hot_ns) {
            Sleep(0);
        } else {
            WaitForSingleObject(s_ack_wake, 1);
        }
    }
    return 0;
}

}  // namespace

volatile uint32_t* xbox_Nv2aRegPtr(uint32_t offset) {
    uint8_t* b = block();
    if (!b || offset > 0xFFFFFCu) return nullptr;
    return reg(b, offset);
}

int nv2a_dsp_ack_count() { return g_dsp_ack_count; }
int nv2a_poke_count() { return g_poke_count; }

int nv2a_ack_pass(int* held_out) {
    uint8_t* b = block();
    const uint32_t kick_snapshot = nv2a_kick_seq();
    const int held = nv2a_pb_exec_flip_poll();
    if (held_out) *held_out = held;
    int activity = nv2a_ack_busy_bits(held);
    if (!b) return activity;

    // Register words are written by the guest and by this thread at once:
    // every access here is atomic.
    uint32_t* runout = reg_raw(b, kRegRunout);
    if (!(__atomic_load_n(runout, __ATOMIC_RELAXED) & 0x10u)) __atomic_fetch_or(runout, 0x10u, __ATOMIC_SEQ_CST);
    uint32_t* cache1 = reg_raw(b, kRegCache1);
    if (!(__atomic_load_n(cache1, __ATOMIC_RELAXED) & 0x10u)) __atomic_fetch_or(cache1, 0x10u, __ATOMIC_SEQ_CST);

    nv2a_fence_mirrors_pass();
    for (int i = 0; i < g_dsp_ack_count; ++i) {
        if (nv2a_addr_usable(g_dsp_ack[i]) && ld32(g_dsp_ack[i]) != 0) st32(g_dsp_ack[i], 0);
    }
    for (int i = 0; i < g_poke_count; ++i) {
        if (nv2a_addr_usable(g_poke[i].address) && ld32(g_poke[i].address) != g_poke[i].value) {
            st32(g_poke[i].address, g_poke[i].value);
        }
    }
    nv2a_counter_mirrors_pass();

    const uint32_t now_ms = GetTickCount();
    nv2a_frame_counters_pass(now_ms);
    if (nv2a_trace_on()) fb_probe(now_ms);

    const uint32_t put = reg_load(b, kRegPut);
    if (!held && (put != s_loop.last_put || now_ms - s_loop.last_put_tick > 2000)) {
        handle_put(b, now_ms);
        activity = 1;
    }

    const int held2 = nv2a_pb_exec_flip_held();
    if (!held2 && kick_snapshot != nv2a_kick_done()) {
        nv2a_kick_done_exchange(kick_snapshot);
        if (s_kick_release) SetEvent(s_kick_release);
        activity = 1;
    } else if (!held2 && s_loop.prev_held) {
        if (s_kick_release) SetEvent(s_kick_release);
        activity = 1;
    }
    s_loop.prev_held = held2;

    if (nv2a_trace_on()) {
        const uint32_t start = reg_load(b, kRegCrtcStart);
        if (s_loop.start_seen && start != s_loop.prev_start) {
            std::fprintf(stderr, "  [NV2A] PCRTC_START = 0x%08X\n", start);
        }
        s_loop.start_seen = true;
        s_loop.prev_start = start;
    }

    if (g_layout.mcpx_block && !g_layout.apu_trapped) {
        uint32_t* w = reinterpret_cast<uint32_t*>(gptr(kApuProgress));
        __atomic_fetch_add(w, 1u, __ATOMIC_RELAXED);
    }
    xbox_kernel_tick_store(GetTickCount());
    return activity;
}

int xbox_Nv2aAckBusyBits() { return nv2a_ack_busy_bits(0); }

int xbox_Nv2aAckGranted() {
    if (!nv2a_kick_granted()) return 0;
    uint8_t* b = block();
    if (!b) return 0;
    uint32_t* f = reg_raw(b, kRegFbFlush);
    if (__atomic_load_n(f, __ATOMIC_RELAXED) & 0x10000u) __atomic_fetch_and(f, ~0x10000u, __ATOMIC_SEQ_CST);
    return 1;
}

void xbox_Nv2aAckWake() {
    if (s_ack_wake) SetEvent(s_ack_wake);
}

void xbox_Nv2aAckStart() {
    if (g_nv2a_ack_thread) return;
    const char* dsp = env_text("MIREL_DSP_ACK");
    if (dsp && dsp[0]) {
        const int n = parse_list(dsp, 127, g_dsp_ack + g_dsp_ack_count, nullptr, 8 - g_dsp_ack_count);
        g_dsp_ack_count += n;
        if (n > 0) std::fprintf(stderr, "  DSP ack: %d command word(s) will be completed immediately\n", n);
    }
    const char* poke = env_text("MIREL_POKE");
    if (poke && poke[0]) {
        uint32_t addrs[8], values[8];
        const int n = parse_list(poke, 191, addrs, values, 8 - g_poke_count);
        for (int i = 0; i < n; ++i) g_poke[g_poke_count++] = {addrs[i], values[i]};
        if (n > 0) std::fprintf(stderr, "  POKE: holding %d guest global(s) -- bring-up probe, not a fix\n", n);
    }
    g_nv2a_ack_stop.store(0);
    if (!s_ack_wake) s_ack_wake = CreateEventA(nullptr, 0, 0, nullptr);
    if (!s_kick_release) s_kick_release = CreateEventA(nullptr, 0, 0, nullptr);
    g_nv2a_ack_thread = CreateThread(nullptr, 0, nv2a_ack_thread, g_layout.nv2a_block, 0, nullptr);
    if (g_nv2a_ack_thread) {
        std::fprintf(stderr, "  NV2A busy-bit ack: %zu register(s) acknowledged\n", size_t{6});
    }
}

void xbox_Nv2aAckStop() {
    if (!g_nv2a_ack_thread) return;
    g_nv2a_ack_stop.store(1);
    if (s_ack_wake) SetEvent(s_ack_wake);
    WaitForSingleObject(g_nv2a_ack_thread, 1000);
    CloseHandle(g_nv2a_ack_thread);
    g_nv2a_ack_thread = nullptr;
}
