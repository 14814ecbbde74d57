// Tracked heap front methods: lifecycle, region initialisation, settings,
// allocation forms, block queries and the system-memory routines.
#include <cstdint>

#include "heaps2_test_support.h"

namespace {

using namespace heaps2_test;

constexpr uint32_t kRec = 112, kOpen = 116, kBase = 124, kInitFlag = 128, kUsed = 136,
                   kDefSize = 144, kLimit = 152, kRegion = 160, kTuning = 168, kAlign = 172,
                   kCapacity = 180, kFill = 192, kUnk_c4 = 196, kOverhead = 200;

class CoreHeaps2Tracked : public Heaps2Test {
protected:
    void SetUp() override {
        Heaps2Test::SetUp();
        st32(kHeap + kRec, kRecord);
    }
};

TEST_F(CoreHeaps2Tracked, OpenRunsSetUpAndWarmUpOnce) {
    st32(kHeap + kFill, 8);
    st32(kHeap + kTuning, 5);
    st64(kHeap + kUsed, 77);
    st32(kHeap + kUnk_c4, 9);
    answer(52, {0x5000});
    method(core_tracked_heap_open, kHeap);
    ASSERT_EQ(g_calls.size(), 4u);
    EXPECT_EQ(g_calls[0], (Call{kHeap, 49, {}}));
    EXPECT_EQ(g_calls[1].slot, 32u);
    EXPECT_EQ(g_calls[1].args[1], 1u);
    EXPECT_GT(g_calls[1].args[0], 0x00E00000u) << "a local status word on the guest stack";
    EXPECT_EQ(g_calls[2], (Call{kHeap, 52, {16}}));
    EXPECT_EQ(g_calls[3], (Call{kHeap, 64, {0x5000}}));
    EXPECT_EQ(ld64(kHeap + kUsed), 0u);
    EXPECT_EQ(ld8(kHeap + kOpen), 1);
    EXPECT_EQ(ld32(kHeap + kUnk_c4), 0u);

    g_calls.clear();
    method(core_tracked_heap_open, kHeap);
    EXPECT_TRUE(g_calls.empty()) << "already open";

    // Without the flag bit and the tuning word only slot 49 runs.
    st8(kHeap + kOpen, 0);
    st32(kHeap + kFill, 7);
    st32(kHeap + kTuning, 0);
    method(core_tracked_heap_open, kHeap);
    EXPECT_EQ(g_calls, (std::vector<Call>{{kHeap, 49, {}}}));
}

TEST_F(CoreHeaps2Tracked, ResetDependsOnTheMemoryMode) {
    gmemset(kRecord, 0x5A, 2068 + 4);
    st64(kHeap + kUsed, 0x1234);
    st64(kHeap + kRegion, 0x1000);
    method(core_tracked_heap_reset, kHeap);
    EXPECT_EQ(g_calls, (std::vector<Call>{{kHeap, 49, {}}}));
    EXPECT_EQ(ld64(kHeap + kUsed), 0u);
    EXPECT_EQ(ld32(kRecord), 0u);
    EXPECT_EQ(ld32(kRecord + 2064), 0u);
    EXPECT_EQ(ld32(kRecord + 2068), 0x5A5A5A5Au) << "517 words and no more";

    g_calls.clear();
    st64(kHeap + kRegion, 0);
    st64(kHeap + kUsed, 0x1234);
    method(core_tracked_heap_reset, kHeap);
    EXPECT_EQ(g_calls, (std::vector<Call>{{kHeap, 25, {1}}}));
    EXPECT_EQ(ld64(kHeap + kUsed), 0x1234u);
}

TEST_F(CoreHeaps2Tracked, CloseEndsInSlot29OnlyWhenOpen) {
    g_cpu.eax = 0x12345678;
    EXPECT_EQ(method(core_tracked_heap_close, kHeap) & 0xFF, 0u);
    EXPECT_TRUE(g_calls.empty());
    st8(kHeap + kOpen, 1);
    answer(29, {0x77});
    EXPECT_EQ(method(core_tracked_heap_close, kHeap), 0x77u);
    EXPECT_EQ(g_calls, (std::vector<Call>{{kHeap, 29, {}}}));
    EXPECT_EQ(ld8(kHeap + kOpen), 0);
    EXPECT_EQ(method(core_tracked_heap_is_open, kHeap) & 0xFF, 0u);
}

TEST_F(CoreHeaps2Tracked, InitialisationOverARegion) {
    EXPECT_EQ(method(core_tracked_heap_init, kHeap, kStatus, 0x00A00000u, 0x1003u, 0u, 0x101u),
              kStatus);
    EXPECT_TRUE(status_ok());
    EXPECT_EQ(ld32(kHeap + kBase), 0x00A00000u);
    EXPECT_EQ(ld64(kHeap + kRegion), 0x1000u);
    EXPECT_EQ(ld32(kRecord + 0x7F4), 0x00A00000u);
    EXPECT_EQ(ld32(kRecord + 0x7FC), 0x1000u);
    EXPECT_EQ(ld32(kRecord + 0x800), 0x1000u);
    EXPECT_EQ(ld32(kRecord + 0x808), 0x1000u);
    EXPECT_EQ(ld8(kHeap + kInitFlag), 1);
    EXPECT_EQ(ld8(kHeap + 105), 1);
    EXPECT_EQ(method(core_tracked_heap_init_flag, kHeap) & 0xFF, 1u);
    EXPECT_EQ(g_calls, (std::vector<Call>{{kHeap, 49, {}}}));
    st64(kHeap + kUsed, 5);
    EXPECT_EQ(method(core_tracked_heap_capacity, kHeap), 0x1000u);
    EXPECT_EQ(edx_eax(), 0x1000u);

    // Refused while open; nothing changes.
    g_calls.clear();
    st8(kHeap + kOpen, 1);
    method(core_tracked_heap_init, kHeap, kStatus, 0x00B00000u, 0x2000u, 1u, 0u);
    EXPECT_FALSE(status_ok());
    EXPECT_EQ(ld32(kHeap + kBase), 0x00A00000u);
    EXPECT_EQ(ld64(kHeap + kRegion), 0x1000u);
    EXPECT_TRUE(g_calls.empty());

    // Without a statistics record nothing is written through address 0.
    st8(kHeap + kOpen, 0);
    st32(kHeap + kRec, 0);
    st32(0x7F4, 0xEEEEEEEE);
    method(core_tracked_heap_init, kHeap, kStatus, 0x00B00000u, 0x2000u, 1u, 0u);
    EXPECT_TRUE(status_ok());
    EXPECT_EQ(ld32(0x7F4), 0xEEEEEEEEu);
    EXPECT_EQ(ld64(kHeap + kRegion), 0x100002000u);
}

TEST_F(CoreHeaps2Tracked, CapacityWithoutARegionIsTheUsedBytes) {
    st64(kHeap + kUsed, 0x123456789ull);
    method(core_tracked_heap_capacity, kHeap);
    EXPECT_EQ(edx_eax(), 0x123456789ull);
    method(core_tracked_heap_capacity_b, kHeap);
    EXPECT_EQ(edx_eax(), 0x123456789ull);
}

TEST_F(CoreHeaps2Tracked, LimitIsCheckedAgainstTheRegion) {
    struct Case {
        uint64_t region, limit;
        bool ok;
    } cases[] = {
        {0x1000, 0x2000, false}, {0x1000, 0x1000, true},          {0, 0x2000, true},
        {0x1000, 0x100000000ull, false}, {0x100000000ull, 0xFFFFFFFFull, true},
    };
    for (const Case& c : cases) {
        st64(kHeap + kRegion, c.region);
        st64(kHeap + kLimit, 0x55);
        method(core_tracked_heap_set_limit, kHeap, kStatus, static_cast<uint32_t>(c.limit),
               static_cast<uint32_t>(c.limit >> 32));
        EXPECT_EQ(status_ok(), c.ok) << std::hex << c.region << " " << c.limit;
        EXPECT_EQ(ld64(kHeap + kLimit), c.ok ? c.limit : 0x55u);
    }
    st64(kHeap + kLimit, 0x100);
    st64(kHeap + 56, 0x180);
    method(core_tracked_heap_headroom, kHeap);
    EXPECT_EQ(edx_eax(), static_cast<uint64_t>(-0x80));
    method(core_tracked_heap_limit, kHeap);
    EXPECT_EQ(edx_eax(), 0x100u);
}

TEST_F(CoreHeaps2Tracked, SettingsAndTuning) {
    st32(kHeap + kUnk_c4, 3);
    answer(31, {0xFFFFFF00});  // AL = 0: not open
    method(core_tracked_heap_set_tuning, kHeap, kStatus, 9u);
    EXPECT_TRUE(status_ok());
    EXPECT_EQ(ld32(kHeap + kTuning), 9u);
    EXPECT_EQ(ld32(kHeap + kUnk_c4), 0u);
    EXPECT_EQ(g_calls, (std::vector<Call>{{kHeap, 31, {}}}));
    EXPECT_EQ(method(core_tracked_heap_tuning, kHeap), 9u);

    g_calls.clear();
    answer(31, {1});
    answer(52, {0x6000});
    method(core_tracked_heap_set_tuning, kHeap, kStatus, 0u);
    EXPECT_EQ(g_calls,
              (std::vector<Call>{{kHeap, 31, {}}, {kHeap, 52, {16}}, {kHeap, 64, {0x6000}}}));

    method(core_tracked_heap_set_alignment, kHeap, kStatus, 0xABCD0000u);
    EXPECT_TRUE(status_ok());
    EXPECT_EQ(ld16(kHeap + kAlign), 0);
    method(core_tracked_heap_set_alignment, kHeap, kStatus, 0x20u);
    g_cpu.eax = 0x12340000;
    EXPECT_EQ(method(core_tracked_heap_alignment, kHeap), 0x12340020u);
    method(core_tracked_heap_set_default_size, kHeap, kStatus, 48u);
    EXPECT_EQ(ld32(kHeap + kDefSize), 48u);

    st32(heaps2::kTrackedFillFlags, 0x6);
    method(core_tracked_heap_load_fill_flags, kHeap, 0xDEADu);
    EXPECT_EQ(ld32(kHeap + kFill), 6u);
}

TEST_F(CoreHeaps2Tracked, HeaderCapacityDecidesWhatCanBeRecorded) {
    struct Case {
        int32_t capacity;
        uint32_t overhead;
    } cases[] = {{63, 16}, {64, 24}, {-1, 16}, {1000, 24}};
    for (const Case& c : cases) {
        method(core_tracked_heap_set_header_capacity, kHeap, static_cast<uint32_t>(c.capacity));
        EXPECT_EQ(lds32(kHeap + kCapacity), c.capacity);
        EXPECT_EQ(ld32(kHeap + kOverhead), c.overhead) << c.capacity;
    }
    struct Ask {
        int32_t capacity;
        uint32_t byte;
        bool yes;
    } asks[] = {{63, 64, false}, {64, 64, true}, {63, 62, true}, {-1, 0xFE, false}};
    for (const Ask& a : asks) {
        st32(kHeap + kCapacity, static_cast<uint32_t>(a.capacity));
        other_byte(a.byte);
        EXPECT_EQ(method(core_tracked_heap_can_record, kHeap, kOther) & 0xFF, a.yes ? 1u : 0u)
            << a.capacity << " " << a.byte;
    }
}

TEST_F(CoreHeaps2Tracked, RecordOwnerUndoesTheAlignmentShift) {
    // Large header at 0x5000, payload 0x500C; an aligned payload 0x40 above.
    words(0x5000, {0x80000000u | (0x100 << 5), 0, 0x80000000u});
    uint32_t p = 0x500C + 0x40;
    words(p - 8, {0x40, 0xAAAAAAAFu});
    st32(kHeap + kCapacity, 64);
    other_byte(100);  // index 50
    method(core_tracked_heap_record_owner, kHeap, kStatus, p, kOther);
    EXPECT_TRUE(status_ok());
    EXPECT_EQ((ld32(0x5000) >> 24) & 0x1F, 18u);
    EXPECT_EQ((ld32(0x5008) >> 12) & 0xFFF, 1u);
    EXPECT_EQ(ld32(0x5000) & 0xFFFFFF, 0x100u << 5) << "size bits kept";

    // A distance beyond the largest shift, or an index the headers cannot
    // hold: failure and the header unchanged.
    uint32_t before = ld32(0x5000);
    st32(p - 8, 0x100011);
    other_byte(2);
    method(core_tracked_heap_record_owner, kHeap, kStatus, p, kOther);
    EXPECT_FALSE(status_ok());
    st32(p - 8, 0x40);
    st32(kHeap + kCapacity, 63);
    other_byte(64);
    method(core_tracked_heap_record_owner, kHeap, kStatus, p, kOther);
    EXPECT_FALSE(status_ok());
    EXPECT_EQ(ld32(0x5000), before);
}

TEST_F(CoreHeaps2Tracked, AllocationFormsGoToSlot102) {
    st16(kHeap + kAlign, 16);
    st32(kHeap + kDefSize, 40);
    method(core_tracked_heap_alloc_default, kHeap);
    method(core_tracked_heap_alloc, kHeap, 20u);
    method(core_tracked_heap_alloc_aligned, kHeap, 20u, 64u);
    method(core_tracked_heap_realloc, kHeap, 0x5000u, 30u);
    method(core_tracked_heap_realloc_aligned, kHeap, 0x5000u, 30u, 128u);
    method(core_tracked_heap_realloc_max, kHeap, 0x5000u);
    method(core_tracked_heap_forward_slot96, kHeap, 1u, 2u);
    const std::vector<Call> want = {
        {kHeap, 52, {40}},          {kHeap, 102, {0, 20, 16}},
        {kHeap, 102, {0, 20, 64}},  {kHeap, 102, {0x5000, 30, 16}},
        {kHeap, 102, {0x5000, 30, 128}}, {kHeap, 102, {0x5000, 0xFFFFFFFF, 16}},
        {kHeap, 96, {1, 2}},
    };
    EXPECT_EQ(g_calls, want);
}

// Tail jumps to a primitive that is not there: EAX = 0 and the caller's
// arguments removed all the same (the fixture checks the stack).
TEST_F(CoreHeaps2Tracked, AMissingPrimitiveLeavesTheStackBalanced) {
    st32(kVtable + 4 * 102, 0x00470000);
    EXPECT_EQ(method(core_tracked_heap_realloc_aligned, kHeap, 0x5000u, 30u, 128u), 0u);
    EXPECT_EQ(method(core_tracked_heap_alloc, kHeap, 30u), 0u);
}

TEST_F(CoreHeaps2Tracked, ZeroFilledFormsFollowTheFillFlags) {
    struct Case {
        uint32_t flags;
        bool filled;
    } cases[] = {{4, false}, {6, true}, {0, true}, {2, true}, {0xC, false}};
    for (const Case& c : cases) {
        st32(kHeap + kFill, c.flags);
        gmemset(0x5000, 0xEE, 16);
        answer(102, {0x5000, 0x5000});
        EXPECT_EQ(method(core_tracked_heap_calloc, kHeap, 3u, 3u), 0x5000u);
        EXPECT_EQ(ld8(0x5000), c.filled ? 0 : 0xEE) << c.flags;
        EXPECT_EQ(ld8(0x5008), c.filled ? 0 : 0xEE);
        EXPECT_EQ(ld8(0x5009), 0xEE) << "nine bytes";
        gmemset(0x5000, 0xEE, 16);
        EXPECT_EQ(method(core_tracked_heap_calloc_aligned, kHeap, 2u, 4u, 32u), 0x5000u);
        EXPECT_EQ(ld8(0x5007), c.filled ? 0 : 0xEE);
        EXPECT_EQ(ld8(0x5008), 0xEE);
    }
    EXPECT_EQ(g_calls.back(), (Call{kHeap, 102, {0, 8, 32}}));
    EXPECT_EQ(method(core_tracked_heap_calloc, kHeap, 3u, 3u), 0u) << "no block, no fill";
}

TEST_F(CoreHeaps2Tracked, CountedFreeWithAndWithoutLeadGap) {
    // Small header at 0x5010 without a lead gap: the 16-bit value at h - 2.
    st32(0x5010, 8 << 5);
    st16(0x500E, 0x0007);
    st16(0x500C, 0x0003);
    st64(kHeap + 80, 100);
    st64(kHeap + 88, 10);
    words(kScratch, {0x5014});
    answer(64, {0x99});
    EXPECT_EQ(method(core_tracked_heap_free_counted, kHeap, 4u, kScratch), 0x99u);
    EXPECT_EQ(ld64(kHeap + 80), 107u);
    EXPECT_EQ(ld64(kHeap + 88), 6u);
    EXPECT_EQ(g_calls.back(), (Call{kHeap, 64, {0x5010 - 12}}));

    // With a lead gap: the value at h - 4 and the address h - 14.
    st32(0x5010, 0x40000000u | (8 << 5));
    method(core_tracked_heap_free_counted, kHeap, 0xFFFFFFFFu, kScratch);
    EXPECT_EQ(ld64(kHeap + 80), 110u);
    EXPECT_EQ(ld64(kHeap + 88), 6u - 0xFFFFFFFFull) << "n zero-extended";
    EXPECT_EQ(g_calls.back(), (Call{kHeap, 64, {0x5010 - 14}}));
}

TEST_F(CoreHeaps2Tracked, BlockQueriesFromAPayload) {
    // Small block at 0x5000 (size 0x30, heap byte 2 x 5); large block at
    // 0x6000 (size 0x80010, index 0x25).
    st32(0x5000, (5u << 24) | (0x30 << 5));
    words(0x6000, {0x80000000u | (5u << 24) | (0x10 << 5), 0, 0x80000000u | (1u << 12) | 1});
    EXPECT_EQ(method(core_tracked_heap_usable_size, kHeap, 0x5004u), 0x30u);
    EXPECT_EQ(method(core_tracked_heap_usable_size, kHeap, 0x600Cu), 0x80010u);
    EXPECT_EQ(method(core_tracked_heap_block_heap_byte, kHeap, 0x5004u), 10u);
    EXPECT_EQ(method(core_tracked_heap_block_heap_byte, kHeap, 0x600Cu), 0x25u * 2);
    EXPECT_EQ(method(core_tracked_heap_block_heap_byte, kHeap, 0u), 0xFFFFFFFFu);

    // An aligned payload 0x10 above the small block's payload.
    words(0x500C, {0x10, 0xAAAAAAAFu});
    EXPECT_EQ(method(core_tracked_heap_usable_size, kHeap, 0x5014u), 0x30u - 0x10 - 4);
    EXPECT_EQ(method(core_tracked_heap_block_heap_byte, kHeap, 0x5014u), 10u);
    st32(0x500C, 0x100011);
    EXPECT_EQ(method(core_tracked_heap_block_heap_byte, kHeap, 0x5014u), 0xFFFFFFFFu);

    // Prefix start: 4 below the header, 2 more with a lead gap.
    EXPECT_EQ(plain(core_tracked_block_start, 0x5004u), 0x4FFCu);
    st32(0x5000, 0x40000000u | (0x30 << 5));
    EXPECT_EQ(plain(core_tracked_block_start, 0x5004u), 0x4FFAu);
    EXPECT_EQ(plain(core_tracked_block_start, 0x600Cu), 0x5FFCu);
}

TEST_F(CoreHeaps2Tracked, ObtainingSystemMemoryTracksTheRange) {
    st32(kRecord + 0x80C, 0xFFFFFFFFu);
    st32(kRecord + 0x810, 0);
    st64(kHeap + kUsed, 0x10);
    answer(15, {0x00A00000, 0x00900000, 0xFFFFFFFF});
    EXPECT_EQ(method(core_tracked_heap_obtain_memory, kHeap, 0x1234u, 0x1000u), 0x00A00000u);
    EXPECT_EQ(ld32(kRecord + 0x80C), 0x00A00000u);
    EXPECT_EQ(ld32(kRecord + 0x810), 0x00A01000u);
    EXPECT_EQ(method(core_tracked_heap_obtain_memory, kHeap, 0u, 0x800u), 0x00900000u);
    EXPECT_EQ(ld32(kRecord + 0x80C), 0x00900000u);
    EXPECT_EQ(ld32(kRecord + 0x810), 0x00A01000u);
    EXPECT_EQ(ld64(kHeap + kUsed), 0x1810u);
    EXPECT_EQ(method(core_tracked_heap_obtain_memory, kHeap, 0u, 0x800u), 0xFFFFFFFFu);
    EXPECT_EQ(ld64(kHeap + kUsed), 0x1810u) << "a failure changes nothing";
    const std::vector<Call> want = {
        {kSys, 15, {0x1234, 0x1000}}, {kSys, 15, {0, 0x800}}, {kSys, 15, {0, 0x800}}};
    EXPECT_EQ(g_calls, want);
    EXPECT_EQ(method(core_tracked_heap_lowest_address, kHeap), 0x00900000u);
    EXPECT_EQ(method(core_tracked_heap_highest_address, kHeap), 0x00A01000u);

    // A fixed region obtains nothing and reports its own range.
    g_calls.clear();
    st64(kHeap + kRegion, 0x2000);
    st32(kHeap + kBase, 0x00C00000);
    EXPECT_EQ(method(core_tracked_heap_obtain_memory, kHeap, 0u, 0x800u), 0xFFFFFFFFu);
    EXPECT_TRUE(g_calls.empty());
    EXPECT_EQ(method(core_tracked_heap_lowest_address, kHeap), 0x00C00000u);
    EXPECT_EQ(method(core_tracked_heap_highest_address, kHeap), 0x00C02000u);
}

TEST_F(CoreHeaps2Tracked, ObtainingWithoutAStatisticsRecord) {
    st32(kHeap + kRec, 0);
    st32(0x80C, 0x11111111);
    st32(0x810, 0x22222222);
    answer(15, {0x00A00000});
    EXPECT_EQ(method(core_tracked_heap_obtain_memory, kHeap, 0u, 0x1000u), 0x00A00000u);
    EXPECT_EQ(ld64(kHeap + kUsed), 0x1000u);
    EXPECT_EQ(ld32(0x80C), 0x11111111u) << "nothing written through address 0";
    EXPECT_EQ(ld32(0x810), 0x22222222u);
    EXPECT_EQ(method(core_tracked_heap_lowest_address, kHeap), 0xFFFFFFFFu);
    EXPECT_EQ(method(core_tracked_heap_highest_address, kHeap), 0u);
}

TEST_F(CoreHeaps2Tracked, ReleasingSystemMemory) {
    st64(kHeap + kUsed, 0x400);
    EXPECT_EQ(method(core_tracked_heap_release_memory, kHeap, kStatus, 0x00A00000u, 0x800u),
              kStatus);
    EXPECT_EQ(ld64(kHeap + kUsed), 0u);
    st64(kHeap + kUsed, 0x1000);
    method(core_tracked_heap_release_memory, kHeap, kStatus, 0x00A00000u, 0x800u);
    EXPECT_EQ(ld64(kHeap + kUsed), 0x800u);
    const std::vector<Call> want = {{kSys, 16, {kStatus, 0x00A00000, 0x800}},
                                    {kSys, 16, {kStatus, 0x00A00000, 0x800}}};
    EXPECT_EQ(g_calls, want);

    g_calls.clear();
    st64(kHeap + kRegion, 0x1000);
    method(core_tracked_heap_release_memory, kHeap, kStatus, 0x00A00000u, 0x800u);
    EXPECT_FALSE(status_ok());
    EXPECT_EQ(ld64(kHeap + kUsed), 0x800u);
    EXPECT_TRUE(g_calls.empty());
}

TEST_F(CoreHeaps2Tracked, Slot17GoesToSystemMemory) {
    answer(17, {0x42});
    EXPECT_EQ(method(core_tracked_heap_system_slot17, kHeap, 5u, 6u), 0x42u);
    EXPECT_EQ(g_calls, (std::vector<Call>{{kSys, 17, {5, 6}}}));
}

}  // namespace
