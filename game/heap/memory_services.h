// The memory services object beneath every heap (`MemoryServices`, the
// object whose address the word heaps2::kSystemMemory holds): its run-time
// heap and physical-memory members, the fixed-answer members, the range
// mapping at the break, the region list over the kit's virtual memory, and
// the two-bit page-state maps.
//
// Methods take the object in ECX and remove their stack arguments ("pops
// n"); members marked "ECX ignored" can sit in any object's table.
#pragma once

#include <cstdint>

#include "game/core/heap/heap.h"
#include "runtime/toolkit.h"

// ------------------------------------------------------------ run-time heap and fixed answers
void heap_mem_crt_calloc();            // ECX ignored; (count, size), pops 8 -> EAX
void heap_mem_crt_realloc();           // ECX ignored; (block, size), pops 8 -> EAX
void heap_mem_crt_free();              // ECX ignored; (block), pops 4
void heap_mem_strdup();                // (text), pops 4 -> EAX copy or 0
void heap_mem_forward_slot2();         // tail jump to slot 2
void heap_mem_forward_slot7();         // tail jump to slot 7
void heap_mem_forward_slot8();         // tail jump to slot 8
void heap_mem_forward_slot9();         // tail jump to slot 9
void heap_mem_forward_slot10();        // tail jump to slot 10
void heap_mem_page_size();             // () -> EAX 0x1000
void heap_mem_granularity();           // () -> EAX 0x10000
void heap_mem_return_8();              // (ignored), pops 4 -> EAX 8
void heap_mem_return_zero();           // (3 ignored), pops 12 -> EAX 0
void heap_mem_query1_unsupported();    // (ignored), pops 4 -> EAX -1
void heap_mem_munmap_unsupported();    // (2 ignored), pops 8 -> EAX -1
void heap_mem_mmap_unsupported();      // (6 ignored), pops 24 -> EAX -1
void heap_mem_query2_unsupported();    // (ignored, out1, out2), pops 12 -> EAX 1
void heap_mem_query3_unsupported();    // (out1, out2, out3), pops 12 -> EAX out1
void heap_mem_succeed();               // (status, 3 ignored), pops 16 -> EAX status
void heap_mem_broadcast_slot94();      // ECX ignored; (value), pops 4
void heap_phys_alloc();                // ECX ignored; (size), pops 4 -> EAX block or 0
void heap_phys_free();                 // ECX ignored; (block), pops 4
void heap_phys_realloc();              // ECX ignored; (block, new size, old size), pops 12

// ------------------------------------------------------------ ranges at the break
void heap_mem_map_at();           // (address or 0, size), pops 8 -> EAX address or -1
void heap_mem_map_anywhere();     // (size), pops 4 -> EAX address or -1
void heap_mem_unmap();            // (status, address, size), pops 12 -> EAX status
void heap_mem_unmap_range();      // (address, size), pops 8
void heap_mem_remap();            // (block, new size, old size), pops 12 -> EAX
void heap_mem_sbrk();             // (signed increment), pops 4 -> EAX
void heap_mem_current_break();    // () -> EAX break, or -1
void heap_mem_decommit_range();   // (status, address, size), pops 12 -> EAX status

// ------------------------------------------------------------ regions over the kit
void heap_mem_region_push();            // ECX ignored; (head address, base, size), pops 12 -> EAX 1/0
void heap_mem_release_all();            // ()
void heap_mem_release_range();          // (status, address, size), pops 12 -> EAX status
void heap_mem_commit_range();           // (status, address, size, commit8), pops 16 -> EAX status
void heap_mem_mmap();                   // (address, size, 4 ignored), pops 24 -> EAX address or -1
void heap_mem_munmap();                 // (address, ignored), pops 8 -> EAX 0 or -1
void heap_mem_address_space_stats();    // ECX ignored; (free out, reserved out, committed out), pops 12

// ------------------------------------------------------------ page-state maps
void heap_pagemap_set_range();       // map in ECX; (first page, count, state), pops 12
void heap_pagemap_count_run();       // map in ECX; (first page, maximum, value, mask), pops 16 -> EAX
void heap_pagemap_histogram();       // map in ECX; (four counters), pops 4
void heap_mem_free_page_maps();      // ()
void heap_mem_low_bound();           // () -> EAX
void heap_mem_low_bound_or_zero();   // () -> EAX
void heap_mem_high_bound();          // () -> EAX

namespace heap {

using heaps2::kSystemMemory;

// Slots of the memory services object beyond those the core library names.
inline constexpr uint32_t kMemAlloc = 2;            // (size) -> EAX block or 0
inline constexpr uint32_t kMemFree = heaps2::kSysReleaseStart;  // (block)
inline constexpr uint32_t kMemMap = heaps2::kSysObtainHint;     // (address or 0, size)
inline constexpr uint32_t kMemUnmap = heaps2::kSysReleaseStatus;  // (status, address, size)
inline constexpr uint32_t kMemBreak = heaps2::kSysSlot17;       // () -> EAX
inline constexpr uint32_t kMemPageSize = 19;
inline constexpr uint32_t kMemGranularity = 20;
inline constexpr uint32_t kMemStatus = 23;        // (record)
inline constexpr uint32_t kMemSetState = 25;      // (status, state, address, size)
inline constexpr uint32_t kMemRangeFree = 26;     // (address, size) -> AL
inline constexpr uint32_t kMemPlace = 27;         // (size) -> EAX address or -1
inline constexpr uint32_t kMemDumpDone = 34;      // ()
inline constexpr uint32_t kMemMoveBreak = 40;     // (signed count) -> EAX address or -1
inline constexpr uint32_t kMemReleaseRange = 41;  // (status, address, size)
inline constexpr uint32_t kMemMapAlloc = 42;      // (size) -> EAX block
inline constexpr uint32_t kMemMapFree = 43;       // (block)
inline constexpr uint32_t kMemCommit = 44;        // (status, address, size, commit8)

// The region list head inside the object.
inline constexpr uint32_t kMemRegions = 4;

// Region record (20 bytes, from the kit's process heap).
inline constexpr uint32_t kRegionBreak = 0;
inline constexpr uint32_t kRegionCommitted = 4;
inline constexpr uint32_t kRegionReserved = 8;
inline constexpr uint32_t kRegionSize = 12;
inline constexpr uint32_t kRegionNext = 16;
inline constexpr uint32_t kRegionBytes = 20;

// Page states.
inline constexpr uint32_t kPageUntracked = 0;
inline constexpr uint32_t kPageFree = 1;
inline constexpr uint32_t kPageMapped = 3;

// Page-state maps: one per 64 MiB stretch, 16,384 two-bit entries in 4 KiB.
inline constexpr uint32_t kPageMapTable = 0x003B6840;
inline constexpr uint32_t kPageMapCount = 64;
inline constexpr uint32_t kPageMapBytes = 0x1000;
inline constexpr uint32_t kPagesPerMap = 0x4000;
inline constexpr uint32_t kLowBound = 0x003949A0;   // -1 until a state is set
inline constexpr uint32_t kHighBound = 0x003B67D8;

// The map of the stretch holding `address`, or 0.
inline uint32_t page_map_of(uint32_t stretch) { return ld32(kPageMapTable + 4 * stretch); }
// The state of page `page` of a map.
inline uint32_t page_state(uint32_t map, uint32_t page) {
    return (ld32(map + 4 * (page >> 4)) >> ((page * 2) & 30)) & 3;
}

// The development kit's memory services, by guest address (stdcall).
inline constexpr uint32_t kXapiGetProcessHeap = 0x00014000;    // () -> EAX
inline constexpr uint32_t kXapiHeapAlloc = 0x000155BC;         // (heap, flags, size)
inline constexpr uint32_t kXapiHeapFree = 0x00013FE9;          // (heap, flags, block)
inline constexpr uint32_t kXapiVirtualAlloc = 0x0029D857;      // (address, size, type, protect)
inline constexpr uint32_t kXapiVirtualFree = 0x0029D885;       // (address, size, type)
inline constexpr uint32_t kXapiVirtualQuery = 0x0029D8C1;      // (address, record, 28)
inline constexpr uint32_t kXapiPhysicalAlloc = 0x00017D58;     // (size, highest, alignment, protect)
inline constexpr uint32_t kXapiPhysicalFree = 0x00017DC8;      // (block)
inline constexpr uint32_t kXapiGetLastError = 0x00012964;      // () -> EAX
inline constexpr uint32_t kXapiGlobalMemoryStatus = 0x0029D8E3;  // (record)
inline constexpr uint32_t kXapiPerfCounter = 0x0029D832;       // (address of 64 bits) -> EAX
inline constexpr uint32_t kXapiPerfFrequency = 0x0029D843;     // (address of 64 bits) -> EAX

// Kit constants.
inline constexpr uint32_t kMemCommitType = 0x1000, kMemReserveType = 0x2000;
inline constexpr uint32_t kMemDecommitType = 0x4000, kMemReleaseType = 0x8000;
inline constexpr uint32_t kMemFreeState = 0x10000;
inline constexpr uint32_t kQueryRecordBytes = 28;
inline constexpr uint32_t kQueryBase = 0, kQueryRegionSize = 12, kQueryState = 16;
inline constexpr uint32_t kRegionFreeFlags = 0x14;

// The run-time library's heap routines (cdecl).
inline constexpr uint32_t kRtlCalloc = 0x002941BC;
inline constexpr uint32_t kRtlRealloc = 0x00294209;
inline constexpr uint32_t kRtlFree = 0x0029372E;

// A stack word of the running routine that it no longer needs, handed to
// slots that write a status (its content is ignored).
inline uint32_t scratch_status(unsigned n) { return mirel::argp(n); }

}  // namespace heap
