// Range mapping at the break: the members over the real break, page states
// and region list on the fake kit, and the map decisions against recorded
// stand-in slots.
#include "game/heap/memory_test_support.h"

namespace {

using namespace mem_test;
using namespace heap;

constexpr uint32_t kNone = 0xFFFFFFFFu;

class MemRanges : public MemoryTest {
protected:
    uint32_t map(uint32_t address, uint32_t size) { return method(&heap_mem_map_at, kServices, address, size); }
    uint32_t brk() { return method(&heap_mem_current_break, kServices); }
    uint32_t unmap(uint32_t address, uint32_t size) {
        const uint32_t out = 0x00B20000;
        st32(out, 0x77777777);
        EXPECT_EQ(method(&heap_mem_unmap, kServices, out, address, size), out);
        return ld32(out);
    }
};

TEST_F(MemRanges, MapAnywhereReservesCommitsAndMarks) {
    EXPECT_EQ(map(0, 0x3000), kArena);
    EXPECT_EQ(g_kit.calls, (std::vector<KitCall>{{'R', kArena, 0x10000}, {'C', kArena, 0x3000}}));
    EXPECT_TRUE(pages_are(kArena, 0x3000, {kCommitted}));
    EXPECT_TRUE(pages_are(kArena + 0x3000, 0xD000, {kReserved}));
    EXPECT_TRUE(states_are(kArena, 0x3000, kPageMapped));
    EXPECT_EQ(state_of(kArena + 0x3000), 0u);
    EXPECT_EQ(brk(), kArena + 0x3000);
    EXPECT_EQ(ld32(kLowBound), kArena);
    EXPECT_EQ(ld32(kHighBound), kArena + 0x3000);
}

TEST_F(MemRanges, MapAtTheBreakGrowsItAboveFails) {
    map(0, 0x3000);
    EXPECT_EQ(map(kArena + 0x3000, 0x2000), kArena + 0x3000);
    EXPECT_EQ(brk(), kArena + 0x5000);
    EXPECT_TRUE(pages_are(kArena, 0x5000, {kCommitted}));
    EXPECT_TRUE(states_are(kArena, 0x5000, kPageMapped));
    const size_t calls = g_kit.calls.size();
    EXPECT_EQ(map(kArena + 0x8000, 0x1000), kNone);  // above the break
    EXPECT_EQ(map(kArena + 0x1000, 0x1000), kNone);  // below it and in use
    EXPECT_EQ(g_kit.calls.size(), calls);
    EXPECT_EQ(brk(), kArena + 0x5000);
}

TEST_F(MemRanges, UnmapAtTheBreakShrinksIt) {
    map(0, 0x3000);
    EXPECT_EQ(unmap(kArena + 0x1000, 0x2000), FrontTest::kOk);
    EXPECT_EQ(brk(), kArena + 0x1000);
    EXPECT_EQ(g_kit.calls.back(), (KitCall{'D', kArena + 0x1000, 0x2000}));
    EXPECT_TRUE(pages_are(kArena + 0x1000, 0x2000, {kReserved}));
    EXPECT_TRUE(states_are(kArena + 0x1000, 0x2000, kPageUntracked));
    EXPECT_EQ(state_of(kArena), kPageMapped);
}

TEST_F(MemRanges, UnmapBelowTheBreakFreesAndMapReusesIt) {
    map(0, 0x3000);
    EXPECT_EQ(unmap(kArena, 0x1000), FrontTest::kOk);
    EXPECT_EQ(brk(), kArena + 0x3000);
    EXPECT_EQ(state_of(kArena), kPageFree);
    EXPECT_TRUE(pages_are(kArena, 0x1000, {kReserved}));
    EXPECT_NE(region_head(), 0u);  // the region still holds mapped pages
    // The reserved-and-free range maps again without moving the break.
    EXPECT_EQ(map(kArena, 0x1000), kArena);
    EXPECT_EQ(brk(), kArena + 0x3000);
    EXPECT_EQ(state_of(kArena), kPageMapped);
    EXPECT_TRUE(pages_are(kArena, 0x3000, {kCommitted}));
    // Found by a search as well.
    unmap(kArena + 0x1000, 0x1000);
    EXPECT_EQ(map(0, 0x1000), kArena + 0x1000);
    EXPECT_EQ(brk(), kArena + 0x3000);
}

TEST_F(MemRanges, RemapGrowsInPlaceShrinksAndMoves) {
    map(0, 0x3000);
    // In place: the answer is the added part.
    EXPECT_EQ(method(&heap_mem_remap, kServices, kArena, 0x5000, 0x3000), kArena + 0x3000);
    EXPECT_EQ(brk(), kArena + 0x5000);
    // Smaller: the tail goes back; the answer is slot 16's (its status word).
    const uint32_t esp0 = g_cpu.esp;
    EXPECT_EQ(method(&heap_mem_remap, kServices, kArena, 0x2000, 0x5000), esp0 - 12);
    EXPECT_EQ(brk(), kArena + 0x2000);
    // Moved: a block that cannot grow behind itself.
    map(kArena + 0x2000, 0x1000);
    gmemset(kArena, 0x5A, 0x2000);
    EXPECT_EQ(method(&heap_mem_remap, kServices, kArena, 0x3000, 0x2000), kArena + 0x3000);
    EXPECT_EQ(ld8(kArena + 0x3000), 0x5A);
    EXPECT_EQ(ld8(kArena + 0x4FFF), 0x5A);
    EXPECT_TRUE(states_are(kArena, 0x2000, kPageFree));
    EXPECT_TRUE(states_are(kArena + 0x3000, 0x3000, kPageMapped));
}

TEST_F(MemRanges, Sbrk) {
    map(0, 0x1000);
    EXPECT_EQ(method(&heap_mem_sbrk, kServices, 0u), kArena + 0x1000);
    EXPECT_EQ(method(&heap_mem_sbrk, kServices, 0x2000u), kArena + 0x1000);
    EXPECT_EQ(brk(), kArena + 0x3000);
    EXPECT_EQ(method(&heap_mem_sbrk, kServices, static_cast<uint32_t>(-0x1000)), kArena + 0x2000);
    EXPECT_EQ(state_of(kArena + 0x2000), kPageUntracked);
}

TEST_F(MemRanges, DecommitRangeAlwaysSucceeds) {
    map(0, 0x2000);
    const uint32_t out = 0x00B20000;
    EXPECT_EQ(method(&heap_mem_decommit_range, kServices, out, kArena, 0x1000), out);
    EXPECT_EQ(ld32(out), FrontTest::kOk);
    EXPECT_EQ(state_of(kArena), kPageFree);
    EXPECT_TRUE(pages_are(kArena, 0x1000, {kReserved}));
    // Nothing to decommit outside the kit's memory: still success.
    EXPECT_EQ(method(&heap_mem_decommit_range, kServices, out, 0xF0000000u, 0x1000), out);
    EXPECT_EQ(ld32(out), FrontTest::kOk);
}

// ---------------------------------------------------------------- decisions

struct SlotCall {
    uint32_t slot;
    std::vector<uint32_t> args;
    bool operator==(const SlotCall&) const = default;
};
std::vector<SlotCall> g_slot_calls;
uint32_t g_place = kNone, g_break = 0, g_lower_free = 0, g_range_free = 0;
std::vector<uint32_t> g_growth;  // answers of slot 40, in order

template <uint32_t Slot, unsigned N>
void recorded() {
    SlotCall c{Slot, {}};
    for (unsigned i = 1; i <= N; ++i) c.args.push_back(arg(i));
    g_slot_calls.push_back(c);
    uint32_t r = 0;
    if (Slot == 27) r = g_place;
    if (Slot == 17) r = g_break;
    if (Slot == 26) r = 0x11111100u | (c.args[1] == g_break - c.args[0] ? g_lower_free : g_range_free);
    if (Slot == 40) {
        r = g_growth.empty() ? kNone : g_growth.front();
        if (!g_growth.empty()) g_growth.erase(g_growth.begin());
    }
    g_cpu.eax = r;
    ret(4 * N);
}

class MapDecisions : public MemoryTest {
protected:
    void SetUp() override {
        MemoryTest::SetUp();
        g_slot_calls.clear();
        g_growth.clear();
        slot(17, &recorded<17, 0>);
        slot(25, &recorded<25, 4>);
        slot(26, &recorded<26, 2>);
        slot(27, &recorded<27, 1>);
        slot(40, &recorded<40, 1>);
        slot(44, &recorded<44, 4>);
    }
    std::vector<uint32_t> growth_calls() {
        std::vector<uint32_t> v;
        for (const SlotCall& c : g_slot_calls) {
            if (c.slot == 40) v.push_back(c.args[0]);
        }
        return v;
    }
    bool committed_and_marked(uint32_t a, uint32_t s) {
        size_t n = g_slot_calls.size();
        return n >= 2 && g_slot_calls[n - 2].slot == 44 && g_slot_calls[n - 2].args[1] == a &&
               g_slot_calls[n - 2].args[2] == s && g_slot_calls[n - 2].args[3] == 1 &&
               g_slot_calls[n - 1] == SlotCall{25, {g_slot_calls[n - 1].args[0], 3, a, s}};
    }
};

TEST_F(MapDecisions, Table) {
    struct Case {
        const char* what;
        uint32_t address, size, place, brk, range_free, lower_free;
        std::vector<uint32_t> growth;
        uint32_t expected;
        std::vector<uint32_t> growth_calls;
    };
    const Case cases[] = {
        {"anywhere: placed", 0, 0x2000, 0x5000, 0, 0, 0, {}, 0x5000, {}},
        {"anywhere: at the break", 0, 0x2000, kNone, 0, 0, 0, {0x6000}, 0x6000, {0x2000}},
        {"anywhere: nothing", 0, 0x2000, kNone, 0, 0, 0, {kNone}, kNone, {0x2000}},
        {"reserved and free", 0x4000, 0x2000, kNone, 0x9000, 1, 0, {}, 0x4000, {}},
        {"at the break", 0x9000, 0x2000, kNone, 0x9000, 0, 0, {0x9000}, 0x9000, {0x2000}},
        {"at the break, landed elsewhere", 0x9000, 0x2000, kNone, 0x9000, 0, 0, {0xA000},
         kNone, {0x2000, static_cast<uint32_t>(-0x2000)}},
        {"at the break, cannot grow", 0x9000, 0x2000, kNone, 0x9000, 0, 0, {kNone}, kNone,
         {0x2000}},
        {"above the break", 0xA000, 0x1000, kNone, 0x9000, 0, 0, {}, kNone, {}},
        {"below the break, in use", 0x7000, 0x2000, kNone, 0x9000, 0, 0, {}, kNone, {}},
        {"across the break, lower part in use", 0x8000, 0x2000, kNone, 0x9000, 0, 0, {}, kNone,
         {}},
        {"across the break, growth at the address", 0x8000, 0x2000, kNone, 0x9000, 0, 1,
         {0x8000}, 0x8000, {0x1000}},
        {"across the break, growth at the break", 0x8000, 0x2000, kNone, 0x9000, 0, 1, {0x9000},
         kNone, {0x1000, static_cast<uint32_t>(-0x1000)}},
    };
    for (const Case& c : cases) {
        g_slot_calls.clear();
        g_place = c.place;
        g_break = c.brk;
        g_range_free = c.range_free;
        g_lower_free = c.lower_free;
        g_growth = c.growth;
        EXPECT_EQ(method(&heap_mem_map_at, kServices, c.address, c.size), c.expected) << c.what;
        EXPECT_EQ(growth_calls(), c.growth_calls) << c.what;
        if (c.expected != kNone) {
            EXPECT_TRUE(committed_and_marked(c.expected, c.size)) << c.what;
        } else {
            for (const SlotCall& call : g_slot_calls) EXPECT_NE(call.slot, 44u) << c.what;
        }
    }
}

TEST_F(MapDecisions, CurrentBreakTurnsZeroIntoMinusOne) {
    g_growth = {0};
    EXPECT_EQ(method(&heap_mem_current_break, kServices), kNone);
    g_growth = {0x7000};
    EXPECT_EQ(method(&heap_mem_current_break, kServices), 0x7000u);
    EXPECT_EQ(growth_calls(), (std::vector<uint32_t>{0, 0}));
}

}  // namespace
