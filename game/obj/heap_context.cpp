// The heap context's constructor and shutdown, and the heap tag writers.
#include "game/obj/heap_context.h"

#include <cstdio>
#include <vector>

#include "game/core/core.h"
#include "game/heap/front.h"
#include "game/heap/lists.h"
#include "game/heap/memory_services.h"
#include "game/obj/heap_reports.h"
#include "game/obj/release.h"
#include "runtime/toolkit.h"

using namespace mirel;
using namespace obj::heapctx;

namespace {

constexpr uint32_t kRecords = core::kContextSlotCount;
constexpr uint32_t kFrameworkHeap = 0x30, kFrameworkSecondHeap = 0x34;

uint32_t record_at(uint32_t context, uint32_t k) {
    return context + core::kContextSlots + core::kContextSlotSize * k;
}

// The context stack's depth; a depth outside 0 to 4 is reported and taken
// as 0.
int32_t stack_depth() {
    const int32_t depth = lds32(core::kContextStackIndex);
    if (depth >= 0 && depth <= kStackEntries) return depth;
    std::fprintf(stderr, "[HEAP] heap context stack depth %d is outside 0 to 4; taken as 0\n",
                 depth);
    st32(core::kContextStackIndex, 0);
    return 0;
}

// Pops contexts while the depth is above `keep`, dropping one reference of
// each.
void pop_to(int32_t keep) {
    for (int32_t d = stack_depth(); d > keep; d = lds32(core::kContextStackIndex)) {
        const uint32_t entry = ld32(core::kContextStack + 4 * static_cast<uint32_t>(d));
        st32(core::kContextStackIndex, static_cast<uint32_t>(d - 1));
        obj::drop_ref(entry);
    }
}

void framework_set(uint32_t offset, uint32_t value) {
    if (const uint32_t framework = ld32(core::kFrameworkContextPtr)) st32(framework + offset, value);
}

// The distinct tag records of the context's heaps, in record order.
std::vector<uint32_t> tag_records(uint32_t context) {
    std::vector<uint32_t> seen;
    for (uint32_t k = 0; k < kRecords; ++k) {
        const uint32_t heap = ld32(record_at(context, k));
        if (heap == 0) continue;
        const uint32_t tag = vcall(heap, kSlotTagRecord);
        if (tag == 0) continue;
        bool known = false;
        for (uint32_t t : seen) known = known || t == tag;
        if (!known) seen.push_back(tag);
    }
    return seen;
}

void tag_all(uint32_t writer) {
    const uint32_t text = arg(1);
    for (uint32_t tag : tag_records(g_cpu.ecx)) ithiscall(writer, tag, text);
    ret(4);
}

void tag_collect(uint32_t writer, uint32_t text_offset) {
    const uint32_t text = arg(1);
    uint32_t out = arg(2);
    int32_t n = static_cast<int32_t>(arg(3));
    for (uint32_t tag : tag_records(g_cpu.ecx)) {
        if (n <= 0) break;
        st32(out, tag + text_offset);
        out += 4;
        --n;
        ithiscall(writer, tag, text);
    }
    ret(12);
}

void tag_each(uint32_t writer) {
    uint32_t in = arg(1);
    int32_t n = static_cast<int32_t>(arg(2));
    for (uint32_t tag : tag_records(g_cpu.ecx)) {
        if (n <= 0) break;
        ithiscall(writer, tag, ld32(in));
        in += 4;
        --n;
    }
    ret(8);
}

}  // namespace

MIREL_FN(obj_heap_context_get_class, 0x0007DD10) {
    g_cpu.eax = ld32(kClassSlot);
    ret();
}

MIREL_FN(obj_heap_context_construct, 0x0007DD20) {
    const uint32_t self = g_cpu.ecx;
    st8(self + 7, 0);
    st32(self, kVtable);
    st32(self + 8, 30);
    st32(self + 12, 0);
    st32(self + 16, 0);
    st32(self + obj::kCountWord, 1);
    gmemset(self + core::kContextSlots, 0, core::kContextSlotSize * kRecords);
    thiscall(&core_name_table_init, self);
    g_cpu.eax = self;
    ret();
}

// Takes the context stack down, frees each distinct heap of the records
// once (heap 0 last, after the heap lists are gone) and clears the
// framework's heap fields.
MIREL_FN(obj_heap_context_shutdown, 0x0007DD60) {
    const uint32_t self = g_cpu.ecx;
    pop_to(1);
    framework_set(kFrameworkSecondHeap, 0);
    const uint32_t first = ld32(record_at(self, 0));
    if (ld8(kSingleHeap) == 0) {
        std::vector<uint32_t> freed;
        for (uint32_t k = 6; k >= 1; --k) {
            const uint32_t record = record_at(self, k);
            const uint32_t heap = ld32(record);
            if (heap == 0) continue;
            bool done = heap == first;
            for (uint32_t f : freed) done = done || f == heap;
            if (!done) {
                ccall(&heap_list_unregister, heap);
                vcall(heap, kSlotHeapEnd);
                iccall(heap::kRtlFree, heap);
                freed.push_back(heap);
            }
            st32(record, 0);
        }
    }
    ccall(&obj_heap_lists_teardown, first);
    pop_to(0);
    framework_set(kFrameworkHeap, 0);
    if (first != 0) iccall(heap::kRtlFree, first);
    ret();
}

MIREL_FN(obj_heap_context_tag_first_all, 0x0007DE70) { tag_all(kTagSetFirst); }
MIREL_FN(obj_heap_context_tag_first_collect, 0x0007DF00) { tag_collect(kTagSetFirst, kTagTextFirst); }
MIREL_FN(obj_heap_context_tag_first_each, 0x0007DFB0) { tag_each(kTagSetFirst); }
MIREL_FN(obj_heap_context_tag_second_all, 0x0007E060) { tag_all(kTagSetSecond); }
MIREL_FN(obj_heap_context_tag_second_collect, 0x0007E0F0) {
    tag_collect(kTagSetSecond, kTagTextSecond);
}
MIREL_FN(obj_heap_context_tag_second_each, 0x0007E1A0) { tag_each(kTagSetSecond); }
