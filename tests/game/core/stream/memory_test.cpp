// Memory streams: reads of whole elements, bytes, seeks outside the data,
// line reads, the step back and the formatted read in pieces.
#include "streams_test_support.h"

using namespace mirel;
using namespace cio;

namespace {

constexpr uint32_t kRead = StreamTest::kObj;          // MemoryReadStream
constexpr uint32_t kTextStream = StreamTest::kObj + 0x100;  // MemoryTextStream
constexpr uint32_t kData = 0x00670000;

class CoreStreamMemory : public StreamTest {
protected:
    void read_stream(const std::string& bytes) {
        gwrite(kData, bytes.data(), bytes.size());
        st8(kRead + 44, 1);
        words(kRead + 48, {kData, static_cast<uint32_t>(bytes.size()), 0});
    }
    void text_stream(const std::string& t) {
        cstr(kData, t);
        st8(kTextStream + 44, 0);
        words(kTextStream + 52, {static_cast<uint32_t>(t.size()), 0, kData});
    }
    int32_t pos(uint32_t s) { return lds32(s + 56); }
};

TEST_F(CoreStreamMemory, ReadCountsWholeElements) {
    read_stream("0123456789ABCDEF");
    method(&core_memstream_seek, kRead, 6u, 0u);
    EXPECT_EQ(method(&core_memstream_read, kRead, kBuf, 4u, 3u), 2u);  // 10 bytes left
    EXPECT_EQ(std::string(gstr(kBuf), 10), "6789ABCDEF");
    EXPECT_EQ(pos(kRead), 16);
    EXPECT_EQ(method(&core_memstream_read, kRead, kBuf, 1u, 4u), 0u);
    EXPECT_EQ(method(&core_memstream_tell, kRead), 16u);
    EXPECT_EQ(method(&core_memstream_data, kRead), kData);
    EXPECT_EQ(method(&core_memstream_write, kRead, kBuf, 1u, 1u), 0xFFFFFFFFu);
    method(&core_memstream_close, kRead);
    EXPECT_EQ(method(&core_memstream_read, kRead, kBuf, 1u, 1u), 0xFFFFFFFFu);
    EXPECT_EQ(method(&core_memstream_getc, kRead), 0xFFFFFFFFu);
}

TEST_F(CoreStreamMemory, BytesAreSignExtended) {
    read_stream(std::string("A\xFF\x80", 3));
    EXPECT_EQ(method(&core_memstream_getc, kRead), uint32_t('A'));
    EXPECT_EQ(method(&core_memstream_getc, kRead), 0xFFFFFFFFu);  // 0xFF reads as the end
    EXPECT_EQ(pos(kRead), 2);                                     // ... and still moves
    EXPECT_EQ(method(&core_memstream_getc, kRead), 0xFFFFFF80u);
    EXPECT_EQ(method(&core_memstream_getc, kRead), 0xFFFFFFFFu);
    EXPECT_EQ(pos(kRead), 3);
}

TEST_F(CoreStreamMemory, SeekOutsideTheDataIsReportedAndKept) {
    read_stream("abcd");
    struct Case {
        uint32_t offset, origin, result;
        int32_t pos;
    } cases[] = {
        {2, 0, 0, 2}, {1, 1, 0, 3}, {0xFFFFFFFFu, 2, 0, 3}, {5, 0, 0xFFFFFFFFu, 5},
        {0xFFFFFFFEu, 1, 0, 3}, {0xFFFFFFF0u, 1, 0xFFFFFFFFu, -13}, {0, 7, 0xFFFFFFFFu, -13},
        {0, 2, 0, 4},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(method(&core_memstream_seek, kRead, c.offset, c.origin), c.result);
        EXPECT_EQ(pos(kRead), c.pos);
    }
    method(&core_memstream_seek, kRead, 5u, 0u);
    EXPECT_EQ(method(&core_memstream_read, kRead, kBuf, 1u, 1u), 0u);
}

TEST_F(CoreStreamMemory, LineReadsKeepTheLineFeed) {
    text_stream("ab\ncdefgh\nx");
    EXPECT_EQ(method(&core_memtext_gets, kTextStream, kBuf, 64u), kBuf);
    EXPECT_EQ(text(kBuf), "ab\n");
    EXPECT_EQ(method(&core_memtext_gets, kTextStream, kBuf, 4u), kBuf);  // n - 1 bytes
    EXPECT_EQ(text(kBuf), "cde");
    EXPECT_EQ(method(&core_memtext_gets, kTextStream, kBuf, 1u), kBuf);  // the terminator alone
    EXPECT_EQ(text(kBuf), "");
    EXPECT_EQ(method(&core_memtext_gets, kTextStream, kBuf, 64u), kBuf);
    EXPECT_EQ(text(kBuf), "fgh\n");
    EXPECT_EQ(method(&core_memtext_gets, kTextStream, kBuf, 64u), kBuf);  // to the text's end
    EXPECT_EQ(text(kBuf), "x");
    EXPECT_EQ(method(&core_memtext_gets, kTextStream, kBuf, 64u), 0u);
    EXPECT_EQ(method(&core_memtext_gets, kTextStream, 0u, 64u), 0u);
    // No room at all: nothing is written.
    text_stream("abc");
    st8(kBuf, 'Q');
    EXPECT_EQ(method(&core_memtext_gets, kTextStream, kBuf, 0u), 0u);
    EXPECT_EQ(ld8(kBuf), 'Q');
    st8(kTextStream + 44, 1);
    EXPECT_EQ(method(&core_memtext_gets, kTextStream, kBuf, 64u), 0u);
}

TEST_F(CoreStreamMemory, StepBackComparesTheByte) {
    text_stream("xy");
    EXPECT_EQ(method(&core_memtext_unget, kTextStream, uint32_t('y')), 0xFFFFFFFFu);  // at 0
    st32(kTextStream + 56, 2);
    EXPECT_EQ(method(&core_memtext_unget, kTextStream, uint32_t('y')), uint32_t('y'));
    EXPECT_EQ(method(&core_memtext_unget, kTextStream, uint32_t('q')), 0xFFFFFFFFu);
    EXPECT_EQ(pos(kTextStream), 0);  // moved back in both cases
}

TEST_F(CoreStreamMemory, FormattedReadInPieces) {
    cstr(kScanCountSuffix, "%n");
    text_stream("17 42 rest");
    cstr(kText, "%d %d");
    EXPECT_EQ(plain(&core_memtext_scan, kTextStream, kText, kBuf, kBuf + 4), 2u);
    EXPECT_EQ(ld32(kBuf), 17u);
    EXPECT_EQ(ld32(kBuf + 4), 42u);
    EXPECT_EQ(pos(kTextStream), 5);
    // Literal text without a conversion, then a word.
    cstr(kText, " %s");
    EXPECT_EQ(plain(&core_memtext_scan, kTextStream, kText, kBuf + 8), 1u);
    EXPECT_EQ(text(kBuf + 8), "rest");
    EXPECT_EQ(pos(kTextStream), 10);
    // At the end: the first piece answers -1 and the position stays.
    cstr(kText, "%d");
    EXPECT_EQ(plain(&core_memtext_scan, kTextStream, kText, kBuf), 0u);
    EXPECT_EQ(pos(kTextStream), 10);
    EXPECT_EQ(plain(&core_memtext_scan, kTextStream, 0u), 0u);
    st8(kTextStream + 44, 1);
    EXPECT_EQ(plain(&core_memtext_scan, kTextStream, kText, kBuf), 0xFFFFFFFFu);
}

TEST_F(CoreStreamMemory, FormattedReadLiteralPieceAndDoubledPercent) {
    cstr(kScanCountSuffix, "%n");
    text_stream("v=%9;");
    cstr(kText, "v=%%%d;");
    EXPECT_EQ(plain(&core_memtext_scan, kTextStream, kText, kBuf), 1u);
    EXPECT_EQ(ld32(kBuf), 9u);
    EXPECT_EQ(pos(kTextStream), 5);  // the trailing ";" is a piece of its own
}

}  // namespace
