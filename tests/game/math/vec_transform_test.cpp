// Vector transforms: directions and points, one at a time and in packed
// arrays, the projective divide with its w cases, four-component results,
// the last-column entry and the Bezier point.
#include <cmath>

#include "math_test_support.h"

using namespace mt;

namespace {

class VecTransform : public MathTest {};
MATH_TEST_P(VecTransform);

using M16 = float[16];

// A point through m as the single routine groups it, then the divide.
std::vector<uint32_t> host_coord(const float* m, const float* v, bool array_grouping) {
    auto M = [&](unsigned k) { return H(m[k]); };
    const H x = v[0], y = v[1], z = v[2];
    float out[3] = {hfl(M(12) + (x * M(0) + (y * M(4) + z * M(8)))),
                    hfl(M(13) + (x * M(1) + (y * M(5) + z * M(9)))), 0};
    H w;
    if (array_grouping) {
        out[2] = hfl(M(14) + (y * M(6) + (x * M(2) + z * M(10))));
        w = M(15) + (y * M(7) + (x * M(3) + z * M(11)));
    } else {
        out[2] = hfl(M(14) + (x * M(2) + (y * M(6) + z * M(10))));
        w = M(15) + (x * M(3) + (y * M(7) + z * M(11)));
    }
    if (w.v != 1.0L) {
        if (std::fabs(hfl(w)) < kEps) w = H(kEps);
        const H r = H(1.0f) / w;
        for (float& c : out) c = hfl(H(c) * r);
    }
    return {bits(out[0]), bits(out[1]), bits(out[2])};
}

// The w cases: upper 3x3 the identity, translation (0.5, 0.25, -1), v = (1,
// 2, 3), so the affine point is (1.5, 2.25, 2); column 3 is zero and w is
// element 15. EPSILON is 2^-10.
struct WCase {
    const char* name;
    uint32_t m15;
    uint32_t m12;  // 0: 0.5
    uint32_t out[3];
};
const WCase kWCases[] = {
    {"w = ONE: no divide", 0x3F800000u, 0, {0x3FC00000u, 0x40100000u, 0x40000000u}},
    {"w = 0: EPSILON", 0x00000000u, 0, {0x44C00000u, 0x45100000u, 0x45000000u}},
    {"w = -0: EPSILON", 0x80000000u, 0, {0x44C00000u, 0x45100000u, 0x45000000u}},
    {"w = EPSILON exactly", 0x3A800000u, 0, {0x44C00000u, 0x45100000u, 0x45000000u}},
    {"w = -EPSILON: kept", 0xBA800000u, 0, {0xC4C00000u, 0xC5100000u, 0xC5000000u}},
    {"w = EPSILON / 2: EPSILON", 0x3A000000u, 0, {0x44C00000u, 0x45100000u, 0x45000000u}},
    {"w = -EPSILON / 2: +EPSILON", 0xBA000000u, 0, {0x44C00000u, 0x45100000u, 0x45000000u}},
    {"w = 2 EPSILON", 0x3B000000u, 0, {0x44400000u, 0x44900000u, 0x44800000u}},
    {"w = NaN: its payload", 0x7FC01234u, 0, {0x7FC01234u, 0x7FC01234u, 0x7FC01234u}},
    {"w = +inf: zeros", 0x7F800000u, 0, {0, 0, 0}},
    {"w = -inf: negative zeros", 0xFF800000u, 0, {0x80000000u, 0x80000000u, 0x80000000u}},
    {"w = +inf, x infinite: NaN", 0x7F800000u, 0x7F800000u, {0xFFC00000u, 0, 0}},
};

TEST_P(VecTransform, ProjectiveDivideCases) {
    for (const WCase& c : kWCases) {
        SCOPED_TRACE(c.name);
        M16 m = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0.5f, 0.25f, -1, 0};
        m[15] = flt(c.m15);
        if (c.m12 != 0) m[12] = flt(c.m12);
        const float v[3] = {1, 2, 3};
        const std::vector<uint32_t> expect(c.out, c.out + 3);
        EXPECT_EQ(host_coord(m, v, false), expect);
        EXPECT_EQ(host_coord(m, v, true), expect);
        put_matrix(kA, m);
        put(kB, {1, 2, 3});
        guest(&math_vec3_transform_coord, kC, {kB, kA}, 8);
        EXPECT_EQ(read_words(kC, 3), expect) << "single";
        EXPECT_EQ(g_cpu.ecx, kC) << "ECX kept";
        guest(&math_mat4_transform_coord_array, kA, {kB, kD, 1}, 12);
        EXPECT_EQ(read_words(kD, 3), expect) << "array";
        EXPECT_EQ(g_cpu.ecx, kA) << "ECX kept";
    }
}

// The single and the array routines group the z sum differently:
// 1 + (2^-60 - 1) is 0, 2^-60 + (1 - 1) is 2^-60.
TEST_P(VecTransform, SingleAndArrayGroupZApart) {
    const M16 m = {1, 0, 1, 0, 0, 1, 0x1p-60f, 0, 0, 0, -1, 0, 0, 0, 0, 1};
    put_matrix(kA, m);
    put(kB, {1, 1, 1});
    guest(&math_vec3_transform_normal, kC, {kB, kA}, 8);
    EXPECT_EQ(g_cpu.eax, kA);
    EXPECT_EQ(ld32(kC + 8), 0u);
    guest(&math_mat4_transform_normal_array, kA, {kB, kD, 1}, 12);
    EXPECT_EQ(ld32(kD + 8), 0x21800000u);
    guest(&math_vec3_transform_coord, kC, {kB, kA}, 8);
    EXPECT_EQ(ld32(kC + 8), 0u);
    guest(&math_mat4_transform_coord_array, kA, {kB, kD, 1}, 12);
    EXPECT_EQ(ld32(kD + 8), 0x21800000u);
}

// Arrays go in increasing order: with dst one element after src each
// element reads the result just written before it. Five elements of the
// direction array (a group of four and one) match five single steps, and
// the count slot ends holding dst - src.
TEST_P(VecTransform, ArraysRunForwardOverlappingAndCount) {
    M16 m;
    std::memcpy(m, kAwkward, sizeof m);
    m[3] = 0.25f, m[7] = -0.5f, m[11] = 0.125f, m[15] = 3;  // w varies
    put_matrix(kA, m);
    const float first[3] = {0.7f, -1.3f, 2.9f};
    for (bool coord : {true, false}) {
        SCOPED_TRACE(coord ? "points" : "directions");
        put(kArray, {first[0], first[1], first[2]});
        const uint32_t esp = g_cpu.esp;
        guest(coord ? &math_mat4_transform_coord_array : &math_mat4_transform_normal_array, kA,
              {kArray, kArray + 12, 5}, 12);
        float v[3] = {first[0], first[1], first[2]};
        for (unsigned i = 1; i <= 5; ++i) {
            std::vector<uint32_t> expect;
            if (coord) {
                expect = host_coord(m, v, true);
            } else {
                auto M = [&](unsigned k) { return H(m[k]); };
                const H x = v[0], y = v[1], z = v[2];
                expect = {hbits(x * M(0) + (y * M(4) + z * M(8))), hbits(x * M(1) + (y * M(5) + z * M(9))),
                          hbits(y * M(6) + (x * M(2) + z * M(10)))};
            }
            EXPECT_EQ(read_words(kArray + 12 * i, 3), expect) << "element " << i;
            for (unsigned c = 0; c < 3; ++c) v[c] = flt(expect[c]);
        }
        if (!coord) {
            EXPECT_EQ(ld32(esp - 4), 12u) << "count slot = dst - src";
        }
    }
}

TEST_P(VecTransform, ArraysWriteNothingWithoutElements) {
    put_matrix(kA, kAwkward);
    put(kB, {1, 2, 3});
    for (uint32_t count : {0u, 0xFFFFFFFFu, 0x80000000u}) {
        for (mirel_fn fn : {&math_mat4_transform_coord_array, &math_mat4_transform_normal_array}) {
            st32(kD, 0xC0C0C0C0u);
            const uint32_t esp = g_cpu.esp;
            guest(fn, kA, {kB, kD, count}, 12);
            EXPECT_EQ(ld32(kD), 0xC0C0C0C0u);
            EXPECT_EQ(ld32(esp - 4), count) << "count slot untouched";
        }
    }
}

// Four-component results.
TEST_P(VecTransform, FourComponentTransforms) {
    put_matrix(kA, kAwkward);
    put(kB, {0.7f, -1.3f, 2.9f});
    st32(kB + 12, 0x7FA00042u);  // w: a signalling NaN pattern
    auto M = [&](unsigned k) { return H(kAwkward[k]); };
    const H x = 0.7f, y = -1.3f, z = 2.9f;

    guest(&math_vec4_transform_direction, kC, {kB, kA}, 8);
    EXPECT_EQ(read_words(kC, 4), (std::vector<uint32_t>{hbits(x * M(0) + (y * M(4) + z * M(8))),
                                                        hbits(x * M(1) + (y * M(5) + z * M(9))),
                                                        hbits(x * M(2) + (y * M(6) + z * M(10))), 0x7FA00042u}));

    stf(kB + 12, 0.3f);
    const H w = 0.3f;
    std::vector<uint32_t> full(4), point(4);
    for (unsigned j = 0; j < 4; ++j) {
        full[j] = hbits(x * M(j) + (y * M(4 + j) + (z * M(8 + j) + w * M(12 + j))));
        point[j] = hbits(M(12 + j) + (x * M(j) + (y * M(4 + j) + z * M(8 + j))));
    }
    guest(&math_vec4_transform, kC, {kB, kA}, 8);
    EXPECT_EQ(read_words(kC, 4), full);
    guest(&math_vec4_transform, kB, {kB, kA}, 8);  // in place
    EXPECT_EQ(read_words(kB, 4), full);

    put(kB, {0.7f, -1.3f, 2.9f});
    guest(&math_vec3_transform_to_vec4, kC, {kB, kA}, 8);
    EXPECT_EQ(read_words(kC, 4), point);
    EXPECT_EQ(g_cpu.ecx, kC) << "ECX kept";
    guest(&math_vec3_transform_to_vec4, kB, {kB, kA}, 8);  // in place, four floats of room
    EXPECT_EQ(read_words(kB, 4), point);
}

// The entry at the last column: x, y, z on the register stack (z on top),
// EAX the matrix; it stores out.w and pops the three.
TEST_P(VecTransform, LastColumnEntry) {
    put_matrix(kA, kAwkward);
    st32(kC + 12, 0);
    mirel::fld(0.7f);
    mirel::fld(-1.3f);
    mirel::fld(2.9f);
    g_cpu.eax = kA;
    guest(&math_vec3_transform_to_vec4_w, kC, {0, 0}, 8, -3);
    auto M = [&](unsigned k) { return H(kAwkward[k]); };
    EXPECT_EQ(ld32(kC + 12), hbits(M(15) + (H(0.7f) * M(3) + (H(-1.3f) * M(7) + H(2.9f) * M(11)))));
}

// Every transform over many matrices and vectors (w mostly far from ONE).
TEST_P(VecTransform, FormulasHoldOverASweep) {
    Sweep sweep;
    for (unsigned n = 0; n < kSweepCases; ++n) {
        M16 m;
        float v[4];
        sweep.fill(m, 16);
        sweep.fill(v, 4);
        put_matrix(kA, m);
        put(kB, {v[0], v[1], v[2], v[3]});
        auto M = [&](unsigned k) { return H(m[k]); };
        const H x = v[0], y = v[1], z = v[2], w = v[3];

        guest(&math_vec3_transform_coord, kC, {kB, kA}, 8);
        ASSERT_EQ(read_words(kC, 3), host_coord(m, v, false)) << "case " << n;
        guest(&math_mat4_transform_coord_array, kA, {kB, kC, 1}, 12);
        ASSERT_EQ(read_words(kC, 3), host_coord(m, v, true)) << "case " << n;

        const std::vector<uint32_t> single = {hbits(x * M(0) + (y * M(4) + z * M(8))),
                                              hbits(x * M(1) + (y * M(5) + z * M(9))),
                                              hbits(x * M(2) + (y * M(6) + z * M(10)))};
        guest(&math_vec3_transform_normal, kC, {kB, kA}, 8);
        ASSERT_EQ(read_words(kC, 3), single) << "case " << n;
        guest(&math_mat4_transform_normal_array, kA, {kB, kC, 1}, 12);
        ASSERT_EQ(read_words(kC, 3), (std::vector<uint32_t>{single[0], single[1],
                                                            hbits(y * M(6) + (x * M(2) + z * M(10)))}))
            << "case " << n;

        std::vector<uint32_t> full(4), point(4);
        for (unsigned j = 0; j < 4; ++j) {
            full[j] = hbits(x * M(j) + (y * M(4 + j) + (z * M(8 + j) + w * M(12 + j))));
            point[j] = hbits(M(12 + j) + (x * M(j) + (y * M(4 + j) + z * M(8 + j))));
        }
        guest(&math_vec4_transform, kC, {kB, kA}, 8);
        ASSERT_EQ(read_words(kC, 4), full) << "case " << n;
        guest(&math_vec3_transform_to_vec4, kC, {kB, kA}, 8);
        ASSERT_EQ(read_words(kC, 4), point) << "case " << n;
    }
}

// Cubic Bezier point by de Casteljau's construction, with the guest's
// float-rounded intermediates.
std::vector<uint32_t> host_bezier(float t, const float (&p)[4][3]) {
    auto lerp = [&](H a, H b) { return a + (b - a) * H(t); };
    H q01[3], q12[3], q23[3], q012[3], q123[3];
    for (unsigned c = 0; c < 3; ++c) {
        q01[c] = lerp(p[0][c], p[1][c]);
        q12[c] = H(hfl(lerp(p[1][c], p[2][c])));
        q23[c] = H(hfl(lerp(p[2][c], p[3][c])));
    }
    q01[2] = H(hfl(q01[2]));
    for (unsigned c = 0; c < 3; ++c) {
        q012[c] = lerp(q01[c], q12[c]);
        q123[c] = lerp(q12[c], q23[c]);
    }
    q012[0] = H(hfl(q012[0]));
    q123[2] = H(hfl(q123[2]));
    return {hbits(lerp(q012[0], q123[0])), hbits(lerp(q012[1], q123[1])), hbits(lerp(q012[2], q123[2]))};
}

TEST_P(VecTransform, BezierPoint) {
    const float p[4][3] = {{0.1f, -3.3f, 7.7f}, {1.9f, 2.2f, -0.3f}, {5.5f, 1e3f, 0.01f}, {-2.6f, 0.7f, 3.3f}};
    const uint32_t at[4] = {kA, kA + 12, kA + 24, kA + 36};
    for (unsigned i = 0; i < 4; ++i) put(at[i], {p[i][0], p[i][1], p[i][2]});
    for (float t : {0.37f, 0.0f, 1.0f, 1.7f}) {
        SCOPED_TRACE(t);
        guest(&math_vec3_bezier, kC, {bits(t), at[0], at[1], at[2], at[3]}, 20);
        EXPECT_EQ(read_words(kC, 3), host_bezier(t, p));
    }
    guest(&math_vec3_bezier, kC, {bits(0.0f), at[0], at[1], at[2], at[3]}, 20);
    EXPECT_EQ(read_words(kC, 3), read_words(at[0], 3)) << "t = 0 gives p0";
    Sweep sweep;
    for (unsigned n = 0; n < kSweepCases; ++n) {
        float q[4][3], t = sweep.next();
        sweep.fill(&q[0][0], 12);
        for (unsigned i = 0; i < 4; ++i) put(at[i], {q[i][0], q[i][1], q[i][2]});
        guest(&math_vec3_bezier, kC, {bits(t), at[0], at[1], at[2], at[3]}, 20);
        ASSERT_EQ(read_words(kC, 3), host_bezier(t, q)) << "case " << n;
    }
    for (unsigned i = 0; i < 4; ++i) put(at[i], {p[i][0], p[i][1], p[i][2]});
    guest(&math_vec3_bezier, at[0], {bits(0.37f), at[0], at[1], at[2], at[3]}, 20);  // out = p0
    EXPECT_EQ(read_words(at[0], 3), host_bezier(0.37f, p));
}

}  // namespace
