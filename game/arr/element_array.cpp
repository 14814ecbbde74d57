// Set, fill, sorted search and removals on raw element arrays. A negative
// start index of the removals counts as 0.
#include "game/arr/element_array.h"

#include "game/core/core.h"
#include "game/core/heap/heap.h"
#include "game/heap/address_search.h"
#include "game/heap/status.h"
#include "runtime/toolkit.h"

using namespace mirel;

namespace {

int32_t count_of(uint32_t a) { return lds32(a + core::kArrayCount); }
uint32_t at(uint32_t a, int32_t i, uint32_t width) {
    return ld32(a + core::kArrayData) + width * static_cast<uint32_t>(i);
}

}  // namespace

void arr::remove_element(uint32_t a, int32_t i, uint32_t width) {
    const int32_t c = count_of(a);
    if (i < 0 || i >= c) return;
    if (i != c - 1) heaps::gmemmove(at(a, i, width), at(a, i + 1, width), width * static_cast<uint32_t>(c - i - 1));
    st32(a + core::kArrayCount, static_cast<uint32_t>(c - 1));
}

int32_t arr::sorted_find(uint32_t array, uint32_t key) {
    const int32_t c = count_of(array);
    int32_t lo = 0, hi = c - 1;
    if (hi > 0) {
        do {
            const int32_t mid = (lo + hi) >> 1;
            const uint32_t v = ld32(at(array, mid, 4));
            if (v < key) {
                lo = mid + 1;
            } else if (v == key) {
                return mid;
            } else {
                hi = mid - 1;
            }
        } while (lo < hi);
    }
    return c > 0 && ld32(at(array, lo, 4)) == key ? lo : -1;
}

MIREL_FN(arr_set_at, 0x0006FBE0) {
    const int32_t i = static_cast<int32_t>(arg(1));
    if (i >= 0 && i < count_of(g_cpu.ecx)) st32(at(g_cpu.ecx, i, 4), ld32(arg(2)));
    ret(8);
}

MIREL_FN(arr_fill, 0x0006FC10) {
    const int32_t c = count_of(g_cpu.ecx);
    for (int32_t i = 0; i < c; ++i) st32(at(g_cpu.ecx, i, 4), ld32(arg(1)));
    g_cpu.eax = static_cast<uint32_t>(c < 0 ? 0 : c);
    ret(4);
}

MIREL_FN(arr_remove_value_from, 0x0006FC40) {
    const uint32_t a = g_cpu.ecx, out = arg(1), value = ld32(arg(2));
    const int32_t start = static_cast<int32_t>(arg(3));
    int32_t found = -1;
    for (int32_t i = start < 0 ? 0 : start; i < count_of(a) && found < 0; ++i) {
        if (ld32(at(a, i, 4)) == value) found = i;
    }
    arr::remove_element(a, found, 4);
    heap::write_status(out, found >= 0);
    g_cpu.eax = out;
    ret(12);
}

MIREL_FN(arr_sorted_find, 0x0006FCC0) {
    g_cpu.eax = static_cast<uint32_t>(arr::sorted_find(g_cpu.ecx, ld32(arg(1))));
    ret(4);
}

MIREL_FN(arr_remove_pair_from, 0x0006FD20) {
    const uint32_t a = g_cpu.ecx, out = arg(1);
    const int32_t found = heap::array8_find(a, arg(2), static_cast<int32_t>(arg(3)));
    arr::remove_element(a, found, 8);
    heap::write_status(out, found >= 0);
    g_cpu.eax = out;
    ret(12);
}
