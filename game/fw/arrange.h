// Components that arrange a loaded scene: placement of nodes at transforms
// asked for by named calls, view groups that gather definitions under one
// group node, entry relays that hand a selected entry on, and group switches
// that sort the scene's top-level nodes into named groups under a switch
// node. Also the plain call-target definition. Methods take `this` in ECX
// and pop their arguments; call handlers answer in AL.
//
// Every component is a BindingComponent (game/fw/binding.h): +12 owner
// node, +16 run state, +20 CallComponent.
#pragma once

#include <cstdint>

#include "runtime/toolkit.h"

// Class getters (rows of game/fw/arrange.mirel).
void fw_place_definition_class();             // () -> EAX
void fw_viewgroup_definition_class();         // () -> EAX
void fw_get_class_entry_relay_definition();   // () -> EAX
void fw_get_class_group_switch_definition();  // () -> EAX
void fw_get_class_call_target_definition();   // () -> EAX

// Group switch: +32 built byte, +36 the switch node (counted).
void fw_switch_holder_assign_new();        // ECX = holder, (address of a heap word), pops 4 -> EAX holder
void fw_group_switch_reset();              // ()
void fw_group_switch_on_message();         // (element, message), pops 8 -> AL
void fw_nop();                             // ()
void fw_call_target_subscribe_element();   // (element), pops 4
void fw_call_target_update_element();      // (element), pops 4

namespace fwarr {

// A list object's count (+8; 0 for no list) and element i of its data (+16).
inline uint32_t count_of(uint32_t list) { return list != 0 ? ld32(list + 8) : 0; }
inline uint32_t item(uint32_t list, uint32_t i) { return ld32(ld32(list + 16) + 4 * i); }

// ---- Shared routines reached by guest address.
inline constexpr uint32_t kFindChild = 0x00183F10, kOffer = 0x00183F70, kAppendChild = 0x000C8CD0,
                          kRemoveChild = 0x000D8360, kSetName = 0x00086FE0, kIsKindOf = 0x0005A740;
inline constexpr uint32_t kCountStrings = 0x001C4450, kGetString = 0x001C44B0, kPushString = 0x001C4460,
                          kPushBool = 0x001C4FD0, kPushObject = 0x001C43E0, kClearObjects = 0x001C43F0,
                          kGetObject = 0x001C4430, kCountBools = 0x001C4310, kBindEntry = 0x001C4980,
                          kBindByName = 0x001C4AA0, kFindMethodByName = 0x001C56F0, kInvoke = 0x001C4AD0,
                          kFindTarget = 0x001C5CD0;
inline constexpr uint32_t kEmpty = 0x0030AC04, kFirstHeapId = 0x00394A1C;
inline constexpr uint32_t kSlotModuleE = 0x003BADC8, kSlotTargets = 0x003BC510;

// ---- Group switch.
inline constexpr uint32_t kBuilt = 32, kSwitch = 36, kDefNames = 28;
inline constexpr uint32_t kChildren = 28, kBits = 32;  // switch and group nodes
inline constexpr uint32_t kSwitchNames = 0x0019D750, kSwitchOps = 0x0019D720, kSwitchTable = 0x001D6FD8;
inline constexpr uint32_t kSlotStateGroup = 0x003B8610;
inline constexpr uint32_t kSwitchName = 0x0036E940, kSwitchParentName = 0x0036E934, kDefaultGroup = 0x00327B9C,
                          kNeverMoved = 0x0036E274, kAllKeyword = 0x00356438, kCallTargetName = 0x0036E1E0;
inline constexpr uint32_t kNewSwitchGroup = 0x000F73D0, kNewGroupNode = 0x000C3FE0, kSwitchAddChild = 0x000DDAE0,
                          kSwitchRemoveAt = 0x000DDB40, kFlagsSetAll = 0x000CBAA0, kFlagsClearAll = 0x000CBAB0,
                          kFlagsSetBit = 0x000DDA60, kFlagsClearBit = 0x000DDAA0, kBitsetTest = 0x000CD6B0;

}  // namespace fwarr

// View group: +32 RefArray of pending definitions, +36/+40/+44 the last
// position written. ViewGroupDefinition: +28 node, +32 object, +36 group node.
void fw_viewgroup_reset();             // ()
void fw_viewgroup_flush_pending();     // (definition), pops 4
void fw_viewgroup_bind_definition();   // (definition), pops 4 -> AL
void fw_viewgroup_update_element();    // (element), pops 4

// Entry relay: +32 sibling (counted), +36 pending entry name (interned).
void fw_presentation_set_name68();     // ECX = presentation, (text), pops 4
void fw_entry_relay_update_element();  // (element), pops 4
void fw_entry_relay_on_message();      // (element, message), pops 8 -> AL
void fw_entry_relay_reset();           // ()

namespace fwarr {

// ---- View group.
inline constexpr uint32_t kPendingDefs = 32, kLastPosition = 36;
inline constexpr uint32_t kVgNode = 28, kVgObject = 32, kVgGroup = 36;
inline constexpr uint32_t kSlotViewGroupDef = 0x003BC29C;
inline constexpr uint32_t kBindDefinition = 0x001D0430, kPush = 0x00076420, kRefArrayReleaseRange = 0x00017E10,
                          kSetCapacity = 0x000706E0, kTrackedCenter = 0x001BDE60,
                          kSetupSharedStates = 0x000CA000, kSetupObjectStates = 0x000DBB40;
inline constexpr uint32_t kHeightLift = 0x0036E82C, kViewSettings = 0x003B89D0, kPositionMember = 0x003B90B8;

// ---- Entry relay.
inline constexpr uint32_t kSibling = 32, kPendingName = 36;
inline constexpr uint32_t kSlotSibling = 0x003BB268, kSlotValueStacks = 0x003BC388, kSlotEntry = 0x003BC3CC;
inline constexpr uint32_t kRelayNames = 0x0019B7B0, kRelayTable = 0x001D537C;
inline constexpr uint32_t kStackForType = 0x001BEF60, kNewPresentation = 0x001950A0, kSetStringAt20 = 0x001BF8F0,
                          kAsGroupNode = 0x000B7850, kAsNode3b8728 = 0x001768D0, kRefptrRelease = 0x00190E80,
                          kStringAssign = 0x00011380, kStringPool = 0x00011020, kIntern = 0x0007D8B0;
inline constexpr uint32_t kPresentationName = 0x0036E8EC, kPresentationName68 = 0x0035C454,
                          kAttachMethod = 0x0036E25C, kAttachKey = 0x0035E288;

}  // namespace fwarr

// Placement: PlacementElement +20 enabled, +24 phase, +44 node, +48 status
// record, +52 PlacementLink (counted). PlacementDefinition +28 group flag
// holder, +32 element flag holder, +40 duration (64-bit).
void fw_place_hold_new_link();   // ECX = holder, (address of a heap word), pops 4 -> EAX holder
void fw_set_ref_at8();           // (object), pops 4
void fw_set_ref_at52();          // (object), pops 4
void fw_place_reset();           // ()
void fw_place_update_element();  // (element), pops 4
void fw_place_bind_element();    // (element), pops 4
void fw_place_on_call();         // (element, call record), pops 8 -> AL

namespace fwarr {

inline constexpr uint32_t kEnabled = 20, kNode = 44, kStatus = 48, kLink = 52;
inline constexpr uint32_t kGroupFlags = 28, kElementFlags = 32, kDuration = 40;
inline constexpr uint32_t kPlaceNames = 0x0019B1D0, kPlaceTable = 0x001D49E0, kNewLink = 0x001A3880;
inline constexpr uint32_t kPlaceMethod = 0x00368DD8, kPlaceKey = 0x0035D840;
inline constexpr uint32_t kSpinThreshold = 0x00312428, kSpinStep = 0x003110FC, kNoAngle = 0x0030AD18;
inline constexpr uint32_t kDefaultAngles = 0x003B76C8, kAxes = 0x003974AC;
inline constexpr uint32_t kListedStrings[3] = {0x0035CD50, 0x0035CD50, 0x0035D8C8};
inline constexpr uint32_t kCallMethod = 0x001C5710, kGetInt = 0x001C50D0, kGetVec3 = 0x001C5210,
                          kGetMatrix = 0x001C5280, kGetBool = 0x001C5040, kCountVec3s = 0x001C43A0,
                          kPushBoolValue = 0x001C4FD0;
inline constexpr uint32_t kSpinPeriod = 6144;

}  // namespace fwarr
