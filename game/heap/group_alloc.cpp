// Grouped allocation: several blocks in one block of the heap. The group
// block G (from the heap's slot 52) holds the request's total length at
// G + 4 and the members from G + 8: each member a link word (member 0: 0 and
// the member count; later members: their offset from G + 8 and 0, placed at
// a multiple of 8) followed by a block header with bit 29 set and the
// payload. Every member is recognised and freed as a block of the heap.
//
// With guards each member carries 12 more bytes: the distance 8 and the
// front guard before the caller's block and the back guard in the member's
// last word, as the heaps' request entries release guarded blocks.
#include <vector>

#include "game/heap/direct_blocks.h"
#include "game/heap/print.h"
#include "game/heap/refusal.h"
#include "game/heap/status.h"

using namespace mirel;

namespace {

constexpr uint32_t kSlotGrow = 21, kSlotAlloc = 52, kSlotAlignedGroup = 61, kSlotFree = 64;
constexpr uint32_t kGuardExtra = 12, kGuardDistance = 8;

// What tells the two heap classes apart.
struct GroupClass {
    uint32_t flags, quiet_bit, min_align, grouped_align_max, heap_byte, limit, no_limit;
    uint32_t check_level, report_level;  // report level 0: the class has none
    // Refused room: quiet report (format, channel print, once byte, context
    // call) and the plain report (format, once byte).
    uint32_t quiet_format;
    mirel_fn quiet_print;
    uint32_t quiet_once;
    bool quiet_notifies;
    uint32_t plain_format, plain_once;
    int32_t plain_level(uint32_t heap) const {
        return lds32(heap + (report_level != 0 ? report_level : check_level));
    }
};

constexpr uint32_t kInUse = 24, kAllocCount = 72, kLiveCount = 88, kPeakCount = 96;

const GroupClass kDirect{heap::direct::kFlags, heap::direct::kQuietGrowth, heap::direct::kMinAlign,
                         4,  heap::direct::kHeapByte, heap::direct::kGrowthLimit,
                         heap::direct::kNoLimit, heap::direct::kCheckLevel, 0,
                         0x0031A3B0, &heap_channel1_print, 0, false, 0x00319B50, 0};
const GroupClass kBinned{192, 0x20, 172, 8, 180, 152, 156, 184, 188,
                         0x00319BC8, &heap_channel4_print, 0x003B732D, true,
                         0x00319B50, 0x003B732C};

uint32_t over_limit(const GroupClass& c, uint32_t heap, uint32_t total) {
    return ld32(heap + c.no_limit) == 0 &&
           uint64_t{ld32(heap + kInUse)} + total > ld32(heap + c.limit);
}

void refused_room(const GroupClass& c, uint32_t heap, uint32_t sizes, uint32_t total) {
    const uint32_t limit = ld32(heap + c.limit), in_use = ld32(heap + kInUse);
    if (ld32(heap + c.flags) & c.quiet_bit) {
        const bool due = lds32(heap + c.check_level) > 0 &&
                         (c.report_level == 0 || lds32(heap + c.report_level) > 0) &&
                         over_limit(c, heap, total);
        if (c.quiet_notifies) heap::report_once(due, heap, c.quiet_once, c.quiet_print, c.quiet_format, limit, in_use);
        else if (due) heap::print_once(c.quiet_once, c.quiet_print, c.quiet_format, limit, in_use);
    } else if (c.plain_level(heap) > 2) {
        heap::print_once(c.plain_once, &heap_channel4_print, c.plain_format,
                         ld32(heap + c.heap_byte), sizes, in_use, limit);
    }
}

void add64(uint32_t at, uint64_t n) { st64(at, ld64(at) + n); }

void alloc_group(const GroupClass& c) {
    const uint32_t heap = g_cpu.ecx;
    const uint32_t result = arg(1);
    const uint32_t count_arg = arg(2);
    const uint32_t count = count_arg & 0xFFFF;
    const uint32_t sizes = arg(3);
    const uint32_t outputs = arg(4);
    auto fail = [&] {
        for (uint32_t i = 0; i < count; ++i) st32(outputs + 4 * i, 0);
        heap::write_status(result, false);
        g_cpu.eax = result;
        ret(16);
    };
    if (count == 0) {
        heap::refuse("group allocation of no members refused");
        return fail();
    }
    const uint32_t flags = ld32(heap + c.flags);
    const uint16_t min_align = ld16(heap + c.min_align);
    if (min_align > c.grouped_align_max) {
        const uint32_t alignments = vcall(heap, kSlotAlloc, count * 2);
        if (alignments == 0) return fail();
        for (uint32_t i = 0; i < count; ++i) st16(alignments + 2 * i, min_align);
        const uint32_t word = stack_alloc(4);
        vcall(heap, kSlotAlignedGroup, word, count_arg, sizes, outputs, alignments);
        const uint32_t status = ld32(word);
        g_cpu.esp += 4;
        vcall(heap, kSlotFree, alignments);
        st32(result, status);
        g_cpu.eax = result;
        return ret(16);
    }
    const uint32_t extra = (flags & 1) ? kGuardExtra : 0;
    const int32_t index = static_cast<int8_t>(vcall(heap, core::kHeapOwnerByte) & 0xFF) >> 1;
    const uint32_t heap_byte = ld32(heap + c.heap_byte);
    std::vector<uint32_t> rooms(count);
    uint64_t total = uint64_t{extra} + 4;
    for (uint32_t i = 0; i < count; ++i) {
        const uint64_t l = uint64_t{ld32(sizes + 4 * i)} + extra;
        if (l > 0x7FFFFFFFu) {
            heap::refuse("group member of %llu bytes refused", static_cast<unsigned long long>(l));
            return fail();
        }
        // A later member's link word holds its 16-bit offset from the first.
        if (i > 0 && total - extra - 4 > 0xFFFF) {
            heap::refuse("group refused: member %u would lie beyond 64 KiB of the first", i);
            return fail();
        }
        rooms[i] = (heap::direct::header_length(static_cast<uint32_t>(l), heap_byte) == 12 || index >= 32)
                       ? 12 : 4;
        total += (l + rooms[i] + 3 < 5) ? 16 : ((l + rooms[i] + 15) & ~uint64_t{7});
    }
    if (total > 0xFFFFFFFFu) {
        heap::refuse("group of %u members refused: too large", count);
        return fail();
    }
    const uint32_t t = static_cast<uint32_t>(total);
    while (over_limit(c, heap, t)) {
        if ((vcall(heap, kSlotGrow, t, 1u) & 0xFF) == 0) {
            refused_room(c, heap, sizes, t);
            return fail();
        }
    }
    const uint32_t g = vcall(heap, kSlotAlloc, t);
    if (g == 0) return fail();
    add64(heap + kAllocCount, count);
    add64(heap + kLiveCount, count);
    if (static_cast<int64_t>(ld64(heap + kLiveCount)) > static_cast<int64_t>(ld64(heap + kPeakCount)))
        st64(heap + kPeakCount, ld64(heap + kLiveCount));
    st32(g + 4, t);
    uint32_t p = g + 8;
    for (uint32_t i = 0; i < count; ++i) {
        if (i == 0) {
            st16(p, 0);
            st16(p + 2, static_cast<uint16_t>(count));
        } else {
            if (p % 8 != 0) p += 4;
            st16(p, static_cast<uint16_t>(p - (g + 8)));
            st16(p + 2, 0);
        }
        const uint32_t h = p + 4;
        const uint32_t size = ld32(sizes + 4 * i) + extra;
        const bool long_form = rooms[i] == 12;
        st32(h, (long_form ? core::kBlockLarge : 0) | core::kBlockFlag29 |
                    ((static_cast<uint32_t>(index) & 0x1F) << 24) |
                    ((size & core::kBlockMaxSmallSize) << 5) | ((rooms[i] / 4 - 1) << 1));
        if (long_form)
            st32(h + 8, core::kExtMarker | (((static_cast<uint32_t>(index) >> 5) & 0xFFF) << 12) |
                            ((size >> 19) & 0xFFF));
        uint32_t out = h + rooms[i];
        const uint32_t end = out + ((size + 3) & ~3u);
        if (extra != 0) {
            st32(out, kGuardDistance);
            st32(out + 4, heap::direct::kFrontGuard);
            st32(end - 4, heap::direct::kBackGuard);
            out += kGuardDistance;
        }
        st32(outputs + 4 * i, out);
        p = end;
    }
    heap::write_status(result, true);
    g_cpu.eax = result;
    ret(16);
}

}  // namespace

// this = heap; (result, count, sizes, outputs), pops 16 -> EAX result.
MIREL_FN(heap_block_alloc_group, 0x0006C360) { alloc_group(kDirect); }
MIREL_FN(heap_binned_alloc_group, 0x0006AC30) { alloc_group(kBinned); }
