// The block heap's allocation, growth, resize, aligned allocation and
// request entry over a fake memory source, and its construction.
#include <deque>
#include <map>
#include <random>

#include "game/core/globals.h"
#include "game/heap/block_heap_test_support.h"
#include "game/obj/block_heap.h"

namespace {

using namespace block_test;
using namespace mirel;

// Answers of slot 103: extends in place at the end of the last region it
// gave (when allowed) and gives fresh regions from a queue; -1 otherwise.
std::deque<uint32_t> g_regions;
uint32_t g_region_end = 0;
bool g_extend = false;
std::deque<uint32_t> g_grow_answers, g_low_answers;
std::vector<std::vector<uint32_t>> g_watch;

void slot_obtain() {
    record(103, 2);
    const uint32_t at = arg(1), size = arg(2);
    g_cpu.eax = 0xFFFFFFFFu;
    if (at != 0 && g_extend && at == g_region_end) {
        g_cpu.eax = at;
        g_region_end += size;
    } else if (at == 0 && !g_regions.empty()) {
        g_cpu.eax = g_regions.front();
        g_regions.pop_front();
        g_region_end = g_cpu.eax + size;
    }
    ret(8);
}
uint32_t next_answer(std::deque<uint32_t>& q) {
    if (q.empty()) return 0;
    const uint32_t v = q.front();
    q.pop_front();
    return v;
}
void slot_grow_hook() {  // (size, reason); a yes to a budget question raises the limit
    record(21, 2);
    const uint32_t yes = next_answer(g_grow_answers);
    if (yes && arg(2) == 1) st32(kHeap + kGrowthLimit, 0xFFFFFFF0u);
    g_cpu.eax = 0x12345600u | yes;
    ret(8);
}
void slot_low_memory() {
    record(26, 1);
    g_cpu.eax = 0x12345600u | next_answer(g_low_answers);
    ret(4);
}
void watch_callback() {  // cdecl (heap, kind, first, second, ...)
    g_watch.push_back({arg(2), arg(3), arg(4)});
    ret();
}

constexpr uint32_t kWatchFn = 0x00460000, kOther = 0x00470000, kList = 0x00480000;

class BlockAlloc : public BlockHeapTest {
protected:
    void SetUp() override {
        BlockHeapTest::SetUp();
        g_regions.clear();
        g_region_end = 0;
        g_extend = false;
        g_grow_answers.clear();
        g_low_answers.clear();
        g_watch.clear();
        vslot(103, &slot_obtain);
        vslot(21, &slot_grow_hook);
        vslot(26, &slot_low_memory);
        vslot(49, &recorded<49, 0>);
        st32(kLockObject, kLockVt);
        place(kLockVt + 0x200, &recorded<31, 2>);
        place(kLockVt + 0x210, &recorded<29, 1>);
        st32(kLockVt + 4 * 31, kLockVt + 0x200);
        st32(kLockVt + 4 * 29, kLockVt + 0x210);
        st32(kTable + kFastLimit, 72 | kFreedInto);
        st32(kHeap + kGrowthLimit, 0xFFFFFFFFu);
        st32(kHeap + kNoLimit, 1);
        // The first heap list holds this heap at index 1 (tag 2).
        st32(kList, kList + 0x10);
        st32(kList + 4, 4);
        st32(kList + 0x14, kHeap);
        st32(core::kHeapListEven, kList);
        for (uint32_t f : {0x0031E818u, 0x0031E7B8u, 0x0031E418u, 0x0031E8F0u, 0x0031F2B0u,
                           0x0031F020u, 0x0031EF70u, 0x0031F1F0u, 0x0031F1B4u, 0x0031C260u,
                           0x0031EEB8u, 0x0031F170u, 0x0031F318u})
            cstr(f, ("R" + hex(f).substr(4)).c_str());
    }
    uint32_t malloc(uint32_t q) { return method(&obj_bheap_malloc, kHeap, q); }
    uint32_t request(uint32_t p, uint32_t n, uint32_t a = 0) {
        return method(&obj_bheap_request, kHeap, p, n, a);
    }
    static uint32_t head(uint32_t p) { return core::block_header_of(p); }
    std::vector<uint32_t> slots(std::initializer_list<uint32_t> wanted) const {
        std::vector<uint32_t> v;
        for (const Call& c : g_calls)
            for (uint32_t w : wanted)
                if (c.slot == w) v.push_back(c.slot);
        return v;
    }
    // The heap's own whole check finds nothing (and nothing was reported before).
    bool clean_check() {
        method(&heap_check_all, kHeap);
        return texts().empty();
    }
};

TEST_F(BlockAlloc, HeadersRecordTheRequestAndTheHeapTag) {
    struct Case {
        uint32_t tag, q;
        uint32_t header, length, pad;
    } cases[] = {
        {2, 1, 4, 16, 2},          // round4(1) + 4 + 8 = 16
        {2, 0x80000, 12, 0x80010, 3},
        {64, 8, 12, 24, 3},        // a tag above 63 takes the long header
        {2, 20, 4, 24, 0},
    };
    for (const Case& c : cases) {
        reset();
        st32(kHeap + kTag, c.tag);
        thiscall(&core_block_header_init, kLo + 4, c.tag, 0xFFFFFFFFu, 0xF0000u, 0u, 0u, 0u, 0u);
        set_in_use_at(kLo + 4);
        st32(kTable + kTop, kLo + 4);
        const uint32_t p = malloc(c.q);
        const uint32_t h = kLo + 4;
        ASSERT_EQ(p, h + c.header) << c.q;
        EXPECT_EQ(size_of(h), c.q);
        EXPECT_EQ(length_of(h), c.length);
        EXPECT_EQ((ld32(h) >> 1) & 0xF, c.pad);
        EXPECT_EQ(tag_of(h), c.tag);
        EXPECT_EQ(ld32(p - 4) >> 31, c.header == 12 ? 1u : 0u);
        EXPECT_EQ(ld32(kTable + kTop), h + c.length);
        EXPECT_TRUE(prev_in_use(h + c.length));
        EXPECT_EQ(tag_of(h + c.length), c.tag);  // the new top too
        EXPECT_TRUE(texts().empty()) << ::testing::PrintToString(texts());
    }
}

TEST_F(BlockAlloc, BinsOfTheLargeSizes) {
    EXPECT_EQ(ccall(&core_size_class, 0xFFFFFFu), 95u);
    EXPECT_EQ(ccall(&core_size_class, 0x1000000u), 95u);
    // The unsorted pass files what it passes: 248 into bin 31, 256 into bin 32.
    set_top(kLo + 0x1004, 0x10000);
    const uint32_t a = free_block(kLo + 0x104, 248);
    block(kLo + 0x1FC, 16);
    const uint32_t b = free_block(kLo + 0x20C, 256);
    block(kLo + 0x30C, 16);
    block(kLo + 0x31C, 0x1004 - 0x31C);
    malloc(0x2000);
    EXPECT_EQ(bin_blocks(31), (std::vector<uint32_t>{a}));
    EXPECT_EQ(bin_blocks(32), (std::vector<uint32_t>{b}));
    EXPECT_EQ(ld32(kTable + kBinMap), 1u << 31);
    EXPECT_EQ(ld32(kTable + kBinMap + 4), 1u);
    EXPECT_TRUE(bin_blocks(1).empty());
}

TEST_F(BlockAlloc, FastListsServeTheirLengths) {
    for (auto [q, list] : {std::pair<uint32_t, uint32_t>{1, 0x004}, {64, 0x020}}) {
        reset();
        const uint32_t f = block(kLo + 0x104, q == 1 ? 16 : 72);
        set_next_link(f, 0);
        st32(kTable + list, f);
        set_top(kLo + 0x204, 0x1000);
        EXPECT_EQ(malloc(q), f + 4);
        EXPECT_EQ(ld32(kTable + list), 0u);
        EXPECT_EQ(size_of(f), q);
        EXPECT_EQ(ld32(kTable + kTop), kLo + 0x204u);
    }
}

TEST_F(BlockAlloc, FirstAllocationSetsTheStateUpAndGrows) {
    gmemset(kTable, 0, kStateBytes);
    g_regions = {kLo};
    const uint32_t p = malloc(1);
    EXPECT_EQ(ld32(kTable + kFastLimit), 72u);
    for (uint32_t i : {1u, 2u, 95u}) EXPECT_TRUE(bin_blocks(i).empty());
    ASSERT_EQ(p, kLo + 8);
    const auto obtained = calls_of(103);
    ASSERT_EQ(obtained.size(), 2u);
    EXPECT_EQ(obtained[0].args,
              (std::vector<uint32_t>{no_top(kTable), 0x00431000u - no_top(kTable)}));
    EXPECT_EQ(obtained[1].args, (std::vector<uint32_t>{0u, 0x1000u}));  // page_up(16 + 16 + 4)
    EXPECT_EQ(calls_of(109).at(0).args, (std::vector<uint32_t>{kLo + 4, 0xFFCu}));
    EXPECT_EQ(ld32(kTable + kTop), kLo + 20);
    EXPECT_EQ(length_of(kLo + 20), 0xFFCu - 16);
    EXPECT_TRUE(clean_check()) << ::testing::PrintToString(texts());
}

TEST_F(BlockAlloc, ExactFitInTheUnsortedListFilesNothingElse) {
    set_top(kLo + 0x1004, 0x1000);
    const uint32_t exact = free_block(kLo + 0x104, 0x30);
    block(kLo + 0x134, 0x20, false);
    const uint32_t other = free_block(kLo + 0x154, 0x40);
    block(kLo + 0x194, 0x1004 - 0x194, false);
    EXPECT_EQ(malloc(0x28), exact + 4);
    EXPECT_EQ(size_of(exact), 0x28u);
    EXPECT_EQ(length_of(exact), 0x30u);
    EXPECT_TRUE(prev_in_use(kLo + 0x134));
    EXPECT_EQ(bin_blocks(1), (std::vector<uint32_t>{other}));
    EXPECT_EQ(ld32(kTable + kBinMap), 0u);
    EXPECT_TRUE(clean_check()) << ::testing::PrintToString(texts());
}

TEST_F(BlockAlloc, SmallRequestsInARowUseTheLastRemainder) {
    set_top(kLo + 0x1004, 0x1000);
    const uint32_t r = free_block(kLo + 0x104, 0x100);
    block(kLo + 0x204, 0x100, false);
    block(kLo + 0x304, 0x40);
    block(kLo + 0x344, 0x1004 - 0x344);
    st32(kTable + kRemembered, r);
    EXPECT_EQ(malloc(12), r + 4);
    EXPECT_EQ(malloc(12), r + 0x14);
    const uint32_t rest = r + 0x20;
    EXPECT_EQ(ld32(kTable + kRemembered), rest);
    EXPECT_EQ(bin_blocks(1), (std::vector<uint32_t>{rest}));
    EXPECT_EQ(length_of(rest), 0xE0u);
    EXPECT_EQ(ld32(rest + 0xDC), 0xE0u);  // footer
    EXPECT_TRUE(clean_check()) << ::testing::PrintToString(texts());
    // With a second block in the unsorted list the remainder is filed, and
    // the bitmap search splits the smallest fitting block.
    const uint32_t second = free_block(kLo + 0x304, 0x40);
    st32(kLo + 0x344, ld32(kLo + 0x344) & ~1u);
    EXPECT_EQ(malloc(12), second + 4);
    EXPECT_EQ(bin_blocks(bin_index(0xE0)), (std::vector<uint32_t>{rest}));
    EXPECT_EQ(ld32(kTable + kRemembered), second + 16);
    EXPECT_EQ(bin_blocks(1), (std::vector<uint32_t>{second + 16}));
}

TEST_F(BlockAlloc, TopOnlyModeNeverReusesFreedBlocks) {
    set_top(kLo + 0x1004, 0x1000);
    free_block(kLo + 0x104, 0x30);
    block(kLo + 0x134, 0x1004 - 0x134, false);
    st32(kHeap + kFlags, 0x10);
    EXPECT_EQ(malloc(0x28), kLo + 0x1008);
    EXPECT_EQ(bin_blocks(1).size(), 1u);
}

TEST_F(BlockAlloc, EqualLargeBlocksAreFiledBeforeOlderOnes) {
    set_top(kLo + 0x1004, 0x10000);
    const uint32_t older = free_block(kLo + 0x104, 0x200, 36);
    block(kLo + 0x304, 0x10);
    const uint32_t newer = free_block(kLo + 0x314, 0x200);
    block(kLo + 0x514, 0x1004 - 0x514);
    st32(kTable + kBinMap + 4, 1u << (36 - 32));
    malloc(0x400);
    EXPECT_EQ(bin_blocks(36), (std::vector<uint32_t>{newer, older}));
}

TEST_F(BlockAlloc, NoRemainderBelowTheMinimumIsSplitOff) {
    struct Case {
        uint32_t length, q, bin;
    } cases[] = {
        {0x210, 0x200, 36},      // large bin: 8 bytes over, handed out whole
        {0x80008, 0x7FFFD, 1},   // exact fit of a long free block by a short request
    };
    for (const Case& c : cases) {
        reset();
        st32(kTable + kFastLimit, 72 | kFreedInto);
        const uint32_t v = free_block(kLo + 0x104, c.length, c.bin);
        if (c.bin != 1) st32(kTable + kBinMap + 4 * (c.bin >> 5), 1u << (c.bin & 31));
        block(v + c.length, 0x10);
        set_top(v + c.length + 0x10, 0x1000);
        const uint32_t p = malloc(c.q);
        ASSERT_EQ(p, v + 4) << c.length;  // the short header: the whole request fits
        EXPECT_EQ(size_of(v), c.q);
        EXPECT_EQ(length_of(v), c.length);
        EXPECT_GE(v + c.length, p + c.q);
        EXPECT_TRUE(prev_in_use(v + c.length));
        EXPECT_TRUE(clean_check()) << ::testing::PrintToString(texts());
    }
}

TEST_F(BlockAlloc, GrowthInPlaceAndInAFreshRegion) {
    const uint32_t t = kLo + 0xF04;
    block(kLo + 4, 0xF00);
    set_top(t, 0xFC);
    g_hi = kLo + 0x20000;
    g_region_end = kLo + 0x1000;
    g_extend = true;
    uint32_t p = malloc(0x200);
    ASSERT_EQ(p, t + 4);
    EXPECT_EQ(calls_of(103).at(0).args, (std::vector<uint32_t>{kLo + 0x1000, 0x1000u}));
    EXPECT_EQ(calls_of(109).at(0).args, (std::vector<uint32_t>{kLo + 0x1000, 0x1000u}));
    EXPECT_EQ(ld32(kTable + kTop), t + 0x208);
    EXPECT_EQ(length_of(t + 0x208), 0x2000u - 0xF04 - 0x208);
    EXPECT_TRUE(clean_check()) << ::testing::PrintToString(texts());

    // Fresh region: the old top is fenced and freed, the region used from 4 mod 8.
    g_extend = false;
    g_calls.clear();
    const uint32_t old = ld32(kTable + kTop), old_length = length_of(old);
    g_regions = {kLo + 0x10000};
    p = malloc(0x1000);
    ASSERT_EQ(p, kLo + 0x10008);
    EXPECT_EQ(calls_of(109).at(0).args, (std::vector<uint32_t>{kLo + 0x10004, 0x1FFCu}));
    const uint32_t s8 = old_length & ~7u;
    EXPECT_EQ(ld32(old + s8 - 4), 1u);
    EXPECT_EQ(ld32(old + s8 - 8), 0u);  // its in-use bit cleared by the free in front
    EXPECT_EQ(bin_blocks(1), (std::vector<uint32_t>{old}));
    EXPECT_EQ(length_of(old), s8 - 8);
    EXPECT_EQ(ld32(kTable + kTrimThreshold), 0x40000u);
    EXPECT_EQ(ld32(kTable + kTop), kLo + 0x10004 + 0x1008);

    // A short old top is closed by two fence posts at its start.
    st32(kHeap + kFlags, kModeTopOnly);
    g_regions = {kLo + 0x18000};
    const uint32_t small = ld32(kTable + kTop);
    block(small, 0x14);
    st32(kTable + kTop, small);
    malloc(0x100);
    EXPECT_EQ(ld32(small), 1u);
    EXPECT_EQ(ld32(small + 4), 1u);
}

TEST_F(BlockAlloc, ReserveStatesAndReports) {
    struct Case {
        uint64_t footprint;
        uint32_t flags, asked, state;
        bool reported;
    } cases[] = {
        {0, 0, 0x10000 - 0x1000, 1, false},  // the whole reserve less +0x38, page-rounded
        {0x20000, 0x40, 0x1000, 2, true},
        {0x20000, 0, 0x1000, 2, false},
    };
    for (const Case& c : cases) {
        reset();
        st32(kHeap + kReserve, 0x10000);
        st32(kHeap + kReserveTaken, 0x1000);
        st64(kHeap + kFootprint, c.footprint);
        st32(kHeap + kFlags, c.flags);
        st32(kTable + kFastLimit, 72);
        g_regions = {kLo};
        ASSERT_NE(malloc(1), 0u);
        EXPECT_EQ(calls_of(103).at(1).args.at(1), c.asked);
        EXPECT_EQ(ld32(kHeap + kGrowthState), c.state);
        const bool said = !texts().empty() && texts()[0].rfind("RE818", 0) == 0;
        EXPECT_EQ(said, c.reported) << ::testing::PrintToString(texts());
    }
}

TEST_F(BlockAlloc, FailedRoundsAskTheLowMemoryHookTwiceThenTheGrowHook) {
    set_top(kLo + 4, 0x20);
    g_grow_answers = {1, 1, 0};
    EXPECT_EQ(malloc(0x100), 0u);
    std::vector<uint32_t> hooks;
    std::vector<uint32_t> levels;
    for (const Call& c : g_calls) {
        if (c.slot == 26 || c.slot == 21) hooks.push_back(c.slot);
        if (c.slot == 26) levels.push_back(c.args[0]);
        if (c.slot == 21) {
            EXPECT_EQ(c.args, (std::vector<uint32_t>{0x100u, 3u}));
        }
    }
    EXPECT_EQ(hooks, (std::vector<uint32_t>{26, 26, 21, 26, 26, 21, 21}));
    EXPECT_EQ(levels, (std::vector<uint32_t>{0, 1, 0, 1}));
    // A yes from the low-memory hook starts the round again.
    reset();
    set_top(kLo + 4, 0x20);
    g_low_answers = {0, 1};
    g_regions = {};
    EXPECT_EQ(malloc(0x100), 0u);
    EXPECT_EQ(calls_of(26).size(), 4u);
    EXPECT_EQ(calls_of(21).size(), 1u);
}

TEST_F(BlockAlloc, ResizeKeepsALongHeaderGrowsIntoTopAndJoinsTheBlockBehind) {
    g_hi = kLo + 0x400000;
    const uint32_t h = kLo + 4;
    thiscall(&core_block_header_init, h, kTagByte, 0x100000u, 0x100010u, 0u, 0u, 0u, 0u);
    set_in_use_at(h);
    set_top(h + 0x100010, 0x10000);
    st32(kTable + kTrimThreshold, 0xFFFFFFFFu);
    gmemset(h + 12, 0x5A, 100);
    const uint32_t p = method(&obj_bheap_realloc, kHeap, h + 12, 100u);
    EXPECT_EQ(p, h + 12);
    EXPECT_EQ(header_length(h), 12u);
    EXPECT_EQ(size_of(h), 100u);
    EXPECT_EQ(length_of(h), 112u);  // nb 104 plus the kept 8
    EXPECT_EQ(ld32(kTable + kTop), h + 112);
    EXPECT_EQ(ld8(p + 99), 0x5Au);
    EXPECT_TRUE(clean_check()) << ::testing::PrintToString(texts());

    // Growth into top past 0x80000: the bytes move 8 up.
    reset();
    g_hi = kLo + 0x400000;
    block(h, 0x108);
    st32(h, (ld32(h) & ~0x00FFFFFEu) | (0x100u << 5) | (1u << 1));
    set_top(h + 0x108, 0x100000);
    for (uint32_t i = 0; i < 0x100; ++i) st8(h + 4 + i, static_cast<uint8_t>(i));
    const uint32_t grown = method(&obj_bheap_realloc, kHeap, h + 4, 0x80000u);
    EXPECT_EQ(grown, h + 12);
    for (uint32_t i = 0; i < 0x100; ++i) ASSERT_EQ(ld8(grown + i), i & 0xFF);
    EXPECT_EQ(length_of(h), 0x80010u);
    EXPECT_EQ(ld32(kTable + kTop), h + 0x80010);

    // The block the allocator hands out right behind the old one joins it.
    reset();
    block(h, 0x20);
    const uint32_t behind = block(h + 0x20, 0x48);
    set_next_link(behind, 0);
    st32(kTable + kFastBins + 4 * 7, behind);
    block(h + 0x68, 0x10);
    set_top(h + 0x78, 0x1000);
    gmemset(h + 4, 0x33, 0x18);
    EXPECT_EQ(method(&obj_bheap_realloc, kHeap, h + 4, 0x40u), h + 4);
    EXPECT_EQ(size_of(h), 0x40u);
    EXPECT_EQ(length_of(h), 0x48u);
    EXPECT_EQ(ld32(kTable + kFastBins + 4 * 2), h + 0x48);  // the rest went back
    EXPECT_EQ(ld8(h + 4 + 0x17), 0x33u);
}

TEST_F(BlockAlloc, AlignedAllocationRoundsTheAlignment) {
    struct Case {
        uint32_t a, n, effective, top_advance;
    } cases[] = {
        {12, 8, 16, 56},     // asks 16 + 16 + 16 = 48 bytes
        {24, 8, 32, 72},     // asks 16 + 32 + 16
        {17, 8, 32, 72},
        {64, 100, 64, 192},  // asks 104 + 64 + 16 = 184
        {8, 8, 8, 16},       // a plain allocation
    };
    for (const Case& c : cases) {
        reset();
        set_top(kLo + 4, 0x10000);
        const uint32_t p = method(&obj_bheap_alloc_aligned, kHeap, c.a, c.n);
        ASSERT_NE(p, 0u);
        EXPECT_EQ(p % c.effective, 0u) << c.a;
        EXPECT_EQ(ld32(kTable + kTop), kLo + 4 + c.top_advance) << c.a;
        EXPECT_EQ(size_of(head(p)), c.n);
        EXPECT_GE(length_of(head(p)), (c.n + 11) & ~7u);
        EXPECT_TRUE(clean_check()) << c.a << ::testing::PrintToString(texts());
    }
}

TEST_F(BlockAlloc, GuardedAllocationAndFills) {
    set_top(kLo + 4, 0x10000);
    st32(kHeap + kFlags, 1);
    const uint32_t u = request(0, 10, 8);
    const uint32_t base = kLo + 8;
    ASSERT_EQ(u, base + 8);
    EXPECT_EQ(size_of(kLo + 4), 22u);
    EXPECT_EQ(ld32(u - 4), kFrontGuard);
    EXPECT_EQ(ld32(u - 8), 8u);
    EXPECT_EQ(ld32(kLo + 4 + length_of(kLo + 4) - 4), kBackGuard);

    struct Case {
        uint32_t flags;
        uint8_t fill;
    } cases[] = {{2, 0xCD}, {4, 0x00}, {6, 0xCD}};
    for (const Case& c : cases) {
        reset();
        set_top(kLo + 4, 0x10000);
        gmemset(kLo + 8, 0x77, 0x100);
        st32(kHeap + kFlags, c.flags);
        const uint32_t p = request(0, 40, 8);
        for (uint32_t i = 0; i < 40; ++i) ASSERT_EQ(ld8(p + i), c.fill) << c.flags;
        const uint32_t q = request(p, 80, 8);  // a resize is never filled
        EXPECT_EQ(q, p);
        EXPECT_EQ(ld8(q + 50), 0x77u);
        request(q, 0xFFFFFFFFu, 8);
        if (c.flags & 2) {
            EXPECT_EQ(ld8(q + 20), 0xFDu);
        }
    }
}

TEST_F(BlockAlloc, BudgetDenialRetriesThroughTheGrowHook) {
    set_top(kLo + 4, 0x10000);
    st32(kHeap + kNoLimit, 0);
    st32(kHeap + kGrowthLimit, 100);
    st32(kHeap + kInUse, 90);
    g_grow_answers = {1};
    EXPECT_NE(request(0, 20), 0u);
    EXPECT_EQ(calls_of(21).at(0).args, (std::vector<uint32_t>{20u, 1u}));
    // Refused: 0, and the budget report with the limit and the counter.
    st32(kHeap + kGrowthLimit, 100);
    st32(kHeap + kFlags, 0x20);
    EXPECT_EQ(request(0, 20), 0u);
    EXPECT_EQ(texts(), (std::vector<std::string>{"RF2B0"}));
    EXPECT_EQ(ld32(kTable + kTop), kLo + 4 + 24);
}

TEST_F(BlockAlloc, WatchAndNotifyHearEveryBlock) {
    set_top(kLo + 4, 0x10000);
    place(kWatchFn, &watch_callback);
    st32(0x00394720, 1);
    st32(0x003B726C, 1);
    st32(0x00394708, 7);
    st32(0x0039470C, kTagByte);
    st32(0x0039471C, 0xFFFFFFFFu);
    st32(0x003B6DCC, kWatchFn);
    st8(kHeap + kTracking, 1);
    const uint32_t p = request(0, 20);
    const uint32_t q = request(p, 40);
    request(q, 0xFFFFFFFFu);
    EXPECT_EQ(g_watch, (std::vector<std::vector<uint32_t>>{
                           {1, 0, 20}, {1, p, 20}, {4, p, 20}, {4, q, 40}, {2, q, 40}}));
    std::vector<std::vector<uint32_t>> notes;
    for (const Call& c : calls_of(48)) notes.push_back(c.args);
    EXPECT_EQ(notes, (std::vector<std::vector<uint32_t>>{
                         {20, 24, 1}, {20, 24, 0}, {40, 48, 1}, {40, 48, 0}}));
}

TEST_F(BlockAlloc, SharedSubBlocksGoBackWithTheirContainer) {
    const uint32_t c = block(kLo + 0x104, 0x40);  // container, user at +4
    const uint32_t u = c + 4;
    block(c + 0x40, 0x10);
    set_top(c + 0x50, 0x1000);
    st32(u + 4, 0x30);                             // size word
    st16(u + 8, 0);
    st16(u + 10, 2);                               // use count
    const uint32_t sub = u + 12;
    thiscall(&core_block_header_init, sub, kTagByte, 8u, 0u, 0u, 1u, 0u, 0u);
    request(sub + 4, 0xFFFFFFFFu);
    EXPECT_EQ(ld16(u + 10), 1u);
    EXPECT_EQ(ld32(kTable + kFastBins + 4 * 6), 0u);
    st8(kHeap + kTracking, 1);
    request(sub + 4, 0xFFFFFFFFu);
    EXPECT_EQ(ld16(u + 10), 0u);
    EXPECT_EQ(ld32(kTable + kFastBins + 4 * 6), c);  // the container went back
    EXPECT_EQ(calls_of(48).at(0).args, (std::vector<uint32_t>{0x30u, 0x34u, 0u}));
    EXPECT_EQ(ld64(kHeap + kShareReleases), 2u);
    EXPECT_EQ(ld64(kHeap + kShareBalance), 0xFFFFFFFFFFFFFFFEull);
    // A count already at 0 wraps after the report; nothing goes back.
    st32(kHeap + kReportLevel, 3);
    st32(kTable + kFastBins + 4 * 6, 0);
    request(sub + 4, 0xFFFFFFFFu);
    EXPECT_EQ(ld16(u + 10), 0xFFFFu);
    EXPECT_EQ(ld32(kTable + kFastBins + 4 * 6), 0u);
    EXPECT_EQ(texts(), (std::vector<std::string>{"RC260"}));
}

TEST_F(BlockAlloc, TheLockIsTakenAndGivenBackOnEveryPath) {
    st32(kHeap + kLock, kLockObject);
    set_top(kLo + 4, 0x10000);
    st32(kHeap + kReportLevel, 3);
    const uint32_t p = request(0, 16);
    const uint32_t foreign = block(kLo + 0x8004, 0x20);
    thiscall(&core_block_set_field2, foreign, 6u);  // index 3 of the list: another heap
    st32(kList + 0x1C, kOther);
    struct Step {
        uint32_t flags, p, n;
        bool answer;
    } steps[] = {
        {0, 0, 24, true},             // allocation
        {0, p, 40, true},             // resize
        {0, 0, 0xFFFFFFFFu, false},   // release of nothing
        {1, foreign + 4, 40, false},  // foreign block in guard mode
        {1, foreign + 4, 0xFFFFFFFFu, false},  // missing head guard
        {0, 0, 0xFFFFFFF0u, false},   // too large
    };
    for (const Step& s : steps) {
        st32(kHeap + kFlags, s.flags);
        const uint32_t before = ld32(foreign + 4);
        const uint32_t r = request(s.p, s.n);
        EXPECT_EQ(r != 0, s.answer) << s.n;
        EXPECT_EQ(calls_of(31).size(), calls_of(29).size()) << s.n;
        EXPECT_EQ(ld32(foreign + 4), before);
    }
    EXPECT_EQ(calls_of(31).size(), 7u);
    const auto t = texts();
    EXPECT_NE(std::find(t.begin(), t.end(), "REF70"), t.end());
    EXPECT_NE(std::find(t.begin(), t.end(), "RF1F0"), t.end());
    EXPECT_NE(std::find(t.begin(), t.end(), "RF1B4"), t.end());
    // With option bit 8 a refusal of the hook comes before the lock.
    st32(kHeap + kFlags, 0x100);
    EXPECT_EQ(request(0, 8), 0u);
    EXPECT_EQ(calls_of(21).back().args, (std::vector<uint32_t>{8u, 4u}));
    EXPECT_EQ(calls_of(31).size(), 7u);
}

TEST_F(BlockAlloc, ARandomMixKeepsEveryBlockAndTheHeapSound) {
    // A small top that grows in place, never trimmed back.
    set_top(kLo + 4, 0xFFF8);
    g_hi = kLo + 0x400000;
    g_region_end = kLo + 0xFFFC;
    g_extend = true;
    st32(kTable + kTrimThreshold, 0xFFFFFFFFu);
    std::mt19937 rng(48);
    struct Live {
        uint32_t n;
        uint8_t fill;
    };
    std::map<uint32_t, Live> live;
    // The whole check finds nothing but the order of the unsorted list,
    // which is filed only when the allocator passes it.
    auto sound = [&] {
        method(&heap_check_all, kHeap);
        std::vector<std::string> unsorted;
        const uint32_t bin1 = no_top(kTable);
        for (uint32_t b = next_link(bin1); b != bin1 && unsorted.size() < 10000; b = next_link(b))
            unsorted.push_back(hex(b) + " H10");
        for (const std::string& m : texts())
            if (std::find(unsorted.begin(), unsorted.end(), m) == unsorted.end()) return false;
        print_test::g_messages.clear();
        return true;
    };
    auto fill = [](uint32_t p, uint32_t n, uint8_t v) { gmemset(p, v, n); };
    for (int step = 0; step < 1500; ++step) {
        const uint32_t op = rng() % 10;
        const uint32_t n = (rng() % 4 == 0) ? 1 + rng() % 4000 : 1 + rng() % 200;
        const uint32_t align = (rng() % 4 == 0) ? 16u << (rng() % 3) : 8u;
        const uint8_t v = static_cast<uint8_t>(rng());
        if (op < 5 || live.empty()) {
            const uint32_t p = request(0, n, align);
            ASSERT_NE(p, 0u) << step;
            ASSERT_EQ(p % align, 0u);
            fill(p, n, v);
            live[p] = {n, v};
        } else {
            auto it = live.begin();
            std::advance(it, rng() % live.size());
            const uint32_t p = it->first;
            const Live old = it->second;
            live.erase(it);
            if (op < 8) {
                const uint32_t q = request(p, n, align);
                ASSERT_NE(q, 0u) << step;
                for (uint32_t i = 0; i < std::min(n, old.n); ++i)
                    ASSERT_EQ(ld8(q + i), old.fill) << step;
                fill(q, n, v);
                live[q] = {n, v};
            } else {
                request(p, 0xFFFFFFFFu);
            }
        }
        // Contents kept, no two blocks overlap, the heap's own check passes.
        uint32_t end = 0;
        for (const auto& [p, l] : live) {
            const uint32_t h = head(p);
            ASSERT_GE(h, end) << step;
            end = h + length_of(h);
            ASSERT_GE(end, p + l.n);
            ASSERT_EQ(ld8(p), l.fill);
            ASSERT_EQ(ld8(p + l.n - 1), l.fill);
        }
        if (step % 25 == 0) {
            ASSERT_TRUE(sound()) << step << ::testing::PrintToString(texts());
        }
    }
    EXPECT_TRUE(sound()) << ::testing::PrintToString(texts());
}

// ------------------------------------------------------------ construction

TEST_F(BlockAlloc, InitialisationGivesTheInitialState) {
    st32(kHeap + kBacking, 0);
    st32(kHeap + kLock, 0);
    st32(0x00394728, 0x10F);
    st8(0x003945BC, 1);
    const uint32_t count = ld32(0x003B7274);
    method(&obj_bheap_init, kHeap);
    const uint32_t state = ld32(kHeap + kState);
    ASSERT_NE(state, 0u);
    EXPECT_EQ(ld32(state + kFastLimit), 0u);
    EXPECT_NE(ld32(state + kPairs), 0u);
    EXPECT_EQ(ld32(state + kPairs + 4), 0x200u);
    EXPECT_EQ(ld32(state + 0x80C), 0xFFFFFFFFu);
    EXPECT_EQ(ld32(kHeap + kFlags), 0x107u);
    EXPECT_EQ(ld32(kHeap + kReportLevel), 1u);
    EXPECT_EQ(ld32(kHeap + kCheckLevel), 0u);
    EXPECT_EQ(ld32(kHeap + kMinLength), 16u);
    EXPECT_EQ(ld16(kHeap + kMinAlignment), 1u);
    EXPECT_EQ(ld32(kHeap + kGrowthLimit), 0xFFFFFFFFu);
    EXPECT_EQ(ld8(kHeap + kTracking), 1u);
    EXPECT_EQ(ld32(0x003B7274), count + 1);
    EXPECT_EQ(calls_of(49).size(), 1u);
    // The first request sets the state up and grows.
    g_regions = {kLo};
    st32(kHeap + kFlags, 0);
    EXPECT_EQ(request(0, 24), kLo + 8);

    // Without a state record every request answers 0.
    reset();
    mslot(2, &recorded<1002, 1>);
    method(&obj_bheap_init, kHeap);
    EXPECT_EQ(ld32(kHeap + kState), 0u);
    EXPECT_EQ(request(0, 24), 0u);
    EXPECT_EQ(request(0, 0xFFFFFFFFu), 0u);
}

TEST_F(BlockAlloc, ConstructionAndTheBackingReference) {
    gmemset(kOther, 0xEE, 0xD0);
    EXPECT_EQ(method(&obj_bheap_construct, kOther), kOther);
    EXPECT_EQ(ld32(kOther), 0x0031ED00u);
    EXPECT_EQ(ld32(kOther + 4), 1u);  // byte +7 is the count word's top byte
    EXPECT_EQ(ld8(kOther + 7), 0u);
    EXPECT_EQ(ld32(kOther + kLock), 0u);
    EXPECT_EQ(ld32(kOther + kBacking), 0u);
    st32(0x003B7190, 0x12345678);
    EXPECT_EQ(plain(&obj_bheap_get_class), 0x12345678u);

    // An object of another heap is counted; one of this heap is not held.
    const uint32_t o = 0x00490000;
    st32(o + 4, 1);
    st8(o + 7, 2 * 3);  // entry 3 of the first list: another heap
    method(&obj_bheap_set_backing, kHeap, o);
    EXPECT_EQ(ld32(kHeap + kBacking), o);
    EXPECT_EQ(ld32(o + 4) & 0x7FFFFF, 2u);
    method(&obj_bheap_set_backing, kHeap, o);  // the same again: balanced
    EXPECT_EQ(ld32(o + 4) & 0x7FFFFF, 2u);
    const uint32_t own = 0x004A0000;
    st32(own + 4, 1);
    st8(own + 7, 2 * 1);  // entry 1: this heap
    method(&obj_bheap_set_backing, kHeap, own);
    EXPECT_EQ(ld32(kHeap + kBacking), o);
    EXPECT_EQ(ld32(own + 4) & 0x7FFFFF, 1u);
    method(&obj_bheap_set_backing, kHeap, 0u);
    EXPECT_EQ(ld32(kHeap + kBacking), 0u);
    EXPECT_EQ(ld32(o + 4) & 0x7FFFFF, 1u);
}

}  // namespace
