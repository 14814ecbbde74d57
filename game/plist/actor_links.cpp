// The link exchange after an actor moved: it announces the actor, asks
// which object it stands on and links it to that object.
#include "game/fw/fw.h"
#include "game/math/math.h"
#include "game/obj/field_ops.h"
#include "game/obj/interning.h"
#include "game/obj/release.h"
#include "game/plist/actor.h"
#include "game/plist/calls.h"

using namespace mirel;
using namespace plist;

namespace {

struct Exchange {
    uint32_t dir, x, node, s, comp;
    void call(uint32_t argument) const {
        ithiscall(kCallMethod, comp, kLinkMethod, text_of(x), ld32(node + kNodeWord), argument);
    }
    bool test(uint32_t n) const { return (istdcall(kTrackTest, node, s, n) & 0xFF) != 0; }
    bool bool_result(uint32_t i) const { return (ithiscall(kGetBool, comp, i) & 0xFF) != 0; }
};

void capture(uint32_t link, uint32_t name, uint32_t value, uint32_t comp) {
    ithiscall(kCallMethod, comp, kContactMethod, name, value, kPlaceArgument);
    const uint32_t o = ithiscall(kGetObject, comp, 0u);
    obj::string_slot_replace(link + kLinkName, obj::intern(name));
    st32(link + kLinkValue, value);
    obj::assign_ref(link, kLinkObject, o);
    if (o != 0) ccall(&math_mat4_copy, link + kLinkMatrix, o + kXformMatrix);
}

}  // namespace

MIREL_FN(plist_link_capture, 0x001C0980) {
    capture(g_cpu.ecx, arg(1), arg(2), arg(3));
    ret(12);
}

MIREL_FN(plist_actor_link_step, 0x001C35B0) {
    const Exchange e{g_cpu.ecx, arg(1), arg(2), arg(3), ld32(g_cpu.ecx + kDirCalls)};
    const uint32_t s = e.s;
    if (ld8(s + kStAnnounce) != 0) {
        e.call(ld32(s + kStLink) != 0 ? kAnnounceLinked : kAnnounceFree);
        if (ld32(s + kStName52) != 0 && e.bool_result(1)) {
            post_actor_event(e.dir, e.node, ld32(s + kStName52), kKeyword52, text_of(e.x), 0, 0, 0, 0, 0);
        }
    }
    if (ld8(s + kStQuery) == 0 || e.test(3)) {
        ret(12);
        return;
    }
    e.call(kLinkQuery);
    if (ithiscall(kCountBools, e.comp) == 0) {
        ret(12);
        return;
    }
    const uint32_t name = ithiscall(kCountStrings, e.comp) != 0 ? ithiscall(kGetString, e.comp, 0u) : 0;
    const uint32_t value = name != 0 && ld8(name) != 0 ? ithiscall(kGetInt, e.comp, 0u) : 0;
    const bool b0 = e.bool_result(0), b1 = e.bool_result(1);
    bool done = false;
    if (ld8(s + kStExchange) != 0) {
        if (e.test(4)) {
            if (b1) {
                e.call(kLinkTake);
                e.test(5);
                done = true;
            }
        } else {
            if (b0) {
                e.call(kLinkTake);
                e.test(5);
            } else {
                const uint32_t running = ld32(s + kStListName);
                bool idle = running != 0;
                for (uint32_t n = 0; idle && n < 8; ++n) idle = ld8(running + n) == ld8(kLinkIdleName + n);
                if (!idle) vcall(e.dir, kDirSendSlot, e.node, kLinkLostName);
            }
            ret(12);
            return;
        }
    }
    if (ld32(s + kStName56) != 0 && b1) {
        post_actor_event(e.dir, e.node, ld32(s + kStName56), kKeyword56, text_of(e.x), 0, 0, 0, 0, 0);
    }
    if (done) {
        const uint32_t link = ld32(s + kStLink);
        if (link != 0 && lds32(link + kLinkValue) > kLinkKeepAbove) {
            // an effect object: left alone
        } else if (name == 0) {
            st32(s + kStLink, 0);
            obj::drop_ref(link);
        } else if (link != 0) {
            if ((ithiscall(kEntryMatches, link, name, value) & 0xFF) == 0) capture(link, name, value, e.comp);
        } else {
            const uint32_t made = iccall(kNewActorLink, fw::creation_heap(e.dir));
            if (made != 0) {
                capture(made, name, value, e.comp);
                ithiscall(kSetObject204, s, made);
                obj::drop_ref(made);
            }
        }
    }
    ret(12);
}
