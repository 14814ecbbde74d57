// File stream writing: block writes to a file object and into the memory
// buffer, buffer growth, and the text writers of memory streams.
#include "game/arr/fstream_write.h"

#include <string>

#include "game/heap/file_stream.h"
#include "game/heap/object_model_test_support.h"

namespace {

using namespace mirel;
using namespace arr;
using namespace heap;

// File object stand-in: slot 25 answers the word at +0x10 of the file, or
// the requested count when that word is kAll; calls are recorded.
constexpr uint32_t kAll = 0x7FFFFFFF;
void file_write() {
    front_test::record(kFileSlotWrite, 3);
    const uint32_t fixed = ld32(g_cpu.ecx + 0x10);
    g_cpu.eax = fixed == kAll ? arg(3) : fixed;
    ret(12);
}
void file_seek() {
    front_test::record(kFileSlotSeek, 3);
    g_cpu.eax = 0;
    ret(12);
}

class FstreamWrite : public om_test::ObjectModelTest {
protected:
    static constexpr uint32_t kStream = 0x00100000, kFile = 0x00101000, kFileVt = 0x00102000,
                              kData = 0x00110000, kFormat = 0x00120000, kText = 0x00130000;
    void SetUp() override {
        ObjectModelTest::SetUp();
        gmemset(kStream, 0, 0x80);
        st8(kStream + kFsOpen, 1);
        st32(kFileVt + 4 * kFileSlotWrite, kStubs + 0x1000);
        st32(kFileVt + 4 * kFileSlotSeek, kStubs + 0x1010);
        place(kStubs + 0x1000, &file_write);
        place(kStubs + 0x1010, &file_seek);
        words(kFile, {kFileVt, 1, 0, 0, kAll});
        for (uint32_t i = 0; i < 64; ++i) st8(kData + i, static_cast<uint8_t>('A' + i % 26));
    }
    // A memory stream whose buffer (of `capacity`) holds `text`, at `position`.
    void memory(const std::string& text, uint32_t capacity, uint32_t position) {
        const uint32_t block = capacity == 0 ? 0 : om_test::bump(main_heap, capacity, 4);
        for (size_t i = 0; i < text.size(); ++i) st8(block + i, static_cast<uint8_t>(text[i]));
        st32(kStream + kFsImage, block);
        st32(kStream + kFsMemoryFile, capacity);
        st32(kStream + kFsSize, static_cast<uint32_t>(text.size()));
        st32(kStream + kFsPosition, position);
    }
    std::string contents() const {
        return std::string(gstr(ld32(kStream + kFsImage)), ld32(kStream + kFsSize));
    }
    int32_t write(uint32_t size, uint32_t count) {
        return static_cast<int32_t>(method(&arr_fstream_write, kStream, kData, size, count));
    }
};

TEST_F(FstreamWrite, GrowthDoublesThenStepsByOneMebibyte) {
    struct Case {
        uint32_t capacity, n, allocated;
    } cases[] = {
        {0, 0x100001, 0x200001}, {0, 0x100000, 0x200000}, {0, 1, 2}, {16, 20, 40}, {16, 16, 0},
    };
    for (const Case& c : cases) {
        front_test::g_calls.clear();
        st32(main_heap + om_test::kRegionEnd, kRegions + 0x00F00000);
        memory("", c.capacity, 0);
        const uint32_t old = ld32(kStream + kFsImage);
        EXPECT_EQ(method(&arr_fstream_set_size, kStream, c.n), 0u);
        EXPECT_EQ(ld32(kStream + kFsSize), c.n);
        const auto grown = calls_of(c.capacity == 0 ? 52 : 56);
        if (c.allocated == 0) {
            EXPECT_TRUE(grown.empty());
            EXPECT_EQ(ld32(kStream + kFsMemoryFile), c.capacity);
            continue;
        }
        ASSERT_EQ(grown.size(), 1u) << c.n;
        EXPECT_EQ(grown[0].args.back(), c.allocated);
        if (c.capacity != 0) {
            EXPECT_EQ(grown[0].args[0], old);
        }
        EXPECT_EQ(ld32(kStream + kFsMemoryFile), c.allocated);
        EXPECT_NE(ld32(kStream + kFsImage), old);
    }
    // The size may shrink; the capacity stays.
    EXPECT_EQ(method(&arr_fstream_set_size, kStream, 3u), 0u);
    EXPECT_EQ(ld32(kStream + kFsSize), 3u);
    EXPECT_EQ(ld32(kStream + kFsMemoryFile), 16u);
}

TEST_F(FstreamWrite, FailedGrowthKeepsTheBuffer) {
    memory("abcd", 4, 4);
    const uint32_t block = ld32(kStream + kFsImage);
    st8(main_heap + om_test::kRefuse, 1);
    EXPECT_EQ(method(&arr_fstream_set_size, kStream, 9u), 0xFFFFFFFFu);
    EXPECT_EQ(write(1, 3), -1);
    EXPECT_EQ(method(&arr_fstream_puts, kStream, cstr(kText, "xyz")), 0xFFFFFFFFu);
    EXPECT_EQ(method(&arr_fstream_putc, kStream, 0x31u), 0xFFFFFFFFu);
    EXPECT_EQ(ld32(kStream + kFsImage), block);
    EXPECT_EQ(ld32(kStream + kFsMemoryFile), 4u);
    EXPECT_EQ(contents(), "abcd");
    EXPECT_EQ(ld32(kStream + kFsPosition), 4u);
    // Sizes past the signed size word are refused without a call.
    st8(main_heap + om_test::kRefuse, 0);
    front_test::g_calls.clear();
    EXPECT_EQ(method(&arr_fstream_set_size, kStream, 0x80000000u), 0xFFFFFFFFu);
    EXPECT_EQ(method(&arr_fstream_set_size, kStream, 0x7FF80000u), 0xFFFFFFFFu);
    EXPECT_EQ(write(0x10000, 0x10000), -1);
    EXPECT_TRUE(front_test::g_calls.empty());
    EXPECT_EQ(contents(), "abcd");
}

TEST_F(FstreamWrite, BlockWriteEndsTheStreamTextKeepsTheRest) {
    memory(std::string(100, '-'), 100, 10);
    EXPECT_EQ(write(1, 5), 5);
    EXPECT_EQ(ld32(kStream + kFsSize), 15u);
    EXPECT_EQ(ld32(kStream + kFsPosition), 15u);
    EXPECT_EQ(contents(), std::string(10, '-') + "ABCDE");

    memory(std::string(100, '-'), 100, 10);
    EXPECT_EQ(method(&arr_fstream_puts, kStream, cstr(kText, "hello")), 5u);
    EXPECT_EQ(ld32(kStream + kFsSize), 100u);
    EXPECT_EQ(ld32(kStream + kFsPosition), 15u);
    std::string expected(100, '-');
    expected.replace(10, 5, "hello");
    EXPECT_EQ(contents(), expected);

    // Text that reaches the end lengthens the stream.
    memory("ab", 2, 1);
    EXPECT_EQ(method(&arr_fstream_puts, kStream, cstr(kText, "xyz")), 3u);
    EXPECT_EQ(method(&arr_fstream_putc, kStream, 0x141u), 0x41u);
    EXPECT_EQ(contents(), "axyzA");
    EXPECT_EQ(method(&arr_fstream_puts, kStream, 0u), 0xFFFFFFFFu);
}

TEST_F(FstreamWrite, BlockWriteForms) {
    struct Case {
        uint32_t mode, position, size, count;
        int32_t result;
        const char* contents;
        uint32_t end;
    } cases[] = {
        {0, 2, 2, 2, 2, "01ABCD", 6},
        {2, 1, 2, 2, 2, "0123ABCD", 8},   // append mode starts at the size
        {0, 1, 0, 5, 0, "0123", 1},       // element size 0: nothing
        {0, 3, 4, 0, 0, "012", 3},        // count 0: the size becomes the position
    };
    for (const Case& c : cases) {
        memory("0123", 8, c.position);
        st32(kStream + kFsMode, c.mode);
        EXPECT_EQ(write(c.size, c.count), c.result);
        EXPECT_EQ(contents(), c.contents);
        EXPECT_EQ(ld32(kStream + kFsPosition), c.end);
    }
    st8(kStream + kFsOpen, 0);
    EXPECT_EQ(write(1, 1), -1);
}

TEST_F(FstreamWrite, FileBackedWritesGoToTheFileObject) {
    st8(kStream + kFsOnDevice, 1);
    st32(kStream + kFsDevice, kFile);
    st32(kStream + kFsHandle, 0x4D);
    struct Case {
        uint32_t mode;
        int32_t answered;
        int32_t result;
        bool seeks;
    } cases[] = {{0, kAll, 3, false}, {6, kAll, 3, true}, {0, 7, 1, false}, {0, -4, -1, false}};
    for (const Case& c : cases) {
        front_test::g_calls.clear();
        st32(kStream + kFsMode, c.mode);
        st32(kFile + 0x10, static_cast<uint32_t>(c.answered));
        EXPECT_EQ(write(4, 3), c.result);
        const auto writes = calls_of(kFileSlotWrite);
        ASSERT_EQ(writes.size(), 1u);
        EXPECT_EQ(writes[0].args, (std::vector<uint32_t>{0x4D, kData, 12}));
        EXPECT_EQ(calls_of(kFileSlotSeek).size(), c.seeks ? 1u : 0u);
    }
    // The buffer of a stream on its file is not sized: +0x30 and the image stay.
    words(kStream + kFsMemoryFile, {0x00AB0000, 77, 0, 0x00AB0000});
    EXPECT_EQ(method(&arr_fstream_set_size, kStream, 0x200u), 0xFFFFFFFFu);
    EXPECT_EQ((std::vector<uint32_t>{ld32(kStream + kFsMemoryFile), ld32(kStream + kFsSize),
                                     ld32(kStream + kFsImage)}),
              (std::vector<uint32_t>{0x00AB0000, 77, 0x00AB0000}));
    // The text writers are for memory streams only.
    EXPECT_EQ(method(&arr_fstream_putc, kStream, 0x41u), 0xFFFFFFFFu);
    EXPECT_EQ(method(&arr_fstream_puts, kStream, cstr(kText, "x")), 0xFFFFFFFFu);
    EXPECT_EQ(plain(&arr_fstream_printf, kStream, cstr(kFormat, "x")), 0xFFFFFFFFu);
}

TEST_F(FstreamWrite, PrintFormatsShortAndLongText) {
    memory("", 0, 0);
    EXPECT_EQ(plain(&arr_fstream_printf, kStream, cstr(kFormat, "%d-%s"), 42u, cstr(kText, "ok")),
              5u);
    EXPECT_EQ(contents(), "42-ok");
    // Text longer than the 16 KiB area arrives in full.
    st32(main_heap + om_test::kRegionEnd, kRegions + 0x00F00000);
    const std::string big(0x5000, 'q');
    EXPECT_EQ(plain(&arr_fstream_printf, kStream, cstr(kFormat, "%s!"), cstr(kText, big)),
              0x5001u);
    EXPECT_EQ(contents(), "42-ok" + big + "!");
    EXPECT_EQ(ld32(kStream + kFsPosition), 5u + 0x5001u);
}

}  // namespace
