// Member operations that carry the recursive member walks into the objects a
// member holds (one object pointer, or a fixed array of them), in the three
// calling forms of the walks, and the print of a member holding a 32-bit
// value. Null pointers are skipped.
//
// Methods on a MemberDescriptor (ECX), the object whose member is meant
// first; each removes its stack arguments.
#pragma once

#include <cstdint>

#include "game/core/core.h"
#include "runtime/toolkit.h"

void heap_member_walk_array();          // (object), pops 4
void heap_member_walk_array2();         // (object, unused), pops 8
void heap_member_walk_array_slot40();   // (object, callback, context), pops 12
void heap_member_walk_object();         // (object), pops 4
void heap_member_walk_object2();        // (object, unused), pops 8
void heap_member_walk_object_slot40();  // (object, callback, context), pops 12
void heap_member_print_word();          // (object, unused, prefix), pops 12

namespace heap {

// The line of a member's value: (prefix, member name, value).
inline constexpr uint32_t kMemberLineFormat = 0x00318AEC;
// Member name (characters) and the element count of a fixed array member.
inline constexpr uint32_t kMemberName = 12;
inline constexpr uint32_t kMemberArrayCount = 68;

}  // namespace heap
