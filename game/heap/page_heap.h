// The page heap (`PageHeap`, the core library's system heap): blocks of
// whole 4096-byte pages from the memory services, their extents kept in the
// heap's page maps. Its settings, the one entry that allocates, resizes and
// frees, a block's size from the maps, the dump of its blocks and its close.
//
// Page heap (guest object; 32-bit words unless said otherwise):
//   +24 bytes in use     +88 live allocation count (64)  +104 tracking byte
//   +112 open byte       +116 lock object or 0           +120 growth limit
//   +124 no-limit word   +132 report tag                 +136 check level
//   +140 mode flags      +144 32 page maps, one per 128 MiB (0 = none)
// Mode flags: bit 0 fill 0xCD / 0xFD, bit 1 fill new blocks with 0, bit 3
// the second memory-services family, bit 4 quiet growth failure, bit 6
// approval mode.
// A page map holds 2048 words of 16 two-bit page states: bit 0 a block
// starts in the page, bit 1 its last page.
#pragma once

#include <cstdint>

#include "runtime/toolkit.h"

void heap_page_apply_settings();  // heap in ECX; (result, settings), pops 8 -> EAX result
void heap_page_realloc();         // heap in ECX; (old block, size, alignment), pops 12 -> EAX block or 0
void heap_page_block_size();      // heap in ECX; (address), pops 4 -> EAX bytes or 0
void heap_page_dump();            // heap in ECX; ()
void heap_page_close();           // heap in ECX; () -> ends in the heap's slot 29

namespace heap::page {

inline constexpr uint32_t kInUse = 24, kLiveCount = 88, kTracking = 104, kOpen = 112, kLock = 116,
                          kGrowthLimit = 120, kNoLimit = 124, kTag = 132, kCheckLevel = 136,
                          kFlags = 140, kMaps = 144;
inline constexpr uint32_t kMapCount = 32, kMapWords = 2048, kPage = 4096;
inline constexpr uint32_t kFillPatterns = 1, kFillZero = 2, kQuietGrowth = 0x10, kApproval = 0x40;

}  // namespace heap::page
