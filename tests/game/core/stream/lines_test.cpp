// Logical lines with comments and continuations from a file stream, opening
// behind search prefixes, closing a stdio stream, numbers, booleans and
// extensions from texts.
#include "streams_test_support.h"

using namespace mirel;
using namespace cio;

namespace {

constexpr uint32_t kStream = StreamTest::kObj;
constexpr uint32_t kHolder = StreamTest::kObj + 0x100;
constexpr uint32_t kCounter = StreamTest::kBuf + 0x2000;
constexpr uint32_t kLine = 0x00680000;  // 4,096-byte line buffer (and a guard after it)
constexpr uint32_t kOpenName = StreamTest::kFake;

std::vector<std::string> g_tried;
std::string g_opens_on;

// Stand-in of a stream object's open (slot 27): (name) -> 1 for the one name
// that "exists", else 0.
void open_name_standin() {
    const std::string name = gstr(arg(1));
    g_tried.push_back(name);
    g_cpu.eax = name == g_opens_on ? 1u : 0u;
    ret(4);
}

class CoreStreamLines : public StreamTest {
protected:
    void stream_over(const std::string& bytes) {
        put_file("cfg.txt", bytes);
        std::vector<uint32_t> slots(40, 0);
        slots[27] = kOpenName;
        slots[31] = 0x000601C0;  // the file stream's get-character
        for (uint32_t i = 0; i < 40; ++i) st32(kVtbl + 4 * i, slots[i]);
        st32(kStream, kVtbl);
        st32(kStream + kStdioFile, fopen_guest("cfg.txt", "rb"));
        ASSERT_NE(ld32(kStream + kStdioFile), 0u);
        st32(kCounter, 0);
    }
    // Reads every logical line: (result, text, counter after it).
    struct Line {
        uint32_t produced;
        std::string text;
        uint32_t counter;
        bool operator==(const Line&) const = default;
    };
    std::vector<Line> all_lines() {
        std::vector<Line> out;
        for (int guard = 0; guard < 32; ++guard) {
            const uint32_t r = stdcall(&core_stream_read_line, kStream, kLine, kCounter) & 0xFF;
            out.push_back({r, gstr(kLine), ld32(kCounter)});
            if (r == 0) break;
        }
        return out;
    }
};

TEST_F(CoreStreamLines, CommentsContinuationsAndBlankLines) {
    stream_over(
        "  key = value ; trailing comment\n"
        "path = a\\\n"
        "    b\\\r\n"
        "\tc // and a comment\\\n"
        "  still the comment\n"
        "\n"
        "// only a comment\n"
        "url = x/y\n"
        "last");
    const std::vector<Line> want = {
        {1, "key = value ", 1},
        {1, "path = abc ", 5},  // three physical lines and the comment's continuation
        {1, "", 6},
        {1, "", 7},
        {1, "url = x/y", 8},
        {1, "last", 9},  // no final line feed
        {0, "", 9},
    };
    EXPECT_EQ(all_lines(), want);
}

TEST_F(CoreStreamLines, EmptyFileAndTrailingBlanks) {
    stream_over("");
    st8(kLine, 'x');
    EXPECT_EQ(stdcall(&core_stream_read_line, kStream, kLine, kCounter) & 0xFF, 0u);
    EXPECT_EQ(text(kLine), "");
    EXPECT_EQ(ld32(kCounter), 0u);

    // Blanks at the very end of the file give an empty line, not stray bytes.
    stream_over("a\\\n   ");
    EXPECT_EQ(stdcall(&core_stream_read_line, kStream, kLine, kCounter) & 0xFF, 1u);
    EXPECT_EQ(text(kLine), "a");
    stream_over("   ");
    EXPECT_EQ(stdcall(&core_stream_read_line, kStream, kLine, kCounter) & 0xFF, 0u);
    EXPECT_EQ(text(kLine), "");
}

TEST_F(CoreStreamLines, LongLineIsCutAt4095Characters) {
    std::string longline(5000, 'a');
    longline[4094] = 'B';
    longline[4095] = 'C';
    stream_over(longline + "\nnext\n");
    gmemset(kLine + 4096, 0x77, 16);
    EXPECT_EQ(stdcall(&core_stream_read_line, kStream, kLine, kCounter) & 0xFF, 1u);
    const std::string got = gstr(kLine);
    EXPECT_EQ(got.size(), 4095u);
    EXPECT_EQ(got.back(), 'B');
    EXPECT_EQ(ld8(kLine + 4096), 0x77);
    EXPECT_EQ(stdcall(&core_stream_read_line, kStream, kLine, kCounter) & 0xFF, 1u);
    EXPECT_EQ(text(kLine), "next");
    EXPECT_EQ(ld32(kCounter), 2u);
}

TEST_F(CoreStreamLines, OpenBehindSearchPrefixes) {
    cstr(kPrefixFormat, "%s%s");
    st32(kStream, kVtbl);
    std::vector<uint32_t> slots(40, 0);
    slots[27] = kOpenName;
    for (uint32_t i = 0; i < 40; ++i) st32(kVtbl + 4 * i, slots[i]);
    place(kOpenName, open_name_standin);
    st32(kStream + 20, cstr(kText, "file.bin"));
    st32(kHolder + 20, cstr(kText + 0x100, "D:\\one\\"));
    st32(kHolder + 24, cstr(kText + 0x200, "D:\\two\\"));

    g_tried.clear();
    g_opens_on = "D:\\two\\file.bin";
    EXPECT_EQ(method(&core_stream_open_prefixed, kHolder, kStream), kStream);
    EXPECT_EQ(g_tried, (std::vector<std::string>{"D:\\one\\file.bin", "D:\\two\\file.bin"}));

    g_tried.clear();
    g_opens_on = "none";
    st32(kHolder + 20, 0);
    cstr(kText + 0x200, "");
    EXPECT_EQ(method(&core_stream_open_prefixed, kHolder, kStream), kStream);
    EXPECT_EQ(g_tried, (std::vector<std::string>{"file.bin"}));  // the name as it stands

    EXPECT_EQ(method(&core_stream_open_prefixed, kHolder, 0u), 0u);

    // A prefix that makes the name too long for the 2,048-byte buffer is
    // skipped rather than tried cut.
    g_tried.clear();
    st32(kHolder + 20, cstr(0x00690000, std::string(2100, 'p')));
    EXPECT_EQ(method(&core_stream_open_prefixed, kHolder, kStream), kStream);
    EXPECT_EQ(g_tried, (std::vector<std::string>{"file.bin"}));
}

TEST_F(CoreStreamLines, StringBufferTextIsLowerCasedInPlace) {
    const uint32_t text = cstr(0x00690000, "Bank_A9.Z[@]z");
    st32(kObj + 8, text);
    method(&core_file_close, kObj);
    EXPECT_EQ(std::string(gstr(text)), "bank_a9.z[@]z") << "only A to Z change";
    EXPECT_EQ(ld32(kObj + 8), text);
    st32(kObj + 8, 0);
    method(&core_file_close, kObj);  // no text: nothing happens
    EXPECT_EQ(ld32(kObj + 8), 0u);
}

TEST_F(CoreStreamLines, FlagByteTest) {
    st8(kObj + 48, 0);
    EXPECT_EQ(stdcall(&core_flag48_is_clear, kObj), 1u);
    st8(kObj + 48, 3);
    EXPECT_EQ(stdcall(&core_flag48_is_clear, kObj), 0u);
}

TEST_F(CoreStreamLines, NumbersAndBooleansFromTexts) {
    cstr(kScanFormatA, "%d");
    cstr(kScanFormatB, "%f");
    st32(core::kEmptyNamePtr, cstr(kText + 0x800, ""));
    st32(kHolder + 8, cstr(kText, "-42"));
    EXPECT_EQ(method(&core_text_scan_a, kHolder, kBuf) & 0xFF, 1u);
    EXPECT_EQ(lds32(kBuf), -42);
    st32(kHolder + 8, cstr(kText, "2.5"));
    EXPECT_EQ(method(&core_text_scan_b, kHolder, kBuf) & 0xFF, 1u);
    EXPECT_EQ(ldf(kBuf), 2.5f);
    st32(kHolder + 8, 0);  // no text: the empty text
    EXPECT_EQ(method(&core_text_scan_a, kHolder, kBuf) & 0xFF, 0u);

    struct Case {
        const char* text;
        uint8_t al, value;
    } cases[] = {{"true", 1, 1}, {"T", 1, 1}, {"false", 1, 0}, {"Fx", 1, 0},
                 {"1", 0, 9},    {"yes", 0, 9}, {"", 0, 9}};
    for (const Case& c : cases) {
        st32(kHolder + 8, cstr(kText, c.text));
        st8(kBuf, 9);
        EXPECT_EQ(method(&core_parse_bool, kHolder, kBuf) & 0xFF, c.al) << c.text;
        EXPECT_EQ(ld8(kBuf), c.value) << c.text;
    }
    st32(kHolder + 8, 0);
    EXPECT_EQ(method(&core_parse_bool, kHolder, kBuf) & 0xFF, 0u);
}

TEST_F(CoreStreamLines, ExtensionsAndCaseBlindCompare) {
    struct Case {
        const char* name;
        const char* ext;
        uint8_t al;
    } cases[] = {{"model.x", "x", 1}, {"model.x", ".X", 1}, {"MODEL.TXT", "txt", 1},
                 {"modelx", "x", 0},  {"x", "x", 0},        {"a.tx", "txt", 0},
                 {"", "x", 0},        {"file.x.y", "x", 0}};
    for (const Case& c : cases) {
        cstr(kText, c.name);
        cstr(kText + 0x100, c.ext);
        EXPECT_EQ(plain(&core_has_extension, kText, kText + 0x100) & 0xFF, c.al) << c.name << " " << c.ext;
        // The string buffer's form takes the length from +12.
        words(kHolder + 8, {kText, static_cast<uint32_t>(std::strlen(c.name))});
        EXPECT_EQ(method(&core_strbuf_has_extension, kHolder, kText + 0x100) & 0xFF, c.al) << c.name;
    }
    cstr(kText, "Hello");
    cstr(kText + 0x100, "hELLO");
    EXPECT_EQ(plain(&core_stricmp, kText, kText + 0x100), 0u);
    cstr(kText + 0x100, "help");
    EXPECT_LT(static_cast<int32_t>(plain(&core_stricmp, kText, kText + 0x100)), 0);
}

}  // namespace
