// Definition lists.
#include "game/fw/def_list.h"

#include <atomic>
#include <cstdio>

#include "game/core/globals.h"
#include "game/fw/binding.h"
#include "game/obj/ref_release.h"
#include "game/obj/ref_slots.h"
#include "game/plist/calls.h"
#include "game/plist/lookups.h"
#include "game/plist/value_store.h"

using namespace mirel;
using namespace fwdeflist;

MIREL_FN(fw_get_class_listed_definition, 0x001D1620) {
    g_cpu.eax = ld32(kClassSlot);
    ret();
}

MIREL_FN(fw_deflist_clear, 0x001D1630) {
    obj::clear_refs(ld32(g_cpu.ecx + kList), false);
    ret();
}

// The set-up (+0x80) is asked once for the CallComponent; an owner without
// one binds nothing.
MIREL_FN(fw_deflist_bind_element, 0x001D1670) {
    const uint32_t self = g_cpu.ecx, element = arg(1);
    if (ld32(self + fwbind::kCalls) == 0) vcall(self, fwbind::kReset);
    const uint32_t calls = ld32(self + fwbind::kCalls);
    if (calls == 0) {
        static std::atomic<bool> told{false};
        if (!told.exchange(true)) {
            std::fprintf(stderr, "[FW] definition list %08X: no call component, element %08X not bound\n", self,
                         element);
        }
        return ret(4);
    }
    const uint32_t definition = ld32(element + fwbind::kElemDefinition);
    const uint32_t name = ld32(definition + kDefName);
    thiscall(&plist_bind_entry, calls, element, kSubscribeName, name != 0 ? name : core::kEmptyText,
             ld32(element + fwbind::kElemIndex));
    if (const uint32_t list = ld32(self + kList); list != 0) obj::push_ref(list, definition);
    ret(4);
}

MIREL_FN(fw_deflist_on_message, 0x001D16D0) {
    const uint32_t self = g_cpu.ecx, call = arg(2);
    const uint32_t index =
        stdcall(&plist_find_name_index_cached, iccall(kCallNames), ld32(call + fwbind::kCallName));
    if (index != 0) {
        g_cpu.set_al(0);
        return ret(8);
    }
    thiscall(&plist_push_object, ld32(self + fwbind::kCalls), ld32(self + kList));
    g_cpu.set_al(1);
    ret(8);
}
