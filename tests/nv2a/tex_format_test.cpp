// The colour-format table against the rules its users were written with:
// the swizzled-to-linear translation of the texel fetch, the element sizes,
// the block sizes, the cube-face texel sizes and the modules' content span.
#include <gtest/gtest.h>

#include <cstdint>

#include "nv2a/tex_format.h"

namespace {

bool in(uint32_t c, std::initializer_list<uint32_t> list) {
    for (uint32_t x : list)
        if (x == c) return true;
    return false;
}

TEST(TexFormatTable, SwizzledCodesTranslateToTheirLinearLayout) {
    const struct {
        uint32_t swizzled, linear;
    } pairs[] = {{0, 19}, {2, 16}, {3, 28}, {4, 29}, {5, 17}, {6, 18}, {7, 30}, {25, 31}, {11, 11}};
    for (uint32_t c = 0; c < 256; ++c) {
        if (!d3d8_format_is_swizzled(c)) continue;
        uint32_t want = kTexNoDecode;
        for (const auto& p : pairs)
            if (p.swizzled == c) want = p.linear;
        EXPECT_EQ(tex_format(c).linear, want) << c;
    }
}

TEST(TexFormatTable, ElementAndBlockSizes) {
    for (uint32_t c = 0; c < 256; ++c) {
        const TexFormatInfo& f = tex_format(c);
        const bool decoded_linear = f.linear == c && !f.block && f.bits;
        uint32_t want = 0;
        if (in(c, {11, 19, 31})) want = 1;
        if (in(c, {16, 17, 28, 29, 36, 37})) want = 2;
        if (in(c, {18, 30, 63, 64, 65})) want = 4;
        EXPECT_EQ(decoded_linear ? f.bits / 8u : 0u, want) << c;
        EXPECT_EQ(uint32_t{f.block}, c == 12 ? 8u : (c == 14 || c == 15) ? 16u : 0u) << c;
        EXPECT_EQ(tex_format_normalised(c), d3d8_format_is_swizzled(c) || in(c, {12, 14, 15})) << c;
    }
}

TEST(TexFormatTable, SwizzledTexelBytesOfACubeFace) {
    // Bytes per texel of formats 0..31; four above.
    const uint8_t bytes[32] = {1, 1, 2, 2, 2, 2, 4, 4, 4, 4, 4, 1, 4, 4, 4, 4,
                               2, 2, 4, 1, 4, 4, 4, 4, 4, 1, 4, 4, 2, 2, 4, 1};
    for (uint32_t c = 0; c < 256; ++c) {
        if (!d3d8_format_is_swizzled(c)) continue;
        EXPECT_EQ(tex_format_texel_bytes(c, 4), c < 32 ? bytes[c] : 4u) << c;
    }
}

TEST(TexFormatTable, ModuleContentSpan) {
    for (uint32_t c = 0; c < 300; ++c) {
        uint64_t want = 64 * 32 * 2;
        if (in(c, {0x00, 0x01, 0x0B, 0x0E, 0x0F, 0x19})) want = 64 * 32;
        if (in(c, {0x06, 0x07, 0x12, 0x1E, 0x3A, 0x3B})) want = 64 * 32 * 4;
        if (c == 0x0C) want = 64 * 32 / 2;
        EXPECT_EQ(tex_format_span_bytes(64, 32, 0, c), want) << c;
        EXPECT_EQ(tex_format_span_bytes(64, 32, 300, c), 32u * 300) << c;  // the pitch wins
    }
}

}  // namespace
