// Name enumerations: their creation from a names table and a values table,
// and every enumeration getter's row, in a world whose NameEnum and array
// classes are registered already.
#include "game/refl/glue.h"

#include <set>
#include <string>
#include <vector>

#include "game/obj/interning_test_support.h"
#include "game/refl/name_enums.h"
#include "game/types/core_types.h"
#include "runtime/dispatch.h"

#include "game/refl/glue_rows_off.h"
#undef GLUE_ENUM
#define GLUE_ENUM(name, entry, cache, text, names, values, count) \
    {#name, entry, cache, text, names, values, count},

namespace {

using namespace mirel;
using namespace intern_test;
using V = std::vector<uint32_t>;

struct EnumRow {
    const char* name;
    uint32_t entry, cache, text, names, values;
    int32_t count;
};
const EnumRow kEnums[] = {
#include "game/refl/name_enums.mirel"
};

constexpr uint32_t kEnumList = 0x02900000;
constexpr uint32_t kTexts = 0x02910000;   // texts, 0x20 apart
constexpr uint32_t kTables = 0x02920000;  // names table, values table at +0x100

class NameEnums : public InterningTest {
protected:
    uint32_t texts_at = kTexts;

    void SetUp() override {
        InterningTest::SetUp();
        base_context(context(0, {{2, other_heap}, {kPoolHeapId, main_heap}, {7, main_heap}}));
        st32(heap::kClassHeapId, 7);
        st8(types::kFrameworkBaseDone, 1);
        array_class(4, false);
        st32(array_cls + 72, 20);
        st32(refl::kStringArraySlot, array_cls);
        st32(refl::kInt32ArraySlot, array_cls);
        const uint32_t enum_cls = test_class(30);
        st32(enum_cls + 72, 20);
        st32(refl::kNameEnumSlot, enum_cls);
        st32(kFramework + refl::kFrameworkEnumList, object_list(kEnumList, {}, 1));
        g_calls.clear();
    }
    uint32_t text(const std::string& s) {
        texts_at += 0x20;
        cstr(texts_at, s);
        return texts_at;
    }
    // A names table of `names` (an empty text: a zero entry) and its values.
    void tables(uint32_t names_at, uint32_t values_at, const std::vector<std::string>& names,
                const V& values) {
        for (size_t i = 0; i < names.size(); ++i) {
            st32(names_at + 4 * i, names[i].empty() ? 0 : text(names[i]));
        }
        for (size_t i = 0; i < values.size(); ++i) st32(values_at + 4 * i, values[i]);
    }
    uint32_t create(const std::string& name, const std::vector<std::string>& names, const V& values,
                    int32_t n) {
        tables(kTables, kTables + 0x100, names, values);
        return plain(&refl_enum_create, text(name), kTables, kTables + 0x100,
                     static_cast<uint32_t>(n));
    }
    static uint32_t value_names(uint32_t e) { return ld32(e + refl::kEnumValueNames); }
    static uint32_t values(uint32_t e) { return ld32(e + refl::kEnumValues); }
    std::vector<std::string> name_texts(uint32_t e) {
        std::vector<std::string> v;
        for (uint32_t p : elements(value_names(e))) v.push_back(p == 0 ? "(none)" : gstr(p));
        return v;
    }
    static V listed() {
        V v;
        for (int32_t i = 0; i < lds32(kEnumList + 12); ++i) v.push_back(ld32(ld32(kEnumList + 8) + 4 * i));
        return v;
    }
};

TEST_F(NameEnums, TwoNamesAndTheValuesSevenAndNineMakeOneListedEnumeration) {
    const uint32_t e = create("Gear", {"low", "high"}, {7, 9}, 2);
    ASSERT_NE(e, 0u);
    EXPECT_EQ(std::string(gstr(ld32(e + refl::kEnumName))), "Gear");
    EXPECT_NE(ld32(e + refl::kEnumName), texts_at) << "an interned copy";
    EXPECT_EQ(name_texts(e), (std::vector<std::string>{"low", "high"}));
    EXPECT_EQ(elements(value_names(e)).at(0), intern("low")) << "the pooled string";
    EXPECT_EQ(elements(values(e)), (V{7, 9}));
    EXPECT_EQ(lds32(value_names(e) + 8), 2);
    EXPECT_EQ(lds32(values(e) + 8), 2);
    EXPECT_EQ(listed(), (V{e}));
    EXPECT_EQ(ld32(e + 4), 1u) << "the list's reference alone";
    EXPECT_EQ(ld32(value_names(e) + 4), 1u);
    EXPECT_EQ(ld32(values(e) + 4), 1u);
}

TEST_F(NameEnums, EqualTextsShareOnePooledStringAndAZeroEntryHasNoName) {
    const uint32_t e = create("Mode", {"on", "", "on"}, {1, 2, 3}, 3);
    const V names = elements(value_names(e));
    ASSERT_EQ(names.size(), 3u);
    EXPECT_EQ(names[0], names[2]);
    EXPECT_EQ(refs(names[0]), 2u) << "one reference per entry";
    EXPECT_EQ(names[1], 0u);
    EXPECT_EQ(elements(values(e)), (V{1, 2, 3}));
}

TEST_F(NameEnums, ACountOfZeroOrBelowGivesEmptyArrays) {
    for (int32_t n : {0, -3}) {
        SCOPED_TRACE(n);
        const uint32_t e = plain(&refl_enum_create, text("Empty"), 0u, 0u, static_cast<uint32_t>(n));
        ASSERT_NE(e, 0u);
        EXPECT_EQ(lds32(value_names(e) + 8), 0);
        EXPECT_EQ(lds32(values(e) + 8), 0);
        EXPECT_EQ(listed().back(), e);
    }
    EXPECT_EQ(listed().size(), 2u);
}

TEST_F(NameEnums, TheSameTablesTwiceMakeTwoEnumerations) {
    const uint32_t first = create("Twice", {"a"}, {5}, 1);
    const uint32_t second = plain(&refl_enum_create, texts_at, kTables, kTables + 0x100, 1u);
    EXPECT_NE(first, second);
    EXPECT_EQ(name_texts(second), name_texts(first));
    EXPECT_EQ(listed(), (V{first, second}));
}

TEST_F(NameEnums, WithoutAnEnumerationListTheCreationReferenceKeepsIt) {
    st32(kFramework + refl::kFrameworkEnumList, 0);
    const uint32_t e = create("Loose", {"x"}, {1}, 1);
    ASSERT_NE(e, 0u);
    EXPECT_EQ(ld32(e + 4), 1u);
    EXPECT_EQ(name_texts(e), (std::vector<std::string>{"x"}));
}

TEST_F(NameEnums, EveryGetterMakesItsEnumerationOnceFromItsTables) {
    std::set<uint32_t> made;
    for (const EnumRow& r : kEnums) {
        cstr(r.text, std::string("enum ") + std::to_string(r.text & 0xFFFF));
        std::vector<std::string> names;
        V values;
        for (int32_t i = 0; i < r.count; ++i) {
            names.push_back(std::string(r.name) + "." + std::to_string(i));
            values.push_back(r.entry + static_cast<uint32_t>(i));
        }
        tables(r.names, r.values, names, values);
    }
    for (const EnumRow& r : kEnums) {
        SCOPED_TRACE(r.name);
        const size_t before = listed().size();
        const uint32_t e = plain(mirel_lookup(r.entry));
        ASSERT_NE(e, 0u);
        EXPECT_EQ(ld32(r.cache), e);
        EXPECT_EQ(plain(mirel_lookup(r.entry)), e);
        EXPECT_EQ(listed().size(), before + 1) << "made once, listed once";
        EXPECT_EQ(std::string(gstr(ld32(e + refl::kEnumName))), gstr(r.text));
        ASSERT_EQ(lds32(values(e) + 8), r.count);
        for (int32_t i = 0; i < r.count; ++i) {
            EXPECT_EQ(name_texts(e).at(i), std::string(r.name) + "." + std::to_string(i));
            EXPECT_EQ(elements(values(e)).at(i), r.entry + static_cast<uint32_t>(i));
        }
        EXPECT_TRUE(made.insert(e).second) << "rows sharing a name string stay distinct";
    }
    EXPECT_EQ(std::size(kEnums), 16u);
}

}  // namespace
