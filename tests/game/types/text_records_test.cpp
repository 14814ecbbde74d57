// Definition text tokens, the three records, property blocks read from a
// table of texts, and the typed comparison of value texts.
#include <string>
#include <vector>

#include "game/core/stream/stream.h"
#include "text_world.h"

namespace {

using namespace text_world;

constexpr uint32_t kCursor = 0x02520000, kBlock = 0x02521000, kNode = 0x02522000,
                   kSlot = 0x02523000, kSource = 0x02530000, kFormats = 0x02524000;

class TextRecords : public TextWorld {
protected:
    void SetUp() override {
        TextWorld::SetUp();
        cstr(types::kNameFormat, "%[^ \t\r\n()]");
        cstr(types::kValueFormat, "%[^\n]");
        cstr(cio::kKeywordFormat, "%s");
        const char* words[] = {"=", ":", "is"};
        for (uint32_t k = 0; k < 3; ++k) st32(cio::kKeywordTable + 4 * k, cstr(kFormats + 0x10 * k, words[k]));
        words_at(kCursor, {0x1234, 1});
    }
    void words_at(uint32_t at, std::initializer_list<uint32_t> v) { words(at, v); }
    // Puts the cursor at the start of `text`, line counter 0.
    void cursor_on(const std::string& text) {
        cstr(kSource, text);
        st32(kCursor + types::kCursorLine, 0);
        st32(kCursor + types::kCursorAt, kSource);
    }
    uint32_t at() { return ld32(kCursor + types::kCursorAt) - kSource; }
    uint32_t new_block() {
        gmemset(kBlock, 0, 16);
        EXPECT_EQ(method(&types_property_block_construct, kBlock), kBlock);
        return kBlock;
    }
    // The entries of a block as "name=value" texts.
    std::vector<std::string> entries(uint32_t block) {
        std::vector<std::string> v;
        for (uint32_t e : elements(ld32(block + types::kPbEntries))) {
            EXPECT_EQ(ld32(e), types::kNamedValueVtable);
            v.push_back(text_of(ld32(e + types::kNvName)) + "=" + text_of(ld32(e + types::kNvValue)));
        }
        return v;
    }
};

TEST_F(TextRecords, TokensReadNamesAndTrimmedValues) {
    cursor_on("  \n name  value with blanks   \nrest");
    st32(kSlot, 0xAAAA);
    ASSERT_EQ(method(&types_text_read_name, kCursor, kSlot) & 0xFF, 1u);
    const uint32_t name = ld32(kSlot);
    EXPECT_EQ(text_of(name), "name");
    EXPECT_EQ(ld32(name + 4) & 0x7FFFFF, 1u);
    EXPECT_EQ(ld32(kCursor + types::kCursorLine), 1u);
    ASSERT_EQ(method(&types_text_read_value, kCursor, kSlot) & 0xFF, 1u);
    EXPECT_EQ(text_of(ld32(kSlot)), "value with blanks");
    EXPECT_EQ(at(), std::string("  \n name  value with blanks   ").size()) << "the blanks are passed";

    // Nothing left: the slot is not touched.
    cursor_on("   ");
    st32(kSlot, 0xAAAA);
    EXPECT_EQ(method(&types_text_read_name, kCursor, kSlot) & 0xFF, 0u);
    EXPECT_EQ(ld32(kSlot), 0xAAAAu);
}

TEST_F(TextRecords, AWordThatOutgrowsTheBufferFailsTheRead) {
    // Words of 4,095 characters fit; 4,096 and more are refused without
    // writing past the buffer (the caller's frame above the stack stays).
    for (uint32_t n : {4095u, 4096u, 5000u}) {
        cursor_on(std::string(n, 'w') + " tail");
        st32(kSlot, 0xAAAA);
        gmemset(g_cpu.esp, 0x5A, 0x100);
        const uint32_t r = method(&types_text_read_name, kCursor, kSlot) & 0xFF;
        EXPECT_TRUE(bytes_equal(g_cpu.esp, 0x5A, 0x100)) << n;
        if (n < types::kTokenBuffer) {
            EXPECT_EQ(r, 1u);
            EXPECT_EQ(ld32(ld32(kSlot) + 12), n);
            EXPECT_EQ(at(), n);
        } else {
            EXPECT_EQ(r, 0u) << n;
            EXPECT_EQ(ld32(kSlot), 0xAAAAu) << n;
            EXPECT_EQ(at(), 0u) << n;
        }
    }
}

TEST_F(TextRecords, RecordConstructors) {
    gmemset(kNode, 0xEE, 28);
    EXPECT_EQ(method(&types_definition_node_construct, kNode, 7u), kNode);
    EXPECT_EQ(ld32(kNode), types::kDefinitionNodeVtable);
    EXPECT_EQ(ld32(kNode + types::kRecTag), 0u);
    EXPECT_EQ(ld32(kNode + types::kDnKind), 7u);
    EXPECT_EQ(ld32(kNode + types::kDnSeparator), 0u);
    EXPECT_EQ(ld32(kNode + types::kDnName), 0u);
    EXPECT_EQ(ld32(ld32(kNode + types::kDnValue)), string_cls + 0x800);
    EXPECT_EQ(ld32(ld32(kNode + types::kDnChildren)), array_cls + 0x800);
    const uint32_t b = new_block();
    EXPECT_EQ(ld32(b), types::kPropertyBlockVtable);
    EXPECT_EQ(ld32(b + types::kRecTag), 1u);
    EXPECT_EQ(ld32(ld32(b + types::kPbEntries) + 8), 0u);
    EXPECT_EQ(text_of(ld32(b + types::kPbName)), "<null>");
}

TEST_F(TextRecords, PropertyBlockWithNameAndLines) {
    cursor_on("(blk) {\n a = 1\n b : two words  \n c is x\n}after");
    const uint32_t b = new_block();
    EXPECT_EQ(method(&types_parse_property_block, kCursor, b) & 0xFF, 1u);
    EXPECT_EQ(text_of(ld32(b + types::kPbName)), "blk");
    EXPECT_EQ(entries(b), (std::vector<std::string>{"a=1", "b=two words", "c=x"}));
    EXPECT_EQ(ld32(kCursor + types::kCursorLine), 4u);
    EXPECT_EQ(gstr(ld32(kCursor + types::kCursorAt)), std::string("after"));
}

TEST_F(TextRecords, PropertyBlockCases) {
    const std::string big(5000, 'w');
    struct Case {
        std::string text;
        uint32_t al;
        std::vector<std::string> kept;
        uint32_t lines;
    } cases[] = {
        {"{}", 1, {}, 0},
        {"{ \n }", 1, {}, 1},
        {"{", 0, {}, 0},
        {"", 0, {}, 0},
        {"x { }", 0, {}, 0},
        {"(name", 0, {}, 0},                          // the name's closer missing: no '{'
        {"{ a = 1\n b ~ 2\n}", 0, {"a=1"}, 1},         // a separator outside the three words
        {"{ a = 1\n b =", 0, {"a=1"}, 1},              // a missing value
        {"{ a = 1\n", 0, {"a=1"}, 1},                  // the text ends inside the braces
        {"{ a = 1\n" + big + " = 2\n}", 0, {"a=1"}, 1},  // an oversized word
    };
    for (const Case& c : cases) {
        cursor_on(c.text);
        const uint32_t b = new_block();
        EXPECT_EQ(method(&types_parse_property_block, kCursor, b) & 0xFF, c.al) << c.text.substr(0, 20);
        EXPECT_EQ(entries(b), c.kept) << c.text.substr(0, 20);
        EXPECT_EQ(ld32(kCursor + types::kCursorLine), c.lines) << c.text.substr(0, 20);
    }
}

TEST_F(TextRecords, AnEntryThatCannotBeAllocatedFailsTheBlock) {
    cursor_on("{ a = 1\n}");
    const uint32_t b = new_block();
    st8(main_heap + kRefuse, 1);
    EXPECT_EQ(method(&types_parse_property_block, kCursor, b) & 0xFF, 0u);
    st8(main_heap + kRefuse, 0);
    EXPECT_TRUE(entries(b).empty());
}

class ValueTexts : public TextWorld {
protected:
    void SetUp() override {
        TextWorld::SetUp();
        words(types::kValueKindTable, {types::kKindInt, types::kKindFloat, types::kKindBool, types::kKindText});
        cstr(types::kIntFormat, "%d");
        cstr(types::kFloatFormat, "%f");
        words(kNode, {0x1234, 1});  // the object whose heap the boolean kind uses
    }
};

TEST_F(ValueTexts, ComparisonsByKindAndOperator) {
    struct Case {
        int32_t kind;
        const char* left;
        uint32_t op;
        const char* right;
        uint32_t al;
    } cases[] = {
        {0, "5", 0, "5", 1},       {0, "6", 1, "5", 1},      {0, "4", 1, "5", 0},
        {0, "5", 2, "x", 0},       {0, "5", 2, "6", 1},      {0, "5", 5, "5", 0},
        {1, "1.5", 0, "1.5", 1},   {1, "2", 1, "1.5", 1},    {1, "1", 2, "1.5", 1},
        {1, "y", 2, "1", 0},       {2, "True", 0, "t", 1},   {2, "T", 1, "t", 0},
        {2, "f", 2, "T", 1},       {2, "x", 2, "t", 0},      {2, "t", 0, "maybe", 0},
        {3, "Hello", 0, "hello", 1}, {7, "Hello", 0, "hello", 1}, {3, "HelloWorld", 1, "hello", 1},
        {7, "abc", 1, "", 1},      {3, "ab", 1, "abc", 0},   {7, "a", 2, "b", 1},
        {3, "a", 2, "A", 0},       {7, "a", 5, "a", 0},      {-1, "a", 0, "A", 1},
    };
    for (const Case& c : cases) {
        const uint32_t l = cstr(kSource, c.left), r = cstr(kSource + 0x100, c.right);
        EXPECT_EQ(method(&types_compare_value_texts, kNode, static_cast<uint32_t>(c.kind), l, c.op, r) & 0xFF, c.al)
            << c.kind << " '" << c.left << "' " << c.op << " '" << c.right << "'";
    }
}

TEST_F(ValueTexts, TheBooleanTemporaryIsReleased) {
    const uint32_t l = cstr(kSource, "t"), r = cstr(kSource + 0x100, "F");
    EXPECT_EQ(method(&types_compare_value_texts, kNode, 2u, l, 2u, r) & 0xFF, 1u);
    // The temporary's one reference is given back.
    EXPECT_EQ(g_released_counts, std::vector<uint32_t>{1});
}

}  // namespace
