// Quaternions (x, y, z, w: the scalar last): conversion from and to
// rotation matrices, the product, the two blends toward a second
// quaternion and the two-component blend.
#include "game/math/math.h"

using namespace mirel;
using namespace math;

namespace {

constexpr uint32_t kOneBits = 0x3F800000u;

uint32_t elem(uint32_t m, unsigned k) { return m + 4 * k; }

struct Quat {
    X87 x, y, z, w;
};
Quat load_quat(uint32_t q) { return {xf(q), xf(q + 4), xf(q + 8), xf(q + 12)}; }

// The nine rotation elements of the quaternion at q (read whole first),
// into the upper 3x3 of m.
void write_rotation_3x3(uint32_t q, uint32_t m) {
    const Quat a = load_quat(q);
    const X87 x2 = a.x + a.x, y2 = a.y + a.y, z2 = a.z + a.z;
    const X87 wx = fl(a.w * x2), wy = fl(a.w * y2), wz = fl(a.w * z2);
    const X87 xx = fl(a.x * x2), xy = fl(a.x * y2), xz = fl(a.x * z2);
    const X87 yy = a.y * y2, yz = a.y * z2, zz = a.z * z2;
    stf(elem(m, 0), fl(xf(kOne) - (zz + yy)));
    stf(elem(m, 1), fl(xy - wz));
    stf(elem(m, 2), fl(wy + xz));
    stf(elem(m, 4), fl(wz + xy));
    stf(elem(m, 5), fl(xf(kOne) - (xx + zz)));
    stf(elem(m, 6), fl(yz - wx));
    stf(elem(m, 8), fl(xz - wy));
    stf(elem(m, 9), fl(wx + yz));
    stf(elem(m, 10), fl(xf(kOne) - (xx + yy)));
}

// q2 turned toward the hemisphere of q1: the dot product d, and q2 or
// F(0x30AD10) q2 (each product kept at register precision where `keep`
// says, else through a 32-bit float).
struct Turned {
    X87 d;
    bool turned;
    X87 q[4];
};
Turned turn_toward(uint32_t q1, uint32_t q2, const bool (&keep)[4]) {
    Turned t{};
    t.d = ((xf(q1) * xf(q2) + xf(q1 + 8) * xf(q2 + 8)) + xf(q1 + 4) * xf(q2 + 4)) + xf(q1 + 12) * xf(q2 + 12);
    t.turned = less(t.d.v, ldf(kZero));
    for (unsigned i = 0; i < 4; ++i) {
        if (t.turned) {
            const X87 p = xf(kMinusOne) * xf(q2 + 4 * i);
            t.q[i] = keep[i] ? p : X87(fl(p));
        } else {
            t.q[i] = xf(q2 + 4 * i);
        }
    }
    return t;
}

}  // namespace

// method on the destination (m), pops 4: the quaternion of the rotation in
// the upper 3x3, by the trace when it is at least the threshold, else by
// the largest diagonal element (with element 15 in the radicand). The
// destination must not overlap the matrix.
MIREL_FN(math_quat_from_matrix, 0x000AF8C0) {
    const uint32_t out = g_cpu.ecx, m = arg(1), slot = argp(1);
    const X87 s_sum = el(m, 5) + el(m, 10);
    stf(slot, fl(s_sum));
    const X87 trace = el(m, 0) + s_sum;
    const uint16_t against_zero = compare(trace.v, ldf(kZero));
    if (against_zero == 0 || against_zero == kC3) {  // T >= the threshold, ordered
        const X87 s = xsqrt(trace + xf(kOne));
        const X87 k = xf(kHalf) / s;
        stf(out + 12, fl(xf(kHalf) * s));
        stf(out, fl((el(m, 9) - el(m, 6)) * k));
        stf(out + 4, fl((el(m, 2) - el(m, 8)) * k));
        stf(out + 8, fl((el(m, 4) - el(m, 1)) * k));
        return ret(4);
    }
    unsigned i = 0;
    if (compare(el(m, 5).v, el(m, 0).v) == 0) i = 1;      // m5 > m0
    if (compare(el(m, 10).v, el(m, 5 * i).v) == 0) i = 2;  // m10 > the chosen one
    const X87 radicand = i == 0   ? (el(m, 0) - xf(slot)) + el(m, 15)
                         : i == 1 ? (el(m, 5) - (el(m, 0) + el(m, 10))) + el(m, 15)
                                  : (el(m, 10) - (el(m, 0) + el(m, 5))) + el(m, 15);
    const X87 s = xsqrt(radicand);
    const X87 k = xf(kHalf) / s;
    stf(out + 4 * i, fl(xf(kHalf) * s));
    // The other three in the order written: component, elements a and b,
    // a + b or a - b.
    struct Term {
        unsigned component, a, b;
        bool sum;
    };
    static constexpr Term kTerms[3][3] = {
        {{1, 1, 4, true}, {2, 2, 8, true}, {3, 9, 6, false}},
        {{2, 6, 9, true}, {0, 1, 4, true}, {3, 2, 8, false}},
        {{0, 2, 8, true}, {1, 6, 9, true}, {3, 4, 1, false}},
    };
    for (const Term& t : kTerms[i]) {
        const X87 v = t.sum ? el(m, t.a) + el(m, t.b) : el(m, t.a) - el(m, t.b);
        stf(out + 4 * t.component, fl(v * k));
    }
    ret(4);
}

// method on the quaternion (out matrix), pops 4: the whole rotation
// matrix; column 3 and row 3 are the identity's words, written first.
MIREL_FN(math_mat4_set_rotation_quat, 0x000AFA30) {
    const uint32_t q = g_cpu.ecx, m = arg(1);
    for (unsigned k : {3u, 7u, 11u, 12u, 13u, 14u}) st32(elem(m, k), 0);
    st32(elem(m, 15), kOneBits);
    write_rotation_3x3(q, m);
    ret(4);
}

// method on the quaternion (out matrix), pops 4: the upper 3x3 only.
MIREL_FN(math_mat4_set_rotation_quat_3x3, 0x000AFB10) {
    write_rotation_3x3(g_cpu.ecx, arg(1));
    ret(4);
}

// method on the destination (a, b), pops 8: the product a b in eight
// multiplications; all eight inputs are read before the first write.
MIREL_FN(math_quat_multiply, 0x000AFFC0) {
    const uint32_t out = g_cpu.ecx;
    const Quat a = load_quat(arg(1)), b = load_quat(arg(2));
    const X87 e1 = fl((a.x + a.z) * (b.x + b.y));
    const X87 e2 = fl((a.x - a.z) * (b.x - b.y));
    const X87 e3 = fl((a.y + a.w) * (b.w - b.z));
    const X87 e4 = fl((a.w - a.y) * (b.z + b.w));
    const X87 d = e1 - e2;
    auto h = [] { return xf(kHalf); };
    const X87 x = (a.x + a.w) * (b.x + b.w) - h() * (e1 + (e2 + (e3 + e4)));
    const X87 y = h() * ((e3 + d) - e4) + (b.y + b.z) * (a.w - a.x);
    const X87 z = h() * (e4 + (d - e3)) + (a.z + a.y) * (b.w - b.x);
    const X87 w = h() * (e3 + (e4 - (e1 + e2))) + (b.y - b.z) * (a.z - a.y);
    stf(out, fl(x));
    stf(out + 4, fl(y));
    stf(out + 8, fl(z));
    stf(out + 12, fl(w));
    ret(8);
}

// method on the destination (t, q1, q2), pops 12: q2 turned toward q1,
// then B q2 + A q1 with polynomial weights in t and the cosine, or linear
// weights when the two are nearly parallel. Not normalised.
MIREL_FN(math_quat_slerp, 0x000AFBE0) {
    const uint32_t out = g_cpu.ecx, t_slot = argp(1), q1_slot = argp(2), q2_slot = argp(3);
    const uint32_t q1 = arg(2), q2 = arg(3);
    const Turned tq = turn_toward(q1, q2, {true, false, false, false});
    stf(q1_slot, fl(tq.d));
    if (tq.turned) stf(q1_slot, -ldf(q1_slot));
    const X87 c = xf(q1_slot);
    auto t = [&] { return xf(t_slot); };
    X87 a_x;  // the weight of q1 for the x component
    const X87 gap = xf(kOne) - c;
    if (compare(gap.v, ldf(kSlerpLinear)) != 0) {  // at or below, or unordered
        a_x = xf(kOne) - t();
        stf(q2_slot, fl(a_x));
        // B = t itself, already in its slot.
    } else {
        const X87 c2 = c * c, c3 = c * c2, t2 = t() * t(), t3 = t() * t2;
        const X87 ct2 = fl(c * t2), t2c2 = fl(t2 * c2), t2c3 = fl(t2 * c3);
        const X87 ct3 = fl(c * t3), t3c2 = fl(t3 * c2), t3c3 = fl(t3 * c3);
        const X87 tc3 = t() * c3;
        // Rows 2..14: the term, then the signs in A and in B.
        struct Row {
            X87 term;
            bool add_a, add_b;
        };
        const Row rows[13] = {
            {tc3, false, false},  {ct2, true, true},   {t(), true, true},   {t2c2, false, false},
            {t2c3, true, true},   {t2, false, false},  {ct3, false, true},  {t3c2, true, false},
            {t3c3, false, true},  {t3, true, false},   {c, true, true},     {c2, false, false},
            {c3, true, true},
        };
        auto weight = [&](uint32_t table, bool is_a) {
            // Coefficient of row r, term j: the table runs from the constant
            // term up, row 1's c2 coefficient last.
            auto coef = [&](unsigned index) { return xf(table + 4 * index); };
            X87 sum = t() * (coef(15) * c2 - coef(14) * c);
            for (unsigned r = 0; r < 13; ++r) {
                const X87 p = coef(13 - r) * rows[r].term;
                sum = (is_a ? rows[r].add_a : rows[r].add_b) ? sum + p : sum - p;
            }
            return is_a ? coef(0) + sum : sum - coef(0);
        };
        const X87 a = weight(kSlerpA, true);
        const X87 b = weight(kSlerpB, false);
        stf(q2_slot, fl(a));
        stf(t_slot, fl(b));
        a_x = xf(q2_slot);
    }
    const X87 b = xf(t_slot);
    for (unsigned i = 0; i < 4; ++i) {
        const X87 a = i == 0 ? a_x : xf(q2_slot);
        stf(out + 4 * i, fl(b * tq.q[i] + a * xf(q1 + 4 * i)));
    }
    ret(12);
}

// method on the destination (t, q1, q2), pops 12: q2 turned toward q1,
// t q2 + (1 - t) q1, normalised.
MIREL_FN(math_quat_nlerp, 0x000AFEA0) {
    const uint32_t out = g_cpu.ecx, t_slot = argp(1), q1_slot = argp(2);
    const uint32_t q1 = arg(2), q2 = arg(3);
    const Turned tq = turn_toward(q1, q2, {true, true, false, false});
    const X87 a = xf(kOne) - xf(t_slot);
    stf(q1_slot, fl(a));
    X87 last;
    for (unsigned i = 0; i < 4; ++i) {
        const X87 ai = i == 0 ? a : xf(q1_slot);
        last = xf(t_slot) * tq.q[i] + ai * xf(q1 + 4 * i);
        stf(out + 4 * i, fl(last));
    }
    const X87 m = last * last + (xf(out + 8) * xf(out + 8) + (xf(out + 4) * xf(out + 4) + xf(out) * xf(out)));
    const X87 k = xf(kOne) / xsqrt(m);
    for (unsigned i = 0; i < 4; ++i) stf(out + 4 * i, fl(xf(out + 4 * i) * k));
    ret(12);
}

// method on the destination (t, a, b), pops 12: a + t (b - a), each
// component read just before it is written.
MIREL_FN(math_vec2_lerp, 0x000B00B0) {
    const uint32_t out = g_cpu.ecx, t = argp(1), a = arg(2), b = arg(3);
    for (unsigned c = 0; c < 2; ++c) {
        stf(out + 4 * c, fl(xf(a + 4 * c) + xf(t) * (xf(b + 4 * c) - xf(a + 4 * c))));
    }
    ret(12);
}
