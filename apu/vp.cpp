// The voice processor: once per audio frame it walks the three voice lists
// in guest memory and, for every active voice, steps its envelopes,
// resamples 32 samples, filters them (low-pass, and HRTF for 3-D voices)
// and adds them into eight of the 32 mix bins with volumes that ramp
// across the frame. It then reports one idle voice to the front end.
#include <sched.h>
#include <xmmintrin.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "apu/apu.h"

using namespace apu;

namespace {

constexpr const char* kVoiceHandleKey = "voice handle";

bool hrtf_on() {
    static int cached = -1;
    int v = __atomic_load_n(&cached, __ATOMIC_RELAXED);
    if (v < 0) {
        const char* e = std::getenv("MIREL_APU_HRTF");
        v = e && e[0] == '0' ? 0 : 1;
        __atomic_store_n(&cached, v, __ATOMIC_RELAXED);
    }
    return v != 0;
}

void spin_take(std::atomic<int32_t>& s) {
    for (;;) {
        int32_t expected = 0;
        if (s.compare_exchange_weak(expected, 1, std::memory_order_acquire)) return;
        sched_yield();
    }
}

void spin_release(std::atomic<int32_t>& s) { s.store(0, std::memory_order_release); }

float clamp01(float x) { return x < 0 ? 0 : x > 1 ? 1 : x; }

// Resamples the voice's input into 32 stereo samples (buf[0] left,
// buf[1] right), linear interpolation at `rate` input samples per output.
void resample(MCPXAPUState* d, uint32_t v, const uint32_t* rec, float rate, float (*buf)[32]) {
    ApuVoiceWork& w = d->vp.work[v];
    float in[130 * 2];
    int i = 0;
    int empty_passes = 0;
    while (i < kFrameSamples && (apu_word(rec, VW_STATE) & ST_ACTIVE)) {
        int produced = 0;
        bool fetched = false;
        if (!w.started) {
            const int n = voice_get_samples(d, v, in, 2);
            if (n < 0) return;
            if (n == 2) {
                w.prev[0] = in[0];
                w.prev[1] = in[1];
                w.cur[0] = in[2];
                w.cur[1] = in[3];
                w.frac = 0;
                w.started = true;
            }
            fetched = n > 0;
        }
        if (w.started) {
            int n = kFrameSamples - i;
            int need = static_cast<int>(std::floor(static_cast<float>(n - 1) * rate + w.frac));
            while (need >= 131 && n > 1) {
                n /= 2;
                need = static_cast<int>(std::floor(static_cast<float>(n - 1) * rate + w.frac));
            }
            int got = 0;
            if (need >= 1) {
                got = voice_get_samples(d, v, in, need < 130 ? need : 130);
                if (got < 0) return;
                fetched = fetched || got > 0;
            }
            int next = 0;
            for (; produced < n; ++produced) {
                bool starved = false;
                while (w.frac >= 1.0f) {
                    if (next >= got) {
                        starved = true;
                        break;
                    }
                    w.prev[0] = w.cur[0];
                    w.prev[1] = w.cur[1];
                    w.cur[0] = in[2 * next];
                    w.cur[1] = in[2 * next + 1];
                    ++next;
                    w.frac -= 1.0f;
                }
                if (starved) break;
                buf[0][i] = w.prev[0] + (w.cur[0] - w.prev[0]) * w.frac;
                buf[1][i] = w.prev[1] + (w.cur[1] - w.prev[1]) * w.frac;
                ++i;
                w.frac += rate;
            }
        }
        if (produced == 0) {
            if (!fetched && !(apu_word(rec, VW_STATE) & ST_ACTIVE)) return;
            if (++empty_passes > 4) return;
        }
    }
}

// The low-pass filter of both channels (their states carried over); the
// channels are independent and run side by side.
void lowpass(float (*x)[32], const uint32_t coef_word[2], float band[2], float low[2]) {
    float f[2], q[2], s[2];
    for (int c = 0; c < 2; ++c) {
        const float cutoff = static_cast<float>(static_cast<int16_t>(coef_word[c] & 0xFFFF));
        const float resonance = static_cast<float>(coef_word[c] >> 16);
        f[c] = std::exp2(cutoff / 4096.0f);
        f[c] = f[c] < 0.003906f ? 0.003906f : f[c] > 1.0f ? 1.0f : f[c];
        q[c] = resonance / 32768.0f;
        q[c] = q[c] < 0.079407f ? 0.079407f : q[c] > 1.0f ? 1.0f : q[c];
        s[c] = std::sqrt(q[c] * 0.5f + 0.01f);
    }
    float b0 = band[0], l0 = low[0], b1 = band[1], l1 = low[1];
    for (int i = 0; i < kFrameSamples; ++i) {
        const float p0 = b0 - 0.001f * b0 * b0 * b0;
        const float p1 = b1 - 0.001f * b1 * b1 * b1;
        const float h0 = s[0] * x[0][i] - l0 - q[0] * p0;
        const float h1 = s[1] * x[1][i] - l1 - q[1] * p1;
        b0 = f[0] * h0 + p0;
        b1 = f[1] * h1 + p1;
        l0 = f[0] * b0 + l0;
        l1 = f[1] * b1 + l1;
        x[0][i] = l0 < -1.0f ? -1.0f : l0 > 1.0f ? 1.0f : l0;
        x[1][i] = l1 < -1.0f ? -1.0f : l1 > 1.0f ? 1.0f : l1;
    }
    band[0] = b0;
    low[0] = l0;
    band[1] = b1;
    low[1] = l1;
}

// 1..32: the sample number within the frame of each volume-ramp step.
alignas(16) constexpr float kRamp[32] = {1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11,
                                         12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22,
                                         23, 24, 25, 26, 27, 28, 29, 30, 31, 32};

uint32_t slot_volume(const uint32_t* rec, int j) {
    const uint32_t w0 = apu_word(rec, VW_VOL0), w1 = apu_word(rec, VW_VOL1),
                   w2 = apu_word(rec, VW_VOL2);
    switch (j) {
        case 0: return (w0 >> 4) & 0xFFF;
        case 1: return w0 >> 20;
        case 2: return (w1 >> 4) & 0xFFF;
        case 3: return w1 >> 20;
        case 4: return (w2 >> 4) & 0xFFF;
        case 5: return w2 >> 20;
        case 6: return ((w2 & 0xF) << 8) | ((w1 & 0xF) << 4) | (w0 & 0xF);
        default: return (((w2 >> 16) & 0xF) << 8) | (((w1 >> 16) & 0xF) << 4) | ((w0 >> 16) & 0xF);
    }
}

uint32_t slot_bin(const uint32_t* rec, int j) {
    static constexpr int kShift[6] = {0, 5, 10, 16, 21, 26};
    if (j < 6) return (apu_word(rec, VW_BINS) >> kShift[j]) & 31;
    return (apu_word(rec, VW_FORMAT) >> ((j - 6) * 5)) & 31;
}

void mix(MCPXAPUState* d, uint32_t v, const uint32_t* rec, float ea, bool two_channels,
         float (*buf)[32], float* bins) {
    ApuVoiceProcessor& vp = d->vp;
    ApuVoiceWork& w = vp.work[v];
    const bool voice3d = v < static_cast<uint32_t>(kVoices3d);
    for (int j = 0; j < 8; ++j) {
        const bool hrtf_slot = voice3d && j < 4;
        const uint32_t bin = hrtf_slot ? (vp.hrtf_bins[j] & 31) : slot_bin(rec, j);
        const uint32_t headroom = hrtf_slot ? (vp.hrtf_headroom & 7) : (vp.submix_headroom[bin] & 7);
        const uint32_t volume = slot_volume(rec, j);
        const float level = volume == 0xFFF ? 0.0f : std::pow(10.0f, -static_cast<float>(volume) / 1280.0f);
        const float target = level / static_cast<float>(1u << headroom) * ea;
        const float prev = w.gains_valid ? w.gains[j] : target;
        w.gains[j] = target;
        if (target == 0.0f && prev == 0.0f) continue;
        const float* src = buf[two_channels ? (j & 1) : 0];
        float* out = bins + bin * kFrameSamples;
        const __m128 p = _mm_set1_ps(prev);
        const __m128 delta = _mm_set1_ps(target - prev);
        for (int s = 0; s < kFrameSamples; s += 4) {
            // gain = prev + (target - prev) * (s + 1) / 32
            const __m128 step = _mm_div_ps(_mm_mul_ps(delta, _mm_load_ps(kRamp + s)), _mm_set1_ps(32.0f));
            const __m128 gain = _mm_add_ps(p, step);
            _mm_storeu_ps(out + s, _mm_add_ps(_mm_loadu_ps(out + s), _mm_mul_ps(_mm_loadu_ps(src + s), gain)));
        }
    }
}

}  // namespace

// ---------------------------------------------------------------- voice records

uint32_t* apu_voice_record(MCPXAPUState* d, uint32_t handle) {
    if (handle >= static_cast<uint32_t>(kVoices)) {
        apu_report_once(kVoiceHandleKey, "[APU] voice handle 0x%X names no voice; ignored\n", handle);
        return nullptr;
    }
    return reinterpret_cast<uint32_t*>(
        apu_guest_range(apu_reg(d, VOICEBASE) + handle * 128, 128, "voice record"));
}

void apu_word_set_mask(uint32_t* rec, uint32_t offset, uint32_t mask, uint32_t value) {
    uint32_t* word = &rec[offset / 4];
    const uint32_t bits = (value << __builtin_ctz(mask)) & mask;
    uint32_t old = __atomic_load_n(word, __ATOMIC_RELAXED);
    while (!__atomic_compare_exchange_n(word, &old, (old & ~mask) | bits, true, __ATOMIC_SEQ_CST,
                                        __ATOMIC_RELAXED)) {
    }
}

void voice_set_mask(uint32_t voice_base, uint32_t handle, uint32_t offset, uint32_t mask,
                    uint32_t value) {
    if (mask == 0 || offset > 124) return;
    if (handle >= static_cast<uint32_t>(kVoices)) {
        apu_report_once(kVoiceHandleKey, "[APU] voice handle 0x%X names no voice; ignored\n", handle);
        return;
    }
    auto* rec = reinterpret_cast<uint32_t*>(
        apu_guest_range(voice_base + handle * 128, 128, "voice record"));
    if (rec) apu_word_set_mask(rec, offset & ~3u, mask, value);
}

void voice_lock(MCPXAPUState* d, uint32_t handle, bool locked) {
    if (handle >= static_cast<uint32_t>(kVoices)) return;
    spin_take(d->vp.voice_spin[handle]);
    d->vp.voice_locked[handle].store(locked);
    spin_release(d->vp.voice_spin[handle]);
    WakeConditionVariable(&d->wake);
}

void apu_voice_notify(MCPXAPUState* d, uint32_t handle, int slot) {
    const uint32_t at = apu_reg(d, FENOTIFYBASE) + 32 + (handle * 4 + static_cast<uint32_t>(slot & 3)) * 16;
    if (uint8_t* p = apu_guest_range(at, 16, "voice notifier")) {
        __atomic_store_n(&p[15], uint8_t{1}, __ATOMIC_RELAXED);
        __atomic_store_n(&p[14], uint8_t{1}, __ATOMIC_RELAXED);
    }
    apu_reg_or(d, INTSTAT, 0x60);
    d->interrupt_dirty = true;
}

void voice_off(MCPXAPUState* d, uint32_t handle) {
    uint32_t* rec = apu_voice_record(d, handle);
    if (!rec) return;
    apu_word_set_mask(rec, VW_STATE, ST_ACTIVE, 0);
    const int slot = (apu_word(rec, VW_FORMAT) & FMT_STREAM) ? (d->vp.seg[handle].cur_slot & 3) : 0;
    apu_voice_notify(d, handle, slot);
}

// ---------------------------------------------------------------- set-up

void mcpx_apu_vp_init(MCPXAPUState*) {}

void mcpx_apu_vp_reset(MCPXAPUState* d) {
    ApuVoiceProcessor& vp = d->vp;
    std::memset(vp.hrtf, 0, sizeof vp.hrtf);
    vp.seg_base = 0;
    std::memset(vp.seg, 0, sizeof vp.seg);
    vp.hrtf_headroom = 0;
    std::memset(vp.hrtf_bins, 0, sizeof vp.hrtf_bins);
    std::memset(vp.submix_headroom, 0, sizeof vp.submix_headroom);
    for (auto& l : vp.voice_locked) l.store(false);
    vp.last_idle = kNoVoice;
}

// ---------------------------------------------------------------- frame

void mcpx_apu_vp_frame(MCPXAPUState* d, float* bins) {
    ApuVoiceProcessor& vp = d->vp;
    bool past = vp.last_idle == kNoVoice;
    uint16_t first_idle = kNoVoice;
    uint16_t idle_after_last = kNoVoice;
    const int solo = g_dbg_voice_monitor;
    const bool hrtf = hrtf_on();

    for (uint32_t k = 0; k < 3; ++k) {
        const uint32_t top_reg = LIST0TOP + k * 12;
        const uint32_t cur_reg = top_reg + 4;
        const uint32_t next_reg = top_reg + 8;
        uint32_t v = apu_reg(d, top_reg) & 0xFFFF;
        apu_reg_set(d, cur_reg, v);
        for (int count = 0; v != kNoVoice && count < kVoices; ++count) {
            uint32_t* rec = apu_voice_record(d, v);
            if (!rec) break;  // (reported) the list cannot be followed further
            apu_reg_set(d, next_reg, apu_word(rec, VW_LINK) & 0xFFFF);

            if (!(apu_word(rec, VW_STATE) & ST_ACTIVE)) {
                if (first_idle == kNoVoice) first_idle = static_cast<uint16_t>(v);
                if (idle_after_last == kNoVoice && past) idle_after_last = static_cast<uint16_t>(v);
            } else {
                spin_take(vp.voice_spin[v]);
                if (!(apu_word(rec, VW_STATE) & ST_PAUSED)) {
                    const float fe = clamp01(voice_step_envelope(d, v, VW_ENV_F1, VW_ENV_F2, VW_ENV_FREL,
                                                                 VW_END, 0xFFFF0000u, 0x0F000000u));
                    const float ea = clamp01(voice_step_envelope(d, v, VW_ENV_A1, VW_ENV_A2, VW_ENV_AREL,
                                                                 VW_CUR, 0x0000FFFFu, 0xF0000000u));
                    const int32_t pitch = static_cast<int16_t>(apu_word(rec, VW_LINK) >> 16);
                    const int32_t scale = static_cast<int8_t>(apu_word(rec, VW_ENV_A1) >> 24);
                    const float rate = std::exp2((static_cast<float>(pitch) +
                                                  static_cast<float>(scale) * 32.0f * fe) / 4096.0f);
                    const uint32_t fmt = apu_word(rec, VW_FORMAT);
                    float buf[2][32] = {};
                    if (fmt & FMT_MULTIPASS) {
                        float* src = bins + ((fmt >> 16) & 31) * kFrameSamples;
                        for (int s = 0; s < kFrameSamples; ++s) buf[0][s] = buf[1][s] = src[s];
                        if (fmt & FMT_CLEAR_SRC) std::memset(src, 0, sizeof(float) * kFrameSamples);
                    } else {
                        resample(d, v, rec, rate, buf);
                    }
                    const bool active = apu_word(rec, VW_STATE) & ST_ACTIVE;
                    if (active && (solo < 0 || static_cast<uint32_t>(solo) == v)) {
                        const bool voice3d = v < static_cast<uint32_t>(kVoices3d);
                        const bool stereo = fmt & FMT_STEREO;
                        const uint32_t mode = (apu_word(rec, VW_ENV_FREL) >> 16) & 3;
                        const bool filter = (voice3d || stereo) ? mode == 1 : (mode & 1) != 0;
                        ApuVoiceWork& w = vp.work[v];
                        if (filter) {
                            const uint32_t coef[2] = {apu_word(rec, VW_FILT_L),
                                                      apu_word(rec, stereo ? VW_FILT_R : VW_FILT_L)};
                            lowpass(buf, coef, w.lp_band, w.lp_low);
                        }
                        bool two = stereo;
                        if (voice3d && hrtf && (apu_word(rec, VW_HRTF) & 0xFFFF) != kNoVoice) {
                            hrtf_filter_run(&vp.hrtf[v], buf[0], buf[1]);
                            two = true;
                        }
                        mix(d, v, rec, ea, two, buf, bins);
                        w.gains_valid = true;
                    }
                }
                spin_release(vp.voice_spin[v]);
            }
            if (v == vp.last_idle) past = true;
            v = apu_reg(d, next_reg) & 0xFFFF;
            apu_reg_set(d, cur_reg, v);
        }
    }

    const uint16_t report = idle_after_last != kNoVoice ? idle_after_last : first_idle;
    if (report != kNoVoice && (apu_reg(d, FECTL) & 0xE0) != 0xE0) {
        apu_reg_set(d, FELASTMETHOD, 0x8000);
        apu_reg_set(d, FELASTPARAM, report);
        if (apu_reg(d, FETRAPMASK) & 0x8000) {
            apu_reg_or(d, FECTL, 0xFE0);
            apu_reg_or(d, INTSTAT, 0x10);
            d->interrupt_dirty = true;
            apu_irq_stats.fe_traps.fetch_add(1);
        }
        vp.last_idle = report;
    }
}
