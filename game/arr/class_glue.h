// Class glue of the array and list classes that is not a row of
// class_glue.mirel: the deleting destructor of the polymorphic plain base,
// the initialisation callback of the abstract class of slot 0x3B6FCC, and
// the return instructions of two class getters entered on their own.
#pragma once

#include <cstdint>

void arr_plainbase_delete();          // ECX = object, (flags), pops 4 -> EAX this
void arr_default_instance_create();   // () -> EAX as the slot replacement leaves it
void arr_class_3b70ec_return();       // returns at once, EAX unchanged
void arr_class_3b70f0_return();       // returns at once, EAX unchanged

namespace arr {

// The heap id whose sub-heap receives the default instance, the reference
// slot that holds it, and the slot replacement that creates it.
inline constexpr uint32_t kDefaultInstanceHeapId = 0x003949B4;
inline constexpr uint32_t kDefaultInstanceSlot = 0x003B72C4;
inline constexpr uint32_t kSlotReplaceInstance = 0x0009FA60;

}  // namespace arr
