// Interning and the release path of the string pool.
#include "game/obj/interning.h"

#include <cstring>

#include "game/app/app.h"
#include "game/core/core.h"
#include "game/core/heap/heap.h"
#include "game/heap/refusal.h"
#include "game/heap/string_pool.h"
#include "game/obj/string_pool.h"

using namespace mirel;
using namespace heap;

namespace obj {

uint32_t string_pool() { return ccall(&app_string_pool); }

uint32_t intern(uint32_t text) {
    if (text == 0) return 0;
    return thiscall(&obj_intern_cstr, string_pool(), text);
}

namespace {

uint32_t intern_in(uint32_t pool, uint32_t text) {
    if (text == 0) return 0;
    if (pool == 0) {
        refuse("no string pool to intern \"%.40s\" in", gstr(text));
        return 0;
    }
    const uint32_t index = ld32(pool + kPoolIndex);
    {
        StringPoolLock lock;
        if (const uint32_t found = strpool_find_locked(index, text)) return found;
    }
    // A new block, then the search again and the insertion in one hold of
    // the lock: a thread that pooled the text meanwhile wins and this block
    // goes back.
    const uint32_t n = static_cast<uint32_t>(std::strlen(gstr(text))) + 1;
    const uint32_t out = stack_alloc(8);  // chunk, block
    const uint32_t chars = ithiscall(kStrpoolAllocBlock, ld32(pool + kPoolChunks), n, out, out + 4);
    const uint32_t chunk = ld32(out), block = ld32(out + 4);
    g_cpu.esp += 8;
    if (chars == 0) return 0;  // reported by the chunk allocator
    gmemcpy(chars, text, n);
    StringPoolLock lock;
    int32_t position = 0;
    if (const uint32_t found = strpool_find_locked(index, chars, &position)) {
        thiscall(&core_pool_free, chunk, block, n + kBlockText);
        return found;
    }
    st32(block + kBlockHeader, chunk);
    st32(block + kBlockRefs, 1);
    if (!strpool_index_insert(index, block, position)) {
        thiscall(&core_pool_free, chunk, block, n + kBlockText);
        return 0;
    }
    return chars;
}

}  // namespace

}  // namespace obj

MIREL_FN(obj_intern_cstr, 0x0007D8B0) {
    g_cpu.eax = obj::intern_in(g_cpu.ecx, arg(1));
    ret(4);
}

// The block leaves the index and goes back to its chunk in one hold of the
// lock. A block that was found (and so taken again) after its count reached
// 0 stays; one that another thread's drop has given back already (taken
// again and dropped meanwhile) is not given back twice.
MIREL_FN(obj_strpool_free, 0x0007EEC0) {
    const uint32_t chunk = g_cpu.ecx, block = arg(1);
    const uint32_t index = ld32(chunk + kChunkIndex);
    bool all_free = false;
    {
        StringPoolLock lock;
        if (ld32(block + kBlockRefs) == 0 && strpool_remove_locked(index, block, false)) {
            const uint32_t size = static_cast<uint32_t>(std::strlen(gstr(block + kBlockText))) + 9;
            thiscall(&core_pool_free, chunk, block, size);
            all_free = ld8(chunk + kChunkAllFree) != 0;
        }
    }
    if (all_free) thiscall(&obj_strpool_maintain, index, chunk);
    ret(4);
}

// The first chunk that ever becomes wholly free is kept (counted at index
// +20), later ones are unlinked and freed. The list's only chunk is always
// kept, and a chunk that served a block again before the lock was taken
// stays.
MIREL_FN(obj_strpool_maintain, 0x0007EE10) {
    const uint32_t index = g_cpu.ecx, chunk = arg(1);
    {
        StringPoolLock lock;
        const uint32_t pool = ld32(index + kIndexPool);
        const uint32_t next = ld32(chunk + kChunkNext), previous = ld32(chunk + kChunkPrevious);
        if (ld8(chunk + kChunkAllFree) == 0) {
            // in use again
        } else if (lds32(index + kIndexReserved) <= 0) {
            st32(index + kIndexReserved, ld32(index + kIndexReserved) + 1);
        } else if (!(ld32(pool + kPoolChunks) == chunk && next == 0)) {
            if (ld32(pool + kPoolChunks) == chunk) {
                st32(pool + kPoolChunks, next);
                st32(next + kChunkPrevious, 0);
            } else {
                st32(previous + kChunkNext, next);
                if (next != 0) st32(next + kChunkPrevious, previous);
            }
            for (const uint32_t block : {ld32(chunk + kChunkArea), chunk}) {
                if (block == 0) continue;
                if (const uint32_t owner = ccall(&core_heap_find_owner, block)) {
                    vcall(owner, core::kHeapFree, block);
                }
            }
        }
    }
    ret(4);
}
