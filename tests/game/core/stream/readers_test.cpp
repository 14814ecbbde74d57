// Text and byte-stream readers: raw lines from a file stream and from memory,
// white space, keywords, the search-path iterator, the two stream helpers,
// little-endian words and LEB128 integers.
#include "streams_test_support.h"

using namespace mirel;
using namespace cio;

namespace {

constexpr uint32_t kStream = StreamTest::kObj;
constexpr uint32_t kReader = StreamTest::kObj + 0x100;
constexpr uint32_t kReport = StreamTest::kFake;

class CoreStreamReaders : public StreamTest {
protected:
    // A file stream over a temporary file whose virtual table reaches the
    // stream's read (slot 25) and get-character (slot 31) methods.
    void stream_over(const std::string& bytes) {
        put_file("in.txt", bytes);
        std::vector<uint32_t> slots(40, 0);
        slots[25] = 0x0005FF80;
        slots[31] = 0x000601C0;
        for (uint32_t i = 0; i < 40; ++i) st32(kVtbl + 4 * i, slots[i]);
        st32(kStream, kVtbl);
        st32(kStream + kStdioFile, fopen_guest("in.txt", "rb"));
        ASSERT_NE(ld32(kStream + kStdioFile), 0u);
    }
    uint32_t raw_line(uint32_t n) { return stdcall(&core_stream_read_line_raw, kStream, kBuf, n); }
    std::string line_bytes(uint32_t n) { return std::string(gstr(kBuf), n); }
};

TEST_F(CoreStreamReaders, RawLineFromAStreamIsCutAndTerminated) {
    stream_over("abcdefghij\nxy\r\nz");
    EXPECT_EQ(raw_line(8), 1u);
    EXPECT_EQ(line_bytes(8), std::string("abcdef\n\0", 8));
    EXPECT_EQ(raw_line(8), 1u);
    EXPECT_EQ(text(kBuf), "xy\n");
    EXPECT_EQ(raw_line(8), 1u);  // the line feed after the carriage return: an empty line
    EXPECT_EQ(text(kBuf), "\n");
    EXPECT_EQ(raw_line(8), 1u);  // the last line without a line end
    EXPECT_EQ(text(kBuf), "z\n");
    EXPECT_EQ(raw_line(8), 0u);
    EXPECT_EQ(text(kBuf), "\n");
}

TEST_F(CoreStreamReaders, RawLineFromAnEmptyStream) {
    stream_over("");
    EXPECT_EQ(raw_line(8), 0u);
    EXPECT_EQ(line_bytes(2), std::string("\n\0", 2));
}

TEST_F(CoreStreamReaders, LineFromMemoryStopsAtTheTextsEnd) {
    const uint32_t cursor = kBuf + 0x800;
    st32(cursor, cstr(kText, "ab"));
    EXPECT_EQ(stdcall(&core_mem_read_line, cursor, kBuf, 64u), 1u);
    EXPECT_EQ(text(kBuf), "ab\n");
    EXPECT_EQ(ld32(cursor), kText + 2);
    EXPECT_EQ(stdcall(&core_mem_read_line, cursor, kBuf, 64u), 0u);
    EXPECT_EQ(ld32(cursor), kText + 2);

    st32(cursor, cstr(kText, "\nlong line\r\n"));
    EXPECT_EQ(stdcall(&core_mem_read_line, cursor, kBuf, 64u), 1u);  // empty line
    EXPECT_EQ(text(kBuf), "\n");
    EXPECT_EQ(stdcall(&core_mem_read_line, cursor, kBuf, 6u), 1u);
    EXPECT_EQ(text(kBuf), "long\n");
    EXPECT_EQ(ld32(cursor), kText + 11);  // past the carriage return
    EXPECT_EQ(stdcall(&core_mem_read_line, cursor, kBuf, 6u), 1u);
    EXPECT_EQ(text(kBuf), "\n");
    EXPECT_EQ(stdcall(&core_mem_read_line, cursor, kBuf, 6u), 0u);
}

TEST_F(CoreStreamReaders, WhiteSpaceSkipCountsNewlines) {
    words(kReader + 44, {7});
    words(kReader + 52, {cstr(kText, " \n\t x")});
    method(&core_text_skip, kReader);
    EXPECT_EQ(ld32(kReader + 52), kText + 4);
    EXPECT_EQ(ld32(kReader + 44), 8u);
    words(kReader + 52, {cstr(kText, "  ")});
    method(&core_text_skip, kReader);  // stops on the terminator
    EXPECT_EQ(ld32(kReader + 52), kText + 2);

    cstr(kText, "word \t\n ");
    stdcall(&core_str_trim_right, kText);
    EXPECT_EQ(std::string(gstr(kText), 8), std::string("word\0\0\0\0", 8));
    cstr(kText, "   ");
    stdcall(&core_str_trim_right, kText);
    EXPECT_EQ(text(kText), "");
}

TEST_F(CoreStreamReaders, KeywordReader) {
    cstr(kKeywordFormat, "%s");
    words(kKeywordTable, {cstr(kText + 0x100, "begin"), cstr(kText + 0x110, "end"),
                          cstr(kText + 0x120, "include")});
    words(kReader + 44, {0});
    words(kReader + 52, {cstr(kText, "\n  end include Begin")});
    const uint32_t result = kBuf;
    st32(result, 0xAAAA);
    EXPECT_EQ(method(&core_text_read_keyword, kReader, result) & 0xFF, 1u);
    EXPECT_EQ(ld32(result), 1u);
    EXPECT_EQ(ld32(kReader + 52), kText + 6);
    EXPECT_EQ(ld32(kReader + 44), 1u);
    EXPECT_EQ(method(&core_text_read_keyword, kReader, result) & 0xFF, 1u);
    EXPECT_EQ(ld32(result), 2u);
    st32(result, 0xAAAA);
    EXPECT_EQ(method(&core_text_read_keyword, kReader, result) & 0xFF, 0u);  // case matters
    EXPECT_EQ(ld32(result), 0xAAAAu);
    EXPECT_EQ(ld32(kReader + 52), kText + 20);  // after the token
    EXPECT_EQ(method(&core_text_read_keyword, kReader, result) & 0xFF, 0u);  // nothing left
}

TEST_F(CoreStreamReaders, KeywordTokenNeverOverrunsItsBuffer) {
    cstr(kKeywordFormat, "%s");
    words(kKeywordTable, {cstr(kText + 0x100, "a"), cstr(kText + 0x110, "b"), cstr(kText + 0x120, "c")});
    const std::string huge(5000, 'z');
    words(kReader + 52, {cstr(0x00680000, huge)});
    // The guest words just above the 4,096-byte token buffer are the frame's
    // own and the caller's; the call must come back with them intact.
    EXPECT_EQ(method(&core_text_read_keyword, kReader, kBuf) & 0xFF, 0u);
    EXPECT_EQ(ld32(kReader + 52), 0x00680000u + 4095);
}

TEST_F(CoreStreamReaders, SkipToAndReadAndReport) {
    stream_over("abc;def");
    EXPECT_EQ(method(&core_stream_skip_to, kStream, 0x1234u + ';' - 0x34), uint32_t(';'));
    EXPECT_EQ(method(&core_stream_skip_to, kStream, uint32_t('q')), 0xFFFFFFFFu);

    stream_over("0123456789");
    place(kReport, [] {
        g_cpu.eax = arg(1) * 100 + arg(2);
        ret();
    });
    EXPECT_EQ(method(&core_stream_read_and_report, kStream, kBuf, 4u, kReport, 7u), 407u);
    EXPECT_EQ(std::string(gstr(kBuf), 4), "0123");
}

TEST_F(CoreStreamReaders, SearchPathPrefixes) {
    cstr(kNoPrefixEntry, ".");
    cstr(kPathSeparator, "/");
    const uint32_t cursor = kBuf + 0x800, dest = kBuf;
    st32(cursor, cstr(kText, "D:\\data,media/,.,"));
    struct Step {
        uint8_t al;
        const char* dest;
        uint32_t cursor;
    } steps[] = {
        {1, "D:\\data/", kText + 8},
        {1, "media/", kText + 15},
        {1, "", kText + 17},   // the no-prefix entry: the path is used unchanged
        {0, "", kText + 17},   // the list ends on the trailing comma's empty rest
    };
    for (const Step& s : steps) {
        EXPECT_EQ(plain(&core_search_path_next, cursor, dest, 64u) & 0xFF, s.al);
        EXPECT_EQ(text(dest), s.dest);
        EXPECT_EQ(ld32(cursor), s.cursor);
    }
    st32(cursor, cstr(kText, "last"));
    EXPECT_EQ(plain(&core_search_path_next, cursor, dest, 64u) & 0xFF, 1u);
    EXPECT_EQ(text(dest), "last/");
    EXPECT_EQ(ld32(cursor), 0u);
    EXPECT_EQ(plain(&core_search_path_next, cursor, dest, 64u) & 0xFF, 0u);

    // An empty entry between two commas gets the separator.
    st32(cursor, cstr(kText, ",x"));
    EXPECT_EQ(plain(&core_search_path_next, cursor, dest, 64u) & 0xFF, 1u);
    EXPECT_EQ(text(dest), "/");

    // Entries that do not fit are refused and the cursor stays.
    st32(cursor, cstr(kText, "abcdef,g"));
    EXPECT_EQ(plain(&core_search_path_next, cursor, dest, 8u) & 0xFF, 0u);
    EXPECT_EQ(text(dest), "");
    EXPECT_EQ(ld32(cursor), kText);
    EXPECT_EQ(plain(&core_search_path_next, cursor, dest, 9u) & 0xFF, 1u);
    EXPECT_EQ(text(dest), "abcdef/");
    // A destination of one byte holds only the empty text.
    gmemset(dest, 0x5A, 4);
    st32(cursor, cstr(kText, "ab"));
    EXPECT_EQ(plain(&core_search_path_next, cursor, dest, 1u) & 0xFF, 0u);
    EXPECT_EQ(ld8(dest), 0);
    EXPECT_EQ(ld8(dest + 1), 0x5A);
    EXPECT_EQ(ld32(cursor), kText);
}

TEST_F(CoreStreamReaders, LittleEndianWords) {
    gwrite(kBuf, "\x78\x56\x34\x12", 4);
    EXPECT_EQ(stdcall(&core_read_le32, kBuf, kBuf + 8), kBuf + 4);
    EXPECT_EQ(ld32(kBuf + 8), 0x12345678u);
    EXPECT_EQ(stdcall(&core_write_le32, kBuf + 16, 0xA1B2C3D4u), kBuf + 20);
    EXPECT_EQ(std::string(gstr(kBuf + 16), 4), "\xD4\xC3\xB2\xA1");
}

TEST_F(CoreStreamReaders, VariableLengthIntegers) {
    struct Case {
        uint32_t value;
        std::string bytes;
        bool is_signed;
    } cases[] = {
        {0, std::string("\x00", 1), false},
        {127, "\x7F", false},
        {300, "\xAC\x02", false},
        {0xFFFFFFFFu, "\xFF\xFF\xFF\xFF\x0F", false},
        {0, std::string("\x00", 1), true},
        {64, std::string("\xC0\x00", 2), true},
        {0xFFFFFFFFu, "\x7F", true},
        {static_cast<uint32_t>(-65), "\xBF\x7F", true},
        {static_cast<uint32_t>(-128), "\x80\x7F", true},
        {63, "\x3F", true},
        {0x7FFFFFFFu, "\xFF\xFF\xFF\xFF\x07", true},
        {0x80000000u, "\x80\x80\x80\x80\x78", true},
    };
    for (const Case& c : cases) {
        gmemset(kBuf, 0xEE, 16);
        const uint32_t end =
            stdcall(c.is_signed ? &core_write_svarint : &core_write_varint, kBuf, c.value);
        EXPECT_EQ(end, kBuf + c.bytes.size()) << c.value;
        EXPECT_EQ(std::string(gstr(kBuf), c.bytes.size()), c.bytes) << c.value;
        EXPECT_EQ(ld8(end), 0xEE) << c.value;
        EXPECT_EQ(stdcall(c.is_signed ? &core_read_svarint : &core_read_varint, kBuf, kBuf + 32), end);
        EXPECT_EQ(ld32(kBuf + 32), c.value) << c.value;
    }
    // A sixth group lands at bit 3 (the shift count wraps at 32).
    gwrite(kBuf, "\x80\x80\x80\x80\x80\x01", 6);
    EXPECT_EQ(stdcall(&core_read_varint, kBuf, kBuf + 32), kBuf + 6);
    EXPECT_EQ(ld32(kBuf + 32), 8u);
}

}  // namespace
