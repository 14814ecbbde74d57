#include "game/stream/class_set.h"

#include <iterator>

#include "game/obj/type_init.h"
#include "game/refl/glue.h"
#include "game/refl/registration.h"
#include "game/types/core_types.h"
#include "runtime/toolkit.h"

// The registration rows read as data (glue.h is in already, so its shapes
// keep their definitions and this one reads the rows).
#undef GLUE_REGISTER
#define GLUE_REGISTER(name, entry, form, abstract, slot, parent_reg, parent_get, own_get, text, \
                      size, vtable_get, members, extra, inits)                                    \
    {#name, entry, #form[0], abstract, slot, parent_reg, parent_get, own_get, text, size,         \
     vtable_get, members, extra, inits},

namespace {

const stream::RegistrationRow kRows[] = {
#include "game/stream/registrations.mirel"
};

// The end of a registration function: the class registered with its row.
void register_row(uint32_t entry) {
    const stream::RegistrationRow* r = stream::registration_row(entry);
    refl::register_body('A', r->abstract, r->slot, r->parent_reg, r->parent_get, r->own_get,
                        r->text, r->size, r->vtable_get, r->members, r->extra, r->inits);
}

// The rest of a base step from the return of base run `done` (that many
// arguments still on the stack): the remaining runs, then all five
// arguments removed together.
void finish_base_runs(size_t done) {
    constexpr size_t kRuns = std::size(types::kFrameworkBaseRuns);
    for (size_t i = done; i < kRuns; ++i) {
        mirel::push(types::kFrameworkBaseRuns[i]);
        mirel::call(&obj_run_type_init);
    }
    g_cpu.esp += 4 * static_cast<uint32_t>(kRuns);
}

}  // namespace

const stream::RegistrationRow* stream::registration_row(uint32_t entry) {
    for (const RegistrationRow& r : kRows) {
        if (r.entry == entry) return &r;
    }
    return nullptr;
}

MIREL_FN(stream_register_class_3b6fe8_a6425, 0x000A6425) { register_row(0x000A63E0); }
MIREL_FN(stream_register_package_manager_a676e, 0x000A676E) {
    finish_base_runs(3);
    register_row(0x000A6740);
}
MIREL_FN(stream_register_class_3b6f70_a7838, 0x000A7838) {
    finish_base_runs(4);
    register_row(0x000A7800);
}

MIREL_FN(stream_return_pop8_a0a66, 0x000A0A66) { mirel::ret(8); }
MIREL_NOP(stream_nop_a1d2d, 0x000A1D2D)
MIREL_NOP(stream_nop_a8b0c, 0x000A8B0C)
