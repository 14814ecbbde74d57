// Inverses: the adjugate and determinant over float-rounded minors, the
// general and affine inverses with their status words, and the rigid
// inverse.
#include <cmath>

#include "math_test_support.h"

using namespace mt;

namespace {

class Mat4Inverse : public MathTest {};
MATH_TEST_P(Mat4Inverse);

using M16 = float[16];

// The minors of rows p, q (families U: rows 2 and 3, V: 1 and 3, W: 1 and
// 2), each rounded to a float once.
struct HostMinors {
    const float* s;
    H minor(unsigned p, unsigned q, unsigned u, unsigned v) const {
        return H(hfl(H(s[4 * p + u]) * H(s[4 * q + v]) - H(s[4 * p + v]) * H(s[4 * q + u])));
    }
    H U(unsigned u, unsigned v) const { return minor(2, 3, u, v); }
    H V(unsigned u, unsigned v) const { return minor(1, 3, u, v); }
    H W(unsigned u, unsigned v) const { return minor(1, 2, u, v); }
    H S(unsigned k) const { return H(s[k]); }
};

// The adjugate element by element as the table of the routine gives it.
std::vector<uint32_t> host_adjugate(const M16& src) {
    const HostMinors h{src};
    auto S = [&](unsigned k) { return h.S(k); };
    auto U = [&](unsigned u, unsigned v) { return h.U(u, v); };
    auto V = [&](unsigned u, unsigned v) { return h.V(u, v); };
    auto W = [&](unsigned u, unsigned v) { return h.W(u, v); };
    const H e[16] = {
        (S(5) * U(2, 3) - S(6) * U(1, 3)) + S(7) * U(1, 2),
        -((S(1) * U(2, 3) - S(2) * U(1, 3)) + S(3) * U(1, 2)),
        (S(1) * V(2, 3) - S(2) * V(1, 3)) + S(3) * V(1, 2),
        -((S(1) * W(2, 3) - S(2) * W(1, 3)) + S(3) * W(1, 2)),
        -((S(4) * U(2, 3) - S(6) * U(0, 3)) + S(7) * U(0, 2)),
        (S(0) * U(2, 3) - S(2) * U(0, 3)) + S(3) * U(0, 2),
        -((S(0) * V(2, 3) - S(2) * V(0, 3)) + S(3) * V(0, 2)),
        (S(0) * W(2, 3) - S(2) * W(0, 3)) + S(3) * W(0, 2),
        (S(4) * U(1, 3) - S(5) * U(0, 3)) + S(7) * U(0, 1),
        -((S(0) * U(1, 3) - S(1) * U(0, 3)) + S(3) * U(0, 1)),
        (S(0) * V(1, 3) - S(1) * V(0, 3)) + S(3) * V(0, 1),
        -((S(0) * W(1, 3) - S(1) * W(0, 3)) + S(3) * W(0, 1)),
        -((S(4) * U(1, 2) - S(5) * U(0, 2)) + S(6) * U(0, 1)),
        (S(0) * U(1, 2) - S(1) * U(0, 2)) + S(2) * U(0, 1),
        -((S(0) * V(1, 2) - S(1) * V(0, 2)) + S(2) * V(0, 1)),
        (S(0) * W(1, 2) - S(1) * W(0, 2)) + S(2) * W(0, 1),
    };
    std::vector<uint32_t> out(16);
    for (unsigned k = 0; k < 16; ++k) out[k] = hbits(e[k]);
    return out;
}

H host_determinant(const M16& src) {
    const HostMinors h{src};
    auto S = [&](unsigned k) { return h.S(k); };
    auto U = [&](unsigned u, unsigned v) { return h.U(u, v); };
    const H d0 = (S(5) * U(2, 3) - S(6) * U(1, 3)) + S(7) * U(1, 2);
    const H d1 = (S(4) * U(2, 3) - S(6) * U(0, 3)) + S(7) * U(0, 2);
    const H d2 = (S(4) * U(1, 3) - S(5) * U(0, 3)) + S(7) * U(0, 1);
    const H d3 = (S(4) * U(1, 2) - S(5) * U(0, 2)) + S(6) * U(0, 1);
    return ((S(0) * d0 - S(1) * d1) + S(2) * d2) - S(3) * d3;
}

std::vector<uint32_t> host_invert(const M16& src) {
    const auto adj = host_adjugate(src);
    const H inv = H(1.0f) / host_determinant(src);
    std::vector<uint32_t> out(16);
    for (unsigned k = 0; k < 16; ++k) out[k] = hbits(H(flt(adj[k])) * inv);
    return out;
}

// The affine inverse's determinant: its terms summed apart by sign.
struct AffineDet {
    H pos;
    float neg;
    float det;
};
AffineDet host_affine_det(const M16& m) {
    auto M = [&](unsigned k) { return H(m[k]); };
    const H t[6] = {(M(5) * M(0)) * M(10),   (M(6) * M(8)) * M(1),    (M(2) * M(4)) * M(9),
                    -((M(2) * M(8)) * M(5)), -((M(4) * M(10)) * M(1)), -((M(6) * M(0)) * M(9))};
    AffineDet d{H(0.0f), 0.0f, 0.0f};
    for (const H& x : t) {
        const float term = hfl(x);
        if (!(term >= 0.0f)) {
            d.neg = hfl(H(d.neg) + H(term));
        } else {
            d.pos = d.pos + H(term);
        }
    }
    d.det = hfl(H(d.neg) + d.pos);
    return d;
}

// Whether the affine inverse leaves the matrix to the general one: its
// determinant small against the spread of its terms.
bool affine_ratio_small(const M16& m) {
    const AffineDet d = host_affine_det(m);
    return std::fabs(hfl(H(d.det) / (d.pos - H(d.neg)))) < kEps;
}

// The affine inverse's 3x3 block and translation row (the ratio test is
// left to the cases).
std::vector<uint32_t> host_invert_affine(const M16& m) {
    auto M = [&](unsigned k) { return H(m[k]); };
    const float det = host_affine_det(m).det;
    const H inv = H(1.0f) / H(det);
    float o[16] = {};
    o[0] = hfl(((M(10) * M(5)) - (M(9) * M(6))) * inv);
    o[4] = hfl(-(((M(10) * M(4)) - (M(8) * M(6))) * inv));
    o[8] = hfl(((M(9) * M(4)) - (M(5) * M(8))) * inv);
    o[1] = hfl(-(((M(1) * M(10)) - (M(9) * M(2))) * inv));
    o[5] = hfl(((M(10) * M(0)) - (M(8) * M(2))) * inv);
    o[9] = hfl(-(((M(9) * M(0)) - (M(1) * M(8))) * inv));
    o[2] = hfl(((M(1) * M(6)) - (M(5) * M(2))) * inv);
    o[6] = hfl(-(((M(0) * M(6)) - (M(4) * M(2))) * inv));
    o[10] = hfl(((M(0) * M(5)) - (M(1) * M(4))) * inv);
    auto O = [&](unsigned k) { return H(o[k]); };
    o[12] = hfl(-(((O(4) * M(13)) + (M(14) * O(8))) + (O(0) * M(12))));
    o[13] = hfl(-(((O(5) * M(13)) + (O(9) * M(14))) + (M(12) * O(1))));
    o[14] = hfl(-(((O(10) * M(14)) + (O(2) * M(12))) + (O(6) * M(13))));
    o[15] = 1.0f;
    std::vector<uint32_t> out(16);
    for (unsigned k = 0; k < 16; ++k) out[k] = bits(o[k]);
    return out;
}

constexpr M16 kIdentity = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
constexpr M16 kDet25 = {2, 0, 1, 0, 1, 3, 0, 0, 0, 1, 4, 0, 5, 6, 7, 1};

TEST_P(Mat4Inverse, AdjugateOfTheIdentityNegatesItsZeros) {
    constexpr uint32_t kOne = 0x3F800000u, kNeg = 0x80000000u;
    const std::vector<uint32_t> expect = {kOne, kNeg, 0, kNeg, kNeg, kOne, kNeg, 0,
                                          0,    kNeg, kOne, kNeg, kNeg, 0, kNeg, kOne};
    EXPECT_EQ(host_adjugate(kIdentity), expect);
    put_matrix(kA, kIdentity);
    EXPECT_EQ(guest(&math_mat4_adjugate, 0x0C0C0C0Cu, {kA, kB}, 8), kB);
    EXPECT_EQ(read_words(kB, 16), expect);
    EXPECT_EQ(guest(&math_mat4_adjugate, 0, {kA, kA}, 8), kA);  // in place
    EXPECT_EQ(read_words(kA, 16), expect);
}

TEST_P(Mat4Inverse, AdjugateAndDeterminantFollowTheMinors) {
    const auto expect = host_adjugate(kAwkward);
    put_matrix(kA, kAwkward);
    guest(&math_mat4_adjugate, 0, {kA, kB}, 8);
    EXPECT_EQ(read_words(kB, 16), expect);
    guest(&math_mat4_adjugate, 0, {kA, kA}, 8);
    EXPECT_EQ(read_words(kA, 16), expect) << "in place gives the same";

    put_matrix(kA, kAwkward);
    guest(&math_mat4_determinant, 0, {kA}, 0, 1);  // one value left on the stack
    EXPECT_EQ(mirel::fpop(), static_cast<double>(host_determinant(kAwkward).v));

    // Rows 2 and 3 equal: every minor of the family is 0, so is the
    // determinant, exactly.
    M16 equal_rows;
    std::memcpy(equal_rows, kAwkward, sizeof equal_rows);
    std::memcpy(&equal_rows[12], &equal_rows[8], 16);
    put_matrix(kA, equal_rows);
    guest(&math_mat4_determinant, 0, {kA}, 0, 1);
    EXPECT_EQ(mirel::fpop(), 0.0);
}

// The determinant-25 matrix through both inverses: first row (0.48, 0.04,
// -0.12, 0), last row (-1.72, -1.56, -1.32, 1), rounded as each path
// rounds.
TEST_P(Mat4Inverse, Determinant25ThroughBothInverses) {
    struct Row {
        uint16_t cw;
        bool affine;
        std::vector<uint32_t> expect;
    };
    // 1/25 rounded to 24 bits makes -43/25 and -33/25 one step smaller in
    // magnitude than the float nearest to -1.72 and -1.32; the affine
    // path forms its translation from the stored floats instead.
    const std::vector<uint32_t> general24 = {
        0x3EF5C28Fu, 0x3D23D70Au, 0xBDF5C28Fu, 0x80000000u, 0xBE23D70Au, 0x3EA3D70Au, 0x3D23D70Au, 0x00000000u,
        0x3D23D70Au, 0xBDA3D70Au, 0x3E75C28Fu, 0x80000000u, 0xBFDC28F5u, 0xBFC7AE14u, 0xBFA8F5C2u, 0x3F800000u};
    const std::vector<uint32_t> general53 = {
        0x3EF5C28Fu, 0x3D23D70Au, 0xBDF5C28Fu, 0x80000000u, 0xBE23D70Au, 0x3EA3D70Au, 0x3D23D70Au, 0x00000000u,
        0x3D23D70Au, 0xBDA3D70Au, 0x3E75C28Fu, 0x80000000u, 0xBFDC28F6u, 0xBFC7AE14u, 0xBFA8F5C3u, 0x3F800000u};
    const std::vector<uint32_t> affine = {
        0x3EF5C28Fu, 0x3D23D70Au, 0xBDF5C28Fu, 0x00000000u, 0xBE23D70Au, 0x3EA3D70Au, 0x3D23D70Au, 0x00000000u,
        0x3D23D70Au, 0xBDA3D70Au, 0x3E75C28Fu, 0x00000000u, 0xBFDC28F5u, 0xBFC7AE14u, 0xBFA8F5C2u, 0x3F800000u};
    const Row rows[] = {
        {kCw24, false, general24},
        {kCw53, false, general53},
        {kCw24, true, affine},
        {kCw53, true, affine},
    };
    for (const Row& r : rows) {
        if (r.cw != GetParam()) continue;
        SCOPED_TRACE(r.affine ? "affine" : "general");
        EXPECT_EQ(r.affine ? host_invert_affine(kDet25) : host_invert(kDet25), r.expect);
        put_matrix(kA, kDet25);
        st32(kSlot, 0);
        EXPECT_EQ(guest(r.affine ? &math_mat4_invert_affine : &math_mat4_invert, kB, {kSlot, kA}, 8), kSlot);
        EXPECT_EQ(ld32(kSlot), kOkWord);
        EXPECT_EQ(read_words(kB, 16), r.expect);
    }
    // In place, the general inverse gives the same.
    put_matrix(kA, kDet25);
    guest(&math_mat4_invert, kA, {kSlot, kA}, 8);
    EXPECT_EQ(read_words(kA, 16), host_invert(kDet25));
}

TEST_P(Mat4Inverse, IdentityAndTranslationInvert) {
    for (mirel_fn fn : {&math_mat4_invert, &math_mat4_invert_affine}) {
        put_matrix(kA, kIdentity);
        guest(fn, kB, {kSlot, kA}, 8);
        EXPECT_EQ(ld32(kB + 4), 0x80000000u) << "element 1 is -0";
        EXPECT_EQ(ld32(kB + 16), 0x80000000u) << "element 4 is -0";
        for (unsigned k : {0u, 5u, 10u, 15u}) EXPECT_EQ(ldf(kB + 4 * k), 1.0f);
        M16 t;
        std::memcpy(t, kIdentity, sizeof t);
        t[12] = 5, t[13] = 6, t[14] = 7;
        put_matrix(kA, t);
        guest(fn, kB, {kSlot, kA}, 8);
        EXPECT_EQ(read_words(kB + 48, 4), (std::vector<uint32_t>{0xC0A00000u, 0xC0C00000u, 0xC0E00000u, 0x3F800000u}));
        EXPECT_EQ(ld32(kSlot), kOkWord);
    }
}

// A singular matrix leaves the destination as it was and reports the
// singular word, copied from memory; so does the affine inverse, through
// the general one, on a singular block.
TEST_P(Mat4Inverse, SingularMatrixLeavesTheDestination) {
    M16 singular;
    std::memcpy(singular, kAwkward, sizeof singular);
    std::memcpy(&singular[12], &singular[8], 16);  // determinant exactly 0
    const M16 block = {1, 2, 3, 0, 2, 4, 6, 0, 1, 1, 1, 0, 4, 5, 6, 1};
    struct Row {
        const char* name;
        mirel_fn fn;
        const float* m;
    };
    for (const Row& r : {Row{"general", &math_mat4_invert, singular}, Row{"affine", &math_mat4_invert_affine, block}}) {
        SCOPED_TRACE(r.name);
        std::vector<uint32_t> before(16);
        for (uint32_t k = 0; k < 16; ++k) before[k] = 0x7FC00000u + k;
        put_words(kB, before.data(), 16);
        for (unsigned k = 0; k < 16; ++k) stf(kA + 4 * k, r.m[k]);
        st32(kSlot, 0);
        EXPECT_EQ(guest(r.fn, kB, {kSlot, kA}, 8), kSlot);
        EXPECT_EQ(ld32(kSlot), kSingularWord);
        EXPECT_EQ(read_words(kB, 16), before);
    }
}

// The affine inverse reads neither column 3 nor element 15; a negative term
// (m0 = -2: ratio 0.92) still takes the affine path.
TEST_P(Mat4Inverse, AffineInverseIgnoresColumnThree) {
    M16 m;
    std::memcpy(m, kDet25, sizeof m);
    m[3] = m[7] = m[11] = m[15] = 9;
    put_matrix(kA, m);
    guest(&math_mat4_invert_affine, kB, {kSlot, kA}, 8);
    EXPECT_EQ(read_words(kB, 16), host_invert_affine(kDet25));
    for (unsigned k : {3u, 7u, 11u}) EXPECT_EQ(ld32(kB + 4 * k), 0u);
    EXPECT_EQ(ld32(kB + 60), 0x3F800000u);

    m[0] = -2;
    put_matrix(kA, m);
    guest(&math_mat4_invert_affine, kB, {kSlot, kA}, 8);
    EXPECT_EQ(ld32(kSlot), kOkWord);
    EXPECT_EQ(read_words(kB, 16), host_invert_affine(m));
}

// The adjugate, the determinant and both inverses over many matrices (the
// affine inverse hands a matrix whose ratio is small to the general one).
TEST_P(Mat4Inverse, FormulasHoldOverASweep) {
    Sweep sweep;
    for (unsigned n = 0; n < kSweepCases; ++n) {
        M16 m;
        sweep.fill(m, 16);
        put_matrix(kA, m);
        guest(&math_mat4_adjugate, 0, {kA, kB}, 8);
        ASSERT_EQ(read_words(kB, 16), host_adjugate(m)) << "case " << n;
        guest(&math_mat4_determinant, 0, {kA}, 0, 1);
        ASSERT_EQ(mirel::fpop(), static_cast<double>(host_determinant(m).v)) << "case " << n;
        // A singular matrix leaves the marker words in place.
        const std::vector<uint32_t> marker(16, 0x7FC0BEEFu);
        const auto general = std::fabs(hfl(host_determinant(m))) < 1e-6f ? marker : host_invert(m);
        put_words(kB, marker.data(), 16);
        guest(&math_mat4_invert, kB, {kSlot, kA}, 8);
        ASSERT_EQ(read_words(kB, 16), general) << "case " << n;
        put_words(kB, marker.data(), 16);
        guest(&math_mat4_invert_affine, kB, {kSlot, kA}, 8);
        ASSERT_EQ(read_words(kB, 16), affine_ratio_small(m) ? general : host_invert_affine(m)) << "case " << n;
    }
}

// Rigid inverse: the transposed rotation, the rotated negated translation,
// column 3 = (0, 0, 0, 1) whatever the source held.
TEST_P(Mat4Inverse, RigidInverse) {
    const M16 s = {0.6f, 0.8f, 0, 7, -0.8f, 0.6f, 0, 7, 0, 0, 1, 7, 1.1f, -2.3f, 3.7f, 7};
    put_matrix(kA, s);
    st32(kSlot, 0);
    EXPECT_EQ(guest(&math_mat4_set_rigid_inverse, kB, {kSlot, kA}, 8), kSlot);
    EXPECT_EQ(ld32(kSlot), kOkWord);
    auto S = [&](unsigned k) { return H(s[k]); };
    const std::vector<uint32_t> expect = {
        bits(s[0]), bits(s[4]), bits(s[8]), 0, bits(s[1]), bits(s[5]), bits(s[9]), 0,
        bits(s[2]), bits(s[6]), bits(s[10]), 0,
        hbits(-((S(0) * S(12) + S(1) * S(13)) + S(2) * S(14))),
        hbits(-(S(4) * S(12) + (S(5) * S(13) + S(6) * S(14)))),
        hbits(-(S(8) * S(12) + (S(9) * S(13) + S(10) * S(14)))), 0x3F800000u};
    EXPECT_EQ(read_words(kB, 16), expect);
}

}  // namespace
