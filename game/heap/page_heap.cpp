// The page heap's settings, its allocation entry, block size, dump and close.
#include <algorithm>
#include <cstring>

#include "game/core/heap/heap.h"
#include "game/core/stream/stream.h"
#include "game/heap/page_heap.h"
#include "game/heap/print.h"
#include "game/heap/status.h"
#include "platform/crt.h"

using namespace mirel;
using namespace heap::page;

namespace {

constexpr uint32_t kSlotApprove = 21, kSlotRelease = 29, kSlotSetSize = 39, kSlotTrack = 48,
                   kSlotClosing = 86, kSlotBlockSize = 103;
constexpr uint32_t kLockTake = 31, kLockGive = 29;

// Settings record.
constexpr uint32_t kSettingSize = 32, kSettingExtraFlags = 48, kSettingFlags = 60,
                   kSettingLevel = 76;
struct Keyword {
    uint32_t text, flag;
};
constexpr Keyword kFlagKeywords[] = {{0x0031A460, 1},    {0x0031A458, 2},  {0x0031A44C, 8},
                                     {0x0031A440, 4},    {0x0031A428, 0x20}, {0x0031A418, 0x10}};
constexpr uint32_t kSecondFamilyKeyword = 0x0031A44C;

bool holds(uint32_t text, uint32_t keyword) {
    return std::strstr(gstr(text), gstr(keyword)) != nullptr;
}

int32_t check_level(uint32_t heap) { return lds32(heap + kCheckLevel); }

void fill(uint32_t at, uint32_t n, uint8_t v) { gmemset(at, v, n); }

// The state of page p of map m (0 for a missing map).
uint32_t state_of(uint32_t heap, uint32_t m, uint32_t p) {
    const uint32_t map = ld32(heap + kMaps + 4 * m);
    return map == 0 ? 0 : (ld32(map + 4 * (p >> 4)) >> (2 * (p & 15))) & 3;
}

// Bytes of the block whose first page holds `address`, or 0.
uint32_t block_size(uint32_t heap, uint32_t address) {
    uint32_t m = address >> 27;
    if (ld32(heap + kMaps + 4 * m) == 0) return 0;
    uint32_t p = (address >> 12) & 0x7FFF;
    if ((state_of(heap, m, p) & 1) == 0) return 0;
    for (uint32_t count = 1;; ++count) {
        if (state_of(heap, m, p) & 2) return count * kPage;
        if (++p == kMapWords * 16) {
            p = 0;
            if (++m == kMapCount || ld32(heap + kMaps + 4 * m) == 0) return 0;
        }
    }
}

}  // namespace

// this = heap; (result, settings), pops 8 -> EAX result.
MIREL_FN(heap_page_apply_settings, 0x0006CD50) {
    const uint32_t heap = g_cpu.ecx;
    const uint32_t result = arg(1);
    const uint32_t settings = arg(2);
    if (const int32_t size = lds32(settings + kSettingSize); size != 0) {
        const uint32_t word = stack_alloc(4);
        vcall(heap, kSlotSetSize, word, static_cast<uint32_t>(size), size < 0 ? 0xFFFFFFFFu : 0u);
        g_cpu.esp += 4;
    }
    if (const uint32_t text = ld32(settings + kSettingFlags); text != 0) {
        uint32_t flags = 0;
        for (const Keyword& k : kFlagKeywords)
            if (holds(text, k.text)) flags |= k.flag;
        st32(heap + kFlags, flags);
    }
    if (const uint32_t text = ld32(settings + kSettingExtraFlags);
        text != 0 && holds(text, kSecondFamilyKeyword))
        st32(heap + kFlags, ld32(heap + kFlags) | 8);
    if (const uint32_t text = ld32(settings + kSettingLevel); text != 0) {
        for (uint32_t level = 0; level < 4; ++level) {
            if (holds(text, heaps2::kBlockModeKeywords[level])) {
                st32(heap + kCheckLevel, level);
                break;
            }
        }
    }
    heap::write_status(result, true);
    g_cpu.eax = result;
    ret(8);
}

// this = heap; (old block, size, alignment), pops 12 -> EAX the block, or 0
// (always 0 for a release, size -1).
MIREL_FN(heap_page_realloc, 0x0006CFF0) {
    const uint32_t heap = g_cpu.ecx;
    const uint32_t old = arg(1);
    uint32_t size = arg(2);
    uint32_t alignment = arg(3);
    const uint32_t flags = ld32(heap + kFlags);
    const bool tracking = ld8(heap + kTracking) != 0;
    if (flags & kApproval) {
        if (check_level(heap) >= 2)
            heap::print_once(0x003B7338, &heap_channel4_print, 0x0031A658u,
                             size == 0xFFFFFFFFu && old == 0 ? 0x0031A6C0u : 0x0031A6B0u);
        if ((vcall(heap, kSlotApprove, size, 4u) & 0xFF) == 0) {
            g_cpu.eax = 0;
            return ret(12);
        }
    }
    const uint32_t lock = ld32(heap + kLock);
    const uint32_t word = stack_alloc(4);
    if (lock != 0) vcall(lock, kLockTake, word, 1u);
    if ((alignment & 0xF000) == 0) alignment = kPage;
    const bool aligned = (alignment & 0xFFFF) > kPage;
    uint32_t result = 0;
    if (size == 0xFFFFFFFFu) {
        const uint32_t n = old != 0 ? vcall(heap, kSlotBlockSize, old) : 0;
        if ((flags & kFillPatterns) && static_cast<int32_t>(n) > 0) fill(old, n, 0xFD);
        if (tracking) vcall(heap, kSlotTrack, n, n, 0u);
        thiscall(&core_system_heap_release, heap, old, n);
    } else {
        // Sizes beyond 2 GiB are refused rather than wrapped to a page.
        const bool too_large = size > 0x7FFFF000u;
        size = static_cast<int32_t>(size) < static_cast<int32_t>(kPage) ? kPage : (size + 0xFFF) & ~0xFFFu;
        bool room = false;
        for (;;) {
            room = ld32(heap + kNoLimit) != 0 ||
                   uint64_t{ld32(heap + kInUse)} + size <= ld32(heap + kGrowthLimit);
            if (room || too_large || (vcall(heap, kSlotApprove, size, 1u) & 0xFF) == 0) break;
        }
        const uint32_t limit = ld32(heap + kGrowthLimit), in_use = ld32(heap + kInUse);
        if (too_large) {
            if (check_level(heap) >= 3)
                heap::print_once(0x003B7335, &heap_channel4_print, 0x0031A508u, ld32(heap + kTag), arg(2));
        } else if (!room) {
            if (flags & kQuietGrowth) {
                heap::report_once(check_level(heap) >= 1 && uint64_t{in_use} + size > limit, heap,
                                  0x003B7337, &heap_channel4_print, 0x0031A5F0u, limit, in_use);
            } else if (check_level(heap) >= 3) {
                heap::print_once(0x003B7336, &heap_channel4_print, 0x0031A560u, ld32(heap + kTag),
                                 size, in_use, limit);
            }
        } else {
            uint32_t block = 0;
            if (old != 0) {
                const uint32_t old_size = vcall(heap, kSlotBlockSize, old);
                if (!aligned) {
                    block = thiscall(&core_system_heap_resize, heap, old, size, old_size);
                } else {
                    block = thiscall(&core_system_heap_obtain_tagged, heap, alignment, size);
                    if (block != 0) {
                        gmemcpy(block, old, std::min(old_size, size));
                        if (tracking) vcall(heap, kSlotTrack, old_size, old_size, 0u);
                        thiscall(&core_system_heap_release, heap, old, old_size);
                    }
                }
            } else {
                block = aligned ? thiscall(&core_system_heap_obtain_tagged, heap, alignment, size)
                                : thiscall(&core_system_heap_obtain, heap, size);
            }
            if (block != 0) {
                if (tracking) vcall(heap, kSlotTrack, size, size, 1u);
                if (old == 0) {
                    if (flags & kFillPatterns) fill(block, size, 0xCD);
                    else if (flags & kFillZero) fill(block, size, 0);
                }
                result = block;
            } else if (check_level(heap) >= 3) {
                heap::print_once(0x003B7335, &heap_channel4_print, 0x0031A508u, ld32(heap + kTag), size);
            }
        }
    }
    if (lock != 0) vcall(lock, kLockGive, word);
    g_cpu.esp += 4;
    g_cpu.eax = result;
    ret(12);
}

// this = heap; (address), pops 4 -> EAX the bytes of the block from the
// address's page to its last page, or 0.
MIREL_FN(heap_page_block_size, 0x0006D390) {
    g_cpu.eax = block_size(g_cpu.ecx, arg(1));
    ret(4);
}

// this = heap: one line (address, size) per block start in the maps.
MIREL_FN(heap_page_dump, 0x0006D4F0) {
    const uint32_t heap = g_cpu.ecx;
    for (uint32_t m = 0; m < kMapCount; ++m) {
        const uint32_t map = ld32(heap + kMaps + 4 * m);
        if (map == 0) continue;
        for (uint32_t i = 0; i < kMapWords; ++i) {
            const uint32_t w = ld32(map + 4 * i);
            for (uint32_t k = 0; k < 16 && w != 0; ++k) {
                if (((w >> (2 * k)) & 1) == 0) continue;
                const uint32_t address = m * 0x08000000u + i * 0x10000u + k * kPage;
                const uint32_t size = vcall(heap, kSlotBlockSize, address);
                ccall(&heap_debug_print, 0x00319584u, address, size);
                iccall(cio::kRtlFflush, kCrtStdout);
            }
        }
    }
    ret();
}

// this = heap: once open, reports what is still allocated and closes; ends
// in the heap's slot 29.
MIREL_FN(heap_page_close, 0x0006CF20) {
    const uint32_t heap = g_cpu.ecx;
    if (ld8(heap + kOpen) == 0) return ret();
    const uint32_t in_use = ld32(heap + kInUse);
    const uint64_t live = ld64(heap + kLiveCount);
    if (in_use != 0) {
        if (check_level(heap) >= 3)
            heap::print_once(0x003B7334, &heap_channel4_print, 0x0031A4B0u, ld32(heap + kTag), in_use);
    } else if (live != 0 && check_level(heap) >= 3) {
        heap::print_once(0x003B7333, &heap_channel4_print, 0x0031A468u, ld32(heap + kTag),
                         static_cast<uint32_t>(live));
    }
    if (in_use != 0 || live != 0) vcall(heap, kSlotClosing);
    st8(heap + kOpen, 0);
    g_cpu.ecx = heap;
    ijump(vtarget(heap, kSlotRelease));
}
