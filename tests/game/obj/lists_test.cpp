// Pointer lists (growth 4, 24, 864, 1,119,744 and nothing beyond) and the
// entry operations of object lists (growth through the heap's usable size,
// reference drops of cut-off entries).
#include "game/obj/lists.h"

#include "game/arr/object_list.h"
#include "game/heap/object_model_test_support.h"
#include "game/obj/release.h"

namespace {

using namespace om_test;
using namespace mirel;

class PointerList : public ObjectModelTest {
protected:
    static constexpr uint32_t kList = 0x02300000;
};

TEST_F(PointerList, GrowsTo4Then24Then864KeepingEntries) {
    words(kList, {0, 0, 0});
    struct Step {
        uint32_t appends, capacity, bytes_asked, slot;
    } steps[] = {{1, 4, 16, 52}, {5, 24, 96, 56}, {25, 864, 3456, 56}};
    uint32_t done = 0;
    for (const Step& s : steps) {
        for (; done < s.appends; ++done) {
            EXPECT_EQ(method(&obj_ptrlist_append, kList, 0x1000u + done), done);
        }
        EXPECT_EQ(ld32(kList + 8), s.capacity);
        EXPECT_EQ(calls_of(s.slot).back().args.back(), s.bytes_asked);
    }
    EXPECT_EQ(ld32(kList + 4), 25u);
    for (uint32_t i = 0; i < 25; ++i) EXPECT_EQ(ld32(ld32(kList) + 4 * i), 0x1000u + i);
    EXPECT_EQ(obj::ptrlist_next_capacity(864), 1119744);
}

TEST_F(PointerList, AppendBeyondTheLastCapacityIsRefused) {
    const uint32_t data = 0x03000000;
    words(kList, {data, 1119744, 1119744});
    st32(data + 4 * 1119744, 0x77777777);
    g_calls.clear();
    EXPECT_EQ(method(&obj_ptrlist_append, kList, 5u), 0xFFFFFFFFu);
    EXPECT_EQ(ld32(kList), data);
    EXPECT_EQ(ld32(kList + 4), 1119744u);
    EXPECT_EQ(ld32(kList + 8), 1119744u);
    EXPECT_EQ(ld32(data + 4 * 1119744), 0x77777777u);
    EXPECT_TRUE(g_calls.empty()) << "no allocation was asked";
}

TEST_F(PointerList, FailedBlockLeavesTheListAsItWas) {
    // First block: the heap refuses, or the framework names no heap.
    words(kList, {0, 0, 0});
    st8(main_heap + kRefuse, 1);
    EXPECT_EQ(method(&obj_ptrlist_append, kList, 5u), 0xFFFFFFFFu);
    st8(main_heap + kRefuse, 0);
    st32(kFramework + 0x34, 0);
    EXPECT_EQ(method(&obj_ptrlist_append, kList, 5u), 0xFFFFFFFFu);
    EXPECT_EQ(ld32(kList), 0u);
    EXPECT_EQ(ld32(kList + 4), 0u);
    EXPECT_EQ(ld32(kList + 8), 0u);

    // Growth: the resize fails.
    st32(kFramework + 0x34, main_heap);
    for (uint32_t i = 0; i < 4; ++i) method(&obj_ptrlist_append, kList, i);
    const uint32_t block = ld32(kList);
    st8(main_heap + kRefuse, 1);
    EXPECT_EQ(method(&obj_ptrlist_append, kList, 9u), 0xFFFFFFFFu);
    EXPECT_EQ(ld32(kList), block);
    EXPECT_EQ(ld32(kList + 4), 4u);
    EXPECT_EQ(ld32(kList + 8), 4u);
}

class ObjectListOps : public ObjectModelTest {
protected:
    static constexpr uint32_t kList = 0x02300000;
    std::vector<uint32_t> entries(uint32_t list) {
        std::vector<uint32_t> v;
        for (int32_t i = 0; i < lds32(list + 12); ++i) v.push_back(ld32(ld32(list + 8) + 4 * i));
        return v;
    }
};

TEST_F(ObjectListOps, AddGrowsAtCapacityAndZeroFillsTheNewRoom) {
    object_list(kList, {1, 2, 3, 4});
    const uint32_t old = ld32(kList + 8);
    EXPECT_EQ(arr::list_capacity(kList), 4u);
    EXPECT_EQ(method(&obj_list_add, kList, 5u), 4u);
    EXPECT_EQ(calls_of(56).back(), (Call{main_heap, 56, {old, 32}}));
    EXPECT_EQ(entries(kList), (std::vector<uint32_t>{1, 2, 3, 4, 5}));
    for (uint32_t i = 5; i < 8; ++i) EXPECT_EQ(ld32(ld32(kList + 8) + 4 * i), 0u);

    // A list without a block asks for room for entry 0 first.
    words(kList, {core::kObjectBaseVtable, 1, 0, 0});
    EXPECT_EQ(method(&obj_list_add, kList, 9u), 0u);
    EXPECT_EQ(calls_of(56).back(), (Call{main_heap, 56, {0, 16}}));
    EXPECT_EQ(entries(kList), (std::vector<uint32_t>{9}));
}

TEST_F(ObjectListOps, InsertMovesLaterEntriesUpAndAtTheEndAppends) {
    object_list(kList, {1, 2, 3});
    method(&obj_list_insert_at, kList, 1u, 7u);
    EXPECT_EQ(entries(kList), (std::vector<uint32_t>{1, 7, 2, 3}));
    method(&obj_list_insert_at, kList, 4u, 8u);
    EXPECT_EQ(entries(kList), (std::vector<uint32_t>{1, 7, 2, 3, 8}));
    method(&obj_list_insert_at, kList, 0u, 6u);
    EXPECT_EQ(entries(kList), (std::vector<uint32_t>{6, 1, 7, 2, 3, 8}));
    // Outside 0..count: nothing.
    method(&obj_list_insert_at, kList, 7u, 5u);
    method(&obj_list_insert_at, kList, 0xFFFFFFFFu, 5u);
    EXPECT_EQ(entries(kList), (std::vector<uint32_t>{6, 1, 7, 2, 3, 8}));
}

TEST_F(ObjectListOps, SetAtBeyondCapacityGrowsAndKeepsTheCount) {
    object_list(kList, {1, 2});
    method(&obj_list_set_at, kList, 0u, 5u);
    method(&obj_list_set_at, kList, 9u, 6u);
    EXPECT_EQ(entries(kList), (std::vector<uint32_t>{5, 2}));
    EXPECT_EQ(arr::list_capacity(kList), 16u);
    EXPECT_EQ(ld32(ld32(kList + 8) + 36), 6u);
}

TEST_F(ObjectListOps, SetCountDropsCutOffReferencesLastFirstAndZeroesNewEntries) {
    const uint32_t cls = test_class(1, 0);
    const uint32_t a = instance(cls), b = instance(cls), c = instance(cls);
    st32(b + 4, 2);
    object_list(kList, {a, b, 0, c});
    const uint32_t block = ld32(kList + 8);
    g_calls.clear();
    method(&obj_list_set_count, kList, 0u);
    EXPECT_EQ(ld32(kList + 12), 0u);
    EXPECT_EQ(ld32(kList + 8), block);
    EXPECT_EQ(frees(), (std::vector<Call>{{main_heap, 64, {c}}, {main_heap, 64, {a}}}));
    EXPECT_EQ(ld32(b + 4), 1u);
    EXPECT_EQ(ld32(block), a) << "entries stay as they were";

    method(&obj_list_set_count, kList, 6u);
    EXPECT_EQ(entries(kList), (std::vector<uint32_t>(6, 0)));
    method(&obj_list_set_count, kList, 0xFFFFFFFFu);
    EXPECT_EQ(ld32(kList + 12), 6u) << "a negative count is refused";
}

TEST_F(ObjectListOps, AddRefTakesAReferenceOfNonNullEntries) {
    const uint32_t cls = test_class(1, 0);
    const uint32_t a = instance(cls);
    object_list(kList, {});
    EXPECT_EQ(method(&obj_list_add_ref, kList, a), 0u);
    EXPECT_EQ(method(&obj_list_add_ref, kList, 0u), 1u);
    EXPECT_EQ(entries(kList), (std::vector<uint32_t>{a, 0}));
    EXPECT_EQ(ld32(a + 4), 2u);
}

TEST_F(ObjectListOps, RefusedGrowthWritesNothing) {
    const uint32_t cls = test_class(1, 0);
    const uint32_t a = instance(cls);
    object_list(kList, {1, 2, 3, 4});
    const uint32_t block = ld32(kList + 8);
    st8(main_heap + kRefuse, 1);
    EXPECT_EQ(method(&obj_list_add, kList, 5u), 0xFFFFFFFFu);
    EXPECT_EQ(method(&obj_list_add_ref, kList, a), 0xFFFFFFFFu);
    method(&obj_list_insert_at, kList, 0u, 5u);
    method(&obj_list_set_at, kList, 4u, 5u);
    method(&obj_list_set_count, kList, 6u);
    EXPECT_EQ(ld32(kList + 8), block);
    EXPECT_EQ(entries(kList), (std::vector<uint32_t>{1, 2, 3, 4}));
    EXPECT_EQ(ld32(a + 4), 1u) << "the reference taken is given back";
}

}  // namespace
