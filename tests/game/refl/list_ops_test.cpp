// List, string and reset operations, the description printers and grouped
// string pairs.
#include <cstring>
#include <string>
#include <vector>

#include "game/core/stream/stream.h"
#include "game/obj/interning_test_support.h"
#include "game/obj/release.h"
#include "game/refl/describe.h"
#include "game/refl/grouped_strings.h"
#include "game/refl/list_ops.h"

namespace {

using namespace intern_test;
using namespace mirel;
using namespace refl;

constexpr uint32_t kFns = ObjectModelTest::kFn + 0x2000;
constexpr uint32_t kObj = 0x02400000, kArr = 0x02410000, kArr2 = 0x02411000,
                   kArr3 = 0x02412000, kBuffer = 0x02420000, kData = 0x02421000,
                   kPrinted = 0x02430000, kPrintedVt = 0x02431000, kRecord = 0x02440000,
                   kEnums = 0x02450000, kEnumText = 0x02460000, kGroupTable = 0x02470000;

struct Line {
    std::string format;
    std::vector<uint32_t> values;
};
std::vector<Line> g_lines;
void capture_vprintf() {  // cdecl (format, values)
    Line l{gstr(arg(1)), {}};
    for (uint32_t i = 0; i < 16; ++i) l.values.push_back(ld32(arg(2) + 4 * i));
    g_lines.push_back(l);
    g_cpu.eax = 0;
    ret();
}
void no_result() {
    g_cpu.eax = 0;
    ret();
}
template <uint32_t Slot>
void answer_slot() {
    record(Slot, 0);
    g_cpu.eax = 0x1000 + Slot;
    ret();
}
template <uint32_t Enum>
void enum_getter() {
    g_cpu.eax = Enum;
    ret();
}
void enum_create() {  // cdecl (name, names, values, count): the flags enumeration
    record(0xE0, 4);
    g_cpu.eax = kEnums + 0x200;
    ret();
}
void release_elements() {  // an object array's teardown: its elements lose their references
    const uint32_t a = g_cpu.ecx;
    for (int32_t i = 0; i < lds32(a + 8); ++i) obj::drop_ref(ld32(ld32(a + 16) + 4 * i));
    ret();
}
void array_set() {  // thiscall (index, object): an object array's set
    const uint32_t a = g_cpu.ecx, i = arg(1), v = arg(2);
    if (v != 0) st32(v + 4, ld32(v + 4) + 1);
    st32(ld32(a + 16) + 4 * i, v);
    ret(8);
}

class SmallOps : public InterningTest {
protected:
    void SetUp() override {
        InterningTest::SetUp();
        g_lines.clear();
        array_class(4, true);
        st32(array_cls + 72, 20);
        st8(cio::kDebugToConsole, 1);
        place(cio::kRtlVprintf, &capture_vprintf);
        place(cio::kRtlFflush, &no_result);
        for (uint32_t r : {kObjectArrayRegistration, kNamedObjectRegistration, kStringArrayRegistration}) {
            place(r, &no_result);
        }
        st32(kObjectArrayClass, array_cls);
        st32(kStringArrayClass, array_cls);
        gmemset(kObj, 0, 0x100);
        words(kObj, {0x1234, 1});
    }
    std::vector<std::string> strings(uint32_t array) {
        std::vector<std::string> v;
        for (uint32_t p : elements(array)) v.push_back(p == 0 ? "<null>" : gstr(p));
        return v;
    }
    void stub(uint32_t vt, uint32_t slot, uint32_t k, mirel_fn fn) {
        place(kFns + 16 * k, fn);
        st32(vt + 4 * slot, kFns + 16 * k);
    }
};

using Texts = std::vector<std::string>;

}  // namespace

TEST_F(SmallOps, SplitCases) {
    struct Case {
        std::string text;
        uint32_t length;  // ~0: the text's own length
        Texts out;
    };
    const Case cases[] = {
        {"ab,cd,", ~0u, {"ab", "cd"}},
        {",ab", ~0u, {"", "ab"}},
        {"ab,,cd", ~0u, {"ab", "", "cd"}},
        {"abc", ~0u, {"abc"}},
        {"", ~0u, {}},
        {"ab,cd", 3, {"ab"}},
        // A length word past the text is trusted only as far as the text.
        {"ab", 40, {"ab"}},
    };
    for (const Case& c : cases) {
        ref_array(kArr, 0, 0);
        words(kBuffer, {0x1234, 1, cstr(kData, c.text),
                        c.length == ~0u ? static_cast<uint32_t>(c.text.size()) : c.length});
        method(&refl_string_split, kBuffer, static_cast<uint32_t>(','), kArr);
        EXPECT_EQ(strings(kArr), c.out) << c.text;
    }
    // No data: the array ends empty and its strings are released.
    const uint32_t held = intern("kept");
    const uint32_t before = refs(held);
    ref_array(kArr, 1, 4);
    st32(ld32(kArr + 16), held);
    obj::string_add_ref(held);
    words(kBuffer, {0x1234, 1, 0, 5});
    method(&refl_string_split, kBuffer, static_cast<uint32_t>(','), kArr);
    EXPECT_EQ(ld32(kArr + 8), 0u);
    EXPECT_EQ(refs(held), before);
}

TEST_F(SmallOps, AddStringAppendsNullsToo) {
    st32(kObj + kStringList20, ref_array(kArr, 0, 0));
    cstr(kText, "one");
    method(&refl_add_string_at20, kObj, kText);
    method(&refl_add_string_at20, kObj, 0u);
    EXPECT_EQ(strings(kArr), (Texts{"one", "<null>"}));
    EXPECT_EQ(refs(elements(kArr)[0]), 1u);  // the array's reference only
}

TEST_F(SmallOps, NamedValuesStayParallel) {
    const uint32_t named_cls = test_class(31);
    st32(named_cls + 72, 16);
    st32(kNamedObjectClass, named_cls);
    st32(kObj + kNamedNames, ref_array(kArr, 0, 0));
    st32(kObj + kNamedValues, ref_array(kArr2, 0, 0));
    const std::vector<uint32_t> values = objects(1, 1);
    cstr(kText, "first");
    method(&refl_add_named_value, kObj, kText, values[0]);
    cstr(kText, "second");
    method(&refl_add_named_value, kObj, kText, 0u);
    ASSERT_EQ(ld32(kArr + 8), 2u);
    EXPECT_EQ(elements(kArr2), (std::vector<uint32_t>{values[0], 0}));
    EXPECT_EQ(ld32(values[0] + 4), 2u);
    const std::vector<uint32_t> names = elements(kArr);
    EXPECT_STREQ(gstr(ld32(names[0] + 8)), "first");
    EXPECT_STREQ(gstr(ld32(names[1] + 8)), "second");
    EXPECT_EQ(ld32(names[0] + 4) & 0x7FFFFF, 1u);  // the array's reference
    EXPECT_EQ(lds32(named_cls + 44), 2);
}

TEST_F(SmallOps, ResetsClearExactlyTheirFields) {
    gmemset(kRecord, 0xAB, 128);
    st32(kRecord + 8, intern("name"));
    const std::vector<uint32_t> held = objects(1, 2);
    st32(kRecord + 12, held[0]);
    method(&refl_reset_record100, kRecord);
    for (uint32_t i = 0; i < 128; ++i) {
        EXPECT_EQ(ld8(kRecord + i), i >= 8 && i < 100 ? 0u : 0xABu) << i;
    }
    EXPECT_EQ(ld32(held[0] + 4), 1u);
    EXPECT_TRUE(texts().empty());

    words(kObj + 8, {intern("x"), 0, 7, 7});
    method(&refl_reset_name_state, kObj);
    EXPECT_EQ(ld32(kObj + 8), 0u);
    EXPECT_EQ(ld32(kObj + 16), 2u);
    EXPECT_EQ(ld32(kObj + 20), 0u);
    st32(kObj + 8, intern("y"));
    method(&refl_clear_name, kObj);
    EXPECT_EQ(ld32(kObj + 8), 0u);
    st32(kArr3, intern("z"));
    st32(kObj + kStringRef32, kArr3);
    method(&refl_clear_string_ref32, kObj);
    EXPECT_EQ(ld32(kArr3), 0u);
    EXPECT_TRUE(texts().empty());
    st8(kObj + 60, 0x5A);
    st8(kObj + 20, 0xA5);
    EXPECT_EQ(method(&refl_get_byte60, kObj) & 0xFF, 0x5Au);
    EXPECT_EQ(method(&refl_get_byte20, kObj) & 0xFF, 0xA5u);
}

TEST_F(SmallOps, RebuildReaddsEveryElementInOrder) {
    stub(array_cls + 0x800, 16, 40, &release_elements);
    const std::vector<uint32_t> objs = objects(2, 1);
    st32(kObj + 8, ref_array(kArr, 0, 4));
    set_elements(kArr, objs);
    st32(kObj + 16, ref_array(kArr2, 0, 0));  // the order array: empty
    const int32_t arrays = lds32(array_cls + 44);
    method(&refl_rebuild_ref_list, kObj);
    EXPECT_EQ(elements(kArr), objs);
    EXPECT_EQ(ld32(objs[0] + 4), 1u);
    EXPECT_EQ(ld32(objs[1] + 4), 1u);
    EXPECT_EQ(lds32(array_cls + 44), arrays);  // the copy came and went
    set_elements(kArr, {});
    method(&refl_rebuild_ref_list, kObj);
    EXPECT_TRUE(elements(kArr).empty());
}

TEST_F(SmallOps, CreateOnHeap2) {
    const uint32_t cls = test_class(32);
    st32(cls + 72, 16);
    st32(kArr3, 0xFFFF);
    EXPECT_EQ(method(&refl_create_on_heap2, cls, kArr3), kArr3);
    const uint32_t made = ld32(kArr3);
    ASSERT_NE(made, 0u);
    EXPECT_GE(made, ld32(other_heap + kRegion));  // id 2 of the base context
    EXPECT_EQ(ld32(made + 4) & 0x7FFFFF, 1u);
    st8(cls + 26, 1);  // abstract
    EXPECT_EQ(method(&refl_create_on_heap2, cls, kArr3), kArr3);
    EXPECT_EQ(ld32(kArr3), 0u);
}

// ------------------------------------------------------------------ printers

namespace {

class Printers : public SmallOps {
protected:
    void SetUp() override {
        SmallOps::SetUp();
        uint32_t k = 0;
#define P_SLOT(s) stub(kPrintedVt, s, k++, &answer_slot<s>)
        P_SLOT(89); P_SLOT(108); P_SLOT(107); P_SLOT(24); P_SLOT(34); P_SLOT(42); P_SLOT(40);
#undef P_SLOT
        gmemset(kPrinted, 0, 0x100);
        words(kPrinted, {kPrintedVt, 1});
        for (uint32_t i = 0; i < 12; ++i) st32(kPrinted + 8 + 8 * i, 100 + i);
        cstr(core::kEmptyText, "");
        g_calls.clear();
    }
    // A name enumeration at kEnums + 0x100 n: values and names.
    uint32_t name_enum(uint32_t n, std::vector<std::pair<uint32_t, std::string>> entries) {
        const uint32_t e = kEnums + 0x100 * n;
        const uint32_t names = ref_array(e + 0x40, 0, 8), values = ref_array(e + 0x80, 0, 8);
        std::vector<uint32_t> ns, vs;
        uint32_t at = kEnumText + 0x100 * n;
        for (auto& [v, s] : entries) {
            vs.push_back(v);
            ns.push_back(intern(s, at));
            at += 0x20;
        }
        set_elements(names, ns);
        set_elements(values, vs);
        words(e, {0, 1, 0, names, values});
        return e;
    }
};

}  // namespace

TEST_F(Printers, ModesCallTheSlotsInOrderAndPrintTheirValues) {
    st32(kPrinted + kModeA, 2);
    st32(kPrinted + kModeB, 9);  // not in its enumeration
    st32(kPrinted + kModeFlags, 5);
    words(kRecord, {});
    st32(kRecord + kModeRecordHalved, static_cast<uint32_t>(-7));
    st32(kRecord + kModeRecordWord, 44);
    st32(kPrinted + kModeRecord, kRecord);
    st32(kFramework + 0x24, 1);  // the enumeration list exists
    place(kModeEnumGetterA, &enum_getter<kEnums>);
    place(kModeEnumGetterB, &enum_getter<kEnums + 0x100>);
    place(kEnumCreate, &enum_create);
    place(kEnumFlagsText, [] {  // (buffer, size, mask, enumeration)
        const std::string text = "f" + std::to_string(arg(3));
        std::memcpy(gptr(arg(1)), text.c_str(), text.size() + 1);
        g_cpu.eax = arg(1);
        ret();
    });
    name_enum(0, {{1, "one"}, {2, std::string(70, 'L')}});
    name_enum(1, {{1, "uno"}});
    cstr(kText, "title");
    method(&refl_debug_describe_modes, kPrinted, kText);
    std::vector<uint32_t> order;
    for (const Call& c : g_calls) {
        if (c.self == kPrinted) order.push_back(c.slot);
    }
    EXPECT_EQ(order, (std::vector<uint32_t>{40, 34, 89, 108, 107, 24, 34, 42}));
    ASSERT_FALSE(g_lines.empty());
    const Line& l = g_lines.back();
    EXPECT_EQ(std::vector<uint32_t>(l.values.begin(), l.values.begin() + 8),
              (std::vector<uint32_t>{0x1000 + 42, 0x1000 + 34, 0x1000 + 24, 0x1000 + 107,
                                     0x1000 + 108, static_cast<uint32_t>(-3), 44, 0x1000 + 89}));
    EXPECT_STREQ(gstr(l.values[8]), "f5");
    EXPECT_STREQ(gstr(l.values[9]), "");
    EXPECT_EQ(std::string(gstr(l.values[10])), std::string(63, 'L'));
    EXPECT_EQ(ld32(kFlagsEnum), kEnums + 0x200);
    EXPECT_EQ(calls_of(0xE0).size(), 1u);
}

TEST_F(Printers, WithoutEnumerationsEveryTextIsTheEmptyText) {
    st32(kFramework + 0x24, 0);
    st32(kPrinted + kModeRecord, kRecord);
    method(&refl_debug_describe_modes, kPrinted, 0u);
    ASSERT_FALSE(g_lines.empty());
    const Line& l = g_lines.back();
    for (uint32_t i : {8u, 9u, 10u}) EXPECT_EQ(l.values[i], core::kEmptyText) << i;
    EXPECT_EQ(ld32(kFlagsEnum), 0u);
}

TEST_F(Printers, KindPrintsTitleStatisticsAndKindName) {
    st32(kFramework + 0x24, 1);
    place(kKindEnumGetter, &enum_getter<kEnums>);
    name_enum(0, {{4, "four"}});
    st32(kPrinted + kKindValue, 4);
    cstr(kText, "T");
    method(&refl_debug_describe_kind, kPrinted, kText);
    ASSERT_EQ(g_lines.size(), 2u);
    EXPECT_EQ(g_lines[0].values[0], kText);
    for (uint32_t i = 0; i < 12; ++i) EXPECT_EQ(g_lines[1].values[i], 100 + i) << i;
    EXPECT_EQ(g_lines[1].values[12], 0x1000u + 34);
    EXPECT_STREQ(gstr(g_lines[1].values[13]), "four");
    // An empty title prints no title line.
    g_lines.clear();
    cstr(kText, "");
    method(&refl_debug_describe_kind, kPrinted, kText);
    EXPECT_EQ(g_lines.size(), 1u);
}

// ------------------------------------------------------------------ grouped pairs

TEST_F(SmallOps, GroupedPairsAppendAndReplace) {
    place(kObjectArraySet, &array_set);
    words(kGroupTable, {0x1234, 1, 0, ref_array(kArr, 2, 2, 0), ref_array(kArr2, 2, 2, 0)});
    set_elements(kArr, {0, 0});
    set_elements(kArr2, {0, 0});
    auto set = [&](uint32_t group, const char* key, const char* value) {
        const uint32_t k = key == nullptr ? 0 : cstr(kText, key);
        const uint32_t v = value == nullptr ? 0 : cstr(kText + 0x100, value);
        method(&refl_grouped_strings_set, kGroupTable, group, k, v);
    };
    set(1, "a", "1");
    const uint32_t keys = elements(kArr)[1], values = elements(kArr2)[1];
    ASSERT_NE(keys, 0u);
    ASSERT_NE(values, 0u);
    EXPECT_EQ(ld32(keys + 4) & 0x7FFFFF, 1u);  // the group array's reference
    set(1, "b", "2");
    set(1, "a", "3");
    EXPECT_EQ(strings(keys), (Texts{"a", "b"}));
    EXPECT_EQ(strings(values), (Texts{"3", "2"}));
    set(1, nullptr, "4");
    set(1, nullptr, "5");
    EXPECT_EQ(strings(keys), (Texts{"a", "b", "<null>"}));
    EXPECT_EQ(strings(values), (Texts{"3", "2", "5"}));
    EXPECT_EQ(elements(kArr)[0], 0u);
    // A group outside the arrays changes nothing.
    g_calls.clear();
    set(2, "c", "6");
    set(0xFFFFFFFF, "c", "6");
    EXPECT_EQ(ld32(kArr + 8), 2u);
    EXPECT_TRUE(calls_of(52).empty());
    // Every replaced value went back to the pool.
    EXPECT_EQ(texts().size(), 5u);  // a, b, 3, 2, 5
}
