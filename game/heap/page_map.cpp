// The page-state maps of the memory services: setting, counting and
// histograms over one map, freeing every map, and the bounds of the
// address range that carries states.
#include "game/heap/memory_services.h"

using namespace mirel;
using namespace heap;

// map in ECX; (first page, count, state), pops 12. The run is set only
// inside the map: entries past its last page are left alone.
MIREL_FN(heap_pagemap_set_range, 0x000607E0) {
    const uint32_t map = g_cpu.ecx, first = arg(1), state = arg(3);
    uint32_t count = arg(2);
    if (first >= kPagesPerMap) count = 0;
    else if (count > kPagesPerMap - first) count = kPagesPerMap - first;
    for (uint32_t p = first; p < first + count; ++p) {
        const uint32_t word = map + 4 * (p >> 4), shift = (p * 2) & 30;
        st32(word, (ld32(word) & ~(3u << shift)) | (state << shift));
    }
    ret(12);
}

// map in ECX; (first page, maximum, value, mask), pops 16 -> EAX the number
// of consecutive pages from the first whose masked state equals the value,
// at most the maximum and never past the map's last page.
MIREL_FN(heap_pagemap_count_run, 0x00060830) {
    const uint32_t map = g_cpu.ecx, first = arg(1), maximum = arg(2), value = arg(3);
    const uint32_t mask = arg(4) & 3;
    uint32_t n = 0;
    for (uint32_t p = first; p < kPagesPerMap && n < maximum; ++p, ++n) {
        if ((page_state(map, p) & mask) != value) break;
    }
    g_cpu.eax = n;
    ret(16);
}

// map in ECX; (four counters), pops 4: adds every page to the counter of
// its state; the counters are not cleared first.
MIREL_FN(heap_pagemap_histogram, 0x00060890) {
    const uint32_t map = g_cpu.ecx, counters = arg(1);
    uint32_t sums[4] = {0, 0, 0, 0};
    for (uint32_t w = 0; w < kPageMapBytes / 4; ++w) {
        const uint32_t word = ld32(map + 4 * w);
        for (uint32_t i = 0; i < 16; ++i) ++sums[(word >> (2 * i)) & 3];
    }
    for (uint32_t s = 0; s < 4; ++s) st32(counters + 4 * s, ld32(counters + 4 * s) + sums[s]);
    ret(4);
}

// () on the memory services: every map goes back through slot 43 and its
// table entry becomes 0.
MIREL_FN(heap_mem_free_page_maps, 0x00060280) {
    const uint32_t self = g_cpu.ecx;
    for (uint32_t i = 0; i < kPageMapCount; ++i) {
        const uint32_t map = page_map_of(i);
        if (map == 0) continue;
        vcall(self, kMemMapFree, map);
        st32(kPageMapTable + 4 * i, 0);
    }
    ret();
}

MIREL_FN(heap_mem_low_bound, 0x00060690) {
    g_cpu.eax = ld32(kLowBound);
    ret();
}

MIREL_FN(heap_mem_low_bound_or_zero, 0x00060660) {
    const uint32_t low = ld32(kLowBound);
    g_cpu.eax = low == 0xFFFFFFFFu ? 0 : low;
    ret();
}

MIREL_FN(heap_mem_high_bound, 0x000606A0) {
    g_cpu.eax = ld32(kHighBound);
    ret();
}
