// Best-fit reallocation over a run-length table.
#include "game/reg/span_heap.h"

#include <algorithm>

#include "game/core/core.h"
#include "game/core/heap/heap.h"
#include "game/heap/refusal.h"
#include "game/obj/chunk_heap.h"
#include "game/reg/string_arrays.h"
#include "runtime/toolkit.h"

using namespace mirel;
using namespace reg;

namespace {

// The smallest power of two not below `a` (16 bits; 0 stays 0).
uint32_t power_of_two_up(uint32_t a) {
    uint32_t p = 1;
    while (p < a) p <<= 1;
    return a == 0 ? 0 : p;
}

struct Place {
    int32_t run = -1;
    uint32_t offset = 0, base = 0;
};

// Best free run for n bytes at alignment `align`: the strict minimum of the
// wrapped signed score, low placement before high for one run.
Place best_fit(uint32_t heap, uint32_t n, uint32_t align) {
    const uint32_t table = ld32(heap + kSpanTable);
    const int32_t count = lds32(table + core::kArrayCount);
    const uint32_t data = ld32(table + core::kArrayData);
    const uint32_t mask = align - 1;
    int32_t best = 0x7FFFFFFF;
    Place place;
    uint32_t a = ld32(heap + kSpanStart);
    for (int32_t j = 0; j < count; ++j) {
        const uint32_t word = ld32(data + 4 * static_cast<uint32_t>(j));
        const uint32_t s = word & obj::chunkheap::kSizeMask;
        if ((word & obj::chunkheap::kInUse) == 0) {
            const uint32_t f = align - 1 - ((a - 1) & mask);
            if (n + f <= s) {
                const uint32_t r = s - f - n, g = r & mask;
                const int32_t low = static_cast<int32_t>(s * s - (r * r + f * f));
                if (low < best) {
                    best = low;
                    place = {j, f, a};
                }
                const uint32_t h = s - n - g;
                const int32_t high = static_cast<int32_t>(s * s - (h * h + g * g));
                if (high < best) {
                    best = high;
                    place = {j, h, a};
                }
            }
        }
        a += s;
    }
    return place;
}

}  // namespace

// (old block or 0, size, alignment): gives up the old block, takes the best
// fitting free run and moves the contents there; with no fit the old block
// is taken again where it was and the answer is 0. An old block that starts
// no taken run is refused (0, nothing changed); an alignment that is not a
// power of two is raised to the next one.
MIREL_FN(reg_span_realloc, 0x00088370) {
    const uint32_t heap = g_cpu.ecx, old = arg(1), n = arg(2);
    uint32_t align = arg(3) & 0xFFFF;
    const uint32_t least = ld16(heap + kSpanMinAlign);
    if (align < least) align = least;
    align = power_of_two_up(align);
    if (align == 0) align = 1;

    uint32_t length = 0, merged = 0xFFFFFFFFu, before = 0;
    if (old != 0) {
        const uint32_t table = ld32(heap + kSpanTable);
        const int32_t i =
            static_cast<int32_t>(thiscall(&obj_chunkheap_find_chunk, heap, old));
        const uint32_t word =
            i < 0 ? 0 : ld32(ld32(table + core::kArrayData) + 4 * static_cast<uint32_t>(i));
        if ((word & obj::chunkheap::kInUse) == 0) {
            heap::refuse("run heap %08X: block %08X starts no taken run", heap, old);
            g_cpu.eax = 0;
            return ret(12);
        }
        length = word & obj::chunkheap::kSizeMask;
        const uint32_t out = stack_alloc(8);
        st32(out, 0xFFFFFFFFu);
        st32(out + 4, 0);
        thiscall(&obj_chunkheap_release_chunk, heap, static_cast<uint32_t>(i), out, out + 4);
        merged = ld32(out);
        before = ld32(out + 4);
        g_cpu.esp += 8;
    }
    uint32_t result = 0;
    if (n != 0) {
        const Place place = best_fit(heap, n, align);
        if (place.run >= 0) {
            thiscall(&reg_span_split, heap, static_cast<uint32_t>(place.run), n, place.offset);
            result = place.base + place.offset;
            const uint32_t moved = std::min(length, n);
            if (old != 0 && old != result && moved != 0) heaps::gmemmove(result, old, moved);
        } else if (old != 0) {
            thiscall(&reg_span_split, heap, merged, length, before);
        }
    }
    g_cpu.eax = result;
    ret(12);
}
