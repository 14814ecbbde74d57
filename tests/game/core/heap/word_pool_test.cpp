// Sorted name searches and the word pool.
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "game/core/core_test_support.h"
#include "game/core/core.h"
#include "game/core/heap/heap.h"

namespace {

// ------------------------------------------------------------ sorted searches

constexpr uint32_t kArray = 0x00300000, kData = 0x00301000, kElements = 0x00302000,
                   kTexts = 0x00310000, kKey = 0x00320000, kCompare = 0x00400000,
                   kEmpty = 0x00330000;

int g_compares = 0;

// cdecl (a, b) -> EAX = strcmp of the two texts, counted.
void compare_texts() {
    ++g_compares;
    int r = std::strcmp(gstr(mirel::arg(1)), gstr(mirel::arg(2)));
    g_cpu.eax = static_cast<uint32_t>(r < 0 ? -1 : r > 0 ? 1 : 0);
    mirel::ret();
}

class CoreWordPool : public CoreGuestTest {
protected:
    void SetUp() override {
        CoreGuestTest::SetUp();
        g_compares = 0;
        place(kCompare, compare_texts);
        st32(core::kEmptyNamePtr, cstr(kEmpty, ""));
    }
    // A named-object array of the given names (nullptr = no name).
    void names(std::vector<const char*> ns) {
        words(kArray, {0, 0, static_cast<uint32_t>(ns.size()), 0, kData});
        uint32_t text = kTexts;
        for (size_t i = 0; i < ns.size(); ++i) {
            uint32_t e = kElements + 16 * static_cast<uint32_t>(i);
            st32(kData + 4 * i, e);
            st32(e + 8, 0);
            if (ns[i]) {
                st32(e + 8, cstr(text, ns[i]));
                text += 64;
            }
        }
    }
    int32_t find(const char* key) {
        return static_cast<int32_t>(
            method(core_objarray_find_by_name, kArray, cstr(kKey, key), kCompare));
    }
};

TEST_F(CoreWordPool, FindByNameInASortedArray) {
    names({});
    EXPECT_EQ(find("a"), -1);
    EXPECT_EQ(g_compares, 0) << "an empty array calls no comparator";

    names({"m"});
    EXPECT_EQ(find("m"), 0);
    EXPECT_EQ(g_compares, 1);
    EXPECT_EQ(find("a"), -1);

    names({nullptr, "b", "d", "f", "h", "j", "l"});
    const std::pair<const char*, int32_t> cases[] = {
        {"", 0}, {"b", 1}, {"d", 2}, {"f", 3}, {"h", 4}, {"j", 5}, {"l", 6},
        {"a", -1}, {"c", -1}, {"g", -1}, {"k", -1}, {"z", -1},
    };
    for (auto [key, want] : cases) EXPECT_EQ(find(key), want) << key;

    names({"b", "d"});
    EXPECT_EQ(find("b"), 0);
    EXPECT_EQ(find("d"), 1);
    EXPECT_EQ(find("a"), -1);
    EXPECT_EQ(find("e"), -1);
}

// A sorted string index of pooled blocks {+0 chunk, +4 count, +8 text}.
class CoreWordPoolIndex : public CoreWordPool {
protected:
    static constexpr uint32_t kIndex = 0x00500000, kEntries = 0x00501000, kBlocks = 0x00510000,
                              kOutHandle = 0x00520000, kOutIndex = 0x00520004;
    void entries(std::vector<const char*> texts, uint32_t span) {
        words(kIndex, {0, static_cast<uint32_t>(texts.size()), span, 0, kEntries});
        for (size_t i = 0; i < texts.size(); ++i) {
            uint32_t b = kBlocks + 0x40 * static_cast<uint32_t>(i);
            words(b, {0x00ABC000, 10});
            cstr(b + 8, texts[i]);
            st32(kEntries + 4 * i, b);
        }
    }
    bool find(const char* key) {
        words(kOutHandle, {0xEEEEEEEE, 0xEEEEEEEE});
        return method(core_strpool_sorted_find, kIndex, cstr(kKey, key), kOutHandle, kOutIndex) &
               0xFF;
    }
};

TEST_F(CoreWordPoolIndex, HitsTakeAReferenceAndMissesGiveTheInsertionPoint) {
    std::vector<const char*> texts = {"apple", "banana", "cherry", "date", "fig"};
    entries(texts, 8);
    for (uint32_t i = 0; i < texts.size(); ++i) {
        ASSERT_TRUE(find(texts[i])) << texts[i];
        uint32_t b = kBlocks + 0x40 * i;
        EXPECT_EQ(ld32(kOutHandle), b + 8);
        EXPECT_EQ(ld32(kOutIndex), i);
        EXPECT_EQ(ld32(b + 4), 11u) << "one more reference";
    }
    const std::pair<const char*, uint32_t> misses[] = {
        {"", 0}, {"aardvark", 0}, {"apples", 1}, {"coconut", 3}, {"egg", 4}, {"zebra", 5},
    };
    for (auto [key, at] : misses) {
        EXPECT_FALSE(find(key)) << key;
        EXPECT_EQ(ld32(kOutIndex), at) << key;
        EXPECT_EQ(ld32(kOutHandle), 0xEEEEEEEEu) << "no handle on a miss";
    }
    for (uint32_t i = 0; i < texts.size(); ++i) EXPECT_EQ(ld32(kBlocks + 0x40 * i + 4), 11u);
}

TEST_F(CoreWordPoolIndex, ByteOrderIsUnsignedAndSpanZeroFindsNothing) {
    entries({"a", "z", "\xC3\xA9"}, 4);
    EXPECT_TRUE(find("\xC3\xA9"));
    EXPECT_EQ(ld32(kOutIndex), 2u);
    EXPECT_FALSE(find("\x80"));
    EXPECT_EQ(ld32(kOutIndex), 2u) << "0x80 sorts above 'z'";

    entries({"a"}, 0);
    EXPECT_FALSE(find("a"));
    EXPECT_EQ(ld32(kOutIndex), 0u);
    entries({}, 0x4000);
    EXPECT_FALSE(find("a"));
    EXPECT_EQ(ld32(kOutIndex), 0u);
}

// ------------------------------------------------------------ word pool

// A chunk whose free regions are given as (start, units), lowest first.
class CoreWordPoolChunk : public CoreWordPool {
protected:
    static constexpr uint32_t kPool = 0x00600000, kMem = 0x00610000;

    void chunk(uint32_t capacity, std::vector<std::pair<uint32_t, uint32_t>> regions,
               int32_t largest = -1) {
        gmemset(kPool, 0, 36);
        gmemset(kMem, 0xDD, capacity);
        st32(kPool + 12, capacity);
        st32(kPool + 28, static_cast<uint32_t>(largest));
        for (size_t i = 0; i < regions.size(); ++i) {
            uint32_t end = regions[i].first + 4 * regions[i].second;
            uint32_t next =
                i + 1 < regions.size() ? regions[i + 1].first + 4 * regions[i + 1].second : end;
            st16(end - 4, static_cast<uint16_t>((next - end) / 4));
            st16(end - 2, static_cast<uint16_t>(regions[i].second));
        }
        st32(kPool + 24, regions.empty() ? 0 : regions[0].first + 4 * regions[0].second);
    }
    // The free list as (start, units).
    std::vector<std::pair<uint32_t, uint32_t>> regions() {
        std::vector<std::pair<uint32_t, uint32_t>> out;
        uint32_t end = ld32(kPool + 24);
        while (end != 0 && out.size() < 64) {
            uint32_t units = ld16(end - 2);
            out.emplace_back(end - 4 * units, units);
            uint32_t delta = ld16(end - 4);
            end = delta == 0 ? 0 : end + 4 * delta;
        }
        return out;
    }
    uint32_t alloc(uint32_t n) { return method(core_pool_alloc, kPool, n); }
    void free_block(uint32_t block, uint32_t n) { method(core_pool_free, kPool, block, n); }
    int32_t largest() { return lds32(kPool + 28); }
    using Regions = std::vector<std::pair<uint32_t, uint32_t>>;
};

TEST_F(CoreWordPoolChunk, AllocationIsFirstFitFromTheLowEnd) {
    chunk(0x400, {{kMem, 4}, {kMem + 0x40, 16}, {kMem + 0x100, 8}});
    EXPECT_EQ(alloc(32), kMem + 0x40) << "the first region too small is skipped";
    EXPECT_EQ(regions(), (Regions{{kMem, 4}, {kMem + 0x60, 8}, {kMem + 0x100, 8}}));
    EXPECT_EQ(largest(), -1);

    // Exactly a region's size: the region leaves the list (middle, head,
    // last).
    EXPECT_EQ(alloc(32), kMem + 0x60);
    EXPECT_EQ(regions(), (Regions{{kMem, 4}, {kMem + 0x100, 8}}));
    EXPECT_EQ(alloc(16), kMem);
    EXPECT_EQ(regions(), (Regions{{kMem + 0x100, 8}}));
    EXPECT_EQ(alloc(32), kMem + 0x100);
    EXPECT_TRUE(regions().empty());
    EXPECT_EQ(ld32(kPool + 24), 0u);
    EXPECT_EQ(alloc(4), 0u);
    EXPECT_EQ(largest(), 0);
}

TEST_F(CoreWordPoolChunk, AFailureRecordsTheLargestFreeRegion) {
    chunk(0x400, {{kMem, 4}, {kMem + 0x40, 6}, {kMem + 0x100, 2}});
    EXPECT_EQ(alloc(28), 0u);
    EXPECT_EQ(largest(), 24);
    EXPECT_EQ(regions(), (Regions{{kMem, 4}, {kMem + 0x40, 6}, {kMem + 0x100, 2}}));
    EXPECT_EQ(alloc(8), kMem);
    EXPECT_EQ(largest(), -1) << "any success makes it unknown";
    EXPECT_EQ(alloc(24), kMem + 0x40);
    EXPECT_EQ(regions(), (Regions{{kMem + 8, 2}, {kMem + 0x100, 2}}));
}

TEST_F(CoreWordPoolChunk, FreeingKeepsAddressOrderAndMerges) {
    struct Case {
        const char* what;
        Regions before;
        uint32_t block, n;
        Regions after;
    } cases[] = {
        {"into an empty list", {}, kMem + 0x20, 8, {{kMem + 0x20, 2}}},
        {"below the head", {{kMem + 0x40, 4}}, kMem, 8, {{kMem, 2}, {kMem + 0x40, 4}}},
        {"above the last", {{kMem, 2}}, kMem + 0x40, 16, {{kMem, 2}, {kMem + 0x40, 4}}},
        {"between, apart", {{kMem, 2}, {kMem + 0x80, 2}}, kMem + 0x40, 4,
         {{kMem, 2}, {kMem + 0x40, 1}, {kMem + 0x80, 2}}},
        {"merging with the predecessor", {{kMem, 4}, {kMem + 0x80, 2}}, kMem + 0x10, 8,
         {{kMem, 6}, {kMem + 0x80, 2}}},
        {"merging with the successor", {{kMem, 2}, {kMem + 0x40, 4}}, kMem + 0x38, 8,
         {{kMem, 2}, {kMem + 0x38, 6}}},
        {"merging with the head as successor", {{kMem + 0x40, 4}, {kMem + 0x80, 2}},
         kMem + 0x30, 16, {{kMem + 0x30, 8}, {kMem + 0x80, 2}}},
        {"between two regions: one region", {{kMem, 4}, {kMem + 0x20, 4}, {kMem + 0x80, 2}},
         kMem + 0x10, 16, {{kMem, 12}, {kMem + 0x80, 2}}},
        {"between two regions after a third",
         {{kMem, 1}, {kMem + 0x20, 4}, {kMem + 0x40, 4}, {kMem + 0x80, 2}}, kMem + 0x30, 16,
         {{kMem, 1}, {kMem + 0x20, 12}, {kMem + 0x80, 2}}},
        {"a size rounded up to whole words", {{kMem + 0x40, 4}}, kMem + 0x38, 5,
         {{kMem + 0x38, 6}}},
    };
    for (const Case& c : cases) {
        chunk(0x400, c.before);
        free_block(c.block, c.n);
        EXPECT_EQ(regions(), c.after) << c.what;
        EXPECT_EQ(ld8(kPool + 32), 0) << c.what;
    }
}

TEST_F(CoreWordPoolChunk, FreeingTheLastBlockMakesTheChunkWhole) {
    chunk(0x40, {{kMem, 4}, {kMem + 0x20, 8}}, 16);
    free_block(kMem + 0x10, 16);
    EXPECT_EQ(regions(), (Regions{{kMem, 16}}));
    EXPECT_EQ(ld8(kPool + 32), 1);
    EXPECT_EQ(largest(), 0x40);

    // An unknown largest size stays unknown; a known one only grows.
    chunk(0x400, {{kMem, 4}}, -1);
    free_block(kMem + 0x100, 64);
    EXPECT_EQ(largest(), -1);
    chunk(0x400, {{kMem, 4}}, 100);
    free_block(kMem + 0x100, 64);
    EXPECT_EQ(largest(), 100);
    free_block(kMem + 0x140, 64);
    EXPECT_EQ(largest(), 128);
}

TEST_F(CoreWordPoolChunk, AllocatingAndFreeingRoundTrips) {
    chunk(0x200, {{kMem, 0x80}});
    std::vector<uint32_t> blocks;
    for (uint32_t n : {16u, 32u, 8u, 64u, 4u}) blocks.push_back(alloc(n));
    EXPECT_EQ(blocks, (std::vector<uint32_t>{kMem, kMem + 16, kMem + 48, kMem + 56, kMem + 120}));
    free_block(blocks[1], 32);
    free_block(blocks[3], 64);
    EXPECT_EQ(regions(), (Regions{{kMem + 16, 8}, {kMem + 56, 16}, {kMem + 124, 0x80 - 31}}));
    EXPECT_EQ(alloc(48), kMem + 56) << "first fit";
    free_block(blocks[0], 16);
    free_block(blocks[2], 8);
    free_block(kMem + 56, 48);
    free_block(blocks[4], 4);
    EXPECT_EQ(regions(), (Regions{{kMem, 0x80}}));
    EXPECT_EQ(ld8(kPool + 32), 1);
}

}  // namespace
