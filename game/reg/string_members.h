// Operations of the member kinds whose value is an interned string. The
// member's slot in an object o is the word at o + (descriptor +8); a slot
// holds one reference on its string. The string kinds add to the member
// descriptor the release switch (byte +0x35: 0 leaves the strings alone) and
// the slot count of an array member (+0x3C).
#pragma once

#include <cstdint>

#include "game/refl/descriptors.h"
#include "runtime/toolkit.h"

void reg_strmember_set_raw();           // ECX = descriptor; (object, address of a text address), pops 8
void reg_strmember_set_default();       // ECX = descriptor; (object), pops 4: the value block's text
void reg_strmember_copy();              // ECX = descriptor; (destination, source), pops 8
void reg_strmember_release();           // ECX = descriptor; (object), pops 4
void reg_strmember_release_all();       // ECX = descriptor; (object), pops 4: every slot of an array member
void reg_strmember_release_all_loop();  // its element loop: EDI = descriptor, ECX = object, EAX = count
void reg_strmember_to_text();           // (output slot, value address, context), pops 12 -> EAX slot
void reg_strmember_from_text();         // (value address, text, context), pops 12 -> EAX text length

namespace reg {

inline constexpr uint32_t kStrMemberRelease = 0x35, kStrMemberCount = 0x3C;

}  // namespace reg
