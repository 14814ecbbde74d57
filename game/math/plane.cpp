// The plane's table routines (the half-space n.p <= d: intersection with a
// sphere, a plane and a segment; classification of a sphere and a point;
// growing d outward around a point, a sphere or a segment; the reference
// point) and the segment built from two points. Each dot product keeps the
// guest's own operand order.
#include "game/math/shapes.h"

using namespace mirel;
using namespace math;

namespace {

constexpr uint32_t kNormal = kShapeA;

bool empty_sphere(uint32_t sphere) { return ldf(sphere + kRadius) < ldf(kZero); }

// d = max(d, e), stored as a float; the comparison is strict.
void raise_to(uint32_t plane, X87 e) {
    if (e.v > ldf(plane + kPlaneD)) stf(plane + kPlaneD, fl(e));
}

}  // namespace

// The sphere reaches the inside: n.c - d <= r.
MIREL_FN(math_plane_intersects_sphere, 0x000AC860) {
    const uint32_t p = arg(1), s = arg(2);
    bool hit = false;
    if (!empty_sphere(s)) {
        const V3 c = load3(s + kShapeA), n = load3(p + kNormal);
        const X87 dist = (c.x * n.x + (c.y * n.y + c.z * n.z)) - xf(p + kPlaneD);
        hit = dist.v <= ldf(s + kRadius);
    }
    g_cpu.set_al(hit ? 1 : 0);
    ret();
}

// Two half-spaces meet unless their normals are opposite (|a.n + b.n|²
// below EPS) and they face away from each other (b.d + a.d < ZERO).
MIREL_FN(math_plane_intersects_plane, 0x000AC8B0) {
    const uint32_t a = arg(1), b = arg(2);
    const V3 na = load3(a + kNormal), nb = load3(b + kNormal);
    const X87 mx = nb.x + na.x, my = nb.y + na.y, mz = nb.z + na.z;
    const X87 s2 = mx * mx + (my * my + mz * mz);
    bool hit = true;
    if (s2.v < ldf(kEpsilon)) hit = (xf(b + kPlaneD) + xf(a + kPlaneD)).v >= ldf(kZero);
    g_cpu.set_al(hit ? 1 : 0);
    ret();
}

// Either end of the segment inside.
MIREL_FN(math_plane_intersects_segment, 0x000AC910) {
    const uint32_t p = arg(1), g = arg(2);
    const V3 n = load3(p + kNormal), o = load3(g + kShapeA), u = load3(g + kSegDir);
    const X87 s0 = (n.x * o.x + (o.y * n.y + o.z * n.z)) - xf(p + kPlaneD);
    bool hit = s0.v <= ldf(kZero);
    if (!hit) {
        const X87 s1 = xf(g + kSegLength) * (u.x * n.x + (n.y * u.y + n.z * u.z)) + s0;
        hit = s1.v <= ldf(kZero);
    }
    g_cpu.set_al(hit ? 1 : 0);
    ret();
}

// 2 inside (dist <= -r), 1 crossing (dist <= r), 0 outside or empty.
MIREL_FN(math_plane_classify_sphere, 0x000AC980) {
    const uint32_t p = arg(1), s = arg(2);
    uint32_t verdict = 0;
    if (!empty_sphere(s)) {
        const V3 n = load3(p + kNormal), c = load3(s + kShapeA);
        const X87 dist = (n.x * c.x + (c.y * n.y + c.z * n.z)) - xf(p + kPlaneD);
        const X87 r = xf(s + kRadius);
        if (dist.v <= (-r).v) {
            verdict = 2;
        } else if (dist.v <= r.v) {
            verdict = 1;
        }
    }
    g_cpu.eax = verdict;
    ret();
}

MIREL_FN(math_plane_classify_point, 0x000AC9E0) {
    const uint32_t p = arg(1);
    const V3 n = load3(p + kNormal), q = load3(arg(2));
    const X87 dist = (q.x * n.x + (q.y * n.y + q.z * n.z)) - xf(p + kPlaneD);
    g_cpu.eax = dist.v <= ldf(kZero) ? 2 : 0;
    ret();
}

MIREL_FN(math_plane_grow_to_point, 0x000ACA20) {
    const uint32_t p = arg(1);
    const V3 n = load3(p + kNormal), q = load3(arg(2));
    raise_to(p, q.x * n.x + (q.y * n.y + q.z * n.z));
    ret();
}

// d rises to the sphere's far point along n, taken as c + n r per axis.
MIREL_FN(math_plane_grow_to_sphere, 0x000ACA50) {
    const uint32_t p = arg(1), s = arg(2);
    if (!empty_sphere(s)) {
        const V3 n = load3(p + kNormal), c = load3(s + kShapeA);
        const X87 r = xf(s + kRadius);
        raise_to(p, n.x * (c.x + n.x * r) + (n.y * (c.y + n.y * r) + n.z * (c.z + n.z * r)));
    }
    ret();
}

// d rises to the origin, then to the end point o + u L (its x and y pass
// through floats).
MIREL_FN(math_plane_grow_to_segment, 0x000ACAB0) {
    const uint32_t p = arg(1), g = arg(2);
    const V3 o = load3(g + kShapeA), u = load3(g + kSegDir);
    const X87 len = xf(g + kSegLength);
    const X87 ex = X87(fl(o.x + u.x * len)), ey = X87(fl(o.y + u.y * len)), ez = o.z + u.z * len;
    const V3 n = load3(p + kNormal);
    raise_to(p, o.x * n.x + (o.y * n.y + o.z * n.z));
    raise_to(p, n.x * ex + (n.y * ey + n.z * ez));
    ret();
}

MIREL_FN(math_plane_get_center, 0x000ACB30) {
    const uint32_t p = arg(1), out = arg(2);
    for (uint32_t c = 0; c < 12; c += 4) stf(out + c, fl(xf(p + kNormal + c) * xf(p + kPlaneD)));
    ret();
}

// method on segment (p0, p1), pops 8: origin p0 (words), direction p1 - p0
// scaled to unit length when the length exceeds EPS. The first argument's
// slot holds dx while the routine works.
MIREL_FN(math_segment_set_from_points, 0x000ACB60) {
    const uint32_t seg = g_cpu.ecx, p0 = arg(1), p1 = arg(2);
    for (uint32_t c = 0; c < 12; c += 4) st32(seg + kShapeA + c, ld32(p0 + c));
    const uint32_t dir = seg + kSegDir;
    for (uint32_t c = 0; c < 12; c += 4) stf(dir + c, fl(xf(p1 + c) - xf(p0 + c)));
    st32(argp(1), ld32(dir));
    const V3 d = load3(dir);
    const X87 length = xsqrt(d.x * d.x + (d.y * d.y + d.z * d.z));
    stf(seg + kSegLength, fl(length));
    if (ldf(kEpsilon) < length.v) {
        const X87 k = xf(kOne) / length;
        for (uint32_t c = 0; c < 12; c += 4) stf(dir + c, fl(xf(dir + c) * k));
    }
    ret(8);
}
