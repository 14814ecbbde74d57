// The core framework classes: their registration functions (rows of
// game/types/core_registrations.mirel, named types_register_<slot>), their
// accessors (game/types/core_accessors.mirel: type-initialisation thunks,
// ensure-class getters, shared-instance getters and scaled calls, creators,
// holder methods), their member registrars (game/types/core_class_members.mirel)
// and the three entries that continue a registration function part-way.
#pragma once

#include <cstdint>

// Entered at the return site of the fifth framework base run of
// types_register_3b6ec8 (the five arguments still on the stack): removes
// them and registers the class. cdecl -> EAX TypeInitList or 0.
void types_register_3b6ec8_tail();
// Entered at the first value of types_register_3b6fcc's registration call:
// registers the class. cdecl -> EAX TypeInitList or 0.
void types_register_3b6fcc_tail();
// Entered with the initialiser array and the extra initialiser of
// types_register_3b71b4 pushed already: pushes the other nine values and
// registers the class, removing all eleven. cdecl -> EAX TypeInitList or 0.
void types_register_3b71b4_tail();

namespace types {

// The class of `slot` registered through the type initialisation of `reg`,
// then a new instance of it made on `heap` (0: the class's own choice); 0
// when the slot stays empty or nothing can be made.
uint32_t new_registered(uint32_t reg, uint32_t slot, uint32_t heap);

}  // namespace types
