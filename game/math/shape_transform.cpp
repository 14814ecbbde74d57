// The shapes carried through a Mat4: the box becomes the box around its
// eight transformed corners, the plane is transformed through a point of
// it and renormalised, the sphere's radius is scaled by the matrix's
// largest axis scale, and the segment's end points are transformed. Points
// go through math_vec3_transform_coord (with its projective divide).
#include "game/math/shapes.h"

using namespace mirel;
using namespace math;

namespace {

constexpr uint32_t kMin = kShapeA, kMax = kBoxMax;

// out = v m with the divide, out and v guest Vec3s (may be the same).
void transform_coord(uint32_t out, uint32_t v, uint32_t m) {
    thiscall(&math_vec3_transform_coord, out, v, m);
}

// Includes the point at p in the box: min.c = p.c where p.c < min.c, x, y,
// z; then max.c = p.c where p.c > max.c (strict; NaN changes nothing).
void include(uint32_t box, uint32_t p) {
    for (uint32_t c = 0; c < 12; c += 4) {
        if (ldf(p + c) < ldf(box + kMin + c)) st32(box + kMin + c, ld32(p + c));
    }
    for (uint32_t c = 0; c < 12; c += 4) {
        if (ldf(p + c) > ldf(box + kMax + c)) st32(box + kMax + c, ld32(p + c));
    }
}

// dst = a + b per component, stored as floats.
void add3(uint32_t dst, uint32_t a, uint32_t b) {
    for (uint32_t c = 0; c < 12; c += 4) stf(dst + c, fl(xf(a + c) + xf(b + c)));
}

}  // namespace

// method on box (m), pops 4.
MIREL_FN(math_box_transform, 0x000B14C0) {
    const uint32_t box = g_cpu.ecx, m = arg(1);
    if (ldf(box + kMin) > ldf(box + kMax)) {
        ret(4);
        return;
    }
    // Locals: the edges ex, ey, ez, then the corners c0..c7.
    g_cpu.esp -= 12 * 11;
    const uint32_t edge = g_cpu.esp, corner = edge + 36;
    for (unsigned a = 0; a < 3; ++a) {
        const X87 extent = xf(box + kMax + 4 * a) - xf(box + kMin + 4 * a);
        for (unsigned c = 0; c < 3; ++c) stf(edge + 12 * a + 4 * c, fl(extent * el(m, 4 * a + c)));
    }
    const uint32_t ex = edge, ey = edge + 12, ez = edge + 24;
    auto cn = [corner](unsigned k) { return corner + 12 * k; };
    transform_coord(cn(0), box + kMin, m);
    st32(box + kMin + 8, kFltMaxBits);
    st32(box + kMin + 4, kFltMaxBits);
    st32(box + kMin, kFltMaxBits);
    st32(box + kMax + 8, kFltMinBits);
    st32(box + kMax + 4, kFltMinBits);
    st32(box + kMax, kFltMinBits);
    add3(cn(1), cn(0), ez);
    add3(cn(2), cn(0), ey);
    add3(cn(3), cn(0), ex);
    add3(cn(4), cn(2), ez);
    add3(cn(5), cn(3), ey);
    add3(cn(6), cn(3), ez);
    add3(cn(7), cn(5), ez);
    for (unsigned k = 0; k < 8; ++k) include(box, cn(k));
    g_cpu.esp += 12 * 11;
    ret(4);
}

MIREL_FN(math_box_transform_wrapper, 0x000B1DA0) {
    thiscall(&math_box_transform, arg(1), arg(2));
    ret();
}

// method on plane (m), pops 4: a point of the plane (n d) through m, the
// normal through the upper 3x3, renormalised without a test; d from the new
// normal and the point; the new sign code.
MIREL_FN(math_plane_transform, 0x000B1E90) {
    const uint32_t plane = g_cpu.ecx, m = arg(1);
    const uint32_t n = plane + kShapeA;
    g_cpu.esp -= 24;
    const uint32_t p = g_cpu.esp, q = p + 12;
    for (uint32_t c = 0; c < 12; c += 4) stf(p + c, fl(xf(n + c) * xf(plane + kPlaneD)));
    transform_coord(q, p, m);
    const V3 v = load3(n);
    const float nx = fl(el(m, 0) * v.x + el(m, 4) * v.y + el(m, 8) * v.z);
    const float ny = fl(el(m, 1) * v.x + el(m, 5) * v.y + el(m, 9) * v.z);
    const float nz = fl(el(m, 6) * v.y + el(m, 10) * v.z + el(m, 2) * v.x);
    stf(n, nx);
    stf(n + 4, ny);
    stf(n + 8, nz);
    const V3 w = load3(n);
    const X87 k = xf(kOne) / xsqrt(w.z * w.z + w.y * w.y + w.x * w.x);
    for (uint32_t c = 0; c < 12; c += 4) stf(n + c, fl(xf(n + c) * k));
    const V3 u = load3(n), t = load3(q);
    stf(plane + kPlaneD, fl(u.x * t.x + u.y * t.y + u.z * t.z));
    g_cpu.esp += 24;
    st32(plane + kPlaneCode, thiscall(&math_vec3_octant_code, n));
    ret(4);
}

MIREL_FN(math_plane_transform_wrapper, 0x000B23C0) {
    thiscall(&math_plane_transform, arg(1), arg(2));
    ret();
}

// method on sphere (m), pops 4: nothing for an empty sphere; the radius
// times the square root of the largest squared row length of the upper
// 3x3, then the centre through m.
MIREL_FN(math_sphere_transform, 0x000B2490) {
    const uint32_t s = g_cpu.ecx, m = arg(1);
    if (ldf(s + kRadius) < ldf(kZero)) {
        ret(4);
        return;
    }
    auto row = [m](unsigned r) {
        return el(m, 4 * r) * el(m, 4 * r) + el(m, 4 * r + 1) * el(m, 4 * r + 1) +
               el(m, 4 * r + 2) * el(m, 4 * r + 2);
    };
    const X87 s0 = row(0), s1 = row(1), s2 = row(2);
    X87 largest;
    if (s1.v < s0.v) {
        largest = s2.v < s0.v ? s0 : s2;
    } else {
        largest = s2.v < s1.v ? s1 : s2;
    }
    stf(s + kRadius, fl(xf(s + kRadius) * xsqrt(largest)));
    transform_coord(s + kShapeA, s + kShapeA, m);
    ret(4);
}

MIREL_FN(math_sphere_transform_wrapper, 0x000B26E0) {
    thiscall(&math_sphere_transform, arg(1), arg(2));
    ret();
}

// method on segment (m), pops 4: both end points through m; the direction
// and length rebuilt from them without a test.
MIREL_FN(math_shape_transform_points, 0x000B23D0) {
    const uint32_t seg = g_cpu.ecx, m = arg(1);
    const uint32_t o = seg + kShapeA, dir = seg + kSegDir;
    g_cpu.esp -= 12;
    const uint32_t e = g_cpu.esp;
    for (uint32_t c = 0; c < 12; c += 4) {
        stf(e + c, fl(xf(o + c) + xf(dir + c) * xf(seg + kSegLength)));
    }
    transform_coord(o, o, m);
    transform_coord(e, e, m);
    for (uint32_t c = 0; c < 12; c += 4) stf(dir + c, fl(xf(e + c) - xf(o + c)));
    g_cpu.esp += 12;
    const V3 d = load3(dir);
    const X87 len = xsqrt(d.z * d.z + d.y * d.y + d.x * d.x);
    const X87 k = xf(kOne) / len;
    for (uint32_t c = 0; c < 12; c += 4) stf(dir + c, fl(xf(dir + c) * k));
    stf(seg + kSegLength, fl(len));
    ret(4);
}
