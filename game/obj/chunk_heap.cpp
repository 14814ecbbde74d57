// The chunk-table heap's queries, chunk release and table operations.
#include "game/arr/ref_array.h"
#include "game/core/core.h"
#include "game/heap/refusal.h"
#include "game/obj/chunk_heap.h"
#include "runtime/toolkit.h"

using namespace mirel;
using namespace obj::chunkheap;

namespace {

struct Table {
    uint32_t array;
    int32_t count() const { return array == 0 ? 0 : lds32(array + core::kArrayCount); }
    uint32_t at(int32_t i) const { return ld32(ld32(array + core::kArrayData) + 4 * i); }
    void set(int32_t i, uint32_t v) const { st32(ld32(array + core::kArrayData) + 4 * i, v); }
};

Table table_of(uint32_t heap) { return Table{ld32(heap + kTable)}; }

// The index of the chunk that starts at `address`, or -1.
int32_t find_chunk(uint32_t heap, uint32_t address) {
    const Table t = table_of(heap);
    uint32_t position = ld32(heap + kBase);
    for (int32_t k = 0; k < t.count(); ++k) {
        if (position == address) return k;
        if (position > address) return -1;
        position += t.at(k) & kSizeMask;
    }
    return -1;
}

// Marks chunk i free and merges it with its free neighbours.
void release_chunk(uint32_t heap, int32_t i, uint32_t merged_out, uint32_t previous_out) {
    const Table t = table_of(heap);
    if (i < 0 || i >= t.count()) {
        heap::refuse("chunk %d released outside the chunk table", i);
        return;
    }
    t.set(i, t.at(i) & kSizeMask);
    int32_t start = i;
    if (i > 0) {
        const uint32_t before = t.at(i - 1);
        const bool free = (before & kInUse) == 0;
        if (previous_out != 0) st32(previous_out, free ? before : 0);
        if (free) start = i - 1;
    }
    if (merged_out != 0) st32(merged_out, static_cast<uint32_t>(start));
    uint32_t sum = t.at(start);
    const uint32_t data = ld32(t.array + core::kArrayData);
    while (start + 1 < t.count() && (t.at(start + 1) & kInUse) == 0) {
        sum = (sum + t.at(start + 1)) & kSizeMask;
        const int32_t count = t.count();
        gmemcpy(data + 4 * (start + 1), data + 4 * (start + 2), 4 * (count - start - 2));
        st32(t.array + core::kArrayCount, static_cast<uint32_t>(count - 1));
    }
    t.set(start, sum);
}

// A 64-bit sum over the chunks whose in-use bit is `used`, each with `more`.
uint64_t total(uint32_t heap, bool used, uint32_t more) {
    const Table t = table_of(heap);
    uint64_t sum = 0;
    for (int32_t k = 0; k < t.count(); ++k)
        if (((t.at(k) & kInUse) != 0) == used) sum += (t.at(k) & kSizeMask) + more;
    return sum;
}

}  // namespace

MIREL_FN(obj_chunkheap_free_total, 0x00075490) {
    g_cpu.set_edx_eax(total(g_cpu.ecx, false, 0));
    ret();
}

MIREL_FN(obj_chunkheap_used_total, 0x000754C0) {
    g_cpu.set_edx_eax(total(g_cpu.ecx, true, 0));
    ret();
}

MIREL_FN(obj_chunkheap_used_gross, 0x000754F0) {
    g_cpu.set_edx_eax(total(g_cpu.ecx, true, 4));
    ret();
}

MIREL_FN(obj_chunkheap_largest_free, 0x00075520) {
    const Table t = table_of(g_cpu.ecx);
    uint32_t largest = 0;
    for (int32_t k = 0; k < t.count(); ++k)
        if ((t.at(k) & kInUse) == 0 && t.at(k) > largest) largest = t.at(k);
    g_cpu.set_edx_eax(largest);
    ret();
}

MIREL_FN(obj_chunkheap_find_chunk, 0x00075560) {
    g_cpu.eax = static_cast<uint32_t>(find_chunk(g_cpu.ecx, arg(1)));
    ret(4);
}

MIREL_FN(obj_chunkheap_release_chunk, 0x000755A0) {
    release_chunk(g_cpu.ecx, static_cast<int32_t>(arg(1)), arg(2), arg(3));
    ret(12);
}

// this = heap: one free chunk covering the region is appended to the table.
MIREL_FN(obj_chunkheap_init_table, 0x0007A970) {
    const uint32_t heap = g_cpu.ecx;
    const uint32_t array = ld32(heap + kTable);
    const int32_t count = lds32(array + core::kArrayCount);
    if (count + 1 > lds32(array + core::kArrayCapacity))
        thiscall(&arr_reserve, array, static_cast<uint32_t>(count + 1), 4u);
    if (count + 1 > lds32(array + core::kArrayCapacity)) {
        heap::refuse("chunk table cannot grow: the heap stays without chunks");
        return ret();
    }
    st32(ld32(array + core::kArrayData) + 4 * count, ld32(heap + kRegionSize) & kSizeMask);
    st32(array + core::kArrayCount, static_cast<uint32_t>(count + 1));
    st8(heap + kReady, 1);
    ret();
}

// this = heap; (address or 0), pops 4: a chunk start is released; any other
// address changes nothing.
MIREL_FN(obj_chunkheap_free, 0x0007A9C0) {
    const uint32_t heap = g_cpu.ecx;
    if (const uint32_t p = arg(1); p != 0) {
        if (const int32_t i = find_chunk(heap, p); i >= 0) release_chunk(heap, i, 0, 0);
    }
    ret(4);
}

// this = heap; (address), pops 4 -> EAX the chunk's size, 0 for an address
// that starts no chunk.
MIREL_FN(obj_chunkheap_usable_size, 0x0007A9F0) {
    const uint32_t heap = g_cpu.ecx;
    const int32_t i = find_chunk(heap, arg(1));
    g_cpu.eax = i < 0 ? 0 : table_of(heap).at(i) & kSizeMask;
    ret(4);
}

MIREL_FN(obj_chunkheap_contains, 0x0007AA10) {
    g_cpu.set_al(find_chunk(g_cpu.ecx, arg(1)) >= 0 ? 1 : 0);
    ret(4);
}
