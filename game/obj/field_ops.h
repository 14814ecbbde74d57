// Array and reference-field operations shared by several classes: the reset
// of a 32-bit array to one 0 element, shrink-to-fit of arrays of 1-, 2- and
// 8-byte elements, insertion of one 32-bit element, the reference setters of
// fixed fields (the new reference is taken before the held one is dropped,
// so storing the held object again is safe), and removal by value or by
// name from arrays held by an object.
//
// Methods take the array or the object in ECX and remove their stack
// arguments. The setters and the shrink family are rows of field_ops.mirel.
#pragma once

#include <cstdint>

#include "game/obj/release.h"
#include "runtime/toolkit.h"

void obj_array_reset_terminated();    // () -> EAX element block
void obj_refarray_insert_at();        // (index, &value), pops 8
void obj_ref_assign_at180_notify();   // (object or 0), pops 4
void obj_member8_remove_value();      // (status out, value), pops 8 -> EAX status out
void obj_member28_remove_by_name();   // (name), pops 4

namespace obj {

// The switch that keeps obj_array_reset_terminated from changing anything.
inline constexpr uint32_t kKeepTerminatedArrays = 0x003B7284;
// obj_ref_assign_at180_notify: the field, the byte that receives the new
// object's answer, and the slot asked (this object).
inline constexpr uint32_t kNotifyField = 180, kNotifyAnswer = 113, kNotifySlot = 92;

// Inserts `value` at `index` (0 .. count), moving later elements up; false
// for an index outside that range or an array that cannot grow. No
// reference is taken.
bool insert_at(uint32_t array, int32_t index, uint32_t value);

// Stores `object` (or 0) into the reference field at self + offset.
inline void assign_ref(uint32_t self, uint32_t offset, uint32_t object) {
    add_ref(object);
    drop_ref(ld32(self + offset));
    st32(self + offset, object);
}

// Bodies of the family rows.
template <uint32_t Offset>
void ref_assign_fn() {
    assign_ref(g_cpu.ecx, Offset, mirel::arg(1));
    mirel::ret(4);
}
// Shrinks the capacity to the count (arrays of `Width`-byte elements).
void shrink_to_fit(uint32_t array, uint32_t width);
template <uint32_t Width>
void shrink_to_fit_fn() {
    shrink_to_fit(g_cpu.ecx, Width);
    mirel::ret();
}

}  // namespace obj

// Family shapes of field_ops.mirel.
#ifndef OBJ_REF_ASSIGN
#define OBJ_REF_ASSIGN(name, entry, offset) \
    void name() { obj::ref_assign_fn<offset>(); }
#endif
#ifndef OBJ_SHRINK_TO_FIT
#define OBJ_SHRINK_TO_FIT(name, entry, width) \
    void name() { obj::shrink_to_fit_fn<width>(); }
#endif
