// The 160-byte heap class, heap registration, the heap reference members
// (read from their family rows), and the heap context's set-up and
// destructor on a synthetic configuration table.
#include "game/reg/heaps.h"

#include <set>

#include "game/obj/heap_context.h"
#include "heap_objects_test_support.h"

namespace {

using namespace heapobj_test;

struct RefRow {
    mirel_fn fn;
    uint32_t entry, offset;
};
#undef REG_HEAP_SET_REF
#define REG_HEAP_SET_REF(name, entry, offset) {&reg::heap_set_ref_fn<offset>, entry, offset},
const RefRow kRefRows[] = {
#include "game/reg/heap_refs.mirel"
};
#undef REG_HEAP_SET_REF

inline std::set<uint32_t> g_list_b;
void list_choice() {
    record(27, 0);
    g_cpu.eax = 0x55555500u | (g_list_b.count(g_cpu.ecx) ? 1u : 0u);
    ret();
}

class HeapClass : public HeapObjectsTest {
protected:
    static constexpr uint32_t kListA = 0x00640000, kListB = 0x00641000;
    static constexpr uint32_t kHeapX = 0x00650000, kHeapY = 0x00651000, kObjs = 0x00660000;
    void SetUp() override {
        HeapObjectsTest::SetUp();
        g_list_b.clear();
        slot(27, &list_choice);
        list(kListA, core::kHeapListEven, {kHeapY, kHeapX});
        list(kListB, core::kHeapListOdd, {});
        for (uint32_t h : {kHeapX, kHeapY}) words(h, {kSmallHeapVt, 1});
    }
    void list(uint32_t at, uint32_t global, std::initializer_list<uint32_t> entries) {
        const uint32_t data = at + 0x100;
        uint32_t i = 0;
        for (uint32_t e : entries) st32(data + 4 * i++, e);
        words(at, {data, i, 64});
        st32(global, at);
    }
    // An object with `count` references whose heap byte names `heap_byte`.
    uint32_t object(uint32_t n, uint32_t count, uint8_t heap_byte) {
        const uint32_t o = kObjs + 0x40 * n;
        words(o, {0x00777000, count});
        st8(o + 7, heap_byte);
        return o;
    }
};

TEST_F(HeapClass, ConstructAndInitialiseGiveTheStartState) {
    const uint32_t h = kHeapX;
    gmemset(h, 0xEE, 160);
    EXPECT_EQ(method(&reg_heap_construct, h), h);
    EXPECT_EQ(ld32(h), kSmallHeapVt);
    EXPECT_EQ(count_word(h), 1u);
    EXPECT_EQ(ld32(h + 116), 0u);
    EXPECT_EQ(ld32(h + 148), 0u);

    const uint32_t a = object(0, 3, 0), b = object(1, 2, 0);
    st32(h + 116, a);
    st32(h + 148, b);
    st32(h + 4, 0x7F00FFFF);
    st8(h + 112, 1);
    st8(reg::kHeapChangeCounter, 255);
    method(&reg_heap_init_fields, h);
    EXPECT_EQ(count_word(h), 1u) << "count 1, heap byte 0";
    const uint32_t expect[][2] = {{116, 0}, {120, 0}, {124, 0}, {128, 0xFFFFFFFF}, {132, 0xFFFFFFFF},
                                  {136, 0}, {140, 0}, {148, 0}, {152, 1}, {156, 12}};
    for (auto [off, v] : expect) EXPECT_EQ(ld32(h + off), v) << "+" << off;
    EXPECT_EQ(ld16(h + 144), 1u);
    EXPECT_EQ(ld8(h + 112), 0u);
    EXPECT_EQ(count_word(a), 2u);
    EXPECT_EQ(count_word(b), 1u);
    EXPECT_EQ(calls_of(49, h).size(), 1u);
    EXPECT_EQ(ld8(reg::kHeapChangeCounter), 0u) << "the counter wraps";
    st8(h + 112, 7);
    method(&reg_heap_clear_flag112, h);
    EXPECT_EQ(ld8(h + 112), 0u);
}

TEST_F(HeapClass, RegistrationGivesIndexTimesTwoPlusListBit) {
    st8(reg::kHeapChangeCounter, 255);
    st8(reg::kHeapStatsByte, 0x5A);
    const uint32_t z = kHeapX + 0x200;
    words(z, {kSmallHeapVt, 1});
    method(&reg_heap_register, z);
    EXPECT_EQ(ld8(reg::kHeapChangeCounter), 0u);
    EXPECT_EQ(ld8(z + reg::kHeapStatsCopy), 0x5Au);
    ASSERT_EQ(calls_of(90, z).size(), 1u);
    EXPECT_EQ(calls_of(90, z)[0].args[0], 2u * 2 + 0);
    const uint32_t w = kHeapX + 0x400;
    words(w, {kSmallHeapVt, 1});
    g_list_b.insert(w);
    method(&reg_heap_register, w);
    EXPECT_EQ(calls_of(90, w).at(0).args[0], 0u * 2 + 1);
    EXPECT_EQ(ld32(ld32(kListB) + 0), w);

    st8(reg::kHeapChangeCounter, 0);
    method(&reg_heap_unregister, z);
    EXPECT_EQ(ld8(reg::kHeapChangeCounter), 255u);
    EXPECT_EQ(ld32(ld32(kListA) + 8), 0u) << "the entry emptied";
    EXPECT_EQ(ld32(kListA + 4), 3u) << "the count stays";
    method(&reg_heap_unregister, z);
    EXPECT_EQ(ld8(reg::kHeapChangeCounter), 254u) << "a heap in no list changes only the counter";
}

TEST_F(HeapClass, ReferenceMembersRefuseObjectsOfTheirOwnHeap) {
    ASSERT_EQ(std::size(kRefRows), 5u);
    for (const RefRow& r : kRefRows) {
        SCOPED_TRACE(r.entry);
        const uint32_t self = kHeapX;  // list A index 1: heap byte 2
        st32(self + r.offset, 0);
        const uint32_t mine = object(0, 2, 2), other = object(1, 2, 0), next = object(2, 2, 0);
        method(r.fn, self, other);
        EXPECT_EQ(ld32(self + r.offset), other);
        EXPECT_EQ(count_word(other), 3u);
        method(r.fn, self, other);
        EXPECT_EQ(count_word(other), 3u) << "the held object again: balanced";
        method(r.fn, self, mine);
        EXPECT_EQ(ld32(self + r.offset), other) << "an object of the receiving heap is refused";
        EXPECT_EQ(count_word(mine), 0x02000002u);
        method(r.fn, self, next);
        EXPECT_EQ(count_word(other), 2u);
        EXPECT_EQ(count_word(next), 3u);
        method(r.fn, self, 0u);
        EXPECT_EQ(ld32(self + r.offset), 0u);
        EXPECT_EQ(count_word(next), 2u);
    }
}

// ---------------------------------------------------------------- set-up

class ContextSetup : public HeapObjectsTest {
protected:
    static constexpr uint32_t kCtx = 0x00700000, kKindText = 0x00670000;
    void SetUp() override {
        HeapObjectsTest::SetUp();
        cstr(reg::kHeapKindSmall, "small-heap-kind-x");  // 18 characters
        cstr(0x00320204, "block-heap-kind-x");         // 17 characters
        st32(reg::kHeapKindName, 0);
        st8(reg::kSingleHeap, 0);
        words(reg::kConfigSizes[0], {0x40000});
        words(reg::kConfigSizes[1], {0x50000});
        words(reg::kConfigSizes[2], {0});
        words(reg::kConfigSizes[3], {0x80000});
        table({reg::kConfigFramework, reg::kConfigNone, reg::kConfigNone, reg::kConfigThird,
               reg::kConfigSecond, reg::kConfigThird, reg::kConfigFourth});
        st32(core::kContextStackIndex, 0);
        st32(core::kBaseContext, 0);
        mirel::thiscall(&obj_heap_context_construct, kCtx);
    }
    void table(std::initializer_list<uint32_t> labels) {
        uint32_t k = 0;
        for (uint32_t l : labels) st32(reg::kHeapConfigTable + 4 * k++, l);
    }
    uint32_t framework(uint32_t offset) { return ld32(kFramework + offset); }
};

TEST_F(ContextSetup, RecordsZeroAndFourToSixGetHeapsOfTheirOwn) {
    method(&reg_heap_context_setup, kCtx);
    ASSERT_EQ(g_mallocs.size(), 4u);
    const uint32_t h0 = g_mallocs[0], h4 = g_mallocs[1], h5 = g_mallocs[2], h6 = g_mallocs[3];
    for (uint32_t k = 0; k < 46; ++k) {
        const uint32_t expect = k == 4 ? h4 : k == 5 ? h5 : k == 6 ? h6 : h0;
        EXPECT_EQ(record_heap(kCtx, k), expect) << k;
    }
    for (uint32_t h : {h0, h4, h5, h6}) EXPECT_EQ(ld32(h), kBlockHeapVt);
    EXPECT_EQ(count_word(h0), 1u + 43);
    for (uint32_t h : {h4, h5, h6}) EXPECT_EQ(count_word(h), 2u);
    EXPECT_EQ(framework(reg::kFrameworkHeap), h0);
    EXPECT_EQ(framework(reg::kFrameworkSecondHeap), h4);
    // Case 3 at record 3 configures heap 0 again; the zero size of case 3
    // skips slot 41 only.
    EXPECT_EQ(calls_of(95, h0).size(), 2u);
    EXPECT_EQ(calls_of(28, h0).size(), 2u);
    EXPECT_EQ(calls_of(41, h0).size(), 1u);
    EXPECT_EQ(calls_of(41, h0)[0].args[1], 0x40000u);
    EXPECT_EQ(calls_of(41, h4).at(0).args[1], 0x50000u);
    EXPECT_TRUE(calls_of(41, h5).empty());
    EXPECT_EQ(calls_of(95, h5).size(), 1u);
    EXPECT_EQ(calls_of(28, h5).size(), 1u);
    EXPECT_EQ(calls_of(41, h6).at(0).args[1], 0x80000u);
    const uint32_t list = ld32(core::kHeapListEven);
    ASSERT_NE(list, 0u);
    EXPECT_EQ(ld32(list + 4), 5u);
    const uint32_t data = ld32(list);
    EXPECT_EQ(std::vector<uint32_t>({ld32(data), ld32(data + 4), ld32(data + 8), ld32(data + 12),
                                     ld32(data + 16)}),
              std::vector<uint32_t>({h0, h0, h4, h5, h6}));
    EXPECT_NE(ld32(core::kHeapListOdd), 0u);
    EXPECT_EQ(lds32(core::kContextStackIndex), 1);
    EXPECT_EQ(ld32(core::kContextStack + 4), kCtx);
    EXPECT_EQ(count_word(kCtx), 2u);
    EXPECT_EQ(record_name(kCtx, 45), "heap45");
}

TEST_F(ContextSetup, HeapKindNameChoosesTheClass) {
    struct Case {
        const char* name;  // nullptr: no name
        uint32_t vtable;
    };
    for (const Case& c : {Case{nullptr, kBlockHeapVt}, Case{"block-heap-kind-x", kBlockHeapVt},
                          Case{"small-heap-kind-x", kSmallHeapVt}, Case{"other", kBlockHeapVt},
                          Case{"small-heap-kind", kBlockHeapVt}}) {
        SetUp();
        if (c.name) st32(reg::kHeapKindName, cstr(kKindText, c.name));
        method(&reg_heap_context_setup, kCtx);
        ASSERT_EQ(g_mallocs.size(), 4u);
        for (uint32_t h : g_mallocs) {
            EXPECT_EQ(ld32(h), c.vtable) << (c.name ? c.name : "(none)");
            EXPECT_EQ(ld8(h + 7), 0u);
        }
    }
}

TEST_F(ContextSetup, SingleHeapModeMakesOneHeapWith46Increments) {
    st8(reg::kSingleHeap, 1);
    table({reg::kConfigThird, reg::kConfigThird, reg::kConfigThird, reg::kConfigThird,
           reg::kConfigThird, reg::kConfigThird, reg::kConfigThird});
    method(&reg_heap_context_setup, kCtx);
    ASSERT_EQ(g_mallocs.size(), 1u);
    const uint32_t h = g_mallocs[0];
    for (uint32_t k = 0; k < 46; ++k) EXPECT_EQ(record_heap(kCtx, k), h);
    EXPECT_EQ(count_word(h), 1u + 46);
    EXPECT_EQ(framework(reg::kFrameworkHeap), h);
    EXPECT_EQ(framework(reg::kFrameworkSecondHeap), h);
    EXPECT_EQ(calls_of(95).size(), 1u) << "the configuration table is not read";
    EXPECT_TRUE(calls_of(90).empty());
}

TEST_F(ContextSetup, PushesAtDepthZeroToThreeOnly) {
    struct Case {
        int32_t depth, after;
        uint32_t count;
    };
    for (const Case& c : {Case{0, 1, 2}, Case{3, 4, 2}, Case{4, 4, 1}, Case{-1, -1, 1}}) {
        SetUp();
        st32(core::kContextStackIndex, static_cast<uint32_t>(c.depth));
        method(&reg_heap_context_setup, kCtx);
        EXPECT_EQ(lds32(core::kContextStackIndex), c.after) << c.depth;
        EXPECT_EQ(count_word(kCtx), c.count) << c.depth;
        if (c.after != c.depth) {
            EXPECT_EQ(ld32(core::kContextStack + 4 * c.after), kCtx);
        }
        EXPECT_NE(record_heap(kCtx, 45), 0u) << "records filled all the same";
    }
}

TEST_F(ContextSetup, AFailedMallocLeavesTheRecordEmpty) {
    g_malloc_fails = true;
    method(&reg_heap_context_setup, kCtx);
    for (uint32_t k = 0; k < 46; ++k) EXPECT_EQ(record_heap(kCtx, k), 0u);
    EXPECT_TRUE(calls_of(95).empty());
    EXPECT_EQ(framework(reg::kFrameworkHeap), 0u);
}

TEST_F(ContextSetup, AnUnknownLabelIsNoConfiguration) {
    table({reg::kConfigFramework, 0x12345678, reg::kConfigNone, reg::kConfigNone,
           reg::kConfigSecond + 1, reg::kConfigNone, reg::kConfigNone});
    method(&reg_heap_context_setup, kCtx);
    ASSERT_EQ(g_mallocs.size(), 4u);
    EXPECT_TRUE(calls_of(95, g_mallocs[1]).empty());
    EXPECT_EQ(framework(reg::kFrameworkSecondHeap), 0u);
    EXPECT_EQ(count_word(g_mallocs[1]), 2u);
}

TEST_F(ContextSetup, InFrameEntryReleasesTheCallersFrame) {
    const uint32_t esp = g_cpu.esp;
    mirel::push(0x00123456);  // the return address
    g_cpu.esp -= 28;          // the frame the caller reserved
    g_cpu.ecx = kCtx;
    reg_heap_context_setup_in_frame();
    EXPECT_EQ(g_cpu.esp, esp);
    EXPECT_EQ(g_mallocs.size(), 4u);
    EXPECT_EQ(lds32(core::kContextStackIndex), 1);
}

TEST_F(ContextSetup, DestroyForgetsTheHeapsAndFreesOnlyWithBitZero) {
    method(&reg_heap_context_setup, kCtx);
    const uint32_t h0 = g_mallocs[0];
    const uint32_t held = 0x00710000;
    for (uint32_t flags : {0u, 1u}) {
        SCOPED_TRACE(flags);
        words(held, {0x00777000, 2});
        g_frees.clear();
        st32(kCtx + reg::kHeapContextHeld, held);
        st32(kCtx + core::kContextSlots + 4, 0x41414141);  // a changed name
        EXPECT_EQ(method(&reg_heap_context_destroy, kCtx, flags), kCtx);
        EXPECT_EQ(ld32(kCtx), reg::kHeapContextVtable);
        EXPECT_EQ(ld32(kCtx + 4), 0u);
        for (uint32_t k = 0; k < 46; ++k) EXPECT_EQ(record_heap(kCtx, k), 0u);
        EXPECT_EQ(record_name(kCtx, 0), "heap0");
        EXPECT_EQ(ld32(kCtx + reg::kHeapContextHeld), held) << "the field itself stays";
        EXPECT_EQ(count_word(held), 1u);
        EXPECT_EQ(g_frees, flags ? std::vector<uint32_t>{kCtx} : std::vector<uint32_t>{});
    }
    EXPECT_EQ(count_word(h0), 1u + 43) << "the heaps are not released";
}

}  // namespace
