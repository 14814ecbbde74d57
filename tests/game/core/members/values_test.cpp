// Class getters, member default forwarding, the value parsers, the compares
// by mode, the element-block accessors and the type category.
#include <strings.h>

#include <cstdio>
#include <cstring>

#include "game/core/members/members.h"
#include "members_test_support.h"

namespace {

using namespace members_test;

// The run-time library's sscanf for the tests: the image formats used here
// have two conversions, so the host scan gets the two output addresses.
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

// The run-time library's _stricmp: the difference of the first lowered
// characters that differ.
void fake_stricmp() {
    const char* a = gstr(mirel::arg(1));
    const char* b = gstr(mirel::arg(2));
    g_cpu.eax = static_cast<uint32_t>(strcasecmp(a, b));
    mirel::ret();
}

class CoreMemberValue : public MemberTest {
protected:
    static constexpr uint32_t kText = 0x00360000, kDest = 0x00370000;

    void SetUp() override {
        MemberTest::SetUp();
        place(kRtlSscanf, &fake_sscanf);
        place(kRtlStricmp, &fake_stricmp);
        cstr(kScanFormatB0, "%d%n");
        cstr(kScanFormatDC, "%u%n");
        cstr(kScanFormatEC, "%f%n");
        cstr(kTrueKeyword, "true");
        cstr(kFalseKeyword, "false");
    }
    uint32_t parse(mirel_fn f, const char* text) {
        cstr(kText, text);
        return method(f, kA, kDest, kText, 0u);
    }
    uint32_t compare(mirel_fn f, uint32_t a, uint32_t mode, uint32_t b) {
        return verdict(f, kA, a, mode, b);
    }
};

struct Getter {
    mirel_fn f;
    uint32_t slot;
};

TEST_F(CoreMemberValue, GettersAnswerTheirClassSlotAndNeverCreateIt) {
    const Getter getters[] = {
        {&core_get_class_3b6f84, 0x003B6F84}, {&core_get_class_3b7118, 0x003B7118},
        {&core_get_class_3b7104, 0x003B7104}, {&core_get_class_3b6fac, 0x003B6FAC},
        {&core_get_class_3b6ff0, 0x003B6FF0}, {&core_get_class_3b6e44, 0x003B6E44},
        {&core_get_class_3b6e54, 0x003B6E54}, {&core_get_class_3b6e64, 0x003B6E64},
        {&core_get_class_3b6e74, 0x003B6E74}, {&core_get_class_3b6e84, 0x003B6E84},
        {&core_get_class_3b6e88, 0x003B6E88}, {&core_get_class_3b6ea0, 0x003B6EA0},
        {&core_get_class_3b6f0c, 0x003B6F0C}, {&core_get_class_3b6ecc, 0x003B6ECC},
        {&core_get_class_3b6edc, 0x003B6EDC}, {&core_get_class_3b6ee0, 0x003B6EE0},
        {&core_get_class_3b6ef0, 0x003B6EF0}, {&core_get_class_3b705c, 0x003B705C},
        {&core_get_class_3b6f14, 0x003B6F14}, {&core_get_class_3b6f24, 0x003B6F24},
        {&core_get_class_3b6f40, 0x003B6F40}, {&core_get_class_3b6f8c, 0x003B6F8C},
        {&core_get_class_3b7034, 0x003B7034}, {&core_get_class_3b7148, 0x003B7148},
        {&core_get_class_3b6fd0, 0x003B6FD0}, {&core_get_class_3b6fd4, 0x003B6FD4},
        {&core_get_class_3b6ffc, 0x003B6FFC}, {&core_get_class_3b701c, 0x003B701C},
        {&core_get_class_3b706c, 0x003B706C}, {&core_get_class_3b708c, 0x003B708C},
        {&core_get_class_3b7158, 0x003B7158}, {&core_get_class_3b7160, 0x003B7160},
        {&core_get_class_3b7174, 0x003B7174}, {&core_get_class_3b71bc, 0x003B71BC},
        {&core_get_class_3b71d0, 0x003B71D0},
    };
    for (const Getter& g : getters) {
        g_cpu.ecx = 0xDEADBEEF;
        EXPECT_EQ(plain(g.f), 0u) << std::hex << g.slot;  // not registered yet
        EXPECT_EQ(ld32(g.slot), 0u);
    }
    // Distinct values in every slot: each getter answers its own.
    for (const Getter& g : getters) st32(g.slot, g.slot ^ 0x5A000000u);
    for (const Getter& g : getters) EXPECT_EQ(plain(g.f), g.slot ^ 0x5A000000u) << std::hex << g.slot;
}

TEST_F(CoreMemberValue, UnregisteredGetterMakesTheKindTestFail) {
    constexpr uint32_t kSlot = 0x003B6F84;
    answer(kO, 20, kClassC);
    EXPECT_EQ(verdict(&core_object_is_kind_of, kO, plain(&core_get_class_3b6f84)), 0u);
    st32(kSlot, kClassC);
    EXPECT_EQ(verdict(&core_object_is_kind_of, kO, plain(&core_get_class_3b6f84)), 1u);
}

// Slot 33 of the default tests: records the two words at the address it gets.
uint32_t g_seen[3];
void set_default_slot() {
    uint32_t at = mirel::arg(1);
    g_seen[0] = at;
    g_seen[1] = ld32(at);
    g_seen[2] = ld32(at + 4);
    g_cpu.eax = 0x3333;
    mirel::ret(4);
}

TEST_F(CoreMemberValue, DefaultsReachSlot33ThroughTheirStackAddress) {
    place(0x00540000, &set_default_slot);
    st32(kMemberVt + 4 * kMemberSetDefault, 0x00540000);
    float one = 1.0f;
    uint32_t bits;
    std::memcpy(&bits, &one, 4);
    uint32_t esp0 = g_cpu.esp;
    EXPECT_EQ(method(&core_member_set_default, kA, bits), 0x3333u);
    EXPECT_EQ(g_seen[0], esp0 - 4);  // the argument's own stack word
    EXPECT_EQ(g_seen[1], 0x3F800000u);

    double d = -2.5;
    uint64_t dbits;
    std::memcpy(&dbits, &d, 8);
    EXPECT_EQ(method(&core_member_set_default2, kA, static_cast<uint32_t>(dbits),
                     static_cast<uint32_t>(dbits >> 32)),
              0x3333u);
    EXPECT_EQ(g_seen[0], esp0 - 8);
    EXPECT_EQ(g_seen[1], static_cast<uint32_t>(dbits));
    EXPECT_EQ(g_seen[2], static_cast<uint32_t>(dbits >> 32));
}

TEST_F(CoreMemberValue, InstallerStoresTheLazyGetter) {
    constexpr uint32_t kHolder = 0x00380000;
    st32(kGetterHolderPtr, kHolder);
    EXPECT_EQ(plain(&core_class_install_getter_3b71ec), kHolder);
    EXPECT_EQ(ld32(kHolder + 64), kLazyGetter3b6fd0);
}

TEST_F(CoreMemberValue, BooleanParserTakesNumbersAndKeywords) {
    struct Case {
        const char* text;
        uint32_t count;
        uint8_t value;  // 0xEE: untouched
    } cases[] = {
        {"TRUE", 4, 1},      {"trueish", 4, 1}, {"False", 5, 0}, {"0", 1, 0},
        {"  12 x", 4, 1},    {"-3", 2, 1},      {"tru", 0, 0xEE}, {"yes", 0, 0xEE},
        {"", 0, 0xEE},
    };
    for (const Case& c : cases) {
        st8(kDest, 0xEE);
        EXPECT_EQ(parse(&core_member_parse_bool, c.text), c.count) << c.text;
        EXPECT_EQ(ld8(kDest), c.value) << c.text;
    }
}

TEST_F(CoreMemberValue, ScanParsersReturnTheCharactersConsumed) {
    st32(kDest, 0xEEEEEEEE);
    EXPECT_EQ(parse(&core_member_parse_byte_b0, "  300,"), 5u);
    EXPECT_EQ(ld32(kDest), 0xEEEEEE2Cu);  // only the low byte of 300 is stored
    EXPECT_EQ(parse(&core_member_parse_byte_b0, "x"), 0u);
    EXPECT_EQ(ld32(kDest), 0xEEEEEE00u);  // a failed scan stores 0

    st32(kDest, 0);
    EXPECT_EQ(parse(&core_member_parse_scan_b0, "-42"), 3u);
    EXPECT_EQ(ld32(kDest), static_cast<uint32_t>(-42));
    EXPECT_EQ(parse(&core_member_parse_scan_dc, "4000000000 "), 10u);
    EXPECT_EQ(ld32(kDest), 4000000000u);
    EXPECT_EQ(parse(&core_member_parse_scan_ec, "0.5"), 3u);
    EXPECT_EQ(ldf(kDest), 0.5f);
    EXPECT_EQ(parse(&core_member_parse_scan_ec, "abc"), 0u);
}

TEST_F(CoreMemberValue, CompareTextByMode) {
    uint32_t a = cstr(0x00380000, "Hello World"), b = cstr(0x00381000, "hello"),
             c = cstr(0x00382000, "HELLO WORLD"), empty = cstr(0x00383000, "");
    struct Case {
        uint32_t a, mode, b, al;
    } cases[] = {
        {a, 0, c, 1}, {a, 0, b, 0}, {a, 1, b, 1}, {b, 1, a, 0}, {a, 1, empty, 1},
        {a, 2, c, 0}, {a, 2, b, 1}, {a, 3, c, 0}, {a, 0xFFFFFFFF, c, 0},
    };
    for (const Case& k : cases) {
        EXPECT_EQ(compare(&core_member_compare_text, k.a, k.mode, k.b) != 0, k.al != 0)
            << std::hex << k.a << " " << k.mode << " " << k.b;
    }
    // "Not equal" answers the low byte of the difference itself.
    EXPECT_EQ(compare(&core_member_compare_text, a, 2, b), static_cast<uint32_t>(' '));
}

TEST_F(CoreMemberValue, CompareNumbersByMode) {
    auto f = [](float v) {
        uint32_t u;
        std::memcpy(&u, &v, 4);
        return u;
    };
    uint32_t nan = 0x7FC00000;
    struct Case {
        mirel_fn fn;
        uint32_t a, mode, b, al;
    } cases[] = {
        {&core_member_compare_int, 0xFFFFFFFF, 1, 0, 0},
        {&core_member_compare_int, 0, 1, 0xFFFFFFFF, 1},
        {&core_member_compare_int, 5, 1, 5, 1},
        {&core_member_compare_int, 5, 0, 5, 1},
        {&core_member_compare_int, 5, 2, 5, 0},
        {&core_member_compare_int, 5, 3, 5, 0},
        {&core_member_compare_float, f(1.5f), 0, f(1.5f), 1},
        {&core_member_compare_float, f(-1.0f), 1, f(-2.0f), 1},
        {&core_member_compare_float, f(-3.0f), 1, f(-2.0f), 0},
        {&core_member_compare_float, f(0.0f), 0, f(-0.0f), 1},
        {&core_member_compare_float, nan, 2, f(1.0f), 1},
        {&core_member_compare_float, nan, 0, nan, 0},
        {&core_member_compare_float, nan, 1, f(1.0f), 0},
        {&core_member_compare_float, f(1.0f), 2, f(1.0f), 0},
        {&core_member_compare_byte, 0x1207, 0, 0x3407, 1},
        {&core_member_compare_byte, 9, 1, 1, 0},
        {&core_member_compare_byte, 1, 1, 1, 0},
        {&core_member_compare_byte, 0x100, 2, 0x200, 0},
        {&core_member_compare_byte, 1, 2, 2, 1},
        {&core_member_compare_byte, 1, 4, 2, 0},
    };
    int i = 0;
    for (const Case& k : cases) {
        EXPECT_EQ(compare(k.fn, k.a, k.mode, k.b), k.al) << "case " << i;
        ++i;
    }
}

TEST_F(CoreMemberValue, ElementBlockAccessors) {
    constexpr uint32_t kBlock = 0x00390000;
    st32(kA + kMemberDefault, kBlock);
    gmemset(kBlock, 0, 8);
    method(&core_member_set_byte_at, kA, 5u, 0x1ABu);
    EXPECT_EQ(ld8(kBlock + 5), 0xAB);
    EXPECT_EQ(take(), "A.33(0)");

    st32(kA + kMemberWord52, 6);
    st32(kA + kMemberWord56, 7);
    st16(kA + kMemberValueSize, 0xFFFE);
    EXPECT_EQ(method(&core_member_bytes64, kA), 48u);
    EXPECT_EQ(method(&core_member_bytes32, kA), 24u);
    EXPECT_EQ(method(&core_member_bytes32_at56, kA), 28u);
    EXPECT_EQ(method(&core_member_size_field, kA), 0xFFFEu);
    EXPECT_EQ(method(&core_member_self, kA, 99u), kA);
}

TEST_F(CoreMemberValue, TypeCategoryFollowsTheImageCaseTable) {
    // Case table for codes 8..12: categories 2, 0, 1, 3, 1.
    words(kTypeCategoryTable, {0x00057BDB, 0x00057BEB, 0x00057BD3, 0x00057BE3, 0x00057BD3});
    struct Case {
        uint32_t code, al;
    } cases[] = {{7, 0}, {8, 2}, {9, 0}, {10, 1}, {11, 3}, {12, 1}, {13, 0}, {0, 0},
                 {0xFFFFFFFF, 0}};
    for (const Case& c : cases) {
        EXPECT_EQ(verdict(&core_member_type_category, kA, c.code), c.al) << c.code;
    }
}

}  // namespace
