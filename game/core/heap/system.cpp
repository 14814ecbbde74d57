// SystemHeap front methods and its page map.
//
// The system heap's blocks come straight from SystemMemory. Record (after
// the 112-byte Heap base): +112 open flag, +120 byte limit (64-bit), +132 a
// word kept for the allocator core, +140 flag word (bits 0 and 1 zero
// filling, bit 2 set-up slot on opening, bit 3 the second family of
// SystemMemory operations), +144 the 32 page-map pointers.
//
// The page map covers the 32-bit address space with two bits per 4 KiB page:
// bit 2k of a bitmap word says that a block of the heap starts in page k,
// bit 2k + 1 that one ends there. Region r (128 MiB) has its own 8 KiB
// bitmap, allocated zero-filled from the heap that owns the SystemHeap object
// on first use.
#include "game/core/core.h"
#include "game/core/heap/heap.h"
#include "runtime/toolkit.h"

using namespace mirel;
using namespace heaps2;
using heaps::put_status;

namespace {

constexpr uint32_t kOpen = 112, kLimit = 120, kWord132 = 132, kFlags = 140;
constexpr uint32_t kBasePeakBytes = 32, kBaseSecondBytes = 56, kBasePeakSecond = 64;

bool second_family(uint32_t heap) { return (ld32(heap + kFlags) & 8) != 0; }

void conditional_fill(uint32_t heap, uint32_t block, uint32_t n) {
    uint32_t flags = ld32(heap + kFlags);
    if (block != 0 && n != 0 && ((flags & 1) || !(flags & 2))) gmemset(block, 0, n);
    g_cpu.eax = block;
}

// The heap that holds the SystemHeap object itself (its owner-heap byte:
// bit 0 the list, bits 1-7 the entry).
uint32_t owner_heap(uint32_t heap) {
    uint32_t b = ld8(heap + 7);
    uint32_t list = ld32((b & 1) ? core::kHeapListOdd : core::kHeapListEven);
    return ld32(ld32(list) + 4 * (b >> 1));
}

uint32_t page_map_slot(uint32_t heap, uint32_t address) {
    return heap + kPageMaps + 4 * (address >> 27);
}

// Sets or clears bit `which` (0 start, 1 end) of the page of `address`,
// allocating the region's bitmap first when it has none. When the owner
// heap cannot give a bitmap, the page stays unmarked (and unmarked pages
// read as no block).
void mark_page(uint32_t heap, uint32_t address, uint32_t which, bool set) {
    uint32_t slot = page_map_slot(heap, address);
    uint32_t map = ld32(slot);
    if (map == 0) {
        map = vcall(owner_heap(heap), kSlotCallocOwner, kPageMapWords, 4u);
        st32(slot, map);
        if (map == 0) return;
    }
    uint32_t k = (address >> 12) & 0x7FFF;
    uint32_t word = map + 4 * (k >> 4);
    uint32_t bit = 1u << (2 * (k & 15) + which);
    st32(word, set ? (ld32(word) | bit) : (ld32(word) & ~bit));
}

}  // namespace

// (): frees every bitmap through the owner heap's slot 64 and forgets it.
MIREL_FN(core_system_heap_free_page_maps, 0x0005E940) {
    uint32_t heap = g_cpu.ecx;
    for (uint32_t r = 0; r < kPageMapCount; ++r) {
        uint32_t slot = heap + kPageMaps + 4 * r;
        uint32_t map = ld32(slot);
        if (map != 0) {
            vcall(owner_heap(heap), kSlotFree, map);
            st32(slot, 0);
        }
    }
    ret();
}

// (config), pops 4: the flag word from the game-wide default; the page-map
// pointers are cleared (not freed).
MIREL_FN(core_system_heap_configure, 0x0005E9A0) {
    uint32_t heap = g_cpu.ecx;
    st32(heap + kFlags, ld32(kSystemFlags));
    gmemset(heap + kPageMaps, 0, 4 * kPageMapCount);
    ret(4);
}

// (): when not open, restarts the allocator core (slot 49), marks the heap
// open and, with flag bit 2, runs the set-up slot 32.
MIREL_FN(core_system_heap_open, 0x0005E9D0) {
    uint32_t heap = g_cpu.ecx;
    if (ld8(heap + kOpen) == 0) {
        vcall(heap, kSlotRestart);
        st8(heap + kOpen, 1);
        if (ld32(heap + kFlags) & 4) {
            uint32_t local = stack_alloc(4);
            vcall(heap, kSlotSetup, local, 1u);
            g_cpu.esp += 4;
        }
    }
    ret();
}

// (): slot 49, then the bitmaps are freed.
MIREL_FN(core_system_heap_reset, 0x0005EA10) {
    uint32_t heap = g_cpu.ecx;
    vcall(heap, kSlotRestart);
    thiscall(&core_system_heap_free_page_maps, heap);
    ret();
}

// (status, low, high), pops 12.
MIREL_FN(core_system_heap_set_limit, 0x0005EA80) {
    uint32_t heap = g_cpu.ecx;
    st32(heap + kLimit, arg(2));
    st32(heap + kLimit + 4, arg(3));
    g_cpu.eax = put_status(arg(1), true);
    ret(12);
}

// () -> EAX = 4096.
MIREL_FN(core_system_heap_page_size, 0x0005EAA0) {
    g_cpu.eax = 4096;
    ret();
}

// (status, value), pops 8: accepted, nothing stored.
MIREL_FN(core_status_accept_2, 0x0005EAB0) {
    g_cpu.eax = put_status(arg(1), true);
    ret(8);
}

// () -> EDX:EAX = limit - the base's second byte amount (not clamped).
MIREL_FN(core_system_heap_headroom, 0x0005EAC0) {
    uint32_t heap = g_cpu.ecx;
    g_cpu.set_edx_eax(ld64(heap + kLimit) - ld64(heap + kBaseSecondBytes));
    ret();
}

// () -> EDX:EAX = the base's highest bytes in use.
MIREL_FN(core_system_heap_peak_bytes, 0x0005EAE0) {
    g_cpu.set_edx_eax(ld64(g_cpu.ecx + kBasePeakBytes));
    ret();
}

// () -> EDX:EAX = the base's highest second byte amount.
MIREL_FN(core_system_heap_peak_second, 0x0005EAF0) {
    g_cpu.set_edx_eax(ld64(g_cpu.ecx + kBasePeakSecond));
    ret();
}

// (size), pops 4 -> primitive (0, size, 0).
MIREL_FN(core_system_heap_alloc, 0x0005EB00) {
    vcall(g_cpu.ecx, kSlotSystemPrimitive, 0u, arg(1), 0u);
    ret(4);
}

// (size, alignment), pops 8 -> primitive (0, size, alignment).
MIREL_FN(core_system_heap_alloc_aligned, 0x0005EB20) {
    vcall(g_cpu.ecx, kSlotSystemPrimitive, 0u, arg(1), arg(2));
    ret(8);
}

// (count, size), pops 8: primitive (0, count x size, 0), then the fill rule.
MIREL_FN(core_system_heap_calloc, 0x0005EB40) {
    uint32_t heap = g_cpu.ecx;
    uint32_t n = arg(1) * arg(2);
    conditional_fill(heap, vcall(heap, kSlotSystemPrimitive, 0u, n, 0u), n);
    ret(8);
}

// (count, size, alignment), pops 12.
MIREL_FN(core_system_heap_calloc_aligned, 0x0005EBA0) {
    uint32_t heap = g_cpu.ecx;
    uint32_t n = arg(1) * arg(2);
    conditional_fill(heap, vcall(heap, kSlotSystemPrimitive, 0u, n, arg(3)), n);
    ret(12);
}

// (block, size), pops 8 -> primitive (block, size, 0).
MIREL_FN(core_system_heap_realloc, 0x0005EC00) {
    vcall(g_cpu.ecx, kSlotSystemPrimitive, arg(1), arg(2), 0u);
    ret(8);
}

// The primitive with the caller's arguments.
MIREL_FN(core_system_heap_forward_slot100, 0x0005EC20) {
    if (!ijump(vtarget(g_cpu.ecx, kSlotSystemPrimitive))) g_cpu.esp += 12;
}

// (status, 3 words), pops 16: refused.
MIREL_FN(core_status_refuse_4, 0x0005EC30) {
    g_cpu.eax = put_status(arg(1), false);
    ret(16);
}

// (block), pops 4 -> primitive (block, 0xFFFFFFFF, 0).
MIREL_FN(core_system_heap_realloc_max, 0x0005EC40) {
    vcall(g_cpu.ecx, kSlotSystemPrimitive, arg(1), 0xFFFFFFFFu, 0u);
    ret(4);
}

// (block), pops 4 -> AL = 1 when slot 101 answers yes.
MIREL_FN(core_system_heap_query101, 0x0005EC60) {
    uint32_t yes = vcall(g_cpu.ecx, kSlotSystemQuery, arg(1)) & 0xFF;
    g_cpu.set_al(yes != 0 ? 1 : 0);
    ret(4);
}

// Slot 103 with the caller's arguments.
MIREL_FN(core_system_heap_forward_slot103, 0x0005EC80) {
    ijump(vtarget(g_cpu.ecx, kSlot103));
}

// () -> EAX = word +132.
MIREL_FN(core_system_heap_word132, 0x0005EC90) {
    g_cpu.eax = ld32(g_cpu.ecx + kWord132);
    ret();
}

// (value), pops 4.
MIREL_FN(core_system_heap_set_word132, 0x0005ECA0) {
    st32(g_cpu.ecx + kWord132, arg(1));
    ret(4);
}

namespace {
// SystemMemory obtain (size) of the heap's family; a block obtained is
// recorded through slot 102 (block, size, 1).
uint32_t obtain(uint32_t heap, uint32_t n) {
    uint32_t p = vcall(ld32(kSystemMemory), second_family(heap) ? kSysObtain2 : kSysObtain, n);
    if (p != 0) vcall(heap, kSlotSystemRecord, p, n, 1u);
    return p;
}
}  // namespace

// (size), pops 4 -> EAX = memory from SystemMemory, or 0.
MIREL_FN(core_system_heap_obtain, 0x0005ECB0) {
    g_cpu.eax = obtain(g_cpu.ecx, arg(1));
    ret(4);
}

// (address, size), pops 8 -> EAX = SystemMemory's release result. The call
// is made for address 0 too; only a real block is unrecorded.
MIREL_FN(core_system_heap_release, 0x0005ED00) {
    uint32_t heap = g_cpu.ecx;
    uint32_t p = arg(1);
    uint32_t n = arg(2);
    uint32_t r =
        vcall(ld32(kSystemMemory), second_family(heap) ? kSysRelease2 : kSysRelease, p, n);
    if (p != 0) vcall(heap, kSlotSystemRecord, p, n, 0u);
    g_cpu.eax = r;
    ret(8);
}

// (address, new size, old size), pops 12 -> EAX = the block's new address,
// or 0. An unchanged size returns the block at once. The old block is
// unrecorded before the resize; a failed resize leaves it unrecorded.
MIREL_FN(core_system_heap_resize, 0x0005ED50) {
    uint32_t heap = g_cpu.ecx;
    uint32_t p = arg(1);
    uint32_t n = arg(2);
    uint32_t o = arg(3);
    if (p != 0) {
        if (n == o) {
            g_cpu.eax = p;
            ret(12);
            return;
        }
        vcall(heap, kSlotSystemRecord, p, o, 0u);
    }
    uint32_t q =
        vcall(ld32(kSystemMemory), second_family(heap) ? kSysResize2 : kSysResize, p, n, o);
    if (q != 0) vcall(heap, kSlotSystemRecord, q, n, 1u);
    g_cpu.eax = q;
    ret(12);
}

// (tag, size), pops 8: as core_system_heap_obtain; the tag is not read.
MIREL_FN(core_system_heap_obtain_tagged, 0x0005EDC0) {
    g_cpu.eax = obtain(g_cpu.ecx, arg(2));
    ret(8);
}

// (address), pops 4 -> AL = the start bit of the address's page (0 when
// its region has no bitmap).
MIREL_FN(core_system_heap_page_starts, 0x0005EE10) {
    uint32_t heap = g_cpu.ecx;
    uint32_t address = arg(1);
    uint32_t map = ld32(page_map_slot(heap, address));
    uint32_t bit = 0;
    if (map != 0) {
        uint32_t k = (address >> 12) & 0x7FFF;
        bit = (ld32(map + 4 * (k >> 4)) >> (2 * (k & 15))) & 1;
    }
    g_cpu.set_al(bit);
    ret(4);
}

// (address, size, set8), pops 12: sets (or clears) the start bit of the
// block's first page and the end bit of its last page.
MIREL_FN(core_system_heap_mark_pages, 0x0005EE50) {
    uint32_t heap = g_cpu.ecx;
    uint32_t a = arg(1);
    uint32_t n = arg(2);
    bool set = (arg(3) & 0xFF) != 0;
    uint32_t last = static_cast<int32_t>(n) > 0 ? a + n - 1 : a + n;
    mark_page(heap, a, 0, set);
    mark_page(heap, last, 1, set);
    ret(12);
}

// (status, 4 words), pops 20: refused.
MIREL_FN(core_status_refuse_5, 0x0005EF70) {
    g_cpu.eax = put_status(arg(1), false);
    ret(20);
}
