// Interned-string arrays: release ranges, clearing, counts, searches that
// consume their argument, slot assignment, sorted search; object-reference
// inserts, run splits, name tables and flag text.
#include "game/reg/string_arrays.h"

#include "game/obj/interning_test_support.h"
#include "game/obj/string_arrays.h"

namespace {

using namespace intern_test;
using V = std::vector<uint32_t>;

class StringArrays : public InterningTest {
protected:
    static constexpr uint32_t kArr = 0x02700000, kOwner = 0x02710000, kBuf = 0x02720000;
    void SetUp() override {
        InterningTest::SetUp();
        array_class(4, false);
    }
    uint32_t strings(uint32_t at, const V& values, int32_t capacity = 8) {
        ref_array(at, 0, capacity);
        set_elements(at, values);
        return at;
    }
    bool pooled(const std::string& t) {
        const auto v = texts();
        return std::find(v.begin(), v.end(), t) != v.end();
    }
};

TEST_F(StringArrays, ReleaseRangeTouchesOnlyExistingElements) {
    const uint32_t a = intern("a"), b = intern("b"), c = intern("c");
    intern("b");  // held elsewhere too
    strings(kArr, {a, b, 0, c});
    method(&obj_strarray_release_range, kArr, 1u, 2u);
    EXPECT_EQ(elements(kArr), V({a, 0, 0, c}));
    EXPECT_EQ(refs(b), 1u);
    method(&obj_strarray_release_range, kArr, 3u, 0xFFFFFFFFu);  // a negative count: refused
    EXPECT_EQ(elements(kArr), V({a, 0, 0, c}));
    method(&obj_strarray_release_range, kArr, 2u, 10u);  // beyond the count
    EXPECT_EQ(elements(kArr), V({a, 0, 0, 0}));
    EXPECT_FALSE(pooled("c"));
    EXPECT_EQ(ld32(kArr + 8), 4u) << "the count stays";
    method(&obj_strarray_clear, kArr);
    EXPECT_EQ(ld32(kArr + 8), 0u);
    EXPECT_EQ(ld32(kArr + 12), 8u);
    EXPECT_FALSE(pooled("a"));
}

TEST_F(StringArrays, SetCountGrowsWithZeroesAndShrinksWithRelease) {
    strings(kArr, {}, 0);
    method(&obj_strarray_set_count, kArr, 3u);
    EXPECT_EQ(elements(kArr), V({0, 0, 0}));
    const uint32_t x = intern("x"), y = intern("y");
    set_elements(kArr, {x, y, 0});
    method(&obj_strarray_set_count, kArr, 3u);
    EXPECT_EQ(refs(x), 1u);
    method(&obj_strarray_set_count, kArr, 1u);
    EXPECT_EQ(ld32(kArr + 8), 1u);
    EXPECT_EQ(ld32(ld32(kArr + 16) + 4), 0u) << "dropped and zeroed";
    EXPECT_FALSE(pooled("y"));
    method(&obj_strarray_set_count, kArr, 0xFFFFFFFFu);
    EXPECT_EQ(elements(kArr), V({x})) << "a negative count is refused";
}

TEST_F(StringArrays, SearchesConsumeTheirArgument) {
    const uint32_t a = intern("a"), b = intern("b");
    strings(kArr, {a, 0, b});
    struct Case {
        uint32_t s, start, found;
    };
    for (const Case& k : {Case{b, 0, 2}, Case{a, 1, 0xFFFFFFFF}, Case{b, 3, 0xFFFFFFFF}}) {
        st32(k.s - 4, 2);
        EXPECT_EQ(method(&reg_strarray_find, kArr, k.s, k.start), k.found);
        EXPECT_EQ(refs(k.s), 1u) << "the argument's reference dropped";
    }
    EXPECT_EQ(method(&reg_strarray_find, kArr, 0u, 0u), 1u) << "a null string finds the empty element";
    // With a compare routine given the string's slot and an element's address.
    place(kFn + 0x1A00, [] {
        record(99, 2);
        g_cpu.eax = ld32(arg(1)) == ld32(arg(2)) ? 0 : 1;
        ret();
    });
    st32(b - 4, 2);
    EXPECT_EQ(method(&reg_strarray_find_with, kArr, b, kFn + 0x1A00, 1u), 2u);
    EXPECT_EQ(refs(b), 1u);
    EXPECT_EQ(calls_of(99).size(), 2u) << "from the start index on";
}

TEST_F(StringArrays, AssigningTheHeldStringKeepsItsCount) {
    const uint32_t block = 0x02730000;
    st32(kOwner + 8, block);
    const uint32_t s = intern("slot"), t = intern("other");
    st32(block + 12, s);
    st32(s - 4, 2);  // the slot's and the argument's
    method(&obj_strslot_assign_at, kOwner, 12u, s);
    EXPECT_EQ(refs(s), 1u);
    st32(t - 4, 2);  // held elsewhere and the argument's
    method(&obj_strslot_assign_at, kOwner, 12u, t);
    EXPECT_EQ(ld32(block + 12), t);
    EXPECT_EQ(refs(t), 2u);
    EXPECT_FALSE(pooled("slot"));
    // Element assignment from a source slot.
    strings(kArr, {s == 0 ? 0 : 0, 0});
    st32(kBuf, t);
    method(&reg_strarray_set_at, kArr, 1u, kBuf);
    method(&reg_strarray_set_at, kArr, 2u, kBuf);
    method(&reg_strarray_set_at, kArr, 0xFFFFFFFFu, kBuf);
    EXPECT_EQ(elements(kArr), V({0, t}));
    EXPECT_EQ(refs(t), 3u);
}

TEST_F(StringArrays, ObjectInsertTakesAReference) {
    const V o = objects(3);
    ref_array(kArr, 0, 2);
    set_elements(kArr, {o[0], o[1]});
    method(&obj_refarray_insert_ref, kArr, 0u, o[2]);  // full: grows, all move up
    EXPECT_EQ(elements(kArr), V({o[2], o[0], o[1]}));
    method(&obj_refarray_insert_ref, kArr, 3u, o[0]);  // at the count: appended
    method(&obj_refarray_insert_ref, kArr, 5u, o[1]);  // outside: nothing
    EXPECT_EQ(elements(kArr), V({o[2], o[0], o[1], o[0]}));
    EXPECT_EQ(counts(o), V({2, 1, 2}));
}

TEST_F(StringArrays, SpanSplits) {
    struct Case {
        uint32_t index, a, b;
        V after;
    };
    constexpr uint32_t T = 0x80000000u;
    const Case cases[] = {
        {1, 4, 3, {7, 3, 4 | T, 3, 9}}, {1, 10, 0, {7, 10 | T, 9}}, {1, 4, 0, {7, 4 | T, 6, 9}},
        {1, 7, 3, {7, 3, 7 | T, 9}},    {1, 0, 0, {7, T, 10, 9}},   {3, 1, 1, {7, 10, 9}},
        {1, 8, 3, {7, 10, 9}},
    };
    for (const Case& k : cases) {
        ref_array(kArr, 0, 3);  // full: an insert grows it
        set_elements(kArr, {7, 10, 9});
        st32(kOwner + 120, kArr);
        method(&reg_span_split, kOwner, k.index, k.a, k.b);
        EXPECT_EQ(elements(kArr), k.after) << k.index << " " << k.a << " " << k.b;
    }
}

TEST_F(StringArrays, NameTableLookup) {
    const uint32_t keys = 0x02740000, values = 0x02750000, tables_k = 0x02760000, tables_v = 0x02770000;
    const uint32_t one = intern("one"), two = intern("two");
    strings(keys, {one, two, 0});
    ref_array(values, 0, 4);
    set_elements(values, {0x1111, 0x2222});
    ref_array(tables_k, 0, 4);
    set_elements(tables_k, {0, keys});
    ref_array(tables_v, 0, 4);
    set_elements(tables_v, {0, values});
    words(kOwner + 12, {tables_k, tables_v});
    struct Case {
        uint32_t k;
        const char* name;
        uint32_t answer;
    };
    const Case cases[] = {{1, "two", 0x2222}, {1, "one", 0x1111}, {1, "three", 0}, {1, nullptr, 0}, {0, "one", 0}, {7, "one", 0}};
    for (const Case& c : cases) {
        EXPECT_EQ(method(&reg_name_table_lookup, kOwner, c.k, c.name ? cstr(kBuf, c.name) : 0u), c.answer)
            << c.k << (c.name ? c.name : "(null)");
    }
    EXPECT_FALSE(pooled("three")) << "the searched text released";
    EXPECT_EQ(refs(two), 1u);
    EXPECT_EQ(ld32(keys + 4), 1u);
    EXPECT_EQ(ld32(values + 4), 1u);
}

TEST_F(StringArrays, SortedFindByBlockAddress) {
    V s;
    for (const char* t : {"e", "d", "c", "b", "a"}) s.push_back(intern(t));
    std::sort(s.begin(), s.end());
    const uint32_t absent = intern("z");
    strings(kArr, s);
    for (size_t i = 0; i < s.size(); ++i) {
        st32(kBuf, s[i]);
        EXPECT_EQ(method(&reg_strarray_sorted_find, kArr, kBuf), i);
    }
    st32(kBuf, absent);
    EXPECT_EQ(method(&reg_strarray_sorted_find, kArr, kBuf), 0xFFFFFFFFu);
    strings(kArr, {});
    EXPECT_EQ(method(&reg_strarray_sorted_find, kArr, kBuf), 0xFFFFFFFFu);
    strings(kArr, {absent});
    EXPECT_EQ(method(&reg_strarray_sorted_find, kArr, kBuf), 0u);
    for (uint32_t p : s) EXPECT_EQ(refs(p), 1u) << "the looks leave the counts";
}

TEST_F(StringArrays, FlagText) {
    const uint32_t e = 0x02780000, names = 0x02790000, values = 0x027A0000;
    cstr(reg::kFlagSeparator, " | ");
    strings(names, {intern("one"), intern("two"), intern("four"), 0});
    ref_array(values, 0, 4);
    set_elements(values, {1, 2, 4, 8});
    words(e + 12, {names, values});
    struct Case {
        uint32_t mask, size;
        std::string text;
    };
    const Case cases[] = {{5, 64, "one | four"}, {0, 64, ""},        {16, 64, ""},
                          {5, 6, "one |"},       {13, 64, "one | four | "}, {5, 1, ""}};
    for (const Case& k : cases) {
        gmemset(kBuf, 'Q', 64);
        EXPECT_EQ(ccall(&reg_enum_flags_text, kBuf, k.size, k.mask, e), kBuf);
        EXPECT_EQ(gstr(kBuf), k.text) << k.mask << "/" << k.size;
        EXPECT_EQ(ld8(kBuf + k.size - 1), 0);
    }
    gmemset(kBuf, 'Q', 4);
    ccall(&reg_enum_flags_text, kBuf, 0u, 5u, e);
    EXPECT_EQ(ld8(kBuf), 'Q') << "a size of 0 writes nothing";
}

}  // namespace
