// View matrices of a camera: from an eye, a target (or a viewing
// direction) and an up vector. Right-handed: the camera's z axis points
// from the target back to the eye.
#include "game/math/math.h"

using namespace mirel;
using namespace math;

namespace {

uint32_t elem(uint32_t m, unsigned k) { return m + 4 * k; }

// A Vec3 held in 32-bit float variables.
struct F3 {
    X87 x, y, z;
};

// Scales w to unit length when its squared length is above the threshold
// (strictly); otherwise w stays as it is.
F3 normalised(const F3& w) {
    const X87 len2 = (w.z * w.z + w.y * w.y) + w.x * w.x;
    if (compare(len2.v, ldf(kDetEpsilon)) != 0) return w;
    const X87 r = xf(kOne) / xsqrt(len2);
    return {fl(r * w.x), fl(r * w.y), fl(r * w.z)};
}

// The shared body: the back axis f (not yet normalised), the up vector and
// the eye; m15's sum is the caller's.
void build_view(uint32_t m, const F3& back, uint32_t up_v, uint32_t eye, X87 (*m15_sum)(const V3& e)) {
    const F3 f = normalised(back);
    const V3 up = load3(up_v);
    const F3 u = normalised({up.x, up.y, up.z});
    const F3 s = normalised({fl(u.y * f.z - u.z * f.y), fl(u.z * f.x - u.x * f.z), fl(u.x * f.y - u.y * f.x)});
    const F3 v = {fl(s.z * f.y - s.y * f.z), fl(f.z * s.x - s.z * f.x), fl(s.y * f.x - f.y * s.x)};
    // The axes stand in the columns: row r = (s_r, v_r, f_r, 0).
    const F3 axes[3] = {s, v, f};
    auto component = [](const F3& a, unsigned r) { return r == 0 ? a.x : r == 1 ? a.y : a.z; };
    for (unsigned r = 0; r < 3; ++r) {
        for (unsigned c = 0; c < 3; ++c) stf(elem(m, 4 * r + c), fl(component(axes[c], r)));
        st32(elem(m, 4 * r + 3), 0);
    }
    const V3 e = load3(eye);
    for (unsigned c = 0; c < 3; ++c) {
        const F3& a = axes[c];
        stf(elem(m, 12 + c), fl(-((e.y * a.y + e.x * a.x) + e.z * a.z)));
    }
    stf(elem(m, 15), fl(xf(kOne) - m15_sum(e)));
}

}  // namespace

// method (eye, target, up), pops 12: the view matrix looking from the eye
// at the target; all sixteen elements written.
MIREL_FN(math_mat4_set_look_at, 0x000B31B0) {
    const uint32_t m = g_cpu.ecx, eye = arg(1), target = arg(2), up = arg(3);
    const V3 e = load3(eye), t = load3(target);
    build_view(m, {fl(e.x - t.x), fl(e.y - t.y), fl(e.z - t.z)}, up, eye,
               [](const V3& p) { return (p.z + (p.y + p.x)) * xf(kZero); });
    ret(12);
}

// method (eye, direction, up), pops 12: the view matrix looking from the
// eye along the direction.
MIREL_FN(math_mat4_set_look_direction, 0x000B33B0) {
    const uint32_t m = g_cpu.ecx, eye = arg(1), dir = arg(2), up = arg(3);
    const V3 d = load3(dir);
    build_view(m, {-d.x, -d.y, -d.z}, up, eye, [](const V3& p) { return xf(kZero) * (p.y + (p.x + p.z)); });
    ret(12);
}
