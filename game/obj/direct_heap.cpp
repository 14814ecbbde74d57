// The direct heap's guarded request entry.
#include <algorithm>

#include "game/core/heap/heap.h"
#include "game/heap/direct_blocks.h"
#include "game/heap/print.h"
#include "game/heap/refusal.h"
#include "game/obj/direct_heap.h"

using namespace mirel;
using namespace obj::directheap;
using heap::direct::kBackGuard;
using heap::direct::kFrontGuard;
using heap::direct::kMaxGuardDistance;

namespace {

constexpr uint32_t kSlotHook = 21, kSlotStats = 48, kLockTake = 31;
constexpr uint32_t kHookTrace = 4, kHookOverLimit = 1;
constexpr uint32_t kTextRelease = 0x0031A6C0, kTextRequest = 0x0031A6B0, kTextPayloadSize = 0x0031C090;

struct Entry {
    uint32_t heap, flags;
    int32_t level;

    bool guards() const { return (flags & kGuards) != 0; }
    uint32_t heap_byte() const { return ld32(heap + kHeapByte); }
    // Channel 1 at level 1, channel 2 at level 2, channel 4 at level 3.
    template <class... A>
    void report(int32_t at, uint32_t format, A... values) const {
        if (level < at) return;
        const mirel_fn print = at == 1 ? &heap_channel1_print : at == 2 ? &heap_channel2_print : &heap_channel4_print;
        ccall(print, format, values...);
    }
    void stats(uint32_t bytes, uint32_t total, uint32_t obtained) const {
        if (ld8(heap + kStats) != 0) vcall(heap, kSlotStats, bytes, total, obtained);
    }
    uint32_t done(uint32_t result) const {
        thiscall(&heap_block_unlock, heap);
        return result;
    }
    // Reports a damaged back guard of the block whose payload is `payload`.
    void check_back_guard(uint32_t payload, uint32_t format) const {
        const uint32_t h = core::block_header_of(payload);
        const uint32_t found = ld32(h + thiscall(&core_block_total_size, h) - 4);
        if (found != kBackGuard) report(1, format, payload + 4, kBackGuard, found);
    }
    void check_heap_byte(uint32_t payload, uint32_t format) const {
        const uint32_t byte = thiscall(&core_block_header_field2, core::block_header_of(payload));
        if (byte != heap_byte()) report(1, format, payload, byte, heap_byte());
    }
    uint32_t release(uint32_t pointer) const;
    uint32_t request(uint32_t pointer, uint32_t size, uint32_t alignment) const;
};

uint32_t Entry::release(uint32_t pointer) const {
    if (pointer == 0) return done(0);
    uint32_t payload = pointer, overhead = 0;
    const uint32_t front = ld32(pointer - 4);
    if (guards() && front != kFrontGuard) {
        report(1, 0x0031C3F0u, pointer, kFrontGuard, front);
        report(3, 0x0031C3B0u, heap_byte(), pointer);
        return done(0);
    }
    if (front == kFrontGuard) {
        const uint32_t pre = ld32(pointer - 8);
        if (pre > kMaxGuardDistance) {
            report(1, 0x0031C368u, pointer + 4, pre);
            return done(0);
        }
        payload = pointer - pre;
        overhead = pre + 4;
        check_back_guard(payload, guards() ? 0x0031C450u : 0x0031C308u);
    }
    const uint32_t h = core::block_header_of(payload);
    const uint32_t payload_size = core::block_payload_size(h);
    const uint32_t user = payload_size - overhead;
    const uint32_t total = thiscall(&core_block_total_size, h);
    check_heap_byte(payload, 0x0031C2A8u);
    if (flags & kFillPatterns) gmemset(payload, 0xFD, payload_size);
    if (ld32(h) & core::kBlockFlag29) {
        const uint32_t field = ccall(&core_tracked_block_start, payload);
        const uint32_t record = field - ld16(field);
        const uint16_t members = ld16(record + 2);
        if (members == 0) {
            // Counted out already: the page is not touched again.
            report(3, 0x0031C260u, payload);
            return done(0);
        }
        st64(heap + kPageReleases, ld64(heap + kPageReleases) + 1);
        st64(heap + kPageLive, ld64(heap + kPageLive) - 1);
        st16(record + 2, static_cast<uint16_t>(members - 1));
        if (members == 1) {
            const uint32_t page_size = ld32(record - 4);
            stats(page_size, page_size + 4, 0);
            thiscall(&core_block_heap_free, heap, record - 8);
        }
    } else {
        stats(user, total, 0);
        thiscall(&core_block_heap_free, heap, payload);
    }
    return done(0);
}

uint32_t Entry::request(uint32_t pointer, uint32_t size, uint32_t alignment) const {
    const uint32_t pre = guards() ? alignment : 0;
    const uint32_t overhead = guards() ? alignment + 4 : 0;
    for (;;) {
        const bool over = ld32(heap + kLimit + 4) == 0 &&
                          uint64_t{ld32(heap + kInUse)} + size > ld32(heap + kLimit);
        if (!over) break;
        if (vcall(heap, kSlotHook, size, kHookOverLimit) == 0) {
            const uint32_t limit = ld32(heap + kLimit), in_use = ld32(heap + kInUse);
            if (flags & kLimitIsError) {
                if (uint64_t{in_use} + size > limit) report(1, 0x0031C4B0u, limit, in_use);
            } else {
                report(3, 0x0031C1D0u, heap_byte(), size, in_use, limit);
            }
            return done(0);
        }
    }
    if (uint64_t{size} + overhead > 0x7FFFFFFFu) {
        heap::refuse("direct heap request of %u bytes refused: too large", size);
        report(3, 0x0031BFA0u, heap_byte(), size);
        return done(0);
    }
    const uint32_t total = size + overhead;
    uint32_t payload = 0, old_payload = 0, old_pre = 0, old_user = 0, old_total = 0;
    bool moved = false;
    if (pointer == 0) {
        payload = alignment == 4 ? thiscall(&heap_block_alloc_direct, heap, total)
                                 : thiscall(&heap_block_alloc_direct_aligned, heap, alignment, total);
    } else {
        old_payload = pointer;
        uint32_t old_overhead = 0;
        if (guards() && ld32(pointer - 4) == kFrontGuard) {
            old_pre = ld32(pointer - 8);
            if (old_pre > kMaxGuardDistance) {
                report(1, 0x0031C368u, pointer + 4, old_pre);
                return done(0);
            }
            old_payload = pointer - old_pre;
            old_overhead = old_pre + 4;
            check_back_guard(old_payload, 0x0031C170u);
        } else if (guards() &&
                   heap::direct::owner_of_header(core::block_header_of(pointer)) != heap) {
            report(1, 0x0031C120u, pointer);
            return done(0);
        }
        // A block of this heap made without guards keeps its bytes where they lie.
        check_heap_byte(old_payload, 0x0031C0C0u);
        const uint32_t h = core::block_header_of(old_payload);
        old_user = core::block_payload_size(h) - old_overhead;
        old_total = thiscall(&core_block_total_size, h);
        if (alignment == 4 && old_overhead == overhead && old_payload % alignment == 0 &&
            (ld32(h) & core::kBlockLeadGap) == 0) {
            payload = thiscall(&heap_block_realloc_direct, heap, old_payload, total);
        } else {
            payload = thiscall(&heap_block_alloc_direct_aligned, heap, alignment, total);
            moved = true;
        }
    }
    if (payload == 0) {
        report(3, 0x0031BFA0u, heap_byte(), size);
        return done(0);
    }
    const uint32_t h = core::block_header_of(payload);
    if (core::block_payload_size(h) != total) report(1, 0x0031C054u, h, kTextPayloadSize);
    if (payload % alignment != 0) report(1, 0x0031BFF8u, alignment, total, payload);
    if (pointer != 0) {
        if (moved) {
            gmemcpy(payload + pre, old_payload + old_pre, std::min(old_user, size));
            if (flags & kFillPatterns)
                gmemset(old_payload, 0xFD, core::block_payload_size(core::block_header_of(old_payload)));
            stats(old_user, old_total, 0);
            thiscall(&core_block_heap_free, heap, old_payload);
        } else {
            stats(old_user, old_total, 0);
        }
    }
    const uint32_t new_total = thiscall(&core_block_total_size, h);
    uint32_t user = payload;
    if (guards()) {
        st32(payload + pre - 8, pre);
        st32(payload + pre - 4, kFrontGuard);
        st32(h + new_total - 4, kBackGuard);
        user = payload + pre;
    }
    stats(size, new_total, 1);
    if (pointer == 0) {
        if (flags & kFillPatterns) gmemset(user, 0xCD, size);
        else if (flags & kFillZero) gmemset(user, 0, size);
    }
    return done(user);
}

}  // namespace

// this = heap; (pointer, size, alignment), pops 12 -> EAX the user pointer,
// or 0 (always 0 for a release, size -1).
MIREL_FN(obj_directheap_realloc, 0x00075880) {
    const Entry e{g_cpu.ecx, ld32(g_cpu.ecx + kFlags), lds32(g_cpu.ecx + kReportLevel)};
    const uint32_t pointer = arg(1), size = arg(2);
    if (e.flags & kTrace) {
        e.report(2, 0x0031C518u, size == 0xFFFFFFFFu && pointer == 0 ? kTextRelease : kTextRequest);
        if (vcall(e.heap, kSlotHook, size, kHookTrace) == 0) {
            g_cpu.eax = 0;
            return ret(12);
        }
    }
    const uint32_t word = stack_alloc(4);
    if (const uint32_t lock = ld32(e.heap + kLock); lock != 0) vcall(lock, kLockTake, word, 1u);
    g_cpu.esp += 4;
    uint32_t alignment = std::max<uint32_t>(arg(3) & 0xFFFF, ld16(e.heap + kMinAlign));
    if (alignment < 4) alignment = 4;
    if (e.guards() && alignment < 8) alignment = 8;
    g_cpu.eax = size == 0xFFFFFFFFu ? e.release(pointer) : e.request(pointer, size, alignment);
    ret(12);
}
