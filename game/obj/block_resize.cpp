// The block heap's resize and aligned allocation.
//
// A resize keeps the block and splits off what is no longer needed, grows in
// place into the top or into a free block behind it, or else allocates,
// copies and frees. A block never gives up its long header when it shrinks;
// when the header grows long the user's bytes move up inside the block.
// Blocks that the memory source supplied are never resized here.
#include <algorithm>
#include <cstring>

#include "game/heap/block_heap.h"
#include "game/heap/memory_services.h"
#include "game/heap/print.h"
#include "game/obj/block_heap.h"

using namespace mirel;
using namespace heap::block;

namespace {

template <class... A>
void report(bool due, uint32_t heap, uint32_t once, uint32_t format, A... values) {
    heap::report_once(due, heap, once, &heap_channel4_print, format, values...);
}

// Moves n user bytes from behind a header of `from` bytes to behind one of `to` bytes.
void move_user(uint32_t h, uint32_t from, uint32_t to, uint32_t n) {
    if (from != to) std::memmove(gptr(h + to), gptr(h + from), n);
}

void free_user(uint32_t heap, uint32_t h) { thiscall(&obj_blockheap_free, heap, user_of(h)); }

void block_report(uint32_t heap, uint32_t h) {
    if (check_level(heap) >= 1) thiscall(&heap_block_report, heap, h);
}

struct Resize {
    uint32_t heap, state, p, n, nb, min8;
    uint32_t h = 0, told = 0, hold = 0, hnew = 0, nbk = 0;
    bool kept = false;

    void start() {
        h = core::block_header_of(p);
        told = length_of(h);
        hold = header_length(h);
        hnew = header_for(heap, n);
        kept = hnew < hold;
        nbk = kept ? nb + (hold - hnew) : nb;
        if (kept) hnew = hold;
    }

    // Block h at `length` bytes holds the request; the rest goes back.
    uint32_t settle(uint32_t length) {
        if (length < nbk) {
            report(gated(heap), heap, 0x003B7364, 0x0031EC9Cu);
            return 0;
        }
        if (length == nbk) {
            move_user(h, hold, hnew, n);
            thiscall(&core_block_set_size, h, n, nbk);
            set_in_use_at(h + nbk);
        } else if (length - nbk < min8) {
            move_user(h, hold, hnew, n);
            write_header(heap, h, n, length);
            set_in_use_at(h + length);
        } else {
            if (kept) {
                thiscall(&core_block_set_size, h, n, nbk);
            } else {
                move_user(h, hold, hnew, n);
                write_header(heap, h, n, nbk);
            }
            const uint32_t r = h + nbk, rest = length - nbk;
            write_used_header(heap, r, 0xFFFFFFFFu, rest);
            set_in_use_at(r + rest);
            free_user(heap, r);
        }
        block_report(heap, h);
        return user_of(h);
    }

    uint32_t run() {
        for (;;) {
            start();
            block_report(heap, h);
            if (!marked(h)) break;
            // A block the memory source supplied: only the grow hook may help.
            if (check_level(heap) >= 2) thiscall(&heap_check_all, heap);
            if ((vcall(heap, kSlotGrow, n, kReasonGrowthFailed) & 0xFF) != 0) continue;
            if (ld32(heap + kFlags) & kModeOutOfMemoryReport)
                stats_report(heap, 0x003B7362, 0x0031E8F0, false);
            return 0;
        }
        if (told >= nbk) {
            if (told - nbk >= min8) return settle(told);
            if (hnew != hold) {
                move_user(h, hold, hnew, n);
                write_header(heap, h, n, told);
            } else {
                thiscall(&core_block_set_size, h, n, told);
            }
            return user_of(h);
        }
        const Span s(heap);
        const uint32_t next = h + told;
        const uint32_t top = ld32(state + kTop);
        if (next == top) {
            const uint32_t length = told + length_of(top);
            if (length >= min8 + nbk) {
                move_user(h, hold, hnew, size_of(h));
                write_header(heap, h, n, nbk);
                const uint32_t rest = h + nbk;
                st32(state + kTop, rest);
                write_used_header(heap, rest, 0xFFFFFFFFu, length - nbk);
                return user_of(h);
            }
        } else if (s.holds(next, 4)) {
            const uint32_t following = next + length_of(next);
            const uint32_t length = told + length_of(next);
            if (s.holds(following, 4) && !prev_in_use(following) && length >= nbk &&
                unlink_free(s, next))
                return settle(length);
        }
        // Elsewhere: allocate, copy, free.
        const uint32_t m = thiscall(&obj_bheap_malloc, heap, n);
        if (m == 0) return 0;
        const uint32_t hm = core::block_header_of(m);
        const uint32_t sm = length_of(hm);
        if (hm == next) {
            if (check_level(heap) >= 3) thiscall(&heap_check_all, heap);
            return settle(sm + told);
        }
        const uint32_t c = told - 4;
        report(check_level(heap) > 0 && report_level(heap) > 0 && c <= 11, heap, 0x003B7363,
               0x0031EC8Cu);
        // The old block's bytes behind its header, as many as the new block holds.
        gmemcpy(m, p, std::min(told - hold, sm - header_length(hm)));
        free_user(heap, h);
        block_report(heap, hm);
        return m;
    }
};

}  // namespace

// this = heap; (payload p, request n), pops 8 -> EAX payload or 0.
MIREL_FN(obj_bheap_realloc, 0x000805C0) {
    const uint32_t heap = g_cpu.ecx;
    const uint32_t p = arg(1), n = arg(2);
    heavy_checks(heap);
    if (p == 0) {
        g_cpu.eax = thiscall(&obj_bheap_malloc, heap, n);
        return ret(8);
    }
    if (n >= kLargestRequest) {
        vcall(heap, kSlotGrow, n, kReasonTooLarge);
        g_cpu.eax = 0;
        return ret(8);
    }
    Resize r{heap, ld32(heap + kState), p, n, block_for(heap, n, header_for(heap, n)),
             min_length(heap)};
    g_cpu.eax = r.state != 0 ? r.run() : 0;
    ret(8);
}

// ------------------------------------------------------------ aligned allocation

namespace {

uint32_t aligned(uint32_t heap, uint32_t a, uint32_t n) {
    const uint32_t min8 = min_length(heap);
    if (a < min8) a = min8;
    if (a & (a - 1)) {
        uint32_t v = 16;
        while (v < a && v != 0) v <<= 1;
        a = v;
    }
    if (n >= kLargestRequest || a == 0) {
        vcall(heap, kSlotGrow, n, kReasonTooLarge);
        return 0;
    }
    const uint32_t hl = header_for(heap, n);
    const uint32_t nb = block_for(heap, n, hl);
    const uint32_t m = thiscall(&obj_bheap_malloc, heap, nb + a + min8);
    if (m == 0) return 0;
    uint32_t p = core::block_header_of(m);
    const uint32_t size = length_of(p);
    const uint32_t least = ld32(heap + kMinLength);
    if (m % a == 0) {
        if (marked(p)) {
            block_report(heap, p);
            return m;
        }
        // The block keeps its header; its length is counted for that header.
        const uint32_t nbp = block_for(heap, n, header_length(p));
        if (size >= least + nbp) {
            const uint32_t r = p + nbp;
            write_used_header(heap, r, 0xFFFFFFFFu, size - nbp);
            thiscall(&core_block_set_size, p, n, nbp);
            free_user(heap, r);
        } else {
            thiscall(&core_block_set_size, p, n, size);
        }
        block_report(heap, p);
        return m;
    }
    const bool supplied = marked(p);
    // A supplied block gets the long header, so it is placed for that one.
    const uint32_t h2 = supplied ? 12 : hl;
    uint32_t q = ((m + a - 1) & (0u - a)) - h2;
    if (q - p < min8) q += a;
    const uint32_t lead = q - p, newsize = size - lead;
    uint32_t rem = newsize - nb;
    if (rem < least) rem = 0;
    const uint32_t keep = newsize - rem;
    if (supplied) {
        st32(q - 4, ld32(p - 4) + lead);
        thiscall(&core_block_header_init, q, tag(heap), 0xFFFFFFFFu, keep, 0u, 0u, 1u, 0u);
        st32(q, ld32(q) & ~core::kBlockInUse);
        return user_of(q);
    }
    write_used_header(heap, q, n, keep);
    set_in_use_at(q + keep);
    const uint32_t r = q + keep;
    if (rem != 0) {
        write_used_header(heap, r, 0xFFFFFFFFu, rem);
        set_in_use_at(r + rem);
    }
    write_header(heap, p, 0xFFFFFFFFu, lead);
    free_user(heap, p);
    if (rem != 0) {
        free_user(heap, r);
    } else {
        heap::report_line(0x0031ECE4u);
    }
    report(check_level(heap) > 0 && report_level(heap) > 0 && (keep < nb || user_of(q) % a != 0),
           heap, 0x003B7365, kFormatBlockText, q, 0x0031ECCCu);
    block_report(heap, q);
    return user_of(q);
}

}  // namespace

// this = heap; (alignment a, request n), pops 8 -> EAX payload or 0.
MIREL_FN(obj_bheap_alloc_aligned, 0x00080E40) {
    const uint32_t heap = g_cpu.ecx;
    const uint32_t a = arg(1), n = arg(2);
    heavy_checks(heap);
    g_cpu.eax = a <= 8 ? thiscall(&obj_bheap_malloc, heap, n) : aligned(heap, a, n);
    ret(8);
}
