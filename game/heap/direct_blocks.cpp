// The direct heap's direct blocks, its ownership test and lock release, and
// the owner heap of a block header.
//
// A direct block is a region of its own from the memory services (the
// family chosen by the heap's mode flags) with a 4-byte header, or a
// 12-byte one for a payload above 0x7FFFF bytes or a heap index above 31.
// An aligned block keeps the 16-bit padding from the region's start to its
// header just before the header (header bit 30).
#include <algorithm>

#include "game/heap/direct_blocks.h"
#include "game/heap/memory_services.h"
#include "game/heap/refusal.h"

using namespace mirel;
using namespace heap::direct;

namespace {

constexpr uint32_t kLockGive = 29;
constexpr uint32_t kLargestAlignment = 0x8000;  // the padding must fit 16 bits

uint32_t family(uint32_t heap) { return ld32(heap + kFlags) & (kFamilyB | kFamilyC); }

uint32_t region_alloc(uint32_t heap, uint32_t n) {
    const uint32_t f = family(heap);
    const uint32_t slot = (f & kFamilyC) ? 11 : (f & kFamilyB) ? 8 : heap::kMemAlloc;
    return vcall(ld32(heap::kSystemMemory), slot, n);
}

uint32_t region_resize(uint32_t heap, uint32_t region, uint32_t n, uint32_t old) {
    const uint32_t mem = ld32(heap::kSystemMemory);
    const uint32_t f = family(heap);
    if (f & kFamilyC) return vcall(mem, 13, region, n, old);
    if (f & kFamilyB) return vcall(mem, 10, region, n, old);
    return vcall(mem, 5, region, n);
}

void region_free(uint32_t heap, uint32_t region, uint32_t n) {
    const uint32_t mem = ld32(heap::kSystemMemory);
    const uint32_t f = family(heap);
    if (f & kFamilyC) vcall(mem, 12, region, n);
    else if (f & kFamilyB) vcall(mem, 9, region, n);
    else vcall(mem, heap::kMemFree, region);
}

// The heap index the heap hands out (its slot 89 answers the heap byte in AL).
int32_t asked_index(uint32_t heap) {
    return static_cast<int8_t>(vcall(heap, core::kHeapOwnerByte) & 0xFF) >> 1;
}

// Writes the header of a direct block at h; returns the header length.
uint32_t write_header(uint32_t h, uint32_t size, uint32_t index, bool long_form) {
    const uint32_t length = long_form ? 12 : 4;
    st32(h, (long_form ? core::kBlockLarge : 0) | ((index & 0x1F) << 24) |
                ((size & core::kBlockMaxSmallSize) << 5) | ((length / 4 - 1) << 1));
    if (long_form)
        st32(h + 8, core::kExtMarker | (((index >> 5) & 0xFFF) << 12) | ((size >> 19) & 0xFFF));
    return length;
}

// A request that the header words and the memory services can hold.
bool fits(uint64_t request, uint32_t size) { return request <= 0xFFFFFFFFu && size <= 0x7FFFFFFFu; }

}  // namespace

// this = heap; (size), pops 4 -> EAX payload or 0.
MIREL_FN(heap_block_alloc_direct, 0x0006C920) {
    const uint32_t heap = g_cpu.ecx;
    const uint32_t size = arg(1);
    const uint32_t room = header_length(size, ld32(heap + kHeapByte));
    g_cpu.eax = 0;
    if (!fits(uint64_t{size} + room, size)) {
        heap::refuse("direct block of %u bytes refused: too large", size);
        return ret(4);
    }
    const uint32_t r = region_alloc(heap, size + room);
    if (r == 0) return ret(4);
    const int32_t index = asked_index(heap);
    const bool long_form = size >= 0x80000 || index >= 32;
    if (long_form && room < 12) {
        // The heap byte field and the heap's own answer disagree: the long
        // header would not fit the region.
        region_free(heap, r, size + room);
        heap::refuse("direct block refused: heap index %d needs a header the region lacks", index);
        g_cpu.eax = 0;
        return ret(4);
    }
    g_cpu.eax = r + write_header(r, size, static_cast<uint32_t>(index), long_form);
    ret(4);
}

// this = heap; (alignment, size), pops 8 -> EAX payload or 0.
MIREL_FN(heap_block_alloc_direct_aligned, 0x0006CC80) {
    const uint32_t heap = g_cpu.ecx;
    uint32_t alignment = std::max<uint32_t>(arg(1), ld16(heap + kMinAlign));
    if (alignment < 5) alignment = 4;
    const uint32_t size = arg(2);
    const uint32_t room = header_length(size, ld32(heap + kHeapByte));
    g_cpu.eax = 0;
    if (alignment > kLargestAlignment || !fits(uint64_t{alignment} + size + room, size)) {
        heap::refuse("aligned direct block refused: alignment %u, %u bytes", alignment, size);
        return ret(8);
    }
    const uint32_t r = region_alloc(heap, alignment + size + room);
    if (r == 0) return ret(8);
    uint32_t p = ((r + alignment) & (0u - alignment)) - room;
    while (p <= r) p += alignment;
    st16(p - 2, static_cast<uint16_t>(p - r));
    thiscall(&core_block_header_init_for_heap, p, heap, size, 0u, alignment, 0u, 0u, 0u);
    const uint32_t length = (ld32(p) & core::kBlockLarge) ? 12 : 4;
    if (length > room) {
        region_free(heap, r, alignment + size + room);
        heap::refuse("aligned direct block refused: the heap index needs a longer header");
        g_cpu.eax = 0;
        return ret(8);
    }
    g_cpu.eax = p + length;
    ret(8);
}

// this = heap; (payload, new size), pops 8 -> EAX the payload or 0 (the old
// block then stays as it was).
MIREL_FN(heap_block_realloc_direct, 0x0006CA40) {
    const uint32_t heap = g_cpu.ecx;
    const uint32_t payload = arg(1);
    const uint32_t size = arg(2);
    const uint32_t old = core::block_header_of(payload);
    const uint32_t old_size = core::block_payload_size(old);
    const uint32_t old_length = thiscall(&core_block_total_size, old);
    const uint32_t old_room = (ld32(old) & core::kBlockLarge) ? 12 : 4;
    const uint32_t heap_byte = ld32(heap + kHeapByte);
    const uint32_t room = header_length(size, heap_byte);
    const uint32_t request = std::max(room, old_room) + size;
    const uint32_t kept = std::min(old_size, size);
    g_cpu.eax = 0;
    if (!fits(uint64_t{std::max(room, old_room)} + size, size)) {
        heap::refuse("direct block resize to %u bytes refused: too large", size);
        return ret(8);
    }
    if (ld32(old) & core::kBlockLeadGap) {
        const uint32_t moved = thiscall(&heap_block_alloc_direct, heap, size);
        if (moved != 0) {
            gmemcpy(moved, payload, kept);
            thiscall(&core_block_heap_free, heap, payload);
        }
        g_cpu.eax = moved;
        return ret(8);
    }
    const uint32_t r = region_resize(heap, old, request, old_length);
    if (r == 0) return ret(8);
    if (room != old_room) std::memmove(gptr(r + room), gptr(r + old_room), kept);
    const uint32_t index = heap_byte >> 1;
    g_cpu.eax = r + write_header(r, size, index, size > core::kBlockMaxSmallSize || index > 31);
    ret(8);
}

// this = heap; (payload), pops 4 -> AL 1 when the block's header names this heap.
MIREL_FN(heap_block_is_own, 0x0006C890) {
    const uint32_t h = core::block_header_of(arg(1));
    g_cpu.set_al(h != 0 && owner_of_header(h) == g_cpu.ecx ? 1 : 0);
    ret(4);
}

// this = heap; (): releases the heap's lock when it has one.
MIREL_FN(heap_block_unlock, 0x0006C340) {
    const uint32_t heap = g_cpu.ecx;
    const uint32_t word = stack_alloc(4);
    st32(word, heap);
    if (const uint32_t lock = ld32(heap + kLock); lock != 0) vcall(lock, kLockGive, word);
    g_cpu.esp += 4;
    ret();
}

// this = header -> EAX the heap its index names in heap list 0x3B7230 (0
// beyond the list).
MIREL_FN(heap_block_owner_heap, 0x00063190) {
    g_cpu.eax = owner_of_header(g_cpu.ecx);
    ret();
}
