// The page heap's settings, allocation entry, block size, dump and close.
#include "game/heap/page_heap.h"

#include "game/heap/direct_heap_test_support.h"

namespace {

using namespace direct_test;
using namespace mirel;
namespace pg = heap::page;

uint32_t g_block_size = 0;
void slot_block_size() {
    record(103, 1);
    g_cpu.eax = g_block_size;
    ret(4);
}
void slot_release() {
    record(29, 0);
    g_cpu.eax = 0x2929;
    ret();
}

class PageHeap : public DirectHeapTest {
protected:
    void SetUp() override {
        DirectHeapTest::SetUp();
        g_block_size = 0;
        vslot(39, &recorded<39, 3>);
        vslot(86, &recorded<86, 0>);
        vslot(102, &recorded<102, 3>);
        vslot(103, &slot_block_size);
        vslot(29, &slot_release);
        st32(kHeap + pg::kNoLimit, 1);
        st32(kHeap + pg::kTag, 0x7A6);
    }
    uint32_t realloc(uint32_t old, uint32_t size, uint32_t alignment = 0) {
        const uint32_t esp0 = g_cpu.esp;
        const uint32_t r = thiscall(&heap_page_realloc, kHeap, old, size, alignment);
        EXPECT_EQ(g_cpu.esp, esp0);
        return r;
    }
    // Marks pages [first, last] of the address space as one block.
    void block_pages(uint32_t first, uint32_t last) {
        for (uint32_t page : {first, last}) {
            const uint32_t m = page >> 15;
            if (ld32(kHeap + pg::kMaps + 4 * m) == 0) st32(kHeap + pg::kMaps + 4 * m, 0x03000000 + m * 0x2000);
        }
        auto set = [&](uint32_t page, uint32_t bit) {
            const uint32_t map = ld32(kHeap + pg::kMaps + 4 * (page >> 15));
            const uint32_t p = page & 0x7FFF;
            st32(map + 4 * (p >> 4), ld32(map + 4 * (p >> 4)) | (bit << (2 * (p & 15))));
        };
        set(first, 1);
        set(last, 2);
    }
};

TEST_F(PageHeap, SizesRoundToWholePages) {
    struct Case {
        uint32_t size, bytes;
    } cases[] = {{1, 4096}, {4097, 8192}, {0, 4096}, {4096, 4096}};
    for (const Case& c : cases) {
        reset();
        st32(kHeap + pg::kFlags, pg::kFillPatterns);
        st8(kHeap + pg::kTracking, 1);
        const uint32_t b = realloc(0, c.size);
        EXPECT_EQ(b, kBump);
        EXPECT_EQ(calls_of(1008)[0].args, std::vector<uint32_t>{c.bytes});
        EXPECT_EQ(calls_of(102)[0].args, (std::vector<uint32_t>{b, c.bytes, 1}));
        EXPECT_EQ(calls_of(48)[0].args, (std::vector<uint32_t>{c.bytes, c.bytes, 1}));
        EXPECT_EQ(ld8(b), 0xCD);
        EXPECT_EQ(ld8(b + c.bytes - 1), 0xCD);
    }
}

TEST_F(PageHeap, SecondFamilyAndZeroFill) {
    st32(kHeap + pg::kFlags, 8 | pg::kFillZero);
    gmemset(kBump, 0x77, 4096);
    EXPECT_EQ(realloc(0, 10), kBump);
    EXPECT_EQ(calls_of(1011).size(), 1u);
    EXPECT_EQ(ld8(kBump + 100), 0);
}

TEST_F(PageHeap, AlignmentChoosesTheResizeForm) {
    struct Case {
        uint32_t alignment;
        bool aligned;
    } cases[] = {{0x800, false}, {0x10000, false}, {0, false}, {0x1000, false}, {0x2000, true}};
    for (const Case& c : cases) {
        reset();
        st8(kHeap + pg::kTracking, 1);
        const uint32_t old = 0x05000000;
        for (uint32_t i = 0; i < 16; ++i) st8(old + i, static_cast<uint8_t>(i + 1));
        g_block_size = 4096;
        const uint32_t b = realloc(old, 8192, c.alignment);
        ASSERT_EQ(b, kBump) << std::hex << c.alignment;
        for (uint32_t i = 0; i < 16; ++i) ASSERT_EQ(ld8(b + i), i + 1);
        if (c.aligned) {
            EXPECT_TRUE(calls_of(1010).empty());
            EXPECT_EQ(calls_of(1008)[0].args, std::vector<uint32_t>{8192});
            EXPECT_EQ(calls_of(1009)[0].args, (std::vector<uint32_t>{old, 4096}));
            EXPECT_EQ(calls_of(48).size(), 2u);
        } else {
            EXPECT_EQ(calls_of(1010)[0].args, (std::vector<uint32_t>{old, 8192, 4096}));
            EXPECT_TRUE(calls_of(1009).empty());
            EXPECT_EQ(calls_of(48).size(), 1u);
        }
    }
}

TEST_F(PageHeap, ReleaseFillsAndGivesThePagesBack) {
    st32(kHeap + pg::kFlags, pg::kFillPatterns);
    st8(kHeap + pg::kTracking, 1);
    st32(kHeap + pg::kLock, kLockObject);
    const uint32_t old = 0x05000000;
    g_block_size = 8192;
    EXPECT_EQ(realloc(old, 0xFFFFFFFFu), 0u);
    EXPECT_EQ(ld8(old), 0xFD);
    EXPECT_EQ(ld8(old + 8191), 0xFD);
    EXPECT_EQ(ld8(old + 8192), 0);
    EXPECT_EQ(calls_of(48)[0].args, (std::vector<uint32_t>{8192, 8192, 0}));
    EXPECT_EQ(calls_of(1009)[0].args, (std::vector<uint32_t>{old, 8192}));
    EXPECT_EQ(calls_of(2031).size(), 1u);
    EXPECT_EQ(calls_of(2029).size(), 1u);
    // A null block still calls the release with (0, 0).
    reset();
    EXPECT_EQ(realloc(0, 0xFFFFFFFFu), 0u);
    EXPECT_EQ(calls_of(1009)[0].args, (std::vector<uint32_t>{0, 0}));
    EXPECT_TRUE(calls_of(103).empty());
}

TEST_F(PageHeap, ApprovalRefusedTouchesNothing) {
    st32(kHeap + pg::kFlags, pg::kApproval);
    st32(kHeap + pg::kCheckLevel, 2);
    st32(kHeap + pg::kLock, kLockObject);
    EXPECT_EQ(realloc(0, 100), 0u);
    EXPECT_EQ(calls_of(21)[0].args, (std::vector<uint32_t>{100, 4}));
    EXPECT_TRUE(calls_of(2031).empty());
    EXPECT_TRUE(calls_of(1008).empty());
    EXPECT_EQ(channels(), std::vector<uint32_t>{4});
}

TEST_F(PageHeap, RefusedGrowthReports) {
    struct Case {
        uint32_t flags;
        int32_t level;
        size_t messages;
    } cases[] = {{pg::kQuietGrowth, 1, 1}, {pg::kQuietGrowth, 0, 0}, {0, 3, 1}, {0, 2, 0}};
    for (const Case& c : cases) {
        reset();
        st32(kHeap + pg::kNoLimit, 0);
        st32(kHeap + pg::kGrowthLimit, 4096);
        st32(kHeap + pg::kInUse, 4096);
        st32(kHeap + pg::kFlags, c.flags);
        st32(kHeap + pg::kCheckLevel, static_cast<uint32_t>(c.level));
        st32(kHeap + pg::kLock, kLockObject);
        EXPECT_EQ(realloc(0, 1), 0u);
        EXPECT_EQ(calls_of(21)[0].args, (std::vector<uint32_t>{4096, 1}));
        EXPECT_EQ(print_test::g_messages.size(), c.messages);
        EXPECT_TRUE(calls_of(1008).empty());
        EXPECT_EQ(calls_of(2029).size(), 1u);
    }
}

TEST_F(PageHeap, RefusedPagesReportOnceWhenAsked) {
    st32(kHeap + pg::kCheckLevel, 3);
    g_mem_refuses = true;
    print_test::g_callback_answer = 2;
    EXPECT_EQ(realloc(0, 1), 0u);
    EXPECT_EQ(realloc(0, 1), 0u);
    EXPECT_EQ(channels(), std::vector<uint32_t>{4});
    EXPECT_EQ(ld8(0x003B7335), 1);
    EXPECT_TRUE(calls_of(48).empty());
}

TEST_F(PageHeap, BlockSizeFromTheMaps) {
    block_pages(0x5000, 0x5000);
    block_pages(0x5010, 0x5012);
    block_pages(0x7FFF, 0x8000);  // from map 0 into map 1
    struct Case {
        uint32_t address, bytes;
    } cases[] = {{0x05000000, 4096}, {0x05000FFF, 4096}, {0x05010000, 3 * 4096},
                 {0x05011000, 0},    {0x07FFF000, 8192}, {0x09000000, 0}};
    for (const Case& c : cases) {
        EXPECT_EQ(thiscall(&heap_page_block_size, kHeap, c.address), c.bytes) << std::hex << c.address;
    }
    // A block whose end would lie in a missing map.
    block_pages(0x17FFF, 0x17FFF);
    st32(ld32(kHeap + pg::kMaps + 4 * 2) + 4 * 2047, 1u << 30);  // start bit only
    EXPECT_EQ(thiscall(&heap_page_block_size, kHeap, 0x17FFF000u), 0u);
}

TEST_F(PageHeap, DumpReportsEachBlockAtItsAddress) {
    cstr(0x00319584, "%08X %u");
    block_pages(0x5000, 0x5001);
    block_pages(0x8011, 0x8011);
    g_block_size = 0x4000;
    thiscall(&heap_page_dump, kHeap);
    EXPECT_EQ(print_test::g_journal,
              (std::vector<std::string>{"1:05000000 16384", "fflush1", "1:08011000 16384", "fflush1"}));
    EXPECT_EQ(calls_of(103).size(), 2u);
}

TEST_F(PageHeap, CloseReportsLeaksOnce) {
    struct Case {
        uint32_t in_use;
        uint64_t live;
        size_t messages;
        bool closing;
    } cases[] = {{4096, 1, 1, true}, {0, 3, 1, true}, {0, 0, 0, false}};
    for (const Case& c : cases) {
        reset();
        st32(kHeap + pg::kCheckLevel, 3);
        st8(kHeap + pg::kOpen, 1);
        st32(kHeap + pg::kInUse, c.in_use);
        st64(kHeap + pg::kLiveCount, c.live);
        print_test::g_callback_answer = 2;
        const uint32_t esp0 = g_cpu.esp;
        EXPECT_EQ(thiscall(&heap_page_close, kHeap), 0x2929u);
        EXPECT_EQ(g_cpu.esp, esp0);
        EXPECT_EQ(print_test::g_messages.size(), c.messages);
        EXPECT_EQ(calls_of(86).size(), c.closing ? 1u : 0u);
        EXPECT_EQ(ld8(kHeap + pg::kOpen), 0);
        // Closed: nothing more; reopened: the report stays silenced.
        thiscall(&heap_page_close, kHeap);
        EXPECT_EQ(calls_of(29).size(), 1u);
        st8(kHeap + pg::kOpen, 1);
        thiscall(&heap_page_close, kHeap);
        EXPECT_EQ(print_test::g_messages.size(), c.messages);
    }
}

TEST_F(PageHeap, CloseBelowLevelThreeIsQuiet) {
    st32(kHeap + pg::kCheckLevel, 2);
    st8(kHeap + pg::kOpen, 1);
    st32(kHeap + pg::kInUse, 4096);
    thiscall(&heap_page_close, kHeap);
    EXPECT_TRUE(print_test::g_messages.empty());
    EXPECT_EQ(calls_of(86).size(), 1u);
}

TEST_F(PageHeap, Settings) {
    const uint32_t rec = 0x00490000;
    cstr(0x0031A460, "fill");
    cstr(0x0031A458, "zero");
    cstr(0x0031A44C, "second");
    cstr(0x0031A440, "setup");
    cstr(0x0031A428, "five");
    cstr(0x0031A418, "quiet");
    cstr(0x003186F0, "L0");
    cstr(0x003186E0, "L1");
    cstr(0x003186D0, "L2");
    cstr(0x003186C0, "L3");
    struct Case {
        const char* flags;
        const char* extra;
        const char* level;
        uint32_t expect_flags;
        int32_t expect_level;
    } cases[] = {
        {"fill,quiet", nullptr, "L3 L1", 0x11, 1},
        {"none", "second", nullptr, 8, 7},
        {nullptr, "no", "nothing", 0x40, 7},
        {"setup five zero second", nullptr, "L0", 0x2E, 0},
    };
    for (const Case& c : cases) {
        st32(kHeap + pg::kFlags, 0x40);
        st32(kHeap + pg::kCheckLevel, 7);
        st32(rec + 48, c.extra ? cstr(0x00491000, c.extra) : 0);
        st32(rec + 60, c.flags ? cstr(0x00492000, c.flags) : 0);
        st32(rec + 76, c.level ? cstr(0x00493000, c.level) : 0);
        st32(rec + 32, 0);
        const uint32_t out = 0x00494000;
        EXPECT_EQ(thiscall(&heap_page_apply_settings, kHeap, out, rec), out);
        EXPECT_EQ(ld32(out), kOk);
        EXPECT_EQ(ld32(kHeap + pg::kFlags), c.expect_flags) << c.flags;
        EXPECT_EQ(lds32(kHeap + pg::kCheckLevel), c.expect_level);
    }
    EXPECT_TRUE(calls_of(39).empty());
    st32(rec + 32, 0xFFFFFFFEu);
    thiscall(&heap_page_apply_settings, kHeap, 0x00494000u, rec);
    ASSERT_EQ(calls_of(39).size(), 1u);
    EXPECT_EQ(calls_of(39)[0].args[1], 0xFFFFFFFEu);
    EXPECT_EQ(calls_of(39)[0].args[2], 0xFFFFFFFFu);
}

}  // namespace
