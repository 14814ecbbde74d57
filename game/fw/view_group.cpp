// View groups: definitions that contribute a node and an object to a shared
// group node, set up once, whose positioned object follows the tracked
// objects' centre every frame.
#include "game/fw/arrange.h"
#include "game/fw/binding.h"
#include "runtime/toolkit.h"

using namespace mirel;
using namespace fwarr;

namespace {


// Releases every pending definition and frees the list's storage.
void empty_pending(uint32_t self) {
    const uint32_t list = ld32(self + kPendingDefs);
    const uint32_t n = count_of(list);
    ithiscall(kRefArrayReleaseRange, list, 0u, n);
    for (uint32_t i = 0; i < n; ++i) st32(ld32(list + 16) + 4 * i, 0);
    st32(list + 8, 0);
    ithiscall(kSetCapacity, list, 0u, 4u);
}

void flush(uint32_t self, uint32_t definition) {
    const uint32_t group = ld32(definition + kVgGroup);
    const uint32_t list = ld32(self + kPendingDefs);
    if (group == 0) return;  // nothing to join yet: the pending stay pending
    for (uint32_t i = 0; i < count_of(list); ++i) {
        const uint32_t p = item(list, i);
        if (ld32(p + kVgObject) != 0) ithiscall(kPush, ld32(group + 60), ld32(p + kVgObject));
        if (ld32(p + kVgNode) != 0) ithiscall(kAppendChild, group, ld32(p + kVgNode));
    }
    empty_pending(self);
}

}  // namespace

MIREL_FN(fw_viewgroup_reset, 0x001D24C0) {
    const uint32_t self = g_cpu.ecx;
    empty_pending(self);
    for (uint32_t k = 0; k < 3; ++k) st32(self + kLastPosition + 4 * k, 0);
    ret();
}

MIREL_FN(fw_viewgroup_flush_pending, 0x001D2510) {
    flush(g_cpu.ecx, arg(1));
    ret(4);
}

MIREL_FN(fw_viewgroup_bind_definition, 0x001D25D0) {
    const uint32_t self = g_cpu.ecx, definition = arg(1);
    uint8_t answer = 1;
    if ((ithiscall(kIsKindOf, definition, ld32(kSlotViewGroupDef)) & 0xFF) == 0) {
        answer = 0;
    } else if (ld32(definition + kVgGroup) == 0) {
        ithiscall(kPush, ld32(self + kPendingDefs), definition);
    } else {
        const uint32_t g = ld32(definition + kVgGroup);
        st8(g + 148, 0);
        st8(g + 120, 0);
        const float was = ldf(g + 212);
        st8(g + 208, 1);
        st32(g + 56, 0x41B40000u);  // 22.5
        if (was == 5.0f) {
            st32(g + 212, 0x42C80000u);  // 100.0
            st32(g + 216, 0xC2C80000u);  // -100.0
            st32(g + 220, 0x42C80000u);
            st32(g + 224, 0xC2C80000u);
        }
        st32(g + 76, 512);
        st32(g + 72, 512);
        flush(self, definition);
        ithiscall(kBindDefinition, self, definition);
    }
    g_cpu.set_al(answer);
    ret(4);
}

MIREL_FN(fw_viewgroup_update_element, 0x001D2680) {
    const uint32_t self = g_cpu.ecx, element = arg(1);
    const uint32_t definition = ld32(element + fwbind::kElemDefinition);
    const uint32_t g = ld32(definition + kVgGroup);
    if (g == 0) return ret(4);
    if (ld32(element + fwbind::kElemState) == 0) {
        flush(self, definition);
        if (ld32(g + 104) == 0) {
            iccall(kSetupSharedStates);
            ithiscall(kSetupObjectStates, g);
            st32(g + 104, 1);
        }
        st32(ld32(kViewSettings) + 12, 0);
        st32(element + fwbind::kElemState, 1);
        for (uint32_t f : {fwbind::kElemLocalA, fwbind::kElemLocalB, fwbind::kElemLocalC}) st32(element + f, 0);
    }
    const uint32_t at = stack_alloc(12);
    const bool tracked = (istdcall(kTrackedCenter, at) & 0xFF) != 0;
    if (tracked) {
        stf(at + 4, fl(xf(at + 4) + xf(kHeightLift)));
        bool same = true;
        for (uint32_t k = 0; k < 3; ++k) same = same && ldf(at + 4 * k) == ldf(self + kLastPosition + 4 * k);
        const uint32_t p = ld32(g + 200);
        if (!same && p != 0) {
            vcall(p, 0x84 / 4, at);
            for (uint32_t k = 0; k < 3; ++k) st32(p + 116 + 4 * k, ld32(at + 4 * k));
            const uint32_t from = p + ld32(ld32(kPositionMember) + 8);
            for (uint32_t k = 0; k < 3; ++k) st32(p + 128 + 4 * k, ld32(from + 4 * k));
            for (uint32_t k = 0; k < 3; ++k) st32(self + kLastPosition + 4 * k, ld32(at + 4 * k));
        }
    }
    g_cpu.esp += 12;
    ret(4);
}
