// Named children and named timers.
#include "game/fw/named.h"

#include <atomic>
#include <cstdio>
#include <cstring>

#include "game/core/core.h"
#include "game/fw/sound.h"
#include "game/obj/ref_release.h"
#include "game/obj/release.h"

using namespace mirel;
using namespace fwnamed;

namespace {

uint32_t find_child(uint32_t owner, uint32_t name) { return ithiscall(kFindChild, owner, name); }

// Whether the child is exactly a NamedTimer (subclasses are not).
bool is_timer(uint32_t child) {
    return child != 0 && vcall(child, core::kObjectGetClass) == ld32(kSlotNamedTimer);
}

int64_t elapsed_of(uint32_t timer, int64_t now) {
    return scaled(now, ld32(timer + kRate)) + static_cast<int64_t>(ld64(timer + kBase));
}

void tell_once(std::atomic<bool>& told, const char* what, uint32_t owner) {
    if (!told.exchange(true)) std::fprintf(stderr, "[FW] owner %08X: %s\n", owner, what);
}

}  // namespace

int64_t fwnamed::game_time(uint32_t owner) {
    const uint32_t holder = ld32(owner + kHolder);
    const uint32_t node = holder != 0 ? ld32(holder + kHolderNode) : 0;
    return node != 0 ? static_cast<int64_t>(ld64(node + kNodeTime)) : 0;
}

// A clock record on the guest stack with the rate and no offset.
int64_t fwnamed::scaled(int64_t t, uint32_t rate) {
    g_cpu.esp -= kClockSize;
    const uint32_t clock = g_cpu.esp;
    st32(clock + kClockRate, rate);
    st64(clock + kClockOffset, 0);
    const uint64_t u = static_cast<uint64_t>(t);
    ithiscall(kScaleTime, clock, static_cast<uint32_t>(u), static_cast<uint32_t>(u >> 32));
    g_cpu.esp += kClockSize;
    return static_cast<int64_t>((static_cast<uint64_t>(g_cpu.edx) << 32) | g_cpu.eax);
}

int64_t fwnamed::fw_timer_elapsed(uint32_t owner, uint32_t name) {
    const uint32_t timer = find_child(owner, name);
    return timer != 0 ? elapsed_of(timer, game_time(owner)) : 0;
}

// ---------------------------------------------------------------- named children

MIREL_FN(fw_list_find_by_name, 0x001DC380) {
    const uint32_t list = g_cpu.ecx;
    g_cpu.eax = list != 0 ? thiscall(&core_array_find_by_name, list, ld32(kNameMember), arg(1)) : 0;
    ret(4);
}

MIREL_FN(fw_child_exists, 0x001DC0B0) {
    g_cpu.set_al(find_child(g_cpu.ecx, arg(1)) != 0 ? 1 : 0);
    ret(4);
}

// The first child of that name leaves the list (its reference dropped);
// no list is made for an owner without one.
MIREL_FN(fw_child_remove_by_name, 0x001DC2E0) {
    const uint32_t owner = g_cpu.ecx, name = arg(1);
    if (ld32(owner + kChildren) != 0) {
        const uint32_t child = find_child(owner, name);
        const uint32_t list = ld32(owner + kChildren);
        if (child != 0 && list != 0) obj::remove_at(list, obj::index_of(list, child));
    }
    ret(4);
}

// ---------------------------------------------------------------- named timers

// Children of other classes keep their order; the storage is trimmed to
// the count left, whether or not a timer went.
MIREL_FN(fw_timers_remove_all, 0x001DBE90) {
    const uint32_t list = ld32(g_cpu.ecx + kChildren);
    if (list != 0) {
        int32_t i = 0;
        while (i < obj::count_of(list)) {
            if (is_timer(obj::element(list, i))) {
                obj::remove_at(list, i);
            } else {
                ++i;
            }
        }
        ithiscall(obj::kSetCapacityAddress, list, static_cast<uint32_t>(obj::count_of(list)), 4u);
    }
    ret();
}

// A missing timer is made (and the owner's list when it still has none);
// one that cannot be made is not started (one line the first time). A
// restart keeps the timer's rate and its last elapsed time.
MIREL_FN(fw_timer_start, 0x001DBF20) {
    const uint32_t owner = g_cpu.ecx, name = arg(1);
    const uint64_t duration = (static_cast<uint64_t>(arg(3)) << 32) | arg(2);
    uint32_t timer = find_child(owner, name);
    if (timer == 0) {
        timer = iccall(kNewNamedTimer, fwsnd::heap_for(owner, kHeapIdChildren));
        if (timer == 0) {
            static std::atomic<bool> told{false};
            tell_once(told, "no named timer could be made", owner);
            return ret(12);
        }
        ithiscall(kSetName, timer, name);
        uint32_t list = ld32(owner + kChildren);
        if (list == 0) {
            list = iccall(kNewNamedList, fwsnd::heap_for(owner, kHeapIdChildren));
            st32(owner + kChildren, list);
        }
        const bool held = list != 0 && obj::push_ref(list, timer);
        obj::drop_ref(timer);
        if (!held) {
            static std::atomic<bool> told{false};
            tell_once(told, "no named child list takes a new timer", owner);
            return ret(12);
        }
    }
    const int64_t c = game_time(owner);
    st64(timer + kBase, static_cast<uint64_t>(-scaled(c, ld32(timer + kRate))));
    st64(timer + kDuration, duration);
    st64(timer + kLastClock, static_cast<uint64_t>(c));
    stf(timer + kFrameDelta, 1.0f);
    ret(12);
}

// Computed at most once per game time; the growth of elapsed time in
// frames, capped from above by the image's limit. A missing timer gives
// 0.0 and changes nothing.
MIREL_FN(fw_timer_frame_delta, 0x001DC130) {
    const uint32_t owner = g_cpu.ecx;
    const uint32_t timer = find_child(owner, arg(1));
    if (timer == 0) {
        fld(0.0);
        return ret(4);
    }
    const int64_t c = game_time(owner);
    if (c != static_cast<int64_t>(ld64(timer + kLastClock))) {
        const int64_t e = elapsed_of(timer, c);
        const int64_t d = e - static_cast<int64_t>(ld64(timer + kLastElapsed));
        if (d != 0) {
            X87 v = X87(static_cast<double>(d)) * X87(kFrameDeltaScale);
            const X87 limit = xf(kFrameDeltaLimit);
            if (v.v > limit.v) v = limit;
            stf(timer + kFrameDelta, fl(v));
            st64(timer + kLastElapsed, static_cast<uint64_t>(e));
        } else {
            stf(timer + kFrameDelta, 0.0f);
        }
        st64(timer + kLastClock, static_cast<uint64_t>(c));
    }
    fld(ldf(timer + kFrameDelta));
    ret(4);
}

// The elapsed time at the current game time stays as it was; the same rate
// again (bit for bit equal as floats) changes nothing. A missing timer is
// left alone.
MIREL_FN(fw_timer_set_rate, 0x001DC1D0) {
    const uint32_t owner = g_cpu.ecx, name = arg(1), rate = arg(2);
    const uint32_t timer = find_child(owner, name);
    if (timer != 0) {
        const uint32_t old = ld32(timer + kRate);
        float a, b;
        std::memcpy(&a, &old, 4);
        std::memcpy(&b, &rate, 4);
        if (!(a == b)) {
            const int64_t c = game_time(owner);
            const int64_t base = static_cast<int64_t>(ld64(timer + kBase));
            st64(timer + kBase, static_cast<uint64_t>(base + scaled(c, old) - scaled(c, rate)));
            st32(timer + kRate, rate);
            stf(timer + kFrameDelta, 0.0f);
        }
    }
    ret(8);
}

// Each timer is found again by its name, so of two timers with one name
// the first is set twice and the second never.
MIREL_FN(fw_timers_set_rate_all, 0x001DC270) {
    const uint32_t owner = g_cpu.ecx, rate = arg(1);
    const uint32_t list = ld32(owner + kChildren);
    if (list != 0) {
        const int32_t n = obj::count_of(list);
        for (int32_t i = 0; i < n && i < obj::count_of(list); ++i) {
            const uint32_t child = obj::element(list, i);
            if (!is_timer(child)) continue;
            const uint32_t name = ld32(child + kName);
            thiscall(&fw_timer_set_rate, owner, name != 0 ? name : kEmptyText, rate);
        }
    }
    ret(4);
}

// Done once elapsed exceeds the duration; no timer of that name is done.
MIREL_FN(fw_timer_is_done, 0x001DC330) {
    const uint32_t owner = g_cpu.ecx;
    const uint32_t timer = find_child(owner, arg(1));
    bool done = true;
    if (timer != 0) done = elapsed_of(timer, game_time(owner)) > static_cast<int64_t>(ld64(timer + kDuration));
    g_cpu.set_al(done ? 1 : 0);
    ret(4);
}
