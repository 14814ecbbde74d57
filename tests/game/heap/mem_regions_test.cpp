// The region list over the kit: pushing, releasing everything or a range,
// committing and decommitting run by run, the kit mapping members and the
// address-space summary.
#include "game/heap/memory_test_support.h"

namespace {

using namespace mem_test;
using namespace heap;

constexpr uint32_t kNone = 0xFFFFFFFFu;
constexpr uint32_t kOut = 0x00B20000;

class MemRegions : public MemoryTest {
protected:
    // A region node pushed by the member itself.
    uint32_t push(uint32_t base, uint32_t size) {
        EXPECT_EQ(stdcall(&heap_mem_region_push, kServices + kMemRegions, base, size), 1u);
        return region_head();
    }
    // A kit reservation of `size` at `base` with its first `committed` bytes
    // committed, recorded as a region whose break is its committed end.
    uint32_t region(uint32_t base, uint32_t size, uint32_t committed) {
        EXPECT_EQ(reserve(base, size, false), base);
        for (uint32_t p = 0; p < committed / kPage; ++p) g_kit.state[page_index(base) + p] = kCommitted;
        const uint32_t node = push(base, size);
        st32(node + kRegionBreak, base + committed);
        st32(node + kRegionCommitted, base + committed);
        return node;
    }
    uint32_t status_after(mirel_fn f, uint32_t a, uint32_t s) {
        st32(kOut, 0x77777777);
        EXPECT_EQ(method(f, kServices, kOut, a, s), kOut);
        return ld32(kOut);
    }
    uint32_t commit(uint32_t a, uint32_t s, uint32_t flag) {
        st32(kOut, 0x77777777);
        EXPECT_EQ(method(&heap_mem_commit_range, kServices, kOut, a, s, flag), kOut);
        return ld32(kOut);
    }
};

TEST_F(MemRegions, PushFillsANewHeadAndAFailedPushChangesNothing) {
    const uint32_t first = push(0x30000, 0x20000);
    EXPECT_EQ(newest_region(), (std::vector<uint32_t>{0x30000, 0x30000, 0x50000, 0x20000}));
    EXPECT_EQ(ld32(first + kRegionNext), 0u);
    const uint32_t second = push(0x90000, 0x10000);
    EXPECT_EQ(ld32(second + kRegionNext), first);
    g_kit.heap_fails = true;
    EXPECT_EQ(stdcall(&heap_mem_region_push, kServices + kMemRegions, 0xA0000u, 0x10000u), 0u);
    EXPECT_EQ(region_head(), second);
}

TEST_F(MemRegions, ReleaseAllGivesBackEveryReservationAndMap) {
    const uint32_t a = region(kArena, 0x10000, 0x2000);
    const uint32_t b = region(kArena + 0x20000, 0x10000, 0);
    push(0, 0);  // a record that covers nothing
    st32(kPageMapTable + 4 * 8, 0x00C00000);
    method(&heap_mem_release_all, kServices);
    EXPECT_EQ(region_head(), 0u);
    EXPECT_EQ(g_kit.calls, (std::vector<KitCall>{{'F', 0, 0}, {'F', kArena + 0x20000, 0}, {'F', kArena, 0}}));
    EXPECT_EQ(g_kit.freed_nodes.size(), 3u);
    EXPECT_EQ(g_kit.freed_nodes[1], b);
    EXPECT_EQ(g_kit.freed_nodes[2], a);
    EXPECT_TRUE(pages_are(kArena, 0x30000, {kFree}));
    EXPECT_EQ(g_freed_maps, (std::vector<uint32_t>{0x00C00000}));
    EXPECT_EQ(page_map_of(8), 0u);
}

TEST_F(MemRegions, ReleaseRangeReleasesWhollyFreeRegionsOnly) {
    const uint32_t old = region(kArena, 0x10000, 0x3000);
    const uint32_t partly = region(kArena + 0x10000, 0x10000, 0x2000);
    const uint32_t whole = region(kArena + 0x20000, 0x10000, 0x2000);
    EXPECT_EQ(region_head(), whole);
    // The first page of `partly` stays mapped: its overlap counts, and it is
    // kept.
    mirel::thiscall(&arr_pages_mark, kServices, kOut, kPageMapped, kArena + 0x10000, 0x1000u);
    EXPECT_EQ(status_after(&heap_mem_release_range, kArena + 0x11000, 0x1000), FrontTest::kOk);
    EXPECT_EQ(region_head(), whole);
    EXPECT_TRUE(g_kit.freed_nodes.empty());
    EXPECT_TRUE(states_are(kArena + 0x11000, 0x1000, kPageFree));
    EXPECT_TRUE(pages_are(kArena + 0x11000, 0x1000, {kReserved}));
    EXPECT_EQ(state_of(kArena + 0x10000), kPageMapped);
    // `whole`'s committed part becomes all free: the region is released.
    EXPECT_EQ(status_after(&heap_mem_release_range, kArena + 0x20000, 0x2000), FrontTest::kOk);
    EXPECT_EQ(region_head(), partly);
    EXPECT_EQ(ld32(partly + kRegionNext), old);
    EXPECT_EQ(g_kit.freed_nodes, (std::vector<uint32_t>{whole}));
    EXPECT_TRUE(pages_are(kArena + 0x20000, 0x10000, {kFree}));
    EXPECT_TRUE(states_are(kArena + 0x20000, 0x2000, kPageUntracked));
    EXPECT_TRUE(pages_are(kArena, 0x3000, {kCommitted}));
}

TEST_F(MemRegions, ReleaseRangeUnlinksInTheMiddle) {
    const uint32_t old = region(kArena, 0x10000, 0x2000);
    const uint32_t middle = region(kArena + 0x10000, 0x10000, 0x2000);
    const uint32_t head = region(kArena + 0x20000, 0x10000, 0x2000);
    EXPECT_EQ(status_after(&heap_mem_release_range, kArena + 0x10000, 0x2000), FrontTest::kOk);
    EXPECT_EQ(region_head(), head);
    EXPECT_EQ(ld32(head + kRegionNext), old);
    EXPECT_EQ(g_kit.freed_nodes, (std::vector<uint32_t>{middle}));
}

TEST_F(MemRegions, ReleaseRangeReportsWhatTheRegionsDoNotCover) {
    // No regions: marked and decommitted, then failure (success for size 0).
    reserve(kArena, 0x10000, true);
    EXPECT_EQ(status_after(&heap_mem_release_range, kArena, 0x1000), FrontTest::kFailed);
    EXPECT_EQ(state_of(kArena), kPageFree);
    EXPECT_TRUE(pages_are(kArena, 0x1000, {kReserved}));
    EXPECT_EQ(status_after(&heap_mem_release_range, kArena, 0), FrontTest::kOk);
    // A range longer than the region's committed part.
    region(kArena + 0x20000, 0x10000, 0x1000);
    EXPECT_EQ(status_after(&heap_mem_release_range, kArena + 0x20000, 0x2000), FrontTest::kFailed);
}

TEST_F(MemRegions, CommitAndDecommitRunByRun) {
    reserve(kArena, 0x10000, false);
    g_kit.state[page_index(kArena) + 2] = kCommitted;
    // Reserved runs are committed, the committed page needs no kit call.
    EXPECT_EQ(commit(kArena, 0x4000, 1), FrontTest::kOk);
    EXPECT_EQ(g_kit.calls, (std::vector<KitCall>{{'C', kArena, 0x2000}, {'C', kArena + 0x3000, 0x1000}}));
    EXPECT_TRUE(pages_are(kArena, 0x4000, {kCommitted}));
    g_kit.calls.clear();
    EXPECT_EQ(commit(kArena, 0x4000, 1), FrontTest::kOk);
    EXPECT_TRUE(g_kit.calls.empty());
    // Decommit: committed runs only; reserved and free runs are fine.
    EXPECT_EQ(commit(kArena + 0x2000, 0x4000, 0), FrontTest::kOk);
    EXPECT_EQ(g_kit.calls, (std::vector<KitCall>{{'D', kArena + 0x2000, 0x2000}}));
    EXPECT_EQ(commit(kArena + 0x20000, 0x3000, 0), FrontTest::kOk);
}

TEST_F(MemRegions, CommitFailuresDoNotStopTheWalk) {
    reserve(kArena + 0x10000, 0x10000, false);
    // [free page][reserved page]: the free one fails, the reserved one is
    // still committed.
    EXPECT_EQ(commit(kArena + 0xF000, 0x2000, 1), FrontTest::kFailed);
    EXPECT_EQ(g_kit.calls.back(), (KitCall{'C', kArena + 0x10000, 0x1000}));
    EXPECT_TRUE(pages_are(kArena + 0x10000, 0x1000, {kCommitted}));
    // Past the end of the address space the query fails.
    EXPECT_EQ(commit(kArena + kArenaPages * kPage, 0x1000, 1), FrontTest::kFailed);
    // Nothing to do: no query.
    const uint32_t queries = g_kit.queries;
    EXPECT_EQ(commit(kArena, 0, 1), FrontTest::kOk);
    EXPECT_EQ(commit(kArena, static_cast<uint32_t>(-0x1000), 1), FrontTest::kOk);
    EXPECT_EQ(g_kit.queries, queries);
}

TEST_F(MemRegions, KitMapping) {
    EXPECT_EQ(method(&heap_mem_mmap, kServices, 0u, 0x3000u, 1u, 2u, 3u, 4u), kArena);
    EXPECT_TRUE(pages_are(kArena, 0x3000, {kCommitted}));
    EXPECT_EQ(ld32(0x003B72EC), 0x1000u);
    EXPECT_EQ(ld32(0x003B72E8), 0x10000u);
    EXPECT_EQ(method(&heap_mem_munmap, kServices, kArena, 0x3000u), 0u);
    EXPECT_TRUE(pages_are(kArena, 0x3000, {kFree}));
    EXPECT_EQ(method(&heap_mem_munmap, kServices, kArena, 0x3000u), kNone);
    EXPECT_EQ(ld32(0x003B72F4), 0x1000u);
    g_kit.state.assign(kArenaPages, kReserved);
    EXPECT_EQ(method(&heap_mem_mmap, kServices, 0u, 0x3000u, 0u, 0u, 0u, 0u), kNone);
}

TEST_F(MemRegions, AddressSpaceSummary) {
    reserve(kArena, 0x10000, false);
    reserve(kArena + 0x10000, 0x3000, true);
    const uint32_t out = 0x00B30000;
    words(out, {9, 9, 9});
    stdcall(&heap_mem_address_space_stats, out, out + 4, out + 8);
    EXPECT_EQ(ld32(out), kArenaPages * kPage - 0x13000);  // free
    EXPECT_EQ(ld32(out + 4), kArena + 0x10000);           // reserved (below the arena too)
    EXPECT_EQ(ld32(out + 8), 0x3000u);                    // committed
}

}  // namespace
