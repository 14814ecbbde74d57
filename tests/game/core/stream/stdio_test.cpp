// StdioFileStream over temporary files through the run-time library: write,
// read back, seek, tell, characters and lines, close (twice), the reopen by
// mode number and the scan that feeds fscanf one conversion at a time.
#include "streams_test_support.h"

using namespace mirel;
using namespace cio;

extern void rtl_fscanf();

namespace {

constexpr uint32_t kStream = StreamTest::kObj;
constexpr uint32_t kOpenFn = StreamTest::kFake;
constexpr uint32_t kFscanfCounter = 0x00293F1C;

std::vector<std::string> g_modes;
int g_fscanf_calls = 0;
std::vector<std::string> g_pieces;

// Stand-in of the stream's open method (slot 23): (path, mode text), pops 8.
void open_standin() {
    const uint32_t self = g_cpu.ecx, path = arg(1), mode = arg(2);
    g_modes.push_back(gstr(mode));
    const uint32_t file = path != 0 ? crt_fopen(path, mode) : 0;
    st32(self + kStdioFile, file);
    g_cpu.eax = file != 0 ? self : 0;
    ret(8);
}

// fscanf as the run-time library runs it, counted.
void counting_fscanf() {
    ++g_fscanf_calls;
    g_pieces.push_back(gstr(arg(2)));
    rtl_fscanf();
}

class CoreStreamStdio : public StreamTest {
protected:
    void SetUp() override {
        StreamTest::SetUp();
        g_modes.clear();
        g_pieces.clear();
        g_fscanf_calls = 0;
        place(kOpenFn, open_standin);
        std::vector<uint32_t> slots(40, 0);
        slots[23] = kOpenFn;
        for (uint32_t i = 0; i < 40; ++i) st32(kVtbl + 4 * i, slots[i]);
        st32(kStream, kVtbl);
    }
    void attach(const std::string& name, const std::string& mode) {
        const uint32_t f = fopen_guest(name, mode);
        ASSERT_NE(f, 0u);
        st32(kStream + kStdioFile, f);
    }
    // The image's reopen mode texts and its jump table (mode n selects the
    // n-th case block in ascending order).
    void image_modes() {
        cstr(kReopenModeText1, "rb");
        cstr(kReopenModeText2, "wb");
        cstr(kReopenModeText3, "ab");
        cstr(kReopenModeText4, "rt");
        words(kReopenModeTable, {0x0005FEED, 0x0005FEF2, 0x0005FEF8, 0x0005FEFE, 0x0005FF04,
                                 0x0005FF0A, 0x0005FF10});
    }
};

TEST_F(CoreStreamStdio, WriteThenReadBackThroughTheRunTimeLibrary) {
    attach("out.bin", "wb");
    cstr(kText, "line one\n");
    cstr(kText + 0x100, "n=%d %s");
    cstr(kText + 0x180, "end");
    EXPECT_EQ(method(&core_stdio_stream_put_string, kStream, kText), 0u);
    EXPECT_EQ(plain(&core_stdio_stream_print, kStream, kText + 0x100, 42u, kText + 0x180), 8u);
    EXPECT_EQ(method(&core_stdio_stream_put_char, kStream, uint32_t('!')), uint32_t('!'));
    cstr(kText + 0x200, "ABCD");
    EXPECT_EQ(method(&core_stdio_stream_write, kStream, kText + 0x200, 2u, 2u), 2u);
    EXPECT_EQ(method(&core_stdio_stream_tell, kStream), 22u);
    EXPECT_EQ(method(&core_stdio_stream_close, kStream), 0u);
    EXPECT_EQ(file("out.bin"), "line one\nn=42 end!ABCD");

    attach("out.bin", "rb");
    EXPECT_EQ(method(&core_stdio_stream_file, kStream), ld32(kStream + kStdioFile));
    EXPECT_EQ(method(&core_stdio_stream_get_line, kStream, kBuf, 64u), kBuf);
    EXPECT_EQ(text(kBuf), "line one\n");
    EXPECT_EQ(method(&core_stdio_stream_get_char, kStream), uint32_t('n'));
    EXPECT_EQ(method(&core_stdio_stream_unget_char, kStream, uint32_t('N')), uint32_t('N'));
    EXPECT_EQ(method(&core_stdio_stream_get_char, kStream), uint32_t('N'));
    // The script loader's way: seek to the end for the size, back, read all.
    EXPECT_EQ(method(&core_stdio_stream_seek, kStream, 0u, 2u), 0u);
    EXPECT_EQ(method(&core_stdio_stream_tell, kStream), 22u);
    EXPECT_EQ(method(&core_stdio_stream_seek, kStream, 0u, 0u), 0u);
    gmemset(kBuf, 0, 64);
    EXPECT_EQ(method(&core_stdio_stream_read, kStream, kBuf, 4u, 10u), 5u);  // 22 bytes: 5 whole items
    EXPECT_EQ(std::string(gstr(kBuf), 22), "line one\nn=42 end!ABCD");
    EXPECT_EQ(method(&core_stdio_stream_get_char, kStream), 0xFFFFFFFFu);
    EXPECT_EQ(method(&core_stdio_stream_get_line, kStream, kBuf, 64u), 0u);
    st8(kBuf, 'x');
    EXPECT_EQ(method(&core_stdio_stream_get_line, kStream, kBuf, 1u), kBuf);  // only the terminator
    EXPECT_EQ(text(kBuf), "");
}

TEST_F(CoreStreamStdio, SecondCloseDoesNothing) {
    put_file("a.txt", "abc");
    attach("a.txt", "r");
    EXPECT_EQ(method(&core_stdio_stream_close, kStream), 0u);
    EXPECT_EQ(ld32(kStream + kStdioFile), 0u);
    // A new file may now get the same record; the stale close must not reach it.
    const uint32_t other = fopen_guest("a.txt", "r");
    ASSERT_NE(other, 0u);
    EXPECT_EQ(method(&core_stdio_stream_close, kStream), 0u);
    EXPECT_EQ(crt_fgetc(other), int32_t('a'));
    EXPECT_EQ(crt_fclose(other), 0);
}

TEST_F(CoreStreamStdio, FlushWithoutAFileFlushesEveryStream) {
    const uint32_t f = fopen_guest("w.txt", "w");
    ASSERT_NE(f, 0u);
    cstr(kText, "pending");
    ASSERT_EQ(crt_fputs(kText, f), 0);
    EXPECT_EQ(file("w.txt"), "");  // still in the stream's buffer
    EXPECT_EQ(method(&core_stdio_stream_flush, kStream), 0u);
    EXPECT_EQ(file("w.txt"), "pending");
    EXPECT_EQ(crt_fclose(f), 0);
}

TEST_F(CoreStreamStdio, ReopenChoosesTheModeText) {
    image_modes();
    put_file("r.txt", "x");
    cstr(kText, "D:\\r.txt");
    st32(kStream + kStdioPath, kText);
    st32(kStream + kStdioMode, 4);
    struct Case {
        uint32_t mode;
        const char* text;
    } cases[] = {{1, "w"},  {2, "rb"}, {3, "ab"}, {4, "a+b"}, {5, "wb"}, {6, "w+b"},
                 {7, "rt"}, {8, "a+b"}, {0, "r"}, {9, "r"},   {100, "r"}};
    for (const Case& c : cases) {
        g_modes.clear();
        st32(kStatus, 0xDEAD);
        EXPECT_EQ(method(&core_stdio_stream_reopen, kStream, kStatus, c.mode), kStatus);
        ASSERT_EQ(g_modes.size(), 1u) << c.mode;
        EXPECT_EQ(g_modes[0], c.text) << c.mode;
        EXPECT_TRUE(ok_status()) << c.mode;
        method(&core_stdio_stream_close, kStream);
    }
    // No path: the open fails and the status says so.
    st32(kStream + kStdioPath, 0);
    EXPECT_EQ(method(&core_stdio_stream_reopen, kStream, kStatus, 2u), kStatus);
    EXPECT_EQ(ld32(kStatus), 1u);
}

TEST_F(CoreStreamStdio, ScanFeedsFscanfOnePieceAtATime) {
    place(kFscanfCounter, counting_fscanf);
    put_file("s.txt", "12 34 %x7 word");
    attach("s.txt", "r");
    const uint32_t a = kBuf, b = kBuf + 4, c = kBuf + 8;
    cstr(kText, "%d %d");
    EXPECT_EQ(plain(&core_stdio_stream_scan, kStream, kText, a, b), 2u);
    EXPECT_EQ(ld32(a), 12u);
    EXPECT_EQ(ld32(b), 34u);
    EXPECT_EQ(g_fscanf_calls, 2);
    EXPECT_EQ(g_pieces, (std::vector<std::string>{"%d", " %d"}));

    g_pieces.clear();
    cstr(kText, " %%x%d");  // the doubled percent sign is literal text: one piece
    EXPECT_EQ(plain(&core_stdio_stream_scan, kStream, kText, c), 1u);
    EXPECT_EQ(ld32(c), 7u);
    EXPECT_EQ(g_pieces, (std::vector<std::string>{" %%x%d"}));

    g_pieces.clear();
    cstr(kText, " word");  // no conversion: fscanf once, nothing assigned
    EXPECT_EQ(plain(&core_stdio_stream_scan, kStream, kText), 0u);
    EXPECT_EQ(g_pieces, (std::vector<std::string>{" word"}));

    g_fscanf_calls = 0;
    cstr(kText, "");
    EXPECT_EQ(plain(&core_stdio_stream_scan, kStream, kText), 0u);
    EXPECT_EQ(plain(&core_stdio_stream_scan, kStream, 0u), 0u);
    EXPECT_EQ(g_fscanf_calls, 0);

    // At the end of the input the first -1 ends the scan with what was assigned.
    cstr(kText, "%d%d");
    EXPECT_EQ(plain(&core_stdio_stream_scan, kStream, kText, a, b), 0u);
    EXPECT_EQ(g_fscanf_calls, 1);
}

TEST_F(CoreStreamStdio, OverlongScanPieceIsCutInsideItsBuffer) {
    place(kFscanfCounter, counting_fscanf);
    put_file("s.txt", "5");
    attach("s.txt", "r");
    // 600 literal characters then a conversion: the piece holds 511 of them.
    std::string fmt(600, ' ');
    fmt += "%d";
    cstr(kText, fmt);
    EXPECT_EQ(plain(&core_stdio_stream_scan, kStream, kText, kBuf), 0u);
    ASSERT_EQ(g_pieces.size(), 1u);
    EXPECT_EQ(g_pieces[0].size(), 511u);
}

TEST_F(CoreStreamStdio, SmallAccessors) {
    st32(kStream + kStdioUnk_24, 0x80000000u);
    st32(kStream + kStdioUnk_28, 0x1234);
    g_cpu.edx = 0;
    EXPECT_EQ(method(&core_stdio_stream_flag36, kStream), 1u);
    EXPECT_EQ(g_cpu.edx, 0x80000000u);
    st32(kStream + kStdioUnk_24, 0);
    EXPECT_EQ(method(&core_stdio_stream_flag36, kStream), 0u);
    EXPECT_EQ(method(&core_stdio_stream_field40, kStream), 0x1234u);
}

}  // namespace
