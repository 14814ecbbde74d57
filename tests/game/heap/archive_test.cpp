// Object archive: the heap-name and name tables, the header, the section
// order, the directory of the path, the read buffer (reserve, refill, next
// byte) and the refusals of damaged sizes.
#include <algorithm>
#include <string>
#include <vector>

#include "game/heap/archive_test_support.h"

namespace {

using namespace archive_test;

void heap_name() {  // context slot 25: (id) -> "h<id>", id 7 has no name
    record(kContextSlotHeapName, 1);
    const uint32_t id = arg(1);
    g_cpu.eax = id == 7 ? 0 : 0x00190000 + 0x10 * id;
    ret(4);
}
void write_rest() {  // archive slot 32: answers the word at +0x1F0
    record(kArSlotWriteRest, 0);
    g_cpu.eax = ld32(g_cpu.ecx + 0x1F0);
    ret();
}

class Archive : public ArchiveTest {
protected:
    void SetUp() override {
        ArchiveTest::SetUp();
        st32(kArchive, 0x001A0000);
        object_table(0x001A0000, test_class(9));
        stub(0x001A0000, kArSlotWriteRest, &write_rest, 5);
    }
    uint32_t status_of(mirel_fn f) {
        st32(kOut, 0);
        EXPECT_EQ(method(f, kArchive, kOut), kOut);
        return ld32(kOut);
    }
    // The name list: elements whose +20 holds each name.
    void names(std::vector<std::string> list) {
        const uint32_t l = 0x001B0000;
        for (size_t i = 0; i < list.size(); ++i) {
            const uint32_t e = l + 0x100 + 0x40 * i;
            st32(e + kArNameText, cstr(e + 0x20, list[i]));
            st32(l + 0x80 + 4 * i, e);
        }
        words(l, {0, 1, static_cast<uint32_t>(list.size()), 0, l + 0x80});
        st32(kArchive + kArNames, l);
    }
};

TEST_F(Archive, HeapNameTableHoldsTheFortySixNames) {
    const uint32_t ctx = context(0, {});
    base_context(ctx);
    st32(kCtxVt + 4 * kContextSlotHeapName, kFn + 0x900);
    place(kFn + 0x900, &heap_name);
    std::string packed;
    for (uint32_t id = 0; id < 46; ++id) {
        const std::string n = id == 7 ? "" : "h" + std::to_string(id);
        if (id != 7) cstr(0x00190000 + 0x10 * id, n);
        packed += n + '\0';
    }
    for (bool swap : {false, true}) {
        st8(kArchive + kArSwap, swap);
        EXPECT_EQ(status_of(&heap_archive_write_heap_names), kOk);
        const uint32_t size = 8 + static_cast<uint32_t>(packed.size());
        EXPECT_EQ(ld32(kArchive + kArHeapNamesSize), size);
        const uint32_t block = ld32(kArchive + kArHeapNames);
        const std::string head = swap ? std::string{0, 0, 0, static_cast<char>(size), 0, 0, 0, 46}
                                      : le({size, 46});
        EXPECT_EQ(bytes_at(block, size), head + packed);
    }
    // A heap that cannot give the block: failure, nothing written.
    st8(main_heap + om_test::kRefuse, 1);
    EXPECT_EQ(status_of(&heap_archive_write_heap_names), kFailed);
    EXPECT_EQ(ld32(kArchive + kArHeapNames), 0u);
}

TEST_F(Archive, NameTableLengthsThenPackedNames) {
    names({"a", "bc", ""});
    EXPECT_EQ(status_of(&heap_archive_build_name_table), kOk);
    EXPECT_EQ(ld8(kArchive + kArHasNames), 1u);
    EXPECT_EQ(ld32(kArchive + kArNameTableSize), 30u);
    const uint32_t block = ld32(kArchive + kArNameTable);
    EXPECT_EQ(block % 16, 0u);
    EXPECT_EQ(bytes_at(block, 30), le({30, 1, 3, 2, 3, 1}) + std::string("a\0bc\0\0", 6));
    // Swapped: n + 2 words from the start.
    st8(kArchive + kArSwap, 1);
    g_calls.clear();
    EXPECT_EQ(status_of(&heap_archive_build_name_table), kOk);
    const auto swaps = calls_of(kTypeSlotSwap);
    ASSERT_EQ(swaps.size(), 1u);
    EXPECT_EQ(swaps[0].args, (std::vector<uint32_t>{ld32(kArchive + kArNameTable), 5}));
    // An empty list: no table, flag clear.
    names({});
    st32(kArchive + kArNameTable, 0);
    EXPECT_EQ(status_of(&heap_archive_build_name_table), kOk);
    EXPECT_EQ(ld8(kArchive + kArHasNames), 0u);
    EXPECT_EQ(ld32(kArchive + kArNameTable), 0u);
}

TEST_F(Archive, HeaderWordsAndFlags) {
    for (uint32_t w = 0; w < 10; ++w) st32(kArchive + kArHeaderSources[w], 0x100 + w);
    st32(kArchive + kArHeaderWord10, 0xAAAA);
    st32(kArchive + kArFormat, 0x17);
    struct Case {
        uint32_t flag_byte, bit;
    } cases[] = {{kArFlag31, kArFlagBit31}, {kArHasNames, kArFlagBit30}, {kArFlag29, kArFlagBit29},
                 {kArWantHeapNames, kArFlagBit28}};
    for (const Case& c : cases) {
        st32(kStreamObj + kWritten, 0);
        g_calls.clear();
        st8(kArchive + c.flag_byte, 1);
        EXPECT_EQ(status_of(&heap_archive_write_header), kOk);
        st8(kArchive + c.flag_byte, 0);
        EXPECT_EQ(written(), le({0x100, 0x101, 0x102, 0x103, 0x104, 0x105, 0x106, 0x107, 0x108,
                                 0x109, 0xAAAA, 0x17 | c.bit}));
        EXPECT_EQ(calls_of(kStreamWrite)[0].args[1], 4u);
        EXPECT_EQ(calls_of(kStreamWrite)[0].args[2], 12u);
        EXPECT_EQ(frees().size(), 1u);
    }
    st8(kArchive + kArSwap, 1);
    st32(kStreamObj + kWritten, 0);
    EXPECT_EQ(status_of(&heap_archive_write_header), kOk);
    EXPECT_EQ(written().substr(0, 4), std::string("\0\0\x01\x00", 4));
}

TEST_F(Archive, SectionsInTheirOrder) {
    // Section n's data is the text "S<n>" (2 bytes each).
    const uint32_t sections[][2] = {{kArSection1, kArSection1Size}, {kArSection2, kArSection2Size},
                                    {kArSection3, kArSection3Size}, {kArSection5, kArSection5Size},
                                    {kArKeys, kArKeysSize},         {kArSection6, kArSection6Size},
                                    {kArHeapNames, kArHeapNamesSize}};
    const char* texts[] = {"S1", "S2", "S3", "S5", "S4", "S6", "HN"};
    for (int i = 0; i < 7; ++i) {
        st32(kArchive + sections[i][0], cstr(kText + 0x10 * i, texts[i]));
        st32(kArchive + sections[i][1], 2);
    }
    names({"n"});
    EXPECT_EQ(status_of(&heap_archive_build_name_table), kOk);
    const uint32_t name_block = ld32(kArchive + kArNameTable);
    // The extra field: at offset 0x1E0 of the archive.
    const uint32_t member = 0x001C0000;
    st32(kArExtraFieldMember, member);
    st32(member + 8, 0x1E0);
    st32(kArchive + 0x1E0, 0x11223344);
    st32(kArchive + kArExtraField, 0);
    st8(kArchive + kArWantHeapNames, 1);
    st8(kArchive + kArSwap, 1);
    g_calls.clear();
    EXPECT_EQ(status_of(&heap_archive_write_sections), kOk);
    const std::string table = bytes_at(name_block, 18);
    EXPECT_EQ(written(), "S1S2S3" + table + "HNS5S4" + std::string("\x11\x22\x33\x44", 4) + "S6");
    EXPECT_EQ(ld32(kArchive + 0x1E0), 0x11223344u);   // the archive keeps its own value
    EXPECT_EQ(ld32(kArchive + kArNameTable), 0u);
    EXPECT_EQ(frees(), (std::vector<front_test::Call>{{main_heap, 64, {name_block}}}));
    // Section 4 is written as it stands (its builder swapped it).
    EXPECT_EQ(calls_of(kTypeSlotSwap).size(), 1u);
    // Nothing counted: failure. The skipped heap-name table counts 1.
    st32(kStreamObj + kWriteAnswer, 0);
    EXPECT_EQ(status_of(&heap_archive_write_sections), kFailed);
    st8(kArchive + kArWantHeapNames, 0);
    EXPECT_EQ(status_of(&heap_archive_write_sections), kOk);
    st8(kArchive + kArWantHeapNames, 1);
    st32(kArchive + 0x1F0, 5);
    EXPECT_EQ(status_of(&heap_archive_write_sections), kOk);
}

TEST_F(Archive, DirectoryOfThePath) {
    struct Case {
        const char* path;
        const char* directory;
    } cases[] = {{"d:/data/level\\one.arc", "d:/data/level"}, {"a\\b/c", "a\\b"},
                 {"plain.arc", ""}, {"/root.arc", ""}, {"", ""}, {"dir/", "dir"}};
    for (const Case& c : cases) {
        st32(kStreamObj + kStreamPath, cstr(kText, c.path));
        EXPECT_EQ(status_of(&heap_archive_set_directory), kOk);
        EXPECT_EQ(std::string(gstr(ld32(kArchive + kArDirectory))), c.directory) << c.path;
        const uint32_t copy = ld32(kArchive + kArDirectory);
        g_calls.clear();
        EXPECT_EQ(status_of(&heap_archive_free_directory), kOk);
        EXPECT_EQ(ld32(kArchive + kArDirectory), 0u);
        EXPECT_EQ(frees(), (std::vector<front_test::Call>{{main_heap, 64, {copy}}}));
    }
}

class ArchiveRead : public Archive {
protected:
    static constexpr uint32_t kBuffer = 0x001D0000;
    void SetUp() override {
        Archive::SetUp();
        st32(kArchive + kArBuffer, kBuffer);
        st32(kArchive + kArBufferSize, 8);
        cstr(kBuffer, "abcdefgh");
        image("0123456789ABCDEF");
    }
    uint32_t refill(int32_t pos, int32_t offset, int32_t limit) {
        st32(kArchive + kArReadPos, static_cast<uint32_t>(pos));
        st32(kArchive + kArBufferOffset, static_cast<uint32_t>(offset));
        st32(kArchive + kArReadLimit, static_cast<uint32_t>(limit));
        st32(kStreamObj + kCursor, 0);
        g_calls.clear();
        return status_of(&heap_archive_refill);
    }
};

TEST_F(ArchiveRead, RefillKeepsTheUnreadBytesAndReadsToTheLimit) {
    struct Case {
        int32_t pos, offset, limit;
        uint32_t asked;
        std::string buffer;
    } cases[] = {
        {0, 0, 100, 8, "01234567"},    // position 0: the whole buffer is consumed
        {8, 0, 100, 8, "01234567"},    // at the end: nothing kept
        {5, 0, 100, 5, "fgh01234"},    // three unread bytes kept
        {5, 90, 100, 5, "fgh01234"},   // the limit allows the full load
        {5, 95, 100, 2, "fgh01fgh"},   // the +88 limit cuts the read
        {0, 92, 100, 8, "01234567"},   // exactly to the limit
    };
    for (const Case& c : cases) {
        cstr(kBuffer, "abcdefgh");
        EXPECT_EQ(refill(c.pos, c.offset, c.limit), kOk) << c.pos << " " << c.offset;
        const auto reads = calls_of(kStreamRead);
        ASSERT_EQ(reads.size(), 1u);
        const uint32_t kept = c.pos == 0 ? 0 : 8 - static_cast<uint32_t>(c.pos);
        EXPECT_EQ(reads[0].args, (std::vector<uint32_t>{kBuffer + kept, c.asked, 1}));
        EXPECT_EQ(bytes_at(kBuffer, 8), c.buffer);
        EXPECT_EQ(ld32(kArchive + kArReadPos), 0u);
    }
    // A short stream: failure, the position stays.
    image("01");
    EXPECT_EQ(refill(5, 0, 100), kFailed);
    EXPECT_EQ(ld32(kArchive + kArReadPos), 5u);
}

TEST_F(ArchiveRead, DamagedSizesAreRefused) {
    struct Case {
        int32_t size, pos, offset, limit;
    } cases[] = {
        {8, 5, 95, 90},    // limit below the position
        {8, 0, 100, 99},   // limit below the buffer's offset
        {8, 9, 0, 100},    // position past the buffer
        {8, -1, 0, 100},   // negative position
        {0, 0, 0, 100},    // no buffer size
        {-8, 0, 0, 100},
    };
    for (const Case& c : cases) {
        st32(kArchive + kArBufferSize, static_cast<uint32_t>(c.size));
        testing::internal::CaptureStderr();
        EXPECT_EQ(refill(c.pos, c.offset, c.limit), kFailed) << c.size << " " << c.pos;
        const std::string report = testing::internal::GetCapturedStderr();
        EXPECT_EQ(std::count(report.begin(), report.end(), '\n'), 1) << report;
        EXPECT_TRUE(calls_of(kStreamRead).empty());
        EXPECT_EQ(bytes_at(kBuffer, 8), "abcdefgh");
    }
}

TEST_F(ArchiveRead, NextUnreadByte) {
    st32(kArchive + kArReadPos, 3);
    st32(kArchive + kArDirectRead, 0x00ABCDEF);
    st32(kStreamObj + kStreamMode, kArReadThroughBuffer);
    EXPECT_EQ(method(&heap_archive_read_pointer, kArchive), kBuffer + 3);
    st32(kStreamObj + kStreamMode, 2);
    EXPECT_EQ(method(&heap_archive_read_pointer, kArchive), 0x00ABCDEFu);
}

TEST_F(ArchiveRead, ReserveSizesTheBuffer) {
    auto reserve = [this](int32_t n) {
        st32(kOut, 0);
        g_calls.clear();
        EXPECT_EQ(method(&heap_archive_reserve_buffer, kArchive, kOut, static_cast<uint32_t>(n)), kOut);
        return ld32(kOut);
    };
    // Large enough: kept with its contents.
    EXPECT_EQ(reserve(8), kOk);
    EXPECT_EQ(ld32(kArchive + kArBuffer), kBuffer);
    EXPECT_TRUE(g_calls.empty());
    // Too small: freed, then sized from the configuration or the stream.
    st32(kArchive + kArConfiguredSize, 0xFFFFFFFFu);
    st32(kStreamObj + kStreamSize, 5);
    st32(kStreamObj + kStreamAlignment, 32);
    EXPECT_EQ(reserve(10), kOk);
    EXPECT_EQ(frees(), (std::vector<front_test::Call>{{main_heap, 64, {kBuffer}}}));
    EXPECT_EQ(calls_of(53), (std::vector<front_test::Call>{{main_heap, 53, {12, 32}}}));
    EXPECT_EQ(ld32(kArchive + kArBufferSize), 12u);
    EXPECT_EQ(ld32(kArchive + kArBuffer) % 32, 0u);
    st32(kArchive + kArConfiguredSize, 30);
    EXPECT_EQ(reserve(13), kOk);
    EXPECT_EQ(ld32(kArchive + kArBufferSize), 32u);
    // A failed allocation: failure, no buffer, the rounded size kept.
    st8(main_heap + om_test::kRefuse, 1);
    EXPECT_EQ(reserve(41), kFailed);
    EXPECT_EQ(ld32(kArchive + kArBuffer), 0u);
    EXPECT_EQ(ld32(kArchive + kArBufferSize), 44u);
    // A size that cannot be rounded within the signed size word.
    st8(main_heap + om_test::kRefuse, 0);
    EXPECT_EQ(reserve(0x7FFFFFFE), kFailed);
    EXPECT_TRUE(calls_of(53).empty());
}

}  // namespace
