// Methods of the `Heap` base record shared by every heap class: the twelve
// statistics counters and the game-wide totals beside them, string copies
// into a heap, the forwarding allocation entry and tracing through the
// object attached to the heap.
//
// Counters (signed 64-bit), per group {added, removed, current, highest}:
// bytes at +8, the second byte amount at +40, blocks at +72. Byte +104 is the
// statistics switch (a copy of a global byte), +105 makes the heap feed the
// game-wide totals.
#include "game/core/heap/heap.h"
#include "runtime/toolkit.h"

using namespace mirel;
using namespace heaps;

namespace {

constexpr uint32_t kBytes = 8, kBytes2 = 40, kBlocks = 72;

// One group of four counters at the given addresses.
struct Group {
    uint32_t added, removed, current, highest;
};

constexpr Group heap_group(uint32_t heap, uint32_t at) {
    return {heap + at, heap + at + 8, heap + at + 16, heap + at + 24};
}
constexpr Group global_group(const uint32_t (&g)[4]) { return {g[0], g[1], g[2], g[3]}; }

int64_t lds64(uint32_t a) { return static_cast<int64_t>(ld64(a)); }
void sts64(uint32_t a, int64_t v) { st64(a, static_cast<uint64_t>(v)); }

// An allocation adds to the running total and the current value and lifts
// the highest value; a free adds to the removed total and lowers the
// current value, leaving the highest value alone.
void account(const Group& g, int64_t amount, bool allocation) {
    if (allocation) {
        sts64(g.added, lds64(g.added) + amount);
        int64_t current = lds64(g.current) + amount;
        sts64(g.current, current);
        if (current > lds64(g.highest)) sts64(g.highest, current);
    } else {
        sts64(g.removed, lds64(g.removed) + amount);
        sts64(g.current, lds64(g.current) - amount);
    }
}

void account_all(const Group& bytes, const Group& bytes2, const Group& blocks) {
    int64_t amount = static_cast<int32_t>(arg(1));
    int64_t amount2 = static_cast<int32_t>(arg(2));
    bool allocation = (arg(3) & 0xFF) != 0;
    account(bytes, amount, allocation);
    account(bytes2, amount2, allocation);
    account(blocks, 1, allocation);
}

// Copies the zero-terminated text at `text` into `block` (when the heap
// gave one) and leaves EAX = block.
void finish_copy(uint32_t text, uint32_t block, uint32_t n) {
    if (block != 0) gmemcpy(block, text, n);
    g_cpu.eax = block;
}

}  // namespace

// (amount, second amount, flag8), pops 12: the heap's own counters.
MIREL_FN(core_heap_stats_update, 0x00058D30) {
    uint32_t heap = g_cpu.ecx;
    account_all(heap_group(heap, kBytes), heap_group(heap, kBytes2), heap_group(heap, kBlocks));
    ret(12);
}

// cdecl (amount, second amount, flag8): the game-wide totals.
MIREL_FN(core_heap_stats_update_global, 0x00058E40) {
    account_all(global_group(kGlobalBytes), global_group(kGlobalBytes2),
                global_group(kGlobalBlocks));
    ret();
}

// (): clears the twelve counters, feeds the game-wide totals again and takes
// the statistics switch afresh.
MIREL_FN(core_heap_stats_reset, 0x00058CD0) {
    uint32_t heap = g_cpu.ecx;
    gmemset(heap + 8, 0, 96);
    st8(heap + 105, 1);
    st8(heap + 104, ld8(kStatsSwitch));
    ret();
}

// (): takes the statistics switch afresh.
MIREL_FN(core_heap_stats_refresh_switch, 0x00058CC0) {
    st8(g_cpu.ecx + 104, ld8(kStatsSwitch));
    ret();
}

// (text), pops 4 -> EAX = a copy of the text in this heap, or 0 when the
// heap has no room.
MIREL_FN(core_heap_strdup, 0x00058C00) {
    uint32_t heap = g_cpu.ecx;
    uint32_t text = arg(1);
    uint32_t n = static_cast<uint32_t>(gstrlen(text)) + 1;
    finish_copy(text, vcall(heap, kSlotAlloc, n), n);
    ret(4);
}

// (text, alignment), pops 8 -> EAX = an aligned copy of the text, or 0.
MIREL_FN(core_heap_strdup_aligned, 0x00058C40) {
    uint32_t heap = g_cpu.ecx;
    uint32_t text = arg(1);
    uint32_t alignment = arg(2);
    uint32_t n = static_cast<uint32_t>(gstrlen(text)) + 1;
    finish_copy(text, vcall(heap, kSlotAllocAligned, n, alignment), n);
    ret(8);
}

// Continues in the heap's slot 52 with the caller's arguments and return
// address.
MIREL_FN(core_heap_forward_alloc, 0x00058BF0) { ijump(vtarget(g_cpu.ecx, kSlotAlloc)); }

// (value, category, depth), pops 12: passes the value to the object attached
// to the heap when the category is 0 or enabled in the trace mask.
MIREL_FN(core_heap_trace, 0x00058C80) {
    g_cpu.eax = arg(2);
    return jump(core_heap_trace_from_eax);
}

// Second entry of core_heap_trace: the category is already in EAX.
MIREL_FN(core_heap_trace_from_eax, 0x00058C84) {
    uint32_t heap = g_cpu.ecx;
    uint32_t category = g_cpu.eax;
    uint32_t value = arg(1);
    uint32_t depth = arg(3);
    if (category == 0 || (category & ld32(kTraceMask)) != 0) {
        uint32_t attached = vcall(heap, kSlotAttached);
        if (attached != 0) vcall(attached, 24, value, depth + 1);
    }
    ret(12);
}
