// Reaction and attention behaviour: an actor picks a reaction by its
// distance band to a point of interest and a random roll, or looks toward
// nearby markers on a small timed state machine.
#include <cmath>

#include "game/core/core.h"
#include "game/obj/interning.h"
#include "game/obj/ref_release.h"
#include "game/plist/actor.h"

using namespace mirel;
using namespace plist;

namespace {

uint32_t find_entry(uint32_t x, uint32_t name) {
    return ithiscall(kArrayFindByName, ld32(x + kScriptEntries), ld32(kEntryDescriptorPtr), name);
}

// Restarts the reaction timer for `seconds` (a float at that address) in
// clock ticks, truncated toward zero.
void restart_timer(uint32_t node, uint32_t seconds) {
    const double ticks = std::trunc((xf(seconds) * xf(kTicksPerUnit)).v);
    const uint64_t t = static_cast<uint64_t>(static_cast<int64_t>(ticks));
    ithiscall(kFwTimerStart, node, kPickRemoveChild, static_cast<uint32_t>(t), static_cast<uint32_t>(t >> 32));
}

bool timer_done(uint32_t node) { return (ithiscall(kFwTimerIsDone, node, kPickRemoveChild) & 0xFF) != 0; }

void publish(uint32_t s, uint32_t record, uint32_t name) {
    st8(s + kStReactFlag, bytes_equal(name, kReactActionName, 8) ? 1 : 0);
    obj::string_add_ref(name);
    obj::string_slot_replace(s + kStAction, name);
    obj::string_add_ref(name);
    obj::string_slot_replace(record + 8, name);
    obj::string_drop_ref(name);
}

}  // namespace

MIREL_FN(plist_reaction_choose, 0x001C0560) {
    const uint32_t comp = g_cpu.ecx, node = arg(2), s = arg(3), e = arg(4);
    const uint32_t record = ld32(s + kStReaction);
    const uint32_t m = ld32(actor_body(node) + kBodyTransform) + kXformMatrix;
    uint32_t name;
    if (!timer_done(node)) {
        name = obj::intern(ld32(record + 8));
    } else {
        const uint32_t sets = ld32(e + 16);
        const int32_t index = lds32(record + kReactIndex);
        if (index < 0 || index >= obj::count_of(sets)) {
            ret(16);
            return;
        }
        const uint32_t r = obj::element(sets, index);
        if (ld32(r + 44) == 0 || ld8(ld32(r + 44)) == 0) obj::string_slot_replace(r + 44, obj::intern(kMarkerDefault));
        bool found;
        if (bytes_equal(ld32(r + 44), kPickKind, 5)) {
            found = (iccall(kViewSetTarget, m, ld32(record + 16), ld32(record + 20), ld32(record + 24)) & 0xFF) != 0;
        } else {
            found = (iccall(kSetViewGlobals, m, kMarkerKind, ld32(r + 44)) & 0xFF) != 0;
        }
        if (!found) {
            ret(16);
            return;
        }
        iccall(kSharedFloat);
        const double d = fpop();
        st32(s + kStRates + 4, ld32(r + 24));
        uint32_t band = 40;
        if (d < ldf(r + 12)) {
            band = 28;
        } else if (d < ldf(r + 16)) {
            band = 32;
        } else if (d < ldf(r + 20)) {
            band = 36;
        }
        const uint32_t list = ld32(r + band);
        const int32_t n = list == 0 ? 0 : obj::count_of(list);
        if (n == 0) {
            ret(16);  // an empty band chooses no reaction
            return;
        }
        const int32_t roll = static_cast<int32_t>(vcall(ld32(ld32(comp + 16) + 48), kRandomSlot) & 15);
        uint32_t choice = obj::element(list, n - 1);
        for (int32_t i = 0; i < n; ++i) {
            if (lds32(obj::element(list, i) + 20) > roll) {
                choice = obj::element(list, i);
                break;
            }
        }
        iccall(kHeadingToTarget, ld32(choice + 12));
        stf(s + kStTarget + 4, static_cast<float>(fpop()));
        name = obj::intern(text_of(choice));
        restart_timer(node, choice + 16);
    }
    publish(s, record, name);
    ret(16);
}

MIREL_FN(plist_attention_step, 0x001C3310) {
    const uint32_t comp = g_cpu.ecx, x = arg(1), node = arg(2), s = arg(3), a = arg(4);
    const uint32_t record = ld32(s + kStReaction);
    bool ticked = false;
    const uint32_t state = ld32(record + kAttState);
    if (state <= 4) {
        const uint32_t body = jt32(kAttentionTable, state);
        if (body == jt32(kAttentionTable, 4)) {
            ret(16);
            return;
        }
        bool wait = true;
        if (body == jt32(kAttentionTable, 0)) {
            restart_timer(node, a + 20);
            st32(record + kAttState, 1);
        } else if (body == jt32(kAttentionTable, 2)) {
            restart_timer(node, a + 24);
            st32(record + kAttState, 3);
        } else if (body != jt32(kAttentionTable, 1)) {
            wait = false;
        }
        if (wait && timer_done(node)) {
            ticked = true;
            st32(record + kAttState, 2);
        }
    }
    const bool continuous = ld8(a + 16) != 0, on_tick = ld8(a + 17) != 0;
    if (!continuous && !(ticked && on_tick)) {
        ret(16);
        return;
    }
    if (ticked) {
        st32(record + kAttTicks, ld32(record + kAttTicks) + 1);
        if (lds32(record + kAttTicks) >= lds32(a + 40)) st32(record + kAttState, 4);
    }
    const uint32_t m = ld32(actor_body(node) + kBodyTransform) + kXformMatrix;
    const uint32_t kind = bytes_equal(ld32(x + 28), kAttentionOwner, 13) ? kMarkerKind : kMarkerKindOther;
    if ((iccall(kSetViewGlobals, m, kind, kMarkerDefault) & 0xFF) == 0) {
        ret(16);
        return;
    }
    iccall(kSharedFloat);
    const X87 d(fpop());
    if (!(d.v <= ldf(a + 28))) {
        ret(16);
        return;
    }
    if (continuous) {
        st32(s + kStRates, ld32(a + 32));
        stf(s + kStTarget, fl(-xatan2(xf(s + kStHeight) + xf(kViewTarget + 4) - xf(kViewPosition + 4), xsqrt(d))));
    }
    if (ticked && on_tick) {
        st32(s + kStRates + 4, ld32(a + 36));
        stf(s + kStTarget + 4,
            fl(xatan2(xf(kViewTarget) - xf(kViewPosition), xf(kViewTarget + 8) - xf(kViewPosition + 8))));
    }
    stdcall(&plist_turn_actor, x, node, s, 0u);
    (void)comp;
    st32(s + kStTarget + 4, ld32(s + kStAngles + 4));
    ret(16);
}

MIREL_FN(plist_reaction_update, 0x001C3530) {
    const uint32_t comp = g_cpu.ecx, node = arg(1);
    const uint32_t s = ld32(actor_body(node) + kBodyState);
    const uint32_t x = ld32(node + kNodeScript);
    const uint32_t e = find_entry(x, kEntryName);
    if (e != 0) {
        const uint32_t sets = ld32(e + 16);
        if (sets != 0 && obj::count_of(sets) > 0) thiscall(&plist_reaction_choose, comp, x, node, s, e);
    } else {
        const uint32_t a = find_entry(x, kReactionEntryAlt);
        if (a != 0) thiscall(&plist_attention_step, comp, x, node, s, a);
    }
    ret(4);
}
