// The final release of reference-counted objects, and the reference steps
// that lead to it: adding a reference adds 1 to the whole count word at +4;
// dropping one subtracts 1 and, when bits 0-22 of the new word are 0, the
// object is destroyed. Each change of a count word is one indivisible step.
#pragma once

#include <cstdint>

#include "game/core/members/members.h"
#include "game/heap/object_base.h"
#include "runtime/toolkit.h"

void obj_destroy();  // ECX = the dying object

namespace obj {

inline constexpr uint32_t kCountWord = 4;

inline void add_ref(uint32_t object) {
    if (object != 0) gatomic_add32(object + kCountWord, 1);
}

inline void drop_ref(uint32_t object) {
    if (object == 0) return;
    const uint32_t word = gatomic_add32(object + kCountWord, 0xFFFFFFFFu);
    if ((word & core::kObjectCountMask) == 0) mirel::thiscall(&obj_destroy, object);
}

}  // namespace obj
