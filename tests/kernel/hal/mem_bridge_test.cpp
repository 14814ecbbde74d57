// Memory export bridges over the guest allocators: virtual memory (with the
// virtual-memory manager off, so the heap rules apply), contiguous memory,
// pool, system, debug memory and kernel stacks.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "kernel/hal/hal_bridges.h"
#include "runtime/dispatch.h"
#include "tests/kernel/hal/hal_fixture.h"

namespace {

constexpr uint32_t kBasePtr = 0x00900000;
constexpr uint32_t kSizePtr = 0x00900004;
constexpr uint32_t kOut = 0x00900010;

class MemBridgeTest : public BridgeTest {
protected:
    uint32_t allocate(uint32_t base, uint32_t size, uint32_t type) {
        words(kBasePtr, {base, size});
        return call(bridge_NtAllocateVirtualMemory, {kBasePtr, 0, kSizePtr, type, 4});
    }
    uint32_t release(uint32_t base, uint32_t size, uint32_t type) {
        words(kBasePtr, {base, size});
        return call(bridge_NtFreeVirtualMemory, {kBasePtr, kSizePtr, type});
    }
    uint32_t base_out() { return ld32(kBasePtr); }
    uint32_t size_out() { return ld32(kSizePtr); }
};

class MemBridgeReclaimTest : public MemBridgeTest {
protected:
    void SetUp() override {
        ::setenv("MIREL_HEAP_RECLAIM", "1", 1);
        MemBridgeTest::SetUp();
    }
};

// ---------------------------------------------------------------- NtAllocateVirtualMemory

TEST_F(MemBridgeTest, AllocateFromTheHeap) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(allocate(0, 0x3000, 0x3000), 0u);
    EXPECT_EQ(base_out() % 0x10000, 0u) << "base 0: 64 KiB alignment";
    EXPECT_GE(base_out(), kHeapStart);
    EXPECT_EQ(size_out(), 0x3000u);
    EXPECT_EQ(xbox_HeapBlockSize(base_out()), 0x3000u);

    // A reserve at a chosen base is served elsewhere on a page boundary.
    EXPECT_EQ(allocate(0x02000000, 0x1800, 0x2000), 0u);
    EXPECT_EQ(base_out() % 4096, 0u);
    EXPECT_NE(base_out(), 0x02000000u);

    // A commit of an existing region changes nothing.
    EXPECT_EQ(allocate(0x00400000, 0x1000, 0x1000), 0u);
    EXPECT_EQ(base_out(), 0x00400000u);
    EXPECT_EQ(size_out(), 0x1000u);

    EXPECT_EQ(allocate(0, 0, 0x3000), 0xC0000045u);
    const std::string out = testing::internal::GetCapturedStderr();
    EXPECT_NE(out.find("  [KERNEL] → MEM_COMMIT on existing region 0x00400000, no-op\n"), std::string::npos);
}

TEST_F(MemBridgeTest, RefusedReserveIsClampedToWhatTheHeapHas) {
    g_heap_next = static_cast<uint32_t>(kRam) - 0xA0000;  // 640 KiB left
    testing::internal::CaptureStderr();
    EXPECT_EQ(allocate(0, 0x100000, 0x3000), 0xC0000017u) << "a commit is not clamped";
    EXPECT_EQ(allocate(0, 0x100000, 0x2000), 0u);
    EXPECT_EQ(size_out(), 0x80000u);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("reserve of 1048576 clamped to 524288"), std::string::npos);

    exhaust_heap();
    testing::internal::CaptureStderr();
    EXPECT_EQ(allocate(0, 0x100000, 0x2000), 0xC0000017u);
    testing::internal::GetCapturedStderr();
}

// ---------------------------------------------------------------- NtFreeVirtualMemory

TEST_F(MemBridgeReclaimTest, HeapPathReleasesAndDecommits) {
    const uint32_t block = xbox_HeapAlloc(0x3000, 4096);
    ASSERT_NE(block, 0u);
    fill(block, 0xAA, 0x3000);

    // Decommit of the first page (from an address inside it) zeroes it only.
    EXPECT_EQ(release(block + 0x10, 0x100, 0x4000), 0u);
    EXPECT_EQ(base_out(), block) << "the page start of the same block";
    EXPECT_EQ(size_out(), 0x1000u);
    EXPECT_EQ(ld32(block), 0u);
    EXPECT_EQ(ld32(block + 0xFFC), 0u);
    EXPECT_EQ(ld32(block + 0x1000), 0xAAAAAAAAu);

    EXPECT_EQ(release(block + 0x10, 0, 0x8000), 0xC000009Fu) << "release inside a block";
    EXPECT_EQ(release(block, 0, 0x8000), 0u);
    EXPECT_EQ(size_out(), 0x3000u);
    EXPECT_EQ(xbox_HeapBlockSize(block), 0u);
}

TEST_F(MemBridgeTest, FallbackPathChecksTypeSizeAndRange) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(release(0x02000000, 0x1000, 0x8000), 0xC00000F0u) << "a release asks for size 0";
    EXPECT_EQ(release(0x02000000, 0x1000, 0x1234), 0xC00000F0u);
    EXPECT_EQ(release(kStackBase, 0x1000, 0x4000), 0xC00000A0u) << "below the end of the boot stack";
    EXPECT_EQ(release(static_cast<uint32_t>(kRam), 0, 0x8000), 0xC00000A0u);
    EXPECT_EQ(call(bridge_NtFreeVirtualMemory, {0x10, kSizePtr, 0x8000}), 0xC0000005u);
    EXPECT_EQ(call(bridge_NtFreeVirtualMemory, {kBasePtr, 0, 0x8000}), 0xC0000005u);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("outside guest memory"), std::string::npos);
}

TEST_F(MemBridgeTest, FallbackDecommitZeroesOnlyTheNamedRange) {
    fill(0x02000000, 0xAA, 0x3000);
    testing::internal::CaptureStderr();
    EXPECT_EQ(release(0x02000010, 0x1000, 0x4000), 0u);
    EXPECT_EQ(base_out(), 0x02000000u);
    EXPECT_EQ(size_out(), 0x2000u);
    EXPECT_EQ(ld32(0x02001FFC), 0u);
    EXPECT_EQ(ld32(0x02002000), 0xAAAAAAAAu);

    // Neither a size nor a block: nothing to decommit, nothing wiped.
    fill(0x02000000, 0xAA, 0x3000);
    EXPECT_EQ(release(0x02000000, 0, 0x4000), 0u);
    EXPECT_EQ(size_out(), 0u);
    EXPECT_EQ(ld32(0x02000000), 0xAAAAAAAAu);
    testing::internal::GetCapturedStderr();
}

// ---------------------------------------------------------------- NtQueryVirtualMemory

TEST_F(MemBridgeTest, QueryWithoutTheManager) {
    g_xbox_code_lo = 0x00011000;
    struct Case {
        uint32_t base, state, size, type, protect;
    } cases[] = {
        {0x05000000, 0x10000, 4096, 0, 4},
        {0x00020123, 0x1000, 0x4000000 - 0x20000, 0x20000, 4},
        {0x00010000, 0x10000, 4096, 0, 4},
    };
    for (const Case& c : cases) {
        fill(kOut, 0xEE, 28);
        EXPECT_EQ(call(bridge_NtQueryVirtualMemory, {c.base, kOut}), 0u);
        EXPECT_EQ(ld32(kOut + 0), c.base & ~0xFFFu);
        EXPECT_EQ(ld32(kOut + 4), c.base & ~0xFFFu);
        EXPECT_EQ(ld32(kOut + 12), c.size) << std::hex << c.base;
        EXPECT_EQ(ld32(kOut + 16), c.state);
        EXPECT_EQ(ld32(kOut + 20), c.protect);
        EXPECT_EQ(ld32(kOut + 24), c.type);
    }
    EXPECT_EQ(call(bridge_NtQueryVirtualMemory, {0x1000, 0}), 0xC000000Du);
    g_xbox_code_lo = 0;
}

// ---------------------------------------------------------------- contiguous memory

TEST_F(MemBridgeReclaimTest, ContiguousAllocateQueryFree) {
    const uint32_t a = call(bridge_MmAllocateContiguousMemory, {0x2000});
    ASSERT_GE(a, 0x80000000u);
    EXPECT_EQ(a % 4096, 0u);
    EXPECT_EQ(call(bridge_MmQueryAllocationSize, {a}), 0x2000u);
    st32(a + 0x1FFC, 1);  // read-write
    call(bridge_MmFreeContiguousMemory, {a});
    EXPECT_EQ(call(bridge_MmQueryAllocationSize, {a}), 0u);

    // A heap address goes back to the heap.
    const uint32_t h = xbox_HeapAlloc(100, 16);
    EXPECT_GE(call(bridge_MmQueryAllocationSize, {h}), 100u);
    EXPECT_EQ(call(bridge_MmQueryAllocationSize, {h}), xbox_HeapBlockSize(h));
    call(bridge_MmFreeContiguousMemory, {h});
    EXPECT_EQ(xbox_HeapBlockSize(h), 0u);
}

TEST_F(MemBridgeTest, ContiguousExPinnedAndRanged) {
    fill(0x80100000, 0xAA, 0x1000);
    EXPECT_EQ(call(bridge_MmAllocateContiguousMemoryEx, {4096, 0x00100000, 0x00100000, 0, 4}), 0x80100000u);
    EXPECT_EQ(bytes(0x80100000, 4096), std::vector<uint8_t>(4096, 0)) << "zero-filled";
    EXPECT_EQ(call(bridge_MmQueryAllocationSize, {0x80100000}), 4096u) << "the pages are claimed";

    const uint32_t r = call(bridge_MmAllocateContiguousMemoryEx, {0x3000, 0x00200000, 0x00300000, 0x10000, 4});
    EXPECT_GE(r, 0x80200000u);
    EXPECT_LE(r + 0x3000, 0x80300001u);
    EXPECT_EQ(r % 0x10000, 0u);

    EXPECT_EQ(call(bridge_MmAllocateContiguousMemoryEx, {4096, 0x00300000, 0x00200000, 0, 4}), 0u)
        << "high below low";
    EXPECT_EQ(call(bridge_MmAllocateContiguousMemoryEx, {4096, 0x05000000, 0x05000000, 0, 4}), 0u)
        << "a pinned page outside the window is refused, not written";
}

TEST_F(MemBridgeTest, GpuInstanceMemoryIsTheTopOfTheWindow) {
    struct Case {
        uint32_t size, result;
    } cases[] = {{0xFFFFFFFF, 0x83FE0000}, {0x10000, 0x83FF0000}, {0, 0x84000000}};
    for (const Case& c : cases) {
        st32(kOut, 0x55);
        EXPECT_EQ(call(bridge_MmClaimGpuInstanceMemory, {c.size, kOut}), c.result);
        EXPECT_EQ(ld32(kOut), 0u);
    }
    EXPECT_EQ(call(bridge_MmClaimGpuInstanceMemory, {0x1000, 0}), 0x83FFF000u);
}

// ---------------------------------------------------------------- pool, system, debug memory, stacks

TEST_F(MemBridgeTest, PoolAndSystemMemory) {
    exhaust_heap();
    testing::internal::CaptureStderr();
    EXPECT_EQ(call(bridge_MmAllocateSystemMemory, {64, 4}), 0u);
    EXPECT_EQ(call(bridge_ExAllocatePool, {64}), 0u);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("MmAllocateSystemMemory: 64 bytes REFUSED"),
              std::string::npos);
    g_heap_next = kHeapStart;

    testing::internal::CaptureStderr();
    const uint32_t p = call(bridge_ExAllocatePoolWithTag, {100, 0x64636241 /* "Abcd" */});
    EXPECT_NE(testing::internal::GetCapturedStderr().find("tag='Abcd'"), std::string::npos);
    ASSERT_NE(p, 0u);
    EXPECT_EQ(p % 16, 0u);
    const uint32_t size = call(bridge_ExQueryPoolBlockSize, {p});
    EXPECT_GE(size, 100u);
    EXPECT_EQ(call(bridge_ExQueryPoolBlockSize, {p + 40}), size - 40);
    call(bridge_ExFreePool, {p});
    EXPECT_EQ(call(bridge_ExQueryPoolBlockSize, {p}), 0u);

    fill(kHeapStart, 0xAA, 0x20000);
    const uint32_t s = call(bridge_MmAllocateSystemMemory, {0x1800, 4});
    EXPECT_EQ(s % 4096, 0u);
    EXPECT_EQ(bytes(s, 0x1800), std::vector<uint8_t>(0x1800, 0));
    const uint32_t d = call(bridge_MmDbgAllocateMemory, {40, 4});
    EXPECT_EQ(d % 16, 0u);
    EXPECT_EQ(bytes(d, 40), std::vector<uint8_t>(40, 0));
    EXPECT_EQ(call(bridge_MmAllocateSystemMemory, {0, 4}), 0u);
    EXPECT_EQ(call(bridge_MmDbgAllocateMemory, {0, 4}), 0u);
    call(bridge_MmFreeSystemMemory, {s, 0});
    call(bridge_MmDbgFreeMemory, {d, 0});
    EXPECT_EQ(xbox_HeapBlockSize(s), 0u);
    EXPECT_EQ(xbox_HeapBlockSize(d), 0u);
}

TEST_F(MemBridgeTest, KernelStackAndFixedAnswers) {
    const uint32_t top = call(bridge_MmCreateKernelStack, {0x4000, 0});
    ASSERT_NE(top, 0u);
    const uint32_t low = top - 0x4000;
    EXPECT_EQ(xbox_HeapBlockSize(low), 0x4000u);
    call(bridge_MmDeleteKernelStack, {top, low});
    EXPECT_EQ(xbox_HeapBlockSize(low), 0u);

    EXPECT_EQ(call(bridge_MmDbgQueryAvailablePages, {}), 65536u);
    EXPECT_EQ(call(bridge_MmDbgWriteCheck, {0x123456, 7}), 0x123456u);
    EXPECT_EQ(call(bridge_MmIsAddressValid, {0}), 1u);
    EXPECT_EQ(call(bridge_MmDbgReleaseAddress, {1, 2}), 0u);
    EXPECT_EQ(call(bridge_MmPersistContiguousMemory, {1, 2, 1}), 0u);
    EXPECT_EQ(call(bridge_MmGetPhysicalAddress, {0x80123456}), 0x00123456u);
    EXPECT_EQ(call(bridge_MmQueryAddressProtect, {0}), 0u);
}

}  // namespace
