// Shift_JIS byte texts into WideStrings: the table, the line-break rules,
// two-byte characters and their edges, and the buffer's size.
#include <set>

#include "tests/game/fw/text_world.h"

namespace {

using namespace text_world;

class TextSjis : public TextWorld {
protected:
    uint32_t convert(const std::string& b, uint32_t result = 0x00700000) {
        const uint32_t esp0 = g_cpu.esp;
        EXPECT_EQ(thiscall(&fw_text_from_sjis, kComponent, result, bytes(b)), result);
        EXPECT_EQ(g_cpu.esp, esp0);
        return ld32(result);
    }
};

TEST(TextSjisTable, OneToOneOver424Pairs) {
    std::set<uint16_t> utf, sjis;
    for (const fwtext::SjisPair& p : fwtext::kSjisTable) {
        EXPECT_NE(p.utf16, 0);
        utf.insert(p.utf16);
        sjis.insert(p.sjis);
        EXPECT_EQ(fwtext::sjis_to_utf16(p.sjis), p.utf16);
    }
    EXPECT_EQ(fwtext::kSjisTable.size(), 424u);
    EXPECT_EQ(utf.size(), 424u);
    EXPECT_EQ(sjis.size(), 424u);
    EXPECT_EQ(fwtext::sjis_to_utf16(0x88A0), 0);
}

TEST_F(TextSjis, Cases) {
    const struct {
        std::string in;
        std::vector<uint16_t> out;
    } cases[] = {
        {"", {}},
        {"AB\nD", {'A', 'B', 0x000A, 'D'}},
        {"A\nB", {'A', 'B'}},
        {"\nAB", {'A', 'B'}},
        {"\rA\rB\r\nC\r", {'A', 'B', 0x000A, 'C'}},
        {"AB\n\nC", {'A', 'B', 0x000A, 0x000A, 'C'}},
        {"\x82\xA0", {0x3042}},
        {"\x88\xA2", {0x00B5}},
        {"\x88\xB5", {0x00E9}},
        {"\x81\x60", {0xFF5E}},
        {"\x81\x7C", {0xFF0D}},
        {"\x82\x9F" "A", {0x3041, 'A'}},
        {"X\x88\xA0Y", {'X', 'Y'}},
        {"X\xE9" "AY", {'X', 'Y'}},
        {"\xE9\x82\xA0", {}},  // 0xE9 takes 0x82; 0xA0 then takes the terminator
        {"AB\x82", {'A', 'B'}},
        {"a~#z", {'a', 'z'}},
    };
    for (const auto& c : cases) {
        const uint32_t wide = convert(c.in);
        ASSERT_NE(wide, 0u);
        EXPECT_EQ(codes(wide), c.out) << "input of " << c.in.size() << " bytes";
        EXPECT_EQ(ld32(wide + 4), 1u);
    }
}

TEST_F(TextSjis, EmptyTextIsOneZeroCode) {
    const uint32_t wide = convert("");
    const uint32_t buffer = ld32(wide + 12);
    ASSERT_NE(buffer, 0u);
    EXPECT_GE(world.sizes.at(buffer), 2u);
    EXPECT_EQ(ld16(buffer), 0);
}

TEST_F(TextSjis, BufferIsSizedByTheCountingPassAndTheWritesStayInside) {
    // A, LF, B: counted 3 codes, written 2; the block holds 3 codes and the 0.
    const uint32_t wide = convert("A\nB");
    const uint32_t buffer = ld32(wide + 12);
    EXPECT_GE(world.sizes.at(buffer), 8u);
    EXPECT_EQ(ld16(buffer + 4), 0);
    // A lead byte at the very end pairs with the terminator and reads nothing
    // past it: the byte after the terminator is never taken.
    const uint32_t src = bytes("A\x82");
    st8(src + 3, 0x9F);
    thiscall(&fw_text_from_sjis, kComponent, 0x00700000u, src);
    EXPECT_EQ(codes(ld32(0x00700000)), (std::vector<uint16_t>{'A'}));
}

TEST_F(TextSjis, ScratchHoldsTheLastCharacterExamined) {
    st32(kComponent + 56, 0x00600000);
    convert("A\x88\xA0\n");
    EXPECT_EQ(world.scratch, "\x88\xA0");
    convert("B\r\n");
    EXPECT_EQ(world.scratch, "B");
}

TEST_F(TextSjis, ResultWordIsOverwrittenWithoutRelease) {
    st32(0x00700000, 0x00123450);  // a word the caller no longer owns
    const uint32_t wide = convert("A");
    EXPECT_NE(wide, 0x00123450u);
    EXPECT_EQ(ld32(0x00123454), 0u);
}

}  // namespace
