// Out-of-line field setters of the call records: interned-string setters
// (game/reg/string_setters.h) and object-reference setters
// (game/obj/field_ops.h) at fixed offsets, the reference-pointer creators
// that fill a fresh local RefPtr with a new instance of one framework class,
// the RefPtr's integer-array assignment and the method entry look-up. The
// rows are field_setters.mirel.
#pragma once

#include <cstdint>

#include "game/obj/field_ops.h"
#include "game/obj/release.h"
#include "game/reg/string_setters.h"
#include "runtime/toolkit.h"

void plist_refptr_assign_new();  // RefPtr method (&heap), pops 4 -> EAX RefPtr
void plist_find_entry();         // CallComponent method (name), pops 4 -> EAX MethodEntry or 0

namespace plist {

// The new-instance function of the 32-bit integer array class: cdecl (heap).
inline constexpr uint32_t kNewIntArray = 0x0008F000;

// A RefPtr's +0 becomes a new instance from `Creator` (cdecl (heap)) on the
// heap held at the argument; what +0 held is not read (a fresh pointer).
template <uint32_t Creator>
void refptr_create_fn() {
    const uint32_t ptr = g_cpu.ecx;
    st32(ptr, mirel::iccall(Creator, ld32(mirel::arg(1))));
    g_cpu.eax = ptr;
    mirel::ret(4);
}

}  // namespace plist

#ifndef PLIST_REFPTR_CREATE
#define PLIST_REFPTR_CREATE(name, entry, creator) \
    void name() { plist::refptr_create_fn<creator>(); }
#endif
