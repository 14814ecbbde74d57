// The page-state map routines: setting runs, counting runs, histograms,
// freeing the maps and the bounds.
#include "game/heap/memory_test_support.h"

namespace {

using namespace mem_test;
using namespace heap;

class PageMap : public MemoryTest {
protected:
    static constexpr uint32_t kMap = 0x00B00000;
    void SetUp() override {
        MemoryTest::SetUp();
        gmemset(kMap, 0, 0x1000);
        st32(kMap + 0x1000, 0x12345678);  // the word after the map
    }
    void set(uint32_t first, uint32_t count, uint32_t state) {
        method(&heap_pagemap_set_range, kMap, first, count, state);
    }
};

TEST_F(PageMap, SetRangeChangesExactlyItsEntries) {
    struct Case {
        uint32_t first, count, state;
    };
    // Inside a word, across a word boundary, a whole map, nothing, and runs
    // that reach past the map's end (cut at its last page).
    const Case cases[] = {{3, 4, 3}, {14, 5, 1}, {0, 0x4000, 2}, {7, 0, 3}, {16380, 10, 3},
                          {0x4000, 4, 3}};
    for (const Case& c : cases) {
        gmemset(kMap, 0, 0x1000);
        set(c.first, c.count, c.state);
        for (uint32_t p = 0; p < 0x4000; ++p) {
            const bool in = p >= c.first && p - c.first < c.count;
            ASSERT_EQ(page_state(kMap, p), in ? c.state : 0u) << c.first << "+" << c.count << " page " << p;
        }
        EXPECT_EQ(ld32(kMap + 0x1000), 0x12345678u) << c.first << "+" << c.count;
    }
}

TEST_F(PageMap, SetRangeReplacesTheOldState) {
    set(0, 32, 3);
    set(8, 4, 1);
    EXPECT_EQ(ld32(kMap), 0xFF55FFFFu);
    EXPECT_EQ(ld32(kMap + 4), 0xFFFFFFFFu);
}

TEST_F(PageMap, CountRun) {
    set(0, 5, 1);
    set(5, 2, 3);
    set(7, 1, 2);
    set(0x3FFE, 2, 1);
    struct Case {
        uint32_t first, maximum, value, mask, expected;
    };
    const Case cases[] = {
        {0, 100, 1, 3, 5},        // stops at the first other state
        {0, 3, 1, 3, 3},          // at most the maximum
        {0, 0, 1, 3, 0},          // maximum 0
        {5, 100, 2, 2, 3},        // mask 2: states 2 and 3 alike
        {5, 100, 3, 3, 2},        // mask 3 tells them apart
        {0x3FFF, 100, 1, 3, 1},   // never past the last page
        {0x3FFE, 0xFFFFFFFF, 1, 3, 2},
        {0x4000, 100, 0, 3, 0},   // outside the map
        {0xFFFFFFFF, 100, 0, 3, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(method(&heap_pagemap_count_run, kMap, c.first, c.maximum, c.value, c.mask), c.expected)
            << c.first << " " << c.maximum << " " << c.value << " " << c.mask;
    }
}

TEST_F(PageMap, HistogramAddsToTheCounters) {
    const uint32_t counters = 0x00B10000;
    words(counters, {1, 2, 3, 4});
    method(&heap_pagemap_histogram, kMap, counters);
    EXPECT_EQ(ld32(counters), 16385u);
    set(0, 10, 1);
    set(100, 7, 3);
    set(0x3FFF, 1, 2);
    method(&heap_pagemap_histogram, kMap, counters);
    EXPECT_EQ(ld32(counters), 16385u + 16384 - 18);
    EXPECT_EQ(ld32(counters + 4), 2u + 10);
    EXPECT_EQ(ld32(counters + 8), 3u + 1);
    EXPECT_EQ(ld32(counters + 12), 4u + 7);
}

TEST_F(PageMap, FreePageMapsGivesEveryMapBack) {
    st32(kPageMapTable + 4 * 0, 0x00C00000);
    st32(kPageMapTable + 4 * 63, 0x00C01000);
    method(&heap_mem_free_page_maps, kServices);
    EXPECT_EQ(g_freed_maps, (std::vector<uint32_t>{0x00C00000, 0x00C01000}));
    for (uint32_t i = 0; i < kPageMapCount; ++i) EXPECT_EQ(page_map_of(i), 0u);
}

TEST_F(PageMap, Bounds) {
    EXPECT_EQ(plain(&heap_mem_low_bound), 0xFFFFFFFFu);
    EXPECT_EQ(plain(&heap_mem_low_bound_or_zero), 0u);
    st32(kLowBound, 0x5000);
    st32(kHighBound, 0x9000);
    EXPECT_EQ(plain(&heap_mem_low_bound), 0x5000u);
    EXPECT_EQ(plain(&heap_mem_low_bound_or_zero), 0x5000u);
    EXPECT_EQ(plain(&heap_mem_high_bound), 0x9000u);
}

}  // namespace
