// The range list, range dump and validation, top trimming and range release.
#include "game/heap/block_heap_test_support.h"

namespace {

using namespace block_test;
using namespace mirel;
using print_test::g_journal;

class BlockRanges : public BlockHeapTest {
protected:
    std::vector<uint32_t> pairs() const {
        std::vector<uint32_t> v;
        const uint32_t a = ld32(kTable + kPairs);
        for (int32_t i = 0; i < lds32(kTable + kPairCount); ++i) v.push_back(ld32(a + 4 * i));
        return v;
    }
};

TEST_F(BlockRanges, TrimTopGivesBackWholePagesBeyondMinimumAndPad) {
    struct Case {
        uint32_t pad, length, least, footprint;
        uint32_t al, cut;
    } cases[] = {
        {0x10, 0x1020, 0, 0, 0, 0},            // m + pad + one page: nothing
        {0x0F, 0x1020, 0, 0, 1, 0x1000},       // one byte more: one page
        {0x10, 0x3020, 0, 0, 1, 0x2000},
        {0x10, 0x18, 0, 0, 0, 0},              // a top shorter than m + pad
        {0x10, 0x3020, 0x3000, 0x5000, 1, 0x2000},
        {0x10, 0x3020, 0x3800, 0x5000, 1, 0x1000},  // cut back above the least footprint
        {0x10, 0x3020, 0x4800, 0x5000, 0, 0},
    };
    for (const Case& c : cases) {
        reset();
        const uint32_t top = kLo + 0x1004;
        set_top(top, c.length);
        st32(kHeap + kLeastFootprint, c.least);
        st64(kHeap + kFootprint, c.footprint);
        st32(kTable + kFootprintCounter, 0x9000);
        EXPECT_EQ(method(&heap_trim_top, kHeap, c.pad, 0u) & 0xFF, c.al) << c.length;
        EXPECT_EQ(length_of(top), c.length - c.cut);
        EXPECT_EQ(ld32(kTable + kFootprintCounter), 0x9000 - c.cut);
        const uint32_t start = top + c.length - c.cut;
        if (c.cut != 0) {
            EXPECT_TRUE(prev_in_use(top));
            EXPECT_EQ(tag_of(top), kTagByte);
            ASSERT_EQ(calls_of(104).size(), 1u);
            EXPECT_EQ(calls_of(104)[0].args[1], start);
            EXPECT_EQ(calls_of(104)[0].args[2], c.cut);
            EXPECT_EQ(calls_of(109)[0].args, (std::vector<uint32_t>{start, 0u - c.cut}));
        } else {
            EXPECT_TRUE(calls_of(104).empty());
        }
    }
}

TEST_F(BlockRanges, TrimTopLeavesFixedOrTopLessHeapsAndHonoursKeep) {
    set_top(kLo + 0x1004, 0x5000);
    st32(kHeap + kKeepCleared, 7);
    st64(kHeap + kFixedSize, 0x100000);
    EXPECT_EQ(method(&heap_trim_top, kHeap, 0u, 1u) & 0xFF, 0u);
    st64(kHeap + kFixedSize, 0);
    st32(kTable + kTop, no_top(kTable));
    EXPECT_EQ(method(&heap_trim_top, kHeap, 0u, 1u) & 0xFF, 0u);
    EXPECT_TRUE(calls_of(104).empty());
    st32(kTable + kTop, kLo + 0x1004);
    st32(kHeap + kLeastFootprint, 0x100000);  // ignored with keep
    st64(kHeap + kFootprint, 0x5000);
    EXPECT_EQ(method(&heap_trim_top, kHeap, 0u, 1u) & 0xFF, 1u);
    EXPECT_EQ(ld32(kHeap + kKeepCleared), 0u);
    EXPECT_EQ(length_of(kLo + 0x1004), 0x1000u);
}

TEST_F(BlockRanges, RangeUpdateKeepsThePairList) {
    st32(kTable + kPairCapacity, 0xFFFFFFFEu);  // -2: no array yet
    method(&heap_range_update, kHeap, 0x1000u, 0x1000u);
    EXPECT_EQ(calls_of(1005).at(0).args, (std::vector<uint32_t>{0, 512 * 4}));
    EXPECT_EQ(pairs(), (std::vector<uint32_t>{0x1000, 0x2000}));
    method(&heap_range_update, kHeap, 0x2000u, 0x800u);   // at the end of the last pair: extends
    method(&heap_range_update, kHeap, 0x8000u, 0x1000u);  // elsewhere: appended
    method(&heap_range_update, kHeap, 0x1800u, 0x100u);   // inside an earlier pair: appended
    EXPECT_EQ(pairs(), (std::vector<uint32_t>{0x1000, 0x2800, 0x8000, 0x9000, 0x1800, 0x1900}));
    EXPECT_EQ(ld32(kTable + kMostPairs), 3u);
    method(&heap_range_update, kHeap, 0x8800u, 0xFFFFF800u);  // from the middle: cut back
    method(&heap_range_update, kHeap, 0x1800u, 0xFFFFFF00u);  // from a start: removed
    EXPECT_EQ(pairs(), (std::vector<uint32_t>{0x1000, 0x2800, 0x8000, 0x8800}));
    EXPECT_EQ(ld32(kTable + kRangeTotal), 0x1000u + 0x800 + 0x1000 + 0x100 - 0x800 - 0x100);
    EXPECT_EQ(ld32(kTable + kPairCapacity), 512u);
}

TEST_F(BlockRanges, RangeArrayThatCannotGrowIsReportedOnce) {
    static const auto refuse = [] {
        record(1005, 2);
        g_cpu.eax = 0;
        ret(8);
    };
    mslot(5, +refuse);
    cstr(0x00319394, "no room for ranges");
    st32(kTable + kPairCapacity, 0xFFFFFFFEu);
    print_test::g_callback_answer = 2;
    method(&heap_range_update, kHeap, 0x1000u, 0x1000u);
    method(&heap_range_update, kHeap, 0x3000u, 0x1000u);
    EXPECT_EQ(texts(), (std::vector<std::string>{"no room for ranges"}));
    EXPECT_EQ(ld32(kTable + kPairs), 0u);
    EXPECT_EQ(ld32(kTable + kPairCount), 0u);
}

TEST_F(BlockRanges, ValidateAndDumpWalkTheRange) {
    // [a used 0x20][b used 0x30][c free 0x20] ending exactly at end.
    const uint32_t a = block(kLo + 0x104, 0x20);
    const uint32_t b = block(kLo + 0x124, 0x30);
    const uint32_t c = free_block(kLo + 0x154, 0x20);
    const uint32_t end = c + 0x20;
    block(end, 0x20, false);
    cstr(0x00319584, "used %08X %u");
    cstr(0x003194F8, "broken %08X %u %u %X");
    cstr(0x00319790, "invalid %08X %u %u %X");
    method(&heap_range_dump, kHeap, 0u, a, end);
    EXPECT_EQ(g_journal, lines1({"used " + hex(a + 4) + " 28", "used " + hex(b + 4) + " 44"}));
    st32(0x00330000, 0);
    EXPECT_EQ(method(&heap_range_validate, kHeap, 0x00330000u, 0u, a, end), 0x00330000u);
    EXPECT_EQ(ld32(0x00330000), kOk);
    // A length that carries the walk past the end.
    st32(b, (ld32(b) & ~core::kBlockSizeLoMask) | (0x400u << 5));
    g_journal.clear();
    method(&heap_range_dump, kHeap, 2u, a, end);
    EXPECT_EQ(g_journal, lines1({"used " + hex(a + 4) + " 28", "broken " + hex(b) + " 2 1 404"}));
    method(&heap_range_validate, kHeap, 0x00330000u, 2u, a, end);
    EXPECT_EQ(ld32(0x00330000), kFailed);
    EXPECT_EQ(texts(), (std::vector<std::string>{"invalid " + hex(b) + " 2 1 404"}));
}

TEST_F(BlockRanges, ReleaseTableOfRanges) {
    struct Case {
        const char* what;
        uint32_t start, end;
        bool ok;
        std::vector<uint32_t> given_back;  // start, length
        std::vector<std::string> texts;
    } cases[] = {
        // [used 0x20 | free 0x1FE0] followed by the top.
        {"free range", kLo + 0x2004, kLo + 0x4004, true, {kLo + 0x2000, 0x3000}, {}},
        {"used block", kLo + 0x1004, kLo + 0x4004, false, {}, {}},
        {"starts with the top", kLo + 0x4004, kLo + 0x8004, true, {kLo + 0x4000, 0x5000}, {}},
        {"start outside", kLo - 0x1000, kLo + 0x4004, false, {}, {"W1 4 " + hex(kLo - 0x1000)}},
        {"walk broken", kLo + 0x2004, kLo + 0x3004, false, {}, {"W5 " + hex(kLo + 0x2004)}},
    };
    for (const Case& c : cases) {
        reset();
        cstr(0x003198F0, "W1 %u %08X");
        cstr(0x003199C8, "W5 %08X");
        block(kLo + 0x1004, 0x1000);
        free_block(kLo + 0x2004, 0x2000, 40);
        set_top(kLo + 0x4004, 0x4000);
        // The free block in front, unless the range starts with the top.
        if (c.start != kLo + 0x4004) st32(kLo + 0x4004, ld32(kLo + 0x4004) & ~1u);
        block(kLo + 0x8004, 0x20, false);
        st32(0x00330000, 0);
        method(&heap_range_release, kHeap, 0x00330000u, 4u, c.start, c.end);
        EXPECT_EQ(ld32(0x00330000), c.ok ? kOk : kFailed) << c.what;
        std::vector<uint32_t> back;
        for (const Call& call : calls_of(104)) back = {call.args[1], call.args[2]};
        EXPECT_EQ(back, c.given_back) << c.what;
        EXPECT_EQ(texts(), c.texts) << c.what;
        if (std::string(c.what) == "free range") {
            EXPECT_TRUE(bin_blocks(40).empty());
        }
        if (std::string(c.what) == "starts with the top") {
            EXPECT_EQ(ld32(kTable + kTop), no_top(kTable));
            EXPECT_EQ(bin_blocks(40).size(), 1u);  // no purge
        }
    }
}

}  // namespace
