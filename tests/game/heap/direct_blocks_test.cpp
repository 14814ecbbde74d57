// The direct heap's direct blocks, the owner heap of a header and the
// grouped allocation of the direct and binned heaps.
#include "game/heap/direct_blocks.h"

#include "game/heap/direct_heap_test_support.h"

namespace {

using namespace direct_test;
using namespace mirel;
namespace d = heap::direct;

class DirectBlocks : public DirectHeapTest {
protected:
    void SetUp() override {
        DirectHeapTest::SetUp();
        st32(kHeap + d::kHeapByte, 2);
        list(0x00460000, false, {0, kHeap});
    }
};

TEST_F(DirectBlocks, HeaderFormBySizeAndHeapIndex) {
    struct Case {
        uint32_t size, heap_byte, flags, mem_slot, header, w0, w8;
    } cases[] = {
        {0x7FFFF, 2, 0, 2, 4, (0x7FFFFu << 5) | (1u << 24), 0},
        {0x80000, 2, 0x10, 8, 12, 0x80000000u | (2u << 1) | (1u << 24), 0x80000001u},
        {16, 64, 0x20, 11, 12, 0x80000000u | (16u << 5) | (2u << 1), 0x80001000u},
        {16, 64, 0x30, 11, 12, 0x80000000u | (16u << 5) | (2u << 1), 0x80001000u},
    };
    for (const Case& c : cases) {
        reset();
        g_heap_byte = c.heap_byte;
        st32(kHeap + d::kHeapByte, c.heap_byte);
        st32(kHeap + d::kFlags, c.flags);
        const uint32_t esp0 = g_cpu.esp;
        const uint32_t p = thiscall(&heap_block_alloc_direct, kHeap, c.size);
        EXPECT_EQ(g_cpu.esp, esp0);
        EXPECT_EQ(p, kBump + c.header) << std::hex << c.size;
        EXPECT_EQ(ld32(kBump), c.w0) << std::hex << c.size;
        if (c.header == 12) {
            EXPECT_EQ(ld32(kBump + 8), c.w8);
        }
        ASSERT_EQ(calls_of(1000 + c.mem_slot).size(), 1u);
        EXPECT_EQ(calls_of(1000 + c.mem_slot)[0].args, std::vector<uint32_t>{c.size + c.header});
        EXPECT_EQ(core::block_header_of(p), kBump);
        EXPECT_EQ(core::block_payload_size(kBump), c.size);
    }
}

TEST_F(DirectBlocks, RefusedRegionWritesNothing) {
    g_mem_refuses = true;
    EXPECT_EQ(thiscall(&heap_block_alloc_direct, kHeap, 32u), 0u);
    EXPECT_EQ(thiscall(&heap_block_alloc_direct_aligned, kHeap, 16u, 32u), 0u);
    EXPECT_EQ(ld32(kBump), 0u);
    EXPECT_TRUE(calls_of(89).empty());
}

TEST_F(DirectBlocks, HeapIndexNeedingALongerHeaderThanTheRegionIsRefused) {
    g_heap_byte = 64;  // the heap answers index 32 while its byte field reads 2
    EXPECT_EQ(thiscall(&heap_block_alloc_direct, kHeap, 16u), 0u);
    EXPECT_EQ(thiscall(&heap_block_alloc_direct_aligned, kHeap, 16u, 16u), 0u);
    ASSERT_EQ(calls_of(1007).size(), 2u);
    EXPECT_EQ(calls_of(1007)[0].args, std::vector<uint32_t>{kBump});
    EXPECT_EQ(calls_of(1007)[1].args, std::vector<uint32_t>{kBump + 32});
}

TEST_F(DirectBlocks, AlignedPaddingAndItsRelease) {
    struct Case {
        uint32_t region, alignment, size, padding, header;
    } cases[] = {
        {kBump, 16, 40, 12, 4},           // region + 4 below the next multiple of 16
        {kBump + 12, 16, 40, 16, 4},      // already aligned: a whole step up
        {kBump + 4, 8, 0x80000, 8, 12},   // 12-byte header at 4 mod 8: two steps
        {kBump, 0, 8, 4, 4},              // alignment 0 counts as 4
    };
    for (const Case& c : cases) {
        reset();
        g_bump = c.region;
        const uint32_t p = thiscall(&heap_block_alloc_direct_aligned, kHeap, c.alignment, c.size);
        const uint32_t a = std::max(c.alignment, 4u);
        ASSERT_NE(p, 0u);
        EXPECT_EQ(calls_of(1002)[0].args, std::vector<uint32_t>{a + c.size + c.header});
        const uint32_t h = p - c.header;
        EXPECT_EQ(p % a, 0u);
        EXPECT_EQ(h - c.region, c.padding) << c.alignment << " " << c.region;
        EXPECT_EQ(ld16(h - 2), c.padding);
        EXPECT_NE(ld32(h) & core::kBlockLeadGap, 0u);
        EXPECT_EQ(core::block_payload_size(h), c.size);
        // The free gives back the region from its start.
        thiscall(&core_block_heap_free, kHeap, p);
        ASSERT_EQ(calls_of(1007).size(), 1u);
        EXPECT_EQ(calls_of(1007)[0].args, std::vector<uint32_t>{c.region});
    }
}

TEST_F(DirectBlocks, AlignedUsesTheMinimumAlignment) {
    st16(kHeap + d::kMinAlign, 32);
    const uint32_t p = thiscall(&heap_block_alloc_direct_aligned, kHeap, 4u, 8u);
    EXPECT_EQ(p % 32, 0u);
    EXPECT_EQ(calls_of(1002)[0].args, std::vector<uint32_t>{32 + 8 + 4});
}

TEST_F(DirectBlocks, ResizeAcrossTheHeaderFormMovesThePayload) {
    const uint32_t p = thiscall(&heap_block_alloc_direct, kHeap, 16u);
    for (uint32_t i = 0; i < 16; ++i) st8(p + i, static_cast<uint8_t>(0x40 + i));
    const uint32_t big = thiscall(&heap_block_realloc_direct, kHeap, p, 0x80000u);
    const Call grow = calls_of(1005).back();
    EXPECT_EQ(grow.args, (std::vector<uint32_t>{p - 4, 0x80000 + 12}));
    const uint32_t region = core::block_header_of(big);
    EXPECT_EQ(big, region + 12);
    EXPECT_EQ(core::block_payload_size(region), 0x80000u);
    EXPECT_EQ(ld32(region + 8), 0x80000001u);
    for (uint32_t i = 0; i < 16; ++i) ASSERT_EQ(ld8(big + i), 0x40 + i);

    const uint32_t small = thiscall(&heap_block_realloc_direct, kHeap, big, 8u);
    EXPECT_EQ(calls_of(1005).back().args, (std::vector<uint32_t>{region, 12 + 8}));
    EXPECT_EQ(small, core::block_header_of(small) + 4);
    EXPECT_EQ(ld32(small - 4), (8u << 5) | (1u << 24));
    for (uint32_t i = 0; i < 8; ++i) ASSERT_EQ(ld8(small + i), 0x40 + i);
}

TEST_F(DirectBlocks, SizedFamilyResizeGetsTheOldLength) {
    st32(kHeap + d::kFlags, 0x10);
    const uint32_t p = thiscall(&heap_block_alloc_direct, kHeap, 10u);
    thiscall(&heap_block_realloc_direct, kHeap, p, 20u);
    EXPECT_EQ(calls_of(1010).back().args, (std::vector<uint32_t>{p - 4, 24, 16}));
}

TEST_F(DirectBlocks, AlignedBlockResizesToAPlainOne) {
    const uint32_t p = thiscall(&heap_block_alloc_direct_aligned, kHeap, 16u, 12u);
    const uint32_t region = kBump;
    for (uint32_t i = 0; i < 12; ++i) st8(p + i, static_cast<uint8_t>(i + 1));
    const uint32_t q = thiscall(&heap_block_realloc_direct, kHeap, p, 32u);
    ASSERT_NE(q, 0u);
    EXPECT_EQ(ld32(core::block_header_of(q)) & core::kBlockLeadGap, 0u);
    EXPECT_EQ(core::block_payload_size(core::block_header_of(q)), 32u);
    for (uint32_t i = 0; i < 12; ++i) ASSERT_EQ(ld8(q + i), i + 1);
    ASSERT_EQ(calls_of(1007).size(), 1u);
    EXPECT_EQ(calls_of(1007)[0].args, std::vector<uint32_t>{region});
}

TEST_F(DirectBlocks, RefusedResizeKeepsTheOldBlock) {
    const uint32_t p = thiscall(&heap_block_alloc_direct, kHeap, 16u);
    const uint32_t w0 = ld32(p - 4);
    g_mem_refuses = true;
    EXPECT_EQ(thiscall(&heap_block_realloc_direct, kHeap, p, 0x80000u), 0u);
    EXPECT_EQ(ld32(p - 4), w0);
}

TEST_F(DirectBlocks, OwnershipAndOwnerHeapByIndex) {
    struct Case {
        uint32_t w0, w8, owner;
    } cases[] = {
        {3u << 24, 0, 0x00470003},
        {0x80000000u | (1u << 24), 0x80000000u | (1u << 12), 0x00470021},  // index 33
        {5u << 24, 0, 0},                                                    // beyond the list
    };
    std::vector<uint32_t> heaps;
    for (uint32_t i = 0; i < 34; ++i) heaps.push_back(0x00470000 + i);
    const uint32_t list = 0x00460000, data = 0x00460100;
    st32(core::kHeapListEven, list);
    st32(list, data);
    st32(list + 4, 34);
    for (uint32_t i = 0; i < 34; ++i) st32(data + 4 * i, heaps[i]);
    st32(list + 4, 34);
    for (const Case& c : cases) {
        const uint32_t h = 0x00480000;
        st32(h, c.w0);
        st32(h + 8, c.w8);
        const uint32_t count = c.owner == 0 ? 4 : 34;
        st32(list + 4, count);
        EXPECT_EQ(thiscall(&heap_block_owner_heap, h), c.owner);
        const uint32_t payload = (c.w0 & 0x80000000u) ? h + 12 : h + 4;
        g_cpu.eax = 0xFFFFFF00u;
        thiscall(&heap_block_is_own, c.owner == 0 ? kHeap : c.owner, payload);
        EXPECT_EQ(g_cpu.eax & 0xFF, c.owner == 0 ? 0u : 1u);
    }
}

TEST_F(DirectBlocks, UnlockReleasesTheLockWhenThereIsOne) {
    g_cpu.eax = 0x1234;
    const uint32_t esp0 = g_cpu.esp;
    thiscall(&heap_block_unlock, kHeap);
    EXPECT_EQ(g_cpu.eax, 0x1234u);
    EXPECT_TRUE(g_calls.empty());
    st32(kHeap + d::kLock, kLockObject);
    thiscall(&heap_block_unlock, kHeap);
    ASSERT_EQ(calls_of(2029).size(), 1u);
    EXPECT_EQ(ld32(calls_of(2029)[0].args[0]), kHeap);
    EXPECT_EQ(g_cpu.esp, esp0);
}

// ------------------------------------------------------------ grouped allocation

constexpr uint32_t kSizes = 0x00490000, kOutputs = 0x00490100, kResult = 0x00490200;

class GroupAlloc : public DirectHeapTest {
protected:
    void SetUp() override {
        DirectHeapTest::SetUp();
        vslot(52, &slot_alloc);
        vslot(61, &slot_aligned_group);
        vslot(64, &recorded<64, 1>);
        st32(kHeap + d::kNoLimit, 1);
        st32(kHeap + d::kHeapByte, 2);
        st32(kHeap + 180, 2);
    }
    static void slot_alloc() {
        record(52, 1);
        g_cpu.eax = take(arg(1));
        ret(4);
    }
    static void slot_aligned_group() {
        record(61, 5);
        st32(arg(1), ld32(core::kStatusOkWord));
        g_cpu.eax = arg(1);
        ret(20);
    }
    uint32_t group(mirel_fn fn, std::initializer_list<uint32_t> sizes) {
        uint32_t at = kSizes;
        for (uint32_t s : sizes) {
            st32(at, s);
            st32(kOutputs + (at - kSizes), 0xEEEEEEEEu);
            at += 4;
        }
        const uint32_t esp0 = g_cpu.esp;
        const uint32_t r = thiscall(fn, kHeap, kResult, static_cast<uint32_t>(sizes.size()), kSizes, kOutputs);
        EXPECT_EQ(g_cpu.esp, esp0);
        EXPECT_EQ(r, kResult);
        return ld32(kResult);
    }
};

TEST_F(GroupAlloc, OneSmallMember) {
    EXPECT_EQ(group(&heap_block_alloc_group, {1}), kOk);
    EXPECT_EQ(calls_of(52)[0].args, std::vector<uint32_t>{20});
    const uint32_t g = kBump;
    EXPECT_EQ(ld32(g + 4), 20u);
    EXPECT_EQ(ld16(g + 8), 0u);
    EXPECT_EQ(ld16(g + 10), 1u);
    EXPECT_EQ(ld32(g + 12), core::kBlockFlag29 | (1u << 5) | (1u << 24));
    EXPECT_EQ(ld32(kOutputs), g + 16);
    EXPECT_EQ(ld64(kHeap + d::kAllocCount), 1u);
    EXPECT_EQ(ld64(kHeap + d::kLiveCount), 1u);
    EXPECT_EQ(ld64(kHeap + d::kPeakCount), 1u);
}

TEST_F(GroupAlloc, LargeMemberAndLaterPositions) {
    st32(kHeap + 156, 1);  // the binned heap's no-limit word
    EXPECT_EQ(group(&heap_binned_alloc_group, {1, 5, 0x80000}), kOk);
    const uint32_t slot2 = (0x80000 + 12 + 15) & ~7u;
    EXPECT_EQ(calls_of(52)[0].args, std::vector<uint32_t>{4 + 16 + 24 + slot2});
    const uint32_t g = kBump;
    // Member 1: member 0 ends at g + 20, moved up to a multiple of 8.
    const uint32_t p1 = g + 24;
    EXPECT_EQ(ld16(p1), p1 - (g + 8));
    EXPECT_EQ(ld16(p1 + 2), 0u);
    EXPECT_EQ(ld32(p1 + 4), core::kBlockFlag29 | (5u << 5) | (1u << 24));
    EXPECT_EQ(ld32(kOutputs + 4), p1 + 8);
    // Member 2: member 1 ends at p1 + 16, a multiple of 8.
    const uint32_t p2 = p1 + 16;
    EXPECT_EQ(ld16(p2), p2 - (g + 8));
    EXPECT_EQ(ld32(p2 + 4), 0x80000000u | core::kBlockFlag29 | (2u << 1) | (1u << 24));
    EXPECT_EQ(ld32(p2 + 12), 0x80000001u);
    EXPECT_EQ(ld32(kOutputs + 8), p2 + 16);
    EXPECT_LE(p2 + 16 + 0x80000, g + ld32(g + 4));
}

TEST_F(GroupAlloc, MemberBeyondTheLinkWordsReachIsRefused) {
    EXPECT_EQ(group(&heap_block_alloc_group, {0x10000, 1}), kFailed);
    EXPECT_EQ(ld32(kOutputs), 0u);
    EXPECT_TRUE(calls_of(52).empty());
}

TEST_F(GroupAlloc, RefusedGrowthZeroesTheOutputs) {
    struct Case {
        mirel_fn fn;
        uint32_t flags_field, flags, limit_field, no_limit_field, level_field, channel;
    } cases[] = {
        {&heap_block_alloc_group, d::kFlags, 0, d::kGrowthLimit, d::kNoLimit, d::kCheckLevel, 4},
        {&heap_block_alloc_group, d::kFlags, 0x40, d::kGrowthLimit, d::kNoLimit, d::kCheckLevel, 1},
        {&heap_binned_alloc_group, 192, 0, 152, 156, 188, 4},
        {&heap_binned_alloc_group, 192, 0x20, 152, 156, 184, 4},
    };
    for (const Case& c : cases) {
        reset();
        st32(kHeap + c.no_limit_field, 0);
        st32(kHeap + c.flags_field, c.flags);
        st32(kHeap + c.limit_field, 100);
        st32(kHeap + 24, 90);
        st32(kHeap + 184, 3);
        st32(kHeap + 188, 3);
        st32(kHeap + d::kCheckLevel, 3);
        g_hook_answers = {0};
        EXPECT_EQ(group(c.fn, {1, 2}), kFailed);
        EXPECT_EQ(ld32(kOutputs), 0u);
        EXPECT_EQ(ld32(kOutputs + 4), 0u);
        EXPECT_TRUE(calls_of(52).empty());
        EXPECT_EQ(calls_of(21).size(), 1u);
        EXPECT_EQ(channels(), std::vector<uint32_t>{c.channel});
        EXPECT_EQ(ld64(kHeap + 72), 0u);
    }
}

TEST_F(GroupAlloc, GrowthThatMakesRoomLetsTheGroupThrough) {
    st32(kHeap + d::kNoLimit, 0);
    st32(kHeap + d::kGrowthLimit, 10);
    g_hook_answers = {1};
    g_hook_raises = 100;
    g_hook_limit_field = d::kGrowthLimit;
    EXPECT_EQ(group(&heap_block_alloc_group, {1}), kOk);
    EXPECT_EQ(calls_of(21)[0].args, (std::vector<uint32_t>{20, 1}));
}

TEST_F(GroupAlloc, RefusedGroupBlockFailsWithoutReports) {
    g_mem_refuses = true;
    EXPECT_EQ(group(&heap_block_alloc_group, {8}), kFailed);
    EXPECT_EQ(ld32(kOutputs), 0u);
    EXPECT_TRUE(print_test::g_messages.empty());
}

TEST_F(GroupAlloc, AlignedVariantPassesTheMinimumAlignment) {
    st16(kHeap + d::kMinAlign, 8);
    EXPECT_EQ(group(&heap_block_alloc_group, {4, 4, 4}), kOk);
    ASSERT_EQ(calls_of(61).size(), 1u);
    const Call c = calls_of(61)[0];
    EXPECT_EQ(c.args[1], 3u);
    EXPECT_EQ(c.args[2], kSizes);
    EXPECT_EQ(c.args[3], kOutputs);
    const uint32_t array = c.args[4];
    EXPECT_EQ(calls_of(52)[0].args, std::vector<uint32_t>{6});
    for (uint32_t i = 0; i < 3; ++i) EXPECT_EQ(ld16(array + 2 * i), 8u);
    EXPECT_EQ(calls_of(64)[0].args, std::vector<uint32_t>{array});
    // The binned heap groups at alignment 8 itself.
    reset();
    st16(kHeap + 172, 8);
    st32(kHeap + 156, 1);
    EXPECT_EQ(group(&heap_binned_alloc_group, {4}), kOk);
    EXPECT_TRUE(calls_of(61).empty());
}

TEST_F(GroupAlloc, GuardedMembersCarryGuards) {
    st32(kHeap + d::kFlags, 1);
    EXPECT_EQ(group(&heap_block_alloc_group, {4, 0}), kOk);
    for (uint32_t i = 0; i < 2; ++i) {
        const uint32_t out = ld32(kOutputs + 4 * i);
        EXPECT_EQ(ld32(out - 4), d::kFrontGuard);
        EXPECT_EQ(ld32(out - 8), 8u);
        const uint32_t h = core::block_header_of(out - 8);
        EXPECT_EQ(core::block_payload_size(h), ld32(kSizes + 4 * i) + 12);
        EXPECT_EQ(ld32(h + thiscall(&core_block_total_size, h) - 4), d::kBackGuard);
    }
}

TEST_F(GroupAlloc, NoMembersIsRefused) {
    EXPECT_EQ(group(&heap_block_alloc_group, {}), kFailed);
    EXPECT_TRUE(g_calls.empty());
}

}  // namespace
