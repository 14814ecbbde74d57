// Rotation angles read back from a matrix and from a quaternion.
#include "math_test_support.h"

using namespace mt;

namespace {

class Angles : public MathTest {
protected:
    static constexpr uint32_t kOut = 0x00100500;
    // The three angles of the matrix at kA (or the quaternion at kB).
    std::vector<uint32_t> angles_of(mirel_fn fn, uint32_t self) {
        for (uint32_t i = 0; i < 3; ++i) st32(kOut + 4 * i, 0x7FC0B000u + i);
        guest(fn, self, {kOut, kOut + 4, kOut + 8}, 12);
        return read_words(kOut, 3);
    }
    std::vector<float> angles_as_floats(mirel_fn fn, uint32_t self) {
        const auto w = angles_of(fn, self);
        return {flt(w[0]), flt(w[1]), flt(w[2])};
    }
};
MATH_TEST_P(Angles);

using M16 = float[16];
constexpr double kPi = 3.14159265358979323846;

// ay = the clamped arcsine of the float -sine; ax and az from atan2 (the
// gimbal case needs a cosine of exactly zero, which no double angle has).
std::vector<uint32_t> host_angle_triple(float minus_sine, H ax_y, H ax_x, H az_y, H az_x) {
    const float clamped = !(minus_sine > -1.0f) ? -1.0f : !(minus_sine < 1.0f) ? 1.0f : minus_sine;
    const double ay = std::asin(static_cast<double>(clamped));
    EXPECT_NE(mirel_x87_cos(ay), 0.0);
    return {hbits(hatan2(ax_y, ax_x)), bits(static_cast<float>(ay)), hbits(hatan2(az_y, az_x))};
}

// The extraction from a matrix: element 15 divided out, rows
// orthonormalised, a left-handed frame turned over.
std::vector<uint32_t> host_matrix_angles(const M16& m) {
    H r[3][3];
    for (unsigned i = 0; i < 3; ++i) {
        for (unsigned j = 0; j < 3; ++j) r[i][j] = m[4 * i + j];
    }
    if (bits(m[15]) != 0x3F800000u) {
        const H k = H(1.0f) / H(m[15]);
        for (auto& row : r) {
            for (H& v : row) v = v * k;
        }
    }
    const H one = 1.0f;
    float x[3], y[3], z[3];
    H inv = one / hsqrt((r[0][1] * r[0][1] + r[0][0] * r[0][0]) + r[0][2] * r[0][2]);
    for (unsigned j = 0; j < 3; ++j) x[j] = hfl(r[0][j] * inv);
    auto X = [&](unsigned j) { return H(x[j]); };
    auto Y = [&](unsigned j) { return H(y[j]); };
    const H d = (X(1) * r[1][1] + X(0) * r[1][0]) + r[1][2] * X(2);
    H p[3];
    for (unsigned j = 0; j < 3; ++j) p[j] = r[1][j] + X(j) * -d;
    inv = one / hsqrt((p[0] * p[0] + p[1] * p[1]) + p[2] * p[2]);
    for (unsigned j = 0; j < 3; ++j) y[j] = hfl(p[j] * inv);
    const H e = (X(1) * r[2][1] + X(0) * r[2][0]) + r[2][2] * X(2);
    for (unsigned j = 0; j < 3; ++j) p[j] = r[2][j] + X(j) * -e;
    const H g = (Y(1) * p[1] + Y(0) * p[0]) + p[2] * Y(2);
    for (unsigned j = 0; j < 3; ++j) p[j] = p[j] + Y(j) * -g;
    inv = one / hsqrt((p[1] * p[1] + p[0] * p[0]) + p[2] * p[2]);
    for (unsigned j = 0; j < 3; ++j) z[j] = hfl(p[j] * inv);
    auto Z = [&](unsigned j) { return H(z[j]); };
    const H t = (X(1) * (Y(2) * Z(0) - Z(2) * Y(0)) + X(2) * (Y(0) * Z(1) - Y(1) * Z(0))) +
                X(0) * (Z(2) * Y(1) - Y(2) * Z(1));
    if (t.v < 0.0L) {
        for (float* v : {&x[0], &x[1], &x[2], &y[0], &y[1], &y[2], &z[2]}) *v = -*v;
    }
    return host_angle_triple(-x[2], Y(2), Z(2), X(1), X(0));
}

TEST_P(Angles, HandCases) {
    const float nan = flt(0x7FC00000u);
    const float half_pi = static_cast<float>(kPi / 2);
    struct Row {
        const char* name;
        M16 m;
        float ax, ay, az;
    };
    const Row rows[] = {
        {"identity", {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}, 0.0f, -0.0f, 0.0f},
        {"quarter turn about z", {0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}, 0.0f, -0.0f, half_pi},
        {"quarter turn about x", {1, 0, 0, 0, 0, 0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1}, half_pi, -0.0f, 0.0f},
        {"zero row 0", {0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}, nan, -half_pi, nan},
        {"m15 zero", {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0}, nan, -half_pi, nan},
        {"a translation is ignored", {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 9, -9, 9, 1}, 0.0f, -0.0f, 0.0f},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        put_matrix(kA, r.m);
        const auto got = angles_of(&math_mat4_get_rotation_angles, kA);
        const std::vector<float> want = {r.ax, r.ay, r.az};
        for (unsigned i = 0; i < 3; ++i) {
            if (std::isnan(want[i])) {
                EXPECT_TRUE(std::isnan(flt(got[i]))) << i;
            } else {
                EXPECT_EQ(got[i], bits(want[i])) << i;
            }
        }
        if (!std::isnan(r.ax)) {  // a NaN's sign is not modelled
            EXPECT_EQ(got, host_matrix_angles(r.m));
        }
        for (unsigned k = 0; k < 16; ++k) EXPECT_EQ(ld32(kA + 4 * k), bits(r.m[k])) << "the matrix is only read";
    }
}

// From three angles and back; doubled; mirrored.
TEST_P(Angles, RoundTripScaleAndMirror) {
    put_matrix(kA, M16{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1});
    guest(&math_mat4_set_rotation_angles, kA, {bits(0.3f), bits(0.5f), bits(0.7f)}, 12);
    M16 m;
    for (unsigned k = 0; k < 16; ++k) m[k] = ldf(kA + 4 * k);
    const auto first = angles_of(&math_mat4_get_rotation_angles, kA);
    EXPECT_EQ(first, host_matrix_angles(m));
    const float want[3] = {0.3f, 0.5f, 0.7f};
    for (unsigned i = 0; i < 3; ++i) EXPECT_NEAR(flt(first[i]), want[i], 2e-6f) << i;

    // All sixteen doubled (m15 = 2): the same bits.
    M16 doubled;
    for (unsigned k = 0; k < 16; ++k) doubled[k] = 2 * m[k];
    put_matrix(kA, doubled);
    EXPECT_EQ(angles_of(&math_mat4_get_rotation_angles, kA), first);
    // m15 = 3: divided out, the same angles up to rounding.
    M16 tripled;
    for (unsigned k = 0; k < 16; ++k) tripled[k] = 3 * m[k];
    put_matrix(kA, tripled);
    const auto third = angles_of(&math_mat4_get_rotation_angles, kA);
    EXPECT_EQ(third, host_matrix_angles(tripled));
    for (unsigned i = 0; i < 3; ++i) EXPECT_NEAR(flt(third[i]), want[i], 2e-6f) << i;

    // Row 2 negated: a mirror, turned over.
    M16 mirror;
    std::memcpy(mirror, m, sizeof mirror);
    for (unsigned k = 8; k < 11; ++k) mirror[k] = -m[k];
    put_matrix(kA, mirror);
    const auto mirrored = angles_of(&math_mat4_get_rotation_angles, kA);
    EXPECT_EQ(mirrored, host_matrix_angles(mirror));
    const double mirror_want[3] = {-0.3, -0.5, 0.7 - kPi};
    for (unsigned i = 0; i < 3; ++i) EXPECT_NEAR(flt(mirrored[i]), mirror_want[i], 4e-6) << i;
}

TEST_P(Angles, FormulasHoldOverASweep) {
    Sweep sweep;
    for (unsigned n = 0; n < kSweepCases; ++n) {
        M16 m;
        sweep.fill(m, 16);
        if (n % 2) m[15] = 1.0f;
        put_matrix(kA, m);
        ASSERT_EQ(angles_of(&math_mat4_get_rotation_angles, kA), host_matrix_angles(m)) << "case " << n;
    }
}

// The quaternion's angles through its normalised matrix.
std::vector<uint32_t> host_quat_angles(const float (&q)[4]) {
    const H x = q[0], y = q[1], z = q[2], w = q[3];
    const H inv = H(1.0f) / hsqrt(((z * z + w * w) + x * x) + y * y);
    const H nx = hfl(x * inv), ny = y * inv, nz = z * inv, nw = hfl(w * inv);
    auto twice = [](H u) { return u + u; };
    const float m0 = hfl(H(1.0f) - twice(ny * ny + nz * nz)), m1 = hfl(twice(nx * ny - nw * nz));
    const float m2 = hfl(twice(nw * ny + nx * nz));
    const float m6 = hfl(twice(ny * nz - nx * nw)), m10 = hfl(H(1.0f) - twice(nx * nx + ny * ny));
    return host_angle_triple(-m2, H(m6), H(m10), H(m1), H(m0));
}

TEST_P(Angles, QuaternionAngles) {
    const float a = 0.8f;
    const float s = std::sin(a / 2), c = std::cos(a / 2);
    const float r2 = 0.70710677f;
    struct Row {
        const char* name;
        float q[4];
        double ax, ay, az;  // within float precision
    };
    const Row rows[] = {
        {"identity", {0, 0, 0, 1}, 0, 0, 0},
        {"identity times 5", {0, 0, 0, 5}, 0, 0, 0},
        {"about x", {s, 0, 0, c}, -a, 0, 0},
        {"about y", {0, s, 0, c}, 0, -a, 0},
        {"about z", {0, 0, s, c}, 0, 0, -a},
        {"quarter turn about y", {0, r2, 0, r2}, 0, -kPi / 2, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        put(kB, {r.q[0], r.q[1], r.q[2], r.q[3]});
        const auto got = angles_of(&math_quat_get_euler_angles, kB);
        EXPECT_EQ(got, host_quat_angles(r.q));
        EXPECT_NEAR(flt(got[1]), r.ay, 2e-6);
        if (r.name[0] != 'q') {
            EXPECT_NEAR(flt(got[0]), r.ax, 2e-6);
            EXPECT_NEAR(flt(got[2]), r.az, 2e-6);
        }
        for (unsigned i = 0; i < 4; ++i) EXPECT_EQ(ldf(kB + 4 * i), r.q[i]) << "the quaternion is only read";
    }
    // The identity's angles are zeros (m2 = +0 gives asin(-0) = -0).
    put(kB, {0, 0, 0, 1});
    EXPECT_EQ(angles_of(&math_quat_get_euler_angles, kB), (std::vector<uint32_t>{0, 0x80000000u, 0}));
    // The zero quaternion: a number for ay, NaN for ax and az.
    put(kB, {0, 0, 0, 0});
    const auto zero = angles_as_floats(&math_quat_get_euler_angles, kB);
    EXPECT_TRUE(std::isnan(zero[0]));
    EXPECT_EQ(zero[1], static_cast<float>(-kPi / 2));
    EXPECT_TRUE(std::isnan(zero[2]));
}

}  // namespace
