// Raw element arrays: set, fill, removals from a start index and the sorted
// search.
#include "game/arr/element_array.h"

#include "game/heap/object_model_test_support.h"

namespace {

using namespace om_test;
using namespace mirel;

constexpr uint32_t kArray = 0x02300000, kBlock = 0x02300100, kValue = 0x02301000,
                   kOut = 0x02301010;

class ElementArray : public ObjectModelTest {
protected:
    // An array record of 32-bit values (capacity 16).
    void values(std::vector<uint32_t> v) {
        words(kArray, {0, 1, static_cast<uint32_t>(v.size()), 16, kBlock});
        for (size_t i = 0; i < v.size(); ++i) st32(kBlock + 4 * i, v[i]);
    }
    std::vector<uint32_t> now(uint32_t width = 4) {
        std::vector<uint32_t> v;
        for (int32_t i = 0; i < lds32(kArray + 8) * static_cast<int32_t>(width / 4); ++i) {
            v.push_back(ld32(kBlock + 4 * i));
        }
        return v;
    }
    int32_t sorted_find(uint32_t key) {
        st32(kValue, key);
        return static_cast<int32_t>(method(&arr_sorted_find, kArray, kValue));
    }
};

TEST_F(ElementArray, SetAndFillStayInsideTheCount) {
    values({1, 2, 3});
    st32(kBlock + 12, 0xEEEE);
    st32(kValue, 9);
    for (int32_t i : {1, 3, -1}) method(&arr_set_at, kArray, i, kValue);
    EXPECT_EQ(now(), (std::vector<uint32_t>{1, 9, 3}));
    EXPECT_EQ(ld32(kBlock + 12), 0xEEEEu);
    st32(kValue, 7);
    method(&arr_fill, kArray, kValue);
    EXPECT_EQ(now(), (std::vector<uint32_t>{7, 7, 7}));
    EXPECT_EQ(ld32(kBlock + 12), 0xEEEEu);
    values({});
    method(&arr_fill, kArray, kValue);
    EXPECT_EQ(ld32(kBlock), 7u) << "an empty array is not written";
}

TEST_F(ElementArray, RemoveValueFromStart) {
    struct Case {
        std::vector<uint32_t> before;
        uint32_t value;
        int32_t start;
        bool ok;
        std::vector<uint32_t> after;
    };
    const Case cases[] = {
        {{5, 6, 5, 7}, 5, 0, true, {6, 5, 7}},   // only the first equal element
        {{5, 6, 5, 7}, 5, 1, true, {5, 6, 7}},
        {{5, 6, 7}, 7, 0, true, {5, 6}},         // the last: only the count drops
        {{5, 6, 7}, 5, 3, false, {5, 6, 7}},
        {{5, 6, 7}, 8, 0, false, {5, 6, 7}},
        {{5, 6, 7}, 5, -2, true, {6, 7}},        // a negative start counts as 0
    };
    for (const Case& c : cases) {
        values(c.before);
        st32(kValue, c.value);
        EXPECT_EQ(method(&arr_remove_value_from, kArray, kOut, kValue, c.start), kOut);
        EXPECT_EQ(ld32(kOut), c.ok ? kOk : kFailed) << c.value << " from " << c.start;
        EXPECT_EQ(now(), c.after) << c.value << " from " << c.start;
    }
}

TEST_F(ElementArray, RemovePairFromStart) {
    values({1, 2, 3, 4, 1, 2});
    st32(kArray + 8, 3);
    words(kValue, {1, 2});
    EXPECT_EQ(method(&arr_remove_pair_from, kArray, kOut, kValue, 1u), kOut);
    EXPECT_EQ(ld32(kOut), kOk);
    EXPECT_EQ(now(8), (std::vector<uint32_t>{1, 2, 3, 4}));
    words(kValue, {3, 5});
    method(&arr_remove_pair_from, kArray, kOut, kValue, 0u);
    EXPECT_EQ(ld32(kOut), kFailed);
    EXPECT_EQ(lds32(kArray + 8), 2);
}

TEST_F(ElementArray, SortedFindCases) {
    struct Case {
        std::vector<uint32_t> data;
        uint32_t key;
        int32_t want;
    };
    const Case cases[] = {
        {{}, 5, -1},
        {{5}, 5, 0},
        {{4}, 5, -1},
        {{1, 3, 5, 7, 9}, 7, 3},
        {{1, 3, 5, 7, 9}, 1, 0},
        {{1, 3, 5, 7, 9}, 9, 4},
        {{1, 3, 5, 7, 9}, 6, -1},
        {{1, 3, 5, 7, 9}, 10, -1},
        {{2, 2, 2, 2}, 2, 1},  // the equal index the halving meets first
        {{0x10, 0x80000000u, 0xFFFFFFF0u}, 0xFFFFFFF0u, 2},  // unsigned order
    };
    for (const Case& c : cases) {
        values(c.data);
        EXPECT_EQ(sorted_find(c.key), c.want) << c.key << " among " << c.data.size();
    }
}

}  // namespace
