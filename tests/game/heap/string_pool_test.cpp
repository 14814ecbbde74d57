// The string pool: construction, the sorted index (insert, growth, search
// step, find, remove), the character chunks, and two guest threads
// interning at once under the pool lock (a SyncObject).
#include "game/heap/string_pool.h"

#include <algorithm>
#include <atomic>
#include <map>
#include <set>
#include <string>
#include <thread>

#include "game/arr/string_pool.h"
#include "game/core/heap/heap.h"
#include "game/core/stream/stream.h"
#include "game/heap/front.h"
#include "game/heap/object_model_test_support.h"
#include "game/heap/string_pool_lock_support.h"
#include "game/obj/string_pool.h"
#include "platform/guest_pthreads.h"

namespace {

using namespace om_test;
using namespace mirel;
using namespace heap;

constexpr uint32_t kPool = 0x02300000, kText = 0x02310000, kOut = 0x02320000;
using pool_lock::kSemSlot;
using pool_lock::kSync;
using pool_lock::kSyncFn;
using pool_lock::kSyncVt;
constexpr uint32_t kPoolHeapId = 9;

class StringPoolTest : public ObjectModelTest {
protected:
    uint32_t other_heap = 0;
    void SetUp() override {
        ObjectModelTest::SetUp();
        other_heap = heap(1);
        list(0x02030000, false, {main_heap, other_heap});
        base_context(context(0, {{2, other_heap}, {kPoolHeapId, main_heap}}));
        st32(kOperatorNewHeapId, kPoolHeapId);
    }
    uint32_t build_pool() {
        EXPECT_EQ(method(&arr_string_pool_construct, kPool), kPool);
        g_calls.clear();
        return ld32(kPool + kPoolIndex);
    }
    uint32_t index() { return ld32(kPool + kPoolIndex); }
    uint32_t first_chunk() { return ld32(kPool + kPoolChunks); }
    // A pooled block for `text` carved from the chunks, entered in the index.
    uint32_t pooled(const std::string& text) {
        cstr(kText, text);
        const uint32_t chars =
            method(&heap_string_chunk_alloc, first_chunk(), static_cast<uint32_t>(text.size() + 1), kOut, kOut + 4);
        cstr(chars, text);
        EXPECT_EQ(method(&obj_strpool_insert, index(), chars - 8, 0xABCD0000u, chars), chars - 8);
        return chars - 8;
    }
    std::vector<std::string> texts() {
        std::vector<std::string> v;
        const uint32_t entries = ld32(index() + kIndexEntries);
        for (int32_t i = 0; i < lds32(index() + kIndexCount); ++i) v.push_back(gstr(ld32(entries + 4 * i) + 8));
        return v;
    }
    // Installs a SyncObject with a count of 1 as the string-pool lock.
    void install_lock() { ASSERT_EQ(pool_lock::install(kOut + 0x40), kOk); }
};

TEST_F(StringPoolTest, AFreshPool) {
    const uint32_t ix = build_pool();
    EXPECT_EQ(ld32(kPool + kPoolChunkSize), 0x4000u);
    EXPECT_EQ(ld32(kPool + kPoolHeap), main_heap) << "the sub-heap of operator new's id";
    EXPECT_EQ(ld32(ix + kIndexPool), kPool);
    EXPECT_EQ(ld32(ix + kIndexCount), 0u);
    EXPECT_EQ(ld32(ix + kIndexStep), 0u);
    EXPECT_EQ(ld32(ix + kIndexCapacity), 1024u);
    EXPECT_EQ(ld32(ix + kIndexReserved), 0u);
    EXPECT_EQ(ld32(ld32(ix + kIndexEntries) - 4), 4096u) << "the entry block's size";
    const uint32_t c = first_chunk();
    const uint32_t area = ld32(c + kChunkArea);
    EXPECT_EQ(ld32(area - 4), 16384u);
    EXPECT_EQ(std::vector<uint32_t>({ld32(c), ld32(c + 4), ld32(c + 8), ld32(c + 12), ld32(c + 20),
                                     ld32(c + 24), ld32(c + 28), ld8(c + 32)}),
              std::vector<uint32_t>({ix, 0, 0, 0x4000, area + 0x4000, area + 0x4000, 0xFFFFFFFF, 1}));
    EXPECT_EQ(ld16(area + 0x4000 - 4), 0);
    EXPECT_EQ(ld16(area + 0x4000 - 2), 0x1000);

    st8(arr::kStringPoolOnDefaultHeap, 1);
    build_pool();
    EXPECT_EQ(ld32(kPool + kPoolHeap), other_heap) << "the flag byte picks sub-heap 2";
}

TEST_F(StringPoolTest, ARefusingHeapLeavesTheFieldsZero) {
    st8(main_heap + kRefuse, 1);
    build_pool();
    EXPECT_EQ(index(), 0u);
    EXPECT_EQ(first_chunk(), 0u);
    EXPECT_EQ(ld32(kPool + kPoolChunkSize), 0x4000u);
    // Entries refused: an index with no room that the first insert grows.
    st8(main_heap + kRefuse, 0);
    heap_slot(52, [] {
        record(52, 1);
        const bool refused = arg(1) == 4096 && g_cpu.ecx == kHeaps;  // the pool's heap
        g_cpu.eax = refused ? 0 : bump(g_cpu.ecx, arg(1), 4);
        ret(4);
    });
    const uint32_t ix = build_pool();
    EXPECT_EQ(ld32(ix + kIndexCapacity), 0u);
    EXPECT_EQ(ld32(ix + kIndexEntries), 0u);
    method(&obj_strpool_index_insert, ix, 0x1110u, 0u);  // a new block (default sub-heap)
    EXPECT_EQ(ld32(ix + kIndexCapacity), 1024u);
    EXPECT_EQ(ld32(ld32(ix + kIndexEntries)), 0x1110u);
}

TEST_F(StringPoolTest, StepsAndGrowthOfTheIndex) {
    const uint32_t ix = build_pool();
    std::vector<uint32_t> steps;
    for (uint32_t i = 0; i < 8; ++i) {
        method(&obj_strpool_index_insert, ix, 0x1000u + i, i);
        steps.push_back(ld32(ix + kIndexStep));
    }
    EXPECT_EQ(steps, std::vector<uint32_t>({1, 2, 2, 4, 4, 4, 4, 8}));
    method(&obj_strpool_index_insert, ix, 0x0FFFu, 0u);  // at 0: every entry moves
    const uint32_t entries = ld32(ix + kIndexEntries);
    EXPECT_EQ(ld32(entries), 0x0FFFu);
    EXPECT_EQ(ld32(entries + 4 * 8), 0x1007u);
    for (uint32_t i = 9; i < 1024; ++i) method(&obj_strpool_index_insert, ix, 0x1000u + i, i);
    EXPECT_EQ(ld32(ix + kIndexCapacity), 1024u);
    EXPECT_TRUE(calls_of(56).empty());
    method(&obj_strpool_index_insert, ix, 0x2000u, 1024u);  // the 1,025th
    EXPECT_EQ(ld32(ix + kIndexCapacity), 2048u);
    ASSERT_EQ(calls_of(56).size(), 1u);
    EXPECT_EQ(calls_of(56)[0].args, std::vector<uint32_t>({entries, 8192}));
    const uint32_t grown = ld32(ix + kIndexEntries);
    EXPECT_NE(grown, entries);
    EXPECT_EQ(ld32(grown), 0x0FFFu) << "entries kept";
    EXPECT_EQ(ld32(grown + 4 * 1023), 0x1000u + 1023);
    EXPECT_EQ(ld32(grown + 4 * 1024), 0x2000u);
    EXPECT_EQ(ld32(ix + kIndexCount), 1025u);
    EXPECT_EQ(ld32(ix + kIndexStep), 1024u);

    // A growth that fails keeps the old index.
    st8(main_heap + kRefuse, 1);
    for (uint32_t i = 1025; i < 2048; ++i) st32(grown + 4 * i, 0x3000u + i);
    st32(ix + kIndexCount, 2048);
    method(&obj_strpool_index_insert, ix, 0x4000u, 0u);
    EXPECT_EQ(ld32(ix + kIndexEntries), grown);
    EXPECT_EQ(ld32(ix + kIndexCount), 2048u);
    EXPECT_EQ(ld32(grown), 0x0FFFu);
}

TEST_F(StringPoolTest, FindAndRemoveKeepTheIndexSorted) {
    const uint32_t ix = build_pool();
    std::map<std::string, uint32_t> block;
    for (const char* t : {"delta", "alpha", "echo", "charlie", "bravo"}) block[t] = pooled(t);
    EXPECT_EQ(texts(), std::vector<std::string>({"alpha", "bravo", "charlie", "delta", "echo"}));
    EXPECT_EQ(ld32(ix + kIndexStep), 4u);
    EXPECT_EQ(ld32(block["alpha"]), 0xABCD0000u) << "the header word";
    EXPECT_EQ(ld32(block["alpha"] + 4), 1u);

    cstr(kText, "charlie");
    EXPECT_EQ(method(&heap_strpool_table_find, ix, kText), block["charlie"] + 8);
    EXPECT_EQ(ld32(block["charlie"] + 4), 2u);
    cstr(kText, "\xE9t\xE9");  // above every ASCII text in unsigned order
    EXPECT_EQ(method(&heap_strpool_table_find, ix, kText), 0u);
    cstr(kText, "charli");
    EXPECT_EQ(method(&heap_strpool_table_find, ix, kText), 0u);
    EXPECT_EQ(ld32(ix + kIndexCount), 5u);

    method(&heap_strpool_table_remove, ix, block["bravo"]);
    EXPECT_EQ(texts(), std::vector<std::string>({"alpha", "charlie", "delta", "echo"}));
    EXPECT_EQ(ld32(ix + kIndexStep), 4u);
    method(&heap_strpool_table_remove, ix, block["echo"]);
    EXPECT_EQ(texts(), std::vector<std::string>({"alpha", "charlie", "delta"}));
    EXPECT_EQ(ld32(ix + kIndexStep), 2u);

    // A block that is not pooled leaves the index alone.
    method(&heap_strpool_table_remove, ix, block["bravo"]);
    EXPECT_EQ(ld32(ix + kIndexCount), 3u);
    // A text entered a second time stays once, its count unchanged.
    const uint32_t twin = pooled("delta");
    EXPECT_EQ(texts(), std::vector<std::string>({"alpha", "charlie", "delta"}));
    EXPECT_NE(twin, block["delta"]);
    EXPECT_EQ(ld32(block["delta"] + 4), 1u);

    for (const char* t : {"alpha", "charlie"}) method(&heap_strpool_table_remove, ix, block[t]);
    method(&heap_strpool_table_remove, ix, block["delta"]);
    EXPECT_EQ(ld32(ix + kIndexCount), 0u);
    EXPECT_EQ(ld32(ix + kIndexStep), 0u);
}

TEST_F(StringPoolTest, ChunkNeedsAndGrowth) {
    build_pool();
    const uint32_t c = first_chunk(), area = ld32(c + kChunkArea), end = area + 0x4000;
    struct Case {
        uint32_t n, offset, units_left;
    };
    // Blocks come from the start of the first free run, 12 and 20 bytes.
    const Case cases[] = {{1, 0, 0x1000 - 3}, {9, 12, 0x1000 - 8}};
    for (const Case& k : cases) {
        const uint32_t chars = method(&heap_string_chunk_alloc, c, k.n, kOut, kOut + 4);
        EXPECT_EQ(chars, area + k.offset + 8);
        EXPECT_EQ(ld32(kOut), c);
        EXPECT_EQ(ld32(kOut + 4), area + k.offset);
        EXPECT_EQ(ld16(end - 2), k.units_left);
        EXPECT_EQ(ld8(c + kChunkAllFree), 0);
    }
    // 20,000 characters: a chunk of exactly their need is appended.
    const uint32_t chars = method(&heap_string_chunk_alloc, c, 20000u, kOut, kOut + 4);
    const uint32_t second = ld32(c + kChunkNext);
    ASSERT_NE(second, 0u);
    EXPECT_EQ(ld32(kOut), second);
    EXPECT_EQ(ld32(second + kChunkSize), 20008u);
    EXPECT_EQ(ld32(second + kChunkPrevious), c);
    EXPECT_EQ(ld32(second + kChunkIndex), index());
    EXPECT_EQ(chars, ld32(second + kChunkArea) + 8);
    EXPECT_EQ(ld32(second + kChunkFree), 0u) << "used up whole";
    EXPECT_EQ(ld32(c + kChunkLargest), 4 * (0x1000u - 8)) << "the failed try recorded";

    // A chunk whose largest run is recorded below the need is skipped.
    st32(c + kChunkLargest, 8);
    g_calls.clear();
    const uint32_t small = method(&heap_string_chunk_alloc, c, 1u, kOut, kOut + 4);
    const uint32_t third = ld32(second + kChunkNext);
    EXPECT_EQ(ld32(kOut), third);
    EXPECT_EQ(ld32(third + kChunkSize), 0x4000u);
    EXPECT_EQ(small, ld32(third + kChunkArea) + 8);
}

TEST_F(StringPoolTest, NoRoomAnswersZero) {
    build_pool();
    const uint32_t c = first_chunk();
    words(kOut, {0x5A5A5A5A, 0x5A5A5A5A});
    st8(main_heap + kRefuse, 1);
    EXPECT_EQ(method(&heap_string_chunk_alloc, c, 20000u, kOut, kOut + 4), 0u);
    EXPECT_EQ(ld32(c + kChunkNext), 0u) << "no chunk linked";
    st8(main_heap + kRefuse, 0);
    EXPECT_EQ(method(&heap_string_chunk_alloc, c, 300000u, kOut, kOut + 4), 0u)
        << "too long for 16-bit run sizes";
    EXPECT_EQ(ld32(c + kChunkNext), 0u);
    EXPECT_EQ(method(&heap_string_chunk_alloc, 0u, 1u, kOut, kOut + 4), 0u);
    EXPECT_EQ(ld32(kOut), 0x5A5A5A5Au) << "outputs untouched";
    // An area that cannot be had: the record goes back, nothing is linked.
    heap_slot(52, [] {
        record(52, 1);
        g_cpu.eax = arg(1) == 36 ? bump(g_cpu.ecx, 36, 4) : 0;
        ret(4);
    });
    EXPECT_EQ(method(&heap_string_chunk_alloc, c, 20000u, kOut, kOut + 4), 0u);
    EXPECT_EQ(ld32(c + kChunkNext), 0u);
    EXPECT_EQ(calls_of(64).size(), 1u);
}

TEST_F(StringPoolTest, OperationsTakeAndReleaseTheLock) {
    const uint32_t ix = build_pool();
    place(kSyncFn, &recorded<31, 2>);
    place(kSyncFn + 0x10, &recorded<29, 1>);
    st32(kSyncVt + 4 * 31, kSyncFn);
    st32(kSyncVt + 4 * 29, kSyncFn + 0x10);
    words(kSync, {kSyncVt, 1});
    st32(kStringPoolLock, kSync);
    const uint32_t b = pooled("x");
    method(&heap_strpool_table_find, ix, b + 8);
    method(&heap_strpool_table_remove, ix, b);
    EXPECT_EQ(slots_on(kSync), std::vector<uint32_t>({31, 29, 31, 29, 31, 29, 31, 29}))
        << "chunk, insert, find, remove";
    for (const Call& take : calls_of(31)) EXPECT_EQ(take.args[1], 1u);
}

// Two guest threads intern texts at once, each the way the intern path does
// (a locked find, then under the lock a search again, a chunk block and the
// insert),.
TEST_F(StringPoolTest, TwoThreadsInterningAtOnce) {
    const uint32_t ix = build_pool();
    install_lock();
    constexpr int kRounds = 40, kShared = 30, kOwn = 20;
    std::atomic<int> wrong{0};
    auto intern = [ix, this](uint32_t text) -> uint32_t {
        if (const uint32_t found = mirel::thiscall(&heap_strpool_table_find, ix, text)) return found;
        StringPoolLock lock;
        if (const uint32_t found = strpool_find_locked(ix, text)) return found;
        uint32_t chunk = 0;
        const uint32_t n = static_cast<uint32_t>(gstrlen(text)) + 1;
        const uint32_t block = chunk_alloc_locked(first_chunk(), n, &chunk);
        if (block == 0) return 0;
        gmemcpy(block + 8, text, n);
        obj::strpool_insert_locked(ix, block, 0);
        return block + 8;
    };
    auto run = [&](int t) {
        g_cpu = GuestCpuState{};
        g_cpu.esp = 0x00E00000 - 0x10000 * static_cast<uint32_t>(t);
        const uint32_t texts = 0x02500000 + 0x10000 * static_cast<uint32_t>(t);
        std::vector<uint32_t> at;
        for (int i = 0; i < kShared; ++i) at.push_back(cstr(texts + 32 * i, "shared " + std::to_string(i * 7919 % 1000)));
        for (int i = 0; i < kOwn; ++i) {
            at.push_back(cstr(texts + 32 * (kShared + i), "own " + std::to_string(t) + "/" + std::to_string(i)));
        }
        for (int r = 0; r < kRounds; ++r) {
            for (uint32_t text : at) {
                const uint32_t chars = intern(text);
                if (chars == 0 || std::string(gstr(chars)) != gstr(text)) ++wrong;
            }
        }
    };
    std::thread a(run, 0), b(run, 1);
    a.join();
    b.join();
    EXPECT_EQ(wrong.load(), 0);
    const std::vector<std::string> pooled_texts = texts();
    EXPECT_EQ(pooled_texts.size(), size_t{kShared + 2 * kOwn});
    EXPECT_TRUE(std::is_sorted(pooled_texts.begin(), pooled_texts.end()));
    EXPECT_EQ(std::set<std::string>(pooled_texts.begin(), pooled_texts.end()).size(), pooled_texts.size());
    const uint32_t entries = ld32(ix + kIndexEntries);
    std::vector<std::pair<uint32_t, uint32_t>> spans;
    for (int32_t i = 0; i < lds32(ix + kIndexCount); ++i) {
        const uint32_t block = ld32(entries + 4 * i);
        const std::string text = gstr(block + 8);
        EXPECT_EQ(ld32(block + 4), text.rfind("shared", 0) == 0 ? 2u * kRounds : 1u * kRounds) << text;
        spans.emplace_back(block, block + 8 + ((text.size() + 1 + 3) & ~size_t{3}));
    }
    // Every block lies in the first chunk and no two overlap; the free run
    // holds the rest of the area.
    std::sort(spans.begin(), spans.end());
    const uint32_t c = first_chunk(), area = ld32(c + kChunkArea);
    uint32_t used = 0;
    for (size_t i = 0; i < spans.size(); ++i) {
        EXPECT_GE(spans[i].first, area);
        if (i > 0) {
            EXPECT_LE(spans[i - 1].second, spans[i].first);
        }
        used += spans[i].second - spans[i].first;
    }
    EXPECT_EQ(ld32(c + kChunkNext), 0u);
    EXPECT_EQ(4u * ld16(area + 0x4000 - 2) + used, 0x4000u) << "no block lost";
    EXPECT_EQ(guest_sem_value(kSemSlot), 1) << "the lock is free again";
}

}  // namespace
