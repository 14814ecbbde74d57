// The core class set: the registration functions of its 37 classes (rows of
// game/types/core_types.mirel, named types_register_<Class>), the start-up
// step that registers the framework's five base classes before the first
// class of the second form, and two shared routines the class rows and the
// image's tables point at.
//
// Registration functions are cdecl, without arguments, and answer the
// class's TypeInitList (or 0) in EAX.
#pragma once

#include <cstdint>

#include "game/refl/registration.h"

void types_register_framework_base();  // cdecl () ; AL = the flag byte when already done
void types_return_zero();              // cdecl () -> EAX 0

namespace types {

// Set once by the first framework base registration; never cleared.
using refl::kFrameworkBaseDone;
// The framework base registration's runs, in order: CoreService,
// StartupObjectArray, NamedServiceBase, StartupSingleton, KindBase.
using refl::kFrameworkBaseRuns;

}  // namespace types
