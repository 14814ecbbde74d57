// Operations of the two member kinds that hold object references: the
// reference member (one 32-bit field holding an object address) and the
// inline reference array (N consecutive object addresses inside the object).
// They store, release, clear, reset, copy (shallow and deep) and dump the
// field. Every count change goes through the add/drop-reference steps; null
// addresses are never touched.
//
// Methods on the member descriptor (ECX), objects on the stack; each removes
// its stack arguments.
#pragma once

#include <cstdint>

#include "runtime/toolkit.h"

void refl_ref_store();                 // (object, value), pops 8
void refl_ref_store_indirect();        // (object, address of the value), pops 8
void refl_ref_release();               // (object), pops 4
void refl_ref_clear();                 // (object), pops 4
void refl_ref_reset();                 // (object), pops 4
void refl_ref_copy();                  // (destination, source), pops 8
void refl_ref_copy_deep();             // (destination, source), pops 8
void refl_ref_copy_deep_mode0();       // (destination, source), pops 8
void refl_ref_dump();                  // (object, depth, prefix), pops 12
void refl_refarray_release();          // (object), pops 4
void refl_refarray_clear();            // (object), pops 4
void refl_refarray_reset();            // (object), pops 4
void refl_refarray_copy();             // (destination, source), pops 8
void refl_refarray_copy_deep();        // (destination, source), pops 8
void refl_refarray_copy_deep_mode0();  // (destination, source), pops 8

namespace refl {

// Member descriptor fields of the reference kinds.
inline constexpr uint32_t kRefDefault = 0x20;      // address of the default word(s), or 0
inline constexpr uint32_t kRefClearEnabled = 0x26; // byte: the array's clear runs
inline constexpr uint32_t kRefOwning = 0x35;       // byte: teardown releases the objects
inline constexpr uint32_t kRefCounted = 0x3C;      // byte: stores add and drop references
inline constexpr uint32_t kRefArrayCount = 0x44;   // signed element count of an inline array

// Object slot that returns a clone holding its creation reference: (flag).
inline constexpr uint32_t kObjectClone = 19;

// The class slot of the reference member's descriptor class.
inline constexpr uint32_t kRefMemberClassSlot = 0x003B6F40;

// The reference member's store into object + the member's offset: with either
// flag the new object gains a reference before the old one drops one (the
// field still holds the old object while it is destroyed); with neither the
// value is written alone.
void ref_store(uint32_t member, uint32_t object, uint32_t value);

}  // namespace refl
