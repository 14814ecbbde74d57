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
