// The entries inside registration functions, run from the rows of
// core_registrations.mirel.
#include "game/types/core_classes.h"

#include <iterator>

#include "game/obj/instances.h"
#include "game/obj/type_init.h"
#include "game/refl/glue.h"
#include "game/refl/registration.h"
#include "runtime/toolkit.h"

using namespace mirel;

namespace {

// The values of one registration row (flags first, as the registration
// takes them).
struct RegistrationRow {
    uint32_t entry, abstract, slot, parent_reg, parent_get, own_get, text, size, vtable_get,
        members, extra, inits;
};

#undef GLUE_REGISTER
#define GLUE_REGISTER(name, entry, form, abstract, slot, parent_reg, parent_get, own_get, text, \
                      size, vtable_get, members, extra, inits)                                    \
    RegistrationRow{entry, abstract,   slot,    parent_reg, parent_get, own_get,                 \
                    text,  size,       vtable_get, members, extra,      inits},
constexpr RegistrationRow kRows[] = {
#include "game/types/core_registrations.mirel"
};
#undef GLUE_REGISTER

constexpr const RegistrationRow& row_at(uint32_t entry) {
    for (const RegistrationRow& r : kRows) {
        if (r.entry == entry) return r;
    }
    throw "no registration row at this entry";
}

// The eleven values of a row, flags first.
constexpr uint32_t kValues = 11;
template <uint32_t Entry>
constexpr uint32_t value(uint32_t i) {
    constexpr const RegistrationRow& r = row_at(Entry);
    const uint32_t v[kValues] = {r.abstract, r.slot, r.parent_reg, r.parent_get,
                                 r.own_get,  r.text, r.size,       r.vtable_get,
                                 r.members,  r.extra, r.inits};
    return v[i];
}

// The rest of a registration function once `pushed` of its values (the
// last ones, from the initialiser array down) are on the stack: the others
// pushed, the registration called, the 44 bytes removed; EAX as it answers.
template <uint32_t Entry>
void register_rest(uint32_t pushed) {
    for (uint32_t i = kValues - pushed; i-- > 0;) push(value<Entry>(i));
    icall(refl::kClassRegister);
    g_cpu.esp += 4 * kValues;
    ret();
}

constexpr uint32_t kFrameworkBaseArgBytes = 4 * std::size(refl::kFrameworkBaseRuns);

}  // namespace

MIREL_FN(types_register_3b6ec8_tail, 0x00098582) {
    g_cpu.esp += kFrameworkBaseArgBytes;
    register_rest<0x00098540>(0);
}

MIREL_FN(types_register_3b6fcc_tail, 0x00098A05) { register_rest<0x000989C0>(0); }

MIREL_FN(types_register_3b71b4_tail, 0x0009A47C) { register_rest<0x0009A430>(2); }

uint32_t types::new_registered(uint32_t reg, uint32_t slot, uint32_t heap) {
    ccall(&obj_run_type_init, reg);
    const uint32_t cls = ld32(slot);
    return cls == 0 ? 0 : thiscall(&obj_create_instance, cls, heap);
}
