// Attribute fetch in every vertex data format, address checks, the inline
// source, and the colour and texture-coordinate sources.
#include <gtest/gtest.h>

#include <cstring>

#include "geom_fixture.h"
#include "nv2a/raster.h"
#include "nv2a/vertex.h"

namespace {

using geom_test::GeomTest;

class Nv2aFetch : public GeomTest {};

struct FormatCase {
    const char* name;
    uint32_t type, size;
    std::vector<uint8_t> bytes;
    int ok;
    float want[4];
};

std::vector<uint8_t> le16(std::initializer_list<int> vs) {
    std::vector<uint8_t> b;
    for (int v : vs) {
        b.push_back(static_cast<uint8_t>(v & 0xFF));
        b.push_back(static_cast<uint8_t>((v >> 8) & 0xFF));
    }
    return b;
}
std::vector<uint8_t> le32(uint32_t w) {
    return {static_cast<uint8_t>(w), static_cast<uint8_t>(w >> 8), static_cast<uint8_t>(w >> 16),
            static_cast<uint8_t>(w >> 24)};
}
std::vector<uint8_t> f32(std::initializer_list<float> fs) {
    std::vector<uint8_t> b;
    for (float f : fs) {
        auto w = le32(geom_test::fbits(f));
        b.insert(b.end(), w.begin(), w.end());
    }
    return b;
}

TEST_F(Nv2aFetch, EveryFormat) {
    const FormatCase cases[] = {
        {"type0 size3 keeps alpha", 0, 3, {0x33, 0x66, 0x99, 0xFF}, 1, {0x99 / 255.0f, 0x66 / 255.0f, 0x33 / 255.0f, 1}},
        {"type1 -32767", 1, 2, le16({-32767, 32767}), 1, {-1, 1, 0, 1}},
        {"type1 size4", 1, 4, le16({0, 16384, -16384, 32767}), 1, {0, 16384 / 32767.0f, -16384 / 32767.0f, 1}},
        {"type2 size3", 2, 3, f32({1.5f, -2, 3}), 1, {1.5f, -2, 3, 1}},
        {"type2 size code 7 means 3", 2, 7, f32({1, 2, 3, 9}), 1, {1, 2, 3, 1}},
        {"type4", 4, 4, {0, 51, 255, 102}, 1, {0, 0.2f, 1, 0.4f}},
        {"type5 -2", 5, 3, le16({-2, 7, 300}), 1, {-2, 7, 300, 1}},
        {"type6 x bits 0-10", 6, 1, le32(0x7FF), 1, {-1 / 1023.0f, 0, 0, 1}},
        {"type6 x bits 0-9", 6, 1, le32(0x3FF), 1, {1, 0, 0, 1}},
        {"type6 y and z", 6, 1, le32((0x3FFu << 11) | (0x200u << 22)), 1, {0, 1, -512 / 511.0f, 1}},
        {"type3 not fetched", 3, 2, f32({1, 2}), 0, {0, 0, 0, 1}},
        {"type7 not fetched", 7, 2, f32({1, 2}), 0, {0, 0, 0, 1}},
    };
    for (const FormatCase& t : cases) {
        SCOPED_TRACE(t.name);
        gwrite(0x100010, t.bytes.data(), t.bytes.size());
        slot(1, 0x100000, t.type, t.size, 16);
        float out[4] = {9, 9, 9, 9};
        EXPECT_EQ(fetch_attr(1, 1, out), t.ok);
        for (int k = 0; k < 4; ++k) EXPECT_FLOAT_EQ(out[k], t.want[k]) << k;
    }
}

TEST_F(Nv2aFetch, AddressChecks) {
    float out[4];
    slot(0, 0x4000000 - 2, 2, 1, 4);  // a 4-byte float straddling the end of RAM
    EXPECT_EQ(fetch_attr(0, 0, out), 0);
    slot(0, 0x4000000 - 4, 2, 1, 4);
    stf(0x4000000 - 4, 5.0f);
    EXPECT_EQ(fetch_attr(0, 0, out), 1);
    EXPECT_EQ(out[0], 5.0f);
    nv2a_state().attr[0] = {0x80000000u, 2, 1, 4};  // the contiguous window
    stf(0x80000000u, 6.0f);
    EXPECT_EQ(fetch_attr(0, 0, out), 1);
    EXPECT_EQ(out[0], 6.0f);
    nv2a_state().attr[0] = {0x84000000u - 2, 2, 1, 4};
    EXPECT_EQ(fetch_attr(0, 0, out), 0);
    nv2a_state().attr[0] = {0x40000000u, 2, 1, 4};
    EXPECT_EQ(fetch_attr(0, 0, out), 0);
    slot(0, 0, 2, 1, 4);  // offset 0
    EXPECT_EQ(fetch_attr(0, 0, out), 0);
    slot(0, 0x1000, 2, 0, 4);  // size 0
    EXPECT_EQ(fetch_attr(0, 0, out), 0);
    slot(0, 0x1000, 2, 1, 0);  // stride 0
    EXPECT_EQ(fetch_attr(0, 0, out), 0);
    EXPECT_EQ(fetch_attr(16, 0, out), 0);
}

TEST_F(Nv2aFetch, InlineSourceReadsTheInlineBuffer) {
    Nv2aState& g = nv2a_state();
    g.inline_buf[0] = geom_test::fbits(1.0f);
    g.inline_buf[1] = geom_test::fbits(2.0f);
    g.inline_buf[2] = geom_test::fbits(3.0f);
    g.inline_count = 3;
    g.inline_source = 1;
    g.attr[0] = {0, 2, 3, 12};
    float out[4];
    EXPECT_EQ(fetch_attr(0, 0, out), 1);  // offset 0 is fine inside the inline buffer
    EXPECT_EQ(out[2], 3.0f);
    EXPECT_EQ(fetch_attr(0, 1, out), 0);  // past the inline words
    g.attr[0] = {8, 2, 3, 12};            // starts inside, runs past: the missing words read 0
    EXPECT_EQ(fetch_attr(0, 0, out), 1);
    EXPECT_EQ(out[0], 3.0f);
    EXPECT_EQ(out[1], 0.0f);
    g.inline_source = 0;
}

TEST_F(Nv2aFetch, ColourSourceAndPacking) {
    words(0x200000, {0x80FF4020});  // A 0x80, R 0xFF, G 0x40, B 0x20
    EXPECT_EQ(vertex_color(0), 0xFFFFFFFFu);  // no source
    slot(6, 0x200000, 0, 4, 4);               // fallback: first type-0 size-4 slot
    EXPECT_EQ(vertex_color(0), 0x80FF4020u);
    words(0x300000, {0x11223344});
    slot(3, 0x300000, 0, 4, 4);
    EXPECT_EQ(vertex_color(0), 0x11223344u);
    floats(0x400000, {0.5f, 1.0f, 0.0f, 1.0f});  // floats: truncated x 255
    slot(3, 0x400000, 2, 4, 16);
    EXPECT_EQ(vertex_color(0), 0xFF7FFF00u);
}

TEST_F(Nv2aFetch, TextureCoordinateSourceAndScale) {
    float st[2];
    nv2a_state().tex[0].format = 0x12;  // linear
    EXPECT_EQ(fetch_texcoord(0, st), 0);
    floats(0x500000, {0.25f, 0.5f});
    slot(4, 0x500000, 2, 2, 8);  // fallback: first type-2 size-2 slot
    ASSERT_EQ(fetch_texcoord(0, st), 1);
    EXPECT_EQ(st[0], 0.25f);
    EXPECT_EQ(st[1], 0.5f);
    Nv2aTexStage& t = nv2a_state().tex[0];
    t.format = 0x0C;  // block-compressed: scaled to texels
    t.width = 64;
    t.height = 32;
    ASSERT_EQ(fetch_texcoord(0, st), 1);
    EXPECT_EQ(st[0], 16.0f);
    EXPECT_EQ(st[1], 16.0f);
    t.format = 0x12;  // linear 8888 with a pitch: as stored
    ASSERT_EQ(fetch_texcoord(0, st), 1);
    EXPECT_EQ(st[0], 0.25f);
    floats(0x600000, {3.0f, 4.0f});
    slot(9, 0x600000, 2, 2, 8);  // slot 9 wins once it is set
    ASSERT_EQ(fetch_texcoord(0, st), 1);
    EXPECT_EQ(st[0], 3.0f);
}

}  // namespace
