// The block heap's one request entry (allocate, resize, release) with its
// guards, fills, budget, watch, notifications and lock; and the heap's
// construction, initialisation and backing reference.
//
// Guarded block: the allocator's block holds A bytes in front of the user's
// (the word at user - 4 the head guard, at user - 8 the offset A) and the
// tail guard in its last word. Shared sub-block (header bit 29): a 16-bit
// pair {back offset, use count} sits in front of the header; the block goes
// back when its container's use count reaches 0.
#include <algorithm>
#include <cstring>

#include "game/core/globals.h"
#include "game/core/heap/heap.h"
#include "game/heap/block_heap.h"
#include "game/heap/direct_blocks.h"
#include "game/heap/memory_services.h"
#include "game/heap/object_base.h"
#include "game/heap/print.h"
#include "game/heap/refusal.h"
#include "game/obj/block_heap.h"
#include "game/obj/release.h"

using namespace mirel;
using namespace heap::block;

namespace {

constexpr uint32_t kSerial = 0x003B7268, kWatchSwitch = 0x00394720;
constexpr uint32_t kBadOffset = 0x100011;
constexpr uint32_t kReleaseName = 0x0031A6C0, kRequestName = 0x0031A6B0;
constexpr uint32_t kEventAlloc = 1, kEventRelease = 2, kEventResize = 4;
constexpr uint32_t kSlotGiveBack = heaps2::kSysReleaseStart;

// A report with its level gate; `context` tells the base context first.
template <class... A>
void report(bool due, bool context, uint32_t heap, uint32_t once, uint32_t format, A... values) {
    if (!due) return;
    if (context) {
        heap::report_once(true, heap, once, &heap_channel4_print, format, values...);
        return;
    }
    if (ld8(once) != 0) return;
    if (ccall(&heap_channel4_print, format, values...) == heap::kAnswerDoNotRepeat) st8(once, 1);
}

struct Request {
    uint32_t heap, p, n, a;
    uint32_t flags = ld32(heap + kFlags);
    // Head offsets and overheads of the new and the old block.
    uint32_t anew = 0, aold = 0, vnew = 0, vold = 0;

    int32_t reports() const { return report_level(heap); }
    bool fixed() const { return ld64(heap + kFixedSize) != 0; }
    void watch(uint32_t kind, uint32_t x, uint32_t y) const {
        if (ld32(kWatchSwitch) != 0) ccall(&heap_alloc_watch, heap, kind, x, y);
    }
    void notify(uint32_t x, uint32_t y, uint32_t z) const {
        if (ld8(heap + kTracking) != 0) vcall(heap, kSlotTrack, x, y, z);
    }
    bool over_budget() const {
        return ld32(heap + kNoLimit) == 0 && n + ld32(heap + kInUse) > ld32(heap + kGrowthLimit);
    }
    uint32_t block_tag(uint32_t h) const { return tag_of(h); }
    void give_back(uint32_t h, uint32_t user, uint32_t size, uint32_t length) const {
        if (thiscall(&core_block_is_watched, h) != 0) {
            if (!fixed()) notify(size, length, 0);
            vcall(ld32(heap::kSystemMemory), kSlotGiveBack, h);
        } else {
            notify(size, length, 0);
            thiscall(&obj_blockheap_free, heap, user);
        }
    }

    // The guarded block at p: its base and header, the head offset and
    // overhead in aold/vold. False (reported) for an offset no block has.
    bool unguard(uint32_t& base, uint32_t& h, uint32_t tail_once, uint32_t tail_format,
                 uint32_t tail_first) {
        const uint32_t offset = ld32(p - 8);
        if (offset >= kBadOffset) {
            report(reports() > 0, true, heap, 0x003B7371, 0x0031F170, p + 8, offset);
            return false;
        }
        aold = offset;
        vold = offset + 4;
        base = p - offset;
        h = core::block_header_of(base);
        const uint32_t found = ld32(h + length_of(h) - 4);
        if (found != kBackGuard)
            report(reports() > 0, true, heap, tail_once, tail_format,
                   tail_first == 0 ? p : base + 8, kBackGuard, found);
        return true;
    }

    uint32_t release() {
        if (p == 0) return 0;
        uint32_t base = p, h = 0;
        if (ld32(p - 4) == kFrontGuard) {
            const bool guarded = vnew != 0;
            if (!unguard(base, h, guarded ? 0x003B7374 : 0x003B7370,
                         guarded ? 0x0031F250 : 0x0031F110, 1))
                return 0;
        } else if (vnew != 0) {
            report(reports() > 0, true, heap, 0x003B7373, 0x0031F1F0, p, kFrontGuard,
                   ld32(p - 4));
            return not_released();
        } else {
            vold = 0;
            h = core::block_header_of(p);
        }
        if (h == 0) return not_released();
        const uint32_t size = size_of(h) - vold, length = length_of(h);
        watch(kEventRelease, base, size);
        if (block_tag(h) != tag(heap))
            report(reports() > 0, true, heap, 0x003B736F, 0x0031F0B0, base, block_tag(h),
                   tag(heap));
        if (flags & kModeFill) gmemset(base, 0xFD, length - header_length(h));
        if (thiscall(&core_block_is_watched, h) != 0) {
            vcall(ld32(heap::kSystemMemory), kSlotGiveBack, h);
            if (!fixed()) notify(size, length, 0);
            return 0;
        }
        if (!(ld32(h) & core::kBlockFlag29)) {
            notify(size, length, 0);
            thiscall(&obj_blockheap_free, heap, base);
            return 0;
        }
        uint32_t s = ccall(&core_tracked_block_start, base);
        if (const uint32_t d = ld16(s); d != 0) s -= d;
        const uint16_t uses = ld16(s + 2);
        if (uses == 0) report(reports() >= 3, false, heap, 0x003B736E, 0x0031C260, base);
        st64(heap + kShareReleases, ld64(heap + kShareReleases) + 1);
        st64(heap + kShareBalance, ld64(heap + kShareBalance) - 1);
        st16(s + 2, static_cast<uint16_t>(uses - 1));
        if (uses - 1 != 0) return 0;
        const uint32_t z = ld32(s - 4);
        notify(z, z + 4, 0);
        thiscall(&obj_blockheap_free, heap, s - 8);
        return 0;
    }

    uint32_t not_released() {
        report(reports() >= 3, false, heap, 0x003B7372, 0x0031F1B4, tag(heap), p);
        return 0;
    }

    uint32_t denial() {
        if (flags & kModeBudgetReport) {
            report(check_level(heap) > 0 && reports() >= 1 && over_budget(), true, heap,
                   0x003B7375, 0x0031F2B0, ld32(heap + kGrowthLimit), ld32(heap + kInUse));
        } else {
            report(reports() >= 3, false, heap, 0x003B736D, 0x0031F020, tag(heap), n,
                   ld32(heap + kInUse), ld32(heap + kGrowthLimit));
        }
        return 0;
    }

    // -> the request's answer; `given_back` when the lock was given back already.
    uint32_t run(bool& given_back) {
        for (;;) {
            if (n == 0xFFFFFFFFu) return release();
            if (!over_budget()) break;
            watch(kEventAlloc, 0, n);
            if ((vcall(heap, kSlotGrow, n, kReasonTooLarge) & 0xFF) == 0) return denial();
        }
        // A request whose overhead would carry it past 32 bits cannot be served.
        const uint32_t q = n + vnew < n ? 0xFFFFFFFFu : n + vnew;
        uint32_t base = p, h = 0, size = 0, length = 0, b;
        bool moved = false;
        if (p == 0) {
            watch(kEventAlloc, 0, n);
            b = a >= 9 ? thiscall(&obj_bheap_alloc_aligned, heap, a, q)
                       : thiscall(&obj_bheap_malloc, heap, q);
            watch(kEventAlloc, b, n);
        } else {
            if (ld32(p - 4) == kFrontGuard) {
                // A guarded block, in guard mode or not: it moves to the new layout.
                if (!unguard(base, h, 0x003B736C, 0x0031EFC0, 0)) {
                    given_back = true;
                    thiscall(&heap_binned_unlock, heap);
                    return 0;
                }
            } else {
                h = core::block_header_of(p);
                if (vnew != 0 && thiscall(&heap_block_owner_heap, h) != heap) {
                    report(reports() > 0, true, heap, 0x003B736B, 0x0031EF70, p);
                    given_back = true;
                    thiscall(&heap_binned_unlock, heap);
                    return 0;
                }
                // A block of this heap without guards is resized as it lies.
                aold = vold = 0;
            }
            if (block_tag(h) != tag(heap))
                report(reports() > 0, true, heap, 0x003B736A, 0x0031EF10, base, block_tag(h),
                       tag(heap));
            size = size_of(h) - vold;
            length = length_of(h);
            watch(kEventResize, base, size);
            moved = (a >= 9 && static_cast<int32_t>(size) < static_cast<int32_t>(n)) ||
                    vold != vnew || base % a != 0;
            b = moved ? thiscall(&obj_bheap_alloc_aligned, heap, a, q)
                      : thiscall(&obj_bheap_realloc, heap, base, q);
            watch(kEventResize, b, n);
        }
        if (b == 0) {
            report(reports() >= 3, false, heap, 0x003B7368, 0x0031EEB8, tag(heap), n);
            return 0;
        }
        const uint32_t hb = core::block_header_of(b);
        const uint32_t tnew = length_of(hb);
        if (size_of(hb) != q)
            report(check_level(heap) > 0 && reports() >= 1, true, heap, 0x003B7369,
                   kFormatBlockText, hb, 0x0031C090u);
        if (p != 0) {
            if (moved) {
                const int32_t copy = std::min(static_cast<int32_t>(size), static_cast<int32_t>(n));
                if (copy > 0) gmemcpy(b + anew, base + aold, static_cast<uint32_t>(copy));
                if (flags & kModeFill) gmemset(base, 0xFD, length - header_length(h));
                give_back(h, base, size, length);
            } else {
                notify(size, length, 0);
            }
        }
        if (vnew != 0) {
            st32(b + anew - 4, kFrontGuard);
            st32(b + anew - 8, anew);
            b += anew;
            st32(hb + tnew - 4, kBackGuard);
        }
        notify(n, tnew, 1);
        if (p == 0) {
            if (flags & kModeFill) {
                gmemset(b, 0xCD, n);
            } else if (flags & kModeZero) {
                gmemset(b, 0, n);
            }
        }
        return b;
    }
};

}  // namespace

// this = heap; (payload or 0, size or 0xFFFFFFFF, alignment), pops 12 -> EAX.
MIREL_FN(obj_bheap_request, 0x00081520) {
    const uint32_t heap = g_cpu.ecx;
    Request r{heap, arg(1), arg(2), arg(3) & 0xFFFF};
    st32(kSerial, ld32(kSerial) + 1);
    g_cpu.eax = 0;
    if (r.flags & kModeAskFirst) {
        const uint32_t name = r.n == 0xFFFFFFFFu && r.p == 0 ? kReleaseName : kRequestName;
        report(r.reports() >= 2, false, heap, 0x003B7376, 0x0031F318, name);
        if ((vcall(heap, kSlotGrow, r.n, kReasonAskFirst) & 0xFF) == 0) {
            g_cpu.eax = 0;
            return ret(12);
        }
    }
    if (const uint32_t lock = ld32(heap + kLock); lock != 0) {
        const uint32_t word = stack_alloc(4);
        st32(word, heap);
        vcall(lock, kLockTake, word, 1u);
        g_cpu.esp += 4;
    }
    if (const uint32_t least = ld16(heap + kMinAlignment); r.a < least) r.a = least;
    if ((r.a & 0xFFF8) == 0) r.a = 8;
    if (r.flags & kModeGuards) {
        r.anew = r.aold = r.a;
        r.vnew = r.vold = r.a + 4;
    }
    bool given_back = false;
    const uint32_t result = r.run(given_back);
    if (!given_back) thiscall(&heap_binned_unlock, heap);
    g_cpu.eax = result;
    ret(12);
}

// ------------------------------------------------------------ construction

namespace {

constexpr uint32_t kBlockHeapVtable = 0x0031ED00, kBlockHeapClass = 0x003B7190;
constexpr uint32_t kInitCount = 0x003B7274;
constexpr uint32_t kStateWords = 0x205;
constexpr uint32_t kSideBuffer = kPairs, kSideBufferBytes = 0x200;

void construct_fields(uint32_t object) {
    st32(object + 4, (ld32(object + 4) & 0xFF000000u) | 1);
    st8(object + 7, 0);
    st32(object, kBlockHeapVtable);
    st32(object + kLock, 0);
    st32(object + kBacking, 0);
}

uint32_t source_block(uint32_t slot, uint32_t once, uint32_t size, uint32_t alignment = 0) {
    const uint32_t source = ld32(heap::kSystemMemory);
    const uint32_t block = source == 0 ? 0
                           : slot == heap::kMemAlloc ? vcall(source, slot, size)
                                                     : vcall(source, slot, size, alignment);
    if (block == 0 && ld8(once) == 0 &&
        ccall(&heap_channel1_print, 0x00319DD0u) == heap::kAnswerDoNotRepeat)
        st8(once, 1);
    return block;
}

constexpr uint32_t kMemAlignedAlloc = 4;

}  // namespace

MIREL_FN(obj_bheap_construct, 0x00081440) {
    construct_fields(g_cpu.ecx);
    g_cpu.eax = g_cpu.ecx;
    ret();
}

// this = object; (word passed on to the base constructor), pops 4.
MIREL_FN(obj_bheap_construct_tracked, 0x00081480) {
    const uint32_t object = g_cpu.ecx;
    thiscall(&heap_object_construct_tracked, object, arg(1));
    construct_fields(object);
    g_cpu.eax = object;
    ret(4);
}

MIREL_FN(obj_bheap_get_class, 0x00081470) {
    g_cpu.eax = ld32(kBlockHeapClass);
    ret();
}

MIREL_FN(obj_bheap_init, 0x00081270) {
    const uint32_t heap = g_cpu.ecx;
    st32(heap + 4, 1);
    st8(heap + kTracking, ld8(heaps::kStatsSwitch));
    st8(heap + 7, 0);
    const uint32_t state = source_block(heap::kMemAlloc, 0x003B7367, kStateBytes);
    st32(heap + kState, state);
    if (state == 0) {
        heap::refuse("block heap 0x%08X: no state record; every request will fail", heap);
        return ret();
    }
    gmemset(state, 0, 4 * kStateWords);
    st32(heap + 0x7C, 0);
    st8(heap + 0x80, 0);
    st64(heap + kFootprint, 0);
    vcall(heap, 49);
    st32(heap + kGrowthLimit, 0xFFFFFFFFu);
    st32(heap + kNoLimit, 0xFFFFFFFFu);
    st64(heap + kFixedSize, 0);
    st32(heap + kReserve, 0);
    st16(heap + kMinAlignment, 1);
    const uint32_t backing = ld32(heap + kBacking);
    st32(heap + kBacking, 0);
    obj::drop_ref(backing);
    st8(heap + 0x74, 0);
    st32(kInitCount, ld32(kInitCount) + 1);
    const uint32_t lock = ld32(heap + kLock);
    st32(heap + kLock, 0);
    obj::drop_ref(lock);
    st32(heap + kTag, 0);
    st32(heap + kCheckLevel, 0);
    st32(heap + kReportLevel, 1);
    st32(heap + kFlags, ld32(heaps2::kTrackedFillFlags) & ~8u);
    st32(heap + kGrowthState, 0);
    st32(heap + kMinLength, 16);
    if (ld32(state + kSideBuffer) == 0) {
        st32(state + kSideBuffer,
             source_block(kMemAlignedAlloc, 0x003B7366, kSideBufferBytes, 4));
        st32(state + kSideBuffer + 4, kSideBufferBytes);
        st32(state + kSideBuffer + 8, 0);
        st32(state + kSideBuffer + 12, 0);
        st32(state + 0x80C, 0xFFFFFFFFu);
        st32(state + 0x810, 0);
    }
    ret();
}

// this = heap; (object or 0), pops 4.
MIREL_FN(obj_bheap_set_backing, 0x000814C0) {
    const uint32_t heap = g_cpu.ecx;
    const uint32_t object = arg(1);
    if (object != 0) {
        if (thiscall(&core_object_owner_heap, object) == heap) return ret(4);
        obj::add_ref(object);
    }
    const uint32_t old = ld32(heap + kBacking);
    st32(heap + kBacking, object);
    obj::drop_ref(old);
    ret(4);
}
