// The HRTF filter: identity, fractional and negative delays after the glide
// has converged, the glide itself, clamping and normalisation.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "apu/apu.h"

namespace {

// An entry with one tap per ear at the given positions.
std::vector<float> entry(int left_tap, float left, int right_tap, float right, float delay) {
    std::vector<float> e(63, 0.0f);
    e[left_tap] = left;
    e[31 + right_tap] = right;
    e[62] = delay;
    return e;
}

// A filter already converged on `e`.
HrtfFilterState converged(const std::vector<float>& e) {
    HrtfFilterState h;
    std::memset(&h, 0, sizeof h);
    hrtf_filter_set_target_params(&h, e.data(), e[62]);
    std::memcpy(h.left_coef, h.left_target, sizeof h.left_coef);
    std::memcpy(h.right_coef, h.right_target, sizeof h.right_coef);
    h.delay = h.delay_target;
    return h;
}

// Runs `frames` frames of input x[n] = n + 1 (both ears); returns the outputs.
void run(HrtfFilterState& h, int frames, std::vector<float>& l, std::vector<float>& r) {
    for (int f = 0; f < frames; ++f) {
        float a[32], b[32];
        for (int s = 0; s < 32; ++s) a[s] = b[s] = static_cast<float>(f * 32 + s + 1);
        hrtf_filter_run(&h, a, b);
        l.insert(l.end(), a, a + 32);
        r.insert(r.end(), b, b + 32);
    }
}

TEST(ApuHrtf, IdentityPassesTheInput) {
    HrtfFilterState h = converged(entry(0, 1.0f, 0, 1.0f, 0.0f));
    std::vector<float> l, r;
    run(h, 3, l, r);
    for (size_t n = 0; n < l.size(); ++n) {
        EXPECT_FLOAT_EQ(l[n], static_cast<float>(n + 1)) << n;
        EXPECT_FLOAT_EQ(r[n], static_cast<float>(n + 1)) << n;
    }
    EXPECT_EQ(h.left_coef[0], 1.0f);  // equal target: unchanged by the glide
    EXPECT_EQ(h.position, 96 % 73);
}

TEST(ApuHrtf, FractionalDelayAveragesTwoInputs) {
    HrtfFilterState h = converged(entry(0, 1.0f, 0, 1.0f, 3.5f));
    std::vector<float> l, r;
    run(h, 4, l, r);
    for (size_t n = 4; n < l.size(); ++n) {
        // x[n - 3] and x[n - 4] with x[k] = k + 1.
        EXPECT_FLOAT_EQ(l[n], 0.5f * static_cast<float>(n - 2) + 0.5f * static_cast<float>(n - 3)) << n;
        EXPECT_FLOAT_EQ(r[n], static_cast<float>(n + 1)) << n;
    }
}

TEST(ApuHrtf, NegativeDelayDelaysTheRightEarAndIsClamped) {
    HrtfFilterState h = converged(entry(0, 1.0f, 0, 1.0f, -10.0f));
    std::vector<float> l, r;
    run(h, 4, l, r);
    for (size_t n = 10; n < l.size(); ++n) {
        EXPECT_FLOAT_EQ(l[n], static_cast<float>(n + 1)) << n;
        EXPECT_FLOAT_EQ(r[n], static_cast<float>(n - 9)) << n;
    }
    HrtfFilterState c{};
    const std::vector<float> far = entry(0, 1.0f, 0, 1.0f, 60.0f);
    hrtf_filter_set_target_params(&c, far.data(), far[62]);
    EXPECT_EQ(c.delay_target, 42.0f);
    hrtf_filter_set_target_params(&c, far.data(), -60.0f);
    EXPECT_EQ(c.delay_target, -42.0f);
}

TEST(ApuHrtf, TargetsAreNormalisedPerEarAndGlideOnePercent) {
    std::vector<float> e(63, 0.0f);
    e[0] = 0.5f;
    e[1] = -1.5f;   // left magnitudes sum to 2
    e[31] = 1.0f;   // right already sums to 1
    e[62] = 2.0f;
    HrtfFilterState h{};
    hrtf_filter_set_target_params(&h, e.data(), e[62]);
    EXPECT_FLOAT_EQ(h.left_target[0], 0.25f);
    EXPECT_FLOAT_EQ(h.left_target[1], -0.75f);
    EXPECT_FLOAT_EQ(h.right_target[0], 1.0f);

    // A left ear that needs no scaling still takes the right ear.
    std::vector<float> e2(63, 0.0f);
    e2[0] = 1.0f;
    e2[31] = 2.0f;
    hrtf_filter_set_target_params(&h, e2.data(), 0.0f);
    EXPECT_FLOAT_EQ(h.left_target[0], 1.0f);
    EXPECT_FLOAT_EQ(h.left_target[1], 0.0f);
    EXPECT_FLOAT_EQ(h.right_target[0], 1.0f);

    float a[32] = {}, b[32] = {};
    hrtf_filter_run(&h, a, b);
    // After 32 samples of a 1 % glide from 0: 1 - 0.99^32.
    EXPECT_NEAR(h.left_coef[0], 1.0f - std::pow(0.99f, 32.0f), 1e-5);
    EXPECT_NEAR(h.delay, 0.0f, 1e-7);
}

}  // namespace
