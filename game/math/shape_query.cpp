// Table routines across shapes: box against plane (through the corner the
// plane's sign code picks in the image's jump tables), box against segment
// (a slab test), classifications of segments, planes, boxes and spheres,
// and growth of a box, plane or sphere around a segment or a box. The
// compositions reach the other routines through the tables again, by the
// shape's kind.
#include <cmath>
#include <utility>

#include "game/math/shapes.h"

using namespace mirel;
using namespace math;

namespace {

constexpr uint32_t kMin = kShapeA, kMax = kBoxMax;

// min.x > max.x (ordered): the empty box of these routines.
bool box_empty(uint32_t box) { return ldf(box + kMin) > ldf(box + kMax); }
bool sphere_empty(uint32_t s) { return ldf(s + kRadius) < ldf(kZero); }

// The end point o + u L of a segment into `out`, per axis as the routines
// form it, stored as floats.
void end_point(uint32_t seg, uint32_t out) {
    const X87 len = xf(seg + kSegLength);
    for (uint32_t c = 0; c < 12; c += 4) {
        stf(out + c, fl(xf(seg + kShapeA + c) + xf(seg + kSegDir + c) * len));
    }
}
// The overlap test of a box and a plane (either order): the corner that
// the image's table gives for the complement of the sign code, inside the
// plane. EAX = 0 or 1 (the empty box: AL = 0 only).
void box_plane_overlap(uint32_t box, uint32_t plane) {
    if (box_empty(box)) {
        g_cpu.set_al(0);
        return;
    }
    g_cpu.esp -= 12;
    const uint32_t v = g_cpu.esp;
    thiscall(&math_box_get_corner, box, ~ld32(plane + kPlaneCode) & 7, v);
    const V3 n = load3(plane + kShapeA), c = load3(v);
    const X87 s = n.x * c.x + (n.z * c.z + n.y * c.y) - xf(plane + kPlaneD);
    g_cpu.esp += 12;
    g_cpu.eax = s.v <= ldf(kZero) ? 1 : 0;
}

// The routine at the shape's kind in a one-kind table.
uint32_t kind_routine(uint32_t table, uint32_t shape) {
    return table_routine(table, shape_kind(shape));
}

// The eight corners of a box into a local array, each handed to the
// shape's enclose-point routine, looked up once.
void enclose_corners(uint32_t shape, uint32_t box) {
    g_cpu.esp -= 96;
    const uint32_t corners = g_cpu.esp;
    thiscall(&math_box_get_corners, box, corners);
    const uint32_t routine = kind_routine(kPointEncloseTable, shape);
    for (uint32_t k = 0; k < 8; ++k) call_routine(routine, shape, corners + 12 * k);
    g_cpu.esp += 96;
}

// The case bodies of the plane–box classification's jump table.
constexpr uint32_t kPlaneBoxBodies[8] = {0x000B20FC, 0x000B212D, 0x000B2182, 0x000B21DB,
                                         0x000B220F, 0x000B2257, 0x000B2288, 0x000B22D0};

}  // namespace

MIREL_FN(math_box_overlaps_plane, 0x000B1AB0) {
    box_plane_overlap(arg(1), arg(2));
    ret();
}

MIREL_FN(math_plane_overlaps_box, 0x000B1F80) {
    box_plane_overlap(arg(2), arg(1));
    ret();
}

// Slab test of the segment against the box's own bounds (no emptiness
// test): true at once when the origin is inside.
MIREL_FN(math_box_intersects_segment, 0x000B1B30) {
    const uint32_t box = arg(1), seg = arg(2);
    auto answer = [](bool v) {
        g_cpu.eax = v ? 1 : 0;
        ret();
    };
    if (ccall(&math_box_contains_point, box, seg + kShapeA) == 2) return answer(true);
    float tmin = -3.4028235e38f, tmax = 3.4028235e38f;
    for (uint32_t c = 0; c < 12; c += 4) {
        const float u = ldf(seg + kSegDir + c);
        const X87 o = xf(seg + kShapeA + c);
        if (std::fabs(u) >= ldf(kEpsilon)) {
            const X87 q = xf(kOne) / X87(u);
            X87 t1 = q * (xf(box + kMin + c) - o);
            X87 t2 = q * (xf(box + kMax + c) - o);
            if (t1.v > t2.v) std::swap(t1, t2);
            if (t1.v > tmin) tmin = fl(t1);
            if (t2.v < tmax) tmax = fl(t2);
            if (tmin > tmax) return answer(false);
            if (tmax < ldf(kZero)) return answer(false);
        } else {
            if (o.v > ldf(box + kMax + c)) return answer(false);
            if (o.v < ldf(box + kMin + c)) return answer(false);
        }
    }
    answer(tmin <= ldf(seg + kSegLength));
}

// 2 both ends inside, 1 one end inside or passing through, 0 missing.
MIREL_FN(math_box_classify_segment, 0x000B1C90) {
    const uint32_t box = arg(1), seg = arg(2);
    uint32_t verdict = 0;
    if (!box_empty(box)) {
        const bool a = ccall(&math_box_contains_point, box, seg + kShapeA) != 0;
        g_cpu.esp -= 12;
        const uint32_t e = g_cpu.esp;
        end_point(seg, e);
        const bool b = ccall(&math_box_contains_point, box, e) != 0;
        g_cpu.esp += 12;
        if (a && b) {
            verdict = 2;
        } else if (a || b) {
            verdict = 1;
        } else {
            verdict = (ccall(&math_box_intersects_segment, box, seg) & 0xFF) != 0 ? 1 : 0;
        }
    }
    g_cpu.eax = verdict;
    ret();
}

MIREL_FN(math_plane_classify_segment, 0x000B2320) {
    const uint32_t plane = arg(1), seg = arg(2);
    const V3 n = load3(plane + kShapeA), o = load3(seg + kShapeA);
    const X87 s0 = (o.x * n.x + o.y * n.y + o.z * n.z) - xf(plane + kPlaneD);
    g_cpu.esp -= 12;
    const uint32_t e = g_cpu.esp;
    end_point(seg, e);
    const V3 p = load3(e);
    const X87 s1 = (n.x * p.x + n.y * p.y + n.z * p.z) - xf(plane + kPlaneD);
    g_cpu.esp += 12;
    const bool a = s0.v <= ldf(kZero), b = s1.v <= ldf(kZero);
    g_cpu.eax = a && b ? 2 : (a || b ? 1 : 0);
    ret();
}

MIREL_FN(math_box_enclose_segment, 0x000B1D40) {
    const uint32_t box = arg(1), seg = arg(2);
    ccall(&math_box_grow_to_point, box, seg + kShapeA);
    g_cpu.esp -= 12;
    const uint32_t e = g_cpu.esp;
    end_point(seg, e);
    ccall(&math_box_grow_to_point, box, e);
    g_cpu.esp += 12;
    ret();
}

// How plane b lies against plane a: same normal direction, 2 when a's d is
// below b's; opposite normals, 2 when b's plane point lies inside a; else
// 1. The tolerances are strict.
MIREL_FN(math_plane_classify_plane, 0x000B2000) {
    const uint32_t a = arg(1), b = arg(2);
    const V3 na = load3(a + kShapeA), nb = load3(b + kShapeA);
    const X87 c = na.x * nb.x + na.y * nb.y + na.z * nb.z;
    const double eps = ldf(kEpsilon);
    uint32_t verdict = 1;
    if (std::fabs((c - xf(kOne)).v) < eps) {
        verdict = ldf(a + kPlaneD) < ldf(b + kPlaneD) ? 2 : 0;
    } else if (std::fabs((xf(kOne) + c).v) < eps) {
        const X87 db = xf(b + kPlaneD);
        const X87 s = na.x * (nb.x * db) + na.y * (nb.y * db) + na.z * (nb.z * db) - xf(a + kPlaneD);
        verdict = s.v <= ldf(kZero) ? 2 : 0;
    }
    g_cpu.eax = verdict;
    ret();
}

// The two corners the image's table gives for the sign code: 2 when the
// first is inside, else 1 when the second is, else 0. A code above 7
// answers 0; a foreign table entry finishes the call.
MIREL_FN(math_plane_classify_box, 0x000B20C0) {
    const uint32_t plane = arg(1), box = arg(2);
    const uint32_t code = ld32(plane + kPlaneCode);
    if (box_empty(box) || code > 7) {
        g_cpu.eax = 0;
        ret();
        return;
    }
    const uint32_t target = jt32(kPlaneBoxTable, code);
    uint32_t j = 8;
    for (uint32_t i = 0; i < 8; ++i) {
        if (kPlaneBoxBodies[i] == target) j = i;
    }
    if (j == 8) {
        ijump(target);
        return;
    }
    g_cpu.esp -= 24;
    const uint32_t first = g_cpu.esp, second = first + 12;
    write_corner(box, j, first);
    write_corner(box, ~j & 7, second);
    uint32_t verdict = 0;
    if (ccall(&math_plane_classify_point, plane, first) != 0) {
        verdict = 2;
    } else if (ccall(&math_plane_classify_point, plane, second) != 0) {
        verdict = 1;
    }
    g_cpu.esp += 24;
    g_cpu.eax = verdict;
    ret();
}

// 2 when every corner lies within the sphere, 0 when the nearest corner
// lies outside, else 1; the box is not tested for emptiness.
MIREL_FN(math_sphere_classify_box, 0x000B2550) {
    const uint32_t s = arg(1), box = arg(2);
    uint32_t verdict = 0;
    if (!sphere_empty(s)) {
        X87 far, near;
        for (uint32_t c = 0; c < 12; c += 4) {
            const X87 cc = xf(s + kShapeA + c);
            const X87 dp = cc - xf(box + kMin + c), dq = cc - xf(box + kMax + c);
            const X87 p = dp * dp, q = dq * dq;
            const bool p_near = p.v <= q.v;
            const X87 f = p_near ? q : p, n = p_near ? p : q;
            far = c == 0 ? f : far + f;
            near = c == 0 ? n : near + n;
        }
        const X87 r = xf(s + kRadius);
        const double rr = (r * r).v;
        verdict = far.v <= rr ? 2 : (near.v > rr ? 0 : 1);
    }
    g_cpu.eax = verdict;
    ret();
}

// How box b lies against box a: 0 when either is empty on x or they do not
// overlap (through the tables), 2 inside (equal bounds count), else 1.
MIREL_FN(math_box_classify_box, 0x000B4B10) {
    const uint32_t a = arg(1), b = arg(2);
    uint32_t verdict = 0;
    if (!box_empty(a) && !box_empty(b) &&
        (thiscall(&math_shape_pair_dispatch_a, a, b) & 0xFF) != 0) {
        bool inside = true;
        for (uint32_t c = 0; c < 12 && inside; c += 4) {
            inside = ldf(a + kMin + c) <= ldf(b + kMin + c) && ldf(a + kMax + c) >= ldf(b + kMax + c);
        }
        verdict = inside ? 2 : 1;
    }
    g_cpu.eax = verdict;
    ret();
}

MIREL_FN(math_plane_enclose_box, 0x000B4BB0) {
    const uint32_t plane = arg(1), box = arg(2);
    if (!box_empty(box)) enclose_corners(plane, box);
    ret();
}

// 1 when the sphere, not empty, overlaps the plane (the plane's overlap
// routine of the pair); never 2.
MIREL_FN(math_sphere_classify_plane, 0x000B4C10) {
    const uint32_t s = arg(1), plane = arg(2);
    uint32_t verdict = 0;
    if (!sphere_empty(s)) verdict = (thiscall(&math_shape_pair_dispatch_a, plane, s) & 0xFF) != 0;
    g_cpu.eax = verdict;
    ret();
}

// Both ends inside 2, one end 1; neither: the segment test decides 1 or 0.
MIREL_FN(math_sphere_classify_segment, 0x000B4C40) {
    const uint32_t s = arg(1), seg = arg(2);
    uint32_t verdict = 0;
    if (!sphere_empty(s)) {
        const bool start = call_routine(kind_routine(kPointClassifyTable, s), s, seg + kShapeA) != 0;
        g_cpu.esp -= 12;
        const uint32_t e = g_cpu.esp;
        end_point(seg, e);
        const bool end = call_routine(kind_routine(kPointClassifyTable, s), s, e) != 0;
        g_cpu.esp += 12;
        if (start) {
            verdict = end ? 2 : 1;
        } else if (end) {
            verdict = 1;
        } else {
            verdict = (thiscall(&math_shape_intersects_segment, s, seg) & 0xFF) != 0 ? 1 : 0;
        }
    }
    g_cpu.eax = verdict;
    ret();
}

// An empty sphere becomes the box's circumscribed sphere; otherwise it
// encloses the eight corners in order.
MIREL_FN(math_sphere_enclose_box, 0x000B4D20) {
    const uint32_t s = arg(1), box = arg(2);
    if (box_empty(box)) {
        ret();
        return;
    }
    if (sphere_empty(s)) {
        for (uint32_t c = 0; c < 12; c += 4) {
            stf(s + kShapeA + c, fl(xf(kHalf) * (xf(box + kMax + c) + xf(box + kMin + c))));
        }
        const X87 dx = xf(s + kShapeA) - xf(box + kMax);
        const X87 dy = xf(s + kShapeA + 4) - xf(box + kMax + 4);
        const X87 dz = xf(s + kShapeA + 8) - xf(box + kMax + 8);
        stf(s + kRadius, fl(xsqrt(dz * dz + (dy * dy + dx * dx))));
    } else {
        enclose_corners(s, box);
    }
    ret();
}

MIREL_FN(math_sphere_enclose_segment, 0x000B4E10) {
    const uint32_t s = arg(1), seg = arg(2);
    call_routine(kind_routine(kPointEncloseTable, s), s, seg + kShapeA);
    g_cpu.esp -= 12;
    const uint32_t e = g_cpu.esp;
    end_point(seg, e);
    call_routine(kind_routine(kPointEncloseTable, s), s, e);
    g_cpu.esp += 12;
    ret();
}

// The classification entry (Box, Plane): 0 for a box empty on x, else the
// plane's overlap test of the box, AL zero-extended.
MIREL_FN(math_box_plane_test, 0x000B3C70) {
    const uint32_t box = arg(1), plane = arg(2);
    uint32_t verdict = 0;
    if (!box_empty(box)) verdict = ccall(&math_plane_overlaps_box, plane, box) & 0xFF;
    g_cpu.eax = verdict;
    ret();
}
