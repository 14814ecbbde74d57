// Inverses: the rigid inverse (transposed rotation, rotated negated
// translation), the adjugate and determinant from float-rounded 2x2 minors,
// the general inverse built on them and the affine inverse of the 3x3 block
// and translation row. The inverses report through a caller's result slot:
// a copy of the success or the singular status word.
#include <cmath>

#include "game/math/math.h"

using namespace mirel;
using namespace math;

namespace {

// The sixteen source elements, all read before anything is written.
struct Source {
    X87 s[16];
    explicit Source(uint32_t m) {
        for (unsigned k = 0; k < 16; ++k) s[k] = el(m, k);
    }
    // The 2x2 minor of rows p < q and columns u < v, rounded to a float.
    X87 minor(unsigned p, unsigned q, unsigned u, unsigned v) const {
        return fl(s[4 * p + u] * s[4 * q + v] - s[4 * p + v] * s[4 * q + u]);
    }
    // The 3x3 minor without row j and column i, expanded along the first
    // remaining row: (r[c0] M12 - r[c1] M02) + r[c2] M01, where M is the
    // family of minors of the two rows left.
    X87 cofactor_sum(unsigned i, unsigned j) const {
        const CofactorIndices ix = cofactor_indices(i, j);
        const unsigned* c = ix.col;
        auto mm = [&](unsigned a, unsigned b) { return minor(ix.rows[0], ix.rows[1], c[a], c[b]); };
        const X87* row = &s[4 * ix.row];
        return (row[c[0]] * mm(1, 2) - row[c[1]] * mm(0, 2)) + row[c[2]] * mm(0, 1);
    }
};

void copy_status(uint32_t slot, uint32_t status_word) {
    const uint32_t w = ld32(status_word);
    st32(slot, w);
    g_cpu.ecx = w;
    g_cpu.eax = slot;
}

}  // namespace

// method (result slot, src), pops 8: the inverse of a rotation followed by a
// translation. The destination must not be the source: the translation is
// computed from the transposed elements already written.
MIREL_FN(math_mat4_set_rigid_inverse, 0x000AEF80) {
    const uint32_t d = g_cpu.ecx, slot = arg(1), s = arg(2);
    for (unsigned r = 0; r < 3; ++r) {
        for (unsigned c = 0; c < 3; ++c) st32(d + 4 * (4 * r + c), ld32(s + 4 * (4 * c + r)));
    }
    st32(d + 60, 0x3F800000u);
    for (unsigned k : {3u, 7u, 11u}) st32(d + 4 * k, 0);
    const X87 tx = el(s, 12), ty = el(s, 13), tz = el(s, 14);
    stf(d + 48, fl(-((el(d, 0) * tx + el(d, 4) * ty) + el(d, 8) * tz)));
    stf(d + 52, fl(-(el(d, 1) * tx + (el(d, 5) * ty + el(d, 9) * tz))));
    stf(d + 56, fl(-(el(d, 2) * tx + (el(d, 6) * ty + el(d, 10) * tz))));
    copy_status(slot, kStatusInverted);
    ret(8);
}

// stdcall (src, dst), pops 8: dst = adjugate of src (element 4i + j is the
// cofactor of source row j, column i), stored column by column; the sign of
// the odd elements is applied last. dst may be src. EAX = dst.
MIREL_FN(math_mat4_adjugate, 0x000AF030) {
    const uint32_t src = arg(1), dst = arg(2);
    const Source s(src);
    float out[16];
    for (unsigned i = 0; i < 4; ++i) {
        for (unsigned j = 0; j < 4; ++j) {
            const X87 v = s.cofactor_sum(i, j);
            out[4 * i + j] = fl((i + j) % 2 ? -v : v);
        }
    }
    for (unsigned c = 0; c < 4; ++c) {
        for (unsigned r = 0; r < 4; ++r) stf(dst + 4 * (4 * r + c), out[4 * r + c]);
    }
    g_cpu.eax = dst;
    ret(8);
}

// cdecl (src): pushes the determinant, unrounded, as ST(0): a Laplace
// expansion along row 0 over the float-rounded minors of rows 2 and 3.
MIREL_FN(math_mat4_determinant, 0x000AF3C0) {
    const Source s(arg(1));
    const X87 d0 = s.cofactor_sum(0, 0), d1 = s.cofactor_sum(1, 0);
    const X87 d2 = s.cofactor_sum(2, 0), d3 = s.cofactor_sum(3, 0);
    fld((((s.s[0] * d0 - s.s[1] * d1) + s.s[2] * d2) - s.s[3] * d3).v);
    ret();
}

// method (result slot, src), pops 8: the general inverse, adjugate times
// ONE / det. A determinant whose float magnitude is below the threshold
// leaves this unchanged and reports the singular status. src may be this.
MIREL_FN(math_mat4_invert, 0x000B35A0) {
    const uint32_t d = g_cpu.ecx, slot = arg(1), src = arg(2);
    Frame f(68);
    const uint32_t temp = f.local(64), magnitude = f.local(68);
    mirel::stdcall(&math_mat4_adjugate, src, temp);
    ccall(&math_mat4_determinant, src);
    fst_m32(magnitude);
    st32(magnitude, ld32(magnitude) & 0x7FFFFFFFu);
    if (less(ldf(magnitude), ldf(kDetEpsilon))) {
        fpop();
        f.leave();
        copy_status(slot, kStatusSingular);
        return ret(8);
    }
    const X87 inv = xf(kOne) / X87(fpop());
    for (unsigned k = 0; k < 16; ++k) stf(d + 4 * k, fl(el(temp, k) * inv));
    f.leave();
    copy_status(slot, kStatusInverted);
    ret(8);
}

// method (result slot, src), pops 8: the inverse of a matrix whose column 3
// is taken as (0, 0, 0, 1). The 3x3 determinant is summed from its positive
// and negative terms apart; when it is small against their spread the
// general inverse decides. src must not be this.
MIREL_FN(math_mat4_invert_affine, 0x000B4710) {
    const uint32_t o = g_cpu.ecx, slot = arg(1), src = arg(2);
    auto m = [&](unsigned k) { return el(src, k); };
    const X87 terms[6] = {
        (m(5) * m(0)) * m(10), (m(6) * m(8)) * m(1),    (m(2) * m(4)) * m(9),
        -((m(2) * m(8)) * m(5)), -((m(4) * m(10)) * m(1)), -((m(6) * m(0)) * m(9)),
    };
    X87 pos = xf(kZero);
    float neg = 0.0f;
    for (const X87& t : terms) {
        const float term = fl(t);
        if (compare(term, ldf(kZero)) & kC0) {  // below zero, or unordered
            neg = fl(X87(neg) + X87(term));
        } else {
            pos = pos + X87(term);
        }
    }
    const float det = fl(X87(neg) + pos);
    const float ratio = fl(X87(det) / (pos - X87(neg)));
    if (less(std::fabs(ratio), ldf(kEpsilon))) {
        thiscall(&math_mat4_invert, o, slot, src);
        return ret(8);
    }
    const X87 inv = xf(kOne) / X87(det);
    auto put = [&](unsigned k, X87 v) { stf(o + 4 * k, fl(v)); };
    put(0, ((m(10) * m(5)) - (m(9) * m(6))) * inv);
    put(4, -(((m(10) * m(4)) - (m(8) * m(6))) * inv));
    put(8, ((m(9) * m(4)) - (m(5) * m(8))) * inv);
    put(1, -(((m(1) * m(10)) - (m(9) * m(2))) * inv));
    put(5, ((m(10) * m(0)) - (m(8) * m(2))) * inv);
    put(9, -(((m(9) * m(0)) - (m(1) * m(8))) * inv));
    put(2, ((m(1) * m(6)) - (m(5) * m(2))) * inv);
    put(6, -(((m(0) * m(6)) - (m(4) * m(2))) * inv));
    put(10, ((m(0) * m(5)) - (m(1) * m(4))) * inv);
    auto e = [&](unsigned k) { return el(o, k); };
    put(12, -(((e(4) * m(13)) + (m(14) * e(8))) + (e(0) * m(12))));
    put(13, -(((e(5) * m(13)) + (e(9) * m(14))) + (m(12) * e(1))));
    for (unsigned k : {11u, 7u, 3u}) st32(o + 4 * k, 0);
    put(14, -(((e(10) * m(14)) + (e(2) * m(12))) + (e(6) * m(13))));
    st32(o + 60, 0x3F800000u);
    copy_status(slot, kStatusInverted);
    ret(8);
}
