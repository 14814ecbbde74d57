// Relays, node sets and node vectors: three small binding families.
//
// Relay: the definition's table (+20) lists groups (+8 name, +16 items);
// an item has +8 its name, +12 a string, +16 a signed 16-bit number. A call
// whose qualifier names a group (the last such group) is relayed once per
// item named like the call's method, with the item's string and number.
// Node set: the definition holds +28 an object whose +32 is a bit set and
// +32 a list of node sets (+8 name, +28 nodes, each node's Mat4 at +32); the
// component (+32) keeps a current set index.
// Node vectors: the definition's +28 lists named objects; a call (name,
// three vectors) hands the vectors, widened with 1.0, to the first child of
// the named object (+28 list, element 0): virtual +0x7C, +0x78, +0x80.
//
// Methods take the component in ECX and remove their stack arguments.
#pragma once

#include <cstdint>

#include "runtime/toolkit.h"

void fw_relay_definition_class();   // () -> EAX class
void fw_relay_on_call();            // (element, call record), pops 8 -> AL 1
void fw_nodeset_definition_class();  // () -> EAX class
void fw_nodeset_bind_element();     // (element), pops 4
void fw_nodeset_push_matrix();      // (definition, set index, node index), pops 12
void fw_nodeset_on_call();          // (element, call record), pops 8 -> AL
void fw_get_class_node_vectors_definition();  // () -> EAX class
void fw_node_vectors_subscribe_element();     // (element), pops 4
void fw_node_vectors_on_message();            // (element, call record), pops 8 -> AL
void fw_node_vectors_subscribe();             // (target), pops 4

namespace fwrelay {

inline constexpr uint32_t kRelayClassSlot = 0x003BC2B8, kNodeSetClassSlot = 0x003BC368,
                          kNodeVectorsClassSlot = 0x003BC518;
// Relay table: groups and items.
inline constexpr uint32_t kRelayTable = 20, kGroupName = 8, kGroupItems = 16;
inline constexpr uint32_t kItemName = 8, kItemText = 12, kItemNumber = 16;
inline constexpr uint32_t kRelayMethod = 0x00368DD8, kRelayKey = 0x0035E00C;
// Call record: +12 qualifier, +16 index, +20 method name.
inline constexpr uint32_t kCallQualifier = 12, kCallIndex = 16;
// Node sets.
inline constexpr uint32_t kNodeSetBits = 28, kNodeSets = 32, kSetName = 8, kSetNodes = 28, kNodeMatrix = 32;
inline constexpr uint32_t kBitSetOf = 32, kCurrentSet = 32;
inline constexpr uint32_t kNodeSetSubscribeName = 0x0036E474, kDefaultMatrix = 0x003973D0;
inline constexpr uint32_t kNodeSetCallNames = 0x0019B050, kNodeSetJumpTable = 0x001D434C;
inline constexpr uint32_t kBitSetSetAll = 0x000BA7C0, kBitSetClearAll = 0x000BA860;  // ECX = bit set
// Node vectors.
inline constexpr uint32_t kVectorTargets = 28, kTargetChildren = 28;
inline constexpr uint32_t kNodeVectorsCallNames = 0x0019D640;
inline constexpr uint32_t kNodeVectorsSubscribeName = 0x0036E928, kNodeVectorsSubscribeAnyName = 0x0036E25C;
inline constexpr uint32_t kSetFirst = 0x7C / 4, kSetSecond = 0x78 / 4, kSetThird = 0x80 / 4;

}  // namespace fwrelay
