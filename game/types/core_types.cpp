#include "game/types/core_types.h"

#include <iterator>

#include "game/obj/type_init.h"
#include "runtime/toolkit.h"

using namespace mirel;

// The flag is set before the first run, so the second-form registrations
// among the runs (and whatever they register) go on at once. Each run's
// argument stays on the stack until the last run returns.
MIREL_FN(types_register_framework_base, 0x000981F0) {
    const uint8_t done = ld8(types::kFrameworkBaseDone);
    if (done != 0) {
        g_cpu.set_al(done);
        ret();
        return;
    }
    st8(types::kFrameworkBaseDone, 1);
    for (uint32_t registration : types::kFrameworkBaseRuns) {
        push(registration);
        call(&obj_run_type_init);
    }
    g_cpu.esp += 4 * static_cast<uint32_t>(std::size(types::kFrameworkBaseRuns));
    ret();
}

// The parent getter of the root class, shared with other tables.
MIREL_FN(types_return_zero, 0x00281C70) {
    g_cpu.eax = 0;
    ret();
}

