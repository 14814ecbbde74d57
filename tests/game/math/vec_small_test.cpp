// The clamped arcsine and the small vector routines.
#include "math_test_support.h"

using namespace mt;

namespace {

class VecSmall : public MathTest {};
MATH_TEST_P(VecSmall);

// The argument is clamped by the bounds of the game's data (read at the
// call), written back into its slot, and its arcsine is left on the x87
// stack: one value more.
TEST_P(VecSmall, ArcsineClampsItsArgument) {
    const float nan = flt(0x7FC00000u);
    struct Row {
        float lower, upper, x, taken;
    };
    const Row rows[] = {
        {-1, 1, 2.0f, 1.0f},   {-1, 1, -2.0f, -1.0f}, {-1, 1, nan, -1.0f},   {-1, 1, 1.0f, 1.0f},
        {-1, 1, -1.0f, -1.0f}, {-1, 1, 0.5f, 0.5f},   {-1, 1, -0.0f, -0.0f},
        // Other bounds: at or below the lower one gives -1.0, at or above the
        // upper one 1.0, whatever the bounds are.
        {-0.5f, 0.25f, -0.5f, -1.0f}, {-0.5f, 0.25f, 0.25f, 1.0f}, {-0.5f, 0.25f, 0.2f, 0.2f},
        {nan, 1, 0.5f, -1.0f},  // an unordered lower bound
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << r.x << " in [" << r.lower << ", " << r.upper << "]");
        stf(math::kMinusOne, r.lower);
        stf(math::kOne, r.upper);
        mirel::push(bits(r.x));
        const uint32_t slot = g_cpu.esp;
        guest(&math_asin_clamped, 0, {}, 0, 1);
        EXPECT_EQ(ld32(slot), bits(r.taken)) << "the value taken is written back";
        const double result = mirel::fpop();
        EXPECT_EQ(result, std::asin(static_cast<double>(r.taken)));
        EXPECT_EQ(std::signbit(result), std::signbit(r.taken));
        g_cpu.esp += 4;
    }
    // The result is not rounded by the precision control.
    stf(math::kMinusOne, -1.0f);
    stf(math::kOne, 1.0f);
    mirel::push(bits(0.5f));
    guest(&math_asin_clamped, 0, {}, 0, 1);
    const double r = mirel::fpop();
    EXPECT_EQ(r, std::asin(0.5));
    EXPECT_NE(r, static_cast<double>(static_cast<float>(r)));
    g_cpu.esp += 4;
}

TEST_P(VecSmall, InPlaceSums) {
    put(kA, {1, 2, 3});
    put(kB, {10, 20, 30});
    EXPECT_EQ(guest(&math_vec3_add_assign, kA, {kB}, 4), kA);
    EXPECT_EQ(read_words(kA, 3), (std::vector<uint32_t>{bits(11), bits(22), bits(33)}));

    put(kA, {1, 2, 3});
    EXPECT_EQ(guest(&math_vec3_add_scaled, kA, {bits(0.5f), kB}, 8), kB);
    EXPECT_EQ(read_words(kA, 3), (std::vector<uint32_t>{bits(6), bits(12), bits(18)}));

    // Roundings: each component is one product and one sum, stored.
    const float self[3] = {1e8f, 0.1f, -3.3f}, v[3] = {1.0f, 1.0f / 3, 7.7f}, s = 0.3f;
    put(kA, {self[0], self[1], self[2]});
    put(kB, {v[0], v[1], v[2]});
    guest(&math_vec3_add_scaled, kA, {bits(s), kB}, 8);
    for (unsigned c = 0; c < 3; ++c) EXPECT_EQ(ld32(kA + 4 * c), hbits(H(self[c]) + H(v[c]) * H(s))) << c;
    put(kA, {self[0], self[1], self[2]});
    guest(&math_vec3_add_assign, kA, {kB}, 4);
    for (unsigned c = 0; c < 3; ++c) EXPECT_EQ(ld32(kA + 4 * c), hbits(H(v[c]) + H(self[c]))) << c;
    // A vector added to itself doubles.
    put(kA, {1, -2, 3});
    guest(&math_vec3_add_assign, kA, {kA}, 4);
    EXPECT_EQ(read_words(kA, 3), (std::vector<uint32_t>{bits(2), bits(-4), bits(6)}));
}

TEST_P(VecSmall, Vec4CopyMovesWords) {
    const uint32_t w[4] = {0x7FA00001u, 0x80000000u, 0xFFFFFFFFu, 0x3F800000u};
    put_words(kB, w, 4);
    EXPECT_EQ(guest(&math_vec4_copy, kA, {kB}, 4), kA);
    EXPECT_EQ(read_words(kA, 4), std::vector<uint32_t>(w, w + 4));
    EXPECT_EQ(guest(&math_vec4_copy, kA, {kA}, 4), kA);
    EXPECT_EQ(read_words(kA, 4), std::vector<uint32_t>(w, w + 4));
}

}  // namespace
