// The 160-byte heap class, heap registration, and the heap context's set-up
// and deleting destructor.
#include "game/reg/heaps.h"

#include <cstdio>

#include "game/core/core.h"
#include "game/heap/lists.h"
#include "game/heap/memory_services.h"
#include "game/obj/block_heap.h"
#include "game/obj/heap_reports.h"

using namespace mirel;

namespace {

using namespace reg;

constexpr uint32_t kRecordCount = core::kContextSlotCount;

uint32_t record_at(uint32_t context, uint32_t k) {
    return context + core::kContextSlots + core::kContextSlotSize * k;
}

void count_word_one(uint32_t object) {
    st32(object + obj::kCountWord, 1);
}

// Sets a field of the FrameworkContext (nothing while there is none).
void framework_set(uint32_t offset, uint32_t value) {
    if (const uint32_t framework = ld32(core::kFrameworkContextPtr)) st32(framework + offset, value);
}

void change_counter_add(uint8_t delta) {
    st8(kHeapChangeCounter, static_cast<uint8_t>(ld8(kHeapChangeCounter) + delta));
}

// A new heap object of the configured kind from the run-time library's
// malloc: the 160-byte class for the heap-kind name of that class, a block
// heap for every other name or none. 0 when malloc gives nothing.
uint32_t new_heap() {
    const uint32_t kind = ld32(kHeapKindName);
    const bool small = kind != 0 && core::guest_text_equal(kind, kHeapKindSmall);
    const uint32_t block = iccall(heap::kRtlMalloc, small ? kHeapClassSize : kBlockHeapObjectSize);
    if (block == 0) return 0;
    thiscall(small ? &reg_heap_construct : &obj_bheap_construct, block);
    return block;
}

// The four configuration cases; `status` is a word of the caller's frame.
void apply_size(uint32_t heap, uint32_t size_global, uint32_t status) {
    const uint32_t size = ld32(size_global);
    if (size != 0) vcall(heap, kSlotInitialSize, status, size);
}

void configure_framework(uint32_t heap, uint32_t status) {
    vcall(heap, kSlotPrepare);
    apply_size(heap, kConfigSizes[0], status);
    vcall(heap, kSlotStart);
    framework_set(kFrameworkHeap, heap);
    ccall(&heap_lists_init, heap);
}

void configure_listed(uint32_t heap, uint32_t size_global, uint32_t status) {
    vcall(heap, kSlotPrepare);
    apply_size(heap, size_global, status);
    ccall(&heap_list_register, heap);
    vcall(heap, kSlotStart);
}

void configure(uint32_t heap, uint32_t k, uint32_t status) {
    const uint32_t label = ld32(kHeapConfigTable + 4 * k);
    switch (label) {
        case kConfigFramework:
            configure_framework(heap, status);
            return;
        case kConfigSecond:
            framework_set(kFrameworkSecondHeap, heap);
            configure_listed(heap, kConfigSizes[1], status);
            return;
        case kConfigThird:
            configure_listed(heap, kConfigSizes[2], status);
            return;
        case kConfigFourth:
            configure_listed(heap, kConfigSizes[3], status);
            return;
        case kConfigNone:
            return;
        default:
            std::fprintf(stderr,
                         "[HEAP] heap configuration entry %u holds 0x%08X, no configuration: "
                         "heap record left unconfigured\n",
                         k, label);
            return;
    }
}

// The set-up's steps; `frame` is the routine's 28-byte local frame.
void setup(uint32_t context, uint32_t frame) {
    const int32_t depth = lds32(core::kContextStackIndex);
    if (context != 0 && depth >= 0 && depth <= 3) {
        st32(core::kContextStack + 4 * static_cast<uint32_t>(depth + 1), context);
        st32(core::kContextStackIndex, static_cast<uint32_t>(depth + 1));
        obj::add_ref(context);
    }
    const bool single = ld8(kSingleHeap) != 0;
    const uint32_t status = frame;
    for (uint32_t k = 0; k < kRecordCount; ++k) {
        const bool make = k == 0 || (!single && k >= 4 && k <= 6);
        uint32_t heap;
        if (make) {
            if (k == 0) {
                if (const uint32_t current = core::current_heap_context())
                    vcall(current, core::kContextHeapForId, core::kDefaultHeapId);
            } else {
                ccall(&heap_default_subheap);
            }
            heap = new_heap();
        } else {
            heap = ld32(record_at(context, 0));
        }
        st32(record_at(context, k), heap);
        if (heap == 0) continue;
        if (single) {
            if (k == 0) configure_framework(heap, status);
            if (k == 4) framework_set(kFrameworkSecondHeap, heap);
        } else if (k < kHeapConfigCount) {
            configure(heap, k, status);
        }
        obj::add_ref(heap);
    }
}

constexpr uint32_t kSetupFrame = 28;

}  // namespace

MIREL_FN(reg_heap_construct, 0x000823F0) {
    const uint32_t self = g_cpu.ecx;
    count_word_one(self);
    st32(self, kHeapClassVtable);
    st32(self + 116, 0);
    st32(self + 148, 0);
    g_cpu.eax = self;
    ret();
}

MIREL_FN(reg_heap_init_fields, 0x00082340) {
    const uint32_t self = g_cpu.ecx;
    count_word_one(self);
    st32(self + 120, 0);
    vcall(self, kSlotFieldsReset);
    st32(self + 124, 0);
    st32(self + 128, 0xFFFFFFFFu);
    st32(self + 132, 0xFFFFFFFFu);
    st32(self + 136, 0);
    st32(self + 140, 0);
    st16(self + 144, 1);
    const uint32_t held148 = ld32(self + 148);
    obj::drop_ref(held148);
    st32(self + 148, 0);
    st8(self + 112, 0);
    change_counter_add(1);
    const uint32_t held116 = ld32(self + 116);
    obj::drop_ref(held116);
    st32(self + 116, 0);
    st32(self + 152, 1);
    st32(self + 156, 12);
    ret();
}

MIREL_FN(reg_heap_clear_flag112, 0x00082430) {
    st8(g_cpu.ecx + 112, 0);
    ret();
}

MIREL_FN(reg_heap_register, 0x00082440) {
    const uint32_t self = g_cpu.ecx;
    change_counter_add(1);
    st8(self + kHeapStatsCopy, ld8(kHeapStatsByte));
    ccall(&heap_list_register, self);
    ret();
}

MIREL_FN(reg_heap_unregister, 0x00082460) {
    change_counter_add(0xFF);
    ccall(&heap_list_unregister, g_cpu.ecx);
    ret();
}

// Pushes the context (depth 0 to 3), then fills the 46 heap records: heaps
// of their own for record 0 and, unless one heap serves all, records 4 to 6;
// heap 0 for the others. Each record holding a heap counts one reference.
MIREL_FN(reg_heap_context_setup, 0x00086080) {
    g_cpu.esp -= kSetupFrame;
    setup(g_cpu.ecx, g_cpu.esp);
    g_cpu.esp += kSetupFrame;
    ret();
}

// The set-up entered after its frame reservation: the caller has reserved
// the 28 bytes below the return address, which the epilogue releases.
MIREL_FN(reg_heap_context_setup_in_frame, 0x00086083) {
    setup(g_cpu.ecx, g_cpu.esp);
    g_cpu.esp += kSetupFrame;
    ret();
}

// (flags): empties the records (names copied again) without releasing their
// heaps, drops the held object and, with bit 0, frees the context's block.
MIREL_FN(reg_heap_context_destroy, 0x00086000) {
    const uint32_t self = g_cpu.ecx, flags = arg(1);
    st32(self, kHeapContextVtable);
    st32(self + obj::kCountWord, 0);
    gmemset(self + core::kContextSlots, 0, core::kContextSlotSize * kRecordCount);
    thiscall(&core_name_table_init, self);
    obj::drop_ref(ld32(self + kHeapContextHeld));
    if (flags & 1) {
        if (heap::reflection_up()) {
            if (const uint32_t owner = ccall(&core_heap_find_owner, self))
                vcall(owner, core::kHeapFree, self);
        } else {
            iccall(heap::kRtlFree, self);
        }
    }
    g_cpu.eax = self;
    ret(4);
}
