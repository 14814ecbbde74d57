// Audio diagnostics of the output side: the host clock, host-output
// accounting (starves, refused periods, gaps, trap spells) and the periodic
// interrupt summary. Everything is off unless MIREL_APU_TRACE (or, for the
// accounting alone, MIREL_AUDIO_HOST) is set, and costs one cached switch
// test then.
#include <climits>
#include <cstdio>

#include "apu/apu.h"
#include "runtime/env.h"

namespace {

int cached_switch(int* cache, bool host_too) {
    int v = __atomic_load_n(cache, __ATOMIC_RELAXED);
    if (v < 0) {
        v = env_on("MIREL_APU_TRACE") || (host_too && env_on("MIREL_AUDIO_HOST"));
        __atomic_store_n(cache, v, __ATOMIC_RELAXED);
    }
    return v;
}

int s_host_switch = -1;
int s_irq_switch = -1;

struct HostStats {
    bool first_done;
    int64_t base;  // 0 = no base
    int64_t base_played;
    double mark;
    int64_t last_look;
    uint32_t underruns_seen;
    bool pending;
    uint32_t starves;
    double starved_ms;
    uint32_t refused;
    uint64_t wav;
    int64_t last_period;
    int64_t gap_max;
    int q_min;
    int64_t next_report;
    int64_t deficit;
};
HostStats s_host;

struct TrapSpells {
    int64_t open_since;  // 0 = no spell open
    uint32_t spells;
    uint32_t long_spells;
    int64_t max_us;
};
TrapSpells s_spells;

int64_t s_irq_next = 0;

}  // namespace

int64_t apu_clock_get_us() {
    LARGE_INTEGER count{};
    LARGE_INTEGER freq{};
    QueryPerformanceCounter(&count);
    QueryPerformanceFrequency(&freq);
    const int64_t f = freq.QuadPart > 0 ? freq.QuadPart : 1000000000;
    const int64_t c = count.QuadPart;
    return (c / f) * 1000000 + (c % f) * 1000000 / f;
}

void apu_host_stats_clear() {
    s_host = HostStats{};
    s_spells = TrapSpells{};
    __atomic_store_n(&s_host_switch, -1, __ATOMIC_RELAXED);
}

void apu_host_stats_reset() { s_host.base = 0; }

void apu_trap_spell_pass(bool blocked, bool made_frame) {
    if (!cached_switch(&s_host_switch, true)) return;
    const int64_t now = apu_clock_get_us();
    if (blocked) {
        if (s_spells.open_since == 0) s_spells.open_since = now;
    } else if (made_frame && s_spells.open_since != 0) {
        const int64_t len = now - s_spells.open_since;
        s_spells.open_since = 0;
        ++s_spells.spells;
        if (len > s_spells.max_us) s_spells.max_us = len;
        if (len > 20000) {
            ++s_spells.long_spells;
            std::fprintf(stderr, "[AUDIO-HOST] trap spell %.1f ms ending at wav=%llu\n",
                         len / 1000.0, static_cast<unsigned long long>(s_host.wav));
        }
    }
}

void apu_host_stats_period(bool queued, int64_t gap_us) {
    if (!cached_switch(&s_host_switch, true)) return;
    HostStats& h = s_host;
    const int64_t now = apu_clock_get_us();
    if (!h.first_done) {
        h.first_done = true;
        std::fprintf(stderr, "[APU] first submit t=%.6f\n", now / 1e6);
    }
    const int q = xa2_queued_samples();
    const int64_t played = xa2_samples_played();
    if (queued) {
        h.wav += 256;
    } else if (++h.refused <= 100) {
        std::fprintf(stderr, "[AUDIO-HOST] refused wav=%llu queued=%d\n",
                     static_cast<unsigned long long>(h.wav), q);
    }
    if (h.base == 0) {
        h.base = now;
        h.base_played = played;
        h.deficit = 0;
        h.mark = 0;
        h.last_look = now;
        h.underruns_seen = xa2_underruns();
        h.pending = false;
        h.q_min = INT_MAX;
        h.next_report = now + 1000000;
    }
    if (gap_us > h.gap_max) h.gap_max = gap_us;
    if (q < h.q_min) h.q_min = q;

    const int64_t deficit = h.base_played + (now - h.base) * 48 / 1000 - played;
    h.deficit = deficit;
    const double b = xa2_get_buffer_size();
    const uint32_t u = xa2_underruns();
    const bool under = u != h.underruns_seen || h.pending;
    h.underruns_seen = u;
    const double d = static_cast<double>(deficit);
    if (under) {
        if (d > h.mark + b) {
            const double old = h.mark;
            h.mark = d;
            h.pending = false;
            if (h.mark != old) {
                ++h.starves;
                const double ms = (d - old) / 48.0;
                h.starved_ms += ms;
                std::fprintf(stderr,
                             "[AUDIO-HOST] starve wav=%llu ms=%.1f queued=%d gap_ms=%.1f "
                             "trapped=%d\n",
                             static_cast<unsigned long long>(h.wav), ms, q, gap_us / 1000.0,
                             s_spells.open_since != 0 ? 1 : 0);
            }
        } else {
            h.pending = true;
            if (d > h.mark) {
                if (now - h.base < 250000) {
                    h.mark = d;
                } else {
                    const double rise = 9.6 * (now - h.last_look) / 1e6;
                    h.mark = d < h.mark + rise ? d : h.mark + rise;
                }
            }
        }
    } else if (d > h.mark) {
        h.mark = d;
    }
    if (d < h.mark - b) h.mark = d + b;
    h.last_look = now;

    if (now >= h.next_report) {
        h.next_report = now + 1000000;
        std::fprintf(stderr,
                     "[AUDIO-HOST] wav=%llu played=%llu starves=%u starved_ms=%.1f "
                     "pending_ms=%.1f deficit=%lld refused=%u gap_max_ms=%.1f q_min=%d "
                     "trap_spells=%u trap_long=%u trap_max_ms=%.1f underruns=%u\n",
                     static_cast<unsigned long long>(h.wav),
                     static_cast<unsigned long long>(played), h.starves, h.starved_ms,
                     q / 48.0, static_cast<long long>(deficit), h.refused, h.gap_max / 1000.0,
                     h.q_min == INT_MAX ? q : h.q_min, s_spells.spells, s_spells.long_spells,
                     s_spells.max_us / 1000.0, u);
        std::fprintf(stderr, "[APU] last submit t=%.6f samples=%llu\n", now / 1e6,
                     static_cast<unsigned long long>(h.wav));
        h.gap_max = 0;
        s_spells.max_us = 0;
        h.q_min = INT_MAX;
    }
    h.last_period = now;
}

void apu_irq_summary_clear() {
    __atomic_store_n(&s_irq_switch, -1, __ATOMIC_RELAXED);
    s_irq_next = 0;
}

void apu_irq_summary_tick() {
    if (!cached_switch(&s_irq_switch, false)) return;
    const int64_t now = apu_clock_get_us();
    if (s_irq_next == 0) {
        s_irq_next = now + 5000000;
        return;
    }
    if (now < s_irq_next) return;
    s_irq_next = now + 5000000;
    std::fprintf(stderr, "[APU-IRQ] traps %u se_frames %u fe-trapped-frames %u underruns %u\n",
                 apu_irq_stats.fe_traps.load(), apu_irq_stats.frames_run.load(),
                 apu_irq_stats.held_passes.load(), xa2_underruns());
}
