// Front methods of the delegating heap and of the limited heap.
//
// Every heap class offers the same allocation forms (default-size block,
// plain, aligned, zero-filled, reallocation, batch allocation and batch
// free); each form fills in what the caller left out from the heap's
// settings and passes the request on to one primitive of the class. Methods
// that can refuse take the address of a status word first, write a copy of
// the success or failure global there and return that address.
//
// DelegatingHeap: +112 and +116 the values given to initialisation, +124
// default alignment (16-bit, at least 4), +126 initialisation flag, +127 open
// flag, +128 default size; its primitive is slot 57.
//
// LimitedHeap: +112 open flag, +128 bytes in use (64-bit), +136 and +160
// 64-bit counters, +144 byte limit (64-bit), +168 a counter, +172 default
// size, +176 default alignment (16-bit, stored as given); its primitive is
// slot 101.
#include "game/core/heap/heap.h"
#include "runtime/toolkit.h"

using namespace mirel;
using namespace heaps;

namespace {

// Zero-fills the n bytes of a block the heap handed out; leaves EAX = block.
void zero_fill(uint32_t block, uint32_t n) {
    if (block != 0 && n != 0) gmemset(block, 0, n);
    g_cpu.eax = block;
}

// Batch allocation through the heap's own allocation slot: all blocks or
// none. When block i cannot be had, the i blocks obtained are handed back
// through the heap's batch free (slot 62) and failure is written; the
// entries of `out` from i on are left as they were.
template <class Alloc>
void alloc_batch(uint32_t heap, uint32_t status, uint32_t count, uint32_t out, Alloc alloc) {
    uint32_t i = 0;
    for (; i < count; ++i) {
        uint32_t block = alloc(i);
        if (block == 0) break;
        st32(out + 4 * i, block);
    }
    if (i == count) {
        put_status(status, true);
    } else {
        vcall(heap, kSlotFreeMany, i, out);
        put_status(status, false);
    }
    g_cpu.eax = status;
}

// Field offsets.
constexpr uint32_t kDelValueB = 112, kDelValueA = 116, kDelAlign = 124, kDelFlag = 126,
                   kDelOpen = 127, kDelDefaultSize = 128;
constexpr uint32_t kLimOpen = 112, kLimInUse = 128, kLimCounter136 = 136, kLimLimit = 144,
                   kLimCounter160 = 160, kLimCounter168 = 168, kLimDefaultSize = 172,
                   kLimAlign = 176;

}  // namespace

// ============================================================ DelegatingHeap

// (status, value A, value B, unused word, flag8), pops 20. Refused while the
// heap is open.
MIREL_FN(core_delegating_heap_init, 0x0005C560) {
    uint32_t heap = g_cpu.ecx;
    uint32_t status = arg(1);
    if (ld8(heap + kDelOpen) != 0) {
        g_cpu.eax = put_status(status, false);
    } else {
        st32(heap + kDelValueA, arg(2));
        st32(heap + kDelValueB, arg(3));
        st8(heap + kDelFlag, static_cast<uint8_t>(arg(5)));
        g_cpu.eax = put_status(status, true);
    }
    ret(20);
}

// (status, config), pops 8: sets the byte limit of the config (+32, signed,
// 0 = none) through slot 39. Always succeeds; the limit's own status is not
// looked at.
MIREL_FN(core_delegating_heap_configure, 0x0005C5A0) {
    uint32_t heap = g_cpu.ecx;
    uint32_t status = arg(1);
    uint32_t config = arg(2);
    int32_t limit = lds32(config + 32);
    if (limit != 0) {
        uint32_t local = stack_alloc(4);
        vcall(heap, kSlotSetLimit, local, static_cast<uint32_t>(limit),
              limit < 0 ? 0xFFFFFFFFu : 0u);
        g_cpu.esp += 4;
    }
    g_cpu.eax = put_status(status, true);
    ret(8);
}

// (): slot 30, then slot 28, whose EAX is the result.
MIREL_FN(core_delegating_heap_restart, 0x0005C5E0) {
    uint32_t heap = g_cpu.ecx;
    vcall(heap, kSlotClose);
    vcall(heap, kSlotOpen);
    ret();
}

// (status, alignment16), pops 8: alignments below 5 become 4.
MIREL_FN(core_delegating_heap_set_alignment, 0x0005C5F0) {
    uint32_t heap = g_cpu.ecx;
    uint16_t alignment = static_cast<uint16_t>(arg(2));
    st16(heap + kDelAlign, alignment < 5 ? 4 : alignment);
    g_cpu.eax = put_status(arg(1), true);
    ret(8);
}

// () -> slot 52 (default size).
MIREL_FN(core_delegating_heap_alloc_default, 0x0005C620) {
    uint32_t heap = g_cpu.ecx;
    vcall(heap, kSlotAlloc, ld32(heap + kDelDefaultSize));
    ret();
}

// (count, size), pops 8 -> slot 55 (count, size, default alignment).
MIREL_FN(core_delegating_heap_calloc, 0x0005C630) {
    uint32_t heap = g_cpu.ecx;
    vcall(heap, kSlotCalloc, arg(1), arg(2), static_cast<uint32_t>(ld16(heap + kDelAlign)));
    ret(8);
}

// (count, size, alignment), pops 12: slot 53 (count x size, alignment) and
// the block zero-filled. The product wraps at 32 bits.
MIREL_FN(core_delegating_heap_calloc_aligned, 0x0005C650) {
    uint32_t heap = g_cpu.ecx;
    uint32_t n = arg(1) * arg(2);
    zero_fill(vcall(heap, kSlotAllocAligned, n, arg(3)), n);
    ret(12);
}

// (size), pops 4 -> slot 53 (size, default alignment).
MIREL_FN(core_delegating_heap_alloc, 0x0005C690) {
    uint32_t heap = g_cpu.ecx;
    vcall(heap, kSlotAllocAligned, arg(1), static_cast<uint32_t>(ld16(heap + kDelAlign)));
    ret(4);
}

// (size, alignment), pops 8 -> primitive (0, size, alignment).
MIREL_FN(core_delegating_heap_alloc_aligned, 0x0005C6B0) {
    uint32_t heap = g_cpu.ecx;
    vcall(heap, kSlotRealloc, 0u, arg(1), arg(2));
    ret(8);
}

// (block, size), pops 8 -> primitive (block, size, default alignment).
MIREL_FN(core_delegating_heap_realloc, 0x0005C6D0) {
    uint32_t heap = g_cpu.ecx;
    vcall(heap, kSlotRealloc, arg(1), arg(2), static_cast<uint32_t>(ld16(heap + kDelAlign)));
    ret(8);
}

// (status, count16, sizes, out), pops 16: all blocks through slot 52, or
// none (roll-back through slot 62) and failure.
MIREL_FN(core_delegating_heap_alloc_many, 0x0005C6F0) {
    uint32_t heap = g_cpu.ecx;
    uint32_t sizes = arg(3);
    alloc_batch(heap, arg(1), arg(2) & 0xFFFF, arg(4),
                [&](uint32_t i) { return vcall(heap, kSlotAlloc, ld32(sizes + 4 * i)); });
    ret(16);
}

// (status, count16, sizes, out, alignments16), pops 20: as the plain batch
// through slot 53 with each block's own alignment.
MIREL_FN(core_delegating_heap_alloc_many_aligned, 0x0005C770) {
    uint32_t heap = g_cpu.ecx;
    uint32_t sizes = arg(3);
    uint32_t alignments = arg(5);
    alloc_batch(heap, arg(1), arg(2) & 0xFFFF, arg(4), [&](uint32_t i) {
        return vcall(heap, kSlotAllocAligned, ld32(sizes + 4 * i),
                     static_cast<uint32_t>(ld16(alignments + 2 * i)));
    });
    ret(20);
}

// (count, blocks), pops 8: frees blocks[0] .. blocks[count - 1] in order.
MIREL_FN(core_delegating_heap_free_many, 0x0005C800) {
    uint32_t heap = g_cpu.ecx;
    int32_t count = static_cast<int32_t>(arg(1));
    uint32_t blocks = arg(2);
    for (int32_t i = 0; i < count; ++i) vcall(heap, kSlotFree, ld32(blocks + 4 * i));
    ret(8);
}

// ============================================================ LimitedHeap

namespace {
void limited_clear_counters(uint32_t heap) {
    st64(heap + kLimInUse, 0);
    st64(heap + kLimCounter136, 0);
    st64(heap + kLimCounter160, 0);
    st32(heap + kLimCounter168, 0);
}
}  // namespace

// (): clears the counters and marks the heap open; EAX = 0.
MIREL_FN(core_limited_heap_open, 0x00056C70) {
    uint32_t heap = g_cpu.ecx;
    limited_clear_counters(heap);
    st8(heap + kLimOpen, 1);
    g_cpu.eax = 0;
    ret();
}

// (): clears the counters, open flag unchanged; EAX = 0.
MIREL_FN(core_limited_heap_reset_counters, 0x00056CB0) {
    limited_clear_counters(g_cpu.ecx);
    g_cpu.eax = 0;
    ret();
}

// (status, low, high), pops 12.
MIREL_FN(core_limited_heap_set_limit, 0x00056CF0) {
    uint32_t heap = g_cpu.ecx;
    st32(heap + kLimLimit, arg(2));
    st32(heap + kLimLimit + 4, arg(3));
    g_cpu.eax = put_status(arg(1), true);
    ret(12);
}

// () -> EDX:EAX = byte limit.
MIREL_FN(core_limited_heap_get_limit, 0x00056D20) {
    g_cpu.set_edx_eax(ld64(g_cpu.ecx + kLimLimit));
    ret();
}

// (status, alignment16), pops 8: stored as given (0 included).
MIREL_FN(core_limited_heap_set_alignment, 0x00056D30) {
    st16(g_cpu.ecx + kLimAlign, static_cast<uint16_t>(arg(2)));
    g_cpu.eax = put_status(arg(1), true);
    ret(8);
}

// () -> AX = default alignment; the upper half of EAX is kept.
MIREL_FN(core_limited_heap_get_alignment, 0x00056D50) {
    g_cpu.set_ax(ld16(g_cpu.ecx + kLimAlign));
    ret();
}

// (status, size), pops 8.
MIREL_FN(core_limited_heap_set_default_size, 0x00056D60) {
    st32(g_cpu.ecx + kLimDefaultSize, arg(2));
    g_cpu.eax = put_status(arg(1), true);
    ret(8);
}

// () -> EAX = default size.
MIREL_FN(core_limited_heap_get_default_size, 0x00056D80) {
    g_cpu.eax = ld32(g_cpu.ecx + kLimDefaultSize);
    ret();
}

// () -> EDX:EAX = the counter at +160.
MIREL_FN(core_limited_heap_get_160, 0x00056D90) {
    g_cpu.set_edx_eax(ld64(g_cpu.ecx + kLimCounter160));
    ret();
}

// () -> EDX:EAX = limit - bytes in use (64-bit, not clamped at 0).
MIREL_FN(core_limited_heap_remaining, 0x00056DA0) {
    uint32_t heap = g_cpu.ecx;
    g_cpu.set_edx_eax(ld64(heap + kLimLimit) - ld64(heap + kLimInUse));
    ret();
}

// () -> own slot 52 (default size).
MIREL_FN(core_limited_heap_alloc_default, 0x00056DC0) {
    uint32_t heap = g_cpu.ecx;
    vcall(heap, kSlotAlloc, ld32(heap + kLimDefaultSize));
    ret();
}

// (size), pops 4 -> primitive (0, size, default alignment).
MIREL_FN(core_limited_heap_alloc, 0x00056DD0) {
    uint32_t heap = g_cpu.ecx;
    vcall(heap, kSlotLimitedPrimitive, 0u, arg(1), static_cast<uint32_t>(ld16(heap + kLimAlign)));
    ret(4);
}

// (size, alignment), pops 8 -> primitive (0, size, alignment).
MIREL_FN(core_limited_heap_alloc_aligned, 0x00056DF0) {
    vcall(g_cpu.ecx, kSlotLimitedPrimitive, 0u, arg(1), arg(2));
    ret(8);
}

// (count, size), pops 8: primitive (0, count x size, default alignment),
// zero-filled. The product wraps at 32 bits.
MIREL_FN(core_limited_heap_calloc, 0x00056E10) {
    uint32_t heap = g_cpu.ecx;
    uint32_t n = arg(1) * arg(2);
    zero_fill(vcall(heap, kSlotLimitedPrimitive, 0u, n,
                    static_cast<uint32_t>(ld16(heap + kLimAlign))),
              n);
    ret(8);
}

// (count, size, alignment), pops 12: primitive (0, count x size, alignment),
// zero-filled.
MIREL_FN(core_limited_heap_calloc_aligned, 0x00056E60) {
    uint32_t n = arg(1) * arg(2);
    zero_fill(vcall(g_cpu.ecx, kSlotLimitedPrimitive, 0u, n, arg(3)), n);
    ret(12);
}

// (block, size), pops 8 -> primitive (block, size, default alignment).
MIREL_FN(core_limited_heap_realloc, 0x00056EA0) {
    uint32_t heap = g_cpu.ecx;
    vcall(heap, kSlotLimitedPrimitive, arg(1), arg(2),
          static_cast<uint32_t>(ld16(heap + kLimAlign)));
    ret(8);
}

// (block, size, alignment): the primitive itself, on the caller's stack.
MIREL_FN(core_limited_heap_realloc_aligned, 0x00056EC0) {
    ijump(vtarget(g_cpu.ecx, kSlotLimitedPrimitive));
}

// (block), pops 4 -> primitive (block, 0xFFFFFFFF, default alignment).
MIREL_FN(core_limited_heap_realloc_max, 0x00056ED0) {
    uint32_t heap = g_cpu.ecx;
    vcall(heap, kSlotLimitedPrimitive, arg(1), 0xFFFFFFFFu,
          static_cast<uint32_t>(ld16(heap + kLimAlign)));
    ret(4);
}
