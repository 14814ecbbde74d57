// Definition lists: the component keeps every definition whose elements it
// bound (+32, a RefArray, one entry per bound element), subscribes each
// element under a fixed call name and answers its one call name with that
// list (the list itself, not a copy).
//
// Methods take the component in ECX and remove their stack arguments.
#pragma once

#include <cstdint>

#include "runtime/toolkit.h"

void fw_get_class_listed_definition();  // () -> EAX class
void fw_deflist_clear();                // ()
void fw_deflist_bind_element();         // (element), pops 4
void fw_deflist_on_message();           // (element, call record), pops 8 -> AL

namespace fwdeflist {

inline constexpr uint32_t kClassSlot = 0x003BC270, kSubscribeName = 0x0036E80C;
inline constexpr uint32_t kCallNames = 0x00199D20;  // fwreg_deflist_call_names
inline constexpr uint32_t kList = 32;
inline constexpr uint32_t kDefName = 8;

}  // namespace fwdeflist
