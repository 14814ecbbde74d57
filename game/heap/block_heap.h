// The block heap's consistency checks, whole-heap check, address-range list,
// top trimming and range release, the allocation watch, and the binned
// heap's direct blocks, bin-table creation, ownership test and mode flags.
//
// Block heap (guest object; 32-bit words unless said otherwise):
//   +24 bytes in use (64)      +104 tracking byte      +112 state record
//   +120 lock object or 0      +136 footprint (64)     +152 growth limit
//   +156 no-limit word         +160 fixed-region size (64; trims only at 0)
//   +168 least footprint kept  +180 block tag (heap byte)
//   +184 check level, +188 report level (signed)       +192 mode flags
//   +196 word cleared by a keeping trim                +200 minimum length
// Virtual slots 107 and 108 answer the start and the end of its memory.
//
// State record (2068 bytes at +112): +0 fast-limit word (bits 3 and up the
// largest fast length, bit 1 fast lists may hold blocks, bit 0 blocks have
// been freed), +4 ten fast lists, +44 top block, +48 remembered block, bin
// sentinels of 20 bytes (bin i at +52 + 20 i, bin 1 the unsorted bin and the
// "no top" value), +1972 bin bitmap, +1988 trim threshold, +1992 top pad,
// +2012 page size, +2016 bit 0 contiguous memory, +2020 pair array,
// +2024 its capacity and +2028 its count (words), +2032 most pairs held,
// +2044 footprint counter, +2056 running total of the range updates.
#pragma once

#include <cstdint>

#include "game/core/core.h"
#include "runtime/toolkit.h"

// ------------------------------------------------------------ block checks
void heap_block_set_last_word();   // header in ECX; (value), pops 4
void heap_block_check_common();    // heap in ECX; (block), pops 4
void heap_block_check_free();      // heap in ECX; (block), pops 4
void heap_block_report();          // heap in ECX; (used block), pops 4
void heap_block_check_taken();     // heap in ECX; (block, request), pops 8
void heap_block_report_line();     // heap in ECX; (block, request), pops 8
void heap_check_all();             // heap in ECX; ()
void heap_alloc_watch();           // cdecl (heap, kind, first, second)
void heap_binned_unlock();         // heap in ECX; ()

// ------------------------------------------------------------ ranges and trimming
void heap_range_update();    // heap in ECX; (start, signed length), pops 8
void heap_range_dump();      // heap in ECX; (index, start, end), pops 12
void heap_range_validate();  // heap in ECX; (result, index, start, end), pops 16 -> EAX result
void heap_trim_top();        // heap in ECX; (pad, keep8), pops 8 -> AL
void heap_range_release();   // heap in ECX; (result, index, start, end), pops 16 -> EAX result

// ------------------------------------------------------------ binned heap
void heap_binned_alloc_direct();      // heap in ECX; (size), pops 4 -> EAX block or 0
void heap_binned_is_own();            // heap in ECX; (block), pops 4 -> AL
void heap_binned_set_flags();         // heap in ECX; (flags), pops 4
void heap_binned_create_bin_table();  // heap in ECX; (unused), pops 4
void heap_field176_get();             // () -> EAX word +176
void heap_field136_get();
void heap_field144_get();
void heap_field156_get();
void heap_field148_get();
void heap_clear_field120_state();     // () -> EAX 0

namespace heap::block {

// Heap fields.
inline constexpr uint32_t kInUse = 24, kTracking = 104, kState = 112, kLock = 120,
                          kFootprint = 136, kGrowthLimit = 152, kNoLimit = 156,
                          kFixedSize = 160, kLeastFootprint = 168, kTag = 180,
                          kCheckLevel = 184, kReportLevel = 188, kFlags = 192,
                          kKeepCleared = 196, kMinLength = 200;
// State fields.
inline constexpr uint32_t kFastLimit = 0, kFastBins = 4, kFastBinCount = 10, kTop = 44,
                          kRemembered = 48, kBin0 = 52, kBinStride = 20, kBinCount = 95,
                          kUnsorted = 72, kBinMap = 1972, kTrimThreshold = 1988,
                          kTopPad = 1992, kPageSize = 2012, kProperties = 2016,
                          kPairs = 2020, kPairCapacity = 2024, kPairCount = 2028,
                          kMostPairs = 2032, kFootprintCounter = 2044, kRangeTotal = 2056,
                          kStateBytes = 2068;
// Fast-limit word bits.
inline constexpr uint32_t kFreedInto = 1, kFastMayHold = 2;

// Heap virtual slots.
inline constexpr uint32_t kSlotGrow = 21, kSlotTrack = 48, kSlotSink = 87, kSlotGiveBack = 104,
                          kSlotMemoryStart = 107, kSlotMemoryEnd = 108, kSlotRangeUpdate = 109;
// Lock object slots.
inline constexpr uint32_t kLockTake = 31, kLockGive = 29;

// Guards of a guarded payload.
inline constexpr uint32_t kFrontGuard = 0xAAAAAAAFu, kBackGuard = 0xBBBBBBBFu;

// Channel-4 formats shared by the checks: (block, text) and (block, text, value).
inline constexpr uint32_t kFormatBlockText = 0x00318BF8, kFormatBlockTextValue = 0x00318C88;

inline int32_t check_level(uint32_t heap) { return lds32(heap + kCheckLevel); }
inline int32_t report_level(uint32_t heap) { return lds32(heap + kReportLevel); }
// The block checks print only while both levels are at least 1.
inline bool gated(uint32_t heap) { return check_level(heap) >= 1 && report_level(heap) >= 1; }
inline uint32_t min_length(uint32_t heap) { return (ld32(heap + kMinLength) + 7) & ~7u; }

inline uint32_t bin_sentinel(uint32_t state, uint32_t i) { return state + kBin0 + kBinStride * i; }
// The top of a heap without a top block.
inline uint32_t no_top(uint32_t state) { return state + kUnsorted; }

// Header reads through the core library's block-header routines.
inline uint32_t length_of(uint32_t h) { return mirel::thiscall(&core_block_total_size, h); }
inline uint32_t size_of(uint32_t h) { return mirel::thiscall(&core_block_payload_size, h); }
inline uint32_t tag_of(uint32_t h) { return mirel::thiscall(&core_block_header_field2, h); }
inline bool prev_in_use(uint32_t h) { return (ld32(h) & core::kBlockInUse) != 0; }
// A long header carrying the mark (extension bit 24) that no heap block may show.
inline bool marked(uint32_t h) {
    return (ld32(h) & core::kBlockLarge) && (ld32(h + 8) & core::kExtFlag24);
}
// Free-list links: the first two payload words (next, previous).
inline uint32_t next_link(uint32_t h) { return ld32(core::block_payload_of(h)); }
inline uint32_t prev_link(uint32_t h) { return ld32(core::block_payload_of(h) + 4); }
inline void set_next_link(uint32_t h, uint32_t v) { st32(core::block_payload_of(h), v); }
inline void set_prev_link(uint32_t h, uint32_t v) { st32(core::block_payload_of(h) + 4, v); }

// Free block t's bin: t / 8 below 256, four bins per power of two up to
// 0xFFFFFE, 95 above.
inline uint32_t bin_index(uint32_t t) {
    if (t < 256) return t / 8;
    if (t > 0xFFFFFEu) return 95;
    const uint32_t k = 31 - static_cast<uint32_t>(__builtin_clz(t));
    return 4 * k + ((t >> (k - 2)) & 3);
}

// The span [lo, hi) of a heap's memory and its state record: the addresses a
// walk may read. A link or length that leads elsewhere is corrupt and is
// reported, never followed.
struct Span {
    uint32_t heap, state, lo, hi;
    explicit Span(uint32_t h)
        : heap(h),
          state(ld32(h + kState)),
          lo(mirel::vcall(h, kSlotMemoryStart)),
          hi(mirel::vcall(h, kSlotMemoryEnd)) {}
    // n bytes at a lie in the heap's memory.
    bool holds(uint32_t a, uint32_t n) const {
        return a >= lo && a <= hi && n <= hi - a;
    }
    // A header (and its two links) that a walk may read: a block of the
    // heap's memory or a bin sentinel of its state record.
    bool readable(uint32_t h) const {
        const bool sentinel =
            state != 0 && h >= state + kBin0 && h + kBinStride <= state + kStateBytes;
        if (sentinel) return true;
        if (!holds(h, 4)) return false;
        return holds(h, (ld32(h) & core::kBlockLarge) ? 20 : 12);
    }
};


// ------------------------------------------------------------ allocation
// Heap fields of the allocator beyond the checks' (offsets from the heap).
inline constexpr uint32_t kReserveTaken = 0x38, kShareReleases = 0x50, kShareBalance = 0x58,
                          kBacking = 0xB0, kMinAlignment = 0xAC, kGrowthState = kKeepCleared,
                          kReserve = kLeastFootprint;
// Mode-flag bits of the allocator.
inline constexpr uint32_t kModeGuards = 0x1, kModeFill = 0x2, kModeZero = 0x4,
                          kModeTopOnly = 0x10, kModeBudgetReport = 0x20, kModeReserve = 0x40,
                          kModeOutOfMemoryReport = 0x80, kModeAskFirst = 0x100;
// Heap slots of the allocator: heavy check, low-memory hook, memory source.
inline constexpr uint32_t kSlotHeavyCheck = 101, kSlotLowMemory = 26, kSlotObtain = 103;
// Reasons given to the grow hook (slot 21).
inline constexpr uint32_t kReasonTooLarge = 1, kReasonGrowthFailed = 3, kReasonAskFirst = 4;
// Requests from here on cannot be represented.
inline constexpr uint32_t kLargestRequest = 0xFFFFFFE0u;
// A request from here on takes the long header.
inline constexpr uint32_t kLongRequest = 0x80000;

inline uint32_t tag(uint32_t heap) { return ld32(heap + kTag); }
// Header length of a block holding an n-byte request.
inline uint32_t header_for(uint32_t heap, uint32_t n) {
    return (n >= kLongRequest || tag(heap) >= 64) ? 12 : 4;
}
inline uint32_t header_length(uint32_t h) { return (ld32(h) & core::kBlockLarge) ? 12 : 4; }
// Block length for an n-byte request with an hl-byte header, at least the minimum length.
inline uint32_t block_for(uint32_t heap, uint32_t n, uint32_t hl) {
    const uint32_t nb = (n + hl + 7) & ~7u;
    const uint32_t least = ld32(heap + kMinLength);
    return nb < least ? least : nb;
}
inline uint32_t user_of(uint32_t h) { return core::block_payload_of(h); }
inline void set_in_use_at(uint32_t at) { st32(at, ld32(at) | core::kBlockInUse); }
// A header for `size` request bytes (0xFFFFFFFF: a free block) in a block
// of `total` bytes in the heap's name, no flags; bit 0 kept from the old word.
inline void write_header(uint32_t heap, uint32_t h, uint32_t size, uint32_t total) {
    const uint32_t bit0 = ld32(h) & core::kBlockInUse;
    mirel::thiscall(&core_block_header_init, h, tag(heap), size, total, 0u, 0u, 0u, 0u);
    st32(h, ld32(h) | bit0);
}
// The same with bit 0 set.
inline void write_used_header(uint32_t heap, uint32_t h, uint32_t size, uint32_t total) {
    mirel::thiscall(&core_block_header_init, h, tag(heap), size, total, 0u, 0u, 0u, 0u);
    set_in_use_at(h);
}
// The heap's heavy check (slot 101) with a local word of the caller.
inline void heavy_check(uint32_t heap) {
    const uint32_t local = mirel::stack_alloc(4);
    mirel::vcall(heap, kSlotHeavyCheck, local);
    g_cpu.esp += 4;
}
// Both heavy checks at the start of an allocation, from check level 3.
inline void heavy_checks(uint32_t heap) {
    if (check_level(heap) < 3) return;
    heavy_check(heap);
    heavy_check(heap);
}
// Takes free block q out of its list; links that lead outside the heap are
// refused and left as they are.
bool unlink_free(const Span& s, uint32_t q);
// The top block's test before a split or a growth.
bool top_valid(uint32_t heap, uint32_t t);
// The statistics report of a heap that cannot serve a request, once-flag
// and format given; `notify_first` tells the base context before the line.
void stats_report(uint32_t heap, uint32_t once, uint32_t format, bool notify_first);

}  // namespace heap::block
