// Bit-set switches: elements subscribed under a fixed call name; the first
// of the component's two call names sets every bit of the bit set held by
// the definition's scene object (+28, its +32), the second clears them.
//
// Methods take the component in ECX and remove their stack arguments.
#pragma once

#include <cstdint>

#include "runtime/toolkit.h"

void fw_get_class_bit_set_switch_definition();  // () -> EAX class
void fw_bitset_subscribe_element();             // (element), pops 4
void fw_bitset_on_call();                       // (element, call name text), pops 8 -> AL
void fw_bitset_find_call_component();           // ()

namespace fwbits {

inline constexpr uint32_t kClassSlot = 0x003BC25C, kSubscribeName = 0x0036E800;
inline constexpr uint32_t kCallNames = 0x00199CB0;  // fwreg_bitset_call_names
inline constexpr uint32_t kDefObject = 28;
inline constexpr uint32_t kFlagsSetAll = 0x000CBAA0, kFlagsClearAll = 0x000CBAB0;  // ECX = node

}  // namespace fwbits
