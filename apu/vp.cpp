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
#include "runtime/env.h"

using namespace apu;

namespace {

constexpr const char* kVoiceHandleKey = "voice handle";

bool hrtf_on() {
    static int cached = -1;
    int v = __atomic_load_n(&cached, __ATOMIC_RELAXED);
    if (v < 0) {
        v = env_on_unless_zero("MIREL_APU_HRTF") ? 1 : 0;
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

// Resamples a voice's input into 32 stereo samples (buf[0] left, buf[1]
// right), linear interpolation at `rate` input samples per output, in
// passes: each pass fetches what its outputs need (at most 130 inputs) and
// produces them one by one. The voices waiting in a frame resample side by
// side, one output each in turn, so that their chains of positions overlap.
class Resampler {
public:
    bool live = false;  // a pass is producing

    void begin(MCPXAPUState* d, uint32_t v, uint32_t* rec, float rate, float (*buf)[32]) {
        d_ = d;
        v_ = v;
        rec_ = rec;
        rate_ = rate;
        buf_ = buf;
        w_ = &d->vp.work[v];
        i_ = 0;
        empty_passes_ = 0;
        live = next_pass();
    }

    // One output; at the end of a pass the next one starts.
    void step() {
        if (output()) return;
        end_pass();
        live = after_pass() && next_pass();
    }

private:
    MCPXAPUState* d_;
    uint32_t v_;
    uint32_t* rec_;
    float rate_;
    float (*buf_)[32];
    ApuVoiceWork* w_;
    int i_, empty_passes_;
    // The pass: outputs to produce and produced, inputs fetched and shifted
    // in, the fractional position.
    int n_, produced_, got_, used_;
    bool fetched_;
    float frac_;
    // The previous and the current input, then the fetched ones: pair
    // `used_` is the previous input, the next pair the current one.
    float pairs_[2 + 2 + 130 * 2];

    bool active() const { return apu_word(rec_, VW_STATE) & ST_ACTIVE; }

    // Starts passes until one has outputs to produce; false when the input
    // has ended.
    bool next_pass() {
        float* in = pairs_ + 4;
        while (i_ < kFrameSamples && active()) {
            produced_ = 0;
            fetched_ = false;
            ApuVoiceWork& w = *w_;
            if (!w.started) {
                const int n = voice_get_samples(d_, v_, rec_, in, 2);
                if (n < 0) return false;
                if (n == 2) {
                    w.prev[0] = in[0];
                    w.prev[1] = in[1];
                    w.cur[0] = in[2];
                    w.cur[1] = in[3];
                    w.frac = 0;
                    w.started = true;
                }
                fetched_ = n > 0;
            }
            if (w.started) {
                int n = kFrameSamples - i_;
                int need = static_cast<int>(std::floor(static_cast<float>(n - 1) * rate_ + w.frac));
                while (need >= 131 && n > 1) {
                    n /= 2;
                    need = static_cast<int>(std::floor(static_cast<float>(n - 1) * rate_ + w.frac));
                }
                got_ = 0;
                if (need >= 1) {
                    got_ = voice_get_samples(d_, v_, rec_, in, need < 130 ? need : 130);
                    if (got_ < 0) return false;
                    fetched_ = fetched_ || got_ > 0;
                }
                n_ = n;
                pairs_[0] = w.prev[0];
                pairs_[1] = w.prev[1];
                pairs_[2] = w.cur[0];
                pairs_[3] = w.cur[1];
                frac_ = w.frac;
                used_ = 0;
                return true;
            }
            if (!after_pass()) return false;
        }
        return false;
    }

    // One output of the pass; false when the pass is over. Inputs are
    // shifted in while the fractional position is 1 or more, each shift
    // taking exactly 1 off it.
    bool output() {
        if (produced_ >= n_) return false;
        if (frac_ >= 1.0f) {
            const int k = static_cast<int>(frac_);
            if (used_ + k > got_) {  // the fetched inputs run out first
                frac_ -= static_cast<float>(got_ - used_);
                used_ = got_;
                return false;
            }
            frac_ -= static_cast<float>(k);
            used_ += k;
        }
        const float* p = pairs_ + 2 * used_;
        buf_[0][i_] = p[0] + (p[2] - p[0]) * frac_;
        buf_[1][i_] = p[1] + (p[3] - p[1]) * frac_;
        ++i_;
        ++produced_;
        frac_ += rate_;
        return true;
    }

    void end_pass() {
        ApuVoiceWork& w = *w_;
        w.prev[0] = pairs_[2 * used_];
        w.prev[1] = pairs_[2 * used_ + 1];
        w.cur[0] = pairs_[2 * used_ + 2];
        w.cur[1] = pairs_[2 * used_ + 3];
        w.frac = frac_;
    }

    // A pass that produced nothing is tried again at most four more times,
    // and ends the input when it fetched nothing from a voice no longer
    // active. False when the input has ended.
    bool after_pass() {
        if (produced_ != 0) return true;
        if (!fetched_ && !active()) return false;
        return ++empty_passes_ <= 4;
    }
};

// ---------------------------------------------------------------- low-pass filter

// The filter coefficients of one channel's word: f = 2^(cutoff / 4096),
// q from the resonance, s = sqrt(q / 2 + 0.01).
void lowpass_coefs(uint32_t word, float* f, float* q, float* s) {
    const float cutoff = static_cast<float>(static_cast<int16_t>(word & 0xFFFF));
    const float resonance = static_cast<float>(word >> 16);
    float fc = std::exp2(cutoff / 4096.0f);
    *f = fc < 0.003906f ? 0.003906f : fc > 1.0f ? 1.0f : fc;
    float qc = resonance / 32768.0f;
    *q = qc < 0.079407f ? 0.079407f : qc > 1.0f ? 1.0f : qc;
    *s = std::sqrt(*q * 0.5f + 0.01f);
}

// The voice's coefficients for its two channel words, computed again only
// when a word changed.
void lowpass_prepare(ApuVoiceWork& w, uint32_t left_word, uint32_t right_word) {
    if (w.filter_known && w.filter_words[0] == left_word && w.filter_words[1] == right_word) return;
    const uint32_t words[2] = {left_word, right_word};
    for (int c = 0; c < 2; ++c) lowpass_coefs(words[c], &w.lp_f[c], &w.lp_q[c], &w.lp_s[c]);
    w.filter_words[0] = left_word;
    w.filter_words[1] = right_word;
    w.filter_known = true;
}

// Voices that wait for the filters and the mix at most (below).
constexpr int kWaitMax = 8;

// Four channels side by side, one per lane: their samples, coefficients
// and band and low states.
struct LowPassLanes {
    float* x[4];
    __m128 f, q, s, band, low;
};

// One sample of the recurrence in every lane: b' = b - 0.001 b^3;
// h = s x - l - q b'; b = f h + b'; l = f b + l; output l clamped to -1..1
// (a NaN passes, as it does through the comparisons).
__m128 lowpass_step(LowPassLanes& c, __m128 x) {
    const __m128 b = c.band;
    const __m128 p = _mm_sub_ps(b, _mm_mul_ps(_mm_mul_ps(_mm_mul_ps(_mm_set1_ps(0.001f), b), b), b));
    const __m128 h = _mm_sub_ps(_mm_sub_ps(_mm_mul_ps(c.s, x), c.low), _mm_mul_ps(c.q, p));
    c.band = _mm_add_ps(_mm_mul_ps(c.f, h), p);
    c.low = _mm_add_ps(_mm_mul_ps(c.f, c.band), c.low);
    return _mm_max_ps(_mm_set1_ps(-1.0f), _mm_min_ps(_mm_set1_ps(1.0f), c.low));
}

// Filters up to kWaitMax voices' two channels in place, four voices per
// register; lanes without a voice run on silence.
void lowpass_batch(ApuVoiceWork* const* works, float (*const* bufs)[32], int count) {
    alignas(16) float spare[kFrameSamples] = {};
    LowPassLanes lanes[kWaitMax / 2];
    const int groups = (count + 3) / 4;
    for (int g = 0; g < groups; ++g) {
        for (int c = 0; c < 2; ++c) {
            alignas(16) float f[4] = {}, q[4] = {}, s[4] = {}, band[4] = {}, low[4] = {};
            LowPassLanes& l = lanes[2 * g + c];
            for (int i = 0; i < 4; ++i) {
                const int k = 4 * g + i;
                if (k >= count) {
                    l.x[i] = spare;
                    continue;
                }
                l.x[i] = bufs[k][c];
                f[i] = works[k]->lp_f[c];
                q[i] = works[k]->lp_q[c];
                s[i] = works[k]->lp_s[c];
                band[i] = works[k]->lp_band[c];
                low[i] = works[k]->lp_low[c];
            }
            l.f = _mm_load_ps(f);
            l.q = _mm_load_ps(q);
            l.s = _mm_load_ps(s);
            l.band = _mm_load_ps(band);
            l.low = _mm_load_ps(low);
        }
    }
    const int streams = 2 * groups;
    for (int i = 0; i < kFrameSamples; i += 4) {
        __m128 rows[kWaitMax / 2][4];
        for (int t = 0; t < streams; ++t) {
            for (int r = 0; r < 4; ++r) rows[t][r] = _mm_loadu_ps(lanes[t].x[r] + i);
            _MM_TRANSPOSE4_PS(rows[t][0], rows[t][1], rows[t][2], rows[t][3]);
        }
        for (int r = 0; r < 4; ++r) {
            for (int t = 0; t < streams; ++t) rows[t][r] = lowpass_step(lanes[t], rows[t][r]);
        }
        for (int t = 0; t < streams; ++t) {
            _MM_TRANSPOSE4_PS(rows[t][0], rows[t][1], rows[t][2], rows[t][3]);
            for (int r = 0; r < 4; ++r) _mm_storeu_ps(lanes[t].x[r] + i, rows[t][r]);
        }
    }
    for (int t = 0; t < streams; ++t) {
        alignas(16) float band[4], low[4];
        _mm_store_ps(band, lanes[t].band);
        _mm_store_ps(low, lanes[t].low);
        const int g = t / 2, c = t % 2;
        for (int i = 0; i < 4 && 4 * g + i < count; ++i) {
            works[4 * g + i]->lp_band[c] = band[i];
            works[4 * g + i]->lp_low[c] = low[i];
        }
    }
}

// ---------------------------------------------------------------- mixing

// 1..32: the sample number within the frame of each volume-ramp step.
alignas(16) constexpr float kRamp[32] = {1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11,
                                         12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22,
                                         23, 24, 25, 26, 27, 28, 29, 30, 31, 32};

// The eight slot levels 10^(-volume / 1280) (0 for volume 0xFFF), computed
// again only when a volume word changed.
const float* slot_levels(ApuVoiceWork& w, const uint32_t* rec) {
    const uint32_t w0 = apu_word(rec, VW_VOL0), w1 = apu_word(rec, VW_VOL1), w2 = apu_word(rec, VW_VOL2);
    if (w.levels_known && w.level_words[0] == w0 && w.level_words[1] == w1 && w.level_words[2] == w2) {
        return w.levels;
    }
    const uint32_t volumes[8] = {
        (w0 >> 4) & 0xFFF, w0 >> 20, (w1 >> 4) & 0xFFF, w1 >> 20, (w2 >> 4) & 0xFFF, w2 >> 20,
        ((w2 & 0xF) << 8) | ((w1 & 0xF) << 4) | (w0 & 0xF),
        (((w2 >> 16) & 0xF) << 8) | (((w1 >> 16) & 0xF) << 4) | ((w0 >> 16) & 0xF)};
    for (int j = 0; j < 8; ++j) {
        w.levels[j] = volumes[j] == 0xFFF ? 0.0f : std::pow(10.0f, -static_cast<float>(volumes[j]) / 1280.0f);
    }
    w.level_words[0] = w0;
    w.level_words[1] = w1;
    w.level_words[2] = w2;
    w.levels_known = true;
    return w.levels;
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
    const float* levels = slot_levels(w, rec);
    for (int j = 0; j < 8; ++j) {
        const bool hrtf_slot = voice3d && j < 4;
        const uint32_t bin = hrtf_slot ? (vp.hrtf_bins[j] & 31) : slot_bin(rec, j);
        const uint32_t headroom = hrtf_slot ? (vp.hrtf_headroom & 7) : (vp.submix_headroom[bin] & 7);
        const float target = levels[j] / static_cast<float>(1u << headroom) * ea;
        const float prev = w.gains_valid ? w.gains[j] : target;
        w.gains[j] = target;
        if (target == 0.0f && prev == 0.0f) continue;
        const float* src = buf[two_channels ? (j & 1) : 0];
        float* out = bins + bin * kFrameSamples;
        const __m128 p = _mm_set1_ps(prev);
        if (target == prev && !std::signbit(prev)) {
            // A steady gain: prev + 0 is prev.
            for (int s = 0; s < kFrameSamples; s += 4) {
                _mm_storeu_ps(out + s, _mm_add_ps(_mm_loadu_ps(out + s), _mm_mul_ps(_mm_loadu_ps(src + s), p)));
            }
            continue;
        }
        const __m128 delta = _mm_set1_ps(target - prev);
        for (int s = 0; s < kFrameSamples; s += 4) {
            // gain = prev + (target - prev) * (s + 1) / 32; the division by
            // 32 is exactly the product with 1/32.
            const __m128 step = _mm_mul_ps(_mm_mul_ps(delta, _mm_load_ps(kRamp + s)), _mm_set1_ps(0.03125f));
            const __m128 gain = _mm_add_ps(p, step);
            _mm_storeu_ps(out + s, _mm_add_ps(_mm_loadu_ps(out + s), _mm_mul_ps(_mm_loadu_ps(src + s), gain)));
        }
    }
}

// ---------------------------------------------------------------- the voices of a frame

// A voice whose input is ready, waiting (its spin lock held) for the
// filters and the mix. Voices wait in list order, so that they mix in that
// order; the low-pass filter runs on all waiting voices at once.
struct Waiting {
    uint32_t v;
    uint32_t* rec;
    float ea;
    uint32_t fmt;
    bool audible;  // not silenced by the solo voice
    bool play;     // active after its input and audible: filtered and mixed
    bool filter;
    alignas(16) float buf[2][32];
    Resampler input;  // not live for a multipass voice, whose input is ready
};

struct WaitList {
    Waiting voices[kWaitMax];
    int count = 0;

    bool holds(uint32_t v) const {
        for (int i = 0; i < count; ++i) {
            if (voices[i].v == v) return true;
        }
        return false;
    }
};

// Resamples, filters and mixes the waiting voices (mixing in order) and
// releases them.
void finish(MCPXAPUState* d, WaitList& list, float* bins, bool hrtf) {
    ApuVoiceProcessor& vp = d->vp;
    for (bool live = true; live;) {
        live = false;
        for (int i = 0; i < list.count; ++i) {
            Resampler& r = list.voices[i].input;
            if (!r.live) continue;
            r.step();
            live = live || r.live;
        }
    }
    // A voice that reached its end and was switched off in its input
    // contributes nothing to this frame.
    ApuVoiceWork* works[kWaitMax];
    float (*bufs[kWaitMax])[32];
    int filtered = 0;
    for (int i = 0; i < list.count; ++i) {
        Waiting& x = list.voices[i];
        x.play = x.audible && (apu_word(x.rec, VW_STATE) & ST_ACTIVE);
        if (!x.play) continue;
        const bool stereo = x.fmt & FMT_STEREO;
        const uint32_t mode = (apu_word(x.rec, VW_ENV_FREL) >> 16) & 3;
        x.filter = (x.v < static_cast<uint32_t>(kVoices3d) || stereo) ? mode == 1 : (mode & 1) != 0;
        if (!x.filter) continue;
        ApuVoiceWork& w = vp.work[x.v];
        lowpass_prepare(w, apu_word(x.rec, VW_FILT_L), apu_word(x.rec, stereo ? VW_FILT_R : VW_FILT_L));
        works[filtered] = &w;
        bufs[filtered] = x.buf;
        ++filtered;
    }
    if (filtered > 0) lowpass_batch(works, bufs, filtered);
    for (int i = 0; i < list.count; ++i) {
        Waiting& x = list.voices[i];
        if (!x.play) {
            spin_release(vp.voice_spin[x.v]);
            continue;
        }
        bool two = x.fmt & FMT_STEREO;
        if (x.v < static_cast<uint32_t>(kVoices3d) && hrtf && (apu_word(x.rec, VW_HRTF) & 0xFFFF) != kNoVoice) {
            hrtf_filter_run(&vp.hrtf[x.v], x.buf[0], x.buf[1]);
            two = true;
        }
        mix(d, x.v, x.rec, x.ea, two, x.buf, bins);
        vp.work[x.v].gains_valid = true;
        spin_release(vp.voice_spin[x.v]);
    }
    list.count = 0;
}

// The rate (input samples per output sample) 2^(exponent), computed again
// only when the exponent changed.
float voice_rate(ApuVoiceWork& w, float exponent) {
    uint32_t key;
    std::memcpy(&key, &exponent, sizeof key);
    if (!w.rate_known || w.rate_key != key) {
        w.rate = std::exp2(exponent);
        w.rate_key = key;
        w.rate_known = true;
    }
    return w.rate;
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
    // A word that already holds the bits is left as it is.
    while ((old & mask) != bits && !__atomic_compare_exchange_n(word, &old, (old & ~mask) | bits, true,
                                                                __ATOMIC_SEQ_CST, __ATOMIC_RELAXED)) {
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

void apu_voice_hold(MCPXAPUState* d, uint32_t handle, bool hold) {
    if (handle >= static_cast<uint32_t>(kVoices)) return;
    if (hold) {
        spin_take(d->vp.voice_spin[handle]);
    } else {
        spin_release(d->vp.voice_spin[handle]);
    }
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

bool apu_voice_unlink(MCPXAPUState* d, uint32_t handle) {
    if (!d || handle >= static_cast<uint32_t>(kVoices)) return false;
    bool found = false;
    EnterCriticalSection(&d->lock);
    for (uint32_t k = 0; k < 3; ++k) {
        const uint32_t top_reg = LIST0TOP + 12 * k;
        uint32_t* prev = nullptr;  // record whose link names the voice; null: the top register
        uint32_t v = apu_reg(d, top_reg) & 0xFFFF;
        for (int steps = 0; v != kNoVoice && steps < kVoices; ++steps) {
            uint32_t* rec = apu_voice_record(d, v);
            if (!rec) break;
            const uint32_t next = apu_word(rec, VW_LINK) & 0xFFFF;
            if (v == handle) {
                if (prev) apu_word_set_mask(prev, VW_LINK, 0xFFFF, next);
                else apu_reg_set(d, top_reg, next);
                apu_word_set_mask(rec, VW_LINK, 0xFFFF, kNoVoice);
                found = true;
                break;
            }
            prev = rec;
            v = next;
        }
    }
    LeaveCriticalSection(&d->lock);
    return found;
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
    WaitList waiting;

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
            // A voice met again (a list that loops, or one in two lists)
            // is seen as its first visit left it.
            if (waiting.holds(v)) finish(d, waiting, bins, hrtf);

            if (!(apu_word(rec, VW_STATE) & ST_ACTIVE)) {
                if (first_idle == kNoVoice) first_idle = static_cast<uint16_t>(v);
                if (idle_after_last == kNoVoice && past) idle_after_last = static_cast<uint16_t>(v);
            } else {
                spin_take(vp.voice_spin[v]);
                if (apu_word(rec, VW_STATE) & ST_PAUSED) {
                    spin_release(vp.voice_spin[v]);
                } else {
                    ApuVoiceWork& w = vp.work[v];
                    const float fe = clamp01(voice_step_envelope(d, v, rec, VW_ENV_F1, VW_ENV_F2, VW_ENV_FREL,
                                                                 VW_END, 0xFFFF0000u, 0x0F000000u));
                    const float ea = clamp01(voice_step_envelope(d, v, rec, VW_ENV_A1, VW_ENV_A2, VW_ENV_AREL,
                                                                 VW_CUR, 0x0000FFFFu, 0xF0000000u));
                    const int32_t pitch = static_cast<int16_t>(apu_word(rec, VW_LINK) >> 16);
                    const int32_t scale = static_cast<int8_t>(apu_word(rec, VW_ENV_A1) >> 24);
                    const float rate = voice_rate(
                        w, (static_cast<float>(pitch) + static_cast<float>(scale) * 32.0f * fe) / 4096.0f);
                    const uint32_t fmt = apu_word(rec, VW_FORMAT);
                    // A multipass voice's source bin must hold every earlier voice.
                    if (fmt & FMT_MULTIPASS) finish(d, waiting, bins, hrtf);
                    Waiting& x = waiting.voices[waiting.count];
                    x.v = v;
                    x.rec = rec;
                    x.ea = ea;
                    x.fmt = fmt;
                    x.audible = solo < 0 || static_cast<uint32_t>(solo) == v;
                    std::memset(x.buf, 0, sizeof x.buf);
                    x.input.live = false;
                    if (fmt & FMT_MULTIPASS) {
                        float* src = bins + ((fmt >> 16) & 31) * kFrameSamples;
                        for (int s = 0; s < kFrameSamples; ++s) x.buf[0][s] = x.buf[1][s] = src[s];
                        if (fmt & FMT_CLEAR_SRC) std::memset(src, 0, sizeof(float) * kFrameSamples);
                    } else {
                        x.input.begin(d, v, rec, rate, x.buf);
                    }
                    if (++waiting.count == kWaitMax) finish(d, waiting, bins, hrtf);
                }
            }
            if (v == vp.last_idle) past = true;
            v = apu_reg(d, next_reg) & 0xFFFF;
            apu_reg_set(d, cur_reg, v);
        }
    }
    finish(d, waiting, bins, hrtf);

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
