// Sorted name searches and the word pool behind the string pool.
//
// A WordPool chunk hands out storage in 4-byte units. Its free regions are
// kept in address order and named by their end address; the last word of a
// free region is its header: at end - 4 the 16-bit distance in units to the
// end of the next free region (0 for the last), at end - 2 the region's size
// in units. Chunk fields: +12 capacity in bytes, +24 end of the lowest free
// region (0 = nothing free), +28 largest free region in bytes or -1 when
// unknown, +32 set when a free leaves the whole chunk one free region.
#include <cstring>

#include "game/core/core.h"
#include "game/core/heap/heap.h"
#include "runtime/toolkit.h"

using namespace mirel;

namespace {

constexpr uint32_t kArrayCount = 8, kArrayData = 16, kElementName = 8;
constexpr uint32_t kIndexCount = 4, kIndexSpan = 8, kIndexEntries = 16;
constexpr uint32_t kBlockRefs = 4, kBlockText = 8;
constexpr uint32_t kPoolCapacity = 12, kPoolHead = 24, kPoolLargest = 28, kPoolAllFree = 32;

uint32_t region_size(uint32_t end) { return ld16(end - 2); }
uint32_t region_delta(uint32_t end) { return ld16(end - 4); }
void set_region_size(uint32_t end, uint32_t units) { st16(end - 2, static_cast<uint16_t>(units)); }
void set_region_delta(uint32_t end, uint32_t units) {
    st16(end - 4, static_cast<uint16_t>(units));
}
uint32_t region_next(uint32_t end) {
    uint32_t d = region_delta(end);
    return d == 0 ? 0 : end + 4 * d;
}

// Name of an array element; a missing name reads as the shared empty text.
uint32_t element_name(uint32_t element) {
    uint32_t name = ld32(element + kElementName);
    return name != 0 ? name : ld32(core::kEmptyNamePtr);
}

}  // namespace

// this = named-object array; (key, compare), pops 8 -> EAX = index of the
// element whose name compares equal to the key, or -1. compare is a cdecl
// routine (element name, key) -> EAX signed.
MIREL_FN(core_objarray_find_by_name, 0x0005B450) {
    uint32_t array = g_cpu.ecx;
    uint32_t key = arg(1);
    uint32_t cmp = arg(2);
    int32_t count = lds32(array + kArrayCount);
    uint32_t data = ld32(array + kArrayData);
    auto compare = [&](int32_t i) {
        return static_cast<int32_t>(iccall(cmp, element_name(ld32(data + 4 * i)), key));
    };
    int32_t found = -1;
    if (count > 0) {
        int32_t lo = 0, hi = count - 1;
        bool hit = false;
        while (lo < hi) {
            int32_t mid = (lo + hi) / 2;
            int32_t r = compare(mid);
            if (r < 0) {
                lo = mid + 1;
            } else if (r > 0) {
                hi = mid - 1;
            } else {
                found = mid;
                hit = true;
                break;
            }
        }
        if (!hit && compare(lo) == 0) found = lo;
    }
    g_cpu.eax = static_cast<uint32_t>(found);
    ret(8);
}

// this = sorted string index; (key, out handle, out index), pops 12 -> AL.
// On a hit the block gains a reference and its handle and index are stored;
// on a miss only the insertion index (the number of entries below the key).
MIREL_FN(core_strpool_sorted_find, 0x0005B4E0) {
    uint32_t index = g_cpu.ecx;
    uint32_t key = arg(1);
    uint32_t out_handle = arg(2);
    uint32_t out_index = arg(3);
    int32_t count = lds32(index + kIndexCount);
    uint32_t step = ld32(index + kIndexSpan);
    uint32_t entries = ld32(index + kIndexEntries);
    int32_t lo = 0;
    for (; step != 0; step >>= 1) {
        int64_t probe = int64_t{lo} + step;
        if (probe > count) continue;
        uint32_t at = static_cast<uint32_t>(probe - 1);
        uint32_t block = ld32(entries + 4 * at);
        int r = std::strcmp(gstr(key), gstr(block + kBlockText));
        if (r == 0) {
            // One indivisible add: releases drop references without the pool lock.
            __atomic_add_fetch(reinterpret_cast<uint32_t*>(gptr(block + kBlockRefs)), 1u,
                               __ATOMIC_SEQ_CST);
            st32(out_handle, block + kBlockText);
            st32(out_index, at);
            g_cpu.set_al(1);
            ret(12);
            return;
        }
        if (r > 0) lo = static_cast<int32_t>(probe);
    }
    st32(out_index, static_cast<uint32_t>(lo));
    g_cpu.set_al(0);
    ret(12);
}

// this = WordPool; (n bytes, a multiple of 4), pops 4 -> EAX = block or 0.
// First fit from the low end of a region; a region used up whole leaves the
// list. A miss records the largest free region so that callers can skip the
// chunk for larger requests; a hit makes that figure unknown again.
MIREL_FN(core_pool_alloc, 0x0005B5B0) {
    uint32_t pool = g_cpu.ecx;
    uint32_t units = arg(1) / 4;
    uint32_t largest = 0;
    uint32_t prev = 0;
    uint32_t cur = ld32(pool + kPoolHead);
    while (cur != 0) {
        uint32_t size = region_size(cur);
        if (size > largest) largest = size;
        if (size >= units) break;
        prev = cur;
        cur = region_next(cur);
    }
    if (cur == 0) {
        st32(pool + kPoolLargest, largest * 4);
        g_cpu.eax = 0;
        ret(4);
        return;
    }
    uint32_t size = region_size(cur);
    uint32_t block = cur - 4 * size;
    if (size > units) {
        set_region_size(cur, size - units);
    } else {
        uint32_t delta = region_delta(cur);
        if (prev != 0) {
            set_region_delta(prev, delta == 0 ? 0 : region_delta(prev) + delta);
        } else {
            st32(pool + kPoolHead, delta == 0 ? 0 : cur + 4 * delta);
        }
    }
    st32(pool + kPoolLargest, 0xFFFFFFFFu);
    g_cpu.eax = block;
    ret(4);
}

// this = WordPool; (block, n bytes), pops 8: the block becomes a free region
// in address order and merges with a free neighbour on either side.
MIREL_FN(core_pool_free, 0x0005B680) {
    uint32_t pool = g_cpu.ecx;
    uint32_t block = arg(1);
    uint32_t units = (arg(2) + 3) / 4;
    uint32_t end = block + 4 * units;

    // Neighbours: the predecessor (the last region ending below the new end)
    // with its own predecessor, and the successor.
    uint32_t head = ld32(pool + kPoolHead);
    uint32_t pred_pred = 0, pred = 0, succ = 0;
    if (head == 0 || end < head) {
        succ = head;
    } else {
        pred = head;
        for (uint32_t next = region_next(pred); next != 0 && next < end; next = region_next(next)) {
            pred_pred = pred;
            pred = next;
        }
        succ = region_next(pred);
    }

    // The new region in the list.
    set_region_size(end, units);
    set_region_delta(end, succ != 0 ? (succ - end) / 4 : 0);
    if (pred != 0) {
        set_region_delta(pred, (end - pred) / 4);
    } else {
        st32(pool + kPoolHead, end);
    }

    // Merge with the predecessor when it ends where the block starts.
    uint32_t before = pred;  // the region in front of the new one, 0 = none
    if (pred != 0 && pred == end - 4 * units) {
        if (pred_pred != 0) set_region_delta(pred_pred, region_delta(pred_pred) + region_delta(pred));
        set_region_size(end, region_size(end) + region_size(pred));
        if (ld32(pool + kPoolHead) == pred) st32(pool + kPoolHead, end);
        before = pred_pred;
    }

    // Merge with the successor when it starts where the block ends.
    uint32_t merged = end;
    if (succ != 0 && succ - 4 * region_size(succ) == end) {
        if (before != 0) set_region_delta(before, region_delta(before) + region_delta(end));
        set_region_size(succ, region_size(succ) + region_size(end));
        if (ld32(pool + kPoolHead) == end) st32(pool + kPoolHead, succ);
        merged = succ;
    }

    int32_t m = static_cast<int32_t>(4 * region_size(merged));
    int32_t largest = lds32(pool + kPoolLargest);
    if (largest != -1 && largest < m) st32(pool + kPoolLargest, static_cast<uint32_t>(m));
    if (m == lds32(pool + kPoolCapacity)) st8(pool + kPoolAllFree, 1);
    ret(8);
}
