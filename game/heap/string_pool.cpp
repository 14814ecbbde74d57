// The string pool's sorted index (find, remove) and its character chunks
// (construction, allocation with growth).
#include "game/heap/string_pool.h"

#include <algorithm>
#include <cstring>

#include "game/core/core.h"
#include "game/core/heap/heap.h"
#include "game/heap/object_base.h"
#include "game/heap/refusal.h"
#include "runtime/toolkit.h"

using namespace mirel;

namespace heap {

StringPoolLock::StringPoolLock() : lock_(ld32(kStringPoolLock)) {
    if (lock_ == 0) return;
    const uint32_t status = stack_alloc(4);
    vcall(lock_, kLockTake, status, 1u);
    g_cpu.esp += 4;
}

StringPoolLock::~StringPoolLock() {
    if (lock_ == 0) return;
    const uint32_t status = stack_alloc(4);
    vcall(lock_, kLockRelease, status);
    g_cpu.esp += 4;
}

uint32_t strpool_find_locked(uint32_t index, uint32_t key, int32_t* position) {
    const uint32_t out = stack_alloc(8);  // result, position
    const bool hit = (thiscall(&core_strpool_sorted_find, index, key, out, out + 4) & 0xFF) != 0;
    const uint32_t found = hit ? ld32(out) : 0;
    if (position != nullptr) *position = lds32(out + 4);
    g_cpu.esp += 8;
    return found;
}

bool chunk_build(uint32_t chunk, uint32_t previous, uint32_t index, uint32_t size) {
    const uint32_t fields[] = {index, 0, previous, size, 0, 0, 0, 0xFFFFFFFFu};
    for (uint32_t i = 0; i < 8; ++i) st32(chunk + 4 * i, fields[i]);
    st8(chunk + kChunkAllFree, 1);
    if (size == 0 || size > kChunkMaxArea || (size & 3) != 0) {
        refuse("string chunk %08X: an area of %u bytes cannot be laid out", chunk, size);
        return false;
    }
    const uint32_t area = vcall(pool_heap_of_index(index), core::kHeapAlloc, size);
    if (area == 0) {
        refuse("string chunk %08X: no area of %u bytes", chunk, size);
        return false;
    }
    const uint32_t end = area + size;
    st32(chunk + kChunkArea, area);
    st32(chunk + kChunkEnd, end);
    st32(chunk + kChunkFree, end);
    st16(end - 4, 0);
    st16(end - 2, static_cast<uint16_t>(size >> 2));
    return true;
}

bool strpool_remove_locked(uint32_t index, uint32_t block, bool report) {
    int32_t at = 0;
    const uint32_t entries = ld32(index + kIndexEntries);
    const uint32_t found = strpool_find_locked(index, block + kBlockText, &at);
    if (found != 0) gatomic_add32(found - kBlockText + kBlockRefs, 0xFFFFFFFFu);  // the search's
    if (found != block + kBlockText) {
        if (report) refuse("string pool %08X: block %08X to remove is not pooled", index, block);
        return false;
    }
    const int32_t count = lds32(index + kIndexCount) - 1;
    st32(index + kIndexCount, static_cast<uint32_t>(count));
    const uint32_t slot = entries + 4 * static_cast<uint32_t>(at);
    std::memmove(gptr(slot), gptr(slot + 4), 4 * static_cast<uint32_t>(count - at));
    const uint32_t step = ld32(index + kIndexStep);
    if (static_cast<uint32_t>(count) < step) st32(index + kIndexStep, step >> 1);
    return true;
}

uint32_t chunk_alloc_locked(uint32_t first, uint32_t n, uint32_t* chunk_out) {
    if (first == 0 || n > kChunkMaxArea - 8 - 3) {
        refuse("string chunks %08X: no room for a text of %u characters", first, n);
        return 0;
    }
    const uint32_t need = ((n + 3) & ~3u) + 8;
    uint32_t chunk = first;
    for (;;) {
        const int32_t largest = lds32(chunk + kChunkLargest);
        if (largest < 0 || static_cast<uint32_t>(largest) >= need) {
            const uint32_t block = thiscall(&core_pool_alloc, chunk, need);
            if (block != 0) {
                st8(chunk + kChunkAllFree, 0);
                *chunk_out = chunk;
                return block;
            }
        }
        uint32_t next = ld32(chunk + kChunkNext);
        if (next == 0) {
            const uint32_t index = ld32(first + kChunkIndex);
            const uint32_t pool_heap = pool_heap_of_index(index);
            next = vcall(pool_heap, core::kHeapAlloc, kChunkRecordSize);
            if (next == 0) {
                refuse("string chunks %08X: no record for another chunk", first);
                return 0;
            }
            if (!chunk_build(next, chunk, index, std::max(ld32(first + kChunkSize), need))) {
                vcall(pool_heap, core::kHeapFree, next);
                return 0;
            }
            st32(chunk + kChunkNext, next);
        }
        chunk = next;
    }
}

}  // namespace heap

MIREL_FN(heap_strpool_table_find, 0x00068330) {
    const uint32_t index = g_cpu.ecx, key = arg(1);
    uint32_t found = 0;
    {
        heap::StringPoolLock lock;
        found = heap::strpool_find_locked(index, key);
    }
    g_cpu.eax = found;
    ret(4);
}

// The block must be pooled; one that is not (or another block with its text)
// is reported and the index stays as it is.
MIREL_FN(heap_strpool_table_remove, 0x00068390) {
    const uint32_t index = g_cpu.ecx, block = arg(1);
    {
        heap::StringPoolLock lock;
        heap::strpool_remove_locked(index, block);
    }
    ret(4);
}

MIREL_FN(heap_string_chunk_construct, 0x00068420) {
    heap::chunk_build(g_cpu.ecx, arg(1), arg(2), arg(3));
    g_cpu.eax = g_cpu.ecx;
    ret(12);
}

MIREL_FN(heap_string_chunk_alloc, 0x00068480) {
    const uint32_t first = g_cpu.ecx, n = arg(1), chunk_out = arg(2), block_out = arg(3);
    uint32_t chunk = 0, block = 0;
    {
        heap::StringPoolLock lock;
        block = heap::chunk_alloc_locked(first, n, &chunk);
    }
    if (block != 0) {
        st32(chunk_out, chunk);
        st32(block_out, block);
    }
    g_cpu.eax = block == 0 ? 0 : block + heap::kBlockText;
    ret(12);
}
