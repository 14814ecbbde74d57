// Guest virtual memory above the RAM mirrors (reserve, commit, decommit,
// release, the query records) and the host side of the kernel's memory
// services. Most tests use a real layout built with MIREL_EXT_VMA; one runs
// the manager on a host range of its own.
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "runtime/alloc.h"
#include "runtime/layout.h"
#include "runtime/memory.h"
#include "runtime/vmem.h"
#include "support/xbe_writer.h"

namespace {

using xbe::StandardGame;

constexpr uint32_t kLo = 0x74000000;  // 29 x 64 MiB
constexpr uint32_t kTop = 0x7FFE0000;
constexpr uint32_t kRam = 0x04000000;
constexpr uint32_t kCommit = 0x1000, kReserve = 0x2000, kDecommit = 0x4000, kRelease = 0x8000;
constexpr uint32_t kConflict = 0xC0000018u, kInvalid = 0xC000000Du, kOk = 0;

template <class F>
std::string captured(F f) {
    testing::internal::CaptureStderr();
    f();
    return testing::internal::GetCapturedStderr();
}

bool has(const std::string& log, const std::string& text) { return log.find(text) != std::string::npos; }

// Protection string ("rw-s", "r--p", ...) of the host mapping holding `p`.
std::string host_prot(const void* p) {
    const uintptr_t a = reinterpret_cast<uintptr_t>(p);
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line)) {
        unsigned long lo = 0, hi = 0;
        char perms[8] = {};
        if (std::sscanf(line.c_str(), "%lx-%lx %7s", &lo, &hi, perms) == 3 && a >= lo && a < hi) return perms;
    }
    return {};
}

// True when every byte of [p, p + len) lies in some host mapping.
bool fully_mapped(const uint8_t* p, uint64_t len) {
    const uintptr_t hi = reinterpret_cast<uintptr_t>(p) + len;
    uintptr_t covered = reinterpret_cast<uintptr_t>(p);
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line)) {
        unsigned long a = 0, b = 0;
        if (std::sscanf(line.c_str(), "%lx-%lx", &a, &b) != 2 || b <= covered) continue;
        if (a > covered) return false;
        covered = b;
        if (covered >= hi) return true;
    }
    return covered >= hi;
}

bool unmapped(const void* p) {
    unsigned char v;
    return mincore(const_cast<void*>(p), 4096, &v) != 0;
}

struct Result {
    int taken;
    uint32_t status;
    uint32_t base;
    uint32_t size;
};

Result allocate(uint32_t base, uint32_t size, uint32_t type, uint32_t protect = 4) {
    Result r{0, 0xFFFFFFFFu, base, size};
    r.taken = guest_vmem_allocate(&r.base, &r.size, type, protect, &r.status);
    return r;
}

Result release(uint32_t base, uint32_t size, uint32_t type) {
    Result r{0, 0xFFFFFFFFu, base, size};
    r.taken = guest_vmem_free(&r.base, &r.size, type, &r.status);
    return r;
}

GuestMemoryBasicInfo query(uint32_t address) {
    GuestMemoryBasicInfo info{};
    EXPECT_EQ(guest_vmem_query(address, &info), 1) << std::hex << address;
    return info;
}

void expect_info(const GuestMemoryBasicInfo& i, GuestMemoryBasicInfo want) {
    EXPECT_EQ(i.BaseAddress, want.BaseAddress);
    EXPECT_EQ(i.AllocationBase, want.AllocationBase);
    EXPECT_EQ(i.AllocationProtect, want.AllocationProtect);
    EXPECT_EQ(i.RegionSize, want.RegionSize);
    EXPECT_EQ(i.State, want.State);
    EXPECT_EQ(i.Protect, want.Protect);
    EXPECT_EQ(i.Type, want.Type);
}

class VmemTest : public ::testing::Test {
protected:
    virtual bool ext_vma() { return true; }

    void SetUp() override {
        unsetenv("MIREL_AC97_READY");
        unsetenv("MIREL_TRAP_NULL");
        unsetenv("MIREL_PHYS_RAM_ALIAS");
        if (ext_vma()) {
            setenv("MIREL_EXT_VMA", "0", 1);  // presence alone counts
        } else {
            unsetenv("MIREL_EXT_VMA");
        }
        image_ = StandardGame::image();
        int ok = 0;
        log_ = captured([&] { ok = xbox_MemoryLayoutInit(image_.data(), image_.size()); });
        ASSERT_EQ(ok, 1) << log_;
    }
    void TearDown() override {
        captured([] { xbox_MemoryLayoutShutdown(); });
    }

    std::vector<uint8_t> image_;
    std::string log_;
};

class VmemOffTest : public VmemTest {
protected:
    bool ext_vma() override { return false; }
};

// ---------------------------------------------------------------- start and end

TEST_F(VmemTest, TakesOverTheRangeAboveTheMirrorsWithoutOpeningTheWindow) {
    uint8_t* base = static_cast<uint8_t*>(xbox_GetMemoryBase());
    char line[160];
    std::snprintf(line, sizeof line, "  Extended VMA: reserved 191 MB at %p, guest 0x74000000..0x7FFE0000\n",
                  static_cast<void*>(base + kLo));
    EXPECT_TRUE(has(log_, line)) << log_;
    EXPECT_EQ(guest_vmem_active(), 1);
    // The range stays inside the 4 GiB window: no hole for another mapping.
    EXPECT_TRUE(fully_mapped(base, 0x100000000ull));

    // A second start changes nothing.
    EXPECT_EQ(captured([&] { EXPECT_EQ(guest_vmem_init(reinterpret_cast<uint64_t>(base), kRam, kLo), 1); }),
              "");

    // Shutdown stops the manager; a new layout starts it afresh.
    ASSERT_EQ(allocate(kLo, 0x1000, kReserve | kCommit).status, kOk);
    captured([] { xbox_MemoryLayoutShutdown(); });
    EXPECT_EQ(guest_vmem_active(), 0);
    EXPECT_TRUE(unmapped(base + kLo));
    int ok = 0;
    captured([&] { ok = xbox_MemoryLayoutInit(image_.data(), image_.size()); });
    ASSERT_EQ(ok, 1);
    EXPECT_EQ(guest_vmem_active(), 1);
    EXPECT_EQ(allocate(kLo, 0x1000, kReserve).status, kOk);  // the old allocation is gone
}

TEST_F(VmemOffTest, WithoutTheSwitchEveryRequestIsDeclined) {
    EXPECT_FALSE(has(log_, "Extended VMA")) << log_;
    EXPECT_EQ(guest_vmem_active(), 0);
    EXPECT_EQ(allocate(kLo, 0x1000, kReserve).taken, 0);
    EXPECT_EQ(release(kLo, 0, kRelease).taken, 0);
    GuestMemoryBasicInfo info{};
    EXPECT_EQ(guest_vmem_query(kLo, &info), 0);
}

TEST(VmemStart, MirrorsPastUserSpaceLeaveTheManagerOff) {
    setenv("MIREL_EXT_VMA", "1", 1);
    const std::string log =
        captured([] { EXPECT_EQ(guest_vmem_init(0x100000000ull, 0x8000000, 0xE8000000ull), 0); });
    EXPECT_EQ(log,
              "  Extended VMA: the mirrors reach 0xE8000000, past user space; nothing above them to "
              "track\n");
    EXPECT_EQ(guest_vmem_active(), 0);
}

// Outside a layout window the manager measures the free host run above lo
// and reserves that itself.
TEST(VmemStart, OutsideALayoutTheFreeHostRunIsReserved) {
    setenv("MIREL_EXT_VMA", "1", 1);
    const uint64_t span = 0x80000000ull;
    uint8_t* area = static_cast<uint8_t*>(
        mmap(nullptr, span, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0));
    ASSERT_NE(area, MAP_FAILED);
    const uint64_t offset = reinterpret_cast<uint64_t>(area);

    // Occupied: nothing to take.
    std::string log = captured([&] { EXPECT_EQ(guest_vmem_init(offset, kRam, kLo), 0); });
    char line[200];
    std::snprintf(line, sizeof line,
                  "  Extended VMA: could not reserve host memory at %p (error 487); the tracker stays off\n",
                  static_cast<void*>(area + kLo));
    EXPECT_EQ(log, line);

    // A 16 MiB hole above lo, then something else.
    ASSERT_EQ(munmap(area + kLo, 0x1000000), 0);
    EXPECT_EQ(host_free_run(offset + kLo, span), 0x1000000u);
    EXPECT_EQ(host_free_run(offset + kLo + 0x400000, 0x100000), 0x100000u);
    log = captured([&] { EXPECT_EQ(guest_vmem_init(offset, kRam, kLo), 1); });
    std::snprintf(line, sizeof line,
                  "  Extended VMA: reserved 16 MB at %p, guest 0x74000000..0x75000000 (the host has "
                  "something above that)\n",
                  static_cast<void*>(area + kLo));
    EXPECT_EQ(log, line);

    Result r = allocate(kLo + 0x100000, 0x2000, kReserve | kCommit);
    EXPECT_EQ(r.status, kOk);
    area[kLo + 0x101FFF] = 0x5A;  // committed host memory
    EXPECT_EQ(allocate(0x76000000, 0x1000, kReserve).status, kConflict);  // above top
    expect_info(query(0x76000000), {0x75000000, 0x75000000, 0, kTop - 0x75000000, kReserve, 0, 0x20000});

    guest_vmem_shutdown();
    EXPECT_EQ(guest_vmem_active(), 0);
    EXPECT_TRUE(unmapped(area + kLo));  // its own reservation went back
    munmap(area, span);
}

// ---------------------------------------------------------------- allocate

TEST_F(VmemTest, ReserveRoundsToUnitsAndPagesAndCommitUsesThePages) {
    // 1 byte in the middle of a unit: the start goes down to the 64 KiB unit,
    // the end up to the page.
    Result r = allocate(kLo + 0x12345, 1, kReserve, 4);
    EXPECT_EQ(r.taken, 1);
    EXPECT_EQ(r.status, kOk);
    EXPECT_EQ(r.base, kLo + 0x10000);
    EXPECT_EQ(r.size, 0x3000u);
    expect_info(query(kLo + 0x10000), {kLo + 0x10000, kLo + 0x10000, 4, 0x3000, kReserve, 0, 0x20000});
    // The rest of that unit is out of reach of another reservation.
    EXPECT_EQ(allocate(kLo + 0x18000, 0x1000, kReserve).status, kConflict);

    // Commit inside the reservation: pages, not units.
    r = allocate(kLo + 0x11800, 0x100, kCommit, 0x40);
    EXPECT_EQ(r.status, kOk);
    EXPECT_EQ(r.base, kLo + 0x11000);
    EXPECT_EQ(r.size, 0x1000u);
    st32(kLo + 0x11FFC, 0xABCDEF01u);
    EXPECT_EQ(ld32(kLo + 0x11FFC), 0xABCDEF01u);
    expect_info(query(kLo + 0x10000), {kLo + 0x10000, kLo + 0x10000, 4, 0x1000, kReserve, 0, 0x20000});
    expect_info(query(kLo + 0x11234), {kLo + 0x11000, kLo + 0x10000, 4, 0x1000, kCommit, 0x40, 0x20000});
    expect_info(query(kLo + 0x12000), {kLo + 0x12000, kLo + 0x10000, 4, 0x1000, kReserve, 0, 0x20000});
    expect_info(query(kLo + 0x13000), {kLo + 0x13000, 0, 0, kTop - (kLo + 0x13000), 0x10000, 0, 0});

    // Reserve and commit at once.
    r = allocate(kLo + 0x100000, 0x20000, kReserve | kCommit, 4);
    EXPECT_EQ(r.status, kOk);
    st32(kLo + 0x11FFFC, 0x11111111u);
    expect_info(query(kLo + 0x100000), {kLo + 0x100000, kLo + 0x100000, 4, 0x20000, kCommit, 4, 0x20000});
}

TEST_F(VmemTest, RequestsThatCannotBeHonouredFailWithTheirStatus) {
    ASSERT_EQ(allocate(kLo + 0x100000, 0x10000, kReserve).status, kOk);
    ASSERT_EQ(allocate(kLo + 0x110000, 0x10000, kReserve).status, kOk);

    struct Case {
        const char* what;
        uint32_t base, size, type;
        int taken;
        uint32_t status;
    };
    const Case cases[] = {
        {"anywhere (base 0)", 0, 0x1000, kReserve, 0, 0},
        {"inside RAM", 0x01000000, 0x1000, kReserve, 0, 0},
        {"inside the mirrors", 0x40000000, 0x1000, kReserve, 1, kConflict},
        {"just below lo", kLo - 0x1000, 0x1000, kReserve, 1, kConflict},
        {"over a reservation", kLo + 0x108000, 0x1000, kReserve, 1, kConflict},
        {"reaching into a reservation", kLo + 0xF0000, 0x20000, kReserve, 1, kConflict},
        {"commit of free pages", kLo + 0x200000, 0x1000, kCommit, 1, kConflict},
        {"commit across two allocations", kLo + 0x10F000, 0x2000, kCommit, 1, kConflict},
        {"commit starting in free pages", kLo + 0xFF000, 0x2000, kCommit, 1, kConflict},
        {"neither reserve nor commit", kLo + 0x200000, 0x1000, 0x100000, 1, kInvalid},
        {"size 0", kLo + 0x200000, 0, kReserve, 1, kInvalid},
        {"past the top", kTop - 0x10000, 0x20000, kReserve, 1, kInvalid},
        {"at the top", kTop, 0x1000, kReserve, 1, kInvalid},
        {"size wrapping the address space", kLo + 0x200000, 0xFFFFFFFFu, kReserve, 1, kInvalid},
    };
    for (const Case& c : cases) {
        const Result r = allocate(c.base, c.size, c.type);
        EXPECT_EQ(r.taken, c.taken) << c.what;
        if (c.taken) {
            EXPECT_EQ(r.status, c.status) << c.what;
        }
        // A request that was not honoured reports nothing as done.
        EXPECT_EQ(r.base, c.base) << c.what;
        EXPECT_EQ(r.size, c.size) << c.what;
    }
    // The failures changed no record.
    expect_info(query(kLo + 0x100000), {kLo + 0x100000, kLo + 0x100000, 4, 0x10000, kReserve, 0, 0x20000});
    expect_info(query(kLo + 0x200000), {kLo + 0x200000, 0, 0, kTop - (kLo + 0x200000), 0x10000, 0, 0});
}

// ---------------------------------------------------------------- free

TEST_F(VmemTest, DecommitAndReleaseFollowTheKernelRules) {
    const uint32_t a = kLo + 0x300000;
    ASSERT_EQ(allocate(a, 0x10000, kReserve | kCommit).status, kOk);
    ASSERT_EQ(allocate(a + 0x10000, 0x10000, kReserve).status, kOk);
    for (uint32_t off = 0; off < 0x10000; off += 0x1000) st32(a + off, 0xC0DE0000u | off);

    struct Case {
        const char* what;
        uint32_t base, size, type;
        int taken;
    };
    const Case bad[] = {
        {"release with a size", a, 0x1000, kRelease, 1},
        {"release away from the base", a + 0x1000, 0, kRelease, 1},
        {"decommit of size 0", a, 0, kDecommit, 1},
        {"decommit into the next allocation", a + 0xF000, 0x2000, kDecommit, 1},
        {"decommit past the top", a, 0xFFFFF000u, kDecommit, 1},
        {"unknown free type", a, 0, 0x1000, 1},
        {"both free types", a, 0, kRelease | kDecommit, 1},
        {"free pages", kLo + 0x400000, 0, kRelease, 1},
        {"the mirrors", 0x40000000, 0, kRelease, 1},
        {"below RAM", 0x00100000, 0, kRelease, 0},
    };
    for (const Case& c : bad) {
        const Result r = release(c.base, c.size, c.type);
        EXPECT_EQ(r.taken, c.taken) << c.what;
        if (c.taken) {
            EXPECT_EQ(r.status, kInvalid) << c.what;
        }
        EXPECT_EQ(r.base, c.base) << c.what;
        EXPECT_EQ(r.size, c.size) << c.what;
    }
    EXPECT_EQ(ld32(a + 0xF000), 0xC0DE0000u | 0xF000);

    // Decommit two pages: they read as zero, stay reserved, and a new commit
    // gives zeroed pages again.
    Result r = release(a + 0x4800, 0x1000, kDecommit);
    EXPECT_EQ(r.status, kOk);
    EXPECT_EQ(r.base, a + 0x4000);
    EXPECT_EQ(r.size, 0x2000u);
    expect_info(query(a + 0x4000), {a + 0x4000, a, 4, 0x2000, kReserve, 0, 0x20000});
    EXPECT_EQ(ld32(a + 0x3000), 0xC0DE3000u);
    EXPECT_EQ(ld32(a + 0x6000), 0xC0DE6000u);
    ASSERT_EQ(allocate(a + 0x4000, 0x2000, kCommit).status, kOk);
    EXPECT_EQ(ld32(a + 0x4000), 0u);
    EXPECT_EQ(ld32(a + 0x5000), 0u);

    // A read-only page is zeroed too.
    xbox_MmSetAddressProtect(gptr(a + 0x8000), 0x1000, 0x02);
    EXPECT_EQ(release(a + 0x8000, 0x1000, kDecommit).status, kOk);
    ASSERT_EQ(allocate(a + 0x8000, 0x1000, kCommit).status, kOk);
    EXPECT_EQ(ld32(a + 0x8000), 0u);
    st32(a + 0x8000, 1);

    // Release takes the whole allocation and nothing of its neighbour.
    r = release(a, 0, kRelease);
    EXPECT_EQ(r.status, kOk);
    EXPECT_EQ(r.base, a);
    EXPECT_EQ(r.size, 0x10000u);
    expect_info(query(a), {a, 0, 0, 0x10000, 0x10000, 0, 0});
    expect_info(query(a + 0x10000), {a + 0x10000, a + 0x10000, 4, 0x10000, kReserve, 0, 0x20000});
    EXPECT_EQ(allocate(a, 0x10000, kReserve | kCommit).status, kOk);
    for (uint32_t off = 0; off < 0x10000; off += 0x1000) EXPECT_EQ(ld32(a + off), 0u) << off;
}

// ---------------------------------------------------------------- query

TEST_F(VmemTest, QueryDescribesTheMirrorsTheManagedRangeAndNothingElse) {
    expect_info(query(kRam), {kRam, kRam, 0, kLo - kRam, kReserve, 0, 0x20000});
    expect_info(query(0x50000000), {kRam, kRam, 0, kLo - kRam, kReserve, 0, 0x20000});
    expect_info(query(kLo), {kLo, 0, 0, kTop - kLo, 0x10000, 0, 0});
    expect_info(query(kTop - 1), {kTop - 0x1000, 0, 0, 0x1000, 0x10000, 0, 0});
    GuestMemoryBasicInfo info{};
    EXPECT_EQ(guest_vmem_query(kRam - 1, &info), 0);
    EXPECT_EQ(guest_vmem_query(kTop, &info), 0);
    EXPECT_EQ(guest_vmem_query(0x80000000u, &info), 0);
    EXPECT_EQ(guest_vmem_query(kLo, nullptr), 0);

    // Regions end where allocation, state or protection change.
    ASSERT_EQ(allocate(kLo + 0x20000, 0x10000, kReserve, 4).status, kOk);
    ASSERT_EQ(allocate(kLo + 0x30000, 0x10000, kReserve, 4).status, kOk);
    ASSERT_EQ(allocate(kLo + 0x22000, 0x3000, kCommit, 4).status, kOk);
    ASSERT_EQ(allocate(kLo + 0x25000, 0x1000, kCommit, 2).status, kOk);
    expect_info(query(kLo + 0x1000), {kLo + 0x1000, 0, 0, 0x1F000, 0x10000, 0, 0});
    expect_info(query(kLo + 0x20000), {kLo + 0x20000, kLo + 0x20000, 4, 0x2000, kReserve, 0, 0x20000});
    expect_info(query(kLo + 0x23000), {kLo + 0x23000, kLo + 0x20000, 4, 0x2000, kCommit, 4, 0x20000});
    expect_info(query(kLo + 0x25FFF), {kLo + 0x25000, kLo + 0x20000, 4, 0x1000, kCommit, 2, 0x20000});
    expect_info(query(kLo + 0x26000), {kLo + 0x26000, kLo + 0x20000, 4, 0xA000, kReserve, 0, 0x20000});
    expect_info(query(kLo + 0x30000), {kLo + 0x30000, kLo + 0x30000, 4, 0x10000, kReserve, 0, 0x20000});
}

// ---------------------------------------------------------------- kernel memory services

TEST_F(VmemTest, PhysicalAddressesOfTheWindowAndOfTheHeap) {
    EXPECT_EQ(xbox_MmGetPhysicalAddress(0x80123456u), 0x00123456u);
    EXPECT_EQ(xbox_MmGetPhysicalAddress(0x83FFFFFFu), 0x03FFFFFFu);
    uint32_t heap = 0;
    captured([&] { heap = xbox_HeapAlloc(64, 16); });
    ASSERT_NE(heap, 0u);
    uint32_t phys = 0;
    captured([&] { phys = xbox_MmGetPhysicalAddress(heap + 8); });
    EXPECT_EQ(phys, heap + 8 + kRam);  // seen through the first mirror
    EXPECT_EQ(xbox_MmGetPhysicalAddress(0x00011000u), 0x00011000u);
    EXPECT_EQ(xbox_MmGetPhysicalAddress(0x84000000u), 0x84000000u);
}

TEST_F(VmemTest, AddressProtectionUsesOneLowBitOrFallsBackToReadWrite) {
    uint8_t* page = gptr(0x02000000);
    struct Case {
        uint32_t protect;
        const char* perms;
    };
    const Case cases[] = {
        {0x02, "r--"}, {0x204, "rw-"}, {0x20, "r-x"}, {0x06, "rw-"},
        {0x01, "---"}, {0x200, "rw-"}, {0x40, "rwx"}, {0x00, "rw-"},
    };
    for (const Case& c : cases) {
        xbox_MmSetAddressProtect(page, 0x1000, c.protect);
        EXPECT_EQ(host_prot(page).substr(0, 3), c.perms) << std::hex << c.protect;
    }
    EXPECT_EQ(xbox_MmQueryAddressProtect(page), 4u);
    int local = 0;
    EXPECT_EQ(xbox_MmQueryAddressProtect(&local), 1u);  // not a region the layer knows
}

TEST_F(VmemTest, LockingAndUnlockingPagesChangesNothing) {
    uint8_t* page = gptr(0x02000000);
    xbox_MmSetAddressProtect(page, 0x1000, 0x04);
    page[7] = 0x5A;
    const std::string before = host_prot(page);
    for (uint32_t unlock : {0u, 1u}) {
        xbox_MmLockUnlockBufferPages(0x02000000, 0x1000, unlock);
        xbox_MmLockUnlockPhysicalPage(0x02000000, unlock);
    }
    EXPECT_EQ(host_prot(page), before);
    EXPECT_EQ(xbox_MmQueryAddressProtect(page), 4u);
    EXPECT_EQ(page[7], 0x5A);
}

TEST_F(VmemTest, StatisticsReportTheConsoleRam) {
    EXPECT_EQ(xbox_MmQueryStatistics(nullptr), 0xC000000Du);
    GuestMmStatistics s;
    std::memset(&s, 0xEE, sizeof s);
    EXPECT_EQ(xbox_MmQueryStatistics(&s), 0u);
    EXPECT_EQ(s.Length, 36u);
    EXPECT_EQ(s.TotalPhysicalPages, 16384u);
    EXPECT_GT(s.AvailablePages, 0u);
    EXPECT_LE(s.AvailablePages, 16384u);
    for (uint32_t v : {s.VirtualMemoryBytesCommitted, s.VirtualMemoryBytesReserved, s.CachePagesCommitted,
                       s.PoolPagesCommitted, s.StackPagesCommitted, s.ImagePagesCommitted}) {
        EXPECT_EQ(v, 0u);
    }
}

}  // namespace
