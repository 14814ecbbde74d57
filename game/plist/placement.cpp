// Anchor placement methods and matrix utilities.
#include "game/plist/placement.h"

#include <bit>
#include <cmath>

#include "game/math/math.h"
#include "runtime/toolkit.h"

using namespace mirel;
using namespace plist;

namespace {

void set_translation(uint32_t m, uint32_t v) { thiscall(&math_mat4_set_translation, m, v); }
uint32_t node_matrix(uint32_t self) { return ld32(self + kPlacedNode) + kNodeMatrix; }

// A Vec3 in guest memory from three values, each stored as a float.
void put(uint32_t at, X87 x, X87 y, X87 z) {
    stf(at, fl(x));
    stf(at + 4, fl(y));
    stf(at + 8, fl(z));
}

}  // namespace

MIREL_FN(plist_place_fixed, 0x001BFB40) {
    const uint32_t self = g_cpu.ecx;
    set_translation(self + kPlaceMatrix, kResetTranslation);
    set_translation(node_matrix(self), self + kAnchor);
    ret(4);
}

// A zero distance is not guarded: the offset becomes NaN or infinite.
MIREL_FN(plist_place_by_distance, 0x001BFB70) {
    const uint32_t self = g_cpu.ecx, target = arg(1);
    set_translation(self + kPlaceMatrix, kResetTranslation);
    Frame f(32);
    const uint32_t t = f.local(32), d = f.local(16);
    thiscall(&math_mat4_get_translation, target, t);
    put(d, xf(self + kAnchor) - xf(t), xf(self + kAnchor + 4) - xf(t + 4), xf(self + kAnchor + 8) - xf(t + 8));
    const X87 dx = xf(d), dy = xf(d + 4), dz = xf(d + 8);
    const X87 length = xsqrt((dy * dy + dz * dz) + dx * dx);
    const X87 scale = xf(kUnitLength) / length;
    put(d, xf(d) * scale, xf(d + 4) * scale, xf(d + 8) * scale);
    const X87 e(std::fabs(length.v));
    const X87 near_value = xf(self + kNearValue), near_distance = xf(self + kNearDistance);
    X87 b = xf(self + kFarValue);
    if (e.v < xf(self + kFarDistance).v) {
        if (e.v <= near_distance.v) {
            b = near_value;
        } else {
            b = near_value - (e - near_distance) / ((xf(self + kFarDistance) - near_distance) /
                                                     (near_value - xf(self + kFarValue)));
        }
    }
    put(d, xf(d) * b, xf(d + 4) * b, xf(d + 8) * b);
    set_translation(node_matrix(self), d);
    f.leave();
    ret(4);
}

MIREL_FN(plist_place_blended, 0x001BFCC0) {
    const uint32_t self = g_cpu.ecx, target = arg(1);
    set_translation(self + kPlaceMatrix, kResetTranslation);
    Frame f(48);
    const uint32_t t = f.local(48), v = f.local(32), w = f.local(16);
    thiscall(&math_mat4_get_translation, target, t);
    put(v, xf(t) - xf(self + kAnchor), X87(0.0), xf(t + 8) - xf(self + kAnchor + 8));
    const int32_t phase = lds32(self + kPhase);
    if (phase == 0) {
        set_translation(node_matrix(self), kResetTranslation);
        st32(self + kPhase, 1);
    } else if (phase == 1) {
        gmemcpy(w, v, 12);
        const X87 wx = xf(w), wz = xf(w + 8);
        if (!((wx * wx + wz * wz).v < xf(kNormaliseThreshold).v)) {
            ithiscall(kNormalize, w);
            const X87 r = xf(kOffsetLength);
            put(w, xf(w) * r, xf(w + 4) * r, xf(w + 8) * r);
        }
        gmemcpy(self + kOffset, w, 12);
        set_translation(node_matrix(self), kResetTranslation);
        st32(self + kPhase, 2);
    } else {
        thiscall(&math_vec3_lerp, w, ld32(self + kBlend), self + kOffset, v);
        const X87 half = xf(self + kDeadZone);
        bool outside = false;
        for (uint32_t i = 0; i < 3 && !outside; ++i) {
            if (i == 1) stf(w + 4, 0.0f);
            const X87 c = xf(w + 4 * i);
            outside = c.v > half.v || c.v < (-half).v;
        }
        if (!outside) gmemcpy(w, kResetTranslation, 12);
        gmemcpy(self + kOffset, w, 12);
        set_translation(node_matrix(self), self + kOffset);
        stf(w, ldf(self + kAnchor));
        stf(w + 4, ldf(t + 4));
        stf(w + 8, ldf(self + kAnchor + 8));
        set_translation(target, w);
    }
    f.leave();
    ret(4);
}

MIREL_FN(plist_mat4_rotate_scaled, 0x001BF1C0) {
    const uint32_t m = g_cpu.ecx, axis = arg(2);
    const float angle = fl(X87(argf(1)) * xf(kAngleFactor));
    g_cpu.eax = thiscall(&math_mat4_multiply_by_built, m, std::bit_cast<uint32_t>(angle), axis);
    ret(8);
}

MIREL_FN(plist_set_matrix_at20, 0x001BF1E0) {
    g_cpu.eax = ccall(&math_mat4_copy, g_cpu.ecx + kPlaceMatrix, arg(1));
    ret(4);
}
