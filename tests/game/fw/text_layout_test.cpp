// Glyph geometry: lines and widths from the glyph row, alignment, buffer
// sizing, fonts by name, entry queries and the whole set-text path.
#include "tests/game/fw/text_fixture.h"

namespace {

using namespace text_world;

TEST_F(TextLayout, LinesAndWidths) {
    const uint32_t a = layout(u"AB\nC");
    EXPECT_EQ(ends(), (std::vector<uint32_t>{12, 18}));
    EXPECT_EQ(widths(), (std::vector<float>{20.0f, 10.0f}));
    EXPECT_EQ(ld32(a + 12), 18u);
    EXPECT_EQ(x(12), 0.0f);
    EXPECT_EQ(x(13), 10.0f);
    EXPECT_EQ(y(12), -16.0f);
    EXPECT_EQ(ldf(kData + 12 * kStride + 8), 0.5f);  // z unchanged
    EXPECT_EQ(x(6), 10.0f);
    EXPECT_EQ(y(6), 0.0f);
}

TEST_F(TextLayout, LeadingAndDoubleLineFeeds) {
    layout(u"\n\nA");
    EXPECT_EQ(ends(), (std::vector<uint32_t>{6}));
    EXPECT_EQ(widths(), (std::vector<float>{10.0f}));
    EXPECT_EQ(y(0), 0.0f);
    layout(u"A\n\nB");
    EXPECT_EQ(ends(), (std::vector<uint32_t>{6, 6, 12}));
    EXPECT_EQ(widths(), (std::vector<float>{10.0f, 0.0f, 0.0f + 10.0f}));
    EXPECT_EQ(y(6), -32.0f);
    EXPECT_EQ(x(6), 0.0f);
    // A text that ends with a line feed closes with the unshifted next x.
    layout(u"AB\n");
    EXPECT_EQ(ends(), (std::vector<uint32_t>{12, 12}));
    EXPECT_EQ(widths(), (std::vector<float>{20.0f, 20.0f}));
    // Nothing drawn: record A's first word.
    const uint32_t a = layout(u"\n");
    EXPECT_EQ(ends(), (std::vector<uint32_t>{0}));
    EXPECT_EQ(widths(), (std::vector<float>{0.0f}));
    EXPECT_EQ(ld32(a + 12), 0u);
}

TEST_F(TextLayout, AlignmentShiftsEachLine) {
    const struct {
        uint32_t align;
        float first, second;  // x of the first vertex of each line after alignment
    } cases[] = {{0, 0.0f, 0.0f}, {1, 80.0f, 90.0f}, {2, 40.0f, 45.0f}};
    for (const auto& c : cases) {
        const uint32_t e = entry("e", "n", c.align);
        const uint32_t a = layout(u"AB\nC", e);
        thiscall(&fw_text_align_lines, kComponent, 0u, e, a);
        EXPECT_EQ(x(0), c.first) << c.align;
        EXPECT_EQ(x(7), c.first + 20.0f) << c.align;
        EXPECT_EQ(x(12), c.second) << c.align;
        EXPECT_EQ(x(17), c.second + 10.0f) << c.align;
        EXPECT_EQ(y(12), -16.0f);
    }
}

TEST_F(TextLayout, WideTextSizesThreeTimesWeightPlusSix) {
    st32(kComponent + fwtext::kFont, 1);
    const uint32_t codes = ld32(wide(u"ABCD") + 12);
    thiscall(&fw_text_ensure_vertex_buffer, kComponent, kMesh, codes, 1u);
    EXPECT_EQ(calls_to(kMeshSize).at(0), (std::vector<uint32_t>{3, 8, 0}));
    ASSERT_EQ(calls_to(kBufInit).size(), 1u);
    EXPECT_EQ(calls_to(kBufInit)[0], (std::vector<uint32_t>{0x04 & ~4u, 30, 0}));
    const uint32_t buffer = ld32(kMesh + 12);
    EXPECT_EQ(ld32(buffer + 12), 30u);
    EXPECT_EQ(ld32(buffer + 4), 1u);
    // Large enough: kept.
    thiscall(&fw_text_ensure_vertex_buffer, kComponent, kMesh, codes, 1u);
    EXPECT_EQ(calls_to(kBufInit).size(), 1u);
    EXPECT_EQ(ld32(kMesh + 12), buffer);
    // Too small: replaced, the font's flags without bit 2.
    st32(kComponent + fwtext::kFont, 0);
    const uint32_t longer = ld32(wide(u"ABCDEFGH") + 12);
    thiscall(&fw_text_ensure_vertex_buffer, kComponent, kMesh, longer, 1u);
    EXPECT_EQ(calls_to(kBufInit).at(1), (std::vector<uint32_t>{0x13, 54, 0}));
}

TEST_F(TextLayout, FontsByName) {
    EXPECT_EQ(thiscall(&fw_text_find_font, kComponent, text("small")), 1u);
    EXPECT_EQ(thiscall(&fw_text_find_font, kComponent, text("main")), 0u);
    EXPECT_EQ(thiscall(&fw_text_find_font, kComponent, text("none")), 0u);
    EXPECT_EQ(thiscall(&fw_text_find_font, kComponent, 0u), 0u);
}

TEST_F(TextLayout, Queries) {
    entry("title", "a");
    entry("", "b");
    entry("title", "b");
    entry("other", "b");
    EXPECT_EQ(start("title", "b"), 2);
    EXPECT_EQ(next(), -1);
    EXPECT_EQ(next(), -1);
    EXPECT_EQ(ld32(kComponent + fwtext::kQueryCursor), 3u);
    EXPECT_EQ(start("***", "b"), 1);  // by node name alone
    EXPECT_EQ(next(), 2);
    EXPECT_EQ(next(), 3);
    EXPECT_EQ(next(), -1);
    EXPECT_EQ(next(), -1);
    EXPECT_EQ(start("", "b"), 1);
    EXPECT_EQ(start(nullptr, "b"), -1);
    EXPECT_EQ(start("title", nullptr), -1);
}

TEST_F(TextLayout, ApplyLaysOutAWideOrByteText) {
    const uint32_t e = entry("e", "n", 1);
    const uint32_t w = wide(u"AB\nC");
    object(w, 0x01340000, {});
    st32(0x01340000 + 0x50, 0x00510070);
    place(0x00510070, [] { g_cpu.eax = kWideClass; ret(); });
    thiscall(&fw_text_apply, kComponent, element, w, 0u);
    EXPECT_EQ(ld32(kComponent + fwtext::kFont), 1u);
    EXPECT_EQ(calls_to(kMeshLock), (std::vector<std::vector<uint32_t>>{{0, 1}, {3, 1}}));
    EXPECT_EQ(calls_to(kMeshUnlock), (std::vector<std::vector<uint32_t>>{{3, ld32(kMesh + 12)}, {0, 18}}));
    EXPECT_EQ(ends(), (std::vector<uint32_t>{12, 18}));
    EXPECT_EQ(x(0), 80.0f);
    EXPECT_EQ(ld32(w + 4), 1u);
    // A byte string is converted first.
    const uint32_t b = alloc(16);
    words(b, {0x01350000, 1, text("XY")});
    st32(0x01350000 + 0x50, 0x00510080);
    place(0x00510080, [] { g_cpu.eax = kByteClass; ret(); });
    thiscall(&fw_text_apply, kComponent, element, b, 0u);
    EXPECT_EQ(ends(), (std::vector<uint32_t>{12}));
    // Any other class changes nothing.
    world.calls.clear();
    const uint32_t o = alloc(16);
    words(o, {0x01360000, 1});
    st32(0x01360000 + 0x50, 0x00510090);
    place(0x00510090, [] { g_cpu.eax = kOtherClass; ret(); });
    thiscall(&fw_text_apply, kComponent, element, o, 0u);
    EXPECT_TRUE(world.calls.empty());
    (void)e;
}

}  // namespace
