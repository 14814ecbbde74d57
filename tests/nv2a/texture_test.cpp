// Texel fetch: addressing modes, border colour, the decode table of the
// uncompressed, palettised, YUV and DXT formats, swizzled addressing, the
// stage methods and the back-end texture conversion.
#include "backends/common/module_abi.h"
#include "pix_fixture.h"

namespace {

using Tex = PixTest;

Nv2aTexStage stage(uint32_t at, uint32_t format, uint32_t w, uint32_t h, uint32_t pitch) {
    Nv2aTexStage t{};
    t.address = at;
    t.format = format;
    t.width = w;
    t.height = h;
    t.pitch = pitch;
    t.address_u = t.address_v = 3;
    t.usable = 1;
    return t;
}

uint32_t fetch(const Nv2aTexStage& t, int u, int v) {
    uint32_t out = 0xDEADBEEF;
    EXPECT_EQ(sample_tex(&t, 0, u, v, &out), 1) << u << "," << v;
    return out;
}

TEST_F(Tex, Nv2aTexAddressingModes) {
    const uint32_t at = 0x00300000;
    for (uint32_t i = 0; i < 4; ++i) st32(at + 4 * i, 0xFF000000 | i);
    Nv2aTexStage t = stage(at, 18, 4, 1, 16);
    struct Case {
        uint32_t mode;
        int u;
        uint32_t texel;
    } cases[] = {{2, 4, 3}, {2, 5, 2}, {2, -1, 0}, {2, 8, 0}, {1, -1, 3}, {1, 9, 1},
                 {3, -5, 0}, {3, 99, 3}, {4, 7, 3}};
    for (const Case& c : cases) {
        t.address_u = c.mode;
        EXPECT_EQ(fetch(t, c.u, 0) & 0xFF, c.texel) << "mode " << c.mode << " u " << c.u;
    }
    // Border mode takes the border colour only with the border-source flag.
    t.address_u = 4;
    t.border_color = 0x12345678;
    t.border_source = 1;
    EXPECT_EQ(fetch(t, 4, 0), 0x12345678u);
    EXPECT_EQ(fetch(t, -1, 0), 0x12345678u);
    EXPECT_EQ(fetch(t, 2, 0), 0xFF000002u);
}

TEST_F(Tex, Nv2aTexDecodeTable) {
    const uint32_t at = 0x00300000, pal = 0x00310000;
    st32(pal + 4 * 7, 0x80A0B0C0);
    struct Case {
        uint32_t format, raw, want;
    } cases[] = {
        {2, 0x7C00, 0x00FF0000},      {16, 0xFC00, 0xFFFF0000},     {17, 0xFFFF, 0xFFFFFFFF},
        {5, 0x07E0, 0xFF00FF00},      {29, 0x8F0A, 0x88FF00AA},     {4, 0x8F0A, 0x88FF00AA},
        {28, 0x801F, 0xFF0000FF},     {19, 0x5A, 0xFF5A5A5A},       {0, 0x5A, 0xFF5A5A5A},
        {31, 0x5A, 0x5AFFFFFF},       {25, 0x5A, 0x5AFFFFFF},       {18, 0x11223344, 0x11223344},
        {6, 0x11223344, 0x11223344},  {30, 0x11223344, 0xFF223344}, {7, 0x11223344, 0xFF223344},
        {63, 0x11223344, 0x11443322}, {64, 0x11223344, 0x44332211}, {65, 0x11223344, 0x44112233},
        {11, 0x07, 0x80A0B0C0},       {3, 0x7C00, 0xFFFF0000},
    };
    for (const Case& c : cases) {
        st32(at, c.raw);
        Nv2aTexStage t = stage(at, c.format, 1, 1, 4);
        t.palette = pal;
        EXPECT_EQ(fetch(t, 0, 0), c.want) << "format " << c.format;
    }
    // Not decodable, or no palette: the fetch fails.
    uint32_t out;
    Nv2aTexStage t13 = stage(at, 13, 1, 1, 4);
    EXPECT_EQ(sample_tex(&t13, 0, 0, 0, &out), 0);
    Nv2aTexStage tp = stage(at, 11, 1, 1, 4);
    EXPECT_EQ(sample_tex(&tp, 0, 0, 0, &out), 0);
    Nv2aTexStage tu = stage(at, 18, 1, 1, 4);
    tu.usable = 0;
    EXPECT_EQ(sample_tex(&tu, 0, 0, 0, &out), 0);
    // A texture that runs past guest memory is not read.
    Nv2aTexStage tx = stage(0x03FFFFF0, 18, 64, 64, 256);
    EXPECT_EQ(sample_tex(&tx, 0, 0, 10, &out), 0);
    EXPECT_EQ(sample_tex(&tx, 0, 3, 0, &out), 1);
}

TEST_F(Tex, Nv2aTexSwizzledAddressing) {
    const uint32_t at = 0x00300000;
    // 8 x 4 swizzled ARGB (code 6): x bits at 0, 2, 4; y bits at 1, 3.
    for (uint32_t i = 0; i < 32; ++i) st32(at + 4 * i, i);
    Nv2aTexStage t = stage(at, 6, 8, 4, 0);
    EXPECT_EQ(fetch(t, 1, 0), 1u);
    EXPECT_EQ(fetch(t, 0, 1), 2u);
    EXPECT_EQ(fetch(t, 3, 3), 15u);
    EXPECT_EQ(fetch(t, 4, 0), 16u);
    EXPECT_EQ(fetch(t, 7, 3), 31u);
}

TEST_F(Tex, Nv2aTexYuvPairs) {
    const uint32_t at = 0x00300000;
    const uint8_t yuy2[4] = {235, 128, 16, 128};
    std::memcpy(gptr(at), yuy2, 4);
    Nv2aTexStage t = stage(at, 36, 2, 1, 4);
    EXPECT_EQ(fetch(t, 0, 0), 0xFFFFFFFFu);
    EXPECT_EQ(fetch(t, 1, 0), 0xFF000000u);
    const uint8_t uyvy[4] = {128, 16, 128, 235};
    std::memcpy(gptr(at), uyvy, 4);
    t.format = 37;
    EXPECT_EQ(fetch(t, 0, 0), 0xFF000000u);
    EXPECT_EQ(fetch(t, 1, 0), 0xFFFFFFFFu);
}

TEST_F(Tex, Nv2aTexDxtBlocks) {
    const uint32_t at = 0x00300000;
    // DXT1, c0 = c1 = white, every index 3: transparent black.
    const uint8_t b1[8] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    std::memcpy(gptr(at), b1, 8);
    Nv2aTexStage t = stage(at, 12, 4, 4, 0);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(fetch(t, i % 4, i / 4), 0u);
    // DXT1 four-colour: c0 red, c1 blue; indices 0, 1, 2, 3 across row 0.
    const uint8_t b2[8] = {0x00, 0xF8, 0x1F, 0x00, 0xE4, 0, 0, 0};
    std::memcpy(gptr(at), b2, 8);
    EXPECT_EQ(fetch(t, 0, 0), 0xFFFF0000u);
    EXPECT_EQ(fetch(t, 1, 0), 0xFF0000FFu);
    EXPECT_EQ(fetch(t, 2, 0), 0xFFAA0055u);
    EXPECT_EQ(fetch(t, 3, 0), 0xFF5500AAu);
    EXPECT_EQ(fetch(t, 0, 1), 0xFFFF0000u);  // the cache sees the same bytes

    // DXT5 with a0 = 255, a1 = 0: indices 0..7 on texels 0..7.
    uint8_t b5[16] = {255, 0};
    uint64_t bits = 0;
    for (int i = 0; i < 8; ++i) bits |= uint64_t(i) << (3 * i);
    for (int i = 0; i < 6; ++i) b5[2 + i] = static_cast<uint8_t>(bits >> (8 * i));
    std::memcpy(gptr(at + 64), b5, 16);
    Nv2aTexStage t5 = stage(at + 64, 15, 4, 4, 0);
    const uint32_t alphas[8] = {255, 0, 218, 182, 145, 109, 72, 36};
    for (int i = 0; i < 8; ++i) EXPECT_EQ(fetch(t5, i % 4, i / 4) >> 24, alphas[i]) << i;

    // DXT3: four-bit alpha per texel, times 17; the block in use is the one
    // of the texel (8 x 4 texture, second block).
    uint8_t b3[16] = {};
    b3[0] = 0xA5;
    std::memcpy(gptr(at + 128 + 16), b3, 16);
    Nv2aTexStage t3 = stage(at + 128, 14, 8, 4, 0);
    EXPECT_EQ(fetch(t3, 4, 0) >> 24, 5u * 17);
    EXPECT_EQ(fetch(t3, 5, 0) >> 24, 10u * 17);
    EXPECT_EQ(fetch(t3, 0, 0) >> 24, 0u);
    // Changed bytes at the same address are decoded again.
    b3[0] = 0xFF;
    std::memcpy(gptr(at + 128 + 16), b3, 16);
    EXPECT_EQ(fetch(t3, 4, 0) >> 24, 255u);
}

TEST_F(Tex, Nv2aTexStageMethodsAndBackendDecode) {
    Nv2aState& g = gpu();
    tex_stage_method(1, 0x1B40, 0x00300000);
    tex_stage_method(1, 0x1B44, 6 << 8 | 3 << 20 | 2 << 24 | 1 << 16 | 1 << 3);  // swizzled 8 x 4
    EXPECT_EQ(g.tex[1].width, 8u);
    EXPECT_EQ(g.tex[1].height, 4u);
    EXPECT_EQ(g.tex[1].border_source, 1u);
    EXPECT_EQ(g.tex[1].usable, 1u);
    tex_stage_method(0, 0x1B00, 0x00300000);
    tex_stage_method(0, 0x1B04, 18 << 8);  // linear: needs a pitch and a size
    EXPECT_EQ(g.tex[0].usable, 0u);
    tex_stage_method(0, 0x1B1C, 2 << 16 | 2);
    tex_stage_method(0, 0x1B10, 8 << 16);
    EXPECT_EQ(g.tex[0].usable, 1u);
    int written;
    EXPECT_EQ(tex_reg_word(7, &written), 2u << 16 | 2);
    EXPECT_EQ(written, 1);
    tex_reg_word(3, &written);
    EXPECT_EQ(written, 0);

    const Nv2aTexStage before = g.tex[0];
    for (uint32_t i = 0; i < 4; ++i) st16(0x00400000 + 2 * i, 0xF800);
    BackendTextureDesc d{};
    d.offset = 0x00400000;
    d.width = 2;
    d.height = 2;
    d.pitch = 4;
    d.format = 17;
    uint32_t px[4] = {};
    EXPECT_EQ(nv2a_backend_decode_texture(&d, px), 1);
    EXPECT_EQ(px[3], 0xFFFF0000u);
    EXPECT_EQ(std::memcmp(&g.tex[0], &before, sizeof before), 0);
    d.format = 13;
    EXPECT_EQ(nv2a_backend_decode_texture(&d, px), 0);
}

}  // namespace
