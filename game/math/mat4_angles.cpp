// Rotation angles (about X, then Y, then Z, for row vectors) read back from
// a matrix, after orthonormalising its rows, or from a quaternion through
// its rotation matrix.
#include "game/math/math.h"

using namespace mirel;
using namespace math;

namespace {

uint32_t float_word(float f) {
    uint32_t w;
    __builtin_memcpy(&w, &f, 4);
    return w;
}

// The angle triple from the sine of ay (negated for the arcsine) and the
// atan2 operands of ax and az, or of ax alone in the gimbal case (the
// cosine of ay exactly zero, where az is 0.0). ay is stored first.
struct AngleTerms {
    float minus_sin_ay;
    X87 ax_y, ax_x, az_y, az_x;  // the general case
    X87 gimbal_y, gimbal_x;      // ax when the cosine of ay is zero
};
void store_angles(const AngleTerms& a, uint32_t ax_out, uint32_t ay_out, uint32_t az_out) {
    ccall(&math_asin_clamped, float_word(a.minus_sin_ay));
    const X87 ay = fpop();
    stf(ay_out, fl(ay));
    if (equal(xcos(ay).v, ldf(kZero))) {
        stf(ax_out, fl(xatan2(a.gimbal_y, a.gimbal_x)));
        stf(az_out, 0.0f);
    } else {
        stf(ax_out, fl(xatan2(a.ax_y, a.ax_x)));
        stf(az_out, fl(xatan2(a.az_y, a.az_x)));
    }
}

}  // namespace

// method (ax_out, ay_out, az_out), pops 12: the angles of the rotation in
// the upper 3x3, divided by element 15 unless it is exactly 1.0, its rows
// orthonormalised (Gram-Schmidt) and a left-handed frame turned over. A
// zero row gives NaN angles (and the arcsine of -1 for ay).
MIREL_FN(math_mat4_get_rotation_angles, 0x000B2EA0) {
    const uint32_t m = g_cpu.ecx, ax_out = arg(1), ay_out = arg(2), az_out = arg(3);
    Frame f(40);
    X87 r[3][3];
    for (unsigned i = 0; i < 3; ++i) {
        for (unsigned j = 0; j < 3; ++j) r[i][j] = el(m, 4 * i + j);
    }
    if (ld32(m + 60) != 0x3F800000u) {
        const X87 k = xf(kOne) / el(m, 15);
        for (auto& row : r) {
            for (X87& v : row) v = v * k;
        }
    }
    auto inv_len = [](X87 sum) { return xf(kOne) / xsqrt(sum); };
    // X: row 0 normalised.
    X87 x[3];
    {
        const X87 inv = inv_len((r[0][1] * r[0][1] + r[0][0] * r[0][0]) + r[0][2] * r[0][2]);
        for (unsigned j = 0; j < 3; ++j) x[j] = fl(r[0][j] * inv);
    }
    auto dot_x = [&](const X87 (&v)[3]) { return (x[1] * v[1] + x[0] * v[0]) + v[2] * x[2]; };
    // Y: row 1 less its X part, normalised.
    X87 y[3];
    {
        const X87 d = dot_x(r[1]);
        X87 p[3];
        for (unsigned j = 0; j < 3; ++j) p[j] = r[1][j] + x[j] * -d;
        const X87 inv = inv_len((p[0] * p[0] + p[1] * p[1]) + p[2] * p[2]);
        for (unsigned j = 0; j < 3; ++j) y[j] = fl(p[j] * inv);
    }
    // Z: row 2 less its X and Y parts, normalised.
    X87 z[3];
    {
        const X87 e = dot_x(r[2]);
        X87 p[3];
        for (unsigned j = 0; j < 3; ++j) p[j] = r[2][j] + x[j] * -e;
        const X87 g = (y[1] * p[1] + y[0] * p[0]) + p[2] * y[2];
        for (unsigned j = 0; j < 3; ++j) p[j] = p[j] + y[j] * -g;
        const X87 inv = inv_len((p[1] * p[1] + p[0] * p[0]) + p[2] * p[2]);
        for (unsigned j = 0; j < 3; ++j) z[j] = fl(p[j] * inv);
    }
    const X87 t = (x[1] * (y[2] * z[0] - z[2] * y[0]) + x[2] * (y[0] * z[1] - y[1] * z[0])) +
                  x[0] * (z[2] * y[1] - y[2] * z[1]);
    if (less(t.v, ldf(kZero))) {
        for (X87* v : {&x[0], &x[1], &x[2], &y[0], &y[1], &y[2], &z[2]}) *v = -*v;
    }
    store_angles({fl(-x[2]), y[2], z[2], x[1], x[0], y[0], y[1]}, ax_out, ay_out, az_out);
    f.leave();
    ret(12);
}

// method on the quaternion (ax_out, ay_out, az_out), pops 12: the angles
// of its normalised rotation matrix, built in the frame.
MIREL_FN(math_quat_get_euler_angles, 0x000B4E90) {
    const uint32_t q = g_cpu.ecx, ax_out = arg(1), ay_out = arg(2), az_out = arg(3);
    Frame f(64);
    const uint32_t m = f.local(64);
    thiscall(&math_mat4_set_rotation_quat_normalized, m, q);
    store_angles({fl(-el(m, 2)), el(m, 6), el(m, 10), el(m, 1), el(m, 0), el(m, 4), el(m, 5)}, ax_out, ay_out,
                 az_out);
    f.leave();
    ret(12);
}
