// Bridges of the memory exports: virtual memory, contiguous memory, pool,
// system and debug memory, kernel stacks.
//
// Requests go to the guest virtual-memory manager first where it can take
// them (runtime/vmem.h); what it declines is served from the guest
// allocators (runtime/alloc.h): the guest heap, the contiguous window and
// the reserve above RAM.
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "kernel/core/kargs.h"
#include "kernel/core/kernel.h"
#include "kernel/hal/hal_bridges.h"
#include "kernel/threads/handles.h"
#include "runtime/alloc.h"
#include "runtime/cpu.h"
#include "runtime/dispatch.h"
#include "runtime/guest_map.h"
#include "runtime/layout.h"
#include "runtime/memory.h"
#include "runtime/report.h"
#include "runtime/vmem.h"
#include "runtime/win32/win32.h"

namespace {

constexpr uint32_t kStatusNoMemory = 0xC0000017u;
constexpr uint32_t kStatusInvalidPageProtection = 0xC0000045u;
constexpr uint32_t kStatusMemoryNotAllocated = 0xC00000A0u;
constexpr uint32_t kStatusUnableToFreeVm = 0xC000009Fu;
constexpr uint32_t kStatusInvalidParameter2 = 0xC00000F0u;

constexpr uint32_t kMemCommit = 0x1000;
constexpr uint32_t kMemReserve = 0x2000;
constexpr uint32_t kMemDecommit = 0x4000;
constexpr uint32_t kMemRelease = 0x8000;
constexpr uint32_t kMemFree = 0x10000;
constexpr uint32_t kMemPrivate = 0x20000;
constexpr uint32_t kPageReadWrite = 4;
constexpr uint32_t kPage = 4096;

using guest_map::kContigBase;
using guest_map::kContigEnd;


bool within_budget() { return static_cast<int64_t>(xbox_kernel_call_count()) <= kernel_log_budget(); }
bool within_half_budget() {
    return static_cast<int64_t>(xbox_kernel_call_count()) <= kernel_log_budget() / 2;
}

// Guest memory limit: the mapped size, or the RAM size when none is set.
uint64_t memory_limit() { return g_xbox_map_size ? g_xbox_map_size : g_xbox_total_ram; }

uint64_t round_up_page(uint64_t v) { return (v + kPage - 1) & ~uint64_t{kPage - 1}; }

// Whether a guest buffer is real guest memory: the bridges' one check.
bool buffer_ok(uint32_t address, uint32_t length, const char* name) {
    return bridge_buf_ok(address, length, name) != 0;
}

// Counters of NtFreeVirtualMemory's own path (they only feed its lines).
ReportBudget s_above_limit_warnings{8};
ReportBudget s_free_refusals{8};
std::atomic<uint64_t> s_free_ops{0};
std::atomic<unsigned long> s_decommits{0};
std::atomic<unsigned long long> s_decommit_bytes{0};
std::atomic<unsigned long> s_releases{0};
ReportBudget s_contig_refusals{8};

// True when `address` lies inside a heap block that starts before it.
bool inside_block(uint32_t address) {
    if (address == 0) return false;
    const uint32_t s = xbox_HeapBlockSize(address);
    return s != 0 && xbox_HeapBlockSize(address - 1) == s + 1;
}

void free_refusal_log(const char* format, ...) __attribute__((format(printf, 1, 2)));
void free_refusal_log(const char* format, ...) {
    if (!s_free_refusals.take()) return;
    va_list ap;
    va_start(ap, format);
    std::vfprintf(stderr, format, ap);
    va_end(ap);
}

void free_op_log(uint32_t base, uint32_t size, uint32_t type) {
    const uint64_t n = s_free_ops.fetch_add(1) + 1;
    if (!within_budget()) return;
    if (n <= 4 || n % 16384 == 0) {
        std::fprintf(stderr,
                     "  [KERNEL] NtFreeVirtualMemory: base=0x%08X size=%u type=0x%X (decommits=%lu/%llu KB "
                     "releases=%lu)\n",
                     base, size, type, s_decommits.load(), s_decommit_bytes.load() / 1024,
                     s_releases.load());
    }
}

uint32_t heap_or_zero(uint32_t size, uint32_t alignment) {
    const uint32_t a = xbox_HeapAlloc(size, alignment);
    if (a) gmemset(a, 0, size);
    return a;
}

void heap_free(uint32_t address) {
    if (address) xbox_HeapFree(address);
}

}  // namespace

// ---------------------------------------------------------------- virtual memory

// NtAllocateVirtualMemory(base*, zero bits, size*, type, protect).
void bridge_NtAllocateVirtualMemory() {
    const uint32_t base_ptr = karg(1), size_ptr = karg(3), type = karg(4), protect = karg(5);
    uint32_t base = base_ptr ? ld32(base_ptr) : 0;
    uint32_t size = size_ptr ? ld32(size_ptr) : 0;
    if (within_budget()) {
        std::fprintf(stderr, "  [KERNEL] NtAllocateVirtualMemory: base=0x%08X size=%u type=0x%X prot=0x%X\n",
                     base, size, type, protect);
    }

    if (base_ptr && size_ptr) {
        uint32_t b = base, s = size, status = 0;
        if (guest_vmem_allocate(&b, &s, type, protect, &status)) {
            if (within_budget()) {
                std::fprintf(stderr,
                             "  [KERNEL] NtAllocateVirtualMemory (extended VMA): base=0x%08X size=%u "
                             "status=0x%08X\n",
                             b, s, status);
            }
            if (status == 0) {
                st32(base_ptr, b);
                st32(size_ptr, s);
            }
            g_cpu.eax = status;
            return;
        }
    }

    if (size == 0) {
        g_cpu.eax = kStatusInvalidPageProtection;
        return;
    }
    const uint64_t limit = memory_limit();
    if (limit && base >= limit && s_above_limit_warnings.take()) {
        std::fprintf(stderr, "  [KERNEL] WARNING: allocation at 0x%08X is above %u MB mapped; it aliases 0x%08X\n",
                     base, static_cast<uint32_t>(limit >> 20), static_cast<uint32_t>(base % limit));
    }

    uint32_t alignment = 0x10000;
    if (base != 0) {
        if (!(type & kMemReserve)) {
            if (within_budget()) {
                std::fprintf(stderr, "  [KERNEL] → MEM_COMMIT on existing region 0x%08X, no-op\n", base);
            }
            g_cpu.eax = 0;
            return;
        }
        alignment = kPage;
    }

    uint32_t address = xbox_HeapAlloc(size, alignment);
    if (!address) {
        if ((type & (kMemCommit | kMemReserve)) != kMemReserve) {
            g_cpu.eax = kStatusNoMemory;
            return;
        }
        address = xbox_ReserveAlloc(size, alignment);
        if (address) {
            std::fprintf(stderr, "  [KERNEL] NtAllocateVirtualMemory: reserve of %u granted at 0x%08X above RAM\n",
                         size, address);
        } else if (size > 65536) {
            for (uint32_t s = size / 2; s >= 0x10001; s /= 2) {
                address = xbox_HeapAlloc(s, alignment);
                if (address) {
                    std::fprintf(stderr,
                                 "  [KERNEL] NtAllocateVirtualMemory: reserve of %u clamped to %u (heap cannot "
                                 "back the full range)\n",
                                 size, s);
                    size = s;
                    break;
                }
            }
        }
        if (!address) {
            g_cpu.eax = kStatusNoMemory;
            return;
        }
    }
    if (base_ptr) st32(base_ptr, address);
    if (size_ptr) st32(size_ptr, size);
    g_cpu.eax = 0;
}

// NtFreeVirtualMemory(base*, size*, free type).
void bridge_NtFreeVirtualMemory() {
    const uint32_t base_ptr = karg(1), size_ptr = karg(2), type = karg(3);

    if (base_ptr && size_ptr) {
        uint32_t b = ld32(base_ptr), s = ld32(size_ptr), status = 0;
        if (guest_vmem_free(&b, &s, type, &status)) {
            if (status == 0) {
                st32(base_ptr, b);
                st32(size_ptr, s);
            }
            g_cpu.eax = status;
            return;
        }
    }

    // Heap path: the base lies in an in-use heap block.
    if (xbox_HeapReclaimEnabled() && base_ptr && size_ptr) {
        const uint32_t b = ld32(base_ptr);
        const uint32_t s = xbox_HeapBlockSize(b);
        if (s != 0) {
            if (type & kMemRelease) {
                if (inside_block(b)) {
                    g_cpu.eax = kStatusUnableToFreeVm;
                    return;
                }
                xbox_HeapFree(b);
                st32(size_ptr, s);
                g_cpu.eax = 0;
                return;
            }
            const uint32_t page = b & ~(kPage - 1);
            const uint32_t start = xbox_HeapBlockSize(page) == s + (b - page) ? page : b;
            const uint32_t requested = ld32(size_ptr);
            const uint32_t span = (requested == 0 || requested >= s) ? s : requested;
            uint64_t end = round_up_page(uint64_t{b} + span);
            if (end > uint64_t{b} + s) end = uint64_t{b} + s;
            gmemset(start, 0, static_cast<uint32_t>(end - start));
            st32(base_ptr, start);
            st32(size_ptr, static_cast<uint32_t>(end - start));
            g_cpu.eax = 0;
            return;
        }
    }

    // Fallback path.
    if (!base_ptr || !size_ptr || !buffer_ok(base_ptr, 4, "NtFreeVirtualMemory") ||
        !buffer_ok(size_ptr, 4, "NtFreeVirtualMemory")) {
        g_cpu.eax = STATUS_ACCESS_VIOLATION;
        return;
    }
    const uint32_t b = ld32(base_ptr);
    const uint32_t requested = ld32(size_ptr);
    if ((type != kMemDecommit && type != kMemRelease) || (type == kMemRelease && requested != 0)) {
        free_refusal_log("  [KERNEL] NtFreeVirtualMemory: base=0x%08X size=%u type=0x%X refused (bad type/size)\n",
                         b, requested, type);
        g_cpu.eax = kStatusInvalidParameter2;
        return;
    }
    const uint32_t page = b & ~(kPage - 1);
    const uint64_t limit = memory_limit();
    const uint64_t stack_end = uint64_t{g_xbox_stack_base} + g_xbox_stack_size;
    if (page < stack_end || page >= limit) {
        free_refusal_log("  [KERNEL] NtFreeVirtualMemory: base=0x%08X type=0x%X outside guest memory\n", b, type);
        g_cpu.eax = kStatusMemoryNotAllocated;
        return;
    }
    const uint32_t block = xbox_HeapBlockSize(b);
    if (type == kMemRelease) {
        if (b != page || inside_block(b)) {
            free_refusal_log("  [KERNEL] NtFreeVirtualMemory: base=0x%08X release inside a block refused\n", b);
            g_cpu.eax = kStatusUnableToFreeVm;
            return;
        }
        xbox_HeapFree(b);
        st32(base_ptr, page);
        st32(size_ptr, block);
        s_releases.fetch_add(1);
        free_op_log(page, block, type);
        g_cpu.eax = 0;
        return;
    }
    // Decommit: zero the pages. With neither a size nor a known block there
    // is no range to decommit: nothing is zeroed rather than everything up
    // to the end of guest memory (which would wipe other live blocks).
    uint64_t end = page;
    if (requested != 0 || block != 0) {
        end = round_up_page(uint64_t{b} + (requested ? requested : block));
        if (end <= page || end > limit) end = limit;
        if (block != 0 && block < end - page) end = uint64_t{page} + block;
    }
    const uint32_t size = static_cast<uint32_t>(end - page);
    if (size) gmemset(page, 0, size);
    st32(base_ptr, page);
    st32(size_ptr, size);
    s_decommits.fetch_add(1);
    s_decommit_bytes.fetch_add(size);
    free_op_log(page, size, type);
    g_cpu.eax = 0;
}

// NtQueryVirtualMemory(base, information*).
void bridge_NtQueryVirtualMemory() {
    const uint32_t base = karg(1), record = karg(2);
    if (!record) {
        g_cpu.eax = STATUS_INVALID_PARAMETER;
        return;
    }
    GuestMemoryBasicInfo info{};
    if (!guest_vmem_query(base, &info)) {
        const uint32_t page = base & ~(kPage - 1);
        info.BaseAddress = info.AllocationBase = page;
        info.AllocationProtect = kPageReadWrite;
        info.Protect = kPageReadWrite;
        info.Type = kMemPrivate;
        if (base <= 0x3FFFFFFu && page >= g_xbox_code_lo) {
            info.State = kMemCommit;
            info.RegionSize = 0x4000000u - page;
        } else {
            info.State = kMemFree;
            info.AllocationProtect = 0;
            info.Type = 0;
            info.RegionSize = kPage;
            if (guest_vmem_active()) {
                if (page < g_xbox_code_lo) info.RegionSize = g_xbox_code_lo - page;
                if (base > 0x7FFDFFFFu) info.RegionSize = 0xFFFFFFFFu - page;
            }
        }
    }
    gwrite(record, &info, sizeof info);
    if (within_budget()) {
        std::fprintf(stderr, "  [KERNEL] NtQueryVirtualMemory: base=0x%08X -> state=0x%X size=%u\n", base,
                     info.State, info.RegionSize);
    }
    g_cpu.eax = 0;
}

// NtProtectVirtualMemory(base*, size*, new protection, old protection*).
void bridge_NtProtectVirtualMemory() {
    const uint32_t base_ptr = karg(1), size_ptr = karg(2), protect = karg(3), old_ptr = karg(4);
    const uint32_t base = base_ptr ? ld32(base_ptr) : 0;
    const uint32_t size = size_ptr ? ld32(size_ptr) : 0;
    DWORD old = 0;
    if (VirtualProtect(gptr(base), size, protect, &old)) {
        if (old_ptr) st32(old_ptr, old);
        g_cpu.eax = 0;
    } else {
        g_cpu.eax = STATUS_ACCESS_VIOLATION;
    }
}

// ---------------------------------------------------------------- contiguous memory

void bridge_MmAllocateContiguousMemory() {
    const uint32_t size = karg(1);
    const uint32_t address = xbox_ContiguousAlloc(size, kPage);
    if (address) xbox_MmSetAddressProtect(gptr(address), size, kPageReadWrite);
    if (within_half_budget()) {
        std::fprintf(stderr, "  [KERNEL] MmAllocateContiguousMemory: size=%u → Xbox VA 0x%08X\n", size, address);
    }
    g_cpu.eax = address;
}

// MmAllocateContiguousMemoryEx(size, lowest, highest, alignment, protection).
void bridge_MmAllocateContiguousMemoryEx() {
    const uint32_t size = karg(1), low = karg(2), high = karg(3), align = karg(4), protect = karg(5);

    // Pinned to one physical address: the caller names the pages itself.
    if (low >= 1 && low <= high && uint64_t{high} - low < uint64_t{size} + kPage) {
        const uint32_t address = low ^ kContigBase;
        // A physical range outside the 64 MiB window has no guest memory
        // behind it and is refused instead of written.
        if (address == 0 || !guest_span_ok(address, size, kContigBase, kContigEnd)) {
            g_cpu.eax = 0;
            return;
        }
        if (size) {
            xbox_MmSetAddressProtect(gptr(address), size, kPageReadWrite);
            gmemset(address, 0, size);
            xbox_MmSetAddressProtect(gptr(address), size, protect);
            xbox_ContiguousClaim(address, size);
        }
        if (within_half_budget()) {
            std::fprintf(stderr,
                         "  [KERNEL] MmAllocateContiguousMemoryEx: size=%u pinned phys 0x%08X -> Xbox VA 0x%08X "
                         "(zeroed)\n",
                         size, low, address);
        }
        g_cpu.eax = address;
        return;
    }

    if (high < low) {
        g_cpu.eax = 0;
        return;
    }
    const uint32_t alignment = align > kPage ? align : kPage;
    const uint32_t address = xbox_ContiguousAllocEx(size, alignment, low, high);
    if (address) {
        xbox_MmSetAddressProtect(gptr(address), size, protect);
    } else if (s_contig_refusals.take()) {
        std::fprintf(stderr,
                     "  [CONTIG] refused: caller 0x%08X size=%u low=0x%08X high=0x%08X align=%u prot=0x%X stack:",
                     g_xbox_kernel_caller, size, low, high, align, protect);
        for (uint32_t i = 0; i < 35; ++i) std::fprintf(stderr, " %08X", ld32(g_cpu.esp + 20 + 4 * i));
        std::fprintf(stderr, "\n");
    }
    if (within_half_budget()) {
        std::fprintf(stderr, "  [KERNEL] MmAllocateContiguousMemoryEx: size=%u align=%u → Xbox VA 0x%08X\n", size,
                     alignment, address);
    }
    g_cpu.eax = address;
}

void bridge_MmFreeContiguousMemory() {
    const uint32_t address = karg(1);
    if (address && !xbox_ContiguousFree(address)) xbox_HeapFree(address);
    g_cpu.eax = 0;
}

void bridge_MmQueryAllocationSize() {
    const uint32_t address = karg(1);
    const uint32_t size = xbox_ContiguousBlockSize(address);
    g_cpu.eax = size ? size : xbox_HeapBlockSize(address);
}

// MmClaimGpuInstanceMemory(size, extra bytes*): the top of the window.
void bridge_MmClaimGpuInstanceMemory() {
    const uint32_t size = karg(1);
    if (const uint32_t extra = karg(2)) st32(extra, 0);
    g_cpu.eax = size == 0xFFFFFFFFu ? 0x83FE0000u : static_cast<uint32_t>(kContigEnd - size);
}

// ---------------------------------------------------------------- pool and system memory

void bridge_ExAllocatePool() {
    const uint32_t size = karg(1);
    const uint32_t address = xbox_HeapAlloc(size, 16);
    if (within_budget()) {
        std::fprintf(stderr, "  [KERNEL] ExAllocatePool: size=%u → Xbox VA 0x%08X\n", size, address);
    }
    g_cpu.eax = address;
}

void bridge_ExAllocatePoolWithTag() {
    const uint32_t size = karg(1), tag = karg(2);
    const uint32_t address = xbox_HeapAlloc(size, 16);
    if (within_budget()) {
        std::fprintf(stderr, "  [KERNEL] ExAllocatePoolWithTag: size=%u tag='%c%c%c%c' → Xbox VA 0x%08X\n", size,
                     static_cast<char>(tag), static_cast<char>(tag >> 8), static_cast<char>(tag >> 16),
                     static_cast<char>(tag >> 24), address);
    }
    g_cpu.eax = address;
}

void bridge_ExFreePool() {
    heap_free(karg(1));
    g_cpu.eax = 0;
}

void bridge_ExQueryPoolBlockSize() { g_cpu.eax = xbox_HeapBlockSize(karg(1)); }

void bridge_MmAllocateSystemMemory() {
    const uint32_t size = karg(1);
    if (size == 0) {
        g_cpu.eax = 0;
        return;
    }
    const uint32_t address = heap_or_zero(size, kPage);
    if (!address) std::fprintf(stderr, "  [KERNEL] MmAllocateSystemMemory: %u bytes REFUSED\n", size);
    g_cpu.eax = address;
}

void bridge_MmFreeSystemMemory() {
    heap_free(karg(1));
    g_cpu.eax = 0;
}

void bridge_MmDbgAllocateMemory() {
    const uint32_t size = karg(1);
    g_cpu.eax = size ? heap_or_zero(size, 16) : 0;
}

void bridge_MmDbgFreeMemory() {
    heap_free(karg(1));
    g_cpu.eax = 0;
}

// MmCreateKernelStack(size, debugger): the stack's top.
void bridge_MmCreateKernelStack() {
    const uint32_t size = karg(1);
    const uint32_t address = xbox_HeapAlloc(size, 16);
    g_cpu.eax = address ? address + size : 0;
}

// MmDeleteKernelStack(stack base, stack limit): the limit is the block.
void bridge_MmDeleteKernelStack() {
    heap_free(karg(2));
    g_cpu.eax = 0;
}

void bridge_MmUnmapIoSpace() {
    heap_free(karg(1));
    g_cpu.eax = 0;
}

void bridge_MmDbgQueryAvailablePages() { g_cpu.eax = 65536; }
void bridge_MmDbgWriteCheck() { g_cpu.eax = karg(1); }
void bridge_MmDbgReleaseAddress() { g_cpu.eax = 0; }
void bridge_MmIsAddressValid() { g_cpu.eax = 1; }
void bridge_MmPersistContiguousMemory() { g_cpu.eax = 0; }

// ---------------------------------------------------------------- forwarded to the memory services

void bridge_MmGetPhysicalAddress() { g_cpu.eax = xbox_MmGetPhysicalAddress(karg(1)); }

void bridge_MmSetAddressProtect() {
    const uint32_t address = karg(1);
    xbox_MmSetAddressProtect(address ? gptr(address) : nullptr, karg(2), karg(3));
    g_cpu.eax = 0;
}

void bridge_MmQueryAddressProtect() {
    const uint32_t address = karg(1);
    g_cpu.eax = address ? xbox_MmQueryAddressProtect(gptr(address)) : 0;
}

void bridge_MmQueryStatistics() {
    const uint32_t record = karg(1);
    g_cpu.eax = xbox_MmQueryStatistics(record ? reinterpret_cast<GuestMmStatistics*>(gptr(record)) : nullptr);
}

void bridge_MmLockUnlockBufferPages() {
    xbox_MmLockUnlockBufferPages(karg(1), karg(2), karg(3) & 0xFF);
    g_cpu.eax = 0;
}

void bridge_MmLockUnlockPhysicalPage() {
    xbox_MmLockUnlockPhysicalPage(karg(1), karg(2) & 0xFF);
    g_cpu.eax = 0;
}
