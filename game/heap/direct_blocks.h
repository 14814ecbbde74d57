// The direct blocks of the direct heap (`DirectHeap`): every block a region
// of its own from the memory services with a block header in front of the
// payload; its ownership test and lock release; the grouped allocation of
// the direct heap and the binned heap; and the owner heap of a header.
//
// Direct heap (guest object; 32-bit words unless said otherwise):
//   +24 bytes in use           +72 allocation count (64)  +88 live count (64)
//   +96 peak live count (64)   +116 lock object or 0      +120 heap byte
//   +128 growth limit (the byte limit's low word)         +132 no-limit word
//   +144 minimum alignment (16) +152 check level (signed) +156 mode flags
// Mode flags: bit 0 guards, bit 4 / bit 5 the memory-services family, bit 6
// quiet growth failure.
#pragma once

#include <cstdint>

#include "game/core/core.h"
#include "game/heap/front.h"
#include "runtime/toolkit.h"

void heap_block_alloc_direct();          // heap in ECX; (size), pops 4 -> EAX payload or 0
void heap_block_alloc_direct_aligned();  // heap in ECX; (alignment, size), pops 8 -> EAX payload or 0
void heap_block_realloc_direct();        // heap in ECX; (payload, new size), pops 8 -> EAX payload or 0
void heap_block_is_own();                // heap in ECX; (payload), pops 4 -> AL
void heap_block_unlock();                // heap in ECX; ()
void heap_block_alloc_group();           // heap in ECX; (result, count, sizes, outputs), pops 16
void heap_binned_alloc_group();          // the same for the binned heap
void heap_block_owner_heap();            // header in ECX; () -> EAX heap or 0

namespace heap::direct {

inline constexpr uint32_t kInUse = 24, kAllocCount = 72, kLiveCount = 88, kPeakCount = 96,
                          kLock = 116, kHeapByte = 120, kGrowthLimit = 128, kNoLimit = 132,
                          kMinAlign = 144, kCheckLevel = 152, kFlags = 156;
inline constexpr uint32_t kFlagGuards = 1, kFamilyB = 0x10, kFamilyC = 0x20, kQuietGrowth = 0x40;

// Guards of a guarded payload and the largest distance back to the payload.
inline constexpr uint32_t kFrontGuard = 0xAAAAAAAFu, kBackGuard = 0xBBBBBBBFu;
inline constexpr uint32_t kMaxGuardDistance = 0x100010u;

// The heap whose index a header names (heap list 0x3B7230), 0 beyond the
// list's count.
inline uint32_t owner_of_header(uint32_t h) {
    const uint32_t w0 = ld32(h);
    uint32_t index = (w0 >> 24) & 0x1F;
    if (w0 & core::kBlockLarge) index |= ((ld32(h + 8) >> 12) & 0xFFF) << 5;
    return heap_list_entry(false, static_cast<int32_t>(index));
}

// Header length a request of `size` bytes needs on a heap whose heap byte
// field reads `heap_byte`.
inline uint32_t header_length(uint32_t size, uint32_t heap_byte) {
    return (size > core::kBlockMaxSmallSize || heap_byte >= 64) ? 12 : 4;
}

}  // namespace heap::direct
