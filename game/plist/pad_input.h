// The controller input component: nine PadStates (ports 0..3 in bank A and
// bank B, and a default), made when the component joins its owner, and
// filled once per frame from the owner's controller devices (bank A gets
// the sticks and buttons, both banks the connected byte).
//
// PadInputComponent: +12 owner node, +16 the owner's StageLoader (one
// reference), +20 RefArray of the nine PadStates, +24 the item by which the
// component joins the owner's update lists, +29 bank byte.
//
// Methods take the component in ECX.
#pragma once

#include <cstdint>

void plist_pad_attach();  // ()
void plist_pad_detach();  // ()
void plist_pad_poll();    // ()

namespace plist {

inline constexpr uint32_t kPadLoader = 16, kPadItem = 24;
inline constexpr int32_t kPadStateCount = 9;
inline constexpr uint32_t kPadAttachHandler = 0x002A3158;
inline constexpr uint32_t kNewPadState = 0x001B14D0;  // cdecl (heap) -> PadState with one reference
// Owner: +32 the update-list holder (its +16 object's +8 the device list),
// +36 the value paired with the item.
inline constexpr uint32_t kOwnerLists = 32, kOwnerPairValue = 36, kListsDevices = 16, kDeviceArray = 8;
inline constexpr uint32_t kAddPair = 0x0017E640, kRemovePair = 0x0017E650;  // (a, b), pops 8
inline constexpr uint32_t kListAdd = 0x0017E600, kListRemove = 0x0017E620;  // (item), pops 4
inline constexpr uint32_t kKeyListRemove = 0x0017E8A0;                      // (key), pops 4
inline constexpr uint32_t kComponentRefresh = 0x0018D030;                   // ()
inline constexpr uint32_t kKeyHolderKeys = 132;
inline constexpr uint32_t kReleasedKeys[8] = {15, 3, 0, 10, 11, 1, 2, 12};
// Device slots: buttons (), stick (index, &x, &y), port (), connected () -> AL.
inline constexpr uint32_t kDeviceButtons = 28, kDeviceStick = 29, kDevicePort = 30, kDeviceConnected = 32;
// PadState setters: (x, y) and (buttons).
inline constexpr uint32_t kSetStickA = 0x001B8780, kSetStickB = 0x001B87F0, kSetButtons = 0x001B8630;

}  // namespace plist
