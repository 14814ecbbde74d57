// The region watch component: occupancy of named box regions by the tracked
// objects, and one named target call per changed region and frame.
#include "game/fw/region_watch.h"

#include <optional>

#include "game/fw/binding.h"
#include "game/fw/counter.h"
#include "game/fw/fw.h"
#include "game/fw/script_log.h"
#include "game/obj/release.h"
#include "platform/crt.h"
#include "runtime/toolkit.h"

using namespace mirel;
using namespace fw::region;
using fwcount::hold;

namespace {

// Guest functions of other subsystems.
constexpr uint32_t kBindEntry = 0x001C4980;      // method (x, name, text, index)
// The six call names (fwreg_region_watch_call_names) and the image's table.
constexpr fwbind::CallCases kCases{0x0019D2F0, 0x001D5A98, 0, 6};
constexpr uint32_t kFlagsSetAll = 0x000CBAA0;    // method ()
constexpr uint32_t kFlagsClearAll = 0x000CBAB0;  // method ()
constexpr uint32_t kFindChildByClass = 0x00183F10;
constexpr uint32_t kBoxContains = 0x000AC1B0;    // cdecl (box, point) -> 2 inside
constexpr uint32_t kNewState = 0x001B1850;       // cdecl (heap)
constexpr uint32_t kNewIntArray = 0x0008F000;    // cdecl (heap)
constexpr uint32_t kReserve = 0x000707F0;        // method (n, element size)
constexpr uint32_t kPush = 0x00076420;           // method (object)
constexpr uint32_t kCallMethodByName = 0x001C5770, kCountMatrices = 0x001C43C0;
constexpr uint32_t kGetInt = 0x001C50D0, kGetMatrix = 0x001C5280, kTranslation = 0x000AE900;
constexpr uint32_t kFindOrCreateTarget = 0x001C5CD0;  // method (kind text, name)

// Image data.
constexpr uint32_t kSubscribeName = 0x0036E90C, kPositionsCall = 0x00368EB8, kCallWord = 0x0035D840;
constexpr uint32_t kNameFormat = 0x0036E920, kEmptyText = 0x0030AC04, kTargetFinderClass = 0x003BC510;
constexpr uint32_t kContextObject = 0x003BCCB8;

uint32_t count_of(uint32_t list) { return list != 0 ? ld32(list + 8) : 0; }
uint32_t item(uint32_t list, uint32_t i) { return ld32(ld32(list + 16) + 4 * i); }
uint32_t bit(uint32_t slot) { return 1u << (slot & 31); }

void fill_words(uint32_t table, uint32_t value) {
    const int32_t n = lds32(table + 8);
    for (int32_t i = 0; i < n; ++i) st32(ld32(table + 16) + 4 * static_cast<uint32_t>(i), value);
}

// Drops a held table: emptied, released, and the field cleared.
void drop_table(uint32_t field) {
    const uint32_t t = ld32(field);
    if (t == 0) return;
    st32(t + 8, 0);
    obj::drop_ref(t);
    st32(field, 0);
}

// An array of n elements of `size` bytes, all `fill`.
void make_filled(uint32_t array, int32_t n, uint32_t size, uint32_t fill) {
    if (n < 0) return;
    ithiscall(kReserve, array, static_cast<uint32_t>(n), size);
    st32(array + 8, static_cast<uint32_t>(n));
    for (uint32_t i = 0; i < static_cast<uint32_t>(n); ++i) {
        if (size == 1) {
            st8(ld32(array + 16) + i, static_cast<uint8_t>(fill));
        } else {
            st32(ld32(array + 16) + 4 * i, fill);
        }
    }
}

// The state of a new set-up: two zeroed tables and every region armed.
void set_up(uint32_t self, uint32_t el) {
    const uint32_t def = ld32(el + kDefinition);
    const uint32_t old = ld32(el + kWatchState);
    st32(el + kWatchState, 0);
    obj::drop_ref(old);
    const uint32_t heap = fw::creation_heap(self);
    const uint32_t s = iccall(kNewState, heap);
    hold(el + kWatchState, s);
    obj::drop_ref(s);
    const uint32_t st = ld32(el + kWatchState);
    const int32_t n = static_cast<int32_t>(count_of(ld32(def + kRegions)));
    for (int k = 0; k < 2 && st != 0; ++k) {
        const uint32_t t = iccall(kNewIntArray, fw::creation_heap(self));
        if (t == 0) continue;
        make_filled(t, n, 4, 0);
        ithiscall(kPush, ld32(st + kPair), t);
        obj::drop_ref(t);
    }
    if (st != 0) make_filled(ld32(st + kArmed), n, 1, 1);
    st32(self + kSlotsInUse, 0);
    st32(el + kState, 1);
    st32(el + 36, 0);
    st32(el + 32, 0);
    st32(el + 28, 0);
}

// Calls the target of region e, named by the image's format with the
// region's name. A name that does not fit its buffer calls nothing: a cut
// name could reach another region's target.
void call_target(uint32_t self, uint32_t st, uint32_t regions, uint32_t e) {
    st32(self + kCurrent, e);
    st32(self + kRearmRegion, 0xFFFFFFFFu);
    st8(self + kRearmValue, 1);
    const uint32_t name = ld32(item(regions, e) + 8) != 0 ? ld32(item(regions, e) + 8) : kEmptyText;
    const uint32_t buffer = stack_alloc(kNameSize + 4);
    const uint32_t args = buffer + kNameSize;
    st32(args, name);
    const int32_t n = crt_vsnprintf(buffer, kNameSize, kNameFormat, args);
    if (n >= 0 && static_cast<uint32_t>(n) < kNameSize) {
        st32(kContextObject, 0);
        ithiscall(kFindOrCreateTarget, ld32(self + kHolder), buffer, 0u);
        const int32_t r = lds32(self + kRearmRegion);
        const uint32_t armed = ld32(st + kArmed);
        if (r >= 0 && static_cast<uint32_t>(r) < count_of(armed)) {
            st8(ld32(armed + 16) + static_cast<uint32_t>(r), ld8(self + kRearmValue));
        }
    } else {
        fw::script::log_once("region watch: a target name does not fit its buffer; no call");
    }
    g_cpu.esp += kNameSize + 4;
}

}  // namespace

uint32_t fw::region::word_of(uint32_t self, uint32_t table) {
    const uint32_t r = ld32(self + kCurrent);
    if (table == 0 || r >= ld32(table + 8)) return 0;
    return ld32(ld32(table + 16) + 4 * r);
}

MIREL_FN(fw_regionwatch_set_rearm, 0x001D59D0) {
    const uint32_t self = g_cpu.ecx;
    st32(self + kRearmRegion, ld32(self + kCurrent));
    st8(self + kRearmValue, static_cast<uint8_t>(arg(1)));
    ret(4);
}

MIREL_FN(fw_get_class_region_watch_definition, 0x001D59E0) {
    g_cpu.eax = ld32(0x003BC4DC);
    ret();
}

MIREL_FN(fw_regionwatch_subscribe, 0x001D59F0) {
    ithiscall(kBindEntry, ld32(g_cpu.ecx + kCalls), arg(1), kSubscribeName, 0u, 0xFFFFFFFFu);
    ret(4);
}

MIREL_FN(fw_regionwatch_on_message, 0x001D5A10) {
    fwbind::handle_call(kCases, [](uint32_t target, uint32_t self, uint32_t el, uint32_t) -> std::optional<bool> {
        const uint32_t flags = ld32(ld32(el + kDefinition) + kFlags);
        switch (target) {
            case 0x001D5A3E: ithiscall(kFlagsSetAll, flags); break;
            case 0x001D5A4E: ithiscall(kFlagsClearAll, flags); break;
            case 0x001D5A5E: st8(self + kMode, 1); break;
            case 0x001D5A6A: st8(self + kMode, 0); break;
            case 0x001D5A76: st8(el + kWatching, 0); break;
            case 0x001D5A82: st8(el + kWatching, 1); break;
            default: return std::nullopt;
        }
        return true;
    });
}

MIREL_FN(fw_bytearray_assign, 0x001D5AB0) {
    const uint32_t self = g_cpu.ecx, source = arg(1);
    const int32_t n = lds32(self + 8);
    for (int32_t i = 0; i < n; ++i) st8(ld32(self + 16) + static_cast<uint32_t>(i), ld8(source + static_cast<uint32_t>(i)));
    ret(4);
}

// The queries answer 0 while the tables are not held (before the first
// running update and after a reset).
MIREL_FN(fw_regionwatch_any_inside, 0x001D5AE0) {
    g_cpu.set_al(word_of(g_cpu.ecx, ld32(g_cpu.ecx + kNow)) != 0 ? 1 : 0);
    ret();
}

MIREL_FN(fw_regionwatch_all_inside, 0x001D5B00) {
    const uint32_t self = g_cpu.ecx;
    uint8_t all = ld32(self + kNow) != 0 ? 1 : 0;
    const uint32_t now = word_of(self, ld32(self + kNow));
    for (uint32_t i = 0; i < 4 && all != 0; ++i) {
        if (ld8(self + kSlotsInUse + i) != 0 && (now & bit(i)) == 0) all = 0;
    }
    g_cpu.set_al(all);
    ret();
}

MIREL_FN(fw_regionwatch_first_entered, 0x001D5B50) {
    const uint32_t self = g_cpu.ecx;
    const uint32_t now = word_of(self, ld32(self + kNow)), before = word_of(self, ld32(self + kBefore));
    g_cpu.eax = 0;
    for (uint32_t i = 0; i < 4; ++i) {
        if (ld8(self + kSlotsInUse + i) != 0 && (now & bit(i)) != 0 && (before & bit(i)) == 0) {
            g_cpu.eax = i;
            break;
        }
    }
    ret();
}

namespace {

// (current bit, previous bit) of a slot in the current region.
void slot_bits(bool& now, bool& before) {
    const uint32_t self = g_cpu.ecx, b = bit(arg(1));
    now = (word_of(self, ld32(self + kNow)) & b) != 0;
    before = (word_of(self, ld32(self + kBefore)) & b) != 0;
}

}  // namespace

MIREL_FN(fw_regionwatch_entered, 0x001D5BA0) {
    bool now = false, before = false;
    slot_bits(now, before);
    g_cpu.set_al(now && !before ? 1 : 0);
    ret(4);
}

MIREL_FN(fw_regionwatch_left, 0x001D5BE0) {
    bool now = false, before = false;
    slot_bits(now, before);
    g_cpu.set_al(!now && before ? 1 : 0);
    ret(4);
}

MIREL_FN(fw_regionwatch_slot_state, 0x001D5C20) {
    bool now = false, before = false;
    slot_bits(now, before);
    g_cpu.eax = (now ? 2u : 0u) + (before ? 1u : 0u);
    ret(4);
}

MIREL_FN(fw_regionwatch_reset, 0x001D5C80) {
    const uint32_t self = g_cpu.ecx;
    st32(self + kHolder, ithiscall(kFindChildByClass, ld32(self + 12), ld32(kTargetFinderClass)));
    drop_table(self + kNow);
    drop_table(self + kBefore);
    ret();
}

// (table, nodes, slot, point, regions): marks the slot in every region of the
// tree whose x interval and box hold the point. A region index outside the
// region list marks nothing; the node's children are still visited.
MIREL_FN(fw_region_tree_mark, 0x001D5CF0) {
    const uint32_t self = g_cpu.ecx, table = arg(1), nodes = arg(2), slot = arg(3), point = arg(4);
    const uint32_t regions = arg(5);
    const float x = ldf(point);
    for (uint32_t i = 0; i < count_of(nodes); ++i) {
        const uint32_t n = item(nodes, i);
        if (!(ldf(n + 8) <= x && x <= ldf(n + 12))) continue;
        const int32_t k = lds32(n + 16);
        if (k != -1 && k >= 0 && static_cast<uint32_t>(k) < count_of(regions)) {
            const uint32_t box = ld32(item(regions, static_cast<uint32_t>(k)) + 12);
            if (iccall(kBoxContains, box, point) == 2 && static_cast<uint32_t>(k) < count_of(table)) {
                const uint32_t w = ld32(table + 16) + 4 * static_cast<uint32_t>(k);
                st32(w, ld32(w) | (1u << (slot & 31)));
            }
        }
        thiscall(&fw_region_tree_mark, self, table, ld32(n + 24), slot, point, regions);
    }
    ret(20);
}

MIREL_FN(fw_regionwatch_update_element, 0x001D5DD0) {
    const uint32_t self = g_cpu.ecx, el = arg(1);
    if (ld8(el + kWatching) == 0) return ret(4);
    if (ld32(el + kState) != 1) {
        set_up(self, el);
        return ret(4);
    }
    const uint32_t def = ld32(el + kDefinition), st = ld32(el + kWatchState);
    const uint32_t pair = st != 0 ? ld32(st + kPair) : 0;
    if (count_of(pair) < 2) return ret(4);
    const uint32_t now = item(pair, 0), before = item(pair, 1);
    obj::add_ref(now);
    obj::add_ref(before);
    fill_words(now, 0);
    const uint32_t calls = ld32(self + kCalls);
    ithiscall(kCallMethodByName, calls, kPositionsCall, kCallWord);
    const uint32_t m = ithiscall(kCountMatrices, calls);
    for (uint32_t i = 0; i < 4; ++i) {
        uint8_t used = 0;
        for (uint32_t j = 0; j < m && used == 0; ++j) used = ithiscall(kGetInt, calls, j) == i ? 1 : 0;
        st8(self + kSlotsInUse + i, used);
    }
    const uint32_t matrix = stack_alloc(64 + 12), point = matrix + 64;
    for (uint32_t j = 0; j < m; ++j) {
        const uint32_t s = ithiscall(kGetInt, calls, j);
        if (s > 3) continue;  // not a slot
        if (ld8(self + kSlotsInUse + s) == 0) continue;
        ithiscall(kGetMatrix, calls, matrix, j);
        ithiscall(kTranslation, matrix, point);
        thiscall(&fw_region_tree_mark, self, now, ld32(def + kRoots), s, point, ld32(def + kRegions));
    }
    g_cpu.esp += 64 + 12;
    hold(self + kNow, now);
    hold(self + kBefore, before);
    const uint32_t regions = ld32(def + kRegions);
    const uint32_t armed = ld32(st + kArmed);
    for (uint32_t e = 0; e < count_of(regions); ++e) {
        if (e >= count_of(armed) || ld8(ld32(armed + 16) + e) == 0) continue;
        const uint32_t c = e < count_of(now) ? ld32(ld32(now + 16) + 4 * e) : 0;
        const uint32_t p = e < count_of(before) ? ld32(ld32(before + 16) + 4 * e) : 0;
        if (((c ^ p) & 0xF) == 0) continue;
        call_target(self, st, regions, e);
    }
    // This frame's table becomes the previous one.
    const uint32_t data = ld32(pair + 16);
    st32(data, before);
    st32(data + 4, now);
    obj::drop_ref(now);
    obj::drop_ref(before);
    ret(4);
}
