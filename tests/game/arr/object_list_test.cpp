// Object lists: construction, copy, growth through the heap's usable size
// (zero fill from the old usable capacity), refused growth, spare clearing.
#include "game/arr/object_list.h"

#include "game/heap/object_model_test_support.h"

namespace {

using namespace om_test;
using namespace mirel;

class ObjectList : public ObjectModelTest {
protected:
    static constexpr uint32_t kList = 0x02300000;
    uint32_t block_of(uint32_t list) { return ld32(list + 8); }
};

TEST_F(ObjectList, ReserveGrowsOnlyWhenTheEntryIsNotBelowTheCapacity) {
    struct Case {
        uint32_t room;
        int32_t n;
        uint32_t asked_bytes;  // 0: no growth
    } cases[] = {{4, 3, 0}, {4, -1, 0}, {4, 4, 32}, {4, 600, 4096}, {0, 0, 16}, {0, -1, 0}};
    for (const Case& c : cases) {
        if (c.room == 0) {
            words(kList, {core::kObjectBaseVtable, 1, 0, 0});
        } else {
            object_list(kList, {1, 2}, c.room);
        }
        dirty_heap();
        const uint32_t old = block_of(kList);
        const uint32_t old_cap = arr::list_capacity(kList);
        g_calls.clear();
        method(&arr_list_reserve, kList, static_cast<uint32_t>(c.n));
        if (c.asked_bytes == 0) {
            EXPECT_TRUE(calls_of(56).empty()) << c.n;
            EXPECT_EQ(block_of(kList), old);
            continue;
        }
        EXPECT_EQ(calls_of(56), (std::vector<Call>{{main_heap, 56, {old, c.asked_bytes}}})) << c.n;
        const uint32_t block = block_of(kList);
        EXPECT_EQ(arr::list_capacity(kList), c.asked_bytes / 4);
        for (uint32_t i = old_cap; i < c.asked_bytes / 4; ++i) ASSERT_EQ(ld32(block + 4 * i), 0u) << i;
        if (old != 0) {
            EXPECT_EQ(ld32(block + 4), 2u);
        }
    }
}

// A heap that gives more room than asked: the fill starts at the old usable
// capacity, so entries beyond the count inside it keep their values.
TEST_F(ObjectList, ZeroFillStartsAtTheOldUsableCapacity) {
    st32(main_heap + kExtra, 8);
    object_list(kList, {1, 2}, 4);  // usable 24 bytes: capacity 6
    ASSERT_EQ(arr::list_capacity(kList), 6u);
    st32(block_of(kList) + 16, 0x55);
    dirty_heap();
    method(&arr_list_reserve, kList, 6u);
    const uint32_t block = block_of(kList);
    EXPECT_EQ(calls_of(56).back().args.back(), 48u) << "6 doubled";
    EXPECT_EQ(ld32(block + 16), 0x55u);
    for (uint32_t i = 6; i < 12; ++i) EXPECT_EQ(ld32(block + 4 * i), 0u) << i;
    EXPECT_EQ(ld32(block + 48), 0xEEEEEEEEu) << "nothing beyond the asked size";
}

TEST_F(ObjectList, RefusedGrowthKeepsTheBlock) {
    object_list(kList, {1, 2, 3, 4});
    const uint32_t old = block_of(kList);
    st8(main_heap + kRefuse, 1);
    EXPECT_FALSE(arr::list_reserve(kList, 4));
    EXPECT_EQ(block_of(kList), old);
    EXPECT_EQ(arr::list_capacity(kList), 4u);
    // A block no heap holds is not handed to a heap.
    st8(main_heap + kRefuse, 0);
    words(kList, {core::kObjectBaseVtable, 1, 0x03000000, 2});
    g_calls.clear();
    EXPECT_FALSE(arr::list_reserve(kList, 0));
    EXPECT_TRUE(calls_of(56).empty());
    EXPECT_EQ(block_of(kList), 0x03000000u);
}

TEST_F(ObjectList, ConstructorsGiveCountOneHeapByteZeroAndARoomOfFour) {
    st8(main_heap + kHeapByte, 0x13);  // what the base constructor would take
    struct Case {
        mirel_fn ctor;
        uint32_t vtable;
    } cases[] = {{&arr_list_construct, arr::kObjectListVtable},
                 {&arr_memberlist_construct, arr::kMemberListVtable}};
    for (const Case& c : cases) {
        const uint32_t self = bump(main_heap, 16, 4);
        words(self, {0, 0xEE800007, 9, 9});
        g_calls.clear();
        EXPECT_EQ(method(c.ctor, self, 1u), self);
        EXPECT_EQ(ld32(self), c.vtable);
        EXPECT_EQ(ld32(self + 4), 1u);
        EXPECT_EQ(ld32(self + 12), 0u);
        EXPECT_EQ(calls_of(52), (std::vector<Call>{{main_heap, 52, {16}}}));
        EXPECT_EQ(ld32(self + 8), ld32(main_heap + kNext) - 16);
    }
    // No first block: an empty list.
    st8(main_heap + kRefuse, 1);
    const uint32_t self = 0x02310000;
    method(&arr_list_construct, self, 1u);
    EXPECT_EQ(ld32(self + 8), 0u);
    EXPECT_EQ(ld32(self + 12), 0u);
}

TEST_F(ObjectList, CopyTakesExactlyTheSourcesCountInItsOwnHeap) {
    struct Case {
        std::vector<uint32_t> entries;
        bool block;
        uint32_t asked;
    } cases[] = {{{7, 8, 9}, true, 12}, {{}, true, 0}, {{}, false, 0}};
    for (const Case& c : cases) {
        const uint32_t source = object_list(0x02320000, c.entries);
        if (!c.block) st32(source + 8, 0);
        const uint32_t self = bump(main_heap, 16, 4);
        g_calls.clear();
        EXPECT_EQ(method(&arr_list_construct_copy, self, source), self);
        EXPECT_EQ(ld32(self), arr::kObjectListVtable);
        EXPECT_EQ(ld32(self + 12), c.entries.size());
        if (!c.block) {
            EXPECT_EQ(ld32(self + 8), 0u);
            EXPECT_TRUE(calls_of(52).empty());
            continue;
        }
        EXPECT_EQ(calls_of(52), (std::vector<Call>{{main_heap, 52, {c.asked}}}));
        for (size_t i = 0; i < c.entries.size(); ++i) {
            EXPECT_EQ(ld32(ld32(self + 8) + 4 * i), c.entries[i]);
        }
    }
    // No block for the copy: it starts empty.
    const uint32_t source = object_list(0x02320000, {1, 2});
    st8(main_heap + kRefuse, 1);
    const uint32_t self = 0x02330000;
    method(&arr_list_construct_copy, self, source);
    EXPECT_EQ(ld32(self + 8), 0u);
    EXPECT_EQ(ld32(self + 12), 0u);
}

TEST_F(ObjectList, ClearSpareZeroesFromTheCountToTheCapacity) {
    object_list(kList, {1, 2}, 4);
    const uint32_t block = block_of(kList);
    words(block + 8, {0x33, 0x44});
    method(&arr_list_clear_spare, kList);
    EXPECT_EQ(ld32(block), 1u);
    EXPECT_EQ(ld32(block + 4), 2u);
    EXPECT_EQ(ld32(block + 8), 0u);
    EXPECT_EQ(ld32(block + 12), 0u);
    words(kList, {core::kObjectBaseVtable, 1, 0, 0});
    g_calls.clear();
    method(&arr_list_clear_spare, kList);
    EXPECT_TRUE(calls_of(82).empty());
}

}  // namespace
