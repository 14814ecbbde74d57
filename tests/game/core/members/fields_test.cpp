// Member-descriptor field methods: clearing, resetting, text measures and
// compares, construct and destruct routines, the keyed-container lookups,
// the parsers and the small accessors.
#include <cstdio>
#include <cstring>
#include <string>

#include "game/core/members/members.h"
#include "members_test_support.h"

namespace {

using namespace members_test;

void fake_sscanf() {
    const char* text = gstr(mirel::arg(1));
    const char* format = gstr(mirel::arg(2));
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    g_cpu.eax = static_cast<uint32_t>(
        std::sscanf(text, format, gptr(mirel::arg(3)), gptr(mirel::arg(4))));
#pragma GCC diagnostic pop
    mirel::ret();
}

// Field routines (cdecl (field)) that record their calls.
std::string* g_log = nullptr;
void construct_routine() {
    char buf[32];
    std::snprintf(buf, sizeof buf, "ctor(%X) ", mirel::arg(1));
    *g_log += buf;
    mirel::ret();
}
void destruct_routine() {
    char buf[32];
    std::snprintf(buf, sizeof buf, "dtor(%X) ", mirel::arg(1));
    *g_log += buf;
    mirel::ret();
}

class CoreMemberField : public MemberTest {
protected:
    static constexpr uint32_t kCtor = 0x00540000, kDtor = 0x00540100;
    std::string log;

    void SetUp() override {
        MemberTest::SetUp();
        g_log = &log;
        place(kCtor, &construct_routine);
        place(kDtor, &destruct_routine);
        place(kRtlSscanf, &fake_sscanf);
        st32(kA + kMemberOffset, 0x10);
    }
    void TearDown() override {
        g_log = nullptr;
        MemberTest::TearDown();
    }
    // Text field of O and P.
    void texts(uint32_t a, uint32_t b) {
        st32(kO + 0x10, a);
        st32(kP + 0x10, b);
    }
};

TEST_F(CoreMemberField, ClearAndResetWriteExactlyTheFieldBytes) {
    gmemset(kO, 0xEE, 0x40);
    answer(kA, 23, 0xFFFF0006);  // 16-bit size 6
    method(&core_member_clear, kA, kO);
    EXPECT_EQ(take(), "A.23()");
    for (uint32_t i = 0; i < 0x20; ++i)
        EXPECT_EQ(ld8(kO + i), (i >= 0x10 && i < 0x16) ? 0 : 0xEE) << i;

    // No routines: the default value, size not a multiple of 4.
    constexpr uint32_t kDefault = 0x00360000;
    gwrite(kDefault, "ABCDEFGHIJ", 10);
    st32(kA + kMemberDefault, kDefault);
    st16(kA + kMemberValueSize, 7);
    gmemset(kO, 0xEE, 0x40);
    method(&core_member_reset_field, kA, kO);
    EXPECT_EQ(std::memcmp(gptr(kO + 0x10), "ABCDEFG", 7), 0);
    EXPECT_EQ(ld8(kO + 0x17), 0xEE);
    EXPECT_EQ(ld8(kO + 0x0F), 0xEE);
    EXPECT_EQ(log, "");

    // With a construct routine: destruct, then construct; no copy.
    gmemset(kO, 0xEE, 0x40);
    st32(kA + kMemberConstructFn, kCtor);
    st32(kA + kMemberDestructFn, kDtor);
    method(&core_member_reset_field, kA, kO);
    EXPECT_EQ(log, "dtor(330010) ctor(330010) ");
    EXPECT_EQ(ld8(kO + 0x10), 0xEE);

    // A kind that constructs but has nothing to destruct.
    log.clear();
    st32(kA + kMemberDestructFn, 0);
    method(&core_member_reset_field, kA, kO);
    EXPECT_EQ(log, "ctor(330010) ");
}

TEST_F(CoreMemberField, ConstructAndDestructRoutinesRunOnlyWhenSet) {
    method(&core_member_construct_field, kA, kO);
    method(&core_member_destruct_field, kA, kO);
    EXPECT_EQ(method(&core_member_has_constructor, kA), 0u);
    EXPECT_EQ(log, "");
    st32(kA + kMemberConstructFn, kCtor);
    st32(kA + kMemberDestructFn, kDtor);
    method(&core_member_construct_field, kA, kO);
    method(&core_member_destruct_field, kA, kP);
    EXPECT_EQ(method(&core_member_has_constructor, kA), 1u);
    EXPECT_EQ(log, "ctor(330010) dtor(331010) ");
}

TEST_F(CoreMemberField, TextStoredSize) {
    uint32_t t0 = cstr(0x00360000, ""), t3 = cstr(0x00361000, "abc"),
             t4 = cstr(0x00362000, "abcd"), t9 = cstr(0x00363000, "abcdefghi");
    struct Case {
        uint32_t text, size;
    } cases[] = {{t0, 8}, {t3, 8}, {t4, 12}, {t9, 16}, {0, 4}};
    for (const Case& c : cases) {
        texts(c.text, 0);
        EXPECT_EQ(method(&core_member_text_stored_size, kA, kO), c.size) << std::hex << c.text;
    }
    st8(kA + kMemberFlag38, 0);
    for (const Case& c : cases) {
        texts(c.text, 0);
        EXPECT_EQ(method(&core_member_text_stored_size, kA, kO), 0u);
    }
}

TEST_F(CoreMemberField, TextCompareAndEquality) {
    uint32_t empty = cstr(0x00360000, ""), abc = cstr(0x00361000, "abc"),
             abc2 = cstr(0x00362000, "abc"), abd = cstr(0x00363000, "abd"),
             high = cstr(0x00364000, "ab\xE9"), ab = cstr(0x00365000, "ab");
    struct Case {
        uint32_t a, b;
        int32_t order;
        uint32_t equal;
    } cases[] = {
        {0, 0, 0, 1},         {0, empty, -1, 0},   {empty, 0, 1, 0},  {abc, abc2, 0, 1},
        {abc, abc, 0, 1},     {abc, abd, -1, 0},   {abd, abc, 1, 0},  {abc, high, -1, 0},
        {ab, abc, -1, 0},     {abc, ab, 1, 0},     {empty, ab, -1, 0},
    };
    for (const Case& c : cases) {
        texts(c.a, c.b);
        EXPECT_EQ(static_cast<int32_t>(method(&core_member_text_compare, kA, kO, kP)), c.order)
            << std::hex << c.a << " " << c.b;
        EXPECT_EQ(verdict(&core_member_text_equal, kA, kO, kP), c.equal)
            << std::hex << c.a << " " << c.b;
    }
}

TEST_F(CoreMemberField, SmallAccessors) {
    st32(kO + 0x10, 5);
    st32(kP + 0x10, 7);
    EXPECT_EQ(method(&core_member_int_diff, kA, kO, kP), static_cast<uint32_t>(-2));
    st32(kA + kMemberWord52, 0x00012345);
    st32(kA + kMemberDestructFn, 9);
    st16(kA + kMemberValueSize, 0x1234);
    g_cpu.eax = 0xFFFFFFFF;
    EXPECT_EQ(method(&core_member_byte52, kA) & 0xFF, 0x45u);
    EXPECT_EQ(method(&core_member_word52, kA), 0x12345u);
    EXPECT_EQ(method(&core_member_half52, kA) & 0xFFFF, 0x2345u);
    EXPECT_EQ(method(&core_member_count52_x2, kA), 0x2468Au);
    EXPECT_EQ(method(&core_member_count60_bytes, kA), 36u);
    EXPECT_EQ(method(&core_member_size, kA) & 0xFFFF, 0x1234u);
    EXPECT_EQ(method(&core_member_size1, kA) & 0xFFFF, 1u);
    EXPECT_EQ(method(&core_member_size2_16, kA) & 0xFFFF, 2u);
    EXPECT_EQ(method(&core_member_size8_16, kA) & 0xFFFF, 8u);
    EXPECT_EQ(method(&core_member_size2, kA), 2u);
    EXPECT_EQ(method(&core_member_size8, kA), 8u);
}

TEST_F(CoreMemberField, ForwardToSlot26KeepsTheCallersStack) {
    answer(kA, 26, 0x2626);
    EXPECT_EQ(method(&core_member_forward_slot26, kA, kO), 0x2626u);
    EXPECT_EQ(take(), "A.26(O)");
}

TEST_F(CoreMemberField, CellColumn) {
    constexpr uint32_t kTable = 0x00380000;
    words(kTable + 12, {4, 0x1000, 0, 8});  // +12 columns, +16 base, +24 stride
    struct Case {
        uint32_t address, column;
    } cases[] = {{0x1000, 0}, {0x1008, 1}, {0x1018, 3}, {0x1020, 0}, {0x1029, 1}};
    for (const Case& c : cases) {
        EXPECT_EQ(method(&core_member_cell_column, kTable, c.address), c.column) << std::hex << c.address;
    }
    // (0xFFFFFFF8 / 8) % 4 = 0x1FFFFFFF % 4 = 3: the subtraction wraps unsigned.
    EXPECT_EQ(method(&core_member_cell_column, kTable, 0x0FF8u), (0xFFFFFFF8u / 8) % 4);
    st32(kTable + 12, 0);
    EXPECT_EQ(method(&core_member_cell_column, kTable, 0x1008u), 0u);
    words(kTable + 12, {4, 0x1000, 0, 0});
    EXPECT_EQ(method(&core_member_cell_column, kTable, 0x1008u), 0u);
}

// Slots of a keyed container: 25 index of a key, 23 entry address, 27 add.
std::string* g_keyed = nullptr;
uint32_t g_index = 0;
void keyed_index() {
    *g_keyed += "25(" + std::to_string(mirel::arg(1)) + ") ";
    g_cpu.eax = g_index;
    mirel::ret(4);
}
void keyed_entry() {
    std::string s = "23(key=" + std::to_string(ld32(mirel::arg(1))) + ",";
    for (unsigned i = 2; i <= 8; ++i) s += std::to_string(mirel::arg(i)) + (i < 8 ? "," : ")");
    *g_keyed += s + " ";
    g_cpu.eax = 0x00390000;
    mirel::ret(32);
}
void keyed_add() {
    std::string s = "27(";
    for (unsigned i = 1; i <= 4; ++i) s += std::to_string(mirel::arg(i)) + (i < 4 ? "," : ")");
    *g_keyed += s + " ";
    g_cpu.eax = 0x2727;
    mirel::ret(16);
}

TEST_F(CoreMemberField, KeyedLookups) {
    constexpr uint32_t kBox = 0x00380000, kVt = 0x00381000, kOut = 0x00382000,
                       kOut2 = 0x00382004;
    std::string keyed;
    g_keyed = &keyed;
    place(0x00550000, &keyed_index);
    place(0x00550010, &keyed_entry);
    place(0x00550020, &keyed_add);
    st32(kBox, kVt);
    st32(kVt + 4 * 25, 0x00550000);
    st32(kVt + 4 * 23, 0x00550010);
    st32(kVt + 4 * 27, 0x00550020);
    st32(0x00390000, 0xCAFE);
    st32(kLookupFailedValue, 0xDEAD);

    g_index = 2;
    words(kOut, {0, 0x1234});
    method(&core_member_lookup_a, kBox, kOut, 7u, 3u, 4u, 5u, 6u, 7u, 8u, kOut2);
    EXPECT_EQ(ld32(kOut), 0xCAFEu);
    EXPECT_EQ(ld32(kOut2), 0u);
    EXPECT_EQ(keyed, "25(7) 23(key=7,2,3,4,5,6,7,8) ");

    keyed.clear();
    g_index = 0xFFFFFFFF;
    words(kOut, {0, 0x1234});
    method(&core_member_lookup_a, kBox, kOut, 7u, 3u, 4u, 5u, 6u, 7u, 8u, kOut2);
    EXPECT_EQ(ld32(kOut), 0xDEADu);
    EXPECT_EQ(ld32(kOut2), 0u);
    EXPECT_EQ(keyed, "25(7) ");

    keyed.clear();
    method(&core_member_lookup_or_add, kBox, 1u, 7u, 3u, 4u);
    EXPECT_EQ(keyed, "25(7) 27(1,7,3,4) ");
    keyed.clear();
    g_index = 0;
    method(&core_member_lookup_or_add, kBox, 1u, 7u, 3u, 4u);
    EXPECT_EQ(keyed, "25(7) ");
    g_keyed = nullptr;
}

TEST_F(CoreMemberField, ParsersReturnTheirCountLocal) {
    constexpr uint32_t kText = 0x00360000, kOut = 0x00370000;
    cstr(kScanFormatA4, "%d%n");
    cstr(kScanFormatF4, "%f%n");
    cstr(kScanFormat8C, "%hd%n");
    cstr(kScanFormatAC, "%x%n");
    struct Case {
        mirel_fn f;
        const char* text;
        uint32_t count, value;
    } cases[] = {
        {&core_member_parse_a4, "-17 rest", 3, static_cast<uint32_t>(-17)},
        {&core_member_parse_a4, "none", 0, 0xEEEEEEEE},
        {&core_member_parse_f4, "2.25", 4, 0x40100000},
        {&core_member_parse_8c, "300", 3, 0xEEEE012C},
        {&core_member_parse_ac, "ff", 2, 0xFF},
        {&core_member_parse_byte, "258", 3, 0xEEEEEE02},
        {&core_member_parse_byte, "?", 0, 0xEEEEEE00},
    };
    for (const Case& c : cases) {
        st32(kOut, 0xEEEEEEEE);
        cstr(kText, c.text);
        EXPECT_EQ(method(c.f, kA, kOut, kText, 0u), c.count) << c.text;
        EXPECT_EQ(ld32(kOut), c.value) << c.text;
    }
}

TEST_F(CoreMemberField, TableCallPassesTheVirtualTableWordPlusTheDefaultWord) {
    constexpr uint32_t kX = 0x00380000;
    st32(kFramework + kFrameworkVtableOffset, 4);
    st32(kX, 0x0BAD);
    st32(kX + 4, 0x1000);
    st32(kA + kMemberDefault, 0x0234);
    method(&core_member_table_call, kA, 0u);
    EXPECT_EQ(take(), "");
    method(&core_member_table_call, kA, kX);
    EXPECT_EQ(take(), "A.22(380000,1234)");
}

}  // namespace
