// Archive data blocks through the buffer ring: writes with padding and
// load changes, swapped and converted element types, reads that straddle
// loads, the resolution after reading, and refusals of damaged blocks.
#include <algorithm>
#include <string>
#include <vector>

#include "game/heap/archive_test_support.h"

namespace {

using namespace archive_test;

class ArchiveBlocks : public ArchiveTest {
protected:
    static constexpr uint32_t kBlock = 0x001E0000, kData = 0x001E1000, kBuffer = 0x001F0000,
                              kTypes = 0x001E2000;
    uint32_t plain = 0, converted = 0, flagged = 0;
    void SetUp() override {
        ArchiveTest::SetUp();
        // Class tree: converted (0x3B6F0C) <- flagged (0x3B6F40) derive.
        const uint32_t conv_cls = test_class(30), flag_cls = test_class(31);
        st32(flag_cls + core::kClassParent, conv_cls);
        st32(kConvertedClassSlot, conv_cls);
        st32(kFlaggedClassSlot, flag_cls);
        plain = type(1, 2);
        converted = type(2, 4, conv_cls);
        flagged = type(3, 4, flag_cls);
        words(kTypes + 0x40, {plain, converted, flagged});
        words(kTypes, {0, 1, 3, 3, kTypes + 0x40});
        st32(kArchive + kArTypes, kTypes);
        gmemset(kBlock, 0, 0x40);
        st32(kBlock + kBlkData, kData);
        st32(kArchive + kArBuffer, kBuffer);
        gmemset(kBuffer, '.', 16);
        ring(0, 16, 0, 16, 1000);
    }
    void ring(int32_t pos, int32_t load, int32_t moved, int32_t left, int32_t end) {
        words(kArchive + kArRingPos, {static_cast<uint32_t>(pos), static_cast<uint32_t>(load),
                                      0, static_cast<uint32_t>(moved), static_cast<uint32_t>(left)});
        st32(kArchive + kArBuffer, kBuffer);
        st32(kArchive + kArTransferEnd, static_cast<uint32_t>(end));
    }
    std::vector<int32_t> ring_state() const {
        return {lds32(kArchive + kArRingPos), lds32(kArchive + kArBufferSize),
                lds32(kArchive + kArMoved), lds32(kArchive + kArRingLeft)};
    }
    void block(uint32_t type, const std::string& bytes) {
        st32(kBlock + kBlkType, type);
        st32(kBlock + kBlkLength, static_cast<uint32_t>(bytes.size()));
        std::memcpy(gptr(kData), bytes.data(), bytes.size());
    }
    void write() { method(&heap_archive_block_write, kBlock, kArchive); }
    void read() { method(&heap_archive_block_read, kBlock, kArchive); }
    // Runs `f` and answers the number of report lines it printed.
    template <class F>
    static long reports(F f) {
        testing::internal::CaptureStderr();
        f();
        const std::string out = testing::internal::GetCapturedStderr();
        return std::count(out.begin(), out.end(), '\n');
    }
};

TEST_F(ArchiveBlocks, ConversionTestFollowsTheClassChain) {
    for (auto [t, yes] : {std::pair{plain, false}, {converted, true}, {flagged, true}}) {
        st32(kBlock + kBlkType, t);
        EXPECT_EQ(method(&heap_archive_block_needs_conversion, kBlock) & 0xFF, yes ? 1u : 0u);
    }
}

TEST_F(ArchiveBlocks, WritePadsAndWritesFullLoads) {
    block(plain, "0123456789");
    write();
    EXPECT_EQ(ring_state(), (std::vector<int32_t>{12, 16, 0, 4}));
    EXPECT_EQ(bytes_at(kBuffer, 16), "0123456789......");
    EXPECT_EQ(written(), "");
    // The next 6 bytes fill the load: it goes out and a new one starts.
    block(plain, "ABCDEF");
    write();
    EXPECT_EQ(written(), "0123456789..ABCD");
    EXPECT_EQ(ring_state(), (std::vector<int32_t>{4, 16, 16, 12}));
    EXPECT_EQ(bytes_at(kBuffer, 6), "EF2345");
    // A block of length 0 still pads.
    block(plain, "");
    ring(5, 16, 0, 11, 1000);
    write();
    EXPECT_EQ(ring_state(), (std::vector<int32_t>{8, 16, 0, 8}));
}

TEST_F(ArchiveBlocks, LastLoadStopsAtTheTransferEnd) {
    ring(0, 16, 0, 16, 20);
    block(plain, std::string("0123456789ABCDEFwxyz", 20));
    write();
    EXPECT_EQ(written(), "0123456789ABCDEFwxyz");
    EXPECT_EQ(ring_state(), (std::vector<int32_t>{0, 0, 20, 0}));
}

TEST_F(ArchiveBlocks, SwappedWriteLeavesMemoryUnchanged) {
    st8(kArchive + kArSwap, 1);
    block(plain, "abcdef");
    write();
    EXPECT_EQ(bytes_at(kData, 6), "abcdef");
    EXPECT_EQ(bytes_at(kBuffer, 8), "badcfe..");
    EXPECT_EQ(calls_of(kTypeSlotSwap).size(), 2u);
}

TEST_F(ArchiveBlocks, ConvertedElementsGoOneByOneAndCarryOverLoadEnds) {
    block(converted, "AAAABBBBCC");   // two elements and a 2-byte tail
    ring(10, 16, 0, 6, 1000);
    write();
    const auto conv = calls_of(kTypeSlotToArchive);
    ASSERT_EQ(conv.size(), 2u);
    EXPECT_EQ(conv[0].args[0], kBuffer + 10);   // fits: converted in place
    EXPECT_NE(conv[1].args[0], kBuffer + 14);   // would straddle: converted aside
    EXPECT_EQ(written(), "..........BBBBCC");
    EXPECT_EQ(bytes_at(kBuffer, 4), "CCCC");     // the carried half, then the tail
    EXPECT_EQ(ring_state(), (std::vector<int32_t>{4, 16, 16, 12}));
    EXPECT_EQ(bytes_at(kData, 10), "AAAABBBBCC");
}

TEST_F(ArchiveBlocks, ReadStraddlingALoadRefillsOnce) {
    image("WXYZ0123456789abcdefghijklmnop");
    ring(12, 16, 16, 4, 1000);
    cstr(kBuffer + 12, "wxyz");
    block(plain, std::string(10, '?'));
    read();
    EXPECT_EQ(bytes_at(kData, 10), "wxyzWXYZ01");
    EXPECT_EQ(calls_of(kStreamRead).size(), 1u);
    EXPECT_EQ(ring_state(), (std::vector<int32_t>{8, 16, 32, 8}));
    // A read that ends at the load's end wraps to nothing unread.
    block(plain, std::string(8, '?'));
    read();
    EXPECT_EQ(bytes_at(kData, 8), "456789ab");
    EXPECT_EQ(ring_state(), (std::vector<int32_t>{0, 16, 32, 0}));
}

TEST_F(ArchiveBlocks, DamagedBlocksAreRefusedWithOneLine) {
    image("0123456789");
    struct Case {
        const char* what;
        int32_t length, pos, load, moved, left, end;
        uint32_t read_answer;
        std::string data;
    } cases[] = {
        {"past the stream", 12, 0, 16, 0, 0, 8, kAsCount, std::string(8, '0') + std::string(4, '\0')},
        {"short read", 6, 0, 16, 0, 0, 1000, 0, std::string(6, '\0')},
        {"empty load", 4, 0, 0, 0, 0, 1000, kAsCount, std::string(4, '\0')},
        {"position past the load", 4, 20, 16, 0, 0, 1000, kAsCount, std::string(4, '\0')},
        {"more left than the load", 4, 0, 16, 0, 17, 1000, kAsCount, std::string(4, '\0')},
    };
    for (const Case& c : cases) {
        image("00000000000000000000");
        st32(kStreamObj + kReadAnswer, c.read_answer);
        ring(c.pos, c.load, c.moved, c.left, c.end);
        block(plain, std::string(static_cast<size_t>(c.length), '?'));
        EXPECT_EQ(reports([this] { read(); }), 1) << c.what;
        EXPECT_EQ(bytes_at(kData, static_cast<uint32_t>(c.length)), c.data) << c.what;
    }
    // Writing past the transfer end stops there.
    ring(0, 4, 0, 4, 4);
    block(plain, "ABCDEFGH");
    EXPECT_EQ(reports([this] { write(); }), 1);
    EXPECT_EQ(written(), "ABCD");
    // Element size 0 where elements are counted.
    st16(converted + kTypeElementSize, 0);
    ring(0, 16, 0, 16, 1000);
    block(converted, "ABCD");
    EXPECT_EQ(reports([this] { write(); }), 1);
    EXPECT_TRUE(calls_of(kTypeSlotToArchive).empty());
}

TEST_F(ArchiveBlocks, ResolveLooksUpTheTypeThenSwapsOrConverts) {
    st8(kArchive + kArSwap, 1);
    // Plain: swapped in bulk.
    st32(kBlock + kBlkTypeIndex, 0);
    block(0, "abcd");
    method(&heap_archive_block_resolve, kBlock, kArchive);
    EXPECT_EQ(ld32(kBlock + kBlkType), plain);
    EXPECT_EQ(bytes_at(kData, 4), "badc");
    // Flagged converted type: the block's byte while converting, restored.
    st8(flagged + kTypeFlag, 0x33);
    st8(kBlock + kBlkFlag, 0x77);
    st32(kBlock + kBlkTypeIndex, 2);
    block(0, "BBBBCCCC");
    g_calls.clear();
    method(&heap_archive_block_resolve, kBlock, kArchive);
    EXPECT_EQ(bytes_at(kData, 8), "AAAABBBB");
    const auto conv = calls_of(kTypeSlotFromArchive);
    ASSERT_EQ(conv.size(), 2u);
    EXPECT_EQ(conv[1].args, (std::vector<uint32_t>{kData + 4, kData + 4, kArchive, 1, 0x77}));
    EXPECT_EQ(ld8(flagged + kTypeFlag), 0x33u);
    // A type index outside the list is refused; the block stays as it is.
    for (uint32_t index : {3u, 0xFFFFFFFFu, 0x40000000u}) {
        st32(kBlock + kBlkTypeIndex, index);
        st32(kBlock + kBlkType, 0x5555);
        EXPECT_EQ(reports([this] { method(&heap_archive_block_resolve, kBlock, kArchive); }), 1);
        EXPECT_EQ(ld32(kBlock + kBlkType), 0x5555u);
        EXPECT_EQ(bytes_at(kData, 8), "AAAABBBB");
    }
}

}  // namespace
