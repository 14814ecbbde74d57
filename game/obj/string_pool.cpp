// Insertion into the string pool's sorted index.
#include "game/obj/string_pool.h"

#include <cstring>

#include "game/arr/default_alloc.h"
#include "game/heap/object_base.h"
#include "game/heap/refusal.h"
#include "game/heap/string_pool.h"
#include "runtime/toolkit.h"

using namespace mirel;
using namespace heap;

namespace obj {

bool strpool_index_insert(uint32_t index, uint32_t block, int32_t position) {
    const int32_t count = lds32(index + kIndexCount);
    const uint32_t capacity = ld32(index + kIndexCapacity);
    if (position < 0 || position > count) {
        refuse("string pool index %08X: position %d outside 0..%d", index, position, count);
        return false;
    }
    if (static_cast<uint32_t>(count) >= capacity) {
        const uint32_t grown = capacity == 0 ? kInitialIndexCapacity : 2 * capacity;
        const uint32_t entries = grown > 0x3FFFFFFFu
                                     ? 0
                                     : ccall(&obj_realloc, ld32(index + kIndexEntries), 4 * grown);
        if (entries == 0) {
            refuse("string pool index %08X: cannot grow to %u entries", index, grown);
            return false;
        }
        st32(index + kIndexEntries, entries);
        st32(index + kIndexCapacity, grown);
    }
    const uint32_t slot = ld32(index + kIndexEntries) + 4 * static_cast<uint32_t>(position);
    std::memmove(gptr(slot + 4), gptr(slot), 4 * static_cast<uint32_t>(count - position));
    st32(slot, block);
    st32(index + kIndexCount, static_cast<uint32_t>(count + 1));
    const uint32_t step = ld32(index + kIndexStep);
    if (static_cast<uint32_t>(count + 1) >= 2 * step) st32(index + kIndexStep, step == 0 ? 1 : 2 * step);
    return true;
}

bool strpool_insert_locked(uint32_t index, uint32_t block, uint32_t header) {
    st32(block + kBlockHeader, header);
    st32(block + kBlockRefs, 1);
    int32_t position = 0;
    if (const uint32_t pooled = strpool_find_locked(index, block + kBlockText, &position)) {
        gatomic_add32(pooled - kBlockText + kBlockRefs, 0xFFFFFFFFu);  // the search's reference
        refuse("string pool index %08X: \"%.40s\" is pooled already (%08X)", index,
               gstr(block + kBlockText), pooled - kBlockText);
        return false;
    }
    return strpool_index_insert(index, block, position);
}

}  // namespace obj

MIREL_FN(obj_strpool_index_insert, 0x000744B0) {
    obj::strpool_index_insert(g_cpu.ecx, arg(1), static_cast<int32_t>(arg(2)));
    ret(8);
}

// The characters argument is the block's own text (block + 8).
MIREL_FN(obj_strpool_insert, 0x0007A020) {
    const uint32_t index = g_cpu.ecx, block = arg(1), header = arg(2);
    {
        StringPoolLock lock;
        obj::strpool_insert_locked(index, block, header);
    }
    g_cpu.eax = block;
    ret(12);
}
