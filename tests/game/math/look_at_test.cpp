// View matrices from an eye, a target or a direction, and an up vector.
#include "math_test_support.h"

using namespace mt;

namespace {

class LookAt : public MathTest {
protected:
    std::vector<uint32_t> look(mirel_fn fn, std::initializer_list<float> eye, std::initializer_list<float> second,
                               std::initializer_list<float> up) {
        put(kB, eye);
        put(kC, second);
        put(kD, up);
        for (uint32_t k = 0; k < 16; ++k) st32(kA + 4 * k, 0x7FC0A000u + k);
        guest(fn, kA, {kB, kC, kD}, 12);
        return read_words(kA, 16);
    }
};
MATH_TEST_P(LookAt);

constexpr uint32_t kOne = 0x3F800000u, kMinusZero = 0x80000000u;

struct V {
    float x, y, z;
};

V host_normalised(V w) {
    const H len2 = (H(w.z) * H(w.z) + H(w.y) * H(w.y)) + H(w.x) * H(w.x);
    if (!(len2.v > 1e-6f)) return w;
    const H r = H(1.0f) / hsqrt(len2);
    return {hfl(r * H(w.x)), hfl(r * H(w.y)), hfl(r * H(w.z))};
}

std::vector<uint32_t> host_view(V back, V up, V e, bool direction) {
    const V f = host_normalised(back);
    const V u = host_normalised(up);
    const V s = host_normalised({hfl(H(u.y) * H(f.z) - H(u.z) * H(f.y)), hfl(H(u.z) * H(f.x) - H(u.x) * H(f.z)),
                                 hfl(H(u.x) * H(f.y) - H(u.y) * H(f.x))});
    const V v = {hfl(H(s.z) * H(f.y) - H(s.y) * H(f.z)), hfl(H(f.z) * H(s.x) - H(s.z) * H(f.x)),
                 hfl(H(s.y) * H(f.x) - H(f.y) * H(s.x))};
    auto dot = [&](V a) { return hbits(-((H(e.y) * H(a.y) + H(e.x) * H(a.x)) + H(e.z) * H(a.z))); };
    const H m15 = direction ? H(1.0f) - H(0.0f) * (H(e.y) + (H(e.x) + H(e.z)))
                            : H(1.0f) - (H(e.z) + (H(e.y) + H(e.x))) * H(0.0f);
    return {bits(s.x), bits(v.x), bits(f.x), 0, bits(s.y), bits(v.y), bits(f.y), 0,
            bits(s.z), bits(v.z), bits(f.z), 0, dot(s), dot(v), dot(f), hbits(m15)};
}

std::vector<uint32_t> host_look_at(V eye, V target, V up) {
    const V back = {hfl(H(eye.x) - H(target.x)), hfl(H(eye.y) - H(target.y)), hfl(H(eye.z) - H(target.z))};
    return host_view(back, up, eye, false);
}

const std::vector<uint32_t> kFromFive = {kOne, 0, 0, 0, 0, kOne, 0, 0, 0, 0, kOne, 0,
                                         kMinusZero, kMinusZero, bits(-5.0f), kOne};

TEST_P(LookAt, HandCases) {
    EXPECT_EQ(look(&math_mat4_set_look_at, {0, 0, 5}, {0, 0, 0}, {0, 1, 0}), kFromFive);
    EXPECT_EQ(look(&math_mat4_set_look_at, {0, 0, 5}, {0, 0, 0}, {0, 3, 0}), kFromFive);
    // Up parallel to the back axis: zero side and up axes.
    EXPECT_EQ(look(&math_mat4_set_look_at, {0, 0, 5}, {0, 0, 0}, {0, 0, 2}),
              (std::vector<uint32_t>{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, kOne, 0, kMinusZero, kMinusZero, bits(-5.0f), kOne}));
    // The eye on the target: only the translation row and m15 carry values.
    const auto on_target = look(&math_mat4_set_look_at, {1, -2, 3}, {1, -2, 3}, {0, 1, 0});
    for (unsigned k = 0; k < 15; ++k) EXPECT_EQ(flt(on_target[k]), 0.0f) << k;
    EXPECT_EQ(on_target[15], kOne);
    // Looking along a direction: the same matrix up to the signs of zeros.
    for (float len : {1.0f, 2.0f}) {
        const auto along = look(&math_mat4_set_look_direction, {0, 0, 5}, {0, 0, -len}, {0, 1, 0});
        for (unsigned k = 0; k < 16; ++k) EXPECT_EQ(flt(along[k]), flt(kFromFive[k])) << k;
        EXPECT_EQ(along, host_view({-0.0f, -0.0f, len}, {0, 1, 0}, {0, 0, 5}, true));
    }
}

TEST_P(LookAt, FollowsItsGroupings) {
    struct Row {
        V eye, target, up;
    };
    const Row rows[] = {
        {{1.5f, -2.25f, 7.1f}, {0.3f, 0.2f, -4.4f}, {0.1f, 1, 0.2f}},
        {{-30, 12, 0.5f}, {2, 2, 2}, {0, 0.5f, 0.5f}},
        {{1e-4f, 2e-4f, 0}, {0, 0, 0}, {0, 1, 0}},  // squared length below the threshold
    };
    for (const Row& r : rows) {
        EXPECT_EQ(look(&math_mat4_set_look_at, {r.eye.x, r.eye.y, r.eye.z}, {r.target.x, r.target.y, r.target.z},
                       {r.up.x, r.up.y, r.up.z}),
                  host_look_at(r.eye, r.target, r.up));
        const V dir = {r.target.x - r.eye.x, r.target.y - r.eye.y, r.target.z - r.eye.z};
        EXPECT_EQ(look(&math_mat4_set_look_direction, {r.eye.x, r.eye.y, r.eye.z}, {dir.x, dir.y, dir.z},
                       {r.up.x, r.up.y, r.up.z}),
                  host_view({-dir.x, -dir.y, -dir.z}, r.up, r.eye, true));
    }
    Sweep sweep;
    for (unsigned n = 0; n < kSweepCases; ++n) {
        float v[9];
        sweep.fill(v, 9);
        ASSERT_EQ(look(&math_mat4_set_look_at, {v[0], v[1], v[2]}, {v[3], v[4], v[5]}, {v[6], v[7], v[8]}),
                  host_look_at({v[0], v[1], v[2]}, {v[3], v[4], v[5]}, {v[6], v[7], v[8]}))
            << "case " << n;
    }
}

// m15 = ONE - ZERO times the eye's sum: NaN for an infinite eye, and the
// two routines sum in different orders.
TEST_P(LookAt, ElementFifteen) {
    const float inf = INFINITY;
    EXPECT_TRUE(std::isnan(flt(look(&math_mat4_set_look_at, {inf, 0, 5}, {0, 0, 0}, {0, 1, 0})[15])));
    stf(math::kZero, 0.5f);
    const V e = {1e8f, -1e8f, 3};
    const H half = 0.5f;
    EXPECT_EQ(look(&math_mat4_set_look_at, {e.x, e.y, e.z}, {0, 0, 0}, {0, 1, 0})[15],
              hbits(H(1.0f) - (H(e.z) + (H(e.y) + H(e.x))) * half));
    EXPECT_EQ(look(&math_mat4_set_look_direction, {e.x, e.y, e.z}, {0, 0, -1}, {0, 1, 0})[15],
              hbits(H(1.0f) - half * (H(e.y) + (H(e.x) + H(e.z)))));
}

}  // namespace
