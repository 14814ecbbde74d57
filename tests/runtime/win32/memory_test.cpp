// Heap, virtual memory, the region table and file mappings. Every case runs in
// its own process, so the region table starts empty in each.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "runtime/win32/win32.h"

namespace {

constexpr size_t k64K = 0x10000;

uintptr_t addr(const void* p) { return reinterpret_cast<uintptr_t>(p); }
char* at(void* p, size_t off) { return static_cast<char*>(p) + off; }

// The "rwx" part of the /proc/self/maps line holding `p`, or "" when unmapped.
std::string perms(const void* p) {
    FILE* f = fopen("/proc/self/maps", "r");
    if (!f) return "?";
    char line[512];
    std::string out;
    while (fgets(line, sizeof line, f)) {
        unsigned long lo, hi;
        char pr[8];
        if (sscanf(line, "%lx-%lx %7s", &lo, &hi, pr) == 3 && addr(p) >= lo && addr(p) < hi) {
            out.assign(pr, 3);
            break;
        }
    }
    fclose(f);
    return out;
}

// An address range that is free: mapped and unmapped again.
void* free_range(size_t len) {
    void* p = mmap(nullptr, len, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    EXPECT_NE(p, MAP_FAILED);
    munmap(p, len);
    return p;
}

MEMORY_BASIC_INFORMATION query(const void* p) {
    MEMORY_BASIC_INFORMATION mbi;
    std::memset(&mbi, 0xCC, sizeof mbi);
    EXPECT_EQ(VirtualQuery(p, &mbi, sizeof mbi), 48u);
    return mbi;
}

}  // namespace

// ---- heap

TEST(Win32Heap, AllocSizesZeroingAndRealloc) {
    HANDLE heap = GetProcessHeap();
    ASSERT_NE(heap, nullptr);
    EXPECT_EQ(HeapCreate(0, 0, 0), heap);

    auto* one = static_cast<unsigned char*>(HeapAlloc(heap, HEAP_ZERO_MEMORY, 0));
    ASSERT_NE(one, nullptr);
    EXPECT_EQ(one[0], 0);
    EXPECT_EQ(HeapSize(heap, 0, one), 0u);
    EXPECT_EQ(HeapFree(heap, 0, one), 1);

    // Reuse a freed dirty block: the zero flag must still give zeros.
    auto* dirty = static_cast<unsigned char*>(HeapAlloc(heap, 0, 4096));
    ASSERT_NE(dirty, nullptr);
    std::memset(dirty, 0xAB, 4096);
    HeapFree(heap, 0, dirty);
    auto* z = static_cast<unsigned char*>(HeapAlloc(heap, HEAP_ZERO_MEMORY, 4096));
    ASSERT_NE(z, nullptr);
    for (int i = 0; i < 4096; ++i) ASSERT_EQ(z[i], 0) << i;

    std::memcpy(z, "keep", 5);
    auto* grown = static_cast<char*>(HeapReAlloc(heap, 0, z, 1 << 20));
    ASSERT_NE(grown, nullptr);
    EXPECT_STREQ(grown, "keep");
    auto* shrunk = static_cast<char*>(HeapReAlloc(heap, 0, grown, 0));
    ASSERT_NE(shrunk, nullptr);
    EXPECT_EQ(shrunk[0], 'k');
    HeapFree(heap, 0, shrunk);
    EXPECT_EQ(HeapDestroy(heap), 1);
}

TEST(Win32Heap, AlignedMallocAlignment) {
    struct Case {
        size_t size, align, expect;
    } cases[] = {
        {0, 0, 8}, {16, 1, 8}, {16, 3, 8}, {16, 8, 8}, {16, 9, 16},
        {100, 24, 32}, {100, 64, 64}, {10, 4096, 4096}, {1, 65536, 65536},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.align);
        void* p = _aligned_malloc(c.size, c.align);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(addr(p) % c.expect, 0u);
        std::memset(p, 1, c.size ? c.size : 1);
        _aligned_free(p);
    }
    EXPECT_EQ(_aligned_malloc(16, SIZE_MAX), nullptr);
}

// ---- virtual memory

TEST(Win32Virtual, ReserveIsReadWriteThenCommitAndDecommitChangeAccess) {
    auto* p = static_cast<char*>(VirtualAlloc(nullptr, k64K, MEM_RESERVE, PAGE_NOACCESS));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(perms(p), "rw-");
    p[0] = 1;
    p[k64K - 1] = 2;

    // Commit without reserve on an existing range only changes protection.
    EXPECT_EQ(VirtualAlloc(p + 0x4000, 0x2000, MEM_COMMIT, PAGE_READONLY), p + 0x4000);
    EXPECT_EQ(perms(p + 0x4000), "r--");
    EXPECT_EQ(perms(p + 0x5FFF), "r--");
    EXPECT_EQ(perms(p + 0x6000), "rw-");
    EXPECT_EQ(perms(p), "rw-");
    EXPECT_EQ(p[0], 1);  // contents kept

    EXPECT_EQ(VirtualFree(p + 0x8000, 0x1000, MEM_DECOMMIT), 1);
    EXPECT_EQ(perms(p + 0x8000), "---");
    EXPECT_EQ(perms(p + 0x9000), "rw-");
    // Neither decommit nor release: nothing happens.
    EXPECT_EQ(VirtualFree(p + 0x9000, 0x1000, 0), 1);
    EXPECT_EQ(perms(p + 0x9000), "rw-");

    EXPECT_EQ(VirtualFree(p, 0, MEM_RELEASE), 1);
    EXPECT_EQ(perms(p), "");
    EXPECT_EQ(perms(p + k64K - 1), "");
}

TEST(Win32Virtual, ProtectionTranslation) {
    struct Case {
        DWORD protect;
        const char* fresh;    // a new mapping
        const char* changed;  // VirtualProtect of an existing range
    } cases[] = {
        {PAGE_NOACCESS, "rw-", "---"},
        {PAGE_READONLY, "r--", "r--"},
        {PAGE_READWRITE, "rw-", "rw-"},
        {PAGE_WRITECOPY, "rw-", "rw-"},
        {PAGE_EXECUTE, "--x", "--x"},
        {PAGE_EXECUTE_READ, "r-x", "r-x"},
        {PAGE_EXECUTE_READWRITE, "rwx", "rwx"},
        {0x104, "rw-", "rw-"},  // modifier bits above the low byte are ignored
        {0x202, "r--", "r--"},
        {0x06, "rw-", "rw-"},   // two bits: read-write
        {0x00, "rw-", "rw-"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.protect);
        void* p = VirtualAlloc(nullptr, 0x2000, MEM_RESERVE | MEM_COMMIT, c.protect);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(perms(p), c.fresh);
        void* q = VirtualAlloc(nullptr, 0x2000, MEM_RESERVE, PAGE_READWRITE);
        ASSERT_NE(q, nullptr);
        DWORD old = 0;
        EXPECT_EQ(VirtualProtect(q, 0x1000, c.protect, &old), 1);
        EXPECT_EQ(old, PAGE_READWRITE);
        EXPECT_EQ(perms(q), c.changed);
        EXPECT_EQ(perms(at(q, 0x1000)), "rw-");
        EXPECT_EQ(VirtualFree(p, 0, MEM_RELEASE), 1);
        EXPECT_EQ(VirtualFree(q, 0, MEM_RELEASE), 1);
    }
}

TEST(Win32Virtual, ProtectRoundsToWholePagesAndReportsFailure) {
    auto* p = static_cast<char*>(VirtualAlloc(nullptr, 0x3000, MEM_RESERVE, PAGE_READWRITE));
    ASSERT_NE(p, nullptr);
    // A byte range touching two pages protects both of them.
    EXPECT_EQ(VirtualProtect(p + 0xFFF, 2, PAGE_READONLY, nullptr), 1);
    EXPECT_EQ(perms(p), "r--");
    EXPECT_EQ(perms(p + 0x1000), "r--");
    EXPECT_EQ(perms(p + 0x2000), "rw-");
    VirtualFree(p, 0, MEM_RELEASE);
    // Unmapped memory cannot be protected.
    EXPECT_EQ(VirtualProtect(p, 0x1000, PAGE_READONLY, nullptr), 0);
}

TEST(Win32Virtual, ExactAddressNeverReplacesAMapping) {
    void* want = free_range(k64K);
    auto* p = static_cast<char*>(VirtualAlloc(want, k64K, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
    ASSERT_EQ(p, want);
    p[100] = 42;

    SetLastError(0);
    EXPECT_EQ(VirtualAlloc(p + 0x1000, 0x1000, MEM_RESERVE, PAGE_READWRITE), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_NOT_ENOUGH_MEMORY);
    SetLastError(0);
    EXPECT_EQ(VirtualAlloc(p, k64K, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_NOT_ENOUGH_MEMORY);
    EXPECT_EQ(p[100], 42);  // the old mapping is intact

    // A commit on unmapped space maps new memory there.
    VirtualFree(p, 0, MEM_RELEASE);
    auto* q = static_cast<char*>(VirtualAlloc(want, 0x1000, MEM_COMMIT, PAGE_READONLY));
    ASSERT_EQ(q, want);
    EXPECT_EQ(perms(q), "r--");
    EXPECT_EQ(q[100], 0);
    EXPECT_EQ(VirtualFree(q, 0, MEM_RELEASE), 1);

    SetLastError(0);
    EXPECT_EQ(VirtualAlloc(nullptr, 0, MEM_RESERVE, PAGE_READWRITE), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_NOT_ENOUGH_MEMORY);
}

TEST(Win32Virtual, ReleaseNeedsARecordOrASize) {
    void* raw = mmap(nullptr, 0x2000, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(raw, MAP_FAILED);
    EXPECT_EQ(VirtualFree(raw, 0, MEM_RELEASE), 0);
    EXPECT_EQ(perms(raw), "rw-");
    EXPECT_EQ(VirtualFree(raw, 0x2000, MEM_RELEASE), 1);
    EXPECT_EQ(perms(raw), "");

    // Releasing the first part of a recorded region with a size forgets the
    // record; releasing the start again then fails.
    auto* p = static_cast<char*>(VirtualAlloc(nullptr, 0x4000, MEM_RESERVE, PAGE_NOACCESS));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(VirtualFree(p, 0x1000, MEM_RELEASE), 1);
    EXPECT_EQ(perms(p), "");
    EXPECT_EQ(perms(p + 0x1000), "rw-");
    EXPECT_EQ(VirtualFree(p, 0, MEM_RELEASE), 0);
    EXPECT_EQ(VirtualFree(p + 0x1000, 0x3000, MEM_RELEASE), 1);
}

TEST(Win32Virtual, FourGigabyteReservation) {
    const size_t len = size_t{1} << 32;
    auto* p = static_cast<char*>(VirtualAlloc(nullptr, len, MEM_RESERVE, PAGE_NOACCESS));
    ASSERT_NE(p, nullptr);
    p[0] = 1;
    p[len - 1] = 2;
    EXPECT_EQ(p[len / 2], 0);
    MEMORY_BASIC_INFORMATION m = query(p + 0x1000);
    EXPECT_EQ(m.RegionSize, len - 0x1000);
    EXPECT_EQ(VirtualFree(p, 0, MEM_RELEASE), 1);
}

TEST(Win32Virtual, QueryInsideAndOutsideRegions) {
    MEMORY_BASIC_INFORMATION m;
    // Nothing recorded yet.
    m = query(nullptr);
    EXPECT_EQ(m.RegionSize, ~uint64_t{0});
    EXPECT_EQ(m.State, MEM_FREE);
    m = query(reinterpret_cast<void*>(0x1000));
    EXPECT_EQ(m.RegionSize, uint64_t{0} - 0x1000);

    auto* p = static_cast<char*>(VirtualAlloc(nullptr, k64K, MEM_RESERVE, PAGE_NOACCESS));
    ASSERT_NE(p, nullptr);
    m = query(p + 4096);
    EXPECT_EQ(m.BaseAddress, addr(p + 4096));
    EXPECT_EQ(m.AllocationBase, addr(p));
    EXPECT_EQ(m.AllocationProtect, PAGE_READWRITE);
    EXPECT_EQ(m.pad0, 0u);
    EXPECT_EQ(m.RegionSize, 61440u);
    EXPECT_EQ(m.State, MEM_COMMIT);
    EXPECT_EQ(m.Protect, PAGE_READWRITE);
    EXPECT_EQ(m.Type, MEM_PRIVATE);
    EXPECT_EQ(m.pad1, 0u);

    m = query(p + k64K - 1);
    EXPECT_EQ(m.RegionSize, 1u);
    // Just past the end: free up to the next recorded region, if any above.
    m = query(p + k64K);
    EXPECT_EQ(m.State, MEM_FREE);
    EXPECT_EQ(m.AllocationBase, 0u);
    EXPECT_EQ(m.Protect, PAGE_NOACCESS);
    EXPECT_EQ(m.Type, 0u);

    // Below: the distance to the lowest region start above the address.
    m = query(p - 0x100);
    EXPECT_EQ(m.State, MEM_FREE);
    EXPECT_EQ(m.RegionSize, 0x100u);

    MEMORY_BASIC_INFORMATION small;
    EXPECT_EQ(VirtualQuery(p, &small, 47), 0u);
    EXPECT_EQ(VirtualQuery(p, nullptr, 48), 0u);
    VirtualFree(p, 0, MEM_RELEASE);
}

TEST(Win32Virtual, QueryFreeSizeIsDistanceToLowestRegionAbove) {
    void* lo = free_range(0x40000);
    char* base = static_cast<char*>(lo);
    ASSERT_EQ(VirtualAlloc(base + 0x30000, 0x1000, MEM_RESERVE, PAGE_READWRITE), base + 0x30000);
    ASSERT_EQ(VirtualAlloc(base + 0x10000, 0x1000, MEM_RESERVE, PAGE_READWRITE), base + 0x10000);
    EXPECT_EQ(query(base).RegionSize, 0x10000u);
    EXPECT_EQ(query(base + 0x11000).RegionSize, 0x1F000u);
    EXPECT_EQ(query(nullptr).RegionSize, addr(base) + 0x10000);
}

TEST(Win32Virtual, RegionTableOperationsAndOverflow) {
    static char buf[64];
    view_register(buf + 16, 8);
    uintptr_t s = 0;
    uint64_t l = 0;
    EXPECT_EQ(view_lookup(buf + 16, &s, &l), 1);
    EXPECT_EQ(s, addr(buf + 16));
    EXPECT_EQ(l, 8u);
    EXPECT_EQ(view_lookup(buf + 23, nullptr, nullptr), 1);
    EXPECT_EQ(view_lookup(buf + 24, &s, &l), 0);
    EXPECT_EQ(view_lookup(buf + 15, &s, &l), 0);
    EXPECT_EQ(view_take(buf + 17), 0u);  // only exact starts
    EXPECT_EQ(view_take(buf + 16), 8u);
    EXPECT_EQ(view_take(buf + 16), 0u);
    EXPECT_EQ(view_lookup(buf + 16, nullptr, nullptr), 0);

    // 512 records fill the table; further regions are made but not recorded.
    std::vector<void*> ps;
    for (int i = 0; i < 513; ++i) {
        void* p = VirtualAlloc(nullptr, 0x1000, MEM_RESERVE, PAGE_READWRITE);
        ASSERT_NE(p, nullptr);
        ps.push_back(p);
    }
    EXPECT_EQ(view_lookup(ps[511], nullptr, nullptr), 1);
    EXPECT_EQ(view_lookup(ps[512], nullptr, nullptr), 0);
    EXPECT_EQ(VirtualFree(ps[512], 0, MEM_RELEASE), 0);
    EXPECT_EQ(VirtualFree(ps[512], 0x1000, MEM_RELEASE), 1);
    // A freed record makes room again.
    EXPECT_EQ(VirtualFree(ps[0], 0, MEM_RELEASE), 1);
    void* again = VirtualAlloc(nullptr, 0x1000, MEM_RESERVE, PAGE_READWRITE);
    EXPECT_EQ(view_lookup(again, nullptr, nullptr), 1);
}

TEST(Win32Virtual, GlobalMemoryStatus) {
    EXPECT_EQ(GlobalMemoryStatusEx(nullptr), 0);
    MEMORYSTATUSEX st;
    std::memset(&st, 0xEE, sizeof st);
    st.dwLength = sizeof st;
    ASSERT_EQ(GlobalMemoryStatusEx(&st), 1);
    EXPECT_EQ(st.dwLength, sizeof st);
    EXPECT_LE(st.dwMemoryLoad, 100u);
    EXPECT_GT(st.ullTotalPhys, 0u);
    EXPECT_LE(st.ullAvailPhys, st.ullTotalPhys);
    EXPECT_GE(st.ullTotalPageFile, st.ullTotalPhys);
    EXPECT_GE(st.ullAvailPageFile, st.ullAvailPhys);
    EXPECT_EQ(st.ullTotalVirtual, st.ullTotalPhys);
    EXPECT_EQ(st.ullAvailVirtual, st.ullAvailPhys);
    EXPECT_EQ(st.ullAvailExtendedVirtual, 0u);
    const uint64_t expect_load = 100 - st.ullAvailPhys * 100 / st.ullTotalPhys;
    EXPECT_NEAR(st.dwMemoryLoad, expect_load, 2);
}

// ---- file mapping

TEST(Win32Mapping, ViewsShareContents) {
    HANDLE m = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 0x20000, nullptr);
    ASSERT_NE(m, nullptr);
    W32Object* o = obj_from_handle(m);
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(o->kind, W32_FILE_MAPPING);
    EXPECT_EQ(o->map_size, 0x20000u);

    auto* a = static_cast<char*>(MapViewOfFile(m, FILE_MAP_ALL_ACCESS, 0, 0, 0));
    auto* b = static_cast<char*>(MapViewOfFile(m, FILE_MAP_ALL_ACCESS, 0, 0, 0x20000));
    auto* tail = static_cast<char*>(MapViewOfFile(m, FILE_MAP_ALL_ACCESS, 0, 0x10000, 0));
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    ASSERT_NE(tail, nullptr);
    EXPECT_NE(a, b);
    EXPECT_EQ(a[0], 0);
    a[5] = 'x';
    EXPECT_EQ(b[5], 'x');
    b[0x10007] = 'y';
    EXPECT_EQ(a[0x10007], 'y');
    EXPECT_EQ(tail[7], 'y');
    // A size-0 view runs from the offset to the mapping's end.
    MEMORY_BASIC_INFORMATION mi = query(tail);
    EXPECT_EQ(mi.RegionSize, 0x10000u);
    EXPECT_EQ(query(a).RegionSize, 0x20000u);

    // Read-only access.
    auto* ro = static_cast<char*>(MapViewOfFile(m, FILE_MAP_READ, 0, 0, 0x1000));
    ASSERT_NE(ro, nullptr);
    EXPECT_EQ(perms(ro), "r--");
    EXPECT_EQ(ro[5], 'x');
    EXPECT_EQ(perms(a), "rw-");

    // The views outlive the mapping handle.
    EXPECT_EQ(CloseHandle(m), 1);
    EXPECT_EQ(obj_from_handle(m), nullptr);
    a[6] = 'z';
    EXPECT_EQ(b[6], 'z');

    for (char* v : {a, b, tail, ro}) EXPECT_EQ(UnmapViewOfFile(v), 1);
    EXPECT_EQ(perms(a), "");
    EXPECT_EQ(UnmapViewOfFile(a), 0);
    EXPECT_EQ(UnmapViewOfFile(nullptr), 0);
}

TEST(Win32Mapping, ViewAtExactAddress) {
    HANDLE m = CreateFileMappingA(nullptr, nullptr, PAGE_READWRITE, 0, 0x10000, "guest_ram");
    ASSERT_NE(m, nullptr);
    void* want = free_range(0x30000);
    auto* v1 = static_cast<char*>(MapViewOfFileEx(m, FILE_MAP_ALL_ACCESS, 0, 0, 0, want));
    ASSERT_EQ(v1, want);
    auto* v2 = static_cast<char*>(
        MapViewOfFileEx(m, FILE_MAP_ALL_ACCESS, 0, 0, 0, at(want, 0x20000)));
    ASSERT_EQ(v2, at(want, 0x20000));
    v1[0x1234] = 9;
    EXPECT_EQ(v2[0x1234], 9);

    // An occupied address is never replaced: the view fails with 487.
    SetLastError(0);
    EXPECT_EQ(MapViewOfFileEx(m, FILE_MAP_ALL_ACCESS, 0, 0, 0, at(want, 0x8000)), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_ADDRESS);
    EXPECT_EQ(v1[0x1234], 9);
    UnmapViewOfFile(v1);
    UnmapViewOfFile(v2);
    CloseHandle(m);
}

TEST(Win32Mapping, Errors) {
    SetLastError(0);
    EXPECT_EQ(CreateFileMappingA(nullptr, nullptr, PAGE_READWRITE, 0, 0, nullptr), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    SetLastError(0);
    EXPECT_EQ(CreateFileMappingW(nullptr, nullptr, PAGE_READWRITE, 0, 0, u"x"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);

    // Not a mapping.
    W32Object* ev = obj_new(W32_EVENT);
    HANDLE evh = obj_handle(ev);
    for (HANDLE h : {evh, static_cast<HANDLE>(nullptr), INVALID_HANDLE_VALUE,
                     reinterpret_cast<HANDLE>(uintptr_t{0x5A000100})}) {
        SetLastError(0);
        EXPECT_EQ(MapViewOfFile(h, FILE_MAP_ALL_ACCESS, 0, 0, 0), nullptr);
        EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    }

    // Views must lie inside the mapping.
    HANDLE m = CreateFileMappingW(nullptr, nullptr, PAGE_READWRITE, 0, 0x2000, nullptr);
    ASSERT_NE(m, nullptr);
    struct Case {
        DWORD off;
        SIZE_T size;
    } bad[] = {{0, 0x3000}, {0x1000, 0x2000}, {0x2000, 0}, {0x3000, 0}, {0x800, 0x1000}};
    for (const Case& c : bad) {
        SCOPED_TRACE(c.off);
        SetLastError(0);
        EXPECT_EQ(MapViewOfFile(m, FILE_MAP_ALL_ACCESS, 0, c.off, c.size), nullptr);
        EXPECT_EQ(GetLastError(), ERROR_NOT_ENOUGH_MEMORY);
    }
    void* v = MapViewOfFile(m, FILE_MAP_ALL_ACCESS, 0, 0x1000, 0x1000);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(UnmapViewOfFile(v), 1);

    // A huge mapping that the host cannot size fails with 8.
    SetLastError(0);
    EXPECT_EQ(CreateFileMappingA(nullptr, nullptr, PAGE_READWRITE, 0xFFFFFFFF, 0, nullptr), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_NOT_ENOUGH_MEMORY);
    CloseHandle(m);
    CloseHandle(evh);
}
