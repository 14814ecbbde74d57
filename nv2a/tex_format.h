// Texture colour formats: the codes the texture format method takes (bits
// 15..8), which of them are stored swizzled, their texel sizes and blocks,
// and the linear code whose texel layout a swizzled code shares.
//
// Header only and free of the GPU's state, so the renderer modules use the
// same table as the texel fetch.
#pragma once

#include <array>
#include <cstdint>

enum TexFormat : uint32_t {
    kTexL8 = 0x00,           // swizzled 8-bit luminance
    kTexUnk01 = 0x01,        // swizzled, 8 bits a texel, not decoded
    kTexA1R5G5B5 = 0x02,     // swizzled
    kTexX1R5G5B5 = 0x03,
    kTexA4R4G4B4 = 0x04,
    kTexR5G6B5 = 0x05,
    kTexA8R8G8B8 = 0x06,
    kTexX8R8G8B8 = 0x07,
    kTexI8 = 0x0B,           // 8-bit palette index (swizzled)
    kTexDxt1 = 0x0C,         // 8-byte blocks of 4 x 4 texels
    kTexDxt3 = 0x0E,         // 16-byte blocks
    kTexDxt5 = 0x0F,         // 16-byte blocks
    kTexLinA1R5G5B5 = 0x10,  // linear (rows of `pitch` bytes)
    kTexLinR5G6B5 = 0x11,
    kTexLinA8R8G8B8 = 0x12,
    kTexLinL8 = 0x13,
    kTexA8 = 0x19,           // swizzled 8-bit alpha
    kTexLinX1R5G5B5 = 0x1C,
    kTexLinA4R4G4B4 = 0x1D,
    kTexLinX8R8G8B8 = 0x1E,
    kTexLinA8 = 0x1F,
    kTexLinYuy2 = 0x24,      // Y0 U Y1 V
    kTexLinUyvy = 0x25,      // U Y0 V Y1
    kTexUnk3A = 0x3A,        // swizzled, 32 bits a texel, not decoded
    kTexUnk3B = 0x3B,
    kTexLinA8B8G8R8 = 0x3F,
    kTexLinB8G8R8A8 = 0x40,
    kTexLinR8G8B8A8 = 0x41,
};

// `linear` of a code that the texel fetch does not decode.
constexpr uint8_t kTexNoDecode = 0xFF;

struct TexFormatInfo {
    uint8_t code;
    uint8_t bits;       // bits per texel (block formats: per texel of a block)
    uint8_t linear;     // linear code with the same texel layout (itself for a linear code)
    uint8_t block;      // bytes per 4 x 4 block, 0 for formats without blocks
    uint8_t own_span;   // 1: the renderer modules size a texture without a pitch by `bits`;
                        // 0: by two bytes a texel, as for formats not listed
};

constexpr TexFormatInfo kTexFormats[] = {
    {kTexL8, 8, kTexLinL8, 0, 1},
    {kTexUnk01, 8, kTexNoDecode, 0, 1},
    {kTexA1R5G5B5, 16, kTexLinA1R5G5B5, 0, 1},
    {kTexX1R5G5B5, 16, kTexLinX1R5G5B5, 0, 1},
    {kTexA4R4G4B4, 16, kTexLinA4R4G4B4, 0, 1},
    {kTexR5G6B5, 16, kTexLinR5G6B5, 0, 1},
    {kTexA8R8G8B8, 32, kTexLinA8R8G8B8, 0, 1},
    {kTexX8R8G8B8, 32, kTexLinX8R8G8B8, 0, 1},
    {kTexI8, 8, kTexI8, 0, 1},
    {kTexDxt1, 4, kTexDxt1, 8, 1},
    {kTexDxt3, 8, kTexDxt3, 16, 1},
    {kTexDxt5, 8, kTexDxt5, 16, 1},
    {kTexLinA1R5G5B5, 16, kTexLinA1R5G5B5, 0, 1},
    {kTexLinR5G6B5, 16, kTexLinR5G6B5, 0, 1},
    {kTexLinA8R8G8B8, 32, kTexLinA8R8G8B8, 0, 1},
    {kTexLinL8, 8, kTexLinL8, 0, 0},
    {kTexA8, 8, kTexLinA8, 0, 1},
    {kTexLinX1R5G5B5, 16, kTexLinX1R5G5B5, 0, 1},
    {kTexLinA4R4G4B4, 16, kTexLinA4R4G4B4, 0, 1},
    {kTexLinX8R8G8B8, 32, kTexLinX8R8G8B8, 0, 1},
    {kTexLinA8, 8, kTexLinA8, 0, 0},
    {kTexLinYuy2, 16, kTexLinYuy2, 0, 1},
    {kTexLinUyvy, 16, kTexLinUyvy, 0, 1},
    {kTexUnk3A, 32, kTexNoDecode, 0, 1},
    {kTexUnk3B, 32, kTexNoDecode, 0, 1},
    {kTexLinA8B8G8R8, 32, kTexLinA8B8G8R8, 0, 0},
    {kTexLinB8G8R8A8, 32, kTexLinB8G8R8A8, 0, 0},
    {kTexLinR8G8B8A8, 32, kTexLinR8G8B8A8, 0, 0},
};

namespace tex_format_detail {
constexpr std::array<TexFormatInfo, 256> by_code() {
    std::array<TexFormatInfo, 256> t{};
    for (auto& e : t) e = {0, 0, kTexNoDecode, 0, 0};  // not listed
    for (const auto& f : kTexFormats) t[f.code] = f;
    return t;
}
inline constexpr std::array<TexFormatInfo, 256> kByCode = by_code();
inline constexpr TexFormatInfo kUnlisted = {0, 0, kTexNoDecode, 0, 0};
}  // namespace tex_format_detail

// The entry of a code; a format not listed has bits 0 and no decode.
constexpr const TexFormatInfo& tex_format(uint32_t code) {
    return code < 256 ? tex_format_detail::kByCode[code] : tex_format_detail::kUnlisted;
}

// 1 when textures of this colour format are stored swizzled, else 0.
constexpr int d3d8_format_is_swizzled(uint32_t c) {
    if (c == 12) return 0;
    if (c >= 14 && c <= 24) return 0;
    if (c >= 27 && c <= 32) return 0;
    if (c == 36 || c == 37) return 0;
    if (c >= 42 && c <= 49) return 0;
    if (c >= 53 && c <= 55) return 0;
    if (c >= 61 && c <= 65) return 0;
    if (c >= 84 && c <= 99) return 0;
    if (c >= 101 && c <= 122) return 0;
    return 1;
}

// Stored in 4 x 4 blocks (DXT1, DXT3, DXT5; never swizzled).
constexpr bool tex_format_blocks(uint32_t code) { return tex_format(code).block != 0; }

// Swizzled or block formats take normalised coordinates, which the CPU paths
// scale to texels by the texture's size.
constexpr bool tex_format_normalised(uint32_t code) {
    return d3d8_format_is_swizzled(code) || tex_format_blocks(code);
}

// Bytes per texel of a format, `fallback` for a format not listed.
constexpr uint32_t tex_format_texel_bytes(uint32_t code, uint32_t fallback) {
    const uint32_t bits = tex_format(code).bits;
    return bits ? bits / 8 : fallback;
}

// Guest bytes of a texture as the renderer modules' caches size it for their
// content check: the rows at `pitch`, or without a pitch the texels at the
// format's size (two bytes a texel for the formats that do not size their own).
constexpr uint64_t tex_format_span_bytes(uint32_t width, uint32_t height, uint32_t pitch,
                                         uint32_t code) {
    if (pitch) return uint64_t(height) * pitch;
    const uint64_t texels = uint64_t(width) * height;
    const TexFormatInfo& f = tex_format(code);
    const uint32_t bits = f.own_span ? f.bits : 16;
    return texels * bits / 8;
}

static_assert(tex_format_span_bytes(4, 4, 0, kTexDxt1) == 8);
static_assert(tex_format(kTexA8R8G8B8).linear == kTexLinA8R8G8B8);
static_assert(!d3d8_format_is_swizzled(kTexDxt1) && d3d8_format_is_swizzled(kTexI8));
