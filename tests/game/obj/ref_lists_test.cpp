// Unique append, the named index, the item callback runner and reference
// lists read from text.
#include "game/obj/ref_lists.h"

#include "game/heap/object_model_test_support.h"

void rtl_sscanf();

namespace {

using namespace om_test;
using namespace mirel;
using V = std::vector<uint32_t>;

constexpr uint32_t kArray = 0x02300000, kHolder = 0x02310000, kText = 0x02320000,
                   kOut = 0x02330000, kTable = 0x02340000, kKeys = 0x02350000,
                   kNameMember = 0x02360000, kNames = 0x02370000, kStatusWords = 0x02380000;
constexpr uint32_t kCallbackAt = ObjectModelTest::kFn + 0x1800, kNextItemAt = kCallbackAt + 0x10;

// Item source slot 25 (&status, &item, 1): items 1, 2, 3 ...
void next_item() {
    record(25, 3);
    st32(arg(2), ld32(g_cpu.ecx + 0x20) + 1);
    st32(g_cpu.ecx + 0x20, ld32(arg(2)));
    st32(arg(1), 0x5555);
    ret(12);
}
// Callback (&status, item): answers the address of status word `item`.
void callback() {
    record(0x100, 2);
    g_cpu.eax = kStatusWords + 4 * arg(2);
    ret();
}

class RefLists : public ObjectModelTest {
protected:
    void SetUp() override {
        ObjectModelTest::SetUp();
        array_class(4, false);
        place(core::kRtlSscanf, &rtl_sscanf);
        cstr(obj::kRefIndexFormat, "%d");
    }
    // A reference table of `objects` at kTable (+24 of each the value).
    void table(const V& objects) {
        ref_array(kTable, 0, 8);
        set_elements(kTable, objects);
        st32(kTable + 44, 0);
    }
    uint32_t parse(const std::string& text, int32_t n, uint32_t with_table) {
        cstr(kText, text);
        gmemset(kOut, 0xEE, 0x20);
        g_cpu.ecx = 0x0C0C0C0C;
        const uint32_t consumed = plain(&obj_parse_ref_list, kText, kOut, n, with_table);
        EXPECT_EQ(g_cpu.ecx, 0x0C0C0C0Cu) << "this kept";
        return consumed;
    }
    V out(size_t n) {
        V v;
        for (size_t i = 0; i < n; ++i) v.push_back(ld32(kOut + 4 * i));
        return v;
    }
};

TEST_F(RefLists, AddUniqueAppendsOnceWithAReference) {
    const V o = objects(3);
    ref_array(kArray, 0, 4);
    set_elements(kArray, {o[0], o[1], 0x5, 0x6});
    EXPECT_EQ(method(&obj_refarray_add_unique, kArray, o[1]), 1u);
    EXPECT_EQ(counts(o), (V{1, 1, 1})) << "present: no reference";
    EXPECT_EQ(method(&obj_refarray_add_unique, kArray, o[2]), 4u) << "full: grows";
    EXPECT_EQ(lds32(kArray + 12), 8);
    EXPECT_EQ(elements(kArray), (V{o[0], o[1], 5, 6, o[2]}));
    EXPECT_EQ(counts(o), (V{1, 1, 2}));
    EXPECT_EQ(method(&obj_refarray_add_unique, kArray, 0u), 5u);
    EXPECT_EQ(method(&obj_refarray_add_unique, kArray, 0u), 5u);
    EXPECT_EQ(lds32(kArray + 8), 6);

    st8(main_heap + kRefuse, 1);
    ref_array(kArray, 0, 1);
    set_elements(kArray, {o[0]});
    EXPECT_EQ(method(&obj_refarray_add_unique, kArray, o[1]), 0xFFFFFFFFu) << "cannot grow";
    EXPECT_EQ(counts(o), (V{1, 1, 2}));
}

TEST_F(RefLists, NamedIndexOf) {
    const V o = objects(3);
    words(kNameMember, {0, 1, 16});
    st32(0x003B6670, kNameMember);
    st32(o[1] + 16, cstr(kNames, "b"));
    st32(o[2] + 16, cstr(kNames + 0x10, "c"));
    ref_array(kArray, 0, 4);
    set_elements(kArray, {o[0], o[1], o[2]});
    st32(kHolder + 8, kArray);
    EXPECT_EQ(method(&obj_named_index_of, kHolder, cstr(kNames + 0x20, "c")), 2u);
    EXPECT_EQ(method(&obj_named_index_of, kHolder, cstr(kNames + 0x20, "d")), 0xFFFFFFFFu);
}

TEST_F(RefLists, ItemCallbackRunsUntilItsStatusIsNoLongerSuccess) {
    place(kCallbackAt, &callback);
    place(kNextItemAt, &next_item);
    const uint32_t source = instance(test_class(2));
    st32(test_class(2) + 0x800 + 4 * 25, kNextItemAt);
    const uint32_t record_block = bump(main_heap, 8, 4);
    words(record_block, {kCallbackAt, source});
    words(kStatusWords + 4, {kOk, kOk, kFailed});
    EXPECT_EQ(plain(&obj_run_item_callback, record_block), 0u);
    EXPECT_EQ(frees(), (std::vector<Call>{{main_heap, 64, {record_block}}})) << "record given back";
    const std::vector<Call> calls = calls_of(0x100);
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[2].args[1], 3u);
    EXPECT_EQ(calls_of(25).size(), 3u);

    // An end status at the first answer still runs the callback once.
    g_calls.clear();
    st32(source + 0x20, 2);
    const uint32_t again = bump(main_heap, 8, 4);
    words(again, {kCallbackAt, source});
    plain(&obj_run_item_callback, again);
    EXPECT_EQ(calls_of(0x100).size(), 1u);
}

TEST_F(RefLists, ParseRefListResolvesIndexesThroughTheTable) {
    const V o = objects(3);
    for (uint32_t i = 0; i < 3; ++i) st32(o[i] + 24, 0x0F00 + i);
    table(o);
    EXPECT_EQ(parse("{[2]}{[9]}", 2, kTable), 7u);
    EXPECT_EQ(out(3), (V{0x0F02, 0, 0xEEEEEEEE}));

    // With a key array: the entry takes its key and index.
    ref_array(kKeys, 0, 4);
    set_elements(kKeys, {0xA0, 0xA1, 0xA2});
    st32(kTable + 44, kKeys);
    st32(test_class(40) + 0x800 + 4 * 21, kStubs + 16 * 31);  // records one argument
    parse("{[1]}", 1, kTable);
    EXPECT_EQ(calls_of(31), (std::vector<Call>{{o[1], 31, {0xA1}}}));
    EXPECT_EQ(ld32(o[1] + 12), 1u);
}

TEST_F(RefLists, ParseRefListNeverReadsPastTheText) {
    const V o = objects(3);
    for (uint32_t i = 0; i < 3; ++i) st32(o[i] + 24, 0x0F00 + i);
    table(o);
    struct Case {
        std::string text;
        int32_t n;
        bool with_table;
        uint32_t consumed;
        V out;
    };
    const Case cases[] = {
        {"{[1]}", 3, true, 5, {0x0F01, 0, 0}},             // fewer groups than asked
        {"{[1]", 2, true, 4, {0x0F01, 0}},
        {"{a}{b}", 2, false, 4, {0, 0}},                   // no table: up to each '{'
        {"{[x]}{[0]}", 2, true, 7, {0, 0x0F00}},           // unreadable index: 0
        {"{[1]}{[x]}", 2, true, 7, {0x0F01, 0}},           // never the previous index
        {"{[-1]}", 1, true, 2, {0}},
        {"{ no bracket", 2, true, 12, {0, 0}},
        {"x\xFF{[1]}", 1, true, 1, {0}},                  // 0xFF ends the search
        {"{[1]}", 0, true, 0, {0xEEEEEEEE}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(parse(c.text, c.n, c.with_table ? kTable : 0), c.consumed) << c.text;
        EXPECT_EQ(out(c.out.size()), c.out) << c.text;
    }
}

}  // namespace
