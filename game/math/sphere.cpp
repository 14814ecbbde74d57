// The sphere's table routines: intersection with a box, a plane, a sphere
// and a segment; classification of a sphere and of a point; growth around
// a sphere or a point; emptying, the emptiness test and the centre. A
// sphere is empty when its radius is below ZERO (ordered: a NaN radius is
// not empty).
#include "game/gfx/vec3.h"
#include "game/math/shapes.h"

using namespace mirel;
using namespace math;

namespace {

constexpr uint32_t kCentre = kShapeA;

bool empty(uint32_t sphere) { return ldf(sphere + kRadius) < ldf(kZero); }

// |a.c - b.c|^2 as Δz² + (Δy² + Δx²).
X87 distance2(uint32_t a, uint32_t b) {
    const V3 p = load3(a), q = load3(b);
    const X87 dx = p.x - q.x, dy = p.y - q.y, dz = p.z - q.z;
    return dz * dz + (dy * dy + dx * dx);
}

// The weighted-sum routine of the model bounds (out = p2 s2 + p1 s1), the
// halves passed as the immediate 0.5.
constexpr uint32_t kHalfBits = 0x3F000000u;

// The word copies of b's centre and radius into a.
void copy_sphere(uint32_t a, uint32_t b) {
    for (uint32_t off = 0; off < 16; off += 4) st32(a + kCentre + off, ld32(b + kCentre + off));
}

}  // namespace

MIREL_FN(math_sphere_intersects_box, 0x000ACBF0) {
    g_cpu.set_al(box_sphere_touch(arg(2), arg(1)) ? 1 : 0);
    ret();
}

// A second entry of the test above, where it reads the condition codes of
// comparing c.x with max.x: ECX = sphere, EDX = box, ST(0) = the running sum
// (the start value). Neither C0 nor C3 set: c.x > max.x, so the sum becomes
// (c.x - max.x)²; then the y and z terms. The sum is popped.
MIREL_FN(math_sphere_intersects_box_tail, 0x000ACC40) {
    const uint32_t sphere = g_cpu.ecx, box = g_cpu.edx;
    X87 sum = fpop();
    if ((g_cpu.fp_status & (kC0 | kC3)) == 0) {
        const X87 d = xf(sphere + kCentre) - xf(box + kBoxMax);
        sum = d * d;
    }
    g_cpu.set_al(box_sphere_sum_rest(box, sphere, sum) ? 1 : 0);
    ret();
}

// e = (r + d) - n.c >= ZERO: the sphere reaches the plane's inside.
MIREL_FN(math_sphere_intersects_plane, 0x000ACCD0) {
    const uint32_t s = arg(1), p = arg(2);
    bool hit = false;
    if (!empty(s)) {
        const V3 c = load3(s + kCentre), n = load3(p + kShapeA);
        const X87 e = (xf(s + kRadius) + xf(p + kPlaneD)) - (c.x * n.x + (c.y * n.y + c.z * n.z));
        hit = e.v >= ldf(kZero);
    }
    g_cpu.set_al(hit ? 1 : 0);
    ret();
}

MIREL_FN(math_sphere_intersects_sphere, 0x000ACD20) {
    const uint32_t a = arg(1), b = arg(2);
    bool hit = false;
    if (!empty(a) && !empty(b)) {
        const X87 d2 = distance2(a + kCentre, b + kCentre);
        const X87 r = xf(a + kRadius) + xf(b + kRadius);
        hit = d2.v <= (r * r).v;
    }
    g_cpu.set_al(hit ? 1 : 0);
    ret();
}

// The segment o + t u, t in [ZERO, L], against the sphere: either root of
// |o + t u - c|² = r² in the range. t passes through the first argument's
// slot as a float.
MIREL_FN(math_sphere_intersects_segment, 0x000ACDA0) {
    const uint32_t s = arg(1), g = arg(2);
    bool hit = false;
    if (!empty(s)) {
        const V3 c = load3(s + kCentre), o = load3(g + kShapeA), u = load3(g + kSegDir);
        const X87 wx = c.x - o.x, wy = c.y - o.y, wz = c.z - o.z;
        stf(argp(1), fl(u.x * wx + (u.y * wy + u.z * wz)));
        const X87 t = xf(argp(1)), r = xf(s + kRadius);
        const X87 d = (((t * t + r * r) - wx * wx) - wy * wy) - wz * wz;
        if (!(d.v < ldf(kZero))) {
            const X87 q = xsqrt(d);
            auto in_range = [&](X87 v) { return ldf(kZero) <= v.v && v.v <= ldf(g + kSegLength); };
            hit = in_range(t - q) || in_range(t + q);
        }
    }
    g_cpu.set_al(hit ? 1 : 0);
    ret();
}

// Where b lies against a: 2 inside (a.r >= b.r and d² <= (a.r - b.r)²), 1
// touching, 0 apart or a empty; b's radius is not tested.
MIREL_FN(math_sphere_classify_sphere, 0x000ACE70) {
    const uint32_t a = arg(1), b = arg(2);
    uint32_t verdict = 0;
    if (!empty(a)) {
        const X87 d2 = distance2(a + kCentre, b + kCentre);
        const X87 ra = xf(a + kRadius), rb = xf(b + kRadius);
        const X87 inner = ra - rb, outer = ra + rb;
        if (ra.v >= rb.v && d2.v <= (inner * inner).v) {
            verdict = 2;
        } else if (d2.v <= (outer * outer).v) {
            verdict = 1;
        }
    }
    g_cpu.eax = verdict;
    ret();
}

MIREL_FN(math_sphere_classify_point, 0x000ACF00) {
    const uint32_t s = arg(1), p = arg(2);
    uint32_t verdict = 0;
    if (!empty(s)) {
        const X87 r = xf(s + kRadius);
        verdict = distance2(s + kCentre, p).v <= (r * r).v ? 2 : 0;
    }
    g_cpu.eax = verdict;
    ret();
}

// a grows into the smallest sphere around a and b.
MIREL_FN(math_sphere_grow_to_sphere, 0x000ACF60) {
    const uint32_t a = arg(1), b = arg(2);
    if (empty(b)) {
        ret();
        return;
    }
    if (empty(a)) {
        copy_sphere(a, b);
        ret();
        return;
    }
    const V3 ca = load3(a + kCentre), cb = load3(b + kCentre);
    const float dx = fl(ca.x - cb.x), dy = fl(ca.y - cb.y);
    const X87 dz_reg = ca.z - cb.z;
    const float dz = fl(dz_reg);
    const float d2 = fl(X87(dx) * X87(dx) + (X87(dy) * X87(dy) + X87(dz) * dz_reg));
    const X87 ra = xf(a + kRadius), rb = xf(b + kRadius);
    if (d2 <= ldf(kEpsilon)) {
        // Centres coincide: the larger radius (b's when equal or unordered).
        if (!(ra.v > rb.v)) st32(a + kRadius, ld32(b + kRadius));
        ret();
        return;
    }
    const X87 dr = ra - rb;
    if (d2 < (dr * dr).v) {
        // One inside the other.
        if (rb.v > ra.v) copy_sphere(a, b);
        ret();
        return;
    }
    const float d = fl(xsqrt(X87(d2)));
    const X87 k = xf(kOne) / X87(d);
    const X87 ux = X87(dx) * k;
    const X87 u[3] = {ux, X87(fl(X87(dy) * k)), X87(fl(X87(dz) * k))};
    g_cpu.esp -= 24;
    const uint32_t pa = g_cpu.esp, pb = g_cpu.esp + 12;
    const X87 ca_c[3] = {ca.x, ca.y, ca.z}, cb_c[3] = {cb.x, cb.y, cb.z};
    for (unsigned c = 0; c < 3; ++c) {
        stf(pa + 4 * c, fl(ca_c[c] + u[c] * ra));
        stf(pb + 4 * c, fl(cb_c[c] + u[c] * -rb));
    }
    thiscall(&gfx_vec3_weighted_sum, a + kCentre, kHalfBits, pa, kHalfBits, pb);
    g_cpu.esp += 24;
    stf(a + kRadius, fl(xf(kHalf) * (X87(d) + (ra + rb))));
    ret();
}

// s grows into the smallest sphere around s and p: the midpoint between p
// and the far side of s.
MIREL_FN(math_sphere_grow_to_point, 0x000AD120) {
    const uint32_t s = arg(1), p = arg(2);
    if (empty(s)) {
        for (uint32_t off = 0; off < 12; off += 4) st32(s + kCentre + off, ld32(p + off));
        st32(s + kRadius, 0);
        ret();
        return;
    }
    const V3 c = load3(s + kCentre), q = load3(p);
    const X87 r = xf(s + kRadius);
    const X87 ex = c.x - q.x, ey = c.y - q.y, ez = c.z - q.z;
    const X87 d2 = ez * ez + (ey * ey + ex * ex);
    if (d2.v <= (r * r).v) {
        ret();
        return;
    }
    const X87 d = xsqrt(d2);
    const X87 k = X87(fl(r / d));
    const X87 h = xf(kHalf);
    stf(s + kCentre, fl(h * (q.x + X87(fl(c.x + X87(fl(k * ex)))))));
    stf(s + kCentre + 4, fl(h * (q.y + X87(fl(c.y + k * ey)))));
    stf(s + kCentre + 8, fl(h * (q.z + (c.z + k * X87(fl(ez))))));
    stf(s + kRadius, fl(h * (r + d)));
    ret();
}

MIREL_FN(math_sphere_set_empty, 0x000AD230) {
    const uint32_t s = arg(1);
    st32(s + kRadius, kMinusOneBits);
    g_cpu.eax = s;
    ret();
}

MIREL_FN(math_sphere_is_empty, 0x000AD240) {
    g_cpu.eax = empty(arg(1)) ? 1 : 0;
    ret();
}

MIREL_FN(math_sphere_get_center, 0x000AD260) {
    const uint32_t s = arg(1), out = arg(2);
    for (uint32_t off = 0; off < 12; off += 4) st32(out + off, ld32(s + kCentre + off));
    ret();
}
