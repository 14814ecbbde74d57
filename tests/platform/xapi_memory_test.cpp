// The kit's memory and counter services: the process heap, virtual memory
// with its query records (reserve, commit inside a reservation, decommit,
// release, the walk over the address space), physical memory and the
// performance counter at 733,333,333 Hz.
#include <stdlib.h>

#include <chrono>
#include <thread>

#include "kernel/core/kernel.h"
#include "platform_fixture.h"

extern void xdk_xapi_get_process_heap();
extern void xdk_xapi_heap_alloc();
extern void xdk_xapi_heap_free();
extern void xdk_xapi_virtual_alloc();
extern void xdk_xapi_virtual_free();
extern void xdk_xapi_virtual_query();
extern void xdk_xapi_physical_alloc();
extern void xdk_xapi_physical_free();
extern void xdk_xapi_query_perf_counter();
extern void xdk_xapi_query_perf_frequency();

namespace {

constexpr uint32_t kCommit = 0x1000, kReserve = 0x2000, kTopDown = 0x100000;
constexpr uint32_t kDecommit = 0x4000, kRelease = 0x8000;
constexpr uint32_t kFree = 0x10000;

class XapiMemory : public PlatformTest {
protected:
    // Frees return memory as in the program, whose start-up sets this.
    void SetUp() override {
        setenv("MIREL_HEAP_RECLAIM", "1", 1);
        PlatformTest::SetUp();
    }
    static constexpr uint32_t kRecord = 0x00650000;
    struct Info { uint32_t base, alloc_base, alloc_protect, size, state, protect, type; };
    Info query(uint32_t address, uint32_t expect_result = 28) {
        gmemset(kRecord, 0xCC, 28);
        const uint32_t esp = g_cpu.esp;
        EXPECT_EQ(stdcall(&xdk_xapi_virtual_query, address, kRecord, 28), expect_result) << std::hex << address;
        EXPECT_EQ(g_cpu.esp, esp);
        Info i;
        gread(&i, kRecord, 28);
        return i;
    }
    uint32_t valloc(uint32_t a, uint32_t s, uint32_t t, uint32_t p = 4) {
        return stdcall(&xdk_xapi_virtual_alloc, a, s, t, p);
    }
    uint32_t vfree(uint32_t a, uint32_t s, uint32_t t) { return stdcall(&xdk_xapi_virtual_free, a, s, t); }
};

TEST_F(XapiMemory, ProcessHeapBlocks) {
    const uint32_t esp = g_cpu.esp;
    const uint32_t heap = stdcall(&xdk_xapi_get_process_heap);
    EXPECT_NE(heap, 0u);
    const uint32_t node = stdcall(&xdk_xapi_heap_alloc, heap, 0, 20);
    ASSERT_NE(node, 0u);
    EXPECT_GE(xbox_HeapBlockSize(node), 20u);
    EXPECT_EQ(stdcall(&xdk_xapi_heap_free, heap, 0x14, node) & 0xFF, 1u);
    EXPECT_EQ(stdcall(&xdk_xapi_heap_free, heap, 0x14, 0x00123450) & 0xFF, 0u);  // not a block
    EXPECT_EQ(g_cpu.esp, esp);  // the callee removes its arguments
}

TEST_F(XapiMemory, ReserveCommitDecommitRelease) {
    const uint32_t esp = g_cpu.esp;
    // Reserve and commit from the top down: a 64 KiB aligned, zeroed region.
    const uint32_t a = valloc(0, 0x30000, kTopDown | kReserve | kCommit);
    ASSERT_NE(a, 0u);
    EXPECT_EQ(a % 0x10000, 0u);
    Info i = query(a + 0x1234);
    EXPECT_EQ(i.base, a + 0x1000);
    EXPECT_EQ(i.alloc_base, a);
    EXPECT_EQ(i.size, 0x2F000u);
    EXPECT_EQ(i.state, kCommit);
    EXPECT_EQ(i.protect, 4u);
    EXPECT_EQ(i.type, 0x20000u);

    // Decommit the middle page run; the record splits into three runs.
    st32(a + 0x10000, 0x11111111);
    EXPECT_EQ(vfree(a + 0x10000, 0x8000, kDecommit), 1u);
    EXPECT_EQ(ld32(a + 0x10000), 0u);
    i = query(a);
    EXPECT_EQ(i.size, 0x10000u);
    EXPECT_EQ(i.state, kCommit);
    i = query(a + 0x10000);
    EXPECT_EQ(i.size, 0x8000u);
    EXPECT_EQ(i.state, kReserve);
    EXPECT_EQ(i.protect, 0u);
    i = query(a + 0x18000);
    EXPECT_EQ(i.size, 0x18000u);
    EXPECT_EQ(i.state, kCommit);

    // Commit inside the reservation again.
    EXPECT_EQ(valloc(a + 0x10800, 0x1000, kCommit), a + 0x10000);
    i = query(a + 0x10000);
    EXPECT_EQ(i.size, 0x2000u);
    EXPECT_EQ(i.state, kCommit);
    EXPECT_EQ(valloc(a + 0x2F000, 0x2000, kCommit), 0u);  // runs past the region
    EXPECT_EQ(valloc(0x05000000, 0x1000, kCommit), 0u);   // not reserved

    // Release: only the whole region from its base, with size 0.
    EXPECT_EQ(vfree(a + 0x1000, 0, kRelease), 0u);
    EXPECT_EQ(vfree(a, 0x1000, kRelease), 0u);
    EXPECT_EQ(vfree(a, 0, 0x1234), 0u);
    EXPECT_EQ(vfree(a, 0, kRelease), 1u);
    EXPECT_EQ(vfree(a, 0, kRelease), 0u);
    EXPECT_EQ(xbox_HeapBlockSize(a), 0u);  // the heap has the block back
    EXPECT_EQ(g_cpu.esp, esp);
}

TEST_F(XapiMemory, ReserveOnlyAndRefusals) {
    const uint32_t r = valloc(0, 0x20000, kReserve);
    ASSERT_NE(r, 0u);
    Info i = query(r);
    EXPECT_EQ(i.state, kReserve);
    EXPECT_EQ(i.size, 0x20000u);
    EXPECT_EQ(valloc(0, 0, kReserve | kCommit), 0u);          // size 0
    EXPECT_EQ(valloc(0, 0x1000, 0), 0u);                       // no type
    EXPECT_EQ(valloc(0, 0x7FFFFFFF, kReserve | kCommit), 0u);  // the heap cannot hold it
}

TEST_F(XapiMemory, QueryWalkCoversTheAddressSpace) {
    const uint32_t a = valloc(0, 0x20000, kReserve | kCommit);
    const uint32_t b = valloc(0, 0x10000, kReserve);
    ASSERT_NE(a, 0u);
    ASSERT_NE(b, 0u);
    // The walk of the memory layer: query, add the run, go on at its end,
    // stop when the query answers 0.
    uint64_t committed = 0, reserved = 0, free = 0;
    uint32_t at = 0;
    int steps = 0;
    for (; steps < 10000; ++steps) {
        gmemset(kRecord, 0, 28);
        if (stdcall(&xdk_xapi_virtual_query, at, kRecord, 28) == 0) break;
        const Info i = [&] { Info x; gread(&x, kRecord, 28); return x; }();
        ASSERT_EQ(i.base, at & ~0xFFFu);
        ASSERT_GT(i.size, 0u);
        (i.state == kCommit ? committed : i.state == kReserve ? reserved : free) += i.size;
        ASSERT_TRUE(i.state == kCommit || i.state == kReserve || i.state == kFree);
        at = i.base + i.size;
        if (at == 0) break;
    }
    EXPECT_LT(steps, 100);
    EXPECT_EQ(at, 0x80000000u);
    EXPECT_EQ(committed + reserved + free, 0x80000000ull);
    EXPECT_EQ(reserved, 0x10000u);
    query(0x80000000u, 0);  // past the end of the address space
    query(0xFFFFF000u, 0);
    EXPECT_EQ(stdcall(&xdk_xapi_virtual_query, a, kRecord, 20), 0u);  // record too small
}

TEST_F(XapiMemory, PhysicalMemory) {
    const uint32_t esp = g_cpu.esp;
    const uint32_t p = stdcall(&xdk_xapi_physical_alloc, 0x3000, 0xFFFFFFFFu, 0, 0x404);
    ASSERT_NE(p, 0u);
    EXPECT_GE(p, 0x80000000u);
    EXPECT_LT(p, 0x84000000u);
    EXPECT_EQ(p % 0x1000, 0u);
    EXPECT_EQ(ld32(p + 0x2FFC), 0u);
    const uint32_t q = stdcall(&xdk_xapi_physical_alloc, 0x1000, 0xFFFFFFFFu, 0x10000, 4);
    ASSERT_NE(q, 0u);
    EXPECT_EQ(q % 0x10000, 0u);
    EXPECT_EQ(stdcall(&xdk_xapi_physical_alloc, 0, 0xFFFFFFFFu, 0, 4), 0u);
    const uint32_t before = xbox_ContiguousInUseBytes();
    stdcall(&xdk_xapi_physical_free, p);
    EXPECT_LT(xbox_ContiguousInUseBytes(), before);
    stdcall(&xdk_xapi_physical_free, 0);
    EXPECT_EQ(g_cpu.esp, esp);
}

TEST_F(XapiMemory, PerformanceCounterAtTheConsoleRate) {
    const uint32_t out = 0x00650100;
    const uint32_t esp = g_cpu.esp;
    EXPECT_EQ(stdcall(&xdk_xapi_query_perf_frequency, out), 1u);
    EXPECT_EQ(ld64(out), 733333333ull);
    EXPECT_EQ(stdcall(&xdk_xapi_query_perf_counter, out), 1u);
    const uint64_t c0 = ld64(out);
    const uint64_t h0 = xbox_KeQueryPerformanceCounter();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(stdcall(&xdk_xapi_query_perf_counter, out), 1u);
    const uint64_t h1 = xbox_KeQueryPerformanceCounter();
    const uint64_t c1 = ld64(out);
    EXPECT_EQ(g_cpu.esp, esp);
    // Elapsed counts over the host's elapsed nanoseconds: the rate.
    const double rate = double(c1 - c0) / (double(h1 - h0) / 1e9);
    EXPECT_NEAR(rate, 733333333.0, 733333333.0 * 0.02);
    EXPECT_GT(c1, c0);
}

}  // namespace
