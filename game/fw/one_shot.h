// The one-shot and relay components, the smallest pairs.
//
// FwOneShotRunner: the runner base, then +32 fired (byte). Its object
// field (+24) holds an array whose first element is handed over; the
// owner's word 5 (+20) is its world object.
// FwRelay: the component base, then +28 the value (an object reference).
#pragma once

#include <cstdint>

#include "runtime/toolkit.h"

void fw_one_shot_get_class();  // () -> EAX the class of FwOneShot
void fw_one_shot_bind();       // ECX = FwOneShot, (state), pops 4
void fw_one_shot_fire();       // ECX = runner, (two unused words), pops 8
void fw_one_shot_reset();      // ECX = runner, ()

void fw_relay_get_class();    // () -> EAX the class of FwRelay
void fw_relay_bind();         // ECX = FwRelay, (state), pops 4
void fw_relay_detach();       // ECX = runner, (unused word), pops 4
void fw_relay_handle_call();  // ECX = runner, (state, call record), pops 8 -> AL

namespace fw::one_shot {

inline constexpr uint32_t kSlotOneShot = 0x003BC6A8, kSlotRelay = 0x003BC63C;
inline constexpr uint32_t kFired = 32;
inline constexpr uint32_t kOwnerWorld = 20;
// The world object's slot that answers the receiver, and the receiver's
// slot that takes the address of the element's word 7.
inline constexpr uint32_t kWorldReceiver = 36, kReceiverTake = 179, kElementWord7 = 28;
inline constexpr uint32_t kRelayValue = 28;

// Data of the game: the entry names (texts) and the relay's command-name
// enumeration getter (cdecl () -> NameEnum), guest addresses.
struct Data {
    uint32_t one_shot_entry_name = 0;
    uint32_t relay_entry_name = 0;
    uint32_t relay_names_getter = 0x0019EBC0;
};
inline Data g_data;

}  // namespace fw::one_shot
