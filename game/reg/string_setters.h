// Interned-string setters of fixed fields: each interns its text (0 for a
// null text) and stores it in the field at ECX + offset, dropping the string
// the field held after the new one is in. The rows are string_setters.mirel:
// (name, entry, field offset); `obj_strref_assign_cstr` takes the field's
// own address (offset 0).
#pragma once

#include <cstdint>

#include "game/obj/interning.h"
#include "runtime/toolkit.h"

namespace reg {

template <uint32_t Offset>
void string_setter_fn() {
    const uint32_t field = g_cpu.ecx + Offset;
    obj::string_slot_replace(field, obj::intern(mirel::arg(1)));
    mirel::ret(4);
}

}  // namespace reg

#ifndef REG_STRING_SETTER
#define REG_STRING_SETTER(name, entry, offset) \
    void name() { reg::string_setter_fn<offset>(); }
#endif
