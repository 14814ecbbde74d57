// The director's per-frame actor update: the mode step, the matrix from the
// motion channels or from an attachment, riding on a linked object, the
// wait step, the delay countdown, attached children and the link exchange.
#include <cmath>

#include "game/math/math.h"
#include "game/obj/ref_release.h"
#include "game/plist/actor.h"
#include "game/plist/calls.h"

using namespace mirel;
using namespace plist;

namespace {

uint32_t channel(uint32_t s, int32_t i) {
    const uint32_t channels = ld32(s + kStChannels);
    return channels != 0 && i < obj::count_of(channels) ? obj::element(channels, i) : 0;
}

float pair_value(uint32_t s, int32_t i) {
    const uint32_t pairs = ld32(s + kStPairs);
    if (pairs == 0 || i >= obj::count_of(pairs)) return 0.0f;
    return ldf(ld32(pairs + core::kArrayData) + 4 * static_cast<uint32_t>(i));
}

void start_channel(uint32_t s, uint32_t kind, int32_t first) {
    const uint32_t c = channel(s, 2);
    if (c == 0) return;
    ithiscall(kTrackStart, c, kind, bits_of(pair_value(s, first)), bits_of(pair_value(s, first + 1)), 0u);
}

bool track_test(uint32_t node, uint32_t s, uint32_t n) {
    return (istdcall(kTrackTest, node, s, n) & 0xFF) != 0;
}

// The transform takes a new matrix through its slot 35.
void take_matrix(uint32_t xform, uint32_t m) { vcall(xform, kXformSetMatrixSlot, m); }

void follow_attachment(uint32_t dir, uint32_t node, uint32_t s, uint32_t xform) {
    const uint32_t m = stack_alloc(64), b = stack_alloc(64);
    if (ld32(s + kStAttachObj) != 0) {
        ccall(&math_mat4_copy, m, ld32(s + kStAttachObj) + kXformMatrix);
        thiscall(&math_mat4_translate_local, m, s + kStAttachOffset);
        take_matrix(xform, m);
    } else if (ld32(s + kStAttachMember) != 0) {
        const uint32_t offset = ld32(ld32(kAttachMemberDescriptor) + 8);
        take_matrix(xform, ld32(ld32(s + kStAttachMember) + 16) + offset);
    } else if (ld32(s + kStAttachQual) != 0) {
        const uint32_t comp = ld32(dir + kDirCalls);
        const uint32_t qual = ld32(s + kStAttachQual);
        ithiscall(kFindMethod, comp, kCallMethodName, qual, ld32(node + kNodeWord));
        ithiscall(kPushString, comp, ld32(s + kStAttachArg));
        ithiscall(kInvoke, comp, kAttachInvokeArgument);
        if (ithiscall(kCountMatrices, comp) == 1) {
            ithiscall(kGetMatrix, comp, m, 0u);
            ithiscall(kCallMethod, comp, kContactMethod, qual, ld32(node + kNodeWord), kPlaceArgument);
            if (ithiscall(kCountMatrices, comp) == 1) {
                ithiscall(kGetMatrix, comp, b, 0u);
                thiscall(&math_mat4_multiply_assign, m, b);
                take_matrix(xform, m);
            }
        }
    }
    g_cpu.esp += 128;
    if (ld32(s + kStModelBox) != 0) ithiscall(kUpdateWorldBox, dir, xform, ld32(s + kStModelBox));
}

// The actor rides on its linked object: what the object moved and turned
// since the link last saw it is applied to the actor's matrix.
void ride(uint32_t link, uint32_t s, uint32_t xform) {
    const uint32_t mat = xform + kXformMatrix;
    vcall(link, kLinkSeeSlot, mat);
    const uint32_t old_p = stack_alloc(12), p = stack_alloc(12), d = stack_alloc(12);
    const uint32_t r = stack_alloc(64), q = stack_alloc(64), inv = stack_alloc(64), t1 = stack_alloc(64),
                   out = stack_alloc(64), det = stack_alloc(4);
    thiscall(&math_mat4_get_translation, link + kLinkMatrix, old_p);
    thiscall(&math_mat4_get_translation, mat, p);
    for (uint32_t k = 0; k < 12; k += 4) stf(d + k, fl(xf(p + k) - xf(old_p + k)));
    ccall(&math_mat4_copy, r, link + kLinkMatrix);
    thiscall(&math_mat4_set_translation, r, kDefaultVec3);
    ccall(&math_mat4_copy, q, mat);
    thiscall(&math_mat4_set_translation, q, d);
    for (const uint32_t local : {inv, t1, out}) thiscall(&math_mat4_set_identity, local);
    thiscall(&math_mat4_invert, inv, det, r);
    thiscall(&math_mat4_multiply, t1, q, inv);
    const uint32_t object = ld32(link + kLinkObject);
    thiscall(&math_mat4_multiply, out, t1, object + kXformMatrix);
    take_matrix(xform, out);
    ccall(&math_mat4_copy, link + kLinkMatrix, object + kXformMatrix);
    st8(s + kStMoved, 1);
    g_cpu.esp += 36 + 64 * 5 + 4;
}

bool is_effect(uint32_t object) {
    const uint32_t cls = vcall(object, kClassSlotOf);
    for (const uint32_t slot : {kEffectClass1, kEffectClass2, kEffectClass3}) {
        if (obj::class_derives(cls, ld32(slot))) return true;
    }
    return false;
}

}  // namespace

MIREL_FN(plist_actor_mode_step, 0x001C0810) {
    const uint32_t dir = g_cpu.ecx, node = arg(2), s = arg(3);
    if (ld8(s + kStRunSlot38) != 0) vcall(dir, kDirSlot38, node);
    const uint32_t action = ld32(s + kStAction);
    if (bytes_equal(action, kIdleActionName, 8)) {
        const uint32_t mode = ld32(s + kStMode), sub = ld32(s + kStModeDetail);
        const uint8_t flag = ld8(s + kStReactFlag);
        if (mode == 1) {
            if ((sub == 0 || sub == 1) && flag == 0) {
                start_channel(s, 2, 0);
                st32(s + kStModeDetail, 2);
            } else if ((sub == 0 && flag != 0) || (sub == 2 && flag == 1)) {
                start_channel(s, 0, 2);
                st32(s + kStModeDetail, 1);
            }
        } else if (mode == 2) {
            if (flag == 1) ithiscall(kSetName116, s, kReactActionName);
        } else if (mode == 3) {
            if (flag == 0) ithiscall(kSetName116, s, kFirstListName);
        }
    }
    const uint32_t now = ld32(s + kStAction);
    const uint32_t running = ld32(s + kStListName);
    if (now != 0 && !bytes_equal(now, kIdleActionName, 8) &&
        (running == 0 || !core::guest_text_equal(now, running))) {
        vcall(dir, kDirSendSlot, node, now);
    }
    ret(12);
}

MIREL_FN(plist_actor_motion_step, 0x001C3940) {
    const uint32_t dir = g_cpu.ecx, x = arg(1), node = arg(2), s = arg(3);
    st8(s + kStMoved, 0);
    const uint32_t channels = ld32(s + kStChannels);
    if (channels == 0 || obj::count_of(channels) < 4) {
        ret(12);
        return;
    }
    ithiscall(kFwTimerDelta, node, kTimerName);
    const uint32_t dt = bits_of(static_cast<float>(fpop()));
    const uint32_t c3 = channel(s, 3);
    if (ld8(c3 + 8) != 0) {
        ithiscall(kTrackStep, c3, dt);
        const X87 a = xf(kAngleScale) * X87(fpop());
        stf(s + kStTarget + 4, fl(xf(s + kStTarget + 4) + a));
        stf(s + kStRates + 4, fl(X87(std::fabs(a.v)) * xf(kHeadingRateScale)));
    }
    stdcall(&plist_turn_actor, x, node, s, 0u);
    if (ld8(channel(s, 0) + 8) != 0 || ld8(channel(s, 1) + 8) != 0 || ld8(channel(s, 2) + 8) != 0) {
        const uint32_t xform = ld32(actor_body(node) + kBodyTransform);
        const uint32_t m = stack_alloc(64), v = stack_alloc(12);
        ccall(&math_mat4_copy, m, xform + kXformMatrix);
        for (int32_t k = 0; k < 3; ++k) {
            ithiscall(kTrackStep, channel(s, k), dt);
            stf(v + 4 * static_cast<uint32_t>(k), static_cast<float>(fpop()));
        }
        thiscall(&math_mat4_translate_local, m, v);
        take_matrix(xform, m);
        g_cpu.esp += 76;
        st8(s + kStMoved, 1);
        if (ld32(s + kStModelBox) != 0) ithiscall(kUpdateWorldBox, dir, xform, ld32(s + kStModelBox));
    }
    ret(12);
}

MIREL_FN(plist_actor_wait_step, 0x001C3AB0) {
    const uint32_t dir = g_cpu.ecx, x = arg(1), node = arg(2), s = arg(3);
    const uint32_t key = ld32(s + kStWait);
    int resume = -1;  // -1: not a keyword of this step
    if (bytes_equal(key, kWaitChannel2A, 6) || bytes_equal(key, kWaitChannel2B, 8)) {
        resume = track_test(node, s, 2) ? 0 : 1;
    } else if (bytes_equal(key, kWaitCall, 7)) {
        const uint32_t comp = ld32(dir + kDirCalls);
        ithiscall(kCallMethod, comp, kCallMethodName, text_of(x), ld32(node + kNodeWord), kWaitCallArgument);
        resume = (ithiscall(kGetBool, comp, 0u) & 0xFF) != 0 ? 1 : 0;
    } else if (bytes_equal(key, kWaitChannel0, 7)) {
        resume = track_test(node, s, 0) ? 0 : 1;
    } else if (bytes_equal(key, kWaitChannel1, 9)) {
        resume = track_test(node, s, 1) ? 0 : 1;
    }
    if (resume < 0) {
        vcall(dir, kDirWaitSlot, node);
    } else if (resume == 1) {
        ithiscall(kSetName76, s, 0u);
        thiscall(&plist_run_command_list, dir, x, node, s);
    }
    ret(12);
}

MIREL_FN(plist_actor_update, 0x001C3C20) {
    const uint32_t dir = g_cpu.ecx, node = arg(1);
    if (ld8(node + kNodeActive) == 0) {
        ret(4);
        return;
    }
    const uint32_t x = ld32(node + kNodeScript);
    const uint32_t body = actor_body(node);
    const uint32_t s = body == 0 ? 0 : ld32(body + kBodyState);
    const uint32_t xform = body == 0 ? 0 : ld32(body + kBodyTransform);
    if (s == 0 || xform == 0 || ld8(s + kStPaused) != 0) {
        ret(4);
        return;
    }
    if (bytes_equal(ld32(s + kStListName), kIdleName, 8)) {
        vcall(dir, kDirSendSlot, node, kIdleFollowUp);
        ret(4);
        return;
    }
    st8(s + kStReactFlag, 0);
    ithiscall(kSetName116, s, kIdleActionName);
    if (ld32(s + kStMode) != 0) {
        thiscall(&plist_actor_mode_step, dir, x, node, s);
    } else if (ld32(s + kStReaction) != 0) {
        ithiscall(kFwChildRemove, node, kPickRemoveChild);
    }
    vcall(dir, kDirFrameSlot, node);
    if (ld8(s + kStAttached) != 0) {
        follow_attachment(dir, node, s, xform);
    } else {
        thiscall(&plist_actor_motion_step, dir, x, node, s);
    }
    const uint32_t link = ld32(s + kStLink);
    if (link != 0) ride(link, s, xform);
    if (ld32(s + kStWait) != 0) thiscall(&plist_actor_wait_step, dir, x, node, s);
    stdcall(&plist_cmd_delay_left, node, s);
    fpop();
    ithiscall(kAttachedListUpdate, ld32(s + kStChildren), node);
    if (ld8(s + kStMoved) != 0) ithiscall(kLinkStep, dir, x, node, s);
    const uint32_t effect = ld32(s + kStLink);
    if (effect != 0 && is_effect(effect) && ld32(effect + kLinkValue) == kEffectFollowsValue) {
        thiscall(&math_mat4_get_translation, xform + kXformMatrix, effect + kEffectPosition);
    }
    ret(4);
}
