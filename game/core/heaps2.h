// Translated routines of the core library's block-header heaps: the tracked
// heap's and the direct heap's front methods, the direct heap's free, the
// block walking and free bins, the system heap with its page map, and the
// sorted name searches and the word pool under the string pool.
//
// Each routine runs on the calling thread's guest registers (g_cpu) and guest
// memory; the comments give the guest calling form. Methods take the object
// in ECX and remove their own stack arguments ("pops n").
#pragma once

#include <cstdint>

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

// ------------------------------------------------------------ direct heap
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
