// Render-state swaps.
#include "game/fw/state_swap.h"

#include "game/core/core.h"
#include "game/core/globals.h"
#include "game/fw/binding.h"
#include "game/fw/fw.h"
#include "game/obj/ref_release.h"
#include "game/obj/release.h"

using namespace mirel;
using namespace fwswap;

namespace {

int32_t count_of(uint32_t list) { return list != 0 ? obj::count_of(list) : 0; }

}  // namespace

MIREL_FN(fw_get_class_state_swap_definition, 0x001D12E0) {
    g_cpu.eax = ld32(kClassSlot);
    ret();
}

MIREL_FN(fw_stateswap_collect_element, 0x001D12F0) {
    const uint32_t self = g_cpu.ecx, element = arg(1);
    if (ld32(self + kCollector) == 0) {
        const uint32_t collector = iccall(kNewCollector, fw::creation_heap(self));
        const uint32_t old = ld32(self + kCollector);
        st32(self + kCollector, collector);
        obj::drop_ref(old);
    }
    const uint32_t collector = ld32(self + kCollector);
    const uint32_t d = ld32(element + fwbind::kElemDefinition);
    if (collector != 0 && d != 0) {
        const uint32_t into = ld32(collector + (ld8(d + kDefIsSource) != 0 ? kSources : kTargets));
        const uint32_t objects = ld32(d + kDefObjects);
        const int32_t n = count_of(objects);
        for (int32_t i = 0; i < n && into != 0; ++i) obj::push_ref(into, obj::element(objects, i));
    }
    ret(4);
}

MIREL_FN(fw_stateswap_update_element, 0x001D13C0) {
    const uint32_t self = g_cpu.ecx, element = arg(1);
    if (ld8(self + kPending) == 0) return ret(4);
    const uint32_t d = ld32(element + fwbind::kElemDefinition);
    const uint32_t collector = ld32(self + kCollector);
    if (d != 0 && ld8(d + kDefIsSource) == 0 && collector != 0) {
        const uint32_t sources = ld32(collector + kSources), targets = ld32(collector + kTargets);
        const uint32_t descriptor = ld32(fw::kChildNameMember);
        const int32_t n = count_of(targets);
        for (int32_t i = 0; i < n; ++i) {
            const uint32_t t = obj::element(targets, i);
            if (t == 0 || sources == 0) continue;
            const uint32_t name = ld32(t + ld32(descriptor + 8));
            const uint32_t source =
                thiscall(&core_array_find_by_name, sources, descriptor, name != 0 ? name : core::kEmptyText);
            if (source == 0) continue;
            const uint32_t state = iccall(kNewValueState, fw::creation_heap(self));
            if (state == 0) continue;
            vcall(state, kSetValue, ld32(source + kObjectValue));
            const uint32_t node = ld32(t + kObjectValue);
            const uint32_t states = node != 0 ? ld32(node + kNodeStates) : 0;
            if (states != 0) {
                const uint32_t wanted = ld32(kValueStateSlot);
                const int32_t m = count_of(states);
                for (int32_t k = 0; k < m; ++k) {
                    const uint32_t s = obj::element(states, k);
                    if (s != 0 && vcall(s, kGetClass) == wanted) {
                        obj::remove_at(states, k);
                        break;
                    }
                }
                obj::push_ref(states, state);
            }
            obj::drop_ref(state);
        }
    }
    st8(self + kPending, 0);
    ret(4);
}

MIREL_FN(fw_stateswap_reset, 0x001D1550) {
    const uint32_t self = g_cpu.ecx;
    st8(self + kPending, 1);
    const uint32_t collector = ld32(self + kCollector);
    st32(self + kCollector, 0);
    obj::drop_ref(collector);
    ret();
}
