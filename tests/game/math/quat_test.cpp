// Quaternions: conversion from and to rotation matrices, the product, the
// two blends and the two-component blend.
#include "math_test_support.h"

using namespace mt;

namespace {

class Quat : public MathTest {
protected:
    void SetUp() override {
        MathTest::SetUp();
        // The blend's coefficient tables: values that make every term count.
        Sweep sweep;
        sweep.fill(coef_a_, 16);
        sweep.fill(coef_b_, 16);
        for (unsigned i = 0; i < 16; ++i) {
            stf(math::kSlerpA + 4 * i, coef_a_[i]);
            stf(math::kSlerpB + 4 * i, coef_b_[i]);
        }
        stf(math::kSlerpLinear, kLinear);
    }
    static constexpr float kLinear = 1e-3f;
    float coef_a_[16], coef_b_[16];
};
MATH_TEST_P(Quat);

using Q = float[4];

// ---------------------------------------------------------------- references

std::vector<uint32_t> host_from_matrix(const float (&m)[16]) {
    auto M = [&](unsigned k) { return H(m[k]); };
    const H half = 0.5f;
    const H s_sum = M(5) + M(10);
    const H t = M(0) + s_sum;
    std::vector<uint32_t> q(4);
    if (t.v >= 0.0L) {
        const H s = hsqrt(t + H(1.0f));
        const H k = half / s;
        q = {hbits((M(9) - M(6)) * k), hbits((M(2) - M(8)) * k), hbits((M(4) - M(1)) * k), hbits(half * s)};
        return q;
    }
    unsigned i = 0;
    if (m[5] > m[0]) i = 1;
    if (m[10] > m[5 * i]) i = 2;
    const H r = i == 0 ? (M(0) - H(hfl(s_sum))) + M(15)
              : i == 1 ? (M(5) - (M(0) + M(10))) + M(15)
                       : (M(10) - (M(0) + M(5))) + M(15);
    const H s = hsqrt(r);
    const H k = half / s;
    if (i == 0) q = {hbits(half * s), hbits((M(1) + M(4)) * k), hbits((M(2) + M(8)) * k), hbits((M(9) - M(6)) * k)};
    if (i == 1) q = {hbits((M(1) + M(4)) * k), hbits(half * s), hbits((M(6) + M(9)) * k), hbits((M(2) - M(8)) * k)};
    if (i == 2) q = {hbits((M(2) + M(8)) * k), hbits((M(6) + M(9)) * k), hbits(half * s), hbits((M(4) - M(1)) * k)};
    return q;
}

std::vector<uint32_t> host_rotation(const Q& q) {
    const H x = q[0], y = q[1], z = q[2], w = q[3], one = 1.0f;
    const H x2 = x + x, y2 = y + y, z2 = z + z;
    const H wx = hfl(w * x2), wy = hfl(w * y2), wz = hfl(w * z2);
    const H xx = hfl(x * x2), xy = hfl(x * y2), xz = hfl(x * z2);
    const H yy = y * y2, yz = y * z2, zz = z * z2;
    return {hbits(one - (zz + yy)), hbits(xy - wz), hbits(wy + xz), 0,
            hbits(wz + xy), hbits(one - (xx + zz)), hbits(yz - wx), 0,
            hbits(xz - wy), hbits(wx + yz), hbits(one - (xx + yy)), 0,
            0, 0, 0, 0x3F800000u};
}

std::vector<uint32_t> host_product(const Q& a, const Q& b) {
    const H ax = a[0], ay = a[1], az = a[2], aw = a[3], bx = b[0], by = b[1], bz = b[2], bw = b[3], h = 0.5f;
    const H e1 = hfl((ax + az) * (bx + by)), e2 = hfl((ax - az) * (bx - by));
    const H e3 = hfl((ay + aw) * (bw - bz)), e4 = hfl((aw - ay) * (bz + bw));
    const H d = e1 - e2;
    return {hbits((ax + aw) * (bx + bw) - h * (e1 + (e2 + (e3 + e4)))),
            hbits(h * ((e3 + d) - e4) + (by + bz) * (aw - ax)),
            hbits(h * (e4 + (d - e3)) + (az + ay) * (bw - bx)),
            hbits(h * (e3 + (e4 - (e1 + e2))) + (by - bz) * (az - ay))};
}

// q2 turned toward q1: products kept at register precision where `keep`.
struct Turned {
    H d;
    bool turned;
    H q[4];
};
Turned host_turn(const Q& q1, const Q& q2, const bool (&keep)[4]) {
    Turned t;
    t.d = ((H(q1[0]) * H(q2[0]) + H(q1[2]) * H(q2[2])) + H(q1[1]) * H(q2[1])) + H(q1[3]) * H(q2[3]);
    t.turned = t.d.v < 0.0L;
    for (unsigned i = 0; i < 4; ++i) {
        const H p = H(-1.0f) * H(q2[i]);
        t.q[i] = !t.turned ? H(q2[i]) : keep[i] ? p : H(hfl(p));
    }
    return t;
}

// The polynomial weight: row 1, then rows 2..14 added or subtracted as
// the sign list says, then the constant term.
H host_weight(const float (&k)[16], H c, H t, bool is_a) {
    const H c2 = c * c, c3 = c * c2, t2 = t * t, t3 = t * t2;
    struct Row {
        H term;
        bool add_a, add_b;
    };
    const Row rows[13] = {
        {t * c3, false, false},     {hfl(c * t2), true, true},  {t, true, true},
        {hfl(t2 * c2), false, false}, {hfl(t2 * c3), true, true}, {t2, false, false},
        {hfl(c * t3), false, true}, {hfl(t3 * c2), true, false}, {hfl(t3 * c3), false, true},
        {t3, true, false},          {c, true, true},            {c2, false, false},
        {c3, true, true},
    };
    H sum = t * (H(k[15]) * c2 - H(k[14]) * c);
    for (unsigned r = 0; r < 13; ++r) {
        const H p = H(k[13 - r]) * rows[r].term;
        sum = (is_a ? rows[r].add_a : rows[r].add_b) ? sum + p : sum - p;
    }
    return is_a ? H(k[0]) + sum : sum - H(k[0]);
}

std::vector<uint32_t> host_slerp(float t, const Q& q1, const Q& q2, float threshold, const float (&ka)[16],
                                 const float (&kb)[16]) {
    const Turned tq = host_turn(q1, q2, {true, false, false, false});
    float c = hfl(tq.d);
    if (tq.turned) c = -c;
    const H gap = H(1.0f) - H(c);
    H a_x, a, b;
    if (!(gap.v > threshold)) {
        a_x = H(1.0f) - H(t);
        a = hfl(a_x);
        b = t;
    } else {
        a = hfl(host_weight(ka, H(c), H(t), true));
        b = hfl(host_weight(kb, H(c), H(t), false));
        a_x = a;
    }
    std::vector<uint32_t> out(4);
    for (unsigned i = 0; i < 4; ++i) out[i] = hbits(b * tq.q[i] + (i == 0 ? a_x : a) * H(q1[i]));
    return out;
}

std::vector<uint32_t> host_nlerp(float t, const Q& q1, const Q& q2) {
    const Turned tq = host_turn(q1, q2, {true, true, false, false});
    const H a = H(1.0f) - H(t);
    float r[4];
    H w;
    for (unsigned i = 0; i < 4; ++i) {
        w = H(t) * tq.q[i] + (i == 0 ? a : H(hfl(a))) * H(q1[i]);
        r[i] = hfl(w);
    }
    const H m = w * w + (H(r[2]) * H(r[2]) + (H(r[1]) * H(r[1]) + H(r[0]) * H(r[0])));
    const H k = H(1.0f) / hsqrt(m);
    std::vector<uint32_t> out(4);
    for (unsigned i = 0; i < 4; ++i) out[i] = hbits(H(r[i]) * k);
    return out;
}

// ---------------------------------------------------------------- conversion

TEST_P(Quat, FromMatrixByTheTrace) {
    // T = 0 exactly takes the trace branch and ignores element 15.
    float m[16] = {1, 0.25f, -0.5f, 0, 0.75f, -0.5f, 0.125f, 0, 0.3f, -0.2f, -0.5f, 0, 0, 0, 0, 1};
    for (float m15 : {1.0f, 7.0f, 0.0f}) {
        m[15] = m15;
        put_matrix(kA, m);
        guest(&math_quat_from_matrix, kB, {kA}, 4);
        EXPECT_EQ(read_words(kB, 4), host_from_matrix(m));
        EXPECT_EQ(ldf(kB + 12), 0.5f) << "w = 0.5 sqrt(0 + 1)";
    }
    // The threshold is read from the game's data: at 0.5 the same matrix
    // goes to the diagonal, which reads element 15.
    stf(math::kZero, 0.5f);
    put_matrix(kA, m);
    guest(&math_quat_from_matrix, kB, {kA}, 4);
    EXPECT_EQ(ld32(kB), hbits(H(0.5f) * hsqrt((H(1.0f) - H(hfl(H(-0.5f) + H(-0.5f)))) + H(0.0f))));
}

TEST_P(Quat, FromMatrixByTheLargestDiagonalElement) {
    const float nan = flt(0x7FC00000u);
    struct Row {
        const char* name;
        float d0, d5, d10;
        unsigned chosen;
    };
    const Row rows[] = {
        {"ties keep the lower index", -1, -1, -1, 0},
        {"m5 = m10 > m0", -2, -0.5f, -0.5f, 1},
        {"m10 largest", -2, -1.5f, 0.5f, 2},
        {"m5 largest", -0.75f, 0.5f, -2, 1},
        {"NaN in m5 stays with m0", -0.5f, nan, -2, 0},
        {"NaN in m10 never chosen", -2, -0.5f, nan, 1},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        for (float m15 : {1.0f, 3.0f}) {
            const float m[16] = {r.d0, 0.1f, 0.2f, 0, 0.3f, r.d5, 0.4f, 0, 0.5f, 0.6f, r.d10, 0, 0, 0, 0, m15};
            const auto expect = host_from_matrix(m);
            put_matrix(kA, m);
            guest(&math_quat_from_matrix, kB, {kA}, 4);
            EXPECT_EQ(read_words(kB, 4), expect);
            // The chosen component is the half square root of its radicand,
            // element 15 included.
            const H M0 = r.d0, M5 = r.d5, M10 = r.d10;
            const H rad = r.chosen == 0   ? (M0 - H(hfl(M5 + M10))) + H(m15)
                          : r.chosen == 1 ? (M5 - (M0 + M10)) + H(m15)
                                          : (M10 - (M0 + M5)) + H(m15);
            EXPECT_EQ(ld32(kB + 4 * r.chosen), hbits(H(0.5f) * hsqrt(rad)));
        }
    }
}

TEST_P(Quat, RotationMatrixAndRoundTrip) {
    const float n = 1.0f / std::sqrt(1.0f + 4.0f + 9.0f + 16.0f);
    const float quats[][4] = {{0, 0, 0, 1},      {1 * n, -2 * n, 3 * n, 4 * n},  {0.5f, 0.5f, -0.5f, -0.5f},
                              {0.8f, 0, 0.6f, 0}, {0.1f, 0.7f, -0.1f, 0.7f}, {2, 1, 0, 0}};
    for (const auto& q : quats) {
        SCOPED_TRACE(testing::Message() << q[0] << " " << q[1] << " " << q[2] << " " << q[3]);
        put(kB, {q[0], q[1], q[2], q[3]});
        for (uint32_t k = 0; k < 16; ++k) st32(kA + 4 * k, 0x7FC0A000u + k);
        guest(&math_mat4_set_rotation_quat, kB, {kA}, 4);
        const auto full = host_rotation(q);
        EXPECT_EQ(read_words(kA, 16), full);

        // The 3x3 form leaves column 3 and row 3.
        for (uint32_t k = 0; k < 16; ++k) st32(kC + 4 * k, 0x7FC0A000u + k);
        guest(&math_mat4_set_rotation_quat_3x3, kB, {kC}, 4);
        for (uint32_t k = 0; k < 16; ++k) {
            const bool outside = k % 4 == 3 || k >= 12;
            EXPECT_EQ(ld32(kC + 4 * k), outside ? 0x7FC0A000u + k : full[k]) << k;
        }
        if (q[0] == 2) continue;  // not a unit quaternion

        // Back to the quaternion: q or -q.
        guest(&math_quat_from_matrix, kD, {kA}, 4);
        float back[4];
        for (unsigned i = 0; i < 4; ++i) back[i] = ldf(kD + 4 * i);
        const float sign = (back[3] * q[3] + back[0] * q[0] + back[1] * q[1] + back[2] * q[2]) < 0 ? -1.0f : 1.0f;
        for (unsigned i = 0; i < 4; ++i) EXPECT_NEAR(back[i], sign * q[i], 2e-6f) << i;
    }
    // Column 3 and row 3 are the words whatever the unit constant holds.
    stf(math::kOne, 2.0f);
    guest(&math_mat4_set_rotation_quat, kB, {kA}, 4);
    EXPECT_EQ(read_words(kA + 48, 4), (std::vector<uint32_t>{0, 0, 0, 0x3F800000u}));
}

TEST_P(Quat, ProductAndAliasing) {
    const float a[4] = {0.3f, -0.1f, 0.7f, 0.64f}, b[4] = {-0.2f, 0.5f, 0.1f, 0.83f};
    const auto expect = host_product(a, b);
    struct Row {
        const char* name;
        uint32_t out;
    };
    for (Row r : {Row{"separate", kC}, Row{"out = a", kA}, Row{"out = b", kB}}) {
        SCOPED_TRACE(r.name);
        put(kA, {a[0], a[1], a[2], a[3]});
        put(kB, {b[0], b[1], b[2], b[3]});
        guest(&math_quat_multiply, r.out, {kA, kB}, 8);
        EXPECT_EQ(read_words(r.out, 4), expect);
    }
    // a a with out = a.
    put(kA, {a[0], a[1], a[2], a[3]});
    guest(&math_quat_multiply, kA, {kA, kA}, 8);
    EXPECT_EQ(read_words(kA, 4), host_product(a, a));
    // The Hamilton product of i and j is k.
    put(kA, {1, 0, 0, 0});
    put(kB, {0, 1, 0, 0});
    guest(&math_quat_multiply, kC, {kA, kB}, 8);
    for (unsigned i = 0; i < 4; ++i) EXPECT_EQ(ldf(kC + 4 * i), i == 2 ? 1.0f : 0.0f) << i;
}

TEST_P(Quat, FormulasHoldOverASweep) {
    Sweep sweep;
    for (unsigned n = 0; n < kSweepCases; ++n) {
        float m[16], a[4], b[4];
        sweep.fill(m, 16);
        sweep.fill(a, 4);
        sweep.fill(b, 4);
        const float t = sweep.next();
        put_matrix(kA, m);
        guest(&math_quat_from_matrix, kB, {kA}, 4);
        ASSERT_EQ(read_words(kB, 4), host_from_matrix(m)) << "case " << n;
        put(kB, {a[0], a[1], a[2], a[3]});
        put(kC, {b[0], b[1], b[2], b[3]});
        guest(&math_mat4_set_rotation_quat, kB, {kA}, 4);
        ASSERT_EQ(read_words(kA, 16), host_rotation(a)) << "case " << n;
        guest(&math_quat_multiply, kD, {kB, kC}, 8);
        ASSERT_EQ(read_words(kD, 4), host_product(a, b)) << "case " << n;
        guest(&math_quat_slerp, kD, {bits(t), kB, kC}, 12);
        ASSERT_EQ(read_words(kD, 4), host_slerp(t, a, b, kLinear, coef_a_, coef_b_)) << "case " << n;
        guest(&math_quat_nlerp, kD, {bits(t), kB, kC}, 12);
        ASSERT_EQ(read_words(kD, 4), host_nlerp(t, a, b)) << "case " << n;
    }
}

// ---------------------------------------------------------------- blends

// cos = 0.8 between (0, 0, 0, 1) and (0, 0, 0.6, 0.8): 1 - c is exactly
// 3355443 / 2^24. At that threshold the weights are linear; just below it
// they are the polynomials.
TEST_P(Quat, SlerpLinearAtTheThreshold) {
    const Q q1 = {0, 0, 0, 1}, q2 = {0, 0, 0.6f, 0.8f};
    const float gap = flt(bits(1.0f - 0.8f));
    ASSERT_EQ(static_cast<double>(gap), 1.0 - static_cast<double>(0.8f));
    struct Row {
        float threshold;
        bool linear;
    };
    for (Row r : {Row{gap, true}, Row{std::nextafter(gap, 0.0f), false}, Row{0.5f, true}}) {
        SCOPED_TRACE(r.threshold);
        stf(math::kSlerpLinear, r.threshold);
        put(kA, {q1[0], q1[1], q1[2], q1[3]});
        put(kB, {q2[0], q2[1], q2[2], q2[3]});
        guest(&math_quat_slerp, kC, {bits(0.25f), kA, kB}, 12);
        const auto expect = host_slerp(0.25f, q1, q2, r.threshold, coef_a_, coef_b_);
        EXPECT_EQ(read_words(kC, 4), expect);
        if (r.linear) {
            // 0.25 q2 + 0.75 q1, not normalised.
            EXPECT_EQ(ldf(kC + 8), 0.15f);
            EXPECT_EQ(ld32(kC + 12), hbits(H(0.25f) * H(0.8f) + H(0.75f)));
        } else {
            EXPECT_NE(ldf(kC + 8), 0.15f);
        }
    }
}

// t = 0 on the polynomial branch: only the rows without t count.
TEST_P(Quat, SlerpPolynomialAtTZero) {
    const Q q1 = {0.6f, 0, 0, 0.8f}, q2 = {0, 0.6f, 0, 0.8f};
    put(kA, {q1[0], q1[1], q1[2], q1[3]});
    put(kB, {q2[0], q2[1], q2[2], q2[3]});
    guest(&math_quat_slerp, kC, {0, kA, kB}, 12);
    const H c = H(hfl(H(0.8f) * H(0.8f)));
    const H c2 = c * c, c3 = c * c2;
    auto A = [&](unsigned i) { return H(coef_a_[i]); };
    auto B = [&](unsigned i) { return H(coef_b_[i]); };
    // Every row with t is a zero, so the sums start at the row of c.
    const H wa = hfl(A(0) + ((A(3) * c - A(2) * c2) + A(1) * c3));
    const H wb = hfl(((B(3) * c - B(2) * c2) + B(1) * c3) - B(0));
    for (unsigned i = 0; i < 4; ++i) EXPECT_EQ(ld32(kC + 4 * i), hbits(wb * H(q2[i]) + wa * H(q1[i]))) << i;
    EXPECT_EQ(read_words(kC, 4), host_slerp(0.0f, q1, q2, kLinear, coef_a_, coef_b_));
}

// A negative dot product turns q2 by F(0x30AD10); the dot product equal to
// zero does not; a NaN one neither, and slerp then blends linearly.
TEST_P(Quat, TurningTowardTheFirst) {
    const Q q1 = {0.6f, 0, 0, 0.8f}, far_q = {0, 0.6f, 0, -0.8f}, square = {0, 1, 0, 0};
    const Q nan_q = {flt(0x7FC00000u), 0.6f, 0, 0.8f};
    struct Row {
        const char* name;
        const float* q2;
    };
    for (Row r : {Row{"turned", far_q}, Row{"dot zero", square}, Row{"dot NaN", nan_q}}) {
        SCOPED_TRACE(r.name);
        const Q& q2 = *reinterpret_cast<const Q*>(r.q2);
        for (float t : {0.3f, 1.0f}) {
            put(kA, {q1[0], q1[1], q1[2], q1[3]});
            put(kB, {q2[0], q2[1], q2[2], q2[3]});
            guest(&math_quat_slerp, kC, {bits(t), kA, kB}, 12);
            EXPECT_EQ(read_words(kC, 4), host_slerp(t, q1, q2, kLinear, coef_a_, coef_b_));
            guest(&math_quat_nlerp, kC, {bits(t), kA, kB}, 12);
            EXPECT_EQ(read_words(kC, 4), host_nlerp(t, q1, q2));
        }
    }
    // nlerp at t = 1 toward the turned q2 gives -q2 (by F(0x30AD10) = -1).
    put(kA, {q1[0], q1[1], q1[2], q1[3]});
    put(kB, {far_q[0], far_q[1], far_q[2], far_q[3]});
    guest(&math_quat_nlerp, kC, {bits(1.0f), kA, kB}, 12);
    for (unsigned i = 0; i < 4; ++i) EXPECT_NEAR(ldf(kC + 4 * i), -far_q[i], 1e-6f) << i;
    // The NaN dot product: slerp's linear weights, component by component.
    put(kB, {nan_q[0], nan_q[1], nan_q[2], nan_q[3]});
    guest(&math_quat_slerp, kC, {bits(0.5f), kA, kB}, 12);
    EXPECT_TRUE(std::isnan(ldf(kC)));
    EXPECT_EQ(ldf(kC + 4), 0.3f);
    EXPECT_EQ(ldf(kC + 12), 0.8f);
}

TEST_P(Quat, BlendsAlias) {
    const Q q1 = {0.1f, 0.2f, -0.3f, 0.9f}, q2 = {-0.4f, 0.1f, 0.5f, 0.7f};
    for (float threshold : {kLinear, 0.9f}) {
        stf(math::kSlerpLinear, threshold);
        const auto slerp = host_slerp(0.3f, q1, q2, threshold, coef_a_, coef_b_);
        const auto nlerp = host_nlerp(0.3f, q1, q2);
        struct Row {
            const char* name;
            uint32_t out;
        };
        for (Row r : {Row{"separate", kC}, Row{"out = q1", kA}, Row{"out = q2", kB}}) {
            SCOPED_TRACE(r.name);
            put(kA, {q1[0], q1[1], q1[2], q1[3]});
            put(kB, {q2[0], q2[1], q2[2], q2[3]});
            guest(&math_quat_slerp, r.out, {bits(0.3f), kA, kB}, 12);
            EXPECT_EQ(read_words(r.out, 4), slerp);
            put(kA, {q1[0], q1[1], q1[2], q1[3]});
            put(kB, {q2[0], q2[1], q2[2], q2[3]});
            guest(&math_quat_nlerp, r.out, {bits(0.3f), kA, kB}, 12);
            EXPECT_EQ(read_words(r.out, 4), nlerp);
        }
    }
    // nlerp normalises.
    double len = 0;
    for (unsigned i = 0; i < 4; ++i) len += ldf(kB + 4 * i) * ldf(kB + 4 * i);
    EXPECT_NEAR(len, 1.0, 1e-6);
}

TEST_P(Quat, NlerpOfZerosIsNaN) {
    put(kA, {0, 0, 0, 0});
    put(kB, {0, 0, 0, 0});
    guest(&math_quat_nlerp, kC, {bits(0.5f), kA, kB}, 12);
    for (unsigned i = 0; i < 4; ++i) EXPECT_TRUE(std::isnan(ldf(kC + 4 * i))) << i;
    // One NaN component spreads to all four.
    put(kA, {flt(0x7FC00000u), 0, 0, 1});
    put(kB, {0, 0, 0, 1});
    guest(&math_quat_nlerp, kC, {bits(0.5f), kA, kB}, 12);
    for (unsigned i = 0; i < 4; ++i) EXPECT_TRUE(std::isnan(ldf(kC + 4 * i))) << i;
}

TEST_P(Quat, Vec2Lerp) {
    const float a[2] = {1e8f, 0.1f}, b[2] = {-1.0f, 0.7f};
    for (float t : {0.0f, 0.3f, 1.0f}) {
        std::vector<uint32_t> expect(2);
        for (unsigned c = 0; c < 2; ++c) expect[c] = hbits(H(a[c]) + H(t) * (H(b[c]) - H(a[c])));
        struct Row {
            const char* name;
            uint32_t out;
        };
        for (Row r : {Row{"separate", kC}, Row{"out = a", kA}, Row{"out = b", kB}}) {
            SCOPED_TRACE(r.name);
            put(kA, {a[0], a[1]});
            put(kB, {b[0], b[1]});
            guest(&math_vec2_lerp, r.out, {bits(t), kA, kB}, 12);
            EXPECT_EQ(read_words(r.out, 2), expect);
        }
    }
    // t = 0 gives a exactly; t = 1 gives a + (b - a), which loses b's -1
    // against 1e8 with 24 bits.
    put(kA, {a[0], a[1]});
    put(kB, {b[0], b[1]});
    guest(&math_vec2_lerp, kC, {0, kA, kB}, 12);
    EXPECT_EQ(read_words(kC, 2), (std::vector<uint32_t>{bits(a[0]), bits(a[1])}));
    guest(&math_vec2_lerp, kC, {bits(1.0f), kA, kB}, 12);
    EXPECT_EQ(ldf(kC), cw24() ? 0.0f : -1.0f);
}

}  // namespace
