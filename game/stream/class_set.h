// The class set of the settings, stream, package and heap classes: their
// registration functions (rows of registrations.mirel), thunks, creators,
// lazy class getters, implementation binders, member registrars and jumps
// (rows of class_glue.mirel); written here are the three entries inside
// registration functions and the small fragments between them.
//
// Registration functions, thunks and getters are cdecl without arguments;
// creators are cdecl (heap or 0) -> EAX a new instance or 0.
#pragma once

#include <cstdint>

// Entries inside registration functions, each run on the guest stack of its
// point: after the base step (nothing pushed), at the return of the third
// base initialisation (three arguments pushed) and of the fourth (four).
void stream_register_class_3b6fe8_a6425();
void stream_register_package_manager_a676e();
void stream_register_class_3b6f70_a7838();
void stream_return_pop8_a0a66();  // removes 8 bytes after the return address and returns

namespace stream {

// One registration row: the values handed to refl_class_register.
struct RegistrationRow {
    const char* name;
    uint32_t entry;
    char form;
    uint32_t abstract, slot, parent_reg, parent_get, own_get, text, size, vtable_get, members,
        extra, inits;
};
// The row of the registration function at `entry`; null when none.
const RegistrationRow* registration_row(uint32_t entry);

}  // namespace stream
