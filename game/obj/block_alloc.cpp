// The block heap's allocation and growth.
//
// A request is served from the fast lists, the exact small bins, the
// unsorted bin (filing what it passes into the bins, large bins kept in
// decreasing length with a new block in front of older ones of equal
// length), the large bins, the bin bitmap, and the top block; growth asks the
// heap for memory behind the top first, then for a fresh region anywhere.
// Lists are followed only inside the heap's memory and its sentinels: a link
// that leads elsewhere is refused and the search goes on at the top.
#include <cstring>

#include "game/core/globals.h"
#include "game/heap/block_heap.h"
#include "game/heap/memory_services.h"
#include "game/heap/print.h"
#include "game/heap/refusal.h"
#include "game/obj/block_heap.h"

using namespace mirel;
using namespace heap::block;

namespace {

constexpr uint32_t kFormatTextBlock = 0x00319258, kFormatText = 0x00319348;
constexpr uint32_t kSmallLimit = 256;

template <class... A>
void report(bool due, uint32_t heap, uint32_t once, uint32_t format, A... values) {
    heap::report_once(due, heap, once, &heap_channel4_print, format, values...);
}

// The post-allocation check of block b.
void check(uint32_t heap, uint32_t b, uint32_t length) {
    if (check_level(heap) >= 1) thiscall(&heap_block_report_line, heap, b, length);
}

uint32_t bitmap_word(uint32_t state, uint32_t i) { return state + kBinMap + 4 * (i >> 5); }

// Hands free block v out whole for request q: the block keeps its length.
// A long header left on a block that a short header serves is rewritten
// short, so that the whole request lies behind the payload.
void hand_out_whole(uint32_t heap, uint32_t v, uint32_t q, uint32_t length) {
    if (header_length(v) == 12 && header_for(heap, q) == 4) {
        write_header(heap, v, q, length);
    } else {
        thiscall(&core_block_set_size, v, q, length);
    }
}

// Splits free block v at nb for request q; the remainder becomes the only
// block of the unsorted bin. Returns the remainder.
uint32_t split(uint32_t heap, uint32_t state, uint32_t v, uint32_t nb, uint32_t q) {
    const uint32_t length = length_of(v);
    write_used_header(heap, v, q, nb);
    const uint32_t r = v + nb, rest = length - nb;
    write_used_header(heap, r, 0xFFFFFFFFu, rest);
    thiscall(&heap_block_set_last_word, r, rest);
    const uint32_t bin1 = no_top(state);
    set_next_link(bin1, r);
    set_prev_link(bin1, r);
    set_next_link(r, bin1);
    set_prev_link(r, bin1);
    return r;
}

// Files free block v into its bin and marks the bin in the bitmap.
bool file(const Span& s, uint32_t v, uint32_t length) {
    const uint32_t i = bin_index(length);
    uint32_t bck = bin_sentinel(s.state, i);
    uint32_t fwd = next_link(bck);
    if (length >= kSmallLimit && fwd != bck) {
        const uint32_t smallest = prev_link(bck);
        if (!s.readable(smallest) || !s.readable(fwd)) return false;
        if (length < length_of(smallest)) {
            fwd = bck;
            bck = smallest;
        } else {
            for (uint32_t steps = (s.hi - s.lo) / 16 + 2; length_of(fwd) > length; --steps) {
                fwd = next_link(fwd);
                if (steps == 0 || !s.readable(fwd)) return false;
            }
            bck = prev_link(fwd);
            if (!s.readable(bck)) return false;
        }
    }
    st32(bitmap_word(s.state, i), ld32(bitmap_word(s.state, i)) | (1u << (i & 31)));
    set_prev_link(v, bck);
    set_next_link(v, fwd);
    set_prev_link(fwd, v);
    set_next_link(bck, v);
    return true;
}

bool refuse_link(uint32_t heap, uint32_t at, uint32_t link) {
    heap::refuse("block heap 0x%08X: list at 0x%08X leads to 0x%08X outside the heap", heap, at,
                 link);
    return false;
}

enum class Found { Block, Top };

struct Search {
    uint32_t heap, state, q, nb, min8;
    uint32_t block = 0;

    // Fast list, exact bin, unsorted pass, large bin, bitmap: Block with
    // `block` set when one serves, Top when the top block has to.
    Found run() {
        const Span s(heap);
        const uint32_t word = ld32(state + kFastLimit);
        if (nb <= word && (nb >> 3) - 2 < kFastBinCount) {
            const uint32_t list = state + kFastBins + 4 * ((nb >> 3) - 2);
            if (const uint32_t b = ld32(list); b != 0) {
                if (!s.holds(b, 16)) return refuse_link(heap, list, b), Found::Top;
                st32(list, next_link(b));
                thiscall(&core_block_set_size, b, q, nb);
                if (check_level(heap) >= 1) thiscall(&heap_block_check_taken, heap, b, nb);
                block = b;
                return Found::Block;
            }
        }
        uint32_t idx;
        if (nb < kSmallLimit) {
            idx = nb / 8;
            const uint32_t bin = bin_sentinel(state, idx);
            const uint32_t b = prev_link(bin);
            if (b != bin) {
                if (!s.readable(b) || !s.readable(prev_link(b)))
                    return refuse_link(heap, bin, b), Found::Top;
                const uint32_t bck = prev_link(b);
                thiscall(&core_block_set_size, b, q, nb);
                set_in_use_at(b + nb);
                set_prev_link(bin, bck);
                set_next_link(bck, bin);
                return give(b, nb);
            }
        } else {
            idx = bin_index(nb);
            if (word & kFastMayHold) thiscall(&obj_blockheap_consolidate, heap);
        }
        if (unsorted_pass(s)) return Found::Block;
        if (nb >= kSmallLimit && large_bin(s, idx)) return Found::Block;
        return bitmap_search(s, idx + 1);
    }

    Found give(uint32_t b, uint32_t length) {
        check(heap, b, length);
        block = b;
        return Found::Block;
    }

    bool unsorted_pass(const Span& s) {
        const uint32_t bin1 = no_top(state);
        for (uint32_t steps = (s.hi - s.lo) / 16 + 2; steps != 0; --steps) {
            const uint32_t v = prev_link(bin1);
            if (v == bin1) return false;
            if (!s.holds(v, 4) || !s.readable(v) || !s.readable(prev_link(v))) {
                refuse_link(heap, bin1, v);
                return false;
            }
            const uint32_t bck = prev_link(v);
            const uint32_t length = length_of(v);
            if (nb < kSmallLimit && bck == bin1 && v == ld32(state + kRemembered) &&
                length > nb + min8) {
                st32(state + kRemembered, split(heap, state, v, nb, q));
                give(v, nb);
                return true;
            }
            set_prev_link(bin1, bck);
            set_next_link(bck, bin1);
            if (length == nb) {
                set_in_use_at(v + length);
                hand_out_whole(heap, v, q, length);
                give(v, nb);
                return true;
            }
            if (!file(s, v, length)) {
                refuse_link(heap, v, bin_sentinel(state, bin_index(length)));
                return false;
            }
        }
        return false;
    }

    // Takes v (already unlinked, length at least nb) whole or split.
    void take(uint32_t v, uint32_t length, bool remember) {
        if (length - nb < min8) {
            set_in_use_at(v + length);
            hand_out_whole(heap, v, q, length);
            give(v, length);
            return;
        }
        const uint32_t r = split(heap, state, v, nb, q);
        if (remember) st32(state + kRemembered, r);
        give(v, nb);
    }

    bool large_bin(const Span& s, uint32_t idx) {
        const uint32_t bin = bin_sentinel(state, idx);
        uint32_t v = prev_link(bin);
        for (uint32_t steps = (s.hi - s.lo) / 16 + 2; v != bin && steps != 0; --steps) {
            if (!s.holds(v, 4) || !s.readable(v)) return refuse_link(heap, bin, v);
            const uint32_t length = length_of(v);
            if (length >= nb) {
                if (!unlink_free(s, v)) return false;
                take(v, length, false);
                return true;
            }
            v = prev_link(v);
        }
        return false;
    }

    Found bitmap_search(const Span& s, uint32_t idx) {
        uint32_t word = idx >> 5;
        if (word > 2) return Found::Top;
        uint32_t map = ld32(state + kBinMap + 4 * word);
        uint32_t bin = bin_sentinel(state, idx);
        uint32_t bit = 1u << (idx & 31);
        for (;;) {
            if (bit > map || bit == 0) {
                do {
                    if (++word > 2) return Found::Top;
                    map = ld32(state + kBinMap + 4 * word);
                } while (map == 0);
                bin = bin_sentinel(state, 32 * word);
                bit = 1;
            }
            while ((bit & map) == 0) {
                bin += kBinStride;
                bit <<= 1;
                if (bit == 0) {
                    report(gated(heap), heap, 0x003B7361, kFormatText, 0x0031E8C8u);
                    return Found::Top;
                }
            }
            const uint32_t v = prev_link(bin);
            if (v == bin) {
                map &= ~bit;
                st32(state + kBinMap + 4 * word, map);
                bin += kBinStride;
                bit <<= 1;
                continue;
            }
            if (!s.holds(v, 4) || !s.readable(v)) return refuse_link(heap, bin, v), Found::Top;
            const uint32_t length = length_of(v);
            if (length < nb) {
                // A block too short for its bin is reported and left there.
                report(gated(heap), heap, 0x003B735F, kFormatBlockText, v, 0x0031E890u);
                bin += kBinStride;
                bit <<= 1;
                continue;
            }
            if (!unlink_free(s, v)) return Found::Top;
            take(v, length, nb < kSmallLimit);
            return Found::Block;
        }
    }
};

}  // namespace

// ------------------------------------------------------------ shared with growth

namespace heap::block {

// The top block's test: inside the heap's memory, in the heap's name, a
// sane length that stays inside the memory.
bool top_valid(uint32_t heap, uint32_t t) {
    const uint32_t lo = vcall(heap, kSlotMemoryStart), hi = vcall(heap, kSlotMemoryEnd);
    if (t < lo || t >= hi) return false;
    if (tag_of(t) != tag(heap)) return false;
    const uint32_t size = size_of(t);
    return size <= 0x1FFFFFFFu && static_cast<uint64_t>(t) + size <= hi;
}

// The statistics report: the memory source fills a six-word record (its
// slot 23); the line gives the heap's kind, its tag, twelve of its counters
// and the record.
void stats_report(uint32_t heap, uint32_t once, uint32_t format, bool notify_first) {
    uint32_t record[6] = {};
    if (const uint32_t source = ld32(heap::kSystemMemory); source != 0) {
        const uint32_t local = stack_alloc(sizeof record);
        gmemset(local, 0, sizeof record);
        vcall(source, heap::kMemStatus, local);
        for (uint32_t i = 0; i < 6; ++i) record[i] = ld32(local + 4 * i);
        g_cpu.esp += sizeof record;
    }
    if (notify_first && ld32(core::kBaseContext) != 0)
        ccall(&core_base_context_notify, 0u, heap);
    const uint32_t kind = ld64(heap + kFixedSize) != 0 ? 0x0031E7B4u : 0x00317270u;
    uint32_t c[12];
    for (uint32_t i = 0; i < 12; ++i) c[i] = ld32(heap + 0x08 + 8 * i);
    report(gated(heap), heap, once, format, kind, tag(heap), c[0], c[1], c[2], c[3], c[4], c[5],
           c[6], c[7], c[8], c[9], c[10], c[11], record[0], record[1], record[2], record[3],
           record[4], record[5]);
}

}  // namespace heap::block

// this = heap; (request q), pops 4 -> EAX payload or 0.
MIREL_FN(obj_bheap_malloc, 0x0007F780) {
    const uint32_t heap = g_cpu.ecx;
    const uint32_t q = arg(1);
    heavy_checks(heap);
    g_cpu.eax = 0;
    if (q >= kLargestRequest) {
        vcall(heap, kSlotGrow, q, kReasonTooLarge);
        g_cpu.eax = 0;
        return ret(4);
    }
    const uint32_t state = ld32(heap + kState);
    if (state == 0) {
        heap::refuse("block heap 0x%08X: allocation of %u bytes before the heap was set up", heap,
                     q);
        return ret(4);
    }
    Search search{heap, state, q, block_for(heap, q, header_for(heap, q)), min_length(heap)};
    const uint32_t nb = search.nb, min8 = search.min8;
    for (int retry = 1;; --retry) {
        bool searched = false;
        if (!(ld32(heap + kFlags) & kModeTopOnly)) {
            const uint32_t word = ld32(state + kFastLimit);
            if (!(word & kFreedInto)) {
                if (word == 0) thiscall(&obj_blockheap_consolidate, heap);
            } else {
                searched = true;
            }
        }
        if (searched && search.run() == Found::Block) {
            g_cpu.eax = user_of(search.block);
            return ret(4);
        }
        const uint32_t t = ld32(state + kTop);
        const uint32_t length = t == no_top(state) ? 0 : length_of(t);
        if (length >= nb + min8) {
            report(gated(heap) && !top_valid(heap, t), heap, 0x003B7360, kFormatTextBlock,
                   0x0031E8B0u, t);
            const uint32_t top = t + nb;
            st32(state + kTop, top);
            write_used_header(heap, t, q, nb);
            write_used_header(heap, top, 0xFFFFFFFFu, length - nb);
            check(heap, t, nb);
            g_cpu.eax = user_of(t);
            return ret(4);
        }
        const bool fixed = ld64(heap + kFixedSize) != 0;
        if ((!fixed && ld32(heap + kGrowthState) != 0) || retry == 0) {
            g_cpu.eax = thiscall(&obj_bheap_grow_from_system, heap, nb, q);
            return ret(4);
        }
        thiscall(&obj_blockheap_consolidate, heap);
    }
}

// The entries inside the allocation that only its own jumps reach.
MIREL_KEY(obj_bheap_malloc, 0x0007FF79);
MIREL_KEY(obj_bheap_malloc, 0x0007FF7F);
MIREL_KEY(obj_bheap_malloc, 0x00080061);
MIREL_KEY(obj_bheap_malloc, 0x0008007E);
MIREL_KEY(obj_bheap_malloc, 0x00080081);
MIREL_KEY(obj_bheap_malloc, 0x00080085);
MIREL_KEY(obj_bheap_malloc, 0x0008008A);
MIREL_KEY(obj_bheap_malloc, 0x0008008D);
MIREL_KEY(obj_bheap_malloc, 0x00080098);
MIREL_KEY(obj_bheap_malloc, 0x0008009E);
MIREL_KEY(obj_bheap_malloc, 0x000800E3);
MIREL_KEY(obj_bheap_malloc, 0x000800E7);
MIREL_KEY(obj_bheap_malloc, 0x000800EB);
MIREL_KEY(obj_bheap_malloc, 0x000800ED);
MIREL_KEY(obj_bheap_malloc, 0x000800F1);
MIREL_KEY(obj_bheap_malloc, 0x000800F4);
MIREL_KEY(obj_bheap_malloc, 0x000800F9);
MIREL_KEY(obj_bheap_malloc, 0x000800FB);
MIREL_KEY(obj_bheap_malloc, 0x000800FD);
MIREL_KEY(obj_bheap_malloc, 0x00080116);
MIREL_KEY(obj_bheap_malloc, 0x00080158);
MIREL_KEY(obj_bheap_malloc, 0x000801A9);
MIREL_KEY(obj_bheap_malloc, 0x00080202);
MIREL_KEY(obj_bheap_malloc, 0x0008022E);
MIREL_KEY(obj_bheap_malloc, 0x00080251);
MIREL_KEY(obj_bheap_malloc, 0x000802A1);
MIREL_KEY(obj_bheap_malloc, 0x0008034E);
MIREL_KEY(obj_bheap_malloc, 0x00080365);
MIREL_KEY(obj_bheap_malloc, 0x0008037C);
MIREL_KEY(obj_bheap_malloc, 0x00080597);
MIREL_KEY(obj_bheap_malloc, 0x0008059D);

// ------------------------------------------------------------ growth

namespace {

uint32_t page_up(uint32_t x, uint32_t page) { return (x + page - 1) & ~(page - 1); }

// The reserve rule for a growth of g bytes: below the reserve the heap takes
// the whole reserve at once (growth state 1), beyond it what it asked for
// (growth state 2, reported on the first such growth).
uint32_t reserve_rule(uint32_t heap, uint32_t g, uint32_t page, bool in_place) {
    const uint32_t reserve = ld32(heap + kReserve);
    if (reserve == 0) return g;
    const uint64_t sum =
        ld64(heap + kFootprint) + static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(g)));
    if ((sum >> 32) == 0 && static_cast<uint32_t>(sum) < reserve) {
        st32(heap + kGrowthState, 1);
        return page_up(reserve - ld32(heap + kReserveTaken), page);
    }
    const uint32_t was = ld32(heap + kGrowthState);
    st32(heap + kGrowthState, 2);
    report(was == 0 && (ld32(heap + kFlags) & kModeReserve) && gated(heap), heap,
           in_place ? 0x003B735D : 0x003B735C, in_place ? 0x0031E818u : 0x0031E7B8u, reserve,
           ld32(heap + kInUse));
    return g;
}

uint32_t obtain(uint32_t heap, uint32_t at, uint32_t g) { return vcall(heap, kSlotObtain, at, g); }

// Closes the old top t of `length` bytes behind a fresh region: two fence
// posts at its end, the rest freed without trimming.
void retire(uint32_t heap, uint32_t state, uint32_t t, uint32_t length, uint32_t min8) {
    const uint32_t s8 = length & ~7u;
    if (s8 >= min8 + 8) {
        thiscall(&core_block_set_total, t, s8 - 8);
        st32(t + s8 - 8, 1);
        st32(t + s8 - 4, 1);
        const uint32_t threshold = ld32(state + kTrimThreshold);
        st32(state + kTrimThreshold, 0xFFFFFFFFu);
        thiscall(&obj_blockheap_free, heap, user_of(t));
        st32(state + kTrimThreshold, threshold);
    } else if (s8 != 0) {
        st32(t, 1);
        st32(t + 4, 1);
    }
}

// Carves block a of nb bytes for request q from the front of memory that
// ends at `end`; the rest becomes the top.
uint32_t carve(uint32_t heap, uint32_t state, uint32_t a, uint32_t end, uint32_t nb) {
    const uint32_t top = a + nb;
    st32(state + kTop, top);
    write_used_header(heap, top, 0xFFFFFFFFu, (end - top) & ~3u);
    return top;
}

bool answer(uint32_t al) { return (al & 0xFF) != 0; }

}  // namespace

// this = heap; (nb, q), pops 8 -> EAX payload or 0.
MIREL_FN(obj_bheap_grow_from_system, 0x0007EF00) {
    const uint32_t heap = g_cpu.ecx;
    const uint32_t nb = arg(1), q = arg(2);
    const uint32_t state = ld32(heap + kState);
    g_cpu.eax = 0;
    if (state == 0) return ret(8);
    if (ld32(heap + kGrowthState) == 1 && (ld32(heap + kFlags) & kModeReserve))
        st32(heap + kGrowthState, 2);
    const uint32_t min8 = min_length(heap);
    const uint32_t page = ld32(state + kPageSize) != 0 ? ld32(state + kPageSize) : 1;
    const uint32_t bin1 = no_top(state);
    for (uint32_t attempts = 0;;) {
        const uint32_t t = ld32(state + kTop);
        const uint32_t length = t == bin1 ? 0 : length_of(t);
        if (t != bin1)
            report(gated(heap) && !top_valid(heap, t), heap, 0x003B735E, 0x00319258u, 0x0031E874u,
                   t);
        // Behind the top.
        const uint32_t e = t + length;
        uint32_t g = reserve_rule(heap, page_up(t + nb + min8, page) - e, page, true);
        // Memory "behind" the sentinel of a heap without a top is not the
        // heap's: whatever the answer, nothing is carved there.
        if (obtain(heap, e, g) != 0xFFFFFFFFu && t != bin1) {
            carve(heap, state, t, e + g, nb);
            vcall(heap, kSlotRangeUpdate, e, g);
            write_used_header(heap, t, q, nb);
            check(heap, t, nb);
            g_cpu.eax = user_of(t);
            return ret(8);
        }
        // A fresh region.
        g = reserve_rule(heap, page_up(nb + min8 + 4, page), page, false);
        uint32_t a = obtain(heap, 0, g);
        if (a != 0xFFFFFFFFu) {
            const uint32_t end = a + g;
            a += (4 - a) & 7;
            carve(heap, state, a, end, nb);
            vcall(heap, kSlotRangeUpdate, a, end - a);
            write_used_header(heap, a, q, nb);
            check(heap, a, nb);
            if (t != bin1) retire(heap, state, t, length, min8);
            g_cpu.eax = user_of(a);
            return ret(8);
        }
        if (attempts < 2) {
            ++attempts;
            if (answer(vcall(heap, kSlotLowMemory, 0u))) continue;
            if (answer(vcall(heap, kSlotLowMemory, 1u))) continue;
        }
        if (answer(vcall(heap, kSlotGrow, q, kReasonGrowthFailed))) continue;
        break;
    }
    if (ld32(heap + kFlags) & kModeOutOfMemoryReport)
        stats_report(heap, 0x003B735B, 0x0031E418, true);
    g_cpu.eax = 0;
    ret(8);
}
