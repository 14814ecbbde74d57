// Member values as interned text: the integer formatters read from their
// family rows, the boolean, real, float and 8-byte converters, and the text
// of a structured value built from its sub-members' own converters.
#include "game/reg/value_text.h"

#include <cstdio>
#include <map>

#include "game/obj/interning_test_support.h"

namespace {

using namespace intern_test;

struct IntRow {
    mirel_fn fn;
    uint32_t entry;
    reg::IntWidth width;
    uint32_t format;
};
#undef REG_INT_TEXT
#define REG_INT_TEXT(name, entry, width, format) \
    {&reg::int_text_fn<reg::IntWidth::width, format>, entry, reg::IntWidth::width, format},
const IntRow kIntRows[] = {
#include "game/reg/int_text.mirel"
};
#undef REG_INT_TEXT

constexpr uint32_t kSlot = 0x02900000, kValue = 0x02900100, kDescriptor = 0x02900200;
constexpr uint32_t kArrayArea = 0x02A00000;  // slot 54 blocks, handed out dirty

uint32_t g_array_next = kArrayArea;
bool g_array_refused = false;
void array_alloc() {
    heaps_test::record(54, 2);
    g_cpu.eax = 0;
    if (!g_array_refused) {
        g_cpu.eax = g_array_next;
        gmemset(g_array_next, 0xEE, mirel::arg(1) * mirel::arg(2));
        g_array_next += 0x100;
    }
    mirel::ret(8);
}

class ValueText : public InterningTest {
protected:
    void SetUp() override {
        InterningTest::SetUp();
        g_array_next = kArrayArea;
        g_array_refused = false;
        heap_slot(54, &array_alloc);
        st32(kSlot, 0xCAFEF00D);  // whatever the slot held is overwritten
    }
    // Runs a converter on the value at kValue; returns the text it stored.
    std::string convert(mirel_fn fn) {
        const uint32_t r = method(fn, kDescriptor, kSlot, kValue, 0x5EED5EEDu);
        EXPECT_EQ(r, kSlot);
        const uint32_t p = ld32(kSlot);
        return p == 0 ? std::string("<null>") : gstr(p);
    }
};

TEST_F(ValueText, IntegerRowsWidenByTheirTypeAndUseTheirFormat) {
    ASSERT_EQ(std::size(kIntRows), 7u);
    const std::map<reg::IntWidth, std::string> kAllOnes = {
        {reg::IntWidth::S8, "-1"}, {reg::IntWidth::U8, "255"}, {reg::IntWidth::S16, "-1"},
        {reg::IntWidth::U16, "65535"}, {reg::IntWidth::W32, "-1"}};
    for (const IntRow& r : kIntRows) {
        SetUp();
        char format[32];
        std::snprintf(format, sizeof format, "%x:%%d", r.entry);
        cstr(r.format, format);
        st32(kValue, 0xFFFFFFFF);
        char want[32];
        std::snprintf(want, sizeof want, "%x:%s", r.entry, kAllOnes.at(r.width).c_str());
        EXPECT_EQ(convert(r.fn), want) << std::hex << r.entry;
        // Only the member's width is read.
        st32(kValue, 0x12345605);
        const std::map<reg::IntWidth, std::string> kLow = {
            {reg::IntWidth::S8, "5"}, {reg::IntWidth::U8, "5"}, {reg::IntWidth::S16, "22021"},
            {reg::IntWidth::U16, "22021"}, {reg::IntWidth::W32, "305419781"}};
        std::snprintf(want, sizeof want, "%x:%s", r.entry, kLow.at(r.width).c_str());
        EXPECT_EQ(convert(r.fn), want) << std::hex << r.entry;
        const uint32_t first = ld32(kSlot);
        EXPECT_EQ(convert(r.fn), want);
        EXPECT_EQ(ld32(kSlot), first) << "equal texts share one string";
        EXPECT_EQ(refs(first), 2u) << "each result carries its own reference";
    }
}

TEST_F(ValueText, BooleanPicksTheWordByTheByte) {
    cstr(reg::kBoolFormat, "[%s]");
    cstr(reg::kBoolTrueWord, "yes");
    cstr(reg::kBoolFalseWord, "no");
    for (const auto& [byte, want] : std::vector<std::pair<uint8_t, std::string>>{
             {0, "[no]"}, {1, "[yes]"}, {0x80, "[yes]"}}) {
        st32(kValue, 0x01010100u | byte);
        EXPECT_EQ(convert(&reg_format_bool_text), want) << int(byte);
    }
}

TEST_F(ValueText, RealsAndWideValuesReachTheFormatWhole) {
    cstr(reg::kRealFormat, "r%g");
    cstr(reg::kFloatFormat, "f%g");
    cstr(reg::kQwordFormat, "%x,%x");
    const double real = -0.125;
    gwrite(kValue, &real, 8);
    EXPECT_EQ(convert(&reg_format_real_text), "r-0.125");
    stf(kValue, 0.5f);
    st32(kValue + 4, 0x7FF80000);
    EXPECT_EQ(convert(&reg_format_float_text), "f0.5") << "widened to a double";
    st32(kValue, 2);
    st32(kValue + 4, 1);
    EXPECT_EQ(convert(&reg_format_qword_text), "2,1") << "low word first";
}

TEST_F(ValueText, LongTextIsCutToTheBuffer) {
    cstr(reg::kBoolFormat, "%s");
    cstr(reg::kBoolTrueWord, std::string(1500, 'x'));
    st8(kValue, 1);
    EXPECT_EQ(convert(&reg_format_bool_text), std::string(1023, 'x'));
}

// A structured member: the descriptor's slot 21 answers the value type whose
// +52 lists the sub-member descriptors; each sub-member spells its own value
// through slot 55 (here the boolean converter and a signed 8-bit row).
class CompoundText : public ValueText {
protected:
    static constexpr uint32_t kVt = 0x02910000, kBoolVt = 0x02910400, kIntVt = 0x02910800;
    static constexpr uint32_t kType = 0x02920000, kMembers = 0x02920100, kData = 0x02920200;
    static constexpr uint32_t kSub = 0x02930000;
    static constexpr uint32_t kTypeFn = 0x02940000, kBoolFn = 0x02940010, kIntFn = 0x02940020;

    static void value_type() {
        g_cpu.eax = kType;
        mirel::ret();
    }
    void SetUp() override {
        ValueText::SetUp();
        cstr(reg::kCompoundOpening, "<<<");
        cstr(reg::kCompoundClosing, ">>");
        cstr(reg::kBoolFormat, "%s");
        cstr(reg::kBoolTrueWord, "yes");
        cstr(reg::kBoolFalseWord, "no");
        cstr(0x00311054, "%d");
        place(kTypeFn, &value_type);
        place(kBoolFn, &reg_format_bool_text);
        place(kIntFn, &reg::int_text_fn<reg::IntWidth::S8, 0x00311054>);
        st32(kVt + 4 * 21, kTypeFn);
        st32(kBoolVt + 4 * 55, kBoolFn);
        st32(kIntVt + 4 * 55, kIntFn);
        gmemset(kDescriptor, 0, 0x40);  // heap byte 0: the main heap
        st32(kDescriptor, kVt);
        st32(kType + 52, kMembers);
    }
    // The sub-members: (table, value offset) each.
    void members(std::vector<std::pair<uint32_t, uint32_t>> subs) {
        for (size_t i = 0; i < subs.size(); ++i) {
            const uint32_t e = kSub + 0x40 * static_cast<uint32_t>(i);
            st32(e, subs[i].first);
            st32(e + 8, subs[i].second);
            st32(kData + 4 * i, e);
        }
        st32(kMembers + 8, static_cast<uint32_t>(subs.size()));
        st32(kMembers + 16, kData);
    }
    std::vector<Call> heap_calls(uint32_t slot) {
        std::vector<Call> v;
        for (const Call& c : heaps_test::g_calls)
            if (c.self == main_heap && c.slot == slot) v.push_back(c);
        return v;
    }
};

TEST_F(CompoundText, SubTextsBetweenOpeningAndClosing) {
    members({{kBoolVt, 4}, {kIntVt, 0}});
    st32(kValue, 0xFF);
    st8(kValue + 4, 1);
    EXPECT_EQ(convert(&reg_format_compound_text), "<<< yes -1 >>");
    const uint32_t text = ld32(kSlot);
    EXPECT_EQ(refs(text), 1u);
    EXPECT_EQ(texts(), std::vector<std::string>({"<<< yes -1 >>"})) << "sub-texts given back";
    const auto arrays = heap_calls(54);
    ASSERT_EQ(arrays.size(), 1u);
    EXPECT_EQ(arrays[0].args, std::vector<uint32_t>({2, 4}));
    const auto blocks = heap_calls(52);
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_EQ(blocks[0].args, std::vector<uint32_t>({9 + 4 + 3}));
    const auto frees = heap_calls(64);
    ASSERT_EQ(frees.size(), 2u) << "text block and pointer block both given back";
    EXPECT_EQ(frees[1].args, std::vector<uint32_t>({kArrayArea}));
    // Again while the first result is held: the same string, one more count.
    st32(kSlot, 0);
    convert(&reg_format_compound_text);
    EXPECT_EQ(ld32(kSlot), text);
    EXPECT_EQ(refs(text), 2u);
}

TEST_F(CompoundText, NoMembersGiveTheNineByteText) {
    members({});
    EXPECT_EQ(convert(&reg_format_compound_text), "<<< >>");
    const auto blocks = heap_calls(52);
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_EQ(blocks[0].args, std::vector<uint32_t>({9}));
}

TEST_F(CompoundText, MissingBlocksGiveNoText) {
    members({{kBoolVt, 0}});
    g_array_refused = true;
    EXPECT_EQ(convert(&reg_format_compound_text), "<null>");
    EXPECT_TRUE(heap_calls(52).empty());
    g_array_refused = false;
    st8(main_heap + om_test::kRefuse, 1);  // the text block cannot be had
    st32(kSlot, 0xCAFEF00D);
    EXPECT_EQ(convert(&reg_format_compound_text), "<null>");
    EXPECT_TRUE(texts().empty()) << "the sub-text was given back";
    EXPECT_EQ(heap_calls(64).size(), 1u) << "the pointer block was given back";
}

}  // namespace
