// Growable arrays: capacity changes through the data member's element
// storage, the growth rule, insertion, appending and the stable sort.
#include "game/arr/ref_array.h"

#include "game/heap/object_model_test_support.h"

namespace {

using namespace om_test;
using namespace mirel;

class RefArray : public ObjectModelTest {
protected:
    static constexpr uint32_t kArray = 0x02300000, kSource = 0x02310000;
    static constexpr uint32_t kCompare = kFn + 0x1400;
    static inline int s_compares = 0;
    // Compares the signed words at the two addresses.
    static void compare_words() {
        ++s_compares;
        const int32_t a = lds32(arg(1)), b = lds32(arg(2));
        g_cpu.eax = static_cast<uint32_t>(a > b ? 1 : a < b ? -1 : 0);
        ret();
    }
    void SetUp() override {
        ObjectModelTest::SetUp();
        s_compares = 0;
        place(kCompare, &compare_words);
        array_class(4, false);
    }
};

TEST_F(RefArray, ReserveGrowsBy4DoublingThenStepsOf1024AndAlwaysReallocates) {
    ref_array(kArray, 0, 0);
    struct Step {
        int32_t n;
        uint32_t capacity;
    } steps[] = {{1, 4}, {5, 8}, {1025, 2048}, {2049, 3072}, {3, 3072}};
    for (const Step& s : steps) {
        const uint32_t old = ld32(kArray + 16);
        if (old != 0) st32(old, 0xC0FFEE00u + s.capacity);
        g_calls.clear();
        method(&arr_reserve, kArray, static_cast<uint32_t>(s.n), 4u);
        EXPECT_EQ(ld32(kArray + 12), s.capacity) << s.n;
        EXPECT_EQ(lds32(kArray + 8), s.n);
        EXPECT_EQ(calls_of(53), (std::vector<Call>{{main_heap, 53, {4 * s.capacity, 8}}}));
        const uint32_t block = ld32(kArray + 16);
        EXPECT_NE(block, old);
        if (old != 0) {
            EXPECT_EQ(ld32(block), 0xC0FFEE00u + s.capacity) << "elements copied";
            EXPECT_EQ(frees(), (std::vector<Call>{{main_heap, 64, {old}}}));
        }
    }
}

TEST_F(RefArray, SetCapacityCopiesTheFirstNAndZeroFillsOnlyForTheZeroFillClass) {
    for (bool zero_fill : {false, true}) {
        array_class(4, zero_fill);
        ref_array(kArray, 3, 6);
        dirty_heap();
        method(&arr_set_capacity, kArray, 2u, 4u);
        EXPECT_EQ(ld32(kArray + 12), 2u);
        EXPECT_EQ(ld32(kArray + 8), 3u) << "the count is the caller's";
        const uint32_t block = ld32(kArray + 16);
        EXPECT_EQ(ld32(block), 0x100u);
        EXPECT_EQ(ld32(block + 4), 0x101u);
        method(&arr_set_capacity, kArray, 4u, 4u);
        const uint32_t grown = ld32(kArray + 16);
        EXPECT_EQ(ld32(grown + 4), 0x101u);
        EXPECT_EQ(ld32(grown + 8), zero_fill ? 0u : 0xEEEEEEEEu);
    }
    // Capacity 0: the block goes back, the count stays.
    const uint32_t block = ld32(kArray + 16);
    g_calls.clear();
    method(&arr_set_capacity, kArray, 0u, 4u);
    EXPECT_EQ(frees(), (std::vector<Call>{{main_heap, 64, {block}}}));
    EXPECT_EQ(ld32(kArray + 12), 0u);
    EXPECT_EQ(ld32(kArray + 16), 0u);
    EXPECT_EQ(ld32(kArray + 8), 3u);
}

// Width a multiple of the element size: the block holds n x width bytes.
TEST_F(RefArray, BlockIsWholeElementsOfTheDescribedSize) {
    array_class(4, false);
    ref_array(kArray, 0, 0);
    method(&arr_set_capacity, kArray, 3u, 12u);
    EXPECT_EQ(calls_of(53).back().args, (std::vector<uint32_t>{36, 8}));
    EXPECT_EQ(ld32(kArray + 12), 3u);
}

TEST_F(RefArray, FailedBlockKeepsBlockCapacityAndCount) {
    ref_array(kArray, 4, 4);
    const uint32_t block = ld32(kArray + 16);
    st8(main_heap + kRefuse, 1);
    g_calls.clear();
    method(&arr_reserve, kArray, 5u, 4u);
    method(&arr_set_capacity, kArray, 9u, 4u);
    st8(main_heap + kRefuse, 0);
    method(&arr_set_capacity, kArray, 0x40000000u, 4u);  // 2^32 bytes: refused
    method(&arr_reserve, kArray, 0x7FFFFFFFu, 4u);
    st8(main_heap + kRefuse, 1);
    const uint32_t word = 7;
    st32(kSource, word);
    method(&arr_append_range, kArray, 1u, kSource, 4u);
    method(&arr_insert_range, kArray, 0u, 1u, kSource, 4u);
    EXPECT_EQ(ld32(kArray + 16), block);
    EXPECT_EQ(ld32(kArray + 12), 4u);
    EXPECT_EQ(ld32(kArray + 8), 4u);
    EXPECT_EQ(elements(kArray), (std::vector<uint32_t>{0x100, 0x101, 0x102, 0x103}));
    EXPECT_TRUE(frees().empty());
}

TEST_F(RefArray, InsertAndAppendPlaceRangesAndGrowWhenShort) {
    ref_array(kArray, 3, 4);
    words(kSource, {0xA, 0xB});
    method(&arr_insert_range, kArray, 1u, 2u, kSource, 4u);
    EXPECT_EQ(elements(kArray), (std::vector<uint32_t>{0x100, 0xA, 0xB, 0x101, 0x102}));
    EXPECT_EQ(ld32(kArray + 12), 8u);
    method(&arr_insert_at, kArray, 5u, 1u, kSource);
    EXPECT_EQ(elements(kArray), (std::vector<uint32_t>{0x100, 0xA, 0xB, 0x101, 0x102, 0xA}));
    method(&arr_append_range, kArray, 2u, kSource, 4u);
    EXPECT_EQ(lds32(kArray + 8), 8);
    EXPECT_EQ(ld32(kArray + 12), 8u) << "room enough: no growth";
    // Positions outside 0..count and counts <= 0 do nothing.
    g_calls.clear();
    method(&arr_insert_range, kArray, 9u, 1u, kSource, 4u);
    method(&arr_insert_range, kArray, 0xFFFFFFFFu, 1u, kSource, 4u);
    method(&arr_insert_at, kArray, 0u, 0u, kSource);
    method(&arr_append_range, kArray, 0xFFFFFFFFu, kSource, 4u);
    EXPECT_EQ(lds32(kArray + 8), 8);
    EXPECT_TRUE(g_calls.empty());
}

TEST_F(RefArray, SortIsStableAndUsesOneExchangeBlock) {
    // 8-byte elements {key, id}: equal keys keep their order.
    array_class(8, false);
    const uint32_t block = bump(main_heap, 64, 4);
    const uint32_t data[][2] = {{3, 0}, {1, 1}, {3, 2}, {2, 3}, {1, 4}, {0, 5}};
    for (uint32_t i = 0; i < 6; ++i) words(block + 8 * i, {data[i][0], data[i][1]});
    words(kArray, {array_cls + 0x800, 1, 6, 8, block});
    g_calls.clear();
    method(&arr_sort_by_compare, kArray, kCompare, 8u);
    const uint32_t ids[] = {5, 1, 4, 3, 0, 2};
    for (uint32_t i = 0; i < 6; ++i) EXPECT_EQ(ld32(block + 8 * i + 4), ids[i]) << i;
    EXPECT_EQ(calls_of(52), (std::vector<Call>{{main_heap, 52, {8}}}));
    EXPECT_EQ(frees().size(), 1u);

    // All equal: one pass of c - 1 compares.
    array_class(4, false);
    ref_array(kArray, 5, 5, 0);
    for (uint32_t i = 0; i < 5; ++i) st32(ld32(kArray + 16) + 4 * i, 9);
    s_compares = 0;
    method(&arr_sort_by_compare, kArray, kCompare, 4u);
    EXPECT_EQ(s_compares, 4);

    // Reversed: ascending; no exchange block: unsorted.
    ref_array(kArray, 5, 5, 0);
    for (uint32_t i = 0; i < 5; ++i) st32(ld32(kArray + 16) + 4 * i, 5 - i);
    method(&arr_sort_by_compare, kArray, kCompare, 4u);
    EXPECT_EQ(elements(kArray), (std::vector<uint32_t>{1, 2, 3, 4, 5}));
    for (uint32_t i = 0; i < 5; ++i) st32(ld32(kArray + 16) + 4 * i, 5 - i);
    st8(main_heap + kRefuse, 1);
    method(&arr_sort_by_compare, kArray, kCompare, 4u);
    EXPECT_EQ(elements(kArray), (std::vector<uint32_t>{5, 4, 3, 2, 1}));
}

}  // namespace
