// Matrix products and the in-place transpose. The guest sums the four
// products of each element in an order that depends on the row and on the
// path (straight into the destination, or through a temporary when the
// destination is an operand); the orders below are the guest's.
#include "game/math/math.h"

using namespace mirel;
using namespace math;

namespace {

// Order in which the products P0..P3 of one row are added:
// ((P[o0] + P[o1]) + P[o2]) + P[o3].
using SumOrder = unsigned[4][4];
constexpr SumOrder kDirect = {{3, 2, 0, 1}, {3, 1, 2, 0}, {2, 0, 1, 3}, {3, 1, 2, 0}};
constexpr SumOrder kThroughTemp = {{0, 1, 2, 3}, {0, 2, 3, 1}, {3, 0, 2, 1}, {0, 2, 3, 1}};
constexpr SumOrder kAssign = {{3, 1, 0, 2}, {1, 3, 0, 2}, {1, 2, 3, 0}, {1, 3, 0, 2}};

// Element (i, j) of a b, read from guest memory now.
float product_element(uint32_t a, uint32_t b, unsigned i, unsigned j, const SumOrder& order) {
    X87 p[4];
    for (unsigned k = 0; k < 4; ++k) p[k] = el(a, 4 * i + k) * el(b, 4 * k + j);
    const unsigned* o = order[i];
    return fl(((p[o[0]] + p[o[1]]) + p[o[2]]) + p[o[3]]);
}

// a b computed column by column (rows inner) into `out`, then copied as
// words into `dst`.
void product_through_temp(uint32_t dst, uint32_t a, uint32_t b, const SumOrder& order) {
    float out[16];
    for (unsigned j = 0; j < 4; ++j) {
        for (unsigned i = 0; i < 4; ++i) out[4 * i + j] = product_element(a, b, i, j, order);
    }
    for (unsigned k = 0; k < 16; ++k) stf(dst + 4 * k, out[k]);
}

}  // namespace

// method (a, b), pops 8: this = a b. When this is a or b the product goes
// through a temporary; otherwise each element is written as soon as it is
// computed, column by column (elements 0, 4, 8, 12, 1, ...).
MIREL_FN(math_mat4_multiply, 0x000B2AC0) {
    const uint32_t m = g_cpu.ecx, a = arg(1), b = arg(2);
    if (m == a || m == b) {
        product_through_temp(m, a, b, kThroughTemp);
    } else {
        for (unsigned j = 0; j < 4; ++j) {
            for (unsigned i = 0; i < 4; ++i) stf(m + 4 * (4 * i + j), product_element(a, b, i, j, kDirect));
        }
    }
    ret(8);
}

// method (m), pops 4: this = m this (m applied first), always through the
// temporary; m may be this.
MIREL_FN(math_mat4_multiply_assign, 0x000B2CB0) {
    product_through_temp(g_cpu.ecx, arg(1), g_cpu.ecx, kAssign);
    ret(4);
}

// method (): the transpose is built by words in a frame temporary and
// copied back with math_mat4_copy.
MIREL_FN(math_mat4_transpose, 0x000B2A40) {
    const uint32_t m = g_cpu.ecx;
    Frame f(64);
    const uint32_t temp = f.local(64);
    for (unsigned k = 0; k < 16; ++k) st32(temp + 4 * k, ld32(m + 4 * (4 * (k % 4) + k / 4)));
    ccall(&math_mat4_copy, m, temp);
    f.leave();
    ret();
}

// ---------------------------------------------------------------- processor forms

namespace {

// The x87 form's grouping, as an order of the four products (the guest's
// right-nested sums of rows 2 and 3 pair the same operands).
constexpr SumOrder kVariantX87 = {{1, 0, 2, 3}, {0, 2, 3, 1}, {3, 0, 2, 1}, {2, 0, 3, 1}};

// The 3DNow! form's packed multiplies and adds, row by row.
constexpr Unimpl kProduct3dnowRow[4][14] = {
    {{0x000AE3EC, "pfmul mm4, mm0"}, {0x000AE3F0, "pfmul mm0, qword ptr [edx + 8]"},
     {0x000AE3F5, "pfmul mm5, mm2"}, {0x000AE3F9, "pfmul mm2, qword ptr [edx + 0x18]"},
     {0x000AE3FE, "pfmul mm6, mm1"}, {0x000AE402, "pfadd mm5, mm4"},
     {0x000AE406, "pfmul mm1, qword ptr [edx + 0x28]"}, {0x000AE40B, "pfadd mm2, mm0"},
     {0x000AE40F, "pfmul mm7, mm3"}, {0x000AE413, "pfadd mm6, mm5"},
     {0x000AE417, "pfmul mm3, qword ptr [edx + 0x38]"}, {0x000AE41C, "pfadd mm2, mm1"},
     {0x000AE420, "pfadd mm7, mm6"}, {0x000AE432, "pfadd mm3, mm2"}},
    {{0x000AE458, "pfmul mm4, mm0"}, {0x000AE45C, "pfmul mm0, qword ptr [edx + 8]"},
     {0x000AE461, "pfmul mm5, mm2"}, {0x000AE465, "pfmul mm2, qword ptr [edx + 0x18]"},
     {0x000AE46A, "pfmul mm6, mm1"}, {0x000AE46E, "pfadd mm5, mm4"},
     {0x000AE472, "pfmul mm1, qword ptr [edx + 0x28]"}, {0x000AE477, "pfadd mm2, mm0"},
     {0x000AE47B, "pfmul mm7, mm3"}, {0x000AE47F, "pfadd mm6, mm5"},
     {0x000AE483, "pfmul mm3, qword ptr [edx + 0x38]"}, {0x000AE488, "pfadd mm2, mm1"},
     {0x000AE48C, "pfadd mm7, mm6"}, {0x000AE49E, "pfadd mm3, mm2"}},
    {{0x000AE4C5, "pfmul mm4, mm0"}, {0x000AE4C9, "pfmul mm0, qword ptr [edx + 8]"},
     {0x000AE4CE, "pfmul mm5, mm2"}, {0x000AE4D2, "pfmul mm2, qword ptr [edx + 0x18]"},
     {0x000AE4D7, "pfmul mm6, mm1"}, {0x000AE4DB, "pfadd mm5, mm4"},
     {0x000AE4DF, "pfmul mm1, qword ptr [edx + 0x28]"}, {0x000AE4E4, "pfadd mm2, mm0"},
     {0x000AE4E8, "pfmul mm7, mm3"}, {0x000AE4EC, "pfadd mm6, mm5"},
     {0x000AE4F0, "pfmul mm3, qword ptr [edx + 0x38]"}, {0x000AE4F5, "pfadd mm2, mm1"},
     {0x000AE4F9, "pfadd mm7, mm6"}, {0x000AE50B, "pfadd mm3, mm2"}},
    {{0x000AE532, "pfmul mm4, mm0"}, {0x000AE536, "pfmul mm0, qword ptr [edx + 8]"},
     {0x000AE53B, "pfmul mm5, mm2"}, {0x000AE53F, "pfmul mm2, qword ptr [edx + 0x18]"},
     {0x000AE544, "pfmul mm6, mm1"}, {0x000AE548, "pfadd mm5, mm4"},
     {0x000AE54C, "pfmul mm1, qword ptr [edx + 0x28]"}, {0x000AE551, "pfadd mm2, mm0"},
     {0x000AE555, "pfmul mm7, mm3"}, {0x000AE559, "pfadd mm6, mm5"},
     {0x000AE55D, "pfmul mm3, qword ptr [edx + 0x38]"}, {0x000AE562, "pfadd mm2, mm1"},
     {0x000AE566, "pfadd mm7, mm6"}, {0x000AE574, "pfadd mm3, mm2"}},
};

}  // namespace

// cdecl (d, a, b): d = a b under the precision control, column by column;
// through a temporary when d is a or b. EAX = a.
MIREL_FN(math_mat4_product_x87, 0x000AE690) {
    const uint32_t d = arg(1), a = arg(2), b = arg(3);
    if (d == a || d == b) {
        product_through_temp(d, a, b, kVariantX87);
    } else {
        for (unsigned j = 0; j < 4; ++j) {
            for (unsigned i = 0; i < 4; ++i) stf(d + 4 * (4 * i + j), product_element(a, b, i, j, kVariantX87));
        }
    }
    g_cpu.eax = a;
    ret();
}

// cdecl (d, a, b): d = a b in single precision, row i as four lanes
// ((a(4i+1) B1 + a(4i) B0) + a(4i+2) B2) + a(4i+3) B3; a and b are read
// whole before d is written.
MIREL_FN(math_mat4_product_sse, 0x000AE590) {
    const uint32_t a = arg(2), b = arg(3);
    float av[16], bv[16], out[16];
    for (unsigned k = 0; k < 16; ++k) {
        av[k] = ldf(a + 4 * k);
        bv[k] = ldf(b + 4 * k);
    }
    for (unsigned i = 0; i < 4; ++i) {
        for (unsigned j = 0; j < 4; ++j) {
            const float p0 = av[4 * i] * bv[j];
            const float p1 = av[4 * i + 1] * bv[4 + j];
            const float p2 = av[4 * i + 2] * bv[8 + j];
            const float p3 = av[4 * i + 3] * bv[12 + j];
            const float s1 = p1 + p0;
            const float s2 = s1 + p2;
            out[4 * i + j] = s2 + p3;
        }
    }
    const uint32_t d = arg(1);
    for (unsigned k = 0; k < 16; ++k) stf(d + 4 * k, out[k]);
    ret();
}

// cdecl (d, a, b). As translated: the packed multiplies and adds are
// untranslated, so row i of d receives the words (b12, b13, a(4i+3),
// a(4i+3)) that the moves and unpacks leave in the result registers.
MIREL_FN(math_mat4_product_3dnow, 0x000AE3C0) {
    const uint32_t d = arg(1), a = arg(2), b = arg(3);
    for (unsigned i = 0; i < 4; ++i) {
        const uint32_t a3 = ld32(a + 4 * (4 * i + 3));
        const uint32_t b12 = ld32(b + 48), b13 = ld32(b + 52);
        report(kProduct3dnowRow[i]);
        st32(d + 16 * i, b12);
        st32(d + 16 * i + 4, b13);
        st32(d + 16 * i + 8, a3);
        st32(d + 16 * i + 12, a3);
    }
    ret();
}
