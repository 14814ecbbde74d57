// The address-range list of a block heap, the range dump and validation, top
// trimming and the release of a whole range.
//
// A range walk goes block by block from the range's start and must land on
// its end exactly; a length that carries it backwards or past the end ends
// the walk, so a corrupt range is reported and never followed out of itself.
#include "game/core/heap/heap.h"
#include "game/heap/block_heap.h"
#include "game/heap/memory_services.h"
#include "game/heap/print.h"

using namespace mirel;
using namespace heap::block;

namespace {

constexpr uint32_t kMemResize = 5;
constexpr uint32_t kFirstPairCapacity = 512;

struct Walk {
    uint32_t cur = 0, count = 0, length = 0;
    uint32_t used = 0;
    bool ok = false;
};

// Walks [start, end) of the heap's memory. `on_used` sees every block whose
// successor inside the range marks it in use.
template <class F>
Walk walk_range(uint32_t heap, uint32_t start, uint32_t end, F on_used) {
    const int32_t min = lds32(heap + kMinLength);
    Walk w;
    w.cur = start;
    while (w.cur < end) {
        w.length = length_of(w.cur);
        const uint32_t next = w.cur + w.length;
        if (static_cast<int32_t>(w.length) < min) {
            const uint32_t m = static_cast<uint32_t>(min);
            w.ok = end - w.cur <= m ||
                   (next < end && static_cast<int32_t>(size_of(next)) < min && end - next <= 2 * m);
            return w;
        }
        if (next < w.cur || next > end) return w;
        if (next != end && prev_in_use(next)) on_used(w.cur);
        ++w.count;
        w.cur = next;
    }
    w.ok = w.cur == end;
    return w;
}

void put(uint32_t result, bool ok) { heaps::put_status(result, ok); }

}  // namespace

// this = heap; (start, signed length), pops 8.
MIREL_FN(heap_range_update, 0x0006A000) {
    const uint32_t heap = g_cpu.ecx;
    const uint32_t state = ld32(heap + kState);
    const uint32_t start = arg(1);
    const int32_t length = static_cast<int32_t>(arg(2));
    if (state == 0) return ret(8);
    st32(state + kRangeTotal, ld32(state + kRangeTotal) + static_cast<uint32_t>(length));
    const uint32_t end = length >= 0 ? start + static_cast<uint32_t>(length) : start;
    const uint32_t pairs = ld32(state + kPairs);
    int32_t count = lds32(state + kPairCount);
    bool matched = false;
    for (int32_t k = count - 2; k >= 0 && pairs != 0; k -= 2) {
        const uint32_t at = pairs + 4 * static_cast<uint32_t>(k);
        if (ld32(at) <= start && start <= ld32(at + 4)) {
            if (matched) {
                heap::report_once(report_level(heap) >= 2, heap, 0x003B7321, &heap_channel4_print,
                                  0x003193D0u);
                return ret(8);
            }
            if (length >= 0) {
                if (end > ld32(at + 4)) st32(at + 4, end);
            } else if (ld32(at) != start) {
                st32(at + 4, start);
            } else {
                for (int32_t j = k; j + 2 < count; ++j)
                    st32(pairs + 4 * j, ld32(pairs + 4 * (j + 2)));
                count -= 2;
                st32(state + kPairCount, static_cast<uint32_t>(count));
            }
            matched = true;
            if (!(check_level(heap) >= 2 && length <= 0)) return ret(8);
        } else if (length > 0) {
            break;
        }
    }
    if (matched || length < 0) return ret(8);
    int32_t capacity = lds32(state + kPairCapacity);
    uint32_t array = pairs;
    if (count >= capacity || array == 0) {
        const int32_t grown = capacity == -2 ? static_cast<int32_t>(kFirstPairCapacity) : capacity + 2;
        array = grown > 0 ? vcall(ld32(heap::kSystemMemory), kMemResize, pairs,
                                  static_cast<uint32_t>(grown) * 4)
                          : 0;
        if (array == 0) {
            heap::report_once(report_level(heap) >= 1, heap, 0x003B7320, &heap_channel4_print,
                              0x00319394u);
            return ret(8);
        }
        capacity = grown;
        st32(state + kPairs, array);
        st32(state + kPairCapacity, static_cast<uint32_t>(capacity));
    }
    st32(array + 4 * count, start);
    st32(array + 4 * (count + 1), start + static_cast<uint32_t>(length));
    count += 2;
    st32(state + kPairCount, static_cast<uint32_t>(count));
    if (static_cast<uint32_t>(count / 2) > ld32(state + kMostPairs))
        st32(state + kMostPairs, static_cast<uint32_t>(count / 2));
    ret(8);
}

// this = heap; (index, start, end), pops 12: every used block of the range
// on the debug stream, or why the range cannot be walked.
MIREL_FN(heap_range_dump, 0x0006A250) {
    const uint32_t heap = g_cpu.ecx;
    const uint32_t index = arg(1), start = arg(2), end = arg(3);
    const uint32_t lo = vcall(heap, kSlotMemoryStart), hi = vcall(heap, kSlotMemoryEnd);
    if (start < lo || start > hi) {
        heap::report_line(0x00319400u, index, start, lo, hi);
    } else if (end < lo || end > hi) {
        heap::report_line(0x00319478u, index, end, lo, hi);
    } else if (end < start) {
        heap::report_line(0x00319640u, index, end, start);
    } else if (start + 4 > hi || !prev_in_use(start)) {
        heap::report_line(0x003195B8u);
    } else {
        const Walk w = walk_range(heap, start, end, [](uint32_t b) {
            heap::report_line(0x00319584u, core::block_payload_of(b), size_of(b));
        });
        if (!w.ok) heap::report_line(0x003194F8u, w.cur, index, w.count, w.length);
    }
    ret(12);
}

// this = heap; (result, index, start, end), pops 16 -> EAX result.
MIREL_FN(heap_range_validate, 0x0006A430) {
    const uint32_t heap = g_cpu.ecx;
    const uint32_t result = arg(1), index = arg(2), start = arg(3), end = arg(4);
    const uint32_t lo = vcall(heap, kSlotMemoryStart), hi = vcall(heap, kSlotMemoryEnd);
    const bool due = report_level(heap) >= 1;
    auto fail = [&](uint32_t once, uint32_t format, auto... values) {
        heap::report_once(due, heap, once, &heap_channel4_print, format, values...);
        put(result, false);
    };
    if (start < lo || start > hi) {
        fail(0x003B7322, 0x003196C0u, index, start, lo, hi);
    } else if (end < lo || end > hi) {
        fail(0x003B7323, 0x00319728u, index, end, lo, hi);
    } else if (end < start) {
        fail(0x003B7326, 0x00319880u, index, end, start);
    } else if (start + 4 > hi || !prev_in_use(start)) {
        fail(0x003B7325, 0x00319808u);
    } else {
        const Walk w = walk_range(heap, start, end, [](uint32_t) {});
        if (w.ok) {
            put(result, true);
        } else {
            fail(0x003B7324, 0x00319790u, w.cur, index, w.count, w.length);
        }
    }
    g_cpu.eax = result;
    ret(16);
}

// this = heap; (pad, keep8), pops 8 -> AL 1 when whole pages of the top went back.
MIREL_FN(heap_trim_top, 0x0006A720) {
    const uint32_t heap = g_cpu.ecx;
    const uint32_t pad = arg(1);
    const bool keep = (arg(2) & 0xFF) != 0;
    const uint32_t state = ld32(heap + kState);
    const uint32_t top = state != 0 ? ld32(state + kTop) : 0;
    auto nothing = [] {
        g_cpu.set_al(0);
        ret(8);
    };
    if (top == 0 || top == no_top(state) || ld64(heap + kFixedSize) != 0) return nothing();
    const uint32_t length = length_of(top);
    const int64_t page = ld32(state + kPageSize);
    const int64_t m = min_length(heap);
    // Whole pages beyond m + pad bytes of the top (none when the top is
    // shorter, and none without a page size).
    auto whole_pages = [page](int64_t bytes) -> int64_t {
        return bytes > 0 && page > 0 ? page * ((bytes + page - 1) / page - 1) : 0;
    };
    int64_t extra = whole_pages(static_cast<int64_t>(length) - m - pad);
    const uint32_t least = ld32(heap + kLeastFootprint);
    if (least != 0 && !keep) {
        const uint64_t left = ld64(heap + kFootprint) - static_cast<uint64_t>(extra);
        if ((left >> 32) == 0 && static_cast<uint32_t>(left) < least)
            extra = whole_pages(static_cast<int64_t>(ld32(heap + kFootprint)) - least);
    }
    if (keep) st32(heap + kKeepCleared, 0);
    if (extra < 1 || extra >= length) return nothing();
    const uint32_t cut = static_cast<uint32_t>(extra);
    const uint32_t start = top + length - cut;
    const uint32_t scratch = stack_alloc(4);
    vcall(heap, kSlotGiveBack, scratch, start, cut);
    g_cpu.esp += 4;
    st32(state + kFootprintCounter, ld32(state + kFootprintCounter) - cut);
    thiscall(&core_block_header_init, top, ld32(heap + kTag), 0xFFFFFFFFu, length - cut, 0u, 0u,
             0u, 0u);
    st32(top, ld32(top) | core::kBlockInUse);
    vcall(heap, kSlotRangeUpdate, start, 0u - cut);
    if (check_level(heap) >= 2) thiscall(&heap_check_all, heap);
    g_cpu.set_al(1);
    ret(8);
}

// this = heap; (result, index, start, end), pops 16 -> EAX result: gives the
// range back when no used block lies in it.
MIREL_FN(heap_range_release, 0x0006A880) {
    const uint32_t heap = g_cpu.ecx;
    const uint32_t result = arg(1), index = arg(2), start = arg(3), end = arg(4);
    const uint32_t lo = vcall(heap, kSlotMemoryStart), hi = vcall(heap, kSlotMemoryEnd);
    const uint32_t state = ld32(heap + kState);
    const bool due = report_level(heap) >= 1;
    g_cpu.eax = result;
    auto fail = [&](uint32_t once, uint32_t format, auto... values) {
        heap::report_once(due, heap, once, &heap_channel4_print, format, values...);
        put(result, false);
    };
    if (start < lo || start > hi) {
        fail(0x003B7327, 0x003198F0u, index, start, lo, hi);
        return ret(16);
    }
    if (end < lo || end > hi) {
        fail(0x003B7328, 0x00319958u, index, end, lo, hi);
        return ret(16);
    }
    if (end < start) {
        fail(0x003B732B, 0x00319AE0u, index, end, start);
        return ret(16);
    }
    if (start + 4 > hi || !prev_in_use(start)) {
        fail(0x003B732A, 0x00319A68u);
        return ret(16);
    }
    const uint32_t top = state != 0 ? ld32(state + kTop) : 0;
    const bool starts_with_top = start == top;
    if (!starts_with_top) {
        const int32_t min = lds32(heap + kMinLength);
        uint32_t cur = start, count = 0, used = 0, length = 0;
        bool quiet = false, broken = false;
        while (cur < end) {
            length = length_of(cur);
            const uint32_t next = cur + length;
            if (cur == top) {
                cur = next;
                ++count;
                break;
            }
            if (static_cast<int32_t>(length) < min) {
                const uint32_t m = static_cast<uint32_t>(min);
                quiet = end - cur <= m || (next < end && static_cast<int32_t>(size_of(next)) < min &&
                                           end - next <= 2 * m);
                broken = !quiet;
                break;
            }
            if (next < cur || next > end) {
                broken = true;
                break;
            }
            // The mark of the block ending at the range's end lies past it;
            // when it cannot be read the block counts as used.
            if (next + 4 > hi || prev_in_use(next)) ++used;
            ++count;
            cur = next;
        }
        if (broken || (!quiet && cur != end)) {
            fail(0x003B7329, 0x003199C8u, cur, index, count, length, start, end);
            return ret(16);
        }
        if (used != 0) {
            put(result, false);
            return ret(16);
        }
        const uint32_t scratch = stack_alloc(4);
        thiscall(&core_bins_remove_range, heap, scratch, start, end);
        g_cpu.esp += 4;
    }
    if (state != 0 && top >= start && top < end) st32(state + kTop, no_top(state));
    const uint32_t page = vcall(ld32(heap::kSystemMemory), heap::kMemPageSize);
    uint32_t a = start, b = end;
    if (page != 0) {
        a = start & ~(page - 1);
        b = (end + page - 1) & ~(page - 1);
    }
    const uint32_t scratch = stack_alloc(4);
    vcall(heap, kSlotGiveBack, scratch, a, b - a);
    g_cpu.esp += 4;
    put(result, true);
    g_cpu.eax = result;
    ret(16);
}
