// Guest virtual memory above the RAM mirrors, and the host side of the
// kernel's memory services.
//
// The manager serves the guest's virtual-memory requests at explicit bases
// from the end of the last RAM mirror (lo = 29 x RAM size) up to at most
// 0x7FFE0000, page by page, with the console kernel's rules: reservations in
// 64 KiB units, commit, decommit, release, and the conflict and parameter
// statuses. The kernel's bridges read the guest's arguments and hand the
// requests here first; a request the manager declines (manager off, base
// below the RAM size, base 0) goes back to the bridge's own rules.
#pragma once

#include <cstddef>
#include <cstdint>

// NTSTATUS values of the manager.
constexpr uint32_t kVmemStatusSuccess = 0x00000000u;
constexpr uint32_t kVmemStatusInvalidParameter = 0xC000000Du;
constexpr uint32_t kVmemStatusNoMemory = 0xC0000017u;
constexpr uint32_t kVmemStatusConflictingAddresses = 0xC0000018u;

// The guest's MEMORY_BASIC_INFORMATION (28 bytes, the console's layout), as
// the query fills it for the bridge.
struct GuestMemoryBasicInfo {
    uint32_t BaseAddress;
    uint32_t AllocationBase;
    uint32_t AllocationProtect;
    uint32_t RegionSize;
    uint32_t State;
    uint32_t Protect;
    uint32_t Type;
};
static_assert(sizeof(GuestMemoryBasicInfo) == 28);

// The guest's MM_STATISTICS (36 bytes).
struct GuestMmStatistics {
    uint32_t Length;
    uint32_t TotalPhysicalPages;
    uint32_t AvailablePages;
    uint32_t VirtualMemoryBytesCommitted;
    uint32_t VirtualMemoryBytesReserved;
    uint32_t CachePagesCommitted;
    uint32_t PoolPagesCommitted;
    uint32_t StackPagesCommitted;
    uint32_t ImagePagesCommitted;
};
static_assert(sizeof(GuestMmStatistics) == 36);

// `offset` is the host address of guest address 0; `lo` the end of the last
// RAM mirror. 1 when the manager is active.
int guest_vmem_init(uint64_t offset, uint64_t ram_size, uint64_t lo);
void guest_vmem_shutdown();
int guest_vmem_active();

// 1 when the manager took the request (`status` says how it ended; on
// success `base` and `size` are the range actually reserved, committed or
// freed), 0 when it declines.
int guest_vmem_allocate(uint32_t* base, uint32_t* size, uint32_t allocation_type, uint32_t protect,
                        uint32_t* status);
int guest_vmem_free(uint32_t* base, uint32_t* size, uint32_t free_type, uint32_t* status);
int guest_vmem_query(uint32_t address, GuestMemoryBasicInfo* info);

// Commits host memory for guest [start, end).
int extvma_commit(uint32_t start, uint32_t end);
// Length of the unmapped host address space starting at `host_address`, at
// most `limit` bytes.
uint64_t host_free_run(uint64_t host_address, uint64_t limit);

// ---- kernel memory services (host side)
uint32_t xbox_MmGetPhysicalAddress(uint32_t address);
uint32_t xbox_MmQueryAddressProtect(const void* address);
void xbox_MmSetAddressProtect(void* address, uint32_t size, uint32_t protect);
uint32_t xbox_MmQueryStatistics(GuestMmStatistics* statistics);
void xbox_MmLockUnlockBufferPages(uint32_t base, uint32_t size, uint32_t unlock);
void xbox_MmLockUnlockPhysicalPage(uint32_t physical, uint32_t unlock);
