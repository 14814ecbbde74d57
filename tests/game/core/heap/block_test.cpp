// Block heap front methods, the block free, and the block walking and free
// bins.
#include <cstdint>
#include <utility>

#include "heaps2_test_support.h"

namespace {

using namespace heaps2_test;

constexpr uint32_t kOpen = 112, kCapacity = 120, kDefSize = 124, kLimit = 128, kCounter = 136,
                   kAlign = 144, kMode = 152, kFlags = 156;

class CoreHeaps2Block : public Heaps2Test {
protected:
    void SetUp() override {
        Heaps2Test::SetUp();
        cstr(heaps2::kBlockModeKeywords[0], "fast");
        cstr(heaps2::kBlockModeKeywords[1], "small");
        cstr(heaps2::kBlockModeKeywords[2], "debug");
        cstr(heaps2::kBlockModeKeywords[3], "smallest");
    }
    static constexpr uint32_t kConfig = 0x00390000;
    static constexpr uint32_t kText = 0x00391000;
    void configure(int32_t limit, const char* text) {
        gmemset(kConfig, 0, 80);
        st32(kConfig + 32, static_cast<uint32_t>(limit));
        if (text) st32(kConfig + 76, cstr(kText, text));
        method(core_block_heap_configure, kHeap, kStatus, kConfig);
        EXPECT_TRUE(status_ok());
    }
};

TEST_F(CoreHeaps2Block, ConfigurationPicksTheFirstKeywordContained) {
    struct Case {
        const char* text;
        uint32_t mode;
    } cases[] = {
        {"smallest", 1},            // mode 1's keyword is contained too
        {"use a debug heap", 2},    {"fast,debug", 0}, {"nothing here", 7},
        {nullptr, 7},               {"", 7},
    };
    for (const Case& c : cases) {
        st32(kHeap + kMode, 7);
        configure(0, c.text);
        EXPECT_EQ(ld32(kHeap + kMode), c.mode) << (c.text ? c.text : "(null)");
    }
    EXPECT_TRUE(g_calls.empty()) << "limit 0: no slot 39";

    configure(-5, "small");
    EXPECT_EQ(ld32(kHeap + kMode), 1u);
    ASSERT_EQ(g_calls.size(), 1u);
    EXPECT_EQ(g_calls[0].slot, 39u);
    EXPECT_NE(g_calls[0].args[0], kStatus) << "a scratch status word";
    EXPECT_EQ(g_calls[0].args[1], 0xFFFFFFFBu);
    EXPECT_EQ(g_calls[0].args[2], 0xFFFFFFFFu) << "sign-extended";
    method(core_block_heap_set_mode, kHeap, 3u);
    EXPECT_EQ(ld32(kHeap + kMode), 3u);
}

TEST_F(CoreHeaps2Block, SettingsWorkOpenOrNot) {
    st64(kHeap + kCounter, 99);
    method(core_block_heap_open, kHeap);
    EXPECT_EQ(ld8(kHeap + kOpen), 1);
    EXPECT_EQ(ld64(kHeap + kCounter), 0u);
    method(core_block_heap_set_limit, kHeap, kStatus, 0x89ABCDEFu, 0x01234567u);
    EXPECT_TRUE(status_ok());
    method(core_block_heap_limit, kHeap);
    EXPECT_EQ(edx_eax(), 0x0123456789ABCDEFull);
    method(core_block_heap_set_counter, kHeap, kStatus, 5u, 6u);
    method(core_block_heap_counter, kHeap);
    EXPECT_EQ(edx_eax(), 0x600000005ull);
    method(core_block_heap_set_alignment, kHeap, kStatus, 0x10040u);
    g_cpu.eax = 0xFFFF0000;
    EXPECT_EQ(method(core_block_heap_alignment, kHeap), 0xFFFF0040u);
    method(core_block_heap_set_default_size, kHeap, kStatus, 24u);
    EXPECT_EQ(method(core_block_heap_default_size, kHeap), 24u);
    st64(kHeap + kLimit, 0x1000);
    st64(kHeap + 56, 0x400);
    method(core_block_heap_headroom, kHeap);
    EXPECT_EQ(edx_eax(), 0xC00u);
    method(core_block_heap_set_header_capacity, kHeap, 70u);
    EXPECT_EQ(method(core_block_heap_header_capacity, kHeap), 70u);
    st32(heaps2::kBlockFillFlags, 0x34);
    method(core_block_heap_load_fill_flags, kHeap, 0u);
    EXPECT_EQ(ld32(kHeap + kFlags), 0x34u);
    EXPECT_TRUE(g_calls.empty());
}

TEST_F(CoreHeaps2Block, AllocationFormsGoToSlot99) {
    st16(kHeap + kAlign, 8);
    st32(kHeap + kDefSize, 40);
    st32(kHeap + kFlags, 4);
    gmemset(0x5000, 0xEE, 16);
    answer(99, {0, 0, 0, 0, 0, 0x5000, 0x5000});
    method(core_block_heap_alloc_default, kHeap);
    method(core_block_heap_alloc, kHeap, 20u);
    method(core_block_heap_alloc_aligned, kHeap, 20u, 64u);
    method(core_block_heap_realloc, kHeap, 0x5000u, 30u);
    method(core_block_heap_realloc_aligned, kHeap, 0x5000u, 30u, 128u);
    method(core_block_heap_realloc_max, kHeap, 0x5000u);
    EXPECT_EQ(method(core_block_heap_calloc, kHeap, 2u, 6u), 0x5000u);
    EXPECT_EQ(ld8(0x5000), 0xEE) << "flags 4: no fill";
    st32(kHeap + kFlags, 6);
    EXPECT_EQ(method(core_block_heap_calloc_aligned, kHeap, 2u, 6u, 16u), 0x5000u);
    EXPECT_EQ(ld8(0x500B), 0) << "flags 6: filled";
    EXPECT_EQ(ld8(0x500C), 0xEE);
    const std::vector<Call> want = {
        {kHeap, 52, {40}},              {kHeap, 99, {0, 20, 8}},
        {kHeap, 99, {0, 20, 64}},       {kHeap, 99, {0x5000, 30, 8}},
        {kHeap, 99, {0x5000, 30, 128}}, {kHeap, 99, {0x5000, 0xFFFFFFFF, 8}},
        {kHeap, 99, {0, 12, 8}},        {kHeap, 99, {0, 12, 16}},
    };
    EXPECT_EQ(g_calls, want);
}

TEST_F(CoreHeaps2Block, RecordOwnerAndHeaderQueries) {
    // Large header at 0x5000 (payload 0x500C, size 0x80000 + 0x20).
    words(0x5000, {0x80000000u | (0x20 << 5) | 1, 0x12345678, 0x80000000u | 1});
    st32(kHeap + kCapacity, 64);
    other_byte(100);
    EXPECT_EQ(method(core_block_heap_can_record, kHeap, kOther) & 0xFF, 1u);
    method(core_block_heap_record_owner, kHeap, kStatus, 0x500Cu, kOther);
    EXPECT_TRUE(status_ok());
    EXPECT_EQ(ld32(0x5000), 0x80000000u | (18u << 24) | (0x20 << 5) | 1);
    EXPECT_EQ(ld32(0x5008), 0x80000000u | (1u << 12) | 1);
    EXPECT_EQ(ld32(0x5004), 0x12345678u);
    EXPECT_EQ(stdcall(core_block_heap_block_heap_byte, 0x500Cu), 100u);
    EXPECT_EQ(stdcall(core_block_heap_payload_size, 0x500Cu), 0x80020u);

    // Small header: only bits 24-28.
    st32(0x6000, (3u << 24) | (0x10 << 5));
    other_byte(0x3E);
    method(core_block_heap_record_owner, kHeap, kStatus, 0x6004u, kOther);
    EXPECT_EQ(ld32(0x6000), (31u << 24) | (0x10 << 5));
    EXPECT_EQ(stdcall(core_block_heap_block_heap_byte, 0x6004u), 0x3Eu);
    EXPECT_EQ(stdcall(core_block_heap_payload_size, 0x6004u), 0x10u);
    EXPECT_EQ(stdcall(core_block_heap_block_heap_byte, 0u), 0xFFFFFFFFu);

    // Capacity 63 cannot name heap byte 100: failure, header unchanged.
    st32(kHeap + kCapacity, 63);
    other_byte(100);
    EXPECT_EQ(method(core_block_heap_can_record, kHeap, kOther) & 0xFF, 0u);
    method(core_block_heap_record_owner, kHeap, kStatus, 0x6004u, kOther);
    EXPECT_FALSE(status_ok());
    EXPECT_EQ(ld32(0x6000), (31u << 24) | (0x10 << 5));
}

// The block free: which SystemMemory operation receives which range.
TEST_F(CoreHeaps2Block, FreeHandsTheWholeBlockToSystemMemory) {
    constexpr uint32_t P = 0x00501000;
    struct Case {
        const char* what;
        std::vector<uint32_t> header;  // words from the header on
        bool large;
        uint16_t gap;                  // written at H - 2 when not 0
        uint32_t flags;
        Call want;
    } cases[] = {
        {"small, size 10, flags 0x10", {10u << 5}, false, 0, 0x10, {kSys, 9, {P - 4, 16}}},
        {"large, size 0x80000, slack 2",
         {0x80000000u | 4, 0, 0x80000000u | 1}, true, 0, 0x10, {kSys, 9, {P - 12, 0x8000C}}},
        {"lead gap 24",
         {0x40000000u | (10u << 5)}, false, 24, 0x10, {kSys, 9, {P - 4 - 24, 16 + 24}}},
        {"flags 0x30", {10u << 5}, false, 0, 0x30, {kSys, 12, {P - 4, 16}}},
        {"flags 0x20", {(7u << 5) | 2}, false, 0, 0x20, {kSys, 12, {P - 4, 16}}},
    };
    for (const Case& c : cases) {
        uint32_t h = c.large ? P - 12 : P - 4;
        gmemset(P - 64, 0, 128);
        for (size_t i = 0; i < c.header.size(); ++i) st32(h + 4 * i, c.header[i]);
        if (c.gap) st16(h - 2, c.gap);
        st32(kHeap + kFlags, c.flags);
        g_calls.clear();
        answer(c.want.slot, {0xC0DE});
        EXPECT_EQ(method(core_block_heap_free, kHeap, P), 0xC0DEu) << c.what;
        EXPECT_EQ(g_calls, std::vector<Call>{c.want}) << c.what;
    }
}

TEST_F(CoreHeaps2Block, FreeWithNeitherFlagIsATailCallOfSlot7) {
    constexpr uint32_t P = 0x00501000;
    st32(P - 4, 0x40000000u | (10u << 5));
    st16(P - 6, 8);
    st32(kHeap + kFlags, 0x0F);
    answer(7, {0xF00D});
    EXPECT_EQ(method(core_block_heap_free, kHeap, P), 0xF00Du);
    EXPECT_EQ(g_calls, (std::vector<Call>{{kSys, 7, {P - 4 - 8}}}));
}

TEST_F(CoreHeaps2Block, FreeThroughAMissingSlot7LeavesTheStackBalanced) {
    constexpr uint32_t P = 0x00501000;
    st32(P - 4, 10u << 5);
    st32(kHeap + kFlags, 0);
    st32(kSysVtable + 4 * 7, 0x00470000);
    EXPECT_EQ(method(core_block_heap_free, kHeap, P), 0u);
    st32(kVtable + 4 * 99, 0x00470000);
    EXPECT_EQ(method(core_block_heap_realloc_aligned, kHeap, P, 8u, 16u), 0u);
}

// ------------------------------------------------------------ walking and bins

class CoreBins : public Heaps2Test {};

TEST_F(CoreBins, NextHeaderAndSizeClasses) {
    st32(0x5000, (5u << 5) | (1u << 1));
    EXPECT_EQ(method(core_block_next, 0x5000u), 0x5010u);
    words(0x6000, {0x80000000u | (0x10 << 5) | (2u << 1), 0, 0x80000000u | 1});
    EXPECT_EQ(method(core_block_next, 0x6000u), 0x6000u + 0x80010 + 8 + 4);

    const std::pair<uint32_t, uint32_t> cases[] = {
        {0x100, 32},     {0x13F, 32},     {0x140, 33},      {0x1FF, 35},    {0x200, 36},
        {0x27F, 36},     {0x10000, 64},   {0x13FFF, 64},    {0x800000, 92}, {0x9FFFFF, 92},
        {0xE00000, 95},  {0xFFFFFF, 95},  {0x1000000, 95},  {0xFFFFFFFF, 95}, {0, 28},
        {0x20, 29},      {0x7F, 31},      {0x80, 28},       {0xFF, 31},
    };
    for (auto [size, bin] : cases) {
        EXPECT_EQ(stdcall(core_size_class, size), bin) << std::hex << size;
    }
}

// A bins record with rings of free blocks; the links are header addresses
// and sit at the first two payload words of each header form.
class CoreBinsRange : public CoreBins {
protected:
    static constexpr uint32_t kBins = 0x00380000;
    void SetUp() override {
        CoreBins::SetUp();
        st32(kHeap + heaps2::kHeapBins, kBins);
        for (uint32_t i = 0; i < heaps2::kBinCount; ++i) {
            uint32_t s = sentinel(i);
            words(s, {0, s, s, 0, 0});
        }
    }
    static uint32_t sentinel(uint32_t i) { return kBins + 72 + 20 * i; }
    static uint32_t payload(uint32_t h) { return (ld32(h) & 0x80000000u) ? h + 12 : h + 4; }
    // Builds bin i as a ring of the given headers (large when `large`).
    void ring(uint32_t i, std::vector<std::pair<uint32_t, bool>> blocks) {
        std::vector<uint32_t> all{sentinel(i)};
        for (auto [h, large] : blocks) {
            if (large) words(h, {0x80000000u | (0x40 << 5), 0, 0x80000000u});
            else st32(h, 0x40 << 5);
            all.push_back(h);
        }
        for (size_t k = 0; k < all.size(); ++k) {
            uint32_t prev = all[(k + all.size() - 1) % all.size()];
            uint32_t next = all[(k + 1) % all.size()];
            st32(payload(all[k]), prev);
            st32(payload(all[k]) + 4, next);
        }
    }
    // The ring of bin i read forwards (link 1) and checked backwards.
    std::vector<uint32_t> walk(uint32_t i) {
        std::vector<uint32_t> out;
        uint32_t s = sentinel(i);
        uint32_t prev = s;
        for (uint32_t h = ld32(payload(s) + 4); h != s; h = ld32(payload(h) + 4)) {
            EXPECT_EQ(ld32(payload(h)), prev) << "back link of " << std::hex << h;
            out.push_back(h);
            prev = h;
            if (out.size() > 16) break;
        }
        EXPECT_EQ(ld32(payload(s)), prev);
        return out;
    }
};

TEST_F(CoreBinsRange, BlocksInTheRangeLeaveEveryBin) {
    ring(0, {{0x10000, false}, {0x20000, true}, {0x30000, false}});
    ring(40, {{0x21000, false}});
    ring(94, {{0x40000, true}, {0x2F000, true}, {0x50000, false}});
    st32(kBins + 48, 0x2FFFF);
    method(core_bins_remove_range, kHeap, kStatus, 0x20000u, 0x30000u);
    EXPECT_TRUE(status_ok());
    EXPECT_EQ(walk(0), (std::vector<uint32_t>{0x10000, 0x30000})) << "end is exclusive";
    EXPECT_TRUE(walk(40).empty());
    EXPECT_EQ(walk(94), (std::vector<uint32_t>{0x40000, 0x50000}));
    EXPECT_EQ(ld32(kBins + 48), 0u);
}

TEST_F(CoreBinsRange, ARangeWithoutFreeBlocksChangesNothing) {
    ring(3, {{0x10000, false}, {0x20000, true}});
    st32(kBins + 48, 0x30000);
    method(core_bins_remove_range, kHeap, kStatus, 0x30000u - 0x100, 0x30000u);
    EXPECT_TRUE(status_ok());
    EXPECT_EQ(walk(3), (std::vector<uint32_t>{0x10000, 0x20000}));
    EXPECT_EQ(ld32(kBins + 48), 0x30000u) << "a top block at the range end is kept";
    for (uint32_t i = 0; i < heaps2::kBinCount; ++i) {
        if (i != 3) {
            EXPECT_TRUE(walk(i).empty()) << i;
        }
    }
}

}  // namespace
