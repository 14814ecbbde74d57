// The chunk input stream: opening over a block, the one-byte rule, block
// reads, refills that hand over more data, and a stream that stays at its
// end.
#include <gtest/gtest.h>

#include "compiler_fixture.h"

namespace vmtest {
namespace {

class VmStream : public CompilerTest {
public:
    static constexpr uint32_t kZ = 0x00720000;
    static constexpr uint32_t kBlock = 0x00721000;
    static constexpr uint32_t kDest = 0x00722000;

    uint32_t open(const std::string& bytes) {
        std::memcpy(gptr(kBlock), bytes.data(), bytes.size());
        return ccall(&vm_stream_open_memory, kZ, kBlock, static_cast<uint32_t>(bytes.size()), 0x1234u);
    }
    std::string dest(uint32_t n) const { return std::string(reinterpret_cast<const char*>(gptr(kDest)), n); }
};

TEST_F(VmStream, OpeningFillsTheRecordAndANullBlockLeavesItUntouched) {
    gmemset(kZ, 0xAB, kStreamSize);
    EXPECT_EQ(ccall(&vm_stream_open_memory, kZ, 0u, 5u, 0x1234u), 0u);
    for (uint32_t i = 0; i < kStreamSize; ++i) EXPECT_EQ(ld8(kZ + i), 0xAB);
    EXPECT_EQ(open("abc"), kZ);
    EXPECT_EQ(ld32(kZ + kStreamLeft), 3u);
    EXPECT_EQ(ld32(kZ + kStreamPtr), kBlock);
    EXPECT_EQ(ld32(kZ + kStreamRefill), 0x00249D70u);
    EXPECT_EQ(ld32(kZ + kStreamData), 0u);
    EXPECT_EQ(ld32(kZ + kStreamName), 0x1234u);
    // The refill routine answers the end whatever it is given.
    EXPECT_EQ(static_cast<int32_t>(ccall(&vm_stream_refill_none, 0u)), -1);
}

TEST_F(VmStream, BytesThenTheEndForEverWithoutReadingPastTheBlock) {
    open("\xFF" "a");
    st8(kBlock + 2, 'X');  // beyond the block
    EXPECT_EQ(stream_getc(kZ), 0xFF);
    EXPECT_EQ(stream_getc(kZ), 'a');
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(stream_getc(kZ), -1);
        EXPECT_EQ(ld32(kZ + kStreamLeft), 0u);
        EXPECT_EQ(ld32(kZ + kStreamPtr), kBlock + 2);
    }
    // A block read after the end reads nothing either.
    EXPECT_EQ(ccall(&vm_stream_read, kZ, kDest, 4u), 4u);
    EXPECT_EQ(ld32(kZ + kStreamPtr), kBlock + 2);
}

TEST_F(VmStream, BlockReadsReturnWhatIsMissing) {
    struct Case {
        std::string bytes;
        uint32_t count, missing;
    };
    for (const Case& c : {Case{"", 3, 3}, Case{"abcd", 10, 6}, Case{"abcd", 0, 0}, Case{"abcdef", 4, 0}}) {
        open(c.bytes);
        gmemset(kDest, '.', 16);
        EXPECT_EQ(ccall(&vm_stream_read, kZ, kDest, c.count), c.missing) << c.bytes << " " << c.count;
        const uint32_t got = c.count - c.missing;
        EXPECT_EQ(dest(got), c.bytes.substr(0, got));
        EXPECT_EQ(ld8(kDest + got), '.');
        EXPECT_EQ(ld32(kZ + kStreamLeft), static_cast<uint32_t>(c.bytes.size()) - got);
    }
    // A size-0 stream's first byte is the end.
    open("");
    EXPECT_EQ(stream_getc(kZ), -1);
}

// A refill that hands over a second block once, then reports the end.
int g_refills = 0;
void refill_second_block() {
    const uint32_t z = arg(1);
    ++g_refills;
    if (g_refills > 1) {
        g_cpu.eax = static_cast<uint32_t>(-1);
        return ret();
    }
    static constexpr uint32_t kSecond = 0x00723000;
    std::memcpy(gptr(kSecond), "XYZ", 3);
    st32(z + kStreamLeft, 2);  // as if its first byte had been read
    st32(z + kStreamPtr, kSecond + 1);
    g_cpu.eax = 'X';
    ret();
}

TEST_F(VmStream, ARefillThatHandsOverDataIsReadOnByBothRules) {
    g_refills = 0;
    open("ab");
    st32(kZ + kStreamRefill, native(refill_second_block));
    EXPECT_EQ(ccall(&vm_stream_read, kZ, kDest, 6u), 1u);
    EXPECT_EQ(dest(5), "abXYZ");
    EXPECT_EQ(g_refills, 2);

    g_refills = 0;
    open("a");
    st32(kZ + kStreamRefill, native(refill_second_block));
    std::string got;
    for (int c; (c = stream_getc(kZ)) != -1;) got += static_cast<char>(c);
    EXPECT_EQ(got, "aXYZ");
    EXPECT_EQ(stream_getc(kZ), -1);
}

}  // namespace
}  // namespace vmtest
