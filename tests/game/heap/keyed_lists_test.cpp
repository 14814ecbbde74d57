// Keyed search of sorted object arrays, the list accessors, packed string
// blocks and the string bucket index.
#include "game/heap/keyed_lists.h"

#include "game/heap/object_model_test_support.h"

namespace {

using namespace om_test;
using namespace mirel;

constexpr uint32_t kObject = 0x02300000, kList8 = 0x02301000, kList12 = 0x02302000,
                   kList16 = 0x02303000, kBuckets = 0x02304000, kMember = 0x02305000,
                   kEntries = 0x02306000, kText = 0x02307000, kBlock = 0x02308000;

class KeyedLists : public ObjectModelTest {
protected:
    // A RefArray-shaped list at `at` holding `values` (block right behind it).
    uint32_t list(uint32_t at, std::vector<uint32_t> values) {
        words(at, {0, 1, static_cast<uint32_t>(values.size()), static_cast<uint32_t>(values.size()),
                   at + 0x100});
        for (size_t i = 0; i < values.size(); ++i) st32(at + 0x100 + 4 * i, values[i]);
        return at;
    }
    // Entry n: +8 name (or 0), +12 key.
    uint32_t entry(uint32_t n, uint32_t name, uint32_t key = 0) {
        const uint32_t e = kEntries + 0x40 * n;
        words(e, {0, 1, name, key});
        return e;
    }
    uint32_t call1(mirel_fn f, uint32_t a) { return method(f, kObject, a); }
};

TEST_F(KeyedLists, FindByKeyInASortedArray) {
    words(kMember, {0, 1, 12});
    const uint32_t a = list(kList8, {entry(0, 0, 3), entry(1, 0, 7), entry(2, 0, 9)});
    struct Case {
        uint32_t member, key, want;
    };
    for (const Case& c : {Case{kMember, 7, entry(1, 0, 7)}, Case{kMember, 8, 0}, Case{kMember, 3, entry(0, 0, 3)},
                          Case{kMember, 10, 0}, Case{0, 7, 0}}) {
        EXPECT_EQ(method(&heap_refarray_find_by_key, a, c.member, c.key), c.want) << c.key;
    }
    list(kList8, {});
    EXPECT_EQ(method(&heap_refarray_find_by_key, a, kMember, 7u), 0u) << "empty";
}

TEST_F(KeyedLists, AccessorsOfTheThreeLists) {
    cstr(kText, "alpha");
    const uint32_t named = entry(0, kText), unnamed = entry(1, 0);
    words(kObject, {0, 1, list(kList8, {named, unnamed, 0, named}), list(kList12, {0x11, 0x22}),
                    list(kList16, {unnamed, named})});
    EXPECT_EQ(call1(&heap_list12_value_at, 1), 0x22u);
    EXPECT_EQ(call1(&heap_list8_entry_at, 1), unnamed);
    EXPECT_EQ(call1(&heap_list8_name_at, 0), kText);
    EXPECT_EQ(call1(&heap_list8_name_at, 1), core::kEmptyText) << "no name: the empty text";
    EXPECT_EQ(call1(&heap_list8_name_at, 2), 0u) << "no entry";
    EXPECT_EQ(call1(&heap_list8_name_at, 9), 0u) << "outside the list";
    EXPECT_EQ(call1(&heap_array_count_value, kText), 2u);
    EXPECT_EQ(call1(&heap_array_count_value, 0), 1u) << "null entries are not counted";
    EXPECT_EQ(method(&heap_field8_get, kObject), 4u);

    for (uint32_t i = 0; i < 11; ++i) st32(heap::kBuiltinValueNames + 4 * i, 0x00400000 + i);
    st32(core::kEmptyNamePtr, 0x00450000);
    EXPECT_EQ(call1(&heap_value_name_at, 10), 0x0040000Au) << "the eleventh built-in name";
    EXPECT_EQ(call1(&heap_value_name_at, 11), 0x00450000u) << "entry 0 has no name";
    EXPECT_EQ(call1(&heap_value_name_at, 12), kText);
    EXPECT_EQ(call1(&heap_value_name_at, 13), 0u);
}

TEST_F(KeyedLists, PairCopyCopiesBothSubObjects) {
    const uint32_t other = 0x02309000;
    words(kObject, {0, 1, 0x0230A000, 0x0230B000});
    words(other, {0, 1, 0x0230C000, 0x0230D000});
    // Sub-objects whose class answers 0: the copy asks each target's class.
    for (uint32_t at : {0x0230A000u, 0x0230B000u, 0x0230C000u, 0x0230D000u}) {
        words(at, {test_class(1) + 0x800, 1});
    }
    method(&heap_pair_copy_members, kObject, other);
    std::vector<uint32_t> asked;
    for (const Call& c : calls_of(20)) asked.push_back(c.self);
    ASSERT_FALSE(asked.empty());
    EXPECT_EQ(asked.front(), 0x0230A000u);
    EXPECT_NE(std::find(asked.begin(), asked.end(), 0x0230B000u), asked.end());
}

TEST_F(KeyedLists, PackedStringBlock) {
    const uint8_t bytes[] = {'a', 'b', 0, 'c', 0};
    for (uint32_t i = 0; i < 5; ++i) st8(kBlock + 0x100 + i, bytes[i]);
    words(kBlock, {0, 1, 5, 5, kBlock + 0x100});
    st32(kObject + 16, kBlock);
    EXPECT_EQ(method(&heap_strblock_count, kObject), 2u);
    struct Case {
        int32_t offset;
        uint32_t at, next;
    };
    for (const Case& c : {Case{0, kBlock + 0x100, 3}, Case{3, kBlock + 0x103, 0xFFFFFFFFu},
                          Case{1, 0, 3}, Case{5, 0, 0xFFFFFFFFu}, Case{-1, 0, 0xFFFFFFFFu}}) {
        EXPECT_EQ(call1(&heap_strblock_at, static_cast<uint32_t>(c.offset)), c.at) << c.offset;
        EXPECT_EQ(call1(&heap_strblock_next, static_cast<uint32_t>(c.offset)), c.next) << c.offset;
    }
    // The last string without its NUL.
    st32(kBlock + 8, 4);
    EXPECT_EQ(call1(&heap_strblock_next, 3), 0xFFFFFFFFu);
    EXPECT_EQ(method(&heap_strblock_count, kObject), 1u);
    st32(kBlock + 16, 0);
    EXPECT_EQ(method(&heap_strblock_count, kObject), 0u);
    EXPECT_EQ(call1(&heap_strblock_at, 0), 0u);

    g_cpu.eax = 5;
    g_cpu.ecx = kBlock + 0x100;
    plain(&heap_strblock_count_loop);
    EXPECT_EQ(g_cpu.eax, 2u);
}

TEST_F(KeyedLists, BucketIndexOfSignedCharacters) {
    list(kBuckets, std::vector<uint32_t>(8, 0));
    st32(kObject + 20, kBuckets);
    cstr(kText, "a");
    EXPECT_EQ(call1(&heap_string_bucket_index, kText), 1u);
    // 0xE9 enters as -23: h = 0 ^ (0 + 0 - 23) = 0xFFFFFFE9, modulo 8.
    st8(kText, 0xE9);
    EXPECT_EQ(call1(&heap_string_bucket_index, kText), 0xFFFFFFE9u % 8);
    cstr(kText, "ab");  // h = 0x61; h ^= (0xC20 + 0x18 + 0x62)
    EXPECT_EQ(call1(&heap_string_bucket_index, kText), (0x61u ^ (0xC20u + 0x18u + 0x62u)) % 8);
    cstr(kText, "");
    EXPECT_EQ(call1(&heap_string_bucket_index, kText), 0u);
    st32(kObject + 20, 0);
    cstr(kText, "ab");
    EXPECT_EQ(call1(&heap_string_bucket_index, kText), 0u);
}

}  // namespace
