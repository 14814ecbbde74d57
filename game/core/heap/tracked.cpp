// TrackedHeap front methods: opening, closing and resetting, initialisation
// over a fixed region, the settings, the allocation forms (all routed to the
// heap's primitive, slot 102), the block queries that start from a payload
// address, and the routines through which a heap without a fixed region
// obtains and returns system memory while keeping its address range in the
// statistics record.
//
// Record (after the 112-byte Heap base): +112 statistics record or 0, +116
// open flag, +124 region base, +128 initialisation flag, +136 used bytes
// (64-bit), +144 default size, +152 byte limit (64-bit), +160 region size
// (64-bit, 0 = no fixed region), +168 tuning word, +172 default alignment
// (16-bit), +180 header capacity, +192 fill flags, +196 a word of the
// allocator core, +200 per-block header overhead.
//
// A payload shifted for alignment carries the marker 0xAAAAAAAF just before
// it and the distance back to the real payload before that.
#include "game/core/core.h"
#include "game/core/heap/heap.h"
#include "runtime/toolkit.h"

using namespace mirel;
using namespace heaps2;
using heaps::put_status;

namespace {

constexpr uint32_t kStatsRecord = 112, kOpen = 116, kRegionBase = 124, kInitFlag = 128,
                   kUsed = 136, kDefaultSize = 144, kLimit = 152, kRegionSize = 160,
                   kTuning = 168, kAlign = 172, kHeaderCapacity = 180, kFillFlags = 192,
                   kUnk_c4 = 196, kOverhead = 200;
constexpr uint32_t kBaseSecondBytes = 56, kBaseBlocksRemoved = 80, kBaseBlocks = 88,
                   kBaseFeedsTotals = 105;

// Statistics record fields.
constexpr uint32_t kRecWords = 517;
constexpr uint32_t kRecBase = 0x7F4, kRecSizeA = 0x7FC, kRecSizeB = 0x800, kRecSizeC = 0x808,
                   kRecLowest = 0x80C, kRecHighest = 0x810;

bool has_region(uint32_t heap) { return ld64(heap + kRegionSize) != 0; }



// Heap index x 2 recorded in the header H.
uint32_t heap_byte_of(uint32_t h) {
    uint32_t w0 = ld32(h);
    if (!(w0 & 0x80000000u)) return (w0 >> 23) & 0x3E;
    return (((w0 >> 24) & 0x1F) | ((ld32(h + 8) >> 7) & 0x1FFE0)) * 2;
}

// The owner-heap byte that `heap` hands out (slot 89, answered in AL).
uint32_t owner_byte(uint32_t heap) { return vcall(heap, kSlotOwnerByte) & 0xFF; }

// Whether this heap's headers can record the owner-heap byte b.
bool can_record(uint32_t heap, uint32_t b) {
    return !(lds32(heap + kHeaderCapacity) <= 63 && static_cast<int32_t>(b) >= 64);
}

// One block of 16 bytes taken and given back at once.
void warm_up(uint32_t heap) {
    uint32_t block = vcall(heap, kSlotAlloc, 16u);
    vcall(heap, kSlotFree, block);
}

}  // namespace

// (): restarts the allocator core, marks the heap open and, as its flags
// ask, runs the set-up slot and the warm-up allocation. Nothing when open.
MIREL_FN(core_tracked_heap_open, 0x0005BC60) {
    uint32_t heap = g_cpu.ecx;
    if (ld8(heap + kOpen) == 0) {
        vcall(heap, kSlotRestart);
        st64(heap + kUsed, 0);
        st8(heap + kOpen, 1);
        st32(heap + kUnk_c4, 0);
        if (ld32(heap + kFillFlags) & 8) {
            uint32_t local = stack_alloc(4);
            vcall(heap, kSlotSetup, local, 1u);
            g_cpu.esp += 4;
        }
        if (ld32(heap + kTuning) != 0) warm_up(heap);
    }
    ret();
}

// (): over a fixed region, restarts the allocator core and clears the usage
// and the statistics record; without one, hands everything back (slot 25).
MIREL_FN(core_tracked_heap_reset, 0x0005BCE0) {
    uint32_t heap = g_cpu.ecx;
    if (has_region(heap)) {
        vcall(heap, kSlotRestart);
        st64(heap + kUsed, 0);
        uint32_t rec = ld32(heap + kStatsRecord);
        if (rec != 0) gmemset(rec, 0, 4 * kRecWords);
    } else {
        vcall(heap, kSlotAsk, 1u);
    }
    ret();
}

// (): when open, closed and ended in slot 29 (its EAX is the result); when
// closed, AL = 0.
MIREL_FN(core_tracked_heap_close, 0x0005BD30) {
    uint32_t heap = g_cpu.ecx;
    if (ld8(heap + kOpen) != 0) {
        st8(heap + kOpen, 0);
        ijump(vtarget(heap, kSlotReset));
        return;
    }
    g_cpu.set_al(0);
    ret();
}

// (status, base, size low, size high, flag8), pops 20: refused while open.
// The region size keeps whole words.
MIREL_FN(core_tracked_heap_init, 0x0005BD60) {
    uint32_t heap = g_cpu.ecx;
    uint32_t status = arg(1);
    uint32_t base = arg(2);
    uint32_t size_lo = arg(3) & ~3u;
    uint32_t size_hi = arg(4);
    uint8_t flag = static_cast<uint8_t>(arg(5));
    if (ld8(heap + kOpen) != 0) {
        g_cpu.eax = put_status(status, false);
        ret(20);
        return;
    }
    uint32_t rec = ld32(heap + kStatsRecord);
    st32(heap + kRegionBase, base);
    if (rec != 0) st32(rec + kRecBase, base);
    st32(heap + kRegionSize + 4, size_hi);
    st32(heap + kRegionSize, size_lo);
    st8(heap + kInitFlag, flag);
    if (rec != 0) {
        st32(rec + kRecSizeA, size_lo);
        st32(rec + kRecSizeB, size_lo);
        st32(rec + kRecSizeC, size_lo);
    }
    vcall(heap, kSlotRestart);
    st64(heap + kUsed, 0);
    st8(heap + kBaseFeedsTotals, flag);
    g_cpu.eax = put_status(status, true);
    ret(20);
}

// () -> AL = initialisation flag.
MIREL_FN(core_tracked_heap_init_flag, 0x0005BE00) {
    g_cpu.set_al(ld8(g_cpu.ecx + kInitFlag));
    ret();
}

// () -> EDX:EAX = the region size, or the used bytes without a region.
MIREL_FN(core_tracked_heap_capacity, 0x0005BE10) {
    uint32_t heap = g_cpu.ecx;
    uint64_t size = ld64(heap + kRegionSize);
    g_cpu.set_edx_eax(size != 0 ? size : ld64(heap + kUsed));
    ret();
}

// A second virtual slot with the same body.
MIREL_FN(core_tracked_heap_capacity_b, 0x0005BF90) {
    uint32_t heap = g_cpu.ecx;
    uint64_t size = ld64(heap + kRegionSize);
    g_cpu.set_edx_eax(size != 0 ? size : ld64(heap + kUsed));
    ret();
}

// (status, low, high), pops 12: a limit above the fixed region is refused.
MIREL_FN(core_tracked_heap_set_limit, 0x0005BE40) {
    uint32_t heap = g_cpu.ecx;
    uint64_t limit = (uint64_t{arg(3)} << 32) | arg(2);
    uint64_t region = ld64(heap + kRegionSize);
    bool ok = region == 0 || limit <= region;
    if (ok) st64(heap + kLimit, limit);
    g_cpu.eax = put_status(arg(1), ok);
    ret(12);
}

// () -> EDX:EAX = byte limit.
MIREL_FN(core_tracked_heap_limit, 0x0005BEA0) {
    g_cpu.set_edx_eax(ld64(g_cpu.ecx + kLimit));
    ret();
}

// () -> EDX:EAX = limit - the base's second byte amount (not clamped).
MIREL_FN(core_tracked_heap_headroom, 0x0005BF70) {
    uint32_t heap = g_cpu.ecx;
    g_cpu.set_edx_eax(ld64(heap + kLimit) - ld64(heap + kBaseSecondBytes));
    ret();
}

// (status, value), pops 8: the tuning word; an open heap runs the warm-up.
MIREL_FN(core_tracked_heap_set_tuning, 0x0005BEB0) {
    uint32_t heap = g_cpu.ecx;
    st32(heap + kTuning, arg(2));
    st32(heap + kUnk_c4, 0);
    if ((vcall(heap, kSlotIsOpen) & 0xFF) != 0) warm_up(heap);
    g_cpu.eax = put_status(arg(1), true);
    ret(8);
}

// () -> EAX = tuning word.
MIREL_FN(core_tracked_heap_tuning, 0x0005BF10) {
    g_cpu.eax = ld32(g_cpu.ecx + kTuning);
    ret();
}

// (status, alignment16), pops 8: stored as given.
MIREL_FN(core_tracked_heap_set_alignment, 0x0005BF20) {
    st16(g_cpu.ecx + kAlign, static_cast<uint16_t>(arg(2)));
    g_cpu.eax = put_status(arg(1), true);
    ret(8);
}

// () -> AX = default alignment.
MIREL_FN(core_tracked_heap_alignment, 0x0005BF40) {
    g_cpu.set_ax(ld16(g_cpu.ecx + kAlign));
    ret();
}

// (status, size), pops 8.
MIREL_FN(core_tracked_heap_set_default_size, 0x0005BF50) {
    st32(g_cpu.ecx + kDefaultSize, arg(2));
    g_cpu.eax = put_status(arg(1), true);
    ret(8);
}

// (unused), pops 4: the fill flags from the game-wide default.
MIREL_FN(core_tracked_heap_load_fill_flags, 0x0005C400) {
    st32(g_cpu.ecx + kFillFlags, ld32(kTrackedFillFlags));
    ret(4);
}

// (value), pops 4: headers of 64 or more heaps need the large form's
// extension word, hence the larger overhead.
MIREL_FN(core_tracked_heap_set_header_capacity, 0x0005C280) {
    uint32_t heap = g_cpu.ecx;
    int32_t value = static_cast<int32_t>(arg(1));
    st32(heap + kHeaderCapacity, static_cast<uint32_t>(value));
    st32(heap + kOverhead, value >= 64 ? 24u : 16u);
    ret(4);
}

// (heap), pops 4 -> AL = whether this heap's headers can name `heap`.
MIREL_FN(core_tracked_heap_can_record, 0x0005C350) {
    uint32_t self = g_cpu.ecx;
    bool yes = can_record(self, owner_byte(arg(1)));
    g_cpu.set_al(yes ? 1 : 0);
    ret(4);
}

// (status, payload, heap), pops 12: writes the owner-heap byte of `heap`
// into the block's header, undoing an alignment shift first.
MIREL_FN(core_tracked_heap_record_owner, 0x0005C2B0) {
    uint32_t self = g_cpu.ecx;
    uint32_t status = arg(1);
    uint32_t p = arg(2);
    uint32_t other = arg(3);
    bool ok = can_record(self, owner_byte(other));
    if (ok && ld32(p - 4) == kAlignedMarker) {
        uint32_t d = ld32(p - 8);
        if (d > kAlignedMaxShift) ok = false;
        else p -= d;
    }
    if (ok) thiscall(&core_block_set_field2, core::block_header_of(p), owner_byte(other));
    g_cpu.eax = put_status(status, ok);
    ret(12);
}

// Slot 96 with the caller's arguments.
MIREL_FN(core_tracked_heap_forward_slot96, 0x0005C3F0) {
    ijump(vtarget(g_cpu.ecx, kSlot96));
}

// (n, address of a word holding the payload), pops 8: counts the block out
// of the base counters and frees it through slot 64 (whose EAX is the
// result).
MIREL_FN(core_tracked_heap_free_counted, 0x0005C140) {
    uint32_t heap = g_cpu.ecx;
    uint32_t n = arg(1);
    uint32_t h = core::block_header_of(ld32(arg(2)));
    uint32_t g = (ld32(h) & 0x40000000u) ? 0 : 2;
    st64(heap + kBaseBlocksRemoved, ld64(heap + kBaseBlocksRemoved) + ld16(h + g - 4));
    st64(heap + kBaseBlocks, ld64(heap + kBaseBlocks) - uint64_t{n});
    vcall(heap, kSlotFree, h + g - 14);
    ret(8);
}

// (payload), pops 4 -> EAX = bytes usable from the payload on.
MIREL_FN(core_tracked_heap_usable_size, 0x0005C1C0) {
    uint32_t p = arg(1);
    if (ld32(p - 4) == kAlignedMarker) {
        uint32_t d = ld32(p - 8);
        g_cpu.eax = core::block_payload_size(core::block_header_of(p - d)) - d - 4;
    } else {
        g_cpu.eax = core::block_payload_size(core::block_header_of(p));
    }
    ret(4);
}

// (payload), pops 4 -> EAX = heap index x 2 of the block, 0xFFFFFFFF for a
// null payload or an alignment distance beyond the largest.
MIREL_FN(core_tracked_heap_block_heap_byte, 0x0005C380) {
    uint32_t p = arg(1);
    g_cpu.eax = 0xFFFFFFFFu;
    if (p != 0) {
        bool ok = true;
        if (ld32(p - 4) == kAlignedMarker) {
            uint32_t d = ld32(p - 8);
            if (d > kAlignedMaxShift) ok = false;
            else p -= d;
        }
        if (ok) g_cpu.eax = heap_byte_of(core::block_header_of(p));
    }
    ret(4);
}

// cdecl (payload) -> EAX = start of the block's prefix: 4 bytes below the
// header, or below the 16-bit gap word in front of it.
MIREL_FN(core_tracked_block_start, 0x0005C0E0) {
    uint32_t h = core::block_header_of(arg(1));
    if (ld32(h) & 0x40000000u) h -= 2;
    g_cpu.eax = h - 4;
    ret();
}

// (hint, size), pops 8 -> EAX = memory from SystemMemory (slot 15), or
// 0xFFFFFFFF. The used bytes and the statistics record's address range grow
// with each piece. A heap over a fixed region obtains nothing.
MIREL_FN(core_tracked_heap_obtain_memory, 0x0005C410) {
    uint32_t heap = g_cpu.ecx;
    uint32_t hint = arg(1);
    uint32_t size = arg(2);
    uint32_t r = 0xFFFFFFFFu;
    if (!has_region(heap)) {
        r = vcall(ld32(kSystemMemory), kSysObtainHint, hint, size);
        if (r != 0xFFFFFFFFu) {
            int64_t add = static_cast<int32_t>(size);
            st64(heap + kUsed, ld64(heap + kUsed) + static_cast<uint64_t>(add));
            uint32_t rec = ld32(heap + kStatsRecord);
            if (rec != 0) {
                if (r < ld32(rec + kRecLowest)) st32(rec + kRecLowest, r);
                if (r + size > ld32(rec + kRecHighest)) st32(rec + kRecHighest, r + size);
            }
        }
    }
    g_cpu.eax = r;
    ret(8);
}

// (status, address, size), pops 12: gives memory back to SystemMemory
// (slot 16, which writes the status) and lowers the used bytes, not below 0.
// Refused over a fixed region.
MIREL_FN(core_tracked_heap_release_memory, 0x0005C490) {
    uint32_t heap = g_cpu.ecx;
    uint32_t status = arg(1);
    if (has_region(heap)) {
        put_status(status, false);
    } else {
        uint32_t address = arg(2);
        uint32_t size = arg(3);
        uint64_t n = static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(size)));
        uint64_t used = ld64(heap + kUsed);
        st64(heap + kUsed, n >= used ? 0 : used - n);
        vcall(ld32(kSystemMemory), kSysReleaseStatus, status, address, size);
    }
    g_cpu.eax = status;
    ret(12);
}

// SystemMemory's slot 17 with the caller's arguments.
MIREL_FN(core_tracked_heap_system_slot17, 0x0005C510) {
    g_cpu.ecx = ld32(kSystemMemory);
    ijump(vtarget(g_cpu.ecx, kSysSlot17));
}

// () -> EAX = the region base, or the lowest address obtained from
// SystemMemory (0xFFFFFFFF when nothing was obtained or there is no
// statistics record).
MIREL_FN(core_tracked_heap_lowest_address, 0x0005C520) {
    uint32_t heap = g_cpu.ecx;
    uint32_t base = ld32(heap + kRegionBase);
    uint32_t rec = ld32(heap + kStatsRecord);
    g_cpu.eax = base != 0 ? base : rec != 0 ? ld32(rec + kRecLowest) : 0xFFFFFFFFu;
    ret();
}

// () -> EAX = the region end, or the highest end obtained from SystemMemory
// (0 when nothing was obtained or there is no statistics record).
MIREL_FN(core_tracked_heap_highest_address, 0x0005C540) {
    uint32_t heap = g_cpu.ecx;
    uint32_t base = ld32(heap + kRegionBase);
    uint32_t rec = ld32(heap + kStatsRecord);
    g_cpu.eax = base != 0 ? base + ld32(heap + kRegionSize) : rec != 0 ? ld32(rec + kRecHighest) : 0;
    ret();
}
