// Replacing one object by another throughout a container: in the parallel
// values (or the elements' own values) and in the reference members of the
// sub-objects that elements of the value-holder class carry.
#pragma once

#include <cstdint>

#include "runtime/toolkit.h"

void obj_container_replace_ref();  // ECX = container, (old, new), pops 8 -> EAX replacements

namespace obj {

// Container fields: the parallel value array (a RefArray) or 0.
inline constexpr uint32_t kContainerValues = 44;
// Element fields: its index, and its value (and sub-object).
inline constexpr uint32_t kElementIndex = 12, kElementValue = 24;
// Element slot that sets its value: (value).
inline constexpr uint32_t kElementSetValue = 21;
// The class slot of the elements that carry a sub-object.
inline constexpr uint32_t kValueHolderClassSlot = 0x003B6F54;

}  // namespace obj
