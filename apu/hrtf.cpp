// The HRTF filter of the 3-D voices (handles 0..63): a 31-tap FIR filter
// per ear with a fractional interaural delay. A voice's coefficients and
// delay glide 1 % per sample toward the table entry it was pointed at, so
// that moving sources do not click.
#include <xmmintrin.h>

#include <cmath>
#include <cstring>

#include "apu/apu.h"

namespace {

constexpr int kTaps = 31;
constexpr int kRing = 73;

// Copies one ear's coefficients and scales them so that their magnitudes
// sum to 1 (a sum of 0 or exactly 1 is left as copied).
bool set_ear(float* target, const float* source) {
    float s = 0;
    for (int k = 0; k < kTaps; ++k) {
        target[k] = source[k];
        s += std::fabs(source[k]);
    }
    if (s == 0.0f || s == 1.0f) return false;
    for (int k = 0; k < kTaps; ++k) target[k] /= s;
    return true;
}

// The 32 history samples from ring index `at` backwards (w[k] = history
// at at - k, wrapped), so that the taps read contiguous memory.
void window(const float* history, int at, float* w) {
    const int first = at + 1 < kTaps + 1 ? at + 1 : kTaps + 1;
    for (int k = 0; k < first; ++k) w[k] = history[at - k];
    for (int k = first; k < kTaps + 1; ++k) w[k] = history[at - k + kRing];
}

// One ear's output: sum over the taps of coefficient k times the (delayed,
// interpolated) input k samples back, in four lanes.
float ear(const float* history, const float* coef, int position, float delay) {
    const float d = delay > 0 ? delay : 0;
    const int n = static_cast<int>(d);
    const float f = d - static_cast<float>(n);
    int at = (position - n) % kRing;
    if (at < 0) at += kRing;
    alignas(16) float w[kTaps + 2];
    window(history, at, w);
    w[kTaps + 1] = 0.0f;
    alignas(16) float c[kTaps + 1];
    std::memcpy(c, coef, sizeof(float) * kTaps);
    c[kTaps] = 0.0f;
    __m128 acc = _mm_setzero_ps();
    if (f == 0.0f) {
        for (int k = 0; k < kTaps + 1; k += 4) {
            acc = _mm_add_ps(acc, _mm_mul_ps(_mm_load_ps(c + k), _mm_load_ps(w + k)));
        }
    } else {
        const __m128 keep = _mm_set1_ps(1 - f);
        const __m128 take = _mm_set1_ps(f);
        for (int k = 0; k < kTaps + 1; k += 4) {
            const __m128 x = _mm_add_ps(_mm_mul_ps(_mm_load_ps(w + k), keep),
                                        _mm_mul_ps(_mm_loadu_ps(w + k + 1), take));
            acc = _mm_add_ps(acc, _mm_mul_ps(_mm_load_ps(c + k), x));
        }
    }
    alignas(16) float lanes[4];
    _mm_store_ps(lanes, acc);
    return (lanes[0] + lanes[1]) + (lanes[2] + lanes[3]);
}

// c + (target - c) * 0.01 for the 31 coefficients of one ear.
void glide(float* c, const float* target) {
    const __m128 rate = _mm_set1_ps(0.01f);
    int k = 0;
    for (; k + 4 <= kTaps; k += 4) {
        const __m128 v = _mm_loadu_ps(c + k);
        const __m128 t = _mm_loadu_ps(target + k);
        _mm_storeu_ps(c + k, _mm_add_ps(v, _mm_mul_ps(_mm_sub_ps(t, v), rate)));
    }
    for (; k < kTaps; ++k) c[k] += (target[k] - c[k]) * 0.01f;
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
    for (int s = 0; s < apu::kFrameSamples; ++s) {
        glide(h->left_coef, h->left_target);
        glide(h->right_coef, h->right_target);
        h->delay += (h->delay_target - h->delay) * 0.01f;
        const int pos = h->position;
        h->left_history[pos] = left[s];
        h->right_history[pos] = right[s];
        left[s] = ear(h->left_history, h->left_coef, pos, h->delay);
        right[s] = ear(h->right_history, h->right_coef, pos, -h->delay);
        h->position = (pos + 1) % kRing;
    }
}
