// Command handlers of an actor's script: mode, flags, delay, name, attached
// children and named calls; the delay countdown of the actor's update.
#include "game/core/core.h"
#include "game/obj/interning.h"
#include "game/plist/actor.h"
#include "game/plist/calls.h"

using namespace mirel;
using namespace plist;

uint32_t plist::text_of(uint32_t object) {
    const uint32_t p = ld32(object + kCmdText);
    return p == 0 ? kDefaultQualifier : p;
}

uint32_t plist::actor_body(uint32_t node) { return ithiscall(kFwChildFind, node, kBodyName); }

MIREL_FN(plist_cmd_set_mode, 0x001BF2B0) {
    const uint32_t s = arg(1);
    const uint32_t k = text_of(arg(2));
    for (uint32_t i = 0; i < 6; ++i) {
        if (!core::guest_text_equal(k, kModeKeywords[i])) continue;
        if (i < 4) {
            st32(s + kStMode, i + 1);
            st32(s + kStModeDetail, 0);
        } else {
            st8(s + kStExchange, i == 4 ? 1 : 0);
        }
        break;
    }
    g_cpu.set_al(1);
    ret(8);
}

MIREL_FN(plist_cmd_call_method, 0x001BF3B0) {
    const uint32_t director = g_cpu.ecx;
    const uint32_t v = arg(1), n = arg(2), m = arg(3);
    ithiscall(kCallMethod, ld32(director + kDirCalls), kCallMethodName, text_of(v), ld32(n + kNodeWord),
              text_of(m));
    g_cpu.set_al(1);
    ret(12);
}

MIREL_FN(plist_cmd_set_name_at76, 0x001BFF90) {
    const uint32_t s = arg(1);
    obj::string_slot_replace(s + kStWait, obj::intern(text_of(arg(2))));
    g_cpu.set_al(0);
    ret(8);
}

MIREL_FN(plist_cmd_attach, 0x001BFFE0) {
    const uint32_t n = arg(1), s = arg(2), m = arg(3);
    const uint32_t k = text_of(m);
    const uint32_t list = ld32(s + kStChildren);
    if (core::guest_text_equal(k, kAttachDetach)) {
        ithiscall(kFwListDetachClass, list, n, ld32(kClsDetachable));
    } else if (core::guest_text_equal(k, kAttachAdd)) {
        ithiscall(kFwNodeAttachList, list, m);
    }
    g_cpu.set_al(1);
    ret(12);
}

MIREL_FN(plist_cmd_set_flag_or_delay, 0x001BF680) {
    const uint32_t n = arg(1), s = arg(2), m = arg(3);
    ensure_delay_timer(n);
    const uint32_t k = text_of(m);
    if (core::guest_text_equal(k, kFlagAnnounceOff)) {
        st8(s + kStAnnounce, 0);
    } else if (core::guest_text_equal(k, kFlagAnnounceOn)) {
        st8(s + kStAnnounce, 1);
    } else if (core::guest_text_equal(k, kFlagQueryOff)) {
        st8(s + kStQuery, 0);
    } else if (core::guest_text_equal(k, kFlagQueryOn)) {
        st8(s + kStQuery, 1);
    } else {
        st32(s + kStDelay, ld32(m + kCmdArg));
    }
    g_cpu.set_al(1);
    ret(12);
}

MIREL_FN(plist_cmd_send, 0x001BF650) {
    const uint32_t director = g_cpu.ecx;
    vcall(director, kDirSendSlot, arg(1), text_of(arg(2)));
    g_cpu.set_al(1);
    ret(8);
}

MIREL_FN(plist_cmd_delay_left, 0x001BF780) {
    const uint32_t n = arg(1), s = arg(2);
    const float d = ldf(s + kStDelay);
    const float floor = ldf(kDelayFloor);
    if (!(d > floor)) {
        fld(d);
        ret(8);
        return;
    }
    ithiscall(kFwTimerDelta, n, kTimerName);
    const double e = fpop();
    float r = static_cast<float>(fround(static_cast<double>(d) - e));
    if (r < floor) r = floor;
    stf(s + kStDelay, r);
    fld(r);
    ret(8);
}
