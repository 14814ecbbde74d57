// Entry passes and packed tables of a processing collection.
//
// The builders allocate their tables from the collection's heap; when no
// block can be had they answer failure and write nothing.
#include "game/arr/processing_passes.h"

#include <algorithm>

#include "game/arr/element_array.h"
#include "game/arr/named_collection.h"
#include "game/core/core.h"
#include "game/heap/archive.h"
#include "game/heap/class_layout.h"
#include "game/heap/member_blocks.h"
#include "game/heap/refusal.h"
#include "game/heap/status.h"
#include "game/obj/ref_release.h"
#include "runtime/toolkit.h"

using namespace mirel;
using namespace arr;

namespace {

constexpr uint32_t kListData = 8, kListCount = 12;   // MemberList

// Member i of the shared member list, fetched anew each time.
uint32_t shared_member(int32_t i) {
    const uint32_t list = ccall(&heap_shared_member_list);
    return list == 0 ? 0 : ld32(ld32(list + kListData) + 4 * static_cast<uint32_t>(i));
}
int32_t shared_count() {
    const uint32_t list = ccall(&heap_shared_member_list);
    return list == 0 ? 0 : lds32(list + kListCount);
}
uint32_t class_of(uint32_t object) { return object == 0 ? 0 : vcall(object, core::kObjectGetClass); }
uint32_t class_name(uint32_t cls) { return cls == 0 ? 0 : ld32(cls + kClassName); }
uint32_t name_size(uint32_t name) { return name == 0 ? 1 : static_cast<uint32_t>(gstrlen(name)) + 1; }

uint32_t table_block(uint32_t pc, uint32_t size, const char* what) {
    const uint32_t block = vcall(ld32(pc + kPcHeap), core::kHeapAllocAligned, size, kTableAlignment);
    if (block == 0) heap::refuse("processing collection %s of %u bytes: allocation failed", what, size);
    return block;
}

bool is_binding_entry(uint32_t entry) {
    return heap::class_is_or_derives(class_of(entry), ld32(kBindingEntryClassPtr));
}

// Calls `slot` of every entry in index order, each prepared first, with the
// argument `value`; entries that `skip` names are passed over.
template <class Skip>
void pass(uint32_t pc, uint32_t slot, uint32_t value, Skip skip) {
    for (int32_t i = 0; i < obj::count_of(pc); ++i) {
        const uint32_t e = named_entry_at(pc, i);
        if (e != 0 && !skip(e)) vcall(e, slot, value);
    }
}
void pass(uint32_t pc, uint32_t slot, uint32_t value) {
    pass(pc, slot, value, [](uint32_t) { return false; });
}

template <class Body>
void answer(Body body) {
    const uint32_t out = arg(1);
    heap::write_status(out, body());
    g_cpu.eax = out;
    ret(4);
}

}  // namespace

MIREL_FN(arr_pc_build_class_table, 0x00071F10) {
    const uint32_t pc = g_cpu.ecx;
    answer([pc] {
        const int32_t n = std::max(shared_count(), 0);
        st32(pc + kPcClassCount, static_cast<uint32_t>(n));
        uint32_t size = kClassRecord * static_cast<uint32_t>(n);
        for (int32_t i = 0; i < n; ++i) size += name_size(class_name(class_of(shared_member(i))));
        st32(pc + kPcClassTableSize, size);
        const uint32_t block = table_block(pc, size, "class table");
        st32(pc + kPcClassTable, block);
        if (block == 0) return false;
        for (int32_t i = 0; i < n; ++i) {
            const uint32_t cls = class_of(shared_member(i));
            const uint32_t r = block + kClassRecord * static_cast<uint32_t>(i);
            st32(r, name_size(class_name(cls)));
            st32(r + 4, cls == 0 ? 0 : ld32(cls + kClassWordA));
            st32(r + 8, cls == 0 ? 0 : ld32(cls + kClassWordB));
        }
        uint32_t to = block + kClassRecord * static_cast<uint32_t>(n);
        const uint32_t end = block + size;
        for (int32_t i = 0; i < n && to < end; ++i) {
            const uint32_t name = class_name(class_of(shared_member(i)));
            const uint32_t len = std::min(name_size(name), end - to);
            if (name == 0) {
                st8(to, 0);
            } else {
                gmemcpy(to, name, len);
            }
            to += len;
        }
        if (ld8(pc + kPcSwap) != 0) vcall(ld32(pc + kPcSwap32), kSwapSlot, block, 3 * static_cast<uint32_t>(n));
        return true;
    });
}

// The key table's first two words are swapped here, once; the archive's
// section writer leaves them as they are.
MIREL_FN(arr_pc_build_key_positions, 0x00072180) {
    const uint32_t pc = g_cpu.ecx;
    answer([pc] {
        const int32_t count = std::max(obj::count_of(pc), 0);
        const uint32_t size = 2 * static_cast<uint32_t>(count) + 8;
        st32(pc + kPcKeyTableSize, size);
        const uint32_t block = table_block(pc, size, "key-position table");
        st32(pc + kPcKeyTable, block);
        if (block == 0) return false;
        st32(block, size);
        st32(block + 4, static_cast<uint32_t>(count));
        const uint32_t keys = ld32(pc + kPcSortedKeys);
        for (int32_t i = 0; i < count; ++i) {
            const int32_t p = keys == 0 ? -1 : sorted_find(keys, obj::element(pc, i));
            st16(block + 8 + 2 * static_cast<uint32_t>(i), static_cast<uint16_t>(p));
        }
        if (ld8(pc + kPcSwap) != 0) {
            vcall(ld32(pc + kPcSwap32), kSwapSlot, block, 2u);
            vcall(ld32(pc + kPcSwap16), kSwapSlot, block + 8, static_cast<uint32_t>(count));
        }
        return true;
    });
}

MIREL_FN(arr_pc_pass_output, 0x00072250) {
    const uint32_t pc = g_cpu.ecx;
    answer([pc] {
        const uint32_t block = table_block(pc, ld32(pc + kPcOutputSize), "output block");
        st32(pc + kPcOutput, block);
        st32(pc + kPcCursor, block);
        if (block == 0) return false;
        pass(pc, kEntryOutput, pc);
        return true;
    });
}

MIREL_FN(arr_pc_read_block, 0x000722E0) {
    const uint32_t pc = g_cpu.ecx;
    answer([pc] {
        const uint32_t size = ld32(pc + kPcReadSize);
        Frame f(4);
        const uint32_t result = f.local(4);
        thiscall(&heap_archive_reserve_buffer, pc, result, size);
        const bool reserved = heap::is_ok(result);
        f.leave();
        if (!reserved) return false;
        st32(pc + kPcReadBlock, ld32(pc + kPcScratch));
        if (size == 0) return true;
        return vcall(ld32(pc + kPcSource), kSourceRead, ld32(pc + kPcScratch), size, 1u) == 1;
    });
}

MIREL_FN(arr_pc_pass_layout, 0x00072350) {
    const uint32_t pc = g_cpu.ecx;
    answer([pc] {
        pass(pc, kEntryLayoutFirst, pc, is_binding_entry);
        const uint32_t second = lds32(pc + kPcMode) > kLayoutHighModes ? kEntryLayoutHigh : kEntryLayoutLow;
        pass(pc, second, pc, is_binding_entry);
        return true;
    });
}

MIREL_FN(arr_pc_pass_prepare, 0x000724C0) {
    const uint32_t pc = g_cpu.ecx;
    answer([pc] {
        const bool first = ld8(pc + kPcFirstPassDone) == 0;
        pass(pc, kEntryPrepare, first ? 1u : 0u);
        if (first) st8(pc + kPcFirstPassDone, 1);
        return true;
    });
}

MIREL_FN(arr_pc_pass_35, 0x00072550) {
    const uint32_t pc = g_cpu.ecx;
    answer([pc] {
        pass(pc, kEntryPass35, pc);
        return true;
    });
}

MIREL_FN(arr_pc_pass_scratch, 0x000725F0) {
    const uint32_t pc = g_cpu.ecx, source = ld32(pc + kPcSource);
    int32_t s = lds32(pc + kPcScratchWanted);
    if (s < 0) s = lds32(source + kSourceScratchDefault);
    s = std::min(s, lds32(pc + kPcScratchLimit));
    st32(pc + kPcScratchSize, static_cast<uint32_t>(s));
    const uint32_t heap = ld32(pc + kPcHeap);
    const uint32_t block = vcall(heap, core::kHeapAllocAligned, static_cast<uint32_t>(s),
                                 ld32(source + kSourceScratchAlignment));
    st32(pc + kPcScratch, block);
    st32(pc + kPcScratchA, 0);
    st32(pc + kPcScratchB, 0);
    st32(pc + kPcScratchC, static_cast<uint32_t>(s));
    pass(pc, kEntryScratch, pc);
    vcall(heap, core::kHeapFree, block);
    st32(pc + kPcScratch, 0);
    g_cpu.eax = 1;
    ret();
}

MIREL_FN(arr_pc_pass_33, 0x000726E0) {
    const uint32_t pc = g_cpu.ecx;
    answer([pc] {
        st32(pc + kPcScratchA, 0);
        st32(pc + kPcScratchB, 0);
        st32(pc + kPcScratchC, 0);
        pass(pc, kEntryPass33, pc);
        return true;
    });
}
