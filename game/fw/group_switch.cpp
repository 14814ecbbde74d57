// Group switches: the scene's top-level nodes sorted into named groups under
// one switch node, whose bit set turns groups on and off by named calls.
// Also the plain call-target definition's element methods and the empty
// module step.
#include <atomic>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "game/fw/arrange.h"
#include "game/fw/binding.h"
#include "game/fw/fw.h"
#include "game/fw/objects.h"
#include "game/plist/lookups.h"
#include "game/obj/release.h"
#include "runtime/toolkit.h"

using namespace mirel;
using namespace fwarr;

namespace {

uint32_t name_of(uint32_t object) {
    const uint32_t n = object != 0 ? ld32(object + 8) : 0;
    return n != 0 ? n : kEmpty;
}
bool same_text(uint32_t a, uint32_t b) { return std::string_view(gstr(a)) == std::string_view(gstr(b)); }

// The index of the first child of `node` named `text`, or -1.
int32_t child_named(uint32_t node, uint32_t text) {
    const uint32_t children = node != 0 ? ld32(node + kChildren) : 0;
    for (uint32_t i = 0; i < count_of(children); ++i) {
        if (same_text(name_of(item(children, i)), text)) return static_cast<int32_t>(i);
    }
    return -1;
}

// A new group node named `text` added to the switch node; the creation
// reference is the caller's.
uint32_t new_group(uint32_t self, uint32_t sw, uint32_t text) {
    const uint32_t node = iccall(kNewGroupNode, fw::creation_heap(self));
    if (node == 0) {
        fw::report_no_object(self, kNewGroupNode);
        return 0;
    }
    ithiscall(kSetName, node, text);
    ithiscall(kSwitchAddChild, sw, node);
    return node;
}

bool is_state_group(uint32_t node) { return vcall(node, fwbind::kGetClass) == ld32(kSlotStateGroup); }

// Build: the switch node under the scene's state-group node, one group per
// name plus the default group, and the scene's top-level nodes moved in.
bool build(uint32_t self, uint32_t element) {
    const uint32_t e = ithiscall(kFindChild, ld32(self + fwbind::kOwner), ld32(kSlotModuleE));
    const uint32_t scene = e != 0 ? ld32(e + 20) : 0;
    const uint32_t root = scene != 0 ? ld32(scene + 12) : 0;
    if (root == 0) return false;
    if (ld8(self + kBuilt) == 0) {
        const uint32_t heap = stack_alloc(4);
        st32(heap, fw::creation_heap(self, kFirstHeapId));
        thiscall(&fw_switch_holder_assign_new, self + kSwitch, heap);
        g_cpu.esp += 4;
        if (ld32(self + kSwitch) == 0) {
            fw::report_no_object(self, kNewSwitchGroup);
            return false;
        }
        ithiscall(kSetName, ld32(self + kSwitch), kSwitchName);
        uint32_t state_group = 0;
        const uint32_t top = ld32(root + kChildren);
        for (uint32_t i = count_of(top); i-- > 0;) {
            if (is_state_group(item(top, i))) {
                state_group = item(top, i);
                break;
            }
        }
        if (state_group == 0) return false;
        const int32_t p = child_named(state_group, kSwitchParentName);
        const uint32_t parent = p >= 0 ? item(ld32(state_group + kChildren), static_cast<uint32_t>(p)) : state_group;
        ithiscall(kAppendChild, parent, ld32(self + kSwitch));
        st8(self + kBuilt, 1);
    }
    const uint32_t definition = ld32(element + fwbind::kElemDefinition);
    const uint32_t names = ld32(definition + kDefNames);
    if (names == 0) return true;
    const uint32_t sw = ld32(self + kSwitch);
    for (uint32_t i = 0; i < count_of(names); ++i) obj::drop_ref(new_group(self, sw, name_of(item(names, i))));
    const uint32_t fallback = new_group(self, sw, kDefaultGroup);
    for (uint32_t i = 0; i < count_of(ld32(root + kChildren));) {
        const uint32_t x = item(ld32(root + kChildren), i);
        if (x == 0 || same_text(name_of(x), kNeverMoved) || is_state_group(x)) {
            ++i;
            continue;
        }
        const int32_t g = child_named(sw, name_of(x));
        const uint32_t to = g >= 0 ? item(ld32(sw + kChildren), static_cast<uint32_t>(g)) : fallback;
        if (to == 0) {
            ++i;
            continue;
        }
        obj::add_ref(x);  // kept while it moves
        ithiscall(kAppendChild, to, x);
        if (static_cast<int32_t>(ithiscall(kRemoveChild, root, x)) < 0) ++i;
        obj::drop_ref(x);
    }
    ithiscall(kPushBool, ld32(self + fwbind::kCalls), 1u);
    obj::drop_ref(fallback);
    return true;
}

}  // namespace

MIREL_FN(fw_switch_holder_assign_new, 0x001D68C0) {
    const uint32_t holder = g_cpu.ecx, heap_word = arg(1);
    const uint32_t old = ld32(holder);
    st32(holder, 0);
    obj::drop_ref(old);
    st32(holder, iccall(kNewSwitchGroup, ld32(heap_word)));
    g_cpu.eax = holder;
    ret(4);
}

MIREL_FN(fw_group_switch_reset, 0x001D6900) {
    const uint32_t self = g_cpu.ecx;
    st8(self + kBuilt, 0);
    const uint32_t sw = ld32(self + kSwitch);
    if (sw != 0) {
        for (uint32_t n = count_of(ld32(sw + kChildren)); n >= 1; n = count_of(ld32(sw + kChildren))) {
            ithiscall(kSwitchRemoveAt, sw, 0u);
            if (count_of(ld32(sw + kChildren)) >= n) break;  // refused: nothing more to take out
        }
        st32(self + kSwitch, 0);
        obj::drop_ref(sw);
    }
    ret();
}

MIREL_FN(fw_group_switch_on_message, 0x001D6950) {
    const uint32_t self = g_cpu.ecx, element = arg(1), message = arg(2);
    const uint32_t calls = ld32(self + fwbind::kCalls);
    const uint32_t sw = ld32(self + kSwitch);
    const fwbind::CallCases cases{kSwitchNames, kSwitchTable, 0, 5};
    const uint32_t target = fwbind::call_case(cases, ld32(message + fwbind::kCallName));
    uint8_t answer = 1;  // names outside the switch are claimed
    auto string_at = [&](uint32_t i) { return ithiscall(kGetString, calls, i); };
    switch (target) {
        case 0: break;
        case 0x001D69A3: answer = build(self, element) ? 1 : 0; break;
        case 0x001D6CF9: {  // set
            if (static_cast<int32_t>(ithiscall(kCountStrings, calls)) < 2) {
                answer = 0;
                break;
            }
            const uint32_t s = string_at(0);
            const uint32_t op = stdcall(&plist_find_name_index_cached, iccall(kSwitchOps), string_at(1));
            if (sw == 0) break;
            if (s != 0 && std::memcmp(gptr(s), gptr(kAllKeyword), 4) == 0) {
                if (op == 0) ithiscall(kFlagsClearAll, sw);
                if (op == 1) ithiscall(kFlagsSetAll, sw);
                break;
            }
            const int32_t c = child_named(sw, s != 0 ? s : kEmpty);
            if (c < 0) break;
            if (op == 2) {
                const bool on = (ithiscall(kBitsetTest, ld32(sw + kBits), static_cast<uint32_t>(c)) & 0xFF) != 0;
                ithiscall(on ? kFlagsClearBit : kFlagsSetBit, sw, static_cast<uint32_t>(c));
            } else if (op <= 1) {
                ithiscall(op == 0 ? kFlagsClearBit : kFlagsSetBit, sw, static_cast<uint32_t>(c));
            }
            break;
        }
        case 0x001D6E34: {  // remove
            if (ithiscall(kCountStrings, calls) == 0) {
                answer = 0;
                break;
            }
            const uint32_t s = string_at(0);
            const int32_t c = child_named(sw, s != 0 ? s : kEmpty);
            if (c >= 0) ithiscall(kSwitchRemoveAt, sw, static_cast<uint32_t>(c));
            break;
        }
        case 0x001D6ECD: {  // list
            const uint32_t children = sw != 0 ? ld32(sw + kChildren) : 0;
            for (uint32_t i = 0; i < count_of(children); ++i) ithiscall(kPushString, calls, name_of(item(children, i)));
            break;
        }
        case 0x001D6F0A: {  // get
            if (ithiscall(kCountStrings, calls) == 0) {
                answer = 0;
                break;
            }
            const uint32_t s = string_at(0);
            const int32_t c = child_named(sw, s != 0 ? s : kEmpty);
            if (c >= 0) {
                ithiscall(kClearObjects, calls);
                ithiscall(kPushObject, calls, item(ld32(sw + kChildren), static_cast<uint32_t>(c)));
                ithiscall(kPushBool, calls, 1u);
            }
            break;
        }
        default: answer = static_cast<uint8_t>(ithiscall(target, self, element, message)); break;
    }
    g_cpu.set_al(answer);
    ret(8);
}

MIREL_FN(fw_nop, 0x001D6FF0) { ret(); }

MIREL_FN(fw_call_target_subscribe_element, 0x001D7010) {
    ithiscall(kBindByName, ld32(g_cpu.ecx + fwbind::kCalls), arg(1), kCallTargetName);
    ret(4);
}

MIREL_FN(fw_call_target_update_element, 0x001D7030) { ret(4); }
