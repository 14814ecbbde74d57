// The framework's hooks into the audio and movie middleware's wrapper: a
// component whose attach makes every stream object the game creates an
// instance of the middleware's stream class (and whose detach undoes it),
// and three plain functions that size the wrapper's stream-slot table, play
// a named stream in one slot and stop the streams. The wrapper is reached
// by guest address.
#pragma once

#include <cstdint>

#include "runtime/toolkit.h"

void fw_stream_component_attach();  // ECX = component
void fw_stream_component_detach();  // ECX = component
void fw_stream_slots_setup();       // (slot count, listener), pops 8
void fw_stream_slot_play();         // (slot, file name, size), pops 12
void fw_stream_stop_all();          // ()

namespace fwstream {

// The component's owner node, with which it registers.
inline constexpr uint32_t kOwner = 12;
// The stream class's slot; its descriptor's substitute getter (+60); the
// getter of the middleware's stream class; the saved substitute getter.
inline constexpr uint32_t kSlotStreamObject = 0x003B7034, kSubstituteGetter = 60;
inline constexpr uint32_t kMiddlewareClassGetter = 0x001945F0, kSavedGetter = 0x003BCBA0;
// The wrapper's stream-slot count (signed).
inline constexpr uint32_t kSlotCount = 0x003BB28C;
// Owner registration: ECX = node, (item), pops 4.
inline constexpr uint32_t kAddUnique = 0x00183AC0, kRemoveIfHeld = 0x00183AF0;
// Wrapper entry points (cdecl): start-up (flag), slot-table set-up (count),
// listener (object), slot open (slot, name), slot play (slot, name, 0, size).
inline constexpr uint32_t kStartUp = 0x00195360, kSlotsSetUp = 0x00195410, kSetListener = 0x00195820,
                          kSlotOpen = 0x001956D0, kSlotPlay = 0x00195860;

}  // namespace fwstream
