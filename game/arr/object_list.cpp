// Object-list construction, growth and the clearing of the spare tail.
#include "game/arr/object_list.h"

#include "game/heap/front.h"
#include "game/heap/object_base.h"
#include "game/heap/refusal.h"

using namespace mirel;

namespace {

constexpr uint32_t kFirstBlockBytes = 16;
constexpr int64_t kDoublingLimit = 512;

// Count word 1 (heap byte 0), the table, no entries, and a first block of 16
// bytes from heap 0 of list A.
void construct_list(uint32_t self, uint32_t word, uint32_t vtable) {
    thiscall(&heap_object_construct_tracked, self, word);
    st32(self + 4, 1);
    st32(self, vtable);
    st32(self + core::kListData, 0);
    st32(self + core::kListCount, 0);
    const uint32_t heap = heap::heap_list_entry(false, 0);
    const uint32_t block = heap == 0 ? 0 : vcall(heap, core::kHeapAlloc, kFirstBlockBytes);
    if (block == 0) {
        heap::refuse("object list 0x%08X starts without entries: no first block", self);
    }
    st32(self + core::kListData, block);
}

}  // namespace

bool arr::list_reserve(uint32_t list, int32_t n) {
    const uint32_t block = ld32(list + core::kListData);
    const int64_t capacity = list_capacity(list);
    if (n < capacity) return true;
    if (block != 0 && capacity == 0 && ccall(&core_heap_find_owner, block) == 0) {
        heap::refuse("object list 0x%08X not grown: no heap holds its block 0x%08X", list, block);
        return false;
    }
    int64_t grown = capacity == 0 ? 4 : capacity;
    while (grown <= n) grown = grown < kDoublingLimit ? grown * 2 : grown + kDoublingLimit;
    const uint32_t heap = heap::owner_heap(list);
    const uint32_t moved = heap == 0 || grown * 4 > UINT32_MAX
                               ? 0
                               : vcall(heap, heap::kSlotRealloc, block,
                                       static_cast<uint32_t>(grown * 4));
    if (moved == 0) {
        heap::refuse("object list 0x%08X not grown to %lld entries: no block", list,
                     static_cast<long long>(grown));
        return false;
    }
    st32(list + core::kListData, moved);
    gmemset(moved + 4 * static_cast<uint32_t>(capacity), 0,
            4 * static_cast<uint32_t>(grown - capacity));
    return true;
}

MIREL_FN(arr_list_construct, 0x00072760) {
    const uint32_t self = g_cpu.ecx;
    construct_list(self, arg(1), arr::kObjectListVtable);
    g_cpu.eax = self;
    ret(4);
}

MIREL_FN(arr_memberlist_construct, 0x00072940) {
    const uint32_t self = g_cpu.ecx;
    construct_list(self, arg(1), arr::kMemberListVtable);
    g_cpu.eax = self;
    ret(4);
}

// The entries are copied as plain words into a block of exactly the
// source's count in the new list's own heap; no reference changes. Without
// that block the copy starts empty.
MIREL_FN(arr_list_construct_copy, 0x000727B0) {
    const uint32_t self = g_cpu.ecx, source = arg(1);
    thiscall(&heap_object_construct_copy, self, source);
    st32(self, arr::kObjectListVtable);
    const int32_t count = lds32(source + core::kListCount);
    const uint32_t from = ld32(source + core::kListData);
    st32(self + core::kListCount, static_cast<uint32_t>(count));
    st32(self + core::kListData, 0);
    if (from != 0) {
        const uint32_t bytes = 4 * static_cast<uint32_t>(count < 0 ? 0 : count);
        const uint32_t heap = heap::owner_heap(self);
        const bool fits = count < static_cast<int32_t>(UINT32_MAX / 4);
        const uint32_t block = heap == 0 || !fits ? 0 : vcall(heap, core::kHeapAlloc, bytes);
        if (block == 0) {
            heap::refuse("object list 0x%08X copied empty: no block for %d entries", self, count);
            st32(self + core::kListCount, 0);
        } else {
            gmemcpy(block, from, bytes);
            st32(self + core::kListData, block);
        }
    }
    g_cpu.eax = self;
    ret(4);
}

MIREL_FN(arr_list_reserve, 0x00072830) {
    arr::list_reserve(g_cpu.ecx, static_cast<int32_t>(arg(1)));
    ret(4);
}

// Zeroes the entries from the count up to the capacity, asking the heap for
// the capacity before every entry.
MIREL_FN(arr_list_clear_spare, 0x00072900) {
    const uint32_t list = g_cpu.ecx;
    const int32_t count = lds32(list + core::kListCount);
    for (uint32_t i = count < 0 ? 0 : static_cast<uint32_t>(count); i < arr::list_capacity(list);
         ++i) {
        st32(ld32(list + core::kListData) + 4 * i, 0);
    }
    ret();
}
