// The delegating heap (`DelegatingHeap`), which passes some of its work to
// an inner heap and can report the change of the inner heap's 64-bit
// reading around one allocation; three list lookups; a use counter; an
// allocation in one fixed heap id; three member registrars, two class-slot
// getters, the release of an object's +8 block and an alias entry.
//
// Delegating heap: +104 report byte, +152 a word its accessor answers,
// +180 the inner heap or 0.
#pragma once

#include <cstdint>

#include "runtime/toolkit.h"

void heap_delegate_inner();           // heap in ECX; () -> EAX inner heap
void heap_delegate_alloc_measured();  // heap in ECX; (size), pops 4 -> EAX block or 0
void heap_delegate_alloc_several();   // heap in ECX; (out, count, sizes, blocks), pops 16 -> EAX out
void heap_delegate_alloc_several_ex();  // the same with one more value, pops 20
void heap_delegate_free_several();    // heap in ECX; (count, blocks), pops 8
void heap_delegate_usable_size();     // heap in ECX; (block), pops 4 -> EAX size
void heap_delegate_word152();         // heap in ECX; () -> EAX word +152
void heap_list_find_of_class();       // owner in ECX; (class), pops 4 -> EAX element or 0
void heap_list_any_enabled_s21();     // owner in ECX; (a, b), pops 8 -> AL
void heap_list_find_named_value();    // list in ECX; (name), pops 4 -> EAX value or 0
void heap_use_acquire();              // object in ECX; () -> EAX use count
void heap_alloc_in_id_3949c8();       // cdecl (size) -> EAX block or 0
void heap_link_class_3b71d0();        // () -> EAX class descriptor
void heap_link_class_3b71d4();
void heap_link_class_3b71fc();
void heap_get_class_3b6ff8();         // () -> EAX word 0x3B6FF8
void heap_get_class_3b6ff4();         // () -> EAX word 0x3B6FF4
void heap_free_owned_block_at8();     // object in ECX; ()
void heap_timer_init_alias();         // as heap_timer_init

namespace heap::delegating {

inline constexpr uint32_t kReport = 104, kWord152 = 152, kInner = 180;
// Inner heap slots.
inline constexpr uint32_t kSlotAllocSeveral = 60, kSlotAllocSeveralEx = 61,
                          kSlotFreeSeveral = 62, kSlotAlloc = 63, kSlotUsableSize = 82,
                          kSlotReading = 46;
// The delegating heap's own report slot.
inline constexpr uint32_t kSlotReport = 48;

}  // namespace heap::delegating
