// File block reader: seek, buffer from the caller or the owner heap, zero
// fill, read; each failure prints its line, flushes and closes the reader.
#include "game/arr/file_reader.h"

#include <string>

#include "game/heap/object_model_test_support.h"
#include "game/heap/print_test_support.h"

namespace {

using namespace mirel;
using namespace arr;
using front_test::record;
using om_test::recorded;

// Stream stand-in: seek answers the word at +0x10; read copies "DATA..."
// and answers the word at +0x14 as the element count.
void stream_seek() {
    record(kReaderStreamSeek, 2);
    g_cpu.eax = ld32(g_cpu.ecx + 0x10);
    ret(8);
}
void stream_read() {
    record(kReaderStreamRead, 3);
    const uint32_t answered = ld32(g_cpu.ecx + 0x14);
    gmemcpy(arg(1), g_cpu.ecx + 0x100, answered == 1 ? arg(2) : arg(2) / 2);
    g_cpu.eax = answered;
    ret(12);
}

class FileReader : public print_test::PrintTest {
protected:
    static constexpr uint32_t kReader = 0x00100000, kReaderVt = 0x00101000,
                              kStream = 0x00102000, kStreamVt = 0x00103000, kStubs = kFn + 0x1000,
                              kOut = 0x00110000, kBuf = 0x00111000, kName = 0x00112000;
    void SetUp() override {
        PrintTest::SetUp();
        slot(kStreamVt, kReaderStreamSeek, &stream_seek, 0);
        slot(kStreamVt, kReaderStreamRead, &stream_read, 1);
        slot(kStreamVt, kReaderStreamClose, &recorded<kReaderStreamClose, 0>, 2);
        slot(kReaderVt, kReaderSlotClosed, &recorded<kReaderSlotClosed, 0>, 3);
        slot(kReaderVt, kReaderSlotClose, &arr_filereader_close, 4);
        words(kReader, {kReaderVt, 1, cstr(kName, "level.pak"), kStream});
        words(kStream, {kStreamVt, 1});
        words(kStream + 0x10, {0, 1});
        cstr(kStream + 0x100, "DATA-BLOCK-0123456789");
        cstr(kReaderSeekFailed, "seek %d failed in %s\n");
        cstr(kReaderNoMemory, "no %d bytes for %s\n");
        cstr(kReaderReadFailed, "read failed in %s\n");
        heap(0);
        list(0x00120000, false, {kHeaps});
    }
    void slot(uint32_t vt, uint32_t n, mirel_fn fn, uint32_t k) {
        st32(vt + 4 * n, kStubs + 16 * k);
        place(kStubs + 16 * k, fn);
    }
    uint32_t read(uint32_t offset, uint32_t bytes, uint32_t buffer_ptr) {
        st32(kOut, 0);
        EXPECT_EQ(method(&arr_filereader_read_block, kReader, kOut, offset, bytes, buffer_ptr), kOut);
        return ld32(kOut);
    }
    bool closed() const { return !calls_of(kReaderSlotClosed).empty(); }
};

TEST_F(FileReader, ReadsIntoTheCallersBufferAfterZeroingIt) {
    gmemset(kBuf + 0x100, 0x7E, 16);
    st32(kBuf, kBuf + 0x100);
    EXPECT_EQ(read(0x40, 8, kBuf), kOk);
    EXPECT_EQ(std::string(gstr(kBuf + 0x100), 9), std::string("DATA-BLO~"));
    EXPECT_EQ(calls_of(kReaderStreamSeek)[0].args, (std::vector<uint32_t>{0x40, 0}));
    EXPECT_EQ(calls_of(kReaderStreamRead)[0].args, (std::vector<uint32_t>{kBuf + 0x100, 8, 1}));
    EXPECT_FALSE(closed());
    EXPECT_TRUE(print_test::g_journal.empty());
}

TEST_F(FileReader, FailuresReportFlushAndClose) {
    struct Case {
        uint32_t seek_answer, read_answer;
        bool refuse_heap, caller_buffer;
        const char* line;
        bool buffer_stored;
    } cases[] = {
        {0xFFFFFFFFu, 1, false, false, "1:seek 64 failed in level.pak\n", false},
        {0, 1, true, false, "1:no 8 bytes for level.pak\n", false},
        {0, 0, false, false, "1:read failed in level.pak\n", true},
        {0, 0, false, true, "1:read failed in level.pak\n", true},
    };
    for (const Case& c : cases) {
        front_test::g_calls.clear();
        print_test::g_journal.clear();
        words(kStream + 0x10, {c.seek_answer, c.read_answer});
        // A heap whose region is used up refuses.
        st32(kHeaps + front_test::kRegionEnd, c.refuse_heap ? ld32(kHeaps + front_test::kNext)
                                                              : kRegions + 0x10000);
        st32(kBuf, c.caller_buffer ? kBuf + 0x100 : 0);
        gmemset(kBuf + 0x100, 0x7E, 16);
        EXPECT_EQ(read(0x40, 8, kBuf), kFailed) << c.line;
        ASSERT_FALSE(print_test::g_journal.empty());
        EXPECT_EQ(print_test::g_journal[0], c.line);
        EXPECT_EQ(print_test::g_journal[1], "flush1");
        EXPECT_TRUE(closed());
        EXPECT_EQ(calls_of(kReaderStreamClose).size(), 1u);
        EXPECT_EQ(ld32(kBuf) != 0, c.buffer_stored);
        if (c.buffer_stored) {
            // Half the block arrived; the rest is zero, nothing stale.
            const uint32_t b = ld32(kBuf);
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(gptr(b)), 8),
                      std::string("DATA\0\0\0\0", 8));
        }
    }
}

}  // namespace
