#include "game/fw/view_zones.h"

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "game/fw/fw.h"
#include "game/fw/named.h"
#include "game/fw/objects.h"
#include "game/fw/path_player.h"
#include "game/fw/binding.h"
#include "game/obj/release.h"
#include "game/math/math.h"
#include "game/obj/interning.h"
#include "game/plist/lookups.h"

using namespace mirel;
using namespace fw::view_zones;

namespace {

constexpr uint32_t kPushString = 0x001C4460, kGetString = 0x001C44B0, kCountBools = 0x001C4310,
                   kSetBoolCount = 0x001C4320, kSetBool = 0x001C5010, kGetBool = 0x001C5040,
                   kPushVec3 = 0x001C51C0, kGetFloat = 0x001C5140;

std::string text_of(uint32_t text) { return text != 0 ? std::string(gstr(text)) : std::string(); }

void reset_steps(uint32_t state) {
    st32(state + kStep, 0);
    for (uint32_t k = 0; k < 3; ++k) st32(state + kScratch + 4 * k, 0);
}

float get_float(uint32_t calls, uint32_t index) {
    ithiscall(kGetFloat, calls, index);
    return static_cast<float>(fpop());
}

// Command 9: a shake with the pattern, amplitude, step and total of the
// call's arguments, kept in the state's children under the shake name.
void start_shake(uint32_t runner, uint32_t state, uint32_t calls) {
    static std::atomic<bool> told{false};
    const uint32_t pattern = ithiscall(kGetString, calls, 0);
    if (!valid_pattern(pattern)) {
        if (!told.exchange(true)) {
            std::fprintf(stderr, "[FW] view zones %08X: shake pattern \"%s\" refused\n", runner,
                         text_of(pattern).c_str());
        }
        return;
    }
    if (ld32(state + kChildren) == 0) {
        g_cpu.esp -= 4;
        const uint32_t heap_word = g_cpu.esp;
        st32(heap_word, fw::creation_heap(runner));
        thiscall(&fw_child_list_ref_create, state + kChildren, heap_word);
        g_cpu.esp += 4;
    }
    uint32_t r = thiscall(&fw_child_find_by_name, state, g_data.shake_name);
    if (r == 0) {
        r = fw::add_new_to_list(runner, ld32(state + kChildren), kNewViewShake,
                                [](uint32_t o) { ithiscall(fwnamed::kSetName, o, g_data.shake_name); });
        if (r == 0) return;
    }
    obj::string_slot_replace(r + kShakePattern, fw::intern_text(pattern));
    stf(r + kShakeAmplitude, get_float(calls, 0));
    stf(r + kShakeStep, get_float(calls, 1));
    stf(r + kShakeTotal, get_float(calls, 2));
    st32(r + kShakePosition, 0);
    const uint64_t total = static_cast<uint64_t>(to_time(ldf(r + kShakeTotal)));
    thiscall(&fw_timer_start, state, g_data.shake_timer, static_cast<uint32_t>(total),
             static_cast<uint32_t>(total >> 32));
    thiscall(&fw_child_remove_by_name, state, g_data.shake_step_timer);
    st8(r + kShakePending, 1);
}

// Command 2's test: an item of the holder's list that is a path named `s`.
bool some_path_named(uint32_t state, const std::string& s) {
    const uint32_t component = ld32(state + kItemHolder);
    const uint32_t items = component != 0 ? ld32(component + kHolderItems) : 0;
    const int32_t n = items != 0 ? lds32(items + 8) : 0;
    for (int32_t i = 0; i < n; ++i) {
        const uint32_t item = ld32(ld32(items + 16) + 4 * static_cast<uint32_t>(i));
        if (item_is(item, kSlotPathParams) && text_of(ld32(item + kName)) == s) return true;
    }
    return false;
}

}  // namespace

bool fw::view_zones::item_is(uint32_t item, uint32_t slot) {
    const uint32_t params = item != 0 ? ld32(item + kItemParams) : 0;
    return params != 0 && vcall(params, kGetClass) == ld32(slot);
}

bool fw::view_zones::valid_pattern(uint32_t text) {
    if (text == 0 || ld8(text) == 0) return false;
    for (uint32_t p = text; ld8(p) != 0; ++p) {
        if (ld8(p) < '0' || ld8(p) > '8') return false;
    }
    return true;
}

MIREL_FN(fw_view_zones_handle_call, 0x001D92D0) {
    const uint32_t runner = g_cpu.ecx, state = arg(1), record = arg(2);
    const uint32_t names = iccall(kCommandNames);
    const uint32_t i = stdcall(&plist_find_name_index_cached, names, ld32(record + kCallName));
    if (i >= static_cast<uint32_t>(kCommands)) {
        g_cpu.set_al(0);
        return ret(8);
    }
    const uint32_t calls = ld32(runner + kCalls), x = ld32(state + kItem);
    const bool zone = item_is(x, kSlotZoneSet), path = item_is(x, kSlotPathParams);
    const bool active = ld8(state + kActive) == 1;
    const uint32_t player = ld32(runner + kPathPlayer);
    const uint32_t mask = zone ? ld32(ld32(x + kItemParams) + kMaskHolder) : 0;
    switch (i) {
    case 0:
        if (path) {
            const uint32_t name = ld32(x + kName);
            ithiscall(kPushString, calls, name != 0 ? name : fwnamed::kEmptyText);
        }
        break;
    case 1:
        if (zone) reset_steps(state);
        st8(state + kActive, zone ? 1 : 0);
        break;
    case 2: {
        const std::string s = text_of(ithiscall(kGetString, calls, 0));
        if (zone) {
            st8(state + kActive, some_path_named(state, s) ? 0 : 1);
        } else if (text_of(ld32(x + kName)) == s) {
            st8(state + kActive, 1);
            reset_steps(state);
        } else {
            st8(state + kActive, 0);
        }
        break;
    }
    case 3:
        if (ithiscall(kCountBools, calls) == 0) {
            ithiscall(kSetBoolCount, calls, 1);
            ithiscall(kSetBool, calls, 0, 0);
        } else if ((ithiscall(kGetBool, calls, 0) & 0xFF) == 1) {
            break;
        }
        if (active && path && player != 0) {
            const int32_t step = lds32(state + kStep);
            if (step == 0 || (step == 1 && ld8(player + kPlayerFinished) == 0)) ithiscall(kSetBool, calls, 0, 1);
        }
        break;
    case 4:
        ithiscall(kPushVec3, calls, ld32(runner + kCentroid), ld32(runner + kCentroid + 4),
                  ld32(runner + kCentroid + 8));
        break;
    case 5:
        if (zone) ithiscall(kBitsetSetAll, mask + kMaskBits);
        break;
    case 6:
        if (zone) ithiscall(kBitsetClearAll, mask + kMaskBits);
        break;
    case 7:
    case 8:
        if (zone) st8(state + kActive, i == 7 ? 1 : 0);
        break;
    case 9:
        if (zone) start_shake(runner, state, calls);
        break;
    case 10:
        if (zone) stf(runner + kLevel, 1.0f);
        break;
    case 11:
        if (zone) {
            const float v = fl(X87(ldf(runner + kLevel)) - X87(g_data.fade_step));
            if (v > ldf(math::kZero)) stf(runner + kLevel, v);
        }
        break;
    case 12:
        if (zone) stf(runner + kLevel, fl(X87(ldf(runner + kLevel)) + X87(g_data.fade_step)));
        break;
    default:  // 13, 14: hold and go on
        if (active && path && player != 0) st8(player + kPlayerHold, i == 13 ? 1 : 0);
        break;
    }
    g_cpu.set_al(1);
    ret(8);
}

void fw::view_zones::find_view_node(uint32_t runner) {
    if (ld32(runner + kViewNode) != 0 || g_data.view_class_slot == 0) return;
    const uint32_t node = ithiscall(kFindChildByClass, ld32(runner + kOwner), ld32(g_data.view_class_slot));
    st32(runner + kViewNode, node);
    if (node != 0) st32(runner + kViewHolder, ld32(node + kNodeHolder));
}

void fw::view_zones::play_path(uint32_t runner, uint32_t path, bool has_path, uint64_t end_time) {
    if (ld32(runner + kPathPlayer) == 0 && g_data.new_path_player != 0) {
        st32(runner + kPathPlayer, iccall(g_data.new_path_player, fw::creation_heap(runner)));
    }
    const uint32_t player = ld32(runner + kPathPlayer);
    if (player == 0) return;
    if (g_data.driver_set_path != 0 && has_path) ithiscall(g_data.driver_set_path, player, path);
    st64(player + fw::path::kEndTime, end_time);
    st32(player + fw::path::kClockHolder, ld32(runner + kOwner));
    st8(player + fw::path::kFinished, 0);
    st64(player + fw::path::kPlayTime, 0);
    st64(player + fw::path::kLastClock, 0);
    const uint32_t node = ld32(runner + kViewNode);
    if (node != 0 && g_data.attach_driver != 0) ithiscall(g_data.attach_driver, ld32(node + kNodeAttachment), player);
}

int64_t fw::view_zones::to_time(float seconds) {
    const float t = fl(X87(seconds) * X87(g_data.seconds_to_time));
    return std::fabs(t) < 9.2233720368547758e18f ? static_cast<int64_t>(t) : INT64_MIN;
}

// One-shot start of a path item: finds the view node, makes the path
// player, gives it the item's path and end time, and attaches it.
MIREL_FN(fw_view_zones_start_path, 0x001D89A0) {
    const uint32_t runner = g_cpu.ecx, state = arg(1);
    if (ld32(state + kStep) != 0) return ret(4);
    find_view_node(runner);
    const uint32_t params = ld32(ld32(state + kItem) + kItemParams);
    play_path(runner, params != 0 ? ld32(params + kParamsPath) : 0, params != 0,
              params != 0 ? ld64(params + kParamsEndTime) : 0);
    st32(state + kStep, ld32(state + kStep) + 1);
    for (uint32_t k = 0; k < 3; ++k) st32(state + kScratch + 4 * k, 0);
    ret(4);
}

// Per frame: a pending re-registration with the owner, then the tracking
// of a zone set or the start of a path.
void fw_view_zones_update() {
    const uint32_t runner = g_cpu.ecx, state = arg(1);
    if (ld8(runner + kReRegister) != 0) {
        const uint32_t owner = ld32(runner + kOwner);
        ithiscall(fwbind::kRemoveIfHeld, owner, runner);
        ithiscall(fwbind::kAddUnique, owner, runner);
        st8(runner + kReRegister, 0);
    }
    if (ld8(state + kActive) != 0) {
        if (item_is(ld32(state + kItem), kSlotZoneSet)) ithiscall(kTrack, runner, state);
        else thiscall(&fw_view_zones_start_path, runner, state);
    }
    ret(4);
}

// Drops the zone indexes and the path player and resets the view node.
void fw_view_zones_reset() {
    const uint32_t runner = g_cpu.ecx;
    st32(runner + kCurrentZone, 0);
    st32(runner + kPreviousZone, 0);
    const uint32_t node = ld32(runner + kViewNode);
    if (node != 0 && g_data.view_reset != 0) ithiscall(g_data.view_reset, node);
    const uint32_t player = ld32(runner + kPathPlayer);
    st32(runner + kPathPlayer, 0);
    obj::drop_ref(player);
    ret();
}
