// Render-state swaps: after each reset, the first element update gives every
// named target node a fresh value render state made from the value of the
// first same-named source.
//
// StateSwapDefinition: +28 byte (1 sources, 0 targets), +32 RefArray of
// named objects (name at +8; a source's value at +12, a target's scene node
// at +12 whose +32 is its RefArray of render states).
// StateSwapComponent: +32 pending byte, +36 the StateSwapCollector
// (counted): +8 sources, +12 targets (RefArrays).
//
// Methods take the component in ECX and remove their stack arguments.
#pragma once

#include <cstdint>

#include "runtime/toolkit.h"

void fw_get_class_state_swap_definition();  // () -> EAX class
void fw_stateswap_collect_element();        // (element), pops 4
void fw_stateswap_update_element();         // (element), pops 4
void fw_stateswap_reset();                  // ()

namespace fwswap {

inline constexpr uint32_t kClassSlot = 0x003BC240;
inline constexpr uint32_t kDefIsSource = 28, kDefObjects = 32, kObjectValue = 12, kNodeStates = 32;
inline constexpr uint32_t kPending = 32, kCollector = 36, kSources = 8, kTargets = 12;
// fwreg_new_state_swap_collector: cdecl (heap) -> one reference.
inline constexpr uint32_t kNewCollector = 0x001A1BF0;
// rstate_new_value_state: (heap) -> one reference; its slot 31 (+0x7C)
// takes the value. Its class lives in kValueStateSlot.
inline constexpr uint32_t kNewValueState = 0x0010FEF0, kValueStateSlot = 0x003B911C;
inline constexpr uint32_t kSetValue = 0x7C / 4, kGetClass = 0x50 / 4;

}  // namespace fwswap
