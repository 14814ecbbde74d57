// The development kit's memory and counter services: the process heap,
// virtual memory (allocate, free, query), physical memory and the
// performance counter.
//
// Virtual memory goes to the guest virtual-memory manager first, as the
// kernel's own services do. A request it declines (the kit asks with base 0,
// from the top down) is served from the guest heap at 64 KiB alignment; the
// kit keeps such regions in a table with the state of each page (committed
// or only reserved), so that queries, commits inside a reservation,
// decommits and releases answer as on the console.
#include <algorithm>
#include <map>
#include <mutex>
#include <vector>

#include "kernel/core/kernel.h"
#include "platform/xapi.h"
#include "runtime/alloc.h"
#include "runtime/layout.h"
#include "runtime/toolkit.h"
#include "runtime/vmem.h"

using namespace mirel;

namespace {

constexpr uint32_t kPage = 0x1000;
constexpr uint32_t kMemCommit = 0x1000, kMemReserve = 0x2000;
constexpr uint32_t kMemDecommit = 0x4000, kMemRelease = 0x8000;
constexpr uint32_t kMemFree = 0x10000, kMemPrivate = 0x20000;
constexpr uint32_t kUserEnd = 0x80000000u;

struct Region {
    uint32_t size;                // bytes, whole pages
    uint32_t protect;
    std::vector<uint8_t> committed;  // one flag per page
};

std::mutex g_lock;
std::map<uint32_t, Region> g_regions;  // by base
thread_local uint32_t t_last_error = 0;

// The region holding `address`, or end().
std::map<uint32_t, Region>::iterator region_of(uint32_t address) {
    auto it = g_regions.upper_bound(address);
    if (it == g_regions.begin()) return g_regions.end();
    --it;
    return address - it->first < it->second.size ? it : g_regions.end();
}

uint32_t ram_end() { return g_xbox_total_ram ? static_cast<uint32_t>(g_xbox_total_ram) : 0x04000000u; }

// A refused call: the error becomes the thread's last error.
uint32_t refuse(uint32_t error) {
    xapi_set_last_error(error);
    return 0;
}

constexpr uint32_t kErrorInvalidParameter = 87;

uint32_t virtual_alloc(uint32_t address, uint32_t size, uint32_t type, uint32_t protect) {
    if (size == 0 || (type & (kMemCommit | kMemReserve)) == 0) return refuse(kErrorInvalidParameter);
    if (address != 0 && guest_vmem_active()) {
        uint32_t base = address, length = size, status = 0;
        if (guest_vmem_allocate(&base, &length, type, protect, &status)) {
            return status == 0 ? base : refuse(kXapiErrorInvalidAddress);
        }
    }
    std::lock_guard<std::mutex> g(g_lock);
    if (address != 0 && !(type & kMemReserve)) {
        // Commit inside a reservation of ours.
        auto it = region_of(address);
        if (it == g_regions.end()) return refuse(kXapiErrorInvalidAddress);
        const uint32_t first = (address & ~(kPage - 1)) - it->first;
        const uint64_t last = uint64_t{address - it->first} + size;
        if (last > it->second.size) return refuse(kXapiErrorInvalidAddress);
        for (uint64_t p = first; p < last; p += kPage) {
            uint8_t& c = it->second.committed[p / kPage];
            if (!c) gmemset(it->first + static_cast<uint32_t>(p), 0, kPage);
            c = 1;
        }
        return address & ~(kPage - 1);
    }
    const uint64_t rounded = (uint64_t{size} + kPage - 1) & ~uint64_t{kPage - 1};
    if (rounded > 0xFFFFFFFFull) return refuse(kXapiErrorNotEnoughMemory);
    // A requested base cannot be honoured by the heap: the block's address
    // is reported instead, as the kernel's services do.
    const uint32_t base = xbox_HeapAlloc(static_cast<uint32_t>(rounded), 0x10000);
    if (base == 0) return refuse(kXapiErrorNotEnoughMemory);
    gmemset(base, 0, static_cast<uint32_t>(rounded));
    Region r{static_cast<uint32_t>(rounded), protect,
             std::vector<uint8_t>(rounded / kPage, (type & kMemCommit) ? 1 : 0)};
    g_regions[base] = std::move(r);
    return base;
}

bool virtual_free(uint32_t address, uint32_t size, uint32_t type) {
    if (guest_vmem_active()) {
        uint32_t base = address, length = size, status = 0;
        if (guest_vmem_free(&base, &length, type, &status)) return status == 0;
    }
    std::lock_guard<std::mutex> g(g_lock);
    auto it = region_of(address);
    if (it == g_regions.end()) return false;
    if (type == kMemRelease) {
        if (size != 0 || address != it->first) return false;
        xbox_HeapFree(it->first);
        g_regions.erase(it);
        return true;
    }
    if (type != kMemDecommit) return false;
    const uint32_t first = (address & ~(kPage - 1)) - it->first;
    uint64_t last = size == 0 ? it->second.size : uint64_t{address - it->first} + size;
    if (last > it->second.size) return false;
    for (uint64_t p = first; p < last; p += kPage) {
        uint8_t& c = it->second.committed[p / kPage];
        if (c) gmemset(it->first + static_cast<uint32_t>(p), 0, kPage);
        c = 0;
    }
    return true;
}

bool virtual_query(uint32_t address, GuestMemoryBasicInfo& info) {
    if (address >= kUserEnd) return false;
    const uint32_t page = address & ~(kPage - 1);
    {
        std::lock_guard<std::mutex> g(g_lock);
        auto it = region_of(address);
        if (it != g_regions.end()) {
            const Region& r = it->second;
            uint32_t i = (page - it->first) / kPage;
            const uint8_t state = r.committed[i];
            uint32_t j = i;
            while (j < r.committed.size() && r.committed[j] == state) ++j;
            info = GuestMemoryBasicInfo{page, it->first, r.protect, (j - i) * kPage,
                                        state ? kMemCommit : kMemReserve, state ? r.protect : 0u,
                                        kMemPrivate};
            return true;
        }
        const uint32_t ram = ram_end();
        if (address >= ram && guest_vmem_active() && guest_vmem_query(address, &info)) return true;
        // Memory that is not the kit's: the image and the RAM above it are
        // committed, the rest is free; a run ends at the next region.
        auto next = g_regions.upper_bound(address);
        uint64_t end;
        bool committed;
        if (address < ram && page >= g_xbox_image_lo) {
            committed = true;
            end = ram;
        } else if (address < g_xbox_image_lo) {
            committed = false;
            end = g_xbox_image_lo;
        } else {
            committed = false;
            end = kUserEnd;
        }
        if (next != g_regions.end() && next->first < end) end = next->first;
        info = GuestMemoryBasicInfo{page, committed ? page : 0u, committed ? 4u : 0u,
                                    static_cast<uint32_t>(end - page), committed ? kMemCommit : kMemFree,
                                    committed ? 4u : 0u, committed ? kMemPrivate : 0u};
        return true;
    }
}

}  // namespace

// ---------------------------------------------------------------- host side

uint32_t xapi_virtual_alloc(uint32_t address, uint32_t size, uint32_t type, uint32_t protect) {
    return virtual_alloc(address, size, type, protect);
}
bool xapi_virtual_free(uint32_t address, uint32_t size, uint32_t type) {
    return virtual_free(address, size, type);
}
bool xapi_virtual_query(uint32_t address, GuestMemoryBasicInfo* info) {
    return info && virtual_query(address, *info);
}
void xapi_memory_reset() {
    std::lock_guard<std::mutex> g(g_lock);
    g_regions.clear();
}

uint32_t xapi_last_error() { return t_last_error; }
void xapi_set_last_error(uint32_t error) { t_last_error = error; }

uint64_t xapi_performance_counter() {
    // The host's monotonic nanoseconds at the console's rate.
    const unsigned __int128 ns = xbox_KeQueryPerformanceCounter();
    return static_cast<uint64_t>(ns * kXapiCounterRate / 1000000000u);
}

// ---------------------------------------------------------------- translated routines

// GetProcessHeap() -> the process heap's handle.
MIREL_FN(xdk_xapi_get_process_heap, 0x00014000) {
    g_cpu.eax = kXapiProcessHeap;
    ret();
}

// HeapAlloc(heap, flags, size) -> block or 0. Blocks come from the guest
// heap, 16-byte aligned and zero-filled.
MIREL_FN(xdk_xapi_heap_alloc, 0x000155BC) {
    const uint32_t size = arg(3);
    const uint32_t p = xbox_HeapAlloc(size == 0 ? 1 : size, 16);
    if (p) gmemset(p, 0, size);
    g_cpu.eax = p;
    ret(12);
}

// HeapFree(heap, flags, block) -> AL true when the block was a live block
// (a null block is accepted).
MIREL_FN(xdk_xapi_heap_free, 0x00013FE9) {
    const uint32_t block = arg(3);
    bool ok = true;
    if (block != 0) {
        ok = xbox_HeapBlockSize(block) != 0;
        if (ok) xbox_HeapFree(block);
    }
    g_cpu.eax = ok ? 1u : 0u;
    ret(12);
}

// VirtualAlloc(address, size, allocation type, protection) -> base or 0.
MIREL_FN(xdk_xapi_virtual_alloc, 0x0029D857) {
    g_cpu.eax = virtual_alloc(arg(1), arg(2), arg(3), arg(4));
    ret(16);
}

// VirtualFree(address, size, free type) -> true or false.
MIREL_FN(xdk_xapi_virtual_free, 0x0029D885) {
    g_cpu.eax = virtual_free(arg(1), arg(2), arg(3)) ? 1u : 0u;
    ret(12);
}

// VirtualQuery(address, record, record size) -> 28, or 0 past the end of the
// address space (or for a record smaller than 28 bytes).
MIREL_FN(xdk_xapi_virtual_query, 0x0029D8C1) {
    const uint32_t address = arg(1), record = arg(2), length = arg(3);
    GuestMemoryBasicInfo info{};
    uint32_t result = 0;
    if (record != 0 && length >= sizeof info && virtual_query(address, info)) {
        gwrite(record, &info, sizeof info);
        result = sizeof info;
    }
    g_cpu.eax = result;
    ret(12);
}

// XPhysicalAlloc(size, highest physical address or -1, alignment,
// protection) -> a block of the contiguous window or 0.
MIREL_FN(xdk_xapi_physical_alloc, 0x00017D58) {
    const uint32_t size = arg(1), highest = arg(2), alignment = arg(3);
    uint32_t p = 0;
    if (size != 0) {
        p = xbox_ContiguousAllocEx(size, alignment < kPage ? kPage : alignment, 0, highest);
        if (p) gmemset(p, 0, size);
    }
    g_cpu.eax = p;
    ret(16);
}

// XPhysicalFree(block).
MIREL_FN(xdk_xapi_physical_free, 0x00017DC8) {
    if (uint32_t p = arg(1)) xbox_ContiguousFree(p);
    ret(4);
}

// QueryPerformanceCounter(address of a 64-bit value) -> true.
MIREL_FN(xdk_xapi_query_perf_counter, 0x0029D832) {
    st64(arg(1), xapi_performance_counter());
    g_cpu.eax = 1;
    ret(4);
}

// QueryPerformanceFrequency(address of a 64-bit value) -> true.
MIREL_FN(xdk_xapi_query_perf_frequency, 0x0029D843) {
    st64(arg(1), kXapiCounterRate);
    g_cpu.eax = 1;
    ret(4);
}

// GetLastError() -> the calling thread's last error.
MIREL_FN(xdk_xapi_get_last_error, 0x00012964) {
    g_cpu.eax = xapi_last_error();
    ret();
}

// GlobalMemoryStatus(record): fills the 32-byte record (length, load,
// physical total and available, page file total and available, virtual
// total and available). There is no page file; the kit's own reservations
// count as used virtual space.
MIREL_FN(xdk_xapi_global_memory_status, 0x0029D8E3) {
    const uint32_t record = arg(1);
    const uint32_t total_physical = ram_end();
    const uint32_t used_physical = std::min(xbox_ContiguousInUseBytes(), total_physical);
    uint64_t reserved = 0;
    {
        std::lock_guard<std::mutex> g(g_lock);
        for (const auto& [base, region] : g_regions) reserved += region.size;
    }
    const uint32_t available_virtual =
        reserved >= kXapiTotalVirtual ? 0 : kXapiTotalVirtual - static_cast<uint32_t>(reserved);
    const uint32_t words[8] = {32,
                               static_cast<uint32_t>(uint64_t{used_physical} * 100 / total_physical),
                               total_physical,
                               total_physical - used_physical,
                               0,
                               0,
                               kXapiTotalVirtual,
                               available_virtual};
    if (record != 0) gwrite(record, words, sizeof words);
    ret(4);
}
