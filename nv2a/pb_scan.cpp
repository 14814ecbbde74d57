// The push-buffer walkers: the segment scan (default) reads the stretch
// between the previous and the new put value in one go; the DMA walk
// (MIREL_PB_WALK=dma) follows a get pointer word by word and publishes its
// progress in the DMA get register. Both follow jumps and one level of
// calls, hand every method data word to the executor and keep an inventory
// of the (subchannel, method) pairs seen.
//
// Push-buffer addresses are physical and read through the contiguous window
// at 0x80000000 + address; a target outside the window is reported and
// skipped, never read.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>

#include "nv2a/internal.h"
#include "nv2a/nv2a.h"
#include "nv2a/raster.h"
#include "nv2a/stages.h"
#include "runtime/env.h"
#include "runtime/memory.h"

namespace {

constexpr uint32_t kWindow = 0x80000000u;
constexpr uint32_t kSegmentMax = 0x400000u;   // bytes per segment or call
constexpr uint32_t kWalkWordsMax = 0x100000u;  // words per walk
constexpr int kSeenMax = 4096;

int s_exec_enabled = -1;
int s_scan_enabled = -1;
int s_walk_dma = -1;

uint32_t s_get = 0xFFFFFFFFu;
uint32_t s_pub = 0;
uint8_t s_in_call = 0;
uint32_t s_ret = 0;

uint32_t s_pend_left = 0;
uint32_t s_pend_i = 0;
uint32_t s_pend_method = 0;
uint32_t s_pend_subch = 0;
uint32_t s_pend_noninc = 0;

struct SegPend {
    uint32_t address;  // guest address where the run continues
    uint32_t left;
    uint32_t index;
    uint32_t method;
    uint32_t subch;
    uint32_t noninc;
};
SegPend s_seg_pend;
// Counters and the last segment's jump are read by other threads (reports,
// the tests' fixture): atomic, relaxed.
std::atomic<uint32_t> s_seg_jump{0xFFFFFFFFu};
std::atomic<uint64_t> s_seg_splits{0};

struct Flow {
    uint32_t from, word, to;
};
Flow s_flow[8];
uint32_t s_flow_n = 0;
struct Hist {
    uint32_t address, word;
};
Hist s_hist[8];
uint32_t s_hist_n = 0;

Nv2aSeenMethod s_seen[kSeenMax];
int s_seen_count = 0;
uint16_t s_seen_slot[8][2048];
bool s_seen_full_warned = false;

std::atomic<uint32_t> s_tot_segments{0};
std::atomic<uint32_t> s_tot_words{0};
std::atomic<uint32_t> s_tot_jumps{0};
std::atomic<uint32_t> s_tot_calls{0};
std::atomic<uint32_t> s_tot_unknown{0};
uint32_t s_ack_tick = 0;
uint32_t s_bad_targets = 0;

nv2a_pb_observer_fn s_observer = nullptr;

enum class Kind { Jump, Return, Call, Unknown, Header };

struct Word {
    Kind kind;
    uint32_t target;
    uint32_t count, subch, method, noninc;
};

inline Word classify(uint32_t w, bool dma) {
    Word r{};
    if ((w & 3) == 1) {
        r.kind = Kind::Jump;
        r.target = dma ? (w & 0xFFFFFFFCu) : (w & 0x0FFFFFFCu);
    } else if ((w >> 29) == 1 && (w & 3) == 0) {
        r.kind = Kind::Jump;
        r.target = dma ? (w & 0x1FFFFFFCu) : (w & 0x0FFFFFFCu);
    } else if ((w & 0xFFFF0003u) == 0x00020000u) {
        r.kind = Kind::Return;
    } else if ((w & 3) == 2) {
        r.kind = Kind::Call;
        r.target = dma ? (w & 0xFFFFFFFCu) : (w & 0x0FFFFFFCu);
    } else if (w & 0x00030003u) {
        r.kind = Kind::Unknown;
    } else {
        r.kind = Kind::Header;
        r.count = (w >> 18) & 0x7FF;
        r.subch = (w >> 13) & 7;
        r.method = w & 0x1FFC;
        r.noninc = (w >> 29) == 2 ? 1 : 0;
    }
    return r;
}

inline bool exec_on() { return nv2a_pb_exec_enabled() != 0; }

void inventory(uint32_t subch, uint32_t method) {
    uint16_t& slot = s_seen_slot[subch & 7][(method / 4) % 2048];
    if (slot) {
        ++s_seen[slot - 1].count;
        return;
    }
    if (s_seen_count < kSeenMax) {
        s_seen[s_seen_count] = {method, subch, 1};
        slot = static_cast<uint16_t>(++s_seen_count);
        return;
    }
    if (!s_seen_full_warned) {
        s_seen_full_warned = true;
        std::fprintf(stderr, "[PB] method table full at %d -- inventory is truncated\n", kSeenMax);
    }
}

// One method data word: inventory, observer, execution.
inline void data_word(uint32_t subch, uint32_t method, uint32_t word) {
    inventory(subch, method);
    if (s_observer) s_observer(subch, method, word);
    if (!exec_on()) return;
    if (subch == 0 && method >= 0x0B80 && method <= 0x0BFC && nv2a_pb_exec_constant_word(method, word)) return;
    nv2a_pb_exec_method(subch, method, word);
}

void flow(uint32_t from, uint32_t word, uint32_t to) {
    s_flow[s_flow_n % 8] = {from, word, to};
    ++s_flow_n;
}

// End of the readable stretch [a, want) through the window; a when nothing
// of it is readable.
inline uint32_t readable_end(uint32_t a, uint32_t want) {
    const uint64_t span = nv2a_guest_span(a);
    if (span == 0 || want <= a) return a;
    return static_cast<uint32_t>(std::min<uint64_t>(want, uint64_t{a} + span));
}

// A push-buffer target the walkers cannot follow: counted and reported
// (every one up to the 16th, then every 100th).
void report_target(uint32_t word, uint32_t at, uint32_t target, uint32_t put) {
    ++s_bad_targets;
    if (s_bad_targets > 16 && s_bad_targets % 100 != 0) return;
    std::fprintf(stderr,
                 "  [PB] bad target #%u 0x%08X from word 0x%08X at 0x%08X (PUT 0x%08X); resync\n",
                 s_bad_targets, target, word, at, put);
    if (s_bad_targets > 4) return;
    const uint32_t nh = std::min<uint32_t>(s_hist_n, 8);
    for (uint32_t i = 0; i < nh; ++i) {
        const Hist& h = s_hist[(s_hist_n - 1 - i) % 8];
        std::fprintf(stderr, "  [PB]   earlier header 0x%08X at 0x%08X\n", h.word, h.address);
    }
    const uint32_t nf = std::min<uint32_t>(s_flow_n, 8);
    for (uint32_t i = 0; i < nf; ++i) {
        const Flow& f = s_flow[(s_flow_n - 1 - i) % 8];
        std::fprintf(stderr, "  [PB]   earlier flow 0x%08X at 0x%08X -> 0x%08X\n", f.word, f.from, f.to);
    }
}

// DMA walk: a target at or above 64 MiB, or one the window does not hold,
// is rejected.
bool pb_bad_target(uint32_t word, uint32_t at, uint32_t target, uint32_t put) {
    if (target < 0x4000000u && nv2a_guest_range_ok(kWindow + target, 4)) return false;
    report_target(word, at, target, put);
    return true;
}

struct WalkCounts {
    uint32_t jumps = 0;
    uint32_t unknown = 0;
};

// Segment scan over guest addresses [from, to). Returns the words read.
uint32_t pb_walk_segment(uint32_t from, uint32_t to, bool in_call, WalkCounts* c) {
    uint32_t words = 0;
    uint32_t end = readable_end(from, to);
    const bool exec = exec_on();
    while (from < end && words < kWalkWordsMax) {
        const uint32_t w = ld32(from);
        if (exec && (++s_ack_tick & 63) == 0) xbox_Nv2aAckGranted();
        ++words;
        const Word k = classify(w, false);
        if (k.kind == Kind::Jump) {
            ++c->jumps;
            if (!in_call) {
                s_seg_jump = k.target;
                return words;
            }
            const uint32_t t = kWindow | k.target;
            const uint32_t t_end = readable_end(t, t + kSegmentMax);
            if (t_end == t) {
                report_target(w, from, k.target, 0);
                return words;
            }
            from = t;
            end = t_end;
            continue;
        }
        from += 4;
        switch (k.kind) {
        case Kind::Return:
            if (in_call) return words;
            break;
        case Kind::Call: {
            if (in_call) break;  // calls do not nest
            ++s_tot_calls;
            const uint32_t t = kWindow | k.target;
            if (readable_end(t, t + 4) == t) {
                report_target(w, from - 4, k.target, 0);
                break;
            }
            s_in_call = 1;
            words += pb_walk_segment(t, t + kSegmentMax, true, c);
            s_in_call = 0;
            break;
        }
        case Kind::Unknown:
            ++c->unknown;
            break;
        case Kind::Header: {
            uint32_t i = 0;
            for (; i < k.count && from < end; ++i) {
                const uint32_t m = k.noninc ? k.method : k.method + 4 * i;
                data_word(k.subch, m, ld32(from));
                if (exec && (++s_ack_tick & 63) == 0) xbox_Nv2aAckGranted();
                from += 4;
                ++words;
            }
            if (!in_call && i < k.count) {
                s_seg_pend = {from, k.count - i, i, k.method, k.subch, k.noninc};
            }
            break;
        }
        default:
            break;
        }
    }
    return words;
}

// ---------------------------------------------------------------- DMA walk

void resync_to(uint32_t a) {
    s_get = a;
    s_pend_left = 0;
    s_in_call = 0;
}

void pb_consume(uint32_t put, uint32_t* words) {
    while (s_pend_left && s_get < 0x4000000u && s_get != put) {
        if (!nv2a_guest_range_ok(kWindow + s_get, 4)) {
            nv2a_bad_address("push buffer", kWindow + s_get, 4);
            resync_to(put);
            return;
        }
        const uint32_t w = ld32(kWindow + s_get);
        const uint32_t m = s_pend_noninc ? s_pend_method : s_pend_method + 4 * s_pend_i;
        data_word(s_pend_subch, m, w);
        s_get = (s_get + 4) & 0x0FFFFFFCu;
        ++s_pend_i;
        --s_pend_left;
        ++*words;
    }
}

}  // namespace

// ---------------------------------------------------------------- switches

int nv2a_pb_exec_enabled() { return nv2a_env_present(&s_exec_enabled, "MIREL_PB_EXEC"); }
int nv2a_pb_scan_enabled() { return nv2a_env_present(&s_scan_enabled, "MIREL_PB_SCAN"); }

int nv2a_pb_dma_walk() {
    int v = __atomic_load_n(&s_walk_dma, __ATOMIC_RELAXED);
    if (v < 0) {
        const char* s = env_text("MIREL_PB_WALK");
        v = (s && std::strcmp(s, "dma") == 0) ? 1 : 0;
        __atomic_store_n(&s_walk_dma, v, __ATOMIC_RELAXED);
    }
    return v;
}

int nv2a_pb_scan_in_call() { return s_in_call; }
uint32_t nv2a_pb_scan_segment_jump() { return s_seg_jump; }
uint64_t nv2a_pb_scan_segment_splits() { return s_seg_splits; }
void nv2a_pb_set_observer(nv2a_pb_observer_fn fn) { s_observer = fn; }
int nv2a_pb_seen_count() { return s_seen_count; }
const Nv2aSeenMethod* nv2a_pb_seen() { return s_seen; }

Nv2aPbTotals nv2a_pb_totals() {
    return {s_tot_segments.load(), s_tot_words.load(), s_tot_jumps.load(), s_tot_calls.load(), s_tot_unknown.load()};
}

// ---------------------------------------------------------------- segment scan

void nv2a_pb_scan_segment(uint32_t from, uint32_t to) {
    s_seg_jump = 0xFFFFFFFFu;
    if (from >= to || (!nv2a_pb_exec_enabled() && !nv2a_pb_scan_enabled())) return;
    if (to - from > kSegmentMax) to = from + kSegmentMax;
    if (exec_on()) nv2a_pb_exec_walk_begin();

    uint32_t a = kWindow | (from & 0x0FFFFFFFu);
    const uint32_t end = a + (to - from);
    const uint32_t readable = readable_end(a, end);
    if (readable < end) nv2a_bad_address("push buffer", readable, end - readable);

    uint32_t words = 0;
    WalkCounts c;
    bool go_on = true;
    if (s_seg_pend.left) {
        if (s_seg_pend.address == a) {
            ++s_seg_splits;
            while (s_seg_pend.left && a < readable) {
                const uint32_t m = s_seg_pend.noninc ? s_seg_pend.method : s_seg_pend.method + 4 * s_seg_pend.index;
                data_word(s_seg_pend.subch, m, ld32(a));
                a += 4;
                ++words;
                ++s_seg_pend.index;
                --s_seg_pend.left;
            }
            s_seg_pend.address = a;
            go_on = s_seg_pend.left == 0;
        } else {
            s_seg_pend.left = 0;
        }
    }
    if (go_on) words += pb_walk_segment(a, readable, false, &c);
    xf_queue_flush();  // the stretch's draws are drawn

    s_tot_words += words;
    s_tot_unknown += c.unknown;
    s_tot_jumps += c.jumps;
    ++s_tot_segments;
}

// ---------------------------------------------------------------- DMA walk

void nv2a_pb_resync(uint32_t get) {
    if (!nv2a_pb_exec_enabled() && !nv2a_pb_scan_enabled()) return;
    flow(s_get, 0xFFFFFFFFu, get & 0x0FFFFFFCu);
    s_get = get & 0x0FFFFFFCu;
    s_pub = s_get;
    s_in_call = 0;
    s_pend_left = 0;
}

void nv2a_pb_scan(uint32_t put) {
    if (!nv2a_pb_exec_enabled() && !nv2a_pb_scan_enabled()) return;
    put &= 0x0FFFFFFCu;
    if (s_get == 0xFFFFFFFFu) {
        s_get = put;
        s_pend_left = 0;
        return;
    }
    const bool exec = exec_on();
    volatile uint32_t* get_reg = exec ? xbox_Nv2aRegPtr(0x800044) : nullptr;
    nv2a_pb_exec_walk_begin();

    uint32_t words = 0;
    uint32_t jumps = 0;
    uint32_t unknown = 0;
    uint32_t unknown_run = 0;
    uint32_t busy_tick = 0;
    pb_consume(put, &words);

    while (s_get != put) {
        uint32_t a = s_get;
        if (get_reg) {
            const uint32_t g = *get_reg;
            if (g != s_pub) {
                // The game moved the get pointer itself.
                flow(a, 0xFFFFFFFFu, g & 0x0FFFFFFCu);
                s_get = g & 0x0FFFFFFCu;
                s_in_call = 0;
                s_pend_left = 0;
                s_pub = g;
                continue;
            }
            *get_reg = a;
            s_pub = a;
        }
        if (exec && (++busy_tick & 255) == 0) xbox_Nv2aAckBusyBits();
        if (a > 0x3FFFFFFu || !nv2a_guest_range_ok(kWindow + a, 4)) {
            resync_to(put);
            break;
        }
        const uint32_t w = ld32(kWindow + a);
        s_hist[s_hist_n % 8] = {a, w};
        ++s_hist_n;
        ++words;
        if (words > 0x400000u || unknown_run > 64) {
            resync_to(put);
            break;
        }
        s_get = (a + 4) & 0x7FFFFFCu;
        const Word k = classify(w, true);
        switch (k.kind) {
        case Kind::Jump:
            if (pb_bad_target(w, a, k.target, put)) {
                resync_to(put);
                break;
            }
            flow(a, w, k.target);
            s_get = k.target;
            ++jumps;
            break;
        case Kind::Call:
            if (pb_bad_target(w, a, k.target, put)) {
                resync_to(put);
                break;
            }
            if (s_in_call) {
                resync_to(put);
                break;
            }
            ++s_tot_calls;
            s_ret = s_get;
            s_in_call = 1;
            flow(a, w, k.target);
            s_get = k.target;
            break;
        case Kind::Return:
            if (s_in_call) {
                flow(a, w, s_ret);
                s_get = s_ret;
                s_in_call = 0;
            }
            break;
        case Kind::Unknown:
            ++unknown;
            ++unknown_run;
            break;
        case Kind::Header:
            s_pend_left = k.count;
            s_pend_i = 0;
            s_pend_method = k.method;
            s_pend_subch = k.subch;
            s_pend_noninc = k.noninc;
            pb_consume(put, &words);
            unknown_run = 0;
            break;
        }
    }
    xf_queue_flush();  // the stretch's draws are drawn
    if (get_reg) *get_reg = put;
    s_pub = put;
    s_tot_words += words;
    s_tot_unknown += unknown;
    s_tot_jumps += jumps;
    ++s_tot_segments;
}

// ---------------------------------------------------------------- report

void nv2a_pb_scan_report() {
    if (nv2a_pb_exec_enabled()) {
        nv2a_pb_exec_report();
        std::fprintf(stderr, "[PB] %u pushbuffer calls followed\n", s_tot_calls.load());
    }
    if (s_seen_count == 0 || !nv2a_pb_scan_enabled()) return;
    std::fprintf(stderr,
                 "[PB] %u segments, %u words, %u jumps, %u calls, %u unrecognised -- %d distinct "
                 "(subchannel, method) pairs\n",
                 s_tot_segments.load(), s_tot_words.load(), s_tot_jumps.load(), s_tot_calls.load(),
                 s_tot_unknown.load(), s_seen_count);
    for (int i = 0; i < s_seen_count; ++i) {
        const Nv2aSeenMethod& e = s_seen[i];
        std::fprintf(stderr, "  [PB]   subch %u  method 0x%04X  x%-6u %s\n", e.subchannel, e.method, e.count,
                     nv2a_method_label(e.method));
    }
}
