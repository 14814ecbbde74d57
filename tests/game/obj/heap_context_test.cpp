// The heap context's constructor and shutdown (each distinct heap freed
// once, heap 0 last) and the six heap tag writers (each distinct tag
// record reached once).
#include "game/obj/heap_context.h"

#include <algorithm>

#include "game/reg/heaps.h"
#include "game/reg/heap_objects_test_support.h"

namespace {

using namespace heapobj_test;

constexpr uint32_t kCtx = 0x00700000;

class HeapContext : public HeapObjectsTest {
protected:
    void SetUp() override {
        HeapObjectsTest::SetUp();
        st32(reg::kHeapKindName, 0);
        st8(reg::kSingleHeap, 0);
        const uint32_t labels[] = {reg::kConfigFramework, reg::kConfigNone, reg::kConfigNone,
                                   reg::kConfigThird,     reg::kConfigSecond, reg::kConfigThird,
                                   reg::kConfigFourth};
        for (uint32_t k = 0; k < 7; ++k) st32(reg::kHeapConfigTable + 4 * k, labels[k]);
        st32(core::kContextStackIndex, 0);
        st32(core::kBaseContext, 0);
    }
    void build(bool single) {
        st8(reg::kSingleHeap, single ? 1 : 0);
        method(&obj_heap_context_construct, kCtx);
        method(&reg_heap_context_setup, kCtx);
    }
};

TEST_F(HeapContext, ConstructGivesCountOneAndTheNames) {
    gmemset(kCtx, 0xEE, obj::heapctx::kSize);
    cstr(kNames + 0x100, std::string(140, 'n'));  // name 0: longer than a record takes
    EXPECT_EQ(method(&obj_heap_context_construct, kCtx), kCtx);
    EXPECT_EQ(std::vector<uint32_t>({ld32(kCtx), ld32(kCtx + 4), ld32(kCtx + 8), ld32(kCtx + 12),
                                     ld32(kCtx + 16)}),
              std::vector<uint32_t>({obj::heapctx::kVtable, 1, 30, 0, 0}));
    EXPECT_EQ(record_name(kCtx, 0), std::string(127, 'n'));
    EXPECT_EQ(record_name(kCtx, 45), "heap45");
    for (uint32_t k = 0; k < 46; ++k) EXPECT_EQ(record_heap(kCtx, k), 0u);
    EXPECT_EQ(ld32(kCtx + core::kContextSlots + core::kContextSlotSize * 45 + 132), 0u);
    st32(obj::heapctx::kClassSlot, 0x00ABC000);
    EXPECT_EQ(method(&obj_heap_context_get_class, kCtx), 0x00ABC000u);
}

TEST_F(HeapContext, ShutdownFreesEachHeapOnceAndHeapZeroLast) {
    build(false);
    const std::vector<uint32_t> heaps = g_mallocs;  // heap 0, 4, 5, 6
    ASSERT_EQ(heaps.size(), 4u);
    const uint32_t other = 0x00710000;
    words(other, {obj::heapctx::kVtable, 3});
    st32(core::kContextStack + 8, other);  // a second pushed context
    st32(core::kContextStackIndex, 2);
    method(&obj_heap_context_shutdown, kCtx);
    EXPECT_EQ(lds32(core::kContextStackIndex), 0);
    EXPECT_EQ(count_word(other), 2u);
    EXPECT_EQ(count_word(kCtx), 1u) << "the push's reference dropped";
    EXPECT_EQ(ld32(kFramework + reg::kFrameworkHeap), 0u);
    EXPECT_EQ(ld32(kFramework + reg::kFrameworkSecondHeap), 0u);
    EXPECT_EQ(ld32(core::kHeapListEven), 0u);
    EXPECT_EQ(ld32(core::kHeapListOdd), 0u);
    EXPECT_EQ(g_frees, std::vector<uint32_t>({heaps[3], heaps[2], heaps[1], heaps[0]}));
    for (uint32_t h : heaps) EXPECT_EQ(calls_of(96, h).size(), 1u);
    for (uint32_t k = 1; k <= 6; ++k) EXPECT_EQ(record_heap(kCtx, k), 0u) << k;
}

TEST_F(HeapContext, SingleHeapShutdownFreesHeapZeroOnly) {
    build(true);
    ASSERT_EQ(g_mallocs.size(), 1u);
    const uint32_t h = g_mallocs[0];
    method(&obj_heap_context_shutdown, kCtx);
    EXPECT_EQ(g_frees, std::vector<uint32_t>({h}));
    for (uint32_t k = 0; k <= 6; ++k) EXPECT_EQ(record_heap(kCtx, k), h) << "left untouched";
    EXPECT_EQ(ld32(kFramework + reg::kFrameworkHeap), 0u);
}

TEST_F(HeapContext, ADepthOutsideTheStackIsTakenAsZero) {
    build(false);
    for (int32_t depth : {5, -3}) {
        SCOPED_TRACE(depth);
        g_frees.clear();
        st32(core::kContextStackIndex, static_cast<uint32_t>(depth));
        const uint32_t count = count_word(kCtx);
        method(&obj_heap_context_shutdown, kCtx);
        EXPECT_EQ(lds32(core::kContextStackIndex), 0);
        EXPECT_EQ(count_word(kCtx), count) << "no entry popped";
    }
}

// ---------------------------------------------------------------- tags

struct TagWrite {
    uint32_t writer, tag, text;
    bool operator==(const TagWrite&) const = default;
};
std::vector<TagWrite> g_writes;
template <uint32_t Writer>
void tag_writer() {
    g_writes.push_back({Writer, g_cpu.ecx, arg(1)});
    ret(4);
}

class HeapTags : public HeapObjectsTest {
protected:
    static constexpr uint32_t kT1 = 0x00800000, kT2 = 0x00810000;
    static constexpr uint32_t kHa = 0x00720000, kHb = 0x00721000, kHc = 0x00722000,
                              kHd = 0x00723000;
    static constexpr uint32_t kOut = 0x00730000, kIn = 0x00731000, kText = 0x00732000;
    void SetUp() override {
        HeapObjectsTest::SetUp();
        g_writes.clear();
        place(obj::heapctx::kTagSetFirst, &tag_writer<obj::heapctx::kTagSetFirst>);
        place(obj::heapctx::kTagSetSecond, &tag_writer<obj::heapctx::kTagSetSecond>);
        for (uint32_t h : {kHa, kHb, kHc, kHd}) words(h, {kBlockHeapVt, 1});
        g_tags = {{kHa, kT1}, {kHc, kT1}, {kHd, kT2}};  // heap b has no tag record
        gmemset(kCtx + core::kContextSlots, 0, core::kContextSlotSize * 46);
        for (uint32_t k = 0; k < 46; ++k) {
            const uint32_t h = k < 3 ? kHa : k == 3 ? kHb : k == 4 ? 0 : k == 5 ? kHc : kHd;
            st32(kCtx + core::kContextSlots + core::kContextSlotSize * k, h);
        }
        words(kIn, {0x00740000, 0x00740100, 0x00740200});
    }
};

TEST_F(HeapTags, EachDistinctTagRecordIsWrittenOnce) {
    using obj::heapctx::kTagSetFirst, obj::heapctx::kTagSetSecond;
    using obj::heapctx::kTagTextFirst, obj::heapctx::kTagTextSecond;
    enum Kind { kAll, kCollect, kEach };
    struct Case {
        mirel_fn fn;
        Kind kind;
        int32_t n;
        uint32_t writer, text_offset;
        std::vector<TagWrite> writes;
    };
    const Case cases[] = {
        {&obj_heap_context_tag_first_all, kAll, 0, kTagSetFirst, 0,
         {{kTagSetFirst, kT1, kText}, {kTagSetFirst, kT2, kText}}},
        {&obj_heap_context_tag_second_all, kAll, 0, kTagSetSecond, 0,
         {{kTagSetSecond, kT1, kText}, {kTagSetSecond, kT2, kText}}},
        {&obj_heap_context_tag_first_collect, kCollect, 0, kTagSetFirst, kTagTextFirst, {}},
        {&obj_heap_context_tag_first_collect, kCollect, 1, kTagSetFirst, kTagTextFirst,
         {{kTagSetFirst, kT1, kText}}},
        {&obj_heap_context_tag_second_collect, kCollect, 5, kTagSetSecond, kTagTextSecond,
         {{kTagSetSecond, kT1, kText}, {kTagSetSecond, kT2, kText}}},
        {&obj_heap_context_tag_first_each, kEach, 3, kTagSetFirst, 0,
         {{kTagSetFirst, kT1, 0x00740000}, {kTagSetFirst, kT2, 0x00740100}}},
        {&obj_heap_context_tag_second_each, kEach, 1, kTagSetSecond, 0,
         {{kTagSetSecond, kT1, 0x00740000}}},
        {&obj_heap_context_tag_second_each, kEach, -1, kTagSetSecond, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "kind " << c.kind << " n " << c.n);
        g_writes.clear();
        gmemset(kOut, 0, 16);
        if (c.kind == kAll) method(c.fn, kCtx, kText);
        if (c.kind == kCollect) method(c.fn, kCtx, kText, kOut, static_cast<uint32_t>(c.n));
        if (c.kind == kEach) method(c.fn, kCtx, kIn, static_cast<uint32_t>(c.n));
        EXPECT_EQ(g_writes, c.writes);
        if (c.kind == kCollect) {
            for (size_t i = 0; i < 3; ++i) {
                const uint32_t expect = i < c.writes.size() ? c.writes[i].tag + c.text_offset : 0;
                EXPECT_EQ(ld32(kOut + 4 * static_cast<uint32_t>(i)), expect) << i;
            }
        }
    }
}

}  // namespace
