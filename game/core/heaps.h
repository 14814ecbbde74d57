// Translated routines of the core library's heap classes: the shared front
// methods (status word, settings, allocation forms, batches), the delegating
// and limited heaps, the heap base statistics, the linear, pool and stack
// heaps over one guest region, the array routines and the small helpers.
//
// Each routine runs on the calling thread's guest registers (g_cpu) and guest
// memory; the comments give the guest calling form. Methods take the object
// in ECX and remove their own stack arguments ("pops n").
#pragma once

#include <cstdint>
#include <cstring>

#include "game/core/globals.h"
#include "runtime/memory.h"

// ------------------------------------------------------------ heap base
void core_heap_stats_update();          // method (amount, second, flag8), pops 12
void core_heap_stats_update_global();   // cdecl (amount, second, flag8)
void core_heap_stats_reset();           // method ()
void core_heap_stats_refresh_switch();  // method ()
void core_heap_strdup();                // method (text), pops 4 -> EAX copy or 0
void core_heap_strdup_aligned();        // method (text, alignment), pops 8 -> EAX copy or 0
void core_heap_forward_alloc();         // tail jump to the heap's slot 52
void core_heap_trace();                 // method (value, category, depth), pops 12
void core_heap_trace_from_eax();        // as core_heap_trace, category in EAX

// ------------------------------------------------------------ delegating heap
void core_delegating_heap_init();               // (status, a, b, unused, flag8), pops 20
void core_delegating_heap_configure();          // (status, config), pops 8
void core_delegating_heap_restart();            // ()
void core_delegating_heap_set_alignment();      // (status, alignment16), pops 8
void core_delegating_heap_alloc_default();      // ()
void core_delegating_heap_calloc();             // (count, size), pops 8
void core_delegating_heap_calloc_aligned();     // (count, size, alignment), pops 12
void core_delegating_heap_alloc();              // (size), pops 4
void core_delegating_heap_alloc_aligned();      // (size, alignment), pops 8
void core_delegating_heap_realloc();            // (block, size), pops 8
void core_delegating_heap_alloc_many();         // (status, count16, sizes, out), pops 16
void core_delegating_heap_alloc_many_aligned(); // (status, count16, sizes, out, aligns), pops 20
void core_delegating_heap_free_many();          // (count, blocks), pops 8

// ------------------------------------------------------------ limited heap
void core_limited_heap_open();              // ()
void core_limited_heap_reset_counters();    // ()
void core_limited_heap_close();             // ()
void core_limited_heap_set_limit();         // (status, low, high), pops 12
void core_limited_heap_get_limit();         // () -> EDX:EAX
void core_limited_heap_set_alignment();     // (status, alignment16), pops 8
void core_limited_heap_get_alignment();     // () -> AX
void core_limited_heap_set_default_size();  // (status, size), pops 8
void core_limited_heap_get_default_size();  // () -> EAX
void core_limited_heap_get_160();           // () -> EDX:EAX
void core_limited_heap_remaining();         // () -> EDX:EAX
void core_limited_heap_alloc_default();     // ()
void core_limited_heap_alloc();             // (size), pops 4
void core_limited_heap_alloc_aligned();     // (size, alignment), pops 8
void core_limited_heap_calloc();            // (count, size), pops 8
void core_limited_heap_calloc_aligned();    // (count, size, alignment), pops 12
void core_limited_heap_realloc();           // (block, size), pops 8
void core_limited_heap_realloc_aligned();   // tail jump to slot 101
void core_limited_heap_realloc_max();       // (block), pops 4

// ------------------------------------------------------------ linear heap
void core_linear_heap_open();
void core_linear_heap_rewind();
void core_linear_heap_close();
void core_linear_heap_is_open();              // () -> AL
void core_linear_heap_set_region_size();      // (status, low, high), pops 12
void core_linear_heap_set_alignment();        // (status, alignment16), pops 8
void core_linear_heap_set_default_size();     // (status, size), pops 8
void core_linear_heap_init();                 // (status, base, low, high, flag8), pops 20
void core_linear_heap_used();                 // () -> EDX:EAX
void core_linear_heap_top();                  // () -> EDX:EAX
void core_linear_heap_free_bytes();           // () -> EDX:EAX
void core_linear_heap_alloc_default();        // ()
void core_linear_heap_alloc();                // (size), pops 4
void core_linear_heap_alloc_aligned();        // (size, alignment16), pops 8
void core_linear_heap_calloc();               // (count, size), pops 8
void core_linear_heap_calloc_aligned();       // (count, size, alignment16), pops 12
void core_linear_heap_realloc();              // (block, size), pops 8
void core_linear_heap_realloc_aligned();      // (block, size, alignment), pops 12
void core_linear_heap_alloc_many();           // (status, count16, sizes, out), pops 16
void core_linear_heap_alloc_many_aligned();   // (status, count16, sizes, out, aligns), pops 20
void core_linear_heap_user_word();            // () -> EAX
void core_linear_heap_set_user_word();        // (value), pops 4

// ------------------------------------------------------------ pool heap
void core_pool_heap_open();
void core_pool_heap_clear_bitmap();
void core_pool_heap_is_ready();               // () -> AL
void core_pool_heap_set_region_size();        // (status, low, high), pops 12
void core_pool_heap_set_alignment();          // (status, alignment16), pops 8
void core_pool_heap_set_element_size();       // (status, size), pops 8
void core_pool_heap_init();                   // (status, base, low, high, flag8), pops 20
void core_pool_heap_free_bytes();             // () -> EDX:EAX
void core_pool_heap_used_bytes();             // () -> EDX:EAX
void core_pool_heap_forward_slot45();         // tail jump to slot 45
void core_pool_heap_largest_free();           // () -> EDX:EAX
void core_pool_heap_alloc_default();          // ()
void core_pool_heap_alloc();                  // (size), pops 4
void core_pool_heap_alloc_aligned();          // (size, alignment16), pops 8
void core_pool_heap_calloc();                 // (count, size), pops 8
void core_pool_heap_calloc_aligned();         // (count, size, alignment), pops 12
void core_pool_heap_realloc();                // (block, size), pops 8
void core_pool_heap_realloc_aligned();        // (block, size, alignment16), pops 12
void core_pool_heap_alloc_many();             // (status, count16, sizes, out), pops 16
void core_pool_heap_alloc_many_aligned();     // (status, count16, sizes, out, aligns), pops 20
void core_pool_heap_free();                   // (block), pops 4
void core_pool_heap_usable_size();            // (block), pops 4 -> EAX

// ------------------------------------------------------------ stack heap
void core_stack_heap_open();
void core_stack_heap_reset();
void core_stack_heap_close();
void core_stack_heap_is_open();               // () -> AL
void core_stack_heap_alignment();             // () -> AX
void core_stack_heap_init();                  // (status, base, low, high, flag8), pops 20
void core_status_refuse_5b();                 // (status, 4 words), pops 20
void core_stack_heap_base();                  // () -> EAX
void core_stack_heap_size();                  // () -> EDX:EAX
void core_stack_heap_used();                  // () -> EDX:EAX
void core_stack_heap_remaining();             // () -> EDX:EAX
void core_stack_heap_free_bytes();            // () -> EDX:EAX
void core_stack_heap_alloc_default();         // ()
void core_stack_heap_alloc();                 // (size), pops 4
void core_stack_heap_alloc_aligned();         // (size, alignment), pops 8
void core_stack_heap_calloc();                // (count, size), pops 8
void core_stack_heap_calloc_aligned();        // (count, size, alignment), pops 12
void core_stack_heap_realloc();               // (block, size), pops 8
void core_stack_heap_realloc_aligned();       // (block, size, alignment), pops 12
void core_stack_heap_alloc_many();            // (status, count16, sizes, out), pops 16
void core_stack_heap_alloc_many_aligned();    // (status, count16, sizes, out, aligns), pops 20
void core_stack_heap_bytes_after();           // (address), pops 4 -> EAX
void core_stack_heap_contains();              // (address), pops 4 -> EAX 0/1
void core_stack_heap_free_many();             // (count, blocks), pops 8
void core_stack_heap_free();                  // (block), pops 4
void core_stack_heap_set_word144();           // (value), pops 4

// ------------------------------------------------------------ arrays
// this = the array record {+8 signed count, +16 element storage}.
void core_array_remove_at_sized();  // (index, element size), pops 8
void core_array_remove_at();        // (index), pops 4
void core_array_remove_range();     // (first, n), pops 8
void core_bsearch_records();        // (key, compare, element size), pops 12 -> EAX index or -1
void core_bsearch_array32();        // (key, compare), pops 8 -> EAX index or -1
void core_sorted_find_index();      // (key, compare), pops 8 -> EAX index or insertion point
void core_array_find_from();        // (context, predicate, start), pops 12 -> EAX index or -1
void core_objarray_renumber();      // (result), pops 4 -> EAX result
void core_objarray_reset_all();     // (result), pops 4 -> EAX result
void core_array_reset_fill();       // (value), pops 4
void core_array_remove_range_pad(); // alignment filler

// ------------------------------------------------------------ small helpers
void core_ptrstack_init();              // method () -> EAX this
void core_ptrstack_push();              // method (value), pops 4
void core_name_join();                  // EAX = heap, EDX = record -> EAX text or 0
void core_status_ok();                  // cdecl (result) -> EAX result
void core_hook_or_default();            // method (a, b), pops 8
void core_global_object_query();        // cdecl (result, value) -> EAX result
void core_find_or_add();                // method (key, a, b, c, d), pops 20
void core_hash_index8();                // method (key), pops 4
void core_hash_index12();               // method (key), pops 4
void core_id_usage_add();               // method (record), pops 4
void core_word8_get();                  // method () -> EAX
void core_word8_set();                  // method (value), pops 4
void core_word8_is_set();               // method () -> AL
void core_word44_get();                 // method () -> EAX
void core_word44_set();                 // method (value), pops 4
void core_call_slot21_zero();           // method () -> EAX of slot 21
void core_forward_to_field24_slot15();  // method (ignored), pops 4
void core_forward_slot32();             // tail jump to the object's slot 32

namespace heaps {

// Status words: a routine that can refuse writes a copy of one of these two
// globals into the caller's word (success 0, failure 1 after start-up).
// Callers compare with the success global, never with a literal.
inline constexpr uint32_t kStatusSuccess = core::kStatusOkWord;
inline constexpr uint32_t kStatusFailure = core::kStatusFailedWord;

// Writes the success or failure word at `status` and returns `status`.
inline uint32_t put_status(uint32_t status, bool ok) {
    st32(status, ld32(ok ? kStatusSuccess : kStatusFailure));
    return status;
}

// Guest globals of the heap base statistics.
inline constexpr uint32_t kStatsSwitch = 0x003945BC;  // byte copied into +104
inline constexpr uint32_t kTraceMask = 0x003945B8;    // category mask of the tracing
// Game-wide totals: {added, removed, current, highest} per group.
inline constexpr uint32_t kGlobalBytes[4] = {0x003B6490, 0x003B6758, 0x003B6C00, 0x003B6C80};
inline constexpr uint32_t kGlobalBytes2[4] = {0x003B6DB8, 0x003B67A8, 0x003B66A8, 0x003B6C58};
inline constexpr uint32_t kGlobalBlocks[4] = {0x003B6948, 0x003B6BC0, 0x003B6980, 0x003B6738};

// Other globals of the helpers.
inline constexpr uint32_t kFrameworkContext = 0x003B7200;  // +0x30: heap of the pointer stack
inline constexpr uint32_t kNameJoinPrefix = 0x003946C0;    // address of the prefix text
inline constexpr uint32_t kNameJoinSeparator = 0x003946C4; // address of the separator text
inline constexpr uint32_t kHookFunction = 0x003B671C;      // optional guest routine
inline constexpr uint32_t kGlobalObject = 0x003B7238;      // optional counted object

// `Heap` virtual slots used by the front methods.
inline constexpr uint32_t kSlotOpen = 28;
inline constexpr uint32_t kSlotReleaseHook = 29;
inline constexpr uint32_t kSlotClose = 30;
inline constexpr uint32_t kSlotSetLimit = 39;           // (status, low, high)
inline constexpr uint32_t kSlotQuantity45 = 45;
inline constexpr uint32_t kSlotQuantity47 = 47;         // () -> EDX:EAX
inline constexpr uint32_t kSlotStats = 50;              // (amount, second, flag8)
inline constexpr uint32_t kSlotAllocOne = 51;           // () -> EAX
inline constexpr uint32_t kSlotAlloc = 52;              // (size) -> EAX
inline constexpr uint32_t kSlotAllocAligned = 53;       // (size, alignment) -> EAX
inline constexpr uint32_t kSlotCalloc = 55;             // (count, size, alignment) -> EAX
inline constexpr uint32_t kSlotRealloc = 57;            // (block, size, alignment) -> EAX
inline constexpr uint32_t kSlotFreeMany = 62;           // (count, blocks)
inline constexpr uint32_t kSlotFree = 64;               // (block)
inline constexpr uint32_t kSlotUsableSize = 82;         // (block) -> EAX
inline constexpr uint32_t kSlotContains = 83;           // (block) -> AL
inline constexpr uint32_t kSlotAttached = 87;           // () -> EAX object or 0
inline constexpr uint32_t kSlotLimitedPrimitive = 101;  // (block, size, alignment) -> EAX

// Overlapping block move in guest memory (memmove).
inline void gmemmove(uint32_t dst, uint32_t src, uint32_t n) {
    std::memmove(gptr(dst), gptr(src), n);
}

}  // namespace heaps
