// The type-initialisation runner: calls a class's registration function and
// runs the deferred initialisers of the `TypeInitList` it returns (a pointer
// list of guest code addresses), then frees the list and its block.
#pragma once

#include <cstdint>

void obj_run_type_init();         // cdecl (registration function)
void obj_register_object_base();  // () the root class's registration thunk

namespace obj {

// Registration function of ObjectBase.
inline constexpr uint32_t kObjectBaseRegistration = 0x00096630;

}  // namespace obj
