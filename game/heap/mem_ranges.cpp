// Range mapping at the break: map a range at an address or anywhere, unmap,
// remap, move the break and decommit, over the memory services' own break
// (slots 17 and 40), placer (slot 27) and page states (slots 25 and 26).
// Every failure answers -1 and leaves the break and the states as they were.
#include "game/heap/memory_services.h"

using namespace mirel;
using namespace heap;

namespace {

constexpr uint32_t kNone = 0xFFFFFFFFu;

// Commits and marks a mapped range; answers its address.
uint32_t map_done(uint32_t self, uint32_t scratch, uint32_t address, uint32_t size) {
    vcall(self, kMemCommit, scratch, address, size, 1u);
    vcall(self, kMemSetState, scratch, kPageMapped, address, size);
    return address;
}

// Grows the break by n and answers whether the growth started at `at`; a
// growth that landed anywhere else is undone.
bool grow_break_at(uint32_t self, uint32_t at, uint32_t n) {
    const uint32_t r = vcall(self, kMemMoveBreak, n);
    if (r == at) return true;
    if (r != kNone) vcall(self, kMemMoveBreak, 0u - n);
    return false;
}

uint32_t map_at(uint32_t self, uint32_t scratch, uint32_t address, uint32_t size) {
    if (address == 0) {
        uint32_t r = vcall(self, kMemPlace, size);
        if (r == kNone) r = vcall(self, kMemMoveBreak, size);
        return r == kNone ? kNone : map_done(self, scratch, r, size);
    }
    if ((vcall(self, kMemRangeFree, address, size) & 0xFF) == 1) {
        return map_done(self, scratch, address, size);
    }
    const uint32_t b = vcall(self, kMemBreak);
    if (address == b) {
        return grow_break_at(self, address, size) ? map_done(self, scratch, address, size) : kNone;
    }
    if (address > b || address + size <= b) return kNone;
    if ((vcall(self, kMemRangeFree, address, b - address) & 0xFF) == 0) return kNone;
    return grow_break_at(self, address, address + size - b) ? map_done(self, scratch, address, size)
                                                            : kNone;
}

}  // namespace

// (address or 0, size), pops 8 -> EAX the mapped address or -1.
MIREL_FN(heap_mem_map_at, 0x000604B0) {
    g_cpu.eax = map_at(g_cpu.ecx, scratch_status(1), arg(1), arg(2));
    ret(8);
}

// (size), pops 4 -> EAX slot 15 (0, size).
MIREL_FN(heap_mem_map_anywhere, 0x00060350) {
    vcall(g_cpu.ecx, kMemMap, 0u, arg(1));
    ret(4);
}

// (status, address, size), pops 12 -> EAX status. A range that ends at the
// break moves the break back and is no longer reserved; any other range
// goes to slot 41, which writes the status itself.
MIREL_FN(heap_mem_unmap, 0x000605C0) {
    const uint32_t self = g_cpu.ecx, out = arg(1), address = arg(2), size = arg(3);
    const uint32_t b = vcall(self, kMemBreak);
    if (address + size == b) {
        const uint32_t r = vcall(self, kMemMoveBreak, 0u - size);
        if (r == kNone) {
            heaps::put_status(out, false);
        } else {
            vcall(self, kMemSetState, scratch_status(2), kPageUntracked, r, size);
            heaps::put_status(out, true);
        }
        g_cpu.eax = out;
    } else {
        vcall(self, kMemReleaseRange, out, address, size);
    }
    ret(12);
}

// (address, size), pops 8: slot 16 with a scratch status; EAX as it leaves it.
MIREL_FN(heap_mem_unmap_range, 0x00060360) {
    vcall(g_cpu.ecx, kMemUnmap, scratch_status(1), arg(1), arg(2));
    ret(8);
}

// (block, new size, old size), pops 12. Shrinking gives the tail back and
// answers slot 16's EAX; growing in place answers the address of the added
// part; a moved block answers its new address, or 0 when it cannot move.
MIREL_FN(heap_mem_remap, 0x00060380) {
    const uint32_t self = g_cpu.ecx, p = arg(1), n = arg(2), o = arg(3);
    const uint32_t scratch = scratch_status(1);
    if (n < o) {
        vcall(self, kMemUnmap, scratch, p + n, o - n);
        return ret(12);
    }
    const uint32_t r = vcall(self, kMemMap, p + o, n - o);
    if (r != kNone) return ret(12);
    const uint32_t q = vcall(self, kMemMap, 0u, n);
    if (q == kNone) {
        g_cpu.eax = 0;
        return ret(12);
    }
    gmemcpy(q, p, o);
    vcall(self, kMemUnmap, scratch, p, o);
    g_cpu.eax = q;
    ret(12);
}

// (signed increment), pops 4: grows at the break (or anywhere when that
// fails), answers the break for 0, and gives the top back for a negative
// increment, answering the new break.
MIREL_FN(heap_mem_sbrk, 0x00060440) {
    const uint32_t self = g_cpu.ecx, n = arg(1);
    if (static_cast<int32_t>(n) > 0) {
        const uint32_t b = vcall(self, kMemBreak);
        if (vcall(self, kMemMap, b, n) == kNone) vcall(self, kMemMap, 0u, n);
    } else if (n == 0) {
        vcall(self, kMemBreak);
    } else {
        const uint32_t b = vcall(self, kMemBreak);
        vcall(self, kMemUnmap, scratch_status(1), b + n, 0u - n);
        vcall(self, kMemBreak);
    }
    ret(4);
}

// () -> EAX slot 40 (0), or -1 when that is 0.
MIREL_FN(heap_mem_current_break, 0x00060640) {
    const uint32_t r = vcall(g_cpu.ecx, kMemMoveBreak, 0u);
    g_cpu.eax = r == 0 ? kNone : r;
    ret();
}

// (status, address, size), pops 12 -> EAX status, always success: the range
// becomes reserved and free and is decommitted.
MIREL_FN(heap_mem_decommit_range, 0x00060760) {
    const uint32_t self = g_cpu.ecx, out = arg(1), address = arg(2), size = arg(3);
    const uint32_t scratch = scratch_status(2);
    vcall(self, kMemSetState, scratch, kPageFree, address, size);
    vcall(self, kMemCommit, scratch, address, size, 0u);
    g_cpu.eax = heaps::put_status(out, true);
    ret(12);
}
