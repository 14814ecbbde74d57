// Cross products, linear interpolation and the octant code.
#include "math_test_support.h"

using namespace mt;

namespace {

class VecOps : public MathTest {};
MATH_TEST_P(VecOps);

std::vector<uint32_t> host_cross(const float (&a)[3], const float (&b)[3]) {
    const H ax = a[0], ay = a[1], az = a[2], bx = b[0], by = b[1], bz = b[2];
    return {hbits(ay * bz - az * by), hbits(az * bx - ax * bz), hbits(ax * by - ay * bx)};
}

TEST_P(VecOps, CrossProductsAndAliasing) {
    const float a[3] = {0.3f, -1.7f, 2.2f}, b[3] = {4.1f, 0.9f, -0.6f};
    const auto expect = host_cross(a, b);
    // Hand case: x cross y = z.
    put(kA, {1, 0, 0});
    put(kB, {0, 1, 0});
    EXPECT_EQ(guest(&math_vec3_cross, kC, {kA, kB}, 8), kA);
    EXPECT_EQ(g_cpu.edx, kB);
    EXPECT_EQ(read_words(kC, 3), (std::vector<uint32_t>{0, 0, 0x3F800000u}));

    struct Row {
        const char* name;
        uint32_t out;
    };
    for (Row r : {Row{"separate", kC}, Row{"out = a", kA}, Row{"out = b", kB}}) {
        SCOPED_TRACE(r.name);
        put(kA, {a[0], a[1], a[2]});
        put(kB, {b[0], b[1], b[2]});
        guest(&math_vec3_cross, r.out, {kA, kB}, 8);
        EXPECT_EQ(read_words(r.out, 3), expect);
    }
    put(kA, {a[0], a[1], a[2]});
    put(kB, {b[0], b[1], b[2]});
    EXPECT_EQ(guest(&math_vec3_cross_assign, kA, {kB}, 4), kB);
    EXPECT_EQ(read_words(kA, 3), expect);
    put(kA, {a[0], a[1], a[2]});
    guest(&math_vec3_cross_assign, kA, {kA}, 4);  // v x v
    for (uint32_t w : read_words(kA, 3)) EXPECT_EQ(flt(w), 0.0f);
}

TEST_P(VecOps, LerpAndAliasing) {
    const float a[3] = {0.1f, -2.5f, 1e8f}, b[3] = {0.7f, 3.3f, -1.0f};
    for (float t : {0.3f, 0.0f, 1.0f}) {
        std::vector<uint32_t> expect(3);
        for (unsigned c = 0; c < 3; ++c) expect[c] = hbits(H(a[c]) + (H(b[c]) - H(a[c])) * H(t));
        struct Row {
            const char* name;
            uint32_t out;
        };
        for (Row r : {Row{"separate", kC}, Row{"out = a", kA}, Row{"out = b", kB}}) {
            SCOPED_TRACE(r.name);
            put(kA, {a[0], a[1], a[2]});
            put(kB, {b[0], b[1], b[2]});
            EXPECT_EQ(guest(&math_vec3_lerp, r.out, {bits(t), kA, kB}, 12), kA);
            EXPECT_EQ(g_cpu.edx, kB);
            EXPECT_EQ(read_words(r.out, 3), expect);
        }
    }
    // t = 1 gives a + (b - a): 1e8 + (-1 - 1e8) loses the -1
    // with 24 bits.
    put(kA, {a[0], a[1], a[2]});
    put(kB, {b[0], b[1], b[2]});
    guest(&math_vec3_lerp, kC, {bits(1.0f), kA, kB}, 12);
    EXPECT_EQ(ld32(kC + 8), cw24() ? 0u : bits(-1.0f));
}

TEST_P(VecOps, FormulasHoldOverASweep) {
    Sweep sweep;
    for (unsigned n = 0; n < kSweepCases; ++n) {
        float a[3], b[3], t = sweep.next();
        sweep.fill(a, 3);
        sweep.fill(b, 3);
        put(kA, {a[0], a[1], a[2]});
        put(kB, {b[0], b[1], b[2]});
        guest(&math_vec3_cross, kC, {kA, kB}, 8);
        ASSERT_EQ(read_words(kC, 3), host_cross(a, b)) << "case " << n;
        std::vector<uint32_t> lerp(3);
        for (unsigned c = 0; c < 3; ++c) lerp[c] = hbits(H(a[c]) + (H(b[c]) - H(a[c])) * H(t));
        guest(&math_vec3_lerp, kC, {bits(t), kA, kB}, 12);
        ASSERT_EQ(read_words(kC, 3), lerp) << "case " << n;
    }
}

// Bit 2 for x, bit 1 for y, bit 0 for z below the threshold, strictly and
// ordered; the threshold is read from the game's data.
TEST_P(VecOps, OctantCode) {
    struct Row {
        float threshold;
        float v[3];
        uint32_t code;
    };
    const float nan = flt(0x7FC00000u);
    const Row rows[] = {
        {0.0f, {-1, -1, -1}, 7},    {0.0f, {1, 1, 1}, 0},       {0.0f, {0.0f, -0.0f, 0.0f}, 0},
        {0.0f, {-1, 2, -3}, 5},     {0.0f, {nan, -1, nan}, 2},  {0.5f, {0.5f, 0.25f, 0.75f}, 2},
        {0.5f, {0.4999f, 0.5f, 0.5f}, 4},
    };
    for (const Row& r : rows) {
        stf(math::kZero, r.threshold);
        put(kA, {r.v[0], r.v[1], r.v[2]});
        g_cpu.eax = 0xFFFFFFFFu;
        EXPECT_EQ(guest(&math_vec3_octant_code, kA, {}, 0), r.code);
        EXPECT_EQ(g_cpu.ecx, kA);
    }
}

}  // namespace
