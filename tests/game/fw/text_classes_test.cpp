// The text classes' small methods: the 16-bit string's buffer, fonts
// collected by exact class, the reference setter and the component's undo
// steps.
#include "tests/game/fw/text_fixture.h"

namespace {

using namespace text_world;

class TextClasses : public TextLayout {
protected:
    uint32_t str = 0;
    void SetUp() override {
        TextLayout::SetUp();
        str = alloc(16);
        gmemset(str, 0, 16);
        words(str, {kWideVtable, 1});
    }
    void reserve(uint32_t n) {
        const uint32_t esp0 = g_cpu.esp;
        EXPECT_EQ(thiscall(&fw_wstring_reserve, str, n), str);
        EXPECT_EQ(g_cpu.esp, esp0);
    }
    static bool all_zero(uint32_t block) {
        for (uint32_t k = 0; k < g->sizes.at(block); ++k)
            if (ld8(block + k) != 0) return false;
        return true;
    }
};

TEST_F(TextClasses, ReserveKeepsALargeEnoughBlockAndClearsIt) {
    reserve(0);
    const uint32_t first = ld32(str + 12);
    ASSERT_NE(first, 0u);
    EXPECT_GE(world.sizes.at(first), 2u);
    EXPECT_TRUE(all_zero(first));
    reserve(7);  // 16 bytes: the 16-byte block still fits
    EXPECT_EQ(ld32(str + 12), first);
    st16(first + 4, 'X');
    reserve(3);
    EXPECT_EQ(ld32(str + 12), first);
    EXPECT_TRUE(all_zero(first));
    st16(first, 'Y');
    reserve(8);  // 18 bytes: a new block, the old one freed, the text gone
    const uint32_t second = ld32(str + 12);
    EXPECT_NE(second, first);
    EXPECT_EQ(world.freed, (std::vector<uint32_t>{first}));
    EXPECT_TRUE(all_zero(second));
}

TEST_F(TextClasses, ReserveThatCannotAllocateLeavesTheEmptyText) {
    reserve(4);
    const uint32_t old = ld32(str + 12);
    place(0x000587F0, [] { g_cpu.eax = 0; ret(); });
    reserve(100);
    EXPECT_EQ(ld32(str + 12), 0u);
    EXPECT_EQ(world.freed, (std::vector<uint32_t>{old}));
    reserve(0x80000000u);  // a size past 32 bits asks for nothing
    EXPECT_EQ(ld32(str + 12), 0u);
    EXPECT_EQ(fwtext::codes_of(str), 0x0030AC04u);
}

TEST_F(TextClasses, ReleaseBufferFreesAndKeepsThePointer) {
    reserve(4);
    const uint32_t block = ld32(str + 12);
    const uint32_t esp0 = g_cpu.esp;
    thiscall(&fw_wstring_release_buffer, str, 0x1234u);
    EXPECT_EQ(g_cpu.esp, esp0);
    EXPECT_EQ(world.freed, (std::vector<uint32_t>{block}));
    EXPECT_EQ(ld32(str + 12), block);
    st32(str + 12, 0);
    thiscall(&fw_wstring_release_buffer, str, 0u);
    EXPECT_EQ(world.freed.size(), 1u);
}

TEST_F(TextClasses, HolderCreateOverwritesTheHolder) {
    const uint32_t holder = alloc(4);
    st32(holder, kHeap);
    EXPECT_EQ(thiscall(&fw_wstring_holder_create, holder), holder);
    EXPECT_EQ(ld32(ld32(holder)), kWideVtable);
    st32(fwtext::kSlotTextDefinition, 0xABCD);
    EXPECT_EQ(thiscall(&fw_textdef_get_class, 0u), 0xABCDu);
}

TEST_F(TextClasses, CollectFontsTakesExactGlyphFontsOnly) {
    st32(fwtext::kSlotGlyphFont, 0xF0);
    place(0x00510060, [] { g_cpu.eax = 0xF0; ret(); });
    const uint32_t sub_vt = 0x01600000;
    st32(sub_vt + 0x50, 0x00600010);
    place(0x00600010, [] { g_cpu.eax = 0xF1; ret(); });  // a subclass
    const uint32_t a = new_font("a", 0), b = new_font("b", 0);
    st32(b, sub_vt);
    const uint32_t source = alloc(24);
    st32(source + 20, list({a, b, 0}));
    place(0x00076420, [] { note({0x00076420, g_cpu.ecx, arg(1)}); ret(4); });
    thiscall(&fw_text_collect_fonts, kComponent, source);
    EXPECT_EQ(calls_to(0x00076420), (std::vector<std::vector<uint32_t>>{{ld32(kComponent + 36), a}}));
}

TEST_F(TextClasses, RefptrAssignToItselfKeepsTheObject) {
    const uint32_t o = alloc(16), word = alloc(4), other = alloc(4);
    words(o, {0, 1});
    st32(word, o);
    EXPECT_EQ(thiscall(&fw_refptr_assign, word, word), word);
    EXPECT_EQ(ld32(o + 4), 1u);
    EXPECT_EQ(ld32(word), o);
    st32(other, 0);
    const uint32_t p = alloc(16);
    words(p, {0, 2});
    st32(other, p);
    thiscall(&fw_refptr_assign, word, other);
    EXPECT_EQ(ld32(word), p);
    EXPECT_EQ(ld32(p + 4), 3u);
}

TEST_F(TextClasses, ClearFontsAndDropNode) {
    place(0x00017E10, [] { note({0x00017E10, g_cpu.ecx, arg(1), arg(2)}); ret(8); });
    place(0x001D6FF0, [] { note({0x001D6FF0}); ret(); });
    const uint32_t fonts = ld32(kComponent + 36);
    thiscall(&fw_text_clear_fonts, kComponent);
    EXPECT_EQ(calls_to(0x00017E10), (std::vector<std::vector<uint32_t>>{{fonts, 0, 2}}));
    EXPECT_EQ(ld32(fonts + 8), 0u);
    EXPECT_EQ(ld32(ld32(fonts + 16)), 0u);
    EXPECT_EQ(calls_to(0x001D6FF0).size(), 1u);
    const uint32_t n = alloc(16);
    words(n, {0, 2});
    st32(kComponent + 32, n);
    st32(kComponent + 56, 0x00600000);
    world.scratch = "abc";
    thiscall(&fw_text_drop_node, kComponent);
    EXPECT_EQ(ld32(kComponent + 32), 0u);
    EXPECT_EQ(ld32(n + 4), 1u);
    EXPECT_TRUE(world.scratch.empty());
}

}  // namespace
