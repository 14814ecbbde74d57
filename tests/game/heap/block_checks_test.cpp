// Block checks, the whole-heap check, the allocation watch and the binned
// heap's flags and direct blocks on hand-laid heaps.
#include <algorithm>

#include "game/heap/block_heap_test_support.h"

namespace {

using namespace block_test;
using namespace mirel;
using print_test::g_callback_answer;
using print_test::g_messages;

class BlockChecks : public BlockHeapTest {};

TEST_F(BlockChecks, BinIndexFollowsFourBinsPerPowerOfTwo) {
    const std::pair<uint32_t, uint32_t> cases[] = {
        {16, 2},          {248, 31},        {255, 31},        {256, 32},       {320, 33},
        {512, 36},        {0x800000, 92},   {0xE00000, 95},   {0xFFFFFE, 95},  {0xFFFFFF, 95},
        {0x7FFFFFFF, 95}};
    for (auto [t, bin] : cases) EXPECT_EQ(bin_index(t), bin) << t;
}

TEST_F(BlockChecks, SetLastWordWritesTheBoundaryTag) {
    const uint32_t b = block(kLo + 0x100, 0x40);
    method(&heap_block_set_last_word, b, 0x40u);
    EXPECT_EQ(ld32(b + 0x3C), 0x40u);
    const uint32_t big = block(kLo + 0x1000, 0x90010);  // long header
    method(&heap_block_set_last_word, big, 7u);
    EXPECT_EQ(ld32(big + 0x90010 - 4), 7u);
}

TEST_F(BlockChecks, MessagePrintsUntilTheCallbackAnswersTwo) {
    // A top block whose bit 0 is clear (C3) and a free block with a bad tag (F5).
    const uint32_t top = block(kLo + 0x1004, 0x100, false);
    st32(kTable + kTop, top);
    const uint32_t f = free_block(kLo + 0x104, 0x20);
    block(kLo + 0x124, 0x20, false);
    block(kLo + 0x144, 0x20);
    st32(f + 0x1C, 0x99);
    method(&heap_block_check_common, kHeap, top);
    g_callback_answer = 2;
    method(&heap_block_check_common, kHeap, top);
    method(&heap_block_check_common, kHeap, top);
    g_callback_answer = 0;
    method(&heap_block_check_free, kHeap, f);
    method(&heap_block_check_free, kHeap, f);
    const std::string c3 = hex(top) + " C3", f5 = hex(f) + " F5 20";
    EXPECT_EQ(texts(), (std::vector<std::string>{c3, c3, f5, f5}));
    EXPECT_EQ(ld8(0x003B72FA), 1);
    EXPECT_EQ(ld8(0x003B7303), 0);
}

TEST_F(BlockChecks, LevelZeroPrintsNothingButStillWalksTheNeighbours) {
    // A used block whose free neighbour in front has lost its next link.
    const uint32_t p = free_block(kLo + 0x104, 0x20);
    set_next_link(p, 0);
    const uint32_t u = block(kLo + 0x124, 0x20, false);
    block(kLo + 0x144, 0x20);
    set_top(kLo + 0x164, 0x100);
    for (int32_t level : {0, 1}) {
        g_messages.clear();
        st32(kHeap + kReportLevel, static_cast<uint32_t>(level));
        method(&heap_block_report, kHeap, u);
        if (level == 0) {
            EXPECT_TRUE(g_messages.empty());
        } else {
            EXPECT_EQ(texts(), (std::vector<std::string>{hex(p) + " F8"}));
        }
    }
    EXPECT_EQ(next_link(p), 0u);  // nothing repaired
}

TEST_F(BlockChecks, FreeBlockTableOfViolations) {
    struct Case {
        const char* what;
        uint32_t total;
        void (*spoil)(uint32_t f);
        std::vector<std::string> names;
    } cases[] = {
        {"sound", 0x20, [](uint32_t) {}, {}},
        {"bare header", 4, [](uint32_t) {}, {}},
        {"short", 8, [](uint32_t) {}, {"F10 8"}},
        {"odd length", 0x24, [](uint32_t) {}, {"F3 24"}},
        {"free in front", 0x20, [](uint32_t f) { st32(f, ld32(f) & ~1u); }, {"F6"}},
        {"next marked used", 0x20, [](uint32_t f) { st32(f + 0x20, ld32(f + 0x20) | 1); }, {"F1"}},
        {"zero next link", 0x20, [](uint32_t f) { set_next_link(f, 0); }, {"F8"}},
        {"wild prev link", 0x20, [](uint32_t f) { set_prev_link(f, 0x7FFF0000); }, {"F9"}},
        {"marked long header", 0x20,
         [](uint32_t f) {
             st32(f, ld32(f) | core::kBlockLarge);
             st32(f + 8, core::kExtMarker | core::kExtFlag24);
         },
         {"C1", "F2", "F8", "F9"}},  // the links now lie behind the long header
    };
    for (const Case& c : cases) {
        reset();
        const uint32_t f = c.total < 16 ? block(kLo + 0x104, c.total) : free_block(kLo + 0x104, c.total);
        block(kLo + 0x104 + c.total, 0x20, false);  // the block after, free-marked
        block(kLo + 0x124 + c.total, 0x20);         // its successor marks it used
        c.spoil(f);
        method(&heap_block_check_free, kHeap, f);
        std::vector<std::string> want;
        for (const std::string& n : c.names) want.push_back(hex(f) + " " + n);
        EXPECT_EQ(texts(), want) << c.what;
    }
}

TEST_F(BlockChecks, TakenBlockChecksRunPastTheMark) {
    const uint32_t b = block(kLo + 0x100, 0x30);
    block(kLo + 0x130, 0x20);
    method(&heap_block_report_line, kHeap, b, 0x10u);
    EXPECT_EQ(texts(), (std::vector<std::string>{hex(b) + " T7", hex(b) + " T9 30"}));
    g_messages.clear();
    st32(b, ld32(b) | core::kBlockLarge);
    st32(b + 8, core::kExtMarker | core::kExtFlag24);
    st32(b, ld32(b) & ~1u);
    method(&heap_block_report_line, kHeap, b, 0x100u);
    const std::vector<std::string> got = texts();
    ASSERT_EQ(got.size(), 4u);
    EXPECT_EQ(got[0], hex(b) + " T1");
    EXPECT_EQ(got[3], hex(b) + " R1");
}

TEST_F(BlockChecks, SameTopReachedTwoWaysGivesTwoMessages) {
    const uint32_t u = block(kLo + 0x100, 0x20);
    const uint32_t top = block(kLo + 0x120, 0x100, false);
    st32(kTable + kTop, top);
    method(&heap_block_report, kHeap, u);
    method(&heap_block_check_common, kHeap, top);
    EXPECT_EQ(texts(), (std::vector<std::string>{hex(u) + " U1", hex(u) + " U3", hex(top) + " C3"}));
}

// ------------------------------------------------------------ whole heap

class WholeHeap : public BlockHeapTest {
protected:
    // A sound heap: a fast block, a binned free block followed by a used one,
    // and the top.
    void lay_out() {
        st32(kTable + kFastLimit, 72 | kFastMayHold);
        fast = block(kLo + 0x4, 0x20);
        st32(kTable + kFastBins + 4 * 2, fast);
        set_next_link(fast, 0);
        st32(kTable + kProperties, 1);
        binned = free_block(kLo + 0x24, 0x200, 36);
        st32(kTable + kBinMap + 4, 1u << 4);  // bin 36
        used = block(kLo + 0x224, 0x40, false);
        set_top(kLo + 0x264, 0x1000);
    }
    uint32_t fast = 0, binned = 0, used = 0;
};

TEST_F(WholeHeap, SoundHeapRaisesNothing) {
    lay_out();
    method(&heap_check_all, kHeap);
    EXPECT_TRUE(g_messages.empty()) << ::testing::PrintToString(texts());
}

TEST_F(WholeHeap, HeapWithoutTopIsNotWalked) {
    lay_out();
    st32(kTable + kTop, no_top(kTable));
    st32(kTable + kFastBins + 4 * 9, 0x7FFF0000);
    method(&heap_check_all, kHeap);
    EXPECT_TRUE(g_messages.empty());
}

TEST_F(WholeHeap, CorruptHeapsAreReportedAndNotFollowed) {
    struct Case {
        const char* what;
        void (*spoil)(uint32_t fast, uint32_t binned);
        std::vector<std::string> want;  // messages that must be among those printed
    } cases[] = {
        {"wild fast head", [](uint32_t, uint32_t) { st32(kTable + kFastBins + 4 * 2, 0x7FFF0000); },
         {"H4 7FFF0000"}},
        {"wild fast link", [](uint32_t f, uint32_t) { set_next_link(f, 0xFFFFFFF0); },
         {"%F H6"}},
        {"fast block in the wrong list",
         [](uint32_t f, uint32_t) {
             st32(kTable + kFastBins + 4 * 2, 0);
             st32(kTable + kFastBins + 4 * 3, f);
         },
         {"%F H5"}},
        {"fast list above the limit", [](uint32_t f, uint32_t) { st32(kTable + kFastBins + 4 * 8, f); },
         {"H3"}},
        {"zero bin link", [](uint32_t, uint32_t b) { set_next_link(b, 0); }, {"%B F8"}},
        {"overlong length",
         [](uint32_t, uint32_t b) {
             st32(b, (ld32(b) & ~core::kBlockSizeLoMask) | (0x7FFF0u << 5));
         },
         {"%B F5 7FFF4"}},
        {"length past the end of memory",
         [](uint32_t, uint32_t b) {
             st32(b, ld32(b) | core::kBlockLarge);
             st32(b + 8, core::kExtMarker | 0xFFF);
         },
         {"%B F5*"}},
        {"backward boundary tag",
         [](uint32_t, uint32_t b) { st32(b + 0x200 - 4, 0x7FFFFFF0); },
         {"%B F5 200", "%U U2"}},
        {"fast list cycle", [](uint32_t f, uint32_t) { set_next_link(f, f); }, {}},
        {"long-header mark",
         [](uint32_t, uint32_t b) {
             thiscall(&core_block_header_init, b, kTagByte, 0xFFFFFFFFu, 0x200u, 0u, 0u, 1u, 0u);
             st32(b, ld32(b) | 1);
         },
         {"%B C1", "%B F2"}},
        {"bin bit clear", [](uint32_t, uint32_t) { st32(kTable + kBinMap + 4, 0); }, {"H8"}},
        {"wrong bin",
         [](uint32_t, uint32_t b) {
             // Moved to bin 40 whose bit is set.
             const uint32_t s36 = bin_sentinel(kTable, 36), s40 = bin_sentinel(kTable, 40);
             set_next_link(s36, s36);
             set_prev_link(s36, s36);
             set_next_link(s40, b);
             set_prev_link(s40, b);
             set_next_link(b, s40);
             set_prev_link(b, s40);
             st32(kTable + kBinMap + 4, 1u << 8);
         },
         {"%B H9"}},
        {"page size", [](uint32_t, uint32_t) { st32(kTable + kPageSize, 0x1800); }, {"H1"}},
    };
    for (const Case& c : cases) {
        reset();
        lay_out();
        c.spoil(fast, binned);
        method(&heap_check_all, kHeap);
        const std::vector<std::string> got = texts();
        for (std::string w : c.want) {
            if (w.rfind("%F", 0) == 0) w = hex(fast) + w.substr(2);
            if (w.rfind("%B", 0) == 0) w = hex(binned) + w.substr(2);
            if (w.rfind("%U", 0) == 0) w = hex(used) + w.substr(2);
            const bool prefix = !w.empty() && w.back() == '*';
            if (prefix) w.pop_back();
            const bool found = std::any_of(got.begin(), got.end(), [&](const std::string& g) {
                return prefix ? g.rfind(w, 0) == 0 : g == w;
            });
            EXPECT_TRUE(found)
                << c.what << ": " << w << " not in " << ::testing::PrintToString(got);
        }
    }
}

// ------------------------------------------------------------ allocation watch

TEST_F(BlockChecks, WatchReportsOnlyEventsMatchingEveryCriterion) {
    constexpr uint32_t kCb = 0x00A83000;
    static std::vector<std::vector<uint32_t>> seen;
    place(kCb, [] {
        std::vector<uint32_t> v;
        for (unsigned i = 1; i <= 7; ++i) v.push_back(arg(i));
        seen.push_back(v);
        ret();
    });
    words(0x00394708, {0x7, kTagByte, 10, 20, 5, 0xFFFFFFFFu, 1, 3});
    st32(0x003B7268, 5);
    cstr(0x00318B90, "%s %u %u %u %d %u");
    st32(0x00394A68 + 4 * 2, cstr(0x00A84000, "kind2"));
    struct Case {
        uint32_t criteria, kinds, kind, first;
        bool callback;
        std::vector<std::string> lines;
        size_t calls;
    } cases[] = {
        {0, 7, 2, 10, false, {}, 0},
        {8, 7, 2, 99, false, {"kind2 99 20 5 -1 13"}, 0},
        {8, 1, 2, 10, false, {}, 0},
        {2 | 8, 7, 2, 99, false, {}, 0},
        {1 | 2, 7, 2, 10, true, {}, 1},
    };
    for (const Case& c : cases) {
        g_messages.clear();
        seen.clear();
        st32(0x003B726C, c.criteria);
        st32(0x00394708, c.kinds);
        st32(0x003B6DCC, c.callback ? kCb : 0);
        plain(&heap_alloc_watch, kHeap, c.kind, c.first, 20u);
        EXPECT_EQ(texts(), c.lines) << c.criteria;
        EXPECT_EQ(seen.size(), c.calls);
    }
    EXPECT_EQ(seen[0], (std::vector<uint32_t>{kHeap, 2, 10, 20, 5, 0xFFFFFFFFu, 1 | 2 | 4 | 8}));
    EXPECT_TRUE(calls_of(87).empty());  // no owner criterion: the sink is never asked
    // A print threshold of 4 silences the line.
    st32(0x00394724, 4);
    st32(0x003B6DCC, 0);
    st32(0x003B726C, 8);
    g_messages.clear();
    plain(&heap_alloc_watch, kHeap, 2u, 10u, 20u);
    EXPECT_TRUE(g_messages.empty());
}

// ------------------------------------------------------------ binned heap

TEST_F(BlockChecks, GuardBitChangesOnlyOutsideOwnerSearches) {
    struct Case {
        uint32_t old_flags, new_flags;
        bool searching;
        uint32_t stored;
        size_t asked, messages;
    } cases[] = {
        {0x0, 0x6, true, 0x6, 0, 0},   // bit 0 unchanged: slot 31 not asked
        {0x0, 0x1, false, 0x1, 1, 0},
        {0x0, 0x3, true, 0x0, 1, 1},   // refused, reported
        {0x1, 0x0, true, 0x1, 1, 1},
    };
    cstr(0x00319D58, "guards refused");
    for (const Case& c : cases) {
        g_calls.clear();
        g_messages.clear();
        st8(0x003B7331, 0);
        st32(kHeap + kFlags, c.old_flags);
        g_owner_search = c.searching;
        method(&heap_binned_set_flags, kHeap, c.new_flags);
        EXPECT_EQ(ld32(kHeap + kFlags), c.stored);
        EXPECT_EQ(calls_of(31).size(), c.asked);
        EXPECT_EQ(g_messages.size(), c.messages);
    }
}

TEST_F(BlockChecks, GuardedDirectBlockOfSizeZero) {
    st32(kHeap + kFlags, 1 | 2);
    st32(kHeap + kNoLimit, 1);
    st32(kHeap + kTag, 0x44);  // heap index 0x22: bits 0-4 = 2, bits 5-16 = 1
    const uint32_t r = g_bump;
    const uint32_t p = method(&heap_binned_alloc_direct, kHeap, 0u);
    EXPECT_EQ(p, r + 20);
    ASSERT_EQ(calls_of(1002).size(), 1u);
    EXPECT_EQ(calls_of(1002)[0].args, (std::vector<uint32_t>{24}));
    EXPECT_EQ(ld32(r), core::kBlockLarge | (2u << 24) | (12u << 5) | (2u << 1));
    EXPECT_EQ(ld32(r + 8), 0x82000000u | (1u << 12));
    EXPECT_EQ(length_of(r), 24u);
    EXPECT_EQ(ld32(r + 12), 8u);
    EXPECT_EQ(ld32(r + 16), kFrontGuard);
    EXPECT_EQ(ld32(r + 20), kBackGuard);
    st32(core::kHeapListEven, 0x00460000);
    words(0x00460000, {0x00460100, 0x40});
    st32(0x00460100 + 4 * 0x22, kHeap);
    EXPECT_EQ(method(&heap_binned_is_own, kHeap, p) & 0xFF, 1u);
    st32(p - 8, 0x100011);
    EXPECT_EQ(method(&heap_binned_is_own, kHeap, p) & 0xFF, 0u);
}

TEST_F(BlockChecks, DirectBlockFillAndRefusals) {
    st32(kHeap + kFlags, 2 | 4);
    st32(kHeap + kNoLimit, 1);
    const uint32_t p = method(&heap_binned_alloc_direct, kHeap, 6u);
    EXPECT_EQ(ld32(p), 0xCDCDCDCDu);
    EXPECT_EQ(ld32(p + 4), 0xCDCDCDCDu);  // the rounded payload
    // Over the limit and no growth: 0, no region taken.
    st32(kHeap + kNoLimit, 0);
    st32(kHeap + kGrowthLimit, 0x100);
    st32(kHeap + kInUse, 0x100);
    g_calls.clear();
    EXPECT_EQ(method(&heap_binned_alloc_direct, kHeap, 8u), 0u);
    EXPECT_TRUE(calls_of(1002).empty());
    EXPECT_EQ(calls_of(21).size(), 1u);
    // Growth that makes room.
    g_grow = true;
    g_calls.clear();
    EXPECT_NE(method(&heap_binned_alloc_direct, kHeap, 8u), 0u);
    EXPECT_EQ(calls_of(1002).size(), 1u);
}

TEST_F(BlockChecks, BinTableCreation) {
    st32(0x003B7274, 3);
    method(&heap_binned_create_bin_table, kHeap, 0u);
    const uint32_t t = ld32(kHeap + kState);
    EXPECT_NE(t, kTable);
    EXPECT_EQ(calls_of(1004)[0].args, (std::vector<uint32_t>{512, 4}));
    EXPECT_NE(ld32(t + kPairs), 0u);
    EXPECT_EQ(ld32(t + kPairCapacity), 512u);
    EXPECT_EQ(ld32(t + 2060), 0xFFFFFFFFu);
    EXPECT_EQ(ld32(t + kTop), 0u);
    EXPECT_EQ(ld32(0x003B7274), 4u);
}

TEST_F(BlockChecks, FieldGettersAndLockStateClear) {
    const std::pair<mirel_fn, uint32_t> getters[] = {
        {&heap_field176_get, 176}, {&heap_field136_get, 136}, {&heap_field144_get, 144},
        {&heap_field156_get, 156}, {&heap_field148_get, 148}};
    for (auto [f, offset] : getters) {
        st32(kHeap + offset, 0x1000 + offset);
        EXPECT_EQ(method(f, kHeap), 0x1000 + offset);
    }
    st32(kHeap + kLock, kLockObject);
    st32(kLockObject + 8, 5);
    st8(kHeap + 127, 1);
    EXPECT_EQ(method(&heap_clear_field120_state, kHeap), 0u);
    EXPECT_EQ(ld32(kLockObject + 8), 0u);
    EXPECT_EQ(ld8(kHeap + 127), 0u);
    st32(kHeap + kLock, 0);
    st32(8, 0x77);
    method(&heap_clear_field120_state, kHeap);
    EXPECT_EQ(ld32(8), 0x77u);  // no write through 0
}

TEST_F(BlockChecks, UnlockGivesTheLockBackWithTheHeap) {
    static std::vector<uint32_t> given;
    given.clear();
    st32(kLockObject, kLockVt);
    place(kFns + 0x900, [] {
        given.push_back(ld32(arg(1)));
        ret(4);
    });
    st32(kLockVt + 4 * kLockGive, kFns + 0x900);
    method(&heap_binned_unlock, kHeap);
    EXPECT_TRUE(given.empty());
    st32(kHeap + kLock, kLockObject);
    method(&heap_binned_unlock, kHeap);
    EXPECT_EQ(given, (std::vector<uint32_t>{kHeap}));
}

}  // namespace
