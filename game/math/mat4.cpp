// The Mat4 class basics: identity, copy, transpose, translation and scale
// builders and accessors, translation and scaling of an existing matrix, and
// the copy of the double-precision Mat4d. The builders and accessors move
// 32-bit words (NaN payloads and -0 pass unchanged); the four that compute
// follow the x87 formulas term by term.
#include "game/math/math.h"

using namespace mirel;
using namespace math;

namespace {

constexpr uint32_t kOneBits = 0x3F800000u;

uint32_t elem(uint32_t m, unsigned k) { return m + 4 * k; }

}  // namespace

// method (): identity, in increasing element order. EAX = 0, EDX = 1.0f.
MIREL_FN(math_mat4_set_identity, 0x000AE310) {
    const uint32_t m = g_cpu.ecx;
    for (unsigned k = 0; k < 16; ++k) st32(elem(m, k), k % 5 == 0 ? kOneBits : 0);
    g_cpu.eax = 0;
    g_cpu.edx = kOneBits;
    ret();
}

// cdecl (dst, src): sixteen word copies, element 0 first. EAX = the bits of
// source element 15, ECX = dst.
MIREL_FN(math_mat4_copy, 0x000AE820) {
    const uint32_t dst = arg(1), src = arg(2);
    uint32_t w = 0;
    for (unsigned k = 0; k < 16; ++k) {
        w = ld32(elem(src, k));
        st32(elem(dst, k), w);
    }
    g_cpu.eax = w;
    g_cpu.ecx = dst;
    ret();
}

// method (src), pops 4: this = transpose of src, element k from source
// element 4 (k mod 4) + k div 4, each read just before it is written.
MIREL_FN(math_mat4_set_transpose, 0x000AE350) {
    const uint32_t m = g_cpu.ecx, src = arg(1);
    uint32_t w = 0;
    for (unsigned k = 0; k < 16; ++k) {
        w = ld32(elem(src, 4 * (k % 4) + k / 4));
        st32(elem(m, k), w);
    }
    g_cpu.eax = w;
    ret(4);
}

// method (v), pops 4: identity with row 3 = (x, y, z, 1). EAX = bits of z.
MIREL_FN(math_mat4_set_translation_matrix, 0x000AE890) {
    const uint32_t m = g_cpu.ecx, v = arg(1);
    for (unsigned k : {1u, 2u, 3u, 4u, 6u, 7u, 8u, 9u, 11u}) st32(elem(m, k), 0);
    for (unsigned k : {0u, 5u, 10u}) st32(elem(m, k), kOneBits);
    for (unsigned c = 0; c < 3; ++c) st32(elem(m, 12 + c), ld32(v + 4 * c));
    st32(elem(m, 15), kOneBits);
    g_cpu.eax = ld32(v + 8);
    ret(4);
}

// method (v), pops 4: elements 12..14 = x, y, z; element 15 untouched.
MIREL_FN(math_mat4_set_translation, 0x000AE8E0) {
    const uint32_t m = g_cpu.ecx, v = arg(1);
    for (unsigned c = 0; c < 3; ++c) st32(elem(m, 12 + c), ld32(v + 4 * c));
    g_cpu.eax = ld32(v + 8);
    ret(4);
}

// method (out), pops 4: out = elements 12..14. EAX = out, ECX = bits of
// element 14.
MIREL_FN(math_mat4_get_translation, 0x000AE900) {
    const uint32_t m = g_cpu.ecx, out = arg(1);
    for (unsigned c = 0; c < 3; ++c) st32(out + 4 * c, ld32(elem(m, 12 + c)));
    g_cpu.ecx = ld32(elem(m, 14));
    g_cpu.eax = out;
    ret(4);
}

// method (v), pops 4: this = T(v) this; only row 3 changes, element 12
// first. v is read again for every element.
MIREL_FN(math_mat4_translate_local, 0x000AE920) {
    const uint32_t m = g_cpu.ecx, v = arg(1);
    auto x = [&] { return xf(v); };
    auto y = [&] { return xf(v + 4); };
    auto z = [&] { return xf(v + 8); };
    stf(elem(m, 12), fl(el(m, 12) + (el(m, 0) * x() + (el(m, 4) * y() + el(m, 8) * z()))));
    stf(elem(m, 13), fl(el(m, 13) + (el(m, 5) * y() + (el(m, 9) * z() + el(m, 1) * x()))));
    stf(elem(m, 14), fl(el(m, 14) + (el(m, 6) * y() + (el(m, 10) * z() + el(m, 2) * x()))));
    stf(elem(m, 15), fl(el(m, 15) + (el(m, 7) * y() + (el(m, 11) * z() + el(m, 3) * x()))));
    g_cpu.eax = v;
    ret(4);
}

// method (v), pops 4: this = this T(v); e(4r + c) += m(4r + 3) v_c, row by
// row, columns 0..2; column 3 unchanged.
MIREL_FN(math_mat4_translate_world, 0x000AE9A0) {
    const uint32_t m = g_cpu.ecx, v = arg(1);
    for (unsigned r = 0; r < 4; ++r) {
        for (unsigned c = 0; c < 3; ++c) {
            const unsigned k = 4 * r + c;
            stf(elem(m, k), fl(el(m, k) + el(m, 4 * r + 3) * xf(v + 4 * c)));
        }
    }
    g_cpu.eax = v;
    ret(4);
}

// method (s), pops 4: diag(x, y, z, 1) by word stores. EAX = bits of z,
// EDX = bits of y.
MIREL_FN(math_mat4_set_scale_matrix, 0x000AEA40) {
    const uint32_t m = g_cpu.ecx, s = arg(1);
    for (unsigned k : {1u, 2u, 3u, 4u, 6u, 7u, 8u, 9u, 11u, 12u, 13u, 14u}) st32(elem(m, k), 0);
    for (unsigned k : {0u, 5u, 10u, 15u}) st32(elem(m, k), kOneBits);
    for (unsigned c = 0; c < 3; ++c) st32(elem(m, 5 * c), ld32(s + 4 * c));
    g_cpu.edx = ld32(s + 4);
    g_cpu.eax = ld32(s + 8);
    ret(4);
}

// method (v), pops 4: this = S(v) this: row r (0..2) times component r, in
// increasing element order; row 3 unchanged.
MIREL_FN(math_mat4_scale_rows, 0x000AEA90) {
    const uint32_t m = g_cpu.ecx, v = arg(1);
    for (unsigned k = 0; k < 12; ++k) stf(elem(m, k), fl(el(m, k) * xf(v + 4 * (k / 4))));
    g_cpu.eax = v;
    ret(4);
}

// method (v), pops 4: this = this S(v): columns 0..2 of each row in turn;
// column 3 unchanged.
MIREL_FN(math_mat4_scale_columns, 0x000AEB00) {
    const uint32_t m = g_cpu.ecx, v = arg(1);
    for (unsigned r = 0; r < 4; ++r) {
        for (unsigned c = 0; c < 3; ++c) stf(elem(m, 4 * r + c), fl(el(m, 4 * r + c) * xf(v + 4 * c)));
    }
    g_cpu.eax = v;
    ret(4);
}

// cdecl (dst, src): sixteen 64-bit moves, element 0 first; the bits arrive
// unchanged. EAX = src, ECX = dst.
MIREL_FN(math_mat4d_copy, 0x000AE280) {
    const uint32_t dst = arg(1), src = arg(2);
    for (unsigned k = 0; k < 16; ++k) st64(dst + 8 * k, ld64(src + 8 * k));
    g_cpu.eax = src;
    g_cpu.ecx = dst;
    ret();
}

// method (src), pops 4: this = src unless both are the same address.
// EAX = this.
MIREL_FN(math_mat4d_assign, 0x000AE2F0) {
    const uint32_t dst = g_cpu.ecx, src = arg(1);
    if (src != dst) ccall(&math_mat4d_copy, dst, src);
    g_cpu.eax = dst;
    ret(4);
}

// ---------------------------------------------------------------- fixed results

// Entries reached only through guest addresses in the game's data: each
// pops its return address and nothing else.
MIREL_FN(math_stub_return, 0x000B0C05) { ret(); }

MIREL_FN(math_stub_return_12, 0x000B0DC0) {
    g_cpu.eax = 12;  // bytes of a Vec3
    ret();
}

MIREL_FN(math_stub_return_64, 0x000B0DD0) {
    g_cpu.eax = 64;  // bytes of a Mat4
    ret();
}
