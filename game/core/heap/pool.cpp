// PoolHeap: one guest region divided into equal elements handed out one at a
// time, one bit per element in an allocation bitmap. Allocation is next-fit
// (the search starts after the element handed out last and wraps once); a
// request larger than one element fails; a batch takes a run of consecutive
// free elements. No block headers: a block's element is found by division.
//
// Record: +7 the pool object's own owner-heap byte (the bitmap comes from
// that heap), +112 default alignment (16-bit), +116 region base, +120 region
// size (64-bit), +128 element size (rounded up by opening), +132 lead (bytes
// skipped so element 0 is aligned), +136 element count, +140 bitmap address,
// +144 index handed out last, +148 ready flag, +149 initialisation flag.
// Element i: [base + lead + i x size, base + lead + (i + 1) x size). The
// bitmap has count / 8 + 1 bytes.
//
// An alignment or element size of 0 is refused rather than divided by: the
// setters write failure, opening leaves the pool not ready, and the routines
// that need an opened pool do nothing (or answer 0) on one that is not.
#include "game/core/heap/heap.h"
#include "runtime/toolkit.h"

using namespace mirel;
using namespace heaps;

namespace {

constexpr uint32_t kOwnerByte = 7, kAlign = 112, kBase = 116, kSize = 120, kElement = 128,
                   kLead = 132, kCount = 136, kBitmap = 140, kLast = 144, kReady = 148,
                   kFlag = 149;
constexpr uint32_t kHeapListOdd = 0x003B7234, kHeapListEven = 0x003B7230;

// The pool as the routines see it, read once per call.
struct Pool {
    uint32_t self, base, element, lead, count, bitmap, last;
    bool ready;

    explicit Pool(uint32_t heap)
        : self(heap),
          base(ld32(heap + kBase)),
          element(ld32(heap + kElement)),
          lead(ld32(heap + kLead)),
          count(ld32(heap + kCount)),
          bitmap(ld32(heap + kBitmap)),
          last(ld32(heap + kLast)),
          ready(ld8(heap + kReady) != 0) {}

    // Opened with a usable geometry: the element routines may divide.
    bool usable() const { return ready && element != 0 && bitmap != 0 && last < count; }
    uint32_t first() const { return base + lead; }
    uint32_t start_of(uint32_t i) const { return first() + i * element; }
    bool used(uint32_t i) const { return (ld8(bitmap + i / 8) >> (i % 8)) & 1; }
    void mark(uint32_t i) const { st8(bitmap + i / 8, ld8(bitmap + i / 8) | (1u << (i % 8))); }
    void unmark(uint32_t i) const {
        st8(bitmap + i / 8, ld8(bitmap + i / 8) & ~(1u << (i % 8)));
    }
    // Frees the element holding p; an index past the last element is ignored.
    void release(uint32_t p) const {
        uint32_t i = (p - lead - base) / element;
        if (i < count) unmark(i);
    }
    void set_last(uint32_t i) const { st32(self + kLast, i); }
    uint32_t bitmap_bytes() const { return count / 8 + 1; }

    // Elements in use: the whole bytes below count / 8, then the bits of the
    // partial byte that belong to elements.
    uint32_t in_use() const {
        uint32_t n = 0;
        for (uint32_t b = 0; b < count / 8; ++b) n += __builtin_popcount(ld8(bitmap + b));
        n += __builtin_popcount(ld8(bitmap + count / 8) & ((1u << (count % 8)) - 1));
        return n;
    }
};

uint32_t larger_alignment(uint32_t heap, uint32_t given) {
    uint32_t a = given & 0xFFFF;
    uint32_t d = ld16(heap + kAlign);
    return a > d ? a : d;
}

// Padding that brings `start` up to a multiple of a.
uint32_t pad_for(uint32_t start, uint32_t a) {
    uint32_t m = start % a;
    return m == 0 ? 0 : a - m;
}

// A setting that may only change before opening.
void setting(uint32_t status, bool ok, uint32_t pops) {
    g_cpu.eax = put_status(status, ok);
    ret(pops);
}

}  // namespace

// (): rounds the element size up to the alignment, places element 0 on an
// aligned address, counts the elements, takes the bitmap from the heap that
// owns the pool object and marks the pool ready. Any step that comes out
// empty leaves the pool not ready.
MIREL_FN(core_pool_heap_open, 0x0005D690) {
    uint32_t heap = g_cpu.ecx;
    uint32_t base = ld32(heap + kBase);
    uint32_t a = ld16(heap + kAlign);
    if (base == 0 || a == 0) return ret();

    uint32_t element = ld32(heap + kElement);
    if (element < a) element = a;
    if (element % a != 0) element = element - element % a + a;
    st32(heap + kElement, element);
    if (element == 0) return ret();

    uint32_t lead = pad_for(base, a);
    st32(heap + kLead, lead);
    uint64_t region = ld64(heap + kSize);
    uint32_t count = region < lead ? 0 : static_cast<uint32_t>((region - lead) / element);
    st32(heap + kCount, count);
    if (count == 0) return ret();

    uint8_t owner_byte = ld8(heap + kOwnerByte);
    uint32_t list = ld32((owner_byte & 1) ? kHeapListOdd : kHeapListEven);
    uint32_t owner = ld32(ld32(list) + 4 * (owner_byte >> 1));
    if (owner == 0) return ret();
    uint32_t bytes = count / 8 + 1;
    uint32_t bitmap = vcall(owner, kSlotAlloc, bytes);
    if (bitmap == 0) return ret();

    st32(heap + kBitmap, bitmap);
    gmemset(bitmap, 0, bytes);
    st32(heap + kLast, count - 1);
    st8(heap + kReady, 1);
    ret();
}

// (): every element free again.
MIREL_FN(core_pool_heap_clear_bitmap, 0x0005D7B0) {
    Pool pool(g_cpu.ecx);
    if (pool.bitmap != 0) gmemset(pool.bitmap, 0, pool.bitmap_bytes());
    ret();
}

// () -> AL = ready flag.
MIREL_FN(core_pool_heap_is_ready, 0x0005D7E0) {
    g_cpu.set_al(ld8(g_cpu.ecx + kReady));
    ret();
}

// (status, size low, size high), pops 12: refused once ready.
MIREL_FN(core_pool_heap_set_region_size, 0x0005D7F0) {
    uint32_t heap = g_cpu.ecx;
    bool ok = ld8(heap + kReady) == 0;
    if (ok) {
        st32(heap + kSize, arg(2));
        st32(heap + kSize + 4, arg(3));
    }
    setting(arg(1), ok, 12);
}

// (status, alignment16), pops 8: refused once ready, and for 0.
MIREL_FN(core_pool_heap_set_alignment, 0x0005D830) {
    uint32_t heap = g_cpu.ecx;
    uint16_t alignment = static_cast<uint16_t>(arg(2));
    bool ok = ld8(heap + kReady) == 0 && alignment != 0;
    if (ok) st16(heap + kAlign, alignment);
    setting(arg(1), ok, 8);
}

// (status, size), pops 8: refused once ready, and for 0.
MIREL_FN(core_pool_heap_set_element_size, 0x0005D870) {
    uint32_t heap = g_cpu.ecx;
    uint32_t size = arg(2);
    bool ok = ld8(heap + kReady) == 0 && size != 0;
    if (ok) st32(heap + kElement, size);
    setting(arg(1), ok, 8);
}

// (status, base, size low, size high, flag8), pops 20: refused once ready.
MIREL_FN(core_pool_heap_init, 0x0005D8B0) {
    uint32_t heap = g_cpu.ecx;
    bool ok = ld8(heap + kReady) == 0;
    if (ok) {
        st32(heap + kBase, arg(2));
        st32(heap + kSize, arg(3));
        st32(heap + kSize + 4, arg(4));
        st8(heap + kFlag, static_cast<uint8_t>(arg(5)));
    }
    setting(arg(1), ok, 20);
}

// () -> EDX:EAX = bytes of the free elements; 0 when not ready.
MIREL_FN(core_pool_heap_free_bytes, 0x0005D900) {
    Pool pool(g_cpu.ecx);
    g_cpu.set_edx_eax(pool.usable() ? (pool.count - pool.in_use()) * pool.element : 0);
    ret();
}

// () -> EDX:EAX = bytes of the elements in use; 0 when not ready.
MIREL_FN(core_pool_heap_used_bytes, 0x0005D990) {
    Pool pool(g_cpu.ecx);
    g_cpu.set_edx_eax(pool.usable() ? pool.in_use() * pool.element : 0);
    ret();
}

// Passes the caller's arguments unchanged to the pool's slot 45.
MIREL_FN(core_pool_heap_forward_slot45, 0x0005DA20) {
    ijump(vtarget(g_cpu.ecx, kSlotQuantity45));
}

// () -> EDX:EAX = the element size when any element is free, else 0.
MIREL_FN(core_pool_heap_largest_free, 0x0005DA30) {
    Pool pool(g_cpu.ecx);
    bool full = true;
    if (pool.bitmap != 0) {
        for (uint32_t b = 0; b < pool.count / 8 && full; ++b) full = ld8(pool.bitmap + b) == 0xFF;
        full = full && ld8(pool.bitmap + pool.count / 8) == ((1u << (pool.count % 8)) - 1);
    }
    g_cpu.set_edx_eax(full ? 0 : pool.element);
    ret();
}

// () -> the next free element after the one handed out last (that one is
// examined last), or 0 when not ready or full.
MIREL_FN(core_pool_heap_alloc_default, 0x0005DAA0) {
    Pool pool(g_cpu.ecx);
    g_cpu.eax = 0;
    if (pool.usable()) {
        uint32_t i = pool.last;
        do {
            i = i + 1 == pool.count ? 0 : i + 1;
        } while (pool.used(i) && i != pool.last);
        if (!pool.used(i)) {
            pool.mark(i);
            pool.set_last(i);
            g_cpu.eax = pool.start_of(i);
        }
    }
    ret();
}

// (size), pops 4: one element (slot 51) when the size fits it, else 0.
MIREL_FN(core_pool_heap_alloc, 0x0005DB30) {
    uint32_t heap = g_cpu.ecx;
    g_cpu.eax = arg(1) <= ld32(heap + kElement) ? vcall(heap, kSlotAllocOne) : 0;
    ret(4);
}

// (size, alignment16), pops 8: an address inside a free element aligned to
// the larger of the two alignments, with the size fitting behind it.
MIREL_FN(core_pool_heap_alloc_aligned, 0x0005DB50) {
    uint32_t heap = g_cpu.ecx;
    Pool pool(heap);
    uint32_t size = arg(1);
    uint32_t a = larger_alignment(heap, arg(2));
    g_cpu.eax = 0;
    if (size > pool.element || a == 0) return ret(8);

    if (pool.element % a == 0) {
        // Every element has the same misalignment.
        uint32_t pad = pad_for(pool.first(), a);
        if (pad == 0) {
            vcall(heap, kSlotAllocOne);
        } else if (pad + size <= pool.element) {
            uint32_t block = vcall(heap, kSlotAllocOne);
            g_cpu.eax = block == 0 ? 0 : block + pad;
        }
        return ret(8);
    }

    // Elements differ in misalignment: elements last + 1 .. count - 1 and
    // then element 0 are examined, each from its own start.
    if (!pool.usable()) return ret(8);
    auto try_element = [&](uint32_t i) {
        if (pool.used(i)) return false;
        uint32_t pad = pad_for(pool.start_of(i), a);
        if (uint64_t{pad} + size > pool.element) return false;
        pool.mark(i);
        pool.set_last(i);
        g_cpu.eax = pool.start_of(i) + pad;
        return true;
    };
    for (uint32_t i = pool.last + 1; i < pool.count; ++i) {
        if (try_element(i)) return ret(8);
    }
    try_element(0);
    ret(8);
}

// (count, size), pops 8: one element (slot 51) when count x size fits it;
// the whole element is zero-filled.
MIREL_FN(core_pool_heap_calloc, 0x0005DCB0) {
    uint32_t heap = g_cpu.ecx;
    uint32_t element = ld32(heap + kElement);
    g_cpu.eax = 0;
    if (arg(1) * arg(2) <= element) {
        uint32_t block = vcall(heap, kSlotAllocOne);
        if (block != 0) gmemset(block, 0, element);
        g_cpu.eax = block;
    }
    ret(8);
}

// (count, size, alignment), pops 12: slot 53 (n, alignment) when n = count x
// size fits an element; n bytes zero-filled.
MIREL_FN(core_pool_heap_calloc_aligned, 0x0005DD00) {
    uint32_t heap = g_cpu.ecx;
    uint32_t n = arg(1) * arg(2);
    g_cpu.eax = 0;
    if (n <= ld32(heap + kElement)) {
        uint32_t block = vcall(heap, kSlotAllocAligned, n, arg(3));
        if (block != 0 && n != 0) gmemset(block, 0, n);
        g_cpu.eax = block;
    }
    ret(12);
}

// (block, size), pops 8: size 0 frees the block (result 0); a block whose
// element still holds the size from the block on stays where it is; else
// the data moves to a new element (slot 52) and the old one is freed.
MIREL_FN(core_pool_heap_realloc, 0x0005DD50) {
    uint32_t heap = g_cpu.ecx;
    Pool pool(heap);
    uint32_t p = arg(1);
    uint32_t size = arg(2);
    g_cpu.eax = 0;
    if (size == 0) {
        vcall(heap, kSlotFree, p);
        g_cpu.eax = 0;
    } else if (size > pool.element) {
        // Too large for any element: the block stays as it is.
    } else if (p == 0) {
        vcall(heap, kSlotAllocOne);
    } else {
        uint32_t off = (p - pool.lead - pool.base) % pool.element;
        if (uint64_t{off} + size <= pool.element) {
            g_cpu.eax = p;
        } else {
            uint32_t q = vcall(heap, kSlotAlloc, size);
            if (q != 0) {
                uint32_t keep = pool.element - off;
                gmemmove(q, p, size < keep ? size : keep);
                Pool(heap).release(p);
            }
            g_cpu.eax = q;
        }
    }
    ret(8);
}

// (block, size, alignment16), pops 12: as core_pool_heap_realloc with the
// block kept on an address aligned to the larger of the two alignments,
// moved inside its own element when that suffices.
MIREL_FN(core_pool_heap_realloc_aligned, 0x0005DE30) {
    uint32_t heap = g_cpu.ecx;
    Pool pool(heap);
    uint32_t p = arg(1);
    uint32_t size = arg(2);
    uint32_t given = arg(3);
    g_cpu.eax = 0;
    if (size == 0) {
        vcall(heap, kSlotFree, p);
        g_cpu.eax = 0;
        return ret(12);
    }
    if (size > pool.element) return ret(12);
    if (p == 0) {
        vcall(heap, kSlotAllocAligned, size, given);
        return ret(12);
    }
    uint32_t a = larger_alignment(heap, given);
    if (a == 0) return ret(12);
    uint32_t off = (p - pool.lead - pool.base) % pool.element;
    if (p % a == 0 && uint64_t{off} + size <= pool.element) {
        g_cpu.eax = p;
        return ret(12);
    }
    uint32_t start = p - off;
    uint32_t pad = pad_for(start, a);
    uint32_t q;
    if (uint64_t{pad} + size <= pool.element) {
        q = start + pad;
    } else {
        q = vcall(heap, kSlotAllocAligned, size, a);
        if (q == 0) {
            g_cpu.eax = 0;
            return ret(12);
        }
        Pool(heap).release(p);
    }
    uint32_t keep = pool.element - off;
    gmemmove(q, p, size < keep ? size : keep);
    g_cpu.eax = q;
    ret(12);
}

namespace {

// Run allocation: n consecutive free elements found from last + 1 on
// (runs do not wrap from the last element to element 0; the scan ends after
// examining the element handed out last). `fits(k, start)` says whether an
// element starting at `start` can be the k-th of the run and gives the
// block's address in it. All n blocks or none.
template <class Fits>
bool alloc_run(const Pool& pool, uint32_t n, uint32_t out, Fits fits) {
    if (n == 0) return true;
    if (!pool.usable()) return false;
    uint32_t i = pool.last, run = 0, first = 0;
    bool found = false;
    while (true) {
        i = i + 1;
        if (i >= pool.count) {
            i = 0;
            run = 0;
        }
        uint32_t block;
        if (pool.used(i)) {
            run = 0;
        } else if (fits(run, pool.start_of(i), block)) {
            if (run == 0) first = i;
            ++run;
        } else if (run != 0 && fits(0, pool.start_of(i), block)) {
            first = i;  // cannot extend the run, but can begin a new one
            run = 1;
        } else {
            run = 0;
        }
        if (run == n) {
            found = true;
            break;
        }
        if (i == pool.last) break;
    }
    if (!found) return false;
    for (uint32_t k = 0; k < n; ++k) {
        uint32_t block = 0;
        fits(k, pool.start_of(first + k), block);
        pool.mark(first + k);
        st32(out + 4 * k, block);
    }
    pool.set_last(first + n - 1);
    return true;
}

bool sizes_fit(uint32_t sizes, uint32_t n, uint32_t element) {
    for (uint32_t k = 0; k < n; ++k) {
        if (ld32(sizes + 4 * k) > element) return false;
    }
    return true;
}

}  // namespace

// (status, count16, sizes, out), pops 16: a run of count free elements, one
// block per element; failure with nothing marked when a size exceeds the
// element or no run is free.
MIREL_FN(core_pool_heap_alloc_many, 0x0005DF70) {
    Pool pool(g_cpu.ecx);
    uint32_t status = arg(1);
    uint32_t n = arg(2) & 0xFFFF;
    uint32_t sizes = arg(3);
    uint32_t out = arg(4);
    bool ok = sizes_fit(sizes, n, pool.element) &&
              alloc_run(pool, n, out, [](uint32_t, uint32_t start, uint32_t& block) {
                  block = start;
                  return true;
              });
    g_cpu.eax = put_status(status, ok);
    ret(16);
}

// (status, count16, sizes, out, alignments16), pops 20: as the plain run,
// where each element of the run must hold its block aligned to the larger of
// its alignment and the default, with its size behind the padding.
MIREL_FN(core_pool_heap_alloc_many_aligned, 0x0005E090) {
    uint32_t heap = g_cpu.ecx;
    Pool pool(heap);
    uint32_t status = arg(1);
    uint32_t n = arg(2) & 0xFFFF;
    uint32_t sizes = arg(3);
    uint32_t out = arg(4);
    uint32_t alignments = arg(5);
    bool ok = sizes_fit(sizes, n, pool.element) &&
              alloc_run(pool, n, out, [&](uint32_t k, uint32_t start, uint32_t& block) {
                  uint32_t a = larger_alignment(heap, ld16(alignments + 2 * k));
                  if (a == 0) return false;
                  uint32_t pad = pad_for(start, a);
                  if (pad != 0 && uint64_t{ld32(sizes + 4 * k)} + pad > pool.element) {
                      return false;
                  }
                  block = start + pad;
                  return true;
              });
    g_cpu.eax = put_status(status, ok);
    ret(20);
}

// (block), pops 4: frees the element that holds the address (any address
// inside it); 0 is ignored.
MIREL_FN(core_pool_heap_free, 0x0005E250) {
    Pool pool(g_cpu.ecx);
    uint32_t p = arg(1);
    if (p != 0 && pool.usable()) pool.release(p);
    ret(4);
}

// (block), pops 4 -> EAX = bytes from the address to the end of its element
// when that element is in use, else 0.
MIREL_FN(core_pool_heap_usable_size, 0x0005E2A0) {
    uint32_t heap = g_cpu.ecx;
    Pool pool(heap);
    uint32_t p = arg(1);
    uint32_t end = pool.base + ld32(heap + kSize);
    bool carried = end < pool.base;
    g_cpu.eax = 0;
    if (pool.usable() && p >= pool.base && (carried || p < end)) {
        uint32_t off = p - pool.first();
        uint32_t i = off / pool.element;
        if (i < pool.count && pool.used(i)) g_cpu.eax = pool.element - off % pool.element;
    }
    ret(4);
}
