// The block heap: state set-up and consolidation of the fast lists, the
// settings record, segment checks, close, and the free, trim and full check.
//
// Freed blocks go to a fast list (unmerged), to the unsorted bin after
// merging with free neighbours, or into the top. The heap trusts the blocks
// it is given, but the walks of its lists read only its own memory and its
// sentinels: a list that leads elsewhere is refused with a line and left.
#include "game/obj/block_heap.h"

#include <algorithm>
#include <cstring>

#include "game/core/globals.h"
#include "game/core/heap/heap.h"
#include "game/heap/block_heap.h"
#include "game/heap/memory_services.h"
#include "game/heap/print.h"
#include "game/heap/refusal.h"

using namespace mirel;
using namespace heap::block;

namespace {

// Heap slots and fields of the close and the settings.
constexpr uint32_t kSlotFixedBase = 24, kSlotAfterClose = 25, kSlotReleaseAll = 86,
                   kSlotLeakCheck = 100, kSlotStateCheck = 101;
constexpr uint32_t kContextHeapName = 24;
constexpr uint32_t kLiveBlocks = 0x58, kCloseCounter = 0x38, kSetupSize = 200;
constexpr uint32_t kTrimThresholdDefault = 0x40000, kDirectThreshold = 0x7CC,
                   kMostDirect = 0x7D4, kCloseCount = 0x7F0;
constexpr uint32_t kSegments = kPairs, kSegmentCapacity = kPairCapacity, kSegmentCount = kPairCount;
constexpr uint32_t kSmallestFastLimit = 72, kFastSetupFloor = 76;
constexpr uint32_t kConsolidateFrom = 0x20000;
constexpr uint32_t kStaticProvider = 0x00394A60;
constexpr uint32_t kDefaultName = 0x0030AC04;
constexpr uint32_t kOpenHeaps = 0x003B7274, kInUseAtClose = 0x003B6620,
                   kCloseCounters = 0x003B6D8C;

uint32_t state_of(uint32_t heap) { return ld32(heap + kState); }
uint32_t success() { return ld32(heaps::kStatusSuccess); }

template <class... A>
void report(bool due, uint32_t heap, uint32_t once, uint32_t format, A... values) {
    heap::report_once(due, heap, once, &heap_channel4_print, format, values...);
}

void state_check(uint32_t heap) { heavy_check(heap); }
bool unlink(const Span& s, uint32_t q) { return unlink_free(s, q); }

// Rewrites h's header for a block of `total` bytes in the heap's name, no
// flags, the block in front in use.
void rewrite(uint32_t heap, uint32_t h, uint32_t total) {
    thiscall(&core_block_header_init, h, ld32(heap + kTag), 0xFFFFFFFFu, total, 0u, 0u, 0u, 0u);
    st32(h, ld32(h) | core::kBlockInUse);
}

// Puts h at the front of the unsorted bin.
void push_unsorted(uint32_t state, uint32_t h) {
    const uint32_t bin = no_top(state);
    const uint32_t first = next_link(bin);
    set_prev_link(h, bin);
    set_next_link(h, first);
    set_next_link(bin, h);
    set_prev_link(first, h);
}

uint32_t fast_bin_of(uint32_t state, uint32_t length) {
    return state + kFastBins + 4 * ((length >> 3) - 2);
}

void init_state(uint32_t heap) {
    if (ld32(heap::kSystemMemory) == 0) st32(heap::kSystemMemory, kStaticProvider);
    const uint32_t state = state_of(heap);
    for (uint32_t i = 1; i <= kBinCount; ++i) {
        const uint32_t bin = bin_sentinel(state, i);
        set_next_link(bin, bin);
        set_prev_link(bin, bin);
    }
    st32(state + kTopPad, 0);
    st32(state + kMostDirect, 0);
    st32(state + kDirectThreshold, kTrimThresholdDefault);
    st32(state + kTrimThreshold, kTrimThresholdDefault);
    st32(state + kProperties, ld32(state + kProperties) | 1);
    const uint32_t setup = ld32(heap + kSetupSize);
    st32(state + kFastLimit, (setup >= kFastSetupFloor ? setup : kSmallestFastLimit) |
                                 (ld32(state + kFastLimit) & 3));
    uint64_t region = ld64(heap + kFixedSize);
    if (region == 0) {
        st32(state + kTop, no_top(state));
    } else {
        const bool both = check_level(heap) > 0 && report_level(heap) > 0;
        uint32_t base = vcall(heap, kSlotFixedBase);
        report(both && base == 0, heap, 0x003B7352, 0x0031BD10u);
        if (base % 8 != 4) {
            const uint32_t moved = ((base + 7) & ~7u) | 4;
            region -= moved - base;
            base = moved;
        }
        report(both && (region >> 32) == 0 && static_cast<uint32_t>(region) <= setup, heap,
               0x003B7351, 0x0031BCB8u, setup);
        st32(state + kTop, base);
        const uint32_t low = static_cast<uint32_t>(region);
        if (low == 0) {
            // A multiple of 4 GiB: the largest size a header can hold.
            thiscall(&core_block_header_init, base, ld32(heap + kTag), 0x7FFFFFFFu, 0u, 0u, 0u,
                     0u, 0u);
        } else {
            thiscall(&core_block_header_init, base, ld32(heap + kTag), 0xFFFFFFFFu, low, 0u, 0u,
                     0u, 0u);
        }
        st32(base, ld32(base) | core::kBlockInUse);
    }
    st32(state + kPageSize, vcall(ld32(heap::kSystemMemory), heap::kMemPageSize));
}

void consolidate(uint32_t heap) {
    if (check_level(heap) >= 3) state_check(heap);
    const uint32_t state = state_of(heap);
    if (state == 0) {
        heap::refuse("block heap 0x%08X: no state record to consolidate", heap);
        return;
    }
    uint32_t word = ld32(state + kFastLimit);
    if (word == 0) {
        init_state(heap);
        if (check_level(heap) >= 2) thiscall(&heap_check_all, heap);
        return;
    }
    word &= ~kFastMayHold;
    st32(state + kFastLimit, word);
    const Span s(heap);
    const uint32_t last = std::min<uint32_t>((word >> 3) - 2, kFastBinCount - 1);
    const uint32_t bin1 = no_top(state);
    for (uint32_t k = 0; (word >> 3) >= 2 && k <= last; ++k) {
        uint32_t p = ld32(state + kFastBins + 4 * k);
        st32(state + kFastBins + 4 * k, 0);
        for (uint32_t steps = (s.hi - s.lo) / 16 + 1; p != 0; --steps) {
            if (steps == 0 || !s.holds(p, 16)) {
                heap::refuse("block heap 0x%08X: fast list %u leads to 0x%08X outside the heap",
                             heap, k, p);
                break;
            }
            const uint32_t following = next_link(p);
            if (check_level(heap) > 0) thiscall(&heap_block_report, heap, p);
            const uint32_t listed = length_of(p);
            const uint32_t next = p + listed;
            uint32_t size = listed;
            if (!prev_in_use(p)) {
                const uint32_t prev = ld32(p - 4);
                p -= prev;
                size += prev;
                unlink(s, p);
            }
            const uint32_t top = ld32(state + kTop);
            if (next != top) {
                const uint32_t n = length_of(next);
                const bool next_in_use = prev_in_use(next + n);
                st32(next, ld32(next) & ~core::kBlockInUse);
                if (!next_in_use) {
                    unlink(s, next);
                    size += n;
                }
                const uint32_t first = next_link(bin1);
                set_next_link(bin1, p);
                set_prev_link(first, p);
                thiscall(&core_block_set_total, p, size);
                st32(p, ld32(p) | core::kBlockInUse);
                set_prev_link(p, bin1);
                set_next_link(p, first);
                thiscall(&heap_block_set_last_word, p, size);
            } else {
                size += length_of(top);
                thiscall(&core_block_set_total, p, size);
                st32(p, ld32(p) | core::kBlockInUse);
                st32(state + kTop, p);
            }
            p = following;
        }
    }
}

bool segments_valid(int32_t count, int32_t capacity) {
    return count >= 0 && capacity >= 0 && count <= capacity;
}

uint32_t heap_name(uint32_t heap) {
    const uint32_t context = core::current_heap_context();
    const uint32_t name = context != 0 ? vcall(context, kContextHeapName, heap) : 0;
    return name != 0 ? name : kDefaultName;
}

}  // namespace

bool heap::block::unlink_free(const Span& s, uint32_t q) {
    const uint32_t fd = next_link(q), bk = prev_link(q);
    if (!s.readable(fd) || !s.readable(bk)) {
        heap::refuse("block heap 0x%08X: free block 0x%08X has links 0x%08X/0x%08X outside the heap",
                     s.heap, q, fd, bk);
        return false;
    }
    set_prev_link(fd, bk);
    set_next_link(bk, fd);
    return true;
}

MIREL_FN(obj_blockheap_init_state, 0x000748B0) {
    if (state_of(g_cpu.ecx) == 0) {
        heap::refuse("block heap 0x%08X: no state record to set up", g_cpu.ecx);
    } else {
        init_state(g_cpu.ecx);
    }
    ret();
}

MIREL_FN(obj_blockheap_consolidate, 0x00074D70) {
    consolidate(g_cpu.ecx);
    ret();
}

// ------------------------------------------------------------ segments and settings

MIREL_FN(obj_blockheap_dump_segments, 0x00074B00) {
    const uint32_t heap = g_cpu.ecx;
    const uint32_t state = state_of(heap);
    if (state == 0) return ret();
    const int32_t count = lds32(state + kSegmentCount), capacity = lds32(state + kSegmentCapacity);
    const uint32_t table = ld32(state + kSegments);
    if (count == 0 || table == 0 || capacity == 0 || !segments_valid(count, capacity)) return ret();
    for (int32_t i = 0; i < count; i += 2) {
        thiscall(&heap_range_dump, heap, static_cast<uint32_t>(i), ld32(table + 4 * i),
                 ld32(table + 4 * i + 4));
    }
    heap::report_line(0x003112FCu);
    ret();
}

// this = heap; (result), pops 4: the state check under the heap's lock.
MIREL_FN(obj_blockheap_check_locked, 0x00074BA0) {
    const uint32_t heap = g_cpu.ecx;
    const uint32_t result = arg(1);
    const uint32_t lock = ld32(heap + kLock);
    const uint32_t local = stack_alloc(4);
    if (lock != 0) vcall(lock, kLockTake, local, 1u);
    vcall(heap, kSlotStateCheck, local);
    if (lock != 0) vcall(lock, kLockGive, local);
    st32(result, ld32(local));
    g_cpu.esp += 4;
    g_cpu.eax = result;
    ret(4);
}

// this = heap; (result), pops 4.
MIREL_FN(obj_blockheap_check_segments, 0x00074C00) {
    const uint32_t heap = g_cpu.ecx;
    const uint32_t result = arg(1);
    const uint32_t state = state_of(heap);
    g_cpu.eax = result;
    const int32_t count = state != 0 ? lds32(state + kSegmentCount) : 0;
    if (count == 0) {
        heaps::put_status(result, true);
        return ret(4);
    }
    const int32_t capacity = lds32(state + kSegmentCapacity);
    const uint32_t table = ld32(state + kSegments);
    if (table == 0 || capacity == 0) {
        report(report_level(heap) > 0, heap, 0x003B7354, 0x0031BD94u);
        heaps::put_status(result, false);
        return ret(4);
    }
    if (!segments_valid(count, capacity)) {
        report(report_level(heap) >= 3, heap, 0x003B7353, 0x0031BD50u);
        heaps::put_status(result, false);
        return ret(4);
    }
    const uint32_t local = stack_alloc(4);
    bool ok = true;
    for (int32_t i = 0; i < count && ok; i += 2) {
        thiscall(&heap_range_validate, heap, local, static_cast<uint32_t>(i), ld32(table + 4 * i),
                 ld32(table + 4 * i + 4));
        ok = ld32(local) != ld32(heaps::kStatusFailure);
    }
    g_cpu.esp += 4;
    heaps::put_status(result, ok);
    g_cpu.eax = result;
    ret(4);
}

namespace {

constexpr uint32_t kSettingsLimit = 0x20, kSettingsFlags = 0x3C, kSettingsCheck = 0x44,
                   kSettingsReport = 0x4C;
struct Token {
    uint32_t text, bits;
};
constexpr Token kFlagTokens[] = {{0x0031A460, 0x02}, {0x0031A458, 0x04}, {0x0031BE28, 0x01},
                                 {0x0031BE1C, 0x10}, {0x0031A440, 0x08}, {0x0031A428, 0x80},
                                 {0x0031BE0C, 0x40}, {0x0031A418, 0x20}};
constexpr uint32_t kCheckTokens[4] = {0x0031BE00, 0x0031BDF0, 0x0031BDDC, 0x0031BDCC};
constexpr uint32_t kReportTokens[4] = {0x003186F0, 0x003186E0, 0x003186D0, 0x003186C0};

bool contains(uint32_t text, uint32_t token) {
    return std::strstr(gstr(text), gstr(token)) != nullptr;
}

// The first level whose token the text holds, in the order 0..3.
void set_level(uint32_t field, uint32_t text, const uint32_t (&tokens)[4]) {
    for (uint32_t level = 0; level < 4; ++level) {
        if (contains(text, tokens[level])) {
            st32(field, level);
            return;
        }
    }
}

}  // namespace

// this = heap; (result, settings), pops 8; always ok.
MIREL_FN(obj_blockheap_configure, 0x00074FF0) {
    const uint32_t heap = g_cpu.ecx;
    const uint32_t result = arg(1), settings = arg(2);
    if (const int32_t limit = lds32(settings + kSettingsLimit); limit != 0) {
        const uint32_t local = stack_alloc(4);
        vcall(heap, heaps::kSlotSetLimit, local, static_cast<uint32_t>(limit),
              limit < 0 ? 0xFFFFFFFFu : 0u);
        g_cpu.esp += 4;
    }
    if (const uint32_t text = ld32(settings + kSettingsFlags); text != 0) {
        uint32_t flags = 0;
        for (const Token& t : kFlagTokens) {
            if (contains(text, t.text)) flags |= t.bits;
        }
        const uint32_t framework = ld32(core::kFrameworkContextPtr);
        if (framework != 0 && ld32(framework + 0x30) == heap)
            flags = (flags & ~1u) | (ld32(heap + kFlags) & 1);
        thiscall(&heap_binned_set_flags, heap, flags);
    }
    if (const uint32_t text = ld32(settings + kSettingsCheck); text != 0)
        set_level(heap + kCheckLevel, text, kCheckTokens);
    if (const uint32_t text = ld32(settings + kSettingsReport); text != 0)
        set_level(heap + kReportLevel, text, kReportTokens);
    heaps::put_status(result, true);
    g_cpu.eax = result;
    ret(8);
}

MIREL_FN(obj_blockheap_close, 0x00075250) {
    const uint32_t heap = g_cpu.ecx;
    const bool fixed = ld64(heap + kFixedSize) != 0;
    const uint32_t state = state_of(heap);
    if (!fixed && state != 0) consolidate(heap);
    const bool loud = report_level(heap) >= 3;
    const uint64_t in_use = ld64(heap + kInUse);
    const uint64_t live = ld64(heap + kLiveBlocks);
    if (static_cast<uint32_t>(in_use) != 0) {
        const uint32_t name = heap_name(heap);
        const uint32_t local = stack_alloc(4);
        vcall(heap, kSlotLeakCheck, local);
        g_cpu.esp += 4;
        report(loud, heap, 0x003B7357, 0x0031BF00u, name, ld32(heap + kTag),
               static_cast<uint32_t>(in_use), static_cast<uint32_t>(in_use >> 32));
        vcall(heap, kSlotReleaseAll);
    } else if (live != 0) {
        const uint32_t name = heap_name(heap);
        report(loud, heap, 0x003B7356, 0x0031BEA8u, name, ld32(heap + kTag),
               static_cast<uint32_t>(live), static_cast<uint32_t>(live >> 32));
        vcall(heap, kSlotReleaseAll);
    }
    if (!(ld32(heap + kFlags) & 0x200) && state != 0 && lds32(state + kCloseCount) >= 2) {
        const uint32_t name = heap_name(heap);
        report(loud, heap, 0x003B7355, 0x0031BE38u, name, ld32(heap + kTag),
               ld32(state + kCloseCount));
    }
    st32(kInUseAtClose, ld32(kInUseAtClose) + static_cast<uint32_t>(in_use));
    st32(kCloseCounters, ld32(kCloseCounters) + ld32(heap + kCloseCounter));
    if (!fixed) vcall(heap, kSlotAfterClose, 0u);
    if (state != 0) {
        const uint32_t mem = ld32(heap::kSystemMemory);
        if (const uint32_t table = ld32(state + kSegments); table != 0) {
            vcall(mem, heap::kMemFree, table);
            st32(state + kSegments, 0);
            st32(state + kSegmentCapacity, 0);
            st32(state + kSegmentCount, 0);
            st32(state + kCloseCount, 0);
        }
        vcall(mem, heap::kMemFree, state);
        st32(heap + kState, 0);
    }
    st32(kOpenHeaps, ld32(kOpenHeaps) - 1);
    ret();
}

// ------------------------------------------------------------ free, trim, check

// this = heap; (payload or 0), pops 4.
MIREL_FN(obj_blockheap_free, 0x0007A6D0) {
    const uint32_t heap = g_cpu.ecx;
    const uint32_t p = arg(1);
    if (check_level(heap) >= 3) {
        state_check(heap);
        state_check(heap);
    }
    const uint32_t state = state_of(heap);
    if (p == 0) return ret(4);
    if (state == 0) {
        heap::refuse("block heap 0x%08X: free of 0x%08X before the heap was set up", heap, p);
        return ret(4);
    }
    uint32_t h = core::block_header_of(p);
    uint32_t total = length_of(h);
    if (check_level(heap) > 0) thiscall(&heap_block_report, heap, h);
    const uint32_t word = ld32(state + kFastLimit);
    // The fast lists hold lengths 16 to 88; a limit set higher keeps longer
    // blocks out of them rather than writing past the ten lists.
    if (static_cast<int32_t>(total) <= static_cast<int32_t>(word) && total >= 16 &&
        (total >> 3) - 2 < kFastBinCount) {
        st32(state + kFastLimit, word | kFreedInto | kFastMayHold);
        const uint32_t bin = fast_bin_of(state, total);
        set_next_link(h, ld32(bin));
        st32(bin, h);
        return ret(4);
    }
    if (marked(h)) return ret(4);
    st32(state + kFastLimit, word | kFreedInto);
    const Span s(heap);
    const uint32_t next = h + total;
    const uint32_t n = length_of(next);
    if (!prev_in_use(h)) {
        const uint32_t before = ld32(h - 4);
        h -= before;
        total += before;
        unlink(s, h);
    }
    if (next == ld32(state + kTop)) {
        rewrite(heap, h, total + n);
        st32(state + kTop, h);
        if (check_level(heap) > 0) thiscall(&heap_block_check_common, heap, h);
        total += n;
    } else {
        const bool next_in_use = prev_in_use(next + n);
        st32(next, ld32(next) & ~core::kBlockInUse);
        if (!next_in_use) {
            unlink(s, next);
            total += n;
        }
        rewrite(heap, h, total);
        thiscall(&heap_block_set_last_word, h, total);
        push_unsorted(state, h);
        if (check_level(heap) > 0) thiscall(&heap_block_check_free, heap, h);
    }
    if (total >= kConsolidateFrom) {
        if (ld32(state + kFastLimit) & kFastMayHold) consolidate(heap);
        if (length_of(ld32(state + kTop)) >= ld32(state + kTrimThreshold))
            thiscall(&heap_trim_top, heap, ld32(state + kTopPad), 0u);
    }
    ret(4);
}

// this = heap; (keep8), pops 4 -> AL 1 when a whole segment went back.
MIREL_FN(obj_blockheap_trim, 0x0007A570) {
    const uint32_t heap = g_cpu.ecx;
    const uint32_t keep = arg(1);
    consolidate(heap);
    g_cpu.set_al(0);
    const uint32_t state = state_of(heap);
    if (ld64(heap + kFixedSize) != 0 || state == 0) return ret(4);
    int32_t count = lds32(state + kSegmentCount);
    const int32_t capacity = lds32(state + kSegmentCapacity);
    const uint32_t table = ld32(state + kSegments);
    if (!segments_valid(count, capacity) || (count > 0 && table == 0)) {
        if (report_level(heap) >= 3 && ld8(0x003B735A) == 0 &&
            ccall(&heap_channel4_print, 0x0031D424u) == heap::kAnswerDoNotRepeat)
            st8(0x003B735A, 1);
        g_cpu.set_al(0);
        return ret(4);
    }
    bool released = false;
    const uint32_t local = stack_alloc(4);
    for (int32_t i = (count - 2) & ~1; i >= 0; i -= 2) {
        thiscall(&heap_range_release, heap, local, static_cast<uint32_t>(i), ld32(table + 4 * i),
                 ld32(table + 4 * i + 4));
        if (ld32(local) != success()) continue;
        for (int32_t j = i; j + 2 < count; ++j) st32(table + 4 * j, ld32(table + 4 * (j + 2)));
        st32(table + 4 * (count - 2), 0);
        st32(table + 4 * (count - 1), 0);
        count -= 2;
        st32(state + kSegmentCount, static_cast<uint32_t>(count));
        released = true;
    }
    g_cpu.esp += 4;
    thiscall(&heap_trim_top, heap, ld32(state + kTopPad), keep);
    g_cpu.set_al(released ? 1 : 0);
    ret(4);
}

// this = heap; (result), pops 4 -> EAX result: the segments' answer; the
// whole-heap check adds its own reports.
MIREL_FN(obj_blockheap_check, 0x0007A540) {
    const uint32_t heap = g_cpu.ecx;
    const uint32_t out = arg(1);
    const uint32_t local = stack_alloc(4);
    thiscall(&obj_blockheap_check_segments, heap, local);
    thiscall(&heap_check_all, heap);
    st32(out, ld32(local));
    g_cpu.esp += 4;
    g_cpu.eax = out;
    ret(4);
}
