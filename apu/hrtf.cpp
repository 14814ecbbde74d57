// The HRTF filter of the 3-D voices (handles 0..63): a 31-tap FIR filter
// per ear with a fractional interaural delay. A voice's coefficients and
// delay glide 1 % per sample toward the table entry it was pointed at, so
// that moving sources do not click.
//
// Each ear's output is the sum over the taps of coefficient k times the
// (delayed, interpolated) input k samples back, summed in four lanes (lane
// j takes the taps k = j mod 4 in order) and the lanes added as
// (0 + 1) + (2 + 3). Every path below keeps that order, so all of them
// give the same bits.
//
// The history ring is stored newest-first (logical ring index i at
// 72 - i) and mirrored (again at 145 - i), so the 33 samples a tap window
// needs always lie contiguous in memory.
#include <emmintrin.h>

#include <cmath>
#include <cstring>

#include "apu/apu.h"

namespace {

constexpr int kTaps = 31;
constexpr int kRing = 73;
constexpr int kBlocks = 8;  // four-tap blocks; tap 31 is a zero
constexpr int kFrame = apu::kFrameSamples;
// The largest whole delay whose tap windows (reaching n + 31 samples back)
// stay within the ring's last 73 samples.
constexpr int kLinearMaxDelay = kRing - 1 - kTaps;

static_assert(sizeof(HrtfFilterState::left_history) == sizeof(float) * 2 * kRing);
static_assert(sizeof(HrtfFilterState::left_coef) == sizeof(float) * 4 * kBlocks);

// Copies one ear's coefficients and scales them so that their magnitudes
// sum to 1 (a sum of 0 or exactly 1 is left as copied).
bool set_ear(float* target, const float* source) {
    float s = 0;
    for (int k = 0; k < kTaps; ++k) {
        target[k] = source[k];
        s += std::fabs(source[k]);
    }
    target[kTaps] = 0.0f;
    if (s == 0.0f || s == 1.0f) return false;
    for (int k = 0; k < kTaps; ++k) target[k] /= s;
    return true;
}

// Lanes 0..2 kept, lane 3 zero: the missing 32nd tap.
__m128 first_three(__m128 v) {
    return _mm_and_ps(v, _mm_castsi128_ps(_mm_setr_epi32(-1, -1, -1, 0)));
}

float lane_sum(__m128 acc) {
    const __m128 pairs = _mm_add_ps(acc, _mm_shuffle_ps(acc, acc, _MM_SHUFFLE(2, 3, 0, 1)));
    return _mm_cvtss_f32(_mm_add_ss(pairs, _mm_movehl_ps(pairs, pairs)));
}

bool same_bits(__m128 a, __m128 b) {
    return _mm_movemask_epi8(_mm_cmpeq_epi32(_mm_castps_si128(a), _mm_castps_si128(b))) == 0xFFFF;
}

// One ear's coefficients for a frame, held in registers: they move 1 %
// toward the target per sample unless they have come to rest.
struct Coefs {
    __m128 c[kBlocks];
    __m128 t[kBlocks];
    bool moving;

    Coefs(const float* coef, const float* target) {
        for (int m = 0; m < kBlocks; ++m) {
            c[m] = _mm_loadu_ps(coef + 4 * m);
            t[m] = _mm_loadu_ps(target + 4 * m);
        }
        c[kBlocks - 1] = first_three(c[kBlocks - 1]);
        t[kBlocks - 1] = first_three(t[kBlocks - 1]);
        // At rest when a step changes no bit: every later step is the same.
        moving = false;
        for (int m = 0; m < kBlocks; ++m) moving = moving || !same_bits(next(m), c[m]);
    }
    __m128 next(int m) const {
        return _mm_add_ps(c[m], _mm_mul_ps(_mm_sub_ps(t[m], c[m]), _mm_set1_ps(0.01f)));
    }
    void step() {
        if (!moving) return;
#pragma GCC unroll 8
        for (int m = 0; m < kBlocks; ++m) c[m] = next(m);
    }
    void store(float* coef) const {
        for (int m = 0; m < kBlocks; ++m) _mm_storeu_ps(coef + 4 * m, c[m]);
    }
};

// The taps over the window w (w[k] = input k samples back, k = 0..31);
// with f != 0 each input is interpolated with the one before it, the 33rd
// input counting as 0.
float taps(const Coefs& k, const float* w, float f) {
    __m128 acc = _mm_setzero_ps();
    if (f == 0.0f) {
#pragma GCC unroll 8
        for (int m = 0; m < kBlocks; ++m) acc = _mm_add_ps(acc, _mm_mul_ps(k.c[m], _mm_loadu_ps(w + 4 * m)));
    } else {
        const __m128 keep = _mm_set1_ps(1 - f);
        const __m128 take = _mm_set1_ps(f);
#pragma GCC unroll 8
        for (int m = 0; m < kBlocks; ++m) {
            __m128 before = _mm_loadu_ps(w + 4 * m + 1);
            if (m == kBlocks - 1) before = first_three(before);
            const __m128 x = _mm_add_ps(_mm_mul_ps(_mm_loadu_ps(w + 4 * m), keep), _mm_mul_ps(before, take));
            acc = _mm_add_ps(acc, _mm_mul_ps(k.c[m], x));
        }
    }
    return lane_sum(acc);
}

// The four lane sums of the taps over inputs already interpolated (or
// plain when f = 0).
__m128 taps_ready(const Coefs& k, const float* y) {
    __m128 acc = _mm_setzero_ps();
#pragma GCC unroll 8
    for (int m = 0; m < kBlocks; ++m) acc = _mm_add_ps(acc, _mm_mul_ps(k.c[m], _mm_loadu_ps(y + 4 * m)));
    return acc;
}

void put(float* history, int position, float x) {
    history[kRing - 1 - position] = x;
    history[2 * kRing - 1 - position] = x;
}

int ring_next(int position) { return position + 1 == kRing ? 0 : position + 1; }

struct Delay {
    int n;
    float f;
};
Delay split(float delay) {
    const float d = delay > 0 ? delay : 0;
    const int n = static_cast<int>(d);
    return {n, d - static_cast<float>(n)};
}

// One ear over the frame, in place. `delays` are the ear's delays after
// each sample's glide; `fixed` says they are all one value.
void run_ear(float* history, float* coef, const float* target, int position, const float* delays, bool fixed,
             float* x) {
    Coefs k(coef, target);
    const Delay first = split(delays[0]);

    if (fixed && first.n <= kLinearMaxDelay) {
        // The frame's inputs newest-first, then the ring's samples before
        // the frame: sample s reads its window from index 31 - s + n on, and
        // no window reaches a sample that the ring would have overwritten.
        alignas(16) float line[kFrame + kRing + 1];
        for (int s = 0; s < kFrame; s += 4) {
            const __m128 v = _mm_loadu_ps(x + s);
            _mm_storeu_ps(line + kFrame - 4 - s, _mm_shuffle_ps(v, v, _MM_SHUFFLE(0, 1, 2, 3)));
        }
        // The windows reach n + 32 samples before the frame; the one after
        // them only pairs with the last input of the last interpolated block.
        std::memcpy(line + kFrame, history + kRing - position, sizeof(float) * (first.n + 32));
        line[first.n + 2 * kFrame] = 0.0f;
        const float* ready = line;
        alignas(16) float mixed[kFrame + kRing];
        bool usable = true;
        if (first.f != 0.0f) {
            // Interpolate each input once for all 32 windows. The last lane
            // of a window pairs its 32nd input with the next one instead of
            // 0; its coefficient is 0, so that only matters when an input is
            // not finite, and such a frame takes the per-sample path.
            const __m128 keep = _mm_set1_ps(1 - first.f);
            const __m128 take = _mm_set1_ps(first.f);
            __m128 probe = _mm_setzero_ps();
            for (int i = first.n; i < first.n + 2 * kFrame; i += 4) {
                const __m128 y = _mm_add_ps(_mm_mul_ps(_mm_loadu_ps(line + i), keep),
                                            _mm_mul_ps(_mm_loadu_ps(line + i + 1), take));
                _mm_storeu_ps(mixed + i, y);
                probe = _mm_add_ps(probe, _mm_mul_ps(y, _mm_setzero_ps()));
            }
            usable = same_bits(probe, _mm_setzero_ps());
            ready = mixed;
        }
        if (usable) {
            // Four samples at a time: their lane sums turned so that one
            // register adds them as (0 + 1) + (2 + 3) for all four.
            for (int s = 0; s < kFrame; s += 4) {
                __m128 a[4];
                for (int r = 0; r < 4; ++r) {
                    k.step();
                    a[r] = taps_ready(k, ready + (kFrame - 1 - s - r) + first.n);
                }
                _MM_TRANSPOSE4_PS(a[0], a[1], a[2], a[3]);
                _mm_storeu_ps(x + s, _mm_add_ps(_mm_add_ps(a[0], a[1]), _mm_add_ps(a[2], a[3])));
            }
            for (int s = 0, pos = position; s < kFrame; ++s, pos = ring_next(pos)) {
                put(history, pos, line[kFrame - 1 - s]);
            }
            k.store(coef);
            return;
        }
    }

    // Sample by sample through the ring.
    for (int s = 0, pos = position; s < kFrame; ++s, pos = ring_next(pos)) {
        k.step();
        put(history, pos, x[s]);
        const Delay d = split(delays[s]);
        int at = (pos - d.n) % kRing;
        if (at < 0) at += kRing;
        x[s] = taps(k, history + (kRing - 1 - at), d.f);
    }
    k.store(coef);
}

}  // namespace

void hrtf_filter_set_target_params(HrtfFilterState* h, const float* entry, float delay) {
    h->delay_target = delay < -42.0f ? -42.0f : delay > 42.0f ? 42.0f : delay;
    // Each ear is taken and normalised on its own: a left ear that needs no
    // normalising (sum 0 or 1) must not leave the right ear's old target.
    set_ear(h->left_target, entry);
    set_ear(h->right_target, entry + kTaps);
}

void hrtf_filter_run(HrtfFilterState* h, float* left, float* right) {
    // The delay's glide, sample by sample; the ears see +delay and -delay.
    float left_delays[kFrame], right_delays[kFrame];
    const float start = h->delay;
    float delay = start + (h->delay_target - start) * 0.01f;
    // At rest when a step changes no bit.
    const bool fixed = std::memcmp(&delay, &start, sizeof delay) == 0;
    for (int s = 0; s < kFrame; ++s) {
        if (s > 0 && !fixed) delay += (h->delay_target - delay) * 0.01f;
        left_delays[s] = delay;
        right_delays[s] = -delay;
    }
    run_ear(h->left_history, h->left_coef, h->left_target, h->position, left_delays, fixed, left);
    run_ear(h->right_history, h->right_coef, h->right_target, h->position, right_delays, fixed, right);
    h->delay = delay;
    h->position = (h->position + kFrame) % kRing;
}
