// LinearHeap: hands out memory from one guest region by moving a top pointer
// upwards. Every allocation aligns the top, returns it and advances it;
// nothing is freed one block at a time, the whole region comes back by
// resetting the top to the base, and a batch that fails part-way rolls the
// top back. No block headers.
//
// Record: +112 default alignment (16-bit), +116 region base, +120 region size
// (64-bit), +128 default size, +132 top, +136 open flag, +137 initialisation
// flag, +140 a user word.
//
// An alignment of 0 is refused (the setter writes failure, an allocation
// answers 0): the alignment step divides by it.
#include "game/core/heap/heap.h"
#include "runtime/toolkit.h"

using namespace mirel;
using namespace heaps;

namespace {

constexpr uint32_t kAlign = 112, kBase = 116, kSize = 120, kDefaultSize = 128, kTop = 132,
                   kOpen = 136, kFlag = 137, kUserWord = 140;

uint32_t default_alignment(uint32_t heap) { return ld16(heap + kAlign); }
uint32_t larger_alignment(uint32_t heap, uint32_t given) {
    uint32_t a = given & 0xFFFF;
    uint32_t d = default_alignment(heap);
    return a > d ? a : d;
}

// Takes n bytes aligned to a from the top: the aligned top when the rest of
// the region holds n bytes (the top then moves past them), else 0 with the
// top left where it was.
uint32_t bump(uint32_t heap, uint32_t n, uint32_t a) {
    if (a == 0) return 0;
    uint32_t top = ld32(heap + kTop);
    uint32_t pad = (a - top % a) & (a - 1);
    uint32_t start = top + pad;
    int64_t room = static_cast<int64_t>(ld32(heap + kBase)) + static_cast<int64_t>(ld64(heap + kSize)) -
                   static_cast<int64_t>(start);
    if (room < static_cast<int64_t>(n)) return 0;
    st32(heap + kTop, start + n);
    return start;
}

uint32_t bump_zeroed(uint32_t heap, uint32_t n, uint32_t a) {
    uint32_t block = bump(heap, n, a);
    if (block != 0 && n != 0) gmemset(block, 0, n);
    return block;
}

// Batch through the heap's own allocation slot: all blocks or none. On the
// first block the heap cannot give, the top goes back to where it was before
// the batch and failure is written; that entry of `out` holds the 0.
template <class Alloc>
void alloc_batch(uint32_t heap, uint32_t status, uint32_t count, uint32_t out, Alloc alloc) {
    uint32_t saved = ld32(heap + kTop);
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t block = alloc(i);
        st32(out + 4 * i, block);
        if (block == 0) {
            st32(heap + kTop, saved);
            g_cpu.eax = put_status(status, false);
            return;
        }
    }
    g_cpu.eax = put_status(status, true);
}

}  // namespace

// (): top = base and open, when a region was given.
MIREL_FN(core_linear_heap_open, 0x0005D120) {
    uint32_t heap = g_cpu.ecx;
    uint32_t base = ld32(heap + kBase);
    if (base != 0) {
        st32(heap + kTop, base);
        st8(heap + kOpen, 1);
    }
    ret();
}

// (): top = base; the open flag is unchanged.
MIREL_FN(core_linear_heap_rewind, 0x0005D140) {
    uint32_t heap = g_cpu.ecx;
    st32(heap + kTop, ld32(heap + kBase));
    ret();
}

// (status, size low, size high), pops 12: refused while open.
MIREL_FN(core_linear_heap_set_region_size, 0x0005D180) {
    uint32_t heap = g_cpu.ecx;
    bool ok = ld8(heap + kOpen) == 0;
    if (ok) {
        st32(heap + kSize, arg(2));
        st32(heap + kSize + 4, arg(3));
    }
    g_cpu.eax = put_status(arg(1), ok);
    ret(12);
}

// (status, alignment16), pops 8: an alignment of 0 is refused.
MIREL_FN(core_linear_heap_set_alignment, 0x0005D1C0) {
    uint16_t alignment = static_cast<uint16_t>(arg(2));
    if (alignment != 0) st16(g_cpu.ecx + kAlign, alignment);
    g_cpu.eax = put_status(arg(1), alignment != 0);
    ret(8);
}

// (status, size), pops 8.
MIREL_FN(core_linear_heap_set_default_size, 0x0005D1E0) {
    st32(g_cpu.ecx + kDefaultSize, arg(2));
    g_cpu.eax = put_status(arg(1), true);
    ret(8);
}

// (status, base, size low, size high, flag8), pops 20: refused while open.
MIREL_FN(core_linear_heap_init, 0x0005D200) {
    uint32_t heap = g_cpu.ecx;
    bool ok = ld8(heap + kOpen) == 0;
    if (ok) {
        st32(heap + kBase, arg(2));
        st32(heap + kSize, arg(3));
        st32(heap + kSize + 4, arg(4));
        st8(heap + kFlag, static_cast<uint8_t>(arg(5)));
    }
    g_cpu.eax = put_status(arg(1), ok);
    ret(20);
}

// () -> EDX:EAX = top - base; the high word is the borrow.
MIREL_FN(core_linear_heap_used, 0x0005D250) {
    uint32_t heap = g_cpu.ecx;
    g_cpu.set_edx_eax(uint64_t{ld32(heap + kTop)} - ld32(heap + kBase));
    ret();
}

// () -> EDX:EAX = top.
MIREL_FN(core_linear_heap_top, 0x0005D270) {
    g_cpu.set_edx_eax(ld32(g_cpu.ecx + kTop));
    ret();
}

// () -> EDX:EAX = base + size - top.
MIREL_FN(core_linear_heap_free_bytes, 0x0005D280) {
    uint32_t heap = g_cpu.ecx;
    g_cpu.set_edx_eax(ld32(heap + kBase) + ld64(heap + kSize) - ld32(heap + kTop));
    ret();
}

// () -> a block of the default size; 0 when closed or the size is 0.
MIREL_FN(core_linear_heap_alloc_default, 0x0005D2A0) {
    uint32_t heap = g_cpu.ecx;
    uint32_t size = ld32(heap + kDefaultSize);
    g_cpu.eax = (ld8(heap + kOpen) == 0 || size == 0) ? 0 : bump(heap, size, default_alignment(heap));
    ret();
}

// (size), pops 4: a size of 0 takes one byte.
MIREL_FN(core_linear_heap_alloc, 0x0005D320) {
    uint32_t heap = g_cpu.ecx;
    uint32_t size = arg(1);
    g_cpu.eax = bump(heap, size == 0 ? 1 : size, default_alignment(heap));
    ret(4);
}

// (size, alignment16), pops 8: the larger of the two alignments.
MIREL_FN(core_linear_heap_alloc_aligned, 0x0005D380) {
    uint32_t heap = g_cpu.ecx;
    uint32_t size = arg(1);
    g_cpu.eax = bump(heap, size == 0 ? 1 : size, larger_alignment(heap, arg(2)));
    ret(8);
}

// (count, size), pops 8: zero-filled. A count of 0 asks for one element, an
// element size of 0 for one byte.
MIREL_FN(core_linear_heap_calloc, 0x0005D3F0) {
    uint32_t heap = g_cpu.ecx;
    uint32_t count = arg(1);
    uint32_t size = arg(2);
    uint32_t n = count == 0 ? size : size == 0 ? 1 : count * size;
    g_cpu.eax = bump_zeroed(heap, n, default_alignment(heap));
    ret(8);
}

// (count, size, alignment16), pops 12: zero-filled; a product of 0 takes one
// byte.
MIREL_FN(core_linear_heap_calloc_aligned, 0x0005D480) {
    uint32_t heap = g_cpu.ecx;
    uint32_t n = arg(1) * arg(2);
    g_cpu.eax = bump_zeroed(heap, n == 0 ? 1 : n, larger_alignment(heap, arg(3)));
    ret(12);
}

// (block, size), pops 8: only a new block (slot 52); an existing block
// cannot grow and gives 0 (it stays valid).
MIREL_FN(core_linear_heap_realloc, 0x0005D510) {
    uint32_t heap = g_cpu.ecx;
    g_cpu.eax = arg(1) == 0 ? vcall(heap, kSlotAlloc, arg(2)) : 0;
    ret(8);
}

// (block, size, alignment), pops 12: as core_linear_heap_realloc through
// slot 53.
MIREL_FN(core_linear_heap_realloc_aligned, 0x0005D530) {
    uint32_t heap = g_cpu.ecx;
    g_cpu.eax = arg(1) == 0 ? vcall(heap, kSlotAllocAligned, arg(2), arg(3)) : 0;
    ret(12);
}

// (status, count16, sizes, out), pops 16: all blocks through slot 52 or the
// top rolled back and failure.
MIREL_FN(core_linear_heap_alloc_many, 0x0005D560) {
    uint32_t heap = g_cpu.ecx;
    uint32_t sizes = arg(3);
    alloc_batch(heap, arg(1), arg(2) & 0xFFFF, arg(4),
                [&](uint32_t i) { return vcall(heap, kSlotAlloc, ld32(sizes + 4 * i)); });
    ret(16);
}

// (status, count16, sizes, out, alignments16), pops 20: as the plain batch
// through slot 53 with each block's own alignment.
MIREL_FN(core_linear_heap_alloc_many_aligned, 0x0005D5E0) {
    uint32_t heap = g_cpu.ecx;
    uint32_t sizes = arg(3);
    uint32_t alignments = arg(5);
    alloc_batch(heap, arg(1), arg(2) & 0xFFFF, arg(4), [&](uint32_t i) {
        return vcall(heap, kSlotAllocAligned, ld32(sizes + 4 * i),
                     static_cast<uint32_t>(ld16(alignments + 2 * i)));
    });
    ret(20);
}

// () -> EAX = the user word.
MIREL_FN(core_linear_heap_user_word, 0x0005D670) {
    g_cpu.eax = ld32(g_cpu.ecx + kUserWord);
    ret();
}

// (value), pops 4.
MIREL_FN(core_linear_heap_set_user_word, 0x0005D680) {
    st32(g_cpu.ecx + kUserWord, arg(1));
    ret(4);
}
