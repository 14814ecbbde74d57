// Pointer-list append and the object-list entry operations.
#include "game/obj/lists.h"

#include "game/arr/default_alloc.h"
#include "game/arr/object_list.h"
#include "game/heap/refusal.h"
#include "game/obj/release.h"

using namespace mirel;

namespace {

constexpr uint32_t kPtrData = 0, kPtrCount = 4, kPtrCapacity = 8;
constexpr int64_t kPtrFirstCapacity = 4;
constexpr int64_t kMaxBlockEntries = 0xFFFFFFFFll / 4;

int32_t count_of(uint32_t list) { return lds32(list + core::kListCount); }
uint32_t entry_address(uint32_t list, int32_t i) {
    return ld32(list + core::kListData) + 4 * static_cast<uint32_t>(i);
}

}  // namespace

int64_t obj::ptrlist_next_capacity(int64_t capacity) {
    return capacity == 0 ? kPtrFirstCapacity : capacity * ((3 * capacity) / 2);
}

int32_t obj::ptrlist_append(uint32_t list, uint32_t value) {
    const int32_t count = lds32(list + kPtrCount);
    const int32_t capacity = lds32(list + kPtrCapacity);
    if (count < 0 || count > capacity) {
        heap::refuse("pointer list 0x%08X refused an entry: count %d, capacity %d", list, count,
                     capacity);
        return -1;
    }
    if (count == capacity) {
        const int64_t grown = ptrlist_next_capacity(capacity);
        if (grown > kMaxBlockEntries || grown > INT32_MAX) {
            heap::refuse("pointer list 0x%08X refused an entry: full at %d entries", list, count);
            return -1;
        }
        const uint32_t bytes = static_cast<uint32_t>(grown * 4);
        const uint32_t old = ld32(list + kPtrData);
        uint32_t block;
        if (old == 0) {
            const uint32_t framework = ld32(core::kFrameworkContextPtr);
            const uint32_t heap = framework == 0 ? 0 : ld32(framework + kFrameworkListHeap);
            block = heap == 0 ? 0 : vcall(heap, core::kHeapAlloc, bytes);
        } else {
            block = ccall(&obj_realloc, old, bytes);
        }
        if (block == 0) {
            heap::refuse("pointer list 0x%08X refused an entry: no block of %u bytes", list, bytes);
            return -1;
        }
        st32(list + kPtrData, block);
        st32(list + kPtrCapacity, static_cast<uint32_t>(grown));
    }
    st32(ld32(list + kPtrData) + 4 * static_cast<uint32_t>(count), value);
    st32(list + kPtrCount, static_cast<uint32_t>(count + 1));
    return count;
}

int32_t obj::list_add(uint32_t list, uint32_t value) {
    const int32_t count = count_of(list);
    if (count < 0 || !arr::list_reserve(list, count)) return -1;
    st32(entry_address(list, count), value);
    st32(list + core::kListCount, static_cast<uint32_t>(count + 1));
    return count;
}

bool obj::list_insert_at(uint32_t list, int32_t index, uint32_t value) {
    const int32_t count = count_of(list);
    if (index < 0 || index > count) {
        heap::refuse("object list 0x%08X: no insertion at %d of %d entries", list, index, count);
        return false;
    }
    if (!arr::list_reserve(list, count)) return false;
    for (int32_t i = count; i > index; --i) st32(entry_address(list, i), ld32(entry_address(list, i - 1)));
    st32(entry_address(list, index), value);
    st32(list + core::kListCount, static_cast<uint32_t>(count + 1));
    return true;
}

bool obj::list_set_at(uint32_t list, int32_t index, uint32_t value) {
    if (index < 0) {
        heap::refuse("object list 0x%08X: no entry %d", list, index);
        return false;
    }
    if (!arr::list_reserve(list, index)) return false;
    st32(entry_address(list, index), value);
    return true;
}

MIREL_FN(obj_ptrlist_append, 0x00076900) {
    g_cpu.eax = static_cast<uint32_t>(obj::ptrlist_append(g_cpu.ecx, arg(1)));
    ret(4);
}

MIREL_FN(obj_list_insert_at, 0x00078210) {
    obj::list_insert_at(g_cpu.ecx, static_cast<int32_t>(arg(1)), arg(2));
    ret(8);
}

MIREL_FN(obj_list_add, 0x00078280) {
    g_cpu.eax = static_cast<uint32_t>(obj::list_add(g_cpu.ecx, arg(1)));
    ret(4);
}

MIREL_FN(obj_list_set_at, 0x000782E0) {
    obj::list_set_at(g_cpu.ecx, static_cast<int32_t>(arg(1)), arg(2));
    ret(8);
}

// Entries cut off drop their references, the last first (the entries stay
// as they were); entries a larger count takes in read 0.
MIREL_FN(obj_list_set_count, 0x00078340) {
    const uint32_t list = g_cpu.ecx;
    const int32_t n = static_cast<int32_t>(arg(1));
    const int32_t count = count_of(list);
    if (n < 0) {
        heap::refuse("object list 0x%08X keeps %d entries: count %d asked", list, count, n);
    } else {
        for (int32_t i = count - 1; i >= n; --i) obj::drop_ref(ld32(entry_address(list, i)));
        if (arr::list_reserve(list, n)) {
            for (int32_t i = count < 0 ? 0 : count; i < n; ++i) st32(entry_address(list, i), 0);
            st32(list + core::kListCount, static_cast<uint32_t>(n));
        }
    }
    ret(4);
}

// The reference is taken first; a refused entry gives it back.
MIREL_FN(obj_list_add_ref, 0x000783C0) {
    const uint32_t list = g_cpu.ecx, value = arg(1);
    obj::add_ref(value);
    const int32_t index = obj::list_add(list, value);
    if (index < 0) obj::drop_ref(value);
    g_cpu.eax = static_cast<uint32_t>(index);
    ret(4);
}
