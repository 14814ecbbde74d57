// Math values read from text: the number-list reader's cases (floats,
// doubles and integers of every admitted size, separators, brackets from
// the image's switch tables, natural and permuted, a foreign table entry)
// and the text readers of the value types, read from their rows.
#include <cstring>
#include <string>
#include <vector>

#include "game/core/core_test_support.h"
#include "game/math/class_glue.h"
#include "runtime/dispatch.h"

namespace {

using namespace mirel;
using V = std::vector<uint32_t>;

struct ReaderRow {
    uint32_t entry, count, size, is_float;
};
#include "../refl/glue_rows_off.h"
#undef MATH_REGISTER
#undef MATH_READ_TEXT
#define MATH_REGISTER(...)
#define MATH_READ_TEXT(name, entry, count, element_size, is_float) {entry, count, element_size, is_float},
const ReaderRow kReaders[] = {
#include "game/math/class_glue.mirel"
};

constexpr uint32_t kBracketBytes = 0x000AC790, kBracketTable = 0x000AC7A4, kStoreTable = 0x000AC80C;
constexpr uint32_t kOut = 0x00200000, kText = 0x00210000;
constexpr uint32_t kUntouched = 0xEEEEEEEE;
constexpr uint32_t kForeign = 0x00300010;

uint32_t bits(float f) {
    uint32_t w;
    std::memcpy(&w, &f, 4);
    return w;
}

void foreign_target() {
    g_cpu.eax = 0x77;
    ret();
}

class NumberText : public CoreGuestTest {
protected:
    void SetUp() override {
        CoreGuestTest::SetUp();
        cstr(0x003267A4, "%lf");
        cstr(0x00311054, "%d");
        brackets("(<[{");
        // Integer stores: bodies inside the routine; sizes 3, 5, 6 and 7 share
        // the failure body.
        words(kStoreTable, {0xAC700, 0xAC710, 0xAC740, 0xAC720, 0xAC740, 0xAC740, 0xAC740, 0xAC730});
        place(kForeign, &foreign_target);
    }
    // The opening characters that select the closers ')', '>', ']' and '}'
    // in this order; every other character selects none.
    void brackets(const std::string& openers) {
        for (uint32_t c = 0x28; c <= 0x7B; ++c) st8(kBracketBytes + c, 4);
        words(kBracketTable, {0xAC503, 0xAC50A, 0xAC511, 0xAC518, 0xAC520});
        for (uint8_t i = 0; i < 4; ++i) st8(kBracketBytes + static_cast<uint8_t>(openers[i]), i);
    }
    uint32_t parse(const std::string& text, uint32_t count, uint32_t size, uint32_t flag) {
        for (uint32_t i = 0; i < 32; ++i) st32(kOut + 4 * i, kUntouched);
        cstr(kText, text);
        return plain(&math_parse_number_list, kText, kOut, count, size, flag);
    }
    V out_words(size_t n) {
        V v;
        for (size_t i = 0; i < n; ++i) v.push_back(ld32(kOut + 4 * static_cast<uint32_t>(i)));
        return v;
    }
};

struct FloatCase {
    const char* text;
    uint32_t count, consumed;
    std::vector<float> stored;  // the rest stays untouched
};

TEST_F(NumberText, FloatListsAsTheyAreWritten) {
    const FloatCase cases[] = {
        {"(1, 2, 3)", 3, 9, {1, 2, 3}},
        {"1 2 3", 3, 5, {1, 2, 3}},
        {"  [1,2,3]  tail", 3, 9, {1, 2, 3}},
        {"{1 2 3}", 3, 7, {1, 2, 3}},
        {"<1,2,3>", 3, 7, {1, 2, 3}},
        {"(1 2 3]", 3, 0, {1, 2, 3}},
        {"(1,2,3", 3, 0, {1, 2, 3}},
        {"(1, 2 3)", 3, 0, {1, 2}},
        {"(1 2, 3)", 3, 0, {1, 2}},
        {"1 ,2,3", 3, 6, {1, 2, 3}},
        {"1,2 ,3", 3, 6, {1, 2, 3}},
        {"1-2-3", 3, 5, {1, -2, -3}},
        {"-1.5e+2 .25 -.5", 3, 15, {-150, 0.25f, -0.5f}},
        {"1e5 2E-1 3", 3, 10, {1e5f, 0.2f, 3}},
        {"1e 2 3", 3, 0, {}},
        {"+1 2 3", 3, 0, {}},
        {"1 2 3 4", 2, 4, {1, 2}},
        {"(1) ", 1, 3, {1}},
        {"1.2.3", 1, 3, {1.2f}},
        {"1.", 1, 2, {1}},
        {"-0", 1, 2, {-0.0f}},
        {"", 3, 0, {}},
        {"(", 3, 0, {}},
        {".", 3, 0, {}},
        {"x1", 3, 0, {}},
        {"1 2", 3, 0, {1, 2}},
    };
    for (const FloatCase& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parse(c.text, c.count, 4, 1), c.consumed);
        V want;
        for (float f : c.stored) want.push_back(bits(f));
        while (want.size() < 4) want.push_back(kUntouched);
        EXPECT_EQ(out_words(4), want);
    }
}

TEST_F(NumberText, OnlyTheLowByteOfTheFloatFlagCounts) {
    EXPECT_EQ(parse("1.5", 1, 4, 0xFFFFFF00), 1u) << "flag 0: the integer 1, '.' not read";
    EXPECT_EQ(out_words(1), (V{1}));
    EXPECT_EQ(parse("1.5", 1, 4, 0x101), 3u);
    EXPECT_EQ(out_words(1), (V{bits(1.5f)}));
}

TEST_F(NumberText, DoublesAndRejectedFloatSizes) {
    EXPECT_EQ(parse("0.1 -2", 2, 8, 1), 6u);
    double d[2];
    std::memcpy(d, gptr(kOut), sizeof d);
    EXPECT_EQ(d[0], 0.1);
    EXPECT_EQ(d[1], -2.0);
    EXPECT_EQ(parse("1 2", 2, 2, 1), 0u);
    EXPECT_EQ(out_words(1), (V{kUntouched}));
}

TEST_F(NumberText, IntegersOfEveryAdmittedSize) {
    EXPECT_EQ(parse("-1 255 3 4", 4, 1, 0), 10u);
    EXPECT_EQ(out_words(2), (V{0x0403FFFF, kUntouched}));
    EXPECT_EQ(parse("-2 0x", 2, 2, 0), 4u) << "'0x' reads 0 and leaves 'x' unread";
    EXPECT_EQ(out_words(2), (V{0x0000FFFE, kUntouched}));
    EXPECT_EQ(parse("-1 2", 2, 8, 0), 4u);
    EXPECT_EQ(out_words(5), (V{0xFFFFFFFF, 0xFFFFFFFF, 2, 0, kUntouched}));
    EXPECT_EQ(parse("12abc", 1, 4, 0), 2u);
    EXPECT_EQ(out_words(2), (V{12, kUntouched}));
    EXPECT_EQ(parse(".5", 1, 4, 0), 0u);
    for (uint32_t size : {3u, 5u, 6u, 7u, 9u}) {
        SCOPED_TRACE(size);
        EXPECT_EQ(parse("7 8", 2, size, 0), 0u);
        EXPECT_EQ(out_words(1), (V{kUntouched}));
    }
}

TEST_F(NumberText, NullArgumentsAndOverlongTokens) {
    cstr(kText, "1");
    EXPECT_EQ(plain(&math_parse_number_list, 0u, kOut, 1u, 4u, 1u), 0u);
    EXPECT_EQ(plain(&math_parse_number_list, kText, 0u, 1u, 4u, 1u), 0u);
    EXPECT_EQ(plain(&math_parse_number_list, kText, kOut, 0u, 4u, 1u), 0u);
    EXPECT_EQ(plain(&math_parse_number_list, kText, kOut, 1u, 0u, 1u), 0u);
    std::string token(511, '0');
    token.back() = '5';
    EXPECT_EQ(parse(token, 1, 4, 1), 511u) << "511 characters fit";
    EXPECT_EQ(out_words(1), (V{bits(5)}));
    token.push_back('5');
    EXPECT_EQ(parse(token, 1, 4, 1), 0u);
    EXPECT_EQ(out_words(1), (V{kUntouched}));
}

TEST_F(NumberText, TheBracketsAreTheImagesTables) {
    // '(' now closes with ']', 'x' with ')'; '{' opens nothing.
    brackets("x<([");
    EXPECT_EQ(parse("(1 2]", 2, 4, 1), 5u);
    EXPECT_EQ(parse("(1 2)", 2, 4, 1), 0u);
    EXPECT_EQ(parse("x1 2)", 2, 4, 1), 5u);
    EXPECT_EQ(parse("[1 2}", 2, 4, 1), 5u);
    EXPECT_EQ(parse("{1 2}", 2, 4, 1), 0u) << "'{' opens nothing now";
    // A table entry that names no case body runs in the routine's place.
    words(kBracketTable, {kForeign});
    EXPECT_EQ(parse("x1 2)", 2, 4, 1), 0x77u);
    EXPECT_EQ(parse("1 2", 2, 4, 1), 3u) << "a character that selects nothing";
    words(kStoreTable + 12, {kForeign});
    EXPECT_EQ(parse("5", 1, 4, 0), 0x77u);
    EXPECT_EQ(out_words(1), (V{kUntouched}));
}

TEST_F(NumberText, TextReadersReadTheirValueTypes) {
    ASSERT_EQ(std::size(kReaders), 5u);
    const char* text = "(1, -2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16) tail";
    for (const ReaderRow& r : kReaders) {
        SCOPED_TRACE(r.entry);
        const mirel_fn fn = mirel_lookup(r.entry);
        ASSERT_NE(fn, nullptr);
        const uint32_t direct = parse(text, r.count, r.size, r.is_float);
        const V want = out_words(r.count * r.size / 4 + 1);
        for (uint32_t i = 0; i < 32; ++i) st32(kOut + 4 * i, kUntouched);
        EXPECT_EQ(stdcall(fn, kOut, kText, 0xDEADBEEFu), direct);
        EXPECT_EQ(out_words(want.size()), want);
    }
    // The matrix reader fills the sixteen elements in order.
    EXPECT_EQ(stdcall(mirel_lookup(0x000AC830), kOut, kText, 0u), 56u);
    EXPECT_EQ(ld32(kOut + 60), bits(16));
    EXPECT_EQ(ld32(kOut + 4), bits(-2));
    // A text of three numbers for the three-float reader.
    cstr(kText, "0.5 0.25 2");
    EXPECT_EQ(stdcall(mirel_lookup(0x000AD2E0), kOut, kText, 0x12345678u), 10u);
    EXPECT_EQ(out_words(3), (V{bits(0.5f), bits(0.25f), bits(2)}));
}

}  // namespace
