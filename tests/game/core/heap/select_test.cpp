// Heap selection: the context stack, lookups through the current context,
// the forwarding routines and the walks over the two heap lists.
//
// Fake contexts and heaps are guest objects whose virtual slots point at test
// functions; every call is recorded (object, slot, arguments) so that the
// tests can check who was asked what, and in which order.
#include <cstdint>
#include <ostream>
#include <vector>

#include "game/core/core_test_support.h"
#include "game/core/core.h"

namespace {

using namespace core;

struct Call {
    uint32_t self, slot, a = 0, b = 0;
    bool operator==(const Call&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Call& c) {
    return os << std::hex << "{0x" << c.self << ", slot " << std::dec << c.slot << ", 0x"
              << std::hex << c.a << ", 0x" << c.b << "}";
}
std::vector<Call> g_calls;

// Fake context: heaps by id in a table at +0x100, a name answer at +0x200 and
// a heap-name answer at +0x300.
constexpr uint32_t kCtxById = 0x100, kCtxByName = 0x200, kCtxNameOf = 0x300;
// Fake heap: open flag +0x10, answer of slot 25 +0x11, the block range it
// holds [+0x14, +0x18), alloc answers +0x20 and +0x24.
constexpr uint32_t kHeapOpen = 0x10, kHeapYes = 0x11, kHeapLo = 0x14, kHeapHi = 0x18,
                   kHeapAllocAnswer = 0x20, kHeapAlignedAnswer = 0x24;

// Verdicts in AL come with junk in the upper bytes: only AL may count.
uint32_t verdict(bool yes) { return 0x5A5A5A00u | (yes ? 1 : 0); }

void ctx_for_name() {
    g_calls.push_back({g_cpu.ecx, 21, mirel::arg(1)});
    g_cpu.eax = ld32(g_cpu.ecx + kCtxByName);
    mirel::ret(4);
}
void ctx_for_id() {
    g_calls.push_back({g_cpu.ecx, 22, mirel::arg(1)});
    g_cpu.eax = ld32(g_cpu.ecx + kCtxById + 4 * mirel::arg(1));
    mirel::ret(4);
}
void ctx_name_of() {
    g_calls.push_back({g_cpu.ecx, 24, mirel::arg(1)});
    g_cpu.eax = ld32(g_cpu.ecx + kCtxNameOf);
    mirel::ret(4);
}
void ctx_notify1() {
    g_calls.push_back({g_cpu.ecx, 63, mirel::arg(1)});
    mirel::ret(4);
}
void ctx_notify2() {
    g_calls.push_back({g_cpu.ecx, 64, mirel::arg(1), mirel::arg(2)});
    mirel::ret(8);
}
void heap_ask() {
    g_calls.push_back({g_cpu.ecx, 25, mirel::arg(1)});
    g_cpu.eax = verdict(ld8(g_cpu.ecx + kHeapYes));
    mirel::ret(4);
}
void heap_is_open() {
    g_calls.push_back({g_cpu.ecx, 31});
    g_cpu.eax = verdict(ld8(g_cpu.ecx + kHeapOpen));
    mirel::ret();
}
void heap_alloc() {
    g_calls.push_back({g_cpu.ecx, 52, mirel::arg(1)});
    g_cpu.eax = ld32(g_cpu.ecx + kHeapAllocAnswer);
    mirel::ret(4);
}
void heap_alloc_aligned() {
    g_calls.push_back({g_cpu.ecx, 53, mirel::arg(1), mirel::arg(2)});
    g_cpu.eax = ld32(g_cpu.ecx + kHeapAlignedAnswer);
    mirel::ret(8);
}
void heap_free() {
    g_calls.push_back({g_cpu.ecx, 64, mirel::arg(1)});
    mirel::ret(4);
}
void heap_holds() {
    uint32_t block = mirel::arg(1);
    g_calls.push_back({g_cpu.ecx, 83, block});
    g_cpu.eax = verdict(block >= ld32(g_cpu.ecx + kHeapLo) && block < ld32(g_cpu.ecx + kHeapHi));
    mirel::ret(4);
}
void heap_broadcast() {
    g_calls.push_back({g_cpu.ecx, 94, mirel::arg(1)});
    g_cpu.eax = 0x77777777;
    mirel::ret(4);
}

constexpr uint32_t kCtxVtable = 0x00510000, kHeapVtable = 0x00520000, kFnBase = 0x00600000;
constexpr uint32_t kBase = 0x00500000, kCtxA = 0x00501000, kCtxB = 0x00502000,
                   kCtxC = 0x00503000;
constexpr uint32_t kOddList = 0x00530000, kEvenList = 0x00531000;

class CoreHeapSelect : public CoreGuestTest {
protected:
    void SetUp() override {
        CoreGuestTest::SetUp();
        g_calls.clear();
        uint32_t fn = kFnBase;
        auto slot = [&](uint32_t vtable, uint32_t n, mirel_fn f) {
            place(fn, f);
            st32(vtable + 4 * n, fn);
            fn += 0x10;
        };
        slot(kCtxVtable, kContextHeapForName, ctx_for_name);
        slot(kCtxVtable, kContextHeapForId, ctx_for_id);
        slot(kCtxVtable, kContextHeapName, ctx_name_of);
        slot(kCtxVtable, kContextNotify1, ctx_notify1);
        slot(kCtxVtable, kContextNotify2, ctx_notify2);
        slot(kHeapVtable, kHeapAsk, heap_ask);
        slot(kHeapVtable, kHeapIsOpen, heap_is_open);
        slot(kHeapVtable, kHeapAlloc, heap_alloc);
        slot(kHeapVtable, kHeapAllocAligned, heap_alloc_aligned);
        slot(kHeapVtable, kHeapFree, heap_free);
        slot(kHeapVtable, kHeapHolds, heap_holds);
        slot(kHeapVtable, kHeapBroadcast, heap_broadcast);
        for (uint32_t c : {kBase, kCtxA, kCtxB, kCtxC}) st32(c, kCtxVtable);

        st32(kBaseContext, kBase);
        words(kContextStack, {0x0BAD0BAD, kCtxA, kCtxB, kCtxC});  // entry 0 is never used
        st32(kContextStackIndex, 0);

        words(kOddList, {kOddList + 0x100, 0});
        words(kEvenList, {kEvenList + 0x100, 0});
        st32(kHeapListOdd, kOddList);
        st32(kHeapListEven, kEvenList);
    }

    // A heap at `at` that is open or not and holds the blocks [lo, hi).
    uint32_t heap(uint32_t at, bool open, uint32_t lo = 0, uint32_t hi = 0, bool yes = false) {
        st32(at, kHeapVtable);
        st8(at + kHeapOpen, open);
        st8(at + kHeapYes, yes);
        st32(at + kHeapLo, lo);
        st32(at + kHeapHi, hi);
        return at;
    }
    void list(uint32_t record, std::initializer_list<uint32_t> heaps) {
        words(ld32(record), heaps);
        st32(record + 4, static_cast<uint32_t>(heaps.size()));
    }
    void calls(const std::vector<Call>& expected) {
        EXPECT_EQ(g_calls, expected);
        g_calls.clear();
    }
};

TEST_F(CoreHeapSelect, CurrentContextFollowsTheStackIndex) {
    struct Case {
        uint32_t index, context;
    };
    const Case cases[] = {{0, kBase},      {1, kCtxA},     {2, kCtxB},          {3, kCtxC},
                          {4, 0},          {0xFFFFFFFF, 0}, {0x80000000, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.index);
        st32(kContextStackIndex, c.index);
        EXPECT_EQ(plain(core_heap_current_context), c.context);
        EXPECT_EQ(current_heap_context(), c.context);
    }
}

TEST_F(CoreHeapSelect, LookupsAskTheCurrentContextOnce) {
    constexpr uint32_t kHeap7 = 0x00540000, kName = 0x00550000, kNameText = 0x00550100;
    st32(kCtxB + kCtxById + 4 * 7, kHeap7);
    st32(kCtxB + kCtxByName, kHeap7);
    st32(kCtxB + kCtxNameOf, kNameText);
    cstr(kName, "main");

    st32(kContextStackIndex, 2);  // A below B: B is asked
    EXPECT_EQ(plain(core_heap_for_id, 7u), kHeap7);
    calls({{kCtxB, 22, 7}});
    EXPECT_EQ(plain(core_heap_for_id, 8u), 0u);
    calls({{kCtxB, 22, 8}});
    EXPECT_EQ(plain(core_heap_for_name, kName), kHeap7);
    calls({{kCtxB, 21, kName}});
    EXPECT_EQ(plain(core_heap_name_of, kHeap7), kNameText);
    calls({{kCtxB, 24, kHeap7}});

    st32(kContextStackIndex, 0);
    EXPECT_EQ(plain(core_heap_for_id, 7u), 0u);
    calls({{kBase, 22, 7}});
}

TEST_F(CoreHeapSelect, DefaultHeapFallsBackToIdZero) {
    constexpr uint32_t kHeap0 = 0x00540000, kHeap2 = 0x00541000;
    st32(kContextStackIndex, 1);

    st32(kCtxA + kCtxById + 4 * 2, kHeap2);
    st32(kCtxA + kCtxById, kHeap0);
    EXPECT_EQ(plain(core_heap_default), kHeap2);
    calls({{kCtxA, 22, 2}});

    st32(kCtxA + kCtxById + 4 * 2, 0);
    EXPECT_EQ(plain(core_heap_default), kHeap0);
    calls({{kCtxA, 22, 2}, {kCtxA, 22, 0}});

    st32(kCtxA + kCtxById, 0);
    EXPECT_EQ(plain(core_heap_default), 0u);
    calls({{kCtxA, 22, 2}, {kCtxA, 22, 0}});
}

TEST_F(CoreHeapSelect, BaseContextNotifyPicksTheSlotByTheSecondValue) {
    st32(kContextStackIndex, 2);  // pushed contexts are not asked
    plain(core_base_context_notify, 0x11u, 0u);
    calls({{kBase, 63, 0x11}});
    plain(core_base_context_notify, 0x11u, 0x22u);
    calls({{kBase, 64, 0x11, 0x22}});
    plain(core_base_context_notify, 0u, 0x22u);
    calls({{kBase, 64, 0, 0x22}});
}

TEST_F(CoreHeapSelect, AllocAndFreeGoToTheGivenHeap) {
    uint32_t h = heap(0x00540000, true);
    st32(h + kHeapAllocAnswer, 0x01000010);
    st32(h + kHeapAlignedAnswer, 0x01000100);
    EXPECT_EQ(plain(core_heap_alloc_in, 48u, h), 0x01000010u);
    calls({{h, 52, 48}});
    EXPECT_EQ(plain(core_heap_alloc_aligned_in, 48u, 64u, h), 0x01000100u);
    calls({{h, 53, 48, 64}});
    plain(core_heap_free_in, 0x01000010u, h);
    calls({{h, 64, 0x01000010}});
}

TEST_F(CoreHeapSelect, FindOwnerSearchesLastEntryFirstAndOnlyOpenHeaps) {
    constexpr uint32_t kBlock = 0x01000040;
    // Odd list: [o0 holds, 0, o2 closed but would hold, o3 holds].
    uint32_t o0 = heap(0x00540000, true, 0x01000000, 0x01001000);
    uint32_t o2 = heap(0x00541000, false, 0x01000000, 0x01001000);
    uint32_t o3 = heap(0x00542000, true, 0x01000000, 0x01000080);
    // Even list: [e0 holds everything, e1 holds nothing].
    uint32_t e0 = heap(0x00543000, true, 0, 0xFFFFFFFF);
    uint32_t e1 = heap(0x00544000, true);
    list(kOddList, {o0, 0, o2, o3});
    list(kEvenList, {e0, e1});

    // The later entry of the first list wins; earlier ones are not asked.
    EXPECT_EQ(plain(core_heap_find_owner, kBlock), o3);
    calls({{o3, 31}, {o3, 83, kBlock}});

    // Past o3's range: the zero entry is skipped, the closed heap is never
    // asked whether it holds the block, o0 answers.
    EXPECT_EQ(plain(core_heap_find_owner, 0x01000100u), o0);
    calls({{o3, 31}, {o3, 83, 0x01000100}, {o2, 31}, {o0, 31}, {o0, 83, 0x01000100}});

    // Nobody in the first list: the second list, last entry first.
    EXPECT_EQ(plain(core_heap_find_owner, 0x02000000u), e0);
    calls({{o3, 31},
           {o3, 83, 0x02000000},
           {o2, 31},
           {o0, 31},
           {o0, 83, 0x02000000},
           {e1, 31},
           {e1, 83, 0x02000000},
           {e0, 31},
           {e0, 83, 0x02000000}});

    // Nobody at all.
    heap(e0, false);
    EXPECT_EQ(plain(core_heap_find_owner, 0x02000000u), 0u);
}

TEST_F(CoreHeapSelect, FindOwnerWithEmptyLists) {
    EXPECT_EQ(plain(core_heap_find_owner, 0x01000000u), 0u);
    calls({});
}

TEST_F(CoreHeapSelect, BroadcastReachesEveryOpenHeapInSearchOrder) {
    uint32_t o0 = heap(0x00540000, true), o1 = heap(0x00541000, false);
    uint32_t e0 = heap(0x00542000, true), e1 = heap(0x00543000, true);
    list(kOddList, {o0, o1});
    list(kEvenList, {e0, 0, e1});
    plain(core_heap_broadcast, 0x99u);
    calls({{o1, 31}, {o0, 31}, {o0, 94, 0x99}, {e1, 31}, {e1, 94, 0x99}, {e0, 31}, {e0, 94, 0x99}});
}

TEST_F(CoreHeapSelect, AnyAsksEveryOpenHeap) {
    uint32_t first = heap(0x00540000, true, 0, 0, true);
    uint32_t second = heap(0x00541000, true);
    uint32_t third = heap(0x00542000, true);
    uint32_t closed = heap(0x00543000, false, 0, 0, true);
    list(kOddList, {third, second, first});  // walked last entry first
    list(kEvenList, {closed});

    g_cpu.eax = 0;
    EXPECT_EQ(stdcall(core_heap_any, 5u) & 0xFF, 1u);
    calls({{first, 31},
           {first, 25, 5},
           {second, 31},
           {second, 25, 5},
           {third, 31},
           {third, 25, 5},
           {closed, 31}});

    // Only a closed heap would say yes: the answer is no.
    st8(first + kHeapYes, 0);
    g_cpu.eax = 0xFFFFFFFF;
    EXPECT_EQ(stdcall(core_heap_any, 5u) & 0xFF, 0u);
}

}  // namespace
