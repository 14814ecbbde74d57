// The chunk-table heap: statistics, lookup, release with merging, and the
// table set-up, free, size and contains.
#include "game/obj/chunk_heap.h"

#include <vector>

#include "support/guest_fixture.h"
#include "runtime/toolkit.h"

namespace {

using namespace mirel;
namespace ch = obj::chunkheap;

constexpr uint32_t kHeap = 0x00400000, kTable = 0x00410000, kEntries = 0x00420000,
                   kBase = 0x01000000;
constexpr uint32_t U = ch::kInUse;

class ChunkHeap : public GuestMemoryTest {
protected:
    void SetUp() override {
        GuestMemoryTest::SetUp();
        st32(kHeap + ch::kBase, kBase);
        st32(kHeap + ch::kTable, kTable);
        st32(kTable + 16, kEntries);
        st32(kTable + 12, 16);
    }
    void table(std::initializer_list<uint32_t> entries) {
        uint32_t i = 0;
        for (uint32_t e : entries) st32(kEntries + 4 * i++, e);
        st32(kTable + 8, i);
    }
    static std::vector<uint32_t> entries() {
        std::vector<uint32_t> v;
        for (uint32_t i = 0; i < ld32(kTable + 8); ++i) v.push_back(ld32(kEntries + 4 * i));
        return v;
    }
    // Releases chunk i; returns {merged index, previous size} (0xEEEEEEEE when not written).
    std::pair<uint32_t, uint32_t> release(uint32_t i) {
        const uint32_t merged = 0x00430000, previous = 0x00430004;
        st32(merged, 0xEEEEEEEEu);
        st32(previous, 0xEEEEEEEEu);
        const uint32_t esp0 = g_cpu.esp;
        thiscall(&obj_chunkheap_release_chunk, kHeap, i, merged, previous);
        EXPECT_EQ(g_cpu.esp, esp0);
        return {ld32(merged), ld32(previous)};
    }
};

TEST_F(ChunkHeap, ReleaseMergesFreeNeighbours) {
    struct Case {
        std::vector<uint32_t> before;
        uint32_t index;
        std::vector<uint32_t> after;
        uint32_t merged, previous;
    } cases[] = {
        {{U | 16, 32, U | 8}, 0, {48, U | 8}, 0, 0xEEEEEEEEu},
        {{16, U | 32, 8}, 1, {56}, 0, 16},
        {{U | 16, U | 32, 8, U | 4}, 1, {U | 16, 40, U | 4}, 1, 0},
        {{U | 4, U | 8}, 1, {U | 4, 8}, 1, 0},
        {{U | 4}, 3, {U | 4}, 0xEEEEEEEEu, 0xEEEEEEEEu},  // no such chunk
    };
    for (const Case& c : cases) {
        st32(kTable + 8, 0);
        uint32_t i = 0;
        for (uint32_t e : c.before) st32(kEntries + 4 * i++, e);
        st32(kTable + 8, i);
        const auto [merged, previous] = release(c.index);
        EXPECT_EQ(entries(), c.after);
        EXPECT_EQ(merged, c.merged);
        EXPECT_EQ(previous, c.previous);
    }
}

TEST_F(ChunkHeap, StatisticsAndLookup) {
    table({U | 16, 32, U | 8, 4});
    EXPECT_EQ(thiscall(&obj_chunkheap_free_total, kHeap), 36u);
    EXPECT_EQ(g_cpu.edx, 0u);
    EXPECT_EQ(thiscall(&obj_chunkheap_used_total, kHeap), 24u);
    EXPECT_EQ(thiscall(&obj_chunkheap_used_gross, kHeap), 32u);
    EXPECT_EQ(thiscall(&obj_chunkheap_largest_free, kHeap), 32u);
    struct Case {
        uint32_t address, index;
    } cases[] = {{kBase, 0}, {kBase + 16, 1}, {kBase + 48, 2}, {kBase + 56, 3},
                 {kBase + 4, 0xFFFFFFFFu}, {kBase + 60, 0xFFFFFFFFu}, {kBase - 4, 0xFFFFFFFFu}};
    for (const Case& c : cases)
        EXPECT_EQ(thiscall(&obj_chunkheap_find_chunk, kHeap, c.address), c.index) << std::hex << c.address;
    // Sums carry into the high word.
    table({U | 0x7FFFFFFF, U | 0x7FFFFFFF, U | 0x7FFFFFFF});
    EXPECT_EQ(thiscall(&obj_chunkheap_used_total, kHeap), 0x7FFFFFFDu);
    EXPECT_EQ(g_cpu.edx, 1u);
    table({});
    for (mirel_fn f : {&obj_chunkheap_free_total, &obj_chunkheap_used_total,
                       &obj_chunkheap_used_gross, &obj_chunkheap_largest_free}) {
        g_cpu.edx = 9;
        EXPECT_EQ(thiscall(f, kHeap), 0u);
        EXPECT_EQ(g_cpu.edx, 0u);
    }
    EXPECT_EQ(thiscall(&obj_chunkheap_find_chunk, kHeap, kBase), 0xFFFFFFFFu);
}

TEST_F(ChunkHeap, SetUpAndContains) {
    st32(kHeap + ch::kRegionSize, 0x10000);
    thiscall(&obj_chunkheap_init_table, kHeap);
    EXPECT_EQ(entries(), std::vector<uint32_t>{0x10000});
    EXPECT_EQ(ld8(kHeap + ch::kReady), 1);
    g_cpu.eax = 0xFFFFFF00u;
    thiscall(&obj_chunkheap_contains, kHeap, kBase);
    EXPECT_EQ(g_cpu.eax & 0xFF, 1u);
    thiscall(&obj_chunkheap_contains, kHeap, kBase + 4);
    EXPECT_EQ(g_cpu.eax & 0xFF, 0u);
    thiscall(&obj_chunkheap_contains, kHeap, kBase + 0x10000);
    EXPECT_EQ(g_cpu.eax & 0xFF, 0u);
}

TEST_F(ChunkHeap, FreeAndSize) {
    table({U | 0x100, U | 16, 32});
    EXPECT_EQ(thiscall(&obj_chunkheap_usable_size, kHeap, kBase), 0x100u);
    EXPECT_EQ(thiscall(&obj_chunkheap_usable_size, kHeap, kBase + 4), 0u);
    const uint32_t esp0 = g_cpu.esp;
    thiscall(&obj_chunkheap_free, kHeap, 0u);
    thiscall(&obj_chunkheap_free, kHeap, kBase + 4);
    EXPECT_EQ(entries(), (std::vector<uint32_t>{U | 0x100, U | 16, 32}));
    thiscall(&obj_chunkheap_free, kHeap, kBase + 0x100);
    EXPECT_EQ(entries(), (std::vector<uint32_t>{U | 0x100, 48}));
    EXPECT_EQ(g_cpu.esp, esp0);
}

}  // namespace
