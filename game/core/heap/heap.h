// Translated routines of the core library's heap classes: the shared front
// methods (status word, settings, allocation forms, batches), the delegating
// and limited heaps, the heap base statistics, the linear, pool and stack
// heaps over one guest region, the array routines and the small helpers;
// the block-header heaps: the tracked heap's and the block heap's front
// methods, the block heap's free, the block walking and free bins, the
// system heap with its page map, and the sorted name searches and the word
// pool under the string pool.
//
// Each routine runs on the calling thread's guest registers (g_cpu) and guest
// memory; the comments give the guest calling form. Methods take the object
// in ECX and remove their own stack arguments ("pops n").
#pragma once

#include <cstdint>
#include <cstring>

#include "game/core/globals.h"
#include "runtime/memory.h"
#include "runtime/toolkit.h"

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

// ============================================================ block-header heaps

// ------------------------------------------------------------ tracked heap
void core_tracked_heap_open();                 // ()
void core_tracked_heap_reset();                // ()
void core_tracked_heap_close();                // () -> slot 29's EAX, or AL = 0
void core_tracked_heap_is_open();              // () -> AL
void core_tracked_heap_init();                 // (status, base, low, high, flag8), pops 20
void core_tracked_heap_init_flag();            // () -> AL
void core_tracked_heap_capacity();             // () -> EDX:EAX
void core_tracked_heap_capacity_b();           // () -> EDX:EAX
void core_tracked_heap_set_limit();            // (status, low, high), pops 12
void core_tracked_heap_limit();                // () -> EDX:EAX
void core_tracked_heap_headroom();             // () -> EDX:EAX
void core_tracked_heap_set_tuning();           // (status, value), pops 8
void core_tracked_heap_tuning();               // () -> EAX
void core_tracked_heap_set_alignment();        // (status, alignment16), pops 8
void core_tracked_heap_alignment();            // () -> AX
void core_tracked_heap_set_default_size();     // (status, size), pops 8
void core_tracked_heap_load_fill_flags();      // (unused), pops 4
void core_tracked_heap_set_header_capacity();  // (value), pops 4
void core_tracked_heap_can_record();           // (heap), pops 4 -> AL
void core_tracked_heap_record_owner();         // (status, payload, heap), pops 12
void core_tracked_heap_alloc_default();        // ()
void core_tracked_heap_alloc();                // (size), pops 4
void core_tracked_heap_alloc_aligned();        // (size, alignment), pops 8
void core_tracked_heap_calloc();               // (count, size), pops 8
void core_tracked_heap_calloc_aligned();       // (count, size, alignment), pops 12
void core_tracked_heap_realloc();              // (block, size), pops 8
void core_tracked_heap_realloc_aligned();      // tail jump to slot 102
void core_tracked_heap_realloc_max();          // (block), pops 4
void core_tracked_heap_forward_slot96();       // tail jump to slot 96
void core_tracked_heap_free_counted();         // (n, address of the payload word), pops 8
void core_tracked_heap_usable_size();          // (payload), pops 4 -> EAX
void core_tracked_heap_block_heap_byte();      // (payload), pops 4 -> EAX
void core_tracked_block_start();               // cdecl (payload) -> EAX
void core_tracked_heap_obtain_memory();        // (hint, size), pops 8 -> EAX
void core_tracked_heap_release_memory();       // (status, address, size), pops 12
void core_tracked_heap_system_slot17();        // tail jump to SystemMemory slot 17
void core_tracked_heap_lowest_address();       // () -> EAX
void core_tracked_heap_highest_address();      // () -> EAX

// ------------------------------------------------------------ block heap
void core_block_heap_set_mode();               // (mode), pops 4
void core_block_heap_configure();              // (status, config), pops 8
void core_block_heap_open();                   // ()
void core_block_heap_set_counter();            // (status, low, high), pops 12
void core_block_heap_counter();                // () -> EDX:EAX
void core_block_heap_set_limit();              // (status, low, high), pops 12
void core_block_heap_limit();                  // () -> EDX:EAX
void core_block_heap_set_alignment();          // (status, alignment16), pops 8
void core_block_heap_alignment();              // () -> AX
void core_block_heap_set_default_size();       // (status, size), pops 8
void core_block_heap_default_size();           // () -> EAX
void core_block_heap_headroom();               // () -> EDX:EAX
void core_block_heap_alloc_default();          // ()
void core_block_heap_alloc();                  // (size), pops 4
void core_block_heap_alloc_aligned();          // (size, alignment), pops 8
void core_block_heap_calloc();                 // (count, size), pops 8
void core_block_heap_calloc_aligned();         // (count, size, alignment), pops 12
void core_block_heap_realloc();                // (block, size), pops 8
void core_block_heap_realloc_aligned();        // tail jump to slot 99
void core_block_heap_realloc_max();            // (block), pops 4
void core_block_heap_load_fill_flags();        // (unused), pops 4
void core_block_heap_header_capacity();        // () -> EAX
void core_block_heap_set_header_capacity();    // (value), pops 4
void core_block_heap_can_record();             // (heap), pops 4 -> AL
void core_block_heap_record_owner();           // (status, payload, heap), pops 12
void core_block_heap_payload_size();           // stdcall (payload) -> EAX
void core_block_heap_block_heap_byte();        // stdcall (payload) -> EAX
void core_block_heap_free();                   // (payload), pops 4 -> SystemMemory's EAX

// ------------------------------------------------------------ walking and bins
void core_block_next();         // method on a header () -> EAX next header
void core_size_class();         // stdcall (size) -> EAX bin
void core_bins_remove_range();  // method on a heap (result, start, end), pops 12

// ------------------------------------------------------------ system heap
void core_system_heap_free_page_maps();    // ()
void core_system_heap_configure();         // (config), pops 4
void core_system_heap_open();              // ()
void core_system_heap_reset();             // ()
void core_system_heap_is_open();           // () -> AL
void core_system_heap_set_limit();         // (status, low, high), pops 12
void core_system_heap_page_size();         // () -> EAX 4096
void core_status_accept_2();               // (status, value), pops 8
void core_system_heap_headroom();          // () -> EDX:EAX
void core_system_heap_peak_bytes();        // () -> EDX:EAX
void core_system_heap_peak_second();       // () -> EDX:EAX
void core_system_heap_alloc();             // (size), pops 4
void core_system_heap_alloc_aligned();     // (size, alignment), pops 8
void core_system_heap_calloc();            // (count, size), pops 8
void core_system_heap_calloc_aligned();    // (count, size, alignment), pops 12
void core_system_heap_realloc();           // (block, size), pops 8
void core_system_heap_forward_slot100();   // tail jump to slot 100
void core_status_refuse_4();               // (status, 3 words), pops 16
void core_system_heap_realloc_max();       // (block), pops 4
void core_system_heap_query101();          // (block), pops 4 -> AL
void core_system_heap_forward_slot103();   // tail jump to slot 103
void core_system_heap_word132();           // () -> EAX
void core_system_heap_set_word132();       // (value), pops 4
void core_system_heap_obtain();            // (size), pops 4 -> EAX
void core_system_heap_release();           // (address, size), pops 8
void core_system_heap_resize();            // (address, new size, old size), pops 12 -> EAX
void core_system_heap_obtain_tagged();     // (tag, size), pops 8 -> EAX
void core_system_heap_page_starts();       // (address), pops 4 -> AL
void core_system_heap_mark_pages();        // (address, size, set8), pops 12
void core_status_refuse_5();               // (status, 4 words), pops 20

// ------------------------------------------------------------ sorted searches, word pool
void core_objarray_find_by_name();  // method (key, compare), pops 8 -> EAX index or -1
void core_strpool_sorted_find();    // method (key, out handle, out index), pops 12 -> AL
void core_pool_alloc();             // method (n bytes), pops 4 -> EAX block or 0
void core_pool_free();              // method (block, n bytes), pops 8

namespace heaps2 {

// Address of the SystemMemory object beneath the heaps.
inline constexpr uint32_t kSystemMemory = 0x003B66B4;

// SystemMemory virtual slots.
inline constexpr uint32_t kSysReleaseStart = 7;   // (start)
inline constexpr uint32_t kSysObtain = 8;         // (size) -> EAX address or 0
inline constexpr uint32_t kSysRelease = 9;        // (address, length)
inline constexpr uint32_t kSysResize = 10;        // (address, new size, old size)
inline constexpr uint32_t kSysObtain2 = 11;       // second family of 8
inline constexpr uint32_t kSysRelease2 = 12;      // second family of 9
inline constexpr uint32_t kSysResize2 = 13;       // second family of 10
inline constexpr uint32_t kSysObtainHint = 15;    // (hint, size) -> EAX or 0xFFFFFFFF
inline constexpr uint32_t kSysReleaseStatus = 16; // (status, address, size)
inline constexpr uint32_t kSysSlot17 = 17;

// Default fill flags of the tracked, block and system heaps.
inline constexpr uint32_t kTrackedFillFlags = 0x00394728;
inline constexpr uint32_t kBlockFillFlags = 0x00394994;
inline constexpr uint32_t kSystemFlags = 0x0039499C;

// The four block-heap mode keywords, mode 0 first.
inline constexpr uint32_t kBlockModeKeywords[4] = {0x003186F0, 0x003186E0, 0x003186D0,
                                                   0x003186C0};

// Marker word before a payload shifted for alignment, and the largest shift.
inline constexpr uint32_t kAlignedMarker = 0xAAAAAAAFu;
inline constexpr uint32_t kAlignedMaxShift = 0x100010u;

// Free bins of a block heap: the record at +112 of the heap, its top block
// and its 95 sentinels of 20 bytes.
inline constexpr uint32_t kHeapBins = 112;
inline constexpr uint32_t kBinsTop = 48;
inline constexpr uint32_t kBinsFirst = 72;
inline constexpr uint32_t kBinSize = 20;
inline constexpr uint32_t kBinCount = 95;

// Heap virtual slots used by these classes.
inline constexpr uint32_t kSlotAsk = 25;           // (value)
inline constexpr uint32_t kSlotReset = 29;         // ()
inline constexpr uint32_t kSlotIsOpen = 31;        // () -> AL
inline constexpr uint32_t kSlotSetup = 32;         // (status, 1)
inline constexpr uint32_t kSlotSetLimit = 39;      // (status, low, high)
inline constexpr uint32_t kSlotRestart = 49;       // ()
inline constexpr uint32_t kSlotAlloc = 52;         // (size) -> EAX
inline constexpr uint32_t kSlotCallocOwner = 54;   // (count, size) -> EAX zero-filled
inline constexpr uint32_t kSlotFree = 64;          // (block)
inline constexpr uint32_t kSlotOwnerByte = 89;     // () -> AL
inline constexpr uint32_t kSlot96 = 96;
inline constexpr uint32_t kSlotBlockPrimitive = 99;    // (block, size, alignment)
inline constexpr uint32_t kSlotSystemPrimitive = 100;  // (block, size, alignment)
inline constexpr uint32_t kSlotSystemQuery = 101;      // (block) -> AL
inline constexpr uint32_t kSlotTrackedPrimitive = 102; // (block, size, alignment)
inline constexpr uint32_t kSlotSystemRecord = 102;     // (block, size, 1 | 0)
inline constexpr uint32_t kSlot103 = 103;

// System heap page map: 32 regions of 128 MiB, 32,768 pages of 4 KiB each,
// two bits per page (start, end) in 0x800 words.
inline constexpr uint32_t kPageMaps = 144;
inline constexpr uint32_t kPageMapCount = 32;
inline constexpr uint32_t kPageMapWords = 0x800;

}  // namespace heaps2

// ============================================================ allocation forms
// The tracked and the block heap route every allocation form to their
// primitive, (block, size, alignment) -> EAX; the forms differ only in where
// the class keeps its settings. Methods take the heap in ECX.
namespace heaps2 {

struct FrontForms {
    uint32_t default_size;  // offset of the default size
    uint32_t alignment;     // offset of the 16-bit default alignment
    uint32_t fill_flags;    // offset of the fill flags
    uint32_t primitive;     // the primitive's virtual slot
};
inline constexpr FrontForms kTrackedForms{144, 172, 192, kSlotTrackedPrimitive};
inline constexpr FrontForms kBlockForms{124, 144, 156, kSlotBlockPrimitive};

// Zero-fills a block of a zero-filled form unless the heap's memory needs no
// fill: always with flag bit 1, never with bit 2 alone. Leaves EAX = block.
inline void front_fill(uint32_t flags, uint32_t block, uint32_t n) {
    if (block != 0 && n != 0 && ((flags & 2) || !(flags & 4))) gmemset(block, 0, n);
    g_cpu.eax = block;
}

template <const FrontForms& F>
uint32_t front_alignment(uint32_t heap) { return ld16(heap + F.alignment); }

// () -> a block of the default size (slot 52).
template <const FrontForms& F>
void front_alloc_default() {
    uint32_t heap = g_cpu.ecx;
    mirel::vcall(heap, kSlotAlloc, ld32(heap + F.default_size));
    mirel::ret();
}

// (size), pops 4 -> primitive (0, size, default alignment).
template <const FrontForms& F>
void front_alloc() {
    uint32_t heap = g_cpu.ecx;
    mirel::vcall(heap, F.primitive, 0u, mirel::arg(1), front_alignment<F>(heap));
    mirel::ret(4);
}

// (size, alignment), pops 8 -> primitive (0, size, alignment).
template <const FrontForms& F>
void front_alloc_aligned() {
    mirel::vcall(g_cpu.ecx, F.primitive, 0u, mirel::arg(1), mirel::arg(2));
    mirel::ret(8);
}

// (count, size), pops 8: primitive (0, count x size, default alignment),
// then the conditional fill. The product wraps at 32 bits.
template <const FrontForms& F>
void front_calloc() {
    uint32_t heap = g_cpu.ecx;
    uint32_t n = mirel::arg(1) * mirel::arg(2);
    uint32_t block = mirel::vcall(heap, F.primitive, 0u, n, front_alignment<F>(heap));
    front_fill(ld32(heap + F.fill_flags), block, n);
    mirel::ret(8);
}

// (count, size, alignment), pops 12: as front_calloc with the alignment given.
template <const FrontForms& F>
void front_calloc_aligned() {
    uint32_t heap = g_cpu.ecx;
    uint32_t n = mirel::arg(1) * mirel::arg(2);
    uint32_t block = mirel::vcall(heap, F.primitive, 0u, n, mirel::arg(3));
    front_fill(ld32(heap + F.fill_flags), block, n);
    mirel::ret(12);
}

// (block, size), pops 8 -> primitive (block, size, default alignment).
template <const FrontForms& F>
void front_realloc() {
    uint32_t heap = g_cpu.ecx;
    mirel::vcall(heap, F.primitive, mirel::arg(1), mirel::arg(2), front_alignment<F>(heap));
    mirel::ret(8);
}

// (block, size, alignment): the primitive itself, on the caller's stack.
template <const FrontForms& F>
void front_realloc_aligned() {
    if (!mirel::ijump(mirel::vtarget(g_cpu.ecx, F.primitive))) g_cpu.esp += 12;
}

// (block), pops 4 -> primitive (block, 0xFFFFFFFF, default alignment).
template <const FrontForms& F>
void front_realloc_max() {
    uint32_t heap = g_cpu.ecx;
    mirel::vcall(heap, F.primitive, mirel::arg(1), 0xFFFFFFFFu, front_alignment<F>(heap));
    mirel::ret(4);
}

}  // namespace heaps2

namespace heaps {

// () -> AL = the open flag at `Open`.
template <uint32_t Open>
void front_is_open() {
    g_cpu.set_al(ld8(g_cpu.ecx + Open));
    mirel::ret();
}

// (): the release hook (slot 29) while still open, then the flag cleared.
template <uint32_t Open>
void front_close() {
    uint32_t heap = g_cpu.ecx;
    mirel::vcall(heap, kSlotReleaseHook);
    st8(heap + Open, 0);
    mirel::ret();
}

}  // namespace heaps

// Family shapes of front_forms.mirel: one allocation form of one class, the
// open flag, closing.
#ifndef HEAP_FRONT
#define HEAP_FRONT(name, entry, forms, form) \
    void name() { heaps2::form<heaps2::forms>(); }
#endif
#ifndef HEAP_OPEN_FLAG
#define HEAP_OPEN_FLAG(name, entry, open) \
    void name() { heaps::front_is_open<open>(); }
#endif
#ifndef HEAP_CLOSE
#define HEAP_CLOSE(name, entry, open) \
    void name() { heaps::front_close<open>(); }
#endif
