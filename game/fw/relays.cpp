// Relays, node sets and node vectors.
#include "game/fw/relays.h"

#include <bit>

#include "game/core/core.h"
#include "game/core/globals.h"
#include "game/fw/binding.h"
#include "game/fw/fw.h"
#include "game/math/math.h"
#include "game/obj/ref_release.h"
#include "game/plist/calls.h"
#include "game/plist/lookups.h"
#include "game/plist/value_store.h"

using namespace mirel;
using namespace fwrelay;

namespace {

int32_t count_of(uint32_t list) { return list != 0 ? obj::count_of(list) : 0; }
uint32_t text_of(uint32_t name) { return name != 0 ? name : core::kEmptyText; }
uint32_t calls_of(uint32_t component) { return ld32(component + fwbind::kCalls); }
int32_t int_arg(uint32_t calls, uint32_t k) { return static_cast<int32_t>(thiscall(&plist_get_int, calls, k)); }

}  // namespace

MIREL_FN(fw_relay_definition_class, 0x001D3260) {
    g_cpu.eax = ld32(kRelayClassSlot);
    ret();
}

MIREL_FN(fw_relay_on_call, 0x001D3270) {
    const uint32_t self = g_cpu.ecx, element = arg(1), call = arg(2);
    const uint32_t table = ld32(ld32(element + fwbind::kElemDefinition) + kRelayTable);
    const uint32_t qualifier = text_of(ld32(call + kCallQualifier));
    const uint32_t method = text_of(ld32(call + fwbind::kCallName));
    int32_t found = -1;
    const int32_t groups = count_of(table);
    for (int32_t g = 0; g < groups; ++g) {
        const uint32_t group = obj::element(table, g);
        if (group != 0 && core::guest_text_equal(text_of(ld32(group + kGroupName)), qualifier)) found = g;
    }
    if (found >= 0) {
        const uint32_t calls = calls_of(self);
        const uint32_t items = ld32(obj::element(table, found) + kGroupItems);
        const int32_t n = count_of(items);
        for (int32_t k = 0; k < n; ++k) {
            const uint32_t item = obj::element(items, k);
            if (item == 0 || !core::guest_text_equal(text_of(ld32(item + kItemName)), method)) continue;
            thiscall(&plist_find_method, calls, kRelayMethod, ld32(call + kCallQualifier), ld32(call + kCallIndex));
            thiscall(&plist_push_string, calls, ld32(item + kItemText));
            const float number = static_cast<float>(lds16(item + kItemNumber));
            thiscall(&plist_push_float, calls, std::bit_cast<uint32_t>(number));
            thiscall(&plist_invoke, calls, kRelayKey);
        }
    }
    g_cpu.set_al(1);
    ret(8);
}

MIREL_FN(fw_nodeset_definition_class, 0x001D41A0) {
    g_cpu.eax = ld32(kNodeSetClassSlot);
    ret();
}

MIREL_FN(fw_nodeset_bind_element, 0x001D41B0) {
    thiscall(&plist_bind_entry_by_name, calls_of(g_cpu.ecx), arg(1), kNodeSetSubscribeName);
    ret(4);
}

// A set index past the last set, or negative, gives set 0; an empty slot,
// a missing set list or a node index outside the set gives the default
// matrix.
MIREL_FN(fw_nodeset_push_matrix, 0x001D41D0) {
    const uint32_t self = g_cpu.ecx, definition = arg(1);
    int32_t s = lds32(argp(2));
    const int32_t n = lds32(argp(3));
    const uint32_t sets = ld32(definition + kNodeSets);
    const int32_t count = count_of(sets);
    if (s > count - 1 || s < 0) s = 0;
    const uint32_t set = s < count ? obj::element(sets, s) : 0;
    const uint32_t nodes = set != 0 ? ld32(set + kSetNodes) : 0;
    const uint32_t node = (n >= 0 && n < count_of(nodes)) ? obj::element(nodes, n) : 0;
    Frame f(64);
    uint32_t matrix = node != 0 ? node + kNodeMatrix : 0;
    if (matrix == 0) {
        matrix = f.local(64);
        ccall(&math_mat4_copy, matrix, kDefaultMatrix);
    }
    thiscall(&plist_push_matrix, calls_of(self), matrix);
    f.leave();
    ret(12);
}

MIREL_FN(fw_nodeset_on_call, 0x001D4240) {
    static const fwbind::CallCases cases{kNodeSetCallNames, kNodeSetJumpTable, 0, 7};
    fwbind::handle_call(cases, [](uint32_t target, uint32_t self, uint32_t element,
                                  uint32_t) -> std::optional<bool> {
        const uint32_t d = ld32(element + fwbind::kElemDefinition), calls = calls_of(self);
        auto bits = [d] {
            const uint32_t holder = ld32(d + kNodeSetBits);
            return holder != 0 ? ld32(holder + kBitSetOf) : 0;
        };
        switch (target) {
        case 0x001D4272:
        case 0x001D4285:
            if (const uint32_t b = bits(); b != 0) ithiscall(target == 0x001D4272 ? kBitSetSetAll : kBitSetClearAll, b);
            return true;
        case 0x001D4298:
            thiscall(&fw_nodeset_push_matrix, self, d, ld32(self + kCurrentSet), int_arg(calls, 1));
            return true;
        case 0x001D42B7: {
            const int32_t s = int_arg(calls, 0);
            thiscall(&fw_nodeset_push_matrix, self, d, s, int_arg(calls, 1));
            return true;
        }
        case 0x001D42DF: {
            const uint32_t sets = ld32(d + kNodeSets);
            const int32_t n = count_of(sets);
            for (int32_t k = 0; k < n; ++k) {
                const uint32_t set = obj::element(sets, k);
                thiscall(&plist_push_string, calls, set != 0 ? text_of(ld32(set + kSetName)) : core::kEmptyText);
            }
            return true;
        }
        case 0x001D4319:
            st32(self + kCurrentSet, static_cast<uint32_t>(int_arg(calls, 0)));
            return true;
        case 0x001D432E:
            thiscall(&plist_push_int, calls, ld32(self + kCurrentSet));
            return true;
        default:
            return std::nullopt;
        }
    });
}

MIREL_FN(fw_get_class_node_vectors_definition, 0x001D6750) {
    g_cpu.eax = ld32(kNodeVectorsClassSlot);
    ret();
}

MIREL_FN(fw_node_vectors_subscribe_element, 0x001D6760) {
    thiscall(&plist_bind_entry_by_name, calls_of(g_cpu.ecx), arg(1), kNodeVectorsSubscribeName);
    ret(4);
}

// A call without its name and three vectors does nothing (answered 1).
MIREL_FN(fw_node_vectors_on_message, 0x001D6780) {
    const uint32_t self = g_cpu.ecx, element = arg(1), call = arg(2);
    const uint32_t calls = calls_of(self);
    const uint32_t index =
        stdcall(&plist_find_name_index_cached, iccall(kNodeVectorsCallNames), ld32(call + fwbind::kCallName));
    if (index != 0) {
        g_cpu.set_al(0);
        return ret(8);
    }
    if (static_cast<int32_t>(thiscall(&plist_count_strings, calls)) >= 1 &&
        static_cast<int32_t>(thiscall(&plist_count_vec3s, calls)) >= 3) {
        Frame f(3 * 12 + 16);
        const uint32_t v = f.local(3 * 12 + 16), rec = f.local(16);
        const uint32_t name = thiscall(&plist_get_string, calls, 0);
        for (uint32_t k = 0; k < 3; ++k) thiscall(&plist_get_vec3, calls, v + 12 * k, k);
        const uint32_t list = ld32(ld32(element + fwbind::kElemDefinition) + kVectorTargets);
        const uint32_t o =
            list != 0 ? thiscall(&core_array_find_by_name, list, ld32(fw::kChildNameMember), name) : 0;
        const uint32_t children = o != 0 ? ld32(o + kTargetChildren) : 0;
        const uint32_t t = count_of(children) > 0 ? obj::element(children, 0) : 0;
        if (t != 0) {
            const uint32_t slots[3] = {kSetFirst, kSetSecond, kSetThird};
            for (uint32_t k = 0; k < 3; ++k) {
                gmemcpy(rec, v + 12 * k, 12);
                stf(rec + 12, 1.0f);
                vcall(t, slots[k], rec);
            }
        }
        f.leave();
    }
    g_cpu.set_al(1);
    ret(8);
}

MIREL_FN(fw_node_vectors_subscribe, 0x001D6890) {
    thiscall(&plist_bind_entry, calls_of(g_cpu.ecx), arg(1), kNodeVectorsSubscribeAnyName, 0, 0xFFFFFFFFu);
    ret(4);
}
