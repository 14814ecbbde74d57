// StackHeap: blocks are cut from the bottom of one guest region upwards and,
// for each block, a 32-bit size record is pushed on a stack that grows down
// from the top of the region. Freeing the newest block (or a batch ending
// with it) lowers the allocation position; freeing an older block marks its
// record, and its space returns once everything above it is freed.
//
// Record: +112 default alignment (16-bit), +116 region base, +120 region size
// (64-bit), +128 default size, +132 allocation position, +136 record top (the
// next record goes there; the newest is at record top + 4), +140 open flag,
// +141 initialisation flag, +144 a word set from outside.
//
// Size record: bits 0-30 the length the block took from the position
// (padding plus size), bit 31 freed but not yet returned. The first record
// sits at the last aligned word of the region.
//
// An alignment of 0 is refused (the allocation answers 0). Room tests are
// made on unsigned 64-bit amounts, so a request of 2 GiB or more, or a batch
// whose sizes add up past 32 bits, is refused instead of wrapping.
#include "game/core/heap/heap.h"
#include "runtime/toolkit.h"

using namespace mirel;
using namespace heaps;

namespace {

constexpr uint32_t kAlign = 112, kBase = 116, kSize = 120, kDefaultSize = 128, kPos = 132,
                   kTop = 136, kOpen = 140, kFlag = 141, kWord144 = 144;
constexpr uint32_t kFreed = 0x80000000u, kLengthMask = 0x7FFFFFFFu;

uint32_t initial_top(uint32_t heap) { return (ld32(heap + kBase) + ld32(heap + kSize) - 4) & ~3u; }
uint32_t default_alignment(uint32_t heap) { return ld16(heap + kAlign); }
uint32_t larger_alignment(uint32_t heap, uint32_t given) {
    uint32_t a = given & 0xFFFF;
    uint32_t d = default_alignment(heap);
    return a > d ? a : d;
}
uint32_t pad_for(uint32_t p, uint32_t a) { return (a - (p & (a - 1))) & (a - 1); }
uint32_t length_of(uint32_t record) { return ld32(record) & kLengthMask; }

// Free space between the position and the record top for a block of `need`
// bytes (its record goes at the record top itself).
bool fits(uint32_t pos, uint32_t top, uint64_t need) {
    int32_t room = static_cast<int32_t>(top - pos);
    return room >= 0 && need <= static_cast<uint64_t>(room);
}

// Places a block at the position of (pos, top), writing its record; returns
// the block.
uint32_t place(uint32_t& pos, uint32_t& top, uint32_t size, uint32_t a) {
    uint32_t pad = pad_for(pos, a);
    uint32_t block = pos + pad;
    pos += pad + size;
    st32(top, pad + size);
    top -= 4;
    return block;
}

// Single allocation of `size` bytes aligned to a; 0 when it does not fit.
uint32_t allocate(uint32_t heap, uint32_t size, uint32_t a) {
    if (a == 0) return 0;
    uint32_t pos = ld32(heap + kPos);
    uint32_t top = ld32(heap + kTop);
    if (!fits(pos, top, uint64_t{pad_for(pos, a)} + size)) return 0;
    uint32_t block = place(pos, top, size, a);
    st32(heap + kPos, pos);
    st32(heap + kTop, top);
    return block;
}

uint32_t allocate_zeroed(uint32_t heap, uint32_t n, uint32_t a) {
    uint32_t block = allocate(heap, n, a);
    if (block != 0) gmemset(block, 0, n);
    return block;
}

// Batch: all blocks placed one after another, or none. When the worst case
// (every block fully padded) fits, the blocks are placed without further
// tests; else, when the exact sizes could fit, they are placed on working
// copies that are kept only when every block fitted. On failure every entry
// of `out` is 0.
template <class Align>
bool alloc_batch(uint32_t heap, uint32_t count, uint32_t sizes, uint32_t out, Align align) {
    uint32_t pos = ld32(heap + kPos);
    uint32_t top = ld32(heap + kTop);
    uint64_t sum = 0, worst = 0;
    bool ok = true;
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t a = align(i);
        if (a == 0) ok = false;
        sum += ld32(sizes + 4 * i);
        worst += uint64_t{ld32(sizes + 4 * i)} + a + 3;
    }
    int64_t room = static_cast<int64_t>(static_cast<int32_t>(top - pos)) + 4;
    if (ok && room >= 0 && static_cast<uint64_t>(room) >= worst) {
        for (uint32_t i = 0; i < count; ++i) {
            st32(out + 4 * i, place(pos, top, ld32(sizes + 4 * i), align(i)));
        }
    } else if (ok && room >= 0 && static_cast<uint64_t>(room) >= sum + 4 * uint64_t{count}) {
        for (uint32_t i = 0; i < count && ok; ++i) {
            uint32_t size = ld32(sizes + 4 * i);
            uint32_t a = align(i);
            if (fits(pos, top, uint64_t{pad_for(pos, a)} + size)) {
                st32(out + 4 * i, place(pos, top, size, a));
            } else {
                ok = false;
            }
        }
    } else {
        ok = false;
    }
    if (!ok) {
        for (uint32_t i = 0; i < count; ++i) st32(out + 4 * i, 0);
        return false;
    }
    st32(heap + kPos, pos);
    st32(heap + kTop, top);
    return true;
}

// The record whose extent holds `address` (at or above its start), walking
// from the newest record; its extent is [start, end). False when the heap
// holds no block or the address lies below every extent.
struct Extent {
    uint32_t record, start, end;
};
bool find_extent(uint32_t heap, uint32_t address, Extent& x) {
    uint32_t base = ld32(heap + kBase);
    uint32_t pos = ld32(heap + kPos);
    uint32_t last = initial_top(heap);
    if (pos == base) return false;
    x.record = ld32(heap + kTop) + 4;
    if (x.record > last) return false;
    x.end = pos;
    x.start = pos - length_of(x.record);
    while (x.start > address) {
        x.record += 4;
        if (x.record > last) return false;
        x.end = x.start;
        x.start -= length_of(x.record);
    }
    return true;
}

// Lowers the position past the records from `record` on that are marked
// freed, then sets the record top just below the first record kept.
void drop_freed(uint32_t heap, uint32_t pos, uint32_t record) {
    uint32_t base = ld32(heap + kBase);
    uint32_t last = initial_top(heap);
    while (pos != base && record <= last && (ld32(record) & kFreed)) {
        pos -= length_of(record);
        record += 4;
    }
    st32(heap + kPos, pos);
    st32(heap + kTop, record - 4);
}

}  // namespace

// (): position at the base, record top at the top of the region, open; only
// when a region was given.
MIREL_FN(core_stack_heap_open, 0x0005F390) {
    uint32_t heap = g_cpu.ecx;
    uint32_t base = ld32(heap + kBase);
    if (base != 0) {
        st32(heap + kPos, base);
        st32(heap + kTop, initial_top(heap));
        st8(heap + kOpen, 1);
    }
    ret();
}

// (): empties the heap; the open flag is unchanged.
MIREL_FN(core_stack_heap_reset, 0x0005F3C0) {
    uint32_t heap = g_cpu.ecx;
    st32(heap + kPos, ld32(heap + kBase));
    st32(heap + kTop, initial_top(heap));
    ret();
}

MIREL_NOP(core_stack_heap_pad_5f407, 0x0005F407)
MIREL_NOP(core_stack_heap_pad_5f408, 0x0005F408)
MIREL_NOP(core_stack_heap_pad_5f409, 0x0005F409)
MIREL_NOP(core_stack_heap_pad_5f40a, 0x0005F40A)
MIREL_NOP(core_stack_heap_pad_5f40b, 0x0005F40B)

// () -> AX = default alignment; the upper half of EAX is kept.
MIREL_FN(core_stack_heap_alignment, 0x0005F410) {
    g_cpu.set_ax(ld16(g_cpu.ecx + kAlign));
    ret();
}
MIREL_NOP(core_stack_heap_pad_5f417, 0x0005F417)
MIREL_NOP(core_stack_heap_pad_5f41a, 0x0005F41A)

// (status, base, size low, size high, flag8), pops 20: refused while open.
MIREL_FN(core_stack_heap_init, 0x0005F420) {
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
// An entry inside the routine (the stores of the not-open path); nothing
// calls it.
MIREL_KEY(core_stack_heap_init, 0x0005F42A);

// (status, four words not read), pops 20: always failure.
MIREL_FN(core_status_refuse_5b, 0x0005F458) {
    g_cpu.eax = put_status(arg(1), false);
    ret(20);
}

// () -> EAX = region base.
MIREL_FN(core_stack_heap_base, 0x0005F470) {
    g_cpu.eax = ld32(g_cpu.ecx + kBase);
    ret();
}

// () -> EDX:EAX = region size.
MIREL_FN(core_stack_heap_size, 0x0005F480) {
    g_cpu.set_edx_eax(ld64(g_cpu.ecx + kSize));
    ret();
}

// () -> EDX:EAX = the lengths of all records (freed ones included) from the
// newest down to the base; 0 when closed.
MIREL_FN(core_stack_heap_used, 0x0005F490) {
    uint32_t heap = g_cpu.ecx;
    uint64_t sum = 0;
    if (ld8(heap + kOpen) != 0) {
        uint32_t base = ld32(heap + kBase);
        uint32_t last = initial_top(heap);
        uint32_t w = ld32(heap + kPos);
        for (uint32_t record = ld32(heap + kTop) + 4; w != base && record <= last; record += 4) {
            uint32_t l = length_of(record);
            sum += l;
            w -= l;
        }
    }
    g_cpu.set_edx_eax(sum);
    ret();
}

// () -> EDX:EAX = region size minus the quantity of slot 47.
MIREL_FN(core_stack_heap_remaining, 0x0005F4E0) {
    uint32_t heap = g_cpu.ecx;
    vcall(heap, kSlotQuantity47);
    uint64_t quantity = g_cpu.edx_eax();
    g_cpu.set_edx_eax(ld64(heap + kSize) - quantity);
    ret();
}

// () -> EDX:EAX = record top - position when the top is above, else 0.
MIREL_FN(core_stack_heap_free_bytes, 0x0005F500) {
    uint32_t heap = g_cpu.ecx;
    uint32_t pos = ld32(heap + kPos);
    uint32_t top = ld32(heap + kTop);
    g_cpu.set_edx_eax(top > pos ? top - pos : 0);
    ret();
}

// () -> a block of the default size (0 when closed or the size is 0).
MIREL_FN(core_stack_heap_alloc_default, 0x0005F530) {
    uint32_t heap = g_cpu.ecx;
    uint32_t size = ld32(heap + kDefaultSize);
    g_cpu.eax = (ld8(heap + kOpen) == 0 || size == 0)
                    ? 0
                    : allocate(heap, size, default_alignment(heap));
    ret();
}

// (size), pops 4: 0 for a size of 0.
MIREL_FN(core_stack_heap_alloc, 0x0005F5A0) {
    uint32_t heap = g_cpu.ecx;
    uint32_t size = arg(1);
    g_cpu.eax = size == 0 ? 0 : allocate(heap, size, default_alignment(heap));
    ret(4);
}

// (size, alignment), pops 8: a size of 0 takes one byte; the larger of the
// two alignments.
MIREL_FN(core_stack_heap_alloc_aligned, 0x0005F600) {
    uint32_t heap = g_cpu.ecx;
    uint32_t size = arg(1);
    g_cpu.eax = allocate(heap, size == 0 ? 1 : size, larger_alignment(heap, arg(2)));
    ret(8);
}

// (count, size), pops 8: zero-filled; a product of 0 takes one byte.
MIREL_FN(core_stack_heap_calloc, 0x0005F680) {
    uint32_t heap = g_cpu.ecx;
    uint32_t n = arg(1) * arg(2);
    g_cpu.eax = allocate_zeroed(heap, n == 0 ? 1 : n, default_alignment(heap));
    ret(8);
}

// (count, size, alignment), pops 12: as core_stack_heap_calloc with the
// larger of the two alignments.
MIREL_FN(core_stack_heap_calloc_aligned, 0x0005F700) {
    uint32_t heap = g_cpu.ecx;
    uint32_t n = arg(1) * arg(2);
    g_cpu.eax = allocate_zeroed(heap, n == 0 ? 1 : n, larger_alignment(heap, arg(3)));
    ret(12);
}

namespace {

// Reallocation by a new block: the old block's usable bytes (at most the new
// size) are copied and the old block is freed, also when no new block could
// be had. A size of 0 frees the block and gives 0.
void reallocate(uint32_t heap, uint32_t block, uint32_t size, uint32_t fresh) {
    if (block == 0) {
        g_cpu.eax = fresh;
        return;
    }
    if (fresh == 0) {
        vcall(heap, kSlotFree, block);
        g_cpu.eax = 0;
        return;
    }
    uint32_t usable = vcall(heap, kSlotUsableSize, block);
    gmemmove(fresh, block, usable < size ? usable : size);
    vcall(heap, kSlotFree, block);
    g_cpu.eax = fresh;
}

}  // namespace

// (block, size), pops 8: a new block through slot 52.
MIREL_FN(core_stack_heap_realloc, 0x0005F790) {
    uint32_t heap = g_cpu.ecx;
    uint32_t block = arg(1);
    uint32_t size = arg(2);
    uint32_t fresh = size != 0 ? vcall(heap, kSlotAlloc, size) : 0;
    reallocate(heap, block, size, fresh);
    ret(8);
}

// (block, size, alignment), pops 12: a new block through slot 53.
MIREL_FN(core_stack_heap_realloc_aligned, 0x0005F800) {
    uint32_t heap = g_cpu.ecx;
    uint32_t block = arg(1);
    uint32_t size = arg(2);
    uint32_t fresh = size != 0 ? vcall(heap, kSlotAllocAligned, size, arg(3)) : 0;
    reallocate(heap, block, size, fresh);
    ret(12);
}

// (status, count16, sizes, out), pops 16: all blocks with the default
// alignment, or none (every entry of out 0) and failure.
MIREL_FN(core_stack_heap_alloc_many, 0x0005F880) {
    uint32_t heap = g_cpu.ecx;
    uint32_t a = default_alignment(heap);
    bool ok = alloc_batch(heap, arg(2) & 0xFFFF, arg(3), arg(4), [a](uint32_t) { return a; });
    g_cpu.eax = put_status(arg(1), ok);
    ret(16);
}

// (status, count16, sizes, out, alignments16), pops 20: as the plain batch,
// block i aligned to the larger of alignments[i] and the default.
MIREL_FN(core_stack_heap_alloc_many_aligned, 0x0005FA10) {
    uint32_t heap = g_cpu.ecx;
    uint32_t alignments = arg(5);
    bool ok = alloc_batch(heap, arg(2) & 0xFFFF, arg(3), arg(4), [&](uint32_t i) {
        return larger_alignment(heap, ld16(alignments + 2 * i));
    });
    g_cpu.eax = put_status(arg(1), ok);
    ret(20);
}

// (address), pops 4 -> EAX = bytes from the address to the end of the block
// extent that holds it; 0 for an address outside the heap or its blocks.
MIREL_FN(core_stack_heap_bytes_after, 0x0005FBF0) {
    uint32_t heap = g_cpu.ecx;
    uint32_t address = arg(1);
    g_cpu.eax = 0;
    Extent x;
    if ((vcall(heap, kSlotContains, address) & 0xFF) != 0 &&
        address < ld32(heap + kPos) && find_extent(heap, address, x)) {
        g_cpu.eax = x.end - address;
    } else {
        g_cpu.eax = 0;
    }
    ret(4);
}

// (address), pops 4 -> EAX = 1 when the address lies in the region (its end
// taken as a 64-bit sum), else 0.
MIREL_FN(core_stack_heap_contains, 0x0005FC60) {
    uint32_t heap = g_cpu.ecx;
    uint32_t address = arg(1);
    uint32_t base = ld32(heap + kBase);
    g_cpu.eax = address >= base && uint64_t{address} < base + ld64(heap + kSize) ? 1 : 0;
    ret(4);
}

// (count, blocks), pops 8: the batch is count consecutive allocations whose
// newest block is blocks[count - 1]. On top of the heap its records are
// dropped (with the freed ones below them); else they are marked freed.
MIREL_FN(core_stack_heap_free_many, 0x0005FCA0) {
    uint32_t heap = g_cpu.ecx;
    uint32_t count = arg(1);
    uint32_t blocks = arg(2);
    Extent x;
    if (count != 0 && find_extent(heap, ld32(blocks + 4 * (count - 1)), x)) {
        uint32_t base = ld32(heap + kBase);
        uint32_t last = initial_top(heap);
        if (x.record == ld32(heap + kTop) + 4) {
            uint32_t pos = x.start;
            uint32_t record = x.record + 4;
            for (uint32_t k = 1; k < count && pos != base && record <= last; ++k) {
                pos -= length_of(record);
                record += 4;
            }
            drop_freed(heap, pos, record);
        } else {
            for (uint32_t k = 0; k < count && x.record + 4 * k <= last; ++k) {
                st32(x.record + 4 * k, ld32(x.record + 4 * k) | kFreed);
            }
        }
    }
    ret(8);
}

// (block), pops 4: the newest block goes back at once (with the freed
// blocks below it); an older one is marked freed. Addresses outside the heap
// are ignored.
MIREL_FN(core_stack_heap_free, 0x0005FD90) {
    uint32_t heap = g_cpu.ecx;
    uint32_t block = arg(1);
    Extent x;
    if (block != 0 && (vcall(heap, kSlotContains, block) & 0xFF) != 0 &&
        find_extent(heap, block, x)) {
        if (x.record == ld32(heap + kTop) + 4) {
            drop_freed(heap, x.start, x.record + 4);
        } else {
            st32(x.record, ld32(x.record) | kFreed);
        }
    }
    ret(4);
}

// (value), pops 4: +144 = value.
MIREL_FN(core_stack_heap_set_word144, 0x0005FE50) {
    st32(g_cpu.ecx + kWord144, arg(1));
    ret(4);
}
