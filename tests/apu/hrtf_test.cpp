// The HRTF filter: identity, fractional and negative delays after the glide
// has converged, the glide itself, clamping and normalisation.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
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

// The filter written out sample by sample over a plain 73-sample ring:
// per sample the glide, then per ear the taps summed in four lanes (lane j
// takes the taps k = j mod 4) and the lanes added as (0 + 1) + (2 + 3).
struct Reference {
    int position = 0;
    float history[2][73] = {};
    float coef[2][31] = {};
    float target[2][31] = {};
    float delay = 0, delay_target = 0;

    float ear(int e, float delay_seen) const {
        const float d = delay_seen > 0 ? delay_seen : 0;
        const int n = static_cast<int>(d);
        const float f = d - static_cast<float>(n);
        float w[33];
        for (int k = 0; k < 32; ++k) w[k] = history[e][((position - n - k) % 73 + 73) % 73];
        w[32] = 0.0f;
        float lanes[4] = {0, 0, 0, 0};
        for (int k = 0; k < 32; ++k) {
            const float c = k < 31 ? coef[e][k] : 0.0f;
            const float x = f == 0.0f ? w[k] : w[k] * (1 - f) + w[k + 1] * f;
            lanes[k % 4] += c * x;
        }
        return (lanes[0] + lanes[1]) + (lanes[2] + lanes[3]);
    }
    void run(float* left, float* right) {
        for (int s = 0; s < 32; ++s) {
            for (int e = 0; e < 2; ++e) {
                for (int k = 0; k < 31; ++k) coef[e][k] += (target[e][k] - coef[e][k]) * 0.01f;
            }
            delay += (delay_target - delay) * 0.01f;
            history[0][position] = left[s];
            history[1][position] = right[s];
            left[s] = ear(0, delay);
            right[s] = ear(1, -delay);
            position = (position + 1) % 73;
        }
    }
};

uint32_t bits(float x) {
    uint32_t b;
    std::memcpy(&b, &x, 4);
    return b;
}

// Every way through the filter gives the reference's bits: coefficients
// at rest or gliding, whole, fractional, negative, large and the largest
// delays, fixed or gliding, and inputs that are not finite.
TEST(ApuHrtf, EveryPathMatchesTheSampleBySampleFilter) {
    struct Case {
        const char* name;
        float delay;         // current delay
        float delay_target;  // table delay
        bool at_rest;        // coefficients start on their targets
        bool infinite;       // one input is infinite, one NaN
    };
    const Case cases[] = {
        {"rest, no delay", 0.0f, 0.0f, true, false},
        {"rest, fractional", 3.5f, 3.5f, true, false},
        {"rest, negative fractional", -7.25f, -7.25f, true, false},
        {"rest, largest linear delay", 41.5f, 41.5f, true, false},
        {"rest, largest delay", 42.0f, 42.0f, true, false},
        {"gliding coefficients", 2.75f, 2.75f, false, false},
        {"gliding delay", 0.0f, -12.5f, true, false},
        {"gliding both toward the limit", 30.0f, 42.0f, false, false},
        {"rest, fractional, not finite", 5.5f, 5.5f, true, true},
        {"rest, whole, not finite", 5.0f, 5.0f, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        uint32_t seed = 7;
        auto noise = [&] {
            seed = seed * 1103515245u + 12345u;
            return static_cast<float>(static_cast<int32_t>(seed) >> 8) / 8388608.0f;
        };
        std::vector<float> e(63);
        for (float& x : e) x = noise();
        HrtfFilterState h{};
        hrtf_filter_set_target_params(&h, e.data(), c.delay_target);
        Reference r;
        for (int k = 0; k < 31; ++k) {
            r.target[0][k] = h.left_target[k];
            r.target[1][k] = h.right_target[k];
            r.coef[0][k] = h.left_coef[k] = c.at_rest ? h.left_target[k] : noise();
            r.coef[1][k] = h.right_coef[k] = c.at_rest ? h.right_target[k] : noise();
        }
        r.delay = h.delay = c.delay;
        r.delay_target = h.delay_target;
        // Coefficients at rest stay put: the first frames let any last
        // rounding steps settle in both.
        for (int f = 0; f < 8; ++f) {
            float a[32], b[32], ra[32], rb[32];
            for (int s = 0; s < 32; ++s) ra[s] = a[s] = noise(), rb[s] = b[s] = noise();
            if (c.infinite && f == 3) {
                ra[4] = a[4] = std::numeric_limits<float>::infinity();
                rb[9] = b[9] = std::numeric_limits<float>::quiet_NaN();
            }
            hrtf_filter_run(&h, a, b);
            r.run(ra, rb);
            for (int s = 0; s < 32; ++s) {
                ASSERT_EQ(bits(a[s]), bits(ra[s])) << "frame " << f << " left " << s;
                ASSERT_EQ(bits(b[s]), bits(rb[s])) << "frame " << f << " right " << s;
            }
        }
        for (int k = 0; k < 31; ++k) {
            EXPECT_EQ(bits(h.left_coef[k]), bits(r.coef[0][k])) << k;
            EXPECT_EQ(bits(h.right_coef[k]), bits(r.coef[1][k])) << k;
        }
        EXPECT_EQ(bits(h.delay), bits(r.delay));
        EXPECT_EQ(h.position, r.position);
    }
}

}  // namespace
