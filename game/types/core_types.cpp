#include "game/types/core_types.h"

#include "game/refl/registration.h"
#include "runtime/toolkit.h"

using namespace mirel;

// The flag is set before the first run, so the second-form registrations
// among the runs (and whatever they register) go on at once.
MIREL_FN(types_register_framework_base, 0x000981F0) {
    const uint8_t done = refl::framework_base_step();
    if (done != 0) g_cpu.set_al(done);
    ret();
}

// The parent getter of the root class, shared with other tables.
MIREL_FN(types_return_zero, 0x00281C70) {
    g_cpu.eax = 0;
    ret();
}

