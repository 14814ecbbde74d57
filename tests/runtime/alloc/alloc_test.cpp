// Guest allocators over a real guest memory layout (the standard synthetic
// game image): the guest heap, thread blocks and stacks, the contiguous
// window, physical names and the reserve allocator. Each test runs in its
// own process, so the switches each reads once are set per test.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <map>
#include <ostream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "runtime/alloc.h"
#include "runtime/layout.h"
#include "runtime/memory.h"
#include "support/xbe_writer.h"

namespace {

using xbe::StandardGame;

constexpr uint32_t kHeapStart = 0x00F80000;  // end of the 8 MiB boot stack
constexpr uint32_t kHeapEnd = 0x04000000;
constexpr uint32_t kBootStackBase = 0x00780000;
constexpr uint32_t kMiB = 0x100000;

template <class F>
std::string captured(F f) {
    testing::internal::CaptureStderr();
    f();
    return testing::internal::GetCapturedStderr();
}

bool has(const std::string& log, const std::string& text) { return log.find(text) != std::string::npos; }

size_t count(const std::string& log, const std::string& text) {
    size_t n = 0;
    for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
    return n;
}

bool all_bytes(uint32_t at, uint32_t len, uint8_t v) {
    const uint8_t* p = gptr(at);
    for (uint32_t i = 0; i < len; ++i) {
        if (p[i] != v) return false;
    }
    return true;
}

// No two ranges of `blocks` ({start, length}) share a byte.
::testing::AssertionResult disjoint(std::vector<std::pair<uint64_t, uint64_t>> blocks) {
    std::sort(blocks.begin(), blocks.end());
    for (size_t i = 1; i < blocks.size(); ++i) {
        if (blocks[i - 1].first + blocks[i - 1].second > blocks[i].first) {
            return ::testing::AssertionFailure()
                   << std::hex << "0x" << blocks[i - 1].first << "+0x" << blocks[i - 1].second
                   << " overlaps 0x" << blocks[i].first;
        }
    }
    return ::testing::AssertionSuccess();
}

// The heap's record array is sorted by address, placeholders included.
bool records_sorted() {
    for (uint32_t i = 1; i < g_heap_block_count; ++i) {
        if (g_heap_blocks[i].address < g_heap_blocks[i - 1].address) return false;
    }
    return true;
}

class AllocTest : public ::testing::Test {
protected:
    // Sets the switches of the test before anything reads them.
    virtual void env() {}

    void SetUp() override {
        for (const char* v : {"MIREL_AC97_READY", "MIREL_TRAP_NULL", "MIREL_EXT_VMA", "MIREL_HEAP_RECLAIM",
                              "MIREL_HEAP_SPLIT", "MIREL_CONTIG_AVOID_IMAGE", "MIREL_PHYS_RAM_ALIAS"}) {
            unsetenv(v);
        }
        env();
        image_ = StandardGame::image();
        int ok = 0;
        const std::string log = captured([&] { ok = xbox_MemoryLayoutInit(image_.data(), image_.size()); });
        ASSERT_EQ(ok, 1) << log;
    }
    void TearDown() override {
        captured([] { xbox_MemoryLayoutShutdown(); });
    }

    std::vector<uint8_t> image_;
};

class AllocReclaimTest : public AllocTest {
protected:
    void env() override { setenv("MIREL_HEAP_RECLAIM", "1", 1); }
};

// Both heap modes: records reused whole (reclaim off) or carved (on).
class AllocHeapModes : public AllocTest, public ::testing::WithParamInterface<bool> {
protected:
    void env() override {
        if (GetParam()) setenv("MIREL_HEAP_RECLAIM", "0", 1);  // presence alone counts
    }
};

// ---------------------------------------------------------------- guest heap

TEST_F(AllocTest, HeapNormalisesSizeAndAlignmentAndZeroes) {
    EXPECT_EQ(xbox_HeapReclaimEnabled(), 0);
    gmemset(kHeapStart, 0xCC, 0x10000);  // stale bytes the heap must clear

    uint32_t a = 0;
    const std::string log = captured([&] { a = xbox_HeapAlloc(1, 0); });
    EXPECT_EQ(a, kHeapStart);
    EXPECT_EQ(log, "  [HEAP] #1: size=16 align=4 \xE2\x86\x92 0x00F80000..0x00F80010 (used 16/50855936)\n");
    EXPECT_EQ(xbox_HeapBlockSize(a), 16u);
    EXPECT_TRUE(all_bytes(a, 16, 0));

    const uint32_t b = xbox_HeapAlloc(3, 2);  // alignment below 5 becomes 4
    EXPECT_EQ(b, kHeapStart + 16);
    const uint32_t c = xbox_HeapAlloc(100, 64);
    EXPECT_EQ(c % 64, 0u);
    EXPECT_GE(c, b + 16);
    EXPECT_EQ(xbox_HeapBlockSize(c), 100u);  // not rounded with reclaim off
    EXPECT_EQ(xbox_HeapBlockSize(c + 40), 60u);
    EXPECT_TRUE(all_bytes(c, 100, 0));
    const uint32_t d = xbox_HeapAlloc(24, 12);  // any alignment, not only powers of two
    EXPECT_EQ(d % 12, 0u);
    EXPECT_GE(d, c + 100);

    EXPECT_EQ(xbox_HeapBlockSize(0), 0u);
    EXPECT_EQ(xbox_HeapBlockSize(0x00100000), 0u);  // below the heap
    EXPECT_EQ(xbox_HeapBlockSize(d + 24), 0u);      // past the last block

    // Only the exact start frees; anything else is ignored.
    captured([&] { xbox_HeapFree(c + 4); });
    EXPECT_EQ(xbox_HeapBlockSize(c), 100u);
    const std::string freed = captured([&] { xbox_HeapFree(c); });
    EXPECT_TRUE(has(freed, "  [HEAP] free #2 va=0x")) << freed;
    EXPECT_EQ(xbox_HeapBlockSize(c), 0u);
    EXPECT_EQ(xbox_HeapBlockSize(d), 24u);

    // A huge alignment or size fails cleanly instead of wrapping.
    captured([&] {
        EXPECT_EQ(xbox_HeapAlloc(16, 0x80000000u), 0u);
        EXPECT_EQ(xbox_HeapAlloc(0xFFFFFFF8u, 4), 0u);
    });
}

TEST_P(AllocHeapModes, ExhaustionFailsClearlyThenAFreedBlockIsReused) {
    std::vector<uint32_t> blocks;
    std::string log = captured([&] {
        for (;;) {
            const uint32_t a = xbox_HeapAlloc(kMiB, 16);
            if (!a) break;
            blocks.push_back(a);
        }
    });
    // 48.5 MiB of heap: 48 whole blocks, all inside it, none overlapping.
    ASSERT_EQ(blocks.size(), 48u);
    std::vector<std::pair<uint64_t, uint64_t>> ranges;
    for (size_t i = 0; i < blocks.size(); ++i) {
        EXPECT_GE(blocks[i], kHeapStart);
        EXPECT_LE(uint64_t{blocks[i]} + kMiB, kHeapEnd);
        ranges.push_back({blocks[i], kMiB});
        gmemset(blocks[i], static_cast<uint8_t>(i + 1), kMiB);
    }
    EXPECT_TRUE(disjoint(ranges));
    for (size_t i = 0; i < blocks.size(); ++i) {
        EXPECT_TRUE(all_bytes(blocks[i], kMiB, static_cast<uint8_t>(i + 1))) << i;
    }
    EXPECT_TRUE(has(log, "xbox_HeapAlloc: out of memory (requested 1048576, used 50331648/50855936)\n"))
        << log;
    EXPECT_TRUE(has(log, "  [HEAP] 48 live blocks of 1048576 bytes (49152 KB)\n")) << log;

    // The histogram is written once; the tail still serves what fits in it.
    log = captured([&] { EXPECT_EQ(xbox_HeapAlloc(kMiB, 16), 0u); });
    EXPECT_TRUE(has(log, "out of memory")) << log;
    EXPECT_FALSE(has(log, "live blocks")) << log;
    captured([&] {
        EXPECT_EQ(xbox_HeapAlloc(kMiB / 2, 16), kHeapStart + 48 * kMiB);
        EXPECT_EQ(xbox_HeapAlloc(16, 4), 0u);
    });

    // Freed memory comes back, zeroed, and the neighbours keep their bytes.
    captured([&] { xbox_HeapFree(blocks[10]); });
    uint32_t again = 0;
    captured([&] { again = xbox_HeapAlloc(kMiB, 16); });
    EXPECT_EQ(again, blocks[10]);
    EXPECT_TRUE(all_bytes(again, kMiB, 0));
    EXPECT_TRUE(all_bytes(blocks[9], kMiB, 10));
    EXPECT_TRUE(all_bytes(blocks[11], kMiB, 12));
}

TEST_P(AllocHeapModes, RandomAllocAndFreeKeepBlocksApartAndIntact) {
    std::mt19937 rng(1234);
    struct Live {
        uint32_t size;
        uint8_t fill;
    };
    std::map<uint32_t, Live> live;
    const uint32_t aligns[] = {0, 4, 8, 16, 64, 256, 4096};
    captured([&] {
        for (int op = 0; op < 6000; ++op) {
            if (live.empty() || rng() % 100 < 55) {
                const uint32_t size = 1 + rng() % 0x3000;
                const uint32_t align = aligns[rng() % 7];
                const uint32_t a = xbox_HeapAlloc(size, align);
                ASSERT_NE(a, 0u);
                ASSERT_EQ(a % std::max(4u, align), 0u);
                ASSERT_GE(xbox_HeapBlockSize(a), std::max(16u, size));
                ASSERT_TRUE(all_bytes(a, size, 0)) << std::hex << a;
                auto next = live.lower_bound(a);
                if (next != live.end()) {
                    ASSERT_LE(uint64_t{a} + size, next->first);
                }
                if (next != live.begin()) {
                    auto prev = std::prev(next);
                    ASSERT_LE(uint64_t{prev->first} + prev->second.size, a);
                }
                const uint8_t fill = static_cast<uint8_t>(1 + rng() % 255);
                gmemset(a, fill, size);
                live[a] = {size, fill};
            } else {
                auto it = live.begin();
                std::advance(it, rng() % live.size());
                ASSERT_TRUE(all_bytes(it->first, it->second.size, it->second.fill)) << std::hex << it->first;
                xbox_HeapFree(it->first);
                ASSERT_EQ(xbox_HeapBlockSize(it->first), 0u);
                live.erase(it);
            }
            ASSERT_TRUE(records_sorted()) << "after op " << op;
        }
    });
    for (const auto& [a, l] : live) EXPECT_TRUE(all_bytes(a, l.size, l.fill)) << std::hex << a;
    // Reuse kept the heap well below what bumping alone would have used.
    EXPECT_LT(g_heap_next - kHeapStart, 16 * kMiB);
}

INSTANTIATE_TEST_SUITE_P(Heap, AllocHeapModes, ::testing::Values(false, true),
                         [](const auto& case_info) { return case_info.param ? "Reclaim" : "NoReclaim"; });

TEST_F(AllocReclaimTest, NeighbouringFreesMergeAndCarvingSplitsAgain) {
    EXPECT_EQ(xbox_HeapReclaimEnabled(), 1);
    captured([&] {
        xbox_HeapAlloc(16, 16);  // so that the blocks below start off a 2 KiB boundary
        const uint32_t a = xbox_HeapAlloc(0x1000, 16);
        const uint32_t b = xbox_HeapAlloc(0x1000, 16);
        const uint32_t c = xbox_HeapAlloc(0x1000, 16);
        xbox_HeapAlloc(16, 16);  // guard
        ASSERT_EQ(a, kHeapStart + 16);
        ASSERT_EQ(b, a + 0x1000);
        ASSERT_EQ(c, b + 0x1000);

        // b, then a, then c: all three become one free block at a.
        xbox_HeapFree(b);
        xbox_HeapFree(a);
        xbox_HeapFree(c);
        const uint32_t big = xbox_HeapAlloc(0x3000, 16);
        EXPECT_EQ(big, a);
        EXPECT_EQ(xbox_HeapBlockSize(a), 0x3000u);
        xbox_HeapFree(big);

        // An aligned carve leaves a free gap before it and a free tail after
        // it; both serve later requests.
        const uint32_t mid = xbox_HeapAlloc(0x100, 0x800);
        EXPECT_EQ(mid, kHeapStart + 0x800);
        EXPECT_EQ(xbox_HeapBlockSize(mid), 0x100u);
        EXPECT_EQ(xbox_HeapBlockSize(a), 0u);  // the gap is free
        const uint32_t low = xbox_HeapAlloc(0x200, 16);
        EXPECT_EQ(low, a);
        const uint32_t high = xbox_HeapAlloc(0x800, 16);
        EXPECT_EQ(high, mid + 0x100);
        EXPECT_TRUE(records_sorted());

        // Freed again in any order, the pieces merge back into one block.
        xbox_HeapFree(mid);
        xbox_HeapFree(high);
        xbox_HeapFree(low);
        EXPECT_EQ(xbox_HeapAlloc(0x3000, 16), a);
        EXPECT_TRUE(records_sorted());
    });
}

TEST_F(AllocTest, WithoutReclaimAFreeRecordIsTakenWholeOrSplitWhenMuchLarger) {
    captured([&] {
        const uint32_t a = xbox_HeapAlloc(0x1000, 16);
        xbox_HeapAlloc(16, 16);
        xbox_HeapFree(a);
        EXPECT_EQ(xbox_HeapAlloc(0x800, 16), a);
        EXPECT_EQ(xbox_HeapBlockSize(a), 0x1000u);  // the whole record

        const uint32_t big = xbox_HeapAlloc(0x20000, 16);
        xbox_HeapAlloc(16, 16);
        xbox_HeapFree(big);
        EXPECT_EQ(xbox_HeapAlloc(0x1000, 16), big);  // more than 64 KiB over: split
        EXPECT_EQ(xbox_HeapBlockSize(big), 0x1000u);
        EXPECT_EQ(xbox_HeapAlloc(0x1000, 16), big + 0x1000);
    });
}

// Eight threads allocate, fill, check and free at random at once: no two
// live blocks overlap and no thread ever finds another's bytes in its own.
struct StressCase {
    const char* name;
    uint32_t (*alloc)(uint32_t size);
    bool (*free)(uint32_t block);
    uint32_t seed, fill, rounds, min_size, size_range;
    bool whole_pages;  // blocks take whole pages: the pages in use are counted
};

void PrintTo(const StressCase& c, std::ostream* os) { *os << c.name; }

class AllocStress : public AllocReclaimTest, public ::testing::WithParamInterface<StressCase> {};

TEST_P(AllocStress, ConcurrentThreadsNeverShareMemory) {
    const StressCase& sc = GetParam();
    std::atomic<bool> failed{false};
    std::vector<std::vector<std::pair<uint32_t, uint32_t>>> kept(8);
    captured([&] {
        std::vector<std::thread> threads;
        for (uint32_t t = 0; t < 8; ++t) {
            threads.emplace_back([&, t] {
                std::mt19937 rng(sc.seed + t);
                std::vector<std::pair<uint32_t, uint32_t>> mine;
                const uint8_t fill = static_cast<uint8_t>(sc.fill + t);
                for (uint32_t i = 0; i < sc.rounds; ++i) {
                    if (mine.empty() || rng() % 3 != 0) {
                        const uint32_t size = sc.min_size + rng() % sc.size_range;
                        const uint32_t a = sc.alloc(size);
                        if (!a) {
                            failed = true;
                            return;
                        }
                        gmemset(a, fill, size);
                        mine.push_back({a, size});
                    } else {
                        const size_t k = rng() % mine.size();
                        if (!all_bytes(mine[k].first, mine[k].second, fill)) failed = true;
                        if (!sc.free(mine[k].first)) failed = true;
                        mine.erase(mine.begin() + static_cast<long>(k));
                    }
                }
                for (const auto& [a, n] : mine) {
                    if (!all_bytes(a, n, fill)) failed = true;
                }
                kept[t] = mine;
            });
        }
        for (auto& th : threads) th.join();
    });
    EXPECT_FALSE(failed);
    std::vector<std::pair<uint64_t, uint64_t>> all;
    uint64_t pages = 0;
    for (const auto& v : kept) {
        for (const auto& [a, n] : v) {
            all.push_back({a, n});
            pages += (n + 4095) / 4096;
        }
    }
    EXPECT_TRUE(disjoint(all));
    if (sc.whole_pages) {
        EXPECT_EQ(xbox_ContiguousInUseBytes(), pages * 4096);
    } else {
        EXPECT_TRUE(records_sorted());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Allocators, AllocStress,
    ::testing::Values(
        StressCase{"heap", [](uint32_t n) { return xbox_HeapAlloc(n, 16); },
                   [](uint32_t b) {
                       xbox_HeapFree(b);
                       return true;
                   },
                   0, 0x10, 1500, 16, 2048, false},
        StressCase{"contiguous", [](uint32_t n) { return xbox_ContiguousAlloc(n, 0); },
                   [](uint32_t b) { return xbox_ContiguousFree(b) == 1; }, 100, 0x40, 400, 1, 0x8000, true}),
    [](const ::testing::TestParamInfo<StressCase>& i) { return std::string(i.param.name); });

// ---------------------------------------------------------------- threads

TEST_F(AllocTest, ThreadBlockCopiesTheBootBlockAndTheTlsTemplate) {
    gmemset(kHeapStart, 0xCC, 0x10000);
    uint32_t t = 0;
    captured([&] { t = xbox_AllocThreadTib(); });
    ASSERT_NE(t, 0u);
    EXPECT_EQ(t % 16, 0u);
    const uint32_t total = StandardGame::kTlsBlock;
    ASSERT_EQ(g_tls_total, total);
    EXPECT_GE(xbox_HeapBlockSize(t), total + 128);

    EXPECT_EQ(ld32(t + 0x00), 0xFFFFFFFFu);
    EXPECT_EQ(ld32(t + 0x04), t + 64 + total);
    EXPECT_EQ(ld32(t + 0x08), kBootStackBase);  // copied from the boot block
    EXPECT_EQ(ld32(t + 0x18), 0x00004000u);
    EXPECT_EQ(ld32(t + 0x20), 0x00761000u);
    EXPECT_EQ(ld32(t + 0x28), 0x00760000u);
    EXPECT_EQ(ld32(t + 64), t + 64 + total);
    for (uint32_t i = 4; i < StandardGame::kTlsEnd - StandardGame::kTlsStart; ++i) {
        EXPECT_EQ(ld8(t + 64 + i), 0xA0 + i) << i;
    }
    EXPECT_TRUE(all_bytes(t + 64 + 0x20, total - 0x20, 0));  // zero fill
    EXPECT_TRUE(all_bytes(t + 64 + total, 64, 0));

    // Two threads get separate blocks.
    uint32_t t2 = 0;
    captured([&] { t2 = xbox_AllocThreadTib(); });
    EXPECT_GE(t2, t + total + 128);

    // Without a thread-local-storage template there is nothing to build.
    g_tls_total = 0;
    EXPECT_EQ(xbox_AllocThreadTib(), 0u);
}

TEST_F(AllocReclaimTest, EightStacksAtMostAndOnlyARealFreeMakesRoom) {
    std::vector<uint32_t> esps;
    captured([&] {
        for (int i = 0; i < 8; ++i) esps.push_back(xbox_AllocThreadStack());
        EXPECT_EQ(xbox_AllocThreadStack(), 0u);  // the ninth
    });
    std::vector<std::pair<uint64_t, uint64_t>> ranges{{kBootStackBase, 0x800000}};
    for (uint32_t esp : esps) {
        ASSERT_NE(esp, 0u);
        const uint32_t start = esp - 0x7FFF0;
        EXPECT_EQ(start % 4096, 0u);
        EXPECT_GE(start, kHeapStart);
        EXPECT_EQ(xbox_HeapBlockSize(start), 0x80000u);
        ranges.push_back({start, 0x80000});
    }
    EXPECT_TRUE(disjoint(ranges));  // apart from each other and the boot stack

    captured([&] {
        // A stray free and a repeated one give no extra room.
        xbox_FreeThreadStack(0x12345678);
        EXPECT_EQ(xbox_AllocThreadStack(), 0u);
        xbox_FreeThreadStack(esps[3]);
        xbox_FreeThreadStack(esps[3]);
        EXPECT_EQ(xbox_AllocThreadStack(), esps[3]);  // the freed stack comes back
        EXPECT_EQ(xbox_AllocThreadStack(), 0u);
    });
}

TEST_F(AllocTest, AStackThatDoesNotFitFailsWithoutUsingASlot) {
    std::vector<uint32_t> blocks;
    captured([&] {
        for (uint32_t a; (a = xbox_HeapAlloc(kMiB, 16)) != 0;) blocks.push_back(a);
        ASSERT_NE(xbox_HeapAlloc(0x40000, 16), 0u);  // 256 KiB left: no room for a stack
        for (int i = 0; i < 9; ++i) EXPECT_EQ(xbox_AllocThreadStack(), 0u);
    });
    ASSERT_EQ(blocks.size(), 48u);
    // The failed tries used no slots: a freed MiB holds two stacks.
    captured([&] {
        xbox_HeapFree(blocks[7]);
        EXPECT_EQ(xbox_AllocThreadStack(), blocks[7] + 0x7FFF0);
        EXPECT_EQ(xbox_AllocThreadStack(), blocks[7] + 0x80000 + 0x7FFF0);
        EXPECT_EQ(xbox_AllocThreadStack(), 0u);
    });
}

// ---------------------------------------------------------------- contiguous window

TEST_F(AllocReclaimTest, ContiguousPlacementFollowsSizeAlignmentAndBounds) {
    std::string log = captured([&] {
        const uint32_t a = xbox_ContiguousAlloc(1, 0);
        EXPECT_EQ(a, 0x80000000u);
        EXPECT_EQ(xbox_ContiguousBlockSize(a), 0x1000u);
        EXPECT_EQ(xbox_ContiguousBlockSize(a + 0x10), 0xFF0u);
        EXPECT_EQ(xbox_ContiguousPageMap()[0], 1);
        EXPECT_EQ(xbox_ContiguousInUseBytes(), 0x1000u);
        EXPECT_EQ(xbox_ContiguousAllocatedBytes(), 0x1000u);

        const uint32_t b = xbox_ContiguousAlloc(0x1000, 0x3000);  // aligned to 0x4000
        EXPECT_EQ(b, 0x80004000u);
        const uint32_t c = xbox_ContiguousAlloc(0x1000, 0);  // the gap below b is used
        EXPECT_EQ(c, 0x80001000u);
        const uint32_t d = xbox_ContiguousAllocEx(0x1000, 0, 0x02000001, 0xFFFFFFFF);
        EXPECT_EQ(d, 0x82001000u);
        EXPECT_EQ(xbox_ContiguousAllocatedBytes(), 0x2002000u);
        for (uint32_t x : {a, b, c, d}) EXPECT_EQ(xbox_ContiguousFree(x), 1);
        EXPECT_EQ(xbox_ContiguousInUseBytes(), 0u);
        EXPECT_EQ(xbox_ContiguousAllocatedBytes(), 0x2002000u);  // a high-water mark

        // With 0..15 MiB in use, a caller that may go above 16 MiB is kept
        // off the 15..16 MiB pages, which a caller limited below 16 MiB gets.
        xbox_ContiguousClaim(0x80000000u, 0xF00000);
        EXPECT_EQ(xbox_ContiguousAllocEx(0x1000, 0, 0, 0x03FFFFFF), 0x81000000u);
        EXPECT_EQ(xbox_ContiguousAllocEx(0x200000, 0, 0, 0x00FFFFFF), 0u);  // would cross 16 MiB
        EXPECT_EQ(xbox_ContiguousAllocEx(0x100000, 0, 0, 0x00FFFFFF), 0x80F00000u);
        EXPECT_EQ(xbox_ContiguousAllocEx(0x1000, 0x1000000, 0, 0xFFFFFFFF), 0x82000000u);
    });
    EXPECT_TRUE(has(log, "  [CONTIG] t=0.0s alloc 0x80000000 4 KB: in use 4 KB, peak 4 KB, high-water 4 KB "
                         "(allocs=1 frees=0)\n"))
        << log;
    EXPECT_TRUE(has(log, " claim 0x80000000 15360 KB: ")) << log;
    EXPECT_TRUE(has(log, "  [CONTIG] arena exhausted (2097152 requested, align 4096, phys "
                         "0x00000000..0x00FFFFFF; 15364 of 65408 KB in use, largest free run 49020 KB)\n"))
        << log;
}

TEST_F(AllocReclaimTest, ContiguousExhaustionFailsClearlyAndFreedPagesComeBack) {
    std::vector<uint32_t> blocks;
    std::string log = captured([&] {
        for (;;) {
            const uint32_t a = xbox_ContiguousAlloc(kMiB, 0);
            if (!a) break;
            blocks.push_back(a);
        }
    });
    // 65,408 KiB of arena less the 1 MiB kept for callers below 16 MiB.
    ASSERT_EQ(blocks.size(), 62u);
    std::vector<std::pair<uint64_t, uint64_t>> ranges;
    for (size_t i = 0; i < blocks.size(); ++i) {
        EXPECT_GE(blocks[i], 0x80000000u);
        EXPECT_LE(uint64_t{blocks[i]} + kMiB, 0x83FE0000u);
        ranges.push_back({blocks[i], kMiB});
        gmemset(blocks[i], static_cast<uint8_t>(i + 1), kMiB);
    }
    EXPECT_TRUE(disjoint(ranges));
    EXPECT_TRUE(has(log, "  [CONTIG] arena exhausted (1048576 requested, align 4096, phys "
                         "0x00000000..0xFFFFFFFF; 63488 of 65408 KB in use, largest free run 1024 KB)\n"))
        << log;
    EXPECT_EQ(xbox_ContiguousInUseBytes(), 62 * kMiB);
    EXPECT_EQ(xbox_ContiguousAllocatedBytes(), 0x3F00000u);

    log = captured([&] {
        EXPECT_EQ(xbox_ContiguousFree(blocks[20] + 0x1000), 0);  // inside a block
        EXPECT_EQ(xbox_ContiguousFree(0x7FFFF000u), 0);          // outside the window
        EXPECT_EQ(xbox_ContiguousBlockSize(blocks[20] + 0x1000), kMiB - 0x1000);
        EXPECT_EQ(xbox_ContiguousFree(blocks[20]), 1);
        EXPECT_EQ(xbox_ContiguousBlockSize(blocks[20]), 0u);
        EXPECT_EQ(xbox_ContiguousAlloc(kMiB, 0), blocks[20]);
    });
    EXPECT_TRUE(has(log, "  [CONTIG] free of 0x" + [&] {
        char buf[16];
        std::snprintf(buf, sizeof buf, "%08X", blocks[20] + 0x1000);
        return std::string(buf);
    }() + ": not the start of a block, ignored\n")) << log;
    EXPECT_TRUE(all_bytes(blocks[20], kMiB, 0));
    EXPECT_TRUE(all_bytes(blocks[19], kMiB, 20));
    EXPECT_TRUE(all_bytes(blocks[21], kMiB, 22));

    // The page that reports the bad free is reported 8 times, then silently.
    log = captured([&] {
        for (int i = 0; i < 12; ++i) xbox_ContiguousFree(blocks[5] + 0x10);
    });
    EXPECT_EQ(count(log, "not the start of a block"), 7u);  // one was written above
}

TEST_F(AllocTest, ContiguousFreeWithoutReclaimKeepsTheBlock) {
    captured([&] {
        const uint32_t a = xbox_ContiguousAlloc(0x3000, 0);
        EXPECT_EQ(xbox_ContiguousFree(a + 0x10), 1);
        EXPECT_EQ(xbox_ContiguousFree(a), 1);
        EXPECT_EQ(xbox_ContiguousFree(0x84000000u), 0);
        EXPECT_EQ(xbox_ContiguousBlockSize(a), 0x3000u);
        EXPECT_EQ(xbox_ContiguousInUseBytes(), 0x3000u);
        EXPECT_EQ(xbox_ContiguousAlloc(0x1000, 0), a + 0x3000);
    });
}

TEST_F(AllocTest, ClaimMarksTheFreeRunsOfARange) {
    captured([&] {
        const uint32_t a = xbox_ContiguousAlloc(0x2000, 0);  // pages 0..1
        ASSERT_EQ(a, 0x80000000u);
        const uint32_t b = xbox_ContiguousAllocEx(0x1000, 0, 0x4000, 0xFFFFFFFF);  // page 4
        ASSERT_EQ(b, 0x80004000u);
        xbox_ContiguousClaim(0x80000000u, 0x7000);  // pages 2..3 and 5..6 become blocks
        EXPECT_EQ(xbox_ContiguousBlockSize(0x80002000u), 0x2000u);
        EXPECT_EQ(xbox_ContiguousBlockSize(0x80004000u), 0x1000u);
        EXPECT_EQ(xbox_ContiguousBlockSize(0x80005000u), 0x2000u);
        EXPECT_EQ(xbox_ContiguousAlloc(0x1000, 0), 0x80007000u);
        // Ranges below the window, empty or running past its end change nothing.
        xbox_ContiguousClaim(0x7FFFF000u, 0x2000);
        xbox_ContiguousClaim(0x80100000u, 0);
        xbox_ContiguousClaim(0x83FFF000u, 0x2000);
        EXPECT_EQ(xbox_ContiguousPageMap()[16383], 0);
        EXPECT_EQ(xbox_ContiguousInUseBytes(), 0x8000u);
    });
}

class AllocAvoidImageTest : public AllocTest {
protected:
    void env() override { setenv("MIREL_CONTIG_AVOID_IMAGE", "1", 1); }
};

TEST_F(AllocAvoidImageTest, TheImagePagesAreTakenLast) {
    // The image occupies physical pages 0x11..0x16.
    captured([&] {
        EXPECT_EQ(xbox_ContiguousAlloc(0x20000, 0), 0x80017000u);
        EXPECT_EQ(xbox_ContiguousAlloc(0x1000, 0), 0x80000000u);
        xbox_ContiguousClaim(0x80000000u, 0x11000);
        // Nothing else left below 0x17000: the second pass takes the image's pages.
        EXPECT_EQ(xbox_ContiguousAllocEx(0x6000, 0, 0, 0x16FFF), 0x80011000u);
    });
}

// ---------------------------------------------------------------- physical names

TEST_F(AllocTest, HeapNamesAliasIntoTheFirstMirrorByDefault) {
    uint32_t a = 0;
    const std::string log = captured([&] {
        a = xbox_HeapAlloc(0x100, 16);
        EXPECT_EQ(xbox_PhysRamName(a), a + 0x4000000u);
        EXPECT_EQ(xbox_PhysRamName(a + 0x10), a + 0x4000010u);
        EXPECT_EQ(xbox_PhysRamAlias(), 0x4000000u);
    });
    EXPECT_EQ(count(log, "  Physical names: heap pages below 64 MB alias into the first RAM mirror\n"), 1u);
    // The alias reads the same bytes; nothing was noted as a RAM name.
    st32(a, 0xFEEDF00Du);
    EXPECT_EQ(ld32(xbox_PhysRamName(a)), 0xFEEDF00Du);
    EXPECT_EQ(xbox_PhysRamNamedAt(a), 0);
    // Outside the heap every address is its own name.
    for (uint32_t x : {0x00011000u, kHeapStart - 4, 0x04000000u, 0x80001000u}) {
        EXPECT_EQ(xbox_PhysRamName(x), x) << std::hex << x;
    }
}

class AllocNoAliasTest : public AllocTest {
protected:
    void env() override { setenv("MIREL_PHYS_RAM_ALIAS", "0", 1); }
};

TEST_F(AllocNoAliasTest, NamedPagesAreReadableAsRamUntilTheirBlocksAreFree) {
    captured([&] {
        EXPECT_EQ(xbox_PhysRamAlias(), 0u);
        const uint32_t b = xbox_HeapAlloc(0x800, 0x1000);
        const uint32_t c = xbox_HeapAlloc(0x800, 4);  // the same page as b
        ASSERT_EQ(c, b + 0x800);
        EXPECT_EQ(xbox_PhysRamNamedAt(b), 0);
        EXPECT_EQ(xbox_PhysRamName(b + 4), b + 4);
        EXPECT_EQ(xbox_PhysRamNameMap()[b / 4096], 1);
        EXPECT_EQ(xbox_PhysRamNamedAt(b + 0x100), 1);
        EXPECT_EQ(xbox_PhysRamNamedAt(c + 4), 0);  // live, but no name handed out in it

        // Freeing c keeps the page (shared with the named, live b) ...
        xbox_HeapFree(c);
        EXPECT_EQ(xbox_PhysRamNameMap()[b / 4096], 1);
        EXPECT_EQ(xbox_PhysRamNamedAt(b + 4), 1);
        // ... freeing b too clears it.
        xbox_HeapFree(b);
        EXPECT_EQ(xbox_PhysRamNameMap()[b / 4096], 0);
        EXPECT_EQ(xbox_PhysRamNamedAt(b + 4), 0);

        // A name past every block is readable; addresses above 64 MiB never.
        EXPECT_EQ(xbox_PhysRamName(0x03000000u), 0x03000000u);
        EXPECT_EQ(xbox_PhysRamNamedAt(0x03000010u), 1);
        EXPECT_EQ(xbox_PhysRamNamedAt(0x04000010u), 0);
    });
}

// ---------------------------------------------------------------- above RAM

TEST_F(AllocTest, ReserveAllocIsEmptyWhenTheMappedRamIsTheTotal) {
    EXPECT_EQ(xbox_ReserveAlloc(0x1000, 0), 0u);
}

class AllocLargeMapTest : public AllocTest {
protected:
    void env() override { xbox_SetMapSize(0x8000000); }  // 128 MiB mapped, 64 MiB total
    void TearDown() override {
        AllocTest::TearDown();
        xbox_SetMapSize(0);
    }
};

TEST_F(AllocLargeMapTest, ReserveAndHeapNeverHandOutTheSameBytes) {
    ASSERT_EQ(xbox_GetMappedSize(), 0x8000000u);
    EXPECT_EQ(xbox_ReserveAlloc(0, 0), 0u);
    EXPECT_EQ(xbox_ReserveAlloc(0x1000, 0), 0x04000000u);
    EXPECT_EQ(xbox_ReserveAlloc(0x10, 0x100), 0x04001000u);
    EXPECT_EQ(xbox_ReserveAlloc(0x4000000, 0), 0u);  // past the mapped RAM
    EXPECT_EQ(xbox_ReserveAlloc(0x10, 3), 0x04001010u);  // any alignment
    captured([&] {
        EXPECT_EQ(xbox_HeapAlloc(kHeapEnd - kHeapStart, 16), kHeapStart);
        EXPECT_EQ(xbox_HeapAlloc(16, 16), 0u);  // the heap stops at the total RAM
    });
}

}  // namespace
