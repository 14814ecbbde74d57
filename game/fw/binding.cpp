// The binding component base and the call handlers' dispatch.
#include "game/fw/binding.h"

#include <atomic>
#include <cstdio>

#include "game/obj/ref_release.h"
#include "game/obj/release.h"
#include "game/plist/lookups.h"

using namespace mirel;
using namespace fwbind;

namespace {

uint32_t count_of(uint32_t list) { return list != 0 ? static_cast<uint32_t>(obj::count_of(list)) : 0; }

}  // namespace

uint32_t fwbind::call_case(const CallCases& cases, uint32_t name) {
    const uint32_t names = iccall(cases.names_getter);
    const uint32_t position = stdcall(&plist_find_name_index_cached, names, name);
    if (position >= cases.positions || position < cases.first) return 0;  // -1 (absent) included
    const uint32_t at = position - cases.first;
    return cases.byte_table != 0 ? jt8(cases.byte_table, cases.jump_table, at) : jt32(cases.jump_table, at);
}

MIREL_FN(fw_binding_setup, 0x001D03F0) {
    const uint32_t self = g_cpu.ecx;
    vcall(self, kReset);
    const uint32_t owner = ld32(self + kOwner);
    st32(self + kRunState, ithiscall(kFindChildByClass, owner, ld32(kSlotRunState)));
    st32(self + kCalls, ithiscall(kFindChildByClass, owner, ld32(kSlotCallComponent)));
    ret();
}

// Only a definition of exactly the accepted class is bound (a subclass is
// refused). A component without its definition list binds nothing.
MIREL_FN(fw_binding_bind_definition, 0x001D0430) {
    const uint32_t self = g_cpu.ecx, definition = arg(1);
    const uint32_t accepted = vcall(self, kAcceptedClass);
    if (definition == 0 || accepted != vcall(definition, kGetClass)) {
        g_cpu.set_al(0);
        return ret(4);
    }
    const uint32_t list = ld32(self + kDefinitions);
    if (list == 0 || !obj::push_ref(list, definition)) {
        static std::atomic<bool> told{false};
        if (!told.exchange(true)) {
            std::fprintf(stderr, "[FW] binding component %08X: no room for definition %08X\n", self, definition);
        }
        g_cpu.set_al(0);
        return ret(4);
    }
    vcall(self, kDefinitionAdded, definition);
    const uint32_t elements = ld32(definition + kDefElements);
    const uint32_t n = count_of(elements);
    for (uint32_t i = 0; i < n; ++i) {
        const uint32_t e = obj::element(elements, static_cast<int32_t>(i));
        if (e == 0) continue;
        st32(e + kElemState, 0);
        st32(e + kElemLocalC, 0);
        st32(e + kElemLocalB, 0);
        st32(e + kElemLocalA, 0);
        st32(e + kElemComponent, self);
        st32(e + kElemDefinition, definition);
        st32(e + kElemIndex, i);
        vcall(self, kElementBound, e);
    }
    ithiscall(kAddUnique, ld32(self + kOwner), self);
    st8(self + kBound, 1);
    g_cpu.set_al(1);
    ret(4);
}

MIREL_FN(fw_binding_unbind_all, 0x001D04C0) {
    const uint32_t self = g_cpu.ecx;
    vcall(self, kReset);
    const uint32_t list = ld32(self + kDefinitions);
    const uint32_t n = count_of(list);
    for (uint32_t d = 0; d < n; ++d) {
        const uint32_t definition = obj::element(list, static_cast<int32_t>(d));
        const uint32_t elements = definition != 0 ? ld32(definition + kDefElements) : 0;
        const uint32_t m = count_of(elements);
        for (uint32_t i = 0; i < m; ++i) {
            const uint32_t e = obj::element(elements, static_cast<int32_t>(i));
            if (e == 0) continue;
            st32(e + kElemComponent, 0);
            st32(e + kElemDefinition, 0);
        }
    }
    if (list != 0) obj::release_all_free(list);
    ithiscall(kRemoveIfHeld, ld32(self + kOwner), self);
    st8(self + kBound, 0);
    ret();
}

// Runs only while the run state is running, not paused and not held; a
// component without a run state never runs.
MIREL_FN(fw_binding_update, 0x001D0590) {
    const uint32_t self = g_cpu.ecx;
    const uint32_t run_state = ld32(self + kRunState);
    if (run_state == 0 || (ithiscall(kRunStateActive, run_state) & 0xFF) == 0) return ret();
    if (ld8(self + kBound) == 0 || ld8(run_state + kHold) != 0) return ret();
    const uint32_t list = ld32(self + kDefinitions);
    const uint32_t n = count_of(list);
    for (uint32_t d = 0; d < n; ++d) {
        const uint32_t definition = obj::element(list, static_cast<int32_t>(d));
        const uint32_t elements = definition != 0 ? ld32(definition + kDefElements) : 0;
        for (uint32_t i = 0; i < count_of(elements); ++i) {
            const uint32_t e = obj::element(elements, static_cast<int32_t>(i));
            if (e != 0) vcall(self, kUpdateElement, e);
        }
    }
    ret();
}
