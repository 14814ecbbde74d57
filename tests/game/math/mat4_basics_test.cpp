// Matrix class basics: the word-moving builders and accessors keep every
// bit; the four computing routines follow their formulas term by term.
#include "math_test_support.h"

using namespace mt;

namespace {

class Mat4Basics : public MathTest {};
MATH_TEST_P(Mat4Basics);

constexpr uint32_t kOne = 0x3F800000u;
constexpr uint32_t kNaNPayload = 0x7FA12345u;  // signalling, with a payload
constexpr uint32_t kMinusZero = 0x80000000u;

// Sixteen distinct patterns, NaNs and -0 among them.
std::vector<uint32_t> patterns() {
    std::vector<uint32_t> w(16);
    for (uint32_t k = 0; k < 16; ++k) w[k] = 0x7F800001u + 0x111 * k;
    w[3] = kMinusZero;
    w[9] = 0x3FC00000u;  // 1.5
    return w;
}

TEST_P(Mat4Basics, IdentityAndCopyMoveWords) {
    auto src = patterns();
    put_words(kA, src.data(), 16);
    EXPECT_EQ(guest(&math_mat4_copy, 0, {kB, kA}, 0), src[15]);
    EXPECT_EQ(read_words(kB, 16), src);
    EXPECT_EQ(g_cpu.ecx, kB);
    guest(&math_mat4_copy, 0, {kA, kA}, 0);
    EXPECT_EQ(read_words(kA, 16), src) << "a copy onto itself changes nothing";

    EXPECT_EQ(guest(&math_mat4_set_identity, kA, {}, 0), 0u);
    EXPECT_EQ(g_cpu.edx, kOne);
    EXPECT_EQ(read_words(kA, 16), (std::vector<uint32_t>{kOne, 0, 0, 0, 0, kOne, 0, 0, 0, 0, kOne, 0, 0, 0, 0, kOne}));
}

TEST_P(Mat4Basics, TransposeMovesWords) {
    auto src = patterns();
    put_words(kA, src.data(), 16);
    EXPECT_EQ(guest(&math_mat4_set_transpose, kB, {kA}, 4), src[15]);
    for (unsigned r = 0; r < 4; ++r) {
        for (unsigned c = 0; c < 4; ++c) EXPECT_EQ(ld32(kB + 4 * (4 * r + c)), src[4 * c + r]);
    }
    // In place it mirrors the lower triangle upward instead.
    guest(&math_mat4_set_transpose, kA, {kA}, 4);
    for (unsigned r = 0; r < 4; ++r) {
        for (unsigned c = 0; c < 4; ++c) EXPECT_EQ(ld32(kA + 4 * (4 * r + c)), src[r >= c ? 4 * r + c : 4 * c + r]);
    }
}

TEST_P(Mat4Basics, TranslationAndScaleBuildersAndAccessors) {
    const uint32_t v[3] = {kNaNPayload, kMinusZero, 0x40600000u};  // (NaN, -0, 3.5)
    put_words(kC, v, 3);
    auto garbage = patterns();

    put_words(kA, garbage.data(), 16);
    EXPECT_EQ(guest(&math_mat4_set_translation_matrix, kA, {kC}, 4), v[2]);
    EXPECT_EQ(read_words(kA, 16),
              (std::vector<uint32_t>{kOne, 0, 0, 0, 0, kOne, 0, 0, 0, 0, kOne, 0, v[0], v[1], v[2], kOne}));

    put_words(kA, garbage.data(), 16);
    EXPECT_EQ(guest(&math_mat4_set_scale_matrix, kA, {kC}, 4), v[2]);
    EXPECT_EQ(g_cpu.edx, v[1]);
    EXPECT_EQ(read_words(kA, 16),
              (std::vector<uint32_t>{v[0], 0, 0, 0, 0, v[1], 0, 0, 0, 0, v[2], 0, 0, 0, 0, kOne}));

    put_words(kA, garbage.data(), 16);
    st32(kA + 60, 0);  // a perspective matrix keeps its 0
    EXPECT_EQ(guest(&math_mat4_set_translation, kA, {kC}, 4), v[2]);
    auto expect = garbage;
    expect[12] = v[0], expect[13] = v[1], expect[14] = v[2], expect[15] = 0;
    EXPECT_EQ(read_words(kA, 16), expect);

    EXPECT_EQ(guest(&math_mat4_get_translation, kA, {kD}, 4), kD) << "the output address";
    EXPECT_EQ(read_words(kD, 3), (std::vector<uint32_t>{v[0], v[1], v[2]}));
    EXPECT_EQ(g_cpu.ecx, v[2]);
}

TEST_P(Mat4Basics, DoubleMatrixCopyAndAssignMoveBits) {
    for (uint32_t k = 0; k < 16; ++k) st64(kA + 8 * k, 0x7FF0000000000001ull + k);  // signalling NaNs
    st64(kA + 8 * 5, 0x8000000000000000ull);  // -0.0
    EXPECT_EQ(guest(&math_mat4d_copy, 0, {kC, kA}, 0), kA);
    EXPECT_EQ(g_cpu.ecx, kC);
    EXPECT_EQ(std::memcmp(gptr(kC), gptr(kA), 128), 0);

    for (uint32_t k = 0; k < 32; ++k) st32(kC + 4 * k, 0xC0C0C0C0u);
    EXPECT_EQ(guest(&math_mat4d_assign, kC, {kC}, 4), kC) << "same address: nothing copied";
    EXPECT_EQ(ld32(kC + 124), 0xC0C0C0C0u);
    EXPECT_EQ(guest(&math_mat4d_assign, kC, {kA}, 4), kC);
    EXPECT_EQ(std::memcmp(gptr(kC), gptr(kA), 128), 0);
}

// The computing routines, against their formulas on the host's x87.
using Formula = void (*)(const float (&m)[16], const float (&v)[3], float (&out)[16]);

struct Computing {
    const char* name;
    mirel_fn fn;
    Formula formula;
};

void translate_local(const float (&m)[16], const float (&v)[3], float (&o)[16]) {
    const H x = v[0], y = v[1], z = v[2];
    auto M = [&](unsigned k) { return H(m[k]); };
    o[12] = hfl(M(12) + (M(0) * x + (M(4) * y + M(8) * z)));
    o[13] = hfl(M(13) + (M(5) * y + (M(9) * z + M(1) * x)));
    o[14] = hfl(M(14) + (M(6) * y + (M(10) * z + M(2) * x)));
    o[15] = hfl(M(15) + (M(7) * y + (M(11) * z + M(3) * x)));
}
void translate_world(const float (&m)[16], const float (&v)[3], float (&o)[16]) {
    for (unsigned r = 0; r < 4; ++r) {
        for (unsigned c = 0; c < 3; ++c) o[4 * r + c] = hfl(H(m[4 * r + c]) + H(m[4 * r + 3]) * H(v[c]));
    }
}
void scale_rows(const float (&m)[16], const float (&v)[3], float (&o)[16]) {
    for (unsigned k = 0; k < 12; ++k) o[k] = hfl(H(m[k]) * H(v[k / 4]));
}
void scale_columns(const float (&m)[16], const float (&v)[3], float (&o)[16]) {
    for (unsigned r = 0; r < 4; ++r) {
        for (unsigned c = 0; c < 3; ++c) o[4 * r + c] = hfl(H(m[4 * r + c]) * H(v[c]));
    }
}

const Computing kComputing[] = {
    {"translate_local", &math_mat4_translate_local, &translate_local},
    {"translate_world", &math_mat4_translate_world, &translate_world},
    {"scale_rows", &math_mat4_scale_rows, &scale_rows},
    {"scale_columns", &math_mat4_scale_columns, &scale_columns},
};

TEST_P(Mat4Basics, ComputingRoutinesFollowTheirFormulas) {
    Sweep sweep;
    for (unsigned n = 0; n < kSweepCases; ++n) {
        float m[16], v[3];
        sweep.fill(m, 16);
        sweep.fill(v, 3);
        for (const Computing& c : kComputing) {
            SCOPED_TRACE(c.name);
            put_matrix(kA, m);
            put(kC, {v[0], v[1], v[2]});
            float expect[16];
            std::memcpy(expect, m, sizeof expect);
            c.formula(m, v, expect);
            EXPECT_EQ(guest(c.fn, kA, {kC}, 4), kC);
            for (unsigned k = 0; k < 16; ++k) ASSERT_EQ(ld32(kA + 4 * k), bits(expect[k])) << "case " << n << " element " << k;
        }
    }
}

// Hand-worked: on an affine matrix the world translation only moves row 3;
// the local one moves it by v rotated; row scaling leaves row 3 alone and
// column scaling leaves column 3 alone.
TEST_P(Mat4Basics, AffineCasesByHand) {
    const float rot[16] = {0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 2, 0, 10, 20, 30, 1};
    put(kC, {1, 2, 3});
    put_matrix(kA, rot);
    guest(&math_mat4_translate_world, kA, {kC}, 4);
    EXPECT_EQ(read_words(kA + 48, 4), (std::vector<uint32_t>{0x41300000u, 0x41B00000u, 0x42040000u, kOne}));  // 11 22 33 1
    for (unsigned k = 0; k < 12; ++k) EXPECT_EQ(ld32(kA + 4 * k), bits(rot[k])) << "rows 0..2 kept";
    put_matrix(kA, rot);
    guest(&math_mat4_translate_local, kA, {kC}, 4);
    EXPECT_EQ(read_words(kA + 48, 4), (std::vector<uint32_t>{0x41000000u, 0x41A80000u, 0x42100000u, kOne}));  // 8 21 36 1
    put_matrix(kA, rot);
    guest(&math_mat4_scale_rows, kA, {kC}, 4);
    EXPECT_EQ(ld32(kA + 48), 0x41200000u);  // 10 unscaled
    EXPECT_EQ(ld32(kA + 40), 0x40C00000u);  // 2 * 3
    put_matrix(kA, rot);
    guest(&math_mat4_scale_columns, kA, {kC}, 4);
    EXPECT_EQ(read_words(kA + 48, 4), (std::vector<uint32_t>{0x41200000u, 0x42200000u, 0x42B40000u, kOne}));  // 10 40 90 1
}

// The three fixed-result entries pop only their return address.
TEST_P(Mat4Basics, FixedResultEntries) {
    struct Row {
        mirel_fn fn;
        uint32_t eax;
    };
    for (Row r : {Row{&math_stub_return, 0x12345678u}, Row{&math_stub_return_12, 12}, Row{&math_stub_return_64, 64}}) {
        g_cpu.eax = 0x12345678u;
        g_cpu.ecx = 0x0C0C0C0Cu;
        g_cpu.edx = 0x0E0E0E0Eu;
        EXPECT_EQ(guest(r.fn, 0x0C0C0C0Cu, {0xAAAAAAAAu}, 0), r.eax);
        EXPECT_EQ(g_cpu.ecx, 0x0C0C0C0Cu);
        EXPECT_EQ(g_cpu.edx, 0x0E0E0E0Eu);
    }
}

}  // namespace
