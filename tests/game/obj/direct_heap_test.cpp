// The direct heap's guarded request entry over real direct blocks.
#include "game/obj/direct_heap.h"

#include "game/heap/direct_blocks.h"
#include "game/heap/direct_heap_test_support.h"

namespace {

using namespace direct_test;
using namespace mirel;
namespace dh = obj::directheap;

void slot_alloc_direct() {  // slot 52 (size): a plain direct block of the heap
    record(52, 1);
    g_cpu.eax = thiscall(&heap_block_alloc_direct, g_cpu.ecx, arg(1));
    ret(4);
}

class DirectHeapEntry : public DirectHeapTest {
protected:
    void SetUp() override {
        DirectHeapTest::SetUp();
        list(0x00460000, false, {0, kHeap});
        st32(kHeap + dh::kHeapByte, 2);
        st32(kHeap + dh::kLimit, 0xFFFFFFFFu);
        st32(kHeap + dh::kLimit + 4, 0xFFFFFFFFu);
        st16(kHeap + dh::kMinAlign, 1);
        st32(kHeap + dh::kReportLevel, 3);
        st32(kHeap + dh::kLock, kLockObject);
        st8(kHeap + dh::kStats, 1);
        vslot(52, &slot_alloc_direct);
    }
    uint32_t call(uint32_t pointer, uint32_t size, uint32_t alignment = 4) {
        const uint32_t esp0 = g_cpu.esp;
        const uint32_t r = thiscall(&obj_directheap_realloc, kHeap, pointer, size, alignment);
        EXPECT_EQ(g_cpu.esp, esp0);
        EXPECT_EQ(calls_of(2031).size(), calls_of(2029).size()) << "lock taken and released";
        return r;
    }
    static uint32_t last_word(uint32_t payload) {
        const uint32_t h = core::block_header_of(payload);
        return ld32(h + thiscall(&core_block_total_size, h) - 4);
    }
};

TEST_F(DirectHeapEntry, GuardedAllocationAtAlignmentFour) {
    st32(kHeap + dh::kFlags, dh::kGuards | dh::kFillPatterns);
    const uint32_t user = call(0, 10);
    ASSERT_NE(user, 0u);
    const uint32_t payload = user - 8;
    EXPECT_EQ(ld32(payload), 8u);
    EXPECT_EQ(ld32(payload + 4), heap::direct::kFrontGuard);
    EXPECT_EQ(last_word(payload), heap::direct::kBackGuard);
    EXPECT_EQ(core::block_payload_size(core::block_header_of(payload)), 10u + 12);
    for (uint32_t i = 0; i < 10; ++i) ASSERT_EQ(ld8(user + i), 0xCD);
    EXPECT_EQ(payload % 8, 0u);
    const Call stats = calls_of(48).back();
    EXPECT_EQ(stats.args[0], 10u);
    EXPECT_EQ(stats.args[2], 1u);
    EXPECT_EQ(stats.args[1], thiscall(&core_block_total_size, core::block_header_of(payload)));
}

TEST_F(DirectHeapEntry, FreshBytesByFlag) {
    struct Case {
        uint32_t flags;
        uint8_t byte;
    } cases[] = {{dh::kFillPatterns, 0xCD}, {dh::kFillPatterns | dh::kFillZero, 0xCD},
                 {dh::kFillZero, 0}, {0, 0x77}};
    for (const Case& c : cases) {
        reset();
        gmemset(kBump, 0x77, 0x100);
        st32(kHeap + dh::kFlags, c.flags);
        const uint32_t user = call(0, 32);
        EXPECT_EQ(user, kBump + 4);
        for (uint32_t i = 0; i < 32; ++i) ASSERT_EQ(ld8(user + i), c.byte) << c.flags;
    }
}

TEST_F(DirectHeapEntry, LimitHookRetriesThenRefuses) {
    st32(kHeap + dh::kLimit, 100);
    st32(kHeap + dh::kLimit + 4, 0);
    st32(kHeap + dh::kInUse, 95);
    g_hook_answers = {1};
    g_hook_raises = 100;
    g_hook_limit_field = dh::kLimit;
    EXPECT_NE(call(0, 10), 0u);
    EXPECT_EQ(calls_of(21)[0].args, (std::vector<uint32_t>{10, 1}));
    struct Case {
        uint32_t flags;
        int32_t level;
        std::vector<uint32_t> channels;
    } cases[] = {{dh::kLimitIsError, 1, {1}}, {0, 3, {4}}, {0, 2, {}}, {dh::kLimitIsError, 0, {}}};
    for (const Case& c : cases) {
        print_test::g_messages.clear();
        g_calls.clear();
        st32(kHeap + dh::kLimit, 100);
        st32(kHeap + dh::kFlags, c.flags);
        st32(kHeap + dh::kReportLevel, static_cast<uint32_t>(c.level));
        g_hook_answers = {0};
        EXPECT_EQ(call(0, 10), 0u);
        EXPECT_EQ(calls_of(21).size(), 1u);
        EXPECT_TRUE(calls_of(1002).empty());
        EXPECT_EQ(channels(), c.channels);
    }
}

TEST_F(DirectHeapEntry, TraceModeAsksFirst) {
    st32(kHeap + dh::kFlags, dh::kTrace);
    st32(kHeap + dh::kReportLevel, 2);
    g_hook_answers = {0};
    EXPECT_EQ(call(0, 10), 0u);
    EXPECT_EQ(calls_of(21)[0].args, (std::vector<uint32_t>{10, 4}));
    EXPECT_TRUE(calls_of(2031).empty());
    EXPECT_EQ(channels(), std::vector<uint32_t>{2});
}

TEST_F(DirectHeapEntry, ReleaseForms) {
    // Pointer 0 and size -1: nothing freed, 0, the lock released.
    EXPECT_EQ(call(0, 0xFFFFFFFFu), 0u);
    EXPECT_EQ(calls_of(2029).size(), 1u);
    // A guarded block: filled with 0xFD, announced and freed from its region.
    st32(kHeap + dh::kFlags, dh::kGuards | dh::kFillPatterns);
    const uint32_t user = call(0, 16);
    const uint32_t payload = user - 8;
    const uint32_t total = thiscall(&core_block_total_size, core::block_header_of(payload));
    g_calls.clear();
    EXPECT_EQ(call(user, 0xFFFFFFFFu), 0u);
    EXPECT_EQ(ld8(user), 0xFD);
    EXPECT_EQ(calls_of(48)[0].args, (std::vector<uint32_t>{16, total, 0}));
    ASSERT_EQ(calls_of(1007).size(), 1u);
    EXPECT_TRUE(print_test::g_messages.empty());
}

TEST_F(DirectHeapEntry, MissingFrontGuardIsRefused) {
    const uint32_t plain = call(0, 16);  // made without guards
    st32(kHeap + dh::kFlags, dh::kGuards);
    g_calls.clear();
    EXPECT_EQ(call(plain, 0xFFFFFFFFu), 0u);
    EXPECT_TRUE(calls_of(1007).empty());
    EXPECT_EQ(channels(), (std::vector<uint32_t>{1, 4}));
}

TEST_F(DirectHeapEntry, GuardedBlockReleasedAfterGuardsWentOff) {
    st32(kHeap + dh::kFlags, dh::kGuards);
    const uint32_t user = call(0, 16);
    st32(kHeap + dh::kFlags, 0);
    g_calls.clear();
    EXPECT_EQ(call(user, 0xFFFFFFFFu), 0u);
    EXPECT_EQ(calls_of(1007).size(), 1u);
    // A distance beyond 0x100010 is refused.
    const uint32_t other = call(0, 16);
    st32(other, 0x100011);
    st32(other + 4, heap::direct::kFrontGuard);
    g_calls.clear();
    print_test::g_messages.clear();
    EXPECT_EQ(call(other + 8, 0xFFFFFFFFu), 0u);
    EXPECT_TRUE(calls_of(1007).empty());
    EXPECT_EQ(channels(), std::vector<uint32_t>{1});
}

TEST_F(DirectHeapEntry, ResizeCopiesTheSmallerSize) {
    struct Case {
        uint32_t flags, from, to;
    } cases[] = {{dh::kGuards, 32, 8}, {dh::kGuards, 8, 32}, {0, 32, 8}, {0, 8, 0x80000}};
    for (const Case& c : cases) {
        reset();
        st32(kHeap + dh::kFlags, c.flags);
        const uint32_t user = call(0, c.from);
        for (uint32_t i = 0; i < c.from; ++i) st8(user + i, static_cast<uint8_t>(0x10 + i));
        const uint32_t moved = call(user, c.to);
        ASSERT_NE(moved, 0u);
        const uint32_t kept = std::min(c.from, c.to);
        for (uint32_t i = 0; i < kept; ++i) ASSERT_EQ(ld8(moved + i), 0x10 + i) << c.flags << " " << i;
        if (c.flags & dh::kGuards) {
            EXPECT_EQ(ld32(moved - 4), heap::direct::kFrontGuard);
            EXPECT_EQ(last_word(moved - 8), heap::direct::kBackGuard);
            EXPECT_EQ(calls_of(1007).size(), 1u);  // moved: the old block freed
        }
        const std::vector<Call> stats = calls_of(48);
        ASSERT_GE(stats.size(), 2u);
        EXPECT_EQ(stats[stats.size() - 2].args[2], 0u);
        EXPECT_EQ(stats.back().args[0], c.to);
    }
}

TEST_F(DirectHeapEntry, ForeignBlockIsNotResized) {
    list(0x00460000, false, {0, kHeap, 0x00470000});
    st32(kHeap + dh::kFlags, dh::kGuards);
    const uint32_t h = 0x00480000;
    st32(h, (16u << 5) | (2u << 24));  // a block of heap 2
    g_calls.clear();
    EXPECT_EQ(call(h + 4, 32), 0u);
    EXPECT_TRUE(calls_of(1002).empty());
    EXPECT_EQ(channels(), std::vector<uint32_t>{1});
}

TEST_F(DirectHeapEntry, GroupMembersReleaseTheirPage) {
    const uint32_t sizes = 0x00490000, outputs = 0x00490100, result = 0x00490200;
    words(sizes, {8, 20});
    st32(kHeap + heap::direct::kNoLimit, 1);
    thiscall(&heap_block_alloc_group, kHeap, result, 2u, sizes, outputs);
    ASSERT_EQ(ld32(result), kOk);
    const uint32_t group = kBump + 4;  // the group block G (payload of a direct block)
    const uint32_t total = ld32(group + 4);
    EXPECT_EQ(ld64(kHeap + dh::kPageLive), 2u);
    g_calls.clear();
    EXPECT_EQ(call(ld32(outputs + 4), 0xFFFFFFFFu), 0u);
    EXPECT_EQ(ld16(group + 10), 1u);
    EXPECT_TRUE(calls_of(1007).empty());
    EXPECT_EQ(call(ld32(outputs), 0xFFFFFFFFu), 0u);
    EXPECT_EQ(ld64(kHeap + dh::kPageReleases), 2u);
    EXPECT_EQ(ld64(kHeap + dh::kPageLive), 0u);
    ASSERT_EQ(calls_of(1007).size(), 1u);
    EXPECT_EQ(calls_of(1007)[0].args, std::vector<uint32_t>{kBump});
    EXPECT_EQ(calls_of(48).back().args, (std::vector<uint32_t>{total, total + 4, 0}));
    // A member released again finds its page counted out and touches nothing.
    st16(group + 10, 0);
    g_calls.clear();
    EXPECT_EQ(call(ld32(outputs), 0xFFFFFFFFu), 0u);
    EXPECT_TRUE(calls_of(1007).empty());
    EXPECT_EQ(ld64(kHeap + dh::kPageLive), 0u);
}

}  // namespace
