// Bit-set switches.
#include "game/fw/bitset_switch.h"

#include "game/fw/binding.h"
#include "game/plist/calls.h"
#include "game/plist/lookups.h"

using namespace mirel;
using namespace fwbits;

MIREL_FN(fw_get_class_bit_set_switch_definition, 0x001D1580) {
    g_cpu.eax = ld32(kClassSlot);
    ret();
}

MIREL_FN(fw_bitset_subscribe_element, 0x001D1590) {
    thiscall(&plist_bind_entry_by_name, ld32(g_cpu.ecx + fwbind::kCalls), arg(1), kSubscribeName);
    ret(4);
}

// A definition without its scene object has nothing to switch; the call is
// still answered.
MIREL_FN(fw_bitset_on_call, 0x001D15B0) {
    const uint32_t element = arg(1), name = arg(2);
    const uint32_t index = stdcall(&plist_find_name_index_cached, iccall(kCallNames), name);
    uint8_t handled = 0;
    if (index == 0 || index == 1) {
        const uint32_t target = ld32(ld32(element + fwbind::kElemDefinition) + kDefObject);
        if (target != 0) ithiscall(index == 0 ? kFlagsSetAll : kFlagsClearAll, target);
        handled = 1;
    }
    g_cpu.set_al(handled);
    ret(8);
}

MIREL_FN(fw_bitset_find_call_component, 0x001D1600) {
    const uint32_t self = g_cpu.ecx;
    if (ld32(self + fwbind::kCalls) == 0) {
        st32(self + fwbind::kCalls,
             ithiscall(fwbind::kFindChildByClass, ld32(self + fwbind::kOwner), ld32(fwbind::kSlotCallComponent)));
    }
    ret();
}
