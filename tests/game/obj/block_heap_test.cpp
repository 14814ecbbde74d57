// The block heap's set-up, consolidation, free, trim, check, settings and
// close on hand-laid heaps.
#include "game/obj/block_heap.h"

#include "game/heap/block_heap_test_support.h"

namespace {

using namespace block_test;
using namespace mirel;

class BlockHeapOps : public BlockHeapTest {
protected:
    static uint32_t payload(uint32_t h) { return core::block_payload_of(h); }
};

TEST_F(BlockHeapOps, FreeOfASmallBlockGoesToItsFastList) {
    const uint32_t old = kLo + 0x2004;
    st32(kTable + kFastBins, old);
    const uint32_t h = block(kLo + 0x104, 16);
    method(&obj_blockheap_free, kHeap, payload(h));
    EXPECT_EQ(ld32(kTable + kFastBins), h);
    EXPECT_EQ(next_link(h), old);
    EXPECT_EQ(ld32(kTable + kFastLimit), 72u | kFreedInto | kFastMayHold);
    EXPECT_TRUE(bin_blocks(1).empty());
}

TEST_F(BlockHeapOps, FreeBetweenTwoFreeNeighboursMergesAllThree) {
    const uint32_t a = free_block(kLo + 0x104, 0x20);
    const uint32_t b = block(kLo + 0x124, 0x60, false);
    const uint32_t c = free_block(kLo + 0x184, 0x20);
    const uint32_t d = block(kLo + 0x1A4, 0x20, false);
    set_top(kLo + 0x1C4, 0x1000);
    st32(kTable + kFastLimit, 72);
    method(&obj_blockheap_free, kHeap, payload(b));
    EXPECT_EQ(bin_blocks(1), (std::vector<uint32_t>{a}));
    EXPECT_EQ(length_of(a), 0xA0u);
    EXPECT_TRUE(prev_in_use(a));
    EXPECT_EQ(ld32(a + 0x9C), 0xA0u);  // boundary tag
    EXPECT_FALSE(prev_in_use(d));
    EXPECT_EQ(ld32(kTable + kFastLimit), 72u | kFreedInto);
    EXPECT_TRUE(texts().empty()) << ::testing::PrintToString(texts());  // checks at level 1 pass
    (void)c;
}

TEST_F(BlockHeapOps, FreeBelowTheTopGrowsTheTop) {
    const uint32_t b = block(kLo + 0x104, 0x60);
    set_top(kLo + 0x164, 0x1000);
    method(&obj_blockheap_free, kHeap, payload(b));
    EXPECT_EQ(ld32(kTable + kTop), b);
    EXPECT_EQ(length_of(b), 0x1060u);
    EXPECT_TRUE(prev_in_use(b));
    EXPECT_TRUE(bin_blocks(1).empty());
    EXPECT_TRUE(texts().empty());
}

TEST_F(BlockHeapOps, LargeFreeConsolidatesTheFastLists) {
    const uint32_t f = block(kLo + 0x104, 0x20);
    st32(kTable + kFastBins + 4 * 2, f);
    st32(kTable + kFastLimit, 72 | kFreedInto | kFastMayHold);
    const uint32_t u = block(kLo + 0x124, 0x20);
    const uint32_t big = block(kLo + 0x144, 0x20000);
    block(kLo + 0x20144, 0x20);
    set_top(kLo + 0x20164, 0x1000);
    method(&obj_blockheap_free, kHeap, payload(big));
    EXPECT_EQ(ld32(kTable + kFastBins + 4 * 2), 0u);
    EXPECT_EQ(ld32(kTable + kFastLimit) & kFastMayHold, 0u);
    EXPECT_EQ(bin_blocks(1), (std::vector<uint32_t>{f, big}));
    EXPECT_FALSE(prev_in_use(u));
    EXPECT_EQ(ld32(f + 0x1C), 0x20u);
    EXPECT_TRUE(calls_of(104).empty());  // the top is below the trim threshold
}

TEST_F(BlockHeapOps, FreeOfZeroOrOfAMarkedBlockDoesNothing) {
    method(&obj_blockheap_free, kHeap, 0u);
    const uint32_t h = kLo + 0x104;
    thiscall(&core_block_header_init, h, kTagByte, 0xFFFFFFFFu, 0x100u, 0u, 0u, 1u, 0u);
    st32(h, ld32(h) | 1);
    set_top(kLo + 0x204, 0x1000);
    st32(kHeap + kCheckLevel, 0);
    method(&obj_blockheap_free, kHeap, payload(h));
    EXPECT_EQ(ld32(kTable + kTop), kLo + 0x204);
    EXPECT_TRUE(bin_blocks(1).empty());
    EXPECT_EQ(ld32(kTable + kFastLimit), 72u);
}

TEST_F(BlockHeapOps, FastBlocksInFrontOfTheTopMergeIntoIt) {
    const uint32_t f1 = block(kLo + 0x104, 0x10);
    const uint32_t f2 = block(kLo + 0x114, 0x10);
    set_top(kLo + 0x124, 0x1000);
    st32(kTable + kFastBins, f2);
    set_next_link(f2, f1);
    set_next_link(f1, 0);
    st32(kTable + kFastLimit, 72 | kFreedInto | kFastMayHold);
    method(&obj_blockheap_consolidate, kHeap);
    EXPECT_EQ(ld32(kTable + kTop), f1);
    EXPECT_EQ(length_of(f1), 0x1020u);
    EXPECT_TRUE(prev_in_use(f1));
    EXPECT_EQ(ld32(kTable + kFastBins), 0u);
    EXPECT_EQ(ld32(kTable + kFastLimit), 72u | kFreedInto);
    EXPECT_TRUE(texts().empty()) << ::testing::PrintToString(texts());
}

TEST_F(BlockHeapOps, ConsolidationStopsAtAFastLinkOutsideTheHeap) {
    const uint32_t f = block(kLo + 0x104, 0x10);
    set_top(kLo + 0x114, 0x1000);
    st32(kTable + kFastBins, f);
    set_next_link(f, 0x7FFF0000);
    st32(0x7FFF0000, 0x11111111);
    st32(kTable + kFastLimit, 72 | kFreedInto | kFastMayHold);
    method(&obj_blockheap_consolidate, kHeap);
    EXPECT_EQ(ld32(kTable + kTop), f);  // the sound block merged
    EXPECT_EQ(ld32(0x7FFF0000), 0x11111111u);  // nothing written out there
    EXPECT_EQ(ld32(kTable + kFastBins), 0u);
}

TEST_F(BlockHeapOps, ConsolidationOfAFreshStateSetsItUp) {
    struct Case {
        uint32_t setup, tag;
        uint64_t region;
        uint32_t base;
        uint32_t fast, top;
        bool long_header;
        uint32_t length;
    } cases[] = {
        {0x10, 2, 0, 0, 72, 0, false, 0},
        {75, 2, 0, 0, 72, 0, false, 0},
        {76, 2, 0, 0, 76, 0, false, 0},
        {0x10, 2, 0x2000, 0x1000, 72, 0x1004, false, 0x1FFC},
        {0x10, 2, 0x2000, 0x1004, 72, 0x1004, false, 0x2000},
        {0x10, 2, 0x80003, 0x1004, 72, 0x1004, false, 0},
        {0x10, 2, 0x80004, 0x1004, 72, 0x1004, true, 0x80004},
        {0x10, 0x40, 0x2000, 0x1004, 72, 0x1004, true, 0x2000},
    };
    for (const Case& c : cases) {
        reset();
        gmemset(kTable, 0xEE, kStateBytes);
        st32(kTable + kFastLimit, 0);
        st32(kTable + kProperties, 0);
        st32(kHeap + kMinLength, c.setup);
        st32(kHeap + kTag, c.tag);
        st64(kHeap + kFixedSize, c.region);
        g_fixed_base = c.base;
        method(&obj_blockheap_consolidate, kHeap);
        EXPECT_EQ(ld32(kTable + kFastLimit), c.fast);
        const uint32_t top = c.top != 0 ? c.top : no_top(kTable);
        EXPECT_EQ(ld32(kTable + kTop), top) << c.region;
        for (uint32_t i : {1u, 2u, 95u}) EXPECT_TRUE(bin_blocks(i).empty());
        EXPECT_EQ(ld32(kTable + kTrimThreshold), 0x40000u);
        EXPECT_EQ(ld32(kTable + kTopPad), 0u);
        EXPECT_EQ(ld32(kTable + kPageSize), 0x1000u);
        EXPECT_EQ(ld32(kTable + kProperties) & 1, 1u);
        if (c.top != 0) {
            EXPECT_EQ((ld32(top) & core::kBlockLarge) != 0, c.long_header) << c.region;
            EXPECT_TRUE(prev_in_use(top));
            EXPECT_EQ(tag_of(top), c.tag);
            if (c.length != 0) {
                EXPECT_EQ(length_of(top), c.length) << c.region;
            }
        }
    }
}

// ------------------------------------------------------------ trim

class BlockHeapTrim : public BlockHeapTest {
protected:
    static constexpr uint32_t kSegs = 0x00470000;
    // Segment 0 holds one free block, segment 1 a used block; the top lies apart.
    void lay_out() {
        free_block(kLo + 0x2004, 0x2000, 40);
        block(kLo + 0x4004, 0x20, false);
        block(kLo + 0x8004, 0x20);
        block(kLo + 0x8024, 0x20);
        set_top(kLo + 0x10004, 0x1000);
        words(kSegs, {kLo + 0x2004, kLo + 0x4004, kLo + 0x8004, kLo + 0x8024});
        st32(kTable + kPairs, kSegs);
        st32(kTable + kPairCapacity, 4);
        st32(kTable + kPairCount, 4);
    }
};

TEST_F(BlockHeapTrim, FreeSegmentGoesBackAndTheTableCloses) {
    lay_out();
    EXPECT_EQ(method(&obj_blockheap_trim, kHeap, 0u) & 0xFF, 1u);
    EXPECT_EQ(ld32(kTable + kPairCount), 2u);
    for (uint32_t i = 0; i < 4; ++i)
        EXPECT_EQ(ld32(kSegs + 4 * i), (std::vector<uint32_t>{kLo + 0x8004, kLo + 0x8024, 0, 0})[i]);
    ASSERT_EQ(calls_of(104).size(), 1u);
    EXPECT_EQ(calls_of(104)[0].args[1], kLo + 0x2000);
    EXPECT_EQ(calls_of(104)[0].args[2], 0x3000u);
    EXPECT_TRUE(bin_blocks(40).empty());
}

TEST_F(BlockHeapTrim, FixedRegionOrBadTableAnswersZero) {
    lay_out();
    st64(kHeap + kFixedSize, 0x100000);
    EXPECT_EQ(method(&obj_blockheap_trim, kHeap, 0u) & 0xFF, 0u);
    EXPECT_EQ(ld32(kTable + kPairCount), 4u);
    st64(kHeap + kFixedSize, 0);
    st32(kTable + kPairCount, 6);
    st32(kHeap + kReportLevel, 3);
    cstr(0x0031D424, "bad segment table");
    print_test::g_callback_answer = 2;
    EXPECT_EQ(method(&obj_blockheap_trim, kHeap, 0u) & 0xFF, 0u);
    EXPECT_EQ(method(&obj_blockheap_trim, kHeap, 0u) & 0xFF, 0u);
    EXPECT_EQ(texts(), (std::vector<std::string>{"bad segment table"}));
    EXPECT_TRUE(calls_of(104).empty());
}

TEST_F(BlockHeapTrim, CheckAnswersWhatTheSegmentsSay) {
    lay_out();
    st32(0x00330000, 0);
    EXPECT_EQ(method(&obj_blockheap_check, kHeap, 0x00330000u), 0x00330000u);
    EXPECT_EQ(ld32(0x00330000), kOk);
    st32(kSegs + 4, kLo + 0x3004);  // segment 0 now ends inside its free block
    method(&obj_blockheap_check, kHeap, 0x00330000u);
    EXPECT_EQ(ld32(0x00330000), kFailed);
    st32(kTable + kPairCapacity, 0);
    method(&obj_blockheap_check_segments, kHeap, 0x00330000u);
    EXPECT_EQ(ld32(0x00330000), kFailed);
}

// ------------------------------------------------------------ settings and close

TEST_F(BlockHeapOps, SettingsBuildFlagsAndLevels) {
    const std::pair<uint32_t, const char*> tokens[] = {
        {0x0031A460, "fill"},    {0x0031A458, "zero"},   {0x0031BE28, "guard"},
        {0x0031BE1C, "trace"},   {0x0031A440, "phys"},   {0x0031A428, "stats"},
        {0x0031BE0C, "strict"},  {0x0031A418, "quiet"},  {0x0031BE00, "check0"},
        {0x0031BDF0, "check1"},  {0x0031BDDC, "check2"}, {0x0031BDCC, "check3"},
        {0x003186F0, "report0"}, {0x003186E0, "report1"}, {0x003186D0, "report2"},
        {0x003186C0, "report3"}};
    for (auto [at, text] : tokens) cstr(at, text);
    const uint32_t settings = 0x00480000;
    st32(settings + 0x3C, cstr(0x00481000, "zero,guard,quiet"));
    st32(settings + 0x44, cstr(0x00482000, "check3 check1"));
    st32(settings + 0x4C, cstr(0x00483000, "none"));
    st32(kHeap + kFlags, 0xFFFF);
    st32(kHeap + kReportLevel, 2);
    st32(0x00330000, 0);
    method(&obj_blockheap_configure, kHeap, 0x00330000u, settings);
    EXPECT_EQ(ld32(0x00330000), kOk);
    EXPECT_EQ(ld32(kHeap + kFlags), 0x04u | 0x01u | 0x20u);
    EXPECT_EQ(ld32(kHeap + kCheckLevel), 1u);
    EXPECT_EQ(ld32(kHeap + kReportLevel), 2u);
    // While the heap takes part in owner searches the guard bit stays.
    g_owner_search = true;
    st32(settings + 0x3C, cstr(0x00481000, "fill"));
    method(&obj_blockheap_configure, kHeap, 0x00330000u, settings);
    EXPECT_EQ(ld32(kHeap + kFlags), 0x25u);
}

TEST_F(BlockHeapOps, CloseReportsBytesInUseAndGivesTheStateBack) {
    cstr(0x0031BF00, "in use %s %u %u %u");
    cstr(0x0031BEA8, "live %s");
    cstr(0x0030AC04, "heap");
    st32(kHeap + kReportLevel, 3);
    st32(kHeap + kCheckLevel, 0);
    st64(kHeap + kInUse, 0x40);
    st64(kHeap + 0x58, 3);
    st32(kTable + kPairs, 0x00470000);
    st32(0x003B7274, 2);
    vslot(86, &recorded<86, 0>);
    vslot(25, &recorded<25, 1>);
    method(&obj_blockheap_close, kHeap);
    EXPECT_EQ(texts(), (std::vector<std::string>{"in use heap 2 64 0"}));
    EXPECT_EQ(calls_of(100).size(), 1u);
    EXPECT_EQ(calls_of(86).size(), 1u);
    EXPECT_EQ(calls_of(25).size(), 1u);
    EXPECT_EQ(ld32(kHeap + kState), 0u);
    std::vector<uint32_t> freed;
    for (const Call& c : calls_of(1007)) freed.push_back(c.args[0]);
    EXPECT_EQ(freed, (std::vector<uint32_t>{0x00470000, kTable}));
    EXPECT_EQ(ld32(0x003B6620), 0x40u);
    EXPECT_EQ(ld32(0x003B7274), 1u);
}

}  // namespace
