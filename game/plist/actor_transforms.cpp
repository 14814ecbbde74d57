// Actor transforms from call values, turning toward target angles and the
// world box that follows a transform's matrix.
#include "game/fw/fw.h"
#include "game/math/math.h"
#include "game/math/shapes.h"
#include "game/obj/interning.h"
#include "game/plist/actor.h"

using namespace mirel;
using namespace plist;

namespace {

uint32_t comp_of(uint32_t director) { return ld32(director + kDirCalls); }

uint32_t count(uint32_t director, uint32_t fn) { return ithiscall(fn, comp_of(director)); }

}  // namespace

MIREL_FN(plist_apply_transform, 0x001C1E40) {
    const uint32_t dir = g_cpu.ecx, n = arg(1);
    const uint32_t xform = ld32(actor_body(n) + kBodyTransform);
    const uint32_t m = stack_alloc(64), v = stack_alloc(12);
    const uint32_t vecs = count(dir, kCountVec3s);
    bool apply = true;
    if (vecs != 0) {
        ccall(&math_mat4_copy, m, xform + kXformMatrix);
        ithiscall(kGetVec3, comp_of(dir), v, 0u);
        thiscall(&math_mat4_set_translation, m, v);
        if (vecs == 2) {
            ithiscall(kGetVec3, comp_of(dir), v, 1u);
            float a[3];
            for (uint32_t k = 0; k < 3; ++k) a[k] = fl(xf(v + 4 * k) * xf(kAngleScale));
            thiscall(&math_mat4_set_rotation_angles, m, bits_of(a[0]), bits_of(a[1]), bits_of(a[2]));
        }
    } else if (count(dir, kCountMatrices) == 0) {
        apply = false;
    } else {
        ithiscall(kGetMatrix, comp_of(dir), m, 0u);
    }
    if (apply) vcall(xform, kXformSetMatrixSlot, m);
    g_cpu.esp += 76;
    ret(4);
}

MIREL_FN(plist_place_actor, 0x001C1C50) {
    const uint32_t dir = g_cpu.ecx, n = arg(1);
    const uint32_t body = actor_body(n);
    const uint32_t s = ld32(body + kBodyState), xform = ld32(body + kBodyTransform);
    if (count(dir, kCountStrings) < 2) {
        ret(4);
        return;
    }
    const uint32_t c = comp_of(dir);
    const uint32_t p = stack_alloc(12), r = stack_alloc(12), m = stack_alloc(64);
    const uint32_t q = ithiscall(kGetString, c, 0u);
    const uint32_t i0 = ithiscall(kGetInt, c, 0u);
    ithiscall(kGetVec3, c, p, 0u);
    if (count(dir, kCountVec3s) == 2) {
        ithiscall(kGetVec3, c, r, 1u);
    } else {
        gmemcpy(r, kDefaultVec3, 12);
    }
    const bool attach = (ithiscall(kGetBool, c, 0u) & 0xFF) != 0;
    ithiscall(kSetName220, s, ithiscall(kGetString, c, 2u));
    st32(s + kStPlaceWord, ithiscall(kGetInt, c, 1u));
    ithiscall(kCallMethod, c, kContactMethod, q, i0, kPlaceArgument);
    if (attach) {
        ithiscall(kSetObject172, s, ithiscall(kGetObject, c, 0u));
        gmemcpy(s + kStAttachOffset, p, 12);
        st8(s + kStAttached, 1);
    }
    thiscall(&math_mat4_set_identity, m);
    ithiscall(kGetMatrix, c, m, 0u);
    thiscall(&math_mat4_translate_local, m, p);
    const uint32_t axes[3] = {kAxisX, kAxisY, kAxisZ};
    for (uint32_t k = 0; k < 3; ++k) {
        const float a = ldf(r + 4 * k);
        if (a != ldf(kDelayFloor)) thiscall(&math_mat4_multiply_by_built, m, ld32(r + 4 * k), axes[k]);
    }
    vcall(xform, kXformSetMatrixSlot, m);
    st32(s + kStHeight, ld32(p + 4));
    g_cpu.esp += 88;
    ret(4);
}

MIREL_FN(plist_turn_actor, 0x001C1890) {
    const uint32_t clock = arg(1), n = arg(2), s = arg(3);
    const bool snap = (arg(4) & 0xFF) != 0;
    float l[3];
    for (uint32_t k = 0; k < 3; ++k) l[k] = ldf(s + kStTarget + 4 * k);
    if (!snap) {
        const X87 zero = xf(kDelayFloor), period = xf(kAnglePeriod);
        for (uint32_t k = 0; k < 3; ++k) {
            const float cur = ldf(s + kStAngles + 4 * k);
            if (cur == l[k]) continue;
            const float rate = ldf(s + kStRates + 4 * k);
            if (rate == ldf(kDelayFloor)) {
                l[k] = cur;
                continue;
            }
            ithiscall(kFwTimerDelta, clock, kTimerName);
            const float step = fl(X87(rate) * X87(fpop()));
            X87 c(cur), t(l[k]);
            // Bring both into [zero, period); a period that is not positive
            // would never end the loops.
            if (period.v > zero.v) {
                while (c.v < zero.v) c = c + period;
                while (!(c.v < period.v)) c = c - period;
                while (t.v < zero.v) t = t + period;
                while (!(t.v < period.v)) t = t - period;
            }
            const X87 f = c.v < t.v ? t - c : t + period - c;
            const X87 g = period - f;
            if (f.v < g.v) {
                l[k] = f.v > step ? fl(c + X87(step)) : fl(t);
            } else {
                l[k] = g.v > step ? fl(c - X87(step)) : fl(t);
            }
        }
        bool same = true;
        for (uint32_t k = 0; k < 3; ++k) same = same && l[k] == ldf(s + kStAngles + 4 * k);
        if (same) {
            ret(16);
            return;
        }
    }
    const uint32_t m = ld32(actor_body(n) + kBodyTransform) + kXformMatrix;
    const uint32_t t = stack_alloc(12);
    thiscall(&math_mat4_get_translation, m, t);
    thiscall(&math_mat4_from_angles, m, bits_of(l[0]), bits_of(l[1]), bits_of(l[2]));
    thiscall(&math_mat4_set_translation, m, t);
    g_cpu.esp += 12;
    for (uint32_t k = 0; k < 3; ++k) stf(s + kStAngles + 4 * k, l[k]);
    ret(16);
}

MIREL_FN(plist_update_world_box, 0x001C1F20) {
    const uint32_t owner = g_cpu.ecx, t = arg(1), b = arg(2);
    if (ld32(t + kXformBox) == 0) st32(t + kXformBox, iccall(kNewSegment, fw::creation_heap(owner)));
    const uint32_t box = ld32(t + kXformBox);
    if (box == 0) {
        ret(8);
        return;
    }
    gmemcpy(box + 8, b + 8, 24);
    thiscall(&math_box_transform, box, t + kXformMatrix);
    ret(8);
}
