// The audio frame thread: the audio processor's clock. Each pass decides
// whether a frame of 32 samples may be made (the front end or the setup
// engine may hold the processor), paces production against the host audio
// queue (or the host clock), hands every period of eight frames to the host
// output and the WAV dump, advances the sample counter and delivers the
// APU interrupt to the game's service routine on a worker stack.
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "apu/apu.h"
#include "kernel/irq/irq.h"
#include "kernel/threads/threads.h"
#include "runtime/alloc.h"
#include "runtime/cpu.h"
#include "runtime/dispatch.h"
#include "runtime/env.h"
#include "runtime/memory.h"
#include "runtime/report.h"
#include "runtime/toolkit.h"

using namespace apu;

namespace {

constexpr int kPeriodSamples = 256;
constexpr int64_t kPeriodUs = 5333;
constexpr uint32_t kApuVector = 5;
constexpr double kTwoPi = 6.283185307179586;

struct TestTone {
    bool on;
    bool loud;
    double phase;
    double step;
};
TestTone s_tone;

uint32_t s_held_off = 0;  // deliveries held off in a row
ReportBudget s_no_frame_reports{50};
bool s_stop_reported = false;
thread_local bool t_has_tib = false;
// Set by tests while the frame thread may be running.
std::atomic<ApuQueueProbe> s_probe{nullptr};

int sdl_probe(int32_t* queued) {
    if (!xa2_is_active()) return 0;
    *queued = xa2_queued_samples();
    return 1;
}

int probe_queue(int32_t* queued) {
    *queued = 0;
    const ApuQueueProbe probe = s_probe.load(std::memory_order_acquire);
    return (probe ? probe : sdl_probe)(queued);
}

int16_t sat16(int32_t v) {
    return static_cast<int16_t>(v > 32767 ? 32767 : v < -32768 ? -32768 : v);
}

// Queue watch: notes whether the host device still consumes samples.
void queue_watch(MCPXAPUState* d, int64_t now, int32_t q, int32_t high) {
    if (q < high || q < d->last_queued || d->progress_time == 0) {
        d->progress_time = now;
        if (d->stalled) {
            d->stalled = false;
            std::fputs("[APU] audio device consuming again: the queue paces the APU\n", stderr);
        }
    }
    d->last_queued = q;
    if (q >= high && !d->stalled && now - d->progress_time >= 200000) {
        d->stalled = true;
        if (!s_stop_reported) {
            s_stop_reported = true;
            std::fprintf(stderr,
                         "[APU] audio device stopped consuming (%d samples queued for %d ms): "
                         "the host clock paces the APU and periods are dropped\n",
                         q, 200);
        }
    }
}

DWORD frame_thread_entry(void* device) {
    return static_cast<DWORD>(mcpx_apu_frame_thread(static_cast<MCPXAPUState*>(device)));
}

// The connected interrupt object and the routine's host function, or 0. The
// routine is resolved as mirel_call_guest resolves it (hand-registered
// routines, then the table of translated functions), so every routine found
// here is one that apu_call_isr can call.
uint32_t connected_isr(uint32_t* routine, mirel_fn* fn) {
    const uint32_t o = xbox_GetConnectedInterrupt(kApuVector);
    if (o == 0) return 0;
    const uint32_t r = ld32(o);
    if (r == 0) return 0;
    mirel_fn f = mirel_lookup_manual(r);
    if (!f) f = mirel_lookup(r);
    if (!f) return 0;
    *routine = r;
    *fn = f;
    return o;
}

int s_isr_messages = 0;

// Runs the service routine on the calling thread (lock released). Returns
// whether the run was ungated.
void deliver(MCPXAPUState* d) {
    uint32_t r = 0;
    mirel_fn fn = nullptr;
    if (connected_isr(&r, &fn) == 0) return;
    if (!t_has_tib) {
        const uint32_t tib = xbox_AllocThreadTib();
        if (tib == 0) return;
        g_cpu.fs_base = tib;
        t_has_tib = true;
    }
    LeaveCriticalSection(&d->lock);
    xbox_IrqSetHandler(kIrqLineApu, apu_isr_on_holder);
    bool run = true;
    bool ungated = false;
    if (xbox_IrqSafePointsOn()) {
        const int post = xbox_IrqPost(kIrqLineApu);
        if (post == 0) {
            run = false;
        } else if (post == 2) {
            xbox_IrqNoteUngated(kIrqLineApu);
            ungated = true;
        }
    } else if (xbox_DispatchGateOn()) {
        if (xbox_DispatchGateTryEnter()) {
            s_held_off = 0;
        } else if (++s_held_off >= 51) {
            s_held_off = 0;
            xbox_IrqNoteUngated(kIrqLineApu);
            ungated = true;
        } else {
            run = false;
        }
    } else if (xbox_IrqlBlocksInterrupts()) {
        if (++s_held_off >= 51) {
            s_held_off = 0;
        } else {
            run = false;
        }
    } else {
        s_held_off = 0;
    }
    if (run) {
        const int slot = xbox_worker_stack_alloc();
        if (slot >= 0) {
            const uint32_t top = xbox_worker_stack_top(slot);
            if (top != 0) {
                g_cpu.esp = top;
                g_cpu.eax = g_cpu.ecx = g_cpu.edx = g_cpu.ebx = g_cpu.esi = g_cpu.edi = 0;
                apu_call_isr();
            }
            xbox_worker_stack_free(slot);
        }
        if (!ungated) xbox_DispatchGateLeave();
    }
    EnterCriticalSection(&d->lock);
}

}  // namespace

void apu_pace_set_queue_probe(ApuQueueProbe probe) { s_probe.store(probe, std::memory_order_release); }

int apu_test_tone_on() { return s_tone.on ? 1 : 0; }

// ---------------------------------------------------------------- pacing

int64_t mcpx_apu_pace_step(MCPXAPUState* d, int64_t now) {
    int32_t q = 0;
    const bool host = probe_queue(&q) != 0;
    const int32_t high = d->pace_high / 4;
    const int32_t low = d->pace_low / 4;
    const int32_t empty = d->pace_low / 8;
    if (host) queue_watch(d, now, q, high);
    const bool group_start = d->frame_count % 8 == 0;

    if (d->per_frame_pacing) {
        if (group_start) {
            if (!host) {
                d->stalled = false;
                d->period = kPeriodUs;
            } else if (d->stalled) {
                d->period = kPeriodUs;
            } else if (q >= high) {
                d->queue_full_count += 1;
                return 666;
            } else if (q < empty) {
                d->period = 0;
            } else if (q <= low) {
                d->period = 3999;
            } else if (q > (high + low) / 2) {
                d->period = 5999;
            } else {
                d->period = kPeriodUs;
            }
        }
        if (d->pace_deadline == 0 || now - d->pace_deadline >= 5334) d->pace_deadline = now;
        const int64_t w = d->pace_deadline - now;
        return w > 0 ? w : 0;
    }

    if (!group_start) return 0;
    int64_t credit = 0;
    bool push = false;
    if (!host) {
        d->stalled = false;
    } else if (d->stalled) {
    } else if (q >= high) {
        d->queue_full_count += 1;
        return kPeriodUs;
    } else if (q > low) {
        push = true;
    } else {
        credit = static_cast<int64_t>(high) * kPeriodUs / 256;
    }
    int64_t dl = d->pace_deadline;
    if (dl == 0 || now - dl >= 5334) dl = now;
    if (push && dl - now >= 5334) dl = now + kPeriodUs;
    d->pace_deadline = dl;
    const int64_t w = dl - now - credit;
    return w > 0 ? w : 0;
}

// ---------------------------------------------------------------- monitor

void mcpx_apu_monitor_init(MCPXAPUState* d) {
    d->pace_low = 1024;
    d->pace_high = 3072;
    if (const char* path = env_text("MIREL_AUDIO_WAV"); path && path[0]) {
        apu_wav_open(path, env_decimal("MIREL_AUDIO_WAV_SECS", 0.0, 0.0, HUGE_VAL));
    }
    if (xa2_init()) {
        const int samples = xa2_get_buffer_size();
        const int count = xa2_get_buffer_count();
        int cap = samples * count;
        const int alt = samples * (count + 1) - kPeriodSamples;
        if (alt < cap) cap = alt;
        if (cap < 1) cap = 1;
        d->pace_low = (cap / 2) * 4;
        d->pace_high = cap * 4;
        std::fprintf(stderr, "[APU] Using %s audio backend (pacing: %d..%d samples queued)\n",
                     "SDL2", cap / 2, cap);
        if (cap < 512) {
            std::fputs("[APU] device buffers hold under two EP periods; expect underruns\n",
                       stderr);
        }
    } else {
        // There is no other host output behind SDL: the audio reaches only
        // the WAV dump, when one is open.
        std::fprintf(stderr, "[APU] %s unavailable: no host audio output%s\n", "SDL2",
                     apu_wav_is_open() ? " (the WAV dump still records)" : "");
    }
}

void mcpx_apu_monitor_finalize() {
    apu_wav_close();
    xa2_shutdown();
}

void mcpx_apu_monitor_frame(MCPXAPUState* d) {
    if (d->frame_count % 8 != 7) return;
    int16_t period[kPeriodSamples * 2];
    std::memcpy(period, d->ring, sizeof period);
    std::memset(d->ring, 0, sizeof d->ring);

    int16_t mix[kPeriodSamples * 2] = {};
    if (s_tone.on) {
        const double amp = s_tone.loud ? 6000.0 : 0.0;
        for (int i = 0; i < kPeriodSamples; ++i) {
            const int16_t s = static_cast<int16_t>(std::sin(s_tone.phase) * amp);
            mix[2 * i] = s;
            mix[2 * i + 1] = s;
            s_tone.phase += s_tone.step;
            if (s_tone.phase >= kTwoPi) s_tone.phase -= kTwoPi;
        }
    }
    apu_mixer_mix_period(mix, kPeriodSamples);
    for (int i = 0; i < kPeriodSamples * 2; ++i) period[i] = sat16(period[i] + mix[i]);

    const bool host = xa2_is_active() != 0;
    if (!host || !d->stalled) apu_wav_write(period, kPeriodSamples);
    if (host) {
        if (d->stalled) return;
        static int64_t last_period = 0;
        const int64_t now = apu_clock_get_us();
        const bool ok = xa2_submit_samples(period, kPeriodSamples) != 0;
        apu_host_stats_period(ok, last_period ? now - last_period : 0);
        last_period = now;
    }
}

void mcpx_apu_play_test_tone(MCPXAPUState* d) {
    if (!d) {
        std::fputs("[APU-TEST] No APU state\n", stderr);
        return;
    }
    if (s_tone.on) {
        s_tone.on = false;
        std::fputs("[APU-TEST] Test tone OFF\n", stderr);
        return;
    }
    s_tone.phase = 0;
    s_tone.step = kTwoPi * 440.0 / 48000.0;
    s_tone.loud = true;
    s_tone.on = true;
    EnterCriticalSection(&d->lock);
    apu_reg_set(d, SECTL, 0x18);
    apu_reg_set(d, FECTL, 0);
    for (uint32_t k = 0; k < 3; ++k) apu_reg_set(d, LIST0TOP + 12 * k, 0xFFFF);
    d->paused = false;
    WakeAllConditionVariable(&d->wake);
    LeaveCriticalSection(&d->lock);
    std::fprintf(stderr, "[APU-TEST] Test tone ON - 440Hz sine, amplitude=%d\n", 6000);
}

// ---------------------------------------------------------------- interrupt

void apu_call_isr() {
    uint32_t r = 0;
    mirel_fn fn = nullptr;
    const uint32_t o = connected_isr(&r, &fn);
    if (o == 0) return;
    const uint32_t context = ld32(o + 4);
    const uint32_t esp = g_cpu.esp;
    // The routine gets (KINTERRUPT, context) under the return address.
    const uint8_t old = xbox_IrqlEnterInterrupt(kIrqlDevice);
    const bool called = mirel_call_guest(r, {o, context}, 0xDEADBEEFu);
    xbox_IrqlLeaveInterrupt(old);
    g_cpu.esp = esp;  // the routine removed its arguments; this guards against one that did not
    if (!called) return;
    if (__atomic_fetch_add(&s_isr_messages, 1, __ATOMIC_RELAXED) < 3) {
        std::fprintf(stderr, "[APU] interrupt delivered to 0x%08X -> %s\n", r,
                     (g_cpu.eax & 1) ? "claimed" : "declined");
        std::fflush(stderr);
    }
}

void apu_isr_on_holder() { apu_call_isr(); }

// ---------------------------------------------------------------- the thread

bool apu_start_frame_thread(MCPXAPUState* d) {
    d->frame_thread = CreateThread(nullptr, 0, frame_thread_entry, d, 0, nullptr);
    return d->frame_thread != nullptr;
}

int mcpx_apu_frame_thread(MCPXAPUState* d) {
    EnterCriticalSection(&d->lock);
    bool have_frame = false;
    int64_t last_frame = 0;
    uint32_t passes = 0, trapped = 0, held = 0;
    uint32_t qfull_base = d->queue_full_count;
    int64_t throttle = 0;
    float bins[kBins * kFrameSamples];

    while (!d->exiting) {
        // Park while nothing asks for sound.
        bool parked = false;
        while (d->paused && !s_tone.on && apu_mixer_playing_count() == 0) {
            d->parked = true;
            if (xa2_is_active()) xa2_expect_drain();
            apu_host_stats_reset();
            WakeAllConditionVariable(&d->idle);
            SleepConditionVariableCS(&d->wake, &d->lock, INFINITE);
            d->parked = false;
            if (d->exiting) {
                LeaveCriticalSection(&d->lock);
                return 0;
            }
            parked = true;
        }
        if (parked) have_frame = false;

        // Pace.
        int64_t now = apu_clock_get_us();
        const int64_t pace_start = now;
        if (!d->paused) {
            for (;;) {
                const int64_t w = mcpx_apu_pace_step(d, now);
                if (w <= 0) break;
                SleepConditionVariableCS(&d->wake, &d->lock, static_cast<DWORD>((w + 999) / 1000));
                now = apu_clock_get_us();
                if (d->paused || d->exiting) break;
            }
        }
        throttle += now - pace_start;
        if (d->exiting) break;

        mcpx_apu_dsp_ack_poll(d);

        // Frame kind.
        const uint32_t sectl = apu_reg(d, SECTL);
        const uint32_t fectl = apu_reg(d, FECTL);
        const bool se_running = (sectl & 0x18) != 0;
        const bool fe_hold = (fectl & 0xE0) != 0;
        const uint32_t frames_before = d->frame_count;
        bool was_trapped = false;
        bool was_held = false;
        if (!s_tone.on && se_running && !fe_hold) {
            d->se_seen = true;
            std::memset(bins, 0, sizeof bins);
            mcpx_apu_update_dsp_preference();
            mcpx_apu_vp_frame(d, bins);
            mcpx_apu_dsp_frame(d, bins);
            mcpx_apu_monitor_frame(d);
            d->frame_count += 1;
            apu_irq_stats.frames_run.fetch_add(1);
        } else if (!s_tone.on && se_running && fe_hold) {
            was_trapped = true;
            apu_irq_stats.held_passes.fetch_add(1);
        } else {
            bool idle = true;
            if (!s_tone.on && !se_running && d->se_seen) {
                if (!d->holding) {
                    d->holding = true;
                    d->hold_start = now;
                }
                if (now - d->hold_start < 5000) {
                    idle = false;
                    was_held = true;
                } else {
                    d->se_seen = false;
                }
            }
            if (idle) {
                mcpx_apu_monitor_frame(d);
                d->frame_count += 1;
            }
        }
        if (se_running) d->holding = false;
        ++passes;
        if (was_trapped) ++trapped;
        if (was_held) ++held;
        const bool made = d->frame_count != frames_before;
        apu_trap_spell_pass(was_trapped || was_held, made);

        if (made) {
            if (have_frame && now - last_frame >= 20001 && s_no_frame_reports.take()) {
                int32_t q = -1;
                if (!probe_queue(&q)) q = -1;
                std::fprintf(stderr,
                             "[APU] no frame for %.1f ms from %.3f ms: %u passes, front end "
                             "trapped %u, sequencer held %u, queue full %u (%d queued now), "
                             "throttle slept %.1f ms%s\n",
                             (now - last_frame) / 1000.0, last_frame / 1000.0, passes, trapped,
                             held, d->queue_full_count - qfull_base, q, throttle / 1000.0,
                             s_no_frame_reports.count() == 50 ? " (no more shown)" : "");
            }
            const int64_t k = frames_before % 8;
            if (d->per_frame_pacing) {
                d->pace_deadline += ((k + 1) * d->period) / 8 - (k * d->period) / 8;
            } else if (k == 0) {
                d->pace_deadline += kPeriodUs;
            }
            passes = trapped = held = 0;
            throttle = 0;
            qfull_base = d->queue_full_count;
            last_frame = now;
            have_frame = true;
        }

        // The sample counter runs on every pass.
        const uint64_t counter = d->sample_counter.fetch_add(32) + 32;
        const uint32_t interval = apu_reg(d, SAMPLEINTERVAL);
        if (interval != 0 && counter >= interval && se_running) {
            d->sample_counter.fetch_sub(interval);
            apu_reg_or(d, INTSTAT, 0x08);
            d->interrupt_dirty = true;
        }
        if (d->interrupt_dirty) {
            mcpx_apu_update_interrupt(d);
            d->interrupt_dirty = false;
        }
        if (InterlockedCompareExchange(&g_apu_irq_line, 1, 1) == 1) deliver(d);
        apu_irq_summary_tick();

        LeaveCriticalSection(&d->lock);
        SwitchToThread();
        EnterCriticalSection(&d->lock);
        if (was_trapped && (apu_reg(d, FECTL) & 0xE0) != 0) {
            SleepConditionVariableCS(&d->wake, &d->lock, 1);
        } else if (was_held && (apu_reg(d, SECTL) & 0x18) == 0) {
            SleepConditionVariableCS(&d->wake, &d->lock, 1);
        }
    }
    LeaveCriticalSection(&d->lock);
    return 0;
}
