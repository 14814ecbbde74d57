// Consistency checks of single blocks and of a whole block heap, the
// allocation watch and the binned heap's unlock.
//
// Every check reports and goes on; nothing is repaired. A failed invariant
// becomes one channel-4 line through the print-once reporting step, gated by
// the heap's check and report levels. Lengths and links are taken from the
// blocks as they stand, but a walk reads only the heap's own memory and its
// bin sentinels: a link or length leading elsewhere is reported and the walk
// of that list or run ends there.
#include "game/core/globals.h"
#include "game/heap/block_heap.h"
#include "game/heap/print.h"

using namespace mirel;
using namespace heap::block;

namespace {

template <class... A>
void report(uint32_t heap, uint32_t once, uint32_t format, A... values) {
    heap::report_once(gated(heap), heap, once, &heap_channel4_print, format, values...);
}
void report_text(uint32_t heap, uint32_t once, uint32_t block, uint32_t text) {
    report(heap, once, kFormatBlockText, block, text);
}
void report_value(uint32_t heap, uint32_t once, uint32_t block, uint32_t text, uint32_t value) {
    report(heap, once, kFormatBlockTextValue, block, text, value);
}

bool is_top(const Span& s, uint32_t b) { return s.state != 0 && b == ld32(s.state + kTop); }
bool contiguous(const Span& s) { return s.state != 0 && (ld8(s.state + kProperties) & 1); }

// The block after b, when its header lies in the heap's memory; 0 otherwise.
uint32_t next_block(const Span& s, uint32_t b, uint32_t length) {
    const uint32_t n = b + length;
    return (n > b && s.holds(n, 4)) ? n : 0;
}

// Whether the block at n (inside the heap) is in use: the header after it
// has bit 0 set. A block whose successor lies outside the heap counts as in
// use (nothing is read there).
bool in_use(const Span& s, uint32_t n) {
    const uint32_t after = next_block(s, n, length_of(n));
    return after == 0 || prev_in_use(after);
}

void check_common(const Span& s, uint32_t b) {
    const uint32_t heap = s.heap;
    const uint32_t length = length_of(b);
    if (marked(b)) {
        report_text(heap, 0x003B72F9, b, 0x00318BE0);
        return;
    }
    if (is_top(s, b)) {
        const uint32_t min = min_length(heap);
        if (static_cast<int32_t>(length) < static_cast<int32_t>(min))
            report_value(heap, 0x003B72FB, b, 0x00318C4C, min);
        if (!prev_in_use(b)) report_text(heap, 0x003B72FA, b, 0x00318C34);
    } else if (contiguous(s)) {
        if (b < s.lo) report_value(heap, 0x003B72FD, b, 0x00318CCC, s.lo);
        if (static_cast<uint64_t>(b) + length > s.hi)
            report_value(heap, 0x003B72FC, b, 0x00318C68, ld32(s.state + kTop));
    }
}

// Whether the link at `link` of block b points back at b through the
// opposite link; a link of 0 or one leading out of the heap fails.
bool linked_back(const Span& s, uint32_t b, uint32_t link, bool forward) {
    if (link == 0 || !s.readable(link)) return false;
    return (forward ? prev_link(link) : next_link(link)) == b;
}

void check_free(const Span& s, uint32_t b) {
    const uint32_t heap = s.heap;
    const uint32_t length = length_of(b);
    const uint32_t n = next_block(s, b, length);
    check_common(s, b);
    if (n != 0 && prev_in_use(n)) report_text(heap, 0x003B7307, b, 0x00318E7C);
    if (marked(b)) report_text(heap, 0x003B7306, b, 0x00318E64);
    const uint32_t min = min_length(heap);
    if (static_cast<int32_t>(length) < static_cast<int32_t>(min)) {
        if (length != 4) report_value(heap, 0x003B72FE, b, 0x00318CEC, length);
        return;
    }
    if (length % 8 != 0) report_value(heap, 0x003B7305, b, 0x00318E44, length);
    if ((b - 4) % 8 != 0) report_text(heap, 0x003B7304, b, 0x00318E14);
    // A length that carries the block out of the heap has no boundary tag.
    if (n == 0 || ld32(n - 4) != length) report_value(heap, 0x003B7303, b, 0x00318DDC, length);
    if (!prev_in_use(b)) report_text(heap, 0x003B7302, b, 0x00318DA8);
    if (n != 0 && !is_top(s, n) && !in_use(s, n)) report_text(heap, 0x003B7301, b, 0x00318D6C);
    if (!linked_back(s, b, next_link(b), true)) report_text(heap, 0x003B7300, b, 0x00318D44);
    if (!linked_back(s, b, prev_link(b), false)) report_text(heap, 0x003B72FF, b, 0x00318D1C);
}

void check_used(const Span& s, uint32_t b) {
    const uint32_t heap = s.heap;
    check_common(s, b);
    if (marked(b)) return;
    const uint32_t n = next_block(s, b, length_of(b));
    if (n == 0 || !prev_in_use(n)) report_text(heap, 0x003B730B, b, 0x00318F3C);
    if (!prev_in_use(b)) {
        // The block in front, by the boundary tag just before this header.
        const uint32_t p = b - ld32(b - 4);
        const bool walkable = p < b && s.holds(p, 4);
        if (!walkable || p + length_of(p) != b) report_text(heap, 0x003B730A, b, 0x00318F20);
        if (walkable) check_free(s, p);
    }
    if (n == 0) return;
    if (is_top(s, n)) {
        if (!prev_in_use(n)) report_text(heap, 0x003B7309, b, 0x00318EE4);
        const uint32_t top_length = length_of(n);
        if (static_cast<int32_t>(top_length) < static_cast<int32_t>(min_length(heap)))
            report_value(heap, 0x003B7308, b, 0x00318EB4, top_length);
    } else if (!in_use(s, n)) {
        check_free(s, n);
    }
}

void check_taken(const Span& s, uint32_t b, uint32_t request) {
    const uint32_t heap = s.heap;
    const uint32_t length = length_of(b);
    const int32_t min = static_cast<int32_t>(min_length(heap));
    if (marked(b)) {
        report_text(heap, 0x003B7310, b, 0x00319028);
    } else if (is_top(s, b)) {
        if (static_cast<int32_t>(length) < min)
            report_value(heap, 0x003B7312, b, 0x00319058, static_cast<uint32_t>(min));
        if (!prev_in_use(b)) report_text(heap, 0x003B7311, b, 0x00319040);
    } else if (contiguous(s)) {
        if (b < s.lo) report_value(heap, 0x003B7314, b, 0x00319094, s.lo);
        if (static_cast<uint64_t>(b) + length > s.hi)
            report_value(heap, 0x003B7313, b, 0x00319074, s.hi);
    }
    if (static_cast<int32_t>(length) < min) report_value(heap, 0x003B730F, b, 0x00318FF4, length);
    if ((b - 4) % 8 != 0) report_text(heap, 0x003B730E, b, 0x00318FD0);
    if (static_cast<int32_t>(length) < static_cast<int32_t>(request))
        report_value(heap, 0x003B730D, b, 0x00318FA4, length);
    if (static_cast<int32_t>(length - static_cast<uint32_t>(min) - request) >= 0)
        report_value(heap, 0x003B730C, b, 0x00318F78, length);
}

// ------------------------------------------------------------ whole heap

constexpr uint32_t kFormatText = 0x00319348, kFormatTextBlock = 0x00319258;

// The range test of a fast-list block.
bool fast_block_ok(const Span& s, uint32_t b) {
    if (b < s.lo || b >= s.hi || !s.holds(b, 4)) return false;
    if (tag_of(b) != ld32(s.heap + kTag)) return false;
    const uint32_t size = size_of(b);
    return size <= 0x1FFFFFFFu && static_cast<uint64_t>(b) + size <= s.hi;
}

// At most this many blocks of the smallest length fit in the heap's memory: a longer walk goes round
// a corrupt cycle.
uint32_t walk_limit(const Span& s) { return (s.hi - s.lo) / 16 + 2; }

void check_all(const Span& s) {
    const uint32_t heap = s.heap, state = s.state;
    if (state == 0) return;
    const uint32_t top = ld32(state + kTop);
    if (top == 0 || top == no_top(state)) return;
    const bool g = gated(heap);
    const uint32_t page = ld32(state + kPageSize);
    if (g && (page & (page - 1)) != 0) report(heap, 0x003B731F, kFormatText, 0x00319360u);
    const uint32_t word = ld32(state + kFastLimit);
    const uint32_t min_field = ld32(heap + kMinLength);
    const uint32_t ceiling = min_field >= 92 ? min_field : 88;
    if (g && (word & ~3u) > ceiling) report(heap, 0x003B731E, kFormatText, 0x0031930Cu);
    const uint32_t highest = word / 8 - 2;
    uint32_t fast_bytes = 0;
    for (uint32_t i = 0; i < kFastBinCount; ++i) {
        const uint32_t head = ld32(state + kFastBins + 4 * i);
        if (i > highest && g && head != 0) report(heap, 0x003B731D, kFormatText, 0x003192B8u);
        if (head == 0) continue;
        if (!fast_block_ok(s, head)) {
            report(heap, 0x003B731C, kFormatTextBlock, 0x00319298u, head);
            continue;  // a head outside the heap is not followed
        }
        uint32_t b = head;
        for (uint32_t steps = walk_limit(s); b != 0 && steps != 0; --steps) {
            check_used(s, b);
            const uint32_t length = length_of(b);
            fast_bytes += length;
            if (g && length / 8 != i + 2) report_text(heap, 0x003B731B, b, 0x00319210);
            const uint32_t next = next_link(b);
            if (next != 0 && !fast_block_ok(s, next)) {
                report_text(heap, 0x003B731A, b, 0x003191E0);
                break;
            }
            b = next;
        }
    }
    if (fast_bytes != 0 && g && !(word & kFastMayHold))
        report(heap, 0x003B7319, kFormatText, 0x003191A0u);

    const uint32_t min = min_length(heap);
    for (uint32_t i = 1; i <= kBinCount; ++i) {
        const uint32_t bin = bin_sentinel(state, i);
        if (i >= 2) {
            const bool mapped = (ld32(state + kBinMap + 4 * (i >> 5)) >> (i & 31)) & 1;
            if (!mapped && g && prev_link(bin) != bin)
                report(heap, 0x003B7318, kFormatText, 0x00319160u);
        }
        uint32_t f = prev_link(bin);
        for (uint32_t steps = walk_limit(s); f != bin && steps != 0; --steps) {
            if (!s.readable(f) || !s.holds(f, 4)) break;  // reported by the block before
            check_free(s, f);
            const uint32_t t = length_of(f);
            if (i >= 2 && g && bin_index(t) != i) report_text(heap, 0x003B7317, f, 0x00319118);
            const uint32_t back = prev_link(f);
            if (t > 255 && g && back != bin && s.holds(back, 4) && length_of(back) < t)
                report_text(heap, 0x003B7316, f, 0x003190D0);
            // The run of used blocks after f.
            uint32_t run = next_block(s, f, t);
            for (uint32_t n = walk_limit(s); run != 0 && run != top && n != 0; --n) {
                const uint32_t length = length_of(run);
                if (length < min || !in_use(s, run)) break;
                check_used(s, run);
                run = next_block(s, run, length);
            }
            f = back;
        }
    }
    if (check_level(heap) >= 1) check_common(s, top);
}

}  // namespace

// this = H; (value), pops 4: the block's last word.
MIREL_FN(heap_block_set_last_word, 0x000688F0) {
    const uint32_t h = g_cpu.ecx;
    st32(h + length_of(h) - 4, arg(1));
    ret(4);
}

MIREL_FN(heap_block_check_common, 0x00068940) {
    check_common(Span(g_cpu.ecx), arg(1));
    ret(4);
}

MIREL_FN(heap_block_check_free, 0x00068C00) {
    check_free(Span(g_cpu.ecx), arg(1));
    ret(4);
}

MIREL_FN(heap_block_report, 0x00069040) {
    check_used(Span(g_cpu.ecx), arg(1));
    ret(4);
}

MIREL_FN(heap_block_check_taken, 0x00069280) {
    check_taken(Span(g_cpu.ecx), arg(1), arg(2));
    ret(8);
}

MIREL_FN(heap_block_report_line, 0x000696C0) {
    const Span s(g_cpu.ecx);
    const uint32_t b = arg(1);
    check_taken(s, b, arg(2));
    if (!prev_in_use(b)) report_text(s.heap, 0x003B7315, b, 0x003190B4);
    ret(8);
}

MIREL_FN(heap_check_all, 0x00069730) {
    check_all(Span(g_cpu.ecx));
    ret();
}

// ------------------------------------------------------------ allocation watch

namespace {
constexpr uint32_t kWatchKinds = 0x00394708, kWatchHeap = 0x0039470C, kWatchFirst = 0x00394710,
                   kWatchSecond = 0x00394714, kWatchSerial = 0x00394718, kWatchOwner = 0x0039471C,
                   kWatchPrintThreshold = 0x00394724, kWatchKindNames = 0x00394A68,
                   kWatchCallback = 0x003B6DCC, kWatchCounter = 0x003B7268,
                   kWatchCriteria = 0x003B726C, kWatchOnce = 0x003B72F8,
                   kWatchFormat = 0x00318B90;
constexpr uint32_t kSinkOwner = 40;
}  // namespace

// cdecl (heap, kind, first, second).
MIREL_FN(heap_alloc_watch, 0x000687D0) {
    const uint32_t heap = arg(1), kind = arg(2), first = arg(3), second = arg(4);
    const uint32_t criteria = ld32(kWatchCriteria);
    if (criteria == 0 || (ld32(kWatchKinds) & kind) == 0) return ret();
    const uint32_t serial = ld32(kWatchCounter);
    uint32_t match = 0;
    if (ld32(heap + kTag) == ld32(kWatchHeap)) match |= 1;
    if (first == ld32(kWatchFirst)) match |= 2;
    if (second == ld32(kWatchSecond)) match |= 4;
    if (serial == ld32(kWatchSerial)) match |= 8;
    uint32_t owner = 0xFFFFFFFFu;
    if (ld32(kWatchOwner) != 0xFFFFFFFFu) {
        const uint32_t sink = vcall(heap, kSlotSink);
        if (sink != 0) {
            owner = ld32(sink + kSinkOwner);
            if (owner == ld32(kWatchOwner)) match |= 16;
        }
    }
    if (match == 0 || (match & criteria) != criteria) return ret();
    if (const uint32_t callback = ld32(kWatchCallback); callback != 0) {
        iccall(callback, heap, kind, first, second, serial, owner, match);
        return ret();
    }
    if (lds32(kWatchPrintThreshold) <= 3 && ld8(kWatchOnce) == 0) {
        const uint32_t answer = ccall(&heap_channel4_print, kWatchFormat,
                                      ld32(kWatchKindNames + 4 * kind), first, second, serial,
                                      owner, match);
        if (answer == heap::kAnswerDoNotRepeat) st8(kWatchOnce, 1);
    }
    ret();
}

// this = heap: gives the lock back when the heap has one.
MIREL_FN(heap_binned_unlock, 0x0006AC10) {
    const uint32_t heap = g_cpu.ecx;
    if (const uint32_t lock = ld32(heap + kLock); lock != 0) {
        const uint32_t word = stack_alloc(4);
        st32(word, heap);
        vcall(lock, kLockGive, word);
        g_cpu.esp += 4;
    }
    ret();
}

