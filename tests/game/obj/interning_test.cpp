// Interning: one block per text, the index order, the release path with its
// chunk upkeep, long texts, a text pooled by another thread between the
// search and the insertion, and the lock around every step.
#include <algorithm>
#include <atomic>
#include <thread>

#include "game/heap/string_pool_lock_support.h"
#include "interning_test_support.h"
#include "platform/guest_pthreads.h"

namespace {

using namespace intern_test;
using namespace heap;

TEST_F(InterningTest, OneTextOneBlockCountedPerCaller) {
    const uint32_t p = intern("Hero");
    ASSERT_NE(p, 0u);
    EXPECT_EQ(intern("Hero", kText + 0x100), p) << "the same text at another address";
    EXPECT_EQ(refs(p), 2u);
    EXPECT_EQ(ld32(p - 8), first_chunk()) << "the header word names the chunk";
    EXPECT_NE(intern("hero"), p) << "letter case matters";
    const uint32_t empty = intern("");
    EXPECT_EQ(ld8(empty), 0);
    EXPECT_EQ(intern(""), empty);
    EXPECT_EQ(method(&obj_intern_cstr, kPool, 0u), 0u) << "a null text";
    EXPECT_EQ(ld32(index() + kIndexCount), 3u);
    // 16 + 16 + 12 bytes: "Hero", "hero", "".
    EXPECT_EQ(free_units(first_chunk()), 0x1000u - 11);
}

TEST_F(InterningTest, TheIndexIsInUnsignedByteOrder) {
    for (const char* t : {"a", "\x80z", "B", "A", "ab"}) intern(t);
    EXPECT_EQ(texts(), std::vector<std::string>({"A", "B", "a", "ab", "\x80z"}));
}

TEST_F(InterningTest, TheLastDropFreesTheBlock) {
    const uint32_t keep = intern("keep");
    const uint32_t p = intern("gone");
    intern("gone");
    obj::string_drop_ref(p);
    EXPECT_EQ(texts(), std::vector<std::string>({"gone", "keep"})) << "one reference left";
    obj::string_drop_ref(p);
    EXPECT_EQ(texts(), std::vector<std::string>({"keep"}));
    EXPECT_EQ(free_units(first_chunk()), 0x1000u - 4) << "the 16 bytes of \"gone\" came back";
    EXPECT_EQ(ld8(first_chunk() + kChunkAllFree), 0) << "\"keep\" still lies there";
    obj::string_drop_ref(keep);
    EXPECT_EQ(ld8(first_chunk() + kChunkAllFree), 1);
    EXPECT_NE(intern("gone"), 0u) << "a new block";
    EXPECT_EQ(texts(), std::vector<std::string>({"gone"}));
}

TEST_F(InterningTest, FirstEmptiedChunkStaysLaterOnesGo) {
    const uint32_t first = first_chunk();
    const uint32_t small = intern("small");
    const std::string long_text(20000, 'x');
    const uint32_t big = intern(long_text);
    const uint32_t second = ld32(first + kChunkNext);
    ASSERT_NE(second, 0u);
    EXPECT_EQ(ld32(big - 8), second);
    EXPECT_EQ(ld32(second + kChunkSize), 20012u) << "exactly the block of 20,001 characters";
    const uint32_t area = ld32(second + kChunkArea);

    obj::string_drop_ref(small);
    EXPECT_EQ(ld32(index() + kIndexReserved), 1u);
    EXPECT_EQ(first_chunk(), first) << "the first emptied chunk stays";
    EXPECT_TRUE(frees().empty());

    obj::string_drop_ref(big);
    EXPECT_EQ(ld32(first + kChunkNext), 0u) << "unlinked";
    EXPECT_EQ(first_chunk(), first);
    ASSERT_EQ(frees().size(), 2u);
    EXPECT_EQ(frees()[0].args, std::vector<uint32_t>({area}));
    EXPECT_EQ(frees()[1].args, std::vector<uint32_t>({second}));
    EXPECT_EQ(ld32(index() + kIndexReserved), 1u);
}

TEST_F(InterningTest, TheOnlyChunkIsNeverReleased) {
    st32(index() + kIndexReserved, 1);
    const uint32_t p = intern("alone");
    obj::string_drop_ref(p);
    EXPECT_EQ(first_chunk() != 0 && ld32(first_chunk() + kChunkNext) == 0, true);
    EXPECT_TRUE(frees().empty());
    EXPECT_NE(intern("again"), 0u);
}

TEST_F(InterningTest, AnOverlongTextLeavesThePoolUnchanged) {
    intern("one");
    const std::string huge(300000, 'y');
    EXPECT_EQ(intern(huge), 0u);
    EXPECT_EQ(texts(), std::vector<std::string>({"one"}));
    EXPECT_EQ(ld32(first_chunk() + kChunkNext), 0u);
    // A heap that gives no chunk: 0 as well.
    st8(main_heap + kRefuse, 1);
    EXPECT_EQ(intern(std::string(20000, 'z')), 0u);
    EXPECT_EQ(texts(), std::vector<std::string>({"one"}));
}

// The chunk allocator interns the same text before it returns, as a second
// thread would between the failed search and the insertion.
uint32_t s_race_text = 0;
bool s_racing = false;
void racing_alloc() {
    if (!s_racing) {
        s_racing = true;
        const uint32_t first = g_cpu.ecx;
        thiscall(&obj_intern_cstr, InterningTest::kPool, s_race_text);
        g_cpu.ecx = first;
    }
    jump(&heap_string_chunk_alloc);
}

TEST_F(InterningTest, AnotherThreadsBlockWinsTheRace) {
    s_racing = false;
    s_race_text = cstr(kText + 0x800, "contested");
    place(obj::kStrpoolAllocBlock, &racing_alloc);
    const uint32_t before = free_units(first_chunk());
    const uint32_t p = intern("contested");
    EXPECT_EQ(texts(), std::vector<std::string>({"contested"}));
    EXPECT_EQ(refs(p), 2u);
    EXPECT_EQ(free_units(first_chunk()), before - 5) << "one 20-byte block; the loser went back";
}

TEST_F(InterningTest, EveryStepHoldsTheLock) {
    constexpr uint32_t kLock = 0x02340000, kLockVt = 0x02341000;
    place(kFn + 0x1800, &recorded<31, 2>);
    place(kFn + 0x1810, &recorded<29, 1>);
    st32(kLockVt + 4 * kLockTake, kFn + 0x1800);
    st32(kLockVt + 4 * kLockRelease, kFn + 0x1810);
    words(kLock, {kLockVt, 1});
    st32(kStringPoolLock, kLock);
    st32(index() + kIndexReserved, 1);
    intern("x");  // first chunk: "x" stays in it
    const uint32_t big = intern(std::string(20000, 'b'));
    g_calls.clear();
    obj::string_drop_ref(big);
    // free (remove and chunk run), then the upkeep that frees the chunk.
    EXPECT_EQ(slots_on(kLock), std::vector<uint32_t>({31, 29, 31, 29}));
    std::vector<uint32_t> order;
    for (const Call& c : g_calls) {
        if (c.self == kLock || c.slot == 64) order.push_back(c.slot);
    }
    EXPECT_EQ(order, std::vector<uint32_t>({31, 29, 31, 64, 64, 29}))
        << "both frees happen while the lock is held";
}

// Two guest threads intern and drop the same texts over and over: blocks
// are freed and made again while the other thread finds them. Every result
// is its text, and in the end the pool is empty and its chunk whole.
TEST_F(InterningTest, TwoThreadsInterningAndDroppingAtOnce) {
    ASSERT_EQ(pool_lock::install(kText + 0xF000), kOk);
    constexpr int kRounds = 300, kTexts = 24;
    std::atomic<int> wrong{0};
    auto run = [&](int t) {
        g_cpu = GuestCpuState{};
        g_cpu.esp = 0x00E00000 - 0x10000 * static_cast<uint32_t>(t);
        const uint32_t at = 0x02500000 + 0x10000 * static_cast<uint32_t>(t);
        std::vector<uint32_t> texts_at;
        for (int i = 0; i < kTexts; ++i) texts_at.push_back(cstr(at + 32 * i, "shared " + std::to_string(i)));
        std::vector<uint32_t> held(kTexts);
        for (int r = 0; r < kRounds; ++r) {
            for (int i = 0; i < kTexts; ++i) {
                held[i] = thiscall(&obj_intern_cstr, kPool, texts_at[i]);
                if (held[i] == 0 || std::string(gstr(held[i])) != gstr(texts_at[i])) ++wrong;
            }
            for (int i = 0; i < kTexts; ++i) {
                // Still its text, counted, while this thread holds it.
                if (std::string(gstr(held[i])) != gstr(texts_at[i]) || lds32(held[i] - 4) <= 0) ++wrong;
                obj::string_drop_ref(held[i]);
            }
        }
    };
    std::thread a(run, 0), b(run, 1);
    a.join();
    b.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_TRUE(texts().empty());
    EXPECT_EQ(ld32(first_chunk() + kChunkNext), 0u);
    EXPECT_EQ(free_units(first_chunk()), 0x1000u) << "every block came back";
    EXPECT_EQ(guest_sem_value(pool_lock::kSemSlot), 1) << "the lock is free again";
}

}  // namespace
