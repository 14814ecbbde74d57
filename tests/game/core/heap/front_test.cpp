// Shared heap front methods: the delegating heap's forwarding and batches,
// the limited heap's settings and forms, and the heap base statistics,
// string copies and tracing.
#include <cstdint>
#include <deque>
#include <map>

#include "heaps_test_support.h"

namespace {

using namespace heaps_test;

// Answers of the recording slots, taken in order (0 when none is left).
std::map<uint32_t, std::deque<uint32_t>> g_answers;

template <uint32_t Slot, unsigned N>
void recording_slot() {
    record(Slot, N);
    auto& q = g_answers[Slot];
    g_cpu.eax = 0;
    if (!q.empty()) {
        g_cpu.eax = q.front();
        q.pop_front();
    }
    mirel::ret(4 * N);
}

class CoreHeapsFront : public HeapTest {
protected:
    void SetUp() override {
        HeapTest::SetUp();
        g_answers.clear();
        uint32_t at = 0x00400000;
        auto add = [&](uint32_t n, mirel_fn fn) { slot(n, at += 0x10, fn); };
        add(24, recording_slot<24, 2>);
        add(28, recording_slot<28, 0>);
        add(29, recording_slot<29, 0>);
        add(30, recording_slot<30, 0>);
        add(39, [] {
            record(39, 3);
            st32(mirel::arg(1), kFailed);  // the limit's own status: not looked at
            mirel::ret(12);
        });
        add(52, recording_slot<52, 1>);
        add(53, recording_slot<53, 2>);
        add(55, recording_slot<55, 3>);
        add(57, recording_slot<57, 3>);
        add(62, recording_slot<62, 2>);
        add(64, recording_slot<64, 1>);
        add(87, recording_slot<87, 0>);
        add(101, recording_slot<101, 3>);
    }
    void answer(uint32_t slot, std::initializer_list<uint32_t> as) {
        g_answers[slot].insert(g_answers[slot].end(), as);
    }
};

// ------------------------------------------------------------ delegating

constexpr uint32_t kDelB = 112, kDelA = 116, kDelAlign = 124, kDelFlag = 126, kDelOpen = 127,
                   kDelDefaultSize = 128;

TEST_F(CoreHeapsFront, DelegatingFormsFillInTheDefaults) {
    st16(kHeap + kDelAlign, 16);
    st32(kHeap + kDelDefaultSize, 48);
    answer(52, {0x5000});
    EXPECT_EQ(method(core_delegating_heap_alloc_default, kHeap), 0x5000u);
    method(core_delegating_heap_calloc, kHeap, 3u, 7u);
    method(core_delegating_heap_alloc, kHeap, 20u);
    method(core_delegating_heap_alloc_aligned, kHeap, 20u, 64u);
    method(core_delegating_heap_realloc, kHeap, 0x5000u, 40u);
    const std::vector<Call> want = {
        {kHeap, 52, {48}},           {kHeap, 55, {3, 7, 16}},         {kHeap, 53, {20, 16}},
        {kHeap, 57, {0, 20, 64}},    {kHeap, 57, {0x5000, 40, 16}},
    };
    EXPECT_EQ(g_calls, want);
}

TEST_F(CoreHeapsFront, DelegatingZeroFilledAllocation) {
    gmemset(0x5000, 0xEE, 16);
    answer(53, {0x5000, 0});
    EXPECT_EQ(method(core_delegating_heap_calloc_aligned, kHeap, 3u, 3u, 8u), 0x5000u);
    for (uint32_t i = 0; i < 9; ++i) EXPECT_EQ(ld8(0x5000 + i), 0);
    EXPECT_EQ(ld8(0x5009), 0xEE) << "3 x 3 bytes: two words and one byte";
    EXPECT_EQ(method(core_delegating_heap_calloc_aligned, kHeap, 0x10000u, 0x10000u, 8u), 0u);
    EXPECT_EQ(g_calls.back(), (Call{kHeap, 53, {0, 8}})) << "the product wraps at 32 bits";
}

TEST_F(CoreHeapsFront, DelegatingBatchIsAllOrNothing) {
    uint32_t sizes = array32(0, {10, 20, 30});
    uint32_t out = array32(0x100, {0xAAAAAAAA, 0xAAAAAAAA, 0xAAAAAAAA});
    answer(52, {0x5000, 0});
    EXPECT_EQ(method(core_delegating_heap_alloc_many, kHeap, kStatus, 3u, sizes, out), kStatus);
    EXPECT_FALSE(status_ok());
    const std::vector<Call> want = {{kHeap, 52, {10}}, {kHeap, 52, {20}}, {kHeap, 62, {1, out}}};
    EXPECT_EQ(g_calls, want);
    EXPECT_EQ(ld32(out), 0x5000u);
    EXPECT_EQ(ld32(out + 4), 0xAAAAAAAAu);

    g_calls.clear();
    answer(52, {0x5000, 0x6000, 0x7000});
    method(core_delegating_heap_alloc_many, kHeap, kStatus, 0x12340003u, sizes, out);
    EXPECT_TRUE(status_ok());
    EXPECT_EQ(ld32(out + 8), 0x7000u);
    EXPECT_EQ(g_calls.size(), 3u) << "count taken from the low 16 bits";

    g_calls.clear();
    method(core_delegating_heap_alloc_many, kHeap, kStatus, 0u, sizes, out);
    EXPECT_TRUE(status_ok());
    EXPECT_TRUE(g_calls.empty());

    uint32_t aligns = array16(0x80, {4, 0x40});
    answer(53, {0x5000, 0});
    method(core_delegating_heap_alloc_many_aligned, kHeap, kStatus, 2u, sizes, out, aligns);
    EXPECT_FALSE(status_ok());
    const std::vector<Call> want2 = {
        {kHeap, 53, {10, 4}}, {kHeap, 53, {20, 0x40}}, {kHeap, 62, {1, out}}};
    EXPECT_EQ(g_calls, want2);
}

TEST_F(CoreHeapsFront, DelegatingBatchFreeAndRestart) {
    uint32_t blocks = array32(0, {0x5000, 0x6000});
    method(core_delegating_heap_free_many, kHeap, 0u, blocks);
    EXPECT_TRUE(g_calls.empty());
    method(core_delegating_heap_free_many, kHeap, 2u, blocks);
    answer(28, {0x1234});
    EXPECT_EQ(method(core_delegating_heap_restart, kHeap), 0x1234u);
    const std::vector<Call> want = {
        {kHeap, 64, {0x5000}}, {kHeap, 64, {0x6000}}, {kHeap, 30, {}}, {kHeap, 28, {}}};
    EXPECT_EQ(g_calls, want);
}

TEST_F(CoreHeapsFront, DelegatingSettings) {
    method(core_delegating_heap_init, kHeap, kStatus, 0xAu, 0xBu, 0xDEADu, 0x1F7u);
    EXPECT_TRUE(status_ok());
    EXPECT_EQ(ld32(kHeap + kDelA), 0xAu);
    EXPECT_EQ(ld32(kHeap + kDelB), 0xBu);
    EXPECT_EQ(ld8(kHeap + kDelFlag), 0xF7);
    st8(kHeap + kDelOpen, 1);
    method(core_delegating_heap_init, kHeap, kStatus, 0x1u, 0x2u, 0u, 0u);
    EXPECT_FALSE(status_ok());
    EXPECT_EQ(ld32(kHeap + kDelA), 0xAu);

    const std::pair<uint32_t, uint16_t> alignments[] = {
        {0, 4}, {1, 4}, {3, 4}, {4, 4}, {5, 5}, {6, 6}, {0x10008, 8}};
    for (auto [given, stored] : alignments) {
        method(core_delegating_heap_set_alignment, kHeap, kStatus, given);
        EXPECT_TRUE(status_ok());
        EXPECT_EQ(ld16(kHeap + kDelAlign), stored) << given;
    }

    constexpr uint32_t kConfig = 0x00380000;
    st32(kConfig + 32, 0);
    EXPECT_EQ(method(core_delegating_heap_configure, kHeap, kStatus, kConfig), kStatus);
    EXPECT_TRUE(status_ok());
    EXPECT_TRUE(g_calls.empty()) << "a limit of 0 sets nothing";
    st32(kConfig + 32, 0xFFFFFFFF);
    method(core_delegating_heap_configure, kHeap, kStatus, kConfig);
    EXPECT_TRUE(status_ok()) << "the limit's own status is ignored";
    ASSERT_EQ(g_calls.size(), 1u);
    EXPECT_EQ(g_calls[0].slot, 39u);
    EXPECT_NE(g_calls[0].args[0], kStatus) << "a local status word";
    EXPECT_EQ(g_calls[0].args[1], 0xFFFFFFFFu);
    EXPECT_EQ(g_calls[0].args[2], 0xFFFFFFFFu) << "sign-extended to 64 bits";
}

// ------------------------------------------------------------ limited

constexpr uint32_t kLimOpen = 112, kLimInUse = 128, kLimLimit = 144, kLimDefaultSize = 172,
                   kLimAlign = 176;

TEST_F(CoreHeapsFront, LimitedOpenResetAndClose) {
    gmemset(kHeap + 112, 0xEE, 72);
    EXPECT_EQ(method(core_limited_heap_open, kHeap), 0u);
    EXPECT_EQ(ld8(kHeap + kLimOpen), 1);
    for (uint32_t off : {128u, 132u, 136u, 140u, 160u, 164u, 168u}) {
        EXPECT_EQ(ld32(kHeap + off), 0u) << off;
    }
    EXPECT_EQ(ld32(kHeap + kLimLimit), 0xEEEEEEEEu) << "the limit is kept";
    EXPECT_EQ(ld32(kHeap + 172), 0xEEEEEEEEu);

    gmemset(kHeap + 128, 0xEE, 44);
    EXPECT_EQ(method(core_limited_heap_reset_counters, kHeap), 0u);
    EXPECT_EQ(ld64(kHeap + 128), 0u);
    EXPECT_EQ(ld32(kHeap + 168), 0u);
    EXPECT_EQ(ld8(kHeap + kLimOpen), 1);

    slot(29, 0x00400800, [] {
        record(29, 0);
        g_calls.back().args.push_back(ld8(kHeap + kLimOpen));
        mirel::ret();
    });
    method(core_limited_heap_close, kHeap);
    EXPECT_EQ(g_calls, (std::vector<Call>{{kHeap, 29, {1}}})) << "hook runs while open";
    EXPECT_EQ(ld8(kHeap + kLimOpen), 0);
}

TEST_F(CoreHeapsFront, LimitedSettingsAndQueries) {
    method(core_limited_heap_set_limit, kHeap, kStatus, 100u, 0u);
    EXPECT_TRUE(status_ok());
    st64(kHeap + kLimInUse, 150);
    method(core_limited_heap_remaining, kHeap);
    EXPECT_EQ(edx_eax(), 0xFFFFFFFFFFFFFFCEull) << "not clamped at 0";
    method(core_limited_heap_set_limit, kHeap, kStatus, 0x89ABCDEFu, 0x01234567u);
    method(core_limited_heap_get_limit, kHeap);
    EXPECT_EQ(edx_eax(), 0x0123456789ABCDEFull);
    st64(kHeap + 160, 0x1122334455667788ull);
    method(core_limited_heap_get_160, kHeap);
    EXPECT_EQ(edx_eax(), 0x1122334455667788ull);

    method(core_limited_heap_set_alignment, kHeap, kStatus, 0u);
    EXPECT_TRUE(status_ok());
    EXPECT_EQ(ld16(kHeap + kLimAlign), 0) << "stored as given";
    method(core_limited_heap_set_alignment, kHeap, kStatus, 0xFFFF0020u);
    g_cpu.eax = 0xABCD0000;
    mirel::thiscall(core_limited_heap_get_alignment, kHeap);
    EXPECT_EQ(g_cpu.eax, 0xABCD0020u) << "AX only";

    method(core_limited_heap_set_default_size, kHeap, kStatus, 96u);
    EXPECT_TRUE(status_ok());
    EXPECT_EQ(method(core_limited_heap_get_default_size, kHeap), 96u);
}

TEST_F(CoreHeapsFront, LimitedFormsGoToThePrimitive) {
    st16(kHeap + kLimAlign, 8);
    st32(kHeap + kLimDefaultSize, 24);
    gmemset(0x5000, 0xEE, 16);
    answer(101, {0, 0, 0, 0x5000, 0x5000, 0});
    method(core_limited_heap_alloc, kHeap, 10u);
    method(core_limited_heap_alloc_aligned, kHeap, 10u, 32u);
    method(core_limited_heap_calloc, kHeap, 0u, 5u);
    method(core_limited_heap_calloc, kHeap, 2u, 3u);
    EXPECT_EQ(method(core_limited_heap_calloc_aligned, kHeap, 1u, 9u, 16u), 0x5000u);
    method(core_limited_heap_realloc, kHeap, 0x5000u, 40u);
    method(core_limited_heap_realloc_max, kHeap, 0x5000u);
    method(core_limited_heap_alloc_default, kHeap);
    const std::vector<Call> want = {
        {kHeap, 101, {0, 10, 8}},      {kHeap, 101, {0, 10, 32}},     {kHeap, 101, {0, 0, 8}},
        {kHeap, 101, {0, 6, 8}},       {kHeap, 101, {0, 9, 16}},      {kHeap, 101, {0x5000, 40, 8}},
        {kHeap, 101, {0x5000, 0xFFFFFFFF, 8}}, {kHeap, 52, {24}},
    };
    EXPECT_EQ(g_calls, want);
    for (uint32_t i = 0; i < 9; ++i) EXPECT_EQ(ld8(0x5000 + i), 0);
    EXPECT_EQ(ld8(0x5009), 0xEE);

    // The aligned reallocation is the primitive itself on the caller's stack.
    g_calls.clear();
    answer(101, {0x7000});
    EXPECT_EQ(method(core_limited_heap_realloc_aligned, kHeap, 0x5000u, 12u, 64u), 0x7000u);
    EXPECT_EQ(g_calls, (std::vector<Call>{{kHeap, 101, {0x5000, 12, 64}}}));
}

// ------------------------------------------------------------ heap base

constexpr uint32_t kSwitch = 104, kFeed = 105;

TEST_F(CoreHeapsFront, StatisticsCountAllocationsAndFrees) {
    method(core_heap_stats_update, kHeap, 100u, 7u, 0x101u);
    method(core_heap_stats_update, kHeap, 100u, 7u, 0x100u);  // flag is 8-bit: 0 = free
    const int64_t want[12] = {100, 100, 0, 100, 7, 7, 0, 7, 1, 1, 0, 1};
    for (int i = 0; i < 12; ++i) EXPECT_EQ(static_cast<int64_t>(ld64(kHeap + 8 + 8 * i)), want[i]) << i;

    // A negative free raises the current value; highest moves only on
    // allocations.
    method(core_heap_stats_update, kHeap, 0xFFFFFF38u /* -200 */, 0u, 0u);
    EXPECT_EQ(static_cast<int64_t>(ld64(kHeap + 24)), 200);
    EXPECT_EQ(static_cast<int64_t>(ld64(kHeap + 32)), 100);
    EXPECT_EQ(static_cast<int64_t>(ld64(kHeap + 16)), -100);
    method(core_heap_stats_update, kHeap, 1u, 0u, 1u);
    EXPECT_EQ(static_cast<int64_t>(ld64(kHeap + 32)), 201);
}

TEST_F(CoreHeapsFront, GameWideStatistics) {
    plain(core_heap_stats_update_global, 64u, 0xFFFFFFFFu, 1u);
    plain(core_heap_stats_update_global, 16u, 0u, 0u);
    EXPECT_EQ(ld64(heaps::kGlobalBytes[0]), 64u);
    EXPECT_EQ(ld64(heaps::kGlobalBytes[1]), 16u);
    EXPECT_EQ(ld64(heaps::kGlobalBytes[2]), 48u);
    EXPECT_EQ(ld64(heaps::kGlobalBytes[3]), 64u);
    EXPECT_EQ(static_cast<int64_t>(ld64(heaps::kGlobalBytes2[0])), -1) << "widened signed";
    EXPECT_EQ(ld64(heaps::kGlobalBytes2[3]), 0u) << "-1 is below the highest value 0";
    EXPECT_EQ(ld64(heaps::kGlobalBlocks[0]), 1u);
    EXPECT_EQ(ld64(heaps::kGlobalBlocks[1]), 1u);
    EXPECT_EQ(ld64(heaps::kGlobalBlocks[2]), 0u);
    EXPECT_EQ(ld64(heaps::kGlobalBlocks[3]), 1u);
}

TEST_F(CoreHeapsFront, ResetAndRefreshOfTheSwitch) {
    gmemset(kHeap + 8, 0x77, 100);
    st8(kHeap + kFeed, 0);
    st8(heaps::kStatsSwitch, 0x5A);
    method(core_heap_stats_reset, kHeap);
    for (uint32_t off = 8; off < 104; off += 8) EXPECT_EQ(ld64(kHeap + off), 0u) << off;
    EXPECT_EQ(ld8(kHeap + kSwitch), 0x5A);
    EXPECT_EQ(ld8(kHeap + kFeed), 1);
    EXPECT_EQ(ld8(kHeap + 106), 0x77) << "nothing past +105";
    st8(heaps::kStatsSwitch, 0x01);
    method(core_heap_stats_refresh_switch, kHeap);
    EXPECT_EQ(ld8(kHeap + kSwitch), 0x01);
}

TEST_F(CoreHeapsFront, StringCopies) {
    cstr(0x6000, "");
    cstr(0x6010, "heap");
    answer(52, {0x5000, 0});
    answer(53, {0x5100});
    EXPECT_EQ(method(core_heap_strdup, kHeap, 0x6000u), 0x5000u);
    EXPECT_EQ(method(core_heap_strdup, kHeap, 0x6010u), 0u) << "no block: nothing written";
    EXPECT_EQ(method(core_heap_strdup_aligned, kHeap, 0x6010u, 16u), 0x5100u);
    EXPECT_STREQ(reinterpret_cast<const char*>(gptr(0x5100)), "heap");
    const std::vector<Call> want = {{kHeap, 52, {1}}, {kHeap, 52, {5}}, {kHeap, 53, {5, 16}}};
    EXPECT_EQ(g_calls, want);
    EXPECT_EQ(ld8(0), 0);

    // The forwarding entry continues in slot 52 with the caller's stack.
    g_calls.clear();
    answer(52, {0x5200});
    EXPECT_EQ(method(core_heap_forward_alloc, kHeap, 77u), 0x5200u);
    EXPECT_EQ(g_calls, (std::vector<Call>{{kHeap, 52, {77}}}));
}

TEST_F(CoreHeapsFront, TracingPassesToTheAttachedObject) {
    constexpr uint32_t kAttached = 0x00390000;
    st32(kAttached, kVtable);  // shares the heap's table: slot 24 records
    st32(heaps::kTraceMask, 0x01);
    answer(87, {kAttached, kAttached, 0});
    method(core_heap_trace, kHeap, 0xAAu, 4u, 2u);  // category not in the mask
    method(core_heap_trace, kHeap, 0xBBu, 0u, 2u);  // category 0 always passes
    method(core_heap_trace, kHeap, 0xCCu, 3u, 5u);  // 3 & 1
    method(core_heap_trace, kHeap, 0xDDu, 0u, 5u);  // no attached object
    const std::vector<Call> want = {
        {kHeap, 87, {}},      {kAttached, 24, {0xBB, 3}}, {kHeap, 87, {}},
        {kAttached, 24, {0xCC, 6}}, {kHeap, 87, {}},
    };
    EXPECT_EQ(g_calls, want);

    g_calls.clear();
    answer(87, {kAttached});
    g_cpu.eax = 0;  // the second entry takes the category from EAX
    method(core_heap_trace_from_eax, kHeap, 0xEEu, 4u, 0u);
    EXPECT_EQ(g_calls.size(), 2u);
}

}  // namespace
