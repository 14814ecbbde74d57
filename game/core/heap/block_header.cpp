// The packed header in front of every block of the block heaps.
//
// Small form: one word at H, payload at H + 4. Large form (bit 31 of word 0):
// three words, payload at H + 12, the extension word at H + 8 directly before
// the payload (its bit 31 is always set, so the word before any payload tells
// the forms apart); the word at H + 4 is never touched here.
//
// Word 0: bit 0 in use, bits 1-4 slack words, bits 5-23 size bits 0-18,
// bits 24-28 stamp bits 0-4, bit 29 flag, bit 30 lead gap, bit 31 large.
// Extension: bits 0-11 size bits 19-30, bits 12-23 stamp bits 5-16, bit 24
// flag, bit 25 watched, bits 26-30 zero, bit 31 marker.
//
// The stamp is the owner-heap byte shifted right by one (the heap's index in
// its heap list); it reads back as stamp * 2. Total block length =
// round4(size) + 4 * slack + 4.
#include "game/core/core.h"
#include "runtime/toolkit.h"

using namespace mirel;
using namespace core;

namespace {

constexpr uint32_t round4(uint32_t x) { return (x + 3) & ~3u; }

// Word 0 with new size bits 0-18 and a new slack count (4 bits).
constexpr uint32_t with_size_lo_slack(uint32_t w0, uint32_t size, uint32_t slack) {
    return (w0 & ~(kBlockSizeLoMask | kBlockSlackMask)) | ((size & kBlockMaxSmallSize) << 5) |
           ((slack & 0xF) << 1);
}

// Slack of a block of `total` bytes holding `size` payload bytes: the words
// beyond the rounded payload and the first header word (unsigned arithmetic,
// kept to 4 bits by the caller).
constexpr uint32_t slack_for(uint32_t total, uint32_t size) {
    return ((total - round4(size)) >> 2) - 1;
}

}  // namespace

// cdecl (payload P) -> EAX = the header of the block whose payload is at P.
MIREL_FN(core_block_header_of, 0x000566E0) {
    g_cpu.eax = block_header_of(arg(1));
    ret();
}

// this = H; EAX = payload size.
MIREL_FN(core_block_payload_size, 0x00056700) {
    g_cpu.eax = block_payload_size(g_cpu.ecx);
    ret();
}

// this = H; (size, total). Stores a new payload size and recomputes the
// slack from the total length. A size above 19 bits turns a small header
// into a large one in place (the payload then begins at H + 12); a large
// header stays large.
MIREL_FN(core_block_set_size, 0x00056730) {
    uint32_t h = g_cpu.ecx;
    uint32_t size = arg(1);
    uint32_t total = arg(2);
    uint32_t w0 = ld32(h);
    uint32_t size_hi = (size >> 19) & kExtSizeHiMask;
    if (size > kBlockMaxSmallSize) {
        if (w0 & kBlockLarge) {
            st32(h + 8, (ld32(h + 8) & ~kExtSizeHiMask) | size_hi);
        } else {
            w0 |= kBlockLarge;
            st32(h + 8, size_hi | kExtMarker);
        }
    } else if (w0 & kBlockLarge) {
        st32(h + 8, ld32(h + 8) & ~kExtSizeHiMask);
    }
    st32(h, with_size_lo_slack(w0, size, slack_for(total, size)));
    ret(8);
}

// this = H; EAX = total block length.
MIREL_FN(core_block_total_size, 0x000567C0) {
    uint32_t h = g_cpu.ecx;
    thiscall(core_block_payload_size, h);
    g_cpu.eax = round4(g_cpu.eax) + (ld32(h) & kBlockSlackMask) * 2 + 4;
    ret();
}

// this = H; (total). Makes the payload fill a block of `total` bytes with no
// slack, choosing the form the new size needs: a large header becomes small
// again only when nothing in its extension word beyond the size (stamp bits
// 5-16, the two flags) would be lost.
MIREL_FN(core_block_set_total, 0x00056800) {
    uint32_t h = g_cpu.ecx;
    uint32_t total = arg(1);
    uint32_t w0 = ld32(h);
    bool fits_small = total - 4 <= kBlockMaxSmallSize;
    if (!(w0 & kBlockLarge)) {
        if (fits_small) {
            st32(h, with_size_lo_slack(w0, total - 4, 0));
        } else {
            uint32_t size = total - 12;
            st32(h + 8, ((size >> 19) & kExtSizeHiMask) | kExtMarker);
            st32(h, with_size_lo_slack(w0 | kBlockLarge, size, 2));
        }
    } else {
        uint32_t ext = ld32(h + 8);
        if (!fits_small || (ext & (kExtStampHiMask | kExtFlag24 | kExtWatched))) {
            uint32_t size = total - 12;
            st32(h + 8, (ext & ~kExtSizeHiMask) | ((size >> 19) & kExtSizeHiMask));
            st32(h, with_size_lo_slack(w0, size, 2));
        } else {
            st32(h, with_size_lo_slack(w0 & ~kBlockLarge, total - 4, 0));
            st32(h + 8, ext & ~kExtMarker);
        }
    }
    ret(4);
}

// this = H; EAX = stamp * 2 (the owner-heap byte with its list bit clear).
MIREL_FN(core_block_header_field2, 0x00056900) {
    uint32_t h = g_cpu.ecx;
    uint32_t w0 = ld32(h);
    uint32_t v = ((w0 >> 24) & 0x1F) << 1;
    if (w0 & kBlockLarge) v += ((ld32(h + 8) >> 12) & 0xFFF) << 6;
    g_cpu.eax = v;
    ret();
}

// this = H; (heap byte). Stores the stamp; a small header keeps only its low
// five bits.
MIREL_FN(core_block_set_field2, 0x00056930) {
    uint32_t h = g_cpu.ecx;
    uint32_t v = static_cast<uint32_t>(sar32(static_cast<int32_t>(arg(1)), 1));
    uint32_t w0 = ld32(h);
    st32(h, (w0 & ~kBlockStampLoMask) | ((v & 0x1F) << 24));
    if (w0 & kBlockLarge) {
        st32(h + 8, (ld32(h + 8) & ~kExtStampHiMask) | (((v >> 5) & 0xFFF) << 12));
    }
    ret(4);
}

// this = H; EAX = 1 when the header is large and marked watched, else 0.
MIREL_FN(core_block_is_watched, 0x00056980) {
    uint32_t h = g_cpu.ecx;
    g_cpu.eax = (ld32(h) & kBlockLarge) && (ld32(h + 8) & kExtWatched) ? 1 : 0;
    ret();
}

// this = H; (heap byte, size or 0xFFFFFFFF, total length or 0, lead gap,
// flag29, flag24, watched); pops 28. Writes a fresh header, not in use.
//
// With the size given, a missing total becomes the tightest block; with only
// the total given, the size fills the block. The small form is taken when the
// size and stamp fit it and neither extension flag is asked for (tested on
// the whole argument values). A request with neither size nor total gives an
// empty block (size 0, tightest total) instead of a header whose size and
// length contradict each other.
MIREL_FN(core_block_header_init, 0x000569A0) {
    uint32_t h = g_cpu.ecx;
    uint32_t v = arg(1) >> 1;
    uint32_t size = arg(2);
    uint32_t total = arg(3);
    uint32_t lead_gap = arg(4);
    uint32_t flag29 = arg(5);
    uint32_t flag24 = arg(6);
    uint32_t watched = arg(7);

    uint32_t w0 = (ld32(h) & (kBlockLarge | kBlockSlackMask | kBlockSizeLoMask)) |
                  ((v & 0x1F) << 24) | ((flag29 & 1) << 29) | (lead_gap != 0 ? kBlockLeadGap : 0);

    if (size == 0xFFFFFFFFu && total == 0) size = 0;
    bool size_given = size != 0xFFFFFFFFu;
    bool small;
    uint32_t slack;
    if (size_given) {
        small = size <= kBlockMaxSmallSize && v <= 31 && flag24 == 0 && watched == 0;
        if (total == 0) total = round4(size) + (small ? 4 : 12);
        slack = slack_for(total, size);
    } else {
        small = total < 0x80004 && v < 32 && flag24 == 0 && watched == 0;
        size = total - (small ? 4 : 12);
        slack = small ? 0 : 2;
    }

    if (small) {
        w0 &= ~kBlockLarge;
    } else {
        w0 |= kBlockLarge;
        st32(h + 8, ((size >> 19) & kExtSizeHiMask) | (((v >> 5) & 0xFFF) << 12) |
                        ((flag24 & 1) << 24) | ((watched & 1) << 25) | kExtMarker);
    }
    st32(h, with_size_lo_slack(w0, size, slack));
    ret(28);
}

// this = H; (heap, size or 0xFFFFFFFF, total length or 0, lead gap, flag29,
// flag24, watched); pops 28. As core_block_header_init with the owner-heap
// byte that the heap hands out (its slot 89, answered in AL).
MIREL_FN(core_block_header_init_for_heap, 0x00056B00) {
    uint32_t h = g_cpu.ecx;
    uint32_t heap_byte = vcall(arg(1), kHeapOwnerByte) & 0xFF;
    thiscall(core_block_header_init, h, heap_byte, arg(2), arg(3), arg(4), arg(5), arg(6),
             arg(7));
    ret(28);
}
