// The timed trigger list.
#include "game/plist/timed_triggers.h"

#include "game/core/core.h"
#include "game/obj/ref_release.h"
#include "game/obj/ref_slots.h"
#include "game/plist/deferred.h"
#include "game/plist/stage_loader.h"
#include "game/plist/target_finder.h"
#include "game/plist/value_store.h"
#include "runtime/toolkit.h"

using namespace mirel;
using namespace plist;

// Without a watched loader the triggers do not run.
MIREL_FN(plist_timer_update, 0x001BD5F0) {
    const uint32_t self = g_cpu.ecx;
    const uint32_t list = ld32(self + kTimerList);
    if (list == 0 || obj::count_of(list) == 0) {
        ret();
        return;
    }
    const uint64_t now = ld64(ld32(self + kOwner) + kClock);
    const uint64_t delta = now - ld64(self + kTimerClock);
    st64(self + kTimerClock, now);
    const uint32_t loader = ld32(self + kTimerLoader);
    if (loader == 0 || thiscall(&plist_stage_is_running, loader) == 0) {
        ret();
        return;
    }
    int32_t n = obj::count_of(list);
    for (int32_t i = 0; i < n; ++i) {
        const uint32_t t = obj::element(list, i);
        const uint32_t kind = ld32(t + kTriggerKind);
        if (kind != 0 && core::guest_bytes_equal(kind, kInputHeldKind, kInputHeldKindBytes) &&
            (ithiscall(kAnyInput, self) & 0xFF) != 0) {
            st64(t + kTriggerLeft, ld64(t + kTriggerPeriod));
        }
        const int64_t left = static_cast<int64_t>(ld64(t + kTriggerLeft) - delta);
        st64(t + kTriggerLeft, static_cast<uint64_t>(left));
        if (left < 0) {
            thiscall(&plist_find_or_create_target, ld32(self + kTimerFinder), ld32(t + kTriggerTarget), 0u);
            obj::remove_at(list, i);
            --n;
            --i;
        }
    }
    ret();
}

MIREL_FN(plist_timer_release_all, 0x001BD5B0) {
    obj::clear_refs(ld32(g_cpu.ecx + kTimerList), false);
    ret();
}
