// The memory routine's two paths, vector growth, the power-of-two rule and
// the scratch buffer.
#include "vm_test_support.h"

namespace {

class VmMemory : public VmTest {};

TEST_F(VmMemory, PowerOfTwoAbove) {
    const std::pair<uint32_t, uint32_t> cases[] = {
        {0, 4}, {3, 4}, {4, 8}, {7, 8}, {8, 16}, {10, 16}, {0x40000000, 0x80000000u},
        {0x80000000u, 0x80000000u}, {0xFFFFFFFFu, 0x80000000u}};
    for (const auto& [n, p] : cases) EXPECT_EQ(ccall(&vm_power_of_two_above, n), p) << n;
}

TEST_F(VmMemory, VectorGrowsOnlyWhenItsCapacityIsFull) {
    uint32_t L = make_state();
    struct Case {
        uint32_t count;
        uint32_t new_capacity;  // 0: the block is kept
    };
    const Case cases[] = {{0, 4}, {3, 8}, {4, 0}, {5, 0}, {7, 16}, {8, 0}, {15, 32}};
    for (const Case& c : cases) {
        uint32_t block = c.count == 0 ? 0 : blocks_.allocate(64);
        uint32_t got = ccall(&vm_mem_grow_vector, L, block, c.count, 1u, 12u,
                             vm::kMsgGrowthOverflow, 1000u);
        if (c.new_capacity == 0) {
            EXPECT_EQ(got, block) << c.count;
        } else {
            ASSERT_TRUE(blocks_.is_live(got)) << c.count;
            EXPECT_EQ(blocks_.live[got], c.new_capacity * 12) << c.count;
        }
    }
}

TEST_F(VmMemory, VectorLimitRaisesTheCallersMessage) {
    uint32_t L = make_state();
    const uint32_t message = cstr(0x00420000, "caller's message");
    int allocs = blocks_.default_path.alloc;
    // count = limit - increment: refused before any allocation.
    VmRaised e = raised([&] { ccall(&vm_mem_grow_vector, L, 0u, 8u, 1u, 4u, message, 9u); });
    EXPECT_EQ(e.routine, vm::kVmError);
    EXPECT_EQ(e.text, message);
    EXPECT_EQ(blocks_.default_path.alloc, allocs);
    // One below still grows (7 -> 8 elements: room for 16).
    uint32_t got = 0;
    e = raised([&] { got = ccall(&vm_mem_grow_vector, L, 0u, 7u, 1u, 4u, message, 9u); });
    EXPECT_EQ(e.routine, 0u);
    EXPECT_EQ(blocks_.live[got], 64u);
}

// Allocation, resize and release take the heap's slots 52, 56 and 64 when
// the state names a heap, the default routines otherwise; the state record
// itself always takes the default routines.
TEST_F(VmMemory, HeapAndDefaultPaths) {
    for (uint32_t heap : {0u, kHeapObject}) {
        uint32_t L = make_state(heap);
        blocks_.default_path = {};
        blocks_.heap_path = {};
        uint32_t b = ccall(&vm_mem_realloc, L, 0u, 40u);
        gmemset(b, 0x5A, 40);
        uint32_t r = ccall(&vm_mem_realloc, L, b, 80u);
        EXPECT_EQ(ld8(r + 39), 0x5Au);
        EXPECT_EQ(ccall(&vm_mem_realloc, L, r, 0u), 0u);
        EXPECT_FALSE(blocks_.is_live(r));
        EXPECT_EQ(ccall(&vm_mem_realloc, L, 0u, 0u), 0u);  // a null free is harmless
        const FakeBlocks::Counts& used = heap ? blocks_.heap_path : blocks_.default_path;
        const FakeBlocks::Counts& unused = heap ? blocks_.default_path : blocks_.heap_path;
        EXPECT_EQ(used.alloc, 1);
        EXPECT_EQ(used.resize, 1);
        EXPECT_EQ(used.free, 2);
        EXPECT_EQ(unused.alloc + unused.resize + unused.free, 0);
        // The state record goes back to the default routines.
        ccall(&vm_mem_realloc, L, L, 0u);
        EXPECT_FALSE(blocks_.is_live(L));
        EXPECT_EQ(blocks_.default_path.free, heap ? 1 : 3);
    }
}

TEST_F(VmMemory, FailedBlocksRaiseTheMemoryErrorWhenAStateExists) {
    for (uint32_t heap : {0u, kHeapObject}) {
        uint32_t L = make_state(heap);
        uint32_t held = ccall(&vm_mem_realloc, L, 0u, 16u);
        blocks_.fail_after = 0;
        VmRaised e = raised([&] { ccall(&vm_mem_realloc, L, 0u, 16u); });
        EXPECT_EQ(e.routine, vm::kVmBreakRun);
        EXPECT_EQ(e.status, vm::kStatusMemory);
        e = raised([&] { ccall(&vm_mem_realloc, L, held, 64u); });
        EXPECT_EQ(e.status, vm::kStatusMemory);
        EXPECT_TRUE(blocks_.is_live(held));  // the failed resize leaves it alone
        blocks_.fail_after = -1;
    }
    blocks_.fail_after = 0;
    EXPECT_EQ(raised([&] { EXPECT_EQ(ccall(&vm_mem_realloc, 0u, 0u, 116u), 0u); }).routine, 0u);
}

TEST_F(VmMemory, OversizedRequestsAreScriptErrors) {
    uint32_t L = make_state();
    for (uint32_t size : {0xFFFFFFFDu, 0xFFFFFFFFu}) {
        VmRaised e = raised([&] { ccall(&vm_mem_realloc, L, 0u, size); });
        EXPECT_EQ(e.routine, vm::kVmError);
        EXPECT_EQ(e.text, vm::kMsgBlockTooLarge);
    }
}

TEST_F(VmMemory, ScratchGrowsAndCountsOnlyWhenLarger) {
    uint32_t L = make_state();
    uint32_t bytes = vm::state_bytes(L);
    uint32_t s = ccall(&vm_scratch_reserve, L, 100u);
    gmemset(s, 'q', 100);
    EXPECT_EQ(ld32(L + vm::kStateScratchSize), 100u);
    EXPECT_EQ(vm::state_bytes(L), bytes + 100);
    EXPECT_EQ(ccall(&vm_scratch_reserve, L, 60u), s);
    EXPECT_EQ(vm::state_bytes(L), bytes + 100);
    uint32_t grown = ccall(&vm_scratch_reserve, L, 300u);
    EXPECT_EQ(ld8(grown + 99), 'q');  // contents survive a growth
    EXPECT_EQ(ld32(L + vm::kStateScratch), grown);
    EXPECT_EQ(vm::state_bytes(L), bytes + 300);
}

}  // namespace
