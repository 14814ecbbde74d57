// Rotation builders: about an axis and from three angles, their affine
// wrappers, the products with a rotation built on the fly, and the
// rotation of a normalised quaternion.
#include "math_test_support.h"

using namespace mt;

namespace {

class Rotation : public MathTest {
protected:
    // Calls a builder that keeps EDX, and checks that it did.
    void keeping_edx(mirel_fn fn, uint32_t self, std::initializer_list<uint32_t> args, uint32_t pops) {
        g_cpu.edx = 0x0E0E0E0Eu;
        guest(fn, self, args, pops);
        EXPECT_EQ(g_cpu.edx, 0x0E0E0E0Eu) << "EDX kept";
    }
};
MATH_TEST_P(Rotation);

constexpr uint32_t kOneBits = 0x3F800000u;
constexpr unsigned k3x3[9] = {0, 1, 2, 4, 5, 6, 8, 9, 10};
constexpr unsigned kOutside[7] = {3, 7, 11, 12, 13, 14, 15};

// The nine elements of the axis rotation as the routine groups them.
std::vector<uint32_t> host_axis(float angle, const float (&axis)[3]) {
    const H x = axis[0], y = axis[1], z = axis[2];
    const H c = hcos(H(angle)), s = hsin(H(angle));
    const H k = H(1.0f) - c;
    const H q = hfl(z * k);
    return {hbits(x * (x * k) + c), hbits(y * (x * k) + z * s), hbits(z * (x * k) - y * s),
            hbits(x * (y * k) - z * s), hbits(y * (y * k) + c), hbits(z * (y * k) + x * s),
            hbits(x * q + y * s),       hbits(y * q - x * s),       hbits(z * q + c)};
}

// The nine elements of the angle rotation; an angle of exactly zero takes
// the fixed values.
std::vector<uint32_t> host_angles(float a, float b, float c) {
    H sa = 0.0f, ca = 1.0f;
    if (a != 0.0f) {
        sa = hfl(hsin(H(a)));
        ca = hfl(hcos(H(a)));
    }
    H sb = 0.0f, cb = 1.0f, p = 0.0f;
    if (b != 0.0f) {
        sb = hsin(H(b));
        cb = hcos(H(b));
        p = sa * sb;
    }
    H sc = 0.0f, cc = 1.0f, q = 0.0f;
    if (c != 0.0f) {
        sc = hsin(H(c));
        cc = hcos(H(c));
        q = ca * sc;
    }
    const H r = hfl(ca * cc);
    return {hbits(cc * cb),     hbits(sc * cb),     hbits(-sb),
            hbits(cc * p - q),  hbits(r + sc * p),  hbits(sa * cb),
            hbits(sa * sc + r * sb), hbits(q * sb - sa * cc), hbits(ca * cb)};
}

std::vector<uint32_t> upper(uint32_t m) {
    std::vector<uint32_t> w;
    for (unsigned k : k3x3) w.push_back(ld32(m + 4 * k));
    return w;
}
std::vector<uint32_t> outside(uint32_t m) {
    std::vector<uint32_t> w;
    for (unsigned k : kOutside) w.push_back(ld32(m + 4 * k));
    return w;
}

// Sixteen marker words, NaNs that no formula produces.
void mark(uint32_t m) {
    for (uint32_t k = 0; k < 16; ++k) st32(m + 4 * k, 0x7FC0A000u + k);
}
const std::vector<uint32_t> kMarkedOutside = {0x7FC0A003u, 0x7FC0A007u, 0x7FC0A00Bu, 0x7FC0A00Cu,
                                              0x7FC0A00Du, 0x7FC0A00Eu, 0x7FC0A00Fu};

TEST_P(Rotation, AxisRotationFollowsItsGrouping) {
    struct Row {
        float angle;
        float axis[3];
    };
    const Row rows[] = {
        {0.7f, {0.267261f, 0.534522f, 0.801784f}},
        {-2.9f, {0.6f, -0.8f, 0.0f}},
        {kEps, {0.0f, 0.0f, 1.0f}},  // exactly the epsilon: the formula path
        {1.5707964f, {0.0f, 0.0f, 1.0f}},
        {3.0f, {2.0f, 1.0f, -3.0f}},  // not normalised
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.angle);
        mark(kA);
        put(kB, {r.axis[0], r.axis[1], r.axis[2]});
        keeping_edx(&math_mat4_set_rotation_axis, kA, {bits(r.angle), kB}, 8);
        EXPECT_EQ(upper(kA), host_axis(r.angle, r.axis));
        EXPECT_EQ(outside(kA), kMarkedOutside);
    }
    // The quarter turn about z: rows (c, 1, 0), (-1, c, 0), (0, 0, 1) with
    // c the cosine of the float nearest pi/2, up to rounding.
    put(kB, {0, 0, 1});
    guest(&math_mat4_set_rotation_axis, kA, {bits(1.5707964f), kB}, 8);
    EXPECT_EQ(ldf(kA + 4), 1.0f);
    EXPECT_EQ(ldf(kA + 16), -1.0f);
    EXPECT_NEAR(ldf(kA + 40), 1.0f, 1e-7f);
    EXPECT_LT(std::fabs(ldf(kA)), 1e-7f);
}

TEST_P(Rotation, AxisRotationBelowTheEpsilonIsTheIdentity) {
    const std::vector<uint32_t> identity = {kOneBits, 0, 0, 0, kOneBits, 0, 0, 0, kOneBits};
    for (float angle : {std::nextafter(kEps, 0.0f), -std::nextafter(kEps, 0.0f), 0.0f, -0.0f}) {
        SCOPED_TRACE(angle);
        mark(kA);
        put(kB, {flt(0x7FC00001u), 5, -7});  // whatever the axis
        keeping_edx(&math_mat4_set_rotation_axis, kA, {bits(angle), kB}, 8);
        EXPECT_EQ(upper(kA), identity);
        EXPECT_EQ(outside(kA), kMarkedOutside);
    }
    // A NaN angle is not below the epsilon.
    put(kB, {0, 0, 1});
    guest(&math_mat4_set_rotation_axis, kA, {0x7FC00000u, kB}, 8);
    EXPECT_TRUE(std::isnan(ldf(kA)));
}

TEST_P(Rotation, AngleRotationFollowsItsGrouping) {
    struct Row {
        float a, b, c;
    };
    const Row rows[] = {{0.3f, 0.5f, 0.7f}, {-1.2f, 2.5f, -3.1f}, {0.0f, 0.4f, 0.0f}, {0.9f, 0.0f, -0.6f},
                        {0.0f, 0.0f, 0.0f}};
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << r.a << " " << r.b << " " << r.c);
        mark(kA);
        keeping_edx(&math_mat4_set_rotation_angles, kA, {bits(r.a), bits(r.b), bits(r.c)}, 12);
        EXPECT_EQ(upper(kA), host_angles(r.a, r.b, r.c));
        EXPECT_EQ(outside(kA), kMarkedOutside);
    }
}

// b = -0.0 equals the zero constant: element 2 is the negated constant,
// -0.0. With the constants changed, b and c take them while a takes 0 and 1.
TEST_P(Rotation, AngleRotationTakesTheConstantsForZeroAngles) {
    guest(&math_mat4_set_rotation_angles, kA, {bits(0.4f), 0x80000000u, bits(0.2f)}, 12);
    EXPECT_EQ(ld32(kA + 8), 0x80000000u);
    EXPECT_EQ(upper(kA), host_angles(0.4f, 0.0f, 0.2f));

    stf(math::kOne, 1.5f);
    guest(&math_mat4_set_rotation_angles, kA, {0, 0, 0}, 12);
    EXPECT_EQ(ldf(kA), 2.25f) << "F(one) F(one)";
    EXPECT_EQ(ldf(kA + 40), 1.5f) << "1.0 F(one)";
    EXPECT_EQ(ldf(kA + 20), 1.5f) << "R = 1.0 F(one), plus F(zero) F(zero)";
    EXPECT_EQ(ldf(kA + 24), 0.0f);
}

TEST_P(Rotation, FormulasHoldOverASweep) {
    Sweep sweep;
    for (unsigned n = 0; n < kSweepCases; ++n) {
        float v[4];
        sweep.fill(v, 4);
        const float axis[3] = {v[1], v[2], v[3]};
        put(kB, {axis[0], axis[1], axis[2]});
        guest(&math_mat4_set_rotation_axis, kA, {bits(v[0]), kB}, 8);
        const auto identity = std::vector<uint32_t>{kOneBits, 0, 0, 0, kOneBits, 0, 0, 0, kOneBits};
        ASSERT_EQ(upper(kA), std::fabs(v[0]) < kEps ? identity : host_axis(v[0], axis)) << "case " << n;
        guest(&math_mat4_set_rotation_angles, kA, {bits(v[1]), bits(v[2]), bits(v[3])}, 12);
        ASSERT_EQ(upper(kA), host_angles(v[1], v[2], v[3])) << "case " << n;
    }
}

// The affine wrappers: the seven words come from the game's data, read at
// the call, whatever the matrix held; EDX ends as this.
TEST_P(Rotation, AffineWrappersCopyTheSevenWords) {
    const uint32_t row3[4] = {0x11111111u, 0x22222222u, 0x33333333u, 0x44444444u};
    const uint32_t col3[3] = {0x55555555u, 0x66666666u, 0x77777777u};
    put_words(math::kAffineRow3, row3, 4);
    put_words(math::kAffineColumn3, col3, 3);
    const std::vector<uint32_t> expect_outside = {col3[0], col3[1], col3[2], row3[0], row3[1], row3[2], row3[3]};
    const float axis[3] = {0.6f, 0.0f, 0.8f};

    mark(kA);
    put(kB, {axis[0], axis[1], axis[2]});
    guest(&math_mat4_from_axis_angle, kA, {bits(1.1f), kB}, 8);
    EXPECT_EQ(upper(kA), host_axis(1.1f, axis));
    EXPECT_EQ(outside(kA), expect_outside);
    EXPECT_EQ(g_cpu.edx, kA);

    mark(kA);
    guest(&math_mat4_from_axis_angle, kA, {bits(1e-4f), kB}, 8);
    EXPECT_EQ(upper(kA), (std::vector<uint32_t>{kOneBits, 0, 0, 0, kOneBits, 0, 0, 0, kOneBits}));
    EXPECT_EQ(outside(kA), expect_outside);

    mark(kA);
    guest(&math_mat4_from_angles, kA, {bits(0.3f), bits(0.5f), bits(0.7f)}, 12);
    EXPECT_EQ(upper(kA), host_angles(0.3f, 0.5f, 0.7f));
    EXPECT_EQ(outside(kA), expect_outside);
    EXPECT_EQ(g_cpu.edx, kA);
}

// The products with R: on the left the translation row stays, on the
// right it turns with the rotation.
TEST_P(Rotation, MultiplyByBuiltOnEitherSide) {
    put_words(math::kAffineRow3, std::vector<uint32_t>{0, 0, 0, kOneBits}.data(), 4);
    put_words(math::kAffineColumn3, std::vector<uint32_t>{0, 0, 0}.data(), 3);
    const float translate[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 1, 0, 0, 1};
    const float quarter = 1.5707964f;
    put(kB, {0, 0, 1});

    // The reference: R built by the affine wrapper, then the products.
    guest(&math_mat4_from_axis_angle, kC, {bits(quarter), kB}, 8);
    put_matrix(kD, translate);
    guest(&math_mat4_multiply_assign, kD, {kC}, 4);
    const auto left = read_words(kD, 16);
    put_matrix(kD, translate);
    guest(&math_mat4_multiply, kD, {kD, kC}, 8);
    const auto right = read_words(kD, 16);

    put_matrix(kA, translate);
    guest(&math_mat4_multiply_by_built, kA, {bits(quarter), kB}, 8);
    EXPECT_EQ(read_words(kA, 16), left);
    EXPECT_EQ(ldf(kA + 48), 1.0f);
    EXPECT_EQ(ldf(kA + 52), 0.0f);

    put_matrix(kA, translate);
    guest(&math_mat4_post_multiply_by_built, kA, {bits(quarter), kB}, 8);
    EXPECT_EQ(read_words(kA, 16), right);
    EXPECT_LT(std::fabs(ldf(kA + 48)), 1e-7f);
    EXPECT_EQ(ldf(kA + 52), 1.0f);

    // Angle 0: R is the identity 3x3 with the words; this is unchanged.
    put_matrix(kA, kAwkward);
    guest(&math_mat4_multiply_by_built, kA, {0, kB}, 8);
    for (unsigned k = 0; k < 16; ++k) EXPECT_EQ(ldf(kA + 4 * k), kAwkward[k]) << k;
}

std::vector<uint32_t> host_quat_normalized(const float (&q)[4]) {
    const H x = q[0], y = q[1], z = q[2], w = q[3];
    const H inv = H(1.0f) / hsqrt(((z * z + w * w) + x * x) + y * y);
    const H nx = hfl(x * inv), ny = y * inv, nz = z * inv, nw = hfl(w * inv);
    auto twice = [](H u) { return u + u; };
    return {hbits(H(1.0f) - twice(ny * ny + nz * nz)), hbits(twice(nx * ny - nw * nz)),
            hbits(twice(nw * ny + nx * nz)),           hbits(twice(nw * nz + nx * ny)),
            hbits(H(1.0f) - twice(nx * nx + nz * nz)), hbits(twice(ny * nz - nx * nw)),
            hbits(twice(nx * nz - nw * ny)),           hbits(twice(nx * nw + ny * nz)),
            hbits(H(1.0f) - twice(nx * nx + ny * ny))};
}

TEST_P(Rotation, NormalisedQuaternionRotation) {
    const float s45 = 0.70710677f;
    struct Row {
        float q[4];
    };
    const Row rows[] = {{{0, 0, s45, s45}}, {{0.1f, -0.7f, 0.3f, 2.5f}}, {{0, 0, 0, 1}}, {{0, 0, 0, 3}}};
    for (const Row& r : rows) {
        mark(kA);
        put(kB, {r.q[0], r.q[1], r.q[2], r.q[3]});
        guest(&math_mat4_set_rotation_quat_normalized, kA, {kB}, 4);
        EXPECT_EQ(upper(kA), host_quat_normalized(r.q));
        EXPECT_EQ(outside(kA), kMarkedOutside);
    }
    // (0, 0, 0, 3) is the identity; the eighth turn about z gives rows
    // (0, -1, 0), (1, 0, 0), (0, 0, 1) up to rounding.
    EXPECT_EQ(upper(kA), (std::vector<uint32_t>{kOneBits, 0, 0, 0, kOneBits, 0, 0, 0, kOneBits}));
    put(kB, {0, 0, s45, s45});
    guest(&math_mat4_set_rotation_quat_normalized, kA, {kB}, 4);
    EXPECT_NEAR(ldf(kA + 4), -1.0f, 1e-6f);
    EXPECT_NEAR(ldf(kA + 16), 1.0f, 1e-6f);
    // The zero quaternion: NaN elements.
    put(kB, {0, 0, 0, 0});
    guest(&math_mat4_set_rotation_quat_normalized, kA, {kB}, 4);
    for (uint32_t w : upper(kA)) EXPECT_TRUE(std::isnan(flt(w)));
}

}  // namespace
