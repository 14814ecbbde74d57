// Guest virtual memory above the RAM mirrors, and the host side of the
// kernel's memory services.
//
// The managed range [lo, top) keeps one record per 4 KiB page. Its host
// memory is one host range at offset + lo. Inside the memory layout's 4 GiB
// window that range is the window's own memory: the manager takes it over in
// place instead of unmapping and reserving it again, so there is never a
// moment when another host mapping could land inside the guest window.
// Outside a window (a layout without one) the manager measures the free host
// run above lo and reserves it itself.
#include "runtime/vmem.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "runtime/alloc.h"
#include "runtime/env.h"
#include "runtime/layout.h"
#include "runtime/win32/win32.h"

namespace {

constexpr uint64_t kUserTop = 0x7FFE0000u;
constexpr uint64_t kUnit = 0x10000;  // reservation granularity
constexpr uint32_t kPage = 4096;
constexpr uint16_t kStateFree = 0;
constexpr uint16_t kStateCommitted = MEM_COMMIT;
constexpr uint16_t kStateReserved = MEM_RESERVE;

struct PageRecord {
    uint32_t allocation_base;  // 0 = free
    uint16_t state;
    uint16_t protect;
    uint32_t allocation_protect;
};
static_assert(sizeof(PageRecord) == 12);

std::mutex s_lock;
PageRecord* s_pages = nullptr;
uint64_t s_offset = 0;
uint64_t s_ram = 0;
uint64_t s_lo = 0;
uint64_t s_top = 0;
void* s_own_reservation = nullptr;  // null when the range is the layout window's

uint8_t* host_of(uint64_t guest) { return reinterpret_cast<uint8_t*>(s_offset + guest); }

PageRecord& page_of(uint64_t guest) { return s_pages[(guest - s_lo) / kPage]; }

// Zero-fills guest [start, end) (both page-aligned). The range is private
// anonymous memory, so dropping its pages gives zeroes without touching
// them, whatever their protection; copying zeroes is the fallback.
void zero_range(uint64_t start, uint64_t end) {
    if (start >= end) return;
    uint8_t* p = host_of(start);
    const long host_page = sysconf(_SC_PAGESIZE);
    if (host_page == kPage && madvise(p, end - start, MADV_DONTNEED) == 0) return;
    VirtualProtect(p, end - start, PAGE_READWRITE, nullptr);
    std::memset(p, 0, end - start);
}

bool in_layout_window(uint64_t offset, uint64_t lo) {
    if (!g_layout.reservation || !g_layout.whole_window) return false;
    const uint64_t base = reinterpret_cast<uint64_t>(g_layout.reservation);
    return offset == base && lo <= kUserTop && kUserTop <= g_layout.reservation_size;
}

}  // namespace

uint64_t host_free_run(uint64_t host_address, uint64_t limit) {
    FILE* maps = std::fopen("/proc/self/maps", "r");
    if (!maps) return 0;
    uint64_t next = UINT64_MAX;
    bool occupied = false;
    char line[512];
    while (std::fgets(line, sizeof line, maps)) {
        unsigned long long lo = 0, hi = 0;
        if (std::sscanf(line, "%llx-%llx", &lo, &hi) != 2) continue;
        if (host_address >= lo && host_address < hi) {
            occupied = true;
            break;
        }
        if (lo > host_address) next = std::min<uint64_t>(next, lo);
    }
    std::fclose(maps);
    if (occupied) return 0;
    return std::min(next - host_address, limit);
}

int guest_vmem_init(uint64_t offset, uint64_t ram_size, uint64_t lo) {
    std::lock_guard<std::mutex> g(s_lock);
    if (s_pages) return 1;
    if (!env_set("MIREL_EXT_VMA")) return 0;
    if (lo >= kUserTop) {
        std::fprintf(stderr,
                     "  Extended VMA: the mirrors reach 0x%llX, past user space; nothing above them "
                     "to track\n",
                     static_cast<unsigned long long>(lo));
        return 0;
    }
    const uint64_t limit = kUserTop - lo;
    void* host = reinterpret_cast<void*>(offset + lo);
    uint64_t length;
    void* own = nullptr;
    if (in_layout_window(offset, lo)) {
        length = limit & ~(kUnit - 1);
    } else {
        length = host_free_run(offset + lo, limit) & ~(kUnit - 1);
        length = std::min<uint64_t>(length, 0x80000000u - kUnit);
        DWORD err = ERROR_INVALID_ADDRESS;
        if (length) {
            own = VirtualAlloc(host, length, MEM_RESERVE, PAGE_NOACCESS);
            if (!own) err = GetLastError();
        }
        if (!own) {
            std::fprintf(stderr,
                         "  Extended VMA: could not reserve host memory at %p (error %lu); the "
                         "tracker stays off\n",
                         host, static_cast<unsigned long>(err));
            return 0;
        }
    }
    if (length == 0) {
        std::fprintf(stderr,
                     "  Extended VMA: could not reserve host memory at %p (error %lu); the tracker "
                     "stays off\n",
                     host, static_cast<unsigned long>(ERROR_INVALID_ADDRESS));
        return 0;
    }
    const uint64_t top = lo + length;
    PageRecord* pages = static_cast<PageRecord*>(std::calloc(length / kPage, sizeof(PageRecord)));
    if (!pages) {
        if (own) VirtualFree(own, 0, MEM_RELEASE);
        std::fputs("  Extended VMA: out of memory for the page table\n", stderr);
        return 0;
    }
    s_pages = pages;
    s_offset = offset;
    s_ram = ram_size;
    s_lo = lo;
    s_top = top;
    s_own_reservation = own;
    std::fprintf(stderr, "  Extended VMA: reserved %u MB at %p, guest 0x%08X..0x%08X%s\n",
                 static_cast<unsigned>(length >> 20), host, static_cast<uint32_t>(lo),
                 static_cast<uint32_t>(top), top < kUserTop ? " (the host has something above that)" : "");
    return 1;
}

void guest_vmem_shutdown() {
    std::lock_guard<std::mutex> g(s_lock);
    if (s_own_reservation) VirtualFree(s_own_reservation, 0, MEM_RELEASE);
    s_own_reservation = nullptr;
    std::free(s_pages);
    s_pages = nullptr;
    s_offset = s_ram = s_lo = s_top = 0;
}

int guest_vmem_active() {
    std::lock_guard<std::mutex> g(s_lock);
    return s_pages ? 1 : 0;
}

int extvma_commit(uint32_t start, uint32_t end) {
    if (end <= start) return 1;
    void* p = host_of(start);
    if (VirtualAlloc(p, end - start, MEM_COMMIT, PAGE_READWRITE) == p) return 1;
    std::fprintf(stderr, "guest_vmem: failed to commit %p (%u bytes, error %lu)\n", p, end - start,
                 static_cast<unsigned long>(GetLastError()));
    return 0;
}

int guest_vmem_allocate(uint32_t* base, uint32_t* size, uint32_t allocation_type, uint32_t protect,
                        uint32_t* status) {
    if (!base || !size || !status) return 0;
    std::lock_guard<std::mutex> g(s_lock);
    if (!s_pages || *base < s_ram) return 0;
    const uint64_t b = *base;
    const uint64_t s = *size;
    if (b < s_lo || (b >= s_top && b < kUserTop)) {
        *status = kVmemStatusConflictingAddresses;
        return 1;
    }
    const bool commit = allocation_type & MEM_COMMIT;
    const bool reserve = allocation_type & MEM_RESERVE;
    if (!(commit || reserve) || s == 0) {
        *status = kVmemStatusInvalidParameter;
        return 1;
    }
    const uint64_t e = reserve ? b & ~(kUnit - 1) : b & ~uint64_t{kPage - 1};
    const uint64_t f = (b + s + kPage - 1) & ~uint64_t{kPage - 1};
    if (!(e < f && f <= s_top && e >= s_lo)) {
        *status = kVmemStatusInvalidParameter;
        return 1;
    }

    if (reserve) {
        for (uint64_t a = e; a < f; a += kPage) {
            if (page_of(a).allocation_base != 0) {
                *status = kVmemStatusConflictingAddresses;
                return 1;
            }
        }
        if (commit && !extvma_commit(static_cast<uint32_t>(e), static_cast<uint32_t>(f))) {
            *status = kVmemStatusNoMemory;
            return 1;
        }
        for (uint64_t a = e; a < f; a += kPage) {
            page_of(a) = PageRecord{static_cast<uint32_t>(e), commit ? kStateCommitted : kStateReserved,
                                    static_cast<uint16_t>(commit ? protect : 0), protect};
        }
    } else {
        const uint32_t owner = page_of(e).allocation_base;
        bool same = owner != 0;
        for (uint64_t a = e; same && a < f; a += kPage) same = page_of(a).allocation_base == owner;
        if (!same) {
            *status = kVmemStatusConflictingAddresses;
            return 1;
        }
        if (!extvma_commit(static_cast<uint32_t>(e), static_cast<uint32_t>(f))) {
            *status = kVmemStatusNoMemory;
            return 1;
        }
        for (uint64_t a = e; a < f; a += kPage) {
            page_of(a).state = kStateCommitted;
            page_of(a).protect = static_cast<uint16_t>(protect);
        }
    }
    *base = static_cast<uint32_t>(e);
    *size = static_cast<uint32_t>(f - e);
    *status = kVmemStatusSuccess;
    return 1;
}

int guest_vmem_free(uint32_t* base, uint32_t* size, uint32_t free_type, uint32_t* status) {
    if (!base || !size || !status) return 0;
    std::lock_guard<std::mutex> g(s_lock);
    if (!s_pages || *base < s_ram) return 0;
    *status = kVmemStatusInvalidParameter;
    const uint64_t b = *base;
    const uint64_t s = *size;
    if (b < s_lo || b >= s_top) return 1;
    const uint32_t owner = page_of(b).allocation_base;
    if (owner == 0) return 1;

    const uint64_t start = b & ~uint64_t{kPage - 1};
    uint64_t end;
    if (free_type == MEM_RELEASE) {
        if (b != owner || s != 0) return 1;
        end = start;
        while (end < s_top && page_of(end).allocation_base == owner) end += kPage;
    } else if (free_type == MEM_DECOMMIT) {
        if (s == 0) return 1;
        end = (b + s + kPage - 1) & ~uint64_t{kPage - 1};
        if (end > s_top) return 1;
        for (uint64_t a = start; a < end; a += kPage) {
            if (page_of(a).allocation_base != owner) return 1;
        }
    } else {
        return 1;
    }

    for (uint64_t a = start; a < end; a += kPage) {
        PageRecord& r = page_of(a);
        if (r.state == kStateCommitted) zero_range(a, a + kPage);
        if (free_type == MEM_RELEASE) {
            r = PageRecord{};
        } else {
            r.state = kStateReserved;
            r.protect = 0;
        }
    }
    *base = static_cast<uint32_t>(start);
    *size = static_cast<uint32_t>(end - start);
    *status = kVmemStatusSuccess;
    return 1;
}

int guest_vmem_query(uint32_t address, GuestMemoryBasicInfo* info) {
    if (!info) return 0;
    std::lock_guard<std::mutex> g(s_lock);
    if (!s_pages || address < s_ram || address >= kUserTop) return 0;
    if (address < s_lo) {
        *info = GuestMemoryBasicInfo{static_cast<uint32_t>(s_ram), static_cast<uint32_t>(s_ram), 0,
                                     static_cast<uint32_t>(s_lo - s_ram), MEM_RESERVE, 0, MEM_PRIVATE};
        return 1;
    }
    if (address >= s_top) {
        *info = GuestMemoryBasicInfo{static_cast<uint32_t>(s_top), static_cast<uint32_t>(s_top), 0,
                                     static_cast<uint32_t>(kUserTop - s_top), MEM_RESERVE, 0,
                                     MEM_PRIVATE};
        return 1;
    }
    const uint64_t first = address & ~uint64_t{kPage - 1};
    const PageRecord r = page_of(first);
    uint64_t end = first + kPage;
    while (end < s_top) {
        const PageRecord& n = page_of(end);
        if (n.allocation_base != r.allocation_base || n.state != r.state || n.protect != r.protect) break;
        end += kPage;
    }
    const bool is_free = r.state == kStateFree;
    *info = GuestMemoryBasicInfo{static_cast<uint32_t>(first), r.allocation_base, r.allocation_protect,
                                 static_cast<uint32_t>(end - first),
                                 is_free ? static_cast<uint32_t>(MEM_FREE) : r.state, r.protect,
                                 is_free ? 0u : static_cast<uint32_t>(MEM_PRIVATE)};
    return 1;
}

// ---------------------------------------------------------------- kernel memory services

uint32_t xbox_MmGetPhysicalAddress(uint32_t address) {
    if (address >= 0x80000000u && address <= 0x83FFFFFFu) return address & 0x7FFFFFFFu;
    return xbox_PhysRamName(address);
}

uint32_t xbox_MmQueryAddressProtect(const void* address) {
    MEMORY_BASIC_INFORMATION mbi;
    if (!VirtualQuery(address, &mbi, sizeof mbi)) return PAGE_NOACCESS;
    return mbi.Protect;
}

void xbox_MmSetAddressProtect(void* address, uint32_t size, uint32_t protect) {
    const uint32_t bits = protect & 0x7F;
    const bool single = bits != 0 && (bits & (bits - 1)) == 0;
    VirtualProtect(address, size, single ? bits : PAGE_READWRITE, nullptr);
}

uint32_t xbox_MmQueryStatistics(GuestMmStatistics* statistics) {
    if (!statistics) return 0xC000000Du;
    MEMORYSTATUSEX ms{};
    ms.dwLength = sizeof ms;
    if (!GlobalMemoryStatusEx(&ms)) return 0xC0000001u;
    const uint32_t avail = static_cast<uint32_t>(ms.ullAvailPhys / kPage);
    *statistics = GuestMmStatistics{};
    statistics->Length = sizeof(GuestMmStatistics);
    statistics->TotalPhysicalPages = 16384;
    statistics->AvailablePages = avail <= 16384 ? avail : 8192;
    return 0;
}

void xbox_MmLockUnlockBufferPages(uint32_t, uint32_t, uint32_t) {}

void xbox_MmLockUnlockPhysicalPage(uint32_t, uint32_t) {}
