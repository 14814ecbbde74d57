// Projection builders and the view volume read back from a perspective
// matrix.
#include "math_test_support.h"

using namespace mt;

namespace {

class Projection : public MathTest {};
MATH_TEST_P(Projection);

struct Volume {
    float l, r, b, t, n, f;
    std::vector<uint32_t> args() const { return {bits(l), bits(r), bits(b), bits(t), bits(n), bits(f)}; }
};

std::vector<uint32_t> host_ortho(const Volume& v) {
    const H l = v.l, r = v.r, b = v.b, t = v.t, n = v.n, f = v.f, one = 1.0f, depth = -2.0f;
    const H r1 = one / (r - l), r2 = one / (t - b), r3 = one / (f - n);
    std::vector<uint32_t> m(16, 0);
    m[0] = hbits(r1 + r1);
    m[5] = hbits(r2 + r2);
    m[10] = hbits(depth * r3);
    m[12] = hbits(-((r + l) * r1));
    m[13] = hbits(-((t + b) * r2));
    m[14] = hbits(-((f + n) * r3));
    m[15] = 0x3F800000u;
    return m;
}

std::vector<uint32_t> host_frustum(const Volume& v) {
    const H l = v.l, r = v.r, b = v.b, t = v.t, n = v.n, f = v.f, one = 1.0f, depth = -2.0f;
    const H r1 = one / (r - l), r2 = hfl(one / (t - b)), r3 = one / (f - n);
    std::vector<uint32_t> m(16, 0);
    m[0] = hbits((n + n) * r1);
    m[5] = hbits((n + n) * r2);
    m[8] = hbits((r + l) * r1);
    m[9] = hbits((t + b) * r2);
    m[10] = hbits(-((f + n) * r3));
    m[11] = bits(-1.0f);
    m[14] = hbits((depth * (f * n)) * r3);
    return m;
}

// The symmetric perspective: the field derived, then the frustum of
// (-w, w, -h, h).
std::vector<uint32_t> host_perspective(float fov_x, float fov_y, float aspect, float n, float f) {
    const H half = 0.5f, nn = n;
    H fx = fov_x, fy = fov_y;
    if (fov_x < 0.0f) {
        const H t = htan(fy * half);
        const H v = ((t * nn) * H(aspect)) / nn;
        const H a = hatan2(v, H(1.0));
        fx = hfl(a + a);
    } else {
        const H t = htan(fx * half);
        const H v = ((t * nn) / H(aspect)) / nn;
        const H a = hatan2(v, H(1.0));
        fy = a + a;
    }
    const float w = hfl(nn * htan(fx * half)), h = hfl(nn * htan(fy * half));
    return host_frustum({-w, w, -h, h, n, f});
}

TEST_P(Projection, OrthoAndFrustumFollowTheirGroupings) {
    const Volume volumes[] = {{-2, 3, -1, 1.5f, 0.5f, 100}, {-1.1f, 0.7f, -0.3f, 0.9f, 0.1f, 3.3f},
                              {0.2f, 1e4f, -7, 1e-3f, -5, 5}};
    for (const Volume& v : volumes) {
        for (uint32_t k = 0; k < 16; ++k) st32(kA + 4 * k, 0x7FC0A000u + k);
        guest(&math_mat4_set_ortho_off_center, kA, v.args(), 24);
        EXPECT_EQ(read_words(kA, 16), host_ortho(v));
        for (uint32_t k = 0; k < 16; ++k) st32(kA + 4 * k, 0x7FC0A000u + k);
        guest(&math_mat4_set_perspective_off_center, kA, v.args(), 24);
        EXPECT_EQ(read_words(kA, 16), host_frustum(v));
    }
    // The glOrtho and glFrustum matrices, transposed, for exact cases.
    guest(&math_mat4_set_ortho_off_center, kA, Volume{-2, 2, -1, 1, 1, 3}.args(), 24);
    EXPECT_EQ(read_words(kA, 16), (std::vector<uint32_t>{bits(0.5f), 0, 0, 0, 0, bits(1), 0, 0, 0, 0, bits(-1), 0,
                                                         bits(-0.0f), bits(-0.0f), bits(-2), bits(1)}));
    guest(&math_mat4_set_perspective_off_center, kA, Volume{-2, 2, -1, 1, 1, 3}.args(), 24);
    EXPECT_EQ(read_words(kA, 16), (std::vector<uint32_t>{bits(0.5f), 0, 0, 0, 0, bits(1), 0, 0, 0, 0, bits(-2),
                                                         bits(-1), 0, 0, bits(-3), 0}));
}

TEST_P(Projection, PerspectiveDerivesOneFieldFromTheOther) {
    struct Row {
        float fov_x, fov_y, aspect;
    };
    const Row rows[] = {
        {1.2f, 99.0f, 1.7777778f},  // fov_y replaced by the one derived from fov_x
        {-1.0f, 0.9f, 1.3333334f},  // fov_x below zero: derived from fov_y
        {-0.0f, 0.9f, 1.3333334f},  // -0 is not below zero
        {2.5f, 0.1f, 0.75f},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.fov_x);
        guest(&math_mat4_set_perspective, kA, {bits(r.fov_x), bits(r.fov_y), bits(r.aspect), bits(0.25f), bits(500)},
              20);
        EXPECT_EQ(read_words(kA, 16), host_perspective(r.fov_x, r.fov_y, r.aspect, 0.25f, 500));
    }
    // Derived from fov_y: the horizontal half-width is aspect times the
    // vertical one.
    guest(&math_mat4_set_perspective, kA, {bits(-1.0f), bits(0.9f), bits(2.0f), bits(1), bits(10)}, 20);
    EXPECT_NEAR(ldf(kA + 20) / ldf(kA), 2.0f, 1e-5f);
    // fov_x = 0 (not below zero) derives fov_y = 0: w = h = 0.
    guest(&math_mat4_set_perspective, kA, {0, bits(0.9f), bits(2.0f), bits(1), bits(10)}, 20);
    for (unsigned k : {0u, 5u}) EXPECT_TRUE(std::isinf(ldf(kA + 4 * k))) << k;
    for (unsigned k : {8u, 9u}) EXPECT_TRUE(std::isnan(ldf(kA + 4 * k))) << k;
}

// The view volume: outputs in the order near, far, left, right, bottom,
// top; q = near / m0 scales both pairs.
struct VolumeOut {
    uint32_t v[6];  // left, right, bottom, top, near, far
};
bool host_volume(const float (&m)[16], VolumeOut* out) {
    const H u = 1.0f, half = 0.5f;
    const float l2 = hfl(H(m[14]) * half), l1 = hfl(H(m[10]) + u), l0 = hfl(u - H(m[10]));
    if (l0 == 0.0f || l1 == 0.0f || m[0] == 0.0f) return false;
    const float n = hfl(-((H(l1) / H(l0) + u) * H(l2)));
    const float f = hfl((H(l0) / H(l1) + u) * H(l2));
    const H q = H(n) / H(m[0]);
    const H p = (u - H(m[8])) * q;
    const H d = q + q;
    const H r = (u - H(m[9])) * q;
    *out = {{hbits(-p), hbits(d + -p), hbits(-r), hbits(H(hfl(d)) + -r), bits(n), bits(f)}};
    return true;
}

class ViewVolume : public Projection {
protected:
    static constexpr uint32_t kOut = 0x00100500;
    static std::vector<uint32_t> outs() { return {kOut, kOut + 4, kOut + 8, kOut + 12, kOut + 16, kOut + 20}; }
    void run(const float (&m)[16]) {
        put_matrix(kA, m);
        for (uint32_t i = 0; i < 6; ++i) st32(kOut + 4 * i, 0x7FC0B000u + i);
        guest(&math_mat4_get_perspective_off_center, kA, outs(), 24);
    }
};
MATH_TEST_P(ViewVolume);

TEST_P(ViewVolume, ReadsBackTheFrustum) {
    const Volume volumes[] = {{-2, 3, -1, 1.5f, 0.5f, 100}, {-1.1f, 0.7f, -0.3f, 0.9f, 0.1f, 3.3f}};
    for (const Volume& v : volumes) {
        guest(&math_mat4_set_perspective_off_center, kB, v.args(), 24);
        float m[16];
        for (unsigned k = 0; k < 16; ++k) m[k] = ldf(kB + 4 * k);
        VolumeOut expect;
        ASSERT_TRUE(host_volume(m, &expect));
        run(m);
        EXPECT_EQ(read_words(kOut, 6), std::vector<uint32_t>(expect.v, expect.v + 6));
        EXPECT_EQ(g_cpu.eax, kOut + 8);
        // Near and far come back, and so does the horizontal pair.
        EXPECT_NEAR(ldf(kOut + 16), v.n, 1e-4f * v.f);
        EXPECT_NEAR(ldf(kOut + 20), v.f, 1e-3f * v.f);
        EXPECT_NEAR(ldf(kOut), v.l, 1e-3f);
        EXPECT_NEAR(ldf(kOut + 4), v.r, 1e-3f);

        // m5 has no influence.
        const auto first = read_words(kOut, 6);
        m[5] = -123.0f;
        run(m);
        EXPECT_EQ(read_words(kOut, 6), first);
    }
}

TEST_P(ViewVolume, GuardsWriteNothing) {
    const float base[16] = {0.5f, 0, 0, 0, 0, 1, 0, 0, 0.2f, 0.1f, -1.01f, -1, 0, 0, -1.0f, 0};
    struct Row {
        const char* name;
        unsigned k;
        float value;
    };
    const Row rows[] = {{"1 - m10 zero", 10, 1.0f}, {"1 + m10 zero", 10, -1.0f}, {"m0 zero", 0, 0.0f},
                        {"m0 minus zero", 0, -0.0f}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        float m[16];
        std::memcpy(m, base, sizeof m);
        m[r.k] = r.value;
        run(m);
        for (uint32_t i = 0; i < 6; ++i) EXPECT_EQ(ld32(kOut + 4 * i), 0x7FC0B000u + i);
    }
    // A NaN passes the guards.
    float m[16];
    std::memcpy(m, base, sizeof m);
    m[0] = flt(0x7FC00000u);
    run(m);
    EXPECT_TRUE(std::isnan(ldf(kOut)));
    EXPECT_EQ(ld32(kOut + 16), [&] {
        VolumeOut e;
        host_volume(m, &e);
        return e.v[4];
    }());
}

// Coinciding outputs: the later write wins (near and top at one address
// end with top).
TEST_P(ViewVolume, LaterOutputsWin) {
    const float m[16] = {0.5f, 0, 0, 0, 0, 1, 0, 0, 0.2f, 0.1f, -1.01f, -1, 0, 0, -1.0f, 0};
    VolumeOut expect;
    ASSERT_TRUE(host_volume(m, &expect));
    put_matrix(kA, m);
    guest(&math_mat4_get_perspective_off_center, kA, {kOut, kOut + 4, kOut + 8, kOut + 12, kOut + 12, kOut + 20}, 24);
    EXPECT_EQ(ld32(kOut + 12), expect.v[3]);
    EXPECT_EQ(ld32(kOut + 20), expect.v[5]);
}

}  // namespace
