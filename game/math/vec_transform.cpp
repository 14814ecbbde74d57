// Vectors transformed by a matrix: directions by the upper 3x3, points with
// the translation row and the projective divide, packed arrays of either,
// four-component results, and the cubic Bezier point. The guest groups the
// sums of the array routines differently from the single-vector ones; each
// formula below is the guest's.
#include "game/math/math.h"

using namespace mirel;
using namespace math;

namespace {

// The projective divide of a point already stored at `out`: nothing when w
// equals ONE; otherwise |fl(w)| (in the scratch slot, sign bit cleared)
// below EPSILON takes EPSILON in place of w, and the stored components are
// multiplied by ONE / w.
void divide_by_w(uint32_t out, X87 w, uint32_t scratch) {
    if (equal(w.v, ldf(kOne))) return;
    stf(scratch, fl(w));
    st32(scratch, ld32(scratch) & 0x7FFFFFFFu);
    if (less(ldf(scratch), ldf(kEpsilon))) w = xf(kEpsilon);
    const X87 r = xf(kOne) / w;
    for (unsigned c = 0; c < 3; ++c) stf(out + 4 * c, fl(xf(out + 4 * c) * r));
}

// A point (v, 1) through m as the single routines group it, with its w.
X87 coord(uint32_t out, const V3& v, uint32_t m) {
    for (unsigned c = 0; c < 3; ++c) {
        stf(out + 4 * c, fl(el(m, 12 + c) + (v.x * el(m, c) + (v.y * el(m, 4 + c) + v.z * el(m, 8 + c)))));
    }
    return el(m, 15) + (v.x * el(m, 3) + (v.y * el(m, 7) + v.z * el(m, 11)));
}

// The upper 3x3 of m applied to v as the single routines group it.
void normal(uint32_t out, const V3& v, uint32_t m) {
    for (unsigned c = 0; c < 3; ++c) {
        stf(out + 4 * c, fl(v.x * el(m, c) + (v.y * el(m, 4 + c) + v.z * el(m, 8 + c))));
    }
}

// lerp(a, b) = a + t (b - a), the difference first.
X87 lerp(X87 a, X87 b, X87 t) { return a + (b - a) * t; }

// out = a x b: the components y, z, x are computed before any is stored,
// so out may be a or b.
void cross(uint32_t out, uint32_t a, uint32_t b) {
    const V3 p = load3(a), q = load3(b);
    const float y = fl(p.z * q.x - p.x * q.z);
    const float z = fl(p.x * q.y - p.y * q.x);
    const float x = fl(p.y * q.z - p.z * q.y);
    stf(out, x);
    stf(out + 4, y);
    stf(out + 8, z);
}

}  // namespace

// method on out (v, m), pops 8. EAX = m.
MIREL_FN(math_vec3_transform_normal, 0x000B0220) {
    const uint32_t m = arg(2);
    normal(g_cpu.ecx, load3(arg(1)), m);
    g_cpu.eax = m;
    ret(8);
}

// method on out (v, m), pops 8: out = (v, 1) m divided by w. The first
// argument slot is the divide's scratch.
MIREL_FN(math_vec3_transform_coord, 0x000B0280) {
    const uint32_t out = g_cpu.ecx;
    const X87 w = coord(out, load3(arg(1)), arg(2));
    divide_by_w(out, w, argp(1));
    ret(8);
}

// method on m (src, dst, count), pops 12: directions of a packed array, in
// increasing order, each element read whole before its results are
// written. From four elements on, the guest leaves dst - src in the count
// slot. A count of 0 or less writes nothing.
MIREL_FN(math_mat4_transform_normal_array, 0x000AF4F0) {
    const uint32_t m = g_cpu.ecx, src = arg(1), dst = arg(2);
    const int32_t count = static_cast<int32_t>(arg(3));
    uint32_t s = src;
    for (int32_t i = 0; i < count; ++i, s += 12) {
        const V3 v = load3(s);
        const uint32_t d = dst + 12 * static_cast<uint32_t>(i);
        stf(d, fl(v.x * el(m, 0) + (v.y * el(m, 4) + v.z * el(m, 8))));
        stf(d + 4, fl(v.x * el(m, 1) + (v.y * el(m, 5) + v.z * el(m, 9))));
        stf(d + 8, fl(v.y * el(m, 6) + (v.x * el(m, 2) + v.z * el(m, 10))));
    }
    if (count >= 4) st32(argp(3), dst - src);
    g_cpu.eax = s;
    ret(12);
}

// method on m (src, dst, count), pops 12: points of a packed array through
// m with the projective divide, in increasing order; the count slot is the
// divide's scratch. A count of 0 or less writes nothing.
MIREL_FN(math_mat4_transform_coord_array, 0x000AF6D0) {
    const uint32_t m = g_cpu.ecx, src = arg(1), dst = arg(2);
    const int32_t count = static_cast<int32_t>(arg(3));
    for (int32_t i = 0; i < count; ++i) {
        const uint32_t off = 12 * static_cast<uint32_t>(i);
        const V3 v = load3(src + off);
        const uint32_t d = dst + off;
        stf(d, fl(el(m, 12) + (v.x * el(m, 0) + (v.y * el(m, 4) + v.z * el(m, 8)))));
        stf(d + 4, fl(el(m, 13) + (v.x * el(m, 1) + (v.y * el(m, 5) + v.z * el(m, 9)))));
        stf(d + 8, fl(el(m, 14) + (v.y * el(m, 6) + (v.x * el(m, 2) + v.z * el(m, 10)))));
        const X87 w = el(m, 15) + (v.y * el(m, 7) + (v.x * el(m, 3) + v.z * el(m, 11)));
        divide_by_w(d, w, argp(3));
    }
    ret(12);
}

// method on out (v, m), pops 8: out.xyz = v.xyz by the upper 3x3, out.w =
// v.w as a word.
MIREL_FN(math_vec4_transform_direction, 0x000B08C0) {
    const uint32_t out = g_cpu.ecx, v = arg(1);
    const uint32_t w = ld32(v + 12);
    normal(out, load3(v), arg(2));
    st32(out + 12, w);
    ret(8);
}

// method on out (v, m), pops 8: out = v m, all four components of v read
// first.
MIREL_FN(math_vec4_transform, 0x000B0920) {
    const uint32_t out = g_cpu.ecx, v = arg(1), m = arg(2);
    const X87 x = xf(v), y = xf(v + 4), z = xf(v + 8), w = xf(v + 12);
    for (unsigned j = 0; j < 4; ++j) {
        stf(out + 4 * j, fl(x * el(m, j) + (y * el(m, 4 + j) + (z * el(m, 8 + j) + w * el(m, 12 + j)))));
    }
    ret(8);
}

// method on out (v, m), pops 8: out = (v, 1) m, no divide. x, y, z go on
// the register stack; after columns 0..2 the routine runs into the entry
// of the last column.
MIREL_FN(math_vec3_transform_to_vec4, 0x000B09B0) {
    const uint32_t out = g_cpu.ecx, m = arg(2);
    const V3 v = load3(arg(1));
    fld(v.x.v);
    fld(v.y.v);
    fld(v.z.v);
    for (unsigned j = 0; j < 3; ++j) {
        stf(out + 4 * j, fl(el(m, 12 + j) + (v.x * el(m, j) + (v.y * el(m, 4 + j) + v.z * el(m, 8 + j)))));
    }
    g_cpu.eax = m;
    return jump(&math_vec3_transform_to_vec4_w);
}

// Entry inside math_vec3_transform_to_vec4 at its last column: ST0, ST1,
// ST2 = z, y, x, EAX = m, ECX = out; stores out.w, pops the three and the
// routine's 8 bytes of arguments.
MIREL_FN(math_vec3_transform_to_vec4_w, 0x000B0A09) {
    const uint32_t m = g_cpu.eax;
    const X87 z = fpop(), y = fpop(), x = fpop();
    stf(g_cpu.ecx + 12, fl(el(m, 15) + (x * el(m, 3) + (y * el(m, 7) + z * el(m, 11)))));
    ret(8);
}

// method on out (t, p0, p1, p2, p3), pops 20: de Casteljau's construction.
// q12, q23 and the components q01.z, q012.x and q123.z pass through float
// variables; t is read from its slot at every use.
MIREL_FN(math_vec3_bezier, 0x000B0350) {
    const uint32_t out = g_cpu.ecx;
    const uint32_t t_slot = argp(1);
    const V3 p0 = load3(arg(2)), p1 = load3(arg(3)), p2 = load3(arg(4)), p3 = load3(arg(5));
    auto t = [&] { return xf(t_slot); };
    const V3 q01 = {lerp(p0.x, p1.x, t()), lerp(p0.y, p1.y, t()), fl(lerp(p0.z, p1.z, t()))};
    const V3 q12 = {fl(lerp(p1.x, p2.x, t())), fl(lerp(p1.y, p2.y, t())), fl(lerp(p1.z, p2.z, t()))};
    const V3 q23 = {fl(lerp(p2.x, p3.x, t())), fl(lerp(p2.y, p3.y, t())), fl(lerp(p2.z, p3.z, t()))};
    const V3 q012 = {fl(lerp(q01.x, q12.x, t())), lerp(q01.y, q12.y, t()), lerp(q01.z, q12.z, t())};
    const V3 q123 = {lerp(q12.x, q23.x, t()), lerp(q12.y, q23.y, t()), fl(lerp(q12.z, q23.z, t()))};
    stf(out, fl(lerp(q012.x, q123.x, t())));
    stf(out + 4, fl(lerp(q012.y, q123.y, t())));
    stf(out + 8, fl(lerp(q012.z, q123.z, t())));
    ret(20);
}

// ---------------------------------------------------------------- products

// method on out (a, b), pops 8: out = a x b. EAX = a, EDX = b.
MIREL_FN(math_vec3_cross, 0x000B00E0) {
    const uint32_t a = arg(1), b = arg(2);
    cross(g_cpu.ecx, a, b);
    g_cpu.eax = a;
    g_cpu.edx = b;
    ret(8);
}

// method on self (v), pops 4: self = self x v. EAX = v.
MIREL_FN(math_vec3_cross_assign, 0x000B0120) {
    const uint32_t v = arg(1);
    cross(g_cpu.ecx, g_cpu.ecx, v);
    g_cpu.eax = v;
    ret(4);
}

// method on out (t, a, b), pops 12: out = a + t (b - a), component by
// component, each stored before the next is read. EAX = a, EDX = b.
MIREL_FN(math_vec3_lerp, 0x000B01E0) {
    const uint32_t out = g_cpu.ecx, a = arg(2), b = arg(3);
    const X87 t = xf(argp(1));
    for (unsigned c = 0; c < 3; ++c) stf(out + 4 * c, fl(lerp(xf(a + 4 * c), xf(b + 4 * c), t)));
    g_cpu.eax = a;
    g_cpu.edx = b;
    ret(12);
}

// method on v (): EAX = 4 (x < ZERO) + 2 (y < ZERO) + 1 (z < ZERO),
// ordered strict comparisons.
MIREL_FN(math_vec3_octant_code, 0x000B0160) {
    const uint32_t v = g_cpu.ecx;
    uint32_t code = 0;
    for (unsigned c = 0; c < 3; ++c) {
        if (less(ldf(v + 4 * c), ldf(kZero))) code |= 4u >> c;
    }
    g_cpu.eax = code;
    ret();
}
