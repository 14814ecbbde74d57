// The memory services' region list over the kit's virtual memory: pushing
// a reservation, releasing everything or the regions a range frees,
// committing and decommitting run by run, mapping through the kit, and the
// address-space summary.
#include "game/heap/memory_services.h"

using namespace mirel;
using namespace heap;

namespace {

// Lazily read page size and granularity of the kit mapping members.
constexpr uint32_t kMmapPageSize = 0x003B72EC, kMmapGranularity = 0x003B72E8;
constexpr uint32_t kMunmapPageSize = 0x003B72F4, kMunmapGranularity = 0x003B72F0;

void fill_sizes(uint32_t self, uint32_t page_word, uint32_t granularity_word) {
    if (ld32(page_word) == 0) st32(page_word, vcall(self, kMemPageSize));
    if (ld32(granularity_word) == 0) st32(granularity_word, vcall(self, kMemGranularity));
}

uint32_t region_base(uint32_t node) {
    return ld32(node + kRegionReserved) - ld32(node + kRegionSize);
}

void release_region(uint32_t node) {
    istdcall(kXapiVirtualFree, region_base(node), 0u, kMemReleaseType);
    istdcall(kXapiHeapFree, istdcall(kXapiGetProcessHeap), kRegionFreeFlags, node);
}

// The part of [a, end) that a region's committed part covers (no overlap:
// 0 and false), capped at the region's used size and at `size`.
bool overlap(uint32_t node, uint32_t a, uint32_t end, uint32_t size, uint32_t* amount) {
    const uint32_t base = region_base(node), committed = ld32(node + kRegionCommitted);
    const int32_t used = static_cast<int32_t>(committed - base);
    int32_t n;
    if (a < base) {
        if (end <= base) return false;
        n = end > committed ? used : static_cast<int32_t>(end - base);
    } else {
        if (committed <= a) return false;
        n = static_cast<int32_t>(committed - a);
    }
    if (n > used) n = used;
    if (n > static_cast<int32_t>(size)) n = static_cast<int32_t>(size);
    *amount = static_cast<uint32_t>(n);
    return true;
}

}  // namespace

// ECX ignored; (head address, base, size), pops 12 -> EAX 1, or 0 when no
// record could be allocated (the list is unchanged then).
MIREL_FN(heap_mem_region_push, 0x00061380) {
    const uint32_t head = arg(1), base = arg(2), size = arg(3);
    const uint32_t node = istdcall(kXapiHeapAlloc, istdcall(kXapiGetProcessHeap), 0u, kRegionBytes);
    if (node == 0) {
        g_cpu.eax = 0;
        return ret(12);
    }
    st32(node + kRegionBreak, base);
    st32(node + kRegionCommitted, base);
    st32(node + kRegionReserved, base + size);
    st32(node + kRegionSize, size);
    st32(node + kRegionNext, ld32(head));
    st32(head, node);
    g_cpu.eax = 1;
    ret(12);
}

// (): every reservation goes back to the kit, newest first, then the maps.
MIREL_FN(heap_mem_release_all, 0x00060E80) {
    const uint32_t self = g_cpu.ecx;
    while (uint32_t node = ld32(self + kMemRegions)) {
        const uint32_t next = ld32(node + kRegionNext);
        release_region(node);
        st32(self + kMemRegions, next);
    }
    g_cpu.ecx = self;
    return jump(&heap_mem_free_page_maps);
}

// (status, address, size), pops 12 -> EAX status: the range becomes
// reserved and free and is decommitted; each region whose committed part
// is then wholly free is released. Failure when the regions cover less
// than the size.
MIREL_FN(heap_mem_release_range, 0x00060F70) {
    const uint32_t self = g_cpu.ecx, out = arg(1), size = arg(3);
    uint32_t a = arg(2);
    const uint32_t end = a + size, scratch = scratch_status(2);
    uint32_t remaining = size, previous = 0;
    vcall(self, kMemSetState, scratch, kPageFree, a, size);
    vcall(self, kMemCommit, scratch, a, size, 0u);
    uint32_t node = ld32(self + kMemRegions);
    while (node != 0 && remaining != 0) {
        const uint32_t next = ld32(node + kRegionNext);
        uint32_t amount = 0;
        if (!overlap(node, a, end, size, &amount)) {
            previous = node;
            node = next;
            continue;
        }
        remaining -= amount;
        const uint32_t base = region_base(node);
        const uint32_t used = ld32(node + kRegionCommitted) - base;
        if ((vcall(self, kMemRangeFree, base, used) & 0xFF) == 1) {
            st32(previous == 0 ? self + kMemRegions : previous + kRegionNext, next);
            vcall(self, kMemSetState, scratch, kPageUntracked, base, used);
            release_region(node);
        } else {
            previous = node;
        }
        a += amount;
        node = next;
    }
    g_cpu.eax = heaps::put_status(out, remaining == 0);
    ret(12);
}

// (status, address, size, commit8), pops 16 -> EAX status. Walks the kit's
// runs: commits reserved runs or decommits committed ones; a run in any
// other state, or a refused call, sets failure without stopping the walk.
MIREL_FN(heap_mem_commit_range, 0x00061100) {
    const uint32_t out = arg(1), commit = arg(4) & 0xFF;
    uint32_t a = arg(2);
    int32_t s = static_cast<int32_t>(arg(3));
    bool ok = true;
    Frame f(kQueryRecordBytes);
    const uint32_t record = f.local(kQueryRecordBytes);
    while (s > 0) {
        if (istdcall(kXapiVirtualQuery, a, record, kQueryRecordBytes) != kQueryRecordBytes) {
            ok = false;
            break;
        }
        int32_t n = static_cast<int32_t>(ld32(record + kQueryBase) + ld32(record + kQueryRegionSize) - a);
        if (n > s) n = s;
        if (n <= 0) {
            ok = false;
            break;
        }
        const uint32_t state = ld32(record + kQueryState);
        const uint32_t un = static_cast<uint32_t>(n);
        if (commit != 0) {
            if (state == kMemReserveType) {
                if (istdcall(kXapiVirtualAlloc, a, un, kMemCommitType, 4u) == 0) ok = false;
            } else if (state != kMemCommitType) {
                ok = false;
            }
        } else {
            if (state == kMemCommitType) {
                if (istdcall(kXapiVirtualFree, a, un, kMemDecommitType) == 0) ok = false;
            } else if (state != kMemReserveType && state != kMemFreeState) {
                ok = false;
            }
        }
        a += un;
        s -= n;
    }
    f.leave();
    g_cpu.eax = heaps::put_status(out, ok);
    ret(16);
}

// (address, size, 4 ignored), pops 24 -> EAX the address, or -1: reserve and
// commit through the kit, from the top down, read-write.
MIREL_FN(heap_mem_mmap, 0x00061230) {
    fill_sizes(g_cpu.ecx, kMmapPageSize, kMmapGranularity);
    const uint32_t r = istdcall(kXapiVirtualAlloc, arg(1), arg(2), 0x103000u, 4u);
    g_cpu.eax = r == 0 ? 0xFFFFFFFFu : r;
    ret(24);
}

// (address, ignored), pops 8 -> EAX 0, or -1 when the kit refuses the release.
MIREL_FN(heap_mem_munmap, 0x00061280) {
    fill_sizes(g_cpu.ecx, kMunmapPageSize, kMunmapGranularity);
    const uint32_t ok = istdcall(kXapiVirtualFree, arg(1), 0u, kMemReleaseType);
    g_cpu.eax = ok != 0 ? 0 : 0xFFFFFFFFu;
    ret(8);
}

// ECX ignored; (free out, reserved out, committed out), pops 12: sums the
// kit's runs by state over the whole address space.
MIREL_FN(heap_mem_address_space_stats, 0x000612E0) {
    const uint32_t free_out = arg(1), reserved_out = arg(2), committed_out = arg(3);
    st32(free_out, 0);
    st32(reserved_out, 0);
    st32(committed_out, 0);
    Frame f(kQueryRecordBytes);
    const uint32_t record = f.local(kQueryRecordBytes);
    uint32_t a = 0;
    while (istdcall(kXapiVirtualQuery, a, record, kQueryRecordBytes) != 0) {
        const uint32_t size = ld32(record + kQueryRegionSize), state = ld32(record + kQueryState);
        const uint32_t out = state == kMemCommitType   ? committed_out
                             : state == kMemFreeState  ? free_out
                             : state == kMemReserveType ? reserved_out
                                                        : 0;
        if (out != 0) st32(out, ld32(out) + size);
        const uint32_t next = ld32(record + kQueryBase) + size;
        if (next <= a) break;  // a run of size 0, or the end of the address space
        a = next;
    }
    f.leave();
    ret(12);
}
