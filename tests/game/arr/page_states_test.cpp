// The providers' page-state methods: marking, the range test, the search,
// the memory status, the page dumps and the status report.
#include <string>

#include "game/heap/memory_test_support.h"

void rtl_sprintf();

namespace {

using namespace mem_test;
using namespace heap;

constexpr uint32_t kNone = 0xFFFFFFFFu;
constexpr uint32_t kOut = 0x00B20000;

class PageStates : public MemoryTest {
protected:
    void SetUp() override {
        MemoryTest::SetUp();
        place(core::kRtlSprintf, &rtl_sprintf);
        cstr(0x0031A7AC, "%08X : ");  // 11 characters
        cstr(0x0031A79C, "%08X -\n");
    }
    uint32_t mark(uint32_t state, uint32_t a, uint32_t size) {
        st32(kOut, 0x77777777);
        EXPECT_EQ(method(&arr_pages_mark, kServices, kOut, state, a, size), kOut);
        return ld32(kOut);
    }
    bool available(uint32_t a, uint32_t size) {
        return (method(&arr_pages_range_available, kServices, a, size) & 0xFF) != 0;
    }
    uint32_t find(uint32_t size) { return method(&arr_pages_find_available, kServices, size); }
    // Pages 10..13 of stretch 0 available, page 14 in use, bounds 0..0x10000.
    void four_free_pages() {
        mark(kPageFree, 0xA000, 0x4000);
        mark(kPageMapped, 0xE000, 0x1000);
        st32(kLowBound, 0);
        st32(kHighBound, 0x10000);
    }
    std::vector<std::string> printed() {
        std::vector<std::string> v;
        for (const std::string& e : print_test::g_journal) {
            if (e.rfind("1:", 0) == 0) v.push_back(e.substr(2));
        }
        return v;
    }
};

TEST_F(PageStates, MarkAcrossTwoStretchesCreatesBothMaps) {
    EXPECT_EQ(mark(kPageMapped, 0x03FFF000, 0x2000), FrontTest::kOk);
    ASSERT_EQ(page_map_of(0), kMaps);
    ASSERT_EQ(page_map_of(1), kMaps + 0x1000);
    EXPECT_EQ(page_state(page_map_of(0), 0x3FFF), kPageMapped);
    EXPECT_EQ(page_state(page_map_of(1), 0), kPageMapped);
    uint32_t counters[4] = {0, 0, 0, 0};
    for (uint32_t r = 0; r < 2; ++r) {
        for (uint32_t p = 0; p < kPagesPerMap; ++p) ++counters[page_state(page_map_of(r), p)];
    }
    EXPECT_EQ(counters[0], 2 * kPagesPerMap - 2);  // the rest is zero-filled
    EXPECT_EQ(counters[3], 2u);
    EXPECT_EQ(ld32(kLowBound), 0x03FFF000u);
    EXPECT_EQ(ld32(kHighBound), 0x04001000u);
    // The bounds only widen.
    mark(kPageFree, 0x04000000, 0x1000);
    EXPECT_EQ(ld32(kLowBound), 0x03FFF000u);
    EXPECT_EQ(ld32(kHighBound), 0x04001000u);
}

TEST_F(PageStates, MarkEndingAtAStretchBoundaryCreatesItsMap) {
    mark(kPageFree, 0x07FFF000, 0x1000);
    EXPECT_NE(page_map_of(1), 0u);
    ASSERT_NE(page_map_of(2), 0u);
    for (uint32_t p = 0; p < kPagesPerMap; ++p) ASSERT_EQ(page_state(page_map_of(2), p), 0u);
}

TEST_F(PageStates, MarkWithoutAMapFailsAndWritesNothing) {
    gmemset(0, 0x5C, 0x1000);
    g_map_alloc_fails = true;
    EXPECT_EQ(mark(kPageMapped, 0x1000, 0x2000), FrontTest::kFailed);
    EXPECT_EQ(page_map_of(0), 0u);
    for (uint32_t a = 0; a < 0x1000; a += 4) ASSERT_EQ(ld32(a), 0x5C5C5C5Cu) << a;
    g_map_alloc_fails = false;
    EXPECT_EQ(mark(kPageMapped, 0x1000, 0x2000), FrontTest::kOk);
    EXPECT_EQ(state_of(0x2000), kPageMapped);
}

TEST_F(PageStates, RangeTest) {
    four_free_pages();
    struct Case {
        uint32_t a, size;
        bool expected;
    };
    const Case cases[] = {{0xA000, 0x4000, true},   {0xA000, 0x5000, false}, {0xA000, 0, false},
                          {0xA800, 0x100, true},    {0xD000, 0x1000, true},  {0xE000, 0x10, false},
                          {0x9000, 0x2000, false},  {0x04000000, 0x1000, false}};
    for (const Case& c : cases) {
        EXPECT_EQ(available(c.a, c.size), c.expected) << std::hex << c.a << "+" << c.size;
    }
}

TEST_F(PageStates, SearchFindsTheFirstLongEnoughRun) {
    EXPECT_EQ(find(0x1000), kNone);  // no map at all
    four_free_pages();
    EXPECT_EQ(find(16384), 0xA000u);
    EXPECT_EQ(find(16385), kNone);
    EXPECT_EQ(find(1), 0xA000u);
    // A run carries over into the next stretch; a stretch without a map
    // breaks it.
    mark(kPageFree, 0x03FFE000, 0x6000);
    st32(kHighBound, 0x0C010000);
    EXPECT_EQ(find(0x6000), 0x03FFE000u);
    mark(kPageFree, 0x07FFF000, 0x1000);
    st32(kPageMapTable + 4 * 2, 0);  // stretch 2 has no map
    mark(kPageFree, 0x0C000000, 0x6000);
    EXPECT_EQ(find(0x7000), kNone);
    mark(kPageFree, 0x0C006000, 0x1000);
    EXPECT_EQ(find(0x7000), 0x0C000000u);
}

TEST_F(PageStates, MemoryStatus) {
    const uint32_t record = 0x00B30000;
    gmemset(record, 0, 84);
    method(&arr_memory_status, kServices, record);
    EXPECT_EQ(ld32(record + 12), 0u);
    EXPECT_EQ(ld32(record + 16), 0u);
    four_free_pages();
    st32(kLowBound, 0x1000);
    EXPECT_EQ(method(&arr_memory_status, kServices, record), 0xF000u);
    // The break answers -1 (no region yet): the span to the top uses the
    // high bound.
    const uint32_t expected[21] = {kNone, 0xF000, 0xF000, 0x1000, 0x4000, kNone, kNone, kNone,
                                   kNone, kNone,  kNone,  kNone,  kNone,  kNone, kNone, kNone,
                                   kNone, kNone,  kNone,  kNone,  kNone};
    for (uint32_t w = 0; w < 21; ++w) EXPECT_EQ(ld32(record + 4 * w), expected[w]) << w;
}

std::string digits(char d, size_t n) { return std::string(n, d); }

TEST_F(PageStates, DumpRangePrintsSixtyFourPagesALine) {
    mark(kPageFree, 0xA000, 100 * 0x1000);
    mark(kPageMapped, 0x49000, 0x2000);  // pages 73 and 74
    method(&arr_pages_dump_range, kServices, 0xA000u, 100u * 0x1000);
    EXPECT_EQ(printed(), (std::vector<std::string>{"0000A000 : " + digits('1', 63) + "3\n",
                                                   "0004A000 : 3" + digits('1', 35) + "\n"}));
    // Every line is flushed.
    EXPECT_EQ(print_test::g_journal.size(), 6u);
    EXPECT_EQ(print_test::g_journal[1], "flush1");
    EXPECT_EQ(print_test::g_journal[2], "fflush1");
}

TEST_F(PageStates, DumpRangeEdges) {
    mark(kPageFree, 0x03FF0000, 0x10000);
    // Exactly 64 pages: one line, no empty line after it.
    method(&arr_pages_dump_range, kServices, 0x03FC0000u, 64u * 0x1000);
    EXPECT_EQ(printed(), (std::vector<std::string>{"03FC0000 : " + digits('0', 48) + digits('1', 16) + "\n"}));
    // Into a stretch without a map: only the mapped stretch's pages.
    st32(kPageMapTable + 4, 0);
    print_test::g_journal.clear();
    method(&arr_pages_dump_range, kServices, 0x03FFE000u, 0x4000u);
    EXPECT_EQ(printed(), (std::vector<std::string>{"03FFE000 : 11\n"}));
    // Nothing for an empty range.
    print_test::g_journal.clear();
    method(&arr_pages_dump_range, kServices, 0x03FFE000u, 0u);
    EXPECT_TRUE(printed().empty());
}

TEST_F(PageStates, DumpLinesAreTextNotFormats) {
    cstr(0x0031A7AC, "%08X %%: ");  // a prefix that prints a percent sign
    mark(kPageFree, 0, 0x1000);
    method(&arr_pages_dump_range, kServices, 0u, 0x1000u);
    EXPECT_EQ(printed(), (std::vector<std::string>{"00000000 %:1\n"}));
}

int g_dump_done = 0;
void dump_done() {
    ++g_dump_done;
    mirel::ret();
}

TEST_F(PageStates, DumpAll) {
    g_dump_done = 0;
    slot(34, &dump_done);
    mark(kPageMapped, 0x03FFF000, 0x2000);
    method(&arr_pages_dump_all, kServices);
    const std::vector<std::string> lines = printed();
    ASSERT_EQ(lines.size(), 512u + 62);
    EXPECT_EQ(lines[0], "00000000 : " + digits('0', 64) + "\n");
    EXPECT_EQ(lines[255], "03FC0000 : " + digits('0', 63) + "3\n");
    EXPECT_EQ(lines[256], "04000000 : 3" + digits('0', 63) + "\n");
    EXPECT_EQ(lines[512], "08000000 -\n");
    EXPECT_EQ(lines[573], "FC000000 -\n");
    EXPECT_EQ(g_dump_done, 1);
}

TEST_F(PageStates, StatusReportPrintsTitleAndTwentyOneWords) {
    cstr(0x0031AB50, "Memory status");
    for (uint32_t w = 0; w < 21; ++w) cstr(0x0031AB24 - 0x2C * w, "word " + std::to_string(w) + " = %d");
    four_free_pages();
    method(&arr_memory_status_report, kServices);
    const std::vector<std::string> lines = printed();
    ASSERT_EQ(lines.size(), 22u);
    EXPECT_EQ(lines[0], "Memory status");
    EXPECT_EQ(lines[1], "word 0 = -1");
    EXPECT_EQ(lines[2], "word 1 = 65536");
    EXPECT_EQ(lines[4], "word 3 = 4096");
    EXPECT_EQ(lines[5], "word 4 = 16384");
    EXPECT_EQ(lines[21], "word 20 = -1");
}

}  // namespace
