// The string pool's constructor. A sub-record that cannot be allocated
// stays 0 (one line reported); a pool without an index gets no chunk either,
// since a chunk reaches the pool's heap through its index.
#include "game/arr/string_pool.h"

#include "game/heap/front.h"
#include "game/heap/refusal.h"
#include "game/heap/string_pool.h"
#include "runtime/toolkit.h"

using namespace mirel;
using namespace heap;

namespace {

uint32_t pool_heap() {
    uint32_t h = 0;
    if (ld8(arr::kStringPoolOnDefaultHeap) == 0) h = subheap_for_id(ld32(kOperatorNewHeapId));
    if (h == 0) h = subheap_for_id(core::kDefaultHeapId);
    return h;
}

uint32_t alloc(uint32_t h, uint32_t size) { return h == 0 ? 0 : vcall(h, core::kHeapAlloc, size); }

uint32_t build_index(uint32_t pool, uint32_t h) {
    const uint32_t index = alloc(h, kIndexRecordSize);
    if (index == 0) return 0;
    const uint32_t entries = alloc(h, 4 * kInitialIndexCapacity);
    st32(index + kIndexPool, pool);
    st32(index + kIndexCount, 0);
    st32(index + kIndexStep, 0);
    // Without entries the index starts with no room; the first insert grows it.
    st32(index + kIndexCapacity, entries == 0 ? 0 : kInitialIndexCapacity);
    st32(index + kIndexEntries, entries);
    st32(index + kIndexReserved, 0);
    return index;
}

}  // namespace

MIREL_FN(arr_string_pool_construct, 0x00072990) {
    const uint32_t pool = g_cpu.ecx;
    st32(pool + kPoolIndex, 0);
    st32(pool + kPoolChunks, 0);
    st32(pool + kPoolChunkSize, kDefaultChunkSize);
    const uint32_t h = pool_heap();
    st32(pool + kPoolHeap, h);
    const uint32_t index = build_index(pool, h);
    st32(pool + kPoolIndex, index);
    uint32_t chunk = index == 0 ? 0 : alloc(h, kChunkRecordSize);
    if (chunk != 0) chunk_build(chunk, 0, index, ld32(pool + kPoolChunkSize));
    st32(pool + kPoolChunks, chunk);
    if (index == 0 || chunk == 0) {
        refuse("string pool %08X: index %08X, chunk %08X (heap %08X)", pool, index, chunk, h);
    }
    g_cpu.eax = pool;
    ret();
}
