// Component sets: the 39 component references of a ComponentSet (+8..+160),
// built afresh and attached to a node as its children, and detached again;
// and the sibling links of a component to three other components of its
// node.
#pragma once

#include <cstdint>

void fw_component_set_build();      // ECX = set; (node), pops 4
void fw_component_set_detach();     // ECX = set; (node), pops 4
void fw_component_links_resolve();  // ECX = component; ()
void fw_component_links_any_set();  // ECX = component; () -> AL

namespace fw::components {

// A member of the set: its offset and its class's new-instance function
// (cdecl (heap) -> instance, count 1; 0 = not created here).
struct Member {
    uint32_t offset;
    uint32_t new_instance;
};
inline constexpr uint32_t kMemberCount = 39;
extern const Member kMembers[kMemberCount];  // by offset, +8 .. +160
// The three fixed orders, as member offsets.
extern const uint32_t kCreateOrder[38];
extern const uint32_t kAttachOrder[39];
extern const uint32_t kDetachOrder[39];

// The heap-id word of the set's members.
inline constexpr uint32_t kMemberHeapId = 0x00394A1C;
// Node services: methods on the node (child), pops 4.
inline constexpr uint32_t kNodeAttachChild = 0x00184470;
inline constexpr uint32_t kNodeDetachChild = 0x001844A0;
inline constexpr uint32_t kNodeFindChildByClass = 0x00183F10;  // (class) -> child or 0
// plist_stack_for_type: method on a component (code), pops 4 -> record.
inline constexpr uint32_t kStackForType = 0x001BEF60;

// Sibling links: the parent node at +12, the siblings at +16, +20, +24 of
// the classes in these slots.
inline constexpr uint32_t kParent = 12;
inline constexpr uint32_t kLinkSlots[3] = {0x003BC258, 0x003BC388, 0x003BC510};
inline constexpr uint32_t kLinks = 16;

}  // namespace fw::components
