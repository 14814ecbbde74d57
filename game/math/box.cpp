// The axis-aligned box: corners, point containment, box–box overlap,
// growth around a box or a point, the empty box and its test, the centre,
// and the box's side of the box–sphere pair. A box is empty when
// min.x > max.x; only x is compared.
#include "game/math/shapes.h"

using namespace mirel;
using namespace math;

namespace {

constexpr uint32_t kMin = kShapeA, kMax = kBoxMax;

float lo(uint32_t box, unsigned c) { return ldf(box + kMin + 4 * c); }
float hi(uint32_t box, unsigned c) { return ldf(box + kMax + 4 * c); }

// min.c takes v.c where min.c > v.c, x, y, z; then max.c takes w.c where
// max.c < w.c (ordered: a NaN on either side changes nothing). The bounds
// are read and written as words.
void grow(uint32_t box, uint32_t vmin, uint32_t vmax) {
    for (unsigned c = 0; c < 3; ++c) {
        if (lo(box, c) > ldf(vmin + 4 * c)) st32(box + kMin + 4 * c, ld32(vmin + 4 * c));
    }
    for (unsigned c = 0; c < 3; ++c) {
        if (hi(box, c) < ldf(vmax + 4 * c)) st32(box + kMax + 4 * c, ld32(vmax + 4 * c));
    }
}

}  // namespace

void math::write_corner(uint32_t box, uint32_t k, uint32_t out) {
    st32(out, ld32(box + ((k & 4) ? kMax : kMin)));
    st32(out + 4, ld32(box + ((k & 2) ? kMax : kMin) + 4));
    st32(out + 8, ld32(box + ((k & 1) ? kMax : kMin) + 8));
}

namespace math {

bool box_sphere_touch(uint32_t box, uint32_t sphere) {
    if (lo(box, 0) > hi(box, 0)) return false;
    if (ldf(sphere + kRadius) < ldf(kZero)) return false;
    const X87 cx = xf(sphere + kShapeA);
    X87 sum;
    if (cx.v < lo(box, 0)) {
        const X87 d = cx - xf(box + kMin);
        sum = d * d;
    } else if (cx.v > hi(box, 0)) {
        const X87 d = cx - xf(box + kMax);
        sum = d * d;
    } else {
        sum = xf(kZero);  // the start value, replaced rather than added to
    }
    return box_sphere_sum_rest(box, sphere, sum);
}

// The y and z terms added to `sum`, then sum <= r r.
bool box_sphere_sum_rest(uint32_t box, uint32_t sphere, X87 sum) {
    for (unsigned c = 1; c < 3; ++c) {
        const X87 cc = xf(sphere + kShapeA + 4 * c);
        if (cc.v < lo(box, c)) {
            const X87 d = cc - xf(box + kMin + 4 * c);
            sum = d * d + sum;
        } else if (cc.v > hi(box, c)) {
            const X87 d = cc - xf(box + kMax + 4 * c);
            sum = d * d + sum;
        }
    }
    const X87 r = xf(sphere + kRadius);
    return sum.v <= (r * r).v;
}
}  // namespace math

// method on box (out[8]), pops 4.
MIREL_FN(math_box_get_corners, 0x000ABDA0) {
    const uint32_t box = g_cpu.ecx, out = arg(1);
    for (uint32_t k = 0; k < 8; ++k) write_corner(box, k, out + 12 * k);
    ret(4);
}

// method on box (i, out), pops 8: the corner the image's jump table names
// for i; nothing for i above 7. A foreign entry finishes the call.
MIREL_FN(math_box_get_corner, 0x000ABE40) {
    const uint32_t box = g_cpu.ecx, i = arg(1), out = arg(2);
    if (i > 7) {
        ret(8);
        return;
    }
    const uint32_t target = jt32(kCornerTable, i);
    const uint32_t k = (target - kCornerBody0) / kCornerBodyStep;
    if (target < kCornerBody0 || k > 7 || kCornerBody0 + k * kCornerBodyStep != target) {
        if (!ijump(target)) g_cpu.esp += 8;
        return;
    }
    write_corner(box, k, out);
    ret(8);
}

MIREL_FN(math_box_contains_point, 0x000AC1B0) {
    const uint32_t box = arg(1), p = arg(2);
    bool in = true;
    for (unsigned c = 0; c < 3 && in; ++c) {
        const float v = ldf(p + 4 * c);
        in = lo(box, c) <= v && v <= hi(box, c);
    }
    g_cpu.eax = in ? 2 : 0;
    ret();
}

MIREL_FN(math_box_intersects_box, 0x000AC030) {
    const uint32_t a = arg(1), b = arg(2);
    bool hit = true;
    for (unsigned c = 0; c < 3 && hit; ++c) hit = lo(b, c) <= hi(a, c) && lo(a, c) <= hi(b, c);
    g_cpu.eax = hit ? 1 : 0;
    ret();
}

MIREL_FN(math_box_grow_to_box, 0x000AC210) {
    const uint32_t b = arg(2);
    grow(arg(1), b + kMin, b + kMax);
    ret();
}

MIREL_FN(math_box_grow_to_point, 0x000AC370) {
    grow(arg(1), arg(2), arg(2));
    ret();
}

MIREL_FN(math_box_set_empty, 0x000AC3F0) {
    const uint32_t box = arg(1);
    for (int c = 2; c >= 0; --c) st32(box + kMin + 4 * c, kFltMaxBits);
    for (int c = 2; c >= 0; --c) st32(box + kMax + 4 * c, kFltMinBits);
    ret();
}

MIREL_FN(math_box_is_empty, 0x000AC420) {
    const uint32_t box = arg(1);
    g_cpu.eax = lo(box, 0) > hi(box, 0) ? 1 : 0;
    ret();
}

MIREL_FN(math_box_get_center, 0x000AC440) {
    const uint32_t box = arg(1), out = arg(2);
    stf(out, fl((xf(box + kMin) + xf(box + kMax)) * xf(kHalf)));
    stf(out + 4, fl((xf(box + kMax + 4) + xf(box + kMin + 4)) * xf(kHalf)));
    stf(out + 8, fl((xf(box + kMax + 8) + xf(box + kMin + 8)) * xf(kHalf)));
    ret();
}

MIREL_FN(math_box_intersects_sphere, 0x000ABF40) {
    g_cpu.set_al(box_sphere_touch(arg(1), arg(2)) ? 1 : 0);
    ret();
}

// 2 when the sphere lies inside: r r (stored) at most each squared
// distance to the six faces, an unordered comparison passing.
MIREL_FN(math_box_classify_sphere, 0x000AC090) {
    const uint32_t box = arg(1), sphere = arg(2);
    if ((ccall(&math_box_intersects_sphere, box, sphere) & 0xFF) == 0) {
        g_cpu.eax = 0;
        ret();
        return;
    }
    const X87 r = xf(sphere + kRadius);
    const double rr = fl(r * r);
    auto square = [&](unsigned c, uint32_t bound) {
        const X87 d = xf(sphere + kShapeA + 4 * c) - xf(box + bound + 4 * c);
        return d * d;
    };
    const double squares[6] = {fl(square(0, kMin)), square(1, kMin).v, fl(square(2, kMin)),
                               fl(square(0, kMax)), fl(square(1, kMax)), fl(square(2, kMax))};
    bool inside = true;
    for (double s : squares) inside = inside && !(rr > s);
    g_cpu.eax = inside ? 2 : 1;
    ret();
}

// The box grows around the sphere's bounding box (c - r, c + r), held as
// floats, unless the sphere is empty.
MIREL_FN(math_box_grow_to_sphere, 0x000AC290) {
    const uint32_t box = arg(1), sphere = arg(2);
    if (ldf(sphere + kRadius) < ldf(kZero)) {
        ret();
        return;
    }
    g_cpu.esp -= 24;
    const uint32_t bounds = g_cpu.esp;
    for (unsigned c = 0; c < 3; ++c) {
        const X87 cc = xf(sphere + kShapeA + 4 * c), r = xf(sphere + kRadius);
        stf(bounds + 4 * c, fl(cc - r));
        stf(bounds + 12 + 4 * c, fl(cc + r));
    }
    grow(box, bounds, bounds + 12);
    g_cpu.esp += 24;
    ret();
}
