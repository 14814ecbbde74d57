// Memory provider methods: the default provider's destructor and
// allocation, the break over kit reservations, the memory status and the
// list text.
#include <cstring>
#include <string>

#include "game/app/app.h"
#include "game/heap/front.h"
#include "game/heap/memory_test_support.h"

namespace {

using namespace mem_test;
using namespace heap;

constexpr uint32_t kNone = 0xFFFFFFFFu;

class Provider : public MemoryTest {
protected:
    uint32_t sbrk(int32_t count) {
        return method(&arr_provider_sbrk, kServices, static_cast<uint32_t>(count));
    }
    std::vector<uint32_t> region(uint32_t node) {
        return {ld32(node), ld32(node + 4), ld32(node + 8), ld32(node + 12)};
    }
};

TEST_F(Provider, ZeroAnswersTheBreakAndChangesNothing) {
    EXPECT_EQ(sbrk(0), 0u);
    ASSERT_NE(region_head(), 0u);
    EXPECT_EQ(newest_region(), (std::vector<uint32_t>{0, 0, 0, 0}));
    EXPECT_EQ(ld32(region_head() + kRegionNext), 0u);
    EXPECT_TRUE(g_kit.calls.empty());
    EXPECT_EQ(ld32(arr::kPageSizeRead), 0x1000u);
    EXPECT_EQ(ld32(arr::kPageSize), 0x1000u);
    EXPECT_EQ(ld32(arr::kRegionSizeRead), 0x10000u);
    EXPECT_EQ(ld32(arr::kRegionSize), 0x10000u);
    sbrk(0x2800);
    const std::vector<KitCall> calls = g_kit.calls;
    EXPECT_EQ(sbrk(0), kArena + 0x2800);
    EXPECT_EQ(g_kit.calls, calls);
}

TEST_F(Provider, GrowsWithinCommitmentThenCommitsWholePages) {
    EXPECT_EQ(sbrk(0x2800), kArena);
    EXPECT_EQ(g_kit.calls, (std::vector<KitCall>{{'R', kArena, 0x10000}, {'C', kArena, 0x3000}}));
    EXPECT_EQ(newest_region(), (std::vector<uint32_t>{kArena + 0x2800, kArena + 0x3000, kArena + 0x10000, 0x10000}));
    g_kit.calls.clear();
    EXPECT_EQ(sbrk(0x400), kArena + 0x2800);  // within the committed pages
    EXPECT_TRUE(g_kit.calls.empty());
    EXPECT_EQ(sbrk(0x1000), kArena + 0x2C00);  // needs one more page
    EXPECT_EQ(g_kit.calls, (std::vector<KitCall>{{'C', kArena + 0x3000, 0x1000}}));
    EXPECT_EQ(newest_region(), (std::vector<uint32_t>{kArena + 0x3C00, kArena + 0x4000, kArena + 0x10000, 0x10000}));
    EXPECT_TRUE(pages_are(kArena, 0x4000, {kCommitted}));
}

TEST_F(Provider, GrowsAcrossTheReservationIntoAnAdjacentOne) {
    sbrk(0x3000);
    const uint32_t old = region_head();
    g_kit.calls.clear();
    EXPECT_EQ(sbrk(0x10000), kArena + 0x3000);  // still the old break
    EXPECT_EQ(g_kit.calls, (std::vector<KitCall>{{'C', kArena + 0x3000, 0xD000},
                                                 {'R', kArena + 0x10000, 0x10000},
                                                 {'C', kArena + 0x10000, 0x3000}}));
    EXPECT_EQ(region(old), (std::vector<uint32_t>{kArena + 0x10000, kArena + 0x10000, kArena + 0x10000, 0x10000}));
    EXPECT_EQ(ld32(region_head() + kRegionNext), old);
    EXPECT_EQ(newest_region(), (std::vector<uint32_t>{kArena + 0x13000, kArena + 0x13000, kArena + 0x20000, 0x10000}));
}

TEST_F(Provider, GrowsIntoAReservationElsewhere) {
    sbrk(0x3000);
    const uint32_t old = region_head();
    reserve(kArena + 0x10000, 0x10000, false);  // someone else's
    g_kit.calls.clear();
    EXPECT_EQ(sbrk(0x10000), kArena + 0x20000);  // the new region's base
    EXPECT_EQ(g_kit.calls, (std::vector<KitCall>{{'C', kArena + 0x3000, 0xD000},
                                                 {'R', kArena + 0x20000, 0x10000},
                                                 {'C', kArena + 0x20000, 0x10000}}));
    // The old region keeps its break; the rest of it is committed.
    EXPECT_EQ(region(old), (std::vector<uint32_t>{kArena + 0x3000, kArena + 0x10000, kArena + 0x10000, 0x10000}));
    EXPECT_EQ(newest_region(), (std::vector<uint32_t>{kArena + 0x30000, kArena + 0x30000, kArena + 0x30000, 0x10000}));
}

TEST_F(Provider, TakesAnUnalignedFreeRangeFromTheNextBoundary) {
    sbrk(0x10000);
    // One page of someone else's right behind the reservation: the free
    // range starts off the boundary.
    g_kit.state[0x10] = kReserved;
    g_kit.base[0x10] = kArena + 0x10000;
    g_kit.calls.clear();
    EXPECT_EQ(sbrk(0x1000), kArena + 0x20000);
    EXPECT_EQ(g_kit.calls, (std::vector<KitCall>{{'R', kArena + 0x20000, 0x10000},
                                                 {'C', kArena + 0x20000, 0x1000}}));
}

TEST_F(Provider, RetriesAReservationRefusedAsAnInvalidAddress) {
    sbrk(0x1000);
    g_kit.refused_reserves = 1;
    g_kit.calls.clear();
    EXPECT_EQ(sbrk(0x10000), kArena + 0x1000);
    EXPECT_EQ(g_kit.calls, (std::vector<KitCall>{{'C', kArena + 0x1000, 0xF000},
                                                 {'R', kArena + 0x10000, 0x10000},
                                                 {'R', kArena + 0x10000, 0x10000},
                                                 {'C', kArena + 0x10000, 0x1000}}));
    // Any other refusal fails.
    g_kit.refused_reserves = 1;
    g_kit.refusal = 8;
    EXPECT_EQ(sbrk(0x20000), kNone);
}

TEST_F(Provider, ShrinksNewestFirst) {
    sbrk(0x3000);
    const uint32_t old = region_head();
    sbrk(0x10000);  // into an adjacent reservation, break at +0x13000
    const uint32_t newest = region_head();
    g_kit.calls.clear();
    EXPECT_EQ(sbrk(-0x5000), kArena + 0xE000);
    EXPECT_EQ(g_kit.calls, (std::vector<KitCall>{{'F', kArena + 0x10000, 0}, {'D', kArena + 0xE000, 0x2000}}));
    EXPECT_EQ(region_head(), old);
    EXPECT_EQ(g_kit.freed_nodes, (std::vector<uint32_t>{newest}));
    EXPECT_EQ(region(old), (std::vector<uint32_t>{kArena + 0xE000, kArena + 0xE000, kArena + 0x10000, 0x10000}));
    EXPECT_TRUE(pages_are(kArena + 0x10000, 0x10000, {kFree}));
    EXPECT_TRUE(pages_are(kArena + 0xE000, 0x2000, {kReserved}));
    // Less than a page: the break only.
    g_kit.calls.clear();
    EXPECT_EQ(sbrk(-0x800), kArena + 0xD800);
    EXPECT_TRUE(g_kit.calls.empty());
    EXPECT_EQ(sbrk(0), kArena + 0xD800);
}

TEST_F(Provider, FailsWithoutARecord) {
    g_kit.heap_fails = true;
    EXPECT_EQ(sbrk(0x1000), kNone);
    EXPECT_EQ(region_head(), 0u);
}

TEST_F(Provider, MemoryStatusAddsTheKitsFigures) {
    const uint32_t record = 0x00B30000;
    // No break and no marked page: nothing above the top.
    EXPECT_EQ(method(&arr_provider_memory_status, kServices, record), kNone);
    EXPECT_EQ(ld32(record), 0x7FFE0000u);
    EXPECT_EQ(ld32(record + 20), kNone);
    // No break: the high bound stands for the top.
    mirel::thiscall(&arr_pages_mark, kServices, 0x00B20000u, kPageMapped, 0x5000u, 0x3000u);
    EXPECT_EQ(method(&arr_provider_memory_status, kServices, record), 0x7FFE0000u - 0x8000);
    EXPECT_EQ(ld32(record + 8), 0x3000u);
    EXPECT_EQ(ld32(record + 12), 0x3000u);
    // With a break.
    sbrk(0x1000);
    EXPECT_EQ(method(&arr_provider_memory_status, kServices, record), 0x7FFE0000u - (kArena + 0x1000));
    EXPECT_EQ(ld32(record + 20), 0x7FFE0000u - (kArena + 0x1000));
}

// ---------------------------------------------------------------- list text

constexpr uint32_t kOwner = 0x00B60000, kSource = 0x00B70000, kSourceVt = 0x00B71000;
constexpr uint32_t kEntries = 0x00B72000;
std::vector<std::string> g_texts;  // entry n's text (entries are 1, 2, ...)
uint32_t g_list = kEntries;
std::vector<uint32_t> g_list_args, g_text_a;

void list_entries() {  // (a, b), pops 8
    g_list_args = {arg(1), arg(2)};
    g_cpu.eax = g_list;
    mirel::ret(8);
}
void entry_text() {  // (&a, entry, 0, buffer, room), pops 20: writes at most room characters
    g_text_a.push_back(ld32(arg(1)));
    const std::string& t = g_texts[arg(2) - 1];
    const size_t n = std::min<size_t>(t.size(), arg(5));
    std::memcpy(gptr(arg(4)), t.data(), n);
    st8(arg(4) + static_cast<uint32_t>(n), 0);
    mirel::ret(20);
}

class ListText : public Provider {
protected:
    void SetUp() override {
        Provider::SetUp();
        g_list = kEntries;
        g_list_args.clear();
        g_text_a.clear();
        object(kSource, kSourceVt, {});
        st32(kSourceVt + 4 * 22, kSlotFn + 0x1000);
        st32(kSourceVt + 4 * 24, kSlotFn + 0x1010);
        place(kSlotFn + 0x1000, &list_entries);
        place(kSlotFn + 0x1010, &entry_text);
        st32(kOwner + 8, kSource);
        gmemset(kOwner + 12, 0x7E, 2100);
    }
    void entries(std::initializer_list<std::string> texts) {
        g_texts = texts;
        uint32_t i = 0;
        for (; i < g_texts.size(); ++i) st32(kEntries + 4 * i, i + 1);
        st32(kEntries + 4 * i, 0);
    }
    std::string text() { return gstr(kOwner + 12); }
};

TEST_F(ListText, OneLinePerEntry) {
    entries({"alpha", "", "gamma"});
    EXPECT_EQ(method(&arr_provider_list_text, kOwner, 0x11u, 0x22u), kOwner + 12);
    EXPECT_EQ(text(), "alpha\n\ngamma\n");
    EXPECT_EQ(g_list_args, (std::vector<uint32_t>{0x11, 0x22}));
    EXPECT_EQ(g_text_a, (std::vector<uint32_t>{0x11, 0x11, 0x11}));
    entries({});
    method(&arr_provider_list_text, kOwner, 0u, 0u);
    EXPECT_EQ(text(), "");
    g_list = 0;
    method(&arr_provider_list_text, kOwner, 0u, 0u);
    EXPECT_EQ(text(), "");
}

TEST_F(ListText, NeverPassesItsBuffer) {
    // Three lines of 600 characters leave 195; the fourth entry is cut.
    const std::string long_line(600, 'x');
    entries({std::string(599, 'a'), std::string(599, 'b'), std::string(599, 'c'), long_line, "never"});
    method(&arr_provider_list_text, kOwner, 0u, 0u);
    const std::string t = text();
    EXPECT_EQ(t.size(), 1998u);
    EXPECT_EQ(t.substr(1800, 5), "xxxxx");
    EXPECT_EQ(t.back(), '\n');
    EXPECT_EQ(g_text_a.size(), 4u);
    EXPECT_EQ(ld8(kOwner + 12 + 1998), 0);
    EXPECT_EQ(ld8(kOwner + 12 + 1999), 0x7E);
}

// ---------------------------------------------------------------- default provider

std::vector<uint32_t> g_malloc_sizes, g_deleted;
void rtl_malloc_fake() {
    g_malloc_sizes.push_back(arg(1));
    g_cpu.eax = 0x00D00000 + arg(1);
    mirel::ret();
}
void rtl_delete_fake() {
    g_deleted.push_back(arg(1));
    mirel::ret();
}

class DefaultProvider : public MemoryTest {
protected:
    void SetUp() override {
        MemoryTest::SetUp();
        g_malloc_sizes.clear();
        g_deleted.clear();
        place(heap::kRtlMalloc, &rtl_malloc_fake);
        place(app::kRtlOperatorDelete, &rtl_delete_fake);
        cstr(0x0031A770, "watched %08X");
    }
};

TEST_F(DefaultProvider, DeletingDestructor) {
    st32(arr::kDefaultProvider, 0x1234);
    EXPECT_EQ(method(&arr_provider_delete, arr::kDefaultProvider, 0u), arr::kDefaultProvider);
    EXPECT_EQ(ld32(arr::kDefaultProvider), arr::kProviderVtable);
    EXPECT_TRUE(g_deleted.empty());
    EXPECT_EQ(method(&arr_provider_delete, arr::kDefaultProvider, 1u), arr::kDefaultProvider);
    EXPECT_EQ(g_deleted, (std::vector<uint32_t>{arr::kDefaultProvider}));
}

TEST_F(DefaultProvider, AllocationsComeFromMalloc) {
    EXPECT_EQ(method(&arr_provider_allocate, arr::kDefaultProvider, 0x40u), 0x00D00040u);
    EXPECT_EQ(method(&arr_provider_allocate_aligned, arr::kDefaultProvider, 0x40u, 64u), 0x00D00040u);
    EXPECT_EQ(g_malloc_sizes, (std::vector<uint32_t>{0x40, 0x40}));
    EXPECT_TRUE(print_test::g_journal.empty());
    // The watched result is reported and still returned.
    st32(0x003B6AF8, 0x00D00080);
    EXPECT_EQ(method(&arr_provider_allocate, arr::kDefaultProvider, 0x80u), 0x00D00080u);
    EXPECT_EQ(print_test::g_journal,
              (std::vector<std::string>{"1:watched 00D00080", "flush1", "fflush1"}));
}

}  // namespace
