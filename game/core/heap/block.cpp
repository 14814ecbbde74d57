// DirectHeap front methods, its block free, and the block walking and free
// bins of the block heaps.
//
// DirectHeap (after the 112-byte Heap base): +112 open flag, +120 header
// capacity, +124 default size, +128 byte limit (64-bit), +136 a 64-bit
// counter, +144 default alignment (16-bit), +152 mode 0..3, +156 flag word
// (bit 1 always zero-fill, bit 2 memory needs no fill, bits 4 and 5 choose
// how freed blocks go back to SystemMemory). Every allocation form goes to
// the primitive in slot 99. Unlike the tracked heap, the block queries take
// the payload address as given (no alignment marker is undone).
//
// Free bins: the record at +112 of the heap holds the top block at +48 and
// 95 ring sentinels of 20 bytes from +72. A sentinel looks like a small free
// block; the links of a free block (header addresses, previous then next)
// are its first two payload words.
#include <cstring>

#include "game/core/core.h"
#include "game/core/heap/heap.h"
#include "runtime/toolkit.h"

using namespace mirel;
using namespace heaps2;
using heaps::put_status;

namespace {

constexpr uint32_t kOpen = 112, kHeaderCapacity = 120, kDefaultSize = 124, kLimit = 128,
                   kCounter = 136, kAlign = 144, kMode = 152, kFlags = 156;
constexpr uint32_t kBaseSecondBytes = 56;
constexpr uint32_t kConfigLimit = 32, kConfigKeywords = 76;

constexpr uint32_t round4(uint32_t x) { return (x + 3) & ~3u; }



// round4(payload) + slack words + the first header word.
uint32_t total_length(uint32_t h) {
    return round4(core::block_payload_size(h)) + 2 * (ld32(h) & 0x1E) + 4;
}

bool can_record(uint32_t heap, uint32_t b) {
    return !(lds32(heap + kHeaderCapacity) <= 63 && static_cast<int32_t>(b) >= 64);
}

// Links of a free block (or a sentinel) whose header is at h.
uint32_t link0(uint32_t h) { return ld32(core::block_payload_of(h)); }
uint32_t link1(uint32_t h) { return ld32(core::block_payload_of(h) + 4); }
void set_link0(uint32_t h, uint32_t v) { st32(core::block_payload_of(h), v); }
void set_link1(uint32_t h, uint32_t v) { st32(core::block_payload_of(h) + 4, v); }

}  // namespace

// ============================================================ settings

// (mode), pops 4.
MIREL_FN(core_block_heap_set_mode, 0x0005E320) {
    st32(g_cpu.ecx + kMode, arg(1));
    ret(4);
}

// (status, config), pops 8: a byte limit through slot 39 when the config
// gives one, and the mode of the first keyword the config's text contains.
MIREL_FN(core_block_heap_configure, 0x0005E330) {
    uint32_t heap = g_cpu.ecx;
    uint32_t status = arg(1);
    uint32_t config = arg(2);
    int32_t limit = lds32(config + kConfigLimit);
    if (limit != 0) {
        uint32_t local = stack_alloc(4);
        vcall(heap, kSlotSetLimit, local, static_cast<uint32_t>(limit),
              limit < 0 ? 0xFFFFFFFFu : 0u);
        g_cpu.esp += 4;
    }
    uint32_t text = ld32(config + kConfigKeywords);
    if (text != 0) {
        for (uint32_t mode = 0; mode < 4; ++mode) {
            if (std::strstr(gstr(text), gstr(kBlockModeKeywords[mode])) != nullptr) {
                st32(heap + kMode, mode);
                break;
            }
        }
    }
    g_cpu.eax = put_status(status, true);
    ret(8);
}

// (): counter cleared, open.
MIREL_FN(core_block_heap_open, 0x0005E410) {
    uint32_t heap = g_cpu.ecx;
    st64(heap + kCounter, 0);
    st8(heap + kOpen, 1);
    ret();
}

// (status, low, high), pops 12.
MIREL_FN(core_block_heap_set_counter, 0x0005E430) {
    uint32_t heap = g_cpu.ecx;
    st32(heap + kCounter, arg(2));
    st32(heap + kCounter + 4, arg(3));
    g_cpu.eax = put_status(arg(1), true);
    ret(12);
}

// () -> EDX:EAX = counter.
MIREL_FN(core_block_heap_counter, 0x0005E460) {
    g_cpu.set_edx_eax(ld64(g_cpu.ecx + kCounter));
    ret();
}

// (status, low, high), pops 12: any value, open or not.
MIREL_FN(core_block_heap_set_limit, 0x0005E470) {
    uint32_t heap = g_cpu.ecx;
    st32(heap + kLimit, arg(2));
    st32(heap + kLimit + 4, arg(3));
    g_cpu.eax = put_status(arg(1), true);
    ret(12);
}

// () -> EDX:EAX = byte limit.
MIREL_FN(core_block_heap_limit, 0x0005E4A0) {
    g_cpu.set_edx_eax(ld64(g_cpu.ecx + kLimit));
    ret();
}

// (status, alignment16), pops 8: stored as given.
MIREL_FN(core_block_heap_set_alignment, 0x0005E4B0) {
    st16(g_cpu.ecx + kAlign, static_cast<uint16_t>(arg(2)));
    g_cpu.eax = put_status(arg(1), true);
    ret(8);
}

// () -> AX = default alignment.
MIREL_FN(core_block_heap_alignment, 0x0005E4D0) {
    g_cpu.set_ax(ld16(g_cpu.ecx + kAlign));
    ret();
}

// (status, size), pops 8.
MIREL_FN(core_block_heap_set_default_size, 0x0005E4E0) {
    st32(g_cpu.ecx + kDefaultSize, arg(2));
    g_cpu.eax = put_status(arg(1), true);
    ret(8);
}

// () -> EAX = default size.
MIREL_FN(core_block_heap_default_size, 0x0005E500) {
    g_cpu.eax = ld32(g_cpu.ecx + kDefaultSize);
    ret();
}

// () -> EDX:EAX = limit - the base's second byte amount (not clamped).
MIREL_FN(core_block_heap_headroom, 0x0005E510) {
    uint32_t heap = g_cpu.ecx;
    g_cpu.set_edx_eax(ld64(heap + kLimit) - ld64(heap + kBaseSecondBytes));
    ret();
}

// ============================================================ allocation forms

// (unused), pops 4: the flag word from the game-wide default.
MIREL_FN(core_block_heap_load_fill_flags, 0x0005E680) {
    st32(g_cpu.ecx + kFlags, ld32(kBlockFillFlags));
    ret(4);
}

// ============================================================ owner records

// () -> EAX = header capacity.
MIREL_FN(core_block_heap_header_capacity, 0x0005E700) {
    g_cpu.eax = ld32(g_cpu.ecx + kHeaderCapacity);
    ret();
}

// (value), pops 4.
MIREL_FN(core_block_heap_set_header_capacity, 0x0005E710) {
    st32(g_cpu.ecx + kHeaderCapacity, arg(1));
    ret(4);
}

// (heap), pops 4 -> AL = whether this heap's headers can name `heap`.
MIREL_FN(core_block_heap_can_record, 0x0005E7C0) {
    uint32_t self = g_cpu.ecx;
    uint32_t b = vcall(arg(1), kSlotOwnerByte) & 0xFF;
    g_cpu.set_al(can_record(self, b) ? 1 : 0);
    ret(4);
}

// (status, payload, heap), pops 12: the heap index of `heap` into the
// block's header (bits 24-28, and the extension's bits 12-23 on a large
// header); refused when this heap's headers cannot hold it.
MIREL_FN(core_block_heap_record_owner, 0x0005E720) {
    uint32_t self = g_cpu.ecx;
    uint32_t status = arg(1);
    uint32_t h = core::block_header_of(arg(2));
    uint32_t b = vcall(arg(3), kSlotOwnerByte) & 0xFF;
    uint32_t v = static_cast<uint32_t>(static_cast<int32_t>(b) >> 1);
    bool ok = can_record(self, b);
    if (ok) {
        uint32_t w0 = ld32(h);
        st32(h, (w0 & ~0x1F000000u) | ((v & 0x1F) << 24));
        if (w0 & 0x80000000u) st32(h + 8, (ld32(h + 8) & ~0x00FFF000u) | ((v << 7) & 0xFFF000u));
    }
    g_cpu.eax = put_status(status, ok);
    ret(12);
}

// stdcall (payload) -> EAX = payload size from the block's header.
MIREL_FN(core_block_heap_payload_size, 0x0005E6B0) {
    g_cpu.eax = core::block_payload_size(core::block_header_of(arg(1)));
    ret(4);
}

// stdcall (payload) -> EAX = heap index x 2 of the block, 0xFFFFFFFF for 0.
MIREL_FN(core_block_heap_block_heap_byte, 0x0005E7F0) {
    uint32_t p = arg(1);
    g_cpu.eax = 0xFFFFFFFFu;
    if (p != 0) {
        uint32_t h = core::block_header_of(p);
        uint32_t w0 = ld32(h);
        g_cpu.eax = (w0 & 0x80000000u)
                        ? (((w0 >> 24) & 0x1F) | ((ld32(h + 8) >> 7) & 0x1FFE0)) * 2
                        : (w0 >> 23) & 0x3E;
    }
    ret(4);
}

// ============================================================ free

// (payload), pops 4: hands the whole block (gap, header, payload, slack) to
// SystemMemory: slot 12 with flag bit 5, else slot 9 with bit 4 (start,
// length), else slot 7 (start) as a tail call. EAX = that operation's.
MIREL_FN(core_block_heap_free, 0x0005E850) {
    uint32_t heap = g_cpu.ecx;
    uint32_t h = core::block_header_of(arg(1));
    uint32_t w0 = ld32(h);
    uint32_t start = h;
    uint32_t length = total_length(h);
    if (w0 & 0x40000000u) {
        uint32_t gap = ld16(h - 2);
        start = h - gap;
        length += gap;
    }
    uint32_t flags = ld32(heap + kFlags);
    uint32_t sys = ld32(kSystemMemory);
    if (flags & 0x20) {
        vcall(sys, kSysRelease2, start, length);
    } else if (flags & 0x10) {
        vcall(sys, kSysRelease, start, length);
    } else {
        st32(argp(1), start);
        g_cpu.ecx = sys;
        if (!ijump(vtarget(sys, kSysReleaseStart))) g_cpu.esp += 4;
        return;
    }
    ret(4);
}

// ============================================================ walking and bins

// this = H -> EAX = the header that follows the block.
MIREL_FN(core_block_next, 0x0005BAD0) {
    uint32_t h = g_cpu.ecx;
    g_cpu.eax = h + total_length(h);
    ret();
}

// stdcall (size) -> EAX = free bin: four bins per power of two from 0x100
// (bin 32) to 0xFFFFFF (bin 95), 95 above; sizes below 0x100 land in bins
// 28 to 31 by bits 5-6.
MIREL_FN(core_size_class, 0x0005BB10) {
    uint32_t size = arg(1);
    uint32_t bin;
    if (size > 0xFFFFFFu) {
        bin = 95;
    } else if (size >= 0x100) {
        uint32_t k = 31 - static_cast<uint32_t>(__builtin_clz(size));
        bin = 4 * k + ((size >> (k - 2)) & 3);
    } else {
        bin = 28 + ((size >> 5) & 3);
    }
    g_cpu.eax = bin;
    ret(4);
}

// (result, start, end), pops 12: unlinks from every bin the free blocks
// whose header lies in [start, end), forgets the top block when it lies
// there, and writes the success word to *result.
MIREL_FN(core_bins_remove_range, 0x0005BB80) {
    uint32_t heap = g_cpu.ecx;
    uint32_t result = arg(1);
    uint32_t start = arg(2);
    uint32_t end = arg(3);
    uint32_t bins = ld32(heap + kHeapBins);
    for (uint32_t i = 0; i < kBinCount; ++i) {
        uint32_t sentinel = bins + kBinsFirst + kBinSize * i;
        uint32_t b = link1(sentinel);
        while (b != sentinel) {
            uint32_t next = link1(b);
            if (b >= start && b < end) {
                uint32_t prev = link0(b);
                set_link1(prev, next);
                set_link0(next, prev);
            }
            b = next;
        }
    }
    uint32_t top = ld32(bins + kBinsTop);
    if (top != 0 && top >= start && top < end) st32(bins + kBinsTop, 0);
    st32(result, ld32(heaps::kStatusSuccess));
    ret(12);
}
