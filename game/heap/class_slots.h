// Class slots and the operations that work on an object through its class:
// the class-slot functions (a class's descriptor without registering it,
// created empty while the slot is 0), the plain class accessors, the array
// base class's virtual-table getter, member lookup by name, casts to a fixed
// class and the removal of a value from an object list.
#pragma once

#include <cstdint>

#include "game/core/core.h"
#include "game/heap/refusal.h"
#include "runtime/toolkit.h"

void heap_array_base_vtable();      // () -> EAX the array base class's virtual table
void heap_const_four();             // () -> EAX 4
void heap_object_find_member();     // ECX = object, (name), pops 4 -> EAX member or 0
void heap_object_cast_3b6f50();     // cdecl (object or 0) -> EAX object or 0
void heap_object_cast_3b6f40();     // cdecl (object or 0) -> EAX object or 0
void heap_objlist_remove_value();   // ECX = object list, (value), pops 4 -> EAX index or -1

namespace heap {

// Heap-id global of the class descriptors' heap.
inline constexpr uint32_t kClassHeapId = 0x003949B8;
// Creates an empty ClassDescriptor: cdecl (heap) -> EAX descriptor or 0.
inline constexpr uint32_t kReflDescriptorCreate = 0x00092620;

// Body of a class-slot function: the slot's descriptor, registered or not;
// while the slot is 0 an empty descriptor is created on the class
// descriptors' heap and stored there. Without a current heap context nothing
// is created and the answer is 0.
inline uint32_t class_slot_descriptor(uint32_t slot) {
    uint32_t cls = ld32(slot);
    if (cls == 0) {
        const uint32_t context = core::current_heap_context();
        if (context == 0) {
            refuse("class slot 0x%08X left empty: no current heap context", slot);
        } else {
            const uint32_t heap = mirel::vcall(context, core::kContextHeapForId, ld32(kClassHeapId));
            cls = mirel::iccall(kReflDescriptorCreate, heap);
            st32(slot, cls);
        }
    }
    return cls;
}
template <uint32_t Slot>
void class_slot_fn() {
    g_cpu.eax = class_slot_descriptor(Slot);
    mirel::ret();
}

// Body of a plain class accessor: the slot as it stands.
template <uint32_t Slot>
void class_accessor_fn() {
    g_cpu.eax = ld32(Slot);
    mirel::ret();
}

}  // namespace heap

// Family shapes of class_slots.mirel.
#ifndef HEAP_CLASS_SLOT
#define HEAP_CLASS_SLOT(name, entry, slot) \
    void name() { heap::class_slot_fn<slot>(); }
#endif
#ifndef HEAP_CLASS_ACCESSOR
#define HEAP_CLASS_ACCESSOR(name, entry, slot) \
    void name() { heap::class_accessor_fn<slot>(); }
#endif
