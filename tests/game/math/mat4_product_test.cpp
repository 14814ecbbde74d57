// Matrix products and the in-place transpose: the guest's grouping of each
// element's four products, the path through the temporary when the
// destination is an operand, and the operand order of the assigning product.
#include "math_test_support.h"

using namespace mt;

namespace {

class Mat4Product : public MathTest {
protected:
    // Runs check(case, a, b) on many pairs of matrices placed at kA and kB.
    template <class Check>
    void over_sweep(Check check) {
        Sweep sweep;
        for (unsigned n = 0; n < kSweepCases && !HasFatalFailure(); ++n) {
            float a[16], b[16];
            sweep.fill(a, 16);
            sweep.fill(b, 16);
            put_matrix(kA, a);
            put_matrix(kB, b);
            check(n, a, b);
        }
    }
};
MATH_TEST_P(Mat4Product);

// One element of a b on the host, products P0..P3 summed as `row` says.
using Grouping = H (*)(unsigned row, const H (&p)[4]);

H direct(unsigned row, const H (&p)[4]) {
    switch (row) {
    case 0: return ((p[3] + p[2]) + p[0]) + p[1];
    case 1: return ((p[3] + p[1]) + p[2]) + p[0];
    case 2: return ((p[2] + p[0]) + p[1]) + p[3];
    default: return ((p[3] + p[1]) + p[2]) + p[0];
    }
}
H through_temp(unsigned row, const H (&p)[4]) {
    switch (row) {
    case 0: return ((p[0] + p[1]) + p[2]) + p[3];
    case 1: return ((p[0] + p[2]) + p[3]) + p[1];
    case 2: return ((p[3] + p[0]) + p[2]) + p[1];
    default: return ((p[0] + p[2]) + p[3]) + p[1];
    }
}
H assigning(unsigned row, const H (&p)[4]) {
    switch (row) {
    case 0: return ((p[3] + p[1]) + p[0]) + p[2];
    case 1: return ((p[1] + p[3]) + p[0]) + p[2];
    case 2: return ((p[1] + p[2]) + p[3]) + p[0];
    default: return ((p[1] + p[3]) + p[0]) + p[2];
    }
}

std::vector<uint32_t> host_product(const float (&a)[16], const float (&b)[16], Grouping g) {
    std::vector<uint32_t> out(16);
    for (unsigned i = 0; i < 4; ++i) {
        for (unsigned j = 0; j < 4; ++j) {
            H p[4];
            for (unsigned k = 0; k < 4; ++k) p[k] = H(a[4 * i + k]) * H(b[4 * k + j]);
            out[4 * i + j] = hbits(g(i, p));
        }
    }
    return out;
}

// The grouping example: row 0 of a = (1e8, -1e8, 1, 1), column 0 of b all
// ones. Straight into the destination the two ones meet 1e8 first; through
// the temporary the large terms cancel first.
TEST_P(Mat4Product, GroupingDecidesTheRoundedSum) {
    const float a[16] = {1e8f, -1e8f, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    float b[16];
    for (float& x : b) x = 1;
    struct Row {
        bool through_temp;
        uint16_t cw;
        uint32_t element0;
    };
    const Row rows[] = {
        {false, kCw24, 0x00000000u},  // ((1 + 1) + 1e8) - 1e8 with 24 bits: 0
        {false, kCw53, 0x40000000u},  // 2
        {true, kCw24, 0x40000000u},   // ((1e8 - 1e8) + 1) + 1 = 2
        {true, kCw53, 0x40000000u},
    };
    for (const Row& r : rows) {
        if (r.cw != GetParam()) continue;
        SCOPED_TRACE(r.through_temp ? "through the temporary" : "direct");
        EXPECT_EQ(host_product(a, b, r.through_temp ? &through_temp : &direct)[0], r.element0);
        put_matrix(kA, a);
        put_matrix(kB, b);
        const uint32_t dst = r.through_temp ? kA : kC;
        guest(&math_mat4_multiply, dst, {kA, kB}, 8);
        EXPECT_EQ(ld32(dst), r.element0);
    }
}

// Every element, for each path and aliasing, on two pairs: one whose sums
// round, and one whose rows cancel two large products (columns 0 and 1 of
// a opposite, rows 0 and 1 of b equal), so that under either precision
// the small terms survive only where the large ones meet first.
constexpr float kCancelA[16] = {1e17f, -1e17f, 1.1f, 0.3f, 3e16f,   -3e16f, 2.7f, -5.1f,
                                7e15f, -7e15f, -0.9f, 4.4f, 1.3e17f, -1.3e17f, 6.6f, 0.01f};
constexpr float kCancelB[16] = {1.5f, -0.7f, 2.25f, 3.1f, 1.5f, -0.7f, 2.25f, 3.1f,
                                9.5f, 1.7f, -3.3f, 0.6f, -2.9f, 8.1f, 0.2f, 5.5f};

TEST_P(Mat4Product, ProductsMatchTheirGroupings) {
    struct Pair {
        const float (&a)[16];
        const float (&b)[16];
    };
    for (const Pair& p : {Pair{kAwkward, kAwkward2}, Pair{kCancelA, kCancelB}}) {
        const auto straight = host_product(p.a, p.b, &direct);
        const auto temp = host_product(p.a, p.b, &through_temp);
        if (&p.a == &kCancelA) {
            EXPECT_NE(straight, temp) << "the cases tell the two paths apart";
        }
        put_matrix(kA, p.a);
        put_matrix(kB, p.b);
        guest(&math_mat4_multiply, kC, {kA, kB}, 8);
        EXPECT_EQ(read_words(kC, 16), straight);

        guest(&math_mat4_multiply, kA, {kA, kB}, 8);  // this == a
        EXPECT_EQ(read_words(kA, 16), temp);

        put_matrix(kA, p.a);
        guest(&math_mat4_multiply, kB, {kA, kB}, 8);  // this == b
        EXPECT_EQ(read_words(kB, 16), temp);

        put_matrix(kA, p.a);
        guest(&math_mat4_multiply, kA, {kA, kA}, 8);  // a a in place
        EXPECT_EQ(read_words(kA, 16), host_product(p.a, p.a, &through_temp));
    }
}

// Straight into the destination the elements are written column by column
// as they are computed: with this one element past a, every later element
// reads a's words as already overwritten.
TEST_P(Mat4Product, DirectPathWritesColumnByColumn) {
    float mem[17];
    for (unsigned k = 0; k < 17; ++k) mem[k] = kAwkward[k % 16] + static_cast<float>(k);
    for (unsigned k = 0; k < 17; ++k) stf(kA + 4 * k, mem[k]);
    put_matrix(kB, kAwkward2);
    for (unsigned j = 0; j < 4; ++j) {
        for (unsigned i = 0; i < 4; ++i) {
            H p[4];
            for (unsigned k = 0; k < 4; ++k) p[k] = H(mem[4 * i + k]) * H(kAwkward2[4 * k + j]);
            mem[1 + 4 * i + j] = hfl(direct(i, p));
        }
    }
    guest(&math_mat4_multiply, kA + 4, {kA, kB}, 8);
    std::vector<uint32_t> expect(17);
    for (unsigned k = 0; k < 17; ++k) expect[k] = bits(mem[k]);
    EXPECT_EQ(read_words(kA, 17), expect);
}

// this = m this: with this a translation by (1, 0, 0) and m a scaling by 2
// the translation row stays (1, 0, 0); and the grouping of every element.
TEST_P(Mat4Product, AssigningProductTakesTheArgumentOnTheLeft) {
    const float translation[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 1, 0, 0, 1};
    const float scaling[16] = {2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 1};
    put_matrix(kA, translation);
    put_matrix(kB, scaling);
    guest(&math_mat4_multiply_assign, kA, {kB}, 4);
    EXPECT_EQ(read_words(kA, 16), (std::vector<uint32_t>{0x40000000u, 0, 0, 0, 0, 0x40000000u, 0, 0, 0, 0,
                                                         0x40000000u, 0, 0x3F800000u, 0, 0, 0x3F800000u}));

    put_matrix(kA, kAwkward2);
    put_matrix(kB, kAwkward);
    guest(&math_mat4_multiply_assign, kA, {kB}, 4);
    EXPECT_EQ(read_words(kA, 16), host_product(kAwkward, kAwkward2, &assigning));

    put_matrix(kA, kAwkward);
    guest(&math_mat4_multiply_assign, kA, {kA}, 4);  // this = this this
    EXPECT_EQ(read_words(kA, 16), host_product(kAwkward, kAwkward, &assigning));
}

// Each row's grouping of each path, over many matrices.
TEST_P(Mat4Product, GroupingsHoldOverASweep) {
    over_sweep([&](unsigned n, const float (&a)[16], const float (&b)[16]) {
        guest(&math_mat4_multiply, kC, {kA, kB}, 8);
        ASSERT_EQ(read_words(kC, 16), host_product(a, b, &direct)) << "case " << n;
        guest(&math_mat4_multiply, kB, {kA, kB}, 8);
        ASSERT_EQ(read_words(kB, 16), host_product(a, b, &through_temp)) << "case " << n;
        put_matrix(kB, b);
        guest(&math_mat4_multiply_assign, kB, {kA}, 4);
        ASSERT_EQ(read_words(kB, 16), host_product(a, b, &assigning)) << "case " << n;
    });
}

TEST_P(Mat4Product, TransposeInPlaceMovesWords) {
    std::vector<uint32_t> w(16);
    for (uint32_t k = 0; k < 16; ++k) w[k] = 0xFF800001u + 0x1001 * k;  // NaN payloads
    w[6] = 0x80000000u;
    put_words(kA, w.data(), 16);
    guest(&math_mat4_transpose, kA, {}, 0);
    for (unsigned r = 0; r < 4; ++r) {
        for (unsigned c = 0; c < 4; ++c) EXPECT_EQ(ld32(kA + 4 * (4 * r + c)), w[4 * c + r]);
    }
    guest(&math_mat4_transpose, kA, {}, 0);
    EXPECT_EQ(read_words(kA, 16), w);
}

// ---------------------------------------------------------------- processor forms

// The x87 form's grouping, written as the guest nests it.
H product_x87(unsigned row, const H (&p)[4]) {
    switch (row) {
    case 0: return ((p[1] + p[0]) + p[2]) + p[3];
    case 1: return ((p[0] + p[2]) + p[3]) + p[1];
    case 2: return p[1] + (p[2] + (p[3] + p[0]));
    default: return p[1] + (p[3] + (p[2] + p[0]));
    }
}
// The SSE form: each lane ((a1 B1 + a0 B0) + a2 B2) + a3 B3 in single precision.
std::vector<uint32_t> host_product_sse(const float (&a)[16], const float (&b)[16]) {
    std::vector<uint32_t> out(16);
    for (unsigned i = 0; i < 4; ++i) {
        for (unsigned j = 0; j < 4; ++j) {
            const float p0 = a[4 * i] * b[j], p1 = a[4 * i + 1] * b[4 + j];
            const float p2 = a[4 * i + 2] * b[8 + j], p3 = a[4 * i + 3] * b[12 + j];
            const float s1 = p1 + p0;
            const float s2 = s1 + p2;
            out[4 * i + j] = bits(s2 + p3);
        }
    }
    return out;
}

struct ProductForm {
    mirel_fn fn;
    bool sse;
    const char* name;
};
const ProductForm kProductForms[] = {{&math_mat4_product_x87, false, "x87"}, {&math_mat4_product_sse, true, "SSE"}};

std::vector<uint32_t> host_form(const ProductForm& f, const float (&a)[16], const float (&b)[16]) {
    return f.sse ? host_product_sse(a, b) : host_product(a, b, &product_x87);
}

// Element 0 = ((1e8 + 1) - 1e8) + 0: the x87 form keeps the 1 with 53 bits
// only; the SSE form rounds to single whatever the control word.
TEST_P(Mat4Product, ProcessorFormsRoundAsTheirArithmetic) {
    const float a[16] = {1, 1e8f, -1e8f, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    const float b[16] = {1, 0, 0, 0, 1, 1, 0, 0, 1, 0, 1, 0, 0, 0, 0, 1};
    put_matrix(kA, a);
    put_matrix(kB, b);
    for (const ProductForm& f : kProductForms) {
        SCOPED_TRACE(f.name);
        const uint32_t want = f.sse || cw24() ? 0u : bits(1.0f);
        EXPECT_EQ(host_form(f, a, b)[0], want);
        guest(f.fn, 0, {kC, kA, kB}, 0);
        EXPECT_EQ(ld32(kC), want);
    }
}

// The identity on either side gives the other factor's bits.
TEST_P(Mat4Product, ProcessorFormsKeepAFactorByTheIdentity) {
    const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    std::vector<uint32_t> awkward(16);
    for (unsigned k = 0; k < 16; ++k) awkward[k] = bits(kAwkward[k]);
    for (const ProductForm& f : kProductForms) {
        SCOPED_TRACE(f.name);
        put_matrix(kA, identity);
        put_matrix(kB, kAwkward);
        guest(f.fn, 0, {kC, kA, kB}, 0);
        EXPECT_EQ(read_words(kC, 16), awkward);
        guest(f.fn, 0, {kC, kB, kA}, 0);
        EXPECT_EQ(read_words(kC, 16), awkward);
    }
}

// d = a and d = b give the bits of the separate destination; the x87 form
// leaves a in EAX.
TEST_P(Mat4Product, ProcessorFormsMayOverwriteAFactor) {
    for (const ProductForm& f : kProductForms) {
        SCOPED_TRACE(f.name);
        const auto want = host_form(f, kAwkward, kAwkward2);
        put_matrix(kA, kAwkward);
        put_matrix(kB, kAwkward2);
        const uint32_t eax = guest(f.fn, 0, {kC, kA, kB}, 0);
        EXPECT_EQ(read_words(kC, 16), want);
        if (!f.sse) {
            EXPECT_EQ(eax, kA);
        }
        guest(f.fn, 0, {kA, kA, kB}, 0);
        EXPECT_EQ(read_words(kA, 16), want);
        put_matrix(kA, kAwkward);
        guest(f.fn, 0, {kB, kA, kB}, 0);
        EXPECT_EQ(read_words(kB, 16), want);
    }
}

TEST_P(Mat4Product, ProcessorFormsHoldOverASweep) {
    over_sweep([&](unsigned n, const float (&a)[16], const float (&b)[16]) {
        for (const ProductForm& f : kProductForms) {
            guest(f.fn, 0, {kC, kA, kB}, 0);
            ASSERT_EQ(read_words(kC, 16), host_form(f, a, b)) << f.name << ", case " << n;
        }
    });
}

}  // namespace
