// The 160-byte heap class, the entry and removal of heaps in the heap lists,
// the heap reference members that refuse an object of their own heap, and
// the heap context's set-up and deleting destructor, which fill and empty
// its 46 heap records.
//
// Methods take the receiver in ECX and remove their own stack arguments.
#pragma once

#include <cstdint>

#include "game/heap/front.h"
#include "game/obj/field_ops.h"
#include "game/obj/release.h"
#include "runtime/toolkit.h"

void reg_heap_construct();        // ECX = 160-byte block -> EAX the object
void reg_heap_init_fields();      // ECX = 160-byte heap
void reg_heap_clear_flag112();    // ECX = object with a flag byte at +112
void reg_heap_register();         // ECX = heap
void reg_heap_unregister();       // ECX = heap
void reg_heap_context_setup();    // ECX = heap context
void reg_heap_context_setup_in_frame();  // as reg_heap_context_setup, its 28-byte frame reserved by the caller
void reg_heap_context_destroy();  // ECX = heap context; (flags), pops 4 -> EAX the context

namespace reg {

inline constexpr uint32_t kHeapClassSize = 160;
inline constexpr uint32_t kHeapClassVtable = 0x0031F370;
// Heap change counter (8 bits, wraps) and the byte every heap copies into
// its +104 when it enters a list.
inline constexpr uint32_t kHeapChangeCounter = 0x003B7278;
inline constexpr uint32_t kHeapStatsByte = 0x003945BC, kHeapStatsCopy = 104;

// The heap context.
inline constexpr uint32_t kHeapContextVtable = 0x0031E310;
inline constexpr uint32_t kHeapContextHeld = 16;  // counted object reference
inline constexpr uint32_t kHeapKindName = 0x003B7214;   // address of the heap-kind name, or 0
inline constexpr uint32_t kHeapKindSmall = 0x003201F0;  // selects the 160-byte class
inline constexpr uint32_t kSingleHeap = 0x003B7240;     // byte: all records share heap 0
inline constexpr uint32_t kHeapConfigTable = 0x000863D0;  // seven label addresses
inline constexpr uint32_t kHeapConfigCount = 7;
// Labels of the configuration table and their cases.
inline constexpr uint32_t kConfigFramework = 0x00086326, kConfigSecond = 0x00086340,
                          kConfigThird = 0x00086363, kConfigFourth = 0x0008637D,
                          kConfigNone = 0x000863B0;
// The initial sizes of the four configuration cases.
inline constexpr uint32_t kConfigSizes[4] = {0x003B6340, 0x003B6DFC, 0x003B6964, 0x003B6598};
// FrameworkContext: the framework's heap and the second special heap.
inline constexpr uint32_t kFrameworkHeap = 0x30, kFrameworkSecondHeap = 0x34;
inline constexpr uint32_t kBlockHeapObjectSize = 208;
// Heap slots the set-up calls.
inline constexpr uint32_t kSlotPrepare = 95, kSlotInitialSize = 41, kSlotStart = 28;
inline constexpr uint32_t kSlotFieldsReset = 49;

// A heap reference member at `offset`: refuses an object whose block the
// receiving heap holds, else takes a reference on the new object before it
// drops the held one.
template <uint32_t Offset>
void heap_set_ref_fn() {
    const uint32_t self = g_cpu.ecx, object = mirel::arg(1);
    if (object != 0 && heap::owner_heap(object) == self) return mirel::ret(4);
    obj::assign_ref(self, Offset, object);
    mirel::ret(4);
}

}  // namespace reg

#ifndef REG_HEAP_SET_REF
#define REG_HEAP_SET_REF(name, entry, offset) \
    void name() { reg::heap_set_ref_fn<offset>(); }
#endif
