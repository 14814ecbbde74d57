// Projection builders (orthographic and perspective, off-centre or from
// two fields of view) and the view volume read back from a perspective
// matrix.
#include "game/math/math.h"

using namespace mirel;
using namespace math;

namespace {

uint32_t elem(uint32_t m, unsigned k) { return m + 4 * k; }

void zero_elements(uint32_t m, std::initializer_list<unsigned> ks) {
    for (unsigned k : ks) st32(elem(m, k), 0);
}

// The six view-volume arguments of a projection builder.
struct Volume {
    X87 left, right, bottom, top, near_, far_;
};
Volume volume_args() {
    return {xf(argp(1)), xf(argp(2)), xf(argp(3)), xf(argp(4)), xf(argp(5)), xf(argp(6))};
}

}  // namespace

// method (left, right, bottom, top, near, far), pops 24: the orthographic
// projection of the box, all sixteen elements.
MIREL_FN(math_mat4_set_ortho_off_center, 0x000AED70) {
    const uint32_t m = g_cpu.ecx;
    const Volume v = volume_args();
    const X87 r1 = xf(kOne) / (v.right - v.left);
    const X87 r2 = xf(kOne) / (v.top - v.bottom);
    const X87 r3 = xf(kOne) / (v.far_ - v.near_);
    zero_elements(m, {1, 2, 3, 4, 6, 7, 8, 9, 11});
    stf(elem(m, 0), fl(r1 + r1));
    stf(elem(m, 5), fl(r2 + r2));
    stf(elem(m, 10), fl(xf(kDepthFactor) * r3));
    stf(elem(m, 12), fl(-((v.right + v.left) * r1)));
    stf(elem(m, 13), fl(-((v.top + v.bottom) * r2)));
    stf(elem(m, 14), fl(-((v.far_ + v.near_) * r3)));
    stf(elem(m, 15), 1.0f);
    ret(24);
}

// method (left, right, bottom, top, near, far), pops 24: the perspective
// projection of the view volume, all sixteen elements.
MIREL_FN(math_mat4_set_perspective_off_center, 0x000AEE10) {
    const uint32_t m = g_cpu.ecx;
    const Volume v = volume_args();
    const X87 r1 = xf(kOne) / (v.right - v.left);
    const X87 r2 = fl(xf(kOne) / (v.top - v.bottom));
    const X87 r3 = xf(kOne) / (v.far_ - v.near_);
    zero_elements(m, {1, 2, 3, 4, 6, 7, 12, 13, 15});
    stf(elem(m, 0), fl((v.near_ + v.near_) * r1));
    stf(elem(m, 5), fl((v.near_ + v.near_) * r2));
    stf(elem(m, 8), fl((v.right + v.left) * r1));
    stf(elem(m, 9), fl((v.top + v.bottom) * r2));
    stf(elem(m, 10), fl(-((v.far_ + v.near_) * r3)));
    stf(elem(m, 11), -1.0f);
    stf(elem(m, 14), fl((xf(kDepthFactor) * (v.far_ * v.near_)) * r3));
    ret(24);
}

// method (fov_x, fov_y, aspect, near, far), pops 20: a symmetric
// perspective. A fov_x below zero is derived from fov_y and the aspect
// (through its argument slot, a float); otherwise fov_y is derived from
// fov_x and kept at register precision.
MIREL_FN(math_mat4_set_perspective, 0x000AEEC0) {
    const uint32_t m = g_cpu.ecx, fov_x = argp(1), fov_y = argp(2), aspect = argp(3), near_ = argp(4),
                   far_ = argp(5);
    auto atan = [](X87 v) { return xatan2(v, X87(1.0)); };
    X87 fy = xf(fov_y);
    if (less(ldf(fov_x), ldf(kZero))) {
        const X87 t = xtan(xf(fov_y) * xf(kHalf));
        const X87 v = ((t * xf(near_)) * xf(aspect)) / xf(near_);
        const X87 a = atan(v);
        stf(fov_x, fl(a + a));
    } else {
        const X87 t = xtan(xf(fov_x) * xf(kHalf));
        const X87 v = ((t * xf(near_)) / xf(aspect)) / xf(near_);
        const X87 a = atan(v);
        fy = a + a;
    }
    const float w = fl(xf(near_) * xtan(xf(fov_x) * xf(kHalf)));
    const float h = fl(xf(near_) * xtan(fy * xf(kHalf)));
    auto word = [](float f) {
        uint32_t u;
        __builtin_memcpy(&u, &f, 4);
        return u;
    };
    thiscall(&math_mat4_set_perspective_off_center, m, word(-w), word(w), word(-h), word(h), ld32(near_),
             ld32(far_));
    ret(20);
}

// method (left, right, bottom, top, near, far: float* each), pops 24: the
// view volume of an off-centre perspective matrix. Nothing is written when
// 1 - m10, 1 + m10 or m0 equals zero. m5 is never read: both pairs are
// scaled by near / m0.
MIREL_FN(math_mat4_get_perspective_off_center, 0x000AF7D0) {
    const uint32_t m = g_cpu.ecx;
    const uint32_t left = arg(1), right = arg(2), bottom = arg(3), top = arg(4), near_ = arg(5),
                   far_ = arg(6);
    Frame f(12);
    const uint32_t l0 = f.local(12), l1 = f.local(8), l2 = f.local(4);
    stf(l2, fl(el(m, 14) * xf(kHalf)));
    stf(l1, fl(el(m, 10) + xf(kOne)));
    stf(l0, fl(xf(kOne) - el(m, 10)));
    if (equal(ldf(l0), ldf(kZero)) || equal(ldf(l1), ldf(kZero)) || equal(ldf(m), ldf(kZero))) {
        f.leave();
        return ret(24);
    }
    stf(near_, fl(-((xf(l1) / xf(l0) + xf(kOne)) * xf(l2))));
    stf(far_, fl((xf(l0) / xf(l1) + xf(kOne)) * xf(l2)));
    const X87 q = xf(near_) / el(m, 0);
    const X87 p = (xf(kOne) - el(m, 8)) * q;
    stf(left, fl(-p));
    const X87 d = q + q;
    const uint32_t scratch = f.argp(5);
    stf(scratch, fl(d));
    stf(right, fl(d + -p));
    const X87 r = (xf(kOne) - el(m, 9)) * q;
    stf(bottom, fl(-r));
    stf(top, fl(xf(scratch) + -r));
    g_cpu.eax = bottom;
    g_cpu.ecx = top;
    g_cpu.edx = right;
    f.leave();
    ret(24);
}
