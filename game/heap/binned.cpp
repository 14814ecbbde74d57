// The binned heap's direct blocks, its bin-table creation, the ownership test
// of a block, the mode flags and the small field getters among them.
//
// A direct block is a region R of its own from the memory services with a
// 12-byte header: R + 0 the header word (two extra words, size bits 0-18,
// heap index bits 0-4, bit 31), R + 8 0x82000000 | index bits 5-16 << 12 |
// size bits 19-30, payload at R + 12. With debug guards the payload starts
// with the distance word 8 and the front guard, the caller's block follows,
// and the block's last word is the back guard.
#include "game/core/globals.h"
#include "game/heap/block_heap.h"
#include "game/heap/memory_services.h"
#include "game/heap/print.h"

using namespace mirel;
using namespace heap::block;

namespace {

constexpr uint32_t kDirectMark = 0x82000000u;
constexpr uint32_t kGuardExtra = 12;
constexpr uint32_t kGuardDistance = 8;
constexpr uint32_t kMaxGuardDistance = 0x100010;
constexpr uint32_t kMemZeroAlloc = 4;
constexpr uint32_t kTablesCreated = 0x003B7274;
constexpr uint32_t kPairArrayWords = 512;

// Mode flags.
constexpr uint32_t kGuards = 1, kFillPattern = 2, kFillZero = 4, kQuietGrowth = 0x20;

void fill(uint32_t at, uint32_t n, uint32_t pattern) {
    uint32_t i = 0;
    for (; i + 4 <= n; i += 4) st32(at + i, pattern);
    for (; i < n; ++i) st8(at + i, static_cast<uint8_t>(pattern));
}

}  // namespace

// this = heap; (size), pops 4 -> EAX the caller's block or 0.
MIREL_FN(heap_binned_alloc_direct, 0x0006B1F0) {
    const uint32_t heap = g_cpu.ecx;
    const uint32_t size = arg(1);
    const uint32_t lock = ld32(heap + kLock);
    const uint32_t word = stack_alloc(4);
    if (lock != 0) vcall(lock, kLockTake, word, 1u);
    const uint32_t flags = ld32(heap + kFlags);
    const uint32_t extra = (flags & kGuards) ? kGuardExtra : 0;
    uint32_t result = 0;
    bool room = false;
    for (;;) {
        room = ld32(heap + kNoLimit) != 0 ||
               static_cast<uint64_t>(ld32(heap + kInUse)) + size <= ld32(heap + kGrowthLimit);
        if (room || (vcall(heap, kSlotGrow, size, 1u) & 0xFF) == 0) break;
    }
    const uint32_t limit = ld32(heap + kGrowthLimit), in_use = ld32(heap + kInUse);
    if (!room) {
        if (flags & kQuietGrowth) {
            heap::report_once(check_level(heap) > 0 && report_level(heap) > 0, heap, 0x003B7330,
                              &heap_channel4_print, 0x00319CF0u, limit, in_use);
        } else if (report_level(heap) > 2) {
            // Printed without the context call.
            if (ld8(0x003B732E) == 0 &&
                ccall(&heap_channel4_print, 0x00319C30u, ld32(heap + kTag), size, in_use, limit) ==
                    heap::kAnswerDoNotRepeat)
                st8(0x003B732E, 1);
        }
    } else if (const uint32_t r = vcall(ld32(heap::kSystemMemory), heap::kMemAlloc,
                                        size + extra + 12);
               r == 0) {
        if (report_level(heap) > 2 && ld8(0x003B732F) == 0 &&
            ccall(&heap_channel4_print, 0x00319CA8u, ld32(heap + kTag), size) ==
                heap::kAnswerDoNotRepeat)
            st8(0x003B732F, 1);
    } else {
        const uint32_t index =
            static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(
                                      vcall(heap, core::kHeapOwnerByte) & 0xFF)) >> 1) &
            0xFF;
        const uint32_t stored = size + extra;
        st32(r, core::kBlockLarge | ((index & 0x1F) << 24) | ((stored & 0x7FFFF) << 5) | (2 << 1));
        st32(r + 8, kDirectMark | (((index >> 5) & 0xFFF) << 12) | ((stored >> 19) & 0xFFF));
        const uint32_t length = length_of(r);
        if (ld64(heap + kFixedSize) == 0 && ld8(heap + kTracking) != 0)
            vcall(heap, kSlotTrack, size, length, 1u);
        const uint32_t p = r + 12;
        if (flags & kFillPattern) {
            fill(p, length - 12 - extra, 0xCDCDCDCDu);
        } else if (flags & kFillZero) {
            fill(p, length - 12 - extra, 0);
        }
        result = p;
        if (flags & kGuards) {
            st32(p, kGuardDistance);
            st32(p + 4, kFrontGuard);
            result = p + kGuardDistance;
            st32(r + length - 4, kBackGuard);
        }
    }
    if (lock != 0) vcall(lock, kLockGive, argp(1));
    g_cpu.esp += 4;
    g_cpu.eax = result;
    ret(4);
}

// this = heap; (block), pops 4 -> AL 1 when the block's header names this heap.
MIREL_FN(heap_binned_is_own, 0x0006B530) {
    const uint32_t heap = g_cpu.ecx;
    uint32_t block = arg(1);
    g_cpu.set_al(0);
    if (block == 0) return ret(4);
    if (ld32(block - 4) == kFrontGuard) {
        const uint32_t distance = ld32(block - 8);
        if (distance > kMaxGuardDistance) return ret(4);
        block -= distance;
    }
    const uint32_t h = core::block_header_of(block);
    if (h == 0) return ret(4);
    const uint32_t list = ld32(core::kHeapListEven);
    const uint32_t index = tag_of(h) >> 1;
    uint32_t owner = 0;
    if (list != 0 && index < ld32(list + 4)) owner = ld32(ld32(list) + 4 * index);
    g_cpu.set_al(owner == heap ? 1 : 0);
    ret(4);
}

// this = heap; (flags), pops 4: the guard bit changes only while the heap
// takes no part in owner searches.
MIREL_FN(heap_binned_set_flags, 0x0006B590) {
    const uint32_t heap = g_cpu.ecx;
    const uint32_t flags = arg(1);
    if (((flags ^ ld32(heap + kFlags)) & kGuards) == 0 ||
        (vcall(heap, core::kHeapIsOpen) & 0xFF) == 0) {
        st32(heap + kFlags, flags);
    } else {
        heap::report_once(report_level(heap) > 0, heap, 0x003B7331, &heap_channel4_print,
                          0x00319D58u);
    }
    ret(4);
}

// this = heap; (unused), pops 4: a zeroed state record with a 512-word pair array.
MIREL_FN(heap_binned_create_bin_table, 0x0006B620) {
    const uint32_t heap = g_cpu.ecx;
    const uint32_t mem = ld32(heap::kSystemMemory);
    const uint32_t state = vcall(mem, heap::kMemAlloc, kStateBytes);
    st32(heap + kState, state);
    if (state == 0) {
        // Reported once; the heap stays without a table.
        heap::report_once(true, heap, 0x003B7332, &heap_channel1_print, 0x00319DD0u);
        return ret(4);
    }
    gmemset(state, 0, kStateBytes);
    const uint32_t pairs = vcall(mem, kMemZeroAlloc, kPairArrayWords, 4u);
    st32(state + kPairs, pairs);
    if (pairs == 0 && ld8(0x003B7332) == 0 &&
        ccall(&heap_channel1_print, 0x00319DD0u) == heap::kAnswerDoNotRepeat)
        st8(0x003B7332, 1);
    st32(state + kPairCapacity, kPairArrayWords);
    st32(state + kPairCount, 0);
    st32(state + kMostPairs, 0);
    st32(state + 2060, 0xFFFFFFFFu);
    st32(state + 2064, 0);
    st32(kTablesCreated, ld32(kTablesCreated) + 1);
    ret(4);
}

#define HEAP_FIELD_GETTER(name, address, offset) \
    MIREL_FN(name, address) {                    \
        g_cpu.eax = ld32(g_cpu.ecx + (offset));  \
        ret();                                   \
    }
HEAP_FIELD_GETTER(heap_field176_get, 0x0006B610, 176)
HEAP_FIELD_GETTER(heap_field136_get, 0x0006B710, 136)
HEAP_FIELD_GETTER(heap_field144_get, 0x0006C320, 144)
HEAP_FIELD_GETTER(heap_field156_get, 0x0006C330, 156)
HEAP_FIELD_GETTER(heap_field148_get, 0x0006C910, 148)
#undef HEAP_FIELD_GETTER

// this = object: clears word +8 of its lock object (none: nothing to clear)
// and its byte +127.
MIREL_FN(heap_clear_field120_state, 0x0006B700) {
    const uint32_t heap = g_cpu.ecx;
    if (const uint32_t lock = ld32(heap + kLock); lock != 0) st32(lock + 8, 0);
    st8(heap + 127, 0);
    g_cpu.eax = 0;
    ret();
}
