// Component sets and component sibling links.
#include "game/fw/component_set.h"

#include "game/fw/fw.h"
#include "game/obj/release.h"
#include "runtime/toolkit.h"

using namespace mirel;
using namespace fw::components;

const fw::components::Member fw::components::kMembers[kMemberCount] = {
    {8, 0x001A3940},   {12, 0x001B51D0},  {16, 0x001A63D0},  {20, 0x001A22F0},  {24, 0x001A1760},
    {28, 0x001A99C0},  {32, 0x001A5A20},  {36, 0x001B11C0},  {40, 0x001A12C0},  {44, 0x001A8EB0},
    {48, 0x001A36D0},  {52, 0x001A8F10},  {56, 0x001A8BC0},  {60, 0x001A20E0},  {64, 0x001A7690},
    {68, 0x001A6B10},  {72, 0x001A7030},  {76, 0x001B6050},  {80, 0x001A2480},  {84, 0x001A93C0},
    {88, 0x001A6950},  {92, 0x001A7870},  {96, 0x001A1EA0},  {100, 0x001A6830}, {104, 0x001A3F70},
    {108, 0x001A1EE0}, {112, 0x001A4100}, {116, 0x001A84E0}, {120, 0x001A25F0}, {124, 0x001A1B60},
    {128, 0x001B11E0}, {132, 0x001B56F0}, {136, 0x001A7A60}, {140, 0x001B4570}, {144, 0x001A8990},
    {148, 0x001A9A00}, {152, 0x001A7C70}, {156, 0x001A1810}, {160, 0},
};

const uint32_t fw::components::kCreateOrder[38] = {
    128, 148, 132, 144, 136, 140, 108, 116, 12, 152, 52, 76, 80, 24, 88, 92, 112, 120, 56,
    68,  72,  20,  32,  36,  28,  40,  44,  60, 64,  48, 16, 84, 8,  96, 100, 104, 124, 156,
};
const uint32_t fw::components::kAttachOrder[39] = {
    128, 148, 132, 144, 136, 140, 108, 116, 12, 152, 52, 76, 80, 88, 92, 112, 120, 24, 56, 68,
    72,  20,  32,  36,  28,  40,  44,  60,  64, 48,  16, 84, 8,  96, 100, 104, 124, 160, 156,
};
const uint32_t fw::components::kDetachOrder[39] = {
    128, 148, 132, 136, 144, 140, 116, 56, 68, 72, 20, 36,  32,  28,  40,  44,  60,  64,  48, 52,
    76,  80,  24,  16,  84,  12,  8,   88, 92, 152, 96, 100, 104, 108, 112, 120, 124, 160, 156,
};

namespace {

uint32_t new_instance_of(uint32_t offset) {
    return kMembers[(offset - 8) / 4].new_instance;
}

// Every non-null member, in `order`, handed to the node's `operation`.
template <uint32_t N>
void each_member(uint32_t set, uint32_t node, const uint32_t (&order)[N], uint32_t operation) {
    for (const uint32_t offset : order) {
        const uint32_t member = ld32(set + offset);
        if (member != 0) ithiscall(operation, node, member);
    }
}

}  // namespace

// (node): 38 fresh members on the framework's heap (each old one loses the
// set's reference), then every non-null member attached to the node.
MIREL_FN(fw_component_set_build, 0x001BC530) {
    const uint32_t set = g_cpu.ecx, node = arg(1);
    for (const uint32_t offset : kCreateOrder) {
        const uint32_t heap = fw::creation_heap(set, kMemberHeapId);
        obj::drop_ref(ld32(set + offset));
        st32(set + offset, iccall(new_instance_of(offset), heap));
    }
    each_member(set, node, kAttachOrder, kNodeAttachChild);
    ret(4);
}

// (node): every non-null member detached from the node; the set keeps them.
MIREL_FN(fw_component_set_detach, 0x001BD2C0) {
    each_member(g_cpu.ecx, arg(1), kDetachOrder, kNodeDetachChild);
    ret(4);
}

// (): +16, +20, +24 = the parent's first children of the three classes (no
// references taken); all 0 for an unattached component.
MIREL_FN(fw_component_links_resolve, 0x001BD540) {
    const uint32_t self = g_cpu.ecx;
    for (uint32_t k = 0; k < 3; ++k) {
        const uint32_t parent = ld32(self + kParent);
        const uint32_t child = parent == 0 ? 0 : ithiscall(kNodeFindChildByClass, parent, ld32(kLinkSlots[k]));
        st32(self + kLinks + 4 * k, child);
    }
    ret();
}

// () -> AL 1 when a record of codes 0..3 of the sibling at +20 has its word
// +36 or +68 set; 0 without that sibling.
MIREL_FN(fw_component_links_any_set, 0x001BD580) {
    const uint32_t self = g_cpu.ecx;
    uint8_t any = 0;
    for (uint32_t code = 0; code < 4 && any == 0; ++code) {
        const uint32_t sibling = ld32(self + kLinks + 4);
        if (sibling == 0) break;
        const uint32_t r = ithiscall(kStackForType, sibling, code);
        if (r != 0 && (ld32(r + 36) != 0 || ld32(r + 68) != 0)) any = 1;
    }
    g_cpu.set_al(any);
    ret();
}
