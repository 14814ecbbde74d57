// Memory-region listing.
#include "game/reg/regions.h"

#include "game/core/core.h"
#include "game/core/heap/heap.h"
#include "game/heap/memory_services.h"
#include "game/heap/refusal.h"
#include "game/obj/field_ops.h"
#include "game/reg/bounded_format.h"
#include "runtime/toolkit.h"

using namespace mirel;
using namespace reg;

namespace {

void copy_text(uint32_t to, uint32_t text) {
    iccall(core::kRtlStrncpy, to, text, kRegionTextSize - 1);
    st8(to + kRegionTextSize - 1, 0);
}

// Allocates, fills and inserts one region record; skipped (with a report)
// when no context is current or no record can be had.
void add_region(uint32_t list, uint32_t start, uint32_t size, uint32_t kind, uint32_t owner) {
    const uint32_t context = core::current_heap_context();
    const uint32_t heap =
        context == 0 ? 0 : vcall(context, core::kContextHeapForId, ld32(kRegionHeapId));
    const uint32_t record = heap == 0 ? 0 : vcall(heap, core::kHeapAlloc, kRegionRecordSize);
    if (record == 0) {
        heap::refuse("region %08X+%08X not listed: no record", start, size);
        return;
    }
    gmemset(record, 0, kRegionRecordSize);
    st32(record + kRegionStart, start);
    st32(record + kRegionSize, size);
    copy_text(record + kRegionKind, kind);
    copy_text(record + kRegionOwner, owner);
    const uint32_t w = stack_alloc(4);
    st32(w, record);
    const uint32_t index = thiscall(&core_sorted_find_index, list, w, kCompareRegionStart);
    g_cpu.esp += 4;
    obj::insert_at(list, static_cast<int32_t>(index), record);
}

// The owner text of `object`: the current context's name of the record
// that holds it; 0 with no current context.
uint32_t owner_name(uint32_t object) {
    const uint32_t context = core::current_heap_context();
    return context == 0 ? 0 : vcall(context, kContextSlotNameOf, object);
}

constexpr uint32_t kPageSize = 0x1000;

bool listed(uint32_t object) { return (vcall(object, kSlotListed) & 0xFF) != 0; }

void add_self(uint32_t size_offset, uint32_t kind) {
    const uint32_t self = g_cpu.ecx, list = arg(1);
    if (listed(self)) {
        const uint32_t start = ld32(self + kObjRegionStart), size = ld32(self + size_offset);
        if (const uint32_t owner = owner_name(self)) add_region(list, start, size, kind, owner);
    }
    ret(4);
}

// The object's memory information record on the guest stack (words it does
// not provide stay 0xFFFFFFFF); released by the caller.
uint32_t memory_info(uint32_t object) {
    const uint32_t info = stack_alloc(kInfoSize);
    gmemset(info, 0xFF, kInfoSize);
    vcall(object, kSlotInfo, info);
    return info;
}

// The kind text of a page state, through the image's jump table.
uint32_t page_state_kind(uint32_t state) {
    switch (jt32(kPageStateCases, state)) {
        case 0x00088E62: return 0x00320AD8;
        case 0x00088E6B: return 0x00320ACC;
        case 0x00088E88: return 0x00320AB0;
        case 0x00088EA5: return 0x00320AA0;
        default: return core::kEmptyText;
    }
}

}  // namespace

MIREL_FN(reg_regions_add_self_a, 0x00088560) { add_self(kObjRegionSizeA, 0x003209B0); }
MIREL_FN(reg_regions_add_self_b, 0x00088660) { add_self(kObjRegionSize, 0x003209C8); }
MIREL_FN(reg_regions_add_self_c, 0x00088760) { add_self(kObjRegionSize, 0x003209E4); }
MIREL_FN(reg_regions_add_self_d, 0x000888A0) { add_self(kObjRegionSize, 0x00320A00); }

// One region per complete (start, end) pair of boundaries, numbered from 1
// in its kind text; a last unpaired boundary is not listed.
MIREL_FN(reg_regions_add_boundaries, 0x000881E0) {
    const uint32_t self = g_cpu.ecx, list = arg(1);
    const uint32_t state = ld32(self + kObjHeapState);
    if (listed(self)) {
        const uint32_t text = stack_alloc(kBoundaryTextSize);
        for (int32_t i = 0; i + 1 < lds32(state + kStateBoundaryCount); i += 2) {
            const uint32_t owner = owner_name(self);
            const uint32_t part = vcall(self, kSlotPartName);
            const int32_t count = lds32(state + kStateBoundaryCount);
            if (i + 1 >= count) break;
            reg::format_into(text, kBoundaryTextSize, kBoundaryFormat,
                             {static_cast<uint32_t>(i / 2 + 1), static_cast<uint32_t>(count / 2), part});
            const uint32_t bounds = ld32(state + kStateBoundaries) + 4 * static_cast<uint32_t>(i);
            const uint32_t start = ld32(bounds);
            if (owner != 0) add_region(list, start, ld32(bounds + 4) - start, text, owner);
        }
        g_cpu.esp += kBoundaryTextSize;
    }
    ret(4);
}

MIREL_FN(reg_regions_add_info_areas, 0x000889A0) {
    const uint32_t self = g_cpu.ecx, list = arg(1);
    const uint32_t info = memory_info(self);
    for (uint32_t a = 0; a < 5; ++a) {
        const uint32_t start = ld32(info + kInfoAreas + 8 * a);
        if (start != kInfoNone)
            add_region(list, start, ld32(info + kInfoAreas + 8 * a + 4), kInfoAreaKinds[a], kInfoOwner);
    }
    g_cpu.esp += kInfoSize;
    ret(4);
}

// One region per run of pages in one state in every present page map (a run
// ends with its map), then the information record's extra area.
MIREL_FN(reg_regions_add_page_runs, 0x00088D80) {
    const uint32_t self = g_cpu.ecx, list = arg(1);
    const uint32_t info = memory_info(self);
    for (uint32_t k = 0; k < heap::kPageMapCount; ++k) {
        const uint32_t map = heap::page_map_of(k);
        if (map == 0) continue;
        for (uint32_t p = 0; p < heap::kPagesPerMap;) {
            const uint32_t state = heap::page_state(map, p);
            uint32_t n = thiscall(&heap_pagemap_count_run, map, p, heap::kPagesPerMap - p, state, 3);
            if (n == 0) n = 1;
            add_region(list, (k * heap::kPagesPerMap + p) * kPageSize, n * kPageSize,
                       page_state_kind(state), kPagesOwner);
            p += n;
        }
    }
    const uint32_t start = ld32(info + kInfoExtraStart), size = ld32(info + kInfoExtraSize);
    if (start != kInfoNone && size != kInfoNone)
        add_region(list, start, size, kPagesExtraKind, kPagesOwner);
    g_cpu.esp += kInfoSize;
    ret(4);
}
