// Rotation builders: about an axis, from three angles and from a
// quaternion; the affine wrappers that complete column 3 and row 3 from the
// game's data; products with a rotation built on the fly.
#include "game/math/math.h"

using namespace mirel;
using namespace math;

namespace {

constexpr uint32_t kOneBits = 0x3F800000u;

uint32_t elem(uint32_t m, unsigned k) { return m + 4 * k; }

// Copies the seven constant words into row 3 (elements 12..15) and then
// column 3 (elements 3, 7, 11), each read now.
void complete_affine(uint32_t m) {
    for (unsigned k = 0; k < 4; ++k) st32(elem(m, 12 + k), ld32(kAffineRow3 + 4 * k));
    for (unsigned r = 0; r < 3; ++r) st32(elem(m, 4 * r + 3), ld32(kAffineColumn3 + 4 * r));
}

// Rotation R(angle, axis) of the affine wrappers into the 64 bytes at m.
void build_axis_rotation(uint32_t m, uint32_t angle, uint32_t axis) {
    thiscall(&math_mat4_set_rotation_axis, m, angle, axis);
    complete_affine(m);
}

// The two products with R(angle, axis) built in a 64-byte frame local:
// R this when `on_left`, else this R. Pops 8.
void multiply_by_built(bool on_left) {
    const uint32_t self = g_cpu.ecx, angle = arg(1), axis = arg(2);
    Frame f(64);
    const uint32_t r = f.local(64);
    build_axis_rotation(r, angle, axis);
    if (on_left) {
        thiscall(&math_mat4_multiply_assign, self, r);
    } else {
        thiscall(&math_mat4_multiply, self, self, r);
    }
    f.leave();
    ret(8);
}

// Sine, cosine and the product factor * sine of the angle at `angle`; the
// zero, unit and zero constants themselves when it equals the zero constant.
struct SinCos {
    X87 s, c, product;
};
SinCos sin_cos_or_constants(uint32_t angle, X87 factor) {
    if (equal(ldf(angle), ldf(kZero))) return {xf(kZero), xf(kOne), xf(kZero)};
    const X87 s = xsin(xf(angle));
    return {s, xcos(xf(angle)), factor * s};
}

}  // namespace

// method (angle, axis), pops 8: the upper 3x3 of the rotation by angle
// about the axis, used as given; the identity 3x3 when |angle| (the sign
// bit cleared) is below the epsilon. The axis is read at every use.
MIREL_FN(math_mat4_set_rotation_axis, 0x000AEB70) {
    const uint32_t m = g_cpu.ecx, angle = argp(1), axis = arg(2);
    const uint32_t magnitude = ld32(angle) & 0x7FFFFFFFu;
    float mag;
    __builtin_memcpy(&mag, &magnitude, 4);
    if (less(mag, ldf(kEpsilon))) {
        for (unsigned k : {0u, 5u, 10u}) st32(elem(m, k), kOneBits);
        for (unsigned k : {1u, 2u, 4u, 6u, 8u, 9u}) st32(elem(m, k), 0);
        return ret(8);
    }
    auto x = [&] { return xf(axis); };
    auto y = [&] { return xf(axis + 4); };
    auto z = [&] { return xf(axis + 8); };
    const X87 c = xcos(xf(angle));
    const X87 s = xsin(xf(angle));
    const X87 k = xf(kOne) - c;
    const X87 q = fl(z() * k);
    stf(elem(m, 0), fl(x() * (x() * k) + c));
    stf(elem(m, 1), fl(y() * (x() * k) + z() * s));
    stf(elem(m, 2), fl(z() * (x() * k) - y() * s));
    stf(elem(m, 4), fl(x() * (y() * k) - z() * s));
    stf(elem(m, 5), fl(y() * (y() * k) + c));
    stf(elem(m, 6), fl(z() * (y() * k) + x() * s));
    stf(elem(m, 8), fl(x() * q + y() * s));
    stf(elem(m, 9), fl(y() * q - x() * s));
    stf(elem(m, 10), fl(z() * q + c));
    ret(8);
}

// method (a, b, c), pops 12: the upper 3x3 of Rx(a) Ry(b) Rz(c) for row
// vectors. An angle equal to the zero constant takes fixed sines and
// cosines: 0.0 and 1.0 for a, the constants themselves for b and c.
MIREL_FN(math_mat4_set_rotation_angles, 0x000AEC50) {
    const uint32_t m = g_cpu.ecx, a = argp(1), b = argp(2), c = argp(3);
    X87 sa = 0.0, ca = 1.0;
    if (!equal(ldf(a), ldf(kZero))) {
        sa = fl(xsin(xf(a)));
        ca = fl(xcos(xf(a)));
    }
    const SinCos b_ = sin_cos_or_constants(b, sa);
    const SinCos c_ = sin_cos_or_constants(c, ca);
    const X87 sb = b_.s, cb = b_.c, p = b_.product, sc = c_.s, cc = c_.c, q = c_.product;
    const X87 r = fl(ca * cc);
    stf(elem(m, 0), fl(cc * cb));
    stf(elem(m, 1), fl(sc * cb));
    stf(elem(m, 2), fl(-sb));
    stf(elem(m, 4), fl(cc * p - q));
    stf(elem(m, 5), fl(r + sc * p));
    stf(elem(m, 6), fl(sa * cb));
    stf(elem(m, 8), fl(sa * sc + r * sb));
    stf(elem(m, 9), fl(q * sb - sa * cc));
    stf(elem(m, 10), fl(ca * cb));
    ret(12);
}

// method (angle, axis), pops 8: the axis rotation, then row 3 and column 3
// from the game's words. `this` stays in EDX.
MIREL_FN(math_mat4_from_axis_angle, 0x000B2DE0) {
    g_cpu.edx = g_cpu.ecx;
    build_axis_rotation(g_cpu.edx, arg(1), arg(2));
    ret(8);
}

// method (ax, ay, az), pops 12: the angle rotation, then row 3 and column 3
// from the game's words. `this` stays in EDX.
MIREL_FN(math_mat4_from_angles, 0x000B2E40) {
    g_cpu.edx = g_cpu.ecx;
    thiscall(&math_mat4_set_rotation_angles, g_cpu.edx, arg(1), arg(2), arg(3));
    complete_affine(g_cpu.edx);
    ret(12);
}

// method (angle, axis), pops 8: this = R this, R built in the frame.
MIREL_FN(math_mat4_multiply_by_built, 0x000B4510) { multiply_by_built(true); }

// method (angle, axis), pops 8: this = this R, R built in the frame (the
// product goes through its temporary, since this is an operand).
MIREL_FN(math_mat4_post_multiply_by_built, 0x000B4580) { multiply_by_built(false); }

// method (q), pops 4: the upper 3x3 of the column-vector rotation of q,
// normalised first; column 3 and row 3 untouched.
MIREL_FN(math_mat4_set_rotation_quat_normalized, 0x000B45F0) {
    const uint32_t m = g_cpu.ecx, q = arg(1);
    const X87 x = xf(q), y = xf(q + 4), z = xf(q + 8), w = xf(q + 12);
    const X87 inv = xf(kOne) / xsqrt(((z * z + w * w) + x * x) + y * y);
    const X87 nx = fl(x * inv), ny = y * inv, nz = z * inv, nw = fl(w * inv);
    auto twice = [](X87 u) { return u + u; };
    stf(elem(m, 0), fl(xf(kOne) - twice(ny * ny + nz * nz)));
    stf(elem(m, 1), fl(twice(nx * ny - nw * nz)));
    stf(elem(m, 2), fl(twice(nw * ny + nx * nz)));
    stf(elem(m, 4), fl(twice(nw * nz + nx * ny)));
    stf(elem(m, 5), fl(xf(kOne) - twice(nx * nx + nz * nz)));
    stf(elem(m, 6), fl(twice(ny * nz - nx * nw)));
    stf(elem(m, 8), fl(twice(nx * nz - nw * ny)));
    stf(elem(m, 9), fl(twice(nx * nw + ny * nz)));
    stf(elem(m, 10), fl(xf(kOne) - twice(nx * nx + ny * ny)));
    ret(4);
}
