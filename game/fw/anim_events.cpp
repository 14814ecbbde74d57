#include "game/fw/anim_events.h"

#include <cstring>

#include "game/core/globals.h"
#include "game/fw/objects.h"

using namespace mirel;
using namespace fw::anim_events;

namespace {

uint32_t name_of(uint32_t name) { return name != 0 ? name : ld32(core::kEmptyNamePtr); }

int32_t count_of(uint32_t list) { return list != 0 ? lds32(list + kListCount) : 0; }
uint32_t element(uint32_t list, int32_t i) { return ld32(ld32(list + kListData) + 4 * static_cast<uint32_t>(i)); }

void push_vec3(uint32_t calls, uint32_t v) {
    ithiscall(fw::kPlistPushVec3, calls, ld32(v), ld32(v + 4), ld32(v + 8));
}

}  // namespace

void fw_anim_events_forward() {
    const uint32_t self = g_cpu.ecx, source = arg(1), event = arg(2);
    const uint32_t calls = ld32(self + kCalls);
    const uint32_t model = ld32(source + kSourceModel);
    const uint32_t sets = ld32(model + kModelSets);
    const uint32_t set_name = name_of(ld32(event + kEventSet));
    uint32_t set = 0;
    for (int32_t i = 0; i < count_of(sets) && set == 0; ++i) {
        const uint32_t s = element(sets, i);
        if (name_of(ld32(s + kSetName)) == set_name) set = s;
    }
    if (set != 0) {
        const uint32_t marker_name = name_of(ld32(event + kEventMarker));
        const uint32_t markers = ld32(set + kSetMarkers);
        for (int32_t i = 0; i < count_of(markers); ++i) {
            const uint32_t m = element(markers, i);
            if (name_of(ld32(m + kMarkerName)) != marker_name) continue;
            ithiscall(fw::kPlistFindMethod, calls, g_data.method_name, ld32(event + kEventSet),
                      ld32(event + kEventIndex));
            ithiscall(fw::kPlistPushString, calls, name_of(ld32(model + kModelName)));
            ithiscall(fw::kPlistPushString, calls, name_of(ld32(m + kMarkerText)));
            const float value = static_cast<float>(lds32(m + kMarkerInt));
            uint32_t bits;
            std::memcpy(&bits, &value, 4);
            ithiscall(fw::kPlistPushFloat, calls, bits);
            push_vec3(calls, m + kMarkerVector);
            ithiscall(fw::kPlistPushBool, calls, ld8(m + kMarkerFlagA));
            ithiscall(fw::kPlistPushBool, calls, ld8(m + kMarkerFlagB));
            if (g_data.marker_ex_slot != 0 && vcall(m, kGetClass) == ld32(g_data.marker_ex_slot)) {
                push_vec3(calls, m + kMarkerVector2);
            }
            ithiscall(fw::kPlistSetStoreFlag, calls, 1);
            ithiscall(fw::kPlistInvoke, calls, g_data.invoke_word);
        }
    }
    g_cpu.set_al(1);
    ret(8);
}
