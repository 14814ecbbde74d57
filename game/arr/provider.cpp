// Memory provider methods: the default provider's destructor and run-time
// heap allocation, the break over a chain of kit reservations, the memory
// status with the kit's figures, and the list text.
#include "game/arr/provider.h"

#include <cstring>

#include "game/app/app.h"
#include "game/arr/page_states.h"
#include "game/heap/front.h"
#include "game/heap/memory_services.h"
#include "game/heap/print.h"

using namespace mirel;
using namespace heap;

namespace {

constexpr uint32_t kNone = 0xFFFFFFFFu;

// Image data: the allocation result that is reported, and its report.
constexpr uint32_t kWatchedBlock = 0x003B6AF8;
constexpr uint32_t kWatchedFormat = 0x0031A770;

// The kit's memory status record: 32 bytes, total virtual size at +24.
constexpr uint32_t kKitStatusBytes = 32;
constexpr uint32_t kKitTotalVirtual = 24;

// Slots of the list text's source object.
constexpr uint32_t kListEntries = 22;  // (a, b) -> EAX zero-ended entry words
constexpr uint32_t kEntryText = 24;    // (&a, entry, 0, buffer, room)

uint32_t ceil_to(uint32_t x, uint32_t g) { return (x + g - 1) & (0u - g); }
uint32_t floor_to(uint32_t x, uint32_t g) { return x & (0u - g); }

uint32_t process_heap() { return istdcall(kXapiGetProcessHeap); }
uint32_t valloc(uint32_t address, uint32_t size, uint32_t type, uint32_t protect) {
    return istdcall(kXapiVirtualAlloc, address, size, type, protect);
}

uint32_t start_of(uint32_t r) { return ld32(r + kRegionReserved) - ld32(r + kRegionSize); }

// The break moved down by d bytes: whole reservations below it are released
// (newest first), whole pages above it decommitted.
uint32_t shrink(uint32_t self, uint32_t r, uint32_t d, uint32_t page) {
    while (ld32(r + kRegionBreak) - d < start_of(r)) {
        if (istdcall(kXapiVirtualFree, start_of(r), 0u, kMemReleaseType) == 0) return kNone;
        d -= ld32(r + kRegionBreak) - start_of(r);
        const uint32_t previous = ld32(r + kRegionNext);
        if (istdcall(kXapiHeapFree, process_heap(), kRegionBytes, r) == 0) return kNone;
        st32(self + kMemRegions, previous);
        r = previous;
        if (r == 0) return kNone;
    }
    const uint32_t committed = ld32(r + kRegionCommitted);
    const int32_t t = static_cast<int32_t>(committed - (ld32(r + kRegionBreak) - d));
    if (t < 0) return kNone;
    if (t >= static_cast<int32_t>(page)) {
        const uint32_t s = floor_to(static_cast<uint32_t>(t), page);
        const uint32_t b = committed - s;
        if (istdcall(kXapiVirtualFree, b, s, kMemDecommitType) == 0) return kNone;
        d -= ld32(r + kRegionBreak) - b;
        st32(r + kRegionCommitted, b);
        st32(r + kRegionBreak, b);
    }
    const uint32_t top = ld32(r + kRegionBreak) - d;
    st32(r + kRegionBreak, top);
    if (start_of(r) > top || top > ld32(r + kRegionCommitted)) {
        st32(r + kRegionBreak, start_of(r));
        return kNone;
    }
    return top;
}

// A free kit range for a reservation of CEIL(r, region) bytes, searched
// from the end of the newest reservation; `contiguous` tells whether it
// starts there. Answers the reservation's base and size, or false.
bool find_free_range(uint32_t self, uint32_t r_need, uint32_t count, uint32_t region,
                     uint32_t* base, uint32_t* size, bool* contiguous) {
    const uint32_t alignment = ld32(arr::kRegionSizeRead);
    uint32_t rs = ceil_to(r_need, region);
    if (static_cast<int32_t>(rs) < 0) return false;
    *contiguous = true;
    Frame f(kQueryRecordBytes);
    const uint32_t record = f.local(kQueryRecordBytes);
    uint32_t q = ld32(ld32(self + kMemRegions) + kRegionReserved);
    bool found = false;
    while (istdcall(kXapiVirtualQuery, q, record, kQueryRecordBytes) != 0) {
        uint32_t b = ld32(record + kQueryBase);
        const uint32_t n = ld32(record + kQueryRegionSize);
        if (ld32(record + kQueryState) == kMemFreeState && n >= rs) {
            const uint32_t m = alignment == 0 ? 0 : b % alignment;
            if (m == 0) {
                found = true;
            } else if (n + m - alignment >= rs) {
                b += alignment - m;
                found = true;
            }
            if (found) {
                *base = b;
                break;
            }
        }
        *contiguous = false;
        rs = ceil_to(count, region);
        if (static_cast<int32_t>(rs) < 0) break;
        if (b + n <= q) break;  // the end of the address space
        q = b + n;
    }
    f.leave();
    *size = rs;
    return found && static_cast<int32_t>(rs) >= 0;
}

// The break moved up by `count` bytes: commit inside the newest
// reservation, or reserve a new one (adjacent or elsewhere) first.
uint32_t grow(uint32_t self, uint32_t r, uint32_t count, uint32_t page, uint32_t region) {
    uint32_t a = count;
    const uint32_t c = ld32(r + kRegionBreak) + a - ld32(r + kRegionCommitted);
    if (static_cast<int32_t>(c) > 0) {
        uint32_t cs = ceil_to(c, page);
        const uint32_t need = ld32(r + kRegionCommitted) + cs - ld32(r + kRegionReserved);
        if (static_cast<int32_t>(need) > 0) {
            if (static_cast<int32_t>(ceil_to(need, region)) < 0) return kNone;
            const uint32_t committed = ld32(r + kRegionCommitted);
            const uint32_t rest = ld32(r + kRegionReserved) - committed;
            if (static_cast<int32_t>(rest) > 0) {
                if (valloc(committed, rest, kMemCommitType, 4) != committed) return kNone;
                st32(r + kRegionCommitted, committed + rest);
            }
            uint32_t base = 0, rs = 0, reserved = 0;
            bool contiguous = true;
            for (;;) {
                if (!find_free_range(self, need, count, region, &base, &rs, &contiguous)) return kNone;
                reserved = valloc(base, rs, kMemReserveType, 1);
                if (reserved != 0) break;
                if (istdcall(kXapiGetLastError) != arr::kErrorInvalidAddress) return kNone;
            }
            if (base != 0 && reserved != base) return kNone;
            if (contiguous) {
                a = count - (ld32(r + kRegionCommitted) - ld32(r + kRegionBreak));
                st32(r + kRegionBreak, ld32(r + kRegionCommitted));
            }
            if (stdcall(&heap_mem_region_push, self + kMemRegions, reserved, rs) == 0) return kNone;
            r = ld32(self + kMemRegions);
            cs = ceil_to(ld32(r + kRegionBreak) + a - ld32(r + kRegionCommitted), page);
        }
        const uint32_t committed = ld32(r + kRegionCommitted);
        const uint32_t got = valloc(committed, cs, kMemCommitType, 4);
        if (got != committed) return kNone;
        st32(r + kRegionCommitted, got + cs);
    }
    st32(r + kRegionBreak, ld32(r + kRegionBreak) + a);
    return ld32(r + kRegionBreak) - count;
}

}  // namespace

// (flags), pops 4 -> EAX this: the table word is set again; bit 0 frees the
// object through the run-time library.
MIREL_FN(arr_provider_delete, 0x0006DFD0) {
    const uint32_t self = g_cpu.ecx;
    st32(self, arr::kProviderVtable);
    if (arg(1) & 1) iccall(app::kRtlOperatorDelete, self);
    g_cpu.eax = self;
    ret(4);
}

namespace {
uint32_t provider_malloc(uint32_t n) {
    const uint32_t block = iccall(kRtlMalloc, n);
    if (block == ld32(kWatchedBlock)) report_line(kWatchedFormat, ld32(kWatchedBlock));
    return block;
}
}  // namespace

MIREL_FN(arr_provider_allocate, 0x0006DFF0) {
    g_cpu.eax = provider_malloc(arg(1));
    ret(4);
}

// (size, alignment), pops 8: as the plain entry; the alignment is not used.
MIREL_FN(arr_provider_allocate_aligned, 0x0006E040) {
    g_cpu.eax = provider_malloc(arg(1));
    ret(8);
}

// (signed count), pops 4 -> EAX the old break for a count of 0 or more, the
// new break for a negative count, -1 on any failure (work already done
// stays done).
MIREL_FN(arr_provider_sbrk, 0x0006F7F0) {
    const uint32_t self = g_cpu.ecx, count = arg(1);
    if (ld32(arr::kPageSizeRead) == 0) {
        const uint32_t v = vcall(self, kMemPageSize);
        st32(arr::kPageSizeRead, v);
        st32(arr::kPageSize, v);
    }
    if (ld32(arr::kRegionSizeRead) == 0) {
        const uint32_t v = vcall(self, kMemGranularity);
        st32(arr::kRegionSizeRead, v);
        st32(arr::kRegionSize, v);
    }
    if (ld32(self + kMemRegions) == 0) {
        const uint32_t node = istdcall(kXapiHeapAlloc, process_heap(), 0u, kRegionBytes);
        if (node == 0) {
            g_cpu.eax = kNone;
            return ret(4);
        }
        gmemset(node, 0, kRegionBytes);
        st32(self + kMemRegions, node);
    }
    const uint32_t r = ld32(self + kMemRegions);
    const uint32_t page = ld32(arr::kPageSize), region = ld32(arr::kRegionSize);
    g_cpu.eax = static_cast<int32_t>(count) < 0 ? shrink(self, r, 0u - count, page)
                                                : grow(self, r, count, page, region);
    ret(4);
}

// (record), pops 4 -> EAX record +20: the base status, then the kit's total
// virtual size at +0 and the space above the top at +20.
MIREL_FN(arr_provider_memory_status, 0x0006F770) {
    const uint32_t self = g_cpu.ecx, record = arg(1);
    Frame f(kKitStatusBytes);
    const uint32_t kit = f.local(kKitStatusBytes);
    st32(kit, kKitStatusBytes);
    istdcall(kXapiGlobalMemoryStatus, kit);
    thiscall(&arr_memory_status, self, record);
    const uint32_t total = ld32(kit + kKitTotalVirtual);
    f.leave();
    st32(record, total);
    uint32_t v = vcall(self, kMemBreak);
    if (v == kNone && ld32(kHighBound) != 0) v = ld32(kHighBound);
    if (v != kNone) v = total - v;
    st32(record + 20, v);
    g_cpu.eax = v;
    ret(4);
}

// (a, b), pops 8 -> EAX this + 12: the entries that the source object at +8
// lists for (a, b), one line each, in the buffer at +12. The text never
// passes the buffer: the entry that reaches its end is cut there.
MIREL_FN(arr_provider_list_text, 0x0006F6D0) {
    const uint32_t self = g_cpu.ecx, source = ld32(self + 8);
    const uint32_t list = vcall(source, kListEntries, arg(1), arg(2));
    uint32_t p = self + arr::kListText;
    int32_t room = static_cast<int32_t>(arr::kListTextRoom);
    if (list != 0) {
        for (uint32_t e = list; ld32(e) != 0 && room > 0; e += 4) {
            vcall(source, kEntryText, argp(1), ld32(e), 0u, p, static_cast<uint32_t>(room));
            const uint32_t n = static_cast<uint32_t>(
                strnlen(gstr(p), static_cast<size_t>(room) - 1));
            st8(p + n, '\n');
            p += n + 1;
            room -= static_cast<int32_t>(n + 1);
        }
    }
    st8(p, 0);
    g_cpu.eax = self + arr::kListText;
    ret(8);
}
